// mechanisms/: the mechanism table, operation dispatch and each mechanism's
// operations on the device. The top of the middle floors: it includes
// base/, device/ and the floors below it (objects/, sessions/, storage/,
// slots/); never core/ or interface/.
//
// The mechanism table: the mechanisms of the module, each with the
// information reported to applications and one pointer per cryptographic
// operation (null where the mechanism does not implement it). Everything
// the module does cryptographically is reached through this table; adding a
// mechanism means adding a row.
//
// Every operation receives the session it runs in (the operation's state
// is the session's own) and the name of the device bound to the session's
// slot, then the caller's arguments in the order of the PKCS#11 function.
#pragma once

#include "base/cryptoki.h"

struct SESSION_ENTRY;
struct OBJECT_ENTRY;

#define MECHANISM_ARGS SESSION_ENTRY *session, const char *deviceName

// The forms of the operations; the arguments after the session and the
// device name are those of the PKCS#11 function, in its order.
// Init: pParameter, ulParameterLen, hKey.
typedef CK_RV (*MECHANISM_INIT)(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, CK_OBJECT_HANDLE);
// Data in, data out: pIn, ulInLen, pOut, pulOutLen.
typedef CK_RV (*MECHANISM_TRANSFORM)(MECHANISM_ARGS, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
// Data out only: pOut, pulOutLen.
typedef CK_RV (*MECHANISM_FINISH)(MECHANISM_ARGS, CK_BYTE_PTR, CK_ULONG_PTR);
// Data in only: pIn, ulInLen.
typedef CK_RV (*MECHANISM_ABSORB)(MECHANISM_ARGS, CK_BYTE_PTR, CK_ULONG);
// Verify: pData, ulDataLen, pSignature, ulSignatureLen.
typedef CK_RV (*MECHANISM_VERIFY)(MECHANISM_ARGS, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG);
// DigestInit: pParameter, ulParameterLen.
typedef CK_RV (*MECHANISM_DIGEST_INIT)(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG);
// DigestKey: hKey.
typedef CK_RV (*MECHANISM_DIGEST_KEY)(MECHANISM_ARGS, CK_OBJECT_HANDLE);
// GenerateKey: pParameter, ulParameterLen, pTemplate, ulCount, the new key's object.
typedef CK_RV (*MECHANISM_GENERATE_KEY)(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG,
                                        OBJECT_ENTRY *);
// GenerateKeyPair: pParameter, ulParameterLen, the public and private key objects.
typedef CK_RV (*MECHANISM_GENERATE_KEY_PAIR)(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, OBJECT_ENTRY *,
                                             OBJECT_ENTRY *);
// WrapKey: pParameter, ulParameterLen, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen.
typedef CK_RV (*MECHANISM_WRAP_KEY)(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                                    CK_BYTE_PTR, CK_ULONG_PTR);
// UnwrapKey: pParameter, ulParameterLen, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
// ulAttributeCount, phKey.
typedef CK_RV (*MECHANISM_UNWRAP_KEY)(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                                      CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR);
// DeriveKey: pParameter, ulParameterLen, hBaseKey, pTemplate, ulAttributeCount, phKey.
typedef CK_RV (*MECHANISM_DERIVE_KEY)(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                                      CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR);

// The parameter check of the inits of a mechanism that takes no parameter:
// a parameter of any length but 0 is CKR_MECHANISM_PARAM_INVALID, rather
// than left unread (no parameter, pointer or not, is CKR_OK).
inline CK_RV CheckNoParameter(CK_ULONG ulParameterLen) {
    return ulParameterLen == 0 ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
}

// A row: the mechanism type, its information, and the 30 operations in the
// order of the PKCS#11 functions.
struct MECHANISM_ENTRY {
    CK_MECHANISM_TYPE type;
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
    // Whether the loaded device library offers what the mechanism needs;
    // null for a mechanism every device library offers.
    bool (*offered)() = nullptr;
    MECHANISM_INIT EncryptInit = nullptr;
    MECHANISM_TRANSFORM Encrypt = nullptr;
    MECHANISM_TRANSFORM EncryptUpdate = nullptr;
    MECHANISM_FINISH EncryptFinal = nullptr;
    MECHANISM_INIT DecryptInit = nullptr;
    MECHANISM_TRANSFORM Decrypt = nullptr;
    MECHANISM_TRANSFORM DecryptUpdate = nullptr;
    MECHANISM_FINISH DecryptFinal = nullptr;
    MECHANISM_INIT SignInit = nullptr;
    MECHANISM_TRANSFORM Sign = nullptr;
    MECHANISM_ABSORB SignUpdate = nullptr;
    MECHANISM_FINISH SignFinal = nullptr;
    MECHANISM_INIT SignRecoverInit = nullptr;
    MECHANISM_TRANSFORM SignRecover = nullptr;
    MECHANISM_INIT VerifyInit = nullptr;
    MECHANISM_VERIFY Verify = nullptr;
    MECHANISM_ABSORB VerifyUpdate = nullptr;
    MECHANISM_ABSORB VerifyFinal = nullptr;
    MECHANISM_INIT VerifyRecoverInit = nullptr;
    MECHANISM_TRANSFORM VerifyRecover = nullptr;
    MECHANISM_DIGEST_INIT DigestInit = nullptr;
    MECHANISM_TRANSFORM Digest = nullptr;
    MECHANISM_ABSORB DigestUpdate = nullptr;
    MECHANISM_DIGEST_KEY DigestKey = nullptr;
    MECHANISM_FINISH DigestFinal = nullptr;
    MECHANISM_GENERATE_KEY GenerateKey = nullptr;
    MECHANISM_GENERATE_KEY_PAIR GenerateKeyPair = nullptr;
    MECHANISM_WRAP_KEY WrapKey = nullptr;
    MECHANISM_UNWRAP_KEY UnwrapKey = nullptr;
    MECHANISM_DERIVE_KEY DeriveKey = nullptr;
};

// The row of a mechanism type, or null.
const MECHANISM_ENTRY *FindMechanism(CK_MECHANISM_TYPE type);
// The row of a mechanism type the loaded device library offers, or null:
// what the mechanism list, its information and the operations' inits see.
const MECHANISM_ENTRY *FindOfferedMechanism(CK_MECHANISM_TYPE type);

// The rows in table order, for the table's invariants test.
const MECHANISM_ENTRY *MechanismRows(unsigned long *count);

// The cores of C_GetMechanismList and C_GetMechanismInfo.
CK_RV GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
CK_RV GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);
