// Helpers shared by the unit tests of the module's internals.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/memory.h"
#include "tests/common/test_helpers.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace unit_support {

using test_helpers::Bytes;
using test_helpers::BytesOf;

// Turns the allocation-failure hook off when a test ends, whatever happens.
struct AllocationFailureGuard {
    AllocationFailureGuard() = default;
    AllocationFailureGuard(const AllocationFailureGuard &) = delete;
    AllocationFailureGuard &operator=(const AllocationFailureGuard &) = delete;
    ~AllocationFailureGuard() { FailAllocationAfter(0); }
};

// True when the allocation the hook was armed for has not been used up: the
// next allocation fails. Consumes that allocation, and turns the hook off.
inline bool PendingFailureUnused() {
    void *block = AllocateBlock(1);
    bool unused = block == nullptr;
    ReleaseBlock(block);
    FailAllocationAfter(0);
    return unused;
}

// In the sanitizer build: checks that no heap block is unreachable right now,
// so a leak is reported by the test that made it. A no-op elsewhere (the
// leak check at exit of the sanitizer build still covers everything).
inline void ExpectNoLeaks() {
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "heap blocks leaked";
#endif
}

}  // namespace unit_support
