#include "mechanisms/operation_contexts.h"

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
    ReleaseBlock(context);
}

void ReleaseSessionContexts(SESSION_ENTRY *session) {
    ReleaseCipherContext(session->encryptContext);
    ReleaseCipherContext(session->decryptContext);
    ReleaseHashContext(session->digestContext);
    session->encryptContext = nullptr;
    session->decryptContext = nullptr;
    session->digestContext = nullptr;
}
