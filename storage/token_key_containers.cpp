#include "storage/token_key_containers.h"

#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "slots/token_access.h"
#include "storage/token_containers.h"
#include "storage/token_key_labels.h"

namespace {

constexpr char kGeneratedPrefix[] = "QZ_KEY_";
constexpr size_t kGeneratedRandomBytes = 8;

bool IsPlainName(const CK_BYTE *label, CK_ULONG labelLen) {
    if (label == nullptr || labelLen == 0 || labelLen > CONTAINER_NAME_MAX) return false;
    for (CK_ULONG i = 0; i < labelLen; i++)
        if (label[i] < 0x20 || label[i] > 0x7E) return false;
    return true;
}

// Whether the application lists a container of that name; false when the
// list cannot be read (*readable false then).
bool NameTaken(void *application, const char *name, bool *readable) {
    char *names = nullptr;
    *readable = ReadDeviceNameList(application, DeviceNameList::kContainers, &names) == CKR_OK;
    if (!*readable) return false;
    const bool taken = NameListHolds(names, name);
    ReleaseBlock(names);
    return taken;
}

bool GeneratedName(char name[CONTAINER_NAME_MAX + 1]) {
    unsigned char random[kGeneratedRandomBytes];
    if (RAND_bytes(random, sizeof random) != 1) return false;
    int length = snprintf(name, CONTAINER_NAME_MAX + 1, "%s", kGeneratedPrefix);
    for (unsigned char byte : random) length += snprintf(name + length, 3, "%02X", byte);
    return true;
}

bool CreateNamed(NEW_KEY_CONTAINER *made) {
    HCONTAINER container = nullptr;
    if (device::DeviceFailed(device::SKF_CreateContainer(made->application, made->name, &container)))
        return false;
    made->container = container;
    return true;
}

// The number of the new container: its place in the device's list, as the
// next load numbers it, unless this process knows another container by
// that number (one before it was deleted since the load); then the next
// free one. 0 when the list cannot be read or no number is left.
CK_ULONG NumberOfNewContainer(void *application, CK_SLOT_ID slotID, const char *name) {
    char *names = nullptr;
    if (ReadDeviceNameList(application, DeviceNameList::kContainers, &names) != CKR_OK) return 0;
    CK_ULONG place = 0, k = 1;
    for (const char *at = names; *at != '\0' && place == 0; at += strlen(at) + 1, k++)
        if (strcmp(at, name) == 0) place = k;
    ReleaseBlock(names);
    if (place == 0) return 0;
    const char *known = ContainerNameOf(slotID, place);
    if (place <= HIGHEST_CONTAINER_NUMBER && (known == nullptr || strcmp(known, name) == 0)) return place;
    return FreeContainerNumber(slotID);
}

}  // namespace

CK_RV CreateKeyContainer(SLOT_ENTRY *slot, const CK_BYTE *label, CK_ULONG labelLen, NEW_KEY_CONTAINER *made) {
    *made = NEW_KEY_CONTAINER{};
    if (slot == nullptr) return CKR_GENERAL_ERROR;
    made->slotID = slot->slotID;
    if (FreeContainerNumber(slot->slotID) == 0) return CKR_DEVICE_MEMORY;
    made->application = OpenTokenApplication(slot);
    if (made->application == nullptr) return CKR_GENERAL_ERROR;
    // A label that names a container already (also one another process made
    // just now, so that the creation is refused) leaves the key a name of
    // its own; any other failure of the device fails the generation.
    bool created = false, readable = true, nameFree = false;
    if (IsPlainName(label, labelLen)) {
        memcpy(made->name, label, labelLen);
        made->name[labelLen] = '\0';
        nameFree = !NameTaken(made->application, made->name, &readable);
        created = readable && nameFree && CreateNamed(made);
        if (readable && nameFree && !created) nameFree = !NameTaken(made->application, made->name, &readable);
    }
    if (!created && readable && !nameFree) created = GeneratedName(made->name) && CreateNamed(made);
    if (created) {
        made->number = NumberOfNewContainer(made->application, made->slotID, made->name);
        if (made->number != 0) return CKR_OK;
        DiscardKeyContainer(made);
        return CKR_GENERAL_ERROR;
    }
    device::SKF_CloseApplication(made->application);
    *made = NEW_KEY_CONTAINER{};
    return CKR_GENERAL_ERROR;
}

void KeepKeyContainer(NEW_KEY_CONTAINER *made, const CK_BYTE *label, CK_ULONG labelLen) {
    NoteContainerName(made->slotID, made->number, made->name);
    // Without its label the pair is still there, under its container's.
    if (label != nullptr && labelLen != 0)
        (void)WriteKeyLabel(made->application, made->name, label, labelLen);
    device::SKF_CloseContainer(made->container);
    device::SKF_CloseApplication(made->application);
    *made = NEW_KEY_CONTAINER{};
}

void DiscardKeyContainer(NEW_KEY_CONTAINER *made) {
    device::SKF_CloseContainer(made->container);
    device::SKF_DeleteContainer(made->application, made->name);
    device::SKF_CloseApplication(made->application);
    *made = NEW_KEY_CONTAINER{};
}

CK_RV DeleteKeyContainer(SLOT_ENTRY *slot, CK_ULONG k) {
    if (slot == nullptr) return CKR_DEVICE_ERROR;
    const char *name = ContainerNameOf(slot->slotID, k);
    if (name == nullptr) return CKR_DEVICE_ERROR;
    void *application = OpenTokenApplication(slot);
    if (application == nullptr) return CKR_DEVICE_ERROR;
    ULONG result = device::SKF_DeleteContainer(application, const_cast<char *>(name));
    if (!device::DeviceFailed(result)) DeleteKeyLabel(application, name);
    device::SKF_CloseApplication(application);
    if (device::DeviceFailed(result))
        return device::ResultRv(device::DEVICE_PURPOSE_DELETE_CONTAINER, result);
    ForgetContainerName(slot->slotID, k);
    return CKR_OK;
}
