/*
 * Keeps one process-wide library handle and its function table. A load drops the previous library,
 * resolves the names into a local table and publishes that table only when it is complete, so
 * DeviceFunctions shows either every function or none.
 */
#include "device/device_library.h"

#include <stdio.h>
#include <string.h>

#include "base/platform.h"

namespace {
DEVICE_FUNCTIONS deviceFunctions;
PLATFORM_LIBRARY deviceLibrary = nullptr;
}  // namespace

CK_RV LoadDeviceLibrary(const char *path, char *reason, size_t reasonSize) {
    // Runs before the new load is tried, so a failed load leaves the previous library released
    // too.
    UnloadDeviceLibrary();
    char loaderReason[256];
    PLATFORM_LIBRARY library = PlatformLoadLibrary(path, loaderReason, sizeof loaderReason);
    if (library == nullptr) {
        snprintf(reason, reasonSize, "device library %s cannot be loaded: %s", path, loaderReason);
        return CKR_GENERAL_ERROR;
    }
    DEVICE_FUNCTIONS resolved = {};
    // Keeps the first name not found, in list order, for the reason text.
    const char *missing = nullptr;
#define DEVICE_FUNCTION_RESOLVE(name, params)                                                \
    resolved.name = reinterpret_cast<decltype(&::name)>(PlatformFindSymbol(library, #name)); \
    if (resolved.name == nullptr && missing == nullptr) missing = #name;
    SKF_FUNCTION_LIST(DEVICE_FUNCTION_RESOLVE)
#undef DEVICE_FUNCTION_RESOLVE
    if (missing != nullptr) {
        PlatformUnloadLibrary(library);
        snprintf(reason, reasonSize, "device library %s lacks the function %s", path, missing);
        return CKR_GENERAL_ERROR;
    }
    deviceFunctions = resolved;
    deviceLibrary = library;
    return CKR_OK;
}

void UnloadDeviceLibrary() {
    // Emptied before the unload, so the table keeps no pointer into unmapped code.
    deviceFunctions = DEVICE_FUNCTIONS{};
    PlatformUnloadLibrary(deviceLibrary);
    deviceLibrary = nullptr;
}

void ForgetDeviceLibrary() {
    deviceFunctions = DEVICE_FUNCTIONS{};
    deviceLibrary = nullptr;
}

const DEVICE_FUNCTIONS &DeviceFunctions() {
    return deviceFunctions;
}
