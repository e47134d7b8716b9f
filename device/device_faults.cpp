#include "device/device_faults.h"

namespace device {
namespace {

// Each thread's own: an entry point settles the faults of its own device
// calls, never those of a call on another token running beside it.
thread_local unsigned notedFaults = 0;

unsigned FaultOf(ULONG result) {
    if (result == SAR_DEVICE_REMOVED) return DEVICE_FAULT_REMOVED;
    if (result == SAR_MEMORYERR || result == SAR_NO_ROOM) return DEVICE_FAULT_MEMORY;
    return 0;
}

}  // namespace

void NoteDeviceResult(ULONG result) {
    unsigned fault = FaultOf(result);
    if (fault != 0) notedFaults |= fault;
}

unsigned TakeDeviceFaults() {
    unsigned taken = notedFaults;
    notedFaults = 0;
    return taken;
}

bool DeviceRemovalNoted() {
    return (notedFaults & DEVICE_FAULT_REMOVED) != 0;
}

bool IsDeviceCode(CK_RV rv) {
    // Clears the low byte before comparing: 0x0A000023 becomes 0x0A000000 and matches, while
    // SAR_OK stays 0 and does not.
    return (rv & ~static_cast<CK_RV>(0xFF)) == static_cast<CK_RV>(SAR_FAIL & ~0xFFUL);
}

}  // namespace device
