// The dual-function entry points.
#include "core/entry.h"
#include "sessions/session_table.h"

QZ_ENTRY_POINT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR /*pPart*/,
                                           CK_ULONG /*ulPartLen*/, CK_BYTE_PTR /*pEncryptedPart*/,
                                           CK_ULONG_PTR /*pulEncryptedPartLen*/) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DigestEncryptUpdate() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = SessionNotSupported(hSession);
    return EndEntry("C_DigestEncryptUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR /*pEncryptedPart*/,
                                           CK_ULONG /*ulEncryptedPartLen*/, CK_BYTE_PTR /*pPart*/,
                                           CK_ULONG_PTR /*pulPartLen*/) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DecryptDigestUpdate() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = SessionNotSupported(hSession);
    return EndEntry("C_DecryptDigestUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR /*pPart*/,
                                         CK_ULONG /*ulPartLen*/, CK_BYTE_PTR /*pEncryptedPart*/,
                                         CK_ULONG_PTR /*pulEncryptedPartLen*/) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SignEncryptUpdate() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = SessionNotSupported(hSession);
    return EndEntry("C_SignEncryptUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR /*pEncryptedPart*/,
                                           CK_ULONG /*ulEncryptedPartLen*/, CK_BYTE_PTR /*pPart*/,
                                           CK_ULONG_PTR /*pulPartLen*/) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DecryptVerifyUpdate() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = SessionNotSupported(hSession);
    return EndEntry("C_DecryptVerifyUpdate", rv);
}
