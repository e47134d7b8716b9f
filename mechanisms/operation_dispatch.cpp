#include "mechanisms/operation_dispatch.h"

#include "mechanisms/mechanism_table.h"
#include "objects/object_store.h"
#include "sessions/session_table.h"
#include "slots/slot_registry.h"

namespace {

// Must stay the same type as MECHANISM_INIT in the table's header, or the row members passed to
// StartOperation no longer match its parameter.
typedef CK_RV (*INIT_OPERATION)(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG, CK_OBJECT_HANDLE);

// Init: the session and device, no operation of the kind in progress, a row
// with an init operation, a key the session may use (else
// CKR_KEY_HANDLE_INVALID); the operation starts when the mechanism's init
// succeeds.
CK_RV StartOperation(CK_SESSION_HANDLE hSession, OPERATION_KIND kind, INIT_OPERATION MECHANISM_ENTRY::*init,
                     CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    SESSION_ENTRY *session;
    const char *deviceName;
    CK_RV rv = FindSessionDevice(hSession, &session, &deviceName);
    if (rv != CKR_OK) return rv;
    SESSION_OPERATION *operation = SessionOperation(session, kind);
    if (operation->running) return CKR_OPERATION_ACTIVE;
    const MECHANISM_ENTRY *row = FindOfferedMechanism(pMechanism->mechanism);
    if (row == nullptr || row->*init == nullptr) return CKR_MECHANISM_INVALID;
    if (FindSessionObject(session, hKey) == nullptr) return CKR_KEY_HANDLE_INVALID;
    rv = (row->*init)(session, deviceName, pMechanism->pParameter, pMechanism->ulParameterLen, hKey);
    if (rv == CKR_OK)
        BeginOperation(operation, row);
    else
        EndOperation(operation);  // what a failed init left behind
    return rv;
}

// A call on the operation in progress: the one-shot call, an update or the
// final call, and whether it only asks for the length (a null output
// buffer). A one-shot or final call ends the operation when it succeeds,
// unless it only asked for the length; an update never does, and one that
// takes data (no length query) notes that the operation runs in parts: a
// one-shot call then answers CKR_OPERATION_ACTIVE and ends it rather than
// mix its data with the parts. Any failure but CKR_BUFFER_TOO_SMALL ends
// the operation, as Cryptoki says, so that the next init starts afresh (a
// verdict on a signature included).
enum CALL_PART { ONE_SHOT, UPDATE, FINAL };

struct CALL {
    CALL_PART part;
    bool lengthQuery;
};

// A call that puts out into `output`; one without output.
CALL Call(CALL_PART part, const void *output) {
    return {part, output == nullptr};
}
CALL Call(CALL_PART part) {
    return {part, false};
}

// What a call the row does not do answers: a mechanism done in one call only
// does not do the parts of one (CKR_FUNCTION_NOT_SUPPORTED, which clients
// read as "sign in one call instead"); any other missing operation is
// CKR_MECHANISM_INVALID.
enum MISSING_ANSWER { MECHANISM_INVALID, NOT_IN_PARTS };

template <typename OPERATION, typename... ARGUMENTS>
CK_RV ContinueOperation(CK_SESSION_HANDLE hSession, OPERATION_KIND kind,
                        OPERATION MECHANISM_ENTRY::*operation, CALL call, MISSING_ANSWER missing,
                        ARGUMENTS... arguments) {
    SESSION_ENTRY *session;
    const char *deviceName;
    CK_RV rv = FindSessionDevice(hSession, &session, &deviceName);
    if (rv != CKR_OK) return rv;
    SESSION_OPERATION *running = SessionOperation(session, kind);
    if (!running->running) return CKR_OPERATION_NOT_INITIALIZED;
    if (call.part == ONE_SHOT && running->updated) {
        EndOperation(running);
        return CKR_OPERATION_ACTIVE;
    }
    const auto *row = static_cast<const MECHANISM_ENTRY *>(running->runner);
    // A signature needs the user's login to its end: once the slot has been
    // logged out (and the device let go of the PIN), the operation ends.
    if (kind == OPERATION_SIGN && !SessionSeesPrivate(session)) {
        EndOperation(running);
        return CKR_USER_NOT_LOGGED_IN;
    }
    const CK_RV absent = missing == NOT_IN_PARTS ? CKR_FUNCTION_NOT_SUPPORTED : CKR_MECHANISM_INVALID;
    rv = row->*operation != nullptr ? (row->*operation)(session, deviceName, arguments...) : absent;
    const bool ending = call.part != UPDATE && !call.lengthQuery;
    if ((rv == CKR_OK && ending) || (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL))
        EndOperation(running);
    else if (rv == CKR_OK && call.part == UPDATE && !call.lengthQuery)
        running->updated = true;
    return rv;
}

// Key management calls that keep no operation: the row's operation or
// CKR_MECHANISM_INVALID.
template <typename OPERATION, typename... ARGUMENTS>
CK_RV KeyOperation(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                   OPERATION MECHANISM_ENTRY::*operation, ARGUMENTS... arguments) {
    SESSION_ENTRY *session;
    const char *deviceName;
    CK_RV rv = FindSessionDevice(hSession, &session, &deviceName);
    if (rv != CKR_OK) return rv;
    const MECHANISM_ENTRY *row = FindOfferedMechanism(pMechanism->mechanism);
    if (row == nullptr || row->*operation == nullptr) return CKR_MECHANISM_INVALID;
    return (row->*operation)(session, deviceName, pMechanism->pParameter, pMechanism->ulParameterLen,
                             arguments...);
}

}  // namespace

// Resolves a session handle to its entry and to the device name of its slot. The name is written
// only on success and is the slot's own pointer, not a copy. On an unknown handle *session is left
// null.
CK_RV FindSessionDevice(CK_SESSION_HANDLE hSession, SESSION_ENTRY **session, const char **deviceName) {
    *session = FindSession(hSession);
    if (*session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    const SLOT_ENTRY *slot = FindSlot((*session)->slotID);
    // A session whose slot no longer has a device is answered as an invalid session, where the
    // slot queries of the mechanism table would say CKR_TOKEN_NOT_PRESENT.
    if (slot == nullptr || slot->deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    *deviceName = slot->deviceName;
    return CKR_OK;
}

void EndSessionOperation(CK_SESSION_HANDLE hSession, OPERATION_KIND kind) {
    SESSION_ENTRY *session = FindSession(hSession);
    if (session != nullptr) EndOperation(SessionOperation(session, kind));
}

CK_RV EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return StartOperation(hSession, OPERATION_ENCRYPT, &MECHANISM_ENTRY::EncryptInit, pMechanism, hKey);
}
CK_RV Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
              CK_ULONG_PTR pulEncryptedDataLen) {
    return ContinueOperation(hSession, OPERATION_ENCRYPT, &MECHANISM_ENTRY::Encrypt,
                             Call(ONE_SHOT, pEncryptedData), MECHANISM_INVALID, pData, ulDataLen,
                             pEncryptedData, pulEncryptedDataLen);
}
CK_RV EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                    CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    return ContinueOperation(hSession, OPERATION_ENCRYPT, &MECHANISM_ENTRY::EncryptUpdate,
                             Call(UPDATE, pEncryptedPart), NOT_IN_PARTS, pPart, ulPartLen, pEncryptedPart,
                             pulEncryptedPartLen);
}
CK_RV EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                   CK_ULONG_PTR pulLastEncryptedPartLen) {
    return ContinueOperation(hSession, OPERATION_ENCRYPT, &MECHANISM_ENTRY::EncryptFinal,
                             Call(FINAL, pLastEncryptedPart), NOT_IN_PARTS, pLastEncryptedPart,
                             pulLastEncryptedPartLen);
}
CK_RV DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return StartOperation(hSession, OPERATION_DECRYPT, &MECHANISM_ENTRY::DecryptInit, pMechanism, hKey);
}
CK_RV Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
              CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return ContinueOperation(hSession, OPERATION_DECRYPT, &MECHANISM_ENTRY::Decrypt, Call(ONE_SHOT, pData),
                             MECHANISM_INVALID, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}
CK_RV DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                    CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    return ContinueOperation(hSession, OPERATION_DECRYPT, &MECHANISM_ENTRY::DecryptUpdate,
                             Call(UPDATE, pPart), NOT_IN_PARTS, pEncryptedPart, ulEncryptedPartLen, pPart,
                             pulPartLen);
}
CK_RV DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
    return ContinueOperation(hSession, OPERATION_DECRYPT, &MECHANISM_ENTRY::DecryptFinal,
                             Call(FINAL, pLastPart), NOT_IN_PARTS, pLastPart, pulLastPartLen);
}

CK_RV DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    SESSION_ENTRY *session;
    const char *deviceName;
    CK_RV rv = FindSessionDevice(hSession, &session, &deviceName);
    if (rv != CKR_OK) return rv;
    SESSION_OPERATION *operation = SessionOperation(session, OPERATION_DIGEST);
    if (operation->running) return CKR_OPERATION_ACTIVE;
    const MECHANISM_ENTRY *row = FindOfferedMechanism(pMechanism->mechanism);
    if (row == nullptr || row->DigestInit == nullptr) return CKR_MECHANISM_INVALID;
    rv = row->DigestInit(session, deviceName, pMechanism->pParameter, pMechanism->ulParameterLen);
    if (rv == CKR_OK)
        BeginOperation(operation, row);
    else
        EndOperation(operation);
    return rv;
}
CK_RV Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
             CK_ULONG_PTR pulDigestLen) {
    return ContinueOperation(hSession, OPERATION_DIGEST, &MECHANISM_ENTRY::Digest, Call(ONE_SHOT, pDigest),
                             MECHANISM_INVALID, pData, ulDataLen, pDigest, pulDigestLen);
}
CK_RV DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return ContinueOperation(hSession, OPERATION_DIGEST, &MECHANISM_ENTRY::DigestUpdate, Call(UPDATE),
                             NOT_IN_PARTS, pPart, ulPartLen);
}
CK_RV DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    return ContinueOperation(hSession, OPERATION_DIGEST, &MECHANISM_ENTRY::DigestKey, Call(UPDATE),
                             MECHANISM_INVALID, hKey);
}
CK_RV DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return ContinueOperation(hSession, OPERATION_DIGEST, &MECHANISM_ENTRY::DigestFinal, Call(FINAL, pDigest),
                             NOT_IN_PARTS, pDigest, pulDigestLen);
}

CK_RV SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return StartOperation(hSession, OPERATION_SIGN, &MECHANISM_ENTRY::SignInit, pMechanism, hKey);
}
CK_RV Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
           CK_ULONG_PTR pulSignatureLen) {
    return ContinueOperation(hSession, OPERATION_SIGN, &MECHANISM_ENTRY::Sign, Call(ONE_SHOT, pSignature),
                             MECHANISM_INVALID, pData, ulDataLen, pSignature, pulSignatureLen);
}
CK_RV SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return ContinueOperation(hSession, OPERATION_SIGN, &MECHANISM_ENTRY::SignUpdate, Call(UPDATE),
                             NOT_IN_PARTS, pPart, ulPartLen);
}
CK_RV SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return ContinueOperation(hSession, OPERATION_SIGN, &MECHANISM_ENTRY::SignFinal, Call(FINAL, pSignature),
                             NOT_IN_PARTS, pSignature, pulSignatureLen);
}
CK_RV SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return StartOperation(hSession, OPERATION_SIGN_RECOVER, &MECHANISM_ENTRY::SignRecoverInit, pMechanism,
                          hKey);
}
CK_RV SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                  CK_ULONG_PTR pulSignatureLen) {
    return ContinueOperation(hSession, OPERATION_SIGN_RECOVER, &MECHANISM_ENTRY::SignRecover,
                             Call(ONE_SHOT, pSignature), MECHANISM_INVALID, pData, ulDataLen, pSignature,
                             pulSignatureLen);
}

CK_RV VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return StartOperation(hSession, OPERATION_VERIFY, &MECHANISM_ENTRY::VerifyInit, pMechanism, hKey);
}
CK_RV Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG ulSignatureLen) {
    return ContinueOperation(hSession, OPERATION_VERIFY, &MECHANISM_ENTRY::Verify, Call(ONE_SHOT),
                             MECHANISM_INVALID, pData, ulDataLen, pSignature, ulSignatureLen);
}
CK_RV VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return ContinueOperation(hSession, OPERATION_VERIFY, &MECHANISM_ENTRY::VerifyUpdate, Call(UPDATE),
                             NOT_IN_PARTS, pPart, ulPartLen);
}
CK_RV VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return ContinueOperation(hSession, OPERATION_VERIFY, &MECHANISM_ENTRY::VerifyFinal, Call(FINAL),
                             NOT_IN_PARTS, pSignature, ulSignatureLen);
}
CK_RV VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return StartOperation(hSession, OPERATION_VERIFY_RECOVER, &MECHANISM_ENTRY::VerifyRecoverInit, pMechanism,
                          hKey);
}
CK_RV VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                    CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return ContinueOperation(hSession, OPERATION_VERIFY_RECOVER, &MECHANISM_ENTRY::VerifyRecover,
                             Call(ONE_SHOT, pData), MECHANISM_INVALID, pSignature, ulSignatureLen, pData,
                             pulDataLen);
}

// A null pWrappedKey gets no special treatment here; it goes to the row's operation as it is, and
// there is no state to keep open for a second call.
CK_RV WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
              CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
    return KeyOperation(hSession, pMechanism, &MECHANISM_ENTRY::WrapKey, hWrappingKey, hKey, pWrappedKey,
                        pulWrappedKeyLen);
}
CK_RV UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return KeyOperation(hSession, pMechanism, &MECHANISM_ENTRY::UnwrapKey, hUnwrappingKey, pWrappedKey,
                        ulWrappedKeyLen, pTemplate, ulAttributeCount, phKey);
}
// The template and phKey pass through unread; checking them and making the new object is up to the
// row's operation.
CK_RV DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return KeyOperation(hSession, pMechanism, &MECHANISM_ENTRY::DeriveKey, hBaseKey, pTemplate,
                        ulAttributeCount, phKey);
}
