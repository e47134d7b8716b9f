// The user PIN for --login: from the terminal without echo, or one line of
// standard input when that is no terminal. The PIN is never printed.
#pragma once

#include <stddef.h>

// Reads the PIN into `pin` (zero-terminated, at most `size` - 1 bytes, the
// line's end dropped); false when none could be read.
bool ReadPin(char *pin, size_t size);
