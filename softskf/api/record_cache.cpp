// Cached lookups of devices, applications and containers (see key_cache.h).
#include "softskf/api/key_cache.h"

namespace softskf {

Lookup CachedDevice(Store &store, int64_t id, DeviceRecord *device) {
    StoreCache *cache = FreshCache(store);
    if (cache != nullptr) {
        auto found = cache->devices.find(id);
        if (found != cache->devices.end()) {
            *device = found->second;
            return Lookup::kFound;
        }
    }
    Lookup result = LoadDevice(store.db(), id, device);
    if (result == Lookup::kFound && cache != nullptr) {
        cache->devices[id] = *device;
        cache->deviceIds[device->name] = id;
    }
    return result;
}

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
    StoreCache *cache = FreshCache(store);
    if (cache != nullptr) {
        auto found = cache->applicationNames.find(deviceId);
        if (found != cache->applicationNames.end()) {
            *names = found->second;
            return true;
        }
    }
    if (!ListApplicationNames(store.db(), deviceId, names)) return false;
    if (cache != nullptr) cache->applicationNames[deviceId] = *names;
    return true;
}

Lookup CachedApplication(Store &store, int64_t deviceId, const std::string &name, ApplicationRecord *app) {
    StoreCache *cache = FreshCache(store);
    auto key = std::make_pair(deviceId, name);
    if (cache != nullptr) {
        auto found = cache->applications.find(key);
        if (found != cache->applications.end()) {
            *app = found->second;
            return Lookup::kFound;
        }
    }
    Lookup result = FindApplication(store.db(), deviceId, name, app);
    if (result == Lookup::kFound && cache != nullptr) cache->applications[key] = *app;
    return result;
}

bool CachedContainerNames(Store &store, int64_t applicationId, std::vector<std::string> *names) {
    StoreCache *cache = FreshCache(store);
    if (cache != nullptr) {
        auto found = cache->containerNames.find(applicationId);
        if (found != cache->containerNames.end()) {
            *names = found->second;
            return true;
        }
    }
    if (!ListContainerNames(store.db(), applicationId, names)) return false;
    if (cache != nullptr) cache->containerNames[applicationId] = *names;
    return true;
}

Lookup CachedContainer(Store &store, int64_t applicationId, const std::string &name, ContainerRecord *container) {
    StoreCache *cache = FreshCache(store);
    auto key = std::make_pair(applicationId, name);
    if (cache != nullptr) {
        auto found = cache->containers.find(key);
        if (found != cache->containers.end()) {
            *container = found->second;
            return Lookup::kFound;
        }
    }
    Lookup result = FindContainer(store.db(), applicationId, name, container);
    if (result == Lookup::kFound && cache != nullptr) cache->containers[key] = *container;
    return result;
}

}  // namespace softskf
