// The device library's report of its functions (device::FunctionReports):
// every function once, required or optional with what it costs, and how the
// last load found it.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "device/device_library.h"

namespace {

// The first test compares this set for equality with the rows whose `required` flag is false, so
// making a function optional or required in the device library means changing it here as well.
const std::set<std::string> kOptional = {"SKF_GenRandom",        "SKF_UnblockPIN",  "SKF_GetPINInfo",
                                         "SKF_ClearSecureState", "SKF_ECCSignData", "SKF_CloseHandle"};

#ifdef QZ_DEVICE_WITHOUT_DIR
// Both hidden functions are in kOptional, which is why a load that lacks one still returns CKR_OK
// and only mentions the gap in `reason`. In each pass exactly the hidden name may be kMissing.
TEST(FunctionReports, RowsSayWhatIsRequiredHowEachWasFoundAndWhatAMissingOneCosts) {
    for (const char *hidden : {"SKF_GenRandom", "SKF_CloseHandle"}) {
        SCOPED_TRACE(hidden);
        const std::string path = std::string(QZ_DEVICE_WITHOUT_DIR) + "/libsoftskf_without_" + hidden + ".so";
        char reason[1024] = "";
        ASSERT_EQ(LoadDeviceLibrary(path.c_str(), reason, sizeof reason), CKR_OK) << reason;
        EXPECT_NE(strstr(reason, "device functions missing: "), nullptr) << reason;
        size_t count = 0;
        const device::FunctionReport *rows = device::FunctionReports(&count);
        std::set<std::string> names, optional;
        for (size_t i = 0; i < count; i++) {
            const device::FunctionReport &row = rows[i];
            SCOPED_TRACE(row.name);
            names.insert(row.name);
            if (!row.required) optional.insert(row.name);
            // A required row has no cost text and an optional row must have one; a null on the
            // wrong side fails in either direction.
            EXPECT_EQ(row.required, row.cost == nullptr);
            // Linux libraries have no ordinals: every function is found by name.
            EXPECT_EQ(row.found, strcmp(row.name, hidden) == 0 ? device::FunctionFound::kMissing
                                                               : device::FunctionFound::kByName);
        }
        // The set folds repeated names together, so its size falls below `count` as soon as one
        // name occurs twice.
        EXPECT_EQ(names.size(), count) << "a function twice";
        EXPECT_EQ(optional, kOptional);
        UnloadDeviceLibrary();
    }
}
#endif

TEST(FunctionReports, ALibraryThatCannotBeLoadedLeavesEveryFunctionMissing) {
    char reason[1024] = "";
    EXPECT_EQ(LoadDeviceLibrary("/nonexistent/libskf.so", reason, sizeof reason), CKR_GENERAL_ERROR);
    size_t count = 0;
    const device::FunctionReport *rows = device::FunctionReports(&count);
    // Without this lower bound an empty table would pass, because the loop below would check
    // nothing.
    ASSERT_GT(count, 40u);
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(rows[i].found, device::FunctionFound::kMissing) << rows[i].name;
}

}  // namespace
