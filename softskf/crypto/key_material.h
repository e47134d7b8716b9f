// Asymmetric keys of containers: generation, sealing at rest, signing and
// the public-key blobs of the SKF interface. Keys are OpenSSL EVP_PKEY
// objects; every function here leaves ownership with the caller.
#pragma once

#include <openssl/evp.h>
#include <stdint.h>

#include <memory>
#include <span>
#include <vector>

#include "interface/skf_api.h"
#include "softskf/crypto/secure_bytes.h"

namespace softskf {

struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// A key pair as the store keeps it (SealKeyPair makes one).
struct KeyPairRecord {
    ULONG algorithm = 0;  // SGD_RSA or SGD_SM2_1
    ULONG bits = 0;
    std::vector<uint8_t> publicDer;      // SubjectPublicKeyInfo
    std::vector<uint8_t> sealedPrivate;  // sealed under the application key
};

// RSA with bits 1024 or 2048 (exponent 65537), or an SM2 key pair.
PkeyPtr GenerateRsaKey(ULONG bits);
PkeyPtr GenerateSm2Key();

// SGD_RSA or SGD_SM2_1 with the key's size in bits; false for any other
// kind or size of key (RSA other than 1024/2048, EC not on the SM2 curve).
bool DescribeKey(EVP_PKEY *key, ULONG *algorithm, ULONG *bits);

// Fills pair with the key's public DER and its private key sealed under
// appKey, bound to the container and usage.
bool SealKeyPair(EVP_PKEY *key, const SecureBytes &appKey, int64_t containerId, int usage,
                 KeyPairRecord *pair);
// The private key of a sealed pair, or null when appKey does not open it.
PkeyPtr UnsealPrivateKey(const KeyPairRecord &pair, const SecureBytes &appKey, int64_t containerId,
                         int usage);
PkeyPtr ParsePublicKey(std::span<const uint8_t> der);

// PKCS#1 v1.5 block type 1 over data as given. SAR_INDATALENERR when data
// is longer than the modulus size minus 11.
ULONG RsaSignRaw(EVP_PKEY *key, std::span<const uint8_t> data, std::vector<uint8_t> *signature);
// SM2 signature of the given 32-byte digest.
ULONG Sm2SignDigest(EVP_PKEY *key, std::span<const uint8_t> digest, ECCSIGNATUREBLOB *signature);

// Public-key blobs (key_blobs.cpp).
bool RsaPublicBlob(EVP_PKEY *key, RSAPUBLICKEYBLOB *blob);
bool EccPublicBlob(EVP_PKEY *key, ECCPUBLICKEYBLOB *blob);

}  // namespace softskf
