// crypto/: the cryptography of the software device. PIN hashing and sealing
// (this header), the asymmetric keys of containers and their public-key
// blobs (key_material.h), and the buffer that wipes secrets
// (secure_bytes.h), with the records the store keeps of PINs and key pairs.
// Nothing here reads or writes the store. May include interface/skf_api.h
// only.
//
// PIN hashing and sealing of secrets.
//
// A PIN goes through PBKDF2-HMAC-SHA256 with a random 16-byte salt. From
// that one output come two values: a verifier (SHA-256 of it, with a label)
// that is stored to check the PIN, and a key-encryption key (HMAC of it,
// with another label) that seals the application key. The PIN and the
// PBKDF2 output are never stored.
//
// Sealing is AES-256-GCM: 12-byte random nonce, ciphertext, 16-byte tag;
// the associated data binds a sealed value to the place it belongs.
#pragma once

#include <stdint.h>

#include <span>
#include <string_view>
#include <vector>

#include "interface/skf_api.h"
#include "softskf/crypto/secure_bytes.h"

namespace softskf {

constexpr int64_t kPinIterations = 60000;
constexpr size_t kAppKeyLength = 32;
// Retry count of a new PIN unless its maker gives another.
constexpr ULONG kDefaultRetries = 10;

// A PIN as the store keeps it: its retry counts, and the salt, verifier and
// sealed application key that MakePinRecord makes. Never the PIN itself.
struct PinRecord {
    ULONG maxRetries = kDefaultRetries;
    ULONG remainingRetries = kDefaultRetries;
    int64_t iterations = 0;
    std::vector<uint8_t> salt, verifier, wrappedAppKey;
};

bool RandomBytes(uint8_t *out, size_t length);

// A fresh record for pin (new salt) sealing appKey, both retry counts set to
// maxRetries.
bool MakePinRecord(std::string_view pin, const SecureBytes &appKey, ULONG maxRetries, PinRecord *record);

// True when pin matches the record; then *appKey holds the application key.
// *failed is set when the record is damaged (the PIN matched but the key
// could not be unsealed) or the derivation failed.
bool CheckPinRecord(const PinRecord &record, std::string_view pin, SecureBytes *appKey, bool *failed);

std::vector<uint8_t> Seal(const SecureBytes &key, std::span<const uint8_t> plain,
                          std::span<const uint8_t> associated);
bool Unseal(const SecureBytes &key, std::span<const uint8_t> sealed, std::span<const uint8_t> associated,
            SecureBytes *plain);

}  // namespace softskf
