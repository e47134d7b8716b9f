/*
 * Protects an application key with a PIN and provides the authenticated encryption used for that.
 * MakePinRecord derives two keys from the PIN and a new salt, stores one as a verifier and seals
 * the application key under the other. CheckPinRecord derives them again from the stored salt and
 * iteration count, compares the verifier and then unseals. Seal and Unseal are a matching
 * AES-256-GCM pair that must agree on layout and associated data.
 */
#include "softskf/crypto/pin_secret.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string.h>

namespace softskf {
namespace {

constexpr size_t kSaltLength = 16;
// Sealed data is laid out as nonce, ciphertext, tag. Seal and Unseal both compute their offsets
// from these lengths, so changing one makes stored data unreadable.
constexpr size_t kNonceLength = 12;
constexpr size_t kTagLength = 16;
// Different labels keep the verifier and the wrapping key apart, although both come from one
// master value. They are used with sizeof, so the final zero byte counts too, and changing a label
// invalidates existing records.
constexpr char kVerifierLabel[] = "softskf pin verifier v1";
constexpr char kWrapLabel[] = "softskf application key wrap v1";
constexpr char kAppKeyAad[] = "softskf application key";

// The verifier goes into the record as it is; the wrapping key is not stored and has to be derived
// from the PIN each time.
struct PinKeys {
    SecureBytes verifier{32};
    SecureBytes wrapKey{32};
};

// PBKDF2 turns PIN and salt into a master value. The verifier is SHA-256 over label and master,
// and the wrapping key is an HMAC of the other label keyed with master, so knowing the verifier
// does not give the wrapping key.
bool DerivePinKeys(std::string_view pin, std::span<const uint8_t> salt, int64_t iterations, PinKeys *keys) {
    SecureBytes master(32);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(master.size()), master.data()) != 1)
        return false;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(md, kVerifierLabel, sizeof kVerifierLabel) == 1 &&
              EVP_DigestUpdate(md, master.data(), master.size()) == 1 &&
              EVP_DigestFinal_ex(md, keys->verifier.data(), nullptr) == 1;
    EVP_MD_CTX_free(md);
    unsigned int macLength = 0;
    ok = ok && HMAC(EVP_sha256(), master.data(), static_cast<int>(master.size()),
                    reinterpret_cast<const uint8_t *>(kWrapLabel), sizeof kWrapLabel, keys->wrapKey.data(),
                    &macLength) != nullptr;
    return ok;
}

std::span<const uint8_t> AppKeyAad() {
    // The array has static storage, so the span stays valid after the return.
    return {reinterpret_cast<const uint8_t *>(kAppKeyAad), sizeof kAppKeyAad};
}

}  // namespace

bool RandomBytes(uint8_t *out, size_t length) {
    return length == 0 || RAND_bytes(out, static_cast<int>(length)) == 1;
}

bool MakePinRecord(std::string_view pin, const SecureBytes &appKey, ULONG maxRetries, PinRecord *record) {
    record->salt.assign(kSaltLength, 0);
    // A new salt for each record gives equal PINs different verifiers and wrapping keys.
    if (!RandomBytes(record->salt.data(), kSaltLength)) return false;
    // The count is kept in the record, so records made with another count can still be checked
    // after the constant changes.
    record->iterations = kPinIterations;
    PinKeys keys;
    if (!DerivePinKeys(pin, record->salt, record->iterations, &keys)) return false;
    record->verifier.assign(keys.verifier.data(), keys.verifier.data() + keys.verifier.size());
    record->wrappedAppKey = Seal(keys.wrapKey, appKey.span(), AppKeyAad());
    record->maxRetries = maxRetries;
    record->remainingRetries = maxRetries;
    return !record->wrappedAppKey.empty();
}

// Three outcomes: true with appKey filled, false for a wrong PIN, and false with failed set when
// the check itself broke down. Retries are neither read nor counted here; that is up to the
// caller.
bool CheckPinRecord(const PinRecord &record, std::string_view pin, SecureBytes *appKey, bool *failed) {
    *failed = false;
    PinKeys keys;
    if (!DerivePinKeys(pin, record.salt, record.iterations, &keys)) {
        *failed = true;
        return false;
    }
    // CRYPTO_memcmp needs equal lengths, hence the size test first, and its running time does not
    // depend on where the bytes differ.
    if (record.verifier.size() != keys.verifier.size() ||
        CRYPTO_memcmp(record.verifier.data(), keys.verifier.data(), keys.verifier.size()) != 0)
        return false;
    // The verifier matched, so the PIN is right; a key that does not open now means a damaged
    // record and must not count as a wrong PIN.
    if (!Unseal(keys.wrapKey, record.wrappedAppKey, AppKeyAad(), appKey) || appKey->size() != kAppKeyLength) {
        *failed = true;
        return false;
    }
    return true;
}

std::vector<uint8_t> Seal(const SecureBytes &key, std::span<const uint8_t> plain,
                          std::span<const uint8_t> associated) {
    // The result is 28 bytes longer than plain: 100 bytes become 128.
    std::vector<uint8_t> sealed(kNonceLength + plain.size() + kTagLength);
    if (key.size() != 32 || !RandomBytes(sealed.data(), kNonceLength)) return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    // GCM wants this order: key and nonce, associated data (passed with a null output), plaintext,
    // and the tag after the final step.
    bool ok = ctx != nullptr &&
              EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &length, associated.data(),
                                static_cast<int>(associated.size())) == 1 &&
              EVP_EncryptUpdate(ctx, sealed.data() + kNonceLength, &length, plain.data(),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, sealed.data() + kNonceLength + length, &length) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLength,
                                  sealed.data() + kNonceLength + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    return sealed;
}

bool Unseal(const SecureBytes &key, std::span<const uint8_t> sealed, std::span<const uint8_t> associated,
            SecureBytes *plain) {
    // At least 28 bytes are needed, which also keeps the subtraction below from wrapping. Exactly
    // 28 is a sealed empty text.
    if (key.size() != 32 || sealed.size() < kNonceLength + kTagLength) return false;
    size_t bodyLength = sealed.size() - kNonceLength - kTagLength;
    plain->Resize(bodyLength);
    uint8_t tag[kTagLength];
    // Copied because the OpenSSL call takes a pointer that is not const.
    memcpy(tag, sealed.data() + kNonceLength + bodyLength, kTagLength);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    bool ok = ctx != nullptr &&
              EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &length, associated.data(),
                                static_cast<int>(associated.size())) == 1 &&
              EVP_DecryptUpdate(ctx, plain->data(), &length, sealed.data() + kNonceLength,
                                static_cast<int>(bodyLength)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLength, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain->data() + length, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // GCM writes plaintext before the tag is checked in the final step, so what was written is
    // wiped when the check fails.
    if (!ok) plain->Wipe();
    return ok;
}

}  // namespace softskf
