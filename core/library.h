// The module-wide lifecycle: the `initialized` flag, the resets of
// C_Initialize and the releases of C_Finalize, and the library information.
#pragma once

#include <stddef.h>

#include "base/cryptoki.h"

extern CK_ULONG initialized;

// Loads the device library named by the settings (which C_Initialize has
// just read; a fault in them fails here), then resets slots, sessions and
// objects, and binds the devices present (a device list that fails leaves
// the slots unbound, and the initialisation goes on). On failure nothing
// stays loaded and `reason` says why.
CK_RV InitializeLibrary(char *reason, size_t reasonSize);

// Releases objects, sessions and slots, then the device library.
CK_RV FinalizeLibrary();

// In the child of a fork, the module's state is the parent's copy: its
// sessions and their logins, its objects and the parent's device
// connections. This drops it all and leaves the module not initialised:
// the device library's table is forgotten first, so that releasing the
// records makes no device call with the parent's handles (the library stays
// loaded: unloading it could end connections that are the parent's), and
// the memory is then released as C_Finalize releases it, wiping the kept
// security officer's PIN and secret keys.
void ForgetParentState();

CK_RV GetLibraryInfo(CK_INFO_PTR pInfo);
