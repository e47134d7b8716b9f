// The object entry points.
#include "core/entry.h"
#include "objects/object_operations.h"

QZ_ENTRY_POINT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                    CK_OBJECT_HANDLE_PTR phObject) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_CreateObject() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    TraceTemplate(pTemplate, ulCount, TRACE_WITH_VALUES);
    CK_RV rv = CheckEntry(ulCount != 0 && (pTemplate == nullptr || phObject == nullptr));
    if (rv == CKR_OK) rv = CreateObject(hSession, pTemplate, ulCount, phObject);
    if (rv == CKR_OK)
        TraceLine("C_CreateObject(): object handle: %lu.\n", static_cast<unsigned long>(*phObject));
    return EndEntry("C_CreateObject", rv);
}

QZ_ENTRY_POINT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                  CK_OBJECT_HANDLE_PTR phNewObject) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_CopyObject() begin.\nhSession: %lu  hObject %lu\n",
                       static_cast<unsigned long>(hSession), static_cast<unsigned long>(hObject));
    TraceTemplate(pTemplate, ulCount, TRACE_WITH_VALUES);
    CK_RV rv = CheckEntry(phNewObject == nullptr);
    if (rv == CKR_OK) rv = CopyObject(hSession, hObject, pTemplate, ulCount, phNewObject);
    return EndEntry("C_CopyObject", rv);
}

QZ_ENTRY_POINT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DestroyObject() begin.\nhSession: %lu  hObject %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(hObject));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = DestroyObject(hSession, hObject);
    return EndEntry("C_DestroyObject", rv);
}

QZ_ENTRY_POINT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ULONG_PTR pulSize) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_GetObjectSize() begin.\nhSession: %lu  hObject %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(hObject));
    CK_RV rv = CheckEntry(pulSize == nullptr);
    if (rv == CKR_OK) rv = GetObjectSize(hSession, hObject, pulSize);
    return EndEntry("C_GetObjectSize", rv);
}

QZ_ENTRY_POINT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                         CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_GetAttributeValue() begin.\nhSession: %lu  hObject: %lu\n",
                       static_cast<unsigned long>(hSession), static_cast<unsigned long>(hObject));
    TraceTemplate(pTemplate, ulCount, TRACE_LENGTHS_ONLY);
    CK_RV rv = CheckEntry(MissingBuffer(pTemplate, ulCount));
    if (rv == CKR_OK) rv = GetAttributeValue(hSession, hObject, pTemplate, ulCount);
    if (rv == CKR_OK) {
        TraceLineWithDumps("C_GetAttributeValue():\n");
        TraceTemplate(pTemplate, ulCount, TRACE_WITH_VALUES);
    }
    return EndEntry("C_GetAttributeValue", rv);
}

QZ_ENTRY_POINT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                         CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_SetAttributeValue() begin.\nhSession: %lu  hObject %lu\n",
                       static_cast<unsigned long>(hSession), static_cast<unsigned long>(hObject));
    TraceTemplate(pTemplate, ulCount, TRACE_WITH_VALUES);
    CK_RV rv = CheckEntry(MissingBuffer(pTemplate, ulCount));
    if (rv == CKR_OK) rv = SetAttributeValue(hSession, hObject, pTemplate, ulCount);
    return EndEntry("C_SetAttributeValue", rv);
}
