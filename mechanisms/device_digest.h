// A digest computed by the device, its algorithm named by the device's
// identifier (SGD_SM3 and the like) in the mechanism's row: another digest
// the device offers is another row of DeviceDigestInit<its identifier> and
// the same update, one-shot and final operations. The digest in progress
// holds one device connection and hash handle from its init to the call
// that ends it; its state belongs to its session. A null output buffer asks
// for the digest's length and the digest goes on; so does a buffer too short
// for the digest, with CKR_BUFFER_TOO_SMALL and the length it needs (known
// before the device is asked for the digests of SGD_SM3, SGD_SHA1 and
// SGD_SHA256).
#pragma once

#include "device/device_calls.h"  // the algorithm identifiers the rows name
#include "mechanisms/mechanism_table.h"

// Starts a digest of the device's algorithm `algorithm` in the session.
CK_RV StartDeviceDigest(SESSION_ENTRY *session, const char *deviceName, ULONG algorithm);

// The DigestInit of a row: the digest of the device's `algorithm`. The
// mechanism takes no parameter (CKR_MECHANISM_PARAM_INVALID, nothing
// started).
template <ULONG algorithm>
CK_RV DeviceDigestInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen) {
    CK_RV rv = CheckNoParameter(ulParameterLen);
    return rv == CKR_OK ? StartDeviceDigest(session, deviceName, algorithm) : rv;
}

CK_RV DeviceDigest(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                   CK_ULONG_PTR pulDigestLen);
CK_RV DeviceDigestUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
CK_RV DeviceDigestFinal(MECHANISM_ARGS, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
