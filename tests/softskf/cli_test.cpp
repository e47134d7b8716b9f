// The softskf command: help, what its commands change, and its errors
// (one line on standard error, status 1, nothing changed).
#include <stdio.h>

#include <fstream>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// HelpDescribesEveryCommand loops over this list, so a new command is covered by that test only
// once its word is added here.
const char *const kCommands[] = {"init",   "container", "file", "rm-file", "plug",
                                 "unplug", "delete",    "list", "unblock"};

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. An
// expected count of 1 therefore also demands that the message ends with a newline.
size_t LineCount(const std::string &text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(SoftskfCommand, HelpDescribesEveryCommand) {
    CommandResult top = RunCommand({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char *command : kCommands) {
        // The trailing space keeps a command from matching as the start of a longer word: for
        // "file" the search is for "softskf file ".
        EXPECT_NE(top.out.find(std::string("softskf ") + command + " "), std::string::npos) << command;
        CommandResult own = RunCommand({command, "--help"});
        EXPECT_EQ(own.status, 0) << command;
        EXPECT_NE(own.out.find(std::string("usage: softskf [--store PATH] ") + command), std::string::npos)
            << own.out;
        // More than two newlines means at least three lines, so a usage line alone does not pass.
        EXPECT_GT(LineCount(own.out), 2u) << command << " has no description";
    }
    // Running without arguments is an error, unlike asking for help.
    CommandResult none = RunCommand({});
    EXPECT_EQ(none.status, 1);
}

class CommandTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InitDevice("DEV1");
        // A file that exists but holds no key lets the --key and --cert cases fail on the
        // contents; missing.pem covers the file that is not there.
        WriteFile("garbage.pem", "this is not a key\n");
    }
    std::string WriteFile(const std::string &name, const std::string &contents) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the contents are on disk
        // before a command reads the path.
        std::ofstream(path) << contents;
        return path;
    }
    std::string Listing() { return Cli({"list"}).out; }
};

TEST_F(CommandTest, InitPlugUnplugDeleteAndList) {
    // The options differ from a plain InitDevice so that the listing can be checked for them:
    // --retries 5 has to show as "5 of 5 retries".
    InitDevice("DEV2", {"--app", "MYAPP", "--retries", "5", "--hw", "3.1"});
    std::string listing = Cli({"list", "DEV2"}).out;
    for (const char *expected : {"device DEV2 (present)", "application MYAPP", "5 of 5 retries", "hw 3.1",
                                 "label \"Label DEV2\"", "serial \"SERIAL-DEV2\""})
        EXPECT_NE(listing.find(expected), std::string::npos) << expected << " missing from\n" << listing;
    EXPECT_EQ(listing.find("DEV1"), std::string::npos) << "list NAME shows only that device";
    // State changes use ASSERT, because the listing checks after them mean nothing if the command
    // itself failed.
    ASSERT_EQ(Cli({"unplug", "DEV2"}).status, 0);
    EXPECT_NE(Cli({"list", "DEV2"}).out.find("(unplugged)"), std::string::npos);
    ASSERT_EQ(Cli({"plug", "DEV2"}).status, 0);
    EXPECT_NE(Cli({"list", "DEV2"}).out.find("(present)"), std::string::npos);
    ASSERT_EQ(Cli({"delete", "DEV2"}).status, 0);
    EXPECT_EQ(Listing().find("DEV2"), std::string::npos);
    // Deleting one device must leave the other in the store.
    EXPECT_NE(Listing().find("device DEV1"), std::string::npos);
}

TEST_F(CommandTest, StoreFromEnvironmentWithoutOption) {
    CommandResult result = RunCommand({"list"});  // SOFTSKF_STORE is set by the fixture
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("device DEV1"), std::string::npos);
}

// Each bad command: status 1, one line on standard error, store unchanged.
TEST_F(CommandTest, ErrorsAreOneLineAndChangeNothing) {
    ASSERT_EQ(Cli({"container", "DEV1", "signed", "--rsa", "1024", "--self-signed-cert", "/CN=Existing",
                   "--user-pin", kUserPin})
                  .status,
              0);
    std::string otherCert = dir_ + "/other.pem";
    ASSERT_EQ(Cli({"container", "DEV1", "donor", "--rsa", "1024", "--user-pin", kUserPin}).status, 0);
    // Most rows break one rule in an otherwise plausible command: a device name already in use, a
    // label of 33 characters, --rsa together with --sm2, neither or both of --hex and --data, or
    // the three hex digits "010", which do not make whole bytes. Rows that name NEW would show up
    // as a new device in the listing if the command went through.
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate"},
        {"list", "NOSUCH"},
        {"plug", "NOSUCH"},
        {"unplug", "NOSUCH"},
        {"delete", "NOSUCH"},
        {"init", "DEV1", "--label", "L", "--serial", "S", "--user-pin", "1", "--so-pin", "2"},
        {"init", "NEW", "--label", "L", "--serial", "S", "--so-pin", "2"},
        {"init", "NEW", "--label", "L", "--serial", "S", "--user-pin", "1", "--so-pin", "2", "--auth", "12"},
        {"init", "NEW", "--label", std::string(33, 'L'), "--serial", "S", "--user-pin", "1", "--so-pin", "2"},
        {"init", "NEW", "--label", "L", "--serial", "S", "--user-pin", "1", "--so-pin", "2", "--retries",
         "0"},
        {"init", "NEW", "--label", "L", "--serial", "S", "--user-pin", "1", "--so-pin", "2", "--hw", "1"},
        {"init", "NEW", "--bogus", "x"},
        {"container", "NOSUCH", "c1", "--rsa", "2048", "--user-pin", kUserPin},
        {"container", "DEV1", "c1", "--rsa", "2048", "--user-pin", "999999"},
        {"container", "DEV1", "c1", "--rsa", "2048"},
        {"container", "DEV1", "c1", "--rsa", "512", "--user-pin", kUserPin},
        {"container", "DEV1", "c1", "--rsa", "1024", "--sm2", "--user-pin", kUserPin},
        {"container", "DEV1", "c1", "--key", dir_ + "/missing.pem", "--user-pin", kUserPin},
        {"container", "DEV1", "c1", "--key", dir_ + "/garbage.pem", "--user-pin", kUserPin},
        {"container", "DEV1", "c1", "--cert", dir_ + "/garbage.pem"},
        {"file", "DEV1", "f1"},
        {"file", "DEV1", "f1", "--hex", "0102", "--data", dir_ + "/garbage.pem"},
        {"file", "DEV1", "f1", "--hex", "010"},
        {"file", "DEV1", "f1", "--hex", "01", "--read-rights", "100"},
        {"file", "DEV1", std::string(40, 'f'), "--hex", "01"},
        {"rm-file", "DEV1", "nosuchfile"},
        {"unblock", "DEV1", "--so-pin", "wrong", "--new-user-pin", "5555"},
        {"unblock", "DEV1", "--so-pin", kSoPin},
        {"list", "DEV1", "extra"},
    };
    // Taken after the containers above are made, so it is the state each case has to preserve. The
    // listing also prints a retry count, so the rows with a wrong PIN must leave that count as it
    // was.
    std::string before = Listing();
    for (const std::vector<std::string> &args : cases) {
        CommandResult result = Cli(args);
        // Only the command word is shown: the arguments may hold PINs.
        EXPECT_EQ(result.status, 1) << "softskf " << args[0] << " case " << (&args - cases.data());
        EXPECT_EQ(LineCount(result.err), 1u) << args[0] << ": " << result.err;
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(result.err.rfind("softskf: ", 0), 0u) << result.err;
        // Checked after each case, so the first failure points to the command that made the
        // change; before is not refreshed, so later cases would then fail too. The case number
        // counts from zero: "frobnicate" is 0 and "list NOSUCH" is 1.
        EXPECT_EQ(Listing(), before) << "softskf " << args[0] << " case " << (&args - cases.data())
                                     << " changed the store";
    }
}

}  // namespace
}  // namespace softskf_test
