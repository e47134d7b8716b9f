// RSA with the token's keys and public keys: hashing signatures made on the
// device, verification, verify-recover and encryption with a public key on
// the host, and the SHA digests.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "session_fixture.h"

namespace {

// The function pointers of p11 take non-const byte pointers, so the const is cast away. The result
// points into `text` itself: a temporary string is good until the end of the full expression it
// appears in, and a string used as an output buffer must already have its size and must not be a
// const object.
CK_BYTE_PTR BytesIn(const std::string &text) {
    return reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(text.data()));
}

// The hashing mechanisms and the hash OpenSSL checks their signatures with.
const struct HASHING {
    // `type` goes to the module and `hash` to OpenSSL, so the two of one row must stand for the
    // same hash or OpensslVerifies rejects a good signature. `hash` is kept as a function and
    // called where the digest is needed.
    CK_MECHANISM_TYPE type;
    const char *name;
    const EVP_MD *(*hash)();
} kHashings[] = {
    {CKM_SHA1_RSA_PKCS, "SHA1", EVP_sha1},
    {CKM_SHA256_RSA_PKCS, "SHA256", EVP_sha256},
    {CKM_SHA384_RSA_PKCS, "SHA384", EVP_sha384},
    {CKM_SHA512_RSA_PKCS, "SHA512", EVP_sha512},
};

// d2i_X509 moves the pointer it is given past what it has read, hence the local `bytes`. The key
// holds its own reference and outlives the freed certificate; the caller frees it with
// EVP_PKEY_free. DER that does not parse gives nullptr, and X509_free accepts that null too.
EVP_PKEY *CertificateKey(const std::string &der) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(der.data());
    X509 *certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    EVP_PKEY *key = certificate != nullptr ? X509_get_pubkey(certificate) : nullptr;
    X509_free(certificate);
    return key;
}

// Whether OpenSSL finds `signature` a PKCS#1 v1.5 signature of `message`
// hashed with `hash`, by `key`.
bool OpensslVerifies(EVP_PKEY *key, const EVP_MD *hash, const std::string &message,
                     const std::string &signature) {
    // The chain of && stops at the first step that fails, so nothing runs on a null context.
    // EVP_DigestVerify answers 1 only for a match; comparing with 1 turns both a mismatch (0) and
    // an error (possibly negative) into false.
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok =
        context != nullptr && EVP_DigestVerifyInit(context, nullptr, hash, nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// A big-endian number of the key's parameter `name`.
std::string KeyNumber(EVP_PKEY *key, const char *name) {
    // A null `number` makes EVP_PKEY_get_bn_param allocate one, which is freed below. BN_num_bytes
    // counts no leading zero bytes, so an exponent of 65537 becomes the three bytes 01 00 01 and a
    // 1024-bit modulus 128 bytes. A parameter the key lacks gives an empty string.
    BIGNUM *number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return "";
    std::string bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_free(number);
    return bytes;
}

// Takes the bytes by value, so the caller's string stays as it was. `at` must be below the size.
// XOR with 1 changes the byte whatever its value, so the result differs from the input in exactly
// one bit and keeps its length.
std::string Flipped(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Groups the token's objects by container before each test and offers signing, verifying and
// public key creation on `session`. Some tests close that session and store a new one in the same
// member, so the helpers read it at each call and do not keep a copy.
class RsaMechanismsTest : public RwUserSessionTest {
protected:
    void SetUp() override {
        RwUserSessionTest::SetUp();
        // An ASSERT that fails in the base class's SetUp only returns from that function. Without
        // this check the searches below would run on a session that may not exist.
        if (HasFatalFailure()) return;
        // Each container's private key with its public key and certificate (the same CKA_ID).
        for (CK_OBJECT_HANDLE privateKey : FindClass(session, CKO_PRIVATE_KEY)) {
            std::string id = Attribute(session, privateKey, CKA_ID);
            // Zero stands for "not found" until a match replaces it, and the two assertions below
            // refuse a container left with a zero. If several objects had the same CKA_ID, the
            // last one found would be taken.
            CONTAINER_KEYS keys = {privateKey, 0, 0};
            for (CK_OBJECT_HANDLE publicKey : FindClass(session, CKO_PUBLIC_KEY))
                if (Attribute(session, publicKey, CKA_ID) == id) keys.publicKey = publicKey;
            for (CK_OBJECT_HANDLE certificate : FindClass(session, CKO_CERTIFICATE))
                if (Attribute(session, certificate, CKA_ID) == id) keys.certificate = certificate;
            ASSERT_NE(keys.publicKey, 0u);
            ASSERT_NE(keys.certificate, 0u);
            containers.push_back(keys);
        }
        // The tests use containers[0] and containers[1] without looking at the size, so a token
        // with fewer must stop here.
        ASSERT_EQ(containers.size(), 2u);
    }
    void TearDown() override {
        // The counts are taken before the base class's TearDown, so that no cleanup there can hide
        // a container or application handle that a test left open on the device. With no session
        // there is nothing to check.
        if (session != 0) {
            EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
            EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        }
        RwUserSessionTest::TearDown();
    }

    // A signature as applications ask for it: the length first, then the
    // signature, in one call or with the message in three parts.
    CK_RV Sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const std::string &message, bool inParts,
               std::string *signature, CK_SESSION_HANDLE in = 0) {
        // A default argument cannot name a member of the object, so 0 stands for the fixture's
        // session.
        if (in == 0) in = session;
        CK_MECHANISM mechanism = {type, nullptr, 0};
        CK_RV rv = p11->C_SignInit(in, &mechanism, key);
        if (rv != CKR_OK) return rv;
        CK_ULONG length = 0;
        if (inParts) {
            // Pieces of five bytes, the last one shorter: 51 bytes go in as ten pieces of 5 and
            // one of 1. The loop stops at the first failed update, and its code is what the caller
            // gets. An empty message makes no update at all.
            for (size_t at = 0; at < message.size() && rv == CKR_OK; at += 5)
                rv = p11->C_SignUpdate(in, BytesIn(message) + at, std::min<size_t>(5, message.size() - at));
            // With a null buffer the call only reports the length and must leave the operation
            // active, as the second C_SignFinal needs it. The string is then given that size,
            // because the signature is written straight into its bytes.
            if (rv == CKR_OK) rv = p11->C_SignFinal(in, nullptr, &length);
            signature->assign(length, '\0');
            if (rv == CKR_OK) rv = p11->C_SignFinal(in, BytesIn(*signature), &length);
        } else {
            rv = p11->C_Sign(in, BytesIn(message), message.size(), nullptr, &length);
            signature->assign(length, '\0');
            if (rv == CKR_OK)
                rv = p11->C_Sign(in, BytesIn(message), message.size(), BytesIn(*signature), &length);
        }
        // The second call sets `length` to what it really wrote, which may be less than the length
        // first announced, so the string is cut to it.
        signature->resize(length);
        return rv;
    }
    // A refused C_VerifyInit is returned before any data is passed, so a test sees its code
    // unchanged. In parts, the message goes in pieces of seven bytes where Sign uses five: the
    // 51-byte message takes eight updates here, which shows that the result does not depend on
    // where the message is cut.
    CK_RV Verify(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const std::string &message,
                 const std::string &signature, bool inParts) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        CK_RV rv = p11->C_VerifyInit(session, &mechanism, key);
        if (rv != CKR_OK) return rv;
        if (!inParts)
            return p11->C_Verify(session, BytesIn(message), message.size(), BytesIn(signature),
                                 signature.size());
        for (size_t at = 0; at < message.size() && rv == CKR_OK; at += 7)
            rv =
                p11->C_VerifyUpdate(session, BytesIn(message) + at, std::min<size_t>(7, message.size() - at));
        return rv == CKR_OK ? p11->C_VerifyFinal(session, BytesIn(signature), signature.size()) : rv;
    }
    // Whether the session's verification has ended.
    bool VerificationEnded() {
        // Probes with a real C_Verify call on dummy bytes. If a verification were still active,
        // this call would use it up and answer some other code, so the method is for use after a
        // verification that should be over, not in the middle of one.
        CK_BYTE byte = 0;
        return p11->C_Verify(session, &byte, 1, &byte, 1) == CKR_OPERATION_NOT_INITIALIZED;
    }
    // A memory-only RSA public key object of OpenSSL's key, with extra attributes.
    CK_OBJECT_HANDLE CreatePublicKey(EVP_PKEY *key, std::vector<CK_ATTRIBUTE> extra = {}) {
        static CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
        static CK_KEY_TYPE keyType = CKK_RSA;
        static CK_BBOOL no = CK_FALSE;
        // The attributes below point into these two members, so each call overwrites the values of
        // the one before. KeyNumber gives the big-endian form that CKA_MODULUS and
        // CKA_PUBLIC_EXPONENT need.
        modulus = KeyNumber(key, OSSL_PKEY_PARAM_RSA_N);
        exponent = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
        std::vector<CK_ATTRIBUTE> attributes = {
            {CKA_CLASS, &publicKey, sizeof publicKey},
            {CKA_KEY_TYPE, &keyType, sizeof keyType},
            {CKA_TOKEN, &no, 1},
            {CKA_MODULUS, modulus.data(), modulus.size()},
            {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
        };
        // The extra attributes come after the five above and should be of other types. Their
        // pValue pointers belong to the caller and must stay valid through the C_CreateObject
        // call.
        attributes.insert(attributes.end(), extra.begin(), extra.end());
        CK_OBJECT_HANDLE handle = 0;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns one. A failure is still recorded, and the test goes on with the
        // handle as it stands.
        EXPECT_CKR(CKR_OK, p11->C_CreateObject(session, attributes.data(), attributes.size(), &handle));
        return handle;
    }

    // The handles of one container, joined by their common CKA_ID: signatures made with privateKey
    // must verify with publicKey and with the key inside the certificate.
    struct CONTAINER_KEYS {
        CK_OBJECT_HANDLE privateKey, publicKey, certificate;
    };
    std::vector<CONTAINER_KEYS> containers;
    std::string modulus, exponent;
};

TEST_F(RsaMechanismsTest, HashingSignaturesVerifyWithTheCertificateAndThePublicKey) {
    const std::string message = "a message of some length that goes in several parts";
    for (const CONTAINER_KEYS &keys : containers) {
        // The certificate gives OpenSSL a copy of the public key that does not come from the
        // public key object. A signature that passes both here and in Verify therefore also shows
        // that the container's objects belong together.
        EVP_PKEY *certified = CertificateKey(Attribute(session, keys.certificate, CKA_VALUE));
        ASSERT_NE(certified, nullptr);
        const size_t modulusLen = Attribute(session, keys.publicKey, CKA_MODULUS).size();
        for (const HASHING &hashing : kHashings) {
            SCOPED_TRACE(std::string(hashing.name) + " with a key of " + std::to_string(modulusLen) +
                         " bytes");
            std::string whole, parts;
            ASSERT_CKR(CKR_OK, Sign(hashing.type, keys.privateKey, message, false, &whole));
            ASSERT_CKR(CKR_OK, Sign(hashing.type, keys.privateKey, message, true, &parts));
            EXPECT_EQ(whole.size(), modulusLen);
            EXPECT_EQ(whole, parts);  // PKCS#1 v1.5 signatures are deterministic
            EXPECT_TRUE(OpensslVerifies(certified, hashing.hash(), message, whole));
            EXPECT_FALSE(OpensslVerifies(certified, hashing.hash(), message + ".", whole));

            // Each row differs from the good signature in one respect. Flipped(message, 3) turns
            // the 'e' of "message" into 'd'. With a 128-byte key the short signature has 127 bytes
            // and the long one 129, and both must give the length error instead of
            // CKR_SIGNATURE_INVALID.
            const struct {
                const char *what;
                std::string message, signature;
                CK_RV expected;
            } cases[] = {
                {"as signed", message, whole, CKR_OK},
                {"changed message", Flipped(message, 3), whole, CKR_SIGNATURE_INVALID},
                {"longer message", message + "!", whole, CKR_SIGNATURE_INVALID},
                {"changed signature", message, Flipped(whole, modulusLen / 2), CKR_SIGNATURE_INVALID},
                {"short signature", message, whole.substr(1), CKR_SIGNATURE_LEN_RANGE},
                {"long signature", message, whole + '\0', CKR_SIGNATURE_LEN_RANGE},
            };
            for (const auto &test : cases)
                for (bool inParts : {false, true}) {
                    SCOPED_TRACE(std::string(test.what) + (inParts ? " in parts" : " in one call"));
                    EXPECT_CKR(test.expected,
                               Verify(hashing.type, keys.publicKey, test.message, test.signature, inParts));
                    // A verification ends with its answer, whether that is a match, a mismatch or
                    // a wrong length. One left active would make the C_VerifyInit of the next row
                    // fail.
                    EXPECT_TRUE(VerificationEnded());
                }
        }
        EVP_PKEY_free(certified);
    }
    // The signing operation ended with each signature.
    CK_ULONG length = 0;
    // No operation should be left over from the loops, so even a length query has nothing to ask
    // about.
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_SignFinal(session, nullptr, &length));
}

TEST_F(RsaMechanismsTest, ALengthQueryLeavesTheHashAsItWas) {
    const CONTAINER_KEYS &keys = containers[0];
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &mechanism, keys.privateKey));
    ASSERT_CKR(CKR_OK, p11->C_SignUpdate(session, BytesIn(std::string("first ")), 6));
    CK_ULONG length = 0;
    // If this query finished the hash, the update after it would fail or the signature would cover
    // only "first ". The check at the end is over all twelve bytes of "first second", so both
    // length queries must leave the running hash untouched.
    ASSERT_CKR(CKR_OK, p11->C_SignFinal(session, nullptr, &length));
    ASSERT_CKR(CKR_OK, p11->C_SignUpdate(session, BytesIn(std::string("second")), 6));
    ASSERT_CKR(CKR_OK, p11->C_SignFinal(session, nullptr, &length));
    std::string signature(length, '\0');
    ASSERT_CKR(CKR_OK, p11->C_SignFinal(session, BytesIn(signature), &length));
    EXPECT_CKR(CKR_OK, Verify(CKM_SHA256_RSA_PKCS, keys.publicKey, "first second", signature, false));
}

TEST_F(RsaMechanismsTest, InterleavedSessionsHashTheirOwnMessages) {
    CK_SESSION_HANDLE other = Open(CKF_RW_SESSION);
    CK_MECHANISM mechanism = {CKM_SHA384_RSA_PKCS, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &mechanism, containers[0].privateKey));
    // Both sessions hash with the same mechanism but with different keys. They are finished in the
    // opposite order to their start, so a hash state shared between sessions would give at least
    // one wrong signature.
    ASSERT_CKR(CKR_OK, p11->C_SignInit(other, &mechanism, containers[1].privateKey));
    ASSERT_CKR(CKR_OK, p11->C_SignUpdate(session, BytesIn(std::string("mine")), 4));
    ASSERT_CKR(CKR_OK, p11->C_SignUpdate(other, BytesIn(std::string("theirs")), 6));
    // 256 bytes hold the signature of a key of up to 2048 bits. A smaller key writes less, and the
    // strings are cut to the returned lengths before they are verified.
    std::string mine(256, '\0'), theirs(256, '\0');
    CK_ULONG mineLen = mine.size(), theirsLen = theirs.size();
    ASSERT_CKR(CKR_OK, p11->C_SignFinal(other, BytesIn(theirs), &theirsLen));
    ASSERT_CKR(CKR_OK, p11->C_SignFinal(session, BytesIn(mine), &mineLen));
    mine.resize(mineLen);
    theirs.resize(theirsLen);
    EXPECT_CKR(CKR_OK, Verify(CKM_SHA384_RSA_PKCS, containers[0].publicKey, "mine", mine, false));
    EXPECT_CKR(CKR_OK, Verify(CKM_SHA384_RSA_PKCS, containers[1].publicKey, "theirs", theirs, true));
    // Closing a session in the middle of its hash releases it; the other goes on.
    ASSERT_CKR(CKR_OK, p11->C_SignInit(other, &mechanism, containers[1].privateKey));
    ASSERT_CKR(CKR_OK, p11->C_SignUpdate(other, BytesIn(std::string("left")), 4));
    // The signature begun above is still in progress, so the session holds a signing hash and a
    // verifying hash at once when it is closed.
    ASSERT_CKR(CKR_OK, p11->C_VerifyInit(other, &mechanism, containers[1].publicKey));
    ASSERT_CKR(CKR_OK, p11->C_VerifyUpdate(other, BytesIn(std::string("left")), 4));
    ASSERT_CKR(CKR_OK, p11->C_CloseSession(other));
    std::string again;
    // The same key signs a new message from the first session, which would fail if the closed
    // session still held the key or its hash.
    ASSERT_CKR(CKR_OK, Sign(CKM_SHA384_RSA_PKCS, containers[1].privateKey, "mine", true, &again));
    EXPECT_CKR(CKR_OK, Verify(CKM_SHA384_RSA_PKCS, containers[1].publicKey, "mine", again, false));
}

TEST_F(RsaMechanismsTest, RawVerificationAndRecoveryGiveTheSignedBytes) {
    const std::string data = "raw bytes signed as they are";
    for (const CONTAINER_KEYS &keys : containers) {
        std::string signature;
        // CKM_RSA_PKCS pads the data as given, with no hash, so a verifier with the public key can
        // get the 28 bytes themselves back. That is what makes the recovery below possible.
        ASSERT_CKR(CKR_OK, Sign(CKM_RSA_PKCS, keys.privateKey, data, false, &signature));
        EXPECT_CKR(CKR_OK, Verify(CKM_RSA_PKCS, keys.publicKey, data, signature, false));
        EXPECT_CKR(CKR_SIGNATURE_INVALID, Verify(CKM_RSA_PKCS, keys.publicKey, data + "x", signature, false));
        EXPECT_CKR(CKR_SIGNATURE_INVALID,
                   Verify(CKM_RSA_PKCS, keys.publicKey, data.substr(1), signature, false));
        EXPECT_CKR(CKR_SIGNATURE_INVALID,
                   Verify(CKM_RSA_PKCS, keys.publicKey, data, Flipped(signature, 9), false));
        EXPECT_CKR(CKR_SIGNATURE_LEN_RANGE, Verify(CKM_RSA_PKCS, keys.publicKey, data,
                                                   signature.substr(0, signature.size() - 1), false));
        EXPECT_TRUE(VerificationEnded());

        CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
        ASSERT_CKR(CKR_OK, p11->C_VerifyRecoverInit(session, &rsa, keys.publicKey));
        CK_ULONG length = 0;
        ASSERT_CKR(CKR_OK,
                   p11->C_VerifyRecover(session, BytesIn(signature), signature.size(), nullptr, &length));
        EXPECT_EQ(length, data.size());
        std::string recovered(data.size() + 4, '\0');
        // One byte less than the 28 needed: the call must report 28, leave the buffer as it was
        // and keep the recovery active for the retry. The buffer has 32 bytes, so the successful
        // call must also bring `length` down from 32 to 28.
        length = data.size() - 1;
        EXPECT_CKR(CKR_BUFFER_TOO_SMALL, p11->C_VerifyRecover(session, BytesIn(signature), signature.size(),
                                                              BytesIn(recovered), &length));
        EXPECT_EQ(length, data.size());
        EXPECT_EQ(recovered, std::string(data.size() + 4, '\0'));
        length = recovered.size();
        ASSERT_CKR(CKR_OK, p11->C_VerifyRecover(session, BytesIn(signature), signature.size(),
                                                BytesIn(recovered), &length));
        EXPECT_EQ(recovered.substr(0, length), data);
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED,
                   p11->C_VerifyRecover(session, BytesIn(signature), signature.size(), nullptr, &length));

        // A wrong signature ends the recovery, a length query included.
        for (const std::string &wrong : {Flipped(signature, 0), signature.substr(2)})
            for (bool query : {true, false}) {
                ASSERT_CKR(CKR_OK, p11->C_VerifyRecoverInit(session, &rsa, keys.publicKey));
                // Set to the full 32 bytes again on each round, so that the refusal can only come
                // from the signature and not from a buffer that is too small.
                length = recovered.size();
                EXPECT_CKR(wrong.size() == signature.size() ? CKR_SIGNATURE_INVALID : CKR_SIGNATURE_LEN_RANGE,
                           p11->C_VerifyRecover(session, BytesIn(wrong), wrong.size(),
                                                query ? nullptr : BytesIn(recovered), &length));
                // Asks with the good signature. If the recovery were still active this would
                // succeed, so CKR_OPERATION_NOT_INITIALIZED shows that the wrong one really ended
                // it.
                EXPECT_CKR(
                    CKR_OPERATION_NOT_INITIALIZED,
                    p11->C_VerifyRecover(session, BytesIn(signature), signature.size(), nullptr, &length));
            }
    }
}

TEST_F(RsaMechanismsTest, EncryptionWithAPublicKeyDecryptsWithItsPrivateKey) {
    for (unsigned bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        // The private half stays with OpenSSL and only the public numbers go to the module.
        // Decrypting with OpenSSL thus checks the module's padding and number format against
        // another implementation.
        EVP_PKEY *pair = EVP_RSA_gen(bits);
        ASSERT_NE(pair, nullptr);
        CK_OBJECT_HANDLE publicKey = CreatePublicKey(pair);
        const size_t modulusLen = bits / 8;
        CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
        // PKCS#1 v1.5 encryption padding takes at least 11 bytes, so the longest data is 117 bytes
        // for a 1024-bit key and 245 for a 2048-bit one. Empty data is valid too and must decrypt
        // to nothing.
        for (size_t dataLen : {size_t(0), size_t(1), size_t(20), modulusLen - 11}) {
            SCOPED_TRACE(dataLen);
            std::string data(dataLen, 'd');
            ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &rsa, publicKey));
            CK_ULONG length = 0;
            ASSERT_CKR(CKR_OK, p11->C_Encrypt(session, BytesIn(data), data.size(), nullptr, &length));
            EXPECT_EQ(length, modulusLen);
            std::string ciphertext(modulusLen, '\0');
            // A buffer one byte short must be answered with the needed length and leave the
            // operation active, or the full-size call that follows without a new C_EncryptInit
            // would fail.
            length = modulusLen - 1;
            EXPECT_CKR(CKR_BUFFER_TOO_SMALL,
                       p11->C_Encrypt(session, BytesIn(data), data.size(), BytesIn(ciphertext), &length));
            EXPECT_EQ(length, modulusLen);
            ASSERT_CKR(CKR_OK,
                       p11->C_Encrypt(session, BytesIn(data), data.size(), BytesIn(ciphertext), &length));
            ASSERT_EQ(length, modulusLen);
            EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED,
                       p11->C_Encrypt(session, BytesIn(data), data.size(), nullptr, &length));

            EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(pair, nullptr);
            ASSERT_NE(context, nullptr);
            std::string plain(modulusLen, '\0');
            // Holds the room in `plain` on the way in and the length of the decrypted data on the
            // way out. The padding can only be set on a context that has been initialised for
            // decryption, hence the order of the calls.
            size_t plainLen = plain.size();
            EXPECT_EQ(EVP_PKEY_decrypt_init(context), 1);
            EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING), 1);
            EXPECT_EQ(EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char *>(plain.data()), &plainLen,
                                       reinterpret_cast<const unsigned char *>(ciphertext.data()),
                                       ciphertext.size()),
                      1);
            EVP_PKEY_CTX_free(context);
            EXPECT_EQ(plain.substr(0, plainLen), data);
        }
        // Data longer than the padding leaves room for.
        std::string tooLong(modulusLen - 10, 'x');
        ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &rsa, publicKey));
        CK_ULONG length = 0;
        EXPECT_CKR(CKR_DATA_LEN_RANGE,
                   p11->C_Encrypt(session, BytesIn(tooLong), tooLong.size(), nullptr, &length));
        // Starts the next part on a fresh session. `publicKey` is used again below, so the test
        // relies on the memory-only object outliving the session that created it. Nothing later in
        // this test uses a private key of the token, so it does not matter if the login ends here.
        ASSERT_CKR(CKR_OK, p11->C_CloseSession(session));
        session = Open(CKF_RW_SESSION);

        // A signature OpenSSL makes verifies with the created key.
        std::string message = "signed by OpenSSL";
        EVP_MD_CTX *signing = EVP_MD_CTX_new();
        std::string signature(modulusLen, '\0');
        size_t signatureLen = signature.size();
        EXPECT_EQ(EVP_DigestSignInit(signing, nullptr, EVP_sha256(), nullptr, pair), 1);
        EXPECT_EQ(EVP_DigestSign(signing, reinterpret_cast<unsigned char *>(signature.data()), &signatureLen,
                                 reinterpret_cast<const unsigned char *>(message.data()), message.size()),
                  1);
        EVP_MD_CTX_free(signing);
        EXPECT_CKR(CKR_OK, Verify(CKM_SHA256_RSA_PKCS, publicKey, message, signature, true));
        // The signature has the right length for the key but contains a SHA-256 hash, so checking
        // it as SHA-1 must give CKR_SIGNATURE_INVALID and not a length error.
        EXPECT_CKR(CKR_SIGNATURE_INVALID, Verify(CKM_SHA1_RSA_PKCS, publicKey, message, signature, false));
        EVP_PKEY_free(pair);
    }
    // The token's public key encrypts as well.
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_EncryptInit(session, &rsa, containers[0].publicKey));
    CK_BYTE data[4] = {1, 2, 3, 4};
    CK_ULONG length = 0;
    ASSERT_CKR(CKR_OK, p11->C_Encrypt(session, data, 4, nullptr, &length));
    EXPECT_EQ(length, Attribute(session, containers[0].publicKey, CKA_MODULUS).size());
}

TEST_F(RsaMechanismsTest, InitsTakeOnlyRsaPublicKeysTheyMayUse) {
    CK_SESSION_HANDLE keeper = Open();  // keeps the user logged in while the test's sessions come and go
    (void)keeper;
    EVP_PKEY *pair = EVP_RSA_gen(1024);
    ASSERT_NE(pair, nullptr);
    CK_BBOOL no = CK_FALSE;
    // Each of these keys forbids one use and leaves the others unset. The table below expects the
    // other operations to accept the key, so it also checks that a use is allowed when its
    // attribute is not given.
    CK_OBJECT_HANDLE noVerify = CreatePublicKey(pair, {{CKA_VERIFY, &no, 1}});
    CK_OBJECT_HANDLE noEncrypt = CreatePublicKey(pair, {{CKA_ENCRYPT, &no, 1}});
    CK_OBJECT_HANDLE noRecover = CreatePublicKey(pair, {{CKA_VERIFY_RECOVER, &no, 1}});
    // A memory-only public key of the EC type: no RSA values belong to it.
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    // The object has a class and a key type but no key values. The inits must refuse it for its
    // type, with CKR_KEY_TYPE_INCONSISTENT, before they look for a modulus.
    CK_KEY_TYPE ec = CKK_EC;
    CK_ATTRIBUTE ecKey[] = {
        {CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_KEY_TYPE, &ec, sizeof ec}, {CKA_TOKEN, &no, 1}};
    CK_OBJECT_HANDLE ecType = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_OK, p11->C_CreateObject(session, ecKey, 3, &ecType));
    EVP_PKEY_free(pair);
    EVP_PKEY *small = EVP_RSA_gen(512);
    ASSERT_NE(small, nullptr);
    // The module lets the small key be created; the inits are where its size is refused, with
    // CKR_KEY_SIZE_RANGE.
    CK_OBJECT_HANDLE smallKey = CreatePublicKey(small);
    EVP_PKEY_free(small);
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE sm1 = CKK_SM1;
    std::string value(16, 'k');
    CK_ATTRIBUTE secretTemplate[] = {{CKA_CLASS, &secret, sizeof secret},
                                     {CKA_KEY_TYPE, &sm1, sizeof sm1},
                                     {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE secretKey = 0;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, secretTemplate, 3, &secretKey));

    // The three init functions have the same signature, so one table can hold them and one loop
    // can try every key with each.
    typedef CK_RV (*INIT)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
    const struct {
        const char *what;
        INIT init;
        CK_MECHANISM_TYPE mechanism;
    } inits[] = {
        {"verify", p11->C_VerifyInit, CKM_RSA_PKCS},
        {"hashing verify", p11->C_VerifyInit, CKM_SHA256_RSA_PKCS},
        {"verify recover", p11->C_VerifyRecoverInit, CKM_RSA_PKCS},
        {"encrypt", p11->C_EncryptInit, CKM_RSA_PKCS},
    };
    const struct {
        const char *what;
        CK_OBJECT_HANDLE key;
        // The expected result of each kind of init for this key. "verify" and "hashing verify"
        // share the first column, since what a key may do does not depend on the hash.
        CK_RV verify, recover, encrypt;
    } keys[] = {
        {"no such handle", 999, CKR_KEY_HANDLE_INVALID, CKR_KEY_HANDLE_INVALID, CKR_KEY_HANDLE_INVALID},
        {"private key", containers[0].privateKey, CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_TYPE_INCONSISTENT,
         CKR_KEY_TYPE_INCONSISTENT},
        {"certificate", containers[0].certificate, CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_TYPE_INCONSISTENT,
         CKR_KEY_TYPE_INCONSISTENT},
        {"secret key", secretKey, CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_TYPE_INCONSISTENT,
         CKR_KEY_TYPE_INCONSISTENT},
        {"EC key type", ecType, CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_TYPE_INCONSISTENT,
         CKR_KEY_TYPE_INCONSISTENT},
        {"512 bits", smallKey, CKR_KEY_SIZE_RANGE, CKR_KEY_SIZE_RANGE, CKR_KEY_SIZE_RANGE},
        {"CKA_VERIFY false", noVerify, CKR_KEY_FUNCTION_NOT_PERMITTED, CKR_OK, CKR_OK},
        {"CKA_VERIFY_RECOVER false", noRecover, CKR_OK, CKR_KEY_FUNCTION_NOT_PERMITTED, CKR_OK},
        {"CKA_ENCRYPT false", noEncrypt, CKR_OK, CKR_OK, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"token public key", containers[1].publicKey, CKR_OK, CKR_OK, CKR_OK},
    };
    for (const auto &init : inits)
        for (const auto &key : keys) {
            SCOPED_TRACE(std::string(init.what) + " with " + key.what);
            CK_MECHANISM mechanism = {init.mechanism, nullptr, 0};
            // The function pointer picks the column. The key with CKA_VERIFY false, for example,
            // is refused by both C_VerifyInit rows but accepted by C_VerifyRecoverInit and
            // C_EncryptInit.
            CK_RV expected = init.init == p11->C_EncryptInit         ? key.encrypt
                             : init.init == p11->C_VerifyRecoverInit ? key.recover
                                                                     : key.verify;
            EXPECT_CKR(expected, init.init(session, &mechanism, key.key));
            // A refused init starts nothing; an accepted one is ended by closing the session.
            if (expected == CKR_OK) {
                ASSERT_CKR(CKR_OK, p11->C_CloseSession(session));
                session = Open(CKF_RW_SESSION);
            } else {
                // An init with a good key must now work in the same session. Had the refused one
                // left an operation behind, this call would be turned down.
                EXPECT_CKR(CKR_OK, init.init(session, &mechanism, containers[1].publicKey));
                ASSERT_CKR(CKR_OK, p11->C_CloseSession(session));
                // The handles in `keys` are used with every new session, so they must stay valid
                // while sessions are replaced. `keeper` stays open throughout, so closing this
                // session never closes the last one.
                session = Open(CKF_RW_SESSION);
            }
        }
    // What the device cannot do through the module is refused.
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_DecryptInit(session, &rsa, containers[0].privateKey));
    CK_MECHANISM sha256 = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    // A hashing mechanism signs and verifies but neither encrypts nor recovers data, so the same
    // public key that serves CKM_RSA_PKCS is refused here because of the mechanism.
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_EncryptInit(session, &sha256, containers[0].publicKey));
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_VerifyRecoverInit(session, &sha256, containers[0].publicKey));
}

TEST_F(RsaMechanismsTest, ShaDigestsEqualOpenssls) {
    const std::string message(1000, 'm');
    const struct {
        CK_MECHANISM_TYPE type;
        const EVP_MD *(*hash)();
    } digests[] = {{CKM_SHA_1, EVP_sha1}, {CKM_SHA256, EVP_sha256}};
    // The starting count may include handles the module keeps open, so the checks below compare
    // with it and not with zero.
    ULONG before = device.openHandles(SOFTSKF_HANDLE_ALL);
    for (const auto &digest : digests) {
        SCOPED_TRACE(digest.type);
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int expectedLen = 0;
        ASSERT_EQ(EVP_Digest(message.data(), message.size(), expected, &expectedLen, digest.hash(), nullptr),
                  1);
        CK_MECHANISM mechanism = {digest.type, nullptr, 0};
        for (bool inParts : {false, true}) {
            ASSERT_CKR(CKR_OK, p11->C_DigestInit(session, &mechanism));
            CK_BYTE out[64];
            CK_ULONG length = 0;
            if (inParts) {
                // The message goes in as 300 and 700 bytes. The length query before the real
                // C_DigestFinal must not finish the hash, or the digest could no longer be
                // fetched.
                ASSERT_CKR(CKR_OK, p11->C_DigestUpdate(session, BytesIn(message), 300));
                ASSERT_CKR(CKR_OK,
                           p11->C_DigestUpdate(session, BytesIn(message) + 300, message.size() - 300));
                ASSERT_CKR(CKR_OK, p11->C_DigestFinal(session, nullptr, &length));
                EXPECT_EQ(length, expectedLen);
                length = sizeof out;
                ASSERT_CKR(CKR_OK, p11->C_DigestFinal(session, out, &length));
            } else {
                ASSERT_CKR(CKR_OK,
                           p11->C_Digest(session, BytesIn(message), message.size(), nullptr, &length));
                EXPECT_EQ(length, expectedLen);
                length = sizeof out;
                ASSERT_CKR(CKR_OK, p11->C_Digest(session, BytesIn(message), message.size(), out, &length));
            }
            EXPECT_EQ(test_helpers::Hex(out, length), test_helpers::Hex(expected, expectedLen));
            // After the final call the count must be back at its start, in one call and in parts
            // alike: a finished digest keeps no handle on the device.
            EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
        }
    }
    // A digest in progress belongs to its session: closing it gives the device's handles back.
    CK_SESSION_HANDLE other = Open();
    CK_MECHANISM sha1 = {CKM_SHA_1, nullptr, 0};
    ASSERT_CKR(CKR_OK, p11->C_DigestInit(other, &sha1));
    // Shows that C_DigestInit alone already takes a handle on the device. Without this check the
    // comparison after C_CloseSession could pass with nothing having been released.
    EXPECT_GT(device.openHandles(SOFTSKF_HANDLE_ALL), before);
    ASSERT_CKR(CKR_OK, p11->C_CloseSession(other));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), before);
}

}  // namespace
