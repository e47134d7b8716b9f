/*
 * Makes, recognises, stores and uses the RSA and SM2 keys of containers. DescribeKey decides which
 * keys are accepted, and SealKeyPair asks it before encoding a key and encrypting the private half
 * with Seal. UnsealPrivateKey reverses that and needs the same application key, container id and
 * usage. The signing functions take an opened key and report SAR codes, while the others report
 * failure as null or false.
 */
#include "softskf/crypto/key_material.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string.h>

#include "softskf/crypto/pin_secret.h"

namespace softskf {
namespace {

// Associated data of a sealed private key: container id and usage, so a
// sealed key copied to another row does not open.
std::vector<uint8_t> KeyAad(int64_t containerId, int usage) {
    // Thirteen bytes: the four letters, the id with its high byte first, and the usage. For id 258
    // and usage 1 the last nine are 00 00 00 00 00 00 01 02 01. Any change to this layout stops
    // keys that are already sealed from opening.
    std::vector<uint8_t> aad = {'s', 'k', 'f', 'k'};
    for (int shift = 56; shift >= 0; shift -= 8) aad.push_back(static_cast<uint8_t>(containerId >> shift));
    aad.push_back(static_cast<uint8_t>(usage));
    return aad;
}

// An SM2 key may carry its own type name or be a general EC key on the SM2 curve, so both forms
// are recognised.
bool IsSm2Key(EVP_PKEY *key) {
    if (EVP_PKEY_is_a(key, "SM2")) return true;
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {0};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    return strcmp(group, "SM2") == 0;
}

}  // namespace

PkeyPtr GenerateRsaKey(ULONG bits) {
    if (bits != 1024 && bits != 2048) return nullptr;
    return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

PkeyPtr GenerateSm2Key() {
    return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

// The outputs may be set even when the result is false: a 3072-bit RSA key gives SGD_RSA and 3072,
// then false. Use them after true alone.
bool DescribeKey(EVP_PKEY *key, ULONG *algorithm, ULONG *bits) {
    int size = EVP_PKEY_get_bits(key);
    if (EVP_PKEY_is_a(key, "RSA")) {
        *algorithm = SGD_RSA;
        *bits = static_cast<ULONG>(size);
        return size == 1024 || size == 2048;
    }
    if (IsSm2Key(key)) {
        *algorithm = SGD_SM2_1;
        *bits = 256;
        return true;
    }
    return false;
}

bool SealKeyPair(EVP_PKEY *key, const SecureBytes &appKey, int64_t containerId, int usage,
                 KeyPairRecord *pair) {
    if (!DescribeKey(key, &pair->algorithm, &pair->bits)) return false;
    // A first pass with null asks for the lengths; the second pass writes and must produce the
    // same length.
    int publicLength = i2d_PUBKEY(key, nullptr);
    int privateLength = i2d_PrivateKey(key, nullptr);
    if (publicLength <= 0 || privateLength <= 0) return false;
    pair->publicDer.assign(static_cast<size_t>(publicLength), 0);
    // i2d functions advance out past what they wrote, so it is a separate pointer and is set anew
    // for the private key.
    uint8_t *out = pair->publicDer.data();
    if (i2d_PUBKEY(key, &out) != publicLength) return false;
    SecureBytes privateDer(static_cast<size_t>(privateLength));
    out = privateDer.data();
    if (i2d_PrivateKey(key, &out) != privateLength) return false;
    pair->sealedPrivate = Seal(appKey, privateDer.span(), KeyAad(containerId, usage));
    // Seal reports failure as an empty vector. pair may then already hold the public half, so it
    // must not be stored after false.
    return !pair->sealedPrivate.empty();
}

PkeyPtr UnsealPrivateKey(const KeyPairRecord &pair, const SecureBytes &appKey, int64_t containerId,
                         int usage) {
    SecureBytes privateDer;
    if (!Unseal(appKey, pair.sealedPrivate, KeyAad(containerId, usage), &privateDer)) return nullptr;
    const uint8_t *in = privateDer.data();
    // The stored bytes are in the key type's own form, which d2i_PrivateKey parses for a given
    // type; SM2 keys are read as EC.
    int type = pair.algorithm == SGD_RSA ? EVP_PKEY_RSA : EVP_PKEY_EC;
    PkeyPtr key(d2i_PrivateKey(type, nullptr, &in, static_cast<long>(privateDer.size())));
    return key;
}

PkeyPtr ParsePublicKey(std::span<const uint8_t> der) {
    const uint8_t *in = der.data();
    return PkeyPtr(d2i_PUBKEY(nullptr, &in, static_cast<long>(der.size())));
}

ULONG RsaSignRaw(EVP_PKEY *key, std::span<const uint8_t> data, std::vector<uint8_t> *signature) {
    size_t modulusBytes = static_cast<size_t>(EVP_PKEY_get_size(key));
    // The padding takes at least 11 bytes, so a 1024-bit key with its 128-byte modulus signs at
    // most 117 bytes.
    if (data.empty() || data.size() + 11 > modulusBytes) return SAR_INDATALENERR;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    signature->assign(modulusBytes, 0);
    size_t length = modulusBytes;
    // No digest is set on the context, so OpenSSL pads data as it is and adds no hash identifier;
    // the caller must include one if the signature needs it.
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_sign(ctx, signature->data(), &length, data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return SAR_FAIL;
    signature->resize(length);
    return SAR_OK;
}

// The digest is signed as given. The SM2 step that hashes the signer's identity and public key
// with the message must already be part of it.
ULONG Sm2SignDigest(EVP_PKEY *key, std::span<const uint8_t> digest, ECCSIGNATUREBLOB *signature) {
    if (digest.size() != 32) return SAR_INDATALENERR;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // Two 256-bit numbers take at most 72 bytes in DER, so 128 is enough.
    uint8_t der[128];
    size_t length = sizeof der;
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_sign(ctx, der, &length, digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return SAR_FAIL;
    const uint8_t *in = der;
    ECDSA_SIG *parsed = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length));
    if (parsed == nullptr) return SAR_FAIL;
    memset(signature, 0, sizeof *signature);
    // OpenSSL returns DER, but the blob wants r and s in fixed fields with zeros in front. Both
    // numbers belong to parsed, so they are written out before it is freed.
    ok = BN_bn2binpad(ECDSA_SIG_get0_r(parsed), signature->r, sizeof signature->r) > 0 &&
         BN_bn2binpad(ECDSA_SIG_get0_s(parsed), signature->s, sizeof signature->s) > 0;
    ECDSA_SIG_free(parsed);
    return ok ? SAR_OK : SAR_FAIL;
}

}  // namespace softskf
