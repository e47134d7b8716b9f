// The state of the cryptographic operations in progress. The block ciphers
// and the device digests hold one device connection from their init to the
// call that ends them; the host operations (RSA with a public key, hashing
// signatures) hold OpenSSL objects. Each is kept in its session's slot for
// the operation's kind (sessions/session_operations.h) with the release
// function below that fits it; ending the operation or closing the session
// releases it.
#pragma once

#include <openssl/types.h>

#include "base/cryptoki.h"
#include "sessions/session_operations.h"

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

// An operation carried out with OpenSSL: the public key (RSA, or SM2 for
// the SM2 mechanisms) of a verification, recovery or encryption (null for a
// signature, whose key is on the device), and the hash in progress of a
// hashing mechanism with its kind (null and 0 for a mechanism that does not
// hash, and for the SM3 hash of CKM_SM2_SM3, which has its own rows).
struct HOST_CONTEXT {
    EVP_PKEY *key;
    EVP_MD_CTX *hash;
    int hashKind;
};

// Closes the connection of a context and releases it; null is accepted.
void ReleaseCipherContext(CIPHER_CONTEXT *context);
void ReleaseHashContext(HASH_CONTEXT *context);
// Frees the OpenSSL objects of a host context and the context; null is
// accepted.
void ReleaseHostContext(HOST_CONTEXT *context);

// The context the session's operation of that kind holds, null when it
// holds none of that type.
CIPHER_CONTEXT *CipherContextOf(SESSION_ENTRY *session, OPERATION_KIND kind);
HASH_CONTEXT *HashContextOf(SESSION_ENTRY *session, OPERATION_KIND kind);
HOST_CONTEXT *HostContextOf(SESSION_ENTRY *session, OPERATION_KIND kind);

// Gives the operation of that kind its context, releasing what it held.
void KeepCipherContext(SESSION_ENTRY *session, OPERATION_KIND kind, CIPHER_CONTEXT *context);
void KeepHashContext(SESSION_ENTRY *session, OPERATION_KIND kind, HASH_CONTEXT *context);
void KeepHostContext(SESSION_ENTRY *session, OPERATION_KIND kind, HOST_CONTEXT *context);
