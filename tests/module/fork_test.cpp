// A process that forks while another of its threads is busy in the module:
// the child gets a module it can initialise and use afresh, with none of the
// parent's sessions, logins or device connections, and the parent goes on
// as it was. Each case forks 20 times, each child within a time bound.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "tests/common/forked_child.h"
#include "token_fixture.h"

namespace {

using test_helpers::AwaitChild;
using test_helpers::ChildStep;
using test_helpers::ForkChild;
using test_helpers::HoldsReadLock;

constexpr int kForksPerCase = 20;
// Far beyond what a child needs, also in the sanitized build: only a hang
// reaches it.
constexpr int kChildSeconds = 60;

CK_BYTE kMessage[] = "the message both processes sign";

// The first object of the class (and CKA_ID, when given) in the session,
// or CK_INVALID_HANDLE; false when the search fails.
bool FindFirst(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
               const std::string &id, CK_OBJECT_HANDLE *found) {
    std::vector<CK_ATTRIBUTE> search = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    if (!id.empty()) search.push_back({CKA_ID, const_cast<char *>(id.data()), id.size()});
    CK_ULONG count = 0;
    *found = CK_INVALID_HANDLE;
    return p11->C_FindObjectsInit(session, search.data(), search.size()) == CKR_OK &&
           p11->C_FindObjects(session, found, 1, &count) == CKR_OK &&
           p11->C_FindObjectsFinal(session) == CKR_OK && (count == 1 || *found == CK_INVALID_HANDLE);
}

bool Sign(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, std::string *signature) {
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE out[512];
    CK_ULONG length = sizeof out;
    if (p11->C_SignInit(session, &mechanism, key) != CKR_OK ||
        p11->C_Sign(session, kMessage, sizeof kMessage, out, &length) != CKR_OK)
        return false;
    signature->assign(reinterpret_cast<char *>(out), length);
    return true;
}

// Signs with the session's first private key and verifies the signature
// with the public key of the same CKA_ID.
bool SignsAndVerifies(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session) {
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE, publicKey = CK_INVALID_HANDLE;
    if (!FindFirst(p11, session, CKO_PRIVATE_KEY, "", &privateKey) || privateKey == CK_INVALID_HANDLE)
        return false;
    CK_BYTE id[64];
    CK_ATTRIBUTE idAttribute = {CKA_ID, id, sizeof id};
    if (p11->C_GetAttributeValue(session, privateKey, &idAttribute, 1) != CKR_OK) return false;
    std::string idText(reinterpret_cast<char *>(id), idAttribute.ulValueLen);
    if (!FindFirst(p11, session, CKO_PUBLIC_KEY, idText, &publicKey) || publicKey == CK_INVALID_HANDLE)
        return false;
    std::string signature;
    if (!Sign(p11, session, privateKey, &signature)) return false;
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    return p11->C_VerifyInit(session, &mechanism, publicKey) == CKR_OK &&
           p11->C_Verify(session, kMessage, sizeof kMessage, reinterpret_cast<CK_BYTE_PTR>(signature.data()),
                         signature.size()) == CKR_OK;
}

bool SessionState(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_STATE expected) {
    CK_SESSION_INFO info = {};
    return p11->C_GetSessionInfo(session, &info) == CKR_OK && info.state == expected;
}

class ForkTest;

struct ForkCase {
    const char *name;
    // What the child does, step by step.
    std::vector<ChildStep> (ForkTest::*steps)();
};

class ForkTest : public TokenTest, public ::testing::WithParamInterface<ForkCase> {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        if (HasFatalFailure()) return;
        busySession = Open();
        LoginUser(busySession);
        ASSERT_TRUE(SessionState(p11, busySession, CKS_RO_USER_FUNCTIONS));
        ASSERT_TRUE(FindFirst(p11, busySession, CKO_PRIVATE_KEY, "", &busyKey));
        ASSERT_NE(busyKey, CK_INVALID_HANDLE);
        busy = std::thread([this] { KeepBusy(); });
    }

    void TearDown() override {
        StopBusy();
        TokenTest::TearDown();
    }

    // Round after round until stopped: the token's information, a search, a
    // signature and a device digest, in the busy session.
    void KeepBusy() {
        while (!stop.load()) {
            CK_TOKEN_INFO info;
            CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
            std::string signature;
            CK_MECHANISM digest = {CKM_SHA256, nullptr, 0};
            CK_BYTE hash[32];
            CK_ULONG hashLength = sizeof hash;
            const char *failed = nullptr;
            if (p11->C_GetTokenInfo(1, &info) != CKR_OK)
                failed = "C_GetTokenInfo";
            else if (!FindFirst(p11, busySession, CKO_PRIVATE_KEY, "", &found) || found != busyKey)
                failed = "the search";
            else if (!Sign(p11, busySession, busyKey, &signature))
                failed = "the signature";
            else if (p11->C_DigestInit(busySession, &digest) != CKR_OK ||
                     p11->C_Digest(busySession, kMessage, sizeof kMessage, hash, &hashLength) != CKR_OK)
                failed = "the digest";
            if (failed != nullptr) {
                std::lock_guard<std::mutex> lock(busyFailureMutex);
                if (busyFailure.empty()) busyFailure = failed;
            }
            rounds.fetch_add(1);
        }
    }

    void StopBusy() {
        stop.store(true);
        if (busy.joinable()) busy.join();
    }

    // Waits until the busy thread has finished another round (bounded).
    bool BusyRoundDone() {
        uint64_t start = rounds.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
        while (rounds.load() == start && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return rounds.load() != start;
    }

public:
    // The steps of the cases' children (kForkCases).
    //
    // A fresh initialisation and a whole use of the token: login, search,
    // signature and verification, and the end.
    std::vector<ChildStep> InitializeAndUse() {
        return {
            {"C_Initialize answers CKR_OK", [this] { return p11->C_Initialize(nullptr) == CKR_OK; }},
            {"the device has no handle open (the parent's are not the child's)",
             [this] { return device.openHandles(SOFTSKF_HANDLE_ALL) == 0; }},
            {"no device connection was closed (the parent's are the parent's)",
             [this] { return device.callCount("SKF_DisConnectDev") == 0; }},
            {"the parent's session is unknown",
             [this] {
                 CK_SESSION_INFO info;
                 return p11->C_GetSessionInfo(busySession, &info) == CKR_SESSION_HANDLE_INVALID;
             }},
            {"a session opens", [this] { return OpenChildSession(); }},
            {"the user logs in",
             [this] {
                 std::string pin = kUserPin;
                 return p11->C_Login(childSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                     pin.size()) == CKR_OK &&
                        SessionState(p11, childSession, CKS_RO_USER_FUNCTIONS);
             }},
            {"the child signs and verifies", [this] { return SignsAndVerifies(p11, childSession); }},
            {"the child holds its own lock on the store",
             [this] { return HoldsReadLock(getpid(), storePath); }},
            {"C_Finalize answers CKR_OK", [this] { return p11->C_Finalize(nullptr) == CKR_OK; }},
        };
    }

    // The first call finds the module not initialised; C_Initialize and
    // C_Finalize then work as in a new process.
    std::vector<ChildStep> FirstCallWithoutInitialize() {
        return {
            {"C_GetSlotList answers CKR_CRYPTOKI_NOT_INITIALIZED",
             [this] {
                 CK_ULONG count = 0;
                 return p11->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_CRYPTOKI_NOT_INITIALIZED;
             }},
            {"C_GetSessionInfo answers CKR_CRYPTOKI_NOT_INITIALIZED",
             [this] {
                 CK_SESSION_INFO info;
                 return p11->C_GetSessionInfo(busySession, &info) == CKR_CRYPTOKI_NOT_INITIALIZED;
             }},
            {"C_Initialize answers CKR_OK", [this] { return p11->C_Initialize(nullptr) == CKR_OK; }},
            {"the parent's session is unknown",
             [this] {
                 CK_SESSION_INFO info;
                 return p11->C_GetSessionInfo(busySession, &info) == CKR_SESSION_HANDLE_INVALID;
             }},
            {"C_Finalize answers CKR_OK", [this] { return p11->C_Finalize(nullptr) == CKR_OK; }},
            {"after C_Finalize the module is not initialised",
             [this] {
                 CK_ULONG count = 0;
                 return p11->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_CRYPTOKI_NOT_INITIALIZED;
             }},
        };
    }

    // The parent is logged in; the child's sessions are not until the child
    // logs in itself.
    std::vector<ChildStep> LoginNotInherited() {
        return {
            {"C_Initialize answers CKR_OK", [this] { return p11->C_Initialize(nullptr) == CKR_OK; }},
            {"a session opens", [this] { return OpenChildSession(); }},
            {"the private keys are hidden",
             [this] {
                 CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
                 return FindFirst(p11, childSession, CKO_PRIVATE_KEY, "", &found) &&
                        found == CK_INVALID_HANDLE;
             }},
            {"the parent's private key does not sign",
             [this] {
                 CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
                 return p11->C_SignInit(childSession, &mechanism, busyKey) != CKR_OK;
             }},
            {"a wrong PIN is refused",
             [this] {
                 // The children's wrong tries add up on the token: the last
                 // of them uses up the PIN's last retry and locks it.
                 std::string pin = "0000";
                 CK_RV rv = p11->C_Login(childSession, CKU_USER,
                                         reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
                 return (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) &&
                        SessionState(p11, childSession, CKS_RO_PUBLIC_SESSION);
             }},
            {"C_Finalize answers CKR_OK", [this] { return p11->C_Finalize(nullptr) == CKR_OK; }},
        };
    }

protected:
    // A read-only session of the child, in which nobody is logged in.
    bool OpenChildSession() {
        return p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &childSession) == CKR_OK &&
               SessionState(p11, childSession, CKS_RO_PUBLIC_SESSION);
    }

    CK_SESSION_HANDLE busySession = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE busyKey = CK_INVALID_HANDLE;
    CK_SESSION_HANDLE childSession = CK_INVALID_HANDLE;
    std::thread busy;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rounds{0};
    std::mutex busyFailureMutex;
    std::string busyFailure;
};

TEST_P(ForkTest, ChildOfABusyParent) {
    const std::vector<ChildStep> steps = (this->*GetParam().steps)();
    const uint64_t roundsBefore = rounds.load();
    int forks = 0;
    for (int i = 0; i < kForksPerCase; ++i) {
        ASSERT_TRUE(BusyRoundDone()) << "the parent's busy thread stopped before fork " << i + 1;
        pid_t child = ForkChild(steps);
        ++forks;
        std::string outcome = AwaitChild(child, steps, kChildSeconds);
        ASSERT_EQ(outcome, "") << "fork " << i + 1;
    }
    std::cout << "fork: " << forks << " forks (" << GetParam().name << "), the busy thread "
              << rounds.load() - roundsBefore << " rounds meanwhile" << std::endl;
    // The parent goes on: its busy thread never failed and still works, its
    // session is still logged in, it still signs and holds its store lock.
    ASSERT_TRUE(BusyRoundDone()) << "the parent's busy thread stopped after the forks";
    StopBusy();
    {
        std::lock_guard<std::mutex> lock(busyFailureMutex);
        EXPECT_EQ(busyFailure, "") << "the parent's busy thread failed";
    }
    EXPECT_TRUE(SessionState(p11, busySession, CKS_RO_USER_FUNCTIONS));
    EXPECT_TRUE(SignsAndVerifies(p11, busySession));
    EXPECT_TRUE(HoldsReadLock(getpid(), storePath));
}

const ForkCase kForkCases[] = {
    {"InitializeAndUse", &ForkTest::InitializeAndUse},
    {"FirstCallWithoutInitialize", &ForkTest::FirstCallWithoutInitialize},
    {"LoginNotInherited", &ForkTest::LoginNotInherited},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForkTest, ::testing::ValuesIn(kForkCases),
                         [](const ::testing::TestParamInfo<ForkCase> &info) { return info.param.name; });

// The module's fork handlers go with the module: once it is unloaded, a
// fork runs none of them (one pointing into the unmapped module would crash
// the forking process itself).
TEST(ForkAfterUnloadTest, AForkAfterTheModuleIsUnloadedRunsNothingOfIt) {
    void *module = dlopen(QZ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    ASSERT_EQ(dlclose(module), 0);
    ASSERT_EQ(dlopen(QZ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr)
        << "the module is still loaded";
    const std::vector<ChildStep> steps = {{"the child runs", [] { return true; }}};
    pid_t child = ForkChild(steps);
    EXPECT_EQ(AwaitChild(child, steps, kChildSeconds), "");
}

}  // namespace
