// core/: the top of the module: the 68 exported entry points
// (entry_*.cpp), the function table and exports (exports.cpp, exports.map)
// and the library's lifecycle (library.cpp). core/ may include every folder
// of the module; no other folder includes core/.
//
// What every exported entry point shares: C linkage with default visibility
// (everything else in the module is hidden), the locks, the initialisation
// check and the end line.
//
// The locks. Calls on different tokens run at once; what they share is
// guarded by short locks, each token by its own:
// 1. The library lock (base/platform.h), a reader-writer lock. Exclusive:
//    C_Initialize, C_Finalize and C_GetSlotList (which rebinds the slots),
//    so that a C_Finalize waits for the calls in progress and nothing runs
//    beside it. Shared: every other call.
// 2. A token lock per slot (slots/token_locks.h), held for the call's work
//    on that slot: its sessions, its objects, its login, its device. A call
//    on a slot ID takes that slot's; a call on a session handle finds the
//    session's slot in the session table, takes the slot's lock and then
//    looks again (the session may have closed, and its handle gone to a
//    session of the other slot, meanwhile). Each slot's sessions and
//    objects are in lists of their own, so a call on one token never walks
//    another's. Records of another token are not found
//    (FindSession, FindObject, FindDeviceSlot look at HoldsToken).
// 3. The table locks (base/table_locks.h): the session and object handle
//    tables, the token loads' work areas, the SM1 key rows; held only
//    around the table's own reads and changes.
// 4. The trace writer's lock (base/append_writer.h), within a trace line.
// Always in that order, never the other way, and at most one lock of each
// kind: no call holds two token locks. A call that touches no token
// (C_GetInfo, C_GetFunctionList, ...) takes the library lock shared only or
// nothing. A call that learns its token was removed needs every slot at its
// end (SettleDeviceFaults): it lets its token and the shared lock go and
// takes the library lock exclusively (ENTRY_LOCK::HoldExclusively), then
// finds the library still initialised or leaves the slots as they are.
// The first entry in the child of a fork takes the library lock
// exclusively to drop the parent's state and makes the token and table
// locks anew (ForgetParentState). The device library is called from as
// many threads at once as there are tokens in use, never from two at once
// for one token; the faults its results report are each thread's own
// (device/device_faults.h).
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
#include "device/device_faults.h"
#include "mechanisms/operation_dispatch.h"
#include "slots/slot_registry.h"
#include "slots/token_locks.h"

// The exported functions: C linkage, and on Linux the only symbols of
// default visibility (on Windows the .def file lists the exports).
#if defined(_WIN32)
#define QZ_ENTRY_POINT extern "C"
#else
#define QZ_ENTRY_POINT extern "C" __attribute__((visibility("default")))
#endif

// What an entry point locks (see the lock design above): the library
// exclusively, the library shared with no token, the token of a slot ID, or
// the token of a session handle.
struct ON_LIBRARY_SHARED {};
struct ON_SLOT {
    CK_SLOT_ID slotID;
};
struct ON_SESSION {
    CK_SESSION_HANDLE hSession;
};

// Holds an entry point's locks for the lifetime of the guard; the default
// holds the library lock exclusively. The first entry in the child of a
// fork drops what the module held for the parent before anything uses it,
// so the call sees a module not initialised.
class ENTRY_LOCK {
public:
    ENTRY_LOCK();
    explicit ENTRY_LOCK(ON_LIBRARY_SHARED);
    explicit ENTRY_LOCK(ON_SLOT on);
    explicit ENTRY_LOCK(ON_SESSION on);
    ~ENTRY_LOCK();
    ENTRY_LOCK(const ENTRY_LOCK &) = delete;
    ENTRY_LOCK &operator=(const ENTRY_LOCK &) = delete;

    // Makes the calling thread's entry hold the library lock exclusively
    // (letting its token and shared lock go first); true when it held it so
    // from the start, false when another call may have run in between.
    static bool HoldExclusively();

private:
    void TakeShared();
    bool exclusive_ = false;
    CK_SLOT_ID token_ = 0;
    ENTRY_LOCK *outer_ = nullptr;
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
    bool rebind = true;
    if (device::DeviceRemovalNoted() && !ENTRY_LOCK::HoldExclusively()) rebind = CheckInitialized() == CKR_OK;
    rv = SettleDeviceFaults(rv, rebind);
    TraceLine("%s() end.[%s]\n", name, RvName(rv));
    return rv;
}
