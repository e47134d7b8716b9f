/*
 * Keeps a store's records and parsed keys in the StoreCache attached to it and decides, once per
 * exported call, whether they may still be used. FreshCache has StillFresh compare the store's
 * present change marks with those the cache was filled under, and clears it on a difference.
 * GetKeyPair then serves or loads a pair, and GetPrivateKey unseals its private half into that
 * same entry. The pointers they return lead into the cache, so clearing it ends their life.
 */
#include "softskf/api/key_cache.h"

#include "softskf/api/api_call.h"

namespace softskf {
namespace {

// The statement is prepared once and kept in the cache; -1 reports a failed prepare or step.
int64_t ReadDataVersion(Store &store, StoreCache *cache) {
    if (cache->dataVersionQuery == nullptr &&
        sqlite3_prepare_v2(store.db(), "PRAGMA data_version", -1, &cache->dataVersionQuery, nullptr) !=
            SQLITE_OK)
        return -1;
    int64_t version = -1;
    if (sqlite3_step(cache->dataVersionQuery) == SQLITE_ROW)
        version = sqlite3_column_int64(cache->dataVersionQuery, 0);
    // Reset at once: a statement left open would hold a read transaction.
    sqlite3_reset(cache->dataVersionQuery);
    return version;
}

}  // namespace

StoreCache::~StoreCache() {
    sqlite3_finalize(dataVersionQuery);
}

// Leaves the freshness marks and the prepared statement alone: StillFresh has already stored the
// new marks when FreshCache calls this.
void StoreCache::Clear() {
    keyPairs.clear();
    devices.clear();
    deviceIds.clear();
    applicationNames.clear();
    applications.clear();
    containerNames.clear();
    containers.clear();
    containersById.clear();
    files.clear();
    usedFileSpace.clear();
}

namespace {

// True when the cache may be kept: no other process has committed since it
// was filled. Switches between the two ways of knowing empty it.
bool StillFresh(Store &store, StoreCache *cache, bool *usable) {
    *usable = true;
    ChangeCounts counts;
    // Unequal counts, say begun 8 and ended 7, fall through to data_version.
    if (store.ReadChanges(&counts) && counts.begun == counts.ended) {
        // This process's own commits leave it: their callers drop what they
        // changed (InvalidateCache, InvalidateFiles).
        bool same =
            cache->byCounts && (counts == cache->counts || store.OnlyOwnChanges(cache->counts, counts));
        cache->byCounts = true;
        cache->counts = counts;
        return same;
    }
    int64_t version = ReadDataVersion(store, cache);
    if (version < 0) {
        *usable = false;
        return false;
    }
    // After a spell under counts the stored version is not what the cache was filled under, so
    // even 5 against 5 is no match.
    bool same = !cache->byCounts && version == cache->dataVersion;
    cache->byCounts = false;
    cache->dataVersion = version;
    return same;
}

}  // namespace

StoreCache *FreshCache(Store &store) {
    auto *cache = static_cast<StoreCache *>(store.cache());
    if (cache == nullptr) return nullptr;
    uint64_t call = CurrentCallNumber();
    if (cache->checkedCall == call) return cache;
    bool usable = false;
    if (!StillFresh(store, cache, &usable)) cache->Clear();
    // checkedCall stays unset here, so the next lookup in the same call tries again.
    if (!usable) return nullptr;
    cache->checkedCall = call;
    return cache;
}

void InvalidateFiles(Store &store) {
    auto *cache = static_cast<StoreCache *>(store.cache());
    if (cache == nullptr) return;
    cache->files.clear();
    cache->usedFileSpace.clear();
}

void InvalidateCache(Store &store) {
    auto *cache = static_cast<StoreCache *>(store.cache());
    if (cache != nullptr) cache->Clear();
}

CachedKeyPair *GetKeyPair(Store &store, int64_t containerId, int usage, ULONG *rv) {
    StoreCache *cache = FreshCache(store);
    if (cache == nullptr) {
        *rv = SAR_FAIL;
        return nullptr;
    }
    auto key = std::make_pair(containerId, usage);
    auto found = cache->keyPairs.find(key);
    if (found != cache->keyPairs.end()) {
        *rv = SAR_OK;
        return &found->second;
    }
    CachedKeyPair pair;
    Lookup lookup = LoadKeyPair(store.db(), containerId, usage, &pair.record);
    if (lookup != Lookup::kFound) {
        *rv = lookup == Lookup::kMissing ? SAR_KEYNOTFOUNTERR : SAR_FAIL;
        return nullptr;
    }
    pair.algorithm = pair.record.algorithm;
    pair.bits = pair.record.bits;
    pair.publicKey = ParsePublicKey(pair.record.publicDer);
    if (!pair.publicKey) {
        *rv = SAR_FAIL;
        return nullptr;
    }
    *rv = SAR_OK;
    // Map nodes do not move on insertion, so pairs handed out earlier stay valid.
    return &cache->keyPairs.emplace(key, std::move(pair)).first->second;
}

// appKey matters only while the private key is null; afterwards the kept key is returned whatever
// appKey holds, until ForgetPrivateKeys or a clear drops it.
EVP_PKEY *GetPrivateKey(CachedKeyPair &pair, const SecureBytes &appKey, int64_t containerId, int usage,
                        ULONG *rv) {
    if (!pair.privateKey) pair.privateKey = UnsealPrivateKey(pair.record, appKey, containerId, usage);
    *rv = pair.privateKey ? SAR_OK : SAR_FAIL;
    return pair.privateKey.get();
}

void ForgetPrivateKeys(Store &store) {
    auto *cache = static_cast<StoreCache *>(store.cache());
    if (cache == nullptr) return;
    // The sealed record stays, so the next GetPrivateKey can unseal again without reading the
    // store.
    for (auto &[key, pair] : cache->keyPairs) pair.privateKey.reset();
}

}  // namespace softskf
