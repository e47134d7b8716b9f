// Where softskf.exe keeps its store on Windows: %SOFTSKF_STORE% first, else
// %LOCALAPPDATA%\softskf\store.db (its directories created), and a store
// path that is a directory or a symbolic link is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/softskf/windows/win32_calls.h"
#include "tests/softskf/windows/windows_test_paths.h"

namespace {

using namespace skf_app_test;
namespace fs = std::filesystem;

class StorePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDirectory();
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(SetEnvironment("SOFTSKF_STORE", nullptr));
        ASSERT_TRUE(SetEnvironment("LOCALAPPDATA", (dir_ + "\\local").c_str()));
    }

    void TearDown() override {
        SetEnvironment("SOFTSKF_STORE", nullptr);
        SetEnvironment("LOCALAPPDATA", nullptr);
        // Only softskf.exe opened these stores, and it has ended.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static int Init(const std::string &device) {
        // The PINs stay on the command line, out of the test's output.
        return RunProgram(CommandPath(), {"init", device, "--label", "Path test", "--serial", "01",
                                          "--user-pin", "1234", "--so-pin", "87654321"});
    }

    std::string dir_;
};

TEST_F(StorePathTest, TheDefaultStoreIsInLocalAppData) {
    ASSERT_EQ(Init("DEV1"), 0);
    EXPECT_TRUE(fs::is_regular_file(dir_ + "\\local\\softskf\\store.db"));
    // The same store again: the device is there already.
    EXPECT_EQ(Init("DEV1"), 1);
}

TEST_F(StorePathTest, SoftskfStoreComesFirst) {
    std::string store = dir_ + "\\mine\\tokens.db";
    ASSERT_TRUE(SetEnvironment("SOFTSKF_STORE", store.c_str()));
    ASSERT_EQ(Init("DEV1"), 0);
    EXPECT_TRUE(fs::is_regular_file(store));
    EXPECT_FALSE(fs::exists(dir_ + "\\local\\softskf\\store.db"));
}

TEST_F(StorePathTest, ADirectoryAsTheStoreIsRefused) {
    std::string store = dir_ + "\\a-directory";
    ASSERT_TRUE(fs::create_directory(store));
    ASSERT_TRUE(SetEnvironment("SOFTSKF_STORE", store.c_str()));
    EXPECT_EQ(Init("DEV1"), 1);
}

TEST_F(StorePathTest, ASymbolicLinkAsTheStoreIsRefused) {
    std::string target = dir_ + "\\target.db";
    std::string link = dir_ + "\\link.db";
    ASSERT_TRUE(SetEnvironment("SOFTSKF_STORE", target.c_str()));
    ASSERT_EQ(Init("DEV1"), 0);
    unsigned long error = 0;
    if (!MakeFileSymbolicLink(link, target, &error))
        GTEST_SKIP() << "no symbolic link may be made here: error " << error;
    // Wine makes a Unix symbolic link, which it shows as a plain file.
    if (!IsReparsePoint(link)) GTEST_SKIP() << "this system does not show symbolic links as reparse points";
    ASSERT_TRUE(SetEnvironment("SOFTSKF_STORE", link.c_str()));
    EXPECT_EQ(Init("DEV2"), 1);
}

}  // namespace
