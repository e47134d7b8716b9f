/*
 * Remembers which PINs were verified, per store path and device, then per application, together
 * with the application key. GrantPin writes this state, and the query functions read it through
 * Find, which compares the recorded plug generation with the device record passed in. Callers must
 * therefore pass a freshly checked record, since an old one would be judged by its old generation.
 */
#include "softskf/api/security_state.h"

#include <map>
#include <utility>

namespace softskf {
namespace {

struct ApplicationSecurity {
    bool user = false;
    bool admin = false;
    SecureBytes appKey;
};

struct DeviceSecurity {
    int64_t plugGeneration = 0;
    std::map<int64_t, ApplicationSecurity> applications;
};

using DeviceKey = std::pair<std::string, int64_t>;

using SecurityStates = std::map<DeviceKey, DeviceSecurity>;

// Never destroyed: applications reach the library from their exit handlers
// (OpenSSL's PKCS#11 engine finalises the module at exit), after the static
// destructors may already have run.
SecurityStates *gStates = nullptr;

// Built on first use, and again after ForgetAllSecurity has dropped the pointer.
SecurityStates &States() {
    if (gStates == nullptr) gStates = new SecurityStates;
    return *gStates;
}

// The state of the device as it is now: a state from before an unplug is
// dropped on sight.
const ApplicationSecurity *Find(const std::string &storePath, const DeviceRecord &device,
                                int64_t applicationId) {
    auto found = States().find(DeviceKey(storePath, device.id));
    if (found == States().end()) return nullptr;
    // Erasing the whole device entry drops the grants of all its applications at once, so plugging
    // the device back in does not revive them. The pointer returned below lasts only until the
    // entry is erased.
    if (found->second.plugGeneration != device.plugGeneration || !device.present) {
        States().erase(found);
        return nullptr;
    }
    auto app = found->second.applications.find(applicationId);
    return app == found->second.applications.end() ? nullptr : &app->second;
}

}  // namespace

void GrantPin(const std::string &storePath, const DeviceRecord &device, int64_t applicationId, ULONG pinType,
              const SecureBytes &appKey) {
    DeviceSecurity &state = States()[DeviceKey(storePath, device.id)];
    // A new entry starts at generation 0. If the device is at 3 and the entry at 2, the grants
    // from generation 2 go before the new one is added.
    if (state.plugGeneration != device.plugGeneration) {
        state.applications.clear();
        state.plugGeneration = device.plugGeneration;
    }
    ApplicationSecurity &app = state.applications[applicationId];
    // The flags add up: verifying the admin PIN after the user PIN leaves both set.
    if (pinType == USER_TYPE) app.user = true;
    if (pinType == ADMIN_TYPE) app.admin = true;
    app.appKey = appKey;
}

bool RightsAllow(const std::string &storePath, const DeviceRecord &device, int64_t applicationId,
                 ULONG rights) {
    if (rights == SECURE_ANYONE_ACCOUNT) return true;
    const ApplicationSecurity *app = Find(storePath, device, applicationId);
    if (app == nullptr) return false;
    // One matching bit is enough: rights with both bits set pass when only the user PIN is
    // verified. Rights with neither bit are refused.
    return ((rights & SECURE_USER_ACCOUNT) != 0 && app->user) ||
           ((rights & SECURE_ADM_ACCOUNT) != 0 && app->admin);
}

const SecureBytes *UserAppKey(const std::string &storePath, const DeviceRecord &device,
                              int64_t applicationId) {
    const ApplicationSecurity *app = Find(storePath, device, applicationId);
    // An admin grant stores a key too, so the user flag, not the presence of a key, decides here.
    if (app == nullptr || !app->user) return nullptr;
    return &app->appKey;
}

bool PinVerified(const std::string &storePath, const DeviceRecord &device, int64_t applicationId,
                 ULONG pinType) {
    const ApplicationSecurity *app = Find(storePath, device, applicationId);
    if (app == nullptr) return false;
    // Every type other than USER_TYPE is answered from the admin flag.
    return pinType == USER_TYPE ? app->user : app->admin;
}

void ClearDeviceSecurity(const std::string &storePath, int64_t deviceId) {
    States().erase(DeviceKey(storePath, deviceId));
}

void ClearAllSecurity() {
    States().clear();
}

void ForgetAllSecurity(bool whole) {
    if (whole)
        ClearAllSecurity();
    else
        gStates = nullptr;
}

}  // namespace softskf
