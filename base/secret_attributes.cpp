#include "base/secret_attributes.h"

namespace {

// Searched from the first row; each type has one row. The RSA private
// components are part of a private key, which the token keeps sensitive;
// in any other object they are no attribute of its class. CKA_VALUE is the
// key itself in a secret key and the private value of an EC private key;
// in data objects and certificates it is their ordinary contents.
const SECRET_ATTRIBUTE_ENTRY secretAttributeTable[] = {
    {.type = CKA_VALUE,
     .scope = SECRET_IN_KEYS,
     .sensitiveInPrivateKeys = true,
     .sensitiveInSecretKeys = true},
    {.type = CKA_PRIVATE_EXPONENT,
     .scope = SECRET_IN_EVERY_CLASS,
     .sensitiveInPrivateKeys = true,
     .sensitiveInSecretKeys = false},
    {.type = CKA_PRIME_1,
     .scope = SECRET_IN_EVERY_CLASS,
     .sensitiveInPrivateKeys = true,
     .sensitiveInSecretKeys = false},
    {.type = CKA_PRIME_2,
     .scope = SECRET_IN_EVERY_CLASS,
     .sensitiveInPrivateKeys = true,
     .sensitiveInSecretKeys = false},
    {.type = CKA_EXPONENT_1,
     .scope = SECRET_IN_EVERY_CLASS,
     .sensitiveInPrivateKeys = true,
     .sensitiveInSecretKeys = false},
    {.type = CKA_EXPONENT_2,
     .scope = SECRET_IN_EVERY_CLASS,
     .sensitiveInPrivateKeys = true,
     .sensitiveInSecretKeys = false},
    {.type = CKA_COEFFICIENT,
     .scope = SECRET_IN_EVERY_CLASS,
     .sensitiveInPrivateKeys = true,
     .sensitiveInSecretKeys = false},
};

const SECRET_ATTRIBUTE_ENTRY *FindSecretRow(CK_ATTRIBUTE_TYPE type) {
    for (const SECRET_ATTRIBUTE_ENTRY &row : secretAttributeTable)
        if (row.type == type) return &row;
    return nullptr;
}

bool IsKeyClass(CK_OBJECT_CLASS objectClass) {
    return objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
}

}  // namespace

bool IsSecretAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass) {
    const SECRET_ATTRIBUTE_ENTRY *row = FindSecretRow(type);
    if (row == nullptr) return false;
    return row->scope == SECRET_IN_EVERY_CLASS || IsKeyClass(objectClass);
}

CK_RV WithheldReadResult(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass) {
    const SECRET_ATTRIBUTE_ENTRY *row = FindSecretRow(type);
    if (row == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    if ((objectClass == CKO_PRIVATE_KEY && row->sensitiveInPrivateKeys) ||
        (objectClass == CKO_SECRET_KEY && row->sensitiveInSecretKeys))
        return CKR_ATTRIBUTE_SENSITIVE;
    return CKR_ATTRIBUTE_TYPE_INVALID;
}

bool IsSecretInSomeClass(CK_ATTRIBUTE_TYPE type) {
    return FindSecretRow(type) != nullptr;
}

SECRET_ATTRIBUTE_VIEW SecretAttributeTable() {
    return {secretAttributeTable, sizeof secretAttributeTable / sizeof secretAttributeTable[0]};
}
