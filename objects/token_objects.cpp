#include "objects/token_objects.h"

#include <string.h>

#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "storage/device_ref.h"
#include "storage/token_loader.h"
#include "storage/token_view.h"

namespace {

bool IsDataFileEntry(const OBJECT_ENTRY *entry, CK_SLOT_ID slotID) {
    return entry->slotID == slotID && DeviceRefIs(entry->deviceRef, DEVICE_REF_DATA_FILE);
}

const DATA_OBJECT_DESC *DataOf(const LOADED_OBJECT &row) {
    return static_cast<const DATA_OBJECT_DESC *>(row.description);
}

// Whether the row holds the entry's object: the file of the same identity;
// for an entry read from another program's file, that file (a program that
// writes in place keeps the number), or the file of this module's that
// replaced it (the one a rewrite of that object wrote).
bool RowHoldsObject(const LOADED_OBJECT &row, const OBJECT_ENTRY *entry) {
    const DATA_OBJECT_DESC *data = DataOf(row);
    if (entry->hasCopyIdentity == CK_TRUE)
        return data->hasIdentity == CK_TRUE &&
               memcmp(data->identity.id, entry->copyIdentity, sizeof entry->copyIdentity) == 0;
    const CK_ULONG number = DeviceRefNumber(entry->deviceRef);
    if (data->hasIdentity != CK_TRUE) return row.deviceRef == entry->deviceRef;
    return data->identity.replacedNumber == number &&
           memcmp(data->identity.replacedDigest, entry->copyDigest, sizeof entry->copyDigest) == 0;
}

// Makes the slot's data-object entries what the data rows say: an entry
// follows its object to the row that holds it now, an entry whose object no
// row holds leaves, a row that no entry held becomes a new entry. Rows of
// other classes are left to the caller.
CK_RV MergeDataRows(CK_SLOT_ID slotID, const LOADED_OBJECT *rows, CK_ULONG count) {
    bool taken[MAX_LOADED_OBJECTS] = {};
    OBJECT_ENTRY *entry = FirstObject(slotID);
    while (entry != nullptr) {
        OBJECT_ENTRY *next = entry->next;
        if (IsDataFileEntry(entry, slotID)) {
            CK_ULONG held = count;
            for (CK_ULONG i = 0; i < count && held == count; i++)
                if (!taken[i] && rows[i].objectClass == CKO_DATA && RowHoldsObject(rows[i], entry)) held = i;
            if (held == count) {
                RemoveObject(entry);
            } else {
                taken[held] = true;
                CK_RV rv = DataReload(entry, rows[held].description);
                if (rv != CKR_OK) return rv;
                entry->deviceRef = rows[held].deviceRef;
            }
        }
        entry = next;
    }
    const CLASS_ENTRY *dataClass = FindClass(CKO_DATA);
    for (CK_ULONG i = 0; i < count; i++) {
        if (taken[i] || rows[i].objectClass != CKO_DATA || dataClass == nullptr || dataClass->load == nullptr)
            continue;
        OBJECT_ENTRY *made = nullptr;
        CK_RV rv = dataClass->load(slotID, rows[i].description, &made);
        if (rv != CKR_OK) return rv;
        if (made != nullptr) made->deviceRef = rows[i].deviceRef;
    }
    return CKR_OK;
}

// The rows of the containers: one entry per deviceRef.
CK_RV AddContainerRows(CK_SLOT_ID slotID, const LOADED_OBJECT *rows, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; i++) {
        if (rows[i].objectClass == CKO_DATA || FindDeviceObject(slotID, rows[i].deviceRef) != nullptr)
            continue;
        const CLASS_ENTRY *row = FindClass(rows[i].objectClass);
        if (row == nullptr || row->load == nullptr) continue;
        OBJECT_ENTRY *entry = nullptr;
        CK_RV rv = row->load(slotID, rows[i].description, &entry);
        if (rv != CKR_OK) return rv;
        if (entry != nullptr) entry->deviceRef = rows[i].deviceRef;
    }
    return CKR_OK;
}

// One read of the token into the store, the containers with the data files
// or not, recorded as the slot's view once it is in the store.
CK_RV ReadIntoStore(SLOT_ENTRY *slot, bool withContainers, const TOKEN_LOOK &look) {
    CK_RV rv = BeginTokenLoad(slot->deviceName);
    if (rv != CKR_OK) return rv;
    const LOADED_OBJECT *rows = nullptr;
    CK_ULONG count = 0;
    DATA_FILE_SET files;
    rv = withContainers ? ReadTokenObjects(slot, &rows, &count, &files)
                        : ReadTokenDataObjects(slot, &rows, &count, &files);
    if (rv == CKR_OK && withContainers) rv = AddContainerRows(slot->slotID, rows, count);
    if (rv == CKR_OK) rv = MergeDataRows(slot->slotID, rows, count);
    EndTokenLoad(slot->deviceName);
    if (rv == CKR_OK)
        RecordTokenLook(slot->slotID, look, files);
    else
        ForgetTokenView(slot->slotID);
    return rv;
}

}  // namespace

CK_RV LoadTokenObjects(SLOT_ENTRY *slot) {
    return ReadIntoStore(slot, true, StartTokenLook(slot));
}

CK_RV RefreshDataObjects(SLOT_ENTRY *slot, DATA_REFRESH refresh) {
    bool changed = true;
    TOKEN_LOOK look;
    CK_RV rv = TokenDataFilesChanged(slot, refresh != REFRESH_FOR_SEARCH, &changed, &look);
    if (rv != CKR_OK || !changed) return rv;
    if (refresh != REFRESH_FOR_CREATE) return ReadIntoStore(slot, false, look);
    ForgetTokenView(slot->slotID);
    return CKR_OK;
}
