#include "storage/token_container_names.h"

#include <string.h>

#include "device/device_calls.h"
#include "slots/slot_registry.h"
#include "storage/token_loader.h"

namespace {

struct SLOT_CONTAINER_NAMES {
    bool known[HIGHEST_CONTAINER_NUMBER + 1];
    char names[HIGHEST_CONTAINER_NUMBER + 1][CONTAINER_NAME_MAX + 1];
};

SLOT_CONTAINER_NAMES nameTable[SLOT_COUNT];

SLOT_CONTAINER_NAMES *NamesOf(CK_SLOT_ID slotID) {
    return slotID >= 1 && slotID <= SLOT_COUNT ? &nameTable[slotID - 1] : nullptr;
}

bool IsNumber(CK_ULONG k) {
    return k >= 1 && k <= HIGHEST_CONTAINER_NUMBER;
}

}  // namespace

void ForgetContainerNames(CK_SLOT_ID slotID) {
    SLOT_CONTAINER_NAMES *names = NamesOf(slotID);
    if (names != nullptr) memset(names->known, 0, sizeof names->known);
}

void NoteContainerName(CK_SLOT_ID slotID, CK_ULONG k, const char *name) {
    SLOT_CONTAINER_NAMES *names = NamesOf(slotID);
    if (names == nullptr || !IsNumber(k) || name == nullptr) return;
    const size_t length = strlen(name);
    names->known[k] = length <= CONTAINER_NAME_MAX;
    if (names->known[k]) memcpy(names->names[k], name, length + 1);
}

void ForgetContainerName(CK_SLOT_ID slotID, CK_ULONG k) {
    SLOT_CONTAINER_NAMES *names = NamesOf(slotID);
    if (names != nullptr && IsNumber(k)) names->known[k] = false;
}

const char *ContainerNameOf(CK_SLOT_ID slotID, CK_ULONG k) {
    SLOT_CONTAINER_NAMES *names = NamesOf(slotID);
    return names != nullptr && IsNumber(k) && names->known[k] ? names->names[k] : nullptr;
}

CK_ULONG ContainerNumberOf(CK_SLOT_ID slotID, const char *name) {
    SLOT_CONTAINER_NAMES *names = NamesOf(slotID);
    if (names == nullptr || name == nullptr) return 0;
    for (CK_ULONG k = 1; k <= HIGHEST_CONTAINER_NUMBER; k++)
        if (names->known[k] && strcmp(names->names[k], name) == 0) return k;
    return 0;
}

CK_ULONG FreeContainerNumber(CK_SLOT_ID slotID) {
    SLOT_CONTAINER_NAMES *names = NamesOf(slotID);
    if (names == nullptr) return 0;
    for (CK_ULONG k = 1; k <= HIGHEST_CONTAINER_NUMBER; k++)
        if (!names->known[k]) return k;
    return 0;
}

void *OpenNumberedContainer(CK_SLOT_ID slotID, void *application, CK_ULONG k) {
    const char *name = ContainerNameOf(slotID, k);
    if (name == nullptr) return OpenContainerByIndex(application, k);
    HCONTAINER container = nullptr;
    if (device::DeviceFailed(device::SKF_OpenContainer(application, const_cast<char *>(name), &container)))
        return nullptr;
    return container;
}
