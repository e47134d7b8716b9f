/*
 * Drives one worker thread: Run draws weighted random steps, Step sends each to its method, and
 * the helpers below make the PKCS #11 calls those methods share. Each worker keeps per slot one
 * session and its belief about the login. Forget wipes both when the library has gone down, and
 * Session opens a new session on next use. The login belief is weighed against the logout counters
 * shared through STRESS_RUN, so that a login ended by another worker is not taken for a fault.
 */
#include "stress_worker.h"

#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "stress_data.h"
#include "stress_fields.h"

namespace {

struct STEP_ROW {
    STRESS_STEP step;
    const char *name;
    unsigned weight;  // its share of a worker's mix
};

// In the order of STRESS_STEP. Logins are the dearest steps (the device
// derives keys from the PIN on purpose slowly); logouts are rare enough that
// most signing steps find the slot logged in, frequent enough that some do
// not.
constexpr STEP_ROW kSteps[] = {
    {STEP_SESSION, "session", 3},
    {STEP_LOGIN, "login", 1},
    {STEP_LOGOUT, "logout", 1},
    {STEP_INFO, "information", 3},
    {STEP_ATTRIBUTES, "attributes", 3},
    {STEP_SIGN_RSA_PKCS, "CKM_RSA_PKCS signature", 3},
    {STEP_SIGN_SHA256_RSA_PKCS, "CKM_SHA256_RSA_PKCS signature", 3},
    {STEP_DIGEST_SM3, "SM3 digest", 2},
    {STEP_DIGEST_SHA256, "SHA-256 digest", 2},
    {STEP_SM1, "SM1 encryption", 3},
    {STEP_RANDOM, "random", 2},
    {STEP_DATA_OBJECT, "data object", 3},
};
// Checks the number of rows but not their order; StepName and Step index the table by the enum's
// value, so a row in the wrong place would name the wrong step.
static_assert(std::size(kSteps) == STEP_KINDS);

// Picks a row with a chance of its weight in the total, now 29. A pick of 4 passes session (3,
// leaving 1) and login (1, leaving 0) and lands on logout. As the pick is below the total, some
// row takes it.
STRESS_STEP DrawStep(std::mt19937 &random) {
    unsigned total = 0;
    for (const STEP_ROW &row : kSteps) total += row.weight;
    unsigned pick = random() % total;
    for (const STEP_ROW &row : kSteps) {
        if (pick < row.weight) return row.step;
        pick -= row.weight;
    }
    return STEP_INFO;
}

}  // namespace

const char *StepName(STRESS_STEP step) {
    return kSteps[step].name;
}

STRESS_WORKER::STRESS_WORKER(STRESS_RUN &run, RESULT_BOOK &book, int index)
    : run_(run), book_(book), index_(index) {}

void STRESS_WORKER::Fault(const std::string &what) {
    run_.Fault("worker " + std::to_string(index_) + ", " + step_ + ": " + what);
}

void STRESS_WORKER::Match(const std::string &name, const STRESS_BYTES &result) {
    std::string why;
    if (!book_.Match(name, result, &why)) Fault(why);
}

// The handles are wiped before ForgotHandles reports it, since that report may let the library be
// initialized again. Raising forgets_ tells a step that still holds a handle in a local variable
// that it is stale.
void STRESS_WORKER::Forget() {
    for (SLOT_STATE &state : slots_) state = SLOT_STATE{};
    forgets_++;
    run_.ForgotHandles(index_);
}

// True when the worker claims no login, or when a logout was under way at its login or began
// later. If 4 logouts had ended before the login and 4 have begun by now, none can have touched
// it; a fifth can.
bool STRESS_WORKER::MayBeLoggedOut(CK_SLOT_ID slot) const {
    const SLOT_STATE &state = slots_[slot - 1];
    return !state.loggedIn || run_.logoutsBegun[slot - 1].load() > state.logoutsEndedBeforeLogin;
}

// Step, slot and variant are drawn in separate statements, so their order is fixed and one seed
// gives one sequence. What the calls answer still depends on the other threads.
void STRESS_WORKER::Run(uint64_t steps, uint32_t seed) {
    std::mt19937 random(seed);
    for (uint64_t i = 0; i < steps && !run_.abandoned.load(); i++) {
        const STRESS_STEP step = DrawStep(random);
        const CK_SLOT_ID slot = 1 + random() % kStressSlots;
        Step(step, slot, random());
        run_.figures.operations++;
        run_.Notify();
    }
}

void STRESS_WORKER::Step(STRESS_STEP step, CK_SLOT_ID slot, uint32_t variant) {
    // Fault puts this name into its message, so it must be set before the step makes its first
    // call.
    step_ = kSteps[step].name;
    run_.SetDoing(index_, step_);
    switch (step) {
        case STEP_SESSION:
            SessionStep(slot, variant);
            break;
        case STEP_LOGIN:
            LoginStep(slot);
            break;
        case STEP_LOGOUT:
            LogoutStep(slot);
            break;
        case STEP_INFO:
            InfoStep(slot);
            break;
        case STEP_ATTRIBUTES:
            AttributesStep(slot);
            break;
        case STEP_SIGN_RSA_PKCS:
            SignStep(slot, CKM_RSA_PKCS, variant);
            break;
        case STEP_SIGN_SHA256_RSA_PKCS:
            SignStep(slot, CKM_SHA256_RSA_PKCS, variant);
            break;
        case STEP_DIGEST_SM3:
            DigestStep(slot, CKM_SM3, variant);
            break;
        case STEP_DIGEST_SHA256:
            DigestStep(slot, CKM_SHA256, variant);
            break;
        case STEP_SM1:
            Sm1Step(slot, variant);
            break;
        case STEP_RANDOM:
            RandomStep(slot);
            break;
        case STEP_DATA_OBJECT:
            DataObjectStep(slot);
            break;
        case STEP_KINDS:
            break;
    }
    step_ = "between steps";
    run_.SetDoing(index_, step_);
}

// Counts each close as a logout, even if other sessions keep the slot logged in, because the
// worker cannot tell whether its session is the last.
void STRESS_WORKER::CloseSessions() {
    step_ = "closing its sessions";
    for (CK_SLOT_ID slot = 1; slot <= kStressSlots; slot++) {
        SLOT_STATE &state = State(slot);
        if (state.session == CK_INVALID_HANDLE) continue;
        // Closing a slot's last session logs the slot out, as a logout does.
        run_.logoutsBegun[slot - 1]++;
        const CK_SESSION_HANDLE session = state.session;
        if (Call(CALL_CLOSE_SESSION, slot, [&] { return run_.p11->C_CloseSession(session); }) == CKR_OK)
            state = SLOT_STATE{};
        run_.logoutsEnded[slot - 1]++;
    }
}

// Gives the worker's session on the slot, opening one if it has none. It waits out a library that
// is down and fails on any other error.
bool STRESS_WORKER::Session(CK_SLOT_ID slot, CK_SESSION_HANDLE *session) {
    SLOT_STATE &state = State(slot);
    while (state.session == CK_INVALID_HANDLE) {
        // Without this check the loop would go on forever once the library fails to come back.
        if (run_.abandoned.load()) return false;
        const CK_FLAGS flags = SessionFlags(index_);
        CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
        CK_RV rv = Call(CALL_OPEN_SESSION, slot,
                        [&] { return run_.p11->C_OpenSession(slot, flags, nullptr, nullptr, &opened); });
        if (rv == CKR_OK) {
            state.session = opened;
            run_.figures.sessionsOpened++;
        } else if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
            // The library is being initialized again; ask again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            return false;
        }
    }
    *session = state.session;
    return true;
}

bool STRESS_WORKER::Login(CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
    SLOT_STATE &state = State(slot);
    // Must be read before C_Login. Read afterwards, a logout that ran in between would already be
    // counted: 5 begun against 5 recorded, and the lost login would look like a fault.
    const uint64_t logoutsEnded = run_.logoutsEnded[slot - 1].load();
    CK_RV rv = Call(CALL_LOGIN, slot, [&] {
        return run_.p11->C_Login(session, CKU_USER,
                                 reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(kPin)), strlen(kPin));
    });
    // The login is the slot's, so finding that another worker has already made it serves as well
    // as making it.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return false;
    run_.figures.logins++;
    state.loggedIn = true;
    state.logoutsEndedBeforeLogin = logoutsEnded;
    return true;
}

// Takes over a login another worker has made if the session shows one, which spares the slow
// C_Login. The counter is read before the state for the same reason as in Login.
bool STRESS_WORKER::EnsureLogin(CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
    const uint64_t logoutsEnded = run_.logoutsEnded[slot - 1].load();
    CK_SESSION_INFO info = {};
    if (Call(CALL_GET_SESSION_INFO, slot, [&] { return run_.p11->C_GetSessionInfo(session, &info); }) !=
        CKR_OK)
        return false;
    if (!IsUserState(info.state)) return Login(slot, session);
    SLOT_STATE &state = State(slot);
    state.loggedIn = true;
    state.logoutsEndedBeforeLogin = logoutsEnded;
    return true;
}

// Slot and flags must match exactly. Logged in or not are both accepted, as other workers change
// that at any time, but the state must fit the session's read/write kind. A mismatch is reported
// and still returns true; false means the call failed.
bool STRESS_WORKER::CheckSessionInfo(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_FLAGS flags) {
    CK_SESSION_INFO info = {};
    if (Call(CALL_GET_SESSION_INFO, slot, [&] { return run_.p11->C_GetSessionInfo(session, &info); }) !=
        CKR_OK)
        return false;
    const bool readWrite = (flags & CKF_RW_SESSION) != 0;
    const CK_STATE user = readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    const CK_STATE nobody = readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    if (info.slotID != slot) Fault("the session is on slot " + std::to_string(info.slotID) + SlotName(slot));
    if (info.flags != flags) Fault("the session's flags are " + std::to_string(info.flags));
    if (info.state != user && info.state != nobody)
        Fault("the session's state is " + std::to_string(info.state));
    return true;
}

// Collects the handles in batches of 8 until a call returns none, so one object takes two calls
// and `found` has no upper limit.
bool STRESS_WORKER::Find(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_ATTRIBUTE *search, CK_ULONG count,
                         std::vector<CK_OBJECT_HANDLE> *found) {
    found->clear();
    if (Call(CALL_FIND_OBJECTS_INIT, slot,
             [&] { return run_.p11->C_FindObjectsInit(session, search, count); }) != CKR_OK)
        return false;
    for (;;) {
        CK_OBJECT_HANDLE handles[8];
        CK_ULONG got = 0;
        if (Call(CALL_FIND_OBJECTS, slot, [&] {
                return run_.p11->C_FindObjects(session, handles, std::size(handles), &got);
            }) != CKR_OK)
            return false;
        found->insert(found->end(), handles, handles + got);
        if (got == 0) break;
    }
    return Call(CALL_FIND_OBJECTS_FINAL, slot, [&] { return run_.p11->C_FindObjectsFinal(session); }) ==
           CKR_OK;
}

// Asks twice: with a null pValue the library fills in the length, then the buffer of that size
// receives the value.
bool STRESS_WORKER::Attribute(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                              CK_ATTRIBUTE_TYPE type, STRESS_BYTES *value) {
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    if (Call(CALL_GET_ATTRIBUTE_VALUE, slot,
             [&] { return run_.p11->C_GetAttributeValue(session, object, &attribute, 1); }) != CKR_OK)
        return false;
    value->assign(attribute.ulValueLen, 0);
    attribute.pValue = value->data();
    return Call(CALL_GET_ATTRIBUTE_VALUE, slot,
                [&] { return run_.p11->C_GetAttributeValue(session, object, &attribute, 1); }) == CKR_OK;
}

// `made` is forgets_ as read just after the object was created. False means either that the object
// was left alone or that the destroy call failed.
bool STRESS_WORKER::DestroyOwn(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               uint64_t made) {
    // An object made before the library was finalized went with it.
    if (forgets_ != made) return false;
    return Call(CALL_DESTROY_OBJECT, slot, [&] { return run_.p11->C_DestroyObject(session, object); }) ==
           CKR_OK;
}
