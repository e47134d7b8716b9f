#include "objects/object_search.h"

#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "objects/token_objects.h"
#include "sessions/session_table.h"

namespace {

void EndSearch(SESSION_ENTRY *session) {
    session->findCursor = nullptr;
    FreeAttributeList(&session->findTemplate);
    session->findPrivate = CK_FALSE;
    session->findAll = CK_FALSE;
    session->findActive = 0;
}

}  // namespace

CK_RV FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    SLOT_ENTRY *slot = FindSlot(session->slotID);
    if (slot == nullptr || slot->deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (session->findActive != 0) return CKR_OPERATION_ACTIVE;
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
    slot->objectsLoaded = 1;
    session->findPrivate = SessionSeesPrivate(session) ? CK_TRUE : CK_FALSE;
    session->findAll = ulCount == 0 ? CK_TRUE : CK_FALSE;
    session->findTemplate = findTemplate;
    session->findActive = 1;
    session->findCursor = FirstObject();
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                  CK_ULONG_PTR pulObjectCount) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (session->findActive == 0) return CKR_OPERATION_NOT_INITIALIZED;
    // A logout after the search began hides private objects from then on.
    bool privateVisible = session->findPrivate == CK_TRUE && SessionSeesPrivate(session);
    CK_ULONG found = 0;
    while (found < ulMaxObjectCount && session->findCursor != nullptr) {
        OBJECT_ENTRY *entry = session->findCursor;
        bool candidate =
            (privateVisible || !IsPrivateObject(&entry->attributes)) && entry->slotID == session->slotID;
        if (candidate && session->findAll != CK_TRUE) {
            int match = MatchTemplate(&entry->attributes, session->findTemplate.attributes,
                                      session->findTemplate.count);
            if (match < 0) return CKR_FUNCTION_FAILED;
            candidate = match == 0;
        }
        if (candidate) phObject[found++] = entry->handle;
        session->findCursor = entry->next;
    }
    *pulObjectCount = found;
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (session->findActive == 0) return CKR_OPERATION_NOT_INITIALIZED;
    EndSearch(session);
    return CKR_OK;
}
