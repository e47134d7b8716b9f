#include "slots/slot_registry.h"

#include <string.h>

#include "base/memory.h"
#include "base/text_fields.h"
#include "device/device_calls.h"
#include "objects/object_store.h"
#include "slots/token_access.h"
#include "storage/token_leftovers.h"
#include "storage/token_view.h"

namespace {

SLOT_ENTRY slotTable[SLOT_COUNT];

void UnbindSlot(SLOT_ENTRY *slot) {
    // The token's objects leave with it: none may act on another token later.
    if (slot->deviceName != nullptr) RemoveTokenObjects(slot->slotID);
    ForgetLeftoverFiles(slot->slotID);
    ForgetTokenView(slot->slotID);
    ForgetSoPin(slot);
    CloseSlotConnection(slot);
    ReleaseBlock(slot->deviceName);
    slot->deviceName = nullptr;
    slot->info.flags &= ~CKF_TOKEN_PRESENT;
    slot->objectsLoaded = 0;
}

CK_RV EnumerateDevices(char *buffer, ULONG *size) {
    ULONG answer = *size;
    if (device::DeviceFailed(device::SKF_EnumDev(TRUE, buffer, &answer))) return CKR_GENERAL_ERROR;
    *size = answer;
    return CKR_OK;
}

// Whether `name` is one of the names in the list of `size` bytes. The list
// is read only within its size; a last name without its zero is not a name.
bool ListHolds(const char *list, size_t size, const char *name) {
    size_t position = 0;
    while (position < size && list[position] != '\0') {
        const char *entry = list + position;
        const void *end = memchr(entry, '\0', size - position);
        if (end == nullptr) return false;
        if (strcmp(entry, name) == 0) return true;
        position = static_cast<size_t>(static_cast<const char *>(end) - list) + 1;
    }
    return false;
}

void UnbindMissingDevices(const char *list, size_t size) {
    for (SLOT_ENTRY &slot : slotTable)
        if (slot.deviceName == nullptr || !ListHolds(list, size, slot.deviceName)) UnbindSlot(&slot);
}

SLOT_ENTRY *BindDevice(const char *name) {
    for (SLOT_ENTRY &slot : slotTable) {
        if (slot.deviceName != nullptr && strcmp(slot.deviceName, name) == 0) {
            slot.info.flags |= CKF_TOKEN_PRESENT;
            return &slot;
        }
    }
    for (SLOT_ENTRY &slot : slotTable) {
        if (slot.deviceName != nullptr) continue;
        size_t length = strlen(name);
        char *copy = static_cast<char *>(AllocateBlock(length + 1));
        if (copy == nullptr) return nullptr;  // passed over without an error
        memcpy(copy, name, length + 1);
        slot.deviceName = copy;
        slot.info.flags |= CKF_TOKEN_PRESENT;
        return &slot;
    }
    return nullptr;
}

// Unbinds the slots whose device the library no longer lists as present and
// closes the connections of the others. A list that cannot be read changes
// nothing: the next C_GetSlotList asks again.
void ForgetRemovedDevices() {
    ULONG size = 0;
    if (EnumerateDevices(nullptr, &size) != CKR_OK) return;
    ULONG capacity = size;
    char *list = static_cast<char *>(AllocateBlock(capacity));
    if (list == nullptr) return;
    if (EnumerateDevices(list, &size) == CKR_OK) {
        UnbindMissingDevices(list, size < capacity ? size : capacity);
        for (SLOT_ENTRY &slot : slotTable)
            if (slot.deviceName != nullptr) CloseSlotConnection(&slot);
    }
    ReleaseBlock(list);
}

void BindListedDevices(const char *list, size_t size) {
    size_t position = 0;
    while (position < size && list[position] != '\0') {
        const void *end = memchr(list + position, '\0', size - position);
        if (end == nullptr) return;
        BindDevice(list + position);
        position = static_cast<size_t>(static_cast<const char *>(end) - list) + 1;
    }
}

}  // namespace

SLOT_ENTRY *FindSlot(CK_SLOT_ID slotID) {
    if (slotID < 1 || slotID > SLOT_COUNT) return nullptr;
    return &slotTable[slotID - 1];
}

SLOT_ENTRY *FindDeviceSlot(const char *deviceName) {
    if (deviceName == nullptr) return nullptr;
    for (SLOT_ENTRY &slot : slotTable)
        if (slot.deviceName != nullptr && strcmp(slot.deviceName, deviceName) == 0) return &slot;
    return nullptr;
}

void KeepSoPin(SLOT_ENTRY *slot, const CK_UTF8CHAR *pin, CK_ULONG length) {
    if (slot == nullptr) return;
    ForgetSoPin(slot);
    if (length > MAX_PIN_LENGTH || (pin == nullptr && length != 0)) return;
    if (length != 0) memcpy(slot->soPin.text, pin, length);
    slot->soPin.held = true;
}

void ForgetSoPin(SLOT_ENTRY *slot) {
    if (slot == nullptr) return;
    WipeBlock(slot->soPin.text, sizeof slot->soPin.text);
    slot->soPin.held = false;
}

void ResetSlots() {
    for (CK_ULONG i = 0; i < SLOT_COUNT; i++) {
        SLOT_ENTRY &slot = slotTable[i];
        slot.deviceName = nullptr;
        slot.slotID = i + 1;
        FillBlankPadded(slot.info.slotDescription, sizeof slot.info.slotDescription, "QZAR Slot");
        FillBlankPadded(slot.info.manufacturerID, sizeof slot.info.manufacturerID, "QZAR");
        slot.info.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
        slot.info.hardwareVersion = {1, 0};
        slot.info.firmwareVersion = {0, 0};
        slot.objectsLoaded = 0;
        ForgetTokenView(slot.slotID);
        slot.deviceConnection = nullptr;
        WipeBlock(slot.soPin.text, sizeof slot.soPin.text);
        slot.soPin.held = false;
    }
}

void ReleaseSlots() {
    for (SLOT_ENTRY &slot : slotTable) UnbindSlot(&slot);
}

CK_RV RefreshSlots() {
    ULONG size = 0;
    CK_RV rv = EnumerateDevices(nullptr, &size);
    if (rv != CKR_OK) return rv;
    ULONG capacity = size;
    char *list = static_cast<char *>(AllocateBlock(capacity));
    if (list == nullptr) return CKR_HOST_MEMORY;
    rv = EnumerateDevices(list, &size);
    if (rv == CKR_OK) {
        // The list is read only within what was both allocated and reported.
        size_t length = size < capacity ? size : capacity;
        UnbindMissingDevices(list, length);
        BindListedDevices(list, length);
    }
    ReleaseBlock(list);
    return rv;
}

CK_RV SettleDeviceFaults(CK_RV rv) {
    unsigned faults = device::TakeDeviceFaults();
    if ((faults & device::DEVICE_FAULT_REMOVED) != 0) {
        ForgetRemovedDevices();
        device::TakeDeviceFaults();  // what the look at the devices itself met
    }
    if (device::IsDeviceCode(rv)) rv = device::DeviceResultRv(static_cast<ULONG>(rv), CKR_DEVICE_ERROR);
    if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) return rv;
    if ((faults & device::DEVICE_FAULT_REMOVED) != 0) return CKR_DEVICE_REMOVED;
    if ((faults & device::DEVICE_FAULT_MEMORY) != 0) return CKR_DEVICE_MEMORY;
    return rv;
}

CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    CK_RV rv = RefreshSlots();
    if (rv != CKR_OK) return rv;
    CK_ULONG listed = 0;
    for (const SLOT_ENTRY &slot : slotTable)
        if (tokenPresent != CK_TRUE || slot.deviceName != nullptr) listed++;
    // An array too short for every slot gets none: the count says how many
    // the application must make room for.
    if (pSlotList != nullptr && *pulCount < listed) {
        *pulCount = listed;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG written = 0;
    for (const SLOT_ENTRY &slot : slotTable) {
        if (tokenPresent == CK_TRUE && slot.deviceName == nullptr) continue;
        if (pSlotList != nullptr) pSlotList[written] = slot.slotID;
        written++;
    }
    *pulCount = written;
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    SLOT_ENTRY *slot = FindSlot(slotID);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    *pInfo = slot->info;
    return CKR_OK;
}

CK_RV NotSupported() {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
