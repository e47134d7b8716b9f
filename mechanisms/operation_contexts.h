// The device state of the SM1 ciphers and the device digests in progress.
// Each belongs to the session that started it (fields of SESSION_ENTRY) and
// holds one device connection from its init to the call that ends it;
// closing the session releases it.
#pragma once

#include "base/cryptoki.h"

struct SESSION_ENTRY;

struct CIPHER_CONTEXT {
    void *hDev;
    void *hKey;
    // The input bytes the device holds short of a whole block: the device
    // pads nothing, so each call puts out the whole blocks it has.
    CK_ULONG buffered;
};

struct HASH_CONTEXT {
    void *hDev;
    void *hHash;
    // The digest's length for the algorithm; 0 when the module does not know
    // it (the device then decides alone).
    CK_ULONG digestLength;
};

// Closes the connection of a context and releases it; null is accepted.
void ReleaseCipherContext(CIPHER_CONTEXT *context);
void ReleaseHashContext(HASH_CONTEXT *context);

// Releases every context of the session (for closing it).
void ReleaseSessionContexts(SESSION_ENTRY *session);
