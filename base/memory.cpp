#include "base/memory.h"

#include <openssl/crypto.h>
#include <stdlib.h>

namespace {
unsigned long allocationsUntilFailure = 0;
}

void *AllocateBlock(size_t size) {
    if (allocationsUntilFailure != 0) {
        allocationsUntilFailure--;
        if (allocationsUntilFailure == 0) return nullptr;
    }
    // malloc(0) may return null on success; always ask for at least a byte.
    return malloc(size == 0 ? 1 : size);
}

void ReleaseBlock(void *block) {
    free(block);
}

void WipeBlock(void *block, size_t size) {
    if (block != nullptr && size != 0) OPENSSL_cleanse(block, size);
}

void FailAllocationAfter(unsigned long count) {
    allocationsUntilFailure = count;
}
