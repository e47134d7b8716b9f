#include "objects/object_operations.h"

#include "objects/key_attributes.h"
#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "sessions/session_table.h"
#include "slots/slot_registry.h"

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

// An entry whose token copy another process has rewritten, removed or
// reused leaves the store, and the slot's next search loads the token again:
// the handle is invalid from now on, and the object, where it still is,
// comes back as what the token holds now.
CK_RV DropStaleEntry(OBJECT_ENTRY *entry) {
    SLOT_ENTRY *slot = FindSlot(entry->slotID);
    if (slot != nullptr) slot->objectsLoaded = 0;
    RemoveObject(entry);
    return CKR_OBJECT_HANDLE_INVALID;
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
    return row->store(entry);
}

}  // namespace

CK_RV CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                   CK_OBJECT_HANDLE_PTR phObject) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    CK_RV rv = CheckTokenAttribute(pTemplate, ulCount);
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
    if (row != nullptr && row->destroy != nullptr && RunsClassColumns(row, entry)) {
        rv = row->destroy(entry);
        if (rv == CKR_OBJECT_HANDLE_INVALID) return DropStaleEntry(entry);
        if (rv != CKR_OK) return rv;
    }
    RemoveObject(entry);
    return CKR_OK;
}

CK_RV GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR) {
    OBJECT_ENTRY *entry;
    CK_RV rv = FindEntry(hSession, hObject, &entry);
    return rv == CKR_OK ? CKR_FUNCTION_NOT_SUPPORTED : rv;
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
    CK_RV rv = CheckChangeable(pTemplate, ulCount);
    if (rv == CKR_OK) rv = CheckKeyAttributeChanges(entry, pTemplate, ulCount);
    if (rv == CKR_OK) rv = CheckWriteAuthority(session, entry, false);
    if (rv != CKR_OK) return rv;
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    if (row == nullptr) return CKR_GENERAL_ERROR;
    // A memory-only object of a class with a token copy changes in memory only.
    if (row->update != nullptr && RunsClassColumns(row, entry)) {
        rv = row->update(entry, pTemplate, ulCount);
        if (rv == CKR_OBJECT_HANDLE_INVALID) return DropStaleEntry(entry);
        if (rv != CKR_OK) return rv;
    }
    for (CK_ULONG i = 0; i < ulCount; i++) {
        rv = SetAttribute(&entry->attributes, &pTemplate[i]);
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}
