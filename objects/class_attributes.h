// The attributes of each object class: which attribute types an object of a
// class (and of its certificate type or key type) may hold, which of them a
// new object must be given, and the checks that the templates making or
// changing objects pass before anything is stored:
//
// - a template names each attribute type once (CKR_TEMPLATE_INCONSISTENT);
// - every type it names belongs to the object's class, or to the class's
//   certificate or key type (CKR_ATTRIBUTE_TYPE_INVALID). A type the module
//   does not know, vendor-defined types included, belongs to no class;
// - a new object has its class, the type attribute of its class and the
//   attributes its type requires (CKR_TEMPLATE_INCOMPLETE);
// - a new key has a key type the module can use (CKR_TEMPLATE_INCONSISTENT).
//
// Two tables, each searched from its first row: one row per class, and one
// row per certificate type or key type of a class. Where a certificate type
// or key type is absent or has no row, an attribute belongs to the class
// when it belongs to the class or to any type row of the class.
//
// Plain functions over the caller's templates; no state, nothing kept.
#pragma once

#include "base/cryptoki.h"
#include "objects/attribute_list.h"

// The template of C_CreateObject, before the object is made: CKR_OK;
// CKR_TEMPLATE_INCONSISTENT for a type named twice or a CKA_CLASS that is no
// CK_ULONG; CKR_TEMPLATE_INCOMPLETE without CKA_CLASS, for a class without a
// row, without the class's type attribute or an attribute the type
// requires; CKR_ATTRIBUTE_TYPE_INVALID for a type that is not the class's;
// CKR_ATTRIBUTE_VALUE_INVALID for a certificate type or key type that is no
// CK_ULONG; CKR_TEMPLATE_INCONSISTENT for a key type without a row. A
// certificate type without a row is left to the class operations.
CK_RV CheckNewObjectTemplate(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount);

// The template of C_SetAttributeValue for an object of the class holding
// `attributes`: CKR_OK; CKR_TEMPLATE_INCONSISTENT for a type named twice;
// CKR_ATTRIBUTE_TYPE_INVALID for a type that is not the object's (by its
// class and the certificate type or key type it holds).
CK_RV CheckChangeTemplate(const ATTRIBUTE_LIST *attributes, CK_OBJECT_CLASS objectClass,
                          const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount);

// The two templates of C_GenerateKeyPair, each for the class of the key it
// makes (whatever CKA_CLASS it names: the generation sets the class):
// CKR_OK; CKR_TEMPLATE_INCONSISTENT for a type named twice in one template
// or a key type without a row; CKR_ATTRIBUTE_VALUE_INVALID for a key type
// that is no CK_ULONG; CKR_ATTRIBUTE_TYPE_INVALID for a type that is not
// the key's. CKR_ARGUMENTS_BAD for a null template with a nonzero count.
CK_RV CheckKeyPairTemplates(const CK_ATTRIBUTE *pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                            const CK_ATTRIBUTE *pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount);

// The template of C_GenerateKey, for the class of the key it makes, checked
// as each template of C_GenerateKeyPair is: CKR_OK (a key type the template
// names need not be the mechanism's: the generation checks that);
// CKR_TEMPLATE_INCONSISTENT for a type named twice or a key type without a
// row; CKR_ATTRIBUTE_VALUE_INVALID for a key type that is no CK_ULONG;
// CKR_ATTRIBUTE_TYPE_INVALID for a type that is not the key's;
// CKR_ARGUMENTS_BAD for a null template with a nonzero count.
CK_RV CheckGeneratedKeyTemplate(CK_OBJECT_CLASS objectClass, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount);

// Whether the type is an attribute of an object of the class holding
// `attributes` (by the certificate type or key type it holds).
bool IsObjectAttribute(const ATTRIBUTE_LIST *attributes, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type);

// The rows, for the tables' invariants test.
struct ATTRIBUTE_TYPE_SET {
    const CK_ATTRIBUTE_TYPE *types;
    unsigned long count;
};

// A class: its attribute types (in up to four shared sets, null for none),
// the attribute that names its certificate or key type (CKA_CLASS for a
// class without one), and what a creation answers for a type without a row
// (CKR_OK: the class operations decide).
struct CLASS_ATTRIBUTES_ENTRY {
    CK_OBJECT_CLASS objectClass;
    const ATTRIBUTE_TYPE_SET *sets[4];
    CK_ATTRIBUTE_TYPE typeAttribute;
    CK_RV typeWithoutRow;
};

// A certificate type or key type of a class: its own attribute types and the
// one attribute a new object of the type must hold (CKA_CLASS when it needs
// no more than its class does).
struct TYPE_ATTRIBUTES_ENTRY {
    CK_OBJECT_CLASS objectClass;
    CK_ULONG type;
    const ATTRIBUTE_TYPE_SET *set;
    CK_ATTRIBUTE_TYPE required;
};

struct CLASS_ATTRIBUTES_VIEW {
    const CLASS_ATTRIBUTES_ENTRY *rows;
    unsigned long count;
};
struct TYPE_ATTRIBUTES_VIEW {
    const TYPE_ATTRIBUTES_ENTRY *rows;
    unsigned long count;
};
CLASS_ATTRIBUTES_VIEW ClassAttributesTable();
TYPE_ATTRIBUTES_VIEW TypeAttributesTable();
