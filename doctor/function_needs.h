// What the module loses without each device function: the one place the
// doctor tells required functions from optional ones. A function without a
// row here is required. (When device/ reports this itself, this table goes
// and the doctor reads device/'s.)
#pragma once

// For an optional function, what its absence costs; null for a required one.
const char *MissingFunctionCost(const char *name);
