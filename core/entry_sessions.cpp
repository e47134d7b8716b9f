// The session entry points.
#include "core/entry.h"
#include "sessions/session_table.h"
#include "sessions/token_random.h"
#include "sessions/token_sessions.h"

// Opens, closes and describes sessions, and serves the random number calls made on them.
// C_OpenSession hands out the handle that the session calls then take. What a call names decides
// its lock: a slot ID locks on the slot, a session handle on the session, and the two calls with a
// fixed answer share the library lock. The first failing check sets rv, the later steps are
// skipped, and the return goes through EndEntry while the lock is still held.
QZ_ENTRY_POINT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                                   CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) {
    ENTRY_LOCK lock(ON_SLOT{slotID});
    TraceLine("C_OpenSession() begin.\nslotID: %lu  flags: %lu\n", static_cast<unsigned long>(slotID),
              static_cast<unsigned long>(flags));
    // CheckInitialized stands here in place of CheckEntry, so that the null test of phSession can
    // come after the flag test.
    CK_RV rv = CheckInitialized();
    // PKCS #11 demands the serial bit (4) in every request. With flags 2, CKF_RW_SESSION alone,
    // the call ends here, even if phSession is null too; with flags 6 it goes on.
    if (rv == CKR_OK && (flags & CKF_SERIAL_SESSION) == 0) rv = CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (rv == CKR_OK && phSession == nullptr) rv = CKR_ARGUMENTS_BAD;
    if (rv == CKR_OK) rv = OpenTokenSession(slotID, flags, pApplication, Notify, phSession);
    // The handle is there to read only after success; on failure phSession may be null.
    if (rv == CKR_OK)
        TraceLine("C_OpenSession(): session handle: %lu.\n", static_cast<unsigned long>(*phSession));
    return EndEntry("C_OpenSession", rv);
}

QZ_ENTRY_POINT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_CloseSession() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = CloseTokenSession(hSession);
    return EndEntry("C_CloseSession", rv);
}

// Locks on the slot, since the call names no single session.
QZ_ENTRY_POINT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    ENTRY_LOCK lock(ON_SLOT{slotID});
    TraceLine("C_CloseAllSessions() begin.\nslotID: %lu\n", static_cast<unsigned long>(slotID));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = CloseAllTokenSessions(slotID);
    return EndEntry("C_CloseAllSessions", rv);
}

QZ_ENTRY_POINT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_GetSessionInfo() begin.\nhSession: %lu  pInfo: %p\n", static_cast<unsigned long>(hSession),
              static_cast<void *>(pInfo));
    CK_RV rv = CheckEntry(pInfo == nullptr);
    if (rv == CKR_OK) rv = GetSessionInfo(hSession, pInfo);
    return EndEntry("C_GetSessionInfo", rv);
}

// Saving an operation's state is not offered. The output parameters are unnamed, so neither the
// buffer nor its length is written, and a caller cannot size a buffer with this call. The handle
// still goes to SessionNotSupported, which picks the code to return.
QZ_ENTRY_POINT CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR /*pOperationState*/,
                                         CK_ULONG_PTR /*pulOperationStateLen*/) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_GetOperationState() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = SessionNotSupported(hSession);
    return EndEntry("C_GetOperationState", rv);
}

// The restoring half is refused in the same way: the state and both key handles are ignored.
QZ_ENTRY_POINT CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR /*pOperationState*/,
                                         CK_ULONG /*ulOperationStateLen*/,
                                         CK_OBJECT_HANDLE /*hEncryptionKey*/,
                                         CK_OBJECT_HANDLE /*hAuthenticationKey*/) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SetOperationState() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = SessionNotSupported(hSession);
    return EndEntry("C_SetOperationState", rv);
}

// A leftover of parallel sessions in PKCS #11. There is no CheckEntry, so the answer is the same
// before C_Initialize and for any handle, which is only traced.
QZ_ENTRY_POINT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession) {
    ENTRY_LOCK lock(ON_LIBRARY_SHARED{});
    TraceLine("C_GetFunctionStatus() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    return EndEntry("C_GetFunctionStatus", CKR_FUNCTION_NOT_PARALLEL);
}

QZ_ENTRY_POINT CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession) {
    ENTRY_LOCK lock(ON_LIBRARY_SHARED{});
    TraceLine("C_CancelFunction() begin.\nhSession: %lu\n", static_cast<unsigned long>(hSession));
    return EndEntry("C_CancelFunction", CKR_FUNCTION_NOT_PARALLEL);
}

QZ_ENTRY_POINT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_SeedRandom() begin.\nhSession: %lu  ulSeedLen: %lu\n", static_cast<unsigned long>(hSession),
              static_cast<unsigned long>(ulSeedLen));
    CK_RV rv = CheckEntry(MissingBuffer(pSeed, ulSeedLen));
    // Only the session handle goes on. The seed takes part in the buffer check and is not used
    // after it, so its bytes have no effect on the result.
    if (rv == CKR_OK) rv = SeedRandom(hSession);
    return EndEntry("C_SeedRandom", rv);
}

QZ_ENTRY_POINT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                                      CK_ULONG ulRandomLen) {
    ENTRY_LOCK lock(ON_SESSION{hSession});
    TraceLine("C_GenerateRandom() begin.\nhSession: %lu  ulRandomLen: %lu\n",
              static_cast<unsigned long>(hSession), static_cast<unsigned long>(ulRandomLen));
    // A request for 0 bytes may come with a null RandomData and still reaches GenerateRandom.
    CK_RV rv = CheckEntry(MissingBuffer(RandomData, ulRandomLen));
    if (rv == CKR_OK) rv = GenerateRandom(hSession, RandomData, ulRandomLen);
    return EndEntry("C_GenerateRandom", rv);
}
