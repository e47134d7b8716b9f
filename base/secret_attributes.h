// The secret attributes: values that leave the module neither through
// C_GetAttributeValue nor through the trace. One table serves both readers.
// The attribute reads withhold a row's value from the objects the row names
// (every object, or secret keys only); the trace dumps templates without
// knowing their object's class, so it hides the value of every row whatever
// the class. A read that is withheld answers CKR_ATTRIBUTE_SENSITIVE for the
// objects of the row's key class, which hold the value as a component of a
// sensitive key, and CKR_ATTRIBUTE_TYPE_INVALID for every other object.
#pragma once

#include "base/cryptoki.h"

// The objects whose value of the attribute is secret.
enum SECRET_SCOPE {
    SECRET_IN_EVERY_CLASS,  // the private components of RSA keys
    SECRET_IN_SECRET_KEYS,  // secret in CKO_SECRET_KEY objects, an ordinary value elsewhere
};

// No class answers the row's withheld reads with CKR_ATTRIBUTE_SENSITIVE.
#define SECRET_NO_SENSITIVE_CLASS CKO_VENDOR_DEFINED

struct SECRET_ATTRIBUTE_ENTRY {
    CK_ATTRIBUTE_TYPE type;
    SECRET_SCOPE scope;
    // The class whose objects hold the value as part of a sensitive key, or
    // SECRET_NO_SENSITIVE_CLASS.
    CK_OBJECT_CLASS sensitiveClass;
};

// Whether an object of the class never reveals its value of the attribute.
bool IsSecretAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass);

// What a read of a withheld attribute answers for an object of the class:
// CKR_ATTRIBUTE_SENSITIVE for the row's sensitive class, otherwise
// CKR_ATTRIBUTE_TYPE_INVALID. Meant for the attributes IsSecretAttribute
// names; CKR_ATTRIBUTE_TYPE_INVALID for any other.
CK_RV WithheldReadResult(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass);

// Whether the attribute is secret in some class: the trace never dumps its
// value.
bool IsSecretInSomeClass(CK_ATTRIBUTE_TYPE type);

// The rows, for the table's invariants test.
struct SECRET_ATTRIBUTE_VIEW {
    const SECRET_ATTRIBUTE_ENTRY *rows;
    unsigned long count;
};
SECRET_ATTRIBUTE_VIEW SecretAttributeTable();
