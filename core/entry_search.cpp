// The object search entry points.
#include "core/entry.h"
#include "objects/object_search.h"

// Carries an object search through its three steps: start from a template, fetch handles in
// batches, end the search. The steps share nothing here but the session handle, so the search's
// progress is kept under the session, and callers go through them in that order. Each call holds
// its session's lock until it returns.
QZ_ENTRY_POINT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulCount) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_FindObjectsInit() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    TraceTemplate(pTemplate, ulCount, TRACE_WITH_VALUES);
    // A null pTemplate passes with ulCount 0, the empty template, and is refused with ulCount 2.
    CK_RV rv = CheckEntry(MissingBuffer(pTemplate, ulCount));
    if (rv == CKR_OK) rv = FindObjectsInit(hSession, pTemplate, ulCount);
    return EndEntry("C_FindObjectsInit", rv);
}

QZ_ENTRY_POINT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                   CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_FindObjects() begin.\nhSession: %lu  phObject: %p  ulMaxObjectCount: %lu\n",
              static_cast<unsigned long>(hSession), static_cast<void *>(phObject),
              static_cast<unsigned long>(ulMaxObjectCount));
    // pulObjectCount is needed even when ulMaxObjectCount is 0 and phObject may be null.
    CK_RV rv = CheckEntry(MissingBuffer(phObject, ulMaxObjectCount) || pulObjectCount == nullptr);
    if (rv == CKR_OK) rv = FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount);
    // Only success shows that pulObjectCount is not null, so the count is read under this test.
    if (rv == CKR_OK)
        TraceLine("C_FindObjects(): %lu object(s) found.\n", static_cast<unsigned long>(*pulObjectCount));
    return EndEntry("C_FindObjects", rv);
}

QZ_ENTRY_POINT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_FindObjectsFinal() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = FindObjectsFinal(hSession);
    return EndEntry("C_FindObjectsFinal", rv);
}
