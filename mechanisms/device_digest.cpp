/*
 * Runs a digest on the device for one session. StartDeviceDigest connects, opens a hash handle and
 * hands the context to the session; the one-shot, update and final calls fetch it back and return
 * CKR_GENERAL_ERROR when there is none. They return device failures as Cryptoki codes.
 */
#include "mechanisms/device_digest.h"

#include "base/memory.h"
#include "mechanisms/operation_contexts.h"
#include "sessions/session_table.h"

namespace {

// Clamps instead of casting, since CK_ULONG can be wider than the device's 32-bit ULONG: a
// capacity of 0x100000000 cast directly would reach the device as 0.
ULONG Capacity(CK_ULONG_PTR pulLength) {
    return *pulLength > 0xFFFFFFFFUL ? 0xFFFFFFFFU : ULONG(*pulLength);
}

// The length of the device's digests of an algorithm, 0 for one not listed.
CK_ULONG DigestLength(ULONG algorithm) {
    // An algorithm missing here still works: its length 0 turns the early buffer check off and
    // leaves the decision to the device.
    static const struct {
        ULONG algorithm;
        CK_ULONG length;
    } lengths[] = {{SGD_SM3, 32}, {SGD_SHA1, 20}, {SGD_SHA256, 32}};
    for (const auto &row : lengths)
        if (row.algorithm == algorithm) return row.length;
    return 0;
}

// A caller's buffer too short for the digest: CKR_BUFFER_TOO_SMALL with the
// length it needs, before the device is asked (the digest goes on). A
// device that refuses the buffer itself has stored the length it needs.
bool DigestBufferTooSmall(const HASH_CONTEXT *context, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    // A null buffer is a length query and must reach the device. For SGD_SHA1, a capacity of 19
    // stores 20 and returns true; 20 passes.
    if (pDigest == nullptr || context->digestLength == 0 || *pulDigestLen >= context->digestLength)
        return false;
    *pulDigestLen = context->digestLength;
    return true;
}

// The caller's length changes only for CKR_BUFFER_TOO_SMALL; after other failures it keeps the
// value it came with.
CK_RV DigestFailure(ULONG result, ULONG length, CK_ULONG_PTR pulDigestLen) {
    CK_RV rv = device::ResultRv(device::DEVICE_PURPOSE_DIGEST, result);
    if (rv == CKR_BUFFER_TOO_SMALL) *pulDigestLen = length;
    return rv;
}

}  // namespace

CK_RV StartDeviceDigest(SESSION_ENTRY *session, const char *deviceName, ULONG algorithm) {
    HASH_CONTEXT *context = static_cast<HASH_CONTEXT *>(AllocateBlock(sizeof(HASH_CONTEXT)));
    if (context == nullptr) return CKR_HOST_MEMORY;
    context->hDev = nullptr;
    context->hHash = nullptr;
    context->digestLength = DigestLength(algorithm);
    ULONG result = device::SKF_ConnectDev(const_cast<char *>(deviceName), &context->hDev);
    if (device::DeviceFailed(result)) {
        // Without a connection there is only the memory to give back; once connected, a failure
        // has to go through ReleaseHashContext.
        ReleaseBlock(context);
        return device::ResultRv(device::DEVICE_PURPOSE_START_DIGEST, result);
    }
    result = device::SKF_DigestInit(context->hDev, algorithm, static_cast<ECCPUBLICKEYBLOB *>(nullptr),
                                    static_cast<BYTE *>(nullptr), ULONG(0), &context->hHash);
    if (device::DeviceFailed(result)) {
        ReleaseHashContext(context);
        return device::ResultRv(device::DEVICE_PURPOSE_START_DIGEST, result);
    }
    // The session receives the context only after both device calls succeeded, so a failed start
    // leaves nothing in it.
    KeepHashContext(session, OPERATION_DIGEST, context);
    return CKR_OK;
}

CK_RV DeviceDigest(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                   CK_ULONG_PTR pulDigestLen) {
    (void)deviceName;
    HASH_CONTEXT *context = HashContextOf(session, OPERATION_DIGEST);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    // A one-shot digest is a single device call and cannot be split, so longer data is refused.
    if (ulDataLen > 0xFFFFFFFFUL) return CKR_DATA_LEN_RANGE;
    if (DigestBufferTooSmall(context, pDigest, pulDigestLen)) return CKR_BUFFER_TOO_SMALL;
    ULONG length = Capacity(pulDigestLen);
    ULONG result = device::SKF_Digest(context->hHash, pData, ULONG(ulDataLen), pDigest, &length);
    if (device::DeviceFailed(result)) return DigestFailure(result, length, pulDigestLen);
    *pulDigestLen = length;
    return CKR_OK;
}

CK_RV DeviceDigestUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    (void)deviceName;
    HASH_CONTEXT *context = HashContextOf(session, OPERATION_DIGEST);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    // The device takes 32-bit lengths: a larger part goes in pieces.
    while (ulPartLen > 0) {
        // With a 64-bit CK_ULONG, a 5 GiB part goes as 2, 2 and 1 GiB. An empty part makes no
        // device call.
        ULONG piece = ulPartLen > 0x80000000UL ? 0x80000000U : ULONG(ulPartLen);
        ULONG result = device::SKF_DigestUpdate(context->hHash, pPart, piece);
        if (device::DeviceFailed(result))
            return device::ResultRv(device::DEVICE_PURPOSE_DIGEST_UPDATE, result);
        pPart += piece;
        ulPartLen -= piece;
    }
    return CKR_OK;
}

CK_RV DeviceDigestFinal(MECHANISM_ARGS, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    (void)deviceName;
    HASH_CONTEXT *context = HashContextOf(session, OPERATION_DIGEST);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    if (DigestBufferTooSmall(context, pDigest, pulDigestLen)) return CKR_BUFFER_TOO_SMALL;
    ULONG length = Capacity(pulDigestLen);
    ULONG result = device::SKF_DigestFinal(context->hHash, pDigest, &length);
    if (device::DeviceFailed(result)) return DigestFailure(result, length, pulDigestLen);
    *pulDigestLen = length;
    return CKR_OK;
}
