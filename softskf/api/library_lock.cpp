#include "softskf/api/library_lock.h"

#ifndef _WIN32
#include <pthread.h>
#endif

#include <map>
#include <new>
#include <utility>

#include "softskf/api/api_call.h"
#include "softskf/api/handles.h"
#include "softskf/api/library_store.h"
#include "softskf/api/security_state.h"

namespace softskf {
namespace {

// Set in the child of a fork; read and cleared under the lock.
bool gForked = false;
// Whether every fork since the inherited state was last dropped found the
// lock free (a child may fork again before its first call).
bool gInheritedWhole = true;

using DeviceMutexes = std::map<std::pair<std::string, int64_t>, std::shared_ptr<std::mutex>>;
// Never destroyed, like the library's lock.
DeviceMutexes *gDeviceMutexes = nullptr;

// Windows has no fork: there the lock is a plain mutex, nothing is ever
// inherited, and gForked stays false.
#ifndef _WIN32
void RenewLockInChild() {
    std::mutex &mutex = LibraryMutex();
    bool wasFree = mutex.try_lock();
    // A new lock in place of the copy, free whoever held it at the fork.
    new (&mutex) std::mutex;
    gInheritedWhole = gInheritedWhole && wasFree;
    gForked = true;
}

// The library is never unloaded (linked with -z nodelete), so the handler
// stays valid for the life of the process.
__attribute__((constructor)) void RegisterForkHandler() {
    pthread_atfork(nullptr, nullptr, RenewLockInChild);
}
#endif

void ForgetInheritedState(bool whole) {
    // The devices' locks start anew, free: one a thread of the parent held
    // would never be let go here. A table a call was changing is left, not
    // released.
    if (!whole)
        gDeviceMutexes = nullptr;
    else if (gDeviceMutexes != nullptr)
        for (auto &[device, mutex] : *gDeviceMutexes) new (mutex.get()) std::mutex;
    // The connections first: the handles hold the stores they were opened on.
    ForgetInheritedStores(whole);
    ForgetAllHandles(whole);
    ForgetAllSecurity(whole);
    ForgetInheritedCallRecords(whole);
}

}  // namespace

std::mutex &LibraryMutex() {
    // Never destroyed: applications reach the library from their exit
    // handlers (OpenSSL's PKCS#11 engine finalises the module at exit), after
    // the static destructors may already have run.
    static auto *mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<std::mutex> DeviceMutex(const std::string &storePath, int64_t deviceId) {
    if (gDeviceMutexes == nullptr) gDeviceMutexes = new DeviceMutexes;
    std::shared_ptr<std::mutex> &mutex = (*gDeviceMutexes)[{storePath, deviceId}];
    if (!mutex) mutex = std::make_shared<std::mutex>();
    return mutex;
}

LibraryLock::LibraryLock() : lock_(LibraryMutex()) {
    if (!gForked) return;
    bool whole = gInheritedWhole;
    gForked = false;
    gInheritedWhole = true;
    ForgetInheritedState(whole);
}

}  // namespace softskf
