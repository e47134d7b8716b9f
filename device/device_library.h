// device/: the module's one seam to the device: the loaded device library,
// its resolved function table and one wrapper per device function. device/
// includes only base/ and interface/ (the device interface contract).
//
// The device library: loaded at C_Initialize from the skf_library setting,
// every device function resolved by name into one table, released at
// C_Finalize. Only device/ includes the SKF declarations; the rest of the
// module calls the device through the wrappers in namespace `device`
// (device/device_calls.h).
#pragma once

#include <stddef.h>

#include "base/cryptoki.h"
#include "interface/skf_api.h"

// One pointer per device function, named as the function.
struct DEVICE_FUNCTIONS {
// A member name cannot be parenthesised.
#define DEVICE_FUNCTION_MEMBER(name, params) decltype(&::name) name;  // NOLINT(bugprone-macro-parentheses)
    SKF_FUNCTION_LIST(DEVICE_FUNCTION_MEMBER)
#undef DEVICE_FUNCTION_MEMBER
};

// Loads the library at `path` and resolves every function. On failure
// nothing stays loaded, the result is CKR_GENERAL_ERROR and `reason` says
// why (the path and the loader's words, or the missing function's name).
CK_RV LoadDeviceLibrary(const char *path, char *reason, size_t reasonSize);

// How the last LoadDeviceLibrary found each device function, one row per
// function in the order of SKF_FUNCTION_LIST (kept after a failed load, for
// a program that reports on the library): the ordinal it is looked for
// under where libraries export by ordinal (0: it has none), and whether it
// was found by that ordinal, by its name, or not at all. All rows read
// "not found" when the library itself could not be loaded.
enum DEVICE_FUNCTION_FOUND { DEVICE_FUNCTION_NOT_FOUND, DEVICE_FUNCTION_BY_ORDINAL, DEVICE_FUNCTION_BY_NAME };
struct DEVICE_FUNCTION_LOOKUP {
    const char *name;
    unsigned ordinal;
    DEVICE_FUNCTION_FOUND found;
};
const DEVICE_FUNCTION_LOOKUP *DeviceFunctionLookups(size_t *count);

// Releases the library; the table is empty afterwards.
void UnloadDeviceLibrary();

// Forgets the library without unloading it, for the child of a fork: the
// table empties, so no device call is made with the parent's handles, and
// the library stays mapped (its unloading could run code that ends the
// parent's connections). A later LoadDeviceLibrary opens it again (the
// loader hands back the copy already mapped).
void ForgetDeviceLibrary();

// The resolved table; every member is null while no library is loaded.
const DEVICE_FUNCTIONS &DeviceFunctions();
