// The configuration file and the device library it names.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "module_fixture.h"

namespace {

class SettingsTest : public ModuleTest {};

TEST_F(SettingsTest, FaultsMakeInitializeFailAndAreNamedInTheEndLine) {
    struct CASE {
        const char *what;
        std::string lines;
        std::string endLine;
    } cases[] = {
        {"unknown key", "# comment\n\ncolour = blue\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath + " line 3: unknown key \"colour\".\n"},
        {"bad hex", "device_auth = 31323334353637zz\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath +
             " line 1: device_auth must be 16 hexadecimal "
             "digits or none.\n"},
        {"short hex", "device_auth = 3132\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath +
             " line 1: device_auth must be 16 hexadecimal "
             "digits or none.\n"},
        {"no equals sign", "skf_library\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath + " line 1: expected \"key = value\".\n"},
        {"missing library", "skf_library = " + directory + "/no-such-library.so\n",
         "C_Initialize() end.[GENERAL ERROR]: device library " + directory +
             "/no-such-library.so cannot be "
             "loaded: "},
        {"library without the device functions", "skf_library = libz.so.1\n",
         "C_Initialize() end.[GENERAL ERROR]: device library libz.so.1 lacks the function SKF_EnumDev.\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        WriteConfig(c.lines);
        ClearTrace();
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_Initialize(nullptr));
        EXPECT_NE(Trace().find(c.endLine), std::string::npos) << Trace();
        CK_INFO info;
        EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    }
    // Mended, the same module initialises.
    WriteConfig("device_auth = 3132333435363738\n");
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
}

TEST_F(SettingsTest, DeviceAuthNoneIsAccepted) {
    WriteConfig("device_auth = none   # no device authentication\n");
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
}

TEST_F(SettingsTest, MissingFileMeansDefaults) {
    // The default device library is libsoftskf.so beside the module, and the
    // default trace goes to $XDG_STATE_HOME/qzck.log.
    std::string state = directory + "/state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    setenv("QZ_PKCS11_CONF", (directory + "/absent.conf").c_str(), 1);
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    unsetenv("XDG_STATE_HOME");
    EXPECT_NE(ReadFile(state + "/qzck.log").find("C_Initialize() end.[OK]\n"), std::string::npos);
}

TEST_F(SettingsTest, TraceDefaultsUnderHomeWhenNoStateDirectoryIsSet) {
    std::string home = directory + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    const char *oldHome = getenv("HOME");
    std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    std::ofstream(configPath, std::ios::trunc) << "skf_library = " << QZ_SOFTSKF_LIBRARY << "\n";
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    setenv("HOME", savedHome.c_str(), 1);
    std::string trace = home + "/.local/state/qzck.log";
    EXPECT_NE(ReadFile(trace).find("C_Initialize() end.[OK]\n"), std::string::npos);
    struct stat status;
    ASSERT_EQ(stat((home + "/.local/state").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
