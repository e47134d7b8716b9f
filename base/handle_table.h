// Handles of the module's records (sessions, objects): the smallest positive
// number no record holds, and the record of a handle, both at a cost that
// does not grow with the number of records.
//
// The table keeps one slot per handle up to the highest handed out, and the
// free handles below it in a min-heap: taking a handle pops the heap's
// smallest or, when it is empty, takes the next one above the highest.
// Looking a handle up is one index. Blocks come from AllocateBlock and grow
// by doubling; a table that cannot grow hands out nothing (CKR_HOST_MEMORY)
// and stays as it was.
#pragma once

#include "base/cryptoki.h"

struct HANDLE_TABLE {
    void **records;      // records[h] for 1 <= h <= highest; null while h is free
    CK_ULONG *freeHeap;  // the free handles below `highest`, smallest first
    CK_ULONG freeCount;
    CK_ULONG highest;   // the highest handle handed out since the table was cleared
    CK_ULONG capacity;  // slots in `records` (index 0 unused) and in `freeHeap`
};

// Gives `record` the smallest free handle. CKR_HOST_MEMORY when the table
// cannot grow, CKR_GENERAL_ERROR when no handle is left.
CK_RV TakeHandle(HANDLE_TABLE *table, void *record, CK_ULONG *handle);

// The record of a handle, or null.
void *HandleRecord(const HANDLE_TABLE *table, CK_ULONG handle);

// Frees a handle the table gave out; any other number changes nothing.
void ReleaseHandle(HANDLE_TABLE *table, CK_ULONG handle);

// Releases the table's blocks: every handle is free and the next is 1.
void ClearHandleTable(HANDLE_TABLE *table);

// Forgets the blocks without releasing them (for a table whose blocks are
// not this process's to release).
void ForgetHandleTable(HANDLE_TABLE *table);
