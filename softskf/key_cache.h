// In-memory cache of container key pairs of one store: the parsed public
// key and, once a verified user has needed it, the unsealed private key.
// Checked against SQLite's PRAGMA data_version at every use, so a change
// committed by another process empties it; this process's own changes
// empty it explicitly (InvalidateKeys). The caller holds LibraryMutex().
#pragma once

#include <map>
#include <utility>

#include "softskf/key_material.h"
#include "softskf/model.h"
#include "softskf/store.h"

namespace softskf {

struct CachedKeyPair {
    ULONG algorithm = 0;
    ULONG bits = 0;
    PkeyPtr publicKey;
    PkeyPtr privateKey;  // null until first unsealed
    KeyPairRecord record;
};

class ContainerKeyCache : public KeyCache {
  public:
    std::map<std::pair<int64_t, int>, CachedKeyPair> entries;
    int64_t dataVersion = -1;
};

// The key pair of a container (kSignUsage / kExchangeUsage), or null with
// *rv: SAR_KEYNOTFOUNTERR when there is none, SAR_FAIL on a store error.
CachedKeyPair *GetKeyPair(Store &store, int64_t containerId, int usage, ULONG *rv);
// The unsealed private key of a cached pair, unsealing it with appKey on
// first use. Null with *rv on failure.
EVP_PKEY *GetPrivateKey(CachedKeyPair &pair, const SecureBytes &appKey, int64_t containerId, int usage, ULONG *rv);
void InvalidateKeys(Store &store);
// Drops every unsealed private key of the store (after a logout).
void ForgetPrivateKeys(Store &store);

}  // namespace softskf
