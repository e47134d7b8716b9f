// The software device's SM1. SM1 is not a public algorithm, so the device
// carries out SGD_SM1_ECB and SGD_SM1_CBC with a stand-in of the same block
// and key size: SM4 under a key derived from the SM1 key, the first 16
// bytes of SM3(kSm1StandInLabel || key). Its ciphertext differs from SM4's
// under the same key, so that a caller naming one algorithm for the other
// does not go unnoticed.
#pragma once

#include <stdint.h>

#include <span>

#include "softskf/crypto/secure_bytes.h"

namespace softskf {

inline constexpr char kSm1StandInLabel[] = "softskf SM1 stand-in";

// The SM4 key the stand-in ciphers with for a 16-byte SM1 key; false when
// OpenSSL's SM3 fails (derived is then left empty).
bool Sm1StandInKey(std::span<const uint8_t, 16> key, SecureBytes *derived);

}  // namespace softskf
