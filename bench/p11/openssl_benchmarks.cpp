// Bare OpenSSL doing the module benchmarks' work, under the same result
// names: SM3 and SHA-256 digests and SM4-ECB (under the SM4 name, and under
// the SM1 name for what the software token's SM1 stand-in runs) and
// AES-128-ECB encryption in the same part sizes, and an
// RSA-2048 PKCS#1 v1.5 signature of the same DigestInfo with the same key.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>

#include <vector>

#include "bench_suites.h"

namespace {

// Translates OpenSSL's convention into the CK_RV that Measure works with. Only 1 is success; 0 and
// negative results both become CKR_FUNCTION_FAILED. The call's name is stored on failure alone.
CK_RV Ok(int result, const char *call, const char **failedCall) {
    if (result == 1) return CKR_OK;
    *failedCall = call;
    return CKR_FUNCTION_FAILED;
}

// Keeps one digest context open for the whole measurement of a part size, so the figures cover
// EVP_DigestUpdate without set-up or finalisation, matching what the module's digest benchmark
// times.
void BenchDigest(const LIMITS &limits, const char *name, const EVP_MD *md, const char *algorithm) {
    for (const PART_SIZE &part : PART_SIZES) {
        std::vector<unsigned char> data(part.bytes, 0xA5);
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, md, nullptr);
        MEASUREMENT measurement = Measure(limits, [&](const char **failedCall) {
            return Ok(EVP_DigestUpdate(context, data.data(), data.size()), "EVP_DigestUpdate", failedCall);
        });
        EVP_MD_CTX_free(context);
        // Names are joined as in the module mode, so digest-sm3 and a part's suffix give the same
        // result name there and here.
        ReportResult(std::string(name) + "-" + part.suffix, measurement, part.bytes,
                     std::string(" algorithm=") + algorithm);
    }
}

// Encrypts the same buffer again and again in one context. The IV is null because the ciphers
// passed in are ECB; a chained mode would need one added here.
void BenchCipher(const LIMITS &limits, const char *name, const EVP_CIPHER *cipher, const char *algorithm) {
    // Sixteen bytes suit both SM4 and AES-128. A cipher with a longer key would read past the end
    // of this array.
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const PART_SIZE &part : PART_SIZES) {
        // EVP_EncryptUpdate may write up to a block more than its input, hence the 16 spare bytes.
        std::vector<unsigned char> data(part.bytes, 0xA5), out(part.bytes + 16);
        EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(context, cipher, nullptr, key, nullptr);
        // Padding is off, so the updates deal in whole blocks and no padding block is expected at
        // the end.
        EVP_CIPHER_CTX_set_padding(context, 0);
        MEASUREMENT measurement = Measure(limits, [&](const char **failedCall) {
            int length = 0;
            return Ok(EVP_EncryptUpdate(context, out.data(), &length, data.data(), int(data.size())),
                      "EVP_EncryptUpdate", failedCall);
        });
        EVP_CIPHER_CTX_free(context);
        ReportResult(std::string(name) + "-" + part.suffix, measurement, part.bytes,
                     std::string(" algorithm=") + algorithm);
    }
}

// Signs a ready-made DigestInfo with a key from a PEM file. Loading the key and creating the
// context are outside the timing; the init, padding and signing calls are inside it.
void BenchSign(const LIMITS &limits, const std::string &keyFile) {
    FILE *file = fopen(keyFile.c_str(), "r");
    // A file that cannot be opened and one that holds no usable key both end as a null key, and
    // share the failure report below.
    EVP_PKEY *key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) fclose(file);
    if (key == nullptr) {
        ReportFailure("sign-rsa2048-pkcs1", "PEM_read_PrivateKey", CKR_FUNCTION_FAILED);
        return;
    }
    static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    std::vector<unsigned char> digestInfo(prefix, prefix + sizeof prefix);
    // Adds 32 filler bytes to the 19 of the prefix, 51 in all, the same content BenchDigestInfo
    // returns.
    digestInfo.resize(digestInfo.size() + 32, 0x5A);
    // Sized from the key: 256 bytes for a 2048-bit one.
    std::vector<unsigned char> signature(size_t(EVP_PKEY_get_size(key)));
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, nullptr);
    // A fresh init per signature, as C_SignInit starts each one.
    MEASUREMENT measurement = Measure(limits, [&](const char **failedCall) {
        CK_RV rv = Ok(EVP_PKEY_sign_init(context), "EVP_PKEY_sign_init", failedCall);
        // The padding is set again each time because the init before it starts a new operation. No
        // digest is set on the context, so OpenSSL pads the DigestInfo as it stands without
        // hashing it or adding a prefix.
        if (rv == CKR_OK)
            rv = Ok(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0 ? 1 : 0,
                    "EVP_PKEY_CTX_set_rsa_padding", failedCall);
        // EVP_PKEY_sign reads this as the buffer's capacity and overwrites it with the signature's
        // length, so it is reset for each signature.
        size_t length = signature.size();
        if (rv == CKR_OK)
            rv = Ok(EVP_PKEY_sign(context, signature.data(), &length, digestInfo.data(), digestInfo.size()),
                    "EVP_PKEY_sign", failedCall);
        return rv;
    });
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    ReportResult("sign-rsa2048-pkcs1", measurement, 0, " algorithm=RSA-2048-PKCS1");
}

}  // namespace

// A key that cannot be loaded costs just the signing result; the digests and ciphers still run.
int RunOpenSSL(const OPTIONS &options) {
    BenchSign(options.limits, options.keyFile);
    BenchDigest(options.limits, "digest-sm3", EVP_sm3(), "SM3");
    BenchDigest(options.limits, "digest-sha256", EVP_sha256(), "SHA-256");
    // Deliberately the same cipher as the next line, reported under the SM1 name; the algorithm
    // field of the result says what really ran.
    BenchCipher(options.limits, "encrypt-sm1-ecb", EVP_sm4_ecb(), "SM4-ECB");
    BenchCipher(options.limits, "encrypt-sm4-ecb", EVP_sm4_ecb(), "SM4-ECB");
    BenchCipher(options.limits, "encrypt-aes-ecb", EVP_aes_128_ecb(), "AES-128-ECB");
    return 0;
}
