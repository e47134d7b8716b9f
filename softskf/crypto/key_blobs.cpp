// RSAPUBLICKEYBLOB and ECCPUBLICKEYBLOB from OpenSSL keys: big-endian
// numbers right-aligned in their fields, the bytes before them zero.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <string.h>

#include "softskf/crypto/key_material.h"

namespace softskf {
namespace {

// Pads with zeros in front: 65537 in a 4-byte field becomes 00 01 00 01. A null or too long value
// is refused rather than cut.
bool PutRightAligned(const BIGNUM *value, uint8_t *field, int fieldLength) {
    if (value == nullptr || BN_num_bytes(value) > fieldLength) return false;
    return BN_bn2binpad(value, field, fieldLength) == fieldLength;
}

// OpenSSL allocates the number when *out is null on entry, and the caller must free it.
bool BignumParam(EVP_PKEY *key, const char *name, BIGNUM **out) {
    return EVP_PKEY_get_bn_param(key, name, out) == 1 && *out != nullptr;
}

}  // namespace

bool RsaPublicBlob(EVP_PKEY *key, RSAPUBLICKEYBLOB *blob) {
    memset(blob, 0, sizeof *blob);
    BIGNUM *modulus = nullptr;
    BIGNUM *exponent = nullptr;
    // The chain stops at the first failure, leaving later numbers null, which BN_free accepts. A
    // failed call may leave the modulus in blob, but AlgID and BitLen stay zero.
    bool ok = BignumParam(key, OSSL_PKEY_PARAM_RSA_N, &modulus) &&
              BignumParam(key, OSSL_PKEY_PARAM_RSA_E, &exponent) &&
              PutRightAligned(modulus, blob->Modulus, sizeof blob->Modulus) &&
              PutRightAligned(exponent, blob->PublicExponent, sizeof blob->PublicExponent);
    if (ok) {
        blob->AlgID = SGD_RSA;
        // Taken from the key, since the field size does not tell: a 1024-bit modulus fills just
        // the last 128 bytes of Modulus.
        blob->BitLen = static_cast<ULONG>(BN_num_bits(modulus));
    }
    BN_free(modulus);
    BN_free(exponent);
    return ok;
}

// The key must already be known to be SM2, as the curve is not checked here and BitLen is fixed at
// 256. A coordinate with leading zero bytes is shorter as a number, and the padding puts them
// back.
bool EccPublicBlob(EVP_PKEY *key, ECCPUBLICKEYBLOB *blob) {
    memset(blob, 0, sizeof *blob);
    BIGNUM *x = nullptr;
    BIGNUM *y = nullptr;
    bool ok = BignumParam(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
              BignumParam(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) &&
              PutRightAligned(x, blob->XCoordinate, sizeof blob->XCoordinate) &&
              PutRightAligned(y, blob->YCoordinate, sizeof blob->YCoordinate);
    if (ok) blob->BitLen = 256;
    BN_free(x);
    BN_free(y);
    return ok;
}

}  // namespace softskf
