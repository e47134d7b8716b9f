// The module's in-memory table of 16-byte secret keys of the device's block
// ciphers (SM1 and SM4 keys): 32 rows, whose references 0x1201 to 0x1220
// the key objects carry as their deviceRef. A row is taken when an
// application creates or generates such a key object and freed when the
// object is destroyed or released at C_Finalize; a freed row's key bytes
// are wiped. The table lives as long as the module is loaded, and no key
// of it is ever written anywhere.
#pragma once

#include "base/cryptoki.h"

struct OBJECT_ENTRY;

#define SECRET_KEY_COUNT 32
#define SECRET_KEY_LENGTH 16

struct SECRET_KEY_ENTRY {
    CK_BYTE value[SECRET_KEY_LENGTH];
    CK_ULONG inUse;
};

// Keeps the 16-byte key for the device and sets the entry's deviceRef to
// the key's row reference. CKR_GENERAL_ERROR when the device cannot be
// connected, CKR_DEVICE_MEMORY when all rows are taken.
CK_RV AddSecretKey(const char *deviceName, OBJECT_ENTRY *entry, const CK_BYTE *value);
// The same for a key whose device has just been reached (a key the device's
// generator made): no connection first. CKR_DEVICE_MEMORY when all rows are
// taken.
CK_RV KeepSecretKey(OBJECT_ENTRY *entry, const CK_BYTE *value);
// Frees (and wipes) the row of a reference; other references change nothing.
CK_RV RemoveSecretKey(CK_ULONG deviceRef);
// The taken row of a reference, or null.
const SECRET_KEY_ENTRY *FindSecretKey(CK_ULONG deviceRef);
// Frees the rows of every key object in the store (for C_Finalize, which
// releases the objects).
void RemoveStoredSecretKeys();
