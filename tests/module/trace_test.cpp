// The trace file: entry layout, template dumps, and that a trace that cannot
// be written changes no result.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "module_fixture.h"
#include "tests/common/forked_child.h"

namespace {

class TraceTest : public ModuleTest {};

TEST_F(TraceTest, InitializeWritesTwoEntriesOnAFreshFile) {
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_EQ(Trace(),
              "* TIME\nC_Initialize() begin.\n\n"
              "* TIME\nC_Initialize() end.[OK]\n\n");
    struct stat status;
    ASSERT_EQ(stat(tracePath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(TraceTest, RefusedCallsStillWriteBeginAndEndLines) {
    CK_INFO info;
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    EXPECT_CKR(CKR_FUNCTION_NOT_PARALLEL, p11->C_CancelFunction(7));
    EXPECT_EQ(Trace(),
              "* TIME\nC_GetInfo() begin.\n\n"
              "* TIME\nC_GetInfo() end.[CRYPTOKI NOT INITIALIZED]\n\n"
              "* TIME\nC_CancelFunction() begin.\nhSession: 7\n\n"
              "* TIME\nC_CancelFunction() end.[FUNCTION NOT PARALLEL]\n\n");
}

TEST_F(TraceTest, TemplateDumpWithValuesAndWithLengthsOnly) {
    CK_BYTE label[] = {0x41, 0x0A, 0xFF};
    CK_BYTE secret[16] = {1, 2, 3};
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, nullptr, 4},
        {CKA_LABEL, label, sizeof label},
        {CKA_ID, label, CK_UNAVAILABLE_INFORMATION},
        {CKA_VALUE, secret, sizeof secret},
    };
    // The dump comes before the initialisation check.
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_FindObjectsInit(3, attributes, 4));
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetAttributeValue(3, 9, attributes, 4));
    EXPECT_EQ(Trace(),
              "* TIME\nC_FindObjectsInit() begin.\nhSession: 3\n\n"
              "\tTemplate detail:\n"
              "\ttemplate 0:\n\ttype: 0x0\n\tlength: 0x4\n\t(value unset.)\n\n"
              "\ttemplate 1:\n\ttype: 0x3\n\tlength: 0x3\n\tvalue: 41 a ff\n\n"
              "\ttemplate 2:\n\ttype: 0x102\n\tlength: 0xffffffffffffffff\n"
              "\ttemplate 3:\n\ttype: 0x11\n\tlength: 0x10\n"
              "* TIME\nC_FindObjectsInit() end.[CRYPTOKI NOT INITIALIZED]\n\n"
              "* TIME\nC_GetAttributeValue() begin.\nhSession: 3  hObject: 9\n\n"
              "\tTemplate detail:\n"
              "\ttemplate 0:\n\ttype: 0x0\n\tget length only.\n\n"
              "\ttemplate 1:\n\ttype: 0x3\n\tlength: 0x3\n"
              "\ttemplate 2:\n\ttype: 0x102\n\tlength: 0xffffffffffffffff\n"
              "\ttemplate 3:\n\ttype: 0x11\n\tlength: 0x10\n"
              "* TIME\nC_GetAttributeValue() end.[CRYPTOKI NOT INITIALIZED]\n\n");
}

// A value is dumped up to 4096 bytes, then " ..."; a stated length far past
// any buffer (one whose three-characters-a-byte size would wrap) never sizes
// the entry. Values up to the bound are dumped whole, as before.
TEST_F(TraceTest, LongValuesAreDumpedUpToABound) {
    std::vector<CK_BYTE> value(8192, 0xAB);
    const struct {
        CK_ULONG stated;
        size_t shown;
        bool cut;
    } cases[] = {
        {4096, 4096, false},
        {4097, 4096, true},
        {8192, 4096, true},
        {~CK_ULONG(0) / 3 + 2, 4096, true},  // 3 x length wraps
        {~CK_ULONG(0) - 1, 4096, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stated);
        ClearTrace();
        CK_ATTRIBUTE attribute = {CKA_LABEL, value.data(), c.stated};
        EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_FindObjectsInit(3, &attribute, 1));
        std::string dumped;
        for (size_t i = 0; i < c.shown; i++) dumped += " ab";
        char length[40];
        snprintf(length, sizeof length, "\tlength: 0x%lx\n", static_cast<unsigned long>(c.stated));
        std::string expected = "* TIME\nC_FindObjectsInit() begin.\nhSession: 3\n\n\tTemplate detail:\n";
        expected += "\ttemplate 0:\n\ttype: 0x3\n";
        expected += length;
        expected += "\tvalue:" + dumped + (c.cut ? " ...\n\n" : "\n\n");
        expected += "* TIME\nC_FindObjectsInit() end.[CRYPTOKI NOT INITIALIZED]\n\n";
        EXPECT_EQ(Trace(), expected);
    }
}

TEST_F(TraceTest, EmptyAndNullTemplatesGiveTheHeadingAlone) {
    CK_ATTRIBUTE none[1];
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_FindObjectsInit(1, none, 0));
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_FindObjectsInit(1, nullptr, 5));
    EXPECT_EQ(Trace(),
              "* TIME\nC_FindObjectsInit() begin.\nhSession: 1\n\n\tTemplate detail:\n"
              "* TIME\nC_FindObjectsInit() end.[CRYPTOKI NOT INITIALIZED]\n\n"
              "* TIME\nC_FindObjectsInit() begin.\nhSession: 1\n\n\tTemplate detail:\n"
              "* TIME\nC_FindObjectsInit() end.[CRYPTOKI NOT INITIALIZED]\n\n");
}

TEST_F(TraceTest, SignRecoverBeginLineHasNoFinalLineFeed) {
    CK_BYTE data[4];
    CK_ULONG length = 0;
    p11->C_SignRecover(2, data, 4, nullptr, &length);
    EXPECT_EQ(Trace(),
              "* TIME\nC_SignRecover() begin.\nhSession: 2  ulDataLen: 4\n  pSignature: (nil)\n"
              "* TIME\nC_SignRecover() end.[CRYPTOKI NOT INITIALIZED]\n\n");
}

// The trace never grows past its bound by more than an entry: past it, the
// file becomes "<name>.1" and a new one starts, and the newest entries are
// always at the end of the new file.
TEST_F(TraceTest, UnwritableTraceChangesNoResult) {
    if (geteuid() == 0) {
        // Root writes anywhere: make the trace path a directory instead.
        ASSERT_EQ(mkdir(tracePath.c_str(), 0700), 0);
    } else {
        std::string locked = directory + "/locked";
        ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
        tracePath = locked + "/qzck.log";
        WriteConfig("");
    }
    CK_INFO info;
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_CKR(CKR_OK, p11->C_GetInfo(&info));
    CK_ULONG count = 0;
    EXPECT_CKR(CKR_OK, p11->C_GetSlotList(CK_FALSE, nullptr, &count));
    EXPECT_EQ(count, kSlotCount);
}

TEST_F(TraceTest, SymbolicLinkIsNotFollowed) {
    std::string target = directory + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), tracePath.c_str()), 0);
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the trace followed a symbolic link";
}

// The trace is written only to a regular file of this user's that no one
// else may read or write and that has one name: a FIFO never blocks the
// call, and a file planted for anyone to read, or linked elsewhere, gets
// nothing. The calls' results do not change.
TEST_F(TraceTest, OnlyAPrivateRegularFileTakesTheTrace) {
    ASSERT_EQ(mkfifo(tracePath.c_str(), 0600), 0);
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));  // would block on the FIFO's open
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    unlink(tracePath.c_str());
    const std::string second = directory + "/second-name";
    for (const char *what : {"open to everyone", "open to the group", "a second name"}) {
        SCOPED_TRACE(what);
        unlink(tracePath.c_str());
        unlink(second.c_str());
        { std::ofstream(tracePath) << "planted\n"; }
        if (std::string(what) == "a second name") {
            ASSERT_EQ(chmod(tracePath.c_str(), 0600), 0);
            ASSERT_EQ(link(tracePath.c_str(), second.c_str()), 0);
        } else {
            ASSERT_EQ(chmod(tracePath.c_str(), std::string(what) == "open to everyone" ? 0666 : 0660), 0);
        }
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        EXPECT_EQ(ReadFile(tracePath), "planted\n");
    }
    // A private file of this user's takes it.
    unlink(second.c_str());
    ASSERT_EQ(chmod(tracePath.c_str(), 0600), 0);
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_NE(ReadFile(tracePath).find("C_Initialize() end.[OK]"), std::string::npos);
}

TEST_F(TraceTest, EmptyTracePathMeansStandardOutput) {
    WriteConfig("trace_log =\n");
    testing::internal::CaptureStdout();
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("C_Initialize() end.[OK]\n"), std::string::npos) << out;
}

#ifdef QZ_NSS_WRAPPER
// Without HOME (a service, `env -i`) the default trace goes to the home
// directory of the user's password database entry, and never to standard
// output; an entry without an absolute home directory leaves no place, and
// there is no trace at all. A client program runs with nss_wrapper's
// password database of the test's own.
TEST_F(TraceTest, WithoutHomeTheTraceGoesToThePasswordDatabasesHomeNeverToStandardOutput) {
    std::ofstream(configPath, std::ios::trunc) << "skf_library = " << QZ_SOFTSKF_LIBRARY << "\n";
    const std::string home = directory + "/passwd-home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    const struct {
        const char *what;
        std::string homeField;
        bool traced;
    } cases[] = {{"an absolute home", home, true}, {"a relative home", "passwd-home", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string passwd = directory + "/passwd", group = directory + "/group";
        std::ofstream(passwd, std::ios::trunc)
            << "tester:x:" << getuid() << ":" << getgid() << ":Tester:" << c.homeField << ":/bin/sh\n";
        std::ofstream(group, std::ios::trunc) << "testers:x:" << getgid() << ":\n";
#ifdef QZ_CLIENT_PRELOAD
        const std::string preload = QZ_CLIENT_PRELOAD ":" QZ_NSS_WRAPPER;
#else
        const std::string preload = QZ_NSS_WRAPPER;
#endif
        int status = 0;
        const std::string output =
            RunClient("env -u HOME -u XDG_STATE_HOME LD_PRELOAD='" + preload + "' NSS_WRAPPER_PASSWD='" +
                          passwd + "' NSS_WRAPPER_GROUP='" + group + "' pkcs11-tool --module '" +
                          QZ_MODULE_PATH + "' --show-info",
                      &status);
        // pkcs11-tool finds no token here (status 1) after it has shown the
        // library's information.
        EXPECT_NE(output.find("Cryptoki version"), std::string::npos) << output;
        EXPECT_EQ(output.find("C_Initialize"), std::string::npos) << "trace on standard output: " << output;
        const std::string trace = ReadFile(home + "/.local/state/qzck.log");
        EXPECT_EQ(trace.find("C_Initialize() end.[OK]\n") != std::string::npos, c.traced) << trace;
        unlink((home + "/.local/state/qzck.log").c_str());
    }
}
#endif

// The file stays open between entries, yet the trace follows its name:
// moved away (as a log rotation program moves it), the next entry starts a
// new file there; replaced by another private file, that file takes it.
TEST_F(TraceTest, TheTraceFollowsItsNameWhenTheFileIsMovedOrReplaced) {
    CK_INFO info;
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    const std::string moved = directory + "/moved.log";
    ASSERT_EQ(rename(tracePath.c_str(), moved.c_str()), 0);
    EXPECT_CKR(CKR_FUNCTION_NOT_PARALLEL, p11->C_CancelFunction(7));
    const std::string getInfo =
        "* TIME\nC_GetInfo() begin.\n\n* TIME\nC_GetInfo() end.[CRYPTOKI NOT INITIALIZED]\n\n";
    const std::string cancel =
        "* TIME\nC_CancelFunction() begin.\nhSession: 7\n\n"
        "* TIME\nC_CancelFunction() end.[FUNCTION NOT PARALLEL]\n\n";
    EXPECT_EQ(Trace(), cancel);
    const std::string savedPath = tracePath;
    tracePath = moved;
    EXPECT_EQ(Trace(), getInfo);
    tracePath = savedPath;
    const std::string replacement = directory + "/replacement.log";
    { std::ofstream(replacement) << "planted\n"; }
    ASSERT_EQ(chmod(replacement.c_str(), 0600), 0);
    ASSERT_EQ(rename(replacement.c_str(), tracePath.c_str()), 0);
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    EXPECT_EQ(Trace(), "planted\n" + getInfo);
    unlink(moved.c_str());
}

// The child of a fork writes its entries to the trace file through its own
// descriptor, and never to a descriptor of its own that happens to carry
// the number the parent's trace file had: it closes every inherited
// descriptor and opens scratch files in their places before its calls.
TEST_F(TraceTest, AForkedChildNeverWritesToADescriptorItReused) {
    CK_INFO info;
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    const std::string scratch = directory + "/scratch";
    const std::vector<test_helpers::ChildStep> steps = {
        {"the descriptors are reused",
         [&] {
             for (int fd = 3; fd < 256; fd++) close(fd);
             for (int i = 0; i < 64; i++)
                 if (open(scratch.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600) < 0) return false;
             return true;
         }},
        {"the calls answer as before",
         [&] {
             CK_INFO childInfo;
             return p11->C_GetInfo(&childInfo) == CKR_CRYPTOKI_NOT_INITIALIZED;
         }},
    };
    pid_t child = test_helpers::ForkChild(steps);
    ASSERT_GT(child, 0);
    EXPECT_EQ(test_helpers::AwaitChild(child, steps, 60), "");
    EXPECT_EQ(ReadFile(scratch), "");
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    const std::string getInfo =
        "* TIME\nC_GetInfo() begin.\n\n* TIME\nC_GetInfo() end.[CRYPTOKI NOT INITIALIZED]\n\n";
    EXPECT_EQ(Trace(), getInfo + getInfo + getInfo);
}

// `trace = on` is the default: the same entries as without the setting.
TEST_F(TraceTest, TraceOnWritesWhatTheDefaultWrites) {
    WriteConfig("trace = on\n");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_EQ(Trace(),
              "* TIME\nC_Initialize() begin.\n\n"
              "* TIME\nC_Initialize() end.[OK]\n\n");
}

// `trace = off` writes nothing and makes no file: not the trace file, not
// the default one's directories, not standard output; the calls' results
// are those of a traced module.
TEST_F(TraceTest, TraceOffWritesNoFileAndCreatesNone) {
    WriteConfig("trace = off\n");
    CK_INFO info;
    CK_BYTE label[] = {0x41};
    CK_ATTRIBUTE attribute = {CKA_LABEL, label, sizeof label};
    // The settings are read at C_Initialize, before its begin line.
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_CKR(CKR_OK, p11->C_GetInfo(&info));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_FindObjectsInit(1, &attribute, 1));
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_FindObjectsInit(1, &attribute, 1));
    EXPECT_NE(access(tracePath.c_str(), F_OK), 0) << "a trace file was made";

    // Without trace_log: the default's directory is not made.
    const std::string state = directory + "/state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    {
        std::ofstream(configPath, std::ios::trunc)
            << "trace = off\nskf_library = " << QZ_SOFTSKF_LIBRARY << "\n";
    }
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_CKR(CKR_OK, p11->C_GetInfo(&info));
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    unsetenv("XDG_STATE_HOME");
    EXPECT_NE(access(state.c_str(), F_OK), 0) << "the default trace's directory was made";

    // An empty trace_log: nothing on standard output.
    WriteConfig("trace = off\ntrace_log =\n");
    testing::internal::CaptureStdout();
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_CKR(CKR_OK, p11->C_GetInfo(&info));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
