// The commands the session runs beside the module in its own process: the
// softskf command that makes and changes the token, and pkcs11-tool, a
// second application of the module. Each one's output is saved for the
// search; the store's files are copied at the stages of the session.
#include <cstdio>
#include <fstream>

#include "tests/secrets/run_files.h"
#include "tests/secrets/run_pins.h"
#include "tests/secrets/session_driver.h"

namespace secrets_check {

bool SessionDriver::Softskf(const std::string &name, const std::vector<std::string> &arguments,
                            bool mustSucceed) {
    std::vector<std::string> words = {setup_.softskfCommand, "--store", setup_.storePath};
    words.insert(words.end(), arguments.begin(), arguments.end());
    test_helpers::CommandResult result = test_helpers::RunProgram(words);
    bool saved = SaveOutput(setup_.directory + "/outputs", name, result);
    if (!saved || (result.status == 0) != mustSucceed) {
        fprintf(stderr, "secrets: %s exited with %d\n", name.c_str(), result.status);
        return false;
    }
    return true;
}

bool SessionDriver::Pkcs11Tool(const std::string &name, const std::vector<std::string> &arguments,
                               bool mustSucceed) {
    std::vector<std::string> words = {"/usr/bin/pkcs11-tool", "--module", setup_.modulePath, "--slot", "1"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    test_helpers::CommandResult result = test_helpers::RunProgram(words);
    bool saved = SaveOutput(setup_.directory + "/outputs", name, result);
    if (!saved || (result.status == 0) != mustSucceed) {
        fprintf(stderr, "secrets: %s exited with %d\n", name.c_str(), result.status);
        return false;
    }
    return true;
}

// pkcs11-tool while this process still has the module loaded: a login
// with a listing, a signature with the generated key, a refused login and
// a new user PIN set by the SO.
bool SessionDriver::ToolSteps() {
    const std::string input = setup_.directory + "/tool-input",
                      signature = setup_.directory + "/tool-signature";
    std::ofstream(input) << "data pkcs11-tool signs";
    return Pkcs11Tool("pkcs11-tool-list", {"--login", "--pin", kInitUserPin, "--list-objects"}, true) &&
           Pkcs11Tool("pkcs11-tool-sign",
                      {"--login", "--pin", kInitUserPin, "--sign", "--mechanism", "SHA256-RSA-PKCS",
                       "--label", "QZ_PKCS11_1", "--input-file", input, "--output-file", signature},
                      true) &&
           Pkcs11Tool("pkcs11-tool-wrong-pin", {"--login", "--pin", kWrongToolPin, "--list-objects"},
                      false) &&
           Pkcs11Tool("pkcs11-tool-init-pin",
                      {"--login", "--login-type", "so", "--so-pin", kChangedSoPin, "--init-pin", "--new-pin",
                       kToolUserPin},
                      true);
}

void SessionDriver::Snapshot(const std::string &stage) {
    if (SnapshotStore(setup_.storePath, setup_.directory + "/snapshots/" + stage) == 0)
        fprintf(stderr, "secrets: no store file to copy at %s\n", stage.c_str());
}

}  // namespace secrets_check
