// SM1 encryption and decryption in ECB and CBC modes, carried out by the
// device with a key of the module's secret-key table. Each operation holds
// one device connection and key handle from its init to the call that ends
// it; its state belongs to its session. No padding: the data go to the
// device as the application gives them. A null output buffer asks for the
// output length and the operation goes on.
#pragma once

#include "mechanisms/mechanism_table.h"

CK_RV Sm1EcbEncryptInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        CK_OBJECT_HANDLE hKey);
CK_RV Sm1CbcEncryptInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        CK_OBJECT_HANDLE hKey);
CK_RV Sm1EcbDecryptInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        CK_OBJECT_HANDLE hKey);
CK_RV Sm1CbcDecryptInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        CK_OBJECT_HANDLE hKey);
CK_RV Sm1Encrypt(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                 CK_ULONG_PTR pulEncryptedDataLen);
CK_RV Sm1EncryptUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                       CK_ULONG_PTR pulEncryptedPartLen);
CK_RV Sm1EncryptFinal(MECHANISM_ARGS, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen);
CK_RV Sm1Decrypt(MECHANISM_ARGS, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,
                 CK_ULONG_PTR pulDataLen);
CK_RV Sm1DecryptUpdate(MECHANISM_ARGS, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
CK_RV Sm1DecryptFinal(MECHANISM_ARGS, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen);
