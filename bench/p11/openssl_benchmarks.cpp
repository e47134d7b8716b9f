// Bare OpenSSL doing the module benchmarks' RSA work, under the same result
// names: a PKCS#1 v1.5 signature of the same DigestInfo with the same
// RSA-2048 key, in one thread, and RSA-2048 key pair generation.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>

#include <vector>

#include "bench_suites.h"

namespace {

CK_RV Ok(int result, const char *call, const char **failedCall) {
    if (result == 1) return CKR_OK;
    *failedCall = call;
    return CKR_FUNCTION_FAILED;
}

void BenchSign(const LIMITS &limits, const std::string &keyFile) {
    const char *name = "sign-rsa2048-threads-1-tokens-1";
    FILE *file = fopen(keyFile.c_str(), "r");
    EVP_PKEY *key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) fclose(file);
    if (key == nullptr) {
        ReportFailure(name, "PEM_read_PrivateKey", CKR_FUNCTION_FAILED);
        return;
    }
    std::string digestInfo = BenchDigestInfo();
    std::vector<unsigned char> signature(size_t(EVP_PKEY_get_size(key)));
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, nullptr);
    // A fresh init per signature, as C_SignInit starts each one.
    MEASUREMENT measurement = Measure(limits, [&](const char **failedCall) {
        CK_RV rv = Ok(EVP_PKEY_sign_init(context), "EVP_PKEY_sign_init", failedCall);
        if (rv == CKR_OK)
            rv = Ok(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0 ? 1 : 0,
                    "EVP_PKEY_CTX_set_rsa_padding", failedCall);
        size_t length = signature.size();
        if (rv == CKR_OK)
            rv = Ok(
                EVP_PKEY_sign(context, signature.data(), &length,
                              reinterpret_cast<const unsigned char *>(digestInfo.data()), digestInfo.size()),
                "EVP_PKEY_sign", failedCall);
        return rv;
    });
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    ReportResult(name, measurement, 0, " algorithm=RSA-2048-PKCS1");
}

void BenchKeyGeneration(const LIMITS &limits) {
    MEASUREMENT measurement = Measure(limits, [&](const char **failedCall) {
        EVP_PKEY *key = EVP_RSA_gen(2048);
        if (key == nullptr) return Ok(0, "EVP_RSA_gen", failedCall);
        EVP_PKEY_free(key);
        return CKR_OK;
    });
    ReportResult("keygen-rsa2048", measurement, 0, " algorithm=RSA-2048");
}

}  // namespace

int RunOpenSSL(const OPTIONS &options) {
    if ((options.suites & SUITE_SIGN) != 0) BenchSign(options.limits, options.keyFile);
    if ((options.suites & SUITE_KEYGEN) != 0) BenchKeyGeneration(options.limits);
    return 0;
}
