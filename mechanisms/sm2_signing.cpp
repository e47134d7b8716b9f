/*
 * Signs with SM2 keys held in the device's containers and verifies SM2 signatures on the host. The
 * Sm2 functions take a finished 32-byte digest, while the Sm2Sm3 ones hash the message first, in
 * one call or in parts. An init function checks the key and stores what the later calls need in
 * the session: the key reference for signing, and a host context with the public key, the message
 * hash or both. Signing then passes through SignDigest to the device, and verification through
 * CheckDigestSignature to OpenSSL. An init must therefore succeed before the calls that use its
 * state.
 */
#include "mechanisms/sm2_signing.h"

#include <openssl/evp.h>
#include <string.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "mechanisms/operation_contexts.h"
#include "mechanisms/rsa_public_key.h"
#include "mechanisms/sm2_host.h"
#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "sessions/session_table.h"
#include "slots/token_access.h"
#include "storage/device_ref.h"
#include "storage/token_container_names.h"
#include "storage/token_loader.h"

namespace {

// The uncompressed point of an SM2 key object: its CKK_EC key type, the SM2
// curve as its CKA_EC_PARAMS and a CKA_EC_POINT that holds a point.
CK_RV Sm2KeyPoint(const OBJECT_ENTRY *key, CK_BYTE point[SM2_POINT_LEN]) {
    CK_KEY_TYPE keyType = 0;
    // CKK_EC covers other curves too, so the key type alone is not enough and the curve parameters
    // are compared next.
    if (GetKeyType(key, &keyType) != CKR_OK || keyType != CKK_EC) return CKR_KEY_TYPE_INCONSISTENT;
    const ATTRIBUTE_LIST &attributes = key->attributes;
    CK_VOID_PTR value = nullptr;
    CK_ULONG valueLen = 0;
    if (FindTemplateAttribute(CKA_EC_PARAMS, attributes.attributes, attributes.count, &value, &valueLen) !=
            CKR_OK ||
        !IsSm2CurveParameters(value, valueLen))
        return CKR_KEY_TYPE_INCONSISTENT;
    // The lookup reuses `value` and `valueLen`; the curve parameters they held are no longer
    // needed.
    if (FindTemplateAttribute(CKA_EC_POINT, attributes.attributes, attributes.count, &value, &valueLen) !=
            CKR_OK ||
        !DecodeSm2EcPoint(value, valueLen, point))
        return CKR_KEY_TYPE_INCONSISTENT;
    return CKR_OK;
}

// The private key of a container, on the SM2 curve, that may sign: its
// point into `point` and its key reference into the session.
CK_RV TakeSigningKey(SESSION_ENTRY *session, CK_OBJECT_HANDLE hKey, CK_BYTE point[SM2_POINT_LEN]) {
    // The lookup goes through the session, so the handle is judged by what this session can find.
    const OBJECT_ENTRY *key = FindSessionObject(session, hKey);
    if (key == nullptr) return CKR_KEY_HANDLE_INVALID;
    // The class and the device reference must both say private key, because the reference later
    // picks the container that signs.
    if (key->objectClass != CKO_PRIVATE_KEY || !DeviceRefIs(key->deviceRef, DEVICE_REF_PRIVATE_KEY))
        return CKR_KEY_TYPE_INCONSISTENT;
    CK_RV rv = Sm2KeyPoint(key, point);
    if (rv != CKR_OK) return rv;
    if (GetBoolAttribute(&key->attributes, CKA_SIGN) == 0) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    // Stored last, after each check has passed, so a refused key leaves the session's reference as
    // it was. SignDigest reads it back.
    SessionOperation(session, OPERATION_SIGN)->keyRef = key->deviceRef;
    return CKR_OK;
}

// A host context holding `key` (may be null) and `hash` (may be null), or
// null after freeing both.
HOST_CONTEXT *NewContext(EVP_PKEY *key, EVP_MD_CTX *hash) {
    // Takes over `key` and `hash` in either outcome: on success the context holds them, on failure
    // they are freed here. Callers must not free them after this call.
    HOST_CONTEXT *context = static_cast<HOST_CONTEXT *>(AllocateBlock(sizeof(HOST_CONTEXT)));
    if (context == nullptr) {
        EVP_PKEY_free(key);
        EVP_MD_CTX_free(hash);
        return nullptr;
    }
    context->key = key;
    context->hash = hash;
    context->hashKind = 0;
    return context;
}

// Starts the message hash of CKM_SM2_SM3 for the point and the user ID of
// the mechanism parameter.
CK_RV StartMessageHash(const CK_BYTE point[SM2_POINT_LEN], CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                       EVP_MD_CTX **hash) {
    // The ID may point into the application's parameter, which is needed only during this call: Z
    // is absorbed into the hash at once, so later calls do not look at the parameter again.
    const CK_BYTE *id = nullptr;
    CK_ULONG idLen = 0;
    CK_RV rv = Sm2UserId(pParameter, ulParameterLen, &id, &idLen);
    return rv == CKR_OK ? StartSm2MessageHash(point, id, idLen, hash) : rv;
}

// The r || s of the device's signature: each number right-aligned in its
// 64-byte field, nothing before its last 32 bytes.
bool TakeSignature(const ECCSIGNATUREBLOB &blob, CK_BYTE *signature) {
    // With 64-byte fields and 32-byte coordinates, `leading` is 32: bytes 0 to 31 must be zero and
    // bytes 32 to 63 are the number. A nonzero byte in front means a number too large for its half
    // of the signature, and it is refused rather than cut off.
    const CK_ULONG leading = sizeof blob.r - SM2_COORDINATE_LEN;
    for (CK_ULONG i = 0; i < leading; i++)
        if (blob.r[i] != 0 || blob.s[i] != 0) return false;
    memcpy(signature, blob.r + leading, SM2_COORDINATE_LEN);
    memcpy(signature + SM2_COORDINATE_LEN, blob.s + leading, SM2_COORDINATE_LEN);
    return true;
}

// The device's signature of the digest with the container's key.
CK_RV SignDigestOnDevice(const char *deviceName, CK_ULONG keyRef, const CK_BYTE digest[SM2_DIGEST_LEN],
                         CK_BYTE_PTR pSignature) {
    // Opens the token's application, then the container whose number is in keyRef, and closes them
    // in the reverse order on each path that opened them. An early return added between these
    // steps would leak a device handle.
    SLOT_ENTRY *slot = FindDeviceSlot(deviceName);
    HAPPLICATION application = OpenTokenApplication(slot);
    if (application == nullptr) return CKR_GENERAL_ERROR;
    HCONTAINER container = OpenNumberedContainer(slot->slotID, application, DeviceRefNumber(keyRef));
    CK_RV rv = CKR_GENERAL_ERROR;
    if (container != nullptr) {
        // The caller's digest is const, so the device call works on a copy of its own.
        CK_BYTE input[SM2_DIGEST_LEN];
        memcpy(input, digest, sizeof input);
        ECCSIGNATUREBLOB blob;
        // Zeroed so that TakeSignature does not mistake leftover stack bytes for part of a number
        // if the device leaves the leading bytes unwritten.
        memset(&blob, 0, sizeof blob);
        ULONG result = device::SKF_ECCSignData(container, input, static_cast<ULONG>(sizeof input), &blob);
        rv = device::ResultRv(device::DEVICE_PURPOSE_SM2_SIGN, result);
        // A blob that does not fit r || s turns a device success into CKR_GENERAL_ERROR, and the
        // caller's buffer stays untouched.
        if (rv == CKR_OK && !TakeSignature(blob, pSignature)) rv = CKR_GENERAL_ERROR;
        device::SKF_CloseContainer(container);
    }
    device::SKF_CloseApplication(application);
    return rv;
}

// The length rules, before anything is hashed or the device asked: CKR_OK
// with `*ready` when the signature is to be made into the buffer.
CK_RV CheckSignatureBuffer(CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen, bool *ready) {
    *ready = false;
    // Three cases: a null buffer gets the length 64 and CKR_OK, a stated length of 63 gets 64 and
    // CKR_BUFFER_TOO_SMALL, and 64 or more sets `*ready`.
    if (pSignature == nullptr) {
        *pulSignatureLen = SM2_SIGNATURE_LEN;
        // CKR_OK with `*ready` false means a mere length query, so callers must test both before
        // signing.
        return CKR_OK;
    }
    if (*pulSignatureLen < SM2_SIGNATURE_LEN) {
        *pulSignatureLen = SM2_SIGNATURE_LEN;
        return CKR_BUFFER_TOO_SMALL;
    }
    *ready = true;
    return CKR_OK;
}

// Signs the digest into the buffer with the key of the session's signing
// operation.
CK_RV SignDigest(SESSION_ENTRY *session, const char *deviceName, const CK_BYTE digest[SM2_DIGEST_LEN],
                 CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    // The buffer must already have passed CheckSignatureBuffer, as no length is checked from here
    // on.
    const CK_ULONG keyRef = SessionOperation(session, OPERATION_SIGN)->keyRef;
    // Guards against a reference that does not name a private key, before its number is used to
    // open a container.
    if (!DeviceRefIs(keyRef, DEVICE_REF_PRIVATE_KEY)) return CKR_GENERAL_ERROR;
    CK_RV rv = SignDigestOnDevice(deviceName, keyRef, digest, pSignature);
    // On a device failure `*pulSignatureLen` keeps the caller's value.
    if (rv != CKR_OK) return rv;
    *pulSignatureLen = SM2_SIGNATURE_LEN;
    return CKR_OK;
}

// The message hash of a CKM_SM2_SM3 signature so far, followed by `pData`,
// signed.
CK_RV SignMessage(SESSION_ENTRY *session, const char *deviceName, const CK_BYTE *pData, CK_ULONG ulDataLen,
                  CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    bool ready = false;
    // Done first so that a length query or a short buffer costs neither a hash nor a device call.
    CK_RV rv = CheckSignatureBuffer(pSignature, pulSignatureLen, &ready);
    if (rv != CKR_OK || !ready) return rv;
    const HOST_CONTEXT *context = HostContextOf(session, OPERATION_SIGN);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    CK_BYTE digest[SM2_DIGEST_LEN];
    // The digest comes from a copy of the session's hash. The hash itself does not take `pData`,
    // so a repeated call with the same data yields the same digest.
    rv = FinishSm2MessageHash(context->hash, pData, ulDataLen, digest);
    return rv == CKR_OK ? SignDigest(session, deviceName, digest, pSignature, pulSignatureLen) : rv;
}

// Starts a verification with the SM2 public key hKey: its key in the
// session's verify context, with a new message hash when `hashed`.
CK_RV StartVerification(SESSION_ENTRY *session, CK_OBJECT_HANDLE hKey, bool hashed, CK_VOID_PTR pParameter,
                        CK_ULONG ulParameterLen) {
    const OBJECT_ENTRY *entry = FindSessionObject(session, hKey);
    if (entry == nullptr) return CKR_KEY_HANDLE_INVALID;
    if (entry->objectClass != CKO_PUBLIC_KEY) return CKR_KEY_TYPE_INCONSISTENT;
    CK_BYTE point[SM2_POINT_LEN];
    CK_RV rv = Sm2KeyPoint(entry, point);
    if (rv != CKR_OK) return rv;
    // The key's permission is checked before any OpenSSL object is made, so the returns up to here
    // have nothing to free.
    if (GetBoolAttribute(&entry->attributes, CKA_VERIFY) == 0) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    EVP_MD_CTX *hash = nullptr;
    // Without a message hash the mechanism has no user ID to take, so a parameter is refused and
    // `hash` stays null.
    rv = hashed ? StartMessageHash(point, pParameter, ulParameterLen, &hash)
                : CheckNoParameter(ulParameterLen);
    if (rv != CKR_OK) return rv;
    EVP_PKEY *key = Sm2PublicKeyOf(point);
    if (key == nullptr) {
        // The hash is still this function's own here; once NewContext is called it is not.
        EVP_MD_CTX_free(hash);
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    HOST_CONTEXT *context = NewContext(key, hash);
    // NewContext has already freed the key and the hash, so nothing is released here.
    if (context == nullptr) return CKR_HOST_MEMORY;
    // From here the context is reached through the session with HostContextOf, under the verify
    // operation and apart from a signing one.
    KeepHostContext(session, OPERATION_VERIFY, context);
    return CKR_OK;
}

// The verdict on a signature of the digest.
CK_RV CheckDigestSignature(SESSION_ENTRY *session, const CK_BYTE digest[SM2_DIGEST_LEN],
                           const CK_BYTE *pSignature, CK_ULONG ulSignatureLen) {
    // The session's verify context must exist: both callers test it for null first. The
    // signature's length is judged in CheckSm2Signature.
    return CheckSm2Signature(HostContextOf(session, OPERATION_VERIFY)->key, digest, pSignature,
                             ulSignatureLen);
}

CK_RV CheckMessageSignature(SESSION_ENTRY *session, const CK_BYTE *pData, CK_ULONG ulDataLen,
                            const CK_BYTE *pSignature, CK_ULONG ulSignatureLen) {
    // Mirrors SignMessage: Z and the earlier parts are in the context's hash, `pData` is the last
    // part, and the digest goes to the same check as a ready-made one.
    const HOST_CONTEXT *context = HostContextOf(session, OPERATION_VERIFY);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    CK_BYTE digest[SM2_DIGEST_LEN];
    CK_RV rv = FinishSm2MessageHash(context->hash, pData, ulDataLen, digest);
    return rv == CKR_OK ? CheckDigestSignature(session, digest, pSignature, ulSignatureLen) : rv;
}

}  // namespace

CK_RV Sm2SignInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    CK_RV rv = CheckNoParameter(ulParameterLen);
    CK_BYTE point[SM2_POINT_LEN];
    // The point is decoded only to prove that the key is a usable SM2 key and is then dropped,
    // since the application brings the finished digest.
    return rv == CKR_OK ? TakeSigningKey(session, hKey, point) : rv;
}

// The data are the digest itself; neither SM3 nor Z is applied here, so the application must have
// included Z if the verifier expects it.
CK_RV Sm2Sign(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
              CK_ULONG_PTR pulSignatureLen) {
    // Comes before the buffer check, so even a length query with 20 bytes of data gets
    // CKR_DATA_LEN_RANGE.
    if (ulDataLen != SM2_DIGEST_LEN) return CKR_DATA_LEN_RANGE;
    bool ready = false;
    CK_RV rv = CheckSignatureBuffer(pSignature, pulSignatureLen, &ready);
    if (rv != CKR_OK || !ready) return rv;
    return SignDigest(session, deviceName, pData, pSignature, pulSignatureLen);
}

CK_RV Sm2VerifyInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    return StartVerification(session, hKey, false, pParameter, ulParameterLen);
}

CK_RV Sm2Verify(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG ulSignatureLen) {
    (void)deviceName;
    // CheckDigestSignature dereferences the context without a test of its own, so this one must
    // stay ahead of it.
    if (HostContextOf(session, OPERATION_VERIFY) == nullptr) return CKR_GENERAL_ERROR;
    if (ulDataLen != SM2_DIGEST_LEN) return CKR_DATA_LEN_RANGE;
    return CheckDigestSignature(session, pData, pSignature, ulSignatureLen);
}

CK_RV Sm2Sm3SignInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    CK_BYTE point[SM2_POINT_LEN];
    // The key comes first because Z needs its point.
    CK_RV rv = TakeSigningKey(session, hKey, point);
    EVP_MD_CTX *hash = nullptr;
    if (rv == CKR_OK) rv = StartMessageHash(point, pParameter, ulParameterLen, &hash);
    // The context gets no key: the private key stays in its container and only the hash lives on
    // the host.
    HOST_CONTEXT *context = rv == CKR_OK ? NewContext(nullptr, hash) : nullptr;
    // A null context counts as a failure only if the earlier steps succeeded; otherwise their own
    // code is returned.
    if (rv == CKR_OK && context == nullptr) rv = CKR_HOST_MEMORY;
    if (rv != CKR_OK) return rv;
    KeepHostContext(session, OPERATION_SIGN, context);
    return CKR_OK;
}

CK_RV Sm2Sm3Sign(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG_PTR pulSignatureLen) {
    // The session's hash holds Z after the init, so this signs SM3(Z || data). Null data count as
    // an empty message, whatever length is given.
    return SignMessage(session, deviceName, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV Sm2Sm3SignUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    (void)deviceName;
    const HOST_CONTEXT *context = HostContextOf(session, OPERATION_SIGN);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    // Unlike the final step, this changes the session's own hash, so parts must arrive in message
    // order and a part given twice is hashed twice.
    return EVP_DigestUpdate(context->hash, pPart, ulPartLen) == 1 ? CKR_OK : CKR_GENERAL_ERROR;
}

CK_RV Sm2Sm3SignFinal(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    // The parts are already in the hash, so nothing is added. A length query leaves the hash as it
    // was, and the following call with a real buffer can still sign.
    return SignMessage(session, deviceName, nullptr, 0, pSignature, pulSignatureLen);
}

CK_RV Sm2Sm3VerifyInit(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                       CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    // `true` makes StartVerification read the parameter as a user ID, which must be the signer's:
    // another ID gives another Z and the signature will not match.
    return StartVerification(session, hKey, true, pParameter, ulParameterLen);
}

CK_RV Sm2Sm3Verify(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                   CK_ULONG ulSignatureLen) {
    (void)deviceName;
    return CheckMessageSignature(session, pData, ulDataLen, pSignature, ulSignatureLen);
}

CK_RV Sm2Sm3VerifyUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    (void)deviceName;
    const HOST_CONTEXT *context = HostContextOf(session, OPERATION_VERIFY);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    // Adds to the verify context's hash, so a signing operation of the same session is not
    // disturbed.
    return EVP_DigestUpdate(context->hash, pPart, ulPartLen) == 1 ? CKR_OK : CKR_GENERAL_ERROR;
}

CK_RV Sm2Sm3VerifyFinal(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    (void)deviceName;
    // The whole message came through the updates; with none, the signature is checked against the
    // empty message.
    return CheckMessageSignature(session, nullptr, 0, pSignature, ulSignatureLen);
}

bool Sm2SigningOffered() {
    // Asks only for the device's signing function, because verification here runs in OpenSSL and
    // needs nothing from the device.
    return device::Resolved(&DEVICE_FUNCTIONS::SKF_ECCSignData);
}
