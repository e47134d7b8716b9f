// Cryptoki's fixed-width text fields: blank-padded, no terminating zero.
#pragma once

#include <string.h>

#include "base/cryptoki.h"

// Writes `text` at the start of the field and blanks over the rest of it.
inline void FillBlankPadded(CK_UTF8CHAR *field, size_t width, const char *text) {
    size_t length = strlen(text);
    if (length > width) length = width;
    memset(field, ' ', width);
    // Cryptoki text fields are blank-padded and never zero-terminated.
    memcpy(field, text, length);  // NOLINT(bugprone-not-null-terminated-result)
}
