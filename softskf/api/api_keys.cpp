// Key-pair functions: generation, signing, public-key export. Generation
// and signing need the user PIN verified in this process; the unsealed
// private key comes from the key cache.
#include <string.h>

#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/key_cache.h"
#include "softskf/api/security_state.h"
#include "softskf/store/store.h"

using namespace softskf;

namespace {

// The container handle and the application key of the verified user.
ULONG ResolveForUser(HCONTAINER hContainer, HandleEntry **entry, const SecureBytes **appKey) {
    // The device record is needed only to find the application key, so it stays local. Callers
    // receive the handle entry and a pointer to a key they do not own.
    DeviceRecord device;
    ULONG rv = ResolveHandle(hContainer, HandleKind::kContainer, entry, &device);
    if (rv != SAR_OK) return rv;
    *appKey = UserAppKey((*entry)->store->path(), device, (*entry)->applicationId);
    // No application key means that the user PIN is not verified for this application. Callers can
    // therefore dereference *appKey once SAR_OK is returned.
    return *appKey == nullptr ? SAR_USER_NOT_LOGGED_IN : SAR_OK;
}

// Seals the new key and makes it the container's signing pair.
ULONG StoreSigningKey(HandleEntry &entry, const SecureBytes &appKey, EVP_PKEY *key) {
    // Sealing comes before the transaction, so a failure here leaves the database untouched. The
    // container id and usage go into the sealing, and SigningKey passes the same two values when
    // it asks for the private key.
    KeyPairRecord pair;
    if (!SealKeyPair(key, appKey, entry.containerId, kSignUsage, &pair)) return SAR_FAIL;
    sqlite3 *db = entry.store->db();
    Transaction transaction(db);
    // The chain stops at the first failure, so Commit is reached only after the transaction has
    // begun and the pair has been stored.
    bool ok = transaction.begun() && StoreKeyPairInTransaction(db, entry.containerId, kSignUsage, pair) &&
              transaction.Commit();
    // Without this, signing and export could go on using the pair cached before the new one was
    // stored. It runs after a failure as well, which costs no more than a reload.
    InvalidateCache(*entry.store);
    return ok ? SAR_OK : SAR_FAIL;
}

// The private signing key of the container, of the given algorithm: a
// reference of the caller's own, so that the key outlives the cache's
// entry while the call signs without the library lock.
ULONG SigningKey(HandleEntry &entry, const SecureBytes &appKey, ULONG algorithm, PkeyPtr *key) {
    ULONG rv = SAR_OK;
    CachedKeyPair *pair = GetKeyPair(*entry.store, entry.containerId, kSignUsage, &rv);
    if (pair == nullptr) return rv;
    // Checked before the private key is unsealed. An RSA signing call on a container whose signing
    // pair is SM2 ends here with SAR_KEYUSAGEERR.
    if (pair->algorithm != algorithm) return SAR_KEYUSAGEERR;
    EVP_PKEY *cached = GetPrivateKey(*pair, appKey, entry.containerId, kSignUsage, &rv);
    if (cached == nullptr) return rv;
    // PkeyPtr gives up one reference when it is destroyed. Without the extra one taken here, that
    // would release the cache's own reference and leave the cache with a dangling key.
    if (EVP_PKEY_up_ref(cached) != 1) return SAR_FAIL;
    key->reset(cached);
    return SAR_OK;
}

}  // namespace

extern "C" {

// Generates an RSA pair, stores it as the container's signing pair and returns the public half.
// The caller's blob is written last, so it stays unchanged on any error.
SOFTSKF_EXPORT ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen,
                                              RSAPUBLICKEYBLOB *pBlob) {
    ApiCall call("SKF_GenRSAKeyPair");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    const SecureBytes *appKey = nullptr;
    ULONG rv = ResolveForUser(hContainer, &entry, &appKey);
    if (rv != SAR_OK) return rv;
    if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
    // Only these two modulus lengths are accepted, and the test comes before the costly
    // generation.
    if (ulBitsLen != 1024 && ulBitsLen != 2048) return SAR_MODULUSLENERR;
    PkeyPtr key = GenerateRsaKey(ulBitsLen);
    if (!key) return SAR_GENRSAKEYERR;
    RSAPUBLICKEYBLOB blob;
    // The public blob is built before the key is stored. If the conversion fails, the container
    // keeps the signing pair it had.
    if (!RsaPublicBlob(key.get(), &blob)) return SAR_FAIL;
    if ((rv = StoreSigningKey(*entry, *appKey, key.get())) != SAR_OK) return rv;
    *pBlob = blob;
    return SAR_OK;
}

// The SM2 counterpart of SKF_GenRSAKeyPair, with the same order: generate, build the public blob,
// store, then write the caller's blob. SGD_SM2_1 is the only algorithm id accepted.
SOFTSKF_EXPORT ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pBlob) {
    ApiCall call("SKF_GenECCKeyPair");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    const SecureBytes *appKey = nullptr;
    ULONG rv = ResolveForUser(hContainer, &entry, &appKey);
    if (rv != SAR_OK) return rv;
    if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
    if (ulAlgId != SGD_SM2_1) return SAR_NOTSUPPORTYETERR;
    PkeyPtr key = GenerateSm2Key();
    ECCPUBLICKEYBLOB blob;
    if (!key || !EccPublicBlob(key.get(), &blob)) return SAR_FAIL;
    if ((rv = StoreSigningKey(*entry, *appKey, key.get())) != SAR_OK) return rv;
    *pBlob = blob;
    return SAR_OK;
}

// Signs the caller's data as given, without hashing it here. The data is checked before the length
// query is answered, so a query needs valid input too.
SOFTSKF_EXPORT ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                                            BYTE *pbSignature, ULONG *pulSignLen) {
    ApiCall call("SKF_RSASignData");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    const SecureBytes *appKey = nullptr;
    ULONG rv = ResolveForUser(hContainer, &entry, &appKey);
    if (rv != SAR_OK) return rv;
    if (pbData == nullptr || pulSignLen == nullptr) return SAR_INVALIDPARAMERR;
    PkeyPtr key;
    if ((rv = SigningKey(*entry, *appKey, SGD_RSA, &key)) != SAR_OK) return rv;
    // The signature is as long as the modulus: 256 bytes for a 2048-bit key and 128 for a 1024-bit
    // one.
    ULONG modulusBytes = static_cast<ULONG>(EVP_PKEY_get_size(key.get()));
    if (ulDataLen == 0 || ulDataLen + 11 > modulusBytes) return SAR_INDATALENERR;
    // On input *pulSignLen is the buffer's capacity and on return the length needed. A null buffer
    // is a query and succeeds; a short buffer gets the same length with SAR_BUFFER_TOO_SMALL.
    // Nothing is signed in either case.
    if (pbSignature == nullptr || *pulSignLen < modulusBytes) {
        bool query = pbSignature == nullptr;
        *pulSignLen = modulusBytes;
        return query ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    }
    // Signing goes into a local vector, so the caller's buffer is left unchanged when it fails.
    std::vector<uint8_t> signature;
    // The signing step uses the caller's data and this call's own key reference, not the cache
    // entry. Nothing after it touches entry or appKey; keep it so, since the library lock is not
    // held while signing.
    rv = call.OnDevice(entry->store->path(), entry->deviceId,
                       [&] { return RsaSignRaw(key.get(), std::span(pbData, ulDataLen), &signature); });
    if (rv != SAR_OK) return rv;
    memcpy(pbSignature, signature.data(), signature.size());
    *pulSignLen = static_cast<ULONG>(signature.size());
    return SAR_OK;
}

// Signs a digest with the container's SM2 key. The result is a fixed-size structure, so there is
// no length query, and a null pSignature is an error. The digest length is not checked here but
// passed on to Sm2SignDigest.
SOFTSKF_EXPORT ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbDigest, ULONG ulDigestLen,
                                            ECCSIGNATUREBLOB *pSignature) {
    ApiCall call("SKF_ECCSignData");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    const SecureBytes *appKey = nullptr;
    ULONG rv = ResolveForUser(hContainer, &entry, &appKey);
    if (rv != SAR_OK) return rv;
    if (pbDigest == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
    PkeyPtr key;
    if ((rv = SigningKey(*entry, *appKey, SGD_SM2_1, &key)) != SAR_OK) return rv;
    return call.OnDevice(entry->store->path(), entry->deviceId, [&] {
        return Sm2SignDigest(key.get(), std::span(pbDigest, ulDigestLen), pSignature);
    });
}

// Exports a public key without a verified PIN: only the handle is resolved and no application key
// is asked for.
SOFTSKF_EXPORT ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob,
                                                ULONG *pulBlobLen) {
    ApiCall call("SKF_ExportPublicKey");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hContainer, HandleKind::kContainer, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
    // Any value other than FALSE selects the signing pair; FALSE selects the exchange pair.
    int usage = bSignFlag != FALSE ? kSignUsage : kExchangeUsage;
    CachedKeyPair *pair = GetKeyPair(*entry->store, entry->containerId, usage, &rv);
    if (pair == nullptr) return rv;
    // The blob type follows the stored pair and not a parameter, so the caller has to know which
    // structure to expect. Every algorithm other than SGD_RSA is exported as an ECC blob.
    if (pair->algorithm == SGD_RSA) {
        RSAPUBLICKEYBLOB blob;
        if (!RsaPublicBlob(pair->publicKey.get(), &blob)) return SAR_FAIL;
        // The whole structure is delivered, at its fixed size, whatever the key length. CopyOut
        // applies the caller's buffer and length.
        return CopyOut(std::span(reinterpret_cast<const uint8_t *>(&blob), sizeof blob), pbBlob, pulBlobLen);
    }
    ECCPUBLICKEYBLOB blob;
    if (!EccPublicBlob(pair->publicKey.get(), &blob)) return SAR_FAIL;
    return CopyOut(std::span(reinterpret_cast<const uint8_t *>(&blob), sizeof blob), pbBlob, pulBlobLen);
}

}  // extern "C"
