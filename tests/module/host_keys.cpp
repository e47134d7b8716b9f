/*
 * Turns raw key numbers into OpenSSL public keys and checks RSA signatures with them. The RSA
 * values go into a parameter build, which the general builder consumes; the caller owns the key
 * that comes back. The encoded digest and the signature check fit together: the check hashes
 * nothing itself, so it must be handed the finished DigestInfo.
 */
#include "host_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

EVP_PKEY *PublicKeyFromData(const char *algorithm, OSSL_PARAM_BLD *build) {
    // A null build leaves the parameters null, which the condition below turns into a null key.
    OSSL_PARAM *parameters = build != nullptr ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
    EVP_PKEY *key = nullptr;
    if (parameters == nullptr || context == nullptr || EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, parameters) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(parameters);
    OSSL_PARAM_BLD_free(build);
    return key;
}

EVP_PKEY *RsaPublicKeyOf(const std::string &modulus, const std::string &exponent) {
    BIGNUM *n =
        BN_bin2bn(reinterpret_cast<const unsigned char *>(modulus.data()), int(modulus.size()), nullptr);
    BIGNUM *e =
        BN_bin2bn(reinterpret_cast<const unsigned char *>(exponent.data()), int(exponent.size()), nullptr);
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    EVP_PKEY *key = PublicKeyFromData("RSA", build);
    // The build refers to n and e until it is converted to parameters, so they are freed only once
    // the key has been made.
    BN_free(n);
    BN_free(e);
    return key;
}

std::string DigestInfo(const std::string &message) {
    static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr);
    // 19 prefix bytes and 32 digest bytes make 51 in all.
    return std::string(reinterpret_cast<const char *>(prefix), sizeof prefix) +
           std::string(reinterpret_cast<char *>(digest), length);
}

bool Pkcs1Verifies(EVP_PKEY *key, const std::string &digestInfo, const std::string &signature) {
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, nullptr);
    // A mismatch gives 0 and an error may give a negative value, so only 1 counts as verified.
    bool ok =
        context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_verify(context, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                        reinterpret_cast<const unsigned char *>(digestInfo.data()), digestInfo.size()) == 1;
    EVP_PKEY_CTX_free(context);
    return ok;
}
