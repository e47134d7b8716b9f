// Handles of the module's records (sessions, objects), at a cost that does
// not grow with the number of records. A handle is a slot number in its low
// bits and, above them, how many records the slot held before: the first
// record of a slot has the slot's number as its handle, the smallest
// positive number no record holds, and a slot taken again gives a handle
// no earlier record had, so that a handle kept after its record went (a
// session closed, an object destroyed, by this process or another) names
// nothing rather than the record that took its slot. Only after a slot has
// been taken 2^12 times (2^31 where CK_ULONG has 64 bits) does a number
// come back.
//
// The table keeps one slot per number up to the highest handed out, and the
// free slots below it in a min-heap: taking a handle pops the heap's
// smallest or, when it is empty, takes the next one above the highest.
// Looking a handle up is one index. Blocks come from AllocateBlock and grow
// by doubling; a table that cannot grow hands out nothing (CKR_HOST_MEMORY)
// and stays as it was.
#pragma once

#include "base/cryptoki.h"

struct HANDLE_TABLE {
    void **records;      // records[s] for 1 <= s <= highest; null while slot s is free
    CK_ULONG *uses;      // uses[s]: how many records slot s held before (the handle's high bits)
    CK_ULONG *freeHeap;  // the free slots below `highest`, smallest first
    CK_ULONG freeCount;
    CK_ULONG highest;   // the highest slot handed out since the table was cleared
    CK_ULONG capacity;  // slots in `records` (index 0 unused), `uses` and `freeHeap`
};

// Gives `record` a handle in the smallest free slot. CKR_HOST_MEMORY when
// the table cannot grow, CKR_GENERAL_ERROR when no slot is left.
CK_RV TakeHandle(HANDLE_TABLE *table, void *record, CK_ULONG *handle);

// The record of a handle, or null.
void *HandleRecord(const HANDLE_TABLE *table, CK_ULONG handle);

// Frees a handle the table gave out; any other number changes nothing.
void ReleaseHandle(HANDLE_TABLE *table, CK_ULONG handle);

// Releases the table's blocks: every slot is free and the next handle is 1.
void ClearHandleTable(HANDLE_TABLE *table);

// Forgets the blocks without releasing them (for a table whose blocks are
// not this process's to release).
void ForgetHandleTable(HANDLE_TABLE *table);
