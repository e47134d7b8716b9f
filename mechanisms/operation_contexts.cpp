#include "mechanisms/operation_contexts.h"

#include <openssl/evp.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "sessions/session_table.h"

namespace {

// The release functions the session's slots keep; each also names the type
// of the state it releases.
void ReleaseCipherState(void *state) {
    ReleaseCipherContext(static_cast<CIPHER_CONTEXT *>(state));
}

void ReleaseHashState(void *state) {
    ReleaseHashContext(static_cast<HASH_CONTEXT *>(state));
}

void ReleaseHostState(void *state) {
    ReleaseHostContext(static_cast<HOST_CONTEXT *>(state));
}

}  // namespace

void ReleaseCipherContext(CIPHER_CONTEXT *context) {
    if (context == nullptr) return;
    // Disconnecting releases the key handle with the connection.
    device::SKF_DisConnectDev(context->hDev);
    ReleaseBlock(context);
}

void ReleaseHashContext(HASH_CONTEXT *context) {
    if (context == nullptr) return;
    device::SKF_DisConnectDev(context->hDev);
    // The block goes last because hDev is read from it.
    ReleaseBlock(context);
}

void ReleaseHostContext(HOST_CONTEXT *context) {
    if (context == nullptr) return;
    // Both OpenSSL calls accept null, as a signature's key is.
    EVP_PKEY_free(context->key);
    EVP_MD_CTX_free(context->hash);
    ReleaseBlock(context);
}

CIPHER_CONTEXT *CipherContextOf(SESSION_ENTRY *session, OPERATION_KIND kind) {
    return static_cast<CIPHER_CONTEXT *>(OperationState(SessionOperation(session, kind), ReleaseCipherState));
}

HASH_CONTEXT *HashContextOf(SESSION_ENTRY *session, OPERATION_KIND kind) {
    return static_cast<HASH_CONTEXT *>(OperationState(SessionOperation(session, kind), ReleaseHashState));
}

HOST_CONTEXT *HostContextOf(SESSION_ENTRY *session, OPERATION_KIND kind) {
    return static_cast<HOST_CONTEXT *>(OperationState(SessionOperation(session, kind), ReleaseHostState));
}

void KeepCipherContext(SESSION_ENTRY *session, OPERATION_KIND kind, CIPHER_CONTEXT *context) {
    KeepOperationState(SessionOperation(session, kind), context, ReleaseCipherState);
}

void KeepHashContext(SESSION_ENTRY *session, OPERATION_KIND kind, HASH_CONTEXT *context) {
    KeepOperationState(SessionOperation(session, kind), context, ReleaseHashState);
}

void KeepHostContext(SESSION_ENTRY *session, OPERATION_KIND kind, HOST_CONTEXT *context) {
    KeepOperationState(SessionOperation(session, kind), context, ReleaseHostState);
}
