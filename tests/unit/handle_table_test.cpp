// The handle table: a handle in the smallest free slot, the record of every
// handle in use, nothing for any other number (a released handle included,
// also once its slot holds another record), and a table that cannot grow
// left as it was.
#include "base/handle_table.h"

#include <stdint.h>

#include <map>
#include <random>
#include <set>

#include "tests/unit/unit_support.h"

namespace {

// The low bits of a handle number its slot; those above count the slot's
// earlier records.
constexpr unsigned kSlotBits = sizeof(CK_ULONG) >= 8 ? 32 : 20;

// The smallest positive slot not in `used`: where the table must put the
// next record.
CK_ULONG SmallestFree(const std::set<CK_ULONG> &used) {
    CK_ULONG slot = 1;
    for (CK_ULONG taken : used) {
        if (taken != slot) break;
        slot++;
    }
    return slot;
}

TEST(HandleTable, MatchesTheSmallestFreeSlotThroughRandomTakesAndReleases) {
    HANDLE_TABLE table{};
    std::set<CK_ULONG> used;               // slots
    std::map<CK_ULONG, CK_ULONG> handles;  // slot -> its record's handle
    std::map<CK_ULONG, CK_ULONG> uses;     // slot -> records it held before
    std::set<CK_ULONG> released;
    std::mt19937 random(7);
    // Records are the slots' own addresses in a block: each is told apart.
    static char records[5000];
    for (int step = 0; step < 20000; step++) {
        bool take = used.empty() || random() % 3 != 0;
        if (take && used.size() < 4000) {
            CK_ULONG slot = SmallestFree(used);
            CK_ULONG handle = 0;
            ASSERT_CKR(CKR_OK, TakeHandle(&table, &records[slot], &handle));
            ASSERT_EQ(handle, slot | (uses[slot] << kSlotBits)) << "step " << step;
            used.insert(slot);
            handles[slot] = handle;
        } else {
            auto at = used.begin();
            std::advance(at, random() % used.size());
            ReleaseHandle(&table, handles[*at]);
            released.insert(handles[*at]);
            uses[*at]++;
            handles.erase(*at);
            used.erase(at);
        }
    }
    for (CK_ULONG slot = 0; slot < 4100; slot++) {
        if (used.count(slot) != 0) {
            EXPECT_EQ(HandleRecord(&table, handles[slot]), &records[slot]) << slot;
            EXPECT_EQ(handles[slot] == slot, uses[slot] == 0) << slot;
        } else if (uses[slot] == 0) {
            EXPECT_EQ(HandleRecord(&table, slot), nullptr) << slot;
        }
    }
    for (CK_ULONG handle : released) EXPECT_EQ(HandleRecord(&table, handle), nullptr) << handle;
    // Numbers never handed out, and one released twice, change nothing.
    ReleaseHandle(&table, 0);
    ReleaseHandle(&table, 1000000);
    CK_ULONG first = *used.begin();
    ReleaseHandle(&table, handles[first]);
    ReleaseHandle(&table, handles[first]);
    uses[first]++;
    used.erase(first);
    CK_ULONG handle = 0;
    ASSERT_CKR(CKR_OK, TakeHandle(&table, &records[0], &handle));
    const CK_ULONG slot = SmallestFree(used);
    EXPECT_EQ(handle, slot | (uses[slot] << kSlotBits));
    ClearHandleTable(&table);
    ASSERT_CKR(CKR_OK, TakeHandle(&table, &records[0], &handle));
    EXPECT_EQ(handle, 1u) << "a cleared table starts again at 1";
    ClearHandleTable(&table);
    unit_support::ExpectNoLeaks();
}

TEST(HandleTable, ATableThatCannotGrowHandsOutNothingAndStaysAsItWas) {
    unit_support::AllocationFailureGuard guard;
    HANDLE_TABLE table{};
    static char records[200];
    CK_ULONG handle = 0;
    FailAllocationAfter(1);
    EXPECT_CKR(CKR_HOST_MEMORY, TakeHandle(&table, &records[1], &handle));
    FailAllocationAfter(2);
    EXPECT_CKR(CKR_HOST_MEMORY, TakeHandle(&table, &records[1], &handle));
    FailAllocationAfter(0);
    EXPECT_EQ(HandleRecord(&table, 1), nullptr);
    // Fill the first blocks, then fail the growth: the handles in use keep
    // their records and the next take after the failure gets the same number.
    CK_ULONG taken = 0;
    for (;; taken++) {
        FailAllocationAfter(1);
        CK_RV rv = TakeHandle(&table, &records[taken + 1], &handle);
        if (rv == CKR_HOST_MEMORY) break;
        ASSERT_CKR(CKR_OK, rv);
        ASSERT_EQ(handle, taken + 1);
        ASSERT_LT(taken, 150u) << "the table never grew";
    }
    FailAllocationAfter(0);
    for (CK_ULONG h = 1; h <= taken; h++) EXPECT_EQ(HandleRecord(&table, h), &records[h]);
    ASSERT_CKR(CKR_OK, TakeHandle(&table, &records[taken + 1], &handle));
    EXPECT_EQ(handle, taken + 1);
    ClearHandleTable(&table);
    unit_support::ExpectNoLeaks();
}

}  // namespace
