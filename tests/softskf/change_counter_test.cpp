// What another process (the softskf command) changes between two calls of
// this one is seen by the second call, however the store's change counter
// stands: kept up to date, left unequal by a writer that stopped within a
// commit, or unreadable.
#include <fstream>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

char *Text(const char *text) {
    return const_cast<char *>(text);
}

class ChangeCounterTest : public OpenApplicationTest {
protected:
    std::vector<std::string> Files() { return FileNames(app_); }
    std::string Read(const char *name) {
        BYTE data[16] = {};
        ULONG length = 0;
        if (SKF_ReadFile(app_, Text(name), 0, sizeof data, data, &length) != SAR_OK) return "(unread)";
        return Hex(data, length);
    }
    std::string Label() {
        DEVINFO info;
        EXPECT_EQ(SKF_GetDevInfo(device_, &info), SAR_OK);
        return reinterpret_cast<const char *>(info.Label);
    }
    // Every call below reads the cache's records first, then the command
    // changes them, then the next call must see the change.
    void ChangesAreSeen() {
        EXPECT_EQ(Files(), std::vector<std::string>{});
        ASSERT_EQ(Cli({"file", "DEV1", "f1", "--hex", "0102"}).status, 0);
        EXPECT_EQ(Files(), std::vector<std::string>{"f1"});
        EXPECT_EQ(Read("f1"), "0102");
        ASSERT_EQ(Cli({"file", "DEV1", "f1", "--hex", "030405"}).status, 0);
        EXPECT_EQ(Read("f1"), "030405");
        ASSERT_EQ(Cli({"rm-file", "DEV1", "f1"}).status, 0);
        EXPECT_EQ(Files(), std::vector<std::string>{});
        EXPECT_EQ(Read("f1"), "(unread)");
        EXPECT_EQ(Label(), "Label DEV1");
        ASSERT_EQ(Cli({"unplug", "DEV1"}).status, 0);
        DEVINFO info;
        EXPECT_EQ(SKF_GetDevInfo(device_, &info), SAR_DEVICE_REMOVED);
        ASSERT_EQ(Cli({"plug", "DEV1"}).status, 0);
    }
    std::string ReadCounter() const { return test_helpers::ReadFile(store_ + ".changes"); }
    void WriteCounter(const std::string &bytes) {
        std::ofstream(store_ + ".changes", std::ios::binary | std::ios::trunc) << bytes;
    }
};

TEST_F(ChangeCounterTest, AChangeByAnotherProcessIsSeenByTheNextCall) {
    ChangesAreSeen();
}

// A right PIN with the full count commits a transaction that changes
// nothing; its end is counted before the call returns all the same.
TEST_F(ChangeCounterTest, EveryCommitIsCountedEndedWhenItsCallReturns) {
    std::string before = ReadCounter();
    ASSERT_EQ(before.size(), 16u);
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    std::string after = ReadCounter();
    ASSERT_EQ(after.size(), 16u);
    EXPECT_NE(after, before);
    EXPECT_EQ(after.substr(0, 8), after.substr(8, 8)) << "begun and ended";
    ASSERT_EQ(SKF_CreateFile(app_, Text("f"), 4, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
    std::string written = ReadCounter();
    EXPECT_NE(written, after);
    EXPECT_EQ(written.substr(0, 8), written.substr(8, 8)) << "begun and ended";
}

TEST_F(ChangeCounterTest, ACommitLeftUnfinishedMakesReadersAskTheStore) {
    // Begun 1, ended 0: as a writer killed between its commit and the end
    // of its count leaves it, for good.
    WriteCounter(std::string("\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    ChangesAreSeen();
}

TEST_F(ChangeCounterTest, AnUnreadableCounterMakesReadersAskTheStore) {
    WriteCounter("bad");
    ChangesAreSeen();
}

}  // namespace
}  // namespace softskf_test
