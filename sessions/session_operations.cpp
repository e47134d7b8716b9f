/*
 * Manages what an operation slot owns: the state and its release function are set together,
 * matched by that function on reading, and let go together on replacement or at the end.
 */
#include "sessions/session_operations.h"

void KeepOperationState(SESSION_OPERATION *operation, void *state, OPERATION_RELEASE release) {
    ReleaseOperationState(operation);
    operation->state = state;
    operation->release = state != nullptr ? release : nullptr;
}

void *OperationState(const SESSION_OPERATION *operation, OPERATION_RELEASE release) {
    return operation->release == release ? operation->state : nullptr;
}

void ReleaseOperationState(SESSION_OPERATION *operation) {
    void *state = operation->state;
    OPERATION_RELEASE release = operation->release;
    // Cleared before the call, so the release function finds the slot already empty and the state
    // is released once.
    operation->state = nullptr;
    operation->release = nullptr;
    if (state != nullptr && release != nullptr) release(state);
}

void BeginOperation(SESSION_OPERATION *operation, const void *runner) {
    operation->running = true;
    operation->updated = false;
    operation->runner = runner;
}

void EndOperation(SESSION_OPERATION *operation) {
    ReleaseOperationState(operation);
    operation->running = false;
    operation->updated = false;
    operation->runner = nullptr;
    operation->keyRef = 0;
}
