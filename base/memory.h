// Heap blocks of the module.
//
// Every allocation of the module's tables (attribute values, sessions,
// objects, names) goes through AllocateBlock, so a test can make the nth
// allocation fail and check that nothing half-made survives. ReleaseBlock
// accepts null. Blocks that held secrets are wiped with WipeBlock first.
#pragma once

#include <stddef.h>

void *AllocateBlock(size_t size);
void ReleaseBlock(void *block);
void WipeBlock(void *block, size_t size);

// Test hook: the `count`-th allocation from now (1: the next one) fails;
// 0 turns the failure off. Counting is process-wide.
void FailAllocationAfter(unsigned long count);
