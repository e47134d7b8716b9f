// A token whose device numbers its container types either way (softskf init
// --container-types legacy|gmt) shows the same keys: RSA-1024, RSA-2048 and
// SM2 containers, with and without a certificate, give keys of their kind
// and size that sign on the device and verify on the host.
#include "direct_device.h"
#include "token_fixture.h"

namespace {

// One row drives both halves of the test: name, keyOptions and certified become softskf arguments
// in SetUp, the other fields are what the test expects back.
struct CONTAINER_CASE {
    const char *name;
    std::vector<std::string> keyOptions;
    bool certified;
    CK_KEY_TYPE keyType;
    CK_ULONG modulusBits;  // 0 for SM2
    // The same number can mean different kinds: 2 is RSA-2048 in the legacy numbering but SM2 in
    // the gmt one, which gives both RSA sizes 1.
    ULONG legacyType, gmtType;
    CK_MECHANISM_TYPE mechanism;
};

// The order matters, since a row's place gives its key label: sm2 is fourth, so its keys are
// QZ_PKCS11_4. A new certified row also changes the certificate count the test expects.
const CONTAINER_CASE kContainers[] = {
    {"rsa1024", {"--rsa", "1024"}, true, CKK_RSA, 1024, 1, 1, CKM_SHA256_RSA_PKCS},
    {"rsa2048", {"--rsa", "2048"}, false, CKK_RSA, 2048, 2, 1, CKM_RSA_PKCS},
    {"rsa2048cert", {"--rsa", "2048"}, true, CKK_RSA, 2048, 2, 1, CKM_SHA1_RSA_PKCS},
    {"sm2", {"--sm2"}, true, CKK_EC, 0, 0, 2, CKM_SM2_SM3},
    {"sm2bare", {"--sm2"}, false, CKK_EC, 0, 0, 2, CKM_SM2},
};

class ContainerTypesTest : public TokenTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        // Calls ModuleTest directly, so TokenTest's own SetUp does not run and DEV1 is made below
        // with the numbering under test.
        ModuleTest::SetUp();
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        // A fatal failure inside MakeDevice returns only from MakeDevice; this wrapper ends SetUp
        // as well.
        ASSERT_NO_FATAL_FAILURE(
            MakeDevice("DEV1", "Numbering", "0123456789ABCDEF", {"--container-types", GetParam()}));
        for (const CONTAINER_CASE &c : kContainers) {
            std::vector<std::string> arguments = {"container", "DEV1", c.name};
            arguments.insert(arguments.end(), c.keyOptions.begin(), c.keyOptions.end());
            if (c.certified) arguments.insert(arguments.end(), {"--self-signed-cert", "/CN=Numbered"});
            arguments.insert(arguments.end(), {"--user-pin", kUserPin});
            COMMAND_RESULT made = Softskf(arguments);
            ASSERT_EQ(made.status, 0) << made.err;
        }
        Refresh();
        session = Open(CKF_RW_SESSION);
        LoginUser(session);
    }

    void TearDown() override {
        // TearDown also runs after a SetUp that failed early, when p11 may still be null.
        if (p11 != nullptr) {
            // Comes before the count, because handles the module holds for its open session would
            // otherwise be counted as leaks.
            p11->C_Finalize(nullptr);
            EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u) << "a device handle left open";
        }
        ModuleTest::TearDown();
    }

    // The private key's signature of a few bytes, checked by the module
    // with the public key (on the host).
    void SignAndVerify(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        // 32 bytes suit the unhashed mechanisms too: CKM_RSA_PKCS with a 2048-bit key takes at
        // most 256 - 11 = 245.
        std::string data(32, '\x5a');
        ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &mechanism, privateKey));
        std::string signature(512, '\0');
        // In: the room in the buffer. Out: the signature's real length, 256 for RSA-2048, which
        // C_Verify must get instead of 512.
        CK_ULONG length = signature.size();
        ASSERT_CKR(CKR_OK, p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(data.data()), data.size(),
                                       reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length));
        ASSERT_CKR(CKR_OK, p11->C_VerifyInit(session, &mechanism, publicKey));
        EXPECT_CKR(CKR_OK, p11->C_Verify(session, reinterpret_cast<CK_BYTE_PTR>(data.data()), data.size(),
                                         reinterpret_cast<CK_BYTE_PTR>(signature.data()), length));
    }

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
};

TEST_P(ContainerTypesTest, EveryContainerShowsKeysOfItsKindAndSizeThatSign) {
    const bool gmt = std::string(GetParam()) == "gmt";
    DirectDevice direct;
    ASSERT_EQ(direct.error(), "");
    CK_ULONG k = 0;
    for (const CONTAINER_CASE &c : kContainers) {
        SCOPED_TRACE(c.name);
        k++;
        // A number in neither column, so a call that leaves it unset fails the comparison.
        ULONG type = 99;
        ASSERT_EQ(direct.ContainerType("DEV1", c.name, &type), SAR_OK);
        EXPECT_EQ(type, gmt ? c.gmtType : c.legacyType) << "the device's own numbering";
        const std::string label = "QZ_PKCS11_" + std::to_string(k);
        CK_OBJECT_HANDLE privateKey = Labelled(session, CKO_PRIVATE_KEY, label);
        CK_OBJECT_HANDLE publicKey = Labelled(session, CKO_PUBLIC_KEY, label);
        // Counts the whole token: rsa1024, rsa2048cert and sm2 are the certified rows.
        EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 3u);
        for (CK_OBJECT_HANDLE key : {privateKey, publicKey}) {
            EXPECT_EQ(UlongAttribute(session, key, CKA_KEY_TYPE), c.keyType);
            // Skips only the modulus checks; an SM2 pair still signs below.
            if (c.keyType != CKK_RSA) continue;
            EXPECT_EQ(UlongAttribute(session, key, CKA_MODULUS_BITS), c.modulusBits);
            EXPECT_EQ(Attribute(session, publicKey, CKA_MODULUS).size(), c.modulusBits / 8);
        }
        SignAndVerify(c.mechanism, privateKey, publicKey);
    }
}

INSTANTIATE_TEST_SUITE_P(Numberings, ContainerTypesTest, ::testing::Values("legacy", "gmt"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Becomes the end of the test's name, so a parameter may hold only
                             // letters, digits and underscores.
                             return std::string(info.param);
                         });

}  // namespace
