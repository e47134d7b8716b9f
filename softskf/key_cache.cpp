/*
 * Serves container key pairs from a per-store map and loads a pair from the database on its first
 * use. GetKeyPair parses the public key, and GetPrivateKey later unseals the private key into the
 * same entry.
 */
#include "softskf/key_cache.h"

namespace softskf {
namespace {

ContainerKeyCache *FreshCache(Store &store) {
    auto *cache = static_cast<ContainerKeyCache *>(store.cache());
    if (cache == nullptr) return nullptr;
    int64_t version = store.DataVersion();
    // An entry pointer handed out earlier dangles after this clear, so a caller must not keep one
    // across another GetKeyPair.
    if (version != cache->dataVersion) {
        cache->entries.clear();
        cache->dataVersion = version;
    }
    return cache;
}

}  // namespace

CachedKeyPair *GetKeyPair(Store &store, int64_t containerId, int usage, ULONG *rv) {
    ContainerKeyCache *cache = FreshCache(store);
    if (cache == nullptr) {
        *rv = SAR_FAIL;
        return nullptr;
    }
    auto key = std::make_pair(containerId, usage);
    auto found = cache->entries.find(key);
    if (found != cache->entries.end()) {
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
    // Nodes of a std::map do not move, so the pointer survives later insertions.
    return &cache->entries.emplace(key, std::move(pair)).first->second;
}

EVP_PKEY *GetPrivateKey(CachedKeyPair &pair, const SecureBytes &appKey, int64_t containerId, int usage, ULONG *rv) {
    // Once the key is cached, appKey is not looked at.
    if (!pair.privateKey) pair.privateKey = UnsealPrivateKey(pair.record, appKey, containerId, usage);
    *rv = pair.privateKey ? SAR_OK : SAR_FAIL;
    return pair.privateKey.get();
}

void InvalidateKeys(Store &store) {
    auto *cache = static_cast<ContainerKeyCache *>(store.cache());
    if (cache != nullptr) cache->entries.clear();
}

void ForgetPrivateKeys(Store &store) {
    auto *cache = static_cast<ContainerKeyCache *>(store.cache());
    if (cache == nullptr) return;
    // Record and public key stay, so the next GetPrivateKey can unseal again without a database
    // read.
    for (auto &[key, pair] : cache->entries) pair.privateKey.reset();
}

}  // namespace softskf
