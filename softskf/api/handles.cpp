#include "softskf/api/handles.h"

#include <map>
#include <vector>

#include "softskf/api/key_cache.h"

namespace softskf {
namespace {

using HandleTable = std::map<uintptr_t, HandleEntry>;

// Never destroyed: applications reach the library from their exit handlers
// (OpenSSL's PKCS#11 engine finalises the module at exit), after the static
// destructors may already have run.
HandleTable *gTable = nullptr;

HandleTable &Table() {
    if (gTable == nullptr) gTable = new HandleTable;
    return *gTable;
}

// Handles start well away from 0 and small integers, and advance by 16 so
// that an off-by-one pointer is never a valid handle.
uintptr_t NextHandleValue() {
    static uintptr_t next = 0x5f0000;
    next += 16;
    return next;
}

}  // namespace

HANDLE AddHandle(HandleEntry &&entry) {
    uintptr_t value = NextHandleValue();
    Table().emplace(value, std::move(entry));
    // A handle is the entry's number, never a pointer to anything.
    return reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
}

HandleEntry *FindHandle(HANDLE handle, HandleKind kind) {
    auto found = Table().find(reinterpret_cast<uintptr_t>(handle));
    if (found == Table().end() || found->second.kind != kind) return nullptr;
    return &found->second;
}

bool CloseHandleTree(HANDLE handle, HandleKind kind) {
    if (FindHandle(handle, kind) == nullptr) return false;
    std::vector<uintptr_t> doomed = {reinterpret_cast<uintptr_t>(handle)};
    // Children always have larger values than their parents, so one pass
    // in ascending order collects the whole subtree.
    for (auto &[value, entry] : Table()) {
        for (size_t i = 0; i < doomed.size(); ++i) {
            if (entry.parent == doomed[i]) {
                doomed.push_back(value);
                break;
            }
        }
    }
    for (uintptr_t value : doomed) Table().erase(value);
    return true;
}

ULONG CountOpenHandles(ULONG kind) {
    ULONG count = 0;
    for (const auto &[value, entry] : Table())
        if (kind == 0xFF || static_cast<ULONG>(entry.kind) == kind) ++count;
    return count;
}

void ForgetAllHandles(bool whole) {
    if (whole)
        Table().clear();
    else
        gTable = nullptr;
}

ULONG CheckDeviceLive(const HandleEntry &entry, DeviceRecord *device) {
    Lookup found = CachedDevice(*entry.store, entry.deviceId, device);
    if (found == Lookup::kError) return SAR_FAIL;
    if (found == Lookup::kMissing || !device->present || device->plugGeneration != entry.plugGeneration)
        return SAR_DEVICE_REMOVED;
    return SAR_OK;
}

}  // namespace softskf
