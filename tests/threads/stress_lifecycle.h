// The thread that finalizes and re-initializes the library while the
// workers run: `rounds` times, each when the workers have together done
// their share of the operations (after 1/(rounds+1), 2/(rounds+1), ... of
// them), C_Finalize; then, once every running worker has met the finalized
// library and dropped its handles, C_Initialize again.
#pragma once

#include <cstdint>

#include "stress_run.h"

// C_Initialize with CKF_OS_LOCKING_OK and no mutex callbacks, as an
// application that calls from several threads initializes.
CK_RV InitializeForThreads(CK_FUNCTION_LIST_PTR p11);

void RunLifecycle(STRESS_RUN &run, uint64_t rounds, uint64_t totalOperations);
