/*
 * Signs and verifies messages with RSA by way of their DigestInfo. A start function puts a running
 * OpenSSL hash in a HOST_CONTEXT kept by the session, update calls feed it, and the one-shot and
 * final calls build the DigestInfo in a local buffer. Signing passes that buffer to SignOnDevice
 * with the key reference RsaSignInit left in the session; verifying passes it to CheckSignature
 * with the context's public key. An init has to come first: without a context that holds a hash,
 * the later calls answer CKR_GENERAL_ERROR.
 */
#include "mechanisms/rsa_hash_signing.h"

#include <openssl/evp.h>
#include <string.h>

#include "base/memory.h"
#include "mechanisms/operation_contexts.h"
#include "mechanisms/rsa_public_key.h"
#include "mechanisms/rsa_signing.h"
#include "sessions/session_table.h"

namespace {

// The hashes and the DER prefix of their DigestInfo (SEQUENCE of the
// algorithm identifier with NULL parameters and the OCTET STRING of the
// hash), as PKCS#1 v1.5 signs them.
struct HASH_ROW {
    const EVP_MD *(*algorithm)();
    // Both the number of prefix bytes to copy and the offset at which the hash follows them: 15
    // for SHA-1, 19 for the other rows.
    CK_ULONG prefixLen;
    int kind;
    CK_BYTE prefix[19];
};

const HASH_ROW hashRows[] = {
    {EVP_sha1,
     15,
     HOST_HASH_SHA1,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {EVP_sha256,
     19,
     HOST_HASH_SHA256,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00,
      0x04, 0x20}},
    {EVP_sha384,
     19,
     HOST_HASH_SHA384,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00,
      0x04, 0x30}},
    {EVP_sha512,
     19,
     HOST_HASH_SHA512,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00,
      0x04, 0x40}},
};

// The longest DigestInfo: the prefix and a SHA-512 hash.
constexpr CK_ULONG kMaxDigestInfoLen = 19 + 64;

const HASH_ROW *FindHash(int kind) {
    for (const HASH_ROW &row : hashRows)
        if (row.kind == kind) return &row;
    return nullptr;
}

// Adds a new hash of `kind` to the context; false when OpenSSL fails.
bool StartHash(HOST_CONTEXT *context, int kind) {
    const HASH_ROW *row = FindHash(kind);
    if (row == nullptr) return false;
    // The old pointer is not freed here, so context->hash must be null on entry; both start
    // functions see to that. The new one is stored before it is initialised, so that after a
    // failure it is still reached through the context.
    context->hash = EVP_MD_CTX_new();
    context->hashKind = kind;
    return context->hash != nullptr && EVP_DigestInit_ex(context->hash, row->algorithm(), nullptr) == 1;
}

// Hashes a part; the host takes lengths of any size.
CK_RV HashPart(HOST_CONTEXT *context, const CK_BYTE *pPart, CK_ULONG ulPartLen) {
    if (context == nullptr || context->hash == nullptr) return CKR_GENERAL_ERROR;
    return EVP_DigestUpdate(context->hash, pPart, ulPartLen) == 1 ? CKR_OK : CKR_GENERAL_ERROR;
}

// The DigestInfo of what the context's hash has taken so far, from a copy
// of it: the hash itself goes on unchanged (a length query may come
// before the final call). With `pData` the data is hashed alone instead.
CK_RV DigestInfoOf(const HOST_CONTEXT *context, const CK_BYTE *pData, CK_ULONG ulDataLen, bool oneShot,
                   CK_BYTE *digestInfo, CK_ULONG *digestInfoLen) {
    if (context == nullptr || context->hash == nullptr) return CKR_GENERAL_ERROR;
    const HASH_ROW *row = FindHash(context->hashKind);
    if (row == nullptr) return CKR_GENERAL_ERROR;
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned int hashLen = 0;
    bool hashed = copy != nullptr;
    // The flag decides, not a null pData, so a one-shot call on an empty message hashes zero bytes
    // afresh instead of finishing the session's hash.
    if (hashed && oneShot)
        hashed = EVP_DigestInit_ex(copy, row->algorithm(), nullptr) == 1 &&
                 EVP_DigestUpdate(copy, pData, ulDataLen) == 1;
    else if (hashed)
        hashed = EVP_MD_CTX_copy_ex(copy, context->hash) == 1;
    // The hash goes straight behind the room left for the prefix: for SHA-256 at offset 19, giving
    // 19 + 32 = 51 bytes. SHA-512 fills the callers' buffer exactly with 19 + 64 = 83.
    hashed = hashed && EVP_DigestFinal_ex(copy, digestInfo + row->prefixLen, &hashLen) == 1;
    EVP_MD_CTX_free(copy);
    if (!hashed) return CKR_GENERAL_ERROR;
    memcpy(digestInfo, row->prefix, row->prefixLen);
    *digestInfoLen = row->prefixLen + hashLen;
    return CKR_OK;
}

// Signs a DigestInfo as CKM_RSA_PKCS does with the key of the session's
// signing operation.
CK_RV SignDigestInfo(SESSION_ENTRY *session, const char *deviceName, CK_BYTE *digestInfo,
                     CK_ULONG digestInfoLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return SignOnDevice(deviceName, SessionOperation(session, OPERATION_SIGN)->keyRef, digestInfo,
                        digestInfoLen, pSignature, pulSignatureLen);
}

// Rebuilds the expected DigestInfo and has it compared whole with what the signature carries.
// Nothing in the signature is parsed, and a DigestInfo encoded in another way, for instance
// without the NULL parameters, is CKR_SIGNATURE_INVALID.
CK_RV CheckDigestInfo(SESSION_ENTRY *session, const CK_BYTE *pData, CK_ULONG ulDataLen, bool oneShot,
                      const CK_BYTE *pSignature, CK_ULONG ulSignatureLen) {
    HOST_CONTEXT *context = HostContextOf(session, OPERATION_VERIFY);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    CK_BYTE digestInfo[kMaxDigestInfoLen];
    CK_ULONG digestInfoLen = 0;
    CK_RV rv = DigestInfoOf(context, pData, ulDataLen, oneShot, digestInfo, &digestInfoLen);
    if (rv == CKR_OK)
        rv = CheckSignature(context->key, pSignature, ulSignatureLen, digestInfo, digestInfoLen);
    return rv;
}

}  // namespace

CK_RV StartHashSign(SESSION_ENTRY *session, const char *deviceName, CK_ULONG ulParameterLen,
                    CK_OBJECT_HANDLE hKey, int hashKind) {
    HOST_CONTEXT *context = static_cast<HOST_CONTEXT *>(AllocateBlock(sizeof(HOST_CONTEXT)));
    if (context == nullptr) return CKR_HOST_MEMORY;
    // Both pointers are set before a step that can fail, since the error path hands the context to
    // ReleaseHostContext. The key stays null: the private key is on the device and is named by
    // keyRef.
    context->key = nullptr;
    context->hash = nullptr;
    CK_RV rv = StartHash(context, hashKind) ? CKR_OK : CKR_HOST_MEMORY;
    if (rv == CKR_OK) rv = RsaSignInit(session, deviceName, nullptr, ulParameterLen, hKey);
    if (rv != CKR_OK) {
        ReleaseHostContext(context);
        return rv;
    }
    // The session owns the context from here on; up to this point a failure has to release it in
    // this function.
    KeepHostContext(session, OPERATION_SIGN, context);
    return CKR_OK;
}

// Ownership runs the other way round from StartHashSign: StartPublicKeyContext has already given
// the context to the session, and the hash is added to it there.
CK_RV StartHashVerify(SESSION_ENTRY *session, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey, int hashKind) {
    CK_RV rv = StartPublicKeyContext(session, ulParameterLen, hKey, CKA_VERIFY, OPERATION_VERIFY);
    // A failed init's context is released with the operation's end.
    if (rv == CKR_OK && !StartHash(HostContextOf(session, OPERATION_VERIFY), hashKind)) rv = CKR_HOST_MEMORY;
    return rv;
}

CK_RV RsaHashSign(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                  CK_ULONG_PTR pulSignatureLen) {
    CK_BYTE digestInfo[kMaxDigestInfoLen];
    CK_ULONG digestInfoLen = 0;
    CK_RV rv = DigestInfoOf(HostContextOf(session, OPERATION_SIGN), pData, ulDataLen, true, digestInfo,
                            &digestInfoLen);
    if (rv != CKR_OK) return rv;
    return SignDigestInfo(session, deviceName, digestInfo, digestInfoLen, pSignature, pulSignatureLen);
}

CK_RV RsaHashSignUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    (void)deviceName;
    return HashPart(HostContextOf(session, OPERATION_SIGN), pPart, ulPartLen);
}

// Can be called again after a length query or CKR_BUFFER_TOO_SMALL and signs the same DigestInfo,
// because the session's hash is not finished. With no update before it, the hash is that of an
// empty message.
CK_RV RsaHashSignFinal(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    CK_BYTE digestInfo[kMaxDigestInfoLen];
    CK_ULONG digestInfoLen = 0;
    CK_RV rv =
        DigestInfoOf(HostContextOf(session, OPERATION_SIGN), nullptr, 0, false, digestInfo, &digestInfoLen);
    if (rv != CKR_OK) return rv;
    return SignDigestInfo(session, deviceName, digestInfo, digestInfoLen, pSignature, pulSignatureLen);
}

CK_RV RsaHashVerify(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                    CK_ULONG ulSignatureLen) {
    (void)deviceName;
    return CheckDigestInfo(session, pData, ulDataLen, true, pSignature, ulSignatureLen);
}

CK_RV RsaHashVerifyUpdate(MECHANISM_ARGS, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    (void)deviceName;
    return HashPart(HostContextOf(session, OPERATION_VERIFY), pPart, ulPartLen);
}

// Checks against the hash of the parts given so far. A signature of the wrong length gives
// CKR_SIGNATURE_LEN_RANGE, one that does not match CKR_SIGNATURE_INVALID.
CK_RV RsaHashVerifyFinal(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    (void)deviceName;
    return CheckDigestInfo(session, nullptr, 0, false, pSignature, ulSignatureLen);
}
