/*
 * Parses a DER private key with OpenSSL and feeds it to a SecretList, first whole and then, for
 * RSA, one number at a time. The first part that is unreadable or refused ends the work, and
 * entries added before it stay in the list.
 */
#include "tests/secrets/private_key_secrets.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace secrets_check {
namespace {

bool AddNumber(const std::string &name, EVP_PKEY *key, const char *parameter, SecretList *secrets) {
    BIGNUM *number = nullptr;
    if (EVP_PKEY_get_bn_param(key, parameter, &number) != 1) return false;
    // BN_num_bytes counts no leading zeros: the number 0x0102 gives the two bytes 01 02. Zero
    // gives no bytes, which Add refuses.
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_clear_free(number);
    bool added = secrets->Add(name, bytes.data(), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return added;
}

}  // namespace

bool AddPrivateKeySecrets(const std::string &name, const std::vector<uint8_t> &der, SecretList *secrets) {
    // d2i_AutoPrivateKey moves the pointer it is given past the key, so it gets its own.
    const unsigned char *in = der.data();
    EVP_PKEY *key = d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(der.size()));
    if (key == nullptr) return false;
    bool ok = secrets->Add(name + " DER", der.data(), der.size());
    if (ok && EVP_PKEY_is_a(key, "RSA")) {
        const struct {
            const char *part;
            const char *parameter;
        } parts[] = {{"d", OSSL_PKEY_PARAM_RSA_D},          {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},
                     {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},    {"dP", OSSL_PKEY_PARAM_RSA_EXPONENT1},
                     {"dQ", OSSL_PKEY_PARAM_RSA_EXPONENT2}, {"qInv", OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
        for (const auto &part : parts)
            ok = ok && AddNumber(name + " " + part.part, key, part.parameter, secrets);
    }
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace secrets_check
