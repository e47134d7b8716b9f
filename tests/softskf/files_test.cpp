// Files: creation, listing order, information, reading and writing within
// the size, and access rights.
#include <stdio.h>
#include <string.h>

#include <fstream>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Creates, lists, reads, writes and deletes files of one open application, through the SKF calls
// and through the command-line tool. The fixture's helpers turn the two-step listing and the raw
// read into plain C++ values that tests can compare. Contents are compared with explicit lengths
// because they may hold zero bytes. Text only removes const for calls that take char *; it copies
// nothing, so the string has to live until the call returns.
char *Text(const char *text) {
    return const_cast<char *>(text);
}

class FileTest : public OpenApplicationTest {
protected:
    // Asks for the size of the list, then fetches it. The checks are EXPECT and not ASSERT,
    // because ASSERT returns without a value and cannot be used in a function that returns one.
    std::vector<std::string> Files() {
        ULONG size = 0;
        EXPECT_EQ(SKF_EnumFiles(app_, nullptr, &size), SAR_OK);
        std::vector<char> list(size);
        EXPECT_EQ(SKF_EnumFiles(app_, list.data(), &size), SAR_OK);
        return SplitNameList(list.data(), size);
    }
    // A failed read and a read of no bytes both give an empty string; pass rv to tell them apart.
    // The length goes in as 0 although data is wanted, so it is size that has to fit the buffer.
    std::string Read(const char *name, ULONG offset, ULONG size, ULONG *rv = nullptr) {
        std::vector<BYTE> data(size + 1);
        ULONG length = 0;
        ULONG result = SKF_ReadFile(app_, Text(name), offset, size, data.data(), &length);
        if (rv != nullptr) *rv = result;
        return result == SAR_OK ? std::string(reinterpret_cast<char *>(data.data()), length) : std::string();
    }
};

TEST_F(FileTest, CreateWriteReadDeleteAndListOrder) {
    // The names are created out of alphabetical order, so a sorted listing would fail the
    // comparison below.
    for (const char *name : {"qz_data_2", "qz_data_1", "zeta"})
        ASSERT_EQ(SKF_CreateFile(app_, Text(name), 8, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK)
            << name;
    EXPECT_EQ(Files(), (std::vector<std::string>{"qz_data_2", "qz_data_1", "zeta"}));
    EXPECT_EQ(SKF_CreateFile(app_, Text("zeta"), 4, 0xFF, 0xFF), SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(Read("qz_data_1", 0, 8), std::string(8, '\0')) << "a new file is zero-filled";
    // Fills bytes 2 to 5 of 8, so two zero bytes must remain on either side.
    ASSERT_EQ(SKF_WriteFile(app_, Text("qz_data_1"), 2, reinterpret_cast<BYTE *>(Text("abcd")), 4), SAR_OK);
    EXPECT_EQ(Read("qz_data_1", 0, 8), std::string("\0\0abcd\0\0", 8));
    // Of the 100 bytes asked for from offset 3, only 8 - 3 = 5 exist.
    EXPECT_EQ(Read("qz_data_1", 3, 100), std::string("bcd\0\0", 5)) << "a read stops at the end";
    EXPECT_EQ(Read("qz_data_1", 8, 4), "");
    ULONG rv = 0;
    Read("qz_data_1", 9, 1, &rv);
    EXPECT_EQ(rv, SAR_INDATALENERR);
    // Bytes 6 to 8 would be needed, but the last one is 7. The write is refused as a whole, not
    // cut short as a read is.
    EXPECT_EQ(SKF_WriteFile(app_, Text("qz_data_1"), 6, reinterpret_cast<BYTE *>(Text("xyz")), 3),
              SAR_INDATALENERR)
        << "writes stay inside the size";
    FILEATTRIBUTE info;
    ASSERT_EQ(SKF_GetFileInfo(app_, Text("qz_data_1"), &info), SAR_OK);
    EXPECT_STREQ(info.FileName, "qz_data_1");
    ULONG size = info.FileSize, readRights = info.ReadRights, writeRights = info.WriteRights;
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(readRights, 0xFFu);
    EXPECT_EQ(writeRights, 0xFFu);
    ASSERT_EQ(SKF_DeleteFile(app_, Text("qz_data_2")), SAR_OK);
    EXPECT_EQ(SKF_DeleteFile(app_, Text("qz_data_2")), SAR_FILE_NOT_EXIST);
    ASSERT_EQ(SKF_CreateFile(app_, Text("qz_data_2"), 1, 0xFF, 0xFF), SAR_OK);
    EXPECT_EQ(Files(), (std::vector<std::string>{"qz_data_1", "zeta", "qz_data_2"}))
        << "re-created goes last";
}

TEST_F(FileTest, LengthQueriesAndBadArguments) {
    ASSERT_EQ(SKF_CreateFile(app_, Text("f"), 10, 0xFF, 0xFF), SAR_OK);
    ULONG length = 0;
    // The query applies the same limit as a real read: 10 - 4 = 6, not the 100 asked for.
    EXPECT_EQ(SKF_ReadFile(app_, Text("f"), 4, 100, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 6u);
    BYTE data[4];
    EXPECT_EQ(SKF_ReadFile(app_, Text("f"), 0, 4, data, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ReadFile(app_, Text("nosuch"), 0, 4, data, &length), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(SKF_WriteFile(app_, Text("f"), 0, nullptr, 3), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GetFileInfo(app_, Text("f"), nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CreateFile(app_, Text(std::string(40, 'n').c_str()), 1, 0xFF, 0xFF), SAR_NAMELENERR);
    EXPECT_EQ(SKF_CreateFile(app_, nullptr, 1, 0xFF, 0xFF), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CreateFile(app_, Text("huge"), 0x7FFFFFFF, 0xFF, 0xFF), SAR_NO_ROOM);
    EXPECT_EQ(SKF_EnumFiles(app_, nullptr, nullptr), SAR_INVALIDPARAMERR);
    char tiny[2];
    ULONG size = sizeof tiny;
    EXPECT_EQ(SKF_EnumFiles(app_, tiny, &size), SAR_BUFFER_TOO_SMALL);
    // The listing is the name f, its zero byte and the closing zero byte. Three bytes also show
    // that the refused creations above left no file behind.
    EXPECT_EQ(size, 3u);
}

// Rights of a file against the state of the device: who may read, write
// and delete.
TEST_F(FileTest, RightsFollowTheVerifiedPins) {
    // The three flags give the expected answer for each login state. Reading, writing and deleting
    // are all held to the same flag.
    struct Case {
        ULONG rights;
        bool anonymous, user, admin;
    } cases[] = {
        {SECURE_ANYONE_ACCOUNT, true, true, true},
        {SECURE_USER_ACCOUNT, false, true, false},
        {SECURE_ADM_ACCOUNT, false, false, true},
        {SECURE_USER_ACCOUNT | SECURE_ADM_ACCOUNT, false, true, true},
        {SECURE_NEVER_ACCOUNT, false, false, false},
    };
    BYTE byte = 7;
    ULONG length = 0, retries = 0;
    for (const Case &c : cases) {
        const char *states[] = {"anonymous", "user", "admin"};
        bool expected[] = {c.anonymous, c.user, c.admin};
        for (int state = 0; state < 3; ++state) {
            // Drops the PIN verified in the previous round. Without it, the anonymous round of the
            // next case would still run with the admin logged in.
            SKF_ClearSecureState(app_);
            if (state == 1) {
                ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
            }
            if (state == 2) {
                ASSERT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, Text(kSoPin), &retries), SAR_OK);
            }
            char text[48];
            // Rights and state together make the name unique, for example f255anonymous for rights
            // 0xFF. This matters because a file whose deletion was refused stays in the
            // application for the rest of the test.
            snprintf(text, sizeof text, "f%lu%s", static_cast<unsigned long>(c.rights), states[state]);
            std::string name = text;
            ASSERT_EQ(Cli({"file", "DEV1", name, "--hex", "00", "--read-rights", Hex(&c.rights, 1),
                           "--write-rights", Hex(&c.rights, 1)})
                          .status,
                      0);
            ULONG want = expected[state] ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
            EXPECT_EQ(SKF_ReadFile(app_, Text(name.c_str()), 0, 1, &byte, &length), want) << name;
            EXPECT_EQ(SKF_WriteFile(app_, Text(name.c_str()), 0, &byte, 1), want) << name;
            // Comes last because a permitted deletion removes the file that the read and the write
            // need.
            EXPECT_EQ(SKF_DeleteFile(app_, Text(name.c_str())), want) << name;
        }
    }
}

TEST_F(FileTest, CommandWritesAndRemovesFiles) {
    std::string path = dir_ + "/contents.bin";
    // The stream is a temporary, closed at the end of this statement, so the contents are on disk
    // before the command reads them. The count of 11 keeps the zero byte and what follows it.
    std::ofstream(path, std::ios::binary) << std::string("hello\0world", 11);
    ASSERT_EQ(Cli({"file", "DEV1", "greeting", "--data", path}).status, 0);
    EXPECT_EQ(Read("greeting", 0, 64), std::string("hello\0world", 11));
    ASSERT_EQ(Cli({"file", "DEV1", "greeting", "--hex", "414243"}).status, 0) << "replacing is allowed";
    // Three bytes replace eleven. Reading up to 64 shows that nothing of the longer contents is
    // left.
    EXPECT_EQ(Read("greeting", 0, 64), "ABC");
    std::string listing = Cli({"list", "DEV1"}).out;
    EXPECT_NE(listing.find("greeting"), std::string::npos) << listing;
    ASSERT_EQ(Cli({"rm-file", "DEV1", "greeting"}).status, 0);
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace softskf_test
