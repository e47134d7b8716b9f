/*
 * Gives each test its own temporary directory, points the environment variables at it, and only
 * then opens the software device library and the module. The module, the softskf command and the
 * client programs thus meet on one configuration file and one store. SetUp stops at the function
 * table without calling C_Initialize, so that call is left to the test or a derived fixture.
 * TearDown runs the other way: finalize, release the store, close the libraries, remove the
 * directory.
 */
#include "module_fixture.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "tests/common/test_platform.h"

#if defined(_WIN32)
#define popen _popen
#define pclose _pclose
#endif

// A failed ASSERT leaves only this function, and gtest still runs TearDown, which therefore tests
// p11, releaseStore and directory before using them.
void ModuleTest::SetUp() {
    directory = test_helpers::MakeTempDirectory("qz-module-test");
    ASSERT_FALSE(directory.empty());
    configPath = directory + "/qz-pkcs11.conf";
    tracePath = directory + "/qzck.log";
    storePath = directory + "/store.db";
    test_helpers::SetEnvironment("QZ_PKCS11_CONF", configPath.c_str());
    test_helpers::SetEnvironment("SOFTSKF_STORE", storePath.c_str());
    // The tokens' lock files of this test's own, so that tests running at
    // the same time with tokens of one serial number never take turns.
    test_helpers::SetEnvironment("XDG_RUNTIME_DIR", directory.c_str());
    test_helpers::SetEnvironment("LOCALAPPDATA", directory.c_str());
    WriteConfig("");

    std::string error;
    // This is the path WriteConfig gives the module as skf_library, so the loader hands out one
    // image and the controls act on the device the module sees.
    softskfLibrary = test_helpers::OpenLibrary(QZ_SOFTSKF_LIBRARY, &error);
    ASSERT_NE(softskfLibrary, nullptr) << error;
    // Nothing checks these casts: each signature must match both the exported function and its
    // field in SOFTSKF_CONTROLS.
    device.openHandles = reinterpret_cast<ULONG (*)(ULONG)>(
        test_helpers::FindSymbol(softskfLibrary, "softskf_test_open_handles"));
    device.callCount = reinterpret_cast<ULONG (*)(const char *)>(
        test_helpers::FindSymbol(softskfLibrary, "softskf_test_call_count"));
    device.failCall = reinterpret_cast<void (*)(const char *, ULONG, ULONG)>(
        test_helpers::FindSymbol(softskfLibrary, "softskf_test_fail_call"));
    device.failCalls = reinterpret_cast<void (*)(const char *, ULONG, ULONG, ULONG)>(
        test_helpers::FindSymbol(softskfLibrary, "softskf_test_fail_calls"));
    device.setPresent = reinterpret_cast<ULONG (*)(const char *, BOOL)>(
        test_helpers::FindSymbol(softskfLibrary, "softskf_test_set_present"));
    device.unplugAtCall = reinterpret_cast<void (*)(const char *, ULONG)>(
        test_helpers::FindSymbol(softskfLibrary, "softskf_test_unplug_at_call"));
    device.reset =
        reinterpret_cast<void (*)()>(test_helpers::FindSymbol(softskfLibrary, "softskf_test_reset"));
    device.releaseStore =
        reinterpret_cast<void (*)()>(test_helpers::FindSymbol(softskfLibrary, "softskf_test_release_store"));
    device.pauseAtCall = reinterpret_cast<void (*)(const char *, ULONG, const char *)>(
        test_helpers::FindSymbol(softskfLibrary, "softskf_test_pause_at_call"));
    // A missing control ends the setup here, before reset is called through its pointer.
    ASSERT_TRUE(device.openHandles && device.callCount && device.failCall && device.failCalls &&
                device.setPresent && device.unplugAtCall && device.reset && device.releaseStore &&
                device.pauseAtCall);
    device.reset();

    module = test_helpers::OpenLibrary(QZ_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(test_helpers::FindSymbol(module, "C_GetFunctionList"));
    ASSERT_NE(getFunctionList, nullptr);
    ASSERT_CKR(CKR_OK, getFunctionList(&p11));
    // Drops whatever the setup has traced, so that Trace starts with the test's own calls.
    ClearTrace();
}

void ModuleTest::TearDown() {
    if (p11 != nullptr) p11->C_Finalize(nullptr);
#if defined(_WIN32)
    // The module stays loaded in the process (it is never unloaded there)
    // and keeps its trace file open, which on Windows keeps the directory
    // from being removed: turning the trace off lets the file go.
    if (p11 != nullptr) {
        // "trace = off" does not contain "trace_log", so WriteConfig still adds the path; the
        // initialize and finalize after it make the module take up the new setting.
        WriteConfig("trace = off\n");
        p11->C_Initialize(nullptr);
        p11->C_Finalize(nullptr);
    }
#endif
    // The store file is closed before its directory goes.
    if (device.releaseStore != nullptr) device.releaseStore();
    // From here on p11 and the pointers in device lead into closed libraries and must not be
    // called.
    test_helpers::CloseLibrary(module);
    test_helpers::CloseLibrary(softskfLibrary);
    // A failed test keeps its directory with the configuration, trace and store.
    if (!directory.empty() && !HasFailure() && !test_helpers::RemoveDirectory(directory))
        ADD_FAILURE() << "cannot remove " << directory;
}

// Each call replaces the whole file. A default is left out when its key occurs anywhere in the
// lines, and the lines must end with a newline, or the first default would run on from the last of
// them.
void ModuleTest::WriteConfig(const std::string &lines) {
    std::ofstream out(configPath, std::ios::trunc);
    out << lines;
    if (lines.find("skf_library") == std::string::npos) out << "skf_library = " << QZ_SOFTSKF_LIBRARY << "\n";
    if (lines.find("trace_log") == std::string::npos) out << "trace_log = " << tracePath << "\n";
}

COMMAND_RESULT ModuleTest::Softskf(const std::vector<std::string> &arguments) {
    std::vector<std::string> words = {QZ_SOFTSKF_COMMAND, "--store", storePath};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return test_helpers::RunProgram(words);
}

// A failed ASSERT returns from here only; the calling test goes on unless it checks for the
// failure itself.
void ModuleTest::MakeDevice(const std::string &name, const std::string &label, const std::string &serial,
                            const std::vector<std::string> &more) {
    std::vector<std::string> arguments = {"init", name,         "--label", label,      "--serial",
                                          serial, "--user-pin", kUserPin,  "--so-pin", kSoPin};
    arguments.insert(arguments.end(), more.begin(), more.end());
    COMMAND_RESULT made = Softskf(arguments);
    ASSERT_EQ(made.status, 0) << made.err;
}

std::string ModuleTest::Trace() {
    // Each entry starts with "* " and the 24 characters of a ctime stamp.
    std::string trace = test_helpers::ReadTextFile(tracePath), masked;
    // A stamp line is 2 + 24 = 26 characters, as in "* Thu Jan  1 00:00:00 1970", with spaces at
    // offsets 5 and 9 and a colon at 15. The length is compared first, which keeps those offsets
    // in range. Other lines, and a last line without a newline, are copied unchanged.
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        size_t next = end == std::string::npos ? trace.size() : end + 1;
        bool stamp = end != std::string::npos && end - at == 26 && trace.compare(at, 2, "* ") == 0 &&
                     trace[at + 5] == ' ' && trace[at + 9] == ' ' && trace[at + 15] == ':';
        masked += stamp ? std::string("* TIME\n") : trace.substr(at, next - at);
        at = next;
    }
    return masked;
}

// The command goes through a shell, so callers quote their own paths. The status is -1 if the pipe
// cannot be opened, otherwise what pclose returns: on POSIX a wait status, where exit code 1 reads
// as 256, so compare it with 0 only.
std::string ModuleTest::RunClient(const std::string &command, int *status) {
#ifdef QZ_CLIENT_PRELOAD
    // The client program leaks by its own design; only the module is checked here.
    std::string line = "LD_PRELOAD='" QZ_CLIENT_PRELOAD "' ASAN_OPTIONS=detect_leaks=0 " + command + " 2>&1";
#else
    std::string line = command + " 2>&1";
#endif
    *status = -1;
    FILE *pipe = popen(line.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    // All output is read before pclose, since a client writing to a closed pipe could end with
    // another status.
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    *status = pclose(pipe);
    return out;
}

std::string ModuleTest::Pkcs11Tool(const std::string &arguments, int *status) {
    return RunClient(std::string("pkcs11-tool --module '") + QZ_MODULE_PATH + "' " + arguments, status);
}

void ModuleTest::ClearTrace() {
#if defined(_WIN32)
    // The module keeps its trace file open. On Windows a file removed while
    // open keeps its name until it is closed (and under Wine stays the file
    // the name opens), so the file is emptied instead; the module's appends
    // go on at its new end.
    if (std::ifstream(tracePath).good()) std::ofstream(tracePath, std::ios::trunc | std::ios::binary);
#else
    // Tests read entries logged after this call by the same path, so the module has to create the
    // file again.
    test_helpers::RemoveFile(tracePath);
#endif
}

// Login belongs to the token, not to one session: nobody may be logged in beforehand, or C_Login
// fails, or a public state is missed. CKS_RO_USER_FUNCTIONS, for example, opens with
// CKF_SERIAL_SESSION alone and logs in with kUserPin.
void ModuleTest::OpenSessionIn(CK_STATE state, CK_SESSION_HANDLE *session, CK_SLOT_ID slot) {
    const bool readWrite =
        state == CKS_RW_PUBLIC_SESSION || state == CKS_RW_USER_FUNCTIONS || state == CKS_RW_SO_FUNCTIONS;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    *session = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, p11->C_OpenSession(slot, flags, nullptr, nullptr, session));
    if (state != CKS_RO_PUBLIC_SESSION && state != CKS_RW_PUBLIC_SESSION) {
        const bool officer = state == CKS_RW_SO_FUNCTIONS;
        // A local copy, because C_Login takes a pointer to non-const characters.
        std::string pin = officer ? kSoPin : kUserPin;
        ASSERT_CKR(CKR_OK, p11->C_Login(*session, officer ? CKU_SO : CKU_USER,
                                        reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()));
    }
    CK_SESSION_INFO info = {};
    ASSERT_CKR(CKR_OK, p11->C_GetSessionInfo(*session, &info));
    ASSERT_EQ(info.state, state) << "the session did not reach its state";
    ASSERT_EQ(info.flags, flags);
}
