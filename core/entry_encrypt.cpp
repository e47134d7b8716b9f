// The encryption and decryption entry points.
#include "core/entry.h"
#include "mechanisms/operation_dispatch.h"

QZ_ENTRY_POINT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_OBJECT_HANDLE hKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_EncryptInit() begin.\nhSession: %lu  hKey: %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(hKey));
    CK_RV rv = CheckEntry(pMechanism == nullptr);
    if (rv == CKR_OK) rv = EncryptInit(hSession, pMechanism, hKey);
    return EndEntry("C_EncryptInit", rv);
}

QZ_ENTRY_POINT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                               CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_Encrypt() begin.\nhSession: %lu  ulDataLen: %lu  pEncryptedData: %p\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulDataLen),
              static_cast<void *>(pEncryptedData));
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_ENCRYPT,
                                   MissingBuffer(pData, ulDataLen) || pulEncryptedDataLen == nullptr);
    if (rv == CKR_OK) rv = Encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
    if (rv == CKR_OK)
        TraceLine("C_Encrypt(): encrypted data length: %lu.\n",
                  static_cast<unsigned long>(*pulEncryptedDataLen));
    return EndEntry("C_Encrypt", rv);
}

QZ_ENTRY_POINT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                     CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_EncryptUpdate() begin.\nhSession: %lu  ulPartLen: %lu  pEncryptedPart: %p\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulPartLen),
              static_cast<void *>(pEncryptedPart));
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_ENCRYPT,
                                   MissingBuffer(pPart, ulPartLen) || pulEncryptedPartLen == nullptr);
    if (rv == CKR_OK) rv = EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
    if (rv == CKR_OK)
        TraceLine("C_EncryptUpdate(): encrypted part length: %lu.\n",
                  static_cast<unsigned long>(*pulEncryptedPartLen));
    return EndEntry("C_EncryptUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                    CK_ULONG_PTR pulLastEncryptedPartLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_EncryptFinal() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_ENCRYPT, pulLastEncryptedPartLen == nullptr);
    if (rv == CKR_OK) rv = EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen);
    return EndEntry("C_EncryptFinal", rv);
}

QZ_ENTRY_POINT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_OBJECT_HANDLE hKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DecryptInit() begin.\nhSession: %lu  hKey: %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(hKey));
    CK_RV rv = CheckEntry(pMechanism == nullptr);
    if (rv == CKR_OK) rv = DecryptInit(hSession, pMechanism, hKey);
    return EndEntry("C_DecryptInit", rv);
}

QZ_ENTRY_POINT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                               CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_Decrypt() begin.\nhSession: %lu  ulEncryptedDataLen: %lu  pData: %p\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulEncryptedDataLen),
              static_cast<void *>(pData));
    CK_RV rv =
        CheckOperationEntry(hSession, OPERATION_DECRYPT,
                            MissingBuffer(pEncryptedData, ulEncryptedDataLen) || pulDataLen == nullptr);
    if (rv == CKR_OK) rv = Decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
    if (rv == CKR_OK) TraceLine("C_Decrypt(): data length: %lu.\n", static_cast<unsigned long>(*pulDataLen));
    return EndEntry("C_Decrypt", rv);
}

QZ_ENTRY_POINT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                     CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                     CK_ULONG_PTR pulPartLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DecryptUpdate() begin.\nhSession: %lu  ulEncryptedPartLen: %lu  pPart: %p\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulEncryptedPartLen),
              static_cast<void *>(pPart));
    CK_RV rv =
        CheckOperationEntry(hSession, OPERATION_DECRYPT,
                            MissingBuffer(pEncryptedPart, ulEncryptedPartLen) || pulPartLen == nullptr);
    if (rv == CKR_OK) rv = DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
    if (rv == CKR_OK)
        TraceLine("C_DecryptUpdate(): part length: %lu.\n", static_cast<unsigned long>(*pulPartLen));
    return EndEntry("C_DecryptUpdate", rv);
}

QZ_ENTRY_POINT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                                    CK_ULONG_PTR pulLastPartLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_DecryptFinal() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckOperationEntry(hSession, OPERATION_DECRYPT, pulLastPartLen == nullptr);
    if (rv == CKR_OK) rv = DecryptFinal(hSession, pLastPart, pulLastPartLen);
    return EndEntry("C_DecryptFinal", rv);
}
