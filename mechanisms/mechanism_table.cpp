#include "mechanisms/mechanism_table.h"

#include "mechanisms/device_digest.h"
#include "mechanisms/ecdsa_signing.h"
#include "mechanisms/key_pair_generation.h"
#include "mechanisms/rsa_signing.h"
#include "mechanisms/sm1_cipher.h"
#include "slots/slot_registry.h"

namespace {

// Built at compile time, never written; each type occurs once. The flags are
// reported as they are, also where they name operations a row does not
// implement.
const MECHANISM_ENTRY mechanismTable[] = {
    {.type = CKM_RSA_PKCS_KEY_PAIR_GEN,
     .ulMinKeySize = 1024,
     .ulMaxKeySize = 2048,
     .flags = CKF_HW | CKF_GENERATE_KEY_PAIR,
     .GenerateKeyPair = RsaGenerateKeyPair},
    {.type = CKM_RSA_PKCS,
     .ulMinKeySize = 1024,
     .ulMaxKeySize = 2048,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY | CKF_VERIFY_RECOVER,
     .SignInit = RsaSignInit,
     .Sign = RsaSign},
    {.type = CKM_EC_KEY_PAIR_GEN,
     .ulMinKeySize = 256,
     .ulMaxKeySize = 256,
     .flags = CKF_HW | CKF_GENERATE_KEY_PAIR,
     .GenerateKeyPair = EcGenerateKeyPair},
    {.type = CKM_ECDSA,
     .ulMinKeySize = 256,
     .ulMaxKeySize = 256,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY | CKF_VERIFY_RECOVER,
     .SignInit = EcdsaSignInit},
    {.type = CKM_SM1_ECB,
     .ulMinKeySize = 16,
     .ulMaxKeySize = 16,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT,
     .EncryptInit = Sm1EcbEncryptInit,
     .Encrypt = Sm1Encrypt,
     .EncryptUpdate = Sm1EncryptUpdate,
     .EncryptFinal = Sm1EncryptFinal,
     .DecryptInit = Sm1EcbDecryptInit,
     .Decrypt = Sm1Decrypt,
     .DecryptUpdate = Sm1DecryptUpdate,
     .DecryptFinal = Sm1DecryptFinal},
    {.type = CKM_SM1_CBC,
     .ulMinKeySize = 16,
     .ulMaxKeySize = 16,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT,
     .EncryptInit = Sm1CbcEncryptInit,
     .Encrypt = Sm1Encrypt,
     .EncryptUpdate = Sm1EncryptUpdate,
     .EncryptFinal = Sm1EncryptFinal,
     .DecryptInit = Sm1CbcDecryptInit,
     .Decrypt = Sm1Decrypt,
     .DecryptUpdate = Sm1DecryptUpdate,
     .DecryptFinal = Sm1DecryptFinal},
    {.type = CKM_SM3,
     .ulMinKeySize = 0,
     .ulMaxKeySize = 0,
     .flags = CKF_HW | CKF_DIGEST,
     .DigestInit = DeviceDigestInit<SGD_SM3>,
     .Digest = DeviceDigest,
     .DigestUpdate = DeviceDigestUpdate,
     .DigestFinal = DeviceDigestFinal},
};

const CK_ULONG mechanismCount = sizeof mechanismTable / sizeof mechanismTable[0];

CK_RV CheckSlot(CK_SLOT_ID slotID) {
    const SLOT_ENTRY *slot = FindSlot(slotID);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    return slot->deviceName != nullptr ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

}  // namespace

const MECHANISM_ENTRY *FindMechanism(CK_MECHANISM_TYPE type) {
    for (const MECHANISM_ENTRY &row : mechanismTable)
        if (row.type == type) return &row;
    return nullptr;
}

const MECHANISM_ENTRY *MechanismRows(unsigned long *count) {
    *count = mechanismCount;
    return mechanismTable;
}

CK_RV GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    CK_RV rv = CheckSlot(slotID);
    if (rv != CKR_OK) return rv;
    if (pMechanismList != nullptr && *pulCount < mechanismCount) rv = CKR_BUFFER_TOO_SMALL;
    if (pMechanismList != nullptr && rv == CKR_OK)
        for (CK_ULONG i = 0; i < mechanismCount; i++) pMechanismList[i] = mechanismTable[i].type;
    *pulCount = mechanismCount;
    return rv;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    CK_RV rv = CheckSlot(slotID);
    if (rv != CKR_OK) return rv;
    const MECHANISM_ENTRY *row = FindMechanism(type);
    if (row == nullptr) return CKR_MECHANISM_INVALID;
    pInfo->ulMinKeySize = row->ulMinKeySize;
    pInfo->ulMaxKeySize = row->ulMaxKeySize;
    pInfo->flags = row->flags;
    return CKR_OK;
}
