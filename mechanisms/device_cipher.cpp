#include "mechanisms/device_cipher.h"

#include <string.h>

#include "base/memory.h"
#include "mechanisms/operation_contexts.h"
#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "objects/secret_key_table.h"
#include "sessions/session_table.h"

namespace {

const CK_ULONG ivLength = 16;
const CK_ULONG blockLength = 16;

OPERATION_KIND KindOf(CIPHER_DIRECTION direction) {
    return direction == CIPHER_ENCRYPTING ? OPERATION_ENCRYPT : OPERATION_DECRYPT;
}

// The device's block ciphers: the key type each takes and whether it
// chains blocks (and so takes an IV).
struct DEVICE_CIPHER_ENTRY {
    CK_KEY_TYPE keyType;
    ULONG algorithm;
    bool chained;
};

const DEVICE_CIPHER_ENTRY deviceCipherTable[] = {
    {.keyType = CKK_SM1, .algorithm = SGD_SM1_ECB, .chained = false},
    {.keyType = CKK_SM1, .algorithm = SGD_SM1_CBC, .chained = true},
    {.keyType = CKK_SM4, .algorithm = SGD_SM4_ECB, .chained = false},
    {.keyType = CKK_SM4, .algorithm = SGD_SM4_CBC, .chained = true},
};

const DEVICE_CIPHER_ENTRY *FindDeviceCipher(ULONG algorithm) {
    for (const DEVICE_CIPHER_ENTRY &row : deviceCipherTable)
        if (row.algorithm == algorithm) return &row;
    return nullptr;
}

// The device's parameter: no IV for ECB, which takes no mechanism
// parameter; for CBC the first 16 bytes of the mechanism parameter, which
// must hold at least that many.
CK_RV CipherParameter(const DEVICE_CIPHER_ENTRY &cipher, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                      BLOCKCIPHERPARAM *parameter) {
    memset(parameter, 0, sizeof *parameter);
    if (!cipher.chained) return CheckNoParameter(ulParameterLen);
    if (pParameter == nullptr || ulParameterLen < ivLength) return CKR_MECHANISM_PARAM_INVALID;
    memcpy(parameter->IV, pParameter, ivLength);
    parameter->IVLen = ivLength;
    return CKR_OK;
}

// The key the session's operation may use in that direction: a secret key
// of the cipher's key type (else CKR_KEY_TYPE_INCONSISTENT: an SM4 key does
// not cipher as SM1, nor the reverse) whose CKA_ENCRYPT or CKA_DECRYPT does
// not say no (else CKR_KEY_FUNCTION_NOT_PERMITTED; a key made without the
// attribute may do both).
CK_RV FindCipherKey(SESSION_ENTRY *session, const DEVICE_CIPHER_ENTRY &cipher, CIPHER_DIRECTION direction,
                    CK_OBJECT_HANDLE hKey, const SECRET_KEY_ENTRY **row) {
    const OBJECT_ENTRY *key = FindSessionObject(session, hKey);
    if (key == nullptr) return CKR_KEY_HANDLE_INVALID;
    CK_KEY_TYPE keyType = 0;
    if (key->objectClass != CKO_SECRET_KEY || GetKeyType(key, &keyType) != CKR_OK ||
        keyType != cipher.keyType)
        return CKR_KEY_TYPE_INCONSISTENT;
    const CK_ATTRIBUTE_TYPE usage = direction == CIPHER_ENCRYPTING ? CKA_ENCRYPT : CKA_DECRYPT;
    if (GetBoolAttribute(&key->attributes, usage) == 0) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    *row = FindSecretKey(key->deviceRef);
    return *row != nullptr ? CKR_OK : CKR_GENERAL_ERROR;
}

}  // namespace

CK_RV StartDeviceCipher(SESSION_ENTRY *session, const char *deviceName, ULONG algorithm,
                        CIPHER_DIRECTION direction, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        CK_OBJECT_HANDLE hKey) {
    const DEVICE_CIPHER_ENTRY *cipher = FindDeviceCipher(algorithm);
    if (cipher == nullptr) return CKR_GENERAL_ERROR;
    BLOCKCIPHERPARAM parameter;
    CK_RV rv = CipherParameter(*cipher, pParameter, ulParameterLen, &parameter);
    if (rv != CKR_OK) return rv;
    const SECRET_KEY_ENTRY *row = nullptr;
    rv = FindCipherKey(session, *cipher, direction, hKey, &row);
    if (rv != CKR_OK) return rv;
    CIPHER_CONTEXT *context = static_cast<CIPHER_CONTEXT *>(AllocateBlock(sizeof(CIPHER_CONTEXT)));
    if (context == nullptr) return CKR_HOST_MEMORY;
    context->hDev = nullptr;
    context->hKey = nullptr;
    context->buffered = 0;
    ULONG result = device::SKF_ConnectDev(const_cast<char *>(deviceName), &context->hDev);
    if (device::DeviceFailed(result)) {
        ReleaseBlock(context);
        return device::ResultRv(device::DEVICE_PURPOSE_START_CIPHER, result);
    }
    BYTE value[SECRET_KEY_LENGTH];
    memcpy(value, row->value, sizeof value);
    result = device::SKF_SetSymmKey(context->hDev, value, algorithm, &context->hKey);
    WipeBlock(value, sizeof value);
    if (!device::DeviceFailed(result))
        result = direction == CIPHER_ENCRYPTING ? device::SKF_EncryptInit(context->hKey, parameter)
                                                : device::SKF_DecryptInit(context->hKey, parameter);
    if (device::DeviceFailed(result)) {
        ReleaseCipherContext(context);
        return device::ResultRv(device::DEVICE_PURPOSE_START_CIPHER, result);
    }
    KeepCipherContext(session, KindOf(direction), context);
    return CKR_OK;
}

namespace {

// The device's 32-bit length for a caller's output capacity.
ULONG Capacity(CK_ULONG_PTR pulLength) {
    return *pulLength > 0xFFFFFFFFUL ? 0xFFFFFFFFU : ULONG(*pulLength);
}

typedef ULONG (*CIPHER_CALL)(HANDLE, BYTE *, ULONG, BYTE *, ULONG *);

// A failed device call: CKR_BUFFER_TOO_SMALL with the length the device
// needs when it refused the buffer, else CKR_GENERAL_ERROR.
CK_RV CipherFailure(ULONG result, ULONG length, CK_ULONG_PTR pulOutputLen) {
    CK_RV rv = device::ResultRv(device::DEVICE_PURPOSE_CIPHER, result);
    if (rv == CKR_BUFFER_TOO_SMALL) *pulOutputLen = length;
    return rv;
}

// The refusal of data that is not whole blocks.
CK_RV PartOfABlock(CIPHER_DIRECTION direction) {
    return direction == CIPHER_ENCRYPTING ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
}

// A one-shot (ending) or update call on the session's context. The output
// is the whole blocks of what the device holds and the input; a buffer
// shorter than that gets CKR_BUFFER_TOO_SMALL and the length before the
// device is asked, and the operation goes on. The ciphers pad nothing:
// input that leaves part of a block at a one-shot call is refused before the
// device is asked (CKR_DATA_LEN_RANGE to encrypt,
// CKR_ENCRYPTED_DATA_LEN_RANGE to decrypt), and so is a final call after
// updates that left part of one. The operation's end releases the context
// (mechanisms/operation_dispatch.h).
CK_RV CipherData(SESSION_ENTRY *session, CIPHER_DIRECTION direction, CIPHER_CALL call, bool ending,
                 CK_BYTE_PTR input, CK_ULONG inputLen, CK_BYTE_PTR output, CK_ULONG_PTR pulOutputLen) {
    CIPHER_CONTEXT *context = CipherContextOf(session, KindOf(direction));
    if (context == nullptr) return CKR_GENERAL_ERROR;
    if (inputLen > 0xFFFFFFFFUL) return CKR_DATA_LEN_RANGE;
    CK_ULONG total = context->buffered + inputLen;
    CK_ULONG needed = total - total % blockLength;
    bool wholeBlocks = total % blockLength == 0;
    if (ending && !wholeBlocks) return PartOfABlock(direction);
    if (output != nullptr && *pulOutputLen < needed) {
        *pulOutputLen = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    ULONG length = Capacity(pulOutputLen);
    ULONG result = call(context->hKey, input, ULONG(inputLen), output, &length);
    if (device::DeviceFailed(result)) return CipherFailure(result, length, pulOutputLen);
    *pulOutputLen = length;
    if (output != nullptr) context->buffered = total % blockLength;
    return CKR_OK;
}

typedef ULONG (*CIPHER_FINAL_CALL)(HANDLE, BYTE *, ULONG *);

// The final call. Without padding it puts out nothing, so no buffer is too
// short for it; updates that left part of a block are refused.
CK_RV CipherFinal(SESSION_ENTRY *session, CIPHER_DIRECTION direction, CIPHER_FINAL_CALL call,
                  CK_BYTE_PTR output, CK_ULONG_PTR pulOutputLen) {
    CIPHER_CONTEXT *context = CipherContextOf(session, KindOf(direction));
    if (context == nullptr) return CKR_GENERAL_ERROR;
    if (context->buffered != 0) return PartOfABlock(direction);
    ULONG length = Capacity(pulOutputLen);
    ULONG result = call(context->hKey, output, &length);
    if (device::DeviceFailed(result)) return CipherFailure(result, length, pulOutputLen);
    *pulOutputLen = length;
    return CKR_OK;
}

}  // namespace

CK_RV DeviceEncrypt(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                    CK_ULONG_PTR pulEncryptedDataLen) {
    (void)deviceName;
    return CipherData(session, CIPHER_ENCRYPTING, device::SKF_Encrypt<HANDLE, BYTE *, ULONG, BYTE *, ULONG *>,
                      true, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
}
CK_RV DeviceEncryptUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                          CK_ULONG_PTR pulEncryptedPartLen) {
    (void)deviceName;
    return CipherData(session, CIPHER_ENCRYPTING,
                      device::SKF_EncryptUpdate<HANDLE, BYTE *, ULONG, BYTE *, ULONG *>, false, pPart,
                      ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}
CK_RV DeviceEncryptFinal(MECHANISM_ARGS, CK_BYTE_PTR pLastEncryptedPart,
                         CK_ULONG_PTR pulLastEncryptedPartLen) {
    (void)deviceName;
    return CipherFinal(session, CIPHER_ENCRYPTING, device::SKF_EncryptFinal<HANDLE, BYTE *, ULONG *>,
                       pLastEncryptedPart, pulLastEncryptedPartLen);
}
CK_RV DeviceDecrypt(MECHANISM_ARGS, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                    CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    (void)deviceName;
    return CipherData(session, CIPHER_DECRYPTING, device::SKF_Decrypt<HANDLE, BYTE *, ULONG, BYTE *, ULONG *>,
                      true, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}
CK_RV DeviceDecryptUpdate(MECHANISM_ARGS, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                          CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    (void)deviceName;
    return CipherData(session, CIPHER_DECRYPTING,
                      device::SKF_DecryptUpdate<HANDLE, BYTE *, ULONG, BYTE *, ULONG *>, false,
                      pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}
CK_RV DeviceDecryptFinal(MECHANISM_ARGS, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
    (void)deviceName;
    return CipherFinal(session, CIPHER_DECRYPTING, device::SKF_DecryptFinal<HANDLE, BYTE *, ULONG *>,
                       pLastPart, pulLastPartLen);
}
