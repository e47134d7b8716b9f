#include "objects/object_operations.h"

#include "objects/class_attributes.h"
#include "objects/key_attributes.h"
#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "objects/token_objects.h"
#include "sessions/session_table.h"
#include "slots/slot_registry.h"
#include "storage/data_file_codec.h"
#include "storage/device_ref.h"
#include "storage/token_view.h"

namespace {

// The session's object, or the code that says why there is none.
CK_RV FindEntry(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, OBJECT_ENTRY **entry) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    *entry = FindSessionObject(session, hObject);
    return *entry != nullptr ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

// Every CKA_TOKEN of a new object's template is one byte, CK_TRUE or
// CK_FALSE: the object's place is decided by it, so no other value is
// guessed at.
CK_RV CheckTokenAttribute(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    for (CK_ULONG i = 0; i < ulCount; i++) {
        if (pTemplate[i].type != CKA_TOKEN) continue;
        if (pTemplate[i].pValue == nullptr || pTemplate[i].ulValueLen != 1)
            return CKR_ATTRIBUTE_VALUE_INVALID;
        CK_BBOOL value = *static_cast<const CK_BBOOL *>(pTemplate[i].pValue);
        if (value != CK_TRUE && value != CK_FALSE) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

// An object keeps its class and its place (token or memory) for good.
CK_RV CheckChangeable(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    for (CK_ULONG i = 0; i < ulCount; i++)
        if (pTemplate[i].type == CKA_CLASS || pTemplate[i].type == CKA_TOKEN) return CKR_ATTRIBUTE_READ_ONLY;
    return CKR_OK;
}

// What the session needs to write the entry's token copy: nothing for a
// memory-only object.
CK_RV CheckWriteAuthority(const SESSION_ENTRY *session, const OBJECT_ENTRY *entry, bool storing) {
    if (!IsTokenObject(entry)) return CheckSessionAuthority(session, SESSION_READ);
    bool asUser = storing && StoreNeedsUser(entry);
    return CheckSessionAuthority(session, asUser ? SESSION_WRITE_TOKEN_AS_USER : SESSION_WRITE_TOKEN);
}

// Whether the class's columns are to run for the entry: always for a class
// without a token copy, for token objects only otherwise.
bool RunsClassColumns(const CLASS_ENTRY *row, const OBJECT_ENTRY *entry) {
    return !row->tokenCopy || IsTokenObject(entry);
}

// An entry whose token copy a writer that does not take turns has changed
// under it leaves the store, and the slot's next search reads the data
// files again: the handle is invalid from now on, and the object, where it
// still is, comes back as what the token holds now.
CK_RV DropStaleEntry(OBJECT_ENTRY *entry) {
    ForgetTokenView(entry->slotID);
    RemoveObject(entry);
    return CKR_OBJECT_HANDLE_INVALID;
}

// Whether writing the entry's copy writes the token.
bool WritesToken(const CLASS_ENTRY *row, const OBJECT_ENTRY *entry) {
    return row->tokenCopy && IsTokenObject(entry);
}

// Runs a write of the object's token copy in this process's turn among the
// token's writers: first the store's data objects are brought up to the
// token (another process may have changed, moved or removed the object
// since this one last looked), then the object is looked up again by its
// handle, and the write runs on what it is now. CKR_OBJECT_HANDLE_INVALID,
// with nothing written, when the object has gone from the token; a token
// that cannot be read is not written either, and answers `deviceFailure`
// (the code the write gives for a device that fails it).
template <typename Write>
CK_RV InWriteTurn(const SESSION_ENTRY *session, CK_OBJECT_HANDLE hObject, DATA_REFRESH refresh,
                  CK_RV deviceFailure, Write write) {
    SLOT_ENTRY *slot = FindSlot(session->slotID);
    if (slot == nullptr || slot->deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    TokenWriteTurn turn(slot);
    if (!turn.reached()) return deviceFailure;
    CK_RV rv = RefreshDataObjects(slot, refresh);
    if (rv != CKR_OK) return rv == CKR_HOST_MEMORY ? rv : deviceFailure;
    OBJECT_ENTRY *entry = FindSessionObject(session, hObject);
    if (entry == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    rv = write(entry);
    turn.Finish();
    return rv;
}

// Stores the new entry where its class and CKA_TOKEN say.
CK_RV StoreNewEntry(const SESSION_ENTRY *session, OBJECT_ENTRY *entry) {
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    if (row == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    CK_RV rv = CheckWriteAuthority(session, entry, true);
    if (rv != CKR_OK) return rv;
    if (!RunsClassColumns(row, entry)) return CheckMemoryObject(entry);
    // A token object of a class that has no way to the token would be shown
    // as one and be gone at the next load.
    if (row->store == nullptr) return row->tokenCopy ? CKR_TEMPLATE_INCONSISTENT : CKR_OK;
    if (!WritesToken(row, entry)) return row->store(entry);
    return InWriteTurn(session, entry->handle, REFRESH_FOR_CREATE, CKR_GENERAL_ERROR,
                       [row](OBJECT_ENTRY *made) { return row->store(made); });
}

// The bytes of a data file element holding the value, when the writer
// emits one (a present, nonempty value).
CK_ULONG DataElementSize(const OBJECT_ENTRY *entry, CK_ATTRIBUTE_TYPE type) {
    CK_ULONG length = 0;
    CK_VOID_PTR value = nullptr;
    if (FindTemplateAttribute(type, entry->attributes.attributes, entry->attributes.count, &value, &length) !=
            CKR_OK ||
        value == nullptr || length == 0)
        return 0;
    return kDataFileTagWidth + kDataFileLengthWidth + length;
}

// What C_GetObjectSize counts. A data object in a data file of the token:
// the size of the file as the module writes it for the object's values
// (the element count, the identity element of a file the module wrote, and
// the elements of the label, application, object ID and value); a file
// another program wrote with more elements than these counts as that.
// Every other object: the sum of the lengths of its attribute values, the
// bytes the module keeps of it (the store's bookkeeping not counted).
CK_ULONG ObjectSize(const OBJECT_ENTRY *entry) {
    CK_ULONG size = 0;
    if (DeviceRefIs(entry->deviceRef, DEVICE_REF_DATA_FILE)) {
        size = kDataFileCountWidth;
        if (entry->hasCopyIdentity == CK_TRUE)
            size += kDataFileTagWidth + kDataFileLengthWidth + kDataFileIdentitySize;
        const CK_ATTRIBUTE_TYPE elements[] = {CKA_LABEL, CKA_APPLICATION, CKA_OBJECT_ID, CKA_VALUE};
        for (CK_ATTRIBUTE_TYPE type : elements) size += DataElementSize(entry, type);
        return size;
    }
    for (CK_ULONG i = 0; i < entry->attributes.count; i++) size += entry->attributes.attributes[i].ulValueLen;
    return size;
}

}  // namespace

CK_RV CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                   CK_OBJECT_HANDLE_PTR phObject) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    CK_RV rv = CheckTokenAttribute(pTemplate, ulCount);
    if (rv == CKR_OK) rv = CheckNewObjectTemplate(pTemplate, ulCount);
    if (rv != CKR_OK) return rv;
    OBJECT_ENTRY *entry = nullptr;
    rv = AddObject(session->slotID, pTemplate, ulCount, &entry);
    if (rv != CKR_OK) return rv;
    rv = StoreNewEntry(session, entry);
    if (rv != CKR_OK) {
        RemoveObject(entry);
        return rv;
    }
    *phObject = entry->handle;
    return CKR_OK;
}

CK_RV CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR, CK_ULONG,
                 CK_OBJECT_HANDLE_PTR) {
    OBJECT_ENTRY *entry;
    CK_RV rv = FindEntry(hSession, hObject, &entry);
    return rv == CKR_OK ? CKR_FUNCTION_NOT_SUPPORTED : rv;
}

CK_RV DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    SLOT_ENTRY *slot = FindSlot(session->slotID);
    if (slot == nullptr || slot->deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    OBJECT_ENTRY *entry = FindSessionObject(session, hObject);
    if (entry == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CheckWriteAuthority(session, entry, false);
    if (rv != CKR_OK) return rv;
    // A copy the device refuses to remove keeps its object: the object would
    // otherwise be gone here and back at the next load.
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    if (row == nullptr || row->destroy == nullptr || !RunsClassColumns(row, entry)) {
        RemoveObject(entry);
        return CKR_OK;
    }
    auto destroy = [row](OBJECT_ENTRY *found) {
        CK_RV destroyed = row->destroy(found);
        if (destroyed == CKR_OBJECT_HANDLE_INVALID) return DropStaleEntry(found);
        if (destroyed == CKR_OK) RemoveObject(found);
        return destroyed;
    };
    return WritesToken(row, entry)
               ? InWriteTurn(session, hObject, REFRESH_FOR_CHANGE, CKR_DEVICE_ERROR, destroy)
               : destroy(entry);
}

CK_RV GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    OBJECT_ENTRY *entry;
    CK_RV rv = FindEntry(hSession, hObject, &entry);
    if (rv == CKR_OK) *pulSize = ObjectSize(entry);
    return rv;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                        CK_ULONG ulCount) {
    OBJECT_ENTRY *entry;
    CK_RV rv = FindEntry(hSession, hObject, &entry);
    if (rv != CKR_OK) return rv;
    return GetAttributeValues(&entry->attributes, entry->objectClass, pTemplate, ulCount);
}

CK_RV SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                        CK_ULONG ulCount) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    OBJECT_ENTRY *entry = FindSessionObject(session, hObject);
    if (entry == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CheckChangeTemplate(&entry->attributes, entry->objectClass, pTemplate, ulCount);
    if (rv == CKR_OK) rv = CheckChangeable(pTemplate, ulCount);
    if (rv == CKR_OK) rv = CheckKeyAttributeChanges(entry, pTemplate, ulCount);
    if (rv == CKR_OK) rv = CheckWriteAuthority(session, entry, false);
    if (rv != CKR_OK) return rv;
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    if (row == nullptr) return CKR_GENERAL_ERROR;
    auto update = [row, pTemplate, ulCount](OBJECT_ENTRY *found) {
        // A memory-only object of a class with a token copy changes in memory only.
        if (row->update != nullptr && RunsClassColumns(row, found)) {
            CK_RV updated = row->update(found, pTemplate, ulCount);
            if (updated == CKR_OBJECT_HANDLE_INVALID) return DropStaleEntry(found);
            if (updated != CKR_OK) return updated;
        }
        for (CK_ULONG i = 0; i < ulCount; i++) {
            CK_RV set = SetAttribute(&found->attributes, &pTemplate[i]);
            if (set != CKR_OK) return set;
        }
        return CKR_OK;
    };
    if (row->update == nullptr || !WritesToken(row, entry)) return update(entry);
    return InWriteTurn(session, hObject, REFRESH_FOR_CHANGE, CKR_GENERAL_ERROR, update);
}
