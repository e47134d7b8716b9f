// The test-control functions declared in softskf_control.h.
#include <string.h>

#include "softskf/api/api_call.h"
#include "softskf/api/handles.h"
#include "softskf/api/key_cache.h"
#include "softskf/api/library_store.h"
#include "softskf/api/scheduled_unplug.h"
#include "softskf/api/security_state.h"
#include "softskf/api/softskf_control.h"

using namespace softskf;

namespace {

bool ValidKind(ULONG kind) {
    // The kinds run from 0 to 4 without a gap, so one comparison covers them; 5 is refused, 0xFF
    // accepted.
    return kind <= SOFTSKF_HANDLE_HASH || kind == SOFTSKF_HANDLE_ALL;
}

}  // namespace

extern "C" {

SOFTSKF_EXPORT ULONG softskf_test_open_handles(ULONG kind) {
    LibraryLock lock;
    return ValidKind(kind) ? CountOpenHandles(kind) : 0;
}

SOFTSKF_EXPORT ULONG softskf_test_call_count(const char *functionName) {
    LibraryLock lock;
    if (functionName == nullptr) return 0;
    return CallCount(functionName);
}

SOFTSKF_EXPORT void softskf_test_fail_call(const char *functionName, ULONG nth, ULONG code) {
    LibraryLock lock;
    if (functionName == nullptr) return;
    ScheduleFault(functionName, nth, 1, code);
}

SOFTSKF_EXPORT void softskf_test_fail_calls(const char *functionName, ULONG nth, ULONG count, ULONG code) {
    LibraryLock lock;
    if (functionName == nullptr) return;
    ScheduleFault(functionName, nth, count, code);
}

SOFTSKF_EXPORT void softskf_test_kill_at_call(ULONG nth) {
    LibraryLock lock;
    ScheduleKill(nth);
}

SOFTSKF_EXPORT void softskf_test_pause_at_call(const char *functionName, ULONG nth, const char *markerPath) {
    LibraryLock lock;
    if (functionName == nullptr || markerPath == nullptr) {
        SchedulePause("", 0, "");
        return;
    }
    SchedulePause(functionName, nth, markerPath);
}

SOFTSKF_EXPORT void softskf_test_unplug_at_call(const char *deviceName, ULONG nth) {
    LibraryLock lock;
    // Zero has to be caught here: added to the current number it would name the current call
    // instead of cancelling.
    if (deviceName == nullptr || nth == 0) {
        ForgetScheduledUnplug();
        return;
    }
    // Turns the relative count into an absolute call number: with the current call at 7, nth 1
    // gives 8. UnplugIfScheduled fires only on an exact match.
    ScheduleUnplug(deviceName, CurrentCallNumber() + nth);
}

SOFTSKF_EXPORT ULONG softskf_test_set_present(const char *deviceName, BOOL present) {
    LibraryLock lock;
    if (deviceName == nullptr) return SAR_INVALIDPARAMERR;
    ULONG rv = SAR_OK;
    std::shared_ptr<Store> store = CurrentStore(&rv);
    if (!store) return rv;
    Lookup result = SetDevicePresent(store->db(), deviceName, present != FALSE);
    // This write goes through the store's own connection, which does not change the data_version
    // that connection reads, so the cached device records must be dropped by hand. That happens
    // before the result is examined, whatever it is.
    InvalidateCache(*store);
    if (result == Lookup::kMissing) return SAR_INVALIDPARAMERR;
    return result == Lookup::kFound ? SAR_OK : SAR_FAIL;
}

SOFTSKF_EXPORT void softskf_test_reset(void) {
    LibraryLock lock;
    ForgetCallRecords();
    ClearAllSecurity();
    ULONG rv = SAR_OK;
    std::shared_ptr<Store> store = CurrentStore(&rv);
    // Unsealed keys live in the store's cache, outside the security state cleared above, so they
    // are dropped separately. A store that cannot be opened is passed over, as the function has no
    // result to report it with.
    if (store) ForgetPrivateKeys(*store);
}

SOFTSKF_EXPORT void softskf_test_release_store(void) {
    LibraryLock lock;
    ReleaseCurrentStore();
}

}  // extern "C"
