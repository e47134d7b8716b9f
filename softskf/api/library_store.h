// The store the device library works on: the one named by the environment
// at the time of the call (see store/store_path.h), opened once per process
// and path. Handles keep a reference to the store they were opened on.
#pragma once

#include <memory>

#include "interface/skf_api.h"
#include "softskf/store/store.h"

namespace softskf {

// The current store, or null with *rv set (SAR_FAIL when it cannot be
// opened). The caller holds LibraryMutex().
std::shared_ptr<Store> CurrentStore(ULONG *rv);

// Drops the current store: the next CurrentStore opens it anew, and the
// store closes once no handle uses it either. The caller holds
// LibraryMutex().
void ReleaseCurrentStore();

// For the child of a fork: the stores the parent opened are not used here;
// the next CurrentStore opens the store anew. When the inherited state is
// whole (no call was using a connection at the fork), each inherited
// connection is closed (Store::CloseInheritedConnection says why that is
// needed and what it leaves to the parent); otherwise they are left open,
// unused, and leaked.
void ForgetInheritedStores(bool whole);

}  // namespace softskf
