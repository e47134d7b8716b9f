// In-memory cache of one store's records for the device library: devices,
// application and container lists, files with their bytes, and container key pairs with, once a
// verified user has needed it, the unsealed private key.
//
// Freshness: at the first use within each exported call, the cache reads
// the store's change counter (store/change_counter.h): counts that differ
// from those it was filled under empty it. While the counts are unequal (a
// commit in progress, or a writer that died within one) or unreadable, it
// reads SQLite's PRAGMA data_version instead, which changes when another
// connection has committed; a change empties the cache, and so does each
// switch between the two. This process's own writes to cached tables empty
// it explicitly (InvalidateCache, InvalidateFiles), and the counts they
// move leave it as it is. Only found records are cached. The
// caller holds LibraryMutex().
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "softskf/crypto/key_material.h"
#include "softskf/store/model.h"
#include "softskf/store/store.h"

namespace softskf {

struct CachedKeyPair {
    ULONG algorithm = 0;
    ULONG bits = 0;
    PkeyPtr publicKey;
    PkeyPtr privateKey;  // null until first unsealed
    KeyPairRecord record;
};

class StoreCache : public KeyCache {
public:
    ~StoreCache() override;
    void Clear();

    // What the cache was filled under: the change counts, or (when
    // byCounts is false) the data_version.
    bool byCounts = false;
    ChangeCounts counts;
    int64_t dataVersion = -1;
    uint64_t checkedCall = 0;  // the exported call that last checked
    sqlite3_stmt *dataVersionQuery = nullptr;
    std::map<std::pair<int64_t, int>, CachedKeyPair> keyPairs;
    std::map<int64_t, DeviceRecord> devices;
    std::map<std::string, int64_t> deviceIds;
    std::map<int64_t, std::vector<std::string>> applicationNames;
    std::map<std::pair<int64_t, std::string>, ApplicationRecord> applications;
    std::map<int64_t, std::vector<std::string>> containerNames;
    std::map<std::pair<int64_t, std::string>, ContainerRecord> containers;
    std::map<int64_t, ContainerRecord> containersById;
    std::map<int64_t, std::vector<FileContents>> files;  // by application
    std::map<int64_t, int64_t> usedFileSpace;            // by device
};

// The store's cache, emptied first when another process has committed
// since it was last checked (at most one check per exported call). Null
// when the store has no cache.
StoreCache *FreshCache(Store &store);
void InvalidateCache(Store &store);
// Drops the cached files and file space only (after a change to a file).
void InvalidateFiles(Store &store);

// The key pair of a container (kSignUsage / kExchangeUsage), or null with
// *rv: SAR_KEYNOTFOUNTERR when there is none, SAR_FAIL on a store error.
CachedKeyPair *GetKeyPair(Store &store, int64_t containerId, int usage, ULONG *rv);
// The unsealed private key of a cached pair, unsealing it with appKey on
// first use. Null with *rv on failure.
EVP_PKEY *GetPrivateKey(CachedKeyPair &pair, const SecureBytes &appKey, int64_t containerId, int usage,
                        ULONG *rv);
// Drops every unsealed private key of the store (after a logout).
void ForgetPrivateKeys(Store &store);

// Cached forms of the model's lookups (record_cache.cpp).
Lookup CachedDevice(Store &store, int64_t id, DeviceRecord *device);
Lookup CachedDeviceByName(Store &store, const std::string &name, DeviceRecord *device);
bool CachedApplicationNames(Store &store, int64_t deviceId, std::vector<std::string> *names);
Lookup CachedApplication(Store &store, int64_t deviceId, const std::string &name, ApplicationRecord *app);
bool CachedContainerNames(Store &store, int64_t applicationId, std::vector<std::string> *names);
Lookup CachedContainer(Store &store, int64_t applicationId, const std::string &name,
                       ContainerRecord *container);
Lookup CachedContainerById(Store &store, int64_t id, ContainerRecord *container);
// The application's files with their bytes, from the cache or read into
// *loaded (when the store has no cache); null on a store error.
const std::vector<FileContents> *CachedFiles(Store &store, int64_t applicationId,
                                             std::vector<FileContents> *loaded);
bool CachedUsedFileSpace(Store &store, int64_t deviceId, int64_t *bytes);

}  // namespace softskf
