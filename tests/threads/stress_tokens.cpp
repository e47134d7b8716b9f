/*
 * Builds the surroundings of a stress run: a temporary directory with a token store and a
 * configuration file, two tokens made by running the softskf command, and the module loaded from
 * its path. Make does this in a fixed order, because the module finds the store and configuration
 * through environment variables. The destructor undoes it, and OpenDeviceHandles looks into the
 * device library while it is loaded.
 */
#include "stress_tokens.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <vector>

#include "softskf/api/softskf_control.h"
#include "tests/common/test_helpers.h"

namespace {

struct TOKEN {
    const char *name;
    const char *label;
    const char *serial;
    const char *bits;
    const char *subject;
};

constexpr TOKEN kTokens[] = {
    {"STRESS_A", "Stress token A", "00000000000000A1", "2048", "/CN=Stress token A"},
    {"STRESS_B", "Stress token B", "00000000000000B2", "1024", "/CN=Stress token B"},
};

}  // namespace

// Also serves a Make that stopped halfway: a module not loaded or a directory not made is skipped.
STRESS_TOKENS::~STRESS_TOKENS() {
    if (module_ != nullptr) dlclose(module_);
    if (!directory_.empty() && !keep_) test_helpers::RemoveDirectory(directory_);
}

// Runs one softskf command on this run's store. `arguments` must not be empty, as its first word
// names the command in the error.
bool STRESS_TOKENS::Softskf(const std::vector<std::string> &arguments, std::string *why) {
    std::vector<std::string> words = {QZ_SOFTSKF_COMMAND, "--store", directory_ + "/store.db"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    test_helpers::CommandResult made = test_helpers::RunProgram(words);
    if (made.status == 0) return true;
    *why = "softskf " + arguments[0] + " failed: " + made.err;
    return false;
}

bool STRESS_TOKENS::Make(std::string *why) {
    directory_ = test_helpers::MakeTempDirectory("qz-thread-stress");
    if (directory_.empty()) {
        *why = "no temporary directory";
        return false;
    }
    const std::string config = directory_ + "/qz-pkcs11.conf";
    // Set before the module is loaded and for the whole process, replacing any value already
    // there.
    setenv("QZ_PKCS11_CONF", config.c_str(), 1);
    setenv("SOFTSKF_STORE", (directory_ + "/store.db").c_str(), 1);
    {
        // The block ends the stream's life, so the file is flushed and closed before anyone reads
        // it.
        std::ofstream out(config);
        out << "skf_library = " << QZ_SOFTSKF_LIBRARY << "\ntrace_log = " << directory_ << "/qzck.log\n";
    }
    for (const TOKEN &token : kTokens) {
        if (!Softskf({"init", token.name, "--label", token.label, "--serial", token.serial, "--user-pin",
                      test_helpers::kUserPin, "--so-pin", test_helpers::kSoPin},
                     why) ||
            !Softskf({"container", token.name, "first", "--rsa", token.bits, "--self-signed-cert",
                      token.subject, "--user-pin", test_helpers::kUserPin},
                     why))
            return false;
    }
    // The device library is the module's alone: C_Finalize unloads it and
    // C_Initialize loads it afresh, as in any application.
    module_ = dlopen(QZ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        *why = std::string("cannot load the module: ") + dlerror();
        return false;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
    if (getFunctionList == nullptr || getFunctionList(&p11) != CKR_OK) {
        *why = "no function list";
        return false;
    }
    return true;
}

bool STRESS_TOKENS::OpenDeviceHandles(ULONG kind, ULONG *count) const {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so asking never loads it.
    void *device = dlopen(QZ_SOFTSKF_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (device == nullptr) return false;
    auto openHandles = reinterpret_cast<ULONG (*)(ULONG)>(dlsym(device, "softskf_test_open_handles"));
    if (openHandles != nullptr) *count = openHandles(kind);
    // Gives back the reference dlopen took; kept, it would hold the library in memory past
    // C_Finalize.
    dlclose(device);
    return openHandles != nullptr;
}
