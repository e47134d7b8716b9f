// RSA PKCS#1 v1.5 with a public key, on the host with OpenSSL: what needs
// only the public key (verification, verify-recover, encryption) never goes
// to the device. The init reads the key from the public key object's
// CKA_MODULUS and CKA_PUBLIC_EXPONENT into the session's operation context,
// where it stays until the operation ends or the session closes.
#pragma once

#include "mechanisms/mechanism_table.h"
#include "mechanisms/operation_contexts.h"

// The RSA key sizes the rows announce, in bits.
#define RSA_MIN_KEY_BITS 1024UL
#define RSA_MAX_KEY_BITS 2048UL
#define RSA_MAX_KEY_BYTES (RSA_MAX_KEY_BITS / 8)

// Starts a host context for the session's operation of that kind
// (releasing one left there) with the RSA
// public key hKey of the session, for the use `usage` (CKA_VERIFY or
// CKA_ENCRYPT), for a mechanism that takes no parameter.
// CKR_MECHANISM_PARAM_INVALID for a parameter (of ulParameterLen bytes),
// CKR_KEY_HANDLE_INVALID for no such object,
// CKR_KEY_TYPE_INCONSISTENT for an object that is not an RSA public key
// with a modulus and an exponent, CKR_KEY_FUNCTION_NOT_PERMITTED when the
// key's usage attribute is false, CKR_KEY_SIZE_RANGE for a modulus outside
// the announced sizes.
CK_RV StartPublicKeyContext(SESSION_ENTRY *session, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey,
                            CK_ATTRIBUTE_TYPE usage, OPERATION_KIND kind);

// Whether `signature` is a PKCS#1 v1.5 signature (block type 1) of exactly
// the bytes `expected` by the key: CKR_OK, CKR_SIGNATURE_LEN_RANGE for a
// signature of another length than the modulus, CKR_SIGNATURE_INVALID.
CK_RV CheckSignature(EVP_PKEY *key, const CK_BYTE *signature, CK_ULONG signatureLen, const CK_BYTE *expected,
                     CK_ULONG expectedLen);

// The CKM_RSA_PKCS operations with a public key.
CK_RV RsaVerifyInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey);
CK_RV RsaVerify(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG ulSignatureLen);
CK_RV RsaVerifyRecoverInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                           CK_OBJECT_HANDLE hKey);
// The signed data back from a signature; a null buffer asks for its length
// and a short one gives CKR_BUFFER_TOO_SMALL with it, the operation going on.
CK_RV RsaVerifyRecover(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                       CK_ULONG_PTR pulDataLen);
CK_RV RsaEncryptInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey);
// Block type 2 padding; data up to the modulus length less 11 bytes
// (CKR_DATA_LEN_RANGE beyond). The ciphertext is as long as the modulus; a
// null buffer asks for that length and a short one gives
// CKR_BUFFER_TOO_SMALL with it, the operation going on.
CK_RV RsaEncrypt(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                 CK_ULONG_PTR pulEncryptedDataLen);
