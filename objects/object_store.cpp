#include "objects/object_store.h"

#include <string.h>

#include "base/handle_table.h"
#include "base/memory.h"
#include "objects/object_search.h"
#include "objects/secret_key_table.h"
#include "sessions/session_table.h"

namespace {

OBJECT_ENTRY *objectStore = nullptr;
HANDLE_TABLE objectHandles;

}  // namespace

OBJECT_ENTRY *FirstObject() {
    return objectStore;
}

bool SessionSeesPrivate(const SESSION_ENTRY *session) {
    const CK_STATE state = SessionState(session);
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
}

OBJECT_ENTRY *FindObject(CK_OBJECT_HANDLE handle) {
    return static_cast<OBJECT_ENTRY *>(HandleRecord(&objectHandles, handle));
}

OBJECT_ENTRY *FindSessionObject(const SESSION_ENTRY *session, CK_OBJECT_HANDLE handle) {
    OBJECT_ENTRY *entry = FindObject(handle);
    if (entry == nullptr || entry->slotID != session->slotID) return nullptr;
    if (IsPrivateObject(&entry->attributes) && !SessionSeesPrivate(session)) return nullptr;
    return entry;
}

OBJECT_ENTRY *FindDeviceObject(CK_SLOT_ID slotID, CK_ULONG deviceRef) {
    for (OBJECT_ENTRY *entry = objectStore; entry != nullptr; entry = entry->next)
        if (entry->slotID == slotID && entry->deviceRef == deviceRef) return entry;
    return nullptr;
}

CK_RV AddObject(CK_SLOT_ID slotID, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, OBJECT_ENTRY **entry) {
    CK_OBJECT_CLASS objectClass = CKO_VENDOR_DEFINED;
    CK_VOID_PTR value = nullptr;
    CK_ULONG length = 0;
    if (FindTemplateAttribute(CKA_CLASS, pTemplate, ulCount, &value, &length) == CKR_OK) {
        if (length != sizeof(CK_OBJECT_CLASS) || value == nullptr) return CKR_TEMPLATE_INCONSISTENT;
        memcpy(&objectClass, value, sizeof objectClass);
    }
    OBJECT_ENTRY *made = static_cast<OBJECT_ENTRY *>(AllocateBlock(sizeof(OBJECT_ENTRY)));
    if (made == nullptr) return CKR_HOST_MEMORY;
    memset(made, 0, sizeof *made);
    made->slotID = slotID;
    made->objectClass = objectClass;
    CK_RV rv = CopyAttributeList(pTemplate, ulCount, &made->attributes);
    if (rv != CKR_OK) {
        ReleaseBlock(made);
        return rv;
    }
    rv = TakeHandle(&objectHandles, made, &made->handle);
    if (rv != CKR_OK) {
        FreeAttributeList(&made->attributes);
        ReleaseBlock(made);
        return rv;
    }
    made->next = objectStore;
    if (objectStore != nullptr) objectStore->prev = made;
    objectStore = made;
    *entry = made;
    return CKR_OK;
}

void RemoveObject(OBJECT_ENTRY *entry) {
    // Searches that would visit this entry next move on past it.
    MoveSearchesPast(entry);
    if (entry->prev == nullptr)
        objectStore = entry->next;
    else
        entry->prev->next = entry->next;
    if (entry->next != nullptr) entry->next->prev = entry->prev;
    ReleaseHandle(&objectHandles, entry->handle);
    FreeAttributeList(&entry->attributes);
    ReleaseBlock(entry);
}

CK_RV ReplaceObjectAttributes(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    ATTRIBUTE_LIST replacement = {nullptr, 0};
    CK_RV rv = CopyAttributeList(pTemplate, ulCount, &replacement);
    if (rv != CKR_OK) return rv;
    FreeAttributeList(&entry->attributes);
    entry->attributes = replacement;
    return CKR_OK;
}

void RemoveAllObjects() {
    while (objectStore != nullptr) RemoveObject(objectStore);
    ClearHandleTable(&objectHandles);
}

void ResetObjectStore() {
    objectStore = nullptr;
    ForgetHandleTable(&objectHandles);
}

void RemoveSlotObjects(CK_SLOT_ID slotID) {
    OBJECT_ENTRY *entry = objectStore;
    while (entry != nullptr) {
        OBJECT_ENTRY *next = entry->next;
        if (entry->slotID == slotID) {
            RemoveSecretKey(entry->deviceRef);
            RemoveObject(entry);
        }
        entry = next;
    }
}
