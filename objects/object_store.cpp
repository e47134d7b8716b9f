/*
 * Keeps objects in per-slot lists and gives each a handle from one table shared by the slots.
 * Adding builds the entry, takes its handle and links it at the head last; removing first moves
 * searches off the entry, then unlinks it, gives back the handle and releases the memory. The
 * lists rely on the caller holding the slot's token lock, while the table lock for the handles is
 * taken here. Removing a single entry does not free its secret-key row; only the removal of a
 * whole slot does that as well.
 */
#include "objects/object_store.h"

#include <string.h>

#include "base/handle_table.h"
#include "base/memory.h"
#include "base/table_locks.h"
#include "objects/object_search.h"
#include "objects/secret_key_table.h"
#include "sessions/session_table.h"
#include "slots/slot_registry.h"
#include "slots/token_locks.h"

namespace {

// One list per slot, changed and walked under the slot's token lock; the
// last entry holds the objects of any other slot ID (none are made).
OBJECT_ENTRY *objectStores[SLOT_COUNT + 1] = {};
// Shared by the slots: read and changed under its table lock.
HANDLE_TABLE objectHandles;

// Slot 1 maps to index 0 and slot SLOT_COUNT to SLOT_COUNT - 1; an ID of 0 or above the range gets
// the last list.
OBJECT_ENTRY **ObjectList(CK_SLOT_ID slotID) {
    return slotID >= 1 && slotID <= SLOT_COUNT ? &objectStores[slotID - 1] : &objectStores[SLOT_COUNT];
}

}  // namespace

OBJECT_ENTRY *FirstObject(CK_SLOT_ID slotID) {
    return *ObjectList(slotID);
}

bool SessionSeesPrivate(const SESSION_ENTRY *session) {
    const CK_STATE state = SessionState(session);
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
}

OBJECT_ENTRY *FindObject(CK_OBJECT_HANDLE handle) {
    TABLE_LOCK lock(TABLE_LOCK_OBJECT_HANDLES, TABLE_READ);
    auto *entry = static_cast<OBJECT_ENTRY *>(HandleRecord(&objectHandles, handle));
    return entry != nullptr && HoldsToken(entry->slotID) ? entry : nullptr;
}

// A missing object, one on another slot and a hidden private one all give null, so a caller cannot
// tell them apart.
OBJECT_ENTRY *FindSessionObject(const SESSION_ENTRY *session, CK_OBJECT_HANDLE handle) {
    OBJECT_ENTRY *entry = FindObject(handle);
    if (entry == nullptr || entry->slotID != session->slotID) return nullptr;
    if (IsPrivateObject(&entry->attributes) && !SessionSeesPrivate(session)) return nullptr;
    return entry;
}

OBJECT_ENTRY *FindDeviceObject(CK_SLOT_ID slotID, CK_ULONG deviceRef) {
    for (OBJECT_ENTRY *entry = FirstObject(slotID); entry != nullptr; entry = entry->next)
        if (entry->deviceRef == deviceRef) return entry;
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
    // Zeroing leaves deviceRef at 0, no copy identity and null links until something sets them.
    memset(made, 0, sizeof *made);
    made->slotID = slotID;
    made->objectClass = objectClass;
    CK_RV rv = CopyAttributeList(pTemplate, ulCount, &made->attributes);
    if (rv != CKR_OK) {
        ReleaseBlock(made);
        return rv;
    }
    {
        TABLE_LOCK lock(TABLE_LOCK_OBJECT_HANDLES);
        rv = TakeHandle(&objectHandles, made, &made->handle);
    }
    if (rv != CKR_OK) {
        FreeAttributeList(&made->attributes);
        ReleaseBlock(made);
        return rv;
    }
    // Nothing can fail from here on, so a failed call never leaves a half-made entry in the list.
    OBJECT_ENTRY **list = ObjectList(slotID);
    made->next = *list;
    if (*list != nullptr) (*list)->prev = made;
    *list = made;
    *entry = made;
    return CKR_OK;
}

void RemoveObject(OBJECT_ENTRY *entry) {
    // Searches that would visit this entry next move on past it.
    MoveSearchesPast(entry);
    // No predecessor means the entry is the head, so the list's own pointer has to move on.
    if (entry->prev == nullptr)
        *ObjectList(entry->slotID) = entry->next;
    else
        entry->prev->next = entry->next;
    if (entry->next != nullptr) entry->next->prev = entry->prev;
    {
        TABLE_LOCK lock(TABLE_LOCK_OBJECT_HANDLES);
        ReleaseHandle(&objectHandles, entry->handle);
    }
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
    // Each removal advances the head that the reference names, which ends the inner loop.
    // RemoveObject takes the handle lock itself, so it is taken here only afterwards.
    for (OBJECT_ENTRY *&list : objectStores)
        while (list != nullptr) RemoveObject(list);
    TABLE_LOCK lock(TABLE_LOCK_OBJECT_HANDLES);
    ClearHandleTable(&objectHandles);
}

// Forgets the lists without visiting or releasing their entries, unlike RemoveAllObjects.
void ResetObjectStore() {
    for (OBJECT_ENTRY *&list : objectStores) list = nullptr;
    TABLE_LOCK lock(TABLE_LOCK_OBJECT_HANDLES);
    ForgetHandleTable(&objectHandles);
}

void RemoveSlotObjects(CK_SLOT_ID slotID) {
    OBJECT_ENTRY **list = ObjectList(slotID);
    while (*list != nullptr) {
        // Must come first, as the entry that carries the reference is released next; references of
        // other kinds are ignored.
        RemoveSecretKey((*list)->deviceRef);
        RemoveObject(*list);
    }
}
