// The object classes: per class (and below it per certificate type and key
// type) how a token object becomes a store entry (`load`), how a new object
// gets its copy outside the store (`store`), how a change is checked or
// written before it is applied in memory (`update`), and what destroying the
// object takes away outside the store (`destroy`). Four fixed tables,
// each searched from its first row; this folder alone switches on a class
// or type.
#pragma once

#include "base/cryptoki.h"
#include "objects/object_store.h"

// load(slot ID, description of a token object): on success *entry is the
// new store entry, or null when the type makes no entry.
typedef CK_RV (*CLASS_LOAD)(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry);
typedef CK_RV (*CLASS_STORE)(OBJECT_ENTRY *entry);
typedef CK_RV (*CLASS_UPDATE)(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount);
// destroy(entry): removes the copy of an object that is being destroyed, for
// the kinds of copy that go with their object (a data file, a secret-key
// row). Called before the entry leaves the store; the entry leaves only when
// it answers CKR_OK, and a copy the device refuses to remove is answered as
// CKR_DEVICE_ERROR. Where no row has a destroy the copy stays: certificates
// and keys stay in their containers and come back at the next load.
typedef CK_RV (*CLASS_DESTROY)(OBJECT_ENTRY *entry);

// Where an object lives is its CKA_TOKEN (true: a token object, false or
// absent: memory-only, an object of the slot's store and nowhere else).
//
// tokenCopy (class table): the store, update and destroy of the row act on
// the object's copy on the token, so they run for token objects only; a
// memory-only object of the class is made, changed and destroyed in memory,
// and a token object of a class (or type) without a store cannot be made.
// A row without tokenCopy runs its columns for every object (SM1 and SM4 keys keep
// their secret-key row whatever CKA_TOKEN says).
//
// storeNeedsUser (class and type tables): storing a token object of the row
// writes the user's objects on the token, so the session needs the user logged
// in (sessions/session_table.h, SESSION_WRITE_TOKEN_AS_USER).
//
// keyObject (class table): the objects of the class are keys, whose
// attributes of their past and of the protection of their values cannot be
// changed (objects/key_attributes.h). False in the type tables.
struct CLASS_ENTRY {
    CK_ULONG key;
    CLASS_LOAD load;
    CLASS_STORE store;
    CLASS_UPDATE update;
    CLASS_DESTROY destroy;
    bool tokenCopy;
    bool storeNeedsUser;
    bool keyObject;
};

const CLASS_ENTRY *FindClass(CK_OBJECT_CLASS objectClass);
const CLASS_ENTRY *FindCertificateType(CK_CERTIFICATE_TYPE certificateType);
const CLASS_ENTRY *FindPublicKeyType(CK_KEY_TYPE keyType);
const CLASS_ENTRY *FindSecretKeyType(CK_KEY_TYPE keyType);

// Whether the entry is a token object: its CKA_TOKEN is true.
bool IsTokenObject(const OBJECT_ENTRY *entry);
// Whether the entry's class keeps its copy on the token (tokenCopy).
bool ClassKeepsTokenCopy(const OBJECT_ENTRY *entry);
// Whether storing the entry as a token object needs the user logged in
// (storeNeedsUser of its class row, or of its type row where the class goes
// by type).
bool StoreNeedsUser(const OBJECT_ENTRY *entry);

// Whether the entry's class is a class of keys (keyObject).
bool IsKeyObject(const OBJECT_ENTRY *entry);

// What a memory-only object of a class with a token copy is still checked
// for, since no store checks it: a certificate's type is present, a
// CK_ULONG and one the certificate type table knows (the codes its store
// would give). CKR_OK for every other object.
CK_RV CheckMemoryObject(const OBJECT_ENTRY *entry);

// The entry's CKA_CERTIFICATE_TYPE / CKA_KEY_TYPE; CKR_TEMPLATE_INCOMPLETE
// when absent, CKR_ATTRIBUTE_VALUE_INVALID when not a CK_ULONG.
CK_RV GetCertificateType(const OBJECT_ENTRY *entry, CK_CERTIFICATE_TYPE *certificateType);
CK_RV GetKeyType(const OBJECT_ENTRY *entry, CK_KEY_TYPE *keyType);

// The rows, for the tables' invariants test.
struct CLASS_TABLE_VIEW {
    const CLASS_ENTRY *rows;
    unsigned long count;
};
CLASS_TABLE_VIEW ClassTable();
CLASS_TABLE_VIEW CertificateTypeTable();
CLASS_TABLE_VIEW PublicKeyTypeTable();
CLASS_TABLE_VIEW SecretKeyTypeTable();

// The load operations of the rows (object_class_loads.cpp).
CK_RV DataLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry);
// Makes a data object's entry what the description (a DATA_OBJECT_DESC
// read from the object's file now) says: its values, when the file's bytes
// differ from those the entry was made from, and its record of the file.
CK_RV DataReload(OBJECT_ENTRY *entry, const void *description);
CK_RV X509Load(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry);
CK_RV RsaPublicKeyLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry);
CK_RV EcPublicKeyLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry);
CK_RV PrivateKeyLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry);
