// The software device library called directly in the test process, as a
// program that uses the device library beside the module calls it. The
// library is the module's own instance (the same file, loaded once), so the
// two share the software token's process-wide state: its open handles and
// the PINs verified on its devices.
#pragma once

#include <functional>
#include <string>

#include "interface/skf_api.h"

class DirectDevice {
public:
    // The software device library, or another build of it at `path`.
    explicit DirectDevice(const char *path = QZ_SOFTSKF_LIBRARY);
    ~DirectDevice();
    DirectDevice(const DirectDevice &) = delete;
    DirectDevice &operator=(const DirectDevice &) = delete;

    // Empty when the library and every function were found, else what was not.
    const std::string &error() const { return error_; }

    // Signs a few bytes with the signing key of a container of the device's
    // first application, without verifying a PIN: the device's answer, which
    // is SAR_OK only while a PIN verified earlier in this process still
    // holds. Every handle it opens is closed again.
    ULONG SignWithoutPin(const char *deviceName, const char *containerName);
    // The device's SKF_GetContainerType answer for the container into
    // *type; the device's result.
    ULONG ContainerType(const char *deviceName, const char *containerName, ULONG *type);
    // The library's test controls: its open handles of every kind, and the
    // release of its store (before the store's directory goes).
    ULONG OpenHandles();
    void ReleaseStore();

private:
    // Calls `use` with the container of the device's first application
    // opened; every handle it opens is closed again.
    ULONG WithContainer(const char *deviceName, const char *containerName,
                        const std::function<ULONG(HCONTAINER)> &use);

    void *library_ = nullptr;
    std::string error_;
    decltype(&SKF_ConnectDev) connectDev_ = nullptr;
    decltype(&SKF_DisConnectDev) disConnectDev_ = nullptr;
    decltype(&SKF_EnumApplication) enumApplication_ = nullptr;
    decltype(&SKF_OpenApplication) openApplication_ = nullptr;
    decltype(&SKF_CloseApplication) closeApplication_ = nullptr;
    decltype(&SKF_OpenContainer) openContainer_ = nullptr;
    decltype(&SKF_CloseContainer) closeContainer_ = nullptr;
    decltype(&SKF_RSASignData) rsaSignData_ = nullptr;
    decltype(&SKF_GetContainerType) getContainerType_ = nullptr;
    ULONG (*openHandles_)(ULONG kind) = nullptr;
    void (*releaseStore_)() = nullptr;
};
