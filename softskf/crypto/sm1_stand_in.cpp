#include "softskf/crypto/sm1_stand_in.h"

#include <openssl/evp.h>
#include <string.h>

namespace softskf {

bool Sm1StandInKey(std::span<const uint8_t, 16> key, SecureBytes *derived) {
    derived->Wipe();
    SecureBytes digest(32);
    unsigned int length = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool made = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sm3(), nullptr) == 1 &&
                EVP_DigestUpdate(ctx, kSm1StandInLabel, strlen(kSm1StandInLabel)) == 1 &&
                EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 &&
                EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
    EVP_MD_CTX_free(ctx);
    if (made) *derived = SecureBytes(digest.span().first(key.size()));
    return made;
}

}  // namespace softskf
