#include "stress_data.h"

#include "tests/common/test_helpers.h"

const char *const kPin = test_helpers::kUserPin;
const char *const kKeyLabel = "QZ_PKCS11_1";
const char *const kApplication = "thread stress";

namespace {

// `length` bytes counting up from `first`.
STRESS_BYTES Counting(size_t length, uint8_t first) {
    STRESS_BYTES bytes(length);
    for (size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

}  // namespace

CK_FLAGS SessionFlags(int worker) {
    return CKF_SERIAL_SESSION | (worker % 2 == 0 ? CKF_RW_SESSION : 0);
}

STRESS_BYTES SignedData() {
    // Short enough for CKM_RSA_PKCS with a 1024-bit key, split in two parts
    // by the signatures in parts.
    return Counting(51, 0x30);
}

STRESS_BYTES DigestedData() {
    return Counting(3000, 0x07);
}

STRESS_BYTES Sm1Key() {
    return Counting(16, 0xa0);
}

STRESS_BYTES Sm1Iv() {
    return Counting(16, 0x50);
}

STRESS_BYTES Sm1Plaintext() {
    return Counting(64, 0x11);
}

STRESS_BYTES DataObjectValue() {
    return Counting(40, 0xc3);
}

std::string DigestName(CK_MECHANISM_TYPE mechanism) {
    return "digest " + std::to_string(mechanism);
}
