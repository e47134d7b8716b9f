#include "objects/key_attributes.h"

#include "objects/object_classes.h"

namespace {

// A row for every key type of its class.
constexpr CK_KEY_TYPE kEveryKeyType = CK_UNAVAILABLE_INFORMATION;

struct KEY_ATTRIBUTE_ROW {
    CK_OBJECT_CLASS objectClass;
    CK_KEY_TYPE keyType;
    CK_ATTRIBUTE_TYPE type;
    CK_BBOOL value;
    // A value the entry holds already stays (a load's or a template's).
    bool keepsHeld;
};

// Applied from the first row.
const KEY_ATTRIBUTE_ROW keyAttributeTable[] = {
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_TOKEN, CK_TRUE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_PRIVATE, CK_TRUE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_MODIFIABLE, CK_TRUE, true},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_SIGN, CK_TRUE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_DECRYPT, CK_FALSE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_SIGN_RECOVER, CK_FALSE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_UNWRAP, CK_FALSE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_DERIVE, CK_FALSE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_SENSITIVE, CK_TRUE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_EXTRACTABLE, CK_FALSE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_ALWAYS_SENSITIVE, CK_TRUE, false},
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_NEVER_EXTRACTABLE, CK_TRUE, false},
    // The device asks for the PIN once per login, not once per signature.
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_ALWAYS_AUTHENTICATE, CK_FALSE, false},
    // The device makes every key pair it holds itself: a load's pairs too.
    {CKO_PRIVATE_KEY, kEveryKeyType, CKA_LOCAL, CK_TRUE, false},
    {CKO_PUBLIC_KEY, kEveryKeyType, CKA_TOKEN, CK_TRUE, false},
    {CKO_PUBLIC_KEY, kEveryKeyType, CKA_PRIVATE, CK_FALSE, false},
    {CKO_PUBLIC_KEY, kEveryKeyType, CKA_MODIFIABLE, CK_TRUE, true},
    {CKO_PUBLIC_KEY, kEveryKeyType, CKA_WRAP, CK_FALSE, false},
    {CKO_PUBLIC_KEY, kEveryKeyType, CKA_DERIVE, CK_FALSE, false},
    {CKO_PUBLIC_KEY, kEveryKeyType, CKA_LOCAL, CK_TRUE, false},
    {CKO_PUBLIC_KEY, CKK_RSA, CKA_VERIFY, CK_TRUE, false},
    {CKO_PUBLIC_KEY, CKK_RSA, CKA_VERIFY_RECOVER, CK_TRUE, false},
    {CKO_PUBLIC_KEY, CKK_RSA, CKA_ENCRYPT, CK_TRUE, false},
    // SM2 signatures are verified on the host (CKM_SM2, CKM_SM2_SM3).
    {CKO_PUBLIC_KEY, CKK_EC, CKA_VERIFY, CK_TRUE, false},
    {CKO_PUBLIC_KEY, CKK_EC, CKA_VERIFY_RECOVER, CK_FALSE, false},
    {CKO_PUBLIC_KEY, CKK_EC, CKA_ENCRYPT, CK_FALSE, false},
};

// What a change of a key may do with an attribute it keeps for its
// lifetime: nothing at all, or set it to the one value it already has.
struct KEPT_ATTRIBUTE_ROW {
    CK_ATTRIBUTE_TYPE type;
    bool anyChangeRefused;
    CK_BBOOL onlyValue;  // when not anyChangeRefused
};

// A key stays sensitive and unextractable once it is; whether it always
// was, where it was made and its size are facts of its past.
const KEPT_ATTRIBUTE_ROW keptAttributeTable[] = {
    {CKA_SENSITIVE, false, CK_TRUE},
    {CKA_EXTRACTABLE, false, CK_FALSE},
    {CKA_ALWAYS_SENSITIVE, true, CK_FALSE},
    {CKA_NEVER_EXTRACTABLE, true, CK_FALSE},
    {CKA_LOCAL, true, CK_FALSE},
    {CKA_MODULUS_BITS, true, CK_FALSE},
};

bool Refuses(const KEPT_ATTRIBUTE_ROW &row, const CK_ATTRIBUTE &attribute) {
    if (row.anyChangeRefused) return true;
    return attribute.pValue == nullptr || attribute.ulValueLen != 1 ||
           *static_cast<const CK_BBOOL *>(attribute.pValue) != row.onlyValue;
}

}  // namespace

CK_RV SetTokenKeyAttributes(OBJECT_ENTRY *entry) {
    CK_KEY_TYPE keyType = 0;
    bool typeRead = false;
    for (const KEY_ATTRIBUTE_ROW &row : keyAttributeTable) {
        if (row.objectClass != entry->objectClass) continue;
        if (!typeRead) {
            CK_RV rv = GetKeyType(entry, &keyType);
            if (rv != CKR_OK) return rv;
            typeRead = true;
        }
        if (row.keyType != kEveryKeyType && row.keyType != keyType) continue;
        if (row.keepsHeld && GetBoolAttribute(&entry->attributes, row.type) != -1) continue;
        CK_RV rv = SetBoolAttribute(&entry->attributes, row.type, row.value);
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

CK_RV CheckKeyAttributeChanges(const OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    if (!IsKeyObject(entry) || pTemplate == nullptr) return CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; i++)
        for (const KEPT_ATTRIBUTE_ROW &row : keptAttributeTable)
            if (row.type == pTemplate[i].type && Refuses(row, pTemplate[i])) return CKR_ATTRIBUTE_READ_ONLY;
    return CKR_OK;
}
