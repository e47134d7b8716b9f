// The block ciphers the device carries out with a key of the module's
// secret-key table: SM1 and SM4, in ECB and CBC modes, each row named by the
// device's algorithm identifier (SGD_SM1_ECB and the like), from which the
// key type it takes (CKK_SM1, CKK_SM4) and its mode follow. Each operation
// holds one device connection and key handle from its init to the call that
// ends it; its state belongs to its session. No padding: the data go to the
// device as the application gives them. A null output buffer asks for the
// output length and the operation goes on.
#pragma once

#include "device/device_calls.h"  // the algorithm identifiers the rows name
#include "mechanisms/mechanism_table.h"

enum CIPHER_DIRECTION { CIPHER_ENCRYPTING, CIPHER_DECRYPTING };

// Starts the session's encryption or decryption with the device's
// `algorithm` and the key: CBC takes the first 16 bytes of the mechanism
// parameter as its IV (CKR_MECHANISM_PARAM_INVALID for fewer), ECB takes no
// parameter.
CK_RV StartDeviceCipher(SESSION_ENTRY *session, const char *deviceName, ULONG algorithm,
                        CIPHER_DIRECTION direction, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        CK_OBJECT_HANDLE hKey);

// The EncryptInit and DecryptInit of a row: the device's `algorithm`.
template <ULONG algorithm>
CK_RV DeviceEncryptInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        CK_OBJECT_HANDLE hKey) {
    return StartDeviceCipher(session, deviceName, algorithm, CIPHER_ENCRYPTING, pParameter, ulParameterLen,
                             hKey);
}
template <ULONG algorithm>
CK_RV DeviceDecryptInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        CK_OBJECT_HANDLE hKey) {
    return StartDeviceCipher(session, deviceName, algorithm, CIPHER_DECRYPTING, pParameter, ulParameterLen,
                             hKey);
}

CK_RV DeviceEncrypt(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                    CK_ULONG_PTR pulEncryptedDataLen);
CK_RV DeviceEncryptUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                          CK_ULONG_PTR pulEncryptedPartLen);
CK_RV DeviceEncryptFinal(MECHANISM_ARGS, CK_BYTE_PTR pLastEncryptedPart,
                         CK_ULONG_PTR pulLastEncryptedPartLen);
CK_RV DeviceDecrypt(MECHANISM_ARGS, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                    CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
CK_RV DeviceDecryptUpdate(MECHANISM_ARGS, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                          CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
CK_RV DeviceDecryptFinal(MECHANISM_ARGS, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen);
