// PIN functions. A verified PIN enters the process-wide security state of
// the device (security_state.h); wrong PINs lower the stored retry count.
#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/api/key_cache.h"
#include "softskf/api/security_state.h"

using namespace softskf;

namespace {

// The retry count is an optional output, so a null pointer is skipped and not treated as an error.
void ReportRetries(ULONG *pulRetryCount, ULONG remaining) {
    if (pulRetryCount != nullptr) *pulRetryCount = remaining;
}

}  // namespace

extern "C" {

// Checks a PIN and, if it is right, records it so that later file and key calls in this process
// pass their access checks. Errors found before VerifyPin is called, such as a bad handle or PIN
// type, leave *pulRetryCount unwritten.
SOFTSKF_EXPORT ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                          ULONG *pulRetryCount) {
    ApiCall call("SKF_VerifyPIN");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    PinText pin;
    // A PIN that ReadPin refuses never reaches VerifyPin, so it is not counted as a wrong attempt.
    rv = ReadPin(szPIN, &pin.value);
    if (rv != SAR_OK) return rv;
    // Starts at 0 so that the count reported below is defined even if VerifyPin fails without
    // setting it.
    ULONG remaining = 0;
    SecureBytes appKey;
    rv = VerifyPin(entry->store->db(), entry->applicationId, ulPINType, pin.value, true, &remaining, &appKey);
    ReportRetries(pulRetryCount, remaining);
    // Only a successful check grants access. The application key obtained from VerifyPin is handed
    // over here; ResolveForUser later needs such a key for generating and signing.
    if (rv == SAR_OK) GrantPin(entry->store->path(), device, entry->applicationId, ulPINType, appKey);
    return rv;
}

// Replaces a PIN after the old one has been given. It does not call GrantPin, so a successful
// change does not by itself log the caller in; that takes SKF_VerifyPIN.
SOFTSKF_EXPORT ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                                          LPSTR szNewPin, ULONG *pulRetryCount) {
    ApiCall call("SKF_ChangePIN");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    PinText oldPin, newPin;
    // Both PINs are read before the store is touched, so an unacceptable new PIN does not cost an
    // attempt on the old one. The first failure decides the result.
    if ((rv = ReadPin(szOldPin, &oldPin.value)) != SAR_OK ||
        (rv = ReadPin(szNewPin, &newPin.value)) != SAR_OK)
        return rv;
    ULONG remaining = 0;
    rv = ChangePin(entry->store->db(), entry->applicationId, ulPINType, oldPin.value, newPin.value, true,
                   &remaining);
    ReportRetries(pulRetryCount, remaining);
    return rv;
}

// Sets a new user PIN on the strength of the administrator PIN. No PIN type is passed, as the two
// roles are fixed by the parameters. Like SKF_ChangePIN, it grants no access itself.
SOFTSKF_EXPORT ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                           ULONG *pulRetryCount) {
    ApiCall call("SKF_UnblockPIN");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    PinText adminPin, newPin;
    // As in SKF_ChangePIN, the new PIN is checked for form before the administrator PIN is tried.
    if ((rv = ReadPin(szAdminPIN, &adminPin.value)) != SAR_OK ||
        (rv = ReadPin(szNewUserPIN, &newPin.value)) != SAR_OK)
        return rv;
    ULONG remaining = 0;
    rv = UnblockPin(entry->store->db(), entry->applicationId, adminPin.value, newPin.value, true, &remaining);
    ReportRetries(pulRetryCount, remaining);
    return rv;
}

// Reports the retry limits of one PIN without needing any PIN. The record is loaded from the
// database on each call, so the count includes attempts already stored there. All three outputs
// are required and are written only after the record has been found.
SOFTSKF_EXPORT ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType,
                                           ULONG *pulMaxRetryCount, ULONG *pulRemainRetryCount,
                                           BOOL *pbDefaultPin) {
    ApiCall call("SKF_GetPINInfo");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hApplication, HandleKind::kApplication, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr || pbDefaultPin == nullptr)
        return SAR_INVALIDPARAMERR;
    PinRecord pin;
    Lookup found = LoadPin(entry->store->db(), entry->applicationId, ulPINType, &pin);
    // A missing PIN record has its own result, while other load failures become SAR_FAIL.
    if (found != Lookup::kFound) return found == Lookup::kMissing ? SAR_USER_PIN_NOT_INITIALIZED : SAR_FAIL;
    *pulMaxRetryCount = pin.maxRetries;
    *pulRemainRetryCount = pin.remainingRetries;
    *pbDefaultPin = FALSE;  // there is no default PIN: init always sets both
    return SAR_OK;
}

// Withdraws verified PINs. Neither call below is given the application id, so the effect is not
// confined to the application of this handle: it covers the device's security state and the
// store's private keys.
SOFTSKF_EXPORT ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
    ApiCall call("SKF_ClearSecureState");
    if (call.injected() != SAR_OK) return call.injected();
    // Only the entry is looked up, as its store and device id are enough here and no device record
    // is needed.
    HandleEntry *entry = FindHandle(hApplication, HandleKind::kApplication);
    if (entry == nullptr) return SAR_INVALIDHANDLEERR;
    ClearDeviceSecurity(entry->store->path(), entry->deviceId);
    // Clearing the PIN state alone would leave unsealed private keys in the key cache, so they are
    // dropped as well.
    ForgetPrivateKeys(*entry->store);
    return SAR_OK;
}

}  // extern "C"
