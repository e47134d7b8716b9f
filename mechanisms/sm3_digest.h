// The SM3 digest, computed by the device. The digest in progress holds one
// device connection and hash handle from its init to the call that ends
// it; its state belongs to its session. A null output buffer asks for the
// digest's length and the digest goes on.
#pragma once

#include "mechanisms/mechanism_table.h"

CK_RV Sm3DigestInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen);
CK_RV Sm3Digest(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                CK_ULONG_PTR pulDigestLen);
CK_RV Sm3DigestUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
CK_RV Sm3DigestFinal(MECHANISM_ARGS, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
