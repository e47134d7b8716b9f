/*
 * Counts calls per function name and can make a chosen later call report a given error code. The
 * ApiCall constructor takes the library mutex before it touches either table, and the function
 * that built it must then test injected() itself. CallCount, ScheduleFault and ForgetCallRecords
 * take no lock, so their caller must hold LibraryMutex.
 */
#include "softskf/api_call.h"

#include <map>

namespace softskf {
namespace {

struct PendingFault {
    ULONG callsLeft = 0;  // the call that brings this to 0 fails
    ULONG code = SAR_OK;
};

std::map<std::string, ULONG> &Counts() {
    static std::map<std::string, ULONG> counts;
    return counts;
}

std::map<std::string, PendingFault> &Faults() {
    static std::map<std::string, PendingFault> faults;
    return faults;
}

}  // namespace

std::mutex &LibraryMutex() {
    static std::mutex mutex;
    return mutex;
}

ApiCall::ApiCall(const char *functionName) : lock_(LibraryMutex()) {
    std::string name(functionName);
    ++Counts()[name];
    auto fault = Faults().find(name);
    if (fault == Faults().end()) return;
    // Scheduled with nth 3, callsLeft goes 3, 2, 1, 0, so the third call from then on gets the
    // code. Erasing the entry makes the fault fire once.
    if (--fault->second.callsLeft == 0) {
        injected_ = fault->second.code;
        Faults().erase(fault);
    }
}

ULONG CallCount(const std::string &functionName) {
    auto found = Counts().find(functionName);
    return found == Counts().end() ? 0 : found->second;
}

void ScheduleFault(const std::string &functionName, ULONG nth, ULONG code) {
    if (nth == 0) {
        Faults().erase(functionName);
        return;
    }
    Faults()[functionName] = PendingFault{nth, code};
}

void ForgetCallRecords() {
    Counts().clear();
    Faults().clear();
}

}  // namespace softskf
