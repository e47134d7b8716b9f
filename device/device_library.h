// device/: the module's one seam to the device: the loaded device library,
// its resolved function table and one wrapper per device function. device/
// includes only base/ and interface/ (the device interface contract).
//
// The device library: loaded at C_Initialize from the skf_library setting,
// every device function resolved (by ordinal where the platform has them,
// else by name) into one table, released at C_Finalize. Most functions are
// required: the library is refused without one. A few are optional: without
// one the module loses only the feature that needs it (device::FunctionReport
// says which), and the callers ask device::Resolved before they offer it. Only device/ includes the SKF
// declarations; the rest of the module calls the device through the wrappers in namespace `device`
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
// why (the path and the loader's words, or the missing required function's
// name). On success `reason` is empty, or notes the functions found by name
// rather than by ordinal, then the optional functions missing with what
// each costs ("device functions missing: SKF_GenRandom (no random
// numbers), ...").
CK_RV LoadDeviceLibrary(const char *path, char *reason, size_t reasonSize);

// Releases the library; the table is empty afterwards.
void UnloadDeviceLibrary();

// Forgets the library without unloading it, for the child of a fork: the
// table empties, so no device call is made with the parent's handles, and
// the library stays mapped (its unloading could run code that ends the
// parent's connections). A later LoadDeviceLibrary opens it again (the
// loader hands back the copy already mapped).
void ForgetDeviceLibrary();

// The resolved table; every member is null while no library is loaded, and
// an optional function the library lacks stays null.
const DEVICE_FUNCTIONS &DeviceFunctions();

namespace device {

// How a device function was found in the library.
enum class FunctionFound { kByOrdinal, kByName, kMissing };

// One row per device function, for a report of the device library (the
// doctor command): whether the module needs it, how the last load found it,
// and what the module does without it.
struct FunctionReport {
    const char *name;     // "SKF_GenRandom"
    bool required;        // a library without it is refused
    FunctionFound found;  // kMissing too while no library was found
    const char *cost;     // what is lost without it ("no random numbers"); null when required
    unsigned ordinal;     // looked for under it where libraries export by ordinal; 0: none
};

// The rows in SKF_FUNCTION_LIST order (`*count` of them), as the last
// LoadDeviceLibrary found the functions: also after one refused for a
// missing required function; all kMissing when the library itself could
// not be loaded. The rows are static: valid until the next load.
const FunctionReport *FunctionReports(size_t *count);

// Whether the loaded library gave the function, e.g.
// device::Resolved(&DEVICE_FUNCTIONS::SKF_GenRandom).
template <typename FUNCTION>
bool Resolved(FUNCTION DEVICE_FUNCTIONS::*function) {
    return DeviceFunctions().*function != nullptr;
}

}  // namespace device
