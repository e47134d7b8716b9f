// SM2 signatures on the device with CKM_SM2 (a digest the caller made) and
// CKM_SM2_SM3 (a message the module hashes after the signer's Z value),
// checked by OpenSSL's own SM2 and by the module's verification on the host;
// the length rules, the key types each mechanism takes, every device call
// of a signature failing, and generated SM2 pairs.
#include <openssl/rand.h>

#include "sm2_fixture.h"

namespace {

std::string RandomBytes(size_t length) {
    std::string bytes(length, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(length));
    return bytes;
}

std::string Tampered(std::string text) {
    if (text.empty()) return "x";
    text[text.size() / 2] ^= 0x01;
    return text;
}

struct MESSAGE_CASE {
    const char *name;
    size_t length;
    bool parts;
};

void PrintTo(const MESSAGE_CASE &c, std::ostream *os) {
    *os << c.name;
}

class Sm2MessageTest : public Sm2TokenTest, public testing::WithParamInterface<MESSAGE_CASE> {};

// A message signed with CKM_SM2_SM3 (default user ID) verifies with
// OpenSSL's SM2 over SM3(Z || M) and with the module, in one call and in
// parts; the same signature of a changed message verifies with neither.
TEST_P(Sm2MessageTest, Sm2Sm3SignaturesVerifyWithOpenssl) {
    const MESSAGE_CASE &c = GetParam();
    const std::string message = RandomBytes(c.length);
    CK_RV rv = CKR_OK;
    std::string signature = Sign(sm2Private, CKM_SM2_SM3, message, &rv, nullptr, c.parts, 1000);
    ASSERT_CKR(CKR_OK, rv);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(OpensslVerifiesMessage(certifiedKey, kDefaultSm2Id, message, signature));
    EXPECT_FALSE(OpensslVerifiesMessage(certifiedKey, kDefaultSm2Id, Tampered(message), signature));
    EXPECT_CKR(CKR_OK, Verify(sm2Public, CKM_SM2_SM3, message, signature, nullptr, c.parts));
    EXPECT_CKR(CKR_SIGNATURE_INVALID,
               Verify(sm2Public, CKM_SM2_SM3, Tampered(message), signature, nullptr, c.parts));
}

INSTANTIATE_TEST_SUITE_P(Lengths, Sm2MessageTest,
                         testing::Values(MESSAGE_CASE{"Empty", 0, false}, MESSAGE_CASE{"OneByte", 1, false},
                                         MESSAGE_CASE{"SixtyFourBytes", 64, false},
                                         MESSAGE_CASE{"OneMebibyte", 1 << 20, false},
                                         MESSAGE_CASE{"EmptyInParts", 0, true},
                                         MESSAGE_CASE{"OneByteInParts", 1, true},
                                         MESSAGE_CASE{"SixtyFourBytesInParts", 64, true},
                                         MESSAGE_CASE{"OneMebibyteInParts", 1 << 20, true}),
                         [](const testing::TestParamInfo<MESSAGE_CASE> &info) { return info.param.name; });

// The mechanism parameter is the user ID: the signature verifies with that
// ID only. IDs up to 8191 bytes (ENTL counts bits in 16 bits); OpenSSL
// itself takes them up to 8190 bytes only, so the longest is checked by the
// module's verification alone.
TEST_F(Sm2TokenTest, TheParameterIsTheUserId) {
    const std::string message = "signed for alice";
    for (const std::string &id :
         {std::string("alice@example.org"), std::string(8190, 'i'), std::string("1")}) {
        SCOPED_TRACE(id.size());
        CK_RV rv = CKR_OK;
        std::string signature = Sign(sm2Private, CKM_SM2_SM3, message, &rv, &id);
        ASSERT_CKR(CKR_OK, rv);
        EXPECT_TRUE(OpensslVerifiesMessage(certifiedKey, id, message, signature));
        EXPECT_FALSE(OpensslVerifiesMessage(certifiedKey, kDefaultSm2Id, message, signature));
        EXPECT_CKR(CKR_OK, Verify(sm2Public, CKM_SM2_SM3, message, signature, &id, true));
        EXPECT_CKR(CKR_SIGNATURE_INVALID, Verify(sm2Public, CKM_SM2_SM3, message, signature));
    }
    const std::string longest(8191, 'l');
    CK_RV signed_ = CKR_OK;
    std::string signature = Sign(sm2Private, CKM_SM2_SM3, message, &signed_, &longest);
    ASSERT_CKR(CKR_OK, signed_);
    EXPECT_CKR(CKR_OK, Verify(sm2Public, CKM_SM2_SM3, message, signature, &longest));
    const std::string shorter = longest.substr(1);
    EXPECT_CKR(CKR_SIGNATURE_INVALID, Verify(sm2Public, CKM_SM2_SM3, message, signature, &shorter));
    const std::string tooLong(8192, 'i');
    CK_MECHANISM mechanism = {CKM_SM2_SM3, const_cast<char *>(tooLong.data()), tooLong.size()};
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_SignInit(session, &mechanism, sm2Private));
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_VerifyInit(session, &mechanism, sm2Public));
    mechanism = {CKM_SM2_SM3, nullptr, 16};
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_SignInit(session, &mechanism, sm2Private));
    // The refused inits started nothing.
    CK_RV rv = CKR_OK;
    Sign(sm2Private, CKM_SM2_SM3, message, &rv);
    EXPECT_CKR(CKR_OK, rv);
}

// CKM_SM2 signs exactly the 32 bytes given: OpenSSL verifies the raw
// digest; any other length is CKR_DATA_LEN_RANGE; no user ID is taken.
TEST_F(Sm2TokenTest, Sm2SignsTheDigestGiven) {
    const std::string digest = RandomBytes(32);
    CK_RV rv = CKR_OK;
    std::string signature = Sign(sm2Private, CKM_SM2, digest, &rv);
    ASSERT_CKR(CKR_OK, rv);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(OpensslVerifiesDigest(certifiedKey, digest, signature));
    EXPECT_FALSE(OpensslVerifiesDigest(certifiedKey, Tampered(digest), signature));
    EXPECT_CKR(CKR_OK, Verify(sm2Public, CKM_SM2, digest, signature));
    EXPECT_CKR(CKR_SIGNATURE_INVALID, Verify(sm2Public, CKM_SM2, Tampered(digest), signature));
    EXPECT_CKR(CKR_SIGNATURE_LEN_RANGE, Verify(sm2Public, CKM_SM2, digest, signature.substr(0, 63)));
    EXPECT_CKR(CKR_SIGNATURE_LEN_RANGE, Verify(sm2Public, CKM_SM2, digest, signature + "x"));
    EXPECT_CKR(CKR_SIGNATURE_LEN_RANGE, Verify(sm2Public, CKM_SM2_SM3, "message", signature.substr(1)));
    for (size_t length : {0ul, 20ul, 31ul, 33ul, 64ul}) {
        SCOPED_TRACE(length);
        Sign(sm2Private, CKM_SM2, RandomBytes(length), &rv);
        EXPECT_CKR(CKR_DATA_LEN_RANGE, rv);
        EXPECT_CKR(CKR_DATA_LEN_RANGE, Verify(sm2Public, CKM_SM2, RandomBytes(length), signature));
    }
    // The digest is signed in one call only.
    CK_MECHANISM sm2 = {CKM_SM2, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &sm2, sm2Private));
    CK_BYTE part[4] = {1, 2, 3, 4};
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_SignUpdate(session, part, sizeof part));
    std::string id = kDefaultSm2Id;
    sm2 = {CKM_SM2, id.data(), id.size()};
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_SignInit(session, &sm2, sm2Private));
    EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, p11->C_VerifyInit(session, &sm2, sm2Public));
}

// A null buffer asks for the length and a short one gets
// CKR_BUFFER_TOO_SMALL with it; the operation goes on and signs.
TEST_F(Sm2TokenTest, SignatureLengthRules) {
    std::string message = "length rules";
    CK_BYTE_PTR data = reinterpret_cast<CK_BYTE_PTR>(message.data());
    for (bool parts : {false, true}) {
        SCOPED_TRACE(parts ? "in parts" : "one call");
        CK_MECHANISM mechanism = {CKM_SM2_SM3, nullptr, 0};
        ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &mechanism, sm2Private));
        if (parts) {
            ASSERT_CKR(CKR_OK, p11->C_SignUpdate(session, data, message.size()));
        }
        auto finish = [&](CK_BYTE_PTR out, CK_ULONG *length) {
            return parts ? p11->C_SignFinal(session, out, length)
                         : p11->C_Sign(session, data, message.size(), out, length);
        };
        ULONG signatures = device.callCount("SKF_ECCSignData");
        CK_ULONG length = 0;
        ASSERT_CKR(CKR_OK, finish(nullptr, &length));
        EXPECT_EQ(length, 64u);
        CK_BYTE signature[80];
        length = 63;
        EXPECT_CKR(CKR_BUFFER_TOO_SMALL, finish(signature, &length));
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(device.callCount("SKF_ECCSignData"), signatures) << "the device was asked";
        length = sizeof signature;
        ASSERT_CKR(CKR_OK, finish(signature, &length));
        EXPECT_EQ(length, 64u);
        EXPECT_TRUE(OpensslVerifiesMessage(certifiedKey, kDefaultSm2Id, message,
                                           std::string(reinterpret_cast<char *>(signature), 64)));
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, finish(signature, &length));
    }
}

// Each mechanism takes the keys of its kind only.
TEST_F(Sm2TokenTest, KeysOfAnotherTypeAreInconsistent) {
    CK_OBJECT_HANDLE rsaPrivate = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_1");
    CK_OBJECT_HANDLE rsaPublic = Labelled(CKO_PUBLIC_KEY, "QZ_PKCS11_1");
    const struct {
        const char *what;
        CK_MECHANISM_TYPE mechanism;
        CK_OBJECT_HANDLE signKey, verifyKey;
    } cases[] = {
        {"CKM_SM2 with RSA keys", CKM_SM2, rsaPrivate, rsaPublic},
        {"CKM_SM2_SM3 with RSA keys", CKM_SM2_SM3, rsaPrivate, rsaPublic},
        {"CKM_RSA_PKCS with SM2 keys", CKM_RSA_PKCS, sm2Private, sm2Public},
        {"CKM_SHA256_RSA_PKCS with SM2 keys", CKM_SHA256_RSA_PKCS, sm2Private, sm2Public},
        {"CKM_SM2_SM3 signing with the public key", CKM_SM2_SM3, sm2Public, sm2Private},
        {"CKM_SM2 with the certificate", CKM_SM2, sm2Certificate, sm2Certificate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CK_MECHANISM mechanism = {c.mechanism, nullptr, 0};
        EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, p11->C_SignInit(session, &mechanism, c.signKey));
        EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, p11->C_VerifyInit(session, &mechanism, c.verifyKey));
    }
    CK_MECHANISM sm2 = {CKM_SM2, nullptr, 0};
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_EncryptInit(session, &sm2, sm2Public));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_VerifyRecoverInit(session, &sm2, sm2Public));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_DigestInit(session, &sm2));
}

struct FAULT_CASE {
    const char *function;
    CK_MECHANISM_TYPE mechanism;
    ULONG code;
    CK_RV expected;
};

void PrintTo(const FAULT_CASE &c, std::ostream *os) {
    *os << c.function << (c.mechanism == CKM_SM2 ? " CKM_SM2" : " CKM_SM2_SM3") << " 0x" << std::hex
        << c.code;
}

class Sm2FaultTest : public Sm2TokenTest, public testing::WithParamInterface<FAULT_CASE> {};

// Every device call of a signature failing in turn: a device failure is
// CKR_GENERAL_ERROR, the token gone CKR_DEVICE_REMOVED; no handle stays
// open, the operation has ended, and the next one signs.
TEST_P(Sm2FaultTest, EveryDeviceCallOfASignatureMayFail) {
    const FAULT_CASE &c = GetParam();
    const std::string data = RandomBytes(32);
    CK_MECHANISM mechanism = {c.mechanism, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &mechanism, sm2Private));
    ULONG calls = device.callCount(c.function);
    device.failCall(c.function, 1, c.code);
    CK_BYTE signature[64];
    CK_ULONG length = sizeof signature;
    CK_BYTE_PTR bytes = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data()));
    EXPECT_CKR(c.expected, p11->C_Sign(session, bytes, data.size(), signature, &length));
    EXPECT_GT(device.callCount(c.function), calls) << "the call was not reached";
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_Sign(session, bytes, data.size(), signature, &length));
    if (c.expected == CKR_DEVICE_REMOVED) {
        // The token is still attached: the next call finds it again.
        Refresh();
        p11->C_CloseAllSessions(1);
        session = Open(CKF_RW_SESSION);
        LoginUser(session);
        sm2Private = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_2");
    }
    CK_RV rv = CKR_OK;
    std::string good = Sign(sm2Private, c.mechanism, data, &rv);
    ASSERT_CKR(CKR_OK, rv);
    EXPECT_TRUE(c.mechanism == CKM_SM2 ? OpensslVerifiesDigest(certifiedKey, data, good)
                                       : OpensslVerifiesMessage(certifiedKey, kDefaultSm2Id, data, good));
}

std::vector<FAULT_CASE> FaultCases() {
    std::vector<FAULT_CASE> cases;
    for (CK_MECHANISM_TYPE mechanism : {CKM_SM2, CKM_SM2_SM3}) {
        for (const char *function :
             {"SKF_EnumApplication", "SKF_OpenApplication", "SKF_OpenContainer", "SKF_ECCSignData"})
            cases.push_back({function, mechanism, SAR_FAIL, CKR_GENERAL_ERROR});
        cases.push_back({"SKF_ECCSignData", mechanism, SAR_DEVICE_REMOVED, CKR_DEVICE_REMOVED});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, Sm2FaultTest, testing::ValuesIn(FaultCases()),
                         [](const testing::TestParamInfo<FAULT_CASE> &info) {
                             std::string name = std::string(info.param.function).substr(4);
                             name += info.param.mechanism == CKM_SM2 ? "Sm2" : "Sm2Sm3";
                             return name + (info.param.code == SAR_FAIL ? "Fails" : "Removed");
                         });

// A generated SM2 pair signs with both mechanisms at once and after a
// reload, and its signatures verify with the point of its CKA_EC_POINT.
TEST_F(Sm2TokenTest, GeneratedPairsSignInThisProcessAndAfterAReload) {
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_NO_FATAL_FAILURE(GenerateSm2Pair(&publicKey, &privateKey));
    const std::string ecPoint = Attribute(session, publicKey, CKA_EC_POINT);
    ASSERT_EQ(ecPoint.size(), 67u);
    ASSERT_EQ(ecPoint.substr(0, 2), std::string("\x04\x41", 2));
    const std::string id = Attribute(session, publicKey, CKA_ID);
    EXPECT_EQ(id, Sha1(ecPoint.substr(2)));
    EVP_PKEY *key = Sm2KeyOfPoint(ecPoint.substr(2));
    ASSERT_NE(key, nullptr);
    const std::string message = "a new pair", digest = RandomBytes(32);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "generated" : "reloaded");
        CK_RV rv = CKR_OK;
        std::string signature = Sign(privateKey, CKM_SM2_SM3, message, &rv);
        EXPECT_CKR(CKR_OK, rv);
        EXPECT_TRUE(OpensslVerifiesMessage(key, kDefaultSm2Id, message, signature));
        EXPECT_CKR(CKR_OK, Verify(publicKey, CKM_SM2_SM3, message, signature));
        signature = Sign(privateKey, CKM_SM2, digest, &rv);
        EXPECT_CKR(CKR_OK, rv);
        EXPECT_TRUE(OpensslVerifiesDigest(key, digest, signature));
        if (round == 1) break;
        ASSERT_NO_FATAL_FAILURE(Reload());
        // A new container, the token's third, holds the pair, under the new
        // point's ID.
        privateKey = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_3");
        publicKey = Labelled(CKO_PUBLIC_KEY, "QZ_PKCS11_3");
        EXPECT_EQ(Attribute(session, privateKey, CKA_ID), id);
        EXPECT_EQ(Attribute(session, publicKey, CKA_EC_POINT), ecPoint);
        EXPECT_EQ(UlongAttribute(session, privateKey, CKA_KEY_TYPE), CKK_EC);
    }
    EVP_PKEY_free(key);
}

}  // namespace
