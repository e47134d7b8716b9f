/*
 * Computes SM2 message digests and checks SM2 signatures on the host with OpenSSL. A message
 * digest starts with StartSm2MessageHash, which feeds the signer's Z value into a fresh SM3
 * context; the caller may add message parts to it, and FinishSm2MessageHash reads the digest from
 * a copy. For verification, Sm2PublicKeyOf turns a point into a key and CheckSm2Signature tests a
 * raw r || s against a digest. Contexts and keys returned belong to the caller, who must free
 * them.
 */
#include "mechanisms/sm2_host.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "mechanisms/host_public_key.h"

namespace {

// The user ID GM/T 0009 prescribes when the signer names none.
constexpr CK_BYTE kDefaultUserId[] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                      '1', '2', '3', '4', '5', '6', '7', '8'};

// OpenSSL takes and returns these lengths as int, while SM2_COORDINATE_LEN is unsigned; one signed
// constant keeps the comparisons below free of mixed types.
constexpr int kCoordinateLen = int(SM2_COORDINATE_LEN);

// The curve values Z takes after the user ID: a, b, xG and yG, each 32
// bytes, from OpenSSL's SM2 group.
bool CurveValues(CK_BYTE out[4 * SM2_COORDINATE_LEN]) {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    // The chain stops at the first failure, so no OpenSSL call below gets an object that could not
    // be allocated. The prime p is fetched along with a and b but is no part of Z.
    bool ok = group != nullptr && p != nullptr && a != nullptr && b != nullptr && x != nullptr &&
              y != nullptr && EC_GROUP_get_curve(group, p, a, b, nullptr) == 1 &&
              EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr) == 1;
    const BIGNUM *values[] = {a, b, x, y};
    // Padding on the left matters: a value with leading zero bytes must still fill its 32 bytes,
    // or the later ones would shift and Z would differ from the signer's.
    for (CK_ULONG i = 0; ok && i < 4; i++)
        ok = BN_bn2binpad(values[i], out + i * SM2_COORDINATE_LEN, kCoordinateLen) == kCoordinateLen;
    // These free functions accept null, so success and failure share one way out.
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_free(x);
    BN_free(y);
    EC_GROUP_free(group);
    return ok;
}

// Z of the signer's point and user ID into `z`.
bool SignerValue(const CK_BYTE point[SM2_POINT_LEN], const CK_BYTE *id, CK_ULONG idLen,
                 CK_BYTE z[SM2_DIGEST_LEN]) {
    CK_BYTE curve[4 * SM2_COORDINATE_LEN];
    if (!CurveValues(curve)) return false;
    // ENTL is the ID's length in bits, high byte first. The 16-byte default ID gives 128, stored
    // as 00 80. The longest allowed, 8191 bytes, gives 65528 or FF F8; 8192 would give 65536 and
    // wrap to 00 00.
    const CK_ULONG idBits = idLen * 8;
    const CK_BYTE entl[2] = {static_cast<CK_BYTE>(idBits >> 8), static_cast<CK_BYTE>(idBits)};
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned int length = 0;
    // The point without its leading 04: xA || yA.
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sm3(), nullptr) == 1 &&
              EVP_DigestUpdate(context, entl, sizeof entl) == 1 &&
              EVP_DigestUpdate(context, id, idLen) == 1 &&
              EVP_DigestUpdate(context, curve, sizeof curve) == 1 &&
              EVP_DigestUpdate(context, point + 1, SM2_POINT_LEN - 1) == 1 &&
              EVP_DigestFinal_ex(context, z, &length) == 1 && length == SM2_DIGEST_LEN;
    EVP_MD_CTX_free(context);
    return ok;
}

// The DER ECDSA-Sig-Value of r || s, which OpenSSL's SM2 verification takes.
int EncodeSignature(const CK_BYTE *signature, unsigned char **der) {
    // Returns the DER length, or a value of 0 or less on failure. `*der` must be null on entry so
    // that i2d_ECDSA_SIG allocates the buffer, which the caller releases with OPENSSL_free.
    ECDSA_SIG *value = ECDSA_SIG_new();
    BIGNUM *r = BN_bin2bn(signature, kCoordinateLen, nullptr);
    BIGNUM *s = BN_bin2bn(signature + SM2_COORDINATE_LEN, kCoordinateLen, nullptr);
    int length = -1;
    if (value != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(value, r, s) == 1) {
        r = s = nullptr;  // the signature value owns them now
        length = i2d_ECDSA_SIG(value, der);
    }
    // After a successful set0 both pointers are null and these calls do nothing; after a failure
    // they still own the numbers.
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(value);
    return length;
}

}  // namespace

// `*id` borrows the parameter's memory or points at the static default; nothing is allocated, so
// the caller must not free it.
CK_RV Sm2UserId(CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, const CK_BYTE **id, CK_ULONG *idLen) {
    // The length alone selects the default: a non-null pointer with length 0 also gets it.
    if (ulParameterLen == 0) {
        *id = kDefaultUserId;
        *idLen = sizeof kDefaultUserId;
        return CKR_OK;
    }
    if (pParameter == nullptr || ulParameterLen > SM2_MAX_USER_ID_LEN) return CKR_MECHANISM_PARAM_INVALID;
    *id = static_cast<const CK_BYTE *>(pParameter);
    *idLen = ulParameterLen;
    return CKR_OK;
}

CK_RV StartSm2MessageHash(const CK_BYTE point[SM2_POINT_LEN], const CK_BYTE *id, CK_ULONG idLen,
                          EVP_MD_CTX **hash) {
    CK_BYTE z[SM2_DIGEST_LEN];
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context != nullptr && SignerValue(point, id, idLen, z) &&
              EVP_DigestInit_ex(context, EVP_sm3(), nullptr) == 1 &&
              EVP_DigestUpdate(context, z, sizeof z) == 1;
    if (!ok) {
        EVP_MD_CTX_free(context);
        // Leaves no stale entries in the thread's OpenSSL error queue, which the host application
        // may share.
        ERR_clear_error();
        return CKR_HOST_MEMORY;
    }
    *hash = context;
    return CKR_OK;
}

CK_RV FinishSm2MessageHash(const EVP_MD_CTX *hash, const CK_BYTE *pData, CK_ULONG ulDataLen,
                           CK_BYTE digest[SM2_DIGEST_LEN]) {
    if (hash == nullptr) return CKR_GENERAL_ERROR;
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned int length = 0;
    // Finalizing ends a context, so it is done on the copy; the original can take more data or be
    // finished again with the same result.
    bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, hash) == 1 &&
              (pData == nullptr || EVP_DigestUpdate(copy, pData, ulDataLen) == 1) &&
              EVP_DigestFinal_ex(copy, digest, &length) == 1 && length == SM2_DIGEST_LEN;
    EVP_MD_CTX_free(copy);
    return ok ? CKR_OK : CKR_GENERAL_ERROR;
}

EVP_PKEY *Sm2PublicKeyOf(const CK_BYTE point[SM2_POINT_LEN]) {
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    bool pushed = build != nullptr &&
                  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0) == 1 &&
                  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, SM2_POINT_LEN) == 1;
    EVP_PKEY *key = HostPublicKey("SM2", build, pushed);
    if (key == nullptr) ERR_clear_error();
    return key;
}

CK_RV CheckSm2Signature(EVP_PKEY *key, const CK_BYTE digest[SM2_DIGEST_LEN], const CK_BYTE *signature,
                        CK_ULONG signatureLen) {
    if (signatureLen != SM2_SIGNATURE_LEN) return CKR_SIGNATURE_LEN_RANGE;
    unsigned char *der = nullptr;
    int derLen = EncodeSignature(signature, &der);
    // A signature that could not be encoded leaves the context null, and the call ends with the
    // CKR_HOST_MEMORY set below.
    EVP_PKEY_CTX *context = derLen > 0 ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
    CK_RV rv = CKR_HOST_MEMORY;
    // Only a result of 1 is a valid signature; 0 and negative results alike become
    // CKR_SIGNATURE_INVALID.
    if (context != nullptr && EVP_PKEY_verify_init(context) == 1)
        rv = EVP_PKEY_verify(context, der, size_t(derLen), digest, SM2_DIGEST_LEN) == 1
                 ? CKR_OK
                 : CKR_SIGNATURE_INVALID;
    EVP_PKEY_CTX_free(context);
    OPENSSL_free(der);
    ERR_clear_error();
    return rv;
}
