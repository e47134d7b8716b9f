#include "softskf/api/api_call.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>
#include <thread>

#include "softskf/api/process_kill.h"
#include "softskf/api/scheduled_unplug.h"
#include "softskf/store/store.h"

namespace softskf {
namespace {

struct PendingFault {
    ULONG callsLeft = 0;  // the call that brings this to 0 fails
    ULONG code = SAR_OK;
    ULONG failures = 1;  // how many calls in a row fail from there
};

using CallCounts = std::map<std::string, ULONG, std::less<>>;
using PendingFaults = std::map<std::string, PendingFault, std::less<>>;

// Keyed by function name; std::less<> lets a lookup by C string allocate
// nothing once the name is in the map. Never destroyed: applications reach
// the library from their exit handlers (OpenSSL's PKCS#11 engine finalises
// the module at exit), after the static destructors may already have run.
CallCounts *gCounts = nullptr;
PendingFaults *gFaults = nullptr;

CallCounts &Counts() {
    if (gCounts == nullptr) gCounts = new CallCounts;
    return *gCounts;
}

PendingFaults &Faults() {
    if (gFaults == nullptr) gFaults = new PendingFaults;
    return *gFaults;
}

// A pause a test asked for: the call of that function that brings callsLeft
// to 0 waits while the marker file it makes exists.
struct PendingPause {
    std::string function;
    ULONG callsLeft = 0;
    std::string marker;
};

PendingPause *gPause = nullptr;

// Makes the marker file, then waits until the test removes it.
void PauseUntilReleased(const std::string &marker) {
    if (FILE *made = std::fopen(marker.c_str(), "w")) std::fclose(made);
    std::error_code error;
    while (std::filesystem::exists(marker, error) && !error)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

uint64_t gCallNumber = 0;
// The exported call (counted like gCallNumber) that kills the process; 0
// for none.
uint64_t gKillAtCall = 0;

}  // namespace

uint64_t CurrentCallNumber() {
    return gCallNumber;
}

ApiCall::ApiCall(const char *functionName) {
    ++gCallNumber;
    // A process killed here stops as a power cut or a kill would stop it:
    // before this call does anything, after every earlier call is done.
    if (gKillAtCall != 0 && gCallNumber == gKillAtCall) KillThisProcess();
    UnplugIfScheduled(gCallNumber);
    std::string_view name(functionName);
    if (gPause != nullptr && gPause->function == name && --gPause->callsLeft == 0) {
        std::string marker = gPause->marker;
        delete gPause;
        gPause = nullptr;
        // The wait holds no lock: calls on other devices go on meanwhile.
        lock_.Unlock();
        PauseUntilReleased(marker);
        lock_.Relock();
    }
    auto count = Counts().find(name);
    if (count == Counts().end()) count = Counts().emplace(std::string(name), 0).first;
    ++count->second;
    if (Faults().empty()) return;
    auto fault = Faults().find(name);
    if (fault == Faults().end()) return;
    if (--fault->second.callsLeft == 0) {
        injected_ = fault->second.code;
        if (--fault->second.failures == 0)
            Faults().erase(fault);
        else
            fault->second.callsLeft = 1;
    }
}

ApiCall::~ApiCall() {
    Store::EndQuietCommit();
}

ULONG CallCount(const std::string &functionName) {
    auto found = Counts().find(functionName);
    return found == Counts().end() ? 0 : found->second;
}

void ScheduleFault(const std::string &functionName, ULONG nth, ULONG count, ULONG code) {
    if (nth == 0 || count == 0) {
        Faults().erase(functionName);
        return;
    }
    Faults()[functionName] = PendingFault{nth, code, count};
}

void ScheduleKill(ULONG nth) {
    gKillAtCall = nth == 0 ? 0 : gCallNumber + nth;
}

void SchedulePause(const std::string &functionName, ULONG nth, const std::string &marker) {
    delete gPause;
    gPause = nth == 0 ? nullptr : new PendingPause{functionName, nth, marker};
}

void ForgetCallRecords() {
    Counts().clear();
    Faults().clear();
    SchedulePause("", 0, "");
    gKillAtCall = 0;
    ForgetScheduledUnplug();
}

void ForgetInheritedCallRecords(bool whole) {
    if (whole) {
        ForgetCallRecords();
        return;
    }
    gCounts = nullptr;
    gFaults = nullptr;
    gPause = nullptr;
    gKillAtCall = 0;
}

}  // namespace softskf
