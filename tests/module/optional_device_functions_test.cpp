// A device library without one of the optional device functions (a build of
// the software device that keeps it out of its exports) still serves the
// module, which loses only what needs that function and names it in the
// trace of C_Initialize. Each case probes every feature: the one of the
// missing function is gone, every other is there.
#include <algorithm>
#include <memory>

#include "direct_device.h"
#include "token_fixture.h"

namespace {

// The library of a case: the whole software device, or the build without
// the function.
std::string LibraryWithout(const std::string &function) {
    if (function.empty()) return QZ_SOFTSKF_LIBRARY;
    return std::string(QZ_DEVICE_WITHOUT_DIR) + "/libsoftskf_without_" + function + ".so";
}

class OptionalDeviceFunctionsTest : public TokenTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        WriteConfig("skf_library = " + LibraryWithout(GetParam()) + "\n");
        direct = std::make_unique<DirectDevice>(LibraryWithout(GetParam()).c_str());
        ASSERT_EQ(direct->error(), "");
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        ASSERT_NO_FATAL_FAILURE(MakeDevice("DEV1"));
        for (const std::vector<std::string> &key :
             {std::vector<std::string>{"rsa", "--rsa", "1024"}, std::vector<std::string>{"sm2", "--sm2"}}) {
            std::vector<std::string> arguments = {"container", "DEV1"};
            arguments.insert(arguments.end(), key.begin(), key.end());
            arguments.insert(arguments.end(), {"--user-pin", kUserPin});
            COMMAND_RESULT made = Softskf(arguments);
            ASSERT_EQ(made.status, 0) << made.err;
        }
        Refresh();
    }

    void TearDown() override {
        if (p11 != nullptr) {
            p11->C_Finalize(nullptr);
            EXPECT_EQ(direct->OpenHandles(), 0u) << "a device handle left open";
            direct->ReleaseStore();
        }
        ModuleTest::TearDown();
    }

    CK_SESSION_HANDLE LoggedIn(CK_USER_TYPE userType, CK_FLAGS flags = 0) {
        CK_SESSION_HANDLE session = Open(flags);
        std::string pin = userType == CKU_SO ? kSoPin : kUserPin;
        EXPECT_CKR(CKR_OK, p11->C_Login(session, userType, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                        pin.size()));
        return session;
    }

    CK_RV SignWith(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, const std::string &label) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        CK_RV rv = p11->C_SignInit(session, &mechanism, Labelled(session, CKO_PRIVATE_KEY, label));
        if (rv != CKR_OK) return rv;
        CK_BYTE data[32] = {0x31, 0x07};
        CK_BYTE signature[256];
        CK_ULONG length = sizeof signature;
        return p11->C_Sign(session, data, sizeof data, signature, &length);
    }

    CK_FLAGS TokenFlags() {
        CK_TOKEN_INFO info = {};
        EXPECT_CKR(CKR_OK, p11->C_GetTokenInfo(1, &info));
        return info.flags;
    }

    std::unique_ptr<DirectDevice> direct;
};

}  // namespace

TEST_P(OptionalDeviceFunctionsTest, TheModuleWorksAndLosesOnlyTheMissingFunctionsFeature) {
    const std::string hidden = GetParam();
    const std::string trace = Trace();
    const std::string note = "C_Initialize() end.[OK]: device functions missing: " + hidden + " (";
    if (hidden.empty())
        EXPECT_EQ(trace.find("device functions missing"), std::string::npos) << trace;
    else
        EXPECT_NE(trace.find(note), std::string::npos) << trace;

    // What needs no optional function: RSA signing and SM3 on the device.
    CK_SESSION_HANDLE session = LoggedIn(CKU_USER);
    EXPECT_CKR(CKR_OK, SignWith(session, CKM_RSA_PKCS, "QZ_PKCS11_1"));
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    CK_BYTE digest[32];
    CK_ULONG digestLen = sizeof digest;
    CK_BYTE data[3] = {'a', 'b', 'c'};
    EXPECT_CKR(CKR_OK, p11->C_DigestInit(session, &sm3));
    EXPECT_CKR(CKR_OK, p11->C_Digest(session, data, sizeof data, digest, &digestLen));

    // Random numbers: CKF_RNG, C_GenerateRandom and C_SeedRandom agree.
    const bool rng = (TokenFlags() & CKF_RNG) != 0;
    EXPECT_CKR(rng ? CKR_OK : CKR_RANDOM_NO_RNG, p11->C_GenerateRandom(session, digest, sizeof digest));
    EXPECT_CKR(rng ? CKR_RANDOM_SEED_NOT_SUPPORTED : CKR_RANDOM_NO_RNG,
               p11->C_SeedRandom(session, digest, sizeof digest));
    EXPECT_EQ(rng, hidden != "SKF_GenRandom");

    // SM2 signing: both mechanisms listed, their information and signing, or
    // none of them.
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetMechanismList(1, nullptr, &count));
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    ASSERT_CKR(CKR_OK, p11->C_GetMechanismList(1, mechanisms.data(), &count));
    for (CK_MECHANISM_TYPE type : {CKM_SM2, CKM_SM2_SM3}) {
        const bool listed = std::find(mechanisms.begin(), mechanisms.end(), type) != mechanisms.end();
        EXPECT_EQ(listed, hidden != "SKF_ECCSignData") << type;
        CK_MECHANISM_INFO info = {};
        EXPECT_CKR(listed ? CKR_OK : CKR_MECHANISM_INVALID, p11->C_GetMechanismInfo(1, type, &info));
        EXPECT_CKR(listed ? CKR_OK : CKR_MECHANISM_INVALID, SignWith(session, type, "QZ_PKCS11_2"));
    }

    // The device's verified PIN after a logout: cleared, or (no
    // SKF_ClearSecureState) left to the device, which still signs.
    EXPECT_CKR(CKR_OK, p11->C_Logout(session));
    EXPECT_EQ(direct->SignWithoutPin("DEV1", "rsa") != SAR_OK, hidden != "SKF_ClearSecureState");
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));

    // PIN status: a wrong user PIN shows CKF_USER_PIN_COUNT_LOW.
    session = Open();
    std::string wrong = "99999999";
    EXPECT_CKR(
        CKR_PIN_INCORRECT,
        p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(wrong.data()), wrong.size()));
    EXPECT_EQ((TokenFlags() & CKF_USER_PIN_COUNT_LOW) != 0, hidden != "SKF_GetPINInfo");
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));
    session = LoggedIn(CKU_USER);  // the count back to its start
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));

    // C_InitPIN by the security officer.
    session = LoggedIn(CKU_SO, CKF_RW_SESSION);
    std::string pin = kUserPin;
    EXPECT_CKR(hidden != "SKF_UnblockPIN" ? CKR_OK : CKR_FUNCTION_NOT_SUPPORTED,
               p11->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()));
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));
}

INSTANTIATE_TEST_SUITE_P(Libraries, OptionalDeviceFunctionsTest,
                         ::testing::Values("", "SKF_GenRandom", "SKF_UnblockPIN", "SKF_GetPINInfo",
                                           "SKF_ClearSecureState", "SKF_ECCSignData", "SKF_CloseHandle"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return info.param[0] == '\0' ? std::string("Whole") : std::string(info.param);
                         });
