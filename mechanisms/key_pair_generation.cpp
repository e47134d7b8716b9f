#include "mechanisms/key_pair_generation.h"

#include <string.h>

#include "base/memory.h"
#include "base/settings.h"
#include "device/device_calls.h"
#include "mechanisms/operation_dispatch.h"
#include "objects/class_attributes.h"
#include "objects/key_attributes.h"
#include "objects/object_store.h"
#include "sessions/session_table.h"
#include "slots/token_access.h"
#include "storage/certificate_attributes.h"
#include "storage/device_ref.h"
#include "storage/sm2_public_key.h"
#include "storage/token_key_containers.h"
#include "storage/token_loader.h"

namespace {

CK_RV SetOnBoth(OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey, CK_ATTRIBUTE_TYPE type, const void *value,
                CK_ULONG length) {
    CK_ATTRIBUTE attribute = {type, const_cast<void *>(value), length};
    CK_RV rv = SetAttribute(&publicKey->attributes, &attribute);
    return rv == CKR_OK ? SetAttribute(&privateKey->attributes, &attribute) : rv;
}

// A key without a label of its template's takes the one its container's
// objects carry, the label the next load gives it.
CK_RV SetContainerLabel(OBJECT_ENTRY *key, CK_ULONG number) {
    if (FindTemplateAttribute(CKA_LABEL, key->attributes.attributes, key->attributes.count, nullptr,
                              nullptr) == CKR_OK)
        return CKR_OK;
    CK_BYTE label[32];
    CK_ULONG labelLen = sizeof label;
    if (ContainerLabel(int(number), label, &labelLen) != CKR_OK) return CKR_GENERAL_ERROR;
    CK_ATTRIBUTE attribute = {CKA_LABEL, label, labelLen};
    return SetAttribute(&key->attributes, &attribute);
}

// The keys of a generation are token keys, with what a load of a container
// gives its keys (objects/key_attributes.h); set before the device is asked.
CK_RV SetGeneratedKeyAttributes(OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey) {
    CK_RV rv = SetTokenKeyAttributes(publicKey);
    return rv == CKR_OK ? SetTokenKeyAttributes(privateKey) : rv;
}

// The label a new pair's container is named after: the private key's, else
// the public key's; none when neither template gave one.
void PairLabel(const OBJECT_ENTRY *publicKey, const OBJECT_ENTRY *privateKey, const CK_BYTE **label,
               CK_ULONG *labelLen) {
    *label = nullptr;
    *labelLen = 0;
    const OBJECT_ENTRY *const keys[] = {privateKey, publicKey};
    for (const OBJECT_ENTRY *key : keys) {
        CK_VOID_PTR value = nullptr;
        if (FindTemplateAttribute(CKA_LABEL, key->attributes.attributes, key->attributes.count, &value,
                                  labelLen) == CKR_OK) {
            *label = static_cast<const CK_BYTE *>(value);
            return;
        }
    }
}

// What the pair's objects take from their new container: the references
// to its keys and, for keys without labels of their own, its label.
CK_RV TakeContainer(OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey, CK_ULONG number) {
    publicKey->deviceRef = DeviceRef(DEVICE_REF_PUBLIC_KEY, number);
    privateKey->deviceRef = DeviceRef(DEVICE_REF_PRIVATE_KEY, number);
    CK_RV rv = SetContainerLabel(publicKey, number);
    return rv == CKR_OK ? SetContainerLabel(privateKey, number) : rv;
}

// Creates the pair's container; `*made` holds it open on success.
CK_RV CreatePairContainer(const char *deviceName, const OBJECT_ENTRY *publicKey,
                          const OBJECT_ENTRY *privateKey, NEW_KEY_CONTAINER *made) {
    const CK_BYTE *label = nullptr;
    CK_ULONG labelLen = 0;
    PairLabel(publicKey, privateKey, &label, &labelLen);
    return CreateKeyContainer(FindDeviceSlot(deviceName), label, labelLen, made);
}

// Keeps the container, with the pair's label, when everything of the
// generation succeeded, else takes it away again.
CK_RV SettleContainer(NEW_KEY_CONTAINER *made, const OBJECT_ENTRY *publicKey, const OBJECT_ENTRY *privateKey,
                      CK_RV rv) {
    if (made->container == nullptr) return rv;
    if (rv != CKR_OK) {
        DiscardKeyContainer(made);
        return rv;
    }
    const CK_BYTE *label = nullptr;
    CK_ULONG labelLen = 0;
    PairLabel(publicKey, privateKey, &label, &labelLen);
    KeepKeyContainer(made, label, labelLen);
    return rv;
}

CK_RV GenerateRsaKeyPairOnDevice(HCONTAINER container, CK_ULONG modulusBits, CK_BYTE *modulus,
                                 CK_ULONG *modulusLen, CK_BYTE *exponent, CK_ULONG *exponentLen) {
    RSAPUBLICKEYBLOB blob;
    memset(&blob, 0, sizeof blob);
    ULONG result = device::SKF_GenRSAKeyPair(container, static_cast<ULONG>(modulusBits), &blob);
    if (device::DeviceFailed(result))
        return device::ResultRv(device::DEVICE_PURPOSE_GENERATE_KEY_PAIR, result);
    return ParseRsaPublicKeyBlob(modulusBits, reinterpret_cast<const CK_BYTE *>(&blob), modulus, modulusLen,
                                 exponent, exponentLen);
}

// The uncompressed point 04 || X || Y of the device's new public key.
CK_RV GenerateEcKeyPairOnDevice(HCONTAINER container, CK_BYTE point[SM2_POINT_LEN]) {
    ECCPUBLICKEYBLOB blob;
    memset(&blob, 0, sizeof blob);
    ULONG result = device::SKF_GenECCKeyPair(container, SGD_SM2_1, &blob);
    if (device::DeviceFailed(result))
        return device::ResultRv(device::DEVICE_PURPOSE_GENERATE_KEY_PAIR, result);
    // A BitLen other than 256 (over 512 included) is no SM2 key.
    if (!Sm2PointOfBlob(reinterpret_cast<const CK_BYTE *>(&blob), sizeof blob, point))
        return CKR_GENERAL_ERROR;
    return CKR_OK;
}

// Both keys of a generation take the identifier of the new public key, the
// one the next load gives them (see ReadContainerObjects): a certificate of
// the replaced key keeps its own identifier and is not paired with them.
CK_RV SetRsaKeyId(OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey, const CK_BYTE *modulus,
                  CK_ULONG modulusLen, const CK_BYTE *exponent, CK_ULONG exponentLen) {
    CK_BYTE id[KEY_ID_LENGTH];
    CK_ULONG idLen = sizeof id;
    CK_RV rv = RsaPublicKeyId(modulus, modulusLen, exponent, exponentLen, id, &idLen);
    if (rv != CKR_OK) return CKR_GENERAL_ERROR;
    return SetOnBoth(publicKey, privateKey, CKA_ID, id, idLen);
}

CK_RV SetEcKeyId(OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey, const CK_BYTE *point, CK_ULONG pointLen) {
    CK_BYTE id[KEY_ID_LENGTH];
    CK_ULONG idLen = sizeof id;
    CK_RV rv = EcPublicKeyId(point, pointLen, id, &idLen);
    if (rv != CKR_OK) return CKR_GENERAL_ERROR;
    return SetOnBoth(publicKey, privateKey, CKA_ID, id, idLen);
}

// Whether the public-key template's CKA_EC_PARAMS names the SM2 curve:
// CKR_TEMPLATE_INCOMPLETE when absent, CKR_TEMPLATE_INCONSISTENT for any
// other value.
CK_RV CheckSm2Curve(const OBJECT_ENTRY *publicKey) {
    CK_VOID_PTR parameters = nullptr;
    CK_ULONG parametersLen = 0;
    if (FindTemplateAttribute(CKA_EC_PARAMS, publicKey->attributes.attributes, publicKey->attributes.count,
                              &parameters, &parametersLen) != CKR_OK)
        return CKR_TEMPLATE_INCOMPLETE;
    // A request for any other curve (P-256 included) is refused, never
    // answered with an SM2 key.
    return IsSm2CurveParameters(parameters, parametersLen) ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
}

CK_RV ReadModulusBits(const OBJECT_ENTRY *publicKey, CK_ULONG *modulusBits) {
    CK_ATTRIBUTE attribute = {CKA_MODULUS_BITS, modulusBits, sizeof *modulusBits};
    CK_RV rv = GetAttribute(&publicKey->attributes, &attribute);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID) return CKR_TEMPLATE_INCOMPLETE;
    if (rv != CKR_OK) return rv;
    // A shorter value is not completed with bytes from elsewhere.
    return attribute.ulValueLen == sizeof *modulusBits ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

// Makes the two objects of a generation and fixes their class; on failure
// nothing is left in the store.
CK_RV MakeKeyObjects(CK_SLOT_ID slotID, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                     CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                     CK_ULONG ulPrivateKeyAttributeCount, OBJECT_ENTRY **publicKey,
                     OBJECT_ENTRY **privateKey);

}  // namespace

CK_RV RsaGenerateKeyPair(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, OBJECT_ENTRY *publicKey,
                         OBJECT_ENTRY *privateKey) {
    (void)session;
    CK_ULONG modulusBits = 0;
    CK_RV rv = ReadModulusBits(publicKey, &modulusBits);
    const CK_KEY_TYPE keyType = CKK_RSA;
    if (rv == CKR_OK) rv = SetOnBoth(publicKey, privateKey, CKA_KEY_TYPE, &keyType, sizeof keyType);
    if (rv != CKR_OK) return rv;
    if (modulusBits == 0 || modulusBits > 8UL * MAX_RSA_MODULUS_LEN) return CKR_TEMPLATE_INCONSISTENT;
    if (modulusBits == 512) return CKR_FUNCTION_NOT_SUPPORTED;
    if (modulusBits != 1024 && modulusBits != 2048) return CKR_TEMPLATE_INCONSISTENT;
    rv = SetOnBoth(publicKey, privateKey, CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits);
    if (rv == CKR_OK) rv = SetGeneratedKeyAttributes(publicKey, privateKey);
    if (rv != CKR_OK) return rv;
    CK_ULONG bufferLen = modulusBits / 8;
    CK_BYTE *modulus = static_cast<CK_BYTE *>(AllocateBlock(bufferLen));
    CK_BYTE *exponent = static_cast<CK_BYTE *>(AllocateBlock(bufferLen < 4 ? 4 : bufferLen));
    CK_ULONG modulusLen = bufferLen, exponentLen = bufferLen;
    NEW_KEY_CONTAINER made = {};
    rv = modulus != nullptr && exponent != nullptr ? CKR_OK : CKR_HOST_MEMORY;
    if (rv == CKR_OK) rv = CreatePairContainer(deviceName, publicKey, privateKey, &made);
    if (rv == CKR_OK)
        rv = GenerateRsaKeyPairOnDevice(made.container, modulusBits, modulus, &modulusLen, exponent,
                                        &exponentLen);
    if (rv == CKR_OK) rv = SetOnBoth(publicKey, privateKey, CKA_MODULUS, modulus, modulusLen);
    if (rv == CKR_OK) rv = SetOnBoth(publicKey, privateKey, CKA_PUBLIC_EXPONENT, exponent, exponentLen);
    if (rv == CKR_OK) rv = SetRsaKeyId(publicKey, privateKey, modulus, modulusLen, exponent, exponentLen);
    if (rv == CKR_OK) rv = TakeContainer(publicKey, privateKey, made.number);
    rv = SettleContainer(&made, publicKey, privateKey, rv);
    ReleaseBlock(modulus);
    ReleaseBlock(exponent);
    return rv;
}

CK_RV EcGenerateKeyPair(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, OBJECT_ENTRY *publicKey,
                        OBJECT_ENTRY *privateKey) {
    (void)session;
    // With `sm2_keys = hide` no load would show the pair.
    if (Settings().sm2KeysHidden) return CKR_MECHANISM_INVALID;
    const CK_KEY_TYPE keyType = CKK_EC;
    CK_RV rv = SetOnBoth(publicKey, privateKey, CKA_KEY_TYPE, &keyType, sizeof keyType);
    if (rv != CKR_OK) return rv;
    rv = CheckSm2Curve(publicKey);
    if (rv == CKR_OK) rv = SetGeneratedKeyAttributes(publicKey, privateKey);
    if (rv != CKR_OK) return rv;
    CK_BYTE point[SM2_POINT_LEN];
    NEW_KEY_CONTAINER made = {};
    rv = CreatePairContainer(deviceName, publicKey, privateKey, &made);
    if (rv == CKR_OK) rv = GenerateEcKeyPairOnDevice(made.container, point);
    // Both keys carry the curve and the point (CKA_EC_POINT as Cryptoki
    // encodes it, a DER OCTET STRING), as a load of the container gives them.
    CK_BYTE ecPoint[SM2_EC_POINT_LEN];
    if (rv == CKR_OK) {
        EncodeSm2EcPoint(point, ecPoint);
        rv = SetOnBoth(publicKey, privateKey, CKA_EC_POINT, ecPoint, sizeof ecPoint);
    }
    if (rv == CKR_OK)
        rv = SetOnBoth(publicKey, privateKey, CKA_EC_PARAMS, kSm2CurveParameters, SM2_CURVE_PARAMETERS_LEN);
    if (rv == CKR_OK) rv = SetEcKeyId(publicKey, privateKey, point, sizeof point);
    if (rv == CKR_OK) rv = TakeContainer(publicKey, privateKey, made.number);
    return SettleContainer(&made, publicKey, privateKey, rv);
}

namespace {

CK_RV SetClass(OBJECT_ENTRY *entry, CK_OBJECT_CLASS objectClass) {
    entry->objectClass = objectClass;
    CK_ATTRIBUTE attribute = {CKA_CLASS, &objectClass, sizeof objectClass};
    return SetAttribute(&entry->attributes, &attribute);
}

CK_RV MakeKeyObjects(CK_SLOT_ID slotID, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                     CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                     CK_ULONG ulPrivateKeyAttributeCount, OBJECT_ENTRY **publicKey,
                     OBJECT_ENTRY **privateKey) {
    CK_RV rv = AddObject(slotID, pPublicKeyTemplate, ulPublicKeyAttributeCount, publicKey);
    if (rv != CKR_OK) return rv;
    rv = SetClass(*publicKey, CKO_PUBLIC_KEY);
    if (rv != CKR_OK) {
        RemoveObject(*publicKey);
        return rv;
    }
    if (AddObject(slotID, pPrivateKeyTemplate, ulPrivateKeyAttributeCount, privateKey) != CKR_OK) {
        RemoveObject(*publicKey);
        return CKR_GENERAL_ERROR;
    }
    rv = SetClass(*privateKey, CKO_PRIVATE_KEY);
    if (rv != CKR_OK) {
        RemoveObject(*privateKey);
        RemoveObject(*publicKey);
    }
    return rv;
}

}  // namespace

namespace {

// A generated pair is a key of the user's on the token: only a read-write
// session with the user logged in may ask for one. Checked
// before anything else of the operation, so a refusal touches no device.
CK_RV CheckMayGenerateKeyPair(CK_SESSION_HANDLE hSession) {
    const SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    return CheckSessionAuthority(session, SESSION_WRITE_TOKEN_AS_USER);
}

}  // namespace

CK_RV GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                      CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                      CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                      CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    CK_RV rv = CheckMayGenerateKeyPair(hSession);
    if (rv != CKR_OK) return rv;
    SESSION_ENTRY *session;
    const char *deviceName;
    rv = FindSessionDevice(hSession, &session, &deviceName);
    if (rv != CKR_OK) return rv;
    const MECHANISM_ENTRY *row = FindMechanism(pMechanism->mechanism);
    if (row == nullptr || row->GenerateKeyPair == nullptr) return CKR_MECHANISM_INVALID;
    rv = CheckKeyPairTemplates(pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                               ulPrivateKeyAttributeCount);
    if (rv != CKR_OK) return rv;
    OBJECT_ENTRY *publicKey, *privateKey;
    rv = MakeKeyObjects(session->slotID, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                        ulPrivateKeyAttributeCount, &publicKey, &privateKey);
    if (rv != CKR_OK) return rv;
    // The device keeps a new pair in a new container of the token: only a
    // request for a token object can be met. A session key pair cannot be
    // made at all, so it is refused before the device is reached.
    rv = GetBoolAttribute(&privateKey->attributes, CKA_TOKEN) == 1 ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;

    if (rv == CKR_OK)
        rv = row->GenerateKeyPair(session, deviceName, pMechanism->pParameter, pMechanism->ulParameterLen,
                                  publicKey, privateKey);
    if (rv != CKR_OK) {
        RemoveObject(privateKey);
        RemoveObject(publicKey);
        return rv;
    }
    *phPublicKey = publicKey->handle;
    *phPrivateKey = privateKey->handle;
    return CKR_OK;
}
