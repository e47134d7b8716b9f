// The table of handles the library hands out. A handle is an opaque number,
// never reused within the process, so a stale handle is always recognised.
// Each handle has a parent (device > application > container; key and hash
// handles hang off a device) and closing a handle closes everything under
// it. The caller holds LibraryMutex().
#pragma once

#include <stdint.h>

#include <memory>

#include "interface/skf_api.h"
#include "softskf/api/operation_state.h"
#include "softskf/store/model.h"
#include "softskf/store/store.h"

namespace softskf {

enum class HandleKind : ULONG { kDevice = 0, kApplication = 1, kContainer = 2, kKey = 3, kHash = 4 };

struct HandleEntry {
    HandleKind kind = HandleKind::kDevice;
    uintptr_t parent = 0;
    std::shared_ptr<Store> store;
    int64_t deviceId = 0;
    int64_t plugGeneration = 0;  // of the device when it was connected
    int64_t applicationId = 0;
    int64_t containerId = 0;
    bool authenticated = false;  // device handles: SKF_DevAuth succeeded
    std::unique_ptr<CipherState> cipher;
    std::unique_ptr<DigestState> digest;
};

// Adds an entry and returns its handle.
HANDLE AddHandle(HandleEntry &&entry);
// The entry of a live handle of that kind, or null.
HandleEntry *FindHandle(HANDLE handle, HandleKind kind);
// Closes the handle and all handles under it; false when it is not a live
// handle of that kind.
bool CloseHandleTree(HANDLE handle, HandleKind kind);
// Number of open handles of a kind (SOFTSKF_HANDLE_* value; 0xFF all).
ULONG CountOpenHandles(ULONG kind);
// For the child of a fork: no handle of the parent stays open. A whole
// table is released; one a call was changing at the fork is left, not
// released. Handle numbers go on from where they were, so a parent's handle
// is never one of the child's.
void ForgetAllHandles(bool whole);

// Loads the handle's device and checks that it is still the one that was
// connected: present, same plug generation. SAR_DEVICE_REMOVED otherwise.
ULONG CheckDeviceLive(const HandleEntry &entry, DeviceRecord *device);

}  // namespace softskf
