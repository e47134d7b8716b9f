#include "slots/token_access.h"

#include <string.h>

#include "base/memory.h"
#include "base/settings.h"
#include "device/device_calls.h"

namespace {

// The device's serial number as the binding keeps it: its bytes up to the
// first zero, zero-filled.
ULONG ReadTokenSerial(DEVHANDLE connection, char (&serial)[TOKEN_SERIAL_LENGTH + 1]) {
    DEVINFO info;  // the whole structure: the device writes all of it
    memset(&info, 0, sizeof info);
    memset(serial, 0, sizeof serial);
    ULONG result = device::SKF_GetDevInfo(connection, &info);
    if (device::DeviceFailed(result)) return result;
    static_assert(sizeof info.SerialNumber == TOKEN_SERIAL_LENGTH);
    for (size_t i = 0; i < TOKEN_SERIAL_LENGTH && info.SerialNumber[i] != '\0'; i++)
        serial[i] = info.SerialNumber[i];
    return SAR_OK;
}

ULONG Authenticate(DEVHANDLE connection) {
    const MODULE_SETTINGS &settings = Settings();
    if (!settings.deviceAuthEnabled) return SAR_OK;
    BYTE authentication[sizeof settings.deviceAuth];
    for (size_t i = 0; i < sizeof authentication; i++) authentication[i] = settings.deviceAuth[i];
    ULONG result = device::SKF_DevAuth(connection, authentication, ULONG(sizeof authentication));
    WipeBlock(authentication, sizeof authentication);
    return result;
}

// Connects to the device of that name, authenticates and reads the token's
// serial number: the first failing call's result (nothing stays open), or
// SAR_OK with the connection.
ULONG ConnectToToken(char *deviceName, DEVHANDLE *connection, char (&serial)[TOKEN_SERIAL_LENGTH + 1]) {
    *connection = nullptr;
    DEVHANDLE made = nullptr;
    ULONG result = device::SKF_ConnectDev(deviceName, &made);
    if (device::DeviceFailed(result)) return result;
    result = Authenticate(made);
    if (!device::DeviceFailed(result)) result = ReadTokenSerial(made, serial);
    if (device::DeviceFailed(result)) {
        device::SKF_DisConnectDev(made);
        return result;
    }
    *connection = made;
    return SAR_OK;
}

// Whether a new connection reaches the binding's token: the binding's first
// connection learns its serial number, a later one must read the same.
bool ReachesBoundToken(SLOT_ENTRY *slot, const char (&serial)[TOKEN_SERIAL_LENGTH + 1]) {
    TOKEN_BINDING &binding = slot->binding;
    if (!binding.serialRead) {
        memcpy(binding.serial, serial, sizeof serial);
        binding.serialRead = true;
        return true;
    }
    if (memcmp(binding.serial, serial, sizeof serial) == 0) return true;
    // Another token under the binding's device name: the binding's token has
    // gone, as if pulled out during this call.
    binding.tokenGone = true;
    device::NoteDeviceResult(SAR_DEVICE_REMOVED);
    return false;
}

}  // namespace

DEVHANDLE SlotDeviceConnection(SLOT_ENTRY *slot) {
    if (slot == nullptr || slot->deviceName == nullptr) return nullptr;
    if (slot->deviceConnection != nullptr) return slot->deviceConnection;
    if (slot->binding.tokenGone) return nullptr;
    DEVHANDLE connection = nullptr;
    char serial[TOKEN_SERIAL_LENGTH + 1];
    ULONG result = ConnectToToken(slot->deviceName, &connection, serial);
    if (device::DeviceFailed(result)) {
        // Whatever comes back under the name of a device that said it was
        // removed is a new binding.
        if (device::DeviceReportsRemoval(result)) slot->binding.tokenGone = true;
        return nullptr;
    }
    if (!ReachesBoundToken(slot, serial)) {
        device::SKF_DisConnectDev(connection);
        return nullptr;
    }
    slot->deviceConnection = connection;
    return connection;
}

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

void *OpenTokenApplication(SLOT_ENTRY *slot) {
    if (slot == nullptr || slot->deviceName == nullptr) return nullptr;
    DEVHANDLE connection = SlotDeviceConnection(slot);
    if (connection == nullptr) return nullptr;
    HAPPLICATION application = OpenFirstApplication(connection);
    if (application == nullptr) DropSlotConnection(slot);
    return application;
}

void CloseSlotConnection(SLOT_ENTRY *slot) {
    if (slot->deviceConnection == nullptr) return;
    device::SKF_DisConnectDev(slot->deviceConnection);
    // Cleared so that a second close does nothing and the next use connects anew.
    slot->deviceConnection = nullptr;
}

void DropSlotConnection(SLOT_ENTRY *slot) {
    if (!device::DeviceRemovalNoted()) CloseSlotConnection(slot);
}

bool SlotTokenGone(SLOT_ENTRY *slot) {
    if (slot->binding.tokenGone) return true;
    if (slot->deviceConnection == nullptr) return false;
    char serial[TOKEN_SERIAL_LENGTH + 1];
    const ULONG result = ReadTokenSerial(slot->deviceConnection, serial);
    // A device that says it was removed, or no longer knows the connection,
    // holds the binding's token no more. Any other failure says nothing of
    // the token: the connection goes, and the next one made compares the
    // serial number, so sessions and objects do not end on a passing fault.
    if (device::DeviceReportsRemoval(result) || result == SAR_INVALIDHANDLEERR) return true;
    if (device::DeviceFailed(result)) {
        CloseSlotConnection(slot);
        return false;
    }
    if (memcmp(slot->binding.serial, serial, sizeof serial) == 0) return false;
    // The connection reaches another token: nothing goes through it again.
    slot->binding.tokenGone = true;
    CloseSlotConnection(slot);
    return true;
}
