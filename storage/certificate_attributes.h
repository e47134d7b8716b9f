// The attributes a token's key container gets from its X.509 certificate.
//
// A key container offers no description of its objects except the DER
// certificate stored in it. ExtractCertificateAttributes turns that
// certificate into the values the container's certificate, public key and
// private key carry: the label, the key identifier (CKA_ID), the serial
// number, the subject and the issuer. It touches neither the device nor the
// object store, and keeps no state.
//
// The same key identifier is made for a container's own key pair from its
// public key (RsaPublicKeyId), so that a certificate and the key it certifies
// carry one CKA_ID, and a certificate of another key carries another one.
//
// Depends on: OpenSSL 3 libcrypto (X.509 decoding of RSA and SM2
// certificates, DER encoding, SHA-1).
//
// Ownership: every buffer is the caller's. Each length is read as its
// buffer's capacity and, when that value has been written, overwritten with
// the value's length. No pointer into any argument is kept after the call.
#pragma once

#include "base/cryptoki.h"

// Writes, in this order, stopping at the first failure:
// 1. label: the text "QZ_PKCS11_<labelNumber>" with its terminating zero
//    (the capacity must hold the zero too); the length excludes the zero;
// 2. (decodes the certificate; bytes after its DER encoding are ignored);
// 3. serialNumber: the content octets of the serialNumber INTEGER (minimal
//    two's complement, with a leading 00 when a positive number's first byte
//    has its high bit set; no tag or length bytes);
// 4. subject: the complete DER encoding of the subject Name;
// 5. id: 20 bytes; for an RSA key the SHA-1 digest of the DER RSAPublicKey
//    of the certificate's key without its first 7 and its last 5 bytes (for
//    a 1024-bit modulus and exponent 65537 exactly the modulus bytes; for
//    2048 bits the bytes 01 00 and then the modulus); for a key on the SM2
//    curve the SHA-1 digest of its uncompressed point 04 || X || Y (as
//    EcPublicKeyId makes it);
// 6. issuer: the complete DER encoding of the issuer Name.
// On failure the outputs written by the steps before keep what they got; the
// caller uses none of them.
// Results: CKR_OK; CKR_ARGUMENTS_BAD for a null pointer (a null certificate
// with length 0 is merely no certificate); CKR_BUFFER_TOO_SMALL
// when a value does not fit its buffer (an id capacity under 20 included);
// CKR_DATA_INVALID when the bytes do not decode as an X.509 certificate;
// CKR_KEY_TYPE_INCONSISTENT when its public key is missing, does not decode or
// is neither an RSA key nor an SM2 key; CKR_HOST_MEMORY when an encoding cannot be made.
CK_RV ExtractCertificateAttributes(const CK_BYTE *certificate, CK_ULONG certificateLen, int labelNumber,
                                   CK_BYTE *label, CK_ULONG *labelLen, CK_BYTE *id, CK_ULONG *idLen,
                                   CK_BYTE *serialNumber, CK_ULONG *serialNumberLen, CK_BYTE *subject,
                                   CK_ULONG *subjectLen, CK_BYTE *issuer, CK_ULONG *issuerLen);

// The label of container `labelNumber`'s objects alone, as step 1 above
// writes it: "QZ_PKCS11_<labelNumber>" with its terminating zero, the length
// without it. CKR_OK; CKR_BUFFER_TOO_SMALL when the capacity does not hold
// the text and its zero (nothing written).
CK_RV ContainerLabel(int labelNumber, CK_BYTE *label, CK_ULONG *labelLen);

// Length of every key identifier these functions make.
#define KEY_ID_LENGTH 20

// The key identifier of an RSA public key given by its modulus and public
// exponent (big-endian, leading zero bytes allowed): the same 20 bytes that
// ExtractCertificateAttributes writes as `id` for a certificate of that key.
// CKR_OK; CKR_ARGUMENTS_BAD for a null pointer (null with length 0 is an
// empty value); CKR_BUFFER_TOO_SMALL for an id capacity under 20;
// CKR_KEY_TYPE_INCONSISTENT for an empty or zero modulus or exponent, or one
// longer than 512 or 4 bytes without its leading zeros; CKR_HOST_MEMORY when
// the digest cannot be made.
CK_RV RsaPublicKeyId(const CK_BYTE *modulus, CK_ULONG modulusLen, const CK_BYTE *exponent,
                     CK_ULONG exponentLen, CK_BYTE *id, CK_ULONG *idLen);

// The key identifier of an EC public key: the SHA-1 digest of its point as
// given (the uncompressed 04 || X || Y). CKR_OK; CKR_ARGUMENTS_BAD for a null
// pointer or an empty point; CKR_BUFFER_TOO_SMALL for an id capacity under
// 20; CKR_HOST_MEMORY when the digest cannot be made.
CK_RV EcPublicKeyId(const CK_BYTE *point, CK_ULONG pointLen, CK_BYTE *id, CK_ULONG *idLen);

// The RSA public key of a DER certificate: modulus and public exponent
// without leading zero bytes, as ParseRsaPublicKeyBlob gives a container's
// key. CKR_OK; CKR_ARGUMENTS_BAD for a null pointer; CKR_DATA_INVALID when the
// bytes do not decode as an X.509 certificate; CKR_KEY_TYPE_INCONSISTENT when
// its key is missing or not RSA; CKR_BUFFER_TOO_SMALL when a value does not
// fit its buffer.
CK_RV CertificateRsaPublicKey(const CK_BYTE *certificate, CK_ULONG certificateLen, CK_BYTE *modulus,
                              CK_ULONG *modulusLen, CK_BYTE *exponent, CK_ULONG *exponentLen);

// The uncompressed point 04 || X || Y (65 bytes) of a DER certificate's SM2
// key. CKR_OK; CKR_ARGUMENTS_BAD for a null pointer; CKR_DATA_INVALID when
// the bytes do not decode as an X.509 certificate; CKR_KEY_TYPE_INCONSISTENT
// when its key is missing or no key on the SM2 curve.
CK_RV CertificateSm2Point(const CK_BYTE *certificate, CK_ULONG certificateLen, CK_BYTE *point);
