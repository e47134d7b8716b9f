// The load operations: the attribute set, order and defaults of the objects
// read from the token. Each builds a template pointing into the description
// and lets AddObject copy it.
#include <string.h>

#include "objects/key_attributes.h"
#include "objects/object_classes.h"
#include "storage/token_loader.h"

namespace {
// These two have static storage because an attribute holds a pointer to its value, so a flag needs
// an address that is still valid while AddObject reads the template.
const CK_BBOOL yes = CK_TRUE;
const CK_BBOOL no = CK_FALSE;

// The cast is there because CK_ATTRIBUTE has a non-const pValue. The result borrows the value and
// copies nothing, so whatever it points at must outlive the AddObject or ReplaceObjectAttributes
// call that takes the template.
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG length) {
    return CK_ATTRIBUTE{type, const_cast<void *>(value), length};
}

// Data objects and certificates enter the store through here with just their template's
// attributes. Keys go through AddKey, which adds the usage attributes.
CK_RV Add(CK_SLOT_ID slotID, const CK_ATTRIBUTE *attributes, CK_ULONG count, OBJECT_ENTRY **entry) {
    return AddObject(slotID, attributes, count, entry);
}

// A key of a container: the entry with the attributes of a token key, or
// no entry at all.
CK_RV AddKey(CK_SLOT_ID slotID, const CK_ATTRIBUTE *attributes, CK_ULONG count, OBJECT_ENTRY **entry) {
    // The entry has to exist first, because SetTokenKeyAttributes reads the class and CKA_KEY_TYPE
    // back from it.
    CK_RV rv = AddObject(slotID, attributes, count, entry);
    if (rv != CKR_OK) return rv;
    // This replaces the template's CKA_TOKEN and CKA_PRIVATE with the values of the key table. A
    // CKA_MODIFIABLE that private keys bring from their description stays, while public-key
    // templates leave it out and get CK_TRUE.
    rv = SetTokenKeyAttributes(*entry);
    if (rv != CKR_OK) {
        // A failure can leave part of the rows applied, so the entry is taken out again rather
        // than left in the store with incomplete usage attributes. The pointer is cleared
        // afterwards because the caller must not use the removed entry.
        RemoveObject(*entry);
        *entry = nullptr;
    }
    return rv;
}
}  // namespace

namespace {

// Both the load and the reload size their arrays and pass their count by this, so it must change
// together with the list in DataAttributes. A constant larger than the list would leave zeroed
// attributes at the end, and type 0 is CKA_CLASS.
constexpr CK_ULONG kDataAttributeCount = 8;

// The attributes of a data object read from its file, pointing into the
// description (and into the two flags the caller keeps).
void DataAttributes(const DATA_OBJECT_DESC *data, const CK_OBJECT_CLASS *objectClass, const CK_BBOOL *flags,
                    CK_ATTRIBUTE attributes[kDataAttributeCount]) {
    const CK_ATTRIBUTE made[kDataAttributeCount] = {
        Attribute(CKA_CLASS, objectClass, sizeof *objectClass),
        Attribute(CKA_TOKEN, &yes, 1),
        Attribute(CKA_PRIVATE, &flags[0], 1),
        Attribute(CKA_MODIFIABLE, &flags[1], 1),
        Attribute(CKA_LABEL, data->label, data->labelLen),
        Attribute(CKA_APPLICATION, data->application, data->applicationLen),
        Attribute(CKA_OBJECT_ID, data->objectId, data->objectIdLen),
        Attribute(CKA_VALUE, data->value, data->valueLen),
    };
    // This copies types, pointers and lengths, not the values. The size comes from the local array
    // because the parameter is really a pointer.
    memcpy(attributes, made, sizeof made);
}

// The entry's record of the file it was read from.
void NoteDataCopy(OBJECT_ENTRY *entry, const DATA_OBJECT_DESC *data) {
    // DataReload compares this digest to tell whether the file changed, and DataUpdate and
    // DataDestroy hand it to the storage calls as the copy last seen.
    memcpy(entry->copyDigest, data->fileDigest, sizeof entry->copyDigest);
    entry->hasCopyIdentity = data->hasIdentity;
    // Without an identifier the field is zeroed, so one noted from an earlier file does not linger
    // in a reloaded entry.
    if (data->hasIdentity == CK_TRUE)
        memcpy(entry->copyIdentity, data->identity.id, sizeof entry->copyIdentity);
    else
        memset(entry->copyIdentity, 0, sizeof entry->copyIdentity);
}

}  // namespace

// The class table gives its loads one signature, hence the untyped description. For CKO_DATA it
// must be a DATA_OBJECT_DESC.
CK_RV DataLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry) {
    const DATA_OBJECT_DESC *data = static_cast<const DATA_OBJECT_DESC *>(description);
    const CK_OBJECT_CLASS objectClass = CKO_DATA;
    // CKA_PRIVATE and CKA_MODIFIABLE are one-byte values, so the low byte of each flag is taken:
    // 0x01 gives CK_TRUE, and 0x100 would give CK_FALSE.
    const CK_BBOOL flags[2] = {static_cast<CK_BBOOL>(data->privateFlag & 0xFF),
                               static_cast<CK_BBOOL>(data->modifiable & 0xFF)};
    CK_ATTRIBUTE attributes[kDataAttributeCount];
    DataAttributes(data, &objectClass, flags, attributes);
    CK_RV rv = Add(slotID, attributes, kDataAttributeCount, entry);
    if (rv == CKR_OK) NoteDataCopy(*entry, data);
    return rv;
}

// Brings an existing entry up to date with its file in place, instead of removing it and adding a
// new one.
CK_RV DataReload(OBJECT_ENTRY *entry, const void *description) {
    const DATA_OBJECT_DESC *data = static_cast<const DATA_OBJECT_DESC *>(description);
    // A file with the very bytes the entry was made from holds nothing new.
    if (memcmp(entry->copyDigest, data->fileDigest, sizeof entry->copyDigest) != 0) {
        const CK_OBJECT_CLASS objectClass = CKO_DATA;
        const CK_BBOOL flags[2] = {static_cast<CK_BBOOL>(data->privateFlag & 0xFF),
                                   static_cast<CK_BBOOL>(data->modifiable & 0xFF)};
        CK_ATTRIBUTE attributes[kDataAttributeCount];
        DataAttributes(data, &objectClass, flags, attributes);
        CK_RV rv = ReplaceObjectAttributes(entry, attributes, kDataAttributeCount);
        // Returning before NoteDataCopy keeps the old digest, so the next reload of the same file
        // still sees a difference and tries again.
        if (rv != CKR_OK) return rv;
    }
    // Runs for an unchanged file too: equal digests say nothing about the identity in the
    // description, which may differ from the one noted before.
    NoteDataCopy(entry, data);
    return CKR_OK;
}

CK_RV X509Load(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry) {
    const CERTIFICATE_DESC *certificate = static_cast<const CERTIFICATE_DESC *>(description);
    const X509_FIELDS *fields = certificate->fields;
    const CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    // The flags are passed by address with length 1 straight from the description, and the other
    // values point into its parsed fields, so both must stay alive until Add returns.
    const CK_ATTRIBUTE attributes[] = {
        Attribute(CKA_CLASS, &objectClass, sizeof objectClass),
        Attribute(CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType),
        Attribute(CKA_TOKEN, &yes, 1),
        Attribute(CKA_PRIVATE, &certificate->privateFlag, 1),
        Attribute(CKA_MODIFIABLE, &certificate->modifiable, 1),
        Attribute(CKA_LABEL, certificate->label, certificate->labelLen),
        Attribute(CKA_SUBJECT, fields->subject, fields->subjectLen),
        Attribute(CKA_ID, fields->id, fields->idLen),
        Attribute(CKA_ISSUER, fields->issuer, fields->issuerLen),
        Attribute(CKA_SERIAL_NUMBER, fields->serialNumber, fields->serialNumberLen),
        Attribute(CKA_VALUE, fields->value, fields->valueLen),
    };
    // The count is written by hand and must match the array: a smaller one silently drops the last
    // attributes, a larger one reads past the end.
    return Add(slotID, attributes, 11, entry);
}

CK_RV RsaPublicKeyLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry) {
    const PUBLIC_KEY_DESC *key = static_cast<const PUBLIC_KEY_DESC *>(description);
    const RSA_PUBLIC_PARAMS *rsa = key->rsaParams;
    const CK_OBJECT_CLASS objectClass = CKO_PUBLIC_KEY;
    const CK_KEY_TYPE keyType = CKK_RSA;
    // Derived from the byte length, so a modulus of 256 bytes gives 2048. It is a named local
    // because the template needs its address until AddKey returns.
    const CK_ULONG modulusBits = rsa->modulusLen * 8;
    const CK_ATTRIBUTE attributes[] = {
        Attribute(CKA_CLASS, &objectClass, sizeof objectClass),
        Attribute(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attribute(CKA_TOKEN, &yes, 1),
        Attribute(CKA_PRIVATE, &no, 1),
        Attribute(CKA_ID, key->id, key->idLen),
        Attribute(CKA_MODULUS, rsa->modulus, rsa->modulusLen),
        Attribute(CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits),
        Attribute(CKA_PUBLIC_EXPONENT, rsa->publicExponent, rsa->publicExponentLen),
        // The container's label, which its certificate and private key carry.
        Attribute(CKA_LABEL, key->label, key->labelLen),
    };
    return AddKey(slotID, attributes, 9, entry);
}

CK_RV EcPublicKeyLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry) {
    const PUBLIC_KEY_DESC *key = static_cast<const PUBLIC_KEY_DESC *>(description);
    const EC_PUBLIC_PARAMS *ec = key->ecParams;
    // PublicKeyLoad picks this function by the description's key type, not by which parameters it
    // carries, so their presence is checked here. It has already set the caller's entry to null by
    // then.
    if (ec == nullptr) return CKR_GENERAL_ERROR;
    const CK_OBJECT_CLASS objectClass = CKO_PUBLIC_KEY;
    const CK_KEY_TYPE keyType = CKK_EC;
    const CK_ATTRIBUTE attributes[] = {
        Attribute(CKA_CLASS, &objectClass, sizeof objectClass),
        Attribute(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attribute(CKA_TOKEN, &yes, 1),
        Attribute(CKA_PRIVATE, &no, 1),
        Attribute(CKA_ID, key->id, key->idLen),
        Attribute(CKA_EC_PARAMS, ec->ecParams, ec->ecParamsLen),
        Attribute(CKA_EC_POINT, ec->ecPoint, ec->ecPointLen),
        Attribute(CKA_LABEL, key->label, key->labelLen),
    };
    return AddKey(slotID, attributes, 8, entry);
}

namespace {

// An SM2 private key: the private-key attributes, then the curve and the
// point of its pair, from which CKM_SM2_SM3 makes the signer's Z value.
CK_RV EcPrivateKeyLoad(CK_SLOT_ID slotID, const PRIVATE_KEY_DESC *key, OBJECT_ENTRY **entry) {
    // Needs no null check, because PrivateKeyLoad comes here only when ecParams is set.
    const EC_PUBLIC_PARAMS *ec = key->ecParams;
    const CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
    const CK_KEY_TYPE keyType = CKK_EC;
    const CK_ATTRIBUTE attributes[] = {
        Attribute(CKA_CLASS, &objectClass, sizeof objectClass),
        Attribute(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attribute(CKA_TOKEN, &yes, 1),
        Attribute(CKA_PRIVATE, &key->privateFlag, 1),
        Attribute(CKA_MODIFIABLE, &key->modifiable, 1),
        Attribute(CKA_LABEL, key->label, key->labelLen),
        Attribute(CKA_ID, key->id, key->idLen),
        Attribute(CKA_EC_PARAMS, ec->ecParams, ec->ecParamsLen),
        Attribute(CKA_EC_POINT, ec->ecPoint, ec->ecPointLen),
    };
    return AddKey(slotID, attributes, 9, entry);
}

}  // namespace

CK_RV PrivateKeyLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry) {
    const PRIVATE_KEY_DESC *key = static_cast<const PRIVATE_KEY_DESC *>(description);
    // Private keys have no type table: the parameters present decide the type. EC parameters win
    // even if RSA ones are set too, and a key with neither is loaded as RSA.
    if (key->ecParams != nullptr) return EcPrivateKeyLoad(slotID, key, entry);
    const CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
    const CK_KEY_TYPE keyType = CKK_RSA;
    // The zero is a placeholder that never reaches the object, since without RSA parameters the
    // count below stops before CKA_MODULUS_BITS.
    const CK_ULONG modulusBits = key->rsaParams != nullptr ? key->rsaParams->modulusLen * 8 : 0;
    // The whole array is built before the count is chosen, which is why the public values guard
    // against null parameters even though they are then left out.
    const CK_ATTRIBUTE attributes[] = {
        Attribute(CKA_CLASS, &objectClass, sizeof objectClass),
        Attribute(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attribute(CKA_TOKEN, &yes, 1),
        Attribute(CKA_PRIVATE, &key->privateFlag, 1),
        Attribute(CKA_MODIFIABLE, &key->modifiable, 1),
        Attribute(CKA_LABEL, key->label, key->labelLen),
        Attribute(CKA_ID, key->id, key->idLen),
        // The public values after the seven private-key attributes; without
        // them OpenSSL's PKCS#11 engine cannot use the key.
        Attribute(CKA_MODULUS, key->rsaParams != nullptr ? key->rsaParams->modulus : nullptr,
                  key->rsaParams != nullptr ? key->rsaParams->modulusLen : 0),
        Attribute(CKA_PUBLIC_EXPONENT, key->rsaParams != nullptr ? key->rsaParams->publicExponent : nullptr,
                  key->rsaParams != nullptr ? key->rsaParams->publicExponentLen : 0),
        Attribute(CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits),
    };
    // The shorter count works by cutting off the tail, so the three public values must stay last.
    // An attribute added before them raises both numbers, one added among them only the 10.
    return AddKey(slotID, attributes, key->rsaParams != nullptr ? 10 : 7, entry);
}
