/*
 * Runs a search as state kept in the session's find operation: a copied template and a cursor into
 * the slot's object list. Starting one brings the store up to the token first and then puts the
 * cursor on the newest entry. Each fetch walks on from the cursor, and ending the search releases
 * the state through the operation. The store calls in here before it unlinks an entry, which keeps
 * cursors valid between calls.
 */
#include "objects/object_search.h"

#include "base/memory.h"
#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "objects/token_objects.h"
#include "sessions/session_table.h"

namespace {

// A search in progress: the state of the session's find operation.
struct FIND_STATE {
    OBJECT_ENTRY *cursor;
    ATTRIBUTE_LIST findTemplate;
    // Whether the session could see private objects when the search began,
    // and whether the template was empty (every object matches).
    bool seesPrivate;
    bool all;
};

void ReleaseFindState(void *state) {
    auto *find = static_cast<FIND_STATE *>(state);
    FreeAttributeList(&find->findTemplate);
    ReleaseBlock(find);
}

// Null unless the state was kept with ReleaseFindState, so this also tells callers whether a
// search is in progress.
FIND_STATE *FindStateOf(SESSION_ENTRY *session) {
    return static_cast<FIND_STATE *>(
        OperationState(SessionOperation(session, OPERATION_FIND), ReleaseFindState));
}

}  // namespace

CK_RV FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    SLOT_ENTRY *slot = FindSlot(session->slotID);
    if (slot == nullptr || slot->deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    SESSION_OPERATION *operation = SessionOperation(session, OPERATION_FIND);
    if (operation->running) return CKR_OPERATION_ACTIVE;
    ATTRIBUTE_LIST findTemplate = {nullptr, 0};
    if (ulCount != 0) {
        CK_RV rv = CopyAttributeList(pTemplate, ulCount, &findTemplate);
        if (rv != CKR_OK) return rv;
    }
    // The first search reads the whole token; a later one the data files
    // only, and only when they may have changed since.
    CK_RV rv =
        slot->objectsLoaded == 0 ? LoadTokenObjects(slot) : RefreshDataObjects(slot, REFRESH_FOR_SEARCH);
    if (rv != CKR_OK) {
        FreeAttributeList(&findTemplate);
        return rv;
    }
    // Reached only after a successful read, so a failed first load is tried again in whole by the
    // next search.
    slot->objectsLoaded = 1;
    auto *find = static_cast<FIND_STATE *>(AllocateBlock(sizeof(FIND_STATE)));
    if (find == nullptr) {
        FreeAttributeList(&findTemplate);
        return CKR_HOST_MEMORY;
    }
    find->seesPrivate = SessionSeesPrivate(session);
    find->all = ulCount == 0;
    find->findTemplate = findTemplate;
    // Taken after the load, which may add entries at the head. Objects added later also go in at
    // the head, behind the walk, so a search that has begun does not return them.
    find->cursor = FirstObject(session->slotID);
    // From here the operation owns the state and the template inside it; no later step can fail.
    KeepOperationState(operation, find, ReleaseFindState);
    BeginOperation(operation, nullptr);
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                  CK_ULONG_PTR pulObjectCount) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    FIND_STATE *find = FindStateOf(session);
    if (find == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    // A logout after the search began hides private objects from then on.
    bool privateVisible = find->seesPrivate && SessionSeesPrivate(session);
    CK_ULONG found = 0;
    // With five matches and room for two, successive calls give 2, 2, 1 and then 0 handles.
    while (found < ulMaxObjectCount && find->cursor != nullptr) {
        OBJECT_ENTRY *entry = find->cursor;
        bool candidate =
            (privateVisible || !IsPrivateObject(&entry->attributes)) && entry->slotID == session->slotID;
        if (candidate && !find->all) {
            int match =
                MatchTemplate(&entry->attributes, find->findTemplate.attributes, find->findTemplate.count);
            // Negative is a failure, zero a match. The cursor has not moved yet, so the next call
            // tries this entry again.
            if (match < 0) return CKR_FUNCTION_FAILED;
            candidate = match == 0;
        }
        if (candidate) phObject[found++] = entry->handle;
        find->cursor = entry->next;
    }
    *pulObjectCount = found;
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    SESSION_OPERATION *operation = SessionOperation(session, OPERATION_FIND);
    if (!operation->running) return CKR_OPERATION_NOT_INITIALIZED;
    EndOperation(operation);
    return CKR_OK;
}

// Must run while the entry is still linked, since its next pointer gives the new position; a
// search standing at the last entry has nothing left to visit.
void MoveSearchesPast(const OBJECT_ENTRY *entry) {
    for (SESSION_ENTRY *session = FirstSession(entry->slotID); session != nullptr; session = session->next) {
        FIND_STATE *find = FindStateOf(session);
        if (find != nullptr && find->cursor == entry) find->cursor = entry->next;
    }
}
