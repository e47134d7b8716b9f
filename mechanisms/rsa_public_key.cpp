/*
 * Does the RSA work that needs a public key alone. StartPublicKeyContext, shared by the inits here
 * and by the hashing mechanisms, turns an object's modulus and exponent into an EVP_PKEY and hands
 * it to the session in a HOST_CONTEXT under the operation's kind. The later calls fetch that
 * context by the same kind and run OpenSSL with PKCS#1 v1.5 padding. Verification and
 * verify-recover share RecoverSigned, which undoes the signature; one compares the result with the
 * expected bytes, the other returns it.
 */
#include "mechanisms/rsa_public_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <string.h>

#include "base/memory.h"
#include "mechanisms/host_public_key.h"
#include "mechanisms/operation_dispatch.h"
#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "sessions/session_table.h"

namespace {

// The value of the entry's first attribute of `type`, or null.
const CK_ATTRIBUTE *FindValue(const OBJECT_ENTRY *entry, CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; i < entry->attributes.count; i++)
        if (entry->attributes.attributes[i].type == type) return &entry->attributes.attributes[i];
    return nullptr;
}

// Reads a big-endian unsigned number of 1 to 256 bytes, a bound that also makes the cast to int
// lossless. Leading zero bytes count towards the 256. The caller frees the result.
BIGNUM *NumberOf(const CK_ATTRIBUTE *attribute) {
    if (attribute == nullptr || attribute->ulValueLen == 0 || attribute->ulValueLen > RSA_MAX_KEY_BYTES)
        return nullptr;
    return BN_bin2bn(static_cast<const unsigned char *>(attribute->pValue), int(attribute->ulValueLen),
                     nullptr);
}

// The EVP_PKEY of a modulus and exponent; null when OpenSSL refuses them.
EVP_PKEY *PublicKeyOf(const BIGNUM *modulus, const BIGNUM *exponent) {
    // The builder keeps pointers to the two numbers, so they must live until HostPublicKey
    // returns; LoadPublicKey frees them afterwards. HostPublicKey is also called when a push
    // failed, with `pushed` false.
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    bool pushed = build != nullptr && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, modulus) == 1 &&
                  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, exponent) == 1;
    return HostPublicKey("RSA", build, pushed);
}

// The key of an RSA public key object.
CK_RV LoadPublicKey(const OBJECT_ENTRY *entry, CK_ATTRIBUTE_TYPE usage, EVP_PKEY **key) {
    if (entry->objectClass != CKO_PUBLIC_KEY) return CKR_KEY_TYPE_INCONSISTENT;
    CK_KEY_TYPE keyType;
    if (GetKeyType(entry, &keyType) != CKR_OK || keyType != CKK_RSA) return CKR_KEY_TYPE_INCONSISTENT;
    // Only a result of 0 refuses the key; other results of GetBoolAttribute let it through.
    if (GetBoolAttribute(&entry->attributes, usage) == 0) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    const CK_ATTRIBUTE *modulusValue = FindValue(entry, CKA_MODULUS);
    const CK_ATTRIBUTE *exponentValue = FindValue(entry, CKA_PUBLIC_EXPONENT);
    if (modulusValue == nullptr || exponentValue == nullptr) return CKR_KEY_TYPE_INCONSISTENT;
    BIGNUM *modulus = NumberOf(modulusValue);
    BIGNUM *exponent = NumberOf(exponentValue);
    CK_RV rv = CKR_OK;
    if (modulus == nullptr || exponent == nullptr) {
        // NumberOf gives null for several reasons; the stored length tells an oversized modulus
        // from the rest.
        rv = modulusValue->ulValueLen > RSA_MAX_KEY_BYTES ? CKR_KEY_SIZE_RANGE : CKR_KEY_TYPE_INCONSISTENT;
    } else {
        CK_ULONG bits = CK_ULONG(BN_num_bits(modulus));
        // Bits are counted from the highest one set: a 128-byte modulus whose top bit is clear has
        // at most 1023 and is refused.
        if (bits < RSA_MIN_KEY_BITS || bits > RSA_MAX_KEY_BITS)
            rv = CKR_KEY_SIZE_RANGE;
        else if (BN_is_zero(exponent) || !BN_is_odd(exponent))
            rv = CKR_KEY_TYPE_INCONSISTENT;
    }
    if (rv == CKR_OK) {
        *key = PublicKeyOf(modulus, exponent);
        if (*key == nullptr) rv = CKR_HOST_MEMORY;
    }
    BN_free(modulus);
    BN_free(exponent);
    return rv;
}

// An OpenSSL operation context of the key with PKCS#1 v1.5 padding, started
// by `init`; null when OpenSSL fails.
EVP_PKEY_CTX *PaddedContext(EVP_PKEY *key, int (*init)(EVP_PKEY_CTX *)) {
    // The padding can be set only after `init` has chosen the operation, which also decides the
    // block type: 1 for recovery, 2 for encryption.
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (context != nullptr &&
        (init(context) != 1 || EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1)) {
        EVP_PKEY_CTX_free(context);
        context = nullptr;
    }
    return context;
}

// The bytes a signature carries (block type 1 removed) into `out` of
// RSA_MAX_KEY_BYTES: CKR_OK, CKR_SIGNATURE_LEN_RANGE, CKR_SIGNATURE_INVALID.
CK_RV RecoverSigned(EVP_PKEY *key, const CK_BYTE *signature, CK_ULONG signatureLen, CK_BYTE *out,
                    CK_ULONG *outLen) {
    if (signatureLen != CK_ULONG(EVP_PKEY_get_size(key))) return CKR_SIGNATURE_LEN_RANGE;
    EVP_PKEY_CTX *context = PaddedContext(key, EVP_PKEY_verify_recover_init);
    if (context == nullptr) return CKR_HOST_MEMORY;
    // Goes in as the room in `out` and comes back as the number of bytes recovered; callers rely
    // on it only after CKR_OK.
    size_t length = RSA_MAX_KEY_BYTES;
    CK_RV rv = EVP_PKEY_verify_recover(context, out, &length, signature, signatureLen) == 1
                   ? CKR_OK
                   : CKR_SIGNATURE_INVALID;
    EVP_PKEY_CTX_free(context);
    *outLen = length;
    return rv;
}

}  // namespace

CK_RV StartPublicKeyContext(SESSION_ENTRY *session, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey,
                            CK_ATTRIBUTE_TYPE usage, OPERATION_KIND kind) {
    CK_RV rv = CheckNoParameter(ulParameterLen);
    if (rv != CKR_OK) return rv;
    const OBJECT_ENTRY *entry = FindSessionObject(session, hKey);
    if (entry == nullptr) return CKR_KEY_HANDLE_INVALID;
    EVP_PKEY *key = nullptr;
    rv = LoadPublicKey(entry, usage, &key);
    if (rv != CKR_OK) return rv;
    HOST_CONTEXT *context = static_cast<HOST_CONTEXT *>(AllocateBlock(sizeof(HOST_CONTEXT)));
    if (context == nullptr) {
        EVP_PKEY_free(key);
        return CKR_HOST_MEMORY;
    }
    context->key = key;
    context->hash = nullptr;
    context->hashKind = 0;
    // The session owns the context and its key from here. The key was built from copies of the
    // attribute values, so later calls do not go back to the object.
    KeepHostContext(session, kind, context);
    return CKR_OK;
}

CK_RV CheckSignature(EVP_PKEY *key, const CK_BYTE *signature, CK_ULONG signatureLen, const CK_BYTE *expected,
                     CK_ULONG expectedLen) {
    CK_BYTE recovered[RSA_MAX_KEY_BYTES];
    CK_ULONG recoveredLen = 0;
    CK_RV rv = RecoverSigned(key, signature, signatureLen, recovered, &recoveredLen);
    // The lengths are compared first, so that CRYPTO_memcmp reads only recovered bytes; its time
    // does not depend on where the bytes differ.
    if (rv == CKR_OK && (recoveredLen != expectedLen || CRYPTO_memcmp(recovered, expected, expectedLen) != 0))
        rv = CKR_SIGNATURE_INVALID;
    return rv;
}

CK_RV RsaVerifyInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    return StartPublicKeyContext(session, ulParameterLen, hKey, CKA_VERIFY, OPERATION_VERIFY);
}

// Nothing is hashed: pData is compared as it stands, so for a signature over a DigestInfo the
// caller passes the whole DigestInfo.
CK_RV RsaVerify(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG ulSignatureLen) {
    (void)deviceName;
    const HOST_CONTEXT *context = HostContextOf(session, OPERATION_VERIFY);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    return CheckSignature(context->key, pSignature, ulSignatureLen, pData, ulDataLen);
}

CK_RV RsaVerifyRecoverInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    return StartPublicKeyContext(session, ulParameterLen, hKey, CKA_VERIFY_RECOVER, OPERATION_VERIFY_RECOVER);
}

CK_RV RsaVerifyRecover(MECHANISM_ARGS, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                       CK_ULONG_PTR pulDataLen) {
    (void)deviceName;
    const HOST_CONTEXT *context = HostContextOf(session, OPERATION_VERIFY_RECOVER);
    if (context == nullptr) return CKR_GENERAL_ERROR;
    CK_BYTE recovered[RSA_MAX_KEY_BYTES];
    CK_ULONG recoveredLen = 0;
    // The length is known only once the padding is off, so a length query too does the whole
    // recovery, and a bad signature already fails there.
    CK_RV rv = RecoverSigned(context->key, pSignature, ulSignatureLen, recovered, &recoveredLen);
    if (rv == CKR_OK && pData != nullptr && *pulDataLen < recoveredLen) rv = CKR_BUFFER_TOO_SMALL;
    if (rv == CKR_OK && pData != nullptr) memcpy(pData, recovered, recoveredLen);
    if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) *pulDataLen = recoveredLen;
    OPENSSL_cleanse(recovered, sizeof recovered);
    return rv;
}

CK_RV RsaEncryptInit(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen, CK_OBJECT_HANDLE hKey) {
    (void)deviceName;
    return StartPublicKeyContext(session, ulParameterLen, hKey, CKA_ENCRYPT, OPERATION_ENCRYPT);
}

CK_RV RsaEncrypt(MECHANISM_ARGS, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                 CK_ULONG_PTR pulEncryptedDataLen) {
    (void)deviceName;
    const HOST_CONTEXT *held = HostContextOf(session, OPERATION_ENCRYPT);
    if (held == nullptr) return CKR_GENERAL_ERROR;
    EVP_PKEY *key = held->key;
    const CK_ULONG modulusLen = CK_ULONG(EVP_PKEY_get_size(key));
    // The modulus has at least 128 bytes, as LoadPublicKey refuses smaller keys, so the
    // subtraction cannot wrap. The limit is 117 bytes for a 1024-bit key and 245 for a 2048-bit
    // one.
    if (ulDataLen > modulusLen - 11) return CKR_DATA_LEN_RANGE;
    if (pEncryptedData == nullptr || *pulEncryptedDataLen < modulusLen) {
        *pulEncryptedDataLen = modulusLen;
        return pEncryptedData == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    EVP_PKEY_CTX *context = PaddedContext(key, EVP_PKEY_encrypt_init);
    if (context == nullptr) return CKR_HOST_MEMORY;
    // Starts as the room in the buffer, at least modulusLen here, and ends as the bytes written.
    // The padding is random, so encrypting the same data again gives a different ciphertext.
    size_t length = *pulEncryptedDataLen;
    CK_RV rv = EVP_PKEY_encrypt(context, pEncryptedData, &length, pData, ulDataLen) == 1 ? CKR_OK
                                                                                         : CKR_GENERAL_ERROR;
    EVP_PKEY_CTX_free(context);
    if (rv != CKR_OK) return rv;
    *pulEncryptedDataLen = length;
    return CKR_OK;
}
