// One wrapper per device function, named as the function, in namespace
// `device`: it checks that the function is resolved (SAR_NOTINITIALIZEERR
// otherwise, never a call through null), calls it, notes a removal or a
// memory error the result reports (device/device_faults.h), and hands back
// the device's result; device::ResultRv (device/device_results.h) is the
// Cryptoki code a caller makes of it. The callers bound every length the
// device reports before they use it.
#pragma once

#include "device/device_faults.h"
#include "device/device_library.h"
#include "device/device_results.h"

namespace device {

#define DEVICE_CALL_WRAPPER(name, params)                     \
    template <typename... Arguments>                          \
    inline ULONG name(Arguments... arguments) {               \
        auto function = DeviceFunctions().name;               \
        if (function == nullptr) return SAR_NOTINITIALIZEERR; \
        ULONG result = function(arguments...);                \
        NoteDeviceResult(result);                             \
        return result;                                        \
    }
SKF_FUNCTION_LIST(DEVICE_CALL_WRAPPER)
#undef DEVICE_CALL_WRAPPER

// Whether a device call failed: any result but SAR_OK fails the operation
// that made the call. What the failure means to the caller is its own
// decision (a null handle, the next candidate), or, as a Cryptoki code, the
// row of device/device_results.h for what it was doing; those that pass
// the device's code on keep the result itself.
inline bool DeviceFailed(ULONG result) {
    return result != SAR_OK;
}

// Whether a failed call refused an output buffer too small for its result
// (the device has then stored the length it needs).
inline bool DeviceBufferTooSmall(ULONG result) {
    return result == SAR_BUFFER_TOO_SMALL;
}

// Whether a failed call says the device was removed.
inline bool DeviceReportsRemoval(ULONG result) {
    return result == SAR_DEVICE_REMOVED;
}

// Whether a failed call refused a PIN: a wrong one, or one the device has
// locked after too many wrong tries.
inline bool DevicePinRefused(ULONG result) {
    return result == SAR_PIN_INCORRECT || result == SAR_PIN_LOCKED;
}

// What a PIN call's retry count holds before the call: a device that
// reports no count leaves it so, and it is never read as none left.
constexpr ULONG PIN_RETRIES_NOT_REPORTED = ~ULONG(0);

// The result of a PIN check, read with the retry count the device handed
// back: a PIN refused with no retry left is locked now, whatever code the
// device gave for it (a device may answer the try that used up the last
// retry as a wrong PIN, and only the next one as locked).
inline ULONG PinCheckResult(ULONG result, ULONG retriesLeft) {
    if (result == SAR_PIN_INCORRECT && retriesLeft == 0) return SAR_PIN_LOCKED;
    return result;
}

}  // namespace device
