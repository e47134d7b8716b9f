#include "device/device_faults.h"

#include <atomic>

namespace device {
namespace {

std::atomic<unsigned> notedFaults{0};

unsigned FaultOf(ULONG result) {
    if (result == SAR_DEVICE_REMOVED) return DEVICE_FAULT_REMOVED;
    if (result == SAR_MEMORYERR || result == SAR_NO_ROOM) return DEVICE_FAULT_MEMORY;
    return 0;
}

}  // namespace

void NoteDeviceResult(ULONG result) {
    unsigned fault = FaultOf(result);
    if (fault != 0) notedFaults.fetch_or(fault, std::memory_order_relaxed);
}

unsigned TakeDeviceFaults() {
    return notedFaults.exchange(0, std::memory_order_relaxed);
}

bool DeviceRemovalNoted() {
    return (notedFaults.load(std::memory_order_relaxed) & DEVICE_FAULT_REMOVED) != 0;
}

bool IsDeviceCode(CK_RV rv) {
    return (rv & ~static_cast<CK_RV>(0xFF)) == static_cast<CK_RV>(SAR_FAIL & ~0xFFUL);
}

}  // namespace device
