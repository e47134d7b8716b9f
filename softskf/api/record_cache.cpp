// Cached lookups of devices, applications and containers (see key_cache.h).
#include "softskf/api/key_cache.h"

namespace softskf {
namespace {

// The one shape of every cached lookup: the copy kept under key in one of the
// cache's maps when there is one; else load() from the store, and a record
// it finds is kept under key, then handed to index() for any second map that
// leads to it. A store without a cache, or one whose data_version could not
// be read (FreshCache gives null), loads every time and keeps nothing.
template <typename Map, typename Load, typename Index>
Lookup FindOrLoad(Store &store, Map StoreCache::*map, const typename Map::key_type &key,
                  typename Map::mapped_type *out, Load load, Index index) {
    StoreCache *cache = FreshCache(store);
    if (cache != nullptr) {
        auto found = (cache->*map).find(key);
        if (found != (cache->*map).end()) {
            *out = found->second;
            return Lookup::kFound;
        }
    }
    Lookup result = load();
    if (result == Lookup::kFound && cache != nullptr) {
        (cache->*map)[key] = *out;
        index(*cache, *out);
    }
    return result;
}

template <typename Map, typename Load>
Lookup FindOrLoad(Store &store, Map StoreCache::*map, const typename Map::key_type &key,
                  typename Map::mapped_type *out, Load load) {
    return FindOrLoad(store, map, key, out, load, [](StoreCache &, const typename Map::mapped_type &) {});
}

// A read by the model that always finds something (a name list, a sum;
// true when read) as a lookup: only a store error leaves it out of the
// cache.
Lookup Listed(bool read) {
    return read ? Lookup::kFound : Lookup::kError;
}

}  // namespace

Lookup CachedDevice(Store &store, int64_t id, DeviceRecord *device) {
    return FindOrLoad(
        store, &StoreCache::devices, id, device, [&] { return LoadDevice(store.db(), id, device); },
        [id](StoreCache &cache, const DeviceRecord &loaded) { cache.deviceIds[loaded.name] = id; });
}

// The name index leads to CachedDevice; a name it does not know yet is
// looked up by name and then kept under both.
Lookup CachedDeviceByName(Store &store, const std::string &name, DeviceRecord *device) {
    StoreCache *cache = FreshCache(store);
    if (cache != nullptr) {
        auto found = cache->deviceIds.find(name);
        if (found != cache->deviceIds.end()) return CachedDevice(store, found->second, device);
    }
    Lookup result = FindDevice(store.db(), name, device);
    if (result == Lookup::kFound && cache != nullptr) {
        cache->devices[device->id] = *device;
        cache->deviceIds[name] = device->id;
    }
    return result;
}

bool CachedApplicationNames(Store &store, int64_t deviceId, std::vector<std::string> *names) {
    return FindOrLoad(store, &StoreCache::applicationNames, deviceId, names, [&] {
               return Listed(ListApplicationNames(store.db(), deviceId, names));
           }) == Lookup::kFound;
}

Lookup CachedApplication(Store &store, int64_t deviceId, const std::string &name, ApplicationRecord *app) {
    return FindOrLoad(store, &StoreCache::applications, std::make_pair(deviceId, name), app,
                      [&] { return FindApplication(store.db(), deviceId, name, app); });
}

bool CachedContainerNames(Store &store, int64_t applicationId, std::vector<std::string> *names) {
    return FindOrLoad(store, &StoreCache::containerNames, applicationId, names, [&] {
               return Listed(ListContainerNames(store.db(), applicationId, names));
           }) == Lookup::kFound;
}

Lookup CachedContainer(Store &store, int64_t applicationId, const std::string &name,
                       ContainerRecord *container) {
    return FindOrLoad(
        store, &StoreCache::containers, std::make_pair(applicationId, name), container,
        [&] { return FindContainer(store.db(), applicationId, name, container); },
        [](StoreCache &cache, const ContainerRecord &loaded) { cache.containersById[loaded.id] = loaded; });
}

Lookup CachedContainerById(Store &store, int64_t id, ContainerRecord *container) {
    return FindOrLoad(store, &StoreCache::containersById, id, container,
                      [&] { return LoadContainer(store.db(), id, container); });
}

// Kept in place rather than copied out: a token's files are read one by one,
// each call looking its file up in the whole list.
const std::vector<FileContents> *CachedFiles(Store &store, int64_t applicationId,
                                             std::vector<FileContents> *loaded) {
    StoreCache *cache = FreshCache(store);
    if (cache != nullptr) {
        auto found = cache->files.find(applicationId);
        if (found != cache->files.end()) return &found->second;
    }
    if (!ListFiles(store.db(), applicationId, loaded)) return nullptr;
    if (cache == nullptr) return loaded;
    return &(cache->files[applicationId] = std::move(*loaded));
}

bool CachedUsedFileSpace(Store &store, int64_t deviceId, int64_t *bytes) {
    return FindOrLoad(store, &StoreCache::usedFileSpace, deviceId, bytes,
                      [&] { return Listed(UsedFileSpace(store.db(), deviceId, bytes)); }) == Lookup::kFound;
}

}  // namespace softskf
