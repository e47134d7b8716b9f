/*
 * Draws numbers for records and takes them back. TakeHandle uses the heap of returned numbers
 * first and turns to MakeRoom only when that heap is empty; ReleaseHandle clears the slot and
 * pushes the number back. No lock is taken here, so calls on one table must not overlap.
 */
#include "base/handle_table.h"

#include <stdint.h>
#include <string.h>

#include "base/memory.h"

namespace {

void SwapEntries(CK_ULONG *heap, CK_ULONG a, CK_ULONG b) {
    CK_ULONG kept = heap[a];
    heap[a] = heap[b];
    heap[b] = kept;
}

// Sifts up: the handle goes in at the end and swaps with its parent while that is larger. Pushing
// 2 onto {3, 5} stores it at index 2, then swaps it with the 3 at index 0.
void PushFree(HANDLE_TABLE *table, CK_ULONG handle) {
    CK_ULONG *heap = table->freeHeap;
    CK_ULONG at = table->freeCount++;
    heap[at] = handle;
    while (at > 0 && heap[(at - 1) / 2] > heap[at]) {
        SwapEntries(heap, at, (at - 1) / 2);
        at = (at - 1) / 2;
    }
}

CK_ULONG PopSmallestFree(HANDLE_TABLE *table) {
    CK_ULONG *heap = table->freeHeap;
    CK_ULONG smallest = heap[0];
    // The last entry fills the root and then sinks below its smaller child. The caller has checked
    // that freeCount is not 0, or the count would wrap.
    heap[0] = heap[--table->freeCount];
    CK_ULONG at = 0;
    for (;;) {
        CK_ULONG left = 2 * at + 1, right = left + 1, least = at;
        if (left < table->freeCount && heap[left] < heap[least]) least = left;
        if (right < table->freeCount && heap[right] < heap[least]) least = right;
        if (least == at) break;
        SwapEntries(heap, at, least);
        at = least;
    }
    return smallest;
}

// Room for handle `highest + 1`: both blocks doubled when it is not there.
CK_RV MakeRoom(HANDLE_TABLE *table) {
    // Slot 0 is unused, so 64 slots serve handles 1 to 63; at highest 63 the test 64 < 64 fails
    // and the blocks double to 128.
    if (table->highest + 1 < table->capacity) return CKR_OK;
    CK_ULONG capacity = table->capacity == 0 ? 64 : table->capacity * 2;
    if (capacity <= table->capacity || capacity > SIZE_MAX / sizeof(void *)) return CKR_GENERAL_ERROR;
    auto *records = static_cast<void **>(AllocateBlock(capacity * sizeof(void *)));
    auto *heap = static_cast<CK_ULONG *>(AllocateBlock(capacity * sizeof(CK_ULONG)));
    if (records == nullptr || heap == nullptr) {
        ReleaseBlock(records);
        ReleaseBlock(heap);
        return CKR_HOST_MEMORY;
    }
    memset(records, 0, capacity * sizeof(void *));
    if (table->capacity != 0) {
        memcpy(records, table->records, table->capacity * sizeof(void *));
        memcpy(heap, table->freeHeap, table->freeCount * sizeof(CK_ULONG));
    }
    ReleaseBlock(table->records);
    ReleaseBlock(table->freeHeap);
    table->records = records;
    table->freeHeap = heap;
    table->capacity = capacity;
    return CKR_OK;
}

}  // namespace

CK_RV TakeHandle(HANDLE_TABLE *table, void *record, CK_ULONG *handle) {
    if (table->freeCount != 0) {
        *handle = PopSmallestFree(table);
        table->records[*handle] = record;
        return CKR_OK;
    }
    CK_RV rv = MakeRoom(table);
    if (rv != CKR_OK) return rv;
    *handle = ++table->highest;
    table->records[*handle] = record;
    return CKR_OK;
}

void *HandleRecord(const HANDLE_TABLE *table, CK_ULONG handle) {
    if (handle == 0 || handle > table->highest) return nullptr;
    return table->records[handle];
}

void ReleaseHandle(HANDLE_TABLE *table, CK_ULONG handle) {
    // A second release of the same handle finds null and stops here, so no handle enters the heap
    // twice.
    if (HandleRecord(table, handle) == nullptr) return;
    table->records[handle] = nullptr;
    // The heap has room: it never holds more than the handles below the
    // highest, and the blocks are as long.
    PushFree(table, handle);
}

void ClearHandleTable(HANDLE_TABLE *table) {
    ReleaseBlock(table->records);
    ReleaseBlock(table->freeHeap);
    ForgetHandleTable(table);
}

void ForgetHandleTable(HANDLE_TABLE *table) {
    *table = HANDLE_TABLE{};
}
