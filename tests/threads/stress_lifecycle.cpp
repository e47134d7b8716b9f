/*
 * Restarts the library at evenly spaced points of the run, keeping in step with the workers
 * through the counters of STRESS_RUN.
 */
#include "stress_lifecycle.h"

#include "tests/common/test_helpers.h"

CK_RV InitializeForThreads(CK_FUNCTION_LIST_PTR p11) {
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    return p11->C_Initialize(&args);
}

void RunLifecycle(STRESS_RUN &run, uint64_t rounds, uint64_t totalOperations) {
    for (uint64_t round = 1; round <= rounds && !run.abandoned.load(); round++) {
        // With 900 operations and 2 rounds, the restarts fall due at 300 and 600.
        const uint64_t due = totalOperations * round / (rounds + 1);
        run.AwaitLocked([&] { return run.figures.operations.load() >= due || run.AllFinished(); });
        // Raised before C_Finalize, so a worker that meets the finalized library already finds the
        // new round number.
        run.finalizesStarted++;
        CK_RV rv = run.p11->C_Finalize(nullptr);
        run.figures.calls++;
        if (rv != CKR_OK) run.Fault("lifecycle: C_Finalize answered " + test_helpers::CkrName(rv));
        run.AwaitForgottenHandles();
        rv = InitializeForThreads(run.p11);
        run.figures.calls++;
        if (rv != CKR_OK) {
            run.Fault("lifecycle: C_Initialize answered " + test_helpers::CkrName(rv));
            // Without a library there is nothing left to run, so the flag is set for the others as
            // well.
            run.abandoned = true;
            return;
        }
        run.initializesDone++;
        run.rounds++;
    }
}
