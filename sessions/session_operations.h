// The operations a session has in progress: one slot per kind of operation,
// as Cryptoki allows one of each kind at a time. The session table knows
// nothing of what an operation does: the floor that starts one
// (mechanisms/ for the cryptographic operations, objects/ for a search)
// leaves in the slot what carries it out, the key it was given, its state
// and the function that releases that state. Ending the operation, and
// closing its session, release the state through that function.
#pragma once

#include "base/cryptoki.h"

enum OPERATION_KIND {
    OPERATION_FIND,
    OPERATION_ENCRYPT,
    OPERATION_DECRYPT,
    OPERATION_DIGEST,
    OPERATION_SIGN,
    OPERATION_SIGN_RECOVER,
    OPERATION_VERIFY,
    OPERATION_VERIFY_RECOVER,
    OPERATION_KIND_COUNT,
};

// Releases an operation's state; also tells, for whoever reads the state,
// what kind of state it is (OperationState).
typedef void (*OPERATION_RELEASE)(void *state);

struct SESSION_OPERATION {
    bool running;
    // Whether a part of the operation's data has gone in through an update
    // call (for the floor that started it: a one-shot call no longer fits
    // the operation then).
    bool updated;
    // What carries the operation out, for the floor that started it (the
    // mechanism's row of a cryptographic operation); opaque here.
    const void *runner;
    // The deviceRef of the key the operation's init was given, for what
    // runs on the device; 0 for none.
    CK_ULONG keyRef;
    // The operation's state, owned by the slot, and what releases it; both
    // null while it holds none.
    void *state;
    OPERATION_RELEASE release;
};

// Keeps `state` as the operation's state, released with `release`, in place
// of (and releasing) any state the operation held.
void KeepOperationState(SESSION_OPERATION *operation, void *state, OPERATION_RELEASE release);

// The operation's state when it was kept with `release`, else null: a
// reader never takes one kind of state for another.
void *OperationState(const SESSION_OPERATION *operation, OPERATION_RELEASE release);

// Releases the operation's state (if any); the operation goes on.
void ReleaseOperationState(SESSION_OPERATION *operation);

// Marks the operation as running, carried out by `runner`, no update run.
void BeginOperation(SESSION_OPERATION *operation, const void *runner);

// Ends the operation: its state released, its slot empty.
void EndOperation(SESSION_OPERATION *operation);
