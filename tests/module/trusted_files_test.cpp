// The settings file and the device library it names are used only when they
// may be trusted, as OpenSSH trusts its configuration: a regular file, owned
// by root or the current user, that neither its group nor others may write
// (and a library in a directory others cannot write). Anything else makes
// C_Initialize answer CKR_GENERAL_ERROR at once, with the reason on its end
// line; a FIFO or a device is never opened, so nothing blocks. Each case's
// C_Initialize runs in a forked child within a time bound, so that a hang
// fails the case instead of stopping the suite.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "tests/common/forked_child.h"

namespace {

using test_helpers::AwaitChild;
using test_helpers::ChildStep;
using test_helpers::ForkChild;

// Far beyond what C_Initialize needs, also in the sanitized build: only a
// hang reaches it.
constexpr int kChildSeconds = 60;
// The user the tests give files to that belong to someone else.
constexpr uid_t kOtherUser = 65534;

// Which file of the module a case makes.
enum class SUBJECT { kSettingsFile, kDeviceLibrary };

// What stands at the path the settings name (QZ_PKCS11_CONF or skf_library).
enum class MADE_AS {
    kFifo,
    kDirectory,
    kDeviceNode,  // /dev/null
    // The settings file the fixture writes, or a copy of the software
    // device, with the case's mode and owner.
    kCopy,
    // A symbolic link to such a copy.
    kLinkToCopy,
    // A copy (mode 0755) in a directory that anyone may write.
    kCopyInOpenDirectory,
};

struct TRUST_CASE {
    const char *name;
    SUBJECT subject;
    MADE_AS madeAs;
    mode_t mode;      // of the copy
    bool otherOwner;  // the copy is given to kOtherUser
    // The reason the end line gives; null when C_Initialize succeeds.
    const char *reason;
};

void PrintTo(const TRUST_CASE &c, std::ostream *os) {
    *os << c.name;
}

const TRUST_CASE kTrustCases[] = {
    {"SettingsFileIsAFifo", SUBJECT::kSettingsFile, MADE_AS::kFifo, 0, false, "a FIFO, not a regular file"},
    {"SettingsFileIsADirectory", SUBJECT::kSettingsFile, MADE_AS::kDirectory, 0, false,
     "a directory, not a regular file"},
    {"SettingsFileIsADeviceNode", SUBJECT::kSettingsFile, MADE_AS::kDeviceNode, 0, false,
     "a device, not a regular file"},
    {"SettingsFileThroughASymbolicLink", SUBJECT::kSettingsFile, MADE_AS::kLinkToCopy, 0644, false, nullptr},
    {"SettingsFileLinkedToOneWritableByOthers", SUBJECT::kSettingsFile, MADE_AS::kLinkToCopy, 0646, false,
     "writable by group or others (mode 0646)"},
    {"SettingsFileWritableByGroup", SUBJECT::kSettingsFile, MADE_AS::kCopy, 0664, false,
     "writable by group or others (mode 0664)"},
    {"SettingsFileWritableByOthers", SUBJECT::kSettingsFile, MADE_AS::kCopy, 0646, false,
     "writable by group or others (mode 0646)"},
    {"SettingsFileOfAnotherUser", SUBJECT::kSettingsFile, MADE_AS::kCopy, 0644, true,
     "owned by uid 65534, neither root nor the current user"},
    {"SettingsFileReadableByAll", SUBJECT::kSettingsFile, MADE_AS::kCopy, 0644, false, nullptr},
    {"SettingsFileReadableByItsOwnerOnly", SUBJECT::kSettingsFile, MADE_AS::kCopy, 0400, false, nullptr},
    {"LibraryIsAFifo", SUBJECT::kDeviceLibrary, MADE_AS::kFifo, 0, false, "a FIFO, not a regular file"},
    {"LibraryIsADirectory", SUBJECT::kDeviceLibrary, MADE_AS::kDirectory, 0, false,
     "a directory, not a regular file"},
    {"LibraryIsADeviceNode", SUBJECT::kDeviceLibrary, MADE_AS::kDeviceNode, 0, false,
     "a device, not a regular file"},
    {"LibraryWritableByGroup", SUBJECT::kDeviceLibrary, MADE_AS::kCopy, 0775, false,
     "writable by group or others (mode 0775)"},
    {"LibraryWritableByOthers", SUBJECT::kDeviceLibrary, MADE_AS::kCopy, 0757, false,
     "writable by group or others (mode 0757)"},
    {"LibraryOfAnotherUser", SUBJECT::kDeviceLibrary, MADE_AS::kCopy, 0755, true,
     "owned by uid 65534, neither root nor the current user"},
    {"LibraryLinkedToALibraryWritableByOthers", SUBJECT::kDeviceLibrary, MADE_AS::kLinkToCopy, 0757, false,
     "writable by group or others (mode 0757)"},
    {"LibraryInADirectoryOthersMayWrite", SUBJECT::kDeviceLibrary, MADE_AS::kCopyInOpenDirectory, 0755, false,
     "in a directory that others may write"},
    {"LibraryOfTheCurrentUser", SUBJECT::kDeviceLibrary, MADE_AS::kCopy, 0755, false, nullptr},
    {"LibraryReadableByItsOwnerOnly", SUBJECT::kDeviceLibrary, MADE_AS::kCopy, 0500, false, nullptr},
    {"LibraryThroughASymbolicLink", SUBJECT::kDeviceLibrary, MADE_AS::kLinkToCopy, 0755, false, nullptr},
};

class TrustedFilesTest : public ModuleTest, public ::testing::WithParamInterface<TRUST_CASE> {
protected:
    // Makes the regular file of the case at `path`: the settings the
    // fixture wrote, or a copy of the software device; with the case's mode
    // and owner. False when the file cannot be given to another user, which
    // only root can do (the case is then skipped).
    bool MakeCopy(const std::string &path) {
        const TRUST_CASE &c = GetParam();
        if (path != configPath) {
            std::error_code error;
            std::filesystem::copy_file(QZ_SOFTSKF_LIBRARY, path, error);
            EXPECT_FALSE(error) << error.message();
        }
        EXPECT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.otherOwner && (geteuid() == kOtherUser || chown(path.c_str(), kOtherUser, kOtherUser) != 0)) {
            EXPECT_NE(geteuid(), 0u) << "chown to uid " << kOtherUser << " failed, running as root";
            return false;
        }
        return true;
    }

    // Makes what the case puts at its path and returns the path; empty
    // when the case cannot be made here.
    std::string MakeSubject() {
        const TRUST_CASE &c = GetParam();
        const bool settings = c.subject == SUBJECT::kSettingsFile;
        const std::string copy = settings ? configPath : directory + "/device.so";
        switch (c.madeAs) {
            case MADE_AS::kFifo:
                EXPECT_EQ(mkfifo((directory + "/fifo").c_str(), 0600), 0);
                return directory + "/fifo";
            case MADE_AS::kDirectory:
                EXPECT_EQ(mkdir((directory + "/folder").c_str(), 0700), 0);
                return directory + "/folder";
            case MADE_AS::kDeviceNode:
                return "/dev/null";
            case MADE_AS::kCopy:
                return MakeCopy(copy) ? copy : std::string();
            case MADE_AS::kLinkToCopy:
                if (!MakeCopy(copy)) return std::string();
                EXPECT_EQ(symlink(copy.c_str(), (directory + "/link").c_str()), 0);
                return directory + "/link";
            case MADE_AS::kCopyInOpenDirectory: {
                const std::string open = directory + "/open";
                EXPECT_EQ(mkdir(open.c_str(), 0700), 0);
                EXPECT_EQ(chmod(open.c_str(), 01777), 0);
                return MakeCopy(open + "/device.so") ? open + "/device.so" : std::string();
            }
        }
        return std::string();
    }
};

TEST_P(TrustedFilesTest, InitializeUsesOnlyTrustedFiles) {
    const TRUST_CASE &c = GetParam();
    const bool settings = c.subject == SUBJECT::kSettingsFile;
    const std::string path = MakeSubject();
    if (HasFailure()) return;
    if (path.empty()) GTEST_SKIP() << "only root can give a file to another user";
    // The fixture's settings file names the software device and the trace
    // file; for a library case it names the case's library instead.
    if (!settings) WriteConfig("skf_library = " + path + "\n");
    // A settings file that is refused leaves every default: the trace goes
    // to $XDG_STATE_HOME/qzck.log, the fixture's trace file.
    const std::string expected = c.reason == nullptr ? "C_Initialize() end.[OK]\n"
                                 : settings
                                     ? "C_Initialize() end.[GENERAL ERROR]: " + path + ": " + c.reason + ".\n"
                                     : "C_Initialize() end.[GENERAL ERROR]: device library " + path +
                                           " cannot be loaded: " + c.reason + ".\n";
    const CK_RV answer = c.reason == nullptr ? CKR_OK : CKR_GENERAL_ERROR;
    const std::string settingsPath = settings ? path : configPath;
    const std::vector<ChildStep> steps = {
        {"the environment names the settings and the default trace directory",
         [&] {
             return setenv("QZ_PKCS11_CONF", settingsPath.c_str(), 1) == 0 &&
                    setenv("XDG_STATE_HOME", directory.c_str(), 1) == 0;
         }},
        {"C_Initialize answers as the case expects", [&] { return p11->C_Initialize(nullptr) == answer; }},
        {"C_GetInfo answers as the initialisation left the module",
         [&] {
             CK_INFO info;
             return p11->C_GetInfo(&info) == (answer == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED);
         }},
    };
    ClearTrace();
    EXPECT_EQ(AwaitChild(ForkChild(steps), steps, kChildSeconds), "") << Trace();
    EXPECT_NE(Trace().find(expected), std::string::npos) << Trace();
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustedFilesTest, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TRUST_CASE> &info) { return info.param.name; });

}  // namespace
