// The library-level entry points: C_Initialize, C_Finalize, C_GetInfo.
#include <stdio.h>

#include "base/settings.h"
#include "core/entry.h"
#include "core/library.h"

namespace {

// All four mutex callbacks, or none, may be given.
bool SomeMutexCallbacksMissing(const CK_C_INITIALIZE_ARGS *args) {
    // Each comparison counts as 0 or 1, so the sum runs from 0 to 4. With only CreateMutex and
    // DestroyMutex set it is 2, and the function returns true.
    int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
    return given != 0 && given != 4;
}

}  // namespace

QZ_ENTRY_POINT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    ENTRY_LOCK lock;
    // The settings are read anew at every initialisation, before its first
    // trace line, so that all of its lines go to the configured file.
    if (initialized == 0) LoadSettings();
    TraceLine("C_Initialize() begin.\n");
    const CK_C_INITIALIZE_ARGS *args = static_cast<const CK_C_INITIALIZE_ARGS *>(pInitArgs);
    CK_RV rv = CKR_ARGUMENTS_BAD;
    if (args != nullptr && args->pReserved != nullptr) {
        TraceLine(
            "C_Initialize() end.[%s]: For this version of Cryptoki, the value of pReserved obtained must be "
            "NULL_PTR.\n",
            RvName(rv));
        return rv;
    }
    if (args != nullptr && SomeMutexCallbacksMissing(args)) {
        TraceLine(
            "C_Initialize() end.[%s]: some, but not all, of the supplied function pointers are "
            "non-NULL_PTR.\n",
            RvName(rv));
        return rv;
    }
    if (initialized != 0) return EndEntry("C_Initialize", CKR_CRYPTOKI_ALREADY_INITIALIZED);
    char reason[SETTINGS_REASON_MAX + 1024] = "";
    rv = InitializeLibrary(reason, sizeof reason);
    if (rv == CKR_OK) initialized = 1;
    // A failure says why; a success may say how the device functions were
    // found, when some were not where they were looked for first, and which
    // optional ones are missing with what each costs.
    if (reason[0] != '\0') {
        rv = SettleDeviceFaults(rv);
        TraceLine("C_Initialize() end.[%s]: %s.\n", RvName(rv), reason);
        return rv;
    }
    return EndEntry("C_Initialize", rv);
}

QZ_ENTRY_POINT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    ENTRY_LOCK lock;
    TraceLine("C_Finalize() begin.\n");
    if (pReserved != nullptr) {
        CK_RV rv = CKR_ARGUMENTS_BAD;
        TraceLine(
            "C_Finalize() end.[%s]: For this version, The pReserved parameter should be set to NULL_PTR.\n",
            RvName(rv));
        return rv;
    }
    // A library never initialised, or finalised already, has nothing to
    // release; the argument check comes first, as in C_Initialize.
    CK_RV rv = CheckInitialized();
    if (rv == CKR_OK) rv = FinalizeLibrary();
    if (rv == CKR_OK) initialized = 0;
    return EndEntry("C_Finalize", rv);
}

QZ_ENTRY_POINT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    ENTRY_LOCK lock(ON_LIBRARY_SHARED{});
    TraceLine("C_GetInfo() begin.\n");
    CK_RV rv = CheckEntry(pInfo == nullptr);
    if (rv == CKR_OK) rv = GetLibraryInfo(pInfo);
    return EndEntry("C_GetInfo", rv);
}
