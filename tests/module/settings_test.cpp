// The configuration file and the device library it names.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "module_fixture.h"

namespace {

// Writes settings files, or points QZ_PKCS11_CONF, XDG_STATE_HOME and HOME somewhere, then calls
// C_Initialize and checks its return value and, where it matters, the end line in the trace. One
// module instance serves a whole test, so a refused initialisation has to leave it ready for
// another try. The environment belongs to the process, not to a test: a variable must be set
// before C_Initialize and, where the developer's own value matters, copied first and put back.
class SettingsTest : public ModuleTest {};

// The absolute path the loader finds a library under.
std::string LoadedPath(const char *name) {
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string();
    struct link_map *map = nullptr;
    std::string path;
    // The name belongs to the loader's link map, so it is copied into path before dlclose may
    // unmap the library and free the map.
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        path = map->l_name;
    dlclose(library);
    return path;
}

TEST_F(SettingsTest, FaultsMakeInitializeFailAndAreNamedInTheEndLine) {
    // A real library with an absolute path passes both the path check and the load, so its row
    // below fails only at the search for SKF_EnumDev.
    const std::string libz = LoadedPath("libz.so.1");
    ASSERT_FALSE(libz.empty());
    ASSERT_EQ(libz[0], '/');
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
        {"library without the device functions", "skf_library = " + libz + "\n",
         "C_Initialize() end.[GENERAL ERROR]: device library " + libz + " lacks the function SKF_EnumDev.\n"},
        {"size with another suffix", "trace_max_size = 12G\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath +
             " line 1: trace_max_size must be a number of bytes, with K or M if wanted.\n"},
        {"size without digits", "trace_max_size = M\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath +
             " line 1: trace_max_size must be a number of bytes, with K or M if wanted.\n"},
        {"negative size", "trace_max_size = -1\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath +
             " line 1: trace_max_size must be a number of bytes, with K or M if wanted.\n"},
        // The trace stays on, as by default, and its end line names the fault.
        {"trace neither on nor off", "trace = yes\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath + " line 1: trace must be on or off.\n"},
        {"trace in capitals", "trace = OFF\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath + " line 1: trace must be on or off.\n"},
        {"sm2_keys neither show nor hide", "sm2_keys = none\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath + " line 1: sm2_keys must be show or hide.\n"},
        // A name the loader would look for along its search path.
        {"relative library", "skf_library = libz.so.1\n",
         "C_Initialize() end.[GENERAL ERROR]: " + configPath +
             " line 1: skf_library must be an absolute path.\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        WriteConfig(c.lines);
        // Several rows expect the same message, so an end line left by an earlier row would
        // satisfy this one.
        ClearTrace();
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_Initialize(nullptr));
        EXPECT_NE(Trace().find(c.endLine), std::string::npos) << Trace();
        CK_INFO info;
        // A failed C_Initialize leaves the module uninitialised, which is why the next row can
        // call it again without C_Finalize.
        EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    }
    // Mended, the same module initialises.
    WriteConfig("device_auth = 3132333435363738\n");
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
}

// A settings file that is a FIFO never blocks C_Initialize: it is refused,
// being no regular file, and the end line names it.
TEST_F(SettingsTest, AFifoAsTheSettingsFileIsRefusedWithoutBlocking) {
    const std::string fifo = directory + "/settings-fifo";
    // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
    // test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("QZ_PKCS11_CONF", fifo.c_str(), 1);
    // Without settings the trace goes to its default place: the test's
    // directory, not the user's own.
    const char *state = getenv("XDG_STATE_HOME");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string savedState = state != nullptr ? state : "";
    setenv("XDG_STATE_HOME", directory.c_str(), 1);
    EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_Initialize(nullptr));
    // A variable that was unset is removed again, since an empty value is not the same as none.
    if (state != nullptr)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    EXPECT_NE(ReadFile(directory + "/qzck.log")
                  .find("C_Initialize() end.[GENERAL ERROR]: " + fifo + ": a FIFO, not a regular file.\n"),
              std::string::npos)
        << ReadFile(directory + "/qzck.log");
    setenv("QZ_PKCS11_CONF", configPath.c_str(), 1);
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
}

TEST_F(SettingsTest, DeviceAuthNoneIsAccepted) {
    // The text from # on has to be dropped along with the spaces before it; otherwise the value
    // would be neither 16 digits nor none.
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
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before C_Initialize reads it. With no trace line in it, the default place applies.
    std::ofstream(configPath, std::ios::trunc) << "skf_library = " << QZ_SOFTSKF_LIBRARY << "\n";
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    setenv("HOME", savedHome.c_str(), 1);
    std::string trace = home + "/.local/state/qzck.log";
    EXPECT_NE(ReadFile(trace).find("C_Initialize() end.[OK]\n"), std::string::npos);
    struct stat status;
    ASSERT_EQ(stat((home + "/.local/state").c_str(), &status), 0);
    // The test made only home, so the module created this directory; the mask drops the file-type
    // bits and leaves the owner-only permissions to compare.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
