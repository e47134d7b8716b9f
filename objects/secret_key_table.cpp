/*
 * Holds secret keys in a fixed array and ties each to an object through the entry's deviceRef,
 * which encodes the row index plus one. Keeping a key takes the first free row; lookup and removal
 * turn the reference back into that row. The functions take the secret-key lock before they touch
 * the array.
 */
#include "objects/secret_key_table.h"

#include <string.h>

#include "base/memory.h"
#include "base/table_locks.h"
#include "device/device_calls.h"
#include "objects/object_store.h"
#include "slots/slot_registry.h"
#include "storage/device_ref.h"
#include "storage/token_loader.h"

namespace {

SECRET_KEY_ENTRY secretKeyTable[SECRET_KEY_COUNT];

// Numbers 1 to 32 pass, so the number minus one stays within rows 0 to 31; 0 and 33 are refused.
bool IsSecretKeyRef(CK_ULONG deviceRef) {
    return DeviceRefIs(deviceRef, DEVICE_REF_SECRET_KEY) && DeviceRefNumber(deviceRef) >= 1 &&
           DeviceRefNumber(deviceRef) <= SECRET_KEY_COUNT;
}

}  // namespace

CK_RV AddSecretKey(const char *deviceName, OBJECT_ENTRY *entry, const CK_BYTE *value) {
    // The connection only proves the device is there.
    DEVHANDLE connection = nullptr;
    ULONG result = device::SKF_ConnectDev(const_cast<char *>(deviceName), &connection);
    if (device::DeviceFailed(result)) return device::ResultRv(device::DEVICE_PURPOSE_CHECK_DEVICE, result);
    device::SKF_DisConnectDev(connection);
    return KeepSecretKey(entry, value);
}

CK_RV KeepSecretKey(OBJECT_ENTRY *entry, const CK_BYTE *value) {
    TABLE_LOCK lock(TABLE_LOCK_SECRET_KEYS);
    for (CK_ULONG row = 0; row < SECRET_KEY_COUNT; row++) {
        if (secretKeyTable[row].inUse != 0) continue;
        memcpy(secretKeyTable[row].value, value, SECRET_KEY_LENGTH);
        secretKeyTable[row].inUse = 1;
        entry->deviceRef = DeviceRef(DEVICE_REF_SECRET_KEY, row + 1);
        return CKR_OK;
    }
    // With no free row the entry's deviceRef stays as it was.
    return CKR_DEVICE_MEMORY;
}

CK_RV RemoveSecretKey(CK_ULONG deviceRef) {
    if (!IsSecretKeyRef(deviceRef)) return CKR_OK;
    TABLE_LOCK lock(TABLE_LOCK_SECRET_KEYS);
    SECRET_KEY_ENTRY &row = secretKeyTable[DeviceRefNumber(deviceRef) - 1];
    WipeBlock(row.value, sizeof row.value);
    row.inUse = 0;
    return CKR_OK;
}

// The result points at the row itself, not at a copy, so a later removal of the key wipes the
// bytes it shows.
const SECRET_KEY_ENTRY *FindSecretKey(CK_ULONG deviceRef) {
    if (!IsSecretKeyRef(deviceRef)) return nullptr;
    TABLE_LOCK lock(TABLE_LOCK_SECRET_KEYS);
    const SECRET_KEY_ENTRY &row = secretKeyTable[DeviceRefNumber(deviceRef) - 1];
    return row.inUse != 0 ? &row : nullptr;
}

// Has to run before the store is emptied, because the references are read from its entries.
void RemoveStoredSecretKeys() {
    for (CK_SLOT_ID slotID = 1; slotID <= SLOT_COUNT; slotID++)
        for (OBJECT_ENTRY *entry = FirstObject(slotID); entry != nullptr; entry = entry->next)
            RemoveSecretKey(entry->deviceRef);
}
