// The hashing RSA mechanisms (CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS,
// CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS): the data is hashed on the
// host with OpenSSL and its DigestInfo (the DER prefix of the hash, then
// the hash) is what CKM_RSA_PKCS signs: on the device with the container's
// private key (SignOnDevice, the key reference of the session), or checked
// with an RSA public key on the host. A row names its hash as the template
// argument of its inits; the one-shot, update and final operations are
// shared. The hash in progress belongs to the session (its sign or verify
// context) until the operation ends or the session closes.
#pragma once

#include "mechanisms/mechanism_table.h"

enum HOST_HASH {
    HOST_HASH_SHA1 = 1,
    HOST_HASH_SHA256,
    HOST_HASH_SHA384,
    HOST_HASH_SHA512,
};

// Starts a signature with the private key hKey and the hash `hashKind`. The
// mechanisms take no parameter (CKR_MECHANISM_PARAM_INVALID for one of
// ulParameterLen bytes).
CK_RV StartHashSign(SESSION_ENTRY *session, const char *deviceName, CK_ULONG ulParameterLen,
                    CK_OBJECT_HANDLE hKey, int hashKind);
// Starts a verification with the RSA public key hKey and the hash `hashKind`.
CK_RV StartHashVerify(SESSION_ENTRY *session, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey, int hashKind);

template <int hashKind>
CK_RV RsaHashSignInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    return StartHashSign(session, deviceName, ulParameterLen, hKey, hashKind);
}
template <int hashKind>
CK_RV RsaHashVerifyInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    return StartHashVerify(session, ulParameterLen, hKey, hashKind);
}

// A null signature buffer asks for the signature's length; the operation
// goes on with its hash as it was.
CK_RV RsaHashSign(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                  CK_ULONG_PTR pulSignatureLen);
CK_RV RsaHashSignUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
CK_RV RsaHashSignFinal(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);

CK_RV RsaHashVerify(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                    CK_ULONG ulSignatureLen);
CK_RV RsaHashVerifyUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
CK_RV RsaHashVerifyFinal(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
