// The library's lock, the devices' own locks, and what they do in the child
// of a fork.
//
// Every exported function runs under the library lock (ApiCall, and the test
// controls take a LibraryLock): it guards what the devices share, the handle
// table, the store's one SQLite connection and its cache of records and
// keys, the verified-PIN state and the test controls' records. The work of
// a call that needs none of these, a private key's signature or a new key
// pair, runs without it under the device's own lock (ApiCall::OnDevice), so
// that calls on different devices compute at once while each device still
// does one such piece of work at a time, as a token's chip does. The two
// are never held together: a call lets the library lock go before it takes
// its device's lock and takes the library lock again after it let the
// device's go. A paused call (softskf_test_pause_at_call) waits without
// the library lock too. A fork handler registered when the library
// is loaded makes the lock free anew in the child, whose copy may be held by
// a thread of the parent that does not exist there, and records whether it
// was free at the fork: then no call was part way through changing the
// library's tables, and the copies the child inherited are whole.
//
// The first LibraryLock taken in the child drops what the process inherited
// before anything uses it: the parent's handles (a parent's handle given in
// the child is an invalid handle), the verified-PIN state, the call records
// of the test controls and the store connections (see
// ForgetInheritedStores). Whole copies are released (secrets are wiped as
// they go); copies a call was changing at the fork are left untouched, and
// leaked, since releasing them could follow broken links.
//
// The handler takes no lock before the fork: the library is called from
// inside the caller's own lock (the PKCS#11 module holds its entry lock
// around every device call and takes it in its own fork handler), and a
// handler of ours that held this lock while the caller's handler waited for
// the caller's lock could deadlock against a call in progress.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

namespace softskf {

std::mutex &LibraryMutex();

class LibraryLock {
public:
    LibraryLock();
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;

    // Lets the lock go for a while and takes it again; between the two the
    // caller touches nothing the lock guards.
    void Unlock() { lock_.unlock(); }
    void Relock() { lock_.lock(); }

private:
    std::unique_lock<std::mutex> lock_;
};

// The own lock of the device `deviceId` of the store at `storePath`, made
// at its first use and kept (a device's lock is shared by all its handles).
// The caller holds LibraryMutex().
std::shared_ptr<std::mutex> DeviceMutex(const std::string &storePath, int64_t deviceId);

}  // namespace softskf
