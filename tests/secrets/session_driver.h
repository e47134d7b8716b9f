// The application side of the secrets check: a whole life of the module on
// a fresh software token, run in a child process of the check so that the
// token's store is closed (and SQLite's files settle) before the search.
// Its standard output and standard error go to files of the run, which the
// check searches too. What it says about a step names the step and the
// result, never a value. The private keys it reads through the software
// device's test control go to the check over a pipe, never to a file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/cryptoki.h"
#include "tests/common/test_helpers.h"

namespace secrets_check {

struct SessionSetup {
    std::string directory;  // the run's folder: configuration, trace, store, saved outputs
    std::string storePath;
    std::string modulePath;
    std::string softskfLibrary;
    std::string softskfCommand;
    std::vector<uint8_t> sm1Key;  // the secret key's CKA_VALUE, 16 bytes
    int keyPipe = -1;             // private keys go here: name, then DER, each with its 4-byte length
};

class SessionDriver {
public:
    explicit SessionDriver(const SessionSetup &setup) : setup_(setup) {}
    SessionDriver(const SessionDriver &) = delete;
    SessionDriver &operator=(const SessionDriver &) = delete;
    ~SessionDriver();

    // Every step in order; false at the first that did not do what it should.
    bool Run();

private:
    // session_driver.cpp: loading, the order of the steps, PINs and logins.
    bool Load();
    bool Expect(CK_RV expected, CK_RV actual, const char *step);
    CK_RV Login(CK_USER_TYPE user, const char *pin);
    CK_RV SetPin(const char *oldPin, const char *newPin);
    bool UserSteps();
    bool SecurityOfficerSteps();
    bool LaterUserSteps();
    bool Finish();

    // session_key_steps.cpp: the SM1 key, the RSA pair, the token's objects.
    bool Sm1Steps();
    bool Crypt(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key);
    bool GenerateAndSign();
    bool Sign(const char *step);
    bool SendPrivateKeys();
    bool StoreObjects();

    // session_commands.cpp: the softskf command, pkcs11-tool, the snapshots.
    bool Softskf(const std::string &name, const std::vector<std::string> &arguments,
                 bool mustSucceed = true);  // or must fail
    bool Pkcs11Tool(const std::string &name, const std::vector<std::string> &arguments, bool mustSucceed);
    bool ToolSteps();
    void Snapshot(const std::string &stage);

    const SessionSetup &setup_;
    void *module_ = nullptr;
    void *device_ = nullptr;
    CK_FUNCTION_LIST_PTR p11_ = nullptr;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE publicKey_ = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey_ = CK_INVALID_HANDLE;
    std::vector<uint8_t> generatedKeyDer_;  // wiped when the driver goes
};

// The label of the generated key pair (pkcs11-tool signs with it).
inline constexpr const char *kKeyLabel = "qz secrets key";
// The container the module makes for the generated pair (named after the
// pair's label, a free plain container name) and the one the softskf
// command fills with its own key.
inline constexpr const char *kGenerationContainer = kKeyLabel;
inline constexpr const char *kCommandContainer = "command";

}  // namespace secrets_check
