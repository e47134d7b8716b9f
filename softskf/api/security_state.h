// The process-wide security state of each device: which PINs of which
// application have been verified, and the application key a verified PIN
// unsealed. Like a powered token, it outlives handles: it stays until
// SKF_ClearSecureState, until the device is unplugged (its plug generation
// changes), or until the process ends. The caller holds LibraryMutex().
#pragma once

#include <stdint.h>

#include <string>

#include "interface/skf_api.h"
#include "softskf/crypto/secure_bytes.h"
#include "softskf/store/model.h"

namespace softskf {

void GrantPin(const std::string &storePath, const DeviceRecord &device, int64_t applicationId, ULONG pinType,
              const SecureBytes &appKey);
// True when the rights (SECURE_*_ACCOUNT bits) allow access now.
bool RightsAllow(const std::string &storePath, const DeviceRecord &device, int64_t applicationId,
                 ULONG rights);
// The application key when the user PIN is verified, else null.
const SecureBytes *UserAppKey(const std::string &storePath, const DeviceRecord &device,
                              int64_t applicationId);
bool PinVerified(const std::string &storePath, const DeviceRecord &device, int64_t applicationId,
                 ULONG pinType);
void ClearDeviceSecurity(const std::string &storePath, int64_t deviceId);
void ClearAllSecurity();
// For the child of a fork: no PIN the parent verified counts here. A whole
// state is cleared (its keys wiped); one a call was changing at the fork is
// left, not released.
void ForgetAllSecurity(bool whole);

}  // namespace softskf
