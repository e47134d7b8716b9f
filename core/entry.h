// core/: the top of the module: the 68 exported entry points
// (entry_*.cpp), the function table and exports (exports.cpp, exports.map)
// and the library's lifecycle (library.cpp). core/ may include every folder
// of the module; no other folder includes core/.
//
// What every exported entry point shares: C linkage with default visibility
// (everything else in the module is hidden), the process-wide lock that
// serialises the calls, the initialisation check and the end line.
//
// The pattern of an entry point, in order: take the lock; begin line (also
// when not initialised); template dumps where the function has them; the
// initialisation check; the argument checks (CKR_ARGUMENTS_BAD); one core
// call; the detail line on CKR_OK; the end line naming the result; return
// that same result.
#pragma once

#include "base/cryptoki.h"
#include "base/platform.h"
#include "base/trace.h"
#include "core/library.h"
#include "mechanisms/operation_dispatch.h"
#include "slots/slot_registry.h"

// The exported functions: C linkage, and on Linux the only symbols of
// default visibility (on Windows the .def file lists the exports).
#if defined(_WIN32)
#define QZ_ENTRY_POINT extern "C"
#else
#define QZ_ENTRY_POINT extern "C" __attribute__((visibility("default")))
#endif

// Holds the entry lock for the lifetime of the guard. The first entry in
// the child of a fork drops what the module held for the parent before
// anything uses it, so the call sees a module not initialised.
struct ENTRY_LOCK {
    ENTRY_LOCK() {
        PlatformLockEntry();
        if (PlatformFirstEntryAfterFork()) ForgetParentState();
    }
    ~ENTRY_LOCK() { PlatformUnlockEntry(); }
    ENTRY_LOCK(const ENTRY_LOCK &) = delete;
    ENTRY_LOCK &operator=(const ENTRY_LOCK &) = delete;
};

// CKR_OK while the library is initialised, else CKR_CRYPTOKI_NOT_INITIALIZED.
CK_RV CheckInitialized();

// The initialisation check followed by one argument check: the first
// failure, or CKR_OK.
inline CK_RV CheckEntry(bool argumentsBad) {
    CK_RV rv = CheckInitialized();
    if (rv == CKR_OK && argumentsBad) rv = CKR_ARGUMENTS_BAD;
    return rv;
}

// CheckEntry for a call on an operation in progress (not its init): when
// the call's arguments are refused, the session's operation of `kind` ends,
// as any other failure of the call ends it.
inline CK_RV CheckOperationEntry(CK_SESSION_HANDLE hSession, OPERATION_KIND kind, bool argumentsBad) {
    CK_RV rv = CheckEntry(argumentsBad);
    if (rv == CKR_ARGUMENTS_BAD) EndSessionOperation(hSession, kind);
    return rv;
}

// A pointer that must not be null when its length is not 0.
inline bool MissingBuffer(const void *pointer, CK_ULONG length) {
    return pointer == nullptr && length != 0;
}

// Settles the result against the faults the device reported during the
// call (SettleDeviceFaults), writes "<name>() end.[<result>]" and hands the
// result back.
inline CK_RV EndEntry(const char *name, CK_RV rv) {
    rv = SettleDeviceFaults(rv);
    TraceLine("%s() end.[%s]\n", name, RvName(rv));
    return rv;
}
