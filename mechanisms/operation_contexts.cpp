/*
 * Releases what operations hold: device connections for ciphers and digests, OpenSSL objects for
 * host work. Dispatch calls it when an operation fails, and session closing releases all kinds
 * together.
 */
#include "mechanisms/operation_contexts.h"

#include <openssl/evp.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "sessions/session_table.h"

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

void ReleaseSessionContexts(SESSION_ENTRY *session) {
    ReleaseCipherContext(session->encryptContext);
    ReleaseCipherContext(session->decryptContext);
    ReleaseHashContext(session->digestContext);
    // Cleared so that a second release finds null and does nothing.
    session->encryptContext = nullptr;
    session->decryptContext = nullptr;
    session->digestContext = nullptr;
    HOST_CONTEXT **hostContexts[] = {&session->encryptKeyContext, &session->signHashContext,
                                     &session->verifyContext, &session->verifyRecoverContext};
    for (HOST_CONTEXT **context : hostContexts) {
        ReleaseHostContext(*context);
        *context = nullptr;
    }
}
