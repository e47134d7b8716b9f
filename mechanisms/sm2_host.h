// The host's part of SM2 signatures, with OpenSSL 3: the SM3 hash that
// CKM_SM2_SM3 signs (the signer's Z value of GM/T 0003 over the user ID and
// the public key, then the message), and the verification of a signature
// r || s with an SM2 public key. Nothing here reaches the device or keeps
// state; every OpenSSL object made is handed to the caller.
#pragma once

#include <openssl/types.h>

#include "base/cryptoki.h"
#include "storage/sm2_public_key.h"

// The length of an SM3 digest and of an SM2 signature r || s.
#define SM2_DIGEST_LEN 32UL
#define SM2_SIGNATURE_LEN (2 * SM2_COORDINATE_LEN)
// The longest user ID: its length in bits must fit the 16 bits of ENTL.
#define SM2_MAX_USER_ID_LEN 8191UL

// The user ID of a CKM_SM2_SM3 parameter: the parameter's bytes, or the
// default ID "1234567812345678" of GM/T 0009 when there are none.
// CKR_MECHANISM_PARAM_INVALID for a null parameter with a length or an ID
// longer than SM2_MAX_USER_ID_LEN.
CK_RV Sm2UserId(CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, const CK_BYTE **id, CK_ULONG *idLen);

// A new SM3 hash in *hash that has taken Z = SM3(ENTL || ID || a || b ||
// xG || yG || xA || yA) of the signer's uncompressed point, so that what is
// hashed next is the message M of SM3(Z || M). CKR_HOST_MEMORY when OpenSSL
// fails (nothing made).
CK_RV StartSm2MessageHash(const CK_BYTE point[SM2_POINT_LEN], const CK_BYTE *id, CK_ULONG idLen,
                          EVP_MD_CTX **hash);

// The digest of what the hash has taken, followed by `pData` (ulDataLen
// bytes, none when null), made from a copy: the hash itself is left as it
// was. CKR_GENERAL_ERROR when OpenSSL fails.
CK_RV FinishSm2MessageHash(const EVP_MD_CTX *hash, const CK_BYTE *pData, CK_ULONG ulDataLen,
                           CK_BYTE digest[SM2_DIGEST_LEN]);

// The SM2 public key of an uncompressed point; null when OpenSSL refuses it
// (a point not on the curve).
EVP_PKEY *Sm2PublicKeyOf(const CK_BYTE point[SM2_POINT_LEN]);

// Whether `signature` (r || s) is the key's SM2 signature of the digest:
// CKR_OK, CKR_SIGNATURE_LEN_RANGE for a length other than
// SM2_SIGNATURE_LEN, CKR_SIGNATURE_INVALID, CKR_HOST_MEMORY.
CK_RV CheckSm2Signature(EVP_PKEY *key, const CK_BYTE digest[SM2_DIGEST_LEN], const CK_BYTE *signature,
                        CK_ULONG signatureLen);
