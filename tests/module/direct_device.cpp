/*
 * Loads a device library at run time and calls it through function pointers looked up by name. The
 * constructor gathers lookup failures in one error string, and the calling methods test that
 * string before they use a pointer. Work on a container runs as a callback inside one helper,
 * which connects, opens, calls and closes again.
 */
#include "direct_device.h"

#include <vector>

#include "softskf/api/softskf_control.h"
#include "tests/common/test_platform.h"

namespace {

// Appends each missing name to the same string, so two failures read "SKF_ConnectDev,
// SKF_OpenContainer".
template <typename FUNCTION>
void Resolve(void *library, const char *name, FUNCTION *function, std::string *error) {
    *function = reinterpret_cast<FUNCTION>(test_helpers::FindSymbol(library, name));
    if (*function == nullptr) *error += std::string(error->empty() ? "" : ", ") + name;
}

}  // namespace

DirectDevice::DirectDevice(const char *path) {
    library_ = test_helpers::OpenLibrary(path, &error_);
    if (library_ == nullptr) return;
    Resolve(library_, "SKF_ConnectDev", &connectDev_, &error_);
    Resolve(library_, "SKF_DisConnectDev", &disConnectDev_, &error_);
    Resolve(library_, "SKF_EnumApplication", &enumApplication_, &error_);
    Resolve(library_, "SKF_OpenApplication", &openApplication_, &error_);
    Resolve(library_, "SKF_CloseApplication", &closeApplication_, &error_);
    Resolve(library_, "SKF_OpenContainer", &openContainer_, &error_);
    Resolve(library_, "SKF_CloseContainer", &closeContainer_, &error_);
    Resolve(library_, "SKF_RSASignData", &rsaSignData_, &error_);
    Resolve(library_, "SKF_GetContainerType", &getContainerType_, &error_);
    Resolve(library_, "softskf_test_open_handles", &openHandles_, &error_);
    Resolve(library_, "softskf_test_release_store", &releaseStore_, &error_);
}

DirectDevice::~DirectDevice() {
    if (library_ != nullptr) test_helpers::CloseLibrary(library_);
}

ULONG DirectDevice::WithContainer(const char *deviceName, const char *containerName,
                                  const std::function<ULONG(HCONTAINER)> &use) {
    if (!error_.empty()) return SAR_FAIL;
    // The library takes non-const character pointers, so the names are copied into writable
    // strings.
    std::string device = deviceName, container = containerName;
    DEVHANDLE connection = nullptr;
    ULONG rv = connectDev_(device.data(), &connection);
    if (rv != SAR_OK) return rv;
    char applications[256] = {};
    // Offers 255 of the 256 zeroed bytes, so the last one stays zero and ends the text.
    ULONG size = sizeof applications - 1;
    HAPPLICATION application = nullptr;
    HCONTAINER key = nullptr;
    rv = enumApplication_(connection, applications, &size);
    // The buffer holds names separated by zero bytes; read as a C string, it yields just the
    // first.
    if (rv == SAR_OK) rv = openApplication_(connection, applications, &application);
    if (rv == SAR_OK) rv = openContainer_(application, container.data(), &key);
    if (rv == SAR_OK) rv = use(key);
    // Closing runs innermost first, also after a failed step, and leaves rv with the first failure
    // or the callback's answer.
    if (key != nullptr) closeContainer_(key);
    if (application != nullptr) closeApplication_(application);
    disConnectDev_(connection);
    return rv;
}

ULONG DirectDevice::SignWithoutPin(const char *deviceName, const char *containerName) {
    return WithContainer(deviceName, containerName, [this](HCONTAINER key) {
        // The 15 bytes not listed are zero.
        BYTE data[20] = {0x51, 0x7a, 0x02, 0x9c, 0x33};
        std::vector<BYTE> signature(512);
        ULONG length = static_cast<ULONG>(signature.size());
        return rsaSignData_(key, data, sizeof data, signature.data(), &length);
    });
}

ULONG DirectDevice::ContainerType(const char *deviceName, const char *containerName, ULONG *type) {
    return WithContainer(deviceName, containerName,
                         [this, type](HCONTAINER key) { return getContainerType_(key, type); });
}

ULONG DirectDevice::OpenHandles() {
    // All bits set, so a failed load cannot pass for zero open handles.
    return error_.empty() ? openHandles_(SOFTSKF_HANDLE_ALL) : ~ULONG(0);
}

void DirectDevice::ReleaseStore() {
    if (error_.empty()) releaseStore_();
}
