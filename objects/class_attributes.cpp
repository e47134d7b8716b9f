#include "objects/class_attributes.h"

#include <string.h>

namespace {

// The e-mail address NSS gives a certificate it stores on a token
// (CKA_NSS + 2): a vendor-defined type, and the one the module takes.
constexpr CK_ATTRIBUTE_TYPE kNssEmail = 0xCE534352UL;

template <unsigned long N>
constexpr ATTRIBUTE_TYPE_SET Set(const CK_ATTRIBUTE_TYPE (&types)[N]) {
    return {types, N};
}

// The attribute types of Cryptoki 2.20 by class, with what the module's
// own objects carry beyond them (the public values of a private key, which
// the loads and the generation give it) and the few later types that
// clients send when they make keys and certificates (CKA_ALLOWED_MECHANISMS,
// CKA_PUBLIC_KEY_INFO).
const CK_ATTRIBUTE_TYPE objectTypes[] = {CKA_CLASS};
const CK_ATTRIBUTE_TYPE storageTypes[] = {CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL};
const CK_ATTRIBUTE_TYPE dataTypes[] = {CKA_APPLICATION, CKA_OBJECT_ID, CKA_VALUE};
const CK_ATTRIBUTE_TYPE certificateTypes[] = {CKA_CERTIFICATE_TYPE, CKA_TRUSTED,    CKA_CERTIFICATE_CATEGORY,
                                              CKA_CHECK_VALUE,      CKA_START_DATE, CKA_END_DATE};
const CK_ATTRIBUTE_TYPE x509Types[] = {CKA_SUBJECT,
                                       CKA_ID,
                                       CKA_ISSUER,
                                       CKA_SERIAL_NUMBER,
                                       CKA_VALUE,
                                       CKA_URL,
                                       CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
                                       CKA_HASH_OF_ISSUER_PUBLIC_KEY,
                                       CKA_JAVA_MIDP_SECURITY_DOMAIN,
                                       CKA_PUBLIC_KEY_INFO,
                                       kNssEmail};
const CK_ATTRIBUTE_TYPE wtlsTypes[] = {CKA_SUBJECT,
                                       CKA_ISSUER,
                                       CKA_VALUE,
                                       CKA_URL,
                                       CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
                                       CKA_HASH_OF_ISSUER_PUBLIC_KEY};
const CK_ATTRIBUTE_TYPE attributeCertificateTypes[] = {CKA_OWNER, CKA_AC_ISSUER, CKA_SERIAL_NUMBER,
                                                       CKA_ATTR_TYPES, CKA_VALUE};
const CK_ATTRIBUTE_TYPE keyTypes[] = {CKA_KEY_TYPE, CKA_ID,    CKA_START_DATE,        CKA_END_DATE,
                                      CKA_DERIVE,   CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_ALLOWED_MECHANISMS};
const CK_ATTRIBUTE_TYPE publicKeyTypes[] = {CKA_SUBJECT, CKA_ENCRYPT, CKA_VERIFY,        CKA_VERIFY_RECOVER,
                                            CKA_WRAP,    CKA_TRUSTED, CKA_WRAP_TEMPLATE, CKA_PUBLIC_KEY_INFO};
const CK_ATTRIBUTE_TYPE privateKeyTypes[] = {CKA_SUBJECT,           CKA_SENSITIVE,
                                             CKA_DECRYPT,           CKA_SIGN,
                                             CKA_SIGN_RECOVER,      CKA_UNWRAP,
                                             CKA_EXTRACTABLE,       CKA_ALWAYS_SENSITIVE,
                                             CKA_NEVER_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED,
                                             CKA_UNWRAP_TEMPLATE,   CKA_ALWAYS_AUTHENTICATE,
                                             CKA_PUBLIC_KEY_INFO};
const CK_ATTRIBUTE_TYPE secretKeyTypes[] = {CKA_SENSITIVE,        CKA_ENCRYPT,
                                            CKA_DECRYPT,          CKA_SIGN,
                                            CKA_VERIFY,           CKA_WRAP,
                                            CKA_UNWRAP,           CKA_EXTRACTABLE,
                                            CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE,
                                            CKA_CHECK_VALUE,      CKA_WRAP_WITH_TRUSTED,
                                            CKA_TRUSTED,          CKA_WRAP_TEMPLATE,
                                            CKA_UNWRAP_TEMPLATE};
const CK_ATTRIBUTE_TYPE rsaPublicKeyTypes[] = {CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT};
const CK_ATTRIBUTE_TYPE rsaPrivateKeyTypes[] = {CKA_MODULUS,    CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
                                                CKA_PRIME_1,    CKA_PRIME_2,         CKA_EXPONENT_1,
                                                CKA_EXPONENT_2, CKA_COEFFICIENT,     CKA_MODULUS_BITS};
const CK_ATTRIBUTE_TYPE ecPublicKeyTypes[] = {CKA_EC_PARAMS, CKA_EC_POINT};
const CK_ATTRIBUTE_TYPE ecPrivateKeyTypes[] = {CKA_EC_PARAMS, CKA_VALUE, CKA_EC_POINT};
const CK_ATTRIBUTE_TYPE cipherKeyTypes[] = {CKA_VALUE, CKA_VALUE_LEN};

const ATTRIBUTE_TYPE_SET objectSet = Set(objectTypes);
const ATTRIBUTE_TYPE_SET storageSet = Set(storageTypes);
const ATTRIBUTE_TYPE_SET dataSet = Set(dataTypes);
const ATTRIBUTE_TYPE_SET certificateSet = Set(certificateTypes);
const ATTRIBUTE_TYPE_SET x509Set = Set(x509Types);
const ATTRIBUTE_TYPE_SET wtlsSet = Set(wtlsTypes);
const ATTRIBUTE_TYPE_SET attributeCertificateSet = Set(attributeCertificateTypes);
const ATTRIBUTE_TYPE_SET keySet = Set(keyTypes);
const ATTRIBUTE_TYPE_SET publicKeySet = Set(publicKeyTypes);
const ATTRIBUTE_TYPE_SET privateKeySet = Set(privateKeyTypes);
const ATTRIBUTE_TYPE_SET secretKeySet = Set(secretKeyTypes);
const ATTRIBUTE_TYPE_SET rsaPublicKeySet = Set(rsaPublicKeyTypes);
const ATTRIBUTE_TYPE_SET rsaPrivateKeySet = Set(rsaPrivateKeyTypes);
const ATTRIBUTE_TYPE_SET ecPublicKeySet = Set(ecPublicKeyTypes);
const ATTRIBUTE_TYPE_SET ecPrivateKeySet = Set(ecPrivateKeyTypes);
const ATTRIBUTE_TYPE_SET cipherKeySet = Set(cipherKeyTypes);

// The classes of the class table (objects/object_classes.h). A key of a
// type the module has no row for is one it cannot use: it is refused rather
// than kept as a key nothing can be done with. Certificates of another type
// are the certificate operations' to answer.
const CLASS_ATTRIBUTES_ENTRY classAttributesTable[] = {
    {.objectClass = CKO_DATA,
     .sets = {&objectSet, &storageSet, &dataSet, nullptr},
     .typeAttribute = CKA_CLASS,
     .typeWithoutRow = CKR_OK},
    {.objectClass = CKO_CERTIFICATE,
     .sets = {&objectSet, &storageSet, &certificateSet, nullptr},
     .typeAttribute = CKA_CERTIFICATE_TYPE,
     .typeWithoutRow = CKR_OK},
    {.objectClass = CKO_PUBLIC_KEY,
     .sets = {&objectSet, &storageSet, &keySet, &publicKeySet},
     .typeAttribute = CKA_KEY_TYPE,
     .typeWithoutRow = CKR_TEMPLATE_INCONSISTENT},
    {.objectClass = CKO_PRIVATE_KEY,
     .sets = {&objectSet, &storageSet, &keySet, &privateKeySet},
     .typeAttribute = CKA_KEY_TYPE,
     .typeWithoutRow = CKR_TEMPLATE_INCONSISTENT},
    {.objectClass = CKO_SECRET_KEY,
     .sets = {&objectSet, &storageSet, &keySet, &secretKeySet},
     .typeAttribute = CKA_KEY_TYPE,
     .typeWithoutRow = CKR_TEMPLATE_INCONSISTENT},
};

// An X.509 certificate is its DER encoding, and an SM1 or SM4 key its value.
const TYPE_ATTRIBUTES_ENTRY typeAttributesTable[] = {
    {.objectClass = CKO_CERTIFICATE, .type = CKC_X_509, .set = &x509Set, .required = CKA_VALUE},
    {.objectClass = CKO_CERTIFICATE, .type = CKC_WTLS, .set = &wtlsSet, .required = CKA_CLASS},
    {.objectClass = CKO_CERTIFICATE,
     .type = CKC_X_509_ATTR_CERT,
     .set = &attributeCertificateSet,
     .required = CKA_CLASS},
    {.objectClass = CKO_PUBLIC_KEY, .type = CKK_RSA, .set = &rsaPublicKeySet, .required = CKA_CLASS},
    {.objectClass = CKO_PUBLIC_KEY, .type = CKK_EC, .set = &ecPublicKeySet, .required = CKA_CLASS},
    {.objectClass = CKO_PRIVATE_KEY, .type = CKK_RSA, .set = &rsaPrivateKeySet, .required = CKA_CLASS},
    {.objectClass = CKO_PRIVATE_KEY, .type = CKK_EC, .set = &ecPrivateKeySet, .required = CKA_CLASS},
    {.objectClass = CKO_SECRET_KEY, .type = CKK_SM1, .set = &cipherKeySet, .required = CKA_VALUE},
    {.objectClass = CKO_SECRET_KEY, .type = CKK_SM4, .set = &cipherKeySet, .required = CKA_VALUE},
};

const CLASS_ATTRIBUTES_ENTRY *FindClassRow(CK_OBJECT_CLASS objectClass) {
    for (const CLASS_ATTRIBUTES_ENTRY &row : classAttributesTable)
        if (row.objectClass == objectClass) return &row;
    return nullptr;
}

const TYPE_ATTRIBUTES_ENTRY *FindTypeRow(CK_OBJECT_CLASS objectClass, CK_ULONG type) {
    for (const TYPE_ATTRIBUTES_ENTRY &row : typeAttributesTable)
        if (row.objectClass == objectClass && row.type == type) return &row;
    return nullptr;
}

bool InSet(const ATTRIBUTE_TYPE_SET *set, CK_ATTRIBUTE_TYPE type) {
    if (set == nullptr) return false;
    for (unsigned long i = 0; i < set->count; i++)
        if (set->types[i] == type) return true;
    return false;
}

// Whether the type belongs to the class: to the class row, or to the type
// row (to any type row of the class when `typeRow` is null).
bool BelongsTo(const CLASS_ATTRIBUTES_ENTRY *classRow, const TYPE_ATTRIBUTES_ENTRY *typeRow,
               CK_ATTRIBUTE_TYPE type) {
    for (const ATTRIBUTE_TYPE_SET *set : classRow->sets)
        if (InSet(set, type)) return true;
    if (typeRow != nullptr) return InSet(typeRow->set, type);
    for (const TYPE_ATTRIBUTES_ENTRY &row : typeAttributesTable)
        if (row.objectClass == classRow->objectClass && InSet(row.set, type)) return true;
    return false;
}

// The first entry of the type, or null.
const CK_ATTRIBUTE *FindFirst(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; i < ulCount; i++)
        if (pTemplate[i].type == type) return &pTemplate[i];
    return nullptr;
}

bool NamesATypeTwice(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    for (CK_ULONG i = 0; i < ulCount; i++)
        if (FindFirst(pTemplate, i, pTemplate[i].type) != nullptr) return true;
    return false;
}

// A CK_ULONG attribute's value: CKR_OK, CKR_TEMPLATE_INCOMPLETE when absent,
// CKR_ATTRIBUTE_VALUE_INVALID when it is no CK_ULONG.
CK_RV ReadUlong(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, CK_ATTRIBUTE_TYPE type, CK_ULONG *value) {
    const CK_ATTRIBUTE *found = FindFirst(pTemplate, ulCount, type);
    if (found == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    if (found->pValue == nullptr || found->ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
    memcpy(value, found->pValue, sizeof(CK_ULONG));
    return CKR_OK;
}

// The type row the template names for the class, or null (no type
// attribute, one that cannot be read, or a type without a row). `rv`, when
// given, receives why there is none (CKR_OK when the class has no type
// attribute or the type has a row).
const TYPE_ATTRIBUTES_ENTRY *TemplateTypeRow(const CLASS_ATTRIBUTES_ENTRY *classRow,
                                             const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, CK_RV *rv) {
    if (rv != nullptr) *rv = CKR_OK;
    if (classRow->typeAttribute == CKA_CLASS) return nullptr;
    CK_ULONG type = 0;
    CK_RV read = ReadUlong(pTemplate, ulCount, classRow->typeAttribute, &type);
    const TYPE_ATTRIBUTES_ENTRY *typeRow =
        read == CKR_OK ? FindTypeRow(classRow->objectClass, type) : nullptr;
    if (rv != nullptr) *rv = read != CKR_OK ? read : typeRow == nullptr ? classRow->typeWithoutRow : CKR_OK;
    return typeRow;
}

CK_RV CheckTypes(const CLASS_ATTRIBUTES_ENTRY *classRow, const TYPE_ATTRIBUTES_ENTRY *typeRow,
                 const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    for (CK_ULONG i = 0; i < ulCount; i++)
        if (!BelongsTo(classRow, typeRow, pTemplate[i].type)) return CKR_ATTRIBUTE_TYPE_INVALID;
    return CKR_OK;
}

// A key pair's template, for the class of the key it makes (the generation
// gives the key its class whatever CKA_CLASS the template names): its key
// type, when it names one, is one the module uses.
CK_RV CheckKeyTemplate(CK_OBJECT_CLASS objectClass, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    if (NamesATypeTwice(pTemplate, ulCount)) return CKR_TEMPLATE_INCONSISTENT;
    const CLASS_ATTRIBUTES_ENTRY *classRow = FindClassRow(objectClass);
    CK_RV rv = CKR_OK;
    const TYPE_ATTRIBUTES_ENTRY *typeRow = TemplateTypeRow(classRow, pTemplate, ulCount, &rv);
    CK_RV types = CheckTypes(classRow, typeRow, pTemplate, ulCount);
    if (types != CKR_OK) return types;
    // The mechanism gives the key its type: a template need not name one.
    return rv == CKR_TEMPLATE_INCOMPLETE ? CKR_OK : rv;
}

// The type row of the type an object holds, or null.
const TYPE_ATTRIBUTES_ENTRY *HeldTypeRow(const CLASS_ATTRIBUTES_ENTRY *classRow,
                                         const ATTRIBUTE_LIST *attributes) {
    if (attributes == nullptr) return nullptr;
    return TemplateTypeRow(classRow, attributes->attributes, attributes->count, nullptr);
}

}  // namespace

CK_RV CheckNewObjectTemplate(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    if (NamesATypeTwice(pTemplate, ulCount)) return CKR_TEMPLATE_INCONSISTENT;
    CK_OBJECT_CLASS objectClass = 0;
    CK_RV rv = ReadUlong(pTemplate, ulCount, CKA_CLASS, &objectClass);
    if (rv != CKR_OK) return rv == CKR_ATTRIBUTE_VALUE_INVALID ? CKR_TEMPLATE_INCONSISTENT : rv;
    const CLASS_ATTRIBUTES_ENTRY *classRow = FindClassRow(objectClass);
    if (classRow == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    const TYPE_ATTRIBUTES_ENTRY *typeRow = TemplateTypeRow(classRow, pTemplate, ulCount, &rv);
    CK_RV types = CheckTypes(classRow, typeRow, pTemplate, ulCount);
    if (types != CKR_OK) return types;
    if (rv != CKR_OK || typeRow == nullptr) return rv;
    return FindFirst(pTemplate, ulCount, typeRow->required) != nullptr ? CKR_OK : CKR_TEMPLATE_INCOMPLETE;
}

CK_RV CheckChangeTemplate(const ATTRIBUTE_LIST *attributes, CK_OBJECT_CLASS objectClass,
                          const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    if (NamesATypeTwice(pTemplate, ulCount)) return CKR_TEMPLATE_INCONSISTENT;
    const CLASS_ATTRIBUTES_ENTRY *classRow = FindClassRow(objectClass);
    if (classRow == nullptr) return CKR_OK;  // the class operations refuse it
    return CheckTypes(classRow, HeldTypeRow(classRow, attributes), pTemplate, ulCount);
}

CK_RV CheckGeneratedKeyTemplate(CK_OBJECT_CLASS objectClass, const CK_ATTRIBUTE *pTemplate,
                                CK_ULONG ulCount) {
    return CheckKeyTemplate(objectClass, pTemplate, ulCount);
}

CK_RV CheckKeyPairTemplates(const CK_ATTRIBUTE *pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                            const CK_ATTRIBUTE *pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount) {
    CK_RV rv = CheckKeyTemplate(CKO_PUBLIC_KEY, pPublicKeyTemplate, ulPublicKeyAttributeCount);
    if (rv == CKR_OK) rv = CheckKeyTemplate(CKO_PRIVATE_KEY, pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
    return rv;
}

bool IsObjectAttribute(const ATTRIBUTE_LIST *attributes, CK_OBJECT_CLASS objectClass,
                       CK_ATTRIBUTE_TYPE type) {
    const CLASS_ATTRIBUTES_ENTRY *classRow = FindClassRow(objectClass);
    return classRow != nullptr && BelongsTo(classRow, HeldTypeRow(classRow, attributes), type);
}

CLASS_ATTRIBUTES_VIEW ClassAttributesTable() {
    return {classAttributesTable, sizeof classAttributesTable / sizeof classAttributesTable[0]};
}

TYPE_ATTRIBUTES_VIEW TypeAttributesTable() {
    return {typeAttributesTable, sizeof typeAttributesTable / sizeof typeAttributesTable[0]};
}
