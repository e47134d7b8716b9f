// The secret attributes: values that leave the module neither through
// C_GetAttributeValue nor through the trace. One table serves both readers.
// The attribute reads withhold a row's value from the objects the row names
// (every object, or keys only); the trace dumps templates without knowing
// their object's class, so it hides the value of every row whatever the
// class. A read that is withheld answers CKR_ATTRIBUTE_SENSITIVE for the
// key classes that hold the value as a part of a sensitive key, and
// CKR_ATTRIBUTE_TYPE_INVALID for every other object.
#pragma once

#include "base/cryptoki.h"

// The objects whose value of the attribute is secret.
enum SECRET_SCOPE {
    SECRET_IN_EVERY_CLASS,  // the private components of RSA keys
    SECRET_IN_KEYS,         // secret in private and secret keys, an ordinary value elsewhere
};

struct SECRET_ATTRIBUTE_ENTRY {
    CK_ATTRIBUTE_TYPE type;
    SECRET_SCOPE scope;
    // Whether a private key, resp. a secret key, holds the value as a part
    // of a sensitive key (its withheld reads answer CKR_ATTRIBUTE_SENSITIVE).
    bool sensitiveInPrivateKeys;
    bool sensitiveInSecretKeys;
};

// Whether an object of the class never reveals its value of the attribute.
bool IsSecretAttribute(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass);

// What a read of a withheld attribute answers for an object of the class:
// CKR_ATTRIBUTE_SENSITIVE for a key class the row marks sensitive,
// otherwise CKR_ATTRIBUTE_TYPE_INVALID. Meant for the attributes
// IsSecretAttribute names; CKR_ATTRIBUTE_TYPE_INVALID for any other.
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
