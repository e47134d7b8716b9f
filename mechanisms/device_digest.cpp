#include "mechanisms/device_digest.h"

#include "base/memory.h"
#include "mechanisms/operation_contexts.h"
#include "sessions/session_table.h"

namespace {

ULONG Capacity(CK_ULONG_PTR pulLength) {
    return *pulLength > 0xFFFFFFFFUL ? 0xFFFFFFFFU : ULONG(*pulLength);
}

// Ends the session's digest after a call that produced the digest.
void EndDigest(SESSION_ENTRY *session) {
    ReleaseHashContext(session->digestContext);
    session->digestContext = nullptr;
}

}  // namespace

CK_RV StartDeviceDigest(SESSION_ENTRY *session, const char *deviceName, ULONG algorithm) {
    HASH_CONTEXT *context = static_cast<HASH_CONTEXT *>(AllocateBlock(sizeof(HASH_CONTEXT)));
    if (context == nullptr) return CKR_HOST_MEMORY;
    context->hDev = nullptr;
    context->hHash = nullptr;
    if (device::DeviceFailed(device::SKF_ConnectDev(const_cast<char *>(deviceName), &context->hDev))) {
        ReleaseBlock(context);
        return CKR_GENERAL_ERROR;
    }
    if (device::DeviceFailed(
            device::SKF_DigestInit(context->hDev, algorithm, static_cast<ECCPUBLICKEYBLOB *>(nullptr),
                                   static_cast<BYTE *>(nullptr), ULONG(0), &context->hHash))) {
        ReleaseHashContext(context);
        return CKR_GENERAL_ERROR;
    }
    EndDigest(session);
    session->digestContext = context;
    return CKR_OK;
}

CK_RV DeviceDigest(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                   CK_ULONG_PTR pulDigestLen) {
    (void)deviceName;
    if (session->digestContext == nullptr) return CKR_GENERAL_ERROR;
    if (ulDataLen > 0xFFFFFFFFUL) return CKR_DATA_LEN_RANGE;
    ULONG length = Capacity(pulDigestLen);
    if (device::DeviceFailed(
            device::SKF_Digest(session->digestContext->hHash, pData, ULONG(ulDataLen), pDigest, &length)))
        return CKR_GENERAL_ERROR;
    *pulDigestLen = length;
    if (pDigest != nullptr) EndDigest(session);
    return CKR_OK;
}

CK_RV DeviceDigestUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    (void)deviceName;
    if (session->digestContext == nullptr) return CKR_GENERAL_ERROR;
    // The device takes 32-bit lengths: a larger part goes in pieces.
    while (ulPartLen > 0) {
        ULONG piece = ulPartLen > 0x80000000UL ? 0x80000000U : ULONG(ulPartLen);
        if (device::DeviceFailed(device::SKF_DigestUpdate(session->digestContext->hHash, pPart, piece)))
            return CKR_GENERAL_ERROR;
        pPart += piece;
        ulPartLen -= piece;
    }
    return CKR_OK;
}

CK_RV DeviceDigestFinal(MECHANISM_ARGS, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    (void)deviceName;
    if (session->digestContext == nullptr) return CKR_GENERAL_ERROR;
    ULONG length = Capacity(pulDigestLen);
    if (device::DeviceFailed(device::SKF_DigestFinal(session->digestContext->hHash, pDigest, &length)))
        return CKR_GENERAL_ERROR;
    *pulDigestLen = length;
    if (pDigest != nullptr) EndDigest(session);
    return CKR_OK;
}
