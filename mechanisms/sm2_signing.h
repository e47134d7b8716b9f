// SM2 signatures with the private key of a key container, made on the
// device (SKF_ECCSignData over a 32-byte digest), and their verification
// with an SM2 public key on the host:
// - CKM_SM2 signs the 32-byte digest the caller made (SM3 of Z || M) in one
//   call; data of another length is CKR_DATA_LEN_RANGE;
// - CKM_SM2_SM3 hashes the message with SM3 on the host after the signer's
//   Z value (over the user ID its parameter gives, the default ID without
//   one), in one call or in parts, and signs that digest.
// A signature is r || s, 32 bytes each. A null signature buffer asks for its
// length (64), and a shorter buffer gets CKR_BUFFER_TOO_SMALL with it,
// before the device is asked; the operation goes on. Only EC keys on the SM2
// curve take these mechanisms (CKR_KEY_TYPE_INCONSISTENT for others). The
// key reference and the hash in progress are the session's signing or
// verifying operation's, until the operation ends or the session closes.
#pragma once

#include "mechanisms/mechanism_table.h"

// Whether the device library signs with SM2 (SKF_ECCSignData): the SM2
// mechanisms are offered only then.
bool Sm2SigningOffered();

CK_RV Sm2SignInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey);
CK_RV Sm2Sign(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
              CK_ULONG_PTR pulSignatureLen);
CK_RV Sm2VerifyInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey);
CK_RV Sm2Verify(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG ulSignatureLen);

CK_RV Sm2Sm3SignInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey);
CK_RV Sm2Sm3Sign(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG_PTR pulSignatureLen);
CK_RV Sm2Sm3SignUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
CK_RV Sm2Sm3SignFinal(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
CK_RV Sm2Sm3VerifyInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                       CK_OBJECT_HANDLE hKey);
CK_RV Sm2Sm3Verify(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                   CK_ULONG ulSignatureLen);
CK_RV Sm2Sm3VerifyUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
CK_RV Sm2Sm3VerifyFinal(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
