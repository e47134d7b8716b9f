// Mechanisms, the operation dispatch and signing with the token's keys.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "host_keys.h"
#include "session_fixture.h"

namespace {

// Drives the module through its PKCS#11 functions to list mechanisms, sign and generate key pairs,
// and checks the signatures with OpenSSL against the token's certificates or the returned public
// keys. SigningTest supplies a logged-in session and the handles of two containers; its Sign runs
// C_SignInit and then Finish, which calls C_Sign once for the length and once for the bytes. The
// device object counts SKF calls, makes chosen ones fail and reports handles still open, so a test
// can tell a refusal made by the module from one made by the device. Generation changes the token,
// so the tests compare its contents before and after.
EVP_PKEY *CertificateKey(const std::string &der) {
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets this local one.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(der.data());
    X509 *certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    // X509_get_pubkey returns a reference of its own, so the key outlives the certificate freed
    // below. The caller frees it with EVP_PKEY_free; bytes that do not parse give nullptr.
    EVP_PKEY *key = certificate != nullptr ? X509_get_pubkey(certificate) : nullptr;
    X509_free(certificate);
    return key;
}

// Takes the two numbers as CKA_MODULUS and CKA_PUBLIC_EXPONENT return them; the caller frees the
// key.
EVP_PKEY *RsaKey(const std::string &modulus, const std::string &exponent) {
    return RsaPublicKeyOf(modulus, exponent);
}

// The private-key template of a token key pair, the only kind the device
// makes.
CK_BBOOL kTrue = CK_TRUE;
// The attribute holds a pointer to kTrue, not its value, so kTrue must live as long as this does.
// The length 1 is the size of a CK_BBOOL; the module refuses the flag at other widths, as a
// refusal row below shows for two bytes.
CK_ATTRIBUTE kTokenKey = {CKA_TOKEN, &kTrue, 1};

// A read-write session with the user logged in, and the token's private
// keys and certificates.
class SigningTest : public RwUserSessionTest {
protected:
    void SetUp() override {
        RwUserSessionTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the searches would run on a session that may not exist.
        if (HasFatalFailure()) return;
        privateKeys = FindClass(session, CKO_PRIVATE_KEY);  // container 2's first
        certificates = FindClass(session, CKO_CERTIFICATE);
        // The tests index both vectors with 0 and 1 without looking at their size.
        ASSERT_EQ(privateKeys.size(), 2u);
        ASSERT_EQ(certificates.size(), 2u);
    }
    // Signs data as it stands: CKM_RSA_PKCS pads but does not hash, so callers pass a DigestInfo.
    // The result code goes to rv if the caller wants it; when C_SignInit fails the returned
    // signature is empty.
    std::string Sign(CK_SESSION_HANDLE in, CK_OBJECT_HANDLE key, const std::string &data,
                     CK_RV *rv = nullptr) {
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        CK_RV result = p11->C_SignInit(in, &mechanism, key);
        std::string signature;
        if (result == CKR_OK) result = Finish(in, data, &signature);
        if (rv != nullptr) *rv = result;
        return signature;
    }
    // C_Sign as applications call it: the length first, then the signature.
    CK_RV Finish(CK_SESSION_HANDLE in, const std::string &data, std::string *signature) {
        // PKCS#11 takes input through a non-const pointer, hence the cast.
        CK_BYTE_PTR bytes = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data()));
        CK_ULONG length = 0;
        // A null buffer asks for the length only and leaves the operation active, so the next call
        // can finish it. Both calls need the same data.
        CK_RV rv = p11->C_Sign(in, bytes, data.size(), nullptr, &length);
        if (rv != CKR_OK) return rv;
        signature->resize(length);
        rv = p11->C_Sign(in, bytes, data.size(), reinterpret_cast<CK_BYTE_PTR>(signature->data()), &length);
        signature->resize(length);
        return rv;
    }
    // The one object of the class with the label; CK_INVALID_HANDLE (and a
    // failure) when there is not exactly one.
    CK_OBJECT_HANDLE Labelled(CK_OBJECT_CLASS objectClass, std::string label) {
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_LABEL, label.data(), label.size()}};
        std::vector<CK_OBJECT_HANDLE> found = Find(session, {search[0], search[1]});
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_EQ(found.size(), 1u) << label;
        return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
    }
    // Whether container 1's private key signs what container 1's certificate
    // verifies.
    bool ContainerOneKeyMatchesItsCertificate() {
        CK_OBJECT_HANDLE key = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_1");
        CK_OBJECT_HANDLE certificate = Labelled(CKO_CERTIFICATE, "QZ_PKCS11_1");
        std::string digestInfo = DigestInfo("container one");
        CK_RV rv;
        std::string signature = Sign(session, key, digestInfo, &rv);
        EVP_PKEY *certified = CertificateKey(Attribute(session, certificate, CKA_VALUE));
        // The order of the conditions keeps a failed signature or a null key away from
        // Pkcs1Verifies; EVP_PKEY_free accepts null.
        bool verifies =
            rv == CKR_OK && certified != nullptr && Pkcs1Verifies(certified, digestInfo, signature);
        EVP_PKEY_free(certified);
        return verifies;
    }
    // A new module lifecycle with a new session in the fixture's state.
    void Reload() {
        ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        Refresh();
        session = Open(CKF_RW_SESSION);
        LoginUser(session);
    }
    // Index 0 is container 2 with its 2048-bit key and index 1 is container 1 with its 1024-bit
    // key, in both vectors, so the same index pairs a key with its certificate.
    std::vector<CK_OBJECT_HANDLE> privateKeys, certificates;
};

TEST_F(SigningTest, MechanismListAndInformation) {
    using test_helpers::kModuleMechanismCount;
    using test_helpers::kModuleMechanisms;
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetMechanismList(1, nullptr, &count));
    EXPECT_EQ(count, kModuleMechanismCount);
    // Three spare entries, filled with a marker value, show whether the module writes past the end
    // of its list.
    CK_MECHANISM_TYPE list[kModuleMechanismCount + 3];
    for (CK_MECHANISM_TYPE &type : list) type = 0xAAAA;
    // One entry too few: the call must report the full count and write nothing, not even the
    // entries that would fit, so list[0] still holds the marker.
    count = kModuleMechanismCount - 1;
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL, p11->C_GetMechanismList(1, list, &count));
    EXPECT_EQ(count, kModuleMechanismCount);
    EXPECT_EQ(list[0], 0xAAAAu);
    count = std::size(list);
    ASSERT_CKR(CKR_OK, p11->C_GetMechanismList(1, list, &count));
    for (size_t i = 0; i < kModuleMechanismCount; i++) EXPECT_EQ(list[i], kModuleMechanisms[i]) << i;
    EXPECT_EQ(list[kModuleMechanismCount], 0xAAAAu);  // nothing written past the list
    // Both the slot and the count pointer are wrong here, and the pointer's error wins. The next
    // line, with a good pointer, gets the slot's error.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_GetMechanismList(kInvalidSlotId, list, nullptr));
    EXPECT_CKR(CKR_SLOT_ID_INVALID, p11->C_GetMechanismList(kZeroSlotId, list, &count));
    // Slot 2 exists but holds no token, so its error differs from that of an unknown slot, even
    // for a mere count.
    EXPECT_CKR(CKR_TOKEN_NOT_PRESENT, p11->C_GetMechanismList(2, nullptr, &count));

    // Every listed mechanism with its sizes and exactly the operations it carries out.
    const CK_FLAGS hashSign = CKF_HW | CKF_SIGN | CKF_VERIFY;
    // The sizes follow the mechanism's own unit: bits for RSA and the curve keys, bytes for SM1
    // and SM4 keys, and 0 for digests, which have no key. The rows stand in the order of
    // kModuleMechanisms, as the loop below compares both tables by index.
    const struct {
        CK_MECHANISM_TYPE type;
        CK_ULONG minSize, maxSize;
        CK_FLAGS flags;
    } rows[] = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
        {CKM_RSA_PKCS, 1024, 2048, CKF_HW | CKF_ENCRYPT | CKF_SIGN | CKF_VERIFY | CKF_VERIFY_RECOVER},
        {CKM_SHA1_RSA_PKCS, 1024, 2048, hashSign},
        {CKM_SHA256_RSA_PKCS, 1024, 2048, hashSign},
        {CKM_SHA384_RSA_PKCS, 1024, 2048, hashSign},
        {CKM_SHA512_RSA_PKCS, 1024, 2048, hashSign},
        {CKM_EC_KEY_PAIR_GEN, 256, 256, CKF_HW | CKF_GENERATE_KEY_PAIR},
        {CKM_SM1_KEY_GEN, 16, 16, CKF_HW | CKF_GENERATE},
        {CKM_SM1_ECB, 16, 16, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT},
        {CKM_SM1_CBC, 16, 16, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT},
        {CKM_SM4_KEY_GEN, 16, 16, CKF_HW | CKF_GENERATE},
        {CKM_SM4_ECB, 16, 16, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT},
        {CKM_SM4_CBC, 16, 16, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT},
        {CKM_SM2, 256, 256, hashSign},
        {CKM_SM2_SM3, 256, 256, hashSign},
        {CKM_SM3, 0, 0, CKF_HW | CKF_DIGEST},
        {CKM_SHA_1, 0, 0, CKF_HW | CKF_DIGEST},
        {CKM_SHA256, 0, 0, CKF_HW | CKF_DIGEST},
    };
    // Fatal, because the loop indexes both tables with one counter and would run past the shorter
    // one.
    ASSERT_EQ(std::size(rows), kModuleMechanismCount);
    CK_MECHANISM_INFO info;
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].type, kModuleMechanisms[i]);
        ASSERT_CKR(CKR_OK, p11->C_GetMechanismInfo(1, rows[i].type, &info));
        EXPECT_EQ(info.ulMinKeySize, rows[i].minSize);
        EXPECT_EQ(info.ulMaxKeySize, rows[i].maxSize);
        EXPECT_EQ(info.flags, rows[i].flags);
    }
    ASSERT_CKR(CKR_OK, p11->C_GetMechanismInfo(1, CKM_RSA_PKCS, &info));
    // The sum is CKF_HW 0x1, CKF_ENCRYPT 0x100, CKF_SIGN 0x800, CKF_VERIFY 0x2000 and
    // CKF_VERIFY_RECOVER 0x4000. The number is written out so that a wrong flag constant in the
    // headers would show too.
    EXPECT_EQ(info.flags, 0x6901u);  // the raw flags, without CKF_DECRYPT (0x200)
    EXPECT_CKR(CKR_TOKEN_NOT_PRESENT, p11->C_GetMechanismInfo(2, CKM_SHA_1, &info));
    // CKM_SHA512 is missing as a digest although CKM_SHA512_RSA_PKCS is listed: signing with a
    // hash does not imply that the hash is offered alone.
    for (CK_MECHANISM_TYPE absent : {CKM_ECDSA, CKM_SHA224_RSA_PKCS, CKM_SHA512, CKM_RSA_PKCS_PSS})
        EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_GetMechanismInfo(1, absent, &info)) << absent;
    ClearTrace();
    p11->C_GetMechanismInfo(1, CKM_SM1_ECB, &info);
    // The trace prints the type in decimal and unsigned. The value lies above 0x7FFFFFFF, so a
    // signed 32-bit format would print a negative number.
    EXPECT_NE(Trace().find("C_GetMechanismInfo() begin.\ntype: 2147483921\n"), std::string::npos);
}

TEST_F(SigningTest, EachContainersKeySignsAndTheCertificateVerifies) {
    for (size_t k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        // The text differs in each round, so a signature left from the first could not verify in
        // the second.
        std::string digestInfo = DigestInfo("message " + std::to_string(k));
        CK_RV rv;
        std::string signature = Sign(session, privateKeys[k], digestInfo, &rv);
        ASSERT_CKR(CKR_OK, rv);
        // A signature is as long as the modulus: 2048 bits give 256 bytes for container 2, 1024
        // bits give 128 for container 1.
        EXPECT_EQ(signature.size(), k == 0 ? 256u : 128u);
        EVP_PKEY *key = CertificateKey(Attribute(session, certificates[k], CKA_VALUE));
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(Pkcs1Verifies(key, digestInfo, signature));
        EVP_PKEY_free(key);
    }
    // The operation ended with the signature.
    CK_BYTE data[1] = {0};
    CK_ULONG length = 0;
    // Even a request for the length needs an active operation, so this shows the end of the last
    // one without producing a signature.
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_Sign(session, data, 1, nullptr, &length));
    // The module opens the application and the container for each signature and has to close both
    // afterwards; a leak would show here as a count above 0.
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
}

TEST_F(SigningTest, InterleavedSessionsEachSignWithTheirOwnKey) {
    CK_SESSION_HANDLE other = Open();
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &mechanism, privateKeys[1]));  // container 1
    // The second init comes before the first operation is finished, and the second session
    // finishes first. If the module kept one key for all sessions, at least one of the two
    // signatures would fail against its certificate.
    ASSERT_CKR(CKR_OK, p11->C_SignInit(other, &mechanism, privateKeys[0]));    // container 2
    std::string digestInfo = DigestInfo("interleaved"), mine, theirs;
    ASSERT_CKR(CKR_OK, Finish(other, digestInfo, &theirs));
    ASSERT_CKR(CKR_OK, Finish(session, digestInfo, &mine));
    EVP_PKEY *first = CertificateKey(Attribute(session, certificates[1], CKA_VALUE));
    EVP_PKEY *second = CertificateKey(Attribute(session, certificates[0], CKA_VALUE));
    // The signature of session belongs to container 1, whose certificate has index 1, and that of
    // other to container 2 with index 0.
    EXPECT_TRUE(Pkcs1Verifies(first, digestInfo, mine));
    EXPECT_TRUE(Pkcs1Verifies(second, digestInfo, theirs));
    EVP_PKEY_free(first);
    EVP_PKEY_free(second);
}

// A signature buffer shorter than the key's modulus: CKR_BUFFER_TOO_SMALL
// with the modulus size, known without asking the device; the operation goes
// on and a buffer of that size gets a signature the certificate verifies.
TEST_F(SigningTest, ShortSignatureBuffersGetTheModulusSize) {
    const struct {
        const char *what;
        size_t key;  // index in privateKeys (container 2's first)
        CK_ULONG modulus;
    } cases[] = {{"RSA-2048 of container 2", 0, 256}, {"RSA-1024 of container 1", 1, 128}};
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    std::string digestInfo = DigestInfo("short buffers");
    CK_BYTE_PTR data = reinterpret_cast<CK_BYTE_PTR>(digestInfo.data());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &rsa, privateKeys[c.key]));
        // The count is taken after C_SignInit and compared after the short buffers, so it covers
        // just the calls that must be answered without the device.
        ULONG signatures = device.callCount("SKF_RSASignData");
        std::string signature(c.modulus, '\0');
        CK_BYTE_PTR buffer = reinterpret_cast<CK_BYTE_PTR>(signature.data());
        // The buffer is not null, which makes these real signing attempts and not length requests;
        // those would return CKR_OK. For the 2048-bit key the lengths tried are 0, 1 and 255, the
        // last being one byte short.
        for (CK_ULONG given : {CK_ULONG(0), CK_ULONG(1), c.modulus - 1}) {
            // C_Sign overwrites the length with the size it needs, so each attempt starts from its
            // own copy.
            CK_ULONG length = given;
            EXPECT_CKR(CKR_BUFFER_TOO_SMALL, p11->C_Sign(session, data, digestInfo.size(), buffer, &length))
                << given;
            EXPECT_EQ(length, c.modulus) << given;
        }
        EXPECT_EQ(device.callCount("SKF_RSASignData"), signatures);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
        CK_ULONG length = c.modulus;
        // No new C_SignInit comes before this: CKR_BUFFER_TOO_SMALL must have kept the operation
        // alive, unlike other errors, which end it.
        ASSERT_CKR(CKR_OK, p11->C_Sign(session, data, digestInfo.size(), buffer, &length));
        EXPECT_EQ(length, c.modulus);
        EVP_PKEY *certified = CertificateKey(Attribute(session, certificates[c.key], CKA_VALUE));
        ASSERT_NE(certified, nullptr);
        EXPECT_TRUE(Pkcs1Verifies(certified, digestInfo, signature));
        EVP_PKEY_free(certified);
        // The signature ended the operation.
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED,
                   p11->C_Sign(session, data, digestInfo.size(), buffer, &length));
    }
}

TEST_F(SigningTest, DispatchRules) {
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    CK_BYTE data[4] = {1, 2, 3, 4};
    CK_ULONG length = 0;
    // Only a container's RSA private key signs: a public key, a certificate
    // or a data object as the key is refused at the init, and starts
    // nothing; a private key whose CKA_SIGN says no cannot sign.
    CK_OBJECT_HANDLE publicKey = FindClass(session, CKO_PUBLIC_KEY)[0];
    // Compared after the refused inits, to show that none of them led to a signature on the
    // device.
    ULONG signatures = device.callCount("SKF_RSASignData");
    for (CK_OBJECT_HANDLE notAPrivateKey :
         {publicKey, FindClass(session, CKO_CERTIFICATE)[0], FindClass(session, CKO_DATA)[0]}) {
        EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, p11->C_SignInit(session, &rsa, notAPrivateKey));
        // An update reports a missing operation only if the refused init left nothing behind; a
        // half-started one would give another code.
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_SignUpdate(session, data, 4));
    }
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE noSigning = {CKA_SIGN, &no, 1};
    // The permission is read at each C_SignInit, so the change works at once. It is set back
    // below, and that call must succeed as well.
    ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(session, privateKeys[1], &noSigning, 1));
    EXPECT_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED, p11->C_SignInit(session, &rsa, privateKeys[1]));
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE signing = {CKA_SIGN, &yes, 1};
    ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(session, privateKeys[1], &signing, 1));
    EXPECT_EQ(device.callCount("SKF_RSASignData"), signatures);
    // Room for the 2048-bit key of privateKeys[0], whose signatures take 256 bytes.
    CK_BYTE signature[256];
    length = sizeof signature;
    ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &rsa, privateKeys[0]));
    // Raw RSA signs in one call only: an update is refused as a function the
    // mechanism does not offer (clients then sign in one call), and the
    // refusal ends the operation.
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_SignUpdate(session, data, 4));
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_SignFinal(session, signature, &length));

    CK_SESSION_HANDLE other = Open();
    // The calls run while this array is being initialised, from top to bottom, and only their
    // results are stored. They share the session other, so each has to fail without leaving an
    // operation that would disturb the next.
    const struct {
        const char *what;
        CK_RV result;
    } cases[] = {
        {"decrypt with RSA", p11->C_DecryptInit(other, &rsa, privateKeys[0])},
        {"verify final", p11->C_VerifyFinal(other, signature, 4)},
        {"verify with a private key", p11->C_VerifyInit(other, &rsa, privateKeys[0])},
        {"sign recover", p11->C_SignRecoverInit(other, &rsa, privateKeys[0])},
        {"verify recover", p11->C_VerifyRecover(other, signature, 4, nullptr, &length)},
        {"digest key", p11->C_DigestKey(other, publicKey)},
        {"wrap", p11->C_WrapKey(other, &rsa, publicKey, publicKey, nullptr, &length)},
        {"derive", p11->C_DeriveKey(other, &rsa, publicKey, nullptr, 0, &publicKey)},
        {"unknown mechanism",
         [&] {
             // The mechanism needs an address during the call, so a lambda that is called on the
             // spot gives it a place to live inside the initialiser.
             CK_MECHANISM des = {CKM_DES_ECB, nullptr, 0};
             return p11->C_EncryptInit(other, &des, publicKey);
         }()},
        {"private key while public", p11->C_SignInit(other, &rsa, 99)},
    };
    // Matched with cases by position, so a row added to one table needs its partner at the same
    // index in the other. For example index 2, verifying with a private key, expects
    // CKR_KEY_TYPE_INCONSISTENT: the mechanism is fine and the key's class is not.
    const CK_RV expected[] = {CKR_MECHANISM_INVALID,         CKR_OPERATION_NOT_INITIALIZED,
                              CKR_KEY_TYPE_INCONSISTENT,     CKR_MECHANISM_INVALID,
                              CKR_OPERATION_NOT_INITIALIZED, CKR_OPERATION_NOT_INITIALIZED,
                              CKR_MECHANISM_INVALID,         CKR_MECHANISM_INVALID,
                              CKR_MECHANISM_INVALID,         CKR_KEY_HANDLE_INVALID};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_CKR(expected[i], cases[i].result) << cases[i].what;
    // Raw RSA verification is single-part only.
    ASSERT_CKR(CKR_OK, p11->C_VerifyInit(other, &rsa, publicKey));
    // As with signing, the refused update ends the operation, so the C_VerifyFinal after it finds
    // none.
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_VerifyUpdate(other, data, 4));
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_VerifyFinal(other, data, 4));
    // A null mechanism is reported before the zero key handles are looked at.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_WrapKey(other, nullptr, 0, 0, nullptr, &length));
    // Session 99 does not exist and the length pointer is null: the argument error comes first.
    // With a valid pointer the next line gets the session error.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_Sign(99, data, 4, nullptr, nullptr));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_Sign(99, data, 4, nullptr, &length));
}

TEST_F(SigningTest, PrivateKeysNeedTheUser) {
    CK_SESSION_HANDLE other = Open(0);
    // In PKCS#11 the login belongs to the token and not to one session, so logging out through
    // session also takes the user away from other.
    ASSERT_CKR(CKR_OK, p11->C_Logout(session));
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    // Without the user a private object is hidden, so its handle is reported as unknown and not as
    // forbidden.
    EXPECT_CKR(CKR_KEY_HANDLE_INVALID, p11->C_SignInit(other, &rsa, privateKeys[0]));
    LoginUser(other);
    // The handle from before the logout works again, so the module must not renumber its private
    // objects when the user leaves and returns.
    EXPECT_CKR(CKR_OK, p11->C_SignInit(other, &rsa, privateKeys[0]));
}

TEST_F(SigningTest, EcdsaIsNoMechanismOfTheModule) {
    CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = FindClass(session, CKO_PUBLIC_KEY)[0];
    // The key is an RSA key, which would not suit ECDSA either; the mechanism's error has to win
    // over one about the key.
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_SignInit(session, &ecdsa, privateKeys[0]));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_VerifyInit(session, &ecdsa, publicKey));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_EncryptInit(session, &ecdsa, publicKey));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_DecryptInit(session, &ecdsa, privateKeys[0]));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_VerifyRecoverInit(session, &ecdsa, publicKey));
    CK_BYTE data[4] = {0};
    CK_ULONG length = 64;
    // None of the refused inits may have left an operation behind, neither for signing nor for
    // verifying.
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_Sign(session, data, 4, data, &length));
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_Verify(session, data, 4, data, 4));
}

TEST_F(SigningTest, EveryDeviceCallOfASignatureMayFail) {
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    std::string digestInfo = DigestInfo("faults");
    // The key's container is opened by the name the load recorded, without
    // its list.
    for (const char *function :
         {"SKF_EnumApplication", "SKF_OpenApplication", "SKF_OpenContainer", "SKF_RSASignData"}) {
        SCOPED_TRACE(function);
        // The init precedes the armed fault, so that it is C_Sign that meets it. The key is the
        // 1024-bit one of container 1, which is why the signature buffer holds 128 bytes.
        ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &rsa, privateKeys[1]));
        device.failCall(function, 1, SAR_FAIL);
        CK_BYTE signature[128];
        CK_ULONG length = sizeof signature;
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(digestInfo.data()),
                                                  digestInfo.size(), signature, &length));
        // The later the failing call, the more there is to close: when SKF_RSASignData fails, both
        // the container and the application are already open.
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        // The failure ended the operation; a new one signs.
        length = sizeof signature;
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED,
                   p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(digestInfo.data()), digestInfo.size(),
                               signature, &length));
        ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &rsa, privateKeys[1]));
        std::string good;
        // Signing succeeds without the fault being cleared, so it hit one call only and the module
        // kept no damage from it.
        ASSERT_CKR(CKR_OK, Finish(session, digestInfo, &good));
        EXPECT_EQ(good.size(), 128u);
    }
}

TEST_F(SigningTest, GeneratedKeyPairsSignInContainerOne) {
    // Both lengths the device makes are tried in one module lifetime, so the second generation has
    // to work with the first pair already on the token.
    for (CK_ULONG bits : {1024ul, 2048ul}) {
        SCOPED_TRACE(bits);
        CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        // The template asks for a data object, yet the call succeeds and the key reports
        // CKO_PRIVATE_KEY below: the module sets the class itself and does not take it from the
        // template.
        CK_OBJECT_CLASS wrongClass = CKO_DATA;
        CK_BYTE label[] = {'g', 'e', 'n'};
        CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_LABEL, label, 3}};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE privateTemplate[] = {
            {CKA_CLASS, &wrongClass, sizeof wrongClass}, {CKA_LABEL, label, 3}, {CKA_TOKEN, &yes, 1}};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &generator, publicTemplate, 2, privateTemplate, 3,
                                                  &publicKey, &privateKey));
        std::string modulus = Attribute(session, publicKey, CKA_MODULUS);
        std::string exponent = Attribute(session, publicKey, CKA_PUBLIC_EXPONENT);
        // The modulus has no leading zero byte: 1024 bits give 128 bytes and 2048 bits give 256.
        EXPECT_EQ(modulus.size(), bits / 8);
        // The exponent is 65537. The length 3 is given because a zero byte in the middle would
        // otherwise end the string after one byte.
        EXPECT_EQ(exponent, std::string("\x01\x00\x01", 3));
        EXPECT_EQ(Attribute(session, privateKey, CKA_MODULUS), modulus);
        EXPECT_EQ(UlongAttribute(session, privateKey, CKA_CLASS), CKO_PRIVATE_KEY);
        EXPECT_EQ(UlongAttribute(session, privateKey, CKA_KEY_TYPE), CKK_RSA);
        EXPECT_EQ(Attribute(session, publicKey, CKA_LOCAL), std::string(1, CK_TRUE));
        std::string digestInfo = DigestInfo("generated");
        CK_RV rv;
        std::string signature = Sign(session, privateKey, digestInfo, &rv);
        ASSERT_CKR(CKR_OK, rv);
        // The check uses a key built from the returned attributes, which proves that the public
        // half the module reports belongs to the private key on the device.
        EVP_PKEY *key = RsaKey(modulus, exponent);
        EXPECT_TRUE(Pkcs1Verifies(key, digestInfo, signature));
        EVP_PKEY_free(key);
    }
}

TEST_F(SigningTest, KeyGenerationRefusalsLeaveTheStoreAsItWas) {
    // Taken before the first refused call and compared at the very end, so one object left by any
    // of them is noticed.
    size_t before = Find(session).size();
    CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ULONG generations = device.callCount("SKF_GenRSAKeyPair");
    // The lengths are refused with two codes: 512 as a function not supported, 1536 and 4096 as a
    // template that does not fit. Callers can see the difference, so keep them apart.
    const struct {
        CK_ULONG bits;
        CK_RV expected;
    } sizes[] = {{512, CKR_FUNCTION_NOT_SUPPORTED},
                 {1536, CKR_TEMPLATE_INCONSISTENT},
                 {4096, CKR_TEMPLATE_INCONSISTENT}};
    for (const auto &size : sizes) {
        CK_ULONG bits = size.bits;
        CK_ATTRIBUTE publicTemplate = {CKA_MODULUS_BITS, &bits, sizeof bits};
        EXPECT_CKR(size.expected, p11->C_GenerateKeyPair(session, &generator, &publicTemplate, 1, &kTokenKey,
                                                         1, &publicKey, &privateKey));
    }
    // Here no length is given at all, which is incomplete and not inconsistent; the private
    // template is good, so it cannot be the cause.
    EXPECT_CKR(CKR_TEMPLATE_INCOMPLETE, p11->C_GenerateKeyPair(session, &generator, nullptr, 0, &kTokenKey, 1,
                                                               &publicKey, &privateKey));
    // The module itself checks the size, so up to this point the device has not been asked to
    // generate anything.
    EXPECT_EQ(device.callCount("SKF_GenRSAKeyPair"), generations);
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE publicTemplate = {CKA_MODULUS_BITS, &bits, sizeof bits};
    // Every device call of a generation failing in turn: no container is
    // left half made, and the token is as it was (its containers, keys and
    // certificates as the software token lists them).
    const std::string tokenBefore = Softskf({"list", "DEV1"}).out;
    std::string label = "never made";
    // The token flag is needed to get past the template checks and reach the device calls that are
    // to fail.
    const CK_ATTRIBUTE labelled[] = {kTokenKey, {CKA_LABEL, label.data(), label.size()}};
    CK_BYTE curve[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    CK_ATTRIBUTE sm2Template = {CKA_EC_PARAMS, curve, sizeof curve};
    // Names the generating call for each mechanism, as it is the one step in which the two
    // sequences differ; it becomes the last entry of the list of functions below.
    const struct {
        CK_MECHANISM mechanism;
        CK_ATTRIBUTE *publicTemplate;
        const char *generation;
    } generators[] = {{generator, &publicTemplate, "SKF_GenRSAKeyPair"},
                      {{CKM_EC_KEY_PAIR_GEN, nullptr, 0}, &sm2Template, "SKF_GenECCKeyPair"}};
    for (const auto &made : generators) {
        // The hardest case is the last: when the generation fails, SKF_CreateContainer has already
        // succeeded, and the module has to remove the new container again for the listing to
        // match.
        for (const char *function : {"SKF_EnumApplication", "SKF_OpenApplication", "SKF_EnumContainer",
                                     "SKF_CreateContainer", made.generation}) {
            SCOPED_TRACE(function);
            const ULONG calls = device.callCount(function);
            device.failCall(function, 1, SAR_FAIL);
            // The table is const and the function takes a non-const pointer, so it gets a copy.
            CK_MECHANISM mechanism = made.mechanism;
            EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_GenerateKeyPair(session, &mechanism, made.publicTemplate, 1,
                                                                 const_cast<CK_ATTRIBUTE *>(labelled), 2,
                                                                 &publicKey, &privateKey));
            // Clears the fault, so that one that was never met cannot strike in the next round.
            device.failCall(function, 0, 0);
            // Other causes also give CKR_GENERAL_ERROR; the higher count shows that the module
            // really reached the function meant to fail.
            EXPECT_GT(device.callCount(function), calls) << "the call was never made";
            EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
            EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
            // The software token's own listing is compared, since the module's object list could
            // look right while a container stayed behind on the device.
            EXPECT_EQ(Softskf({"list", "DEV1"}).out, tokenBefore);
        }
    }
    CK_MECHANISM sm1 = {CKM_SM1_ECB, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    // The module knows CKM_SM1_ECB, but only for encryption and decryption, so it is refused as a
    // generator in the same way as an unknown mechanism.
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_GenerateKey(session, &sm1, nullptr, 0, &key));
    // With both the session and the mechanism wrong, the session is reported.
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GenerateKey(99, &sm1, nullptr, 0, &key));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_GenerateKeyPair(session, &sm1, &publicTemplate, 1, nullptr, 0,
                                                             &publicKey, &privateKey));
    EXPECT_EQ(Find(session).size(), before);
}

TEST_F(SigningTest, Sm2KeyPairGeneration) {
    CK_MECHANISM generator = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_BYTE curve[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    CK_ATTRIBUTE publicTemplate = {CKA_EC_PARAMS, curve, sizeof curve};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &generator, &publicTemplate, 1, &kTokenKey, 1,
                                              &publicKey, &privateKey));
    // CKA_EC_POINT: the DER OCTET STRING of the uncompressed point.
    std::string point = Attribute(session, publicKey, CKA_EC_POINT);
    // Two bytes of DER header, one byte for the point format and two coordinates of 32 bytes make
    // 67.
    ASSERT_EQ(point.size(), 67u);
    // 0x04 is the OCTET STRING tag, 0x41 the length 65 and the second 0x04 marks an uncompressed
    // point.
    EXPECT_EQ(point.substr(0, 3), std::string("\x04\x41\x04", 3));
    EXPECT_EQ(Attribute(session, privateKey, CKA_EC_PARAMS),
              std::string(reinterpret_cast<char *>(curve), sizeof curve));
    EXPECT_EQ(Attribute(session, privateKey, CKA_EC_POINT), point);
    EXPECT_EQ(UlongAttribute(session, publicKey, CKA_KEY_TYPE), CKK_EC);
    // Both keys carry the identifier of the new point, not the RSA
    // certificate's of container 1.
    std::string id = Attribute(session, publicKey, CKA_ID);
    // The template gives no identifier, so the module supplies one, and both halves must share it
    // for clients that pair keys by CKA_ID.
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(Attribute(session, privateKey, CKA_ID), id);
    for (CK_OBJECT_HANDLE certificate : certificates) EXPECT_NE(Attribute(session, certificate, CKA_ID), id);
    // A cut identifier is no curve the device knows.
    publicTemplate.ulValueLen = 9;
    // Only the length changes, from 10 to 9 bytes, so the bytes alone cannot decide: the whole
    // value has to be compared together with its length.
    EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, p11->C_GenerateKeyPair(session, &generator, &publicTemplate, 1,
                                                                 &kTokenKey, 1, &publicKey, &privateKey));
}

// A generation replaces container 1's signing pair. It is refused, and the
// device is not asked, unless the private key is to be a token object and
// (for EC) the curve is SM2: a session key or a P-256 key must never take
// the place of the container's key.
TEST_F(SigningTest, RefusedGenerationsLeaveTheDeviceUntouched) {
    CK_ULONG bits = 1024;
    CK_BBOOL no = CK_FALSE;
    // The first byte alone reads as CK_TRUE, so code that looked at it without checking the length
    // would accept the flag.
    CK_BYTE wideTrue[2] = {CK_TRUE, 0};
    CK_BYTE sm2[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_BYTE p384[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
    // These attributes and their copies in the table point to the locals above, which therefore
    // have to outlive the loop.
    const CK_ATTRIBUTE modulusBits = {CKA_MODULUS_BITS, &bits, sizeof bits};
    const CK_ATTRIBUTE sessionKey = {CKA_TOKEN, &no, 1}, wideTokenFlag = {CKA_TOKEN, wideTrue, 2};
    const CK_ATTRIBUTE sm2Curve = {CKA_EC_PARAMS, sm2, sizeof sm2},
                       p256Curve = {CKA_EC_PARAMS, p256, sizeof p256},
                       p384Curve = {CKA_EC_PARAMS, p384, sizeof p384};
    struct REFUSAL {
        const char *what;
        CK_MECHANISM_TYPE mechanism;
        std::vector<CK_ATTRIBUTE> publicTemplate, privateTemplate;
        CK_RV expected;
    };
    // A token flag in the public template does not count for the private key, as the third row
    // shows. The last row has a good private template, so the missing curve alone decides, and the
    // code is CKR_TEMPLATE_INCOMPLETE.
    const REFUSAL refusals[] = {
        {"RSA, no private template", CKM_RSA_PKCS_KEY_PAIR_GEN, {modulusBits}, {}, CKR_TEMPLATE_INCONSISTENT},
        {"RSA, session private key",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {modulusBits},
         {sessionKey},
         CKR_TEMPLATE_INCONSISTENT},
        {"RSA, token public key only",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {modulusBits, kTokenKey},
         {sessionKey},
         CKR_TEMPLATE_INCONSISTENT},
        {"RSA, CKA_TOKEN of two bytes",
         CKM_RSA_PKCS_KEY_PAIR_GEN,
         {modulusBits},
         {wideTokenFlag},
         CKR_TEMPLATE_INCONSISTENT},
        {"SM2, no private template", CKM_EC_KEY_PAIR_GEN, {sm2Curve}, {}, CKR_TEMPLATE_INCONSISTENT},
        {"SM2, session private key",
         CKM_EC_KEY_PAIR_GEN,
         {sm2Curve},
         {sessionKey},
         CKR_TEMPLATE_INCONSISTENT},
        {"P-256", CKM_EC_KEY_PAIR_GEN, {p256Curve}, {kTokenKey}, CKR_TEMPLATE_INCONSISTENT},
        {"P-384", CKM_EC_KEY_PAIR_GEN, {p384Curve}, {kTokenKey}, CKR_TEMPLATE_INCONSISTENT},
        {"EC without a curve", CKM_EC_KEY_PAIR_GEN, {}, {kTokenKey}, CKR_TEMPLATE_INCOMPLETE},
    };
    const size_t objectsBefore = Find(session).size();
    for (const REFUSAL &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // The two counters are added so that a generation of the wrong kind would be noticed as
        // well.
        ULONG generations = device.callCount("SKF_GenRSAKeyPair") + device.callCount("SKF_GenECCKeyPair");
        std::vector<CK_ATTRIBUTE> publicTemplate = refusal.publicTemplate,
                                  privateTemplate = refusal.privateTemplate;
        CK_MECHANISM generator = {refusal.mechanism, nullptr, 0};
        // Started at the invalid handle so that the checks below can tell whether a refused call
        // wrote a handle.
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
        EXPECT_CKR(refusal.expected, p11->C_GenerateKeyPair(session, &generator, publicTemplate.data(),
                                                            publicTemplate.size(), privateTemplate.data(),
                                                            privateTemplate.size(), &publicKey, &privateKey));
        EXPECT_EQ(publicKey, CK_INVALID_HANDLE);
        EXPECT_EQ(privateKey, CK_INVALID_HANDLE);
        EXPECT_EQ(device.callCount("SKF_GenRSAKeyPair") + device.callCount("SKF_GenECCKeyPair"), generations);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        EXPECT_EQ(Find(session).size(), objectsBefore);
        // Comes last because it signs and so opens handles of its own; the object count alone
        // would not show a key that was swapped in place.
        EXPECT_TRUE(ContainerOneKeyMatchesItsCertificate());
    }
    // The same SM2 request as a token key pair is made.
    CK_MECHANISM generator = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_ATTRIBUTE publicTemplate = sm2Curve;
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    // The counterpart to the refusals: with the token flag the same curve is accepted, so the SM2
    // rows failed for the flag and not for the curve.
    EXPECT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &generator, &publicTemplate, 1, &kTokenKey, 1,
                                              &publicKey, &privateKey));
}

// A generated pair goes to a new container and takes the identifier of its
// own public key, whatever the template asks. The containers that held
// certified keys are untouched: container 1's key still signs what its
// certificate verifies, and its objects keep their identifier, in this
// process and in the next, where the new pair is container 3.
TEST_F(SigningTest, AGeneratedPairLeavesTheCertifiedKeysAsTheyWere) {
    const std::string tokenBefore = Softskf({"list", "DEV1"}).out;
    CK_OBJECT_HANDLE oldCertificate = Labelled(CKO_CERTIFICATE, "QZ_PKCS11_1");
    const CK_OBJECT_HANDLE oldKey = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_1");
    const std::string oldId = Attribute(session, oldCertificate, CKA_ID);
    const std::string oldDer = Attribute(session, oldCertificate, CKA_VALUE);
    // Fatal, because the comparisons below would prove little if the old objects had no identifier
    // to keep.
    ASSERT_EQ(oldId.size(), 20u);
    ASSERT_EQ(Attribute(session, oldKey, CKA_ID), oldId);
    const std::string secondId = Attribute(session, Labelled(CKO_CERTIFICATE, "QZ_PKCS11_2"), CKA_ID);

    CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    // Nine bytes long, so it cannot be mistaken for the 20-byte identifier the module assigns.
    std::string asked = "my own id";
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_ID, asked.data(), asked.size()}};
    CK_ATTRIBUTE privateTemplate[] = {kTokenKey, {CKA_ID, asked.data(), asked.size()}};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &generator, publicTemplate, 2, privateTemplate, 2,
                                              &publicKey, &privateKey));
    const std::string newId = Attribute(session, publicKey, CKA_ID);
    EXPECT_EQ(newId.size(), 20u);
    EXPECT_EQ(Attribute(session, privateKey, CKA_ID), newId);
    EXPECT_NE(newId, oldId);
    EXPECT_EQ(Attribute(session, oldCertificate, CKA_ID), oldId);
    EXPECT_EQ(Attribute(session, oldKey, CKA_ID), oldId);
    // The old containers are on the device as they were; one more holds the
    // new pair.
    const std::string tokenAfter = Softskf({"list", "DEV1"}).out;
    // Cuts the listing before its first file entry, leaving the part with the containers.
    // Comparing it as a prefix allows a new container after the old ones but no change to them or
    // their order.
    const std::string containers = tokenBefore.substr(0, tokenBefore.find("    file "));
    EXPECT_EQ(tokenAfter.substr(0, containers.size()), containers);
    EXPECT_NE(tokenAfter.find("container QZ_KEY_"), std::string::npos) << tokenAfter;
    const std::string modulus = Attribute(session, publicKey, CKA_MODULUS);
    const std::string exponent = Attribute(session, publicKey, CKA_PUBLIC_EXPONENT);
    std::string digestInfo = DigestInfo("new pair");
    CK_RV rv;
    std::string signature = Sign(session, privateKey, digestInfo, &rv);
    ASSERT_CKR(CKR_OK, rv);
    EVP_PKEY *returned = RsaKey(modulus, exponent);
    EVP_PKEY *certified = CertificateKey(oldDer);
    EXPECT_TRUE(Pkcs1Verifies(returned, digestInfo, signature));
    // Without this a signature made by the old key could go unnoticed, had the module also
    // returned the old modulus.
    EXPECT_FALSE(Pkcs1Verifies(certified, digestInfo, signature));
    // The certified key signs as before.
    std::string oldSignature = Sign(session, oldKey, digestInfo, &rv);
    ASSERT_CKR(CKR_OK, rv);
    // The same data signed by both keys has to verify under different public keys, so each handle
    // still leads to its own container.
    EXPECT_TRUE(Pkcs1Verifies(certified, digestInfo, oldSignature));
    EVP_PKEY_free(returned);
    EVP_PKEY_free(certified);

    // The next load shows the new pair as container 3 with the identifier
    // and modulus the generation gave it, and the others as they were.
    Reload();
    // Handles from before the reload are not used again; the new pair is found by the label that
    // its container number gives it. The strings saved earlier stay valid, being copies.
    CK_OBJECT_HANDLE loadedKey = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_3");
    EXPECT_EQ(Attribute(session, loadedKey, CKA_ID), newId);
    EXPECT_EQ(Attribute(session, loadedKey, CKA_MODULUS), modulus);
    EXPECT_EQ(Attribute(session, Labelled(CKO_CERTIFICATE, "QZ_PKCS11_1"), CKA_ID), oldId);
    EXPECT_EQ(Attribute(session, Labelled(CKO_CERTIFICATE, "QZ_PKCS11_1"), CKA_VALUE), oldDer);
    EXPECT_EQ(Attribute(session, Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_1"), CKA_ID), oldId);
    // Container 2 took no part in the generation, but its numbering and identifiers could shift
    // when the load meets a third container, so it is checked too.
    EXPECT_EQ(Attribute(session, Labelled(CKO_CERTIFICATE, "QZ_PKCS11_2"), CKA_ID), secondId);
    EXPECT_EQ(Attribute(session, Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_2"), CKA_ID), secondId);
}

TEST_F(SigningTest, GenerateKeyPairTrace) {
    CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE publicTemplate = {CKA_MODULUS_BITS, &bits, sizeof bits};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    // Drops what SetUp traced, so the lines found below come from this generation.
    ClearTrace();
    ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &generator, &publicTemplate, 1, &kTokenKey, 1,
                                              &publicKey, &privateKey));
    char line[128];
    // Built after the call, since the handles are known only then. A CK_ULONG is an unsigned long,
    // which %lu prints.
    snprintf(line, sizeof line, "C_GenerateKeyPair(): public key handle: %lu   private key handle: %lu\n\n",
             publicKey, privateKey);
    EXPECT_NE(Trace().find(line), std::string::npos) << Trace();
    char dump[128];
    // 0x121 is CKA_MODULUS_BITS, the one attribute of the public template. The length is taken
    // from sizeof because a CK_ULONG has 8 bytes on 64-bit Linux and 4 on 32-bit.
    snprintf(dump, sizeof dump, "\tTemplate detail:\n\ttemplate 0:\n\ttype: 0x121\n\tlength: 0x%x\n",
             static_cast<unsigned>(sizeof(CK_ULONG)));
    EXPECT_NE(Trace().find(dump), std::string::npos);
}

}  // namespace
