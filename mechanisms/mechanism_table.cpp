/*
 * Ties each mechanism type to its key sizes, flags and operation functions in one constant table,
 * and answers lookups and slot queries from it. A function pointer that a row does not name is
 * null, which is how a caller such as GenerateKeyPair sees that the operation is lacking. A row
 * can also carry a condition in `offered`, evaluated anew at each query: the list, the info and
 * FindOfferedMechanism apply it, while FindMechanism and MechanismRows hand out rows without
 * asking. Designated initializers must follow the declaration order of MECHANISM_ENTRY's members,
 * so a new row has to keep that order.
 */
#include "mechanisms/mechanism_table.h"

#include "mechanisms/device_cipher.h"
#include "mechanisms/device_digest.h"
#include "mechanisms/key_pair_generation.h"
#include "mechanisms/rsa_hash_signing.h"
#include "mechanisms/rsa_public_key.h"
#include "mechanisms/rsa_signing.h"
#include "mechanisms/secret_key_generation.h"
#include "mechanisms/sm2_signing.h"
#include "slots/slot_registry.h"

namespace {

// Built at compile time, never written; each type occurs once. A row's
// flags name exactly the operations it implements (signing on the device,
// what needs only a public key on the host). The RSA rows take the key
// sizes of the device's containers, the SM2 rows the 256 bits of the curve,
// the block ciphers and their key generators the 16 bytes of their keys.
const MECHANISM_ENTRY mechanismTable[] = {
    {.type = CKM_RSA_PKCS_KEY_PAIR_GEN,
     .ulMinKeySize = 1024,
     .ulMaxKeySize = 2048,
     .flags = CKF_HW | CKF_GENERATE_KEY_PAIR,
     .GenerateKeyPair = RsaGenerateKeyPair},
    {.type = CKM_RSA_PKCS,
     .ulMinKeySize = RSA_MIN_KEY_BITS,
     .ulMaxKeySize = RSA_MAX_KEY_BITS,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_SIGN | CKF_VERIFY | CKF_VERIFY_RECOVER,
     .EncryptInit = RsaEncryptInit,
     .Encrypt = RsaEncrypt,
     .SignInit = RsaSignInit,
     .Sign = RsaSign,
     .VerifyInit = RsaVerifyInit,
     .Verify = RsaVerify,
     .VerifyRecoverInit = RsaVerifyRecoverInit,
     .VerifyRecover = RsaVerifyRecover},
    {.type = CKM_SHA1_RSA_PKCS,
     .ulMinKeySize = RSA_MIN_KEY_BITS,
     .ulMaxKeySize = RSA_MAX_KEY_BITS,
     .flags = CKF_HW | CKF_SIGN | CKF_VERIFY,
     .SignInit = RsaHashSignInit<HOST_HASH_SHA1>,
     .Sign = RsaHashSign,
     .SignUpdate = RsaHashSignUpdate,
     .SignFinal = RsaHashSignFinal,
     .VerifyInit = RsaHashVerifyInit<HOST_HASH_SHA1>,
     .Verify = RsaHashVerify,
     .VerifyUpdate = RsaHashVerifyUpdate,
     .VerifyFinal = RsaHashVerifyFinal},
    {.type = CKM_SHA256_RSA_PKCS,
     .ulMinKeySize = RSA_MIN_KEY_BITS,
     .ulMaxKeySize = RSA_MAX_KEY_BITS,
     .flags = CKF_HW | CKF_SIGN | CKF_VERIFY,
     .SignInit = RsaHashSignInit<HOST_HASH_SHA256>,
     .Sign = RsaHashSign,
     .SignUpdate = RsaHashSignUpdate,
     .SignFinal = RsaHashSignFinal,
     .VerifyInit = RsaHashVerifyInit<HOST_HASH_SHA256>,
     .Verify = RsaHashVerify,
     .VerifyUpdate = RsaHashVerifyUpdate,
     .VerifyFinal = RsaHashVerifyFinal},
    {.type = CKM_SHA384_RSA_PKCS,
     .ulMinKeySize = RSA_MIN_KEY_BITS,
     .ulMaxKeySize = RSA_MAX_KEY_BITS,
     .flags = CKF_HW | CKF_SIGN | CKF_VERIFY,
     .SignInit = RsaHashSignInit<HOST_HASH_SHA384>,
     .Sign = RsaHashSign,
     .SignUpdate = RsaHashSignUpdate,
     .SignFinal = RsaHashSignFinal,
     .VerifyInit = RsaHashVerifyInit<HOST_HASH_SHA384>,
     .Verify = RsaHashVerify,
     .VerifyUpdate = RsaHashVerifyUpdate,
     .VerifyFinal = RsaHashVerifyFinal},
    {.type = CKM_SHA512_RSA_PKCS,
     .ulMinKeySize = RSA_MIN_KEY_BITS,
     .ulMaxKeySize = RSA_MAX_KEY_BITS,
     .flags = CKF_HW | CKF_SIGN | CKF_VERIFY,
     .SignInit = RsaHashSignInit<HOST_HASH_SHA512>,
     .Sign = RsaHashSign,
     .SignUpdate = RsaHashSignUpdate,
     .SignFinal = RsaHashSignFinal,
     .VerifyInit = RsaHashVerifyInit<HOST_HASH_SHA512>,
     .Verify = RsaHashVerify,
     .VerifyUpdate = RsaHashVerifyUpdate,
     .VerifyFinal = RsaHashVerifyFinal},
    {.type = CKM_EC_KEY_PAIR_GEN,
     .ulMinKeySize = 256,
     .ulMaxKeySize = 256,
     .flags = CKF_HW | CKF_GENERATE_KEY_PAIR,
     .GenerateKeyPair = EcGenerateKeyPair},
    {.type = CKM_SM1_KEY_GEN,
     .ulMinKeySize = 16,
     .ulMaxKeySize = 16,
     .flags = CKF_HW | CKF_GENERATE,
     .GenerateKey = DeviceCipherKeyGenerate<CKM_SM1_KEY_GEN, CKK_SM1>},
    {.type = CKM_SM1_ECB,
     .ulMinKeySize = 16,
     .ulMaxKeySize = 16,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT,
     .EncryptInit = DeviceEncryptInit<SGD_SM1_ECB>,
     .Encrypt = DeviceEncrypt,
     .EncryptUpdate = DeviceEncryptUpdate,
     .EncryptFinal = DeviceEncryptFinal,
     .DecryptInit = DeviceDecryptInit<SGD_SM1_ECB>,
     .Decrypt = DeviceDecrypt,
     .DecryptUpdate = DeviceDecryptUpdate,
     .DecryptFinal = DeviceDecryptFinal},
    {.type = CKM_SM1_CBC,
     .ulMinKeySize = 16,
     .ulMaxKeySize = 16,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT,
     .EncryptInit = DeviceEncryptInit<SGD_SM1_CBC>,
     .Encrypt = DeviceEncrypt,
     .EncryptUpdate = DeviceEncryptUpdate,
     .EncryptFinal = DeviceEncryptFinal,
     .DecryptInit = DeviceDecryptInit<SGD_SM1_CBC>,
     .Decrypt = DeviceDecrypt,
     .DecryptUpdate = DeviceDecryptUpdate,
     .DecryptFinal = DeviceDecryptFinal},
    {.type = CKM_SM4_KEY_GEN,
     .ulMinKeySize = 16,
     .ulMaxKeySize = 16,
     .flags = CKF_HW | CKF_GENERATE,
     .GenerateKey = DeviceCipherKeyGenerate<CKM_SM4_KEY_GEN, CKK_SM4>},
    {.type = CKM_SM4_ECB,
     .ulMinKeySize = 16,
     .ulMaxKeySize = 16,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT,
     .EncryptInit = DeviceEncryptInit<SGD_SM4_ECB>,
     .Encrypt = DeviceEncrypt,
     .EncryptUpdate = DeviceEncryptUpdate,
     .EncryptFinal = DeviceEncryptFinal,
     .DecryptInit = DeviceDecryptInit<SGD_SM4_ECB>,
     .Decrypt = DeviceDecrypt,
     .DecryptUpdate = DeviceDecryptUpdate,
     .DecryptFinal = DeviceDecryptFinal},
    {.type = CKM_SM4_CBC,
     .ulMinKeySize = 16,
     .ulMaxKeySize = 16,
     .flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT,
     .EncryptInit = DeviceEncryptInit<SGD_SM4_CBC>,
     .Encrypt = DeviceEncrypt,
     .EncryptUpdate = DeviceEncryptUpdate,
     .EncryptFinal = DeviceEncryptFinal,
     .DecryptInit = DeviceDecryptInit<SGD_SM4_CBC>,
     .Decrypt = DeviceDecrypt,
     .DecryptUpdate = DeviceDecryptUpdate,
     .DecryptFinal = DeviceDecryptFinal},
    {.type = CKM_SM2,
     .ulMinKeySize = 256,
     .ulMaxKeySize = 256,
     .flags = CKF_HW | CKF_SIGN | CKF_VERIFY,
     .offered = Sm2SigningOffered,
     .SignInit = Sm2SignInit,
     .Sign = Sm2Sign,
     .VerifyInit = Sm2VerifyInit,
     .Verify = Sm2Verify},
    {.type = CKM_SM2_SM3,
     .ulMinKeySize = 256,
     .ulMaxKeySize = 256,
     .flags = CKF_HW | CKF_SIGN | CKF_VERIFY,
     .offered = Sm2SigningOffered,
     .SignInit = Sm2Sm3SignInit,
     .Sign = Sm2Sm3Sign,
     .SignUpdate = Sm2Sm3SignUpdate,
     .SignFinal = Sm2Sm3SignFinal,
     .VerifyInit = Sm2Sm3VerifyInit,
     .Verify = Sm2Sm3Verify,
     .VerifyUpdate = Sm2Sm3VerifyUpdate,
     .VerifyFinal = Sm2Sm3VerifyFinal},
    {.type = CKM_SM3,
     .ulMinKeySize = 0,
     .ulMaxKeySize = 0,
     .flags = CKF_HW | CKF_DIGEST,
     .DigestInit = DeviceDigestInit<SGD_SM3>,
     .Digest = DeviceDigest,
     .DigestUpdate = DeviceDigestUpdate,
     .DigestFinal = DeviceDigestFinal},
    {.type = CKM_SHA_1,
     .ulMinKeySize = 0,
     .ulMaxKeySize = 0,
     .flags = CKF_HW | CKF_DIGEST,
     .DigestInit = DeviceDigestInit<SGD_SHA1>,
     .Digest = DeviceDigest,
     .DigestUpdate = DeviceDigestUpdate,
     .DigestFinal = DeviceDigestFinal},
    {.type = CKM_SHA256,
     .ulMinKeySize = 0,
     .ulMaxKeySize = 0,
     .flags = CKF_HW | CKF_DIGEST,
     .DigestInit = DeviceDigestInit<SGD_SHA256>,
     .Digest = DeviceDigest,
     .DigestUpdate = DeviceDigestUpdate,
     .DigestFinal = DeviceDigestFinal},
};

// Derived from the array, so adding or removing a row needs no change here.
const CK_ULONG mechanismCount = sizeof mechanismTable / sizeof mechanismTable[0];

// A row without a condition is offered unconditionally. The two SM2 signing rows are the ones that
// set it, both to Sm2SigningOffered, so they appear and disappear together.
bool Offered(const MECHANISM_ENTRY &row) {
    return row.offered == nullptr || row.offered();
}

// Tells an unknown slot from a known one without a token: a slot entry whose device name is null
// gives CKR_TOKEN_NOT_PRESENT. Both queries below call it first, so a bad slot is reported before
// anything about the mechanism, and their output is left untouched.
CK_RV CheckSlot(CK_SLOT_ID slotID) {
    const SLOT_ENTRY *slot = FindSlot(slotID);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    return slot->deviceName != nullptr ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

}  // namespace

// Searches the rows in order; as no type occurs twice, the first match is the only one. The
// pointer leads into the static table, so it stays valid and the caller must not free it. The
// `offered` condition is not looked at: a caller that depends on it uses FindOfferedMechanism, or
// checks for itself, as EcGenerateKeyPair does with its own setting.
const MECHANISM_ENTRY *FindMechanism(CK_MECHANISM_TYPE type) {
    for (const MECHANISM_ENTRY &row : mechanismTable)
        if (row.type == type) return &row;
    return nullptr;
}

// Null means either an unknown type or a row whose condition is false at this moment; the caller
// cannot tell the two apart. The null test has to come first, because Offered takes a reference to
// the row.
const MECHANISM_ENTRY *FindOfferedMechanism(CK_MECHANISM_TYPE type) {
    const MECHANISM_ENTRY *row = FindMechanism(type);
    return row != nullptr && Offered(*row) ? row : nullptr;
}

// Gives the whole table, rows not offered at present included, so `*count` can be larger than the
// count GetMechanismList reports. The rows are the table itself, not a copy.
const MECHANISM_ENTRY *MechanismRows(unsigned long *count) {
    *count = mechanismCount;
    return mechanismTable;
}

// Follows the Cryptoki convention of two calls: with a null list the caller learns the count, then
// calls again with an array of that size. `*pulCount` is read as the array's capacity only when a
// list is given, so its value does not matter in the first call.
CK_RV GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    CK_RV rv = CheckSlot(slotID);
    if (rv != CKR_OK) return rv;
    CK_ULONG offeredCount = 0;
    // Counting comes before any writing, so that a short array is refused whole and never partly
    // filled.
    for (const MECHANISM_ENTRY &row : mechanismTable)
        if (Offered(row)) offeredCount++;
    // With the two SM2 signing rows not offered, 16 of the 18 rows count: a capacity of 10 gives
    // CKR_BUFFER_TOO_SMALL and stores 16, a capacity of 16 or more is filled.
    if (pMechanismList != nullptr && *pulCount < offeredCount) rv = CKR_BUFFER_TOO_SMALL;
    if (pMechanismList != nullptr && rv == CKR_OK) {
        // A separate index is needed because rows not offered are skipped: the types are packed
        // without gaps, in table order.
        CK_ULONG i = 0;
        for (const MECHANISM_ENTRY &row : mechanismTable)
            if (Offered(row)) pMechanismList[i++] = row.type;
    }
    *pulCount = offeredCount;
    // The count has been stored by now for the null list, the short array and the filled one
    // alike, so a refused caller knows how much room to bring.
    return rv;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    CK_RV rv = CheckSlot(slotID);
    if (rv != CKR_OK) return rv;
    // Uses the offered lookup so that the answer agrees with the list: a mechanism left out there
    // gives CKR_MECHANISM_INVALID here too, with `pInfo` unwritten.
    const MECHANISM_ENTRY *row = FindOfferedMechanism(type);
    if (row == nullptr) return CKR_MECHANISM_INVALID;
    // The unit of the sizes depends on the row: bits for RSA and SM2, bytes for SM1 and SM4 (16),
    // and 0 for the digests, which take no key.
    pInfo->ulMinKeySize = row->ulMinKeySize;
    pInfo->ulMaxKeySize = row->ulMaxKeySize;
    pInfo->flags = row->flags;
    return CKR_OK;
}
