// An unplug a test scheduled for a later call: at the start of the chosen
// exported call the named device leaves the store's present devices, as
// `softskf unplug` would make it, and the call goes on as it would on a
// device pulled out at that moment. The caller of each function holds
// the library lock (LibraryLock).
#pragma once

#include <stdint.h>

#include <string>

namespace softskf {

// Unplugs `deviceName` at the start of the call numbered `callNumber`
// (CurrentCallNumber() counting); 0 cancels.
void ScheduleUnplug(const std::string &deviceName, uint64_t callNumber);

// Called at the start of every exported call: carries out the unplug
// scheduled for this call, if any.
void UnplugIfScheduled(uint64_t callNumber);

void ForgetScheduledUnplug();

}  // namespace softskf
