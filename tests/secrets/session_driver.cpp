#include "tests/secrets/session_driver.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "tests/secrets/run_pins.h"

namespace secrets_check {

SessionDriver::~SessionDriver() {
    if (!generatedKeyDer_.empty()) OPENSSL_cleanse(generatedKeyDer_.data(), generatedKeyDer_.size());
    if (p11_ != nullptr) p11_->C_Finalize(nullptr);
    if (module_ != nullptr) dlclose(module_);
    if (device_ != nullptr) dlclose(device_);
}

bool SessionDriver::Expect(CK_RV expected, CK_RV actual, const char *step) {
    if (expected == actual) return true;
    fprintf(stderr, "secrets: %s gave %s, expected %s\n", step, test_helpers::CkrName(actual).c_str(),
            test_helpers::CkrName(expected).c_str());
    return false;
}

CK_RV SessionDriver::Login(CK_USER_TYPE user, const char *pin) {
    return p11_->C_Login(session_, user, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin)),
                         strlen(pin));
}

CK_RV SessionDriver::SetPin(const char *oldPin, const char *newPin) {
    return p11_->C_SetPIN(session_, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(oldPin)),
                          strlen(oldPin), reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(newPin)),
                          strlen(newPin));
}

bool SessionDriver::Load() {
    // The same library the module loads (its configuration names this
    // path), so its test control sees the PINs the module verified.
    device_ = dlopen(setup_.softskfLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    module_ = dlopen(setup_.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (device_ == nullptr || module_ == nullptr) {
        fprintf(stderr, "secrets: cannot load the module or the device library: %s\n", dlerror());
        return false;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
    if (getFunctionList == nullptr || getFunctionList(&p11_) != CKR_OK) {
        fprintf(stderr, "secrets: the module gives no function list\n");
        p11_ = nullptr;
        return false;
    }
    if (!Expect(CKR_OK, p11_->C_Initialize(nullptr), "C_Initialize")) {
        p11_ = nullptr;
        return false;
    }
    return Expect(CKR_OK,
                  p11_->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_),
                  "C_OpenSession");
}

// The user: a refused login, a login, a refused and a done PIN change, then
// the keys and objects that need the user.
bool SessionDriver::UserSteps() {
    return Expect(CKR_PIN_INCORRECT, Login(CKU_USER, kWrongUserPin), "C_Login with a wrong user PIN") &&
           Expect(CKR_OK, Login(CKU_USER, kFirstUserPin), "C_Login of the user") &&
           Expect(CKR_PIN_INCORRECT, SetPin(kWrongUserPin, kChangedUserPin),
                  "C_SetPIN with a wrong old PIN") &&
           Expect(CKR_OK, SetPin(kFirstUserPin, kChangedUserPin), "C_SetPIN of the user") && Sm1Steps() &&
           GenerateAndSign() && SendPrivateKeys() && StoreObjects() &&
           Expect(CKR_OK, p11_->C_Logout(session_), "C_Logout of the user");
}

// The security officer: a refused login, a login, a PIN change of the SO's
// own, a new user PIN.
bool SessionDriver::SecurityOfficerSteps() {
    if (!Expect(CKR_PIN_INCORRECT, Login(CKU_SO, kWrongSoPin), "C_Login with a wrong SO PIN") ||
        !Expect(CKR_OK, Login(CKU_SO, kFirstSoPin), "C_Login of the SO") ||
        !Expect(CKR_OK, SetPin(kFirstSoPin, kChangedSoPin), "C_SetPIN of the SO"))
        return false;
    CK_RV rv = p11_->C_InitPIN(session_, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(kInitUserPin)),
                               strlen(kInitUserPin));
    return Expect(CKR_OK, rv, "C_InitPIN") && Expect(CKR_OK, p11_->C_Logout(session_), "C_Logout of the SO");
}

// The user's PIN is now the one the SO set: the changed one is refused.
bool SessionDriver::LaterUserSteps() {
    return Expect(CKR_PIN_INCORRECT, Login(CKU_USER, kChangedUserPin),
                  "C_Login with the replaced user PIN") &&
           Expect(CKR_OK, Login(CKU_USER, kInitUserPin), "C_Login with the SO-set user PIN") &&
           Sign("C_Sign after C_InitPIN") && Expect(CKR_OK, p11_->C_Logout(session_), "the last C_Logout");
}

bool SessionDriver::Finish() {
    bool ok = Expect(CKR_OK, p11_->C_CloseSession(session_), "C_CloseSession");
    CK_FUNCTION_LIST_PTR p11 = p11_;
    p11_ = nullptr;
    ok = Expect(CKR_OK, p11->C_Finalize(nullptr), "C_Finalize") && ok;
    Snapshot("after-finalize");
    return ok;
}

bool SessionDriver::Run() {
    const std::vector<std::string> init = {"init",     kTokenName,     "--label",    "Secrets token",
                                           "--serial", "5EC2E75C0001", "--user-pin", kFirstUserPin,
                                           "--so-pin", kFirstSoPin};
    // An empty first container (which the module's generation leaves
    // alone: its pair gets a container of its own); the second gets a key
    // the softskf command makes.
    if (!Softskf("softskf-init", init) ||
        !Softskf("softskf-container-1", {"container", kTokenName, "empty"}) ||
        !Softskf("softskf-container-2",
                 {"container", kTokenName, kCommandContainer, "--rsa", "1024", "--self-signed-cert",
                  "/CN=qz secrets command", "--user-pin", kFirstUserPin}))
        return false;
    if (!Load() || !UserSteps()) return false;
    Snapshot("after-user");
    if (!SecurityOfficerSteps() || !LaterUserSteps()) return false;
    Snapshot("after-so");
    if (!ToolSteps()) return false;
    Snapshot("after-pkcs11-tool");
    if (!Finish()) return false;
    // The command refuses a wrong SO PIN, then sets a new user PIN.
    return Softskf("softskf-unblock-wrong",
                   {"unblock", kTokenName, "--so-pin", kWrongSoPin, "--new-user-pin", kUnblockUserPin},
                   false) &&
           Softskf("softskf-unblock",
                   {"unblock", kTokenName, "--so-pin", kChangedSoPin, "--new-user-pin", kUnblockUserPin}) &&
           Softskf("softskf-list", {"list", kTokenName});
}

}  // namespace secrets_check
