/*
 * Checks token file names and converts the change counter to and from a fixed byte form that does
 * not depend on the processor's byte order.
 */
#include "base/token_files.h"

bool IsPlainTokenFileName(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    // Neither '/' nor '.' passes, so a name stays a single path component.
    for (const char *at = name; *at != '\0'; at++) {
        const char c = *at;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
    }
    return true;
}

// Byte 0 takes the top eight bits: 258 becomes six zero bytes, then 1 and 2.
void PutTokenCounter(uint64_t counter, unsigned char bytes[kTokenCounterSize]) {
    for (size_t i = 0; i < kTokenCounterSize; i++)
        bytes[i] = static_cast<unsigned char>(counter >> (8 * (kTokenCounterSize - 1 - i)));
}

uint64_t GetTokenCounter(const unsigned char bytes[kTokenCounterSize]) {
    uint64_t value = 0;
    for (size_t i = 0; i < kTokenCounterSize; i++) value = (value << 8) | bytes[i];
    return value;
}
