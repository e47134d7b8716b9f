// Module tests with an SM2 key container: the token of TokenTest whose
// container 2 holds an SM2 signing pair and an SM2 self-signed certificate
// (container 1 keeps its RSA-1024 pair), loaded afresh, with a read-write
// session and the user logged in. And what the tests check signatures
// with: OpenSSL's own SM2, never the module's.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "token_fixture.h"

// The user ID of GM/T 0009 that signers use when they name none.
inline const std::string kDefaultSm2Id = "1234567812345678";

class Sm2TokenTest : public TokenTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The one object of the class with the container's label.
    CK_OBJECT_HANDLE Labelled(CK_OBJECT_CLASS objectClass, const std::string &label);
    // A signature by the mechanism (parameter `id` when not null) over
    // `data` in one C_Sign (length first, then the signature) or, with
    // `parts`, in C_SignUpdate calls of at most `partSize` bytes and
    // C_SignFinal. *rv gets the first failure.
    std::string Sign(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE mechanism, const std::string &data, CK_RV *rv,
                     const std::string *id = nullptr, bool parts = false, size_t partSize = 4096);
    // The module's verdict on a signature, in one call or in parts.
    CK_RV Verify(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE mechanism, const std::string &data,
                 const std::string &signature, const std::string *id = nullptr, bool parts = false);
    // A new module lifecycle with a new logged-in read-write session.
    void Reload();
    // A new SM2 token pair made by the device (CKM_EC_KEY_PAIR_GEN) in the
    // session.
    void GenerateSm2Pair(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey);

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE sm2Private = CK_INVALID_HANDLE, sm2Public = CK_INVALID_HANDLE,
                     sm2Certificate = CK_INVALID_HANDLE;
    EVP_PKEY *certifiedKey = nullptr;  // the SM2 certificate's key, read by OpenSSL
};

// The SM2 curve's CKA_EC_PARAMS.
std::string Sm2CurveParameters();
// OpenSSL's public key of a DER certificate; null when it cannot read it.
EVP_PKEY *CertificatePublicKey(const std::string &der);
// The uncompressed point 04 || X || Y of an OpenSSL EC key.
std::string UncompressedPoint(EVP_PKEY *key);
// OpenSSL's SM2 public key of an uncompressed point.
EVP_PKEY *Sm2KeyOfPoint(const std::string &point);
// Whether OpenSSL finds `signature` (r || s) the key's SM2 signature of the
// message with the user ID (SM3 over Z || M, as CKM_SM2_SM3 signs).
bool OpensslVerifiesMessage(EVP_PKEY *key, const std::string &id, const std::string &message,
                            const std::string &signature);
// Whether OpenSSL finds `signature` the key's SM2 signature of the 32-byte
// digest itself (as CKM_SM2 signs).
bool OpensslVerifiesDigest(EVP_PKEY *key, const std::string &digest, const std::string &signature);
// A DER certificate of the key with the common name, issued (SM2 with SM3)
// by a new SM2 key of the test's own.
std::string IssueSm2Certificate(EVP_PKEY *subjectKey, const std::string &commonName);
// The SHA-1 digest of the bytes, as the module makes key identifiers.
std::string Sha1(const std::string &bytes);
