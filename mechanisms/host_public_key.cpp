/*
 * Turns pushed parameters into an OpenSSL public key. A failed step skips the later ones and gives
 * null, while the releases at the end run on every path, as OpenSSL's free functions accept null.
 */
#include "mechanisms/host_public_key.h"

EVP_PKEY *HostPublicKey(const char *algorithm, OSSL_PARAM_BLD *build, bool pushed) {
    OSSL_PARAM *parameters = build != nullptr && pushed ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    EVP_PKEY_CTX *context =
        parameters != nullptr ? EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr) : nullptr;
    EVP_PKEY *key = nullptr;
    if (context != nullptr && (EVP_PKEY_fromdata_init(context) != 1 ||
                               EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, parameters) != 1))
        key = nullptr;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(parameters);
    OSSL_PARAM_BLD_free(build);
    return key;
}
