/*
 * Puts an SM2 container on a test token, drives the module's signing and verifying through PKCS
 * #11, and gives tests an independent check of the results through OpenSSL. SetUp creates the
 * container with the command line tool, restarts the module, and only then looks up the objects,
 * whose handles belong to that run of the module. Signatures travel as 64 bytes, r then s, and are
 * turned into DER just before OpenSSL sees them. The free functions need no token: they make or
 * read keys and certificates, and a key they return belongs to the caller.
 */
#include "sm2_fixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>

#include "host_keys.h"

namespace {

std::string Bytes(const unsigned char *bytes, size_t length) {
    return std::string(reinterpret_cast<const char *>(bytes), length);
}

const unsigned char *Data(const std::string &text) {
    return reinterpret_cast<const unsigned char *>(text.data());
}

// The DER ECDSA-Sig-Value OpenSSL takes for r || s; empty for another length.
std::string DerSignature(const std::string &signature) {
    // Both halves are read at fixed offsets below, so the length has to be right first.
    if (signature.size() != 64) return {};
    ECDSA_SIG *value = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so freeing value frees them too. DER stores them as
    // signed integers: an r starting with 0x80 takes 33 bytes, with a zero in front, and leading
    // zero bytes are dropped.
    ECDSA_SIG_set0(value, BN_bin2bn(Data(signature), 32, nullptr),
                   BN_bin2bn(Data(signature) + 32, 32, nullptr));
    // With a null pointer i2d_ECDSA_SIG allocates the buffer itself, which is why it goes back
    // through OPENSSL_free.
    unsigned char *der = nullptr;
    int length = i2d_ECDSA_SIG(value, &der);
    std::string out = length > 0 ? Bytes(der, size_t(length)) : std::string();
    OPENSSL_free(der);
    ECDSA_SIG_free(value);
    return out;
}

}  // namespace

void Sm2TokenTest::SetUp() {
    TokenTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the failure has to be
    // looked for here.
    if (HasFatalFailure()) return;
    COMMAND_RESULT made = Softskf({"container", "DEV1", "second", "--sm2", "--self-signed-cert",
                                   "/CN=SM2 holder/O=Test", "--user-pin", kUserPin});
    ASSERT_EQ(made.status, 0) << made.err;
    // The lookups below use the session that Reload opens, so they have to come after it.
    ASSERT_NO_FATAL_FAILURE(Reload());
    sm2Private = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_2");
    sm2Public = Labelled(CKO_PUBLIC_KEY, "QZ_PKCS11_2");
    sm2Certificate = Labelled(CKO_CERTIFICATE, "QZ_PKCS11_2");
    certifiedKey = CertificatePublicKey(Attribute(session, sm2Certificate, CKA_VALUE));
    ASSERT_NE(certifiedKey, nullptr);
}

void Sm2TokenTest::TearDown() {
    EVP_PKEY_free(certifiedKey);
    // p11 can be null when the base SetUp failed early. Otherwise the module is finalized first,
    // because the count of open handles is meant to show what it leaves behind once it has shut
    // down.
    if (p11 != nullptr) {
        p11->C_Finalize(nullptr);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u) << "a device handle left open";
    }
    TokenTest::TearDown();
}

// The mechanism is the general one for EC keys; the curve in CKA_EC_PARAMS is what asks for SM2.
// Only the private template sets CKA_TOKEN. The result comes back through pointers because
// ASSERT_CKR needs a void function.
void Sm2TokenTest::GenerateSm2Pair(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey) {
    CK_MECHANISM generator = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    std::string curve = Sm2CurveParameters();
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE publicTemplate = {CKA_EC_PARAMS, curve.data(), curve.size()};
    CK_ATTRIBUTE privateTemplate = {CKA_TOKEN, &yes, 1};
    ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &generator, &publicTemplate, 1, &privateTemplate, 1,
                                              publicKey, privateKey));
}

// Finalizing ends every session and login, so both are made anew. The sm2 handles are not looked
// up again here; a test that calls this itself must do so before using them.
void Sm2TokenTest::Reload() {
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    session = Open(CKF_RW_SESSION);
    LoginUser(session);
}

CK_OBJECT_HANDLE Sm2TokenTest::Labelled(CK_OBJECT_CLASS objectClass, const std::string &label) {
    return TokenTest::Labelled(session, objectClass, label);
}

// Returns the signature, or an empty string with the first failing code in *rv. With parts,
// partSize must be above zero or the loop never advances; 100 bytes in parts of 32 go as 32, 32,
// 32 and 4.
std::string Sm2TokenTest::Sign(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE mechanism, const std::string &data,
                               CK_RV *rv, const std::string *id, bool parts, size_t partSize) {
    // A null id sends no mechanism parameter at all, while an empty one sends a pointer with
    // length 0, so tests can tell the two cases apart.
    CK_MECHANISM chosen = {mechanism, id != nullptr ? const_cast<char *>(id->data()) : nullptr,
                           id != nullptr ? id->size() : 0};
    *rv = p11->C_SignInit(session, &chosen, key);
    if (*rv != CKR_OK) return {};
    CK_BYTE_PTR bytes = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data()));
    // Empty data makes no update call and goes straight to C_SignFinal.
    for (size_t at = 0; parts && at < data.size() && *rv == CKR_OK; at += partSize)
        *rv = p11->C_SignUpdate(session, bytes + at, std::min(partSize, data.size() - at));
    if (*rv != CKR_OK) return {};
    std::string signature;
    // The first call passes no buffer and only asks for the length; under PKCS #11 that leaves the
    // operation active, so the second call can finish it.
    CK_ULONG length = 0;
    *rv = parts ? p11->C_SignFinal(session, nullptr, &length)
                : p11->C_Sign(session, bytes, data.size(), nullptr, &length);
    if (*rv != CKR_OK) return {};
    signature.resize(length);
    CK_BYTE_PTR out = reinterpret_cast<CK_BYTE_PTR>(signature.data());
    *rv = parts ? p11->C_SignFinal(session, out, &length)
                : p11->C_Sign(session, bytes, data.size(), out, &length);
    // The second call may report a shorter length than the first, so the string is cut to what was
    // really written.
    signature.resize(*rv == CKR_OK ? length : 0);
    return signature;
}

// Returns the first code that is not CKR_OK, so a test can tell a refused key or mechanism from a
// rejected signature. With parts, the data goes in a single update, or in none when it is empty.
CK_RV Sm2TokenTest::Verify(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE mechanism, const std::string &data,
                           const std::string &signature, const std::string *id, bool parts) {
    CK_MECHANISM chosen = {mechanism, id != nullptr ? const_cast<char *>(id->data()) : nullptr,
                           id != nullptr ? id->size() : 0};
    CK_RV rv = p11->C_VerifyInit(session, &chosen, key);
    if (rv != CKR_OK) return rv;
    CK_BYTE_PTR bytes = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data()));
    CK_BYTE_PTR signed_ = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(signature.data()));
    if (!parts) return p11->C_Verify(session, bytes, data.size(), signed_, signature.size());
    if (!data.empty()) rv = p11->C_VerifyUpdate(session, bytes, data.size());
    return rv == CKR_OK ? p11->C_VerifyFinal(session, signed_, signature.size()) : rv;
}

std::string Sm2CurveParameters() {
    return std::string("\x06\x08\x2A\x81\x1C\xCF\x55\x01\x82\x2D", 10);
}

EVP_PKEY *CertificatePublicKey(const std::string &der) {
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a local one.
    const unsigned char *bytes = Data(der);
    X509 *certificate = d2i_X509(nullptr, &bytes, long(der.size()));
    // X509_get_pubkey returns a reference of its own, so the key outlives the certificate and the
    // caller must free it. Data that does not parse gives null.
    EVP_PKEY *key = certificate != nullptr ? X509_get_pubkey(certificate) : nullptr;
    X509_free(certificate);
    return key;
}

std::string UncompressedPoint(EVP_PKEY *key) {
    // An uncompressed point is one form byte and two 32-byte coordinates, 65 in all. The format is
    // set on the key itself, so it stays set after the call.
    unsigned char point[65];
    size_t length = 0;
    if (EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed") !=
            1 ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                        &length) != 1)
        return {};
    return Bytes(point, length);
}

EVP_PKEY *Sm2KeyOfPoint(const std::string &point) {
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    return PublicKeyFromData("SM2", build);
}

bool OpensslVerifiesMessage(EVP_PKEY *key, const std::string &id, const std::string &message,
                            const std::string &signature) {
    std::string der = DerSignature(signature);
    if (key == nullptr || der.empty()) return false;
    EVP_PKEY_CTX *keyContext = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // The ID has to be set before EVP_DigestVerifyInit, because SM2 hashes a value derived from
    // the ID and the public key ahead of the message.
    bool ok = keyContext != nullptr && context != nullptr &&
              EVP_PKEY_CTX_set1_id(keyContext, id.data(), id.size()) == 1;
    if (ok) EVP_MD_CTX_set_pkey_ctx(context, keyContext);
    ok = ok && EVP_DigestVerifyInit(context, nullptr, EVP_sm3(), nullptr, key) == 1 &&
         EVP_DigestVerify(context, Data(der), der.size(), Data(message), message.size()) == 1;
    // EVP_MD_CTX_set_pkey_ctx leaves keyContext with the caller, who must free it, and only after
    // the digest context that uses it.
    EVP_MD_CTX_free(context);
    EVP_PKEY_CTX_free(keyContext);
    return ok;
}

// Takes no ID, since nothing is hashed here and an ID could only have gone into the digest
// beforehand. False stands for an OpenSSL error as well as for a wrong signature.
bool OpensslVerifiesDigest(EVP_PKEY *key, const std::string &digest, const std::string &signature) {
    std::string der = DerSignature(signature);
    if (key == nullptr || der.empty()) return false;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    bool ok = context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
              EVP_PKEY_verify(context, Data(der), der.size(), Data(digest), digest.size()) == 1;
    EVP_PKEY_CTX_free(context);
    return ok;
}

// The issuer's key is made here and dropped, so the signature does not verify with subjectKey even
// though subject and issuer share one name. subjectKey stays the caller's. Any failing step gives
// an empty string.
std::string IssueSm2Certificate(EVP_PKEY *subjectKey, const std::string &commonName) {
    EVP_PKEY *issuer = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    X509 *certificate = X509_new();
    X509_NAME *name = X509_NAME_new();
    // Signing comes last because it covers all the fields set before it. Version 2 means X.509 v3,
    // as the count starts at zero, and the certificate is valid for 86400 seconds, one day.
    bool made =
        issuer != nullptr && certificate != nullptr && name != nullptr &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, Data(commonName), -1, -1, 0) == 1 &&
        X509_set_version(certificate, 2) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 0x5432) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24) != nullptr &&
        X509_set_subject_name(certificate, name) == 1 && X509_set_issuer_name(certificate, name) == 1 &&
        X509_set_pubkey(certificate, subjectKey) == 1 && X509_sign(certificate, issuer, EVP_sm3()) > 0;
    unsigned char *der = nullptr;
    int length = made ? i2d_X509(certificate, &der) : -1;
    std::string out = length > 0 ? Bytes(der, size_t(length)) : std::string();
    OPENSSL_free(der);
    X509_NAME_free(name);
    X509_free(certificate);
    EVP_PKEY_free(issuer);
    return out;
}

std::string Sha1(const std::string &bytes) {
    // The result is the 20 raw bytes, not hex text.
    unsigned char digest[20];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    return Bytes(digest, length);
}
