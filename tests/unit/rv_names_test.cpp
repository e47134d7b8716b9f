// The table of return value names: its rows and its lookup.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/trace.h"
#include "tests/common/test_helpers.h"

namespace {

TEST(RvNames, TableHasEightySixRowsWithUniqueCodesAndUpperCaseTexts) {
    EXPECT_EQ(rvNameTableSize, 86u);
    std::set<CK_RV> codes;
    for (unsigned long i = 0; i < rvNameTableSize; i++) {
        // The insertion reports false for a code already in the set, so a second row for the same
        // code fails here.
        EXPECT_TRUE(codes.insert(rvNameTable[i].rv).second) << rvNameTable[i].text;
        for (const char *c = rvNameTable[i].text; *c != '\0'; c++)
            EXPECT_TRUE((*c >= 'A' && *c <= 'Z') || *c == ' ' || *c == '_') << rvNameTable[i].text;
    }
    // The last two rows stand in this order.
    EXPECT_CKR(CKR_VENDOR_DEFINED, rvNameTable[84].rv);
    // This code is smaller than the one before it, so the table is not sorted to its end, and a
    // lookup relying on ascending codes could miss this row.
    EXPECT_CKR(CKR_FUNCTION_REJECTED, rvNameTable[85].rv);
}

TEST(RvNames, Lookup) {
    // The two unknown codes need an exact match: 0x80000001 is one above CKR_VENDOR_DEFINED and
    // must not take its name.
    const struct {
        CK_RV rv;
        const char *text;
    } cases[] = {
        {CKR_OK, "OK"},
        {CKR_PIN_LEN_RANGE, "PIN LEN_RANGE"},
        {CKR_ATTRIBUTE_READ_ONLY, "ATTRIBUTE READ_ONLY"},
        {CKR_CANT_LOCK, "CANT LOCK"},
        {CKR_ACTION_PROHIBITED, "ACTION PROHIBITED"},
        {0x130, "Unknown Error"},
        {0x80000001, "Unknown Error"},
        {CKR_VENDOR_DEFINED, "VENDOR DEFINED"},
        {CKR_FUNCTION_REJECTED, "FUNCTION REJECTED"},
        {CKR_MUTEX_NOT_LOCKED, "MUTEX NOT LOCKED"},
    };
    for (const auto &c : cases) EXPECT_STREQ(RvName(c.rv), c.text) << std::hex << c.rv;
}

}  // namespace
