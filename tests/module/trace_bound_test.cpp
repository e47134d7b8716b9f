// The trace's bound: past trace_max_size the file is renamed to
// "<trace_log>.1" and started anew, each file holding whole entries.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <string>

#include "module_fixture.h"

namespace {

class TraceBoundTest : public ModuleTest {};

TEST_F(TraceBoundTest, TheTraceIsRenamedPastItsBoundAndStartedAnew) {
    WriteConfig("trace_max_size = 1K\n");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    CK_INFO info;
    for (int i = 0; i < 40; i++) ASSERT_CKR(CKR_OK, p11->C_GetInfo(&info));
    const std::string current = ReadFile(tracePath), old = ReadFile(tracePath + ".1");
    ASSERT_FALSE(old.empty());
    EXPECT_LE(current.size(), 1024u);
    EXPECT_LE(old.size(), 1024u);
    const std::string last = "C_GetInfo() end.[OK]\n\n";
    ASSERT_GE(current.size(), last.size());
    EXPECT_EQ(current.substr(current.size() - last.size()), last);
    EXPECT_EQ(current.substr(0, 2), "* ") << "the new file starts with a whole entry";
    EXPECT_EQ(old.substr(0, 2), "* ");
    EXPECT_EQ(old.substr(old.size() - 2), "\n\n") << "the old file ends with a whole entry";
#if !defined(_WIN32)
    struct stat status;
    ASSERT_EQ(stat((tracePath + ".1").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
}

}  // namespace
