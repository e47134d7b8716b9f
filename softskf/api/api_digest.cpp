// Hash functions: SM3, SHA-1, SHA-256. With SM3 and a public key, the
// digest starts with the SM2 signer value Z (GM/T 0003: SM3 over the
// identifier's bit length, the identifier, the curve's a, b, generator and
// the public key), so the result is what an SM2 signature is made over.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"

using namespace softskf;

namespace {

// The identifier used when the caller gives none. Its array is 17 bytes with the terminator, so
// users must take sizeof minus 1, which is 16.
constexpr char kDefaultSm2Id[] = "1234567812345678";
constexpr ULONG kMaxIdLength = 8191;  // its bit length must fit in 16 bits

const EVP_MD *DigestFor(ULONG algorithm) {
    switch (algorithm) {
        case SGD_SM3:
            return EVP_sm3();
        case SGD_SHA1:
            return EVP_sha1();
        case SGD_SHA256:
            return EVP_sha256();
        default:
            return nullptr;
    }
}

// Pads with leading zeros to 32 bytes, because Z is defined over fixed-width numbers; a shorter
// encoding would give another digest. A number that does not fit makes BN_bn2binpad return -1,
// which fails the comparison.
bool AddNumber(EVP_MD_CTX *ctx, const BIGNUM *value) {
    uint8_t bytes[32];
    return BN_bn2binpad(value, bytes, sizeof bytes) == sizeof bytes &&
           EVP_DigestUpdate(ctx, bytes, sizeof bytes) == 1;
}

// Feeds Z of the key and identifier into the SM3 context.
bool AddSignerValue(EVP_MD_CTX *ctx, const ECCPUBLICKEYBLOB &key, const uint8_t *id, ULONG idLength) {
    // The allocations are not checked one by one: the chain below tests them before their use, and
    // the free calls at the end accept null, so every path releases the same set.
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    // The bit length, high byte first. The 16-byte default identifier has 128 bits and gives 00
    // 80; the longest allowed, 8191 bytes, has 65528 bits and gives FF F8.
    uint8_t bits[2] = {static_cast<uint8_t>((idLength * 8) >> 8), static_cast<uint8_t>(idLength * 8)};
    EVP_MD_CTX *z = EVP_MD_CTX_new();
    uint8_t zValue[32];
    // The order of the updates is the definition of Z and must not change. Here x and y are the
    // curve's generator, and p is fetched but not hashed. The key's coordinates are read from byte
    // 32 of their fields, where a 256-bit number sits right-aligned. Only the last step touches
    // ctx, so a failure before it leaves ctx without any of Z.
    bool ok =
        group != nullptr && p && a && b && x && y && z && EC_GROUP_get_curve(group, p, a, b, nullptr) == 1 &&
        EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr) == 1 &&
        EVP_DigestInit_ex(z, EVP_sm3(), nullptr) == 1 && EVP_DigestUpdate(z, bits, 2) == 1 &&
        EVP_DigestUpdate(z, id, idLength) == 1 && AddNumber(z, a) && AddNumber(z, b) && AddNumber(z, x) &&
        AddNumber(z, y) && EVP_DigestUpdate(z, key.XCoordinate + 32, 32) == 1 &&
        EVP_DigestUpdate(z, key.YCoordinate + 32, 32) == 1 && EVP_DigestFinal_ex(z, zValue, nullptr) == 1 &&
        EVP_DigestUpdate(ctx, zValue, sizeof zValue) == 1;
    EVP_MD_CTX_free(z);
    for (BIGNUM *number : {p, a, b, x, y}) BN_free(number);
    EC_GROUP_free(group);
    return ok;
}

// A digest that was already delivered still has a valid handle, but it is no longer active and
// gives SAR_NOTINITIALIZEERR.
ULONG ResolveDigest(HANDLE hHash, DigestState **digest) {
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hHash, HandleKind::kHash, &entry, &device);
    if (rv != SAR_OK) return rv;
    *digest = entry->digest.get();
    if (*digest == nullptr) return SAR_INVALIDHANDLEERR;
    return (*digest)->active ? SAR_OK : SAR_NOTINITIALIZEERR;
}

// Delivers the digest (after feeding data) under the length-query rules;
// the operation ends once the digest is delivered.
ULONG FinishDigest(DigestState *digest, const BYTE *data, ULONG dataLength, BYTE *out, ULONG *outLength) {
    if (outLength == nullptr || (data == nullptr && dataLength != 0)) return SAR_INVALIDPARAMERR;
    ULONG size = static_cast<ULONG>(EVP_MD_CTX_get_size(digest->ctx));
    // This comes before any data is fed, so a length query or a short buffer leaves the hash state
    // untouched and the caller can repeat the call with the same data. For SM3 with room for 20
    // bytes, 32 is stored and SAR_BUFFER_TOO_SMALL returned.
    if (out == nullptr || *outLength < size) {
        bool query = out == nullptr;
        *outLength = size;
        return query ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    }
    if (dataLength > 0 && EVP_DigestUpdate(digest->ctx, data, dataLength) != 1) return SAR_HASHERR;
    if (EVP_DigestFinal_ex(digest->ctx, out, nullptr) != 1) return SAR_HASHERR;
    // A finalised context takes no more data without a new init, so clearing the flag makes
    // ResolveDigest refuse later calls on this handle.
    digest->active = false;
    *outLength = size;
    return SAR_OK;
}

}  // namespace

extern "C" {

SOFTSKF_EXPORT ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey,
                                           BYTE *pucID, ULONG ulIDLen, HANDLE *phHash) {
    ApiCall call("SKF_DigestInit");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hDev, HandleKind::kDevice, &entry, &device);
    if (rv != SAR_OK) return rv;
    const EVP_MD *md = DigestFor(ulAlgID);
    if (md == nullptr) return SAR_NOTSUPPORTYETERR;
    // The signer value is defined with SM3 only, so a public key with another hash is refused.
    if (phHash == nullptr || (pPubKey != nullptr && ulAlgID != SGD_SM3)) return SAR_INVALIDPARAMERR;
    // The identifier matters only together with a key; without one, pucID and ulIDLen are ignored
    // and not checked.
    if (pPubKey != nullptr &&
        (pPubKey->BitLen != 256 || ulIDLen > kMaxIdLength || (pucID == nullptr && ulIDLen != 0)))
        return SAR_INVALIDPARAMERR;
    // Owned locally until it moves into the handle entry, so the error returns below destroy the
    // state and no handle is made for it.
    auto digest = std::make_unique<DigestState>();
    digest->algorithm = ulAlgID;
    digest->ctx = EVP_MD_CTX_new();
    if (digest->ctx == nullptr || EVP_DigestInit_ex(digest->ctx, md, nullptr) != 1) return SAR_HASHERR;
    if (pPubKey != nullptr) {
        // A zero length selects the default identifier even when pucID is not null.
        bool defaultId = ulIDLen == 0;
        const uint8_t *id = defaultId ? reinterpret_cast<const uint8_t *>(kDefaultSm2Id) : pucID;
        if (!AddSignerValue(digest->ctx, *pPubKey, id, defaultId ? sizeof kDefaultSm2Id - 1 : ulIDLen))
            return SAR_HASHERR;
    }
    // Set only after the context is ready and Z, if wanted, is in it.
    digest->active = true;
    HandleEntry child;
    child.kind = HandleKind::kHash;
    child.parent = reinterpret_cast<uintptr_t>(hDev);
    child.store = entry->store;
    child.deviceId = entry->deviceId;
    child.plugGeneration = entry->plugGeneration;
    child.digest = std::move(digest);
    *phHash = AddHandle(std::move(child));
    return SAR_OK;
}

// Feeds the last or only piece and finishes in one call; data given earlier through
// SKF_DigestUpdate on the same handle counts towards the result.
SOFTSKF_EXPORT ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData,
                                       ULONG *pulHashLen) {
    ApiCall call("SKF_Digest");
    if (call.injected() != SAR_OK) return call.injected();
    DigestState *digest = nullptr;
    ULONG rv = ResolveDigest(hHash, &digest);
    if (rv != SAR_OK) return rv;
    return FinishDigest(digest, pbData, ulDataLen, pbHashData, pulHashLen);
}

// May be called repeatedly; the pieces hash as if joined in call order. An empty piece succeeds
// and changes nothing.
SOFTSKF_EXPORT ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen) {
    ApiCall call("SKF_DigestUpdate");
    if (call.injected() != SAR_OK) return call.injected();
    DigestState *digest = nullptr;
    ULONG rv = ResolveDigest(hHash, &digest);
    if (rv != SAR_OK) return rv;
    if (pbData == nullptr && ulDataLen != 0) return SAR_INVALIDPARAMERR;
    if (ulDataLen > 0 && EVP_DigestUpdate(digest->ctx, pbData, ulDataLen) != 1) return SAR_HASHERR;
    return SAR_OK;
}

// Passes no data, so the digest covers what was fed before, or just the initial state (with Z, if
// a key was given) when nothing was.
SOFTSKF_EXPORT ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen) {
    ApiCall call("SKF_DigestFinal");
    if (call.injected() != SAR_OK) return call.injected();
    DigestState *digest = nullptr;
    ULONG rv = ResolveDigest(hHash, &digest);
    if (rv != SAR_OK) return rv;
    return FinishDigest(digest, nullptr, 0, pHashData, pulHashLen);
}

}  // extern "C"
