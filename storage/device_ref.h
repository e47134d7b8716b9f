// Where an object's copy is: its deviceRef. The kind of copy stands in the
// bits above the low byte, its number (a container's, a data file's, a row
// of the secret-key table's) in the low byte. Every reference is made and
// read through these functions; DEVICE_REF_NONE (0) is an object without a
// copy.
#pragma once

#include "base/cryptoki.h"

enum DEVICE_REF_KIND : CK_ULONG {
    DEVICE_REF_NONE = 0x000UL,
    DEVICE_REF_DATA_FILE = 0x200UL,    // data file "qz_data_<n>", n 1 to 255
    DEVICE_REF_CERTIFICATE = 0x400UL,  // the certificate of container n
    DEVICE_REF_PUBLIC_KEY = 0x600UL,   // the public key of container n
    DEVICE_REF_PRIVATE_KEY = 0x800UL,  // the private key of container n
    DEVICE_REF_SECRET_KEY = 0x1200UL,  // row n - 1 of the secret-key table, n from 1
};

// The bits of a reference that carry its number.
constexpr CK_ULONG DEVICE_REF_NUMBER_MASK = 0xFFUL;

// The reference to copy `number` (0 to 255) of that kind.
inline CK_ULONG DeviceRef(DEVICE_REF_KIND kind, CK_ULONG number) {
    return kind + number;
}

// The kind of copy a reference names (any value above the low byte).
inline CK_ULONG DeviceRefKind(CK_ULONG deviceRef) {
    return deviceRef & ~DEVICE_REF_NUMBER_MASK;
}

// The number of the copy a reference names.
inline CK_ULONG DeviceRefNumber(CK_ULONG deviceRef) {
    return deviceRef & DEVICE_REF_NUMBER_MASK;
}

// Whether a reference names a copy of that kind.
inline bool DeviceRefIs(CK_ULONG deviceRef, DEVICE_REF_KIND kind) {
    return DeviceRefKind(deviceRef) == kind;
}
