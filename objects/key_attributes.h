// The attributes of the token's key objects that follow from what the token
// and the module do with a key: what it is used for, how its private values
// are kept, where it lives. The key objects a load reads from a container
// and the pairs a generation makes carry them as real attributes, so that a
// client finds them by search and reads them like any other; and no change
// of a key's attributes may claim what the key has never been.
#pragma once

#include "base/cryptoki.h"
#include "objects/object_store.h"

// Sets the attributes of the entry's class and key type on a key object
// that lives in a container of the token (loaded or generated there):
// - private keys: CKA_TOKEN, CKA_PRIVATE, CKA_SIGN, CKA_SENSITIVE,
//   CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE and CKA_LOCAL true;
//   CKA_DECRYPT, CKA_SIGN_RECOVER, CKA_UNWRAP, CKA_DERIVE,
//   CKA_EXTRACTABLE and CKA_ALWAYS_AUTHENTICATE false (the device signs with
//   the key and does nothing else with it through this module, never lets
//   it out, and needs no login but the session's);
// - public keys: CKA_TOKEN and CKA_LOCAL true; CKA_PRIVATE, CKA_WRAP and
//   CKA_DERIVE false; CKA_VERIFY, CKA_VERIFY_RECOVER and CKA_ENCRYPT true for
//   an RSA key (the module does these on the host with the public values);
//   for an EC (SM2) key CKA_VERIFY true (SM2 signatures are verified on the
//   host) and CKA_VERIFY_RECOVER and CKA_ENCRYPT false;
// - both: CKA_MODIFIABLE true unless the entry holds one already.
// Every other value the entry holds for these types is replaced.
// CKR_OK; the error of reading CKA_KEY_TYPE (GetKeyType) with nothing set;
// CKR_HOST_MEMORY with the rows before the failed one set. An entry of
// another class is left alone (CKR_OK).
CK_RV SetTokenKeyAttributes(OBJECT_ENTRY *entry);

// Whether the template may be applied to the entry: CKR_ATTRIBUTE_READ_ONLY
// when the entry is a key (object_classes.h, IsKeyObject) and the template
// would turn CKA_SENSITIVE false or CKA_EXTRACTABLE true (any value other
// than one byte CK_TRUE, resp. CK_FALSE), or names CKA_ALWAYS_SENSITIVE,
// CKA_NEVER_EXTRACTABLE, CKA_LOCAL or CKA_MODULUS_BITS at all; CKR_OK
// otherwise (for every object that is no key).
CK_RV CheckKeyAttributeChanges(const OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount);
