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

CK_RV GetLibraryInfo(CK_INFO_PTR pInfo);
