// The dual-function entry points.
#include "core/entry.h"
#include "core/pending_cores.h"

QZ_ENTRY_POINT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                           CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    ENTRY_LOCK lock;
    TraceLine("C_DigestEncryptUpdate() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK)
        rv = DigestEncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
    return EndEntry("C_DigestEncryptUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                           CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                           CK_ULONG_PTR pulPartLen) {
    ENTRY_LOCK lock;
    TraceLine("C_DecryptDigestUpdate() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK)
        rv = DecryptDigestUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
    return EndEntry("C_DecryptDigestUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                         CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    ENTRY_LOCK lock;
    TraceLine("C_SignEncryptUpdate() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = SignEncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
    return EndEntry("C_SignEncryptUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                           CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                           CK_ULONG_PTR pulPartLen) {
    ENTRY_LOCK lock;
    TraceLine("C_DecryptVerifyUpdate() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK)
        rv = DecryptVerifyUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
    return EndEntry("C_DecryptVerifyUpdate", rv);
}
