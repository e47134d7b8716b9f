// The library's one lock, and what it does in the child of a fork.
//
// Every exported function runs under the lock (ApiCall, and the test
// controls take a LibraryLock). A fork handler registered when the library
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

#include <mutex>

namespace softskf {

std::mutex &LibraryMutex();

class LibraryLock {
public:
    LibraryLock();
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

}  // namespace softskf
