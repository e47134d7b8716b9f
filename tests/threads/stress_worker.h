// One thread of the stress run: steps of mixed Cryptoki calls on slots 1
// and 2, each call's answer checked against what the call may give in its
// state (allowed_codes.h), each deterministic result against the serial
// run's (result_book.h). A worker keeps one session per slot (read-write
// for even workers, read-only for odd ones), opens it again after the
// library was finalized, and makes, uses and destroys its own objects.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "allowed_codes.h"
#include "result_book.h"
#include "stress_run.h"
#include "tests/common/test_helpers.h"

enum STRESS_STEP {
    STEP_SESSION,               // open, inspect and close a second session
    STEP_LOGIN,                 // user login, then the session's state
    STEP_LOGOUT,                // logout of the slot
    STEP_INFO,                  // library, slot, mechanism, token and session information
    STEP_ATTRIBUTES,            // find the certificate and public key, read them
    STEP_SIGN_RSA_PKCS,         // login, find the private key, CKM_RSA_PKCS
    STEP_SIGN_SHA256_RSA_PKCS,  // the same with CKM_SHA256_RSA_PKCS
    STEP_DIGEST_SM3,            // SM3 of fixed data
    STEP_DIGEST_SHA256,         // SHA-256 of fixed data
    STEP_SM1,                   // make an SM1 key, encrypt, decrypt, destroy it
    STEP_RANDOM,                // two random strings
    STEP_DATA_OBJECT,           // make a session data object, find, read, destroy it
    STEP_KINDS,
};

const char *StepName(STRESS_STEP step);

class STRESS_WORKER {
public:
    STRESS_WORKER(STRESS_RUN &run, RESULT_BOOK &book, int index);

    // One step on a slot (1 or 2); `variant` picks among equal forms of it
    // (one call or parts, ECB or CBC, read-only or read-write).
    void Step(STRESS_STEP step, CK_SLOT_ID slot, uint32_t variant);
    // `steps` steps drawn from a fixed mix by a generator seeded with `seed`.
    void Run(uint64_t steps, uint32_t seed);
    // Closes the worker's sessions (the end of its run).
    void CloseSessions();

private:
    struct SLOT_STATE {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        // This worker's last login of the slot succeeded, and how many
        // logouts of the slot had ended before it began.
        bool loggedIn = false;
        uint64_t logoutsEndedBeforeLogin = 0;
    };

    // Makes one call (`invoke`) and judges its answer by the call's row of
    // allowed codes and the run's counters; a CKR_CRYPTOKI_NOT_INITIALIZED
    // that is sound makes the worker forget its handles. Hands the answer back.
    template <typename INVOKE>
    CK_RV Call(STRESS_CALL call, CK_SLOT_ID slot, INVOKE invoke);
    void Fault(const std::string &what);
    void Match(const std::string &name, const STRESS_BYTES &result);
    // Drops every handle: the library was finalized.
    void Forget();
    // Whether another thread's logout may have ended this worker's login of
    // the slot.
    bool MayBeLoggedOut(CK_SLOT_ID slot) const;
    SLOT_STATE &State(CK_SLOT_ID slot) { return slots_[slot - 1]; }

    // The worker's session on the slot, opened when it has none (retried
    // while the library is finalized); false when it cannot be had.
    bool Session(CK_SLOT_ID slot, CK_SESSION_HANDLE *session);
    bool Login(CK_SLOT_ID slot, CK_SESSION_HANDLE session);
    // Logs in unless the session's state says the slot is logged in.
    bool EnsureLogin(CK_SLOT_ID slot, CK_SESSION_HANDLE session);
    bool CheckSessionInfo(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_FLAGS flags);
    // Runs a search; false when a call failed.
    bool Find(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_ATTRIBUTE *search, CK_ULONG count,
              std::vector<CK_OBJECT_HANDLE> *found);
    // One attribute's value (length query first); false when a call failed.
    bool Attribute(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE_TYPE type, STRESS_BYTES *value);
    bool DestroyOwn(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, uint64_t made);

    void SessionStep(CK_SLOT_ID slot, uint32_t variant);
    void LoginStep(CK_SLOT_ID slot);
    void LogoutStep(CK_SLOT_ID slot);
    void InfoStep(CK_SLOT_ID slot);
    void AttributesStep(CK_SLOT_ID slot);
    void SignStep(CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism, uint32_t variant);
    void DigestStep(CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism, uint32_t variant);
    void Sm1Step(CK_SLOT_ID slot, uint32_t variant);
    void Sm1RoundTrip(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, uint32_t variant);
    void RandomStep(CK_SLOT_ID slot);
    void DataObjectStep(CK_SLOT_ID slot);

    STRESS_RUN &run_;
    RESULT_BOOK &book_;
    const int index_;
    SLOT_STATE slots_[kStressSlots];
    // How often the worker has forgotten its handles: an object made before
    // the last time is gone with the library's state.
    uint64_t forgets_ = 0;
    uint64_t madeObjects_ = 0;
    const char *step_ = "no step";
};

template <typename INVOKE>
CK_RV STRESS_WORKER::Call(STRESS_CALL call, CK_SLOT_ID slot, INVOKE invoke) {
    const ALLOWED_CODES &row = AllowedCodes(call);
    run_.SetDoing(index_, row.name);
    const uint64_t upBefore = run_.initializesDone.load();
    const CK_RV rv = invoke();
    run_.figures.calls++;
    run_.SetDoing(index_, step_);
    if (rv == CKR_OK || Holds(row.always, rv)) return rv;
    if (rv == CKR_CRYPTOKI_NOT_INITIALIZED && run_.finalizesStarted.load() > upBefore) {
        run_.figures.notInitialized++;
        Forget();
        return rv;
    }
    if (Holds(row.afterLogout, rv) && MayBeLoggedOut(slot)) {
        run_.figures.loggedOutByOthers++;
        return rv;
    }
    Fault(std::string(row.name) + " answered " + test_helpers::CkrName(rv));
    return rv;
}
