// The key generation, wrapping and derivation entry points.
#include "core/entry.h"
#include "mechanisms/key_pair_generation.h"
#include "mechanisms/operation_dispatch.h"
#include "mechanisms/secret_key_generation.h"

QZ_ENTRY_POINT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_GenerateKey() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    TraceTemplate(pTemplate, ulCount, TRACE_WITH_VALUES);
    CK_RV rv = CheckEntry(pMechanism == nullptr || phKey == nullptr);
    if (rv == CKR_OK) rv = GenerateKey(hSession, pMechanism, pTemplate, ulCount, phKey);
    if (rv == CKR_OK) TraceLine("C_GenerateKey(): key handle: %lu.\n", static_cast<unsigned long>(*phKey));
    return EndEntry("C_GenerateKey", rv);
}

QZ_ENTRY_POINT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                       CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                                       CK_ULONG ulPublicKeyAttributeCount,
                                       CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                                       CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                                       CK_OBJECT_HANDLE_PTR phPrivateKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_GenerateKeyPair() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    TraceTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount, TRACE_WITH_VALUES);
    TraceTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, TRACE_WITH_VALUES);
    CK_RV rv = CheckEntry(pMechanism == nullptr || phPublicKey == nullptr || phPrivateKey == nullptr);
    if (rv == CKR_OK)
        rv = GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                             pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
    if (rv == CKR_OK)
        TraceLine("C_GenerateKeyPair(): public key handle: %lu   private key handle: %lu\n",
                  static_cast<unsigned long>(*phPublicKey), static_cast<unsigned long>(*phPrivateKey));
    return EndEntry("C_GenerateKeyPair", rv);
}

QZ_ENTRY_POINT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey,
                               CK_ULONG_PTR pulWrappedKeyLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_WrapKey() begin.\nhSession: %lu  hWrappingKey: %lu  hKey: %lu  pWrappedKey: %p\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(hWrappingKey),
              static_cast<unsigned long>(hKey), static_cast<void *>(pWrappedKey));
    CK_RV rv = CheckEntry(pMechanism == nullptr || pulWrappedKeyLen == nullptr);
    if (rv == CKR_OK) rv = WrapKey(hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
    if (rv == CKR_OK)
        TraceLine("C_WrapKey(): wrapped key length: %lu.\n", static_cast<unsigned long>(*pulWrappedKeyLen));
    return EndEntry("C_WrapKey", rv);
}

QZ_ENTRY_POINT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                                 CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_UnwrapKey() begin.\nhSession: %lu  hUnwrappingKey: %lu  ulWrappedKeyLen: %lu\n",
                       static_cast<unsigned long>(hSession), static_cast<unsigned long>(hUnwrappingKey),
                       static_cast<unsigned long>(ulWrappedKeyLen));
    TraceTemplate(pTemplate, ulAttributeCount, TRACE_WITH_VALUES);
    CK_RV rv = CheckEntry(pMechanism == nullptr || phKey == nullptr);
    if (rv == CKR_OK)
        rv = UnwrapKey(hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                       ulAttributeCount, phKey);
    if (rv == CKR_OK) TraceLine("C_UnwrapKey(): key handle: %lu.\n", static_cast<unsigned long>(*phKey));
    return EndEntry("C_UnwrapKey", rv);
}

QZ_ENTRY_POINT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLineWithDumps("C_DeriveKey() begin.\nhSession: %lu  hBaseKey: %lu\n",
                       static_cast<unsigned long>(hSession), static_cast<unsigned long>(hBaseKey));
    TraceTemplate(pTemplate, ulAttributeCount, TRACE_WITH_VALUES);
    CK_RV rv = CheckEntry(pMechanism == nullptr || phKey == nullptr);
    if (rv == CKR_OK) rv = DeriveKey(hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
    if (rv == CKR_OK) TraceLine("C_DeriveKey(): key handle: %lu.\n", static_cast<unsigned long>(*phKey));
    return EndEntry("C_DeriveKey", rv);
}
