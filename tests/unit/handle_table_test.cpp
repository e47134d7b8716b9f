// The handle table: always the smallest free handle, the record of every
// handle in use, nothing for any other number, and a table that cannot grow
// left as it was.
#include "base/handle_table.h"

#include <stdint.h>

#include <random>
#include <set>

#include "tests/unit/unit_support.h"

namespace {

// The smallest positive number not in `used`: what the table must hand out.
CK_ULONG SmallestFree(const std::set<CK_ULONG> &used) {
    CK_ULONG handle = 1;
    for (CK_ULONG taken : used) {
        if (taken != handle) break;
        handle++;
    }
    return handle;
}

TEST(HandleTable, MatchesTheSmallestFreeNumberThroughRandomTakesAndReleases) {
    HANDLE_TABLE table{};
    std::set<CK_ULONG> used;
    std::mt19937 random(7);
    // Records are the handles' own addresses in a block: each is told apart.
    static char records[5000];
    for (int step = 0; step < 20000; step++) {
        bool take = used.empty() || random() % 3 != 0;
        if (take && used.size() < 4000) {
            CK_ULONG expected = SmallestFree(used);
            CK_ULONG handle = 0;
            ASSERT_CKR(CKR_OK, TakeHandle(&table, &records[expected], &handle));
            ASSERT_EQ(handle, expected) << "step " << step;
            used.insert(handle);
        } else {
            auto at = used.begin();
            std::advance(at, random() % used.size());
            ReleaseHandle(&table, *at);
            used.erase(at);
        }
    }
    for (CK_ULONG handle = 0; handle < 4100; handle++) {
        void *record = HandleRecord(&table, handle);
        if (used.count(handle) != 0)
            EXPECT_EQ(record, &records[handle]) << handle;
        else
            EXPECT_EQ(record, nullptr) << handle;
    }
    // Numbers never handed out, and one released twice, change nothing.
    ReleaseHandle(&table, 0);
    ReleaseHandle(&table, 1000000);
    CK_ULONG first = *used.begin();
    ReleaseHandle(&table, first);
    ReleaseHandle(&table, first);
    used.erase(first);
    CK_ULONG handle = 0;
    ASSERT_CKR(CKR_OK, TakeHandle(&table, &records[0], &handle));
    EXPECT_EQ(handle, SmallestFree(used));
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
