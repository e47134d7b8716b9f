// The shared test helpers themselves: the return value names, the module's
// fixed numbers as applications know them, and the byte, file and command
// helpers.
#include "tests/common/test_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Holds the helpers to literal results, so that other tests can build their expectations on them.
// The conversion checks stand alone, but the last test is a sequence: it makes a directory, writes
// and reads a file there, runs programs, and removes the directory at the end.
TEST(TestHelpers, CkrNameIsTheConstantsNameAndTheCode) {
    EXPECT_EQ(test_helpers::CkrName(CKR_OK), "CKR_OK (0x0)");
    EXPECT_EQ(test_helpers::CkrName(CKR_PIN_LEN_RANGE), "CKR_PIN_LEN_RANGE (0xa2)");
    EXPECT_EQ(test_helpers::CkrName(CKR_ATTRIBUTE_READ_ONLY), "CKR_ATTRIBUTE_READ_ONLY (0x10)");
    EXPECT_EQ(test_helpers::CkrName(CKR_VENDOR_DEFINED), "CKR_VENDOR_DEFINED (0x80000000)");
    EXPECT_EQ(test_helpers::CkrName(0x130), "unknown (0x130)");
    EXPECT_NE(test_helpers::CkrName(0x130), test_helpers::CkrName(0x131));
}

// The codes applications are built with, the vendor's SM1, SM2, SM3 and SM4
// among them (the key types too).
TEST(TestHelpers, ModuleNumbersAsApplicationsKnowThem) {
    const std::vector<CK_MECHANISM_TYPE> codes = {0x0,        0x1,        0x6,        0x40,       0x41,
                                                  0x42,       0x1040,     0x80000110, 0x80000111, 0x80000112,
                                                  0x80000140, 0x80000141, 0x80000142, 0x80000121, 0x80000122,
                                                  0x80000220, 0x220,      0x250};
    EXPECT_EQ(std::vector<CK_MECHANISM_TYPE>(std::begin(test_helpers::kModuleMechanisms),
                                             std::end(test_helpers::kModuleMechanisms)),
              codes);
    EXPECT_EQ(test_helpers::kModuleMechanismCount, 18u);
    EXPECT_EQ(CKK_SM1, 0x80000003u);
    EXPECT_EQ(CKK_SM4, 0x80000004u);
    EXPECT_EQ(test_helpers::kSlotCount, 2u);
    EXPECT_EQ(test_helpers::kZeroSlotId, 0u);
    EXPECT_EQ(test_helpers::kInvalidSlotId, 3u);
}

TEST(TestHelpers, BytesHexNameListsAndDataFiles) {
    const unsigned char raw[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(test_helpers::Hex(raw, sizeof raw), "000fa5ff");
    // 0xab is negative where char is signed, yet it must print as two digits, not sign-extended to
    // ffffffab.
    EXPECT_EQ(test_helpers::Hex(std::string("\x01\xab", 2)), "01ab");
    EXPECT_EQ(test_helpers::Hex(std::string()), "");
    EXPECT_EQ(test_helpers::BytesOf(raw, 2), (test_helpers::Bytes{0x00, 0x0f}));
    EXPECT_EQ(test_helpers::BytesOf("ab"), (test_helpers::Bytes{'a', 'b'}));
    // The empty name after "two" ends the list, so "three" is not returned although the size
    // covers it.
    const char list[] = "one\0two\0\0three\0";
    EXPECT_EQ(test_helpers::SplitNameList(list, sizeof list), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(test_helpers::SplitNameList(list, 4), std::vector<std::string>{"one"});
    EXPECT_TRUE(test_helpers::SplitNameList(list, 0).empty());
    // The 14 bytes are three big-endian 32-bit words, 2, 3 and the data length 2, then the data 61
    // 62.
    EXPECT_EQ(test_helpers::Hex(test_helpers::DataFileOf(2, {{3, test_helpers::BytesOf("ab")}}).data(), 14),
              "0000000200000003000000026162");
}

TEST(TestHelpers, TemporaryDirectoryFilesAndCommands) {
    std::string directory = test_helpers::MakeTempDirectory("qz-helpers-test");
    // With an empty name, the path built below would be "/file" in the root directory.
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.rfind("/tmp/qz-helpers-test-", 0), 0u);
    struct stat status;
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    std::string path = directory + "/file";
    // The temporary stream closes when the statement ends, so the bytes are written out before
    // ReadFile opens the file.
    std::ofstream(path, std::ios::binary) << std::string("a\0b", 3);
    EXPECT_EQ(test_helpers::ReadFile(path), std::string("a\0b", 3));
    EXPECT_EQ(test_helpers::ReadFile(directory + "/absent"), "");

    // "no input" is printed only when read fails, so the command must find its standard input at
    // end of file.
    test_helpers::CommandResult result = test_helpers::RunProgram(
        {"/bin/sh", "-c", "echo out; echo err >&2; read line || echo no input; exit 3"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "out\nno input\n");
    EXPECT_EQ(result.err, "err\n");
    // -1 lies outside the exit statuses 0 to 255, so a failed start cannot pass for a program's
    // own result.
    EXPECT_EQ(test_helpers::RunProgram({directory + "/no-such-program"}).status, -1);

    // The directory still holds "file", so its contents must go too.
    EXPECT_TRUE(test_helpers::RemoveDirectory(directory));
    EXPECT_NE(stat(directory.c_str(), &status), 0);
}

}  // namespace
