// The token files: made in a private directory of the user's, holding the
// change counter, and never used where someone else could have put them.
#include "base/token_files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/common/test_helpers.h"
#include "tests/common/test_platform.h"
#include "tests/unit/unit_support.h"

namespace {

class TokenFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = test_helpers::MakeTempDirectory("qz-token-files");
        ASSERT_FALSE(runtime.empty());
        const char *old = getenv("XDG_RUNTIME_DIR");
        hadRuntime = old != nullptr;
        if (hadRuntime) oldRuntime = old;
        test_helpers::SetEnvironment("XDG_RUNTIME_DIR", runtime.c_str());
    }
    void TearDown() override {
        if (hadRuntime)
            test_helpers::SetEnvironment("XDG_RUNTIME_DIR", oldRuntime.c_str());
        else
            unsetenv("XDG_RUNTIME_DIR");
        chmod((runtime + "/zevizivevodar").c_str(), 0700);
        test_helpers::RemoveDirectory(runtime);
    }

    std::string runtime;
    std::string oldRuntime;
    bool hadRuntime = false;
};

TEST_F(TokenFilesTest, HoldTheCounterInAPrivateDirectory) {
    TOKEN_FILE file = OpenTokenFile("token-0123abcd");
    ASSERT_NE(file, NO_TOKEN_FILE);
    uint64_t counter = 99;
    EXPECT_TRUE(ReadTokenCounter(file, &counter));
    EXPECT_EQ(counter, 0u) << "a new file counts from 0";
    EXPECT_TRUE(LockTokenFile(file));
    EXPECT_TRUE(WriteTokenCounter(file, 0x0102030405060708ULL));
    CloseTokenFile(file);
    // Another opening, as another process's, reads what was written.
    file = OpenTokenFile("token-0123abcd");
    ASSERT_NE(file, NO_TOKEN_FILE);
    EXPECT_TRUE(ReadTokenCounter(file, &counter));
    EXPECT_EQ(counter, 0x0102030405060708ULL);
    CloseTokenFile(file);
    struct stat status;
    ASSERT_EQ(stat((runtime + "/zevizivevodar").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((runtime + "/zevizivevodar/token-0123abcd.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(TokenFilesTest, AreNotUsedWhereOthersCouldHavePutThem) {
    // Names that would leave the directory, or say nothing.
    for (const char *name : {"", "../token", "a/b", "token.lock", "token name"})
        EXPECT_EQ(OpenTokenFile(name), NO_TOKEN_FILE) << name;
    EXPECT_EQ(OpenTokenFile(nullptr), NO_TOKEN_FILE);
    const std::string directory = runtime + "/zevizivevodar";
    // A directory others may write.
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
    EXPECT_EQ(OpenTokenFile("token-1"), NO_TOKEN_FILE);
    ASSERT_EQ(chmod(directory.c_str(), 0700), 0);
    // A symbolic link in the directory's place, even to a private one.
    const std::string elsewhere = runtime + "/elsewhere";
    ASSERT_EQ(rename(directory.c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), directory.c_str()), 0);
    EXPECT_EQ(OpenTokenFile("token-1"), NO_TOKEN_FILE);
    ASSERT_EQ(unlink(directory.c_str()), 0);
    // A symbolic link, or a FIFO, at the file's own name.
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/null", (directory + "/token-2.lock").c_str()), 0);
    EXPECT_EQ(OpenTokenFile("token-2"), NO_TOKEN_FILE);
    ASSERT_EQ(mkfifo((directory + "/token-3.lock").c_str(), 0600), 0);
    EXPECT_EQ(OpenTokenFile("token-3"), NO_TOKEN_FILE);
    // Closing nothing is harmless, and so is using nothing.
    uint64_t counter = 0;
    EXPECT_FALSE(ReadTokenCounter(NO_TOKEN_FILE, &counter));
    EXPECT_FALSE(LockTokenFile(NO_TOKEN_FILE));
    CloseTokenFile(NO_TOKEN_FILE);
}

}  // namespace
