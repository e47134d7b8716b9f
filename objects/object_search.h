// Object search: the cores of C_FindObjectsInit, C_FindObjects and
// C_FindObjectsFinal, and the load of a slot's token objects into the
// store, which the first search on a slot after it got its device makes.
// The search state lives in the session record (sessions/session_table.h).
#pragma once

#include "base/cryptoki.h"
#include "slots/slot_registry.h"

CK_RV FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
CK_RV FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                  CK_ULONG_PTR pulObjectCount);
CK_RV FindObjectsFinal(CK_SESSION_HANDLE hSession);

// Reads the slot's token into the store. A row whose deviceRef an entry of
// the slot already carries makes no second entry.
CK_RV LoadTokenObjects(SLOT_ENTRY *slot);
