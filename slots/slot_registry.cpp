#include "slots/slot_registry.h"

#include <string.h>

#include "base/memory.h"
#include "base/text_fields.h"
#include "device/device_calls.h"
#include "slots/token_access.h"
#include "slots/token_locks.h"

namespace {

SLOT_ENTRY slotTable[SLOT_COUNT];
BINDING_END bindingEnd = nullptr;

void UnbindSlot(SLOT_ENTRY *slot) {
    // What the floors above keep of the token ends first: its sessions and
    // their login, its objects, the views of its files.
    if (bindingEnd != nullptr) bindingEnd(slot);
    EndLogin(slot);
    CloseSlotConnection(slot);
    ReleaseBlock(slot->deviceName);
    slot->deviceName = nullptr;
    slot->info.flags &= ~CKF_TOKEN_PRESENT;
    slot->objectsLoaded = 0;
}

CK_RV EnumerateDevices(char *buffer, ULONG *size) {
    ULONG answer = *size;
    ULONG result = device::SKF_EnumDev(TRUE, buffer, &answer);
    if (device::DeviceFailed(result)) return device::ResultRv(device::DEVICE_PURPOSE_LIST_DEVICES, result);
    *size = answer;
    return CKR_OK;
}

// Whether `name` is one of the names in the list of `size` bytes. The list
// is read only within its size; a last name without its zero is not a name.
bool ListHolds(const char *list, size_t size, const char *name) {
    // The names follow one another, each ended by a zero, and an empty name ends the list. For the
    // 5 bytes A, 0, B, 0, 0 the walk compares at positions 0 and 2 and stops at 4.
    size_t position = 0;
    while (position < size && list[position] != '\0') {
        const char *entry = list + position;
        // Finding the zero within the remaining bytes first keeps strcmp from reading past the
        // list.
        const void *end = memchr(entry, '\0', size - position);
        if (end == nullptr) return false;
        if (strcmp(entry, name) == 0) return true;
        position = static_cast<size_t>(static_cast<const char *>(end) - list) + 1;
    }
    return false;
}

void UnbindMissingDevices(const char *list, size_t size) {
    // The null test comes first because ListHolds compares the name with strcmp, which needs a
    // real string.
    for (SLOT_ENTRY &slot : slotTable)
        if (slot.deviceName == nullptr || !ListHolds(list, size, slot.deviceName)) UnbindSlot(&slot);
}

// Binds a free slot to the device of that name: a new binding, which knows
// nothing of its token yet. False when the name cannot be copied.
bool BindSlot(SLOT_ENTRY *slot, const char *name) {
    size_t length = strlen(name);
    char *copy = static_cast<char *>(AllocateBlock(length + 1));
    if (copy == nullptr) return false;
    memcpy(copy, name, length + 1);
    slot->deviceName = copy;
    slot->binding = TOKEN_BINDING{};
    slot->login.pinVerified = false;
    slot->info.flags |= CKF_TOKEN_PRESENT;
    return true;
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
        return BindSlot(&slot, name) ? &slot : nullptr;  // passed over without an error
    }
    return nullptr;
}

// The device list of the library (the present devices' names, each ended by
// a zero byte) and its length, read only within what was both allocated and
// reported; the caller releases it. CKR_GENERAL_ERROR when the library does
// not answer, CKR_HOST_MEMORY when there is no room for the list.
CK_RV ReadDeviceList(char **list, size_t *length) {
    *list = nullptr;
    *length = 0;
    ULONG size = 0;
    CK_RV rv = EnumerateDevices(nullptr, &size);
    if (rv != CKR_OK) return rv;
    ULONG capacity = size;
    char *read = static_cast<char *>(AllocateBlock(capacity));
    if (read == nullptr) return CKR_HOST_MEMORY;
    rv = EnumerateDevices(read, &size);
    if (rv != CKR_OK) {
        ReleaseBlock(read);
        return rv;
    }
    *list = read;
    *length = size < capacity ? size : capacity;
    return CKR_OK;
}

// Ends the binding of a slot whose token has gone and binds the slot again
// to the device of its name when the list holds it.
void RenewBinding(SLOT_ENTRY *slot, const char *list, size_t length) {
    size_t nameLength = strlen(slot->deviceName);
    char *name = static_cast<char *>(AllocateBlock(nameLength + 1));
    if (name != nullptr) memcpy(name, slot->deviceName, nameLength + 1);
    UnbindSlot(slot);
    if (name != nullptr && ListHolds(list, length, name)) BindSlot(slot, name);
    ReleaseBlock(name);
}

// Unbinds the slots whose device the library no longer lists as present and
// renews the bindings whose token has gone although their device is listed
// (pulled out and plugged in again, or another token under the same name);
// the other bindings keep their connections. A list that cannot be read
// changes nothing: the next C_GetSlotList asks again.
void ForgetRemovedDevices() {
    char *list = nullptr;
    size_t length = 0;
    if (ReadDeviceList(&list, &length) != CKR_OK) return;
    UnbindMissingDevices(list, length);
    for (SLOT_ENTRY &slot : slotTable)
        if (slot.deviceName != nullptr && SlotTokenGone(&slot)) RenewBinding(&slot, list, length);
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
        if (HoldsToken(slot.slotID) && slot.deviceName != nullptr && strcmp(slot.deviceName, deviceName) == 0)
            return &slot;
    return nullptr;
}

void SetBindingEnd(BINDING_END end) {
    bindingEnd = end;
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
        slot.deviceConnection = nullptr;
        ResetLogin(&slot.login);
        slot.binding = TOKEN_BINDING{};
    }
}

void ReleaseSlots() {
    for (SLOT_ENTRY &slot : slotTable) UnbindSlot(&slot);
}

CK_RV RefreshSlots() {
    char *list = nullptr;
    size_t length = 0;
    CK_RV rv = ReadDeviceList(&list, &length);
    if (rv != CKR_OK) return rv;
    UnbindMissingDevices(list, length);
    // A binding whose token a connection found gone starts afresh (no device
    // call: the mark is the binding's own).
    for (SLOT_ENTRY &slot : slotTable)
        if (slot.deviceName != nullptr && slot.binding.tokenGone) RenewBinding(&slot, list, length);
    BindListedDevices(list, length);
    ReleaseBlock(list);
    return CKR_OK;
}

void RenewGoneBinding(SLOT_ENTRY *slot) {
    if (slot == nullptr || slot->deviceName == nullptr || !SlotTokenGone(slot)) return;
    char *list = nullptr;
    size_t length = 0;
    // Without the list the slot is only unbound: the next C_GetSlotList
    // binds what is there.
    if (ReadDeviceList(&list, &length) != CKR_OK) {
        UnbindSlot(slot);
        return;
    }
    RenewBinding(slot, list, length);
    ReleaseBlock(list);
}

CK_RV SettleDeviceFaults(CK_RV rv, bool rebind) {
    unsigned faults = device::TakeDeviceFaults();
    if (rebind && (faults & device::DEVICE_FAULT_REMOVED) != 0) {
        ForgetRemovedDevices();
        device::TakeDeviceFaults();  // what the look at the devices itself met
    }
    if (device::IsDeviceCode(rv))
        rv = device::ResultRv(device::DEVICE_PURPOSE_ENTRY_RESULT, static_cast<ULONG>(rv));
    if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) return rv;
    if ((faults & device::DEVICE_FAULT_REMOVED) != 0) return CKR_DEVICE_REMOVED;
    if ((faults & device::DEVICE_FAULT_MEMORY) != 0) return CKR_DEVICE_MEMORY;
    return rv;
}

// The binding is refreshed on each call, the one that only asks for the count included, so the
// count may have changed by the time the array is passed.
CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    CK_RV rv = RefreshSlots();
    if (rv != CKR_OK) return rv;
    CK_ULONG listed = 0;
    // With one device bound this counts 1 when tokenPresent is CK_TRUE and 2 otherwise. The loop
    // that writes the IDs must apply the same test, or it could overrun the array checked here.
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
