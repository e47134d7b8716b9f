// The verification entry points.
#include "core/entry.h"
#include "mechanisms/operation_dispatch.h"

// Checks signatures within a session, in one call or in parts, and runs verify-recover, which gets
// the signed data back out of the signature. An init call sets the mechanism and the key, and the
// later calls find the operation through the session. The order is C_VerifyInit then C_Verify, or
// C_VerifyInit, C_VerifyUpdate for each part and C_VerifyFinal. The verdict is the return code
// itself, so rv must reach EndEntry as the called function gave it.
QZ_ENTRY_POINT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_OBJECT_HANDLE hKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_VerifyInit() begin.\nhSession: %lu  hKey: %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(hKey));
    CK_RV rv = CheckEntry(pMechanism == nullptr);
    if (rv == CKR_OK) rv = VerifyInit(hSession, pMechanism, hKey);
    return EndEntry("C_VerifyInit", rv);
}

QZ_ENTRY_POINT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                              CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_Verify() begin.\nhSession: %lu  ulDataLen: %d  ulSignatureLen: %d\n",
              static_cast<unsigned long>(hSession), static_cast<int>(ulDataLen),
              static_cast<int>(ulSignatureLen));
    // The signature is input here and its length comes by value, so there is no length query as in
    // C_Sign: a null pSignature with ulSignatureLen 64 is refused. Null with length 0 passes this
    // check and is left to Verify.
    CK_RV rv =
        CheckOperationEntry(hSession, OPERATION_VERIFY,
                            MissingBuffer(pData, ulDataLen) || MissingBuffer(pSignature, ulSignatureLen));
    if (rv == CKR_OK) rv = Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen);
    return EndEntry("C_Verify", rv);
}

QZ_ENTRY_POINT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_VerifyUpdate() begin.\nhSession: %lu  ulPartLen: %lu\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulPartLen));
    // OPERATION_VERIFY ties this call to C_VerifyInit; the constant must stay the same in
    // C_Verify, C_VerifyUpdate and C_VerifyFinal, which continue the same operation.
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_VERIFY, MissingBuffer(pPart, ulPartLen));
    if (rv == CKR_OK) rv = VerifyUpdate(hSession, pPart, ulPartLen);
    return EndEntry("C_VerifyUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                   CK_ULONG ulSignatureLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_VerifyFinal() begin.\nhSession: %lu  ulSignatureLen: %lu\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulSignatureLen));
    // The message has already gone in through C_VerifyUpdate, so the signature is the only buffer
    // left to check.
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_VERIFY, MissingBuffer(pSignature, ulSignatureLen));
    if (rv == CKR_OK) rv = VerifyFinal(hSession, pSignature, ulSignatureLen);
    return EndEntry("C_VerifyFinal", rv);
}

QZ_ENTRY_POINT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                         CK_OBJECT_HANDLE hKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_VerifyRecoverInit() begin.\nhSession: %lu  hKey: %lu\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(hKey));
    CK_RV rv = CheckEntry(pMechanism == nullptr);
    if (rv == CKR_OK) rv = VerifyRecoverInit(hSession, pMechanism, hKey);
    return EndEntry("C_VerifyRecoverInit", rv);
}

// The buffers change roles against C_Verify: the signature goes in and the data comes out, so
// pulDataLen is a pointer that is read and written.
QZ_ENTRY_POINT CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                     CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_VerifyRecover() begin.\nhSession: %lu  ulSignatureLen: %lu  pData: %p\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulSignatureLen),
              static_cast<void *>(pData));
    // A null pData passes, as PKCS #11 uses it to ask for the data's length; a null pulDataLen
    // does not, since the length has nowhere to go.
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_VERIFY_RECOVER,
                                   MissingBuffer(pSignature, ulSignatureLen) || pulDataLen == nullptr);
    if (rv == CKR_OK) rv = VerifyRecover(hSession, pSignature, ulSignatureLen, pData, pulDataLen);
    // Reached with CKR_OK only, when pulDataLen is known not to be null.
    if (rv == CKR_OK)
        TraceLine("C_VerifyRecover(): data length: %lu.\n", static_cast<unsigned long>(*pulDataLen));
    return EndEntry("C_VerifyRecover", rv);
}
