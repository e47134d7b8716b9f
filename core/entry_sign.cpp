// The signing entry points.
#include "core/entry.h"
#include "mechanisms/operation_dispatch.h"

// Signs data within a session, in one call or in parts, and runs the separate sign-recover
// operation. The init calls take the mechanism and the key; the later calls name only the session,
// so the operation has to be kept there between calls. The order is C_SignInit then C_Sign, or
// C_SignInit, C_SignUpdate for each part and C_SignFinal. Init calls check with CheckEntry, while
// those that continue an operation use CheckOperationEntry and say which operation they belong to.
QZ_ENTRY_POINT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                CK_OBJECT_HANDLE hKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SignInit() begin.\nhSession: %lu  hKey: %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(hKey));
    // Only a null mechanism pointer is caught here; the mechanism's content and hKey are left for
    // SignInit to judge.
    CK_RV rv = CheckEntry(pMechanism == nullptr);
    if (rv == CKR_OK) rv = SignInit(hSession, pMechanism, hKey);
    return EndEntry("C_SignInit", rv);
}

QZ_ENTRY_POINT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                            CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_Sign() begin.\nhSession: %lu  ulDataLen: %lu  pSignature: %p\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulDataLen),
              static_cast<void *>(pSignature));
    // A null pSignature is let through on purpose of the interface: in PKCS #11 it asks for the
    // signature's length, so refusing it would break callers that size their buffer first.
    // pulSignatureLen is needed in both cases. A null pData with length 0 is an empty message and
    // passes.
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_SIGN,
                                   MissingBuffer(pData, ulDataLen) || pulSignatureLen == nullptr);
    if (rv == CKR_OK) rv = Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    if (rv == CKR_OK)
        TraceLine("C_Sign(): signature length: %lu.\n", static_cast<unsigned long>(*pulSignatureLen));
    return EndEntry("C_Sign", rv);
}

QZ_ENTRY_POINT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SignUpdate() begin.\nhSession: %lu  ulPartLen: %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(ulPartLen));
    // An empty part, null with length 0, is no error here and goes on to SignUpdate.
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_SIGN, MissingBuffer(pPart, ulPartLen));
    if (rv == CKR_OK) rv = SignUpdate(hSession, pPart, ulPartLen);
    return EndEntry("C_SignUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                 CK_ULONG_PTR pulSignatureLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SignFinal() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    // Only the length pointer is tested, because a null pSignature is the length query here as
    // well: ask once with null, allocate, then call again.
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_SIGN, pulSignatureLen == nullptr);
    if (rv == CKR_OK) rv = SignFinal(hSession, pSignature, pulSignatureLen);
    if (rv == CKR_OK)
        TraceLine("C_SignFinal(): signature length: %lu.\n", static_cast<unsigned long>(*pulSignatureLen));
    return EndEntry("C_SignFinal", rv);
}

QZ_ENTRY_POINT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                       CK_OBJECT_HANDLE hKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SignRecoverInit() begin.\nhSession: %lu  hKey: %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(hKey));
    CK_RV rv = CheckEntry(pMechanism == nullptr);
    if (rv == CKR_OK) rv = SignRecoverInit(hSession, pMechanism, hKey);
    return EndEntry("C_SignRecoverInit", rv);
}

QZ_ENTRY_POINT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                   CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SignRecover() begin.\nhSession: %lu  ulDataLen: %lu\n  pSignature: %p",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulDataLen),
              static_cast<void *>(pSignature));
    // The operation named must match the init call: this one continues C_SignRecoverInit, not
    // C_SignInit. Sign-recover has no update or final call, so the whole input comes at once.
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_SIGN_RECOVER,
                                   MissingBuffer(pData, ulDataLen) || pulSignatureLen == nullptr);
    if (rv == CKR_OK) rv = SignRecover(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    if (rv == CKR_OK)
        TraceLine("C_SignRecover(): signature length: %lu.\n", static_cast<unsigned long>(*pulSignatureLen));
    return EndEntry("C_SignRecover", rv);
}
