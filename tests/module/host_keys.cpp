#include "host_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

EVP_PKEY *PublicKeyFromData(const char *algorithm, OSSL_PARAM_BLD *build) {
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
    BN_free(n);
    BN_free(e);
    return key;
}
