#include "mechanisms/rsa_signing.h"

#include "device/device_calls.h"
#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "sessions/session_table.h"
#include "slots/token_access.h"
#include "storage/device_ref.h"
#include "storage/token_container_names.h"
#include "storage/token_loader.h"

// The device signs with a container's RSA private key: the key given must be
// one (of the session's slot, which the dispatcher checked), and one whose
// CKA_SIGN does not say no. The mechanism takes no parameter.
CK_RV RsaSignInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    CK_RV rv = CheckNoParameter(ulParameterLen);
    if (rv != CKR_OK) return rv;
    const OBJECT_ENTRY *key = FindSessionObject(session, hKey);
    if (key == nullptr) return CKR_KEY_HANDLE_INVALID;
    CK_KEY_TYPE keyType = 0;
    if (key->objectClass != CKO_PRIVATE_KEY || GetKeyType(key, &keyType) != CKR_OK || keyType != CKK_RSA ||
        !DeviceRefIs(key->deviceRef, DEVICE_REF_PRIVATE_KEY))
        return CKR_KEY_TYPE_INCONSISTENT;
    if (GetBoolAttribute(&key->attributes, CKA_SIGN) == 0) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    SessionOperation(session, OPERATION_SIGN)->keyRef = key->deviceRef;
    return CKR_OK;
}

CK_RV RsaSign(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
              CK_ULONG_PTR pulSignatureLen) {
    return SignOnDevice(deviceName, SessionOperation(session, OPERATION_SIGN)->keyRef, pData, ulDataLen,
                        pSignature, pulSignatureLen);
}

namespace {

// The length of the key's signatures: the size of its modulus, from the
// CKA_MODULUS of the key's object in the slot; 0 when no object says it.
CK_ULONG SignatureLength(const SLOT_ENTRY *slot, CK_ULONG keyRef) {
    if (slot == nullptr) return 0;
    const OBJECT_ENTRY *key = FindDeviceObject(slot->slotID, keyRef);
    if (key == nullptr) return 0;
    CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
    if (GetAttribute(&key->attributes, &modulus) != CKR_OK) return 0;
    return modulus.ulValueLen;
}

// Whether PKCS#1 v1.5 signs data of that length with a key of that modulus
// length: from 1 byte up to the modulus length less the 11 bytes of block
// type 1 padding at least. An unknown modulus (0) leaves the upper bound to
// the device.
bool SignableLength(CK_ULONG dataLen, CK_ULONG modulusLen) {
    if (dataLen == 0) return false;
    return modulusLen == 0 || (modulusLen > 11 && dataLen <= modulusLen - 11);
}

}  // namespace

CK_RV SignOnDevice(const char *deviceName, CK_ULONG keyRef, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                   CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    if (!DeviceRefIs(keyRef, DEVICE_REF_PRIVATE_KEY)) return CKR_GENERAL_ERROR;
    SLOT_ENTRY *slot = FindDeviceSlot(deviceName);
    CK_ULONG needed = SignatureLength(slot, keyRef);
    if (!SignableLength(ulDataLen, needed)) return CKR_DATA_LEN_RANGE;
    if (ulDataLen > 0xFFFFFFFFUL) return CKR_GENERAL_ERROR;
    // A buffer too short for the signature: its length, before the device
    // is asked; the operation goes on.
    if (pSignature != nullptr && needed != 0 && *pulSignatureLen < needed) {
        *pulSignatureLen = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    HAPPLICATION application = OpenTokenApplication(slot);
    if (application == nullptr) return CKR_GENERAL_ERROR;
    HCONTAINER container = OpenNumberedContainer(slot->slotID, application, DeviceRefNumber(keyRef));
    CK_RV rv = CKR_GENERAL_ERROR;
    if (container != nullptr) {
        // The device's lengths are 32 bits; a larger buffer is as good as the largest it can name.
        ULONG length = *pulSignatureLen > 0xFFFFFFFFUL ? 0xFFFFFFFFU : static_cast<ULONG>(*pulSignatureLen);
        ULONG result =
            device::SKF_RSASignData(container, pData, static_cast<ULONG>(ulDataLen), pSignature, &length);
        rv = device::ResultRv(device::DEVICE_PURPOSE_RSA_SIGN, result);
        if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) *pulSignatureLen = length;
        device::SKF_CloseContainer(container);
    }
    device::SKF_CloseApplication(application);
    return rv;
}
