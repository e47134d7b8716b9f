#include "objects/object_operations.h"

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

}  // namespace

CK_RV CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                   CK_OBJECT_HANDLE_PTR phObject) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    OBJECT_ENTRY *entry = nullptr;
    CK_RV rv = AddObject(session->slotID, pTemplate, ulCount, &entry);
    if (rv != CKR_OK) return rv;
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    rv = row == nullptr ? CKR_TEMPLATE_INCOMPLETE : CKR_OK;
    if (rv == CKR_OK && row->store != nullptr) rv = row->store(entry);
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
    // The object goes whatever the device says: a copy left on the token
    // comes back at the next load.
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    if (row != nullptr && row->destroy != nullptr) row->destroy(entry);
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
    OBJECT_ENTRY *entry;
    CK_RV rv = FindEntry(hSession, hObject, &entry);
    if (rv != CKR_OK) return rv;
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    if (row == nullptr) return CKR_GENERAL_ERROR;
    if (row->update != nullptr) {
        rv = row->update(entry, pTemplate, ulCount);
        if (rv != CKR_OK) return rv;
    }
    for (CK_ULONG i = 0; i < ulCount; i++) {
        rv = SetAttribute(&entry->attributes, &pTemplate[i]);
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}
