/*
 * Runs the token's block ciphers and digest through OpenSSL's EVP calls, giving a test bytes to
 * compare with. One routine serves both cipher directions; the SM1 counterpart only derives a
 * different key with the digest and then goes through that same routine.
 */
#include "host_ciphers.h"

#include <openssl/evp.h>

std::string Sm4(const std::string &key, const std::string &iv, const std::string &data, bool encrypt) {
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    const EVP_CIPHER *cipher = iv.empty() ? EVP_sm4_ecb() : EVP_sm4_cbc();
    std::string out(data.size() + 16, '\0');
    int length = 0, last = 0;
    EVP_CipherInit_ex(context, cipher, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                      iv.empty() ? nullptr : reinterpret_cast<const unsigned char *>(iv.data()),
                      encrypt ? 1 : 0);
    // With padding off the data must be whole 16-byte blocks, and the result is as long as the
    // input: 32 bytes give 32.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &length,
                     reinterpret_cast<const unsigned char *>(data.data()), int(data.size()));
    EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char *>(out.data()) + length, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(size_t(length + last));
    return out;
}

std::string Sm3(const std::string &data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sm3(), nullptr);
    return std::string(reinterpret_cast<char *>(digest), length);
}

std::string Sm1StandIn(const std::string &key, const std::string &iv, const std::string &data, bool encrypt) {
    std::string label = "softskf SM1 stand-in";
    // SM3 yields 32 bytes and SM4 takes a 16-byte key, so the first half of the digest is used.
    return Sm4(Sm3(label.append(key)).substr(0, 16), iv, data, encrypt);
}
