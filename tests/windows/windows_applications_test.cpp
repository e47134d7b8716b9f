// The DLL as Windows applications run it: the settings variable as the
// process has it when C_Initialize is called, a folder whose name the ANSI
// code page cannot spell, and a trace that is a Windows text file.
#include <filesystem>
#include <fstream>
#include <string>

#include "module_fixture.h"
#include "tests/common/test_platform.h"
#include "wide_calls.h"

namespace {

using WindowsApplicationTest = ModuleTest;

// QZ_PKCS11_CONF set with SetEnvironmentVariableW after the process started
// (which the C run-time's copy of the environment never sees) names the
// settings that C_Initialize reads.
TEST_F(WindowsApplicationTest, TheSettingsVariableIsReadAsTheProcessHasItNow) {
    const std::string laterTrace = directory + "\\later.log", laterConfig = directory + "\\later.conf";
    {
        std::ofstream out(laterConfig, std::ios::trunc);
        out << "skf_library = " << QZ_SOFTSKF_LIBRARY << "\ntrace_log = " << laterTrace << "\n";
    }
    ASSERT_TRUE(wide_calls::SetProcessEnvironment("QZ_PKCS11_CONF", laterConfig));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    EXPECT_NE(ReadTextFile(laterTrace).find("C_Finalize() end.[OK]\n"), std::string::npos);
    EXPECT_EQ(ReadFile(tracePath), "");
    test_helpers::SetEnvironment("QZ_PKCS11_CONF", configPath.c_str());
    // The module closes the later trace only when it traces elsewhere.
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
}

// The DLL, SKF_APP.dll and qz-pkcs11.conf copied into a folder whose name
// is outside the ANSI code page: an application loading the DLL by its wide
// path gets the settings and the device library beside it, and the trace
// the settings name in that folder.
TEST_F(WindowsApplicationTest, AFolderOutsideTheAnsiCodePageHoldsTheDllAndItsFiles) {
    const std::string name = wide_calls::NameOutsideTheAnsiCodePage();
    ASSERT_FALSE(name.empty()) << "every candidate name fits the ANSI code page";
    MakeDevice("DEV1");
    const std::string folderName = directory + "\\" + name;
    const std::filesystem::path folder = wide_calls::PathOf(folderName);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::filesystem::copy_file(QZ_MODULE_PATH, folder / "zevizivevodar.dll");
    std::filesystem::copy_file(QZ_SOFTSKF_LIBRARY, folder / "SKF_APP.dll");
    {
        std::ofstream out(folder / "qz-pkcs11.conf", std::ios::trunc | std::ios::binary);
        out << "trace_log = " << folderName << "\\qzck.log\n";
    }
    COMMAND_RESULT client =
        test_helpers::RunProgram({QZ_WIDE_FOLDER_CLIENT, directory, wide_calls::Utf16Hex(name)});
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_EQ(client.out, "initialize 0 slots 1\r\n") << client.err;
    std::ifstream in(folder / "qzck.log", std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    EXPECT_NE(trace.find("C_Initialize() end.[OK]\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("C_Finalize() end.[OK]\r\n"), std::string::npos) << trace;
    EXPECT_EQ(ReadFile(tracePath), "");
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    EXPECT_FALSE(error) << error.message();
}

// Each line of the trace ends with "\r\n", as a Windows text file's; the
// entries are otherwise the bytes the Linux trace holds.
TEST_F(WindowsApplicationTest, TheTraceIsAWindowsTextFile) {
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    CK_INFO info;
    ASSERT_CKR(CKR_OK, p11->C_GetInfo(&info));
    const std::string bytes = ReadFile(tracePath);
    size_t lineEnds = 0;
    for (size_t at = 0; at < bytes.size(); at++) {
        if (bytes[at] == '\n') {
            lineEnds++;
            ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a line ends without \\r at " << at << ":\n"
                                                         << bytes;
        } else if (bytes[at] == '\r') {
            ASSERT_TRUE(at + 1 < bytes.size() && bytes[at + 1] == '\n') << "a lone \\r at " << at;
        }
    }
    EXPECT_GE(lineEnds, 12u);
    EXPECT_EQ(bytes.compare(0, 2, "* "), 0);
    EXPECT_EQ(bytes.compare(26, 2, "\r\n"), 0) << bytes;
    EXPECT_NE(bytes.find("\r\nC_GetInfo() begin.\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("C_GetInfo() end.[OK]\r\n\r\n"), std::string::npos) << bytes;
}

}  // namespace
