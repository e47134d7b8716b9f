#include "core/library.h"

#include <stdio.h>
#include <string.h>

#include "base/settings.h"
#include "base/table_locks.h"
#include "base/text_fields.h"
#include "core/entry.h"
#include "device/device_library.h"
#include "objects/object_store.h"
#include "objects/secret_key_table.h"
#include "sessions/session_table.h"
#include "sessions/token_sessions.h"
#include "slots/slot_registry.h"
#include "slots/token_locks.h"
#include "storage/token_container_names.h"
#include "storage/token_leftovers.h"
#include "storage/token_view.h"

#if !defined(QZ_VERSION_MAJOR) || !defined(QZ_VERSION_MINOR)
#error "QZ_VERSION_MAJOR and QZ_VERSION_MINOR come from the build (module.cmake)"
#endif

CK_ULONG initialized = 0;

namespace {

// The end of a token's binding above the slot's record: the token's
// sessions end with it, and the login they shared; its objects leave with
// it, and the memory-only objects its sessions made (none may act on
// another token later); the process's views of its files are forgotten.
void EndBinding(SLOT_ENTRY *slot) {
    EndTokenSessions(slot);
    if (slot->deviceName != nullptr) RemoveSlotObjects(slot->slotID);
    ForgetLeftoverFiles(slot->slotID);
    ForgetTokenView(slot->slotID);
    ForgetContainerNames(slot->slotID);
}

}  // namespace

CK_RV CheckInitialized() {
    return initialized != 0 ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
}

CK_RV InitializeLibrary(char *reason, size_t reasonSize) {
    if (Settings().fault[0] != '\0') {
        snprintf(reason, reasonSize, "%s", Settings().fault);
        return CKR_GENERAL_ERROR;
    }
    CK_RV rv = LoadDeviceLibrary(Settings().skfLibrary, reason, reasonSize);
    if (rv != CKR_OK) return rv;
    ResetSlots();
    for (CK_SLOT_ID slotID = 1; slotID <= SLOT_COUNT; slotID++) {
        ForgetTokenView(slotID);
        ForgetContainerNames(slotID);
    }
    SetBindingEnd(EndBinding);
    ResetSessions();
    ResetObjectStore();
    // The present devices are bound now, so that an application that takes
    // its slot ID from its configuration finds the token without asking for
    // the slot list first. A device list that cannot be read here leaves the
    // slots unbound and does not fail the initialisation: C_GetSlotList binds
    // them again at every call.
    (void)RefreshSlots();
    return CKR_OK;
}

CK_RV FinalizeLibrary() {
    RemoveStoredSecretKeys();
    RemoveAllObjects();
    RemoveAllSessions();
    ReleaseSlots();
    UnloadDeviceLibrary();
    return CKR_OK;
}

void ForgetParentState() {
    // Locks the parent's other threads held have no owner here; no thread of
    // the child holds one now (the caller holds the library lock only).
    RenewTokenLocks();
    RenewTableLocks();
    if (initialized == 0) return;
    ForgetDeviceLibrary();
    (void)FinalizeLibrary();
    initialized = 0;
}

CK_RV GetLibraryInfo(CK_INFO_PTR pInfo) {
    pInfo->cryptokiVersion = {2, 20};
    FillBlankPadded(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "QZAR");
    pInfo->flags = 0;
    FillBlankPadded(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "QZAR PKCS#11 Library");
    pInfo->libraryVersion = {QZ_VERSION_MAJOR, QZ_VERSION_MINOR};
    return CKR_OK;
}
