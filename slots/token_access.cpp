/*
 * Keeps one device connection per slot and opens the token's application through it.
 * OpenTokenApplication gets the connection from SlotDeviceConnection, which connects only when the
 * slot holds none, and then opens the first application the device names. Later calls share the
 * handle in the slot's record, so it has to be closed through CloseSlotConnection, which also
 * clears the field.
 */
#include "slots/token_access.h"

#include "base/memory.h"
#include "base/settings.h"
#include "device/device_calls.h"

namespace {}  // namespace

DEVHANDLE SlotDeviceConnection(SLOT_ENTRY *slot) {
    if (slot == nullptr || slot->deviceName == nullptr) return nullptr;
    if (slot->deviceConnection != nullptr) return slot->deviceConnection;
    DEVHANDLE connection = nullptr;
    if (device::DeviceFailed(device::SKF_ConnectDev(slot->deviceName, &connection))) return nullptr;
    const MODULE_SETTINGS &settings = Settings();
    if (settings.deviceAuthEnabled) {
        BYTE authentication[sizeof settings.deviceAuth];
        for (size_t i = 0; i < sizeof authentication; i++) authentication[i] = settings.deviceAuth[i];
        ULONG result = device::SKF_DevAuth(connection, authentication, ULONG(sizeof authentication));
        // Wiped before the result is looked at, so the copy is gone on both the failing and the
        // successful path.
        WipeBlock(authentication, sizeof authentication);
        if (device::DeviceFailed(result)) {
            device::SKF_DisConnectDev(connection);
            return nullptr;
        }
    }
    // Stored only once the authentication, if enabled, has passed; a connection found here by a
    // later call can therefore be used at once.
    slot->deviceConnection = connection;
    return connection;
}

namespace {

HAPPLICATION OpenFirstApplication(DEVHANDLE connection) {
    ULONG size = 0;
    if (device::DeviceFailed(device::SKF_EnumApplication(connection, nullptr, &size)) || size == 0)
        return nullptr;
    ULONG capacity = size;
    // One more zero byte than asked for, so the first name always ends
    // within the buffer whatever the device writes.
    char *names = static_cast<char *>(AllocateBlock(size_t(capacity) + 1));
    if (names == nullptr) return nullptr;
    HAPPLICATION application = nullptr;
    if (!device::DeviceFailed(device::SKF_EnumApplication(connection, names, &size))) {
        names[capacity] = '\0';
        // Passed as a string, the list ends at its first zero, so the device sees just the first
        // name.
        if (device::DeviceFailed(device::SKF_OpenApplication(connection, names, &application)))
            application = nullptr;
    }
    ReleaseBlock(names);
    return application;
}

}  // namespace

void *OpenTokenApplication(SLOT_ENTRY *slot) {
    if (slot == nullptr || slot->deviceName == nullptr) return nullptr;
    DEVHANDLE connection = SlotDeviceConnection(slot);
    if (connection == nullptr) return nullptr;
    HAPPLICATION application = OpenFirstApplication(connection);
    if (application == nullptr) CloseSlotConnection(slot);
    return application;
}

void CloseSlotConnection(SLOT_ENTRY *slot) {
    if (slot->deviceConnection == nullptr) return;
    device::SKF_DisConnectDev(slot->deviceConnection);
    // Cleared so that a second close does nothing and the next use connects anew.
    slot->deviceConnection = nullptr;
}
