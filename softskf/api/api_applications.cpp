// Application functions: list, open, close.
#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/key_cache.h"

using namespace softskf;

extern "C" {

// The handle is resolved before pulSize is looked at, so a bad handle is reported even when the
// pointer is null as well.
SOFTSKF_EXPORT ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize) {
    ApiCall call("SKF_EnumApplication");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hDev, HandleKind::kDevice, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<std::string> names;
    if (!CachedApplicationNames(*entry->store, device.id, &names)) return SAR_FAIL;
    // A null szAppName makes this a length query; the names are read even then, because the length
    // is worked out from them.
    return CopyNameList(names, szAppName, pulSize);
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName,
                                                HAPPLICATION *phApplication) {
    ApiCall call("SKF_OpenApplication");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hDev, HandleKind::kDevice, &entry, &device);
    if (rv != SAR_OK) return rv;
    std::string name;
    rv = ReadName(szAppName, kMaxApplicationNameLength, &name);
    // Only a bad length gets the application-specific code; a null name stays SAR_INVALIDPARAMERR.
    if (rv != SAR_OK) return rv == SAR_NAMELENERR ? SAR_APPLICATION_NAME_INVALID : rv;
    if (phApplication == nullptr) return SAR_INVALIDPARAMERR;
    ApplicationRecord app;
    Lookup found = CachedApplication(*entry->store, device.id, name, &app);
    if (found != Lookup::kFound) return found == Lookup::kMissing ? SAR_APPLICATION_NOT_EXISTS : SAR_FAIL;
    // The child takes its plug generation from the device handle, so it is tied to the same
    // plug-in as the handle it was opened from. It shares that handle's store and names hDev as
    // its parent.
    HandleEntry child;
    child.kind = HandleKind::kApplication;
    child.parent = reinterpret_cast<uintptr_t>(hDev);
    child.store = entry->store;
    child.deviceId = entry->deviceId;
    child.plugGeneration = entry->plugGeneration;
    child.applicationId = app.id;
    *phApplication = AddHandle(std::move(child));
    return SAR_OK;
}

// Goes straight to CloseHandleTree without ResolveHandle, so no check of the device's presence is
// made here before closing.
SOFTSKF_EXPORT ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
    ApiCall call("SKF_CloseApplication");
    if (call.injected() != SAR_OK) return call.injected();
    return CloseHandleTree(hApplication, HandleKind::kApplication) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

}  // extern "C"
