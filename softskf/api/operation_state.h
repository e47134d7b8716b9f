// State of a symmetric-cipher or digest operation, owned by its key or hash
// handle and released with it.
#pragma once

#include <openssl/evp.h>
#include <stdint.h>

#include "interface/skf_api.h"
#include "softskf/crypto/secure_bytes.h"

namespace softskf {

enum class CipherPhase { kIdle, kEncrypting, kDecrypting };

struct CipherState {
    ULONG algorithm = 0;  // SGD_SM1_* or SGD_SM4_*
    SecureBytes key{16};
    CipherPhase phase = CipherPhase::kIdle;
    EVP_CIPHER_CTX *ctx = nullptr;
    ULONG buffered = 0;  // input bytes the context holds short of a whole block
    CipherState() = default;
    CipherState(const CipherState &) = delete;
    CipherState &operator=(const CipherState &) = delete;
    ~CipherState() { EVP_CIPHER_CTX_free(ctx); }
};

struct DigestState {
    ULONG algorithm = 0;  // SGD_SM3, SGD_SHA1, SGD_SHA256
    EVP_MD_CTX *ctx = nullptr;
    bool active = false;  // false once the digest has been delivered
    DigestState() = default;
    DigestState(const DigestState &) = delete;
    DigestState &operator=(const DigestState &) = delete;
    ~DigestState() { EVP_MD_CTX_free(ctx); }
};

}  // namespace softskf
