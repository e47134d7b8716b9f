// The digest entry points.
#include "core/entry.h"
#include "mechanisms/operation_dispatch.h"

QZ_ENTRY_POINT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DigestInit() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(pMechanism == nullptr);
    if (rv == CKR_OK) rv = DigestInit(hSession, pMechanism);
    return EndEntry("C_DigestInit", rv);
}

QZ_ENTRY_POINT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                              CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_Digest() begin.\nhSession: %lu  pData: %p  ulDataLen: %lu\n",
              static_cast<unsigned long>(hSession), static_cast<void *>(pData),
              static_cast<unsigned long>(ulDataLen));
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_DIGEST,
                                   MissingBuffer(pData, ulDataLen) || pulDigestLen == nullptr);
    if (rv == CKR_OK) rv = Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen);
    if (rv == CKR_OK)
        TraceLine("C_Digest(): digest length: %lu.\n", static_cast<unsigned long>(*pulDigestLen));
    return EndEntry("C_Digest", rv);
}

QZ_ENTRY_POINT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DigestUpdate() begin.\nhSession: %lu  ulPartLen: %lu\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulPartLen));
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_DIGEST, MissingBuffer(pPart, ulPartLen));
    if (rv == CKR_OK) rv = DigestUpdate(hSession, pPart, ulPartLen);
    return EndEntry("C_DigestUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DigestKey() begin.\nhSession: %lu  hKey: %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(hKey));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = DigestKey(hSession, hKey);
    return EndEntry("C_DigestKey", rv);
}

QZ_ENTRY_POINT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,
                                   CK_ULONG_PTR pulDigestLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DigestFinal() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_DIGEST, pulDigestLen == nullptr);
    if (rv == CKR_OK) rv = DigestFinal(hSession, pDigest, pulDigestLen);
    if (rv == CKR_OK)
        TraceLine("C_DigestFinal(): digest length: %lu.\n", static_cast<unsigned long>(*pulDigestLen));
    return EndEntry("C_DigestFinal", rv);
}
