// Signing with the RSA private key of a key container, on the device. The
// key reference of a signing operation belongs to the session that started
// it; another session's operations never change it.
#pragma once

#include "mechanisms/mechanism_table.h"

CK_RV RsaSignInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey);
// A null signature buffer asks for the signature's length, and a buffer
// shorter than the key's modulus gets CKR_BUFFER_TOO_SMALL with it; the
// operation goes on. Data of a length the key cannot sign is
// CKR_DATA_LEN_RANGE (SignOnDevice).
CK_RV RsaSign(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
              CK_ULONG_PTR pulSignatureLen);

// Signs the data with the private key of the container that keyRef names.
// Data the key cannot sign, none or more than the modulus length less 11
// bytes, is CKR_DATA_LEN_RANGE, and a buffer shorter than the modulus of
// the key's object in the device's slot gets CKR_BUFFER_TOO_SMALL and that
// length, both without a device call.
CK_RV SignOnDevice(const char *deviceName, CK_ULONG keyRef, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                   CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
