// The attributes a token's key container gets from its X.509 certificate.
//
// A key container offers no description of its objects except the DER
// certificate stored in it. ExtractCertificateAttributes turns that
// certificate into the values the container's certificate, public key and
// private key carry: the label, the key identifier (CKA_ID), the serial
// number, the subject and the issuer. It touches neither the device nor the
// object store, and keeps no state.
//
// Depends on: OpenSSL 3 libcrypto (X.509 decoding, DER encoding, SHA-1).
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
// 5. id: 20 bytes, the SHA-1 digest of the DER RSAPublicKey of the
//    certificate's key without its first 7 and its last 5 bytes (for a
//    1024-bit modulus and exponent 65537 exactly the modulus bytes; for 2048
//    bits the bytes 01 00 and then the modulus);
// 6. issuer: the complete DER encoding of the issuer Name.
// On failure the outputs written by the steps before keep what they got; the
// caller uses none of them.
// Results: CKR_OK; CKR_ARGUMENTS_BAD for a null pointer (a null certificate
// with length 0 is merely no certificate); CKR_BUFFER_TOO_SMALL
// when a value does not fit its buffer (an id capacity under 20 included);
// CKR_DATA_INVALID when the bytes do not decode as an X.509 certificate;
// CKR_KEY_TYPE_INCONSISTENT when its public key is missing, does not decode or
// is not an RSA key; CKR_HOST_MEMORY when an encoding cannot be made.
CK_RV ExtractCertificateAttributes(const CK_BYTE *certificate, CK_ULONG certificateLen, int labelNumber,
                                   CK_BYTE *label, CK_ULONG *labelLen, CK_BYTE *id, CK_ULONG *idLen,
                                   CK_BYTE *serialNumber, CK_ULONG *serialNumberLen, CK_BYTE *subject,
                                   CK_ULONG *subjectLen, CK_BYTE *issuer, CK_ULONG *issuerLen);
