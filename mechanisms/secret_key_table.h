// The module's in-memory table of 16-byte SM1 secret keys.
#pragma once

#include "core/cryptoki.h"

struct OBJECT_ENTRY;

// Keeps the 16-byte key for the device and sets the entry's deviceRef to
// the key's row reference.
CK_RV AddSecretKey(const char *deviceName, OBJECT_ENTRY *entry, const CK_BYTE *value);
