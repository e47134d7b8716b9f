// The Windows build's settings and trace: the settings file beside the DLL
// when QZ_PKCS11_CONF is unset, SKF_APP.dll beside the DLL and the trace in
// C:\qzck.log by default, Windows paths in the settings, and only regular
// files read as the settings or loaded as the device library.
#include <filesystem>
#include <fstream>
#include <string>

#include "module_fixture.h"
#include "tests/common/test_platform.h"

namespace {

class WindowsSettingsTest : public ModuleTest {
protected:
    // The DLL's folder, with a trailing backslash.
    static std::string ModuleFolder() {
        std::string path = QZ_MODULE_PATH;
        return path.substr(0, path.find_last_of('\\') + 1);
    }
};

// Without QZ_PKCS11_CONF the module reads qz-pkcs11.conf beside the DLL;
// without skf_library it loads SKF_APP.dll from there, and without
// trace_log it traces into C:\qzck.log.
TEST_F(WindowsSettingsTest, DefaultsAreBesideTheDllAndInTheDriveRoot) {
    const std::string besideDll = ModuleFolder() + "qz-pkcs11.conf";
    const std::string defaultTrace = "C:\\qzck.log";
    ASSERT_TRUE(test_helpers::RemoveFile(defaultTrace));
    MakeDevice("DEV1");
    test_helpers::SetEnvironment("QZ_PKCS11_CONF", nullptr);

    // No file beside the DLL: every default.
    ASSERT_TRUE(test_helpers::RemoveFile(besideDll));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    CK_ULONG count = 0;
    EXPECT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(count, 1u) << "the default device library is SKF_APP.dll beside the DLL";
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    EXPECT_NE(test_helpers::ReadTextFile(defaultTrace).find("C_Initialize() end.[OK]\n"), std::string::npos);
    EXPECT_TRUE(ReadFile(tracePath).empty());

    // A settings file that is no regular file on a disk (a folder beside the
    // DLL, a device named by QZ_PKCS11_CONF) is refused at once; every
    // default holds, so the end line goes to C:\qzck.log.
    ASSERT_TRUE(std::filesystem::create_directory(besideDll));
    const struct {
        const char *settings;  // QZ_PKCS11_CONF, or null
        std::string endLine;
    } refused[] = {
        {nullptr,
         "C_Initialize() end.[GENERAL ERROR]: " + besideDll + ": a directory, not a regular file.\n"},
        {"\\\\.\\NUL",
         "C_Initialize() end.[GENERAL ERROR]: \\\\.\\NUL: a device or a pipe, not a regular file.\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.endLine);
        test_helpers::SetEnvironment("QZ_PKCS11_CONF", c.settings);
        ASSERT_TRUE(test_helpers::RemoveFile(defaultTrace));
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_Initialize(nullptr));
        const std::string trace = test_helpers::ReadTextFile(defaultTrace);
        EXPECT_NE(trace.find(c.endLine), std::string::npos) << trace;
    }
    test_helpers::SetEnvironment("QZ_PKCS11_CONF", nullptr);
    ASSERT_TRUE(std::filesystem::remove(besideDll));

    // A file beside the DLL is read: here it moves the trace.
    {
        std::ofstream out(besideDll, std::ios::trunc);
        out << "trace_log = " << tracePath << "\n";
    }
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    EXPECT_TRUE(test_helpers::RemoveFile(besideDll));
    EXPECT_NE(Trace().find("C_Finalize() end.[OK]\n"), std::string::npos);
    EXPECT_TRUE(test_helpers::RemoveFile(defaultTrace));
}

// Drive-letter and UNC paths are absolute; a bare name or a path relative
// to the current directory or drive is refused as the device library.
TEST_F(WindowsSettingsTest, TheDeviceLibraryMustBeNamedByAnAbsolutePath) {
    const char *refused[] = {"SKF_APP.dll", "bin\\SKF_APP.dll", "\\SKF_APP.dll", "C:SKF_APP.dll"};
    for (const char *path : refused) {
        WriteConfig(std::string("skf_library = ") + path + "\n");
        ClearTrace();
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_Initialize(nullptr)) << path;
        EXPECT_NE(Trace().find("skf_library must be an absolute path"), std::string::npos) << path;
    }
    std::string forwardSlashes = QZ_SOFTSKF_LIBRARY;
    for (char &c : forwardSlashes)
        if (c == '\\') c = '/';
    WriteConfig("skf_library = " + forwardSlashes + "\n");
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
}

// The device library is loaded only when it is a regular file on a disk: a
// folder is refused at once, with the reason on the end line. A library
// named without an extension is the .dll the loader adds, looked at under
// that name.
TEST_F(WindowsSettingsTest, OnlyARegularFileIsLoadedAsTheDeviceLibrary) {
    const std::string folder = directory + "\\folder.dll";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::string withoutExtension = QZ_SOFTSKF_LIBRARY;
    withoutExtension.resize(withoutExtension.size() - 4);  // ".dll"
    struct CASE {
        std::string library;
        CK_RV answer;
        std::string endLine;
    } cases[] = {
        {folder, CKR_GENERAL_ERROR,
         "C_Initialize() end.[GENERAL ERROR]: device library " + folder +
             " cannot be loaded: a directory, not a regular file.\n"},
        {withoutExtension, CKR_OK, "C_Initialize() end.[OK]\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.library);
        WriteConfig("skf_library = " + c.library + "\n");
        ClearTrace();
        EXPECT_CKR(c.answer, p11->C_Initialize(nullptr));
        EXPECT_NE(Trace().find(c.endLine), std::string::npos) << Trace();
        p11->C_Finalize(nullptr);
    }
    std::filesystem::remove(folder);
}

}  // namespace
