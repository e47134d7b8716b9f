// What the end-to-end tests share: the module loaded with dlopen as an
// application loads it, its function table, a temporary directory holding
// the configuration file, the trace file and the software token's store,
// the softskf command, and the software device's test controls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cryptoki.h"
#include "interface/skf_api.h"
#include "softskf/api/softskf_control.h"
#include "tests/common/test_helpers.h"

using test_helpers::kInvalidSlotId;
using test_helpers::kSlotCount;
using test_helpers::kSoPin;
using test_helpers::kUserPin;
using test_helpers::kZeroSlotId;
using test_helpers::ReadFile;
using test_helpers::ReadTextFile;

// The software device's test controls, resolved from libsoftskf.so.
struct SOFTSKF_CONTROLS {
    ULONG (*openHandles)(ULONG kind);
    ULONG (*callCount)(const char *functionName);
    void (*failCall)(const char *functionName, ULONG nth, ULONG code);
    void (*failCalls)(const char *functionName, ULONG nth, ULONG count, ULONG code);
    ULONG (*setPresent)(const char *deviceName, BOOL present);
    void (*unplugAtCall)(const char *deviceName, ULONG nth);
    void (*reset)();
    void (*releaseStore)();
    void (*pauseAtCall)(const char *functionName, ULONG nth, const char *markerPath);
};

using COMMAND_RESULT = test_helpers::CommandResult;

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the configuration file: these lines first, then the device
    // library and the trace file unless the lines set them.
    void WriteConfig(const std::string &lines);
    // Runs the softskf command on the test's store.
    COMMAND_RESULT Softskf(const std::vector<std::string> &arguments);
    // A present software device with the user PIN kUserPin and the SO PIN
    // kSoPin, and softskf init's further options.
    void MakeDevice(const std::string &name, const std::string &label = "Test token",
                    const std::string &serial = "0123456789ABCDEF",
                    const std::vector<std::string> &more = {});
    // Runs a client program's shell command line, standard error with
    // standard output; in sanitized builds the sanitizer runtimes are
    // preloaded for the module the client loads.
    std::string RunClient(const std::string &command, int *status);
    // pkcs11-tool with the module.
    std::string Pkcs11Tool(const std::string &arguments, int *status);
    // The trace file's contents with every time stamp written as "TIME".
    std::string Trace();
    void ClearTrace();
    // Opens a session on the slot and brings it into the state: read-only
    // for the read-only states, read-write for the others, with the user
    // logged in for the user states and the security officer for
    // CKS_RW_SO_FUNCTIONS (PINs as MakeDevice sets them). Checks that the
    // session is in the state afterwards.
    void OpenSessionIn(CK_STATE state, CK_SESSION_HANDLE *session, CK_SLOT_ID slot = 1);

    CK_FUNCTION_LIST_PTR p11 = nullptr;
    SOFTSKF_CONTROLS device = {};
    std::string directory;
    std::string configPath;
    std::string tracePath;
    std::string storePath;

private:
    void *module = nullptr;
    void *softskfLibrary = nullptr;
};
