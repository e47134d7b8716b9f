#include "softskf/api/scheduled_unplug.h"

#include "softskf/api/key_cache.h"
#include "softskf/api/library_store.h"
#include "softskf/store/model.h"

namespace softskf {
namespace {

// Never destroyed, like the library's other tables: calls come from exit
// handlers after static destructors.
std::string &UnplugDevice() {
    static auto *name = new std::string;
    return *name;
}

uint64_t gUnplugAtCall = 0;

}  // namespace

void ScheduleUnplug(const std::string &deviceName, uint64_t callNumber) {
    UnplugDevice() = deviceName;
    gUnplugAtCall = callNumber;
}

void UnplugIfScheduled(uint64_t callNumber) {
    if (gUnplugAtCall == 0 || callNumber != gUnplugAtCall) return;
    gUnplugAtCall = 0;
    ULONG rv = SAR_OK;
    std::shared_ptr<Store> store = CurrentStore(&rv);
    if (!store) return;
    SetDevicePresent(store->db(), UnplugDevice(), false);
    InvalidateCache(*store);
}

void ForgetScheduledUnplug() {
    gUnplugAtCall = 0;
}

}  // namespace softskf
