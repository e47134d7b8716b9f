#include "base/handle_table.h"

#include <stdint.h>
#include <string.h>

#include "base/memory.h"

namespace {

// The bits of a handle that number its slot; the bits above count the
// slot's earlier records (all but the top bit where CK_ULONG has 64 bits).
constexpr unsigned kSlotBits = sizeof(CK_ULONG) >= 8 ? 32 : 20;
constexpr CK_ULONG kSlotMask = (CK_ULONG(1) << kSlotBits) - 1;
constexpr CK_ULONG kUseMask = sizeof(CK_ULONG) >= 8 ? 0x7FFFFFFFUL : 0xFFFUL;

CK_ULONG HandleOf(const HANDLE_TABLE *table, CK_ULONG slot) {
    return slot | (table->uses[slot] << kSlotBits);
}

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
    if (table->highest + 1 < table->capacity) return CKR_OK;
    if (table->highest >= kSlotMask) return CKR_GENERAL_ERROR;
    CK_ULONG capacity = table->capacity == 0 ? 64 : table->capacity * 2;
    if (capacity <= table->capacity || capacity > SIZE_MAX / sizeof(void *)) return CKR_GENERAL_ERROR;
    auto *records = static_cast<void **>(AllocateBlock(capacity * sizeof(void *)));
    auto *uses = static_cast<CK_ULONG *>(AllocateBlock(capacity * sizeof(CK_ULONG)));
    auto *heap = static_cast<CK_ULONG *>(AllocateBlock(capacity * sizeof(CK_ULONG)));
    if (records == nullptr || uses == nullptr || heap == nullptr) {
        ReleaseBlock(records);
        ReleaseBlock(uses);
        ReleaseBlock(heap);
        return CKR_HOST_MEMORY;
    }
    memset(records, 0, capacity * sizeof(void *));
    memset(uses, 0, capacity * sizeof(CK_ULONG));
    if (table->capacity != 0) {
        memcpy(records, table->records, table->capacity * sizeof(void *));
        memcpy(uses, table->uses, table->capacity * sizeof(CK_ULONG));
        memcpy(heap, table->freeHeap, table->freeCount * sizeof(CK_ULONG));
    }
    ReleaseBlock(table->records);
    ReleaseBlock(table->uses);
    ReleaseBlock(table->freeHeap);
    table->records = records;
    table->uses = uses;
    table->freeHeap = heap;
    table->capacity = capacity;
    return CKR_OK;
}

}  // namespace

CK_RV TakeHandle(HANDLE_TABLE *table, void *record, CK_ULONG *handle) {
    CK_ULONG slot = 0;
    if (table->freeCount != 0) {
        slot = PopSmallestFree(table);
    } else {
        CK_RV rv = MakeRoom(table);
        if (rv != CKR_OK) return rv;
        slot = ++table->highest;
    }
    table->records[slot] = record;
    *handle = HandleOf(table, slot);
    return CKR_OK;
}

void *HandleRecord(const HANDLE_TABLE *table, CK_ULONG handle) {
    const CK_ULONG slot = handle & kSlotMask;
    if (slot == 0 || slot > table->highest || HandleOf(table, slot) != handle) return nullptr;
    return table->records[slot];
}

void ReleaseHandle(HANDLE_TABLE *table, CK_ULONG handle) {
    if (HandleRecord(table, handle) == nullptr) return;
    const CK_ULONG slot = handle & kSlotMask;
    table->records[slot] = nullptr;
    table->uses[slot] = (table->uses[slot] + 1) & kUseMask;
    // The heap has room: it never holds more than the slots below the
    // highest, and the blocks are as long.
    PushFree(table, slot);
}

void ClearHandleTable(HANDLE_TABLE *table) {
    ReleaseBlock(table->records);
    ReleaseBlock(table->uses);
    ReleaseBlock(table->freeHeap);
    ForgetHandleTable(table);
}

void ForgetHandleTable(HANDLE_TABLE *table) {
    *table = HANDLE_TABLE{};
}
