// api/: libsoftskf.so itself. The exported SKF functions (api_*.cpp) and
// test-control functions (softskf_control.h; softskf.map lists what is
// exported), and what only the library needs: the call (this header) and
// its lock (library_lock.h), the handle table and the operation state its key and hash handles own, the
// process's verified-PIN state, the store named by the environment and the
// cache of its records and keys. May include store/, crypto/ and
// interface/skf_api.h; nothing in store/, crypto/ or cli/ includes api/.
//
// What every exported SKF function does first: take the library's lock
// (library_lock.h), count the call, and apply a fault that a test asked
// for. Work on one device that needs nothing the library lock guards runs
// under that device's own lock instead (OnDevice).
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

#include "interface/skf_api.h"
#include "softskf/api/library_lock.h"

// Marks the functions the library exports (the version script lists them
// too; everything else is hidden). On Windows SKF_APP.def alone names the
// exports.
#ifdef _WIN32
#define SOFTSKF_EXPORT
#else
#define SOFTSKF_EXPORT __attribute__((visibility("default")))
#endif

namespace softskf {

class ApiCall {
public:
    explicit ApiCall(const char *functionName);
    // Counts the end of a commit that wrote nothing (Store::EndQuietCommit)
    // before the lock is let go.
    ~ApiCall();
    ApiCall(const ApiCall &) = delete;
    ApiCall &operator=(const ApiCall &) = delete;

    // The code a test made this call fail with, or SAR_OK.
    ULONG injected() const { return injected_; }

    // Runs `work` under the lock of the device `deviceId` of the store at
    // `storePath` with the library lock let go, and takes the library lock
    // again before it returns what `work` returned. `work` touches nothing
    // the library lock guards (no handle entry, store, cache or PIN state:
    // what it needs it was given as its own copies or references), and what
    // the caller found under the lock before may have changed after.
    template <typename WORK>
    auto OnDevice(const std::string &storePath, int64_t deviceId, WORK work) {
        std::shared_ptr<std::mutex> device = DeviceMutex(storePath, deviceId);
        lock_.Unlock();
        struct RELOCK {
            LibraryLock &lock;
            ~RELOCK() { lock.Relock(); }
        } relock{lock_};
        std::lock_guard<std::mutex> hold(*device);
        return work();
    }

private:
    LibraryLock lock_;
    ULONG injected_ = SAR_OK;
};

// Number of the exported call in progress (counts every exported call).
uint64_t CurrentCallNumber();

// Test control; the caller holds LibraryMutex().
ULONG CallCount(const std::string &functionName);
void ScheduleFault(const std::string &functionName, ULONG nth, ULONG count, ULONG code);
void ScheduleKill(ULONG nth);
void SchedulePause(const std::string &functionName, ULONG nth, const std::string &marker);
void ForgetCallRecords();
// For the child of a fork: the call records start anew (the counts are of
// this process's calls). Records a call was changing at the fork are left,
// not released.
void ForgetInheritedCallRecords(bool whole);

}  // namespace softskf
