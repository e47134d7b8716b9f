// What the device's results mean to an application. No device code ever
// leaves the module: the entry points hand back Cryptoki codes only.
//
// Every device call passes its result through NoteDeviceResult (the
// wrappers of device/device_calls.h do it), which remembers, until the end
// of the entry point in progress, that the device said it was removed or
// out of memory. Whatever its callers made of such a failure (a null
// handle, a skipped candidate, their own code), the entry point's end turns
// the failure it returns into CKR_DEVICE_REMOVED or CKR_DEVICE_MEMORY and
// lets the slots forget the removed device (SettleDeviceFaults in
// slots/slot_registry.h). The record is the calling thread's: calls on
// different tokens run at once, each settling its own device calls' faults.
#pragma once

#include "base/cryptoki.h"
#include "interface/skf_api.h"

namespace device {

enum DEVICE_FAULT : unsigned {
    DEVICE_FAULT_REMOVED = 1U,
    DEVICE_FAULT_MEMORY = 2U,
};

// Remembers a removal or a memory error the result reports; other results
// leave the record as it is.
void NoteDeviceResult(ULONG result);

// The faults noted since the last call (DEVICE_FAULT bits), cleared.
unsigned TakeDeviceFaults();

// Whether a removal was noted since the last TakeDeviceFaults, kept.
bool DeviceRemovalNoted();

// Whether a value the module is about to return is a device code rather
// than a Cryptoki one (the device's codes all lie in 0x0A000000-0x0A0000FF,
// which Cryptoki does not use).
bool IsDeviceCode(CK_RV rv);

}  // namespace device
