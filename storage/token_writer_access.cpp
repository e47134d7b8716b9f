/*
 * Finds the slot bound to a device name by comparing names, opens that slot's application, and
 * ties closing it, like releasing a heap block, to the holder's destructor.
 */
#include "storage/token_writer_access.h"

#include <string.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "slots/slot_registry.h"
#include "slots/token_access.h"

namespace {

// The slot bound to the device name, or null.
SLOT_ENTRY *SlotOfDevice(const char *deviceName) {
    if (deviceName == nullptr) return nullptr;
    for (CK_SLOT_ID slotID = 1; slotID <= SLOT_COUNT; slotID++) {
        SLOT_ENTRY *slot = FindSlot(slotID);
        if (slot != nullptr && slot->deviceName != nullptr && strcmp(slot->deviceName, deviceName) == 0)
            return slot;
    }
    return nullptr;
}

}  // namespace

WriterApplication::WriterApplication(const char *deviceName) {
    SLOT_ENTRY *slot = SlotOfDevice(deviceName);
    // Both members keep their defaults here, so handle() is null and slotID() is 0.
    if (slot == nullptr) return;
    // Set before the open, so slotID() names the slot even when the open fails.
    slotID_ = slot->slotID;
    application_ = OpenTokenApplication(slot);
}

WriterApplication::~WriterApplication() {
    if (application_ != nullptr) device::SKF_CloseApplication(application_);
}

HeldBlock::~HeldBlock() {
    ReleaseBlock(bytes_);
}
