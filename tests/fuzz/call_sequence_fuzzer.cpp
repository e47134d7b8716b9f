// Sequences of calls through the function table, with arguments chosen by
// the input: slot IDs, session and object handles, session flags, user
// types and PINs, mechanisms and their parameters, data, and output buffers
// that are null, exact, too short, or have a length that says more than the
// buffer holds (never more than an output can be: see kLargestOutput).
//
// A PIN check costs the software device many hashing rounds, so the process
// keeps one anchor session with the user logged in from one input to the
// next, and each input starts on a fresh work session beside it. Inputs
// that end the login (C_Logout, C_CloseAllSessions, C_Finalize) have it made
// again afterwards. A second token is bound to slot 2. Inputs may also make
// device calls fail and plug the tokens out and in (fuzz_support.h); at the
// end of an input the faults are cancelled and both tokens are plugged in,
// and what the input opened or created is closed or destroyed.
//
// The bytes: operation bytes, each followed by its arguments. A byte below
// 0xFF chooses one of the frequent operations (a row of kFrequentCalls);
// 0xFF and the byte after it one of the operations that change the
// library's or the login's state (a row of kStateChangingCalls), so that
// mutations seldom make an input that costs a new login. Arguments are read
// in the order the call's parameters come.
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_templates.h"

namespace {

// Bounds the loop in LLVMFuzzerTestOneInput. A state-changing operation counts as one although it
// takes two bytes to choose.
constexpr size_t kMostOperations = 32;
// Caps both State::sessions and State::objects, and is also the size of the array that kFind hands
// to the module, so raising it changes all three.
constexpr size_t kMostHandles = 16;
// Longer than any output the module can give for the inputs' data (an RSA
// signature, a digest, or SM1 output of at most kLongestData bytes and a
// block left over).
constexpr size_t kLongestData = 4096;
// ChooseOutput never allocates more than this, even when the length it states is larger. The
// overstated lengths therefore rest on this value: if kLongestData grows, this must stay above the
// longest output that the longer data can give.
constexpr size_t kLargestOutput = 8192;

// The DER OIDs of the SM2 curve and of P-256, as CKA_EC_PARAMS.
const std::vector<uint8_t> kSm2Curve = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
// Tag 0x06, length 0x08 and eight content bytes: the vector holds the complete 10-byte encoding,
// so curve.size() is the right attribute length.
const std::vector<uint8_t> kP256Curve = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

const CK_MECHANISM_TYPE kMechanisms[] = {
    CKM_RSA_PKCS,
    CKM_SHA1_RSA_PKCS,
    CKM_SHA256_RSA_PKCS,
    CKM_SHA384_RSA_PKCS,
    CKM_SHA512_RSA_PKCS,
    CKM_SM1_ECB,
    CKM_SM1_CBC,
    CKM_SM3,
    CKM_SHA_1,
    CKM_SHA256,
    CKM_RSA_PKCS_KEY_PAIR_GEN,
    CKM_EC_KEY_PAIR_GEN,
    CKM_ECDSA,
    CKM_RSA_PKCS_PSS,
    CKM_AES_ECB,
    CKM_SHA512,
    CKM_MD5,
    CKM_SM2,
    CKM_SM2_SM3,
};

// Both bound slots come first, then numbers next to them and the largest CK_SLOT_ID, so most
// choices name either a real slot or a boundary value.
const CK_SLOT_ID kSlots[] = {1, 2, 0, 3, ~0UL};

// PKCS #11 demands CKF_SERIAL_SESSION when a session is opened, so CKF_RW_SESSION alone and 0 are
// there to reach the refusal. ~0UL sets the undefined flag bits as well.
const CK_FLAGS kSessionFlags[] = {
    CKF_SERIAL_SESSION | CKF_RW_SESSION, CKF_SERIAL_SESSION, CKF_RW_SESSION, 0, ~0UL,
};

// 3 is the first value after the user types that PKCS #11 defines (CKU_SO is 0, CKU_USER 1,
// CKU_CONTEXT_SPECIFIC 2).
const CK_USER_TYPE kUserTypes[] = {CKU_USER, CKU_SO, CKU_CONTEXT_SPECIFIC, 3, ~0UL};

// A second token, without keys, so that both slots are bound.
const char *const kSecondDevice = "FUZZ2";

// Set once by LLVMFuzzerInitialize and used without a null check by the functions below, so
// nothing here may run before that.
CK_FUNCTION_LIST_PTR p11 = nullptr;
// Kept from one input to the next and never put into State::sessions by EnsureAnchor. An input can
// still reach it through a raw number from ChooseHandle, or end it by closing the slot's sessions
// or finalizing.
CK_SESSION_HANDLE anchor = CK_INVALID_HANDLE;

// C_Login takes a pointer to non-const characters, hence the local copy of the PIN. The length
// leaves out the terminating null. In PKCS #11 a login holds for the application's sessions with
// that token, so logging in the anchor also logs in the work session.
CK_RV LoginUser(CK_SESSION_HANDLE session) {
    std::string pin = fuzz::kUserPin;
    return p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

// The anchor session open with the user logged in; made again when an
// input ended it.
void EnsureAnchor() {
    CK_SESSION_INFO info = {};
    // The state value answers three questions at once: the handle is still live, the session is
    // read/write, and the normal user is logged in. After a C_Logout the handle remains valid but
    // the state is a public one, so the anchor is made again.
    if (anchor != CK_INVALID_HANDLE && p11->C_GetSessionInfo(anchor, &info) == CKR_OK &&
        info.state == CKS_RW_USER_FUNCTIONS)
        return;
    // The result is ignored because the library may already be finalized, for instance by the
    // input before. When it is not, finalizing drops leftover sessions and the old login, so the
    // steps below start from a known state.
    p11->C_Finalize(nullptr);
    // Going on without a logged-in anchor would run later inputs against a different state without
    // anyone noticing, so a failure here stops the process and the fuzzer reports it.
    if (p11->C_Initialize(nullptr) != CKR_OK) abort();
    // The operands run left to right: LoginUser reads the handle that C_OpenSession has just
    // stored in anchor, and is skipped when the open fails.
    if (p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &anchor) != CKR_OK ||
        LoginUser(anchor) != CKR_OK)
        abort();
}

// What one input works with.
struct State {
    // Holds the memory that call arguments point to. It goes away with State at the end of the
    // input, so no pointer from it may be kept in a global.
    fuzz::BufferPool pool;
    // Closed sessions are not taken out, so later operations can pick a stale handle. The list is
    // empty when the work session could not be opened.
    std::vector<CK_SESSION_HANDLE> sessions;  // the work session first
    // The choices for key arguments. AddObjects drops what does not fit, so a handle missing here
    // may still exist in the module.
    std::vector<CK_OBJECT_HANDLE> objects;    // found and created
    // What kDestroy chooses from and what the end of the input destroys. Objects that were merely
    // found are not added, so the keys set up on the token are not offered for destruction by
    // position.
    std::vector<CK_OBJECT_HANDLE> created;
    bool plugged = false;  // a token was plugged in or out
};

// Picks a table entry or, on the one choice past its end, a raw eight-byte number cast to T, so
// values missing from the table stay reachable. With the five entries of kSlots, choices 0 to 4
// give a slot listed there and 5 gives the raw number. N comes from the array type, so it follows
// when a table grows.
template <typename T, size_t N>
T Choose(fuzz::Input &input, const T (&table)[N]) {
    size_t choice = input.Pick(N + 1);
    return choice < N ? table[choice] : static_cast<T>(input.Number(8));
}

// One byte decides. With three handles, 0 to 2 pick one of them, 3 to 0xEF give CK_INVALID_HANDLE,
// 0xF0 to 0xFE read a one-byte number and 0xFF an eight-byte one.
CK_ULONG ChooseHandle(fuzz::Input &input, const std::vector<CK_ULONG> &handles) {
    size_t choice = input.Byte();
    // The list is tested first, so it has to stay shorter than 0xF0 entries for the raw numbers to
    // remain reachable. It does: sessions and objects stop at kMostHandles, and created grows by
    // at most one per operation.
    if (choice < handles.size()) return handles[choice];
    // The one-byte form lets an input guess small handle values, which can hit a live object or
    // session that is not in the list.
    return choice >= 0xF0 ? static_cast<CK_ULONG>(input.Number(choice == 0xFF ? 8 : 1)) : CK_INVALID_HANDLE;
}

CK_SESSION_HANDLE ChooseSession(fuzz::Input &input, State &state) {
    return ChooseHandle(input, state.sessions);
}

// Data for an input buffer: bytes, or a null pointer with any length.
struct Data {
    CK_BYTE_PTR bytes;
    CK_ULONG length;
};

Data ChooseData(fuzz::Input &input, State &state) {
    // A null pointer goes with whatever length the input states, zero or not, to reach the
    // module's checks of pointer against length.
    if (input.Pick(8) == 0) return {nullptr, input.Length()};
    // The modulus is kLongestData + 1 so that the full 4096 bytes can occur: 4096 stays 4096,
    // while 4097 becomes 0.
    std::vector<uint8_t> bytes = input.Bytes(input.Number(2) % (kLongestData + 1));
    // The length is taken from the vector and not from the number asked for, so it describes
    // exactly the bytes that were copied.
    return {state.pool.Copy(bytes), static_cast<CK_ULONG>(bytes.size())};
}

// An output buffer and its length: a length query, an exact buffer, a
// length that says more than the buffer (which still holds any output), or
// no length at all.
struct Output {
    CK_BYTE_PTR buffer;
    CK_ULONG length;
    bool noLength;
    // Points into this object, and the module writes the resulting length there. The Output must
    // therefore be a named local that outlives the call, as it is wherever it is used below.
    CK_ULONG_PTR Length() { return noLength ? nullptr : &length; }
};

Output ChooseOutput(fuzz::Input &input, State &state) {
    // Five choices with two going to the exact buffer, so that calls which can succeed come up
    // more often than each of the odd forms.
    switch (input.Pick(5)) {
        case 0:
            // In PKCS #11 a null buffer asks for the size needed, whatever the length holds on
            // entry, so that length is arbitrary.
            return {nullptr, input.Length(), false};
        case 1:
        case 2: {
            // Sizes run from 0 to 8192. The length is true here, so a small size exercises the
            // answer for a buffer that is too short.
            size_t size = input.Number(2) % (kLargestOutput + 1);
            return {state.pool.Make(size), static_cast<CK_ULONG>(size), false};
        }
        case 3: {
            CK_ULONG stated = input.Length();
            // The allocation follows the stated length up to kLargestOutput: a stated 100 gets 100
            // bytes, while a stated 1000000 gets 8192 and keeps the claim of 1000000.
            return {state.pool.Make(stated < kLargestOutput ? stated : kLargestOutput), stated, false};
        }
        default:
            // The length pointer will be null, so the module has no size to respect. The buffer is
            // the largest one in case it writes regardless.
            return {state.pool.Make(kLargestOutput), kLargestOutput, true};
    }
}

// A mechanism with a parameter that is absent, null with any length, or
// bytes; or no mechanism at all.
CK_MECHANISM_PTR ChooseMechanism(fuzz::Input &input, State &state) {
    // Taken from the pool because the caller uses the pointer after this function has returned.
    auto *mechanism = state.pool.MakeArray<CK_MECHANISM>(1);
    // The type is read before the form of the parameter is chosen, so its bytes are consumed even
    // when a null mechanism is returned.
    mechanism->mechanism = Choose(input, kMechanisms);
    switch (input.Pick(6)) {
        case 0:
            return nullptr;
        case 1:
            mechanism->pParameter = nullptr;
            mechanism->ulParameterLen = input.Length();
            break;
        case 2:
        case 3: {
            // Between 0 and 64 bytes, which covers the 16-byte IV of a block cipher in CBC mode as
            // well as lengths on both sides of it.
            std::vector<uint8_t> parameter = input.Bytes(input.Byte() % 65);
            mechanism->pParameter = state.pool.Copy(parameter);
            mechanism->ulParameterLen = parameter.size();
            break;
        }
        // Choices 4 and 5: the well-formed case of no parameter, which the digest and plain RSA
        // mechanisms expect.
        default:
            mechanism->pParameter = nullptr;
            mechanism->ulParameterLen = 0;
            break;
    }
    return mechanism;
}

// Handles past the cap are dropped without a sign. That loses them as later arguments but not for
// cleanup, which goes by State::created.
void AddObjects(State &state, const CK_OBJECT_HANDLE *handles, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count && state.objects.size() < kMostHandles; i++)
        state.objects.push_back(handles[i]);
}

void CreateKey(fuzz::Input &input, State &state) {
    CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = input.Pick(4) == 0 ? CKK_AES : CKK_SM1;
    // A token object outlives its session, so one choice in four makes a key that stays until it
    // is destroyed explicitly.
    CK_BBOOL token = input.Pick(4) == 0 ? CK_TRUE : CK_FALSE;
    // Three times in four the value has 16 bytes, the SM1 key length, so that most keys can be
    // accepted. Otherwise it has 0 to 39 bytes, to reach the length checks.
    std::vector<uint8_t> value = input.Bytes(input.Pick(4) == 0 ? input.Byte() % 40 : 16);
    CK_ATTRIBUTE key[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                          {CKA_KEY_TYPE, &keyType, sizeof keyType},
                          {CKA_TOKEN, &token, sizeof token},
                          {CKA_VALUE, state.pool.Copy(value), value.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    if (p11->C_CreateObject(ChooseSession(input, state), key, std::size(key), &object) == CKR_OK) {
        // The handle goes into both lists: objects so that later operations can use the key,
        // created so that it is destroyed at the end even when objects is already full.
        AddObjects(state, &object, 1);
        state.created.push_back(object);
    }
}

void GenerateKeyPair(fuzz::Input &input, State &state) {
    // Session and mechanism are read in separate statements on purpose. C++ leaves the order in
    // which function arguments are evaluated open, so two reads of the input within one call could
    // consume the bytes in a different order with another compiler.
    CK_SESSION_HANDLE session = ChooseSession(input, state);
    CK_MECHANISM_PTR mechanism = ChooseMechanism(input, state);
    fuzz::Template publicKey, privateKey;
    if (input.Pick(4) == 0) {
        publicKey = fuzz::DecodeTemplate(input, state.pool);
        privateKey = fuzz::DecodeTemplate(input, state.pool);
    } else {
        // The templates applications pass: a modulus size (RSA-2048 takes
        // the device long enough to leave it out) or a curve, and a token
        // private key.
        static const CK_ULONG kModulusBits[] = {1024, 512, 0, 1023, 4096};
        // These values come from the pool because the attributes point at them and
        // C_GenerateKeyPair is called after this block has ended.
        auto *bits = state.pool.MakeArray<CK_ULONG>(1);
        *bits = Choose(input, kModulusBits);
        const std::vector<uint8_t> &curve = input.Flag() ? kSm2Curve : kP256Curve;
        auto *token = state.pool.MakeArray<CK_BBOOL>(1);
        *token = input.Pick(4) == 0 ? CK_FALSE : CK_TRUE;
        // Modulus size and curve go into the same template whichever mechanism was drawn, so one
        // template can serve both RSA and EC generation.
        publicKey.attributes = state.pool.MakeArray<CK_ATTRIBUTE>(2);
        publicKey.attributes[0] = {CKA_MODULUS_BITS, bits, sizeof *bits};
        publicKey.attributes[1] = {CKA_EC_PARAMS, state.pool.Copy(curve), curve.size()};
        publicKey.count = 2;
        privateKey.attributes = state.pool.MakeArray<CK_ATTRIBUTE>(1);
        privateKey.attributes[0] = {CKA_TOKEN, token, 1};
        privateKey.count = 1;
    }
    // Both start as invalid, so that no indeterminate value is passed on should the module leave
    // one unset.
    CK_OBJECT_HANDLE handles[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
    if (p11->C_GenerateKeyPair(session, mechanism, publicKey.attributes, publicKey.count,
                               privateKey.attributes, privateKey.count, &handles[0], &handles[1]) == CKR_OK)
        AddObjects(state, handles, 2);
}

// ---------------------------------------------------------------- the calls

// One kind of call: its name (the one tests/fuzz/make_corpus.py writes
// seeds with) and what it reads from the input and calls. A row's place in
// its table is the byte that chooses it, so a new call is a new row at the
// end of its table: the seeds keep their meaning.
struct CALL {
    const char *name;
    void (*run)(fuzz::Input &input, State &state);
};

// The rows of calls of one shape: the session, then the call's other
// arguments in the order its parameters come, then the call through the
// function table's member `function`.
template <auto function>
void WithSession(fuzz::Input &input, State &state) {
    (p11->*function)(ChooseSession(input, state));
}

template <auto function>
void WithMechanismAndKey(fuzz::Input &input, State &state) {
    CK_SESSION_HANDLE session = ChooseSession(input, state);
    CK_MECHANISM_PTR mechanism = ChooseMechanism(input, state);
    (p11->*function)(session, mechanism, ChooseHandle(input, state.objects));
}

template <auto function>
void WithData(fuzz::Input &input, State &state) {
    CK_SESSION_HANDLE session = ChooseSession(input, state);
    Data data = ChooseData(input, state);
    (p11->*function)(session, data.bytes, data.length);
}

template <auto function>
void WithOutput(fuzz::Input &input, State &state) {
    CK_SESSION_HANDLE session = ChooseSession(input, state);
    Output out = ChooseOutput(input, state);
    (p11->*function)(session, out.buffer, out.Length());
}

template <auto function>
void WithDataAndOutput(fuzz::Input &input, State &state) {
    CK_SESSION_HANDLE session = ChooseSession(input, state);
    Data data = ChooseData(input, state);
    Output out = ChooseOutput(input, state);
    (p11->*function)(session, data.bytes, data.length, out.buffer, out.Length());
}

// The calls the module answers without a device: the dual-function calls,
// key generation, wrapping and derivation, slot events, function status,
// operation state and token initialisation. The session comes first, then
// the row.
struct OTHER_CALL {
    const char *name;
    void (*run)(fuzz::Input &input, State &state, CK_SESSION_HANDLE session);
};

const OTHER_CALL kOtherCalls[] = {
    {"dual_function_update",
     [](fuzz::Input &input, State &state, CK_SESSION_HANDLE session) {
         Data data = ChooseData(input, state);
         Output out = ChooseOutput(input, state);
         static const decltype(&CK_FUNCTION_LIST::C_DigestEncryptUpdate) kUpdates[] = {
             &CK_FUNCTION_LIST::C_DigestEncryptUpdate, &CK_FUNCTION_LIST::C_DecryptDigestUpdate,
             &CK_FUNCTION_LIST::C_SignEncryptUpdate, &CK_FUNCTION_LIST::C_DecryptVerifyUpdate};
         (p11->*kUpdates[input.Pick(std::size(kUpdates))])(session, data.bytes, data.length, out.buffer,
                                                           out.Length());
     }},
    {"generate_key",
     [](fuzz::Input &input, State &state, CK_SESSION_HANDLE session) {
         CK_MECHANISM_PTR mechanism = ChooseMechanism(input, state);
         fuzz::Template key = fuzz::DecodeTemplate(input, state.pool);
         CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
         if (p11->C_GenerateKey(session, mechanism, key.attributes, key.count,
                                input.Flag() ? nullptr : &made) == CKR_OK)
             state.created.push_back(made);
     }},
    {"wrap_key",
     [](fuzz::Input &input, State &state, CK_SESSION_HANDLE session) {
         CK_MECHANISM_PTR mechanism = ChooseMechanism(input, state);
         CK_OBJECT_HANDLE wrapping = ChooseHandle(input, state.objects);
         CK_OBJECT_HANDLE key = ChooseHandle(input, state.objects);
         Output out = ChooseOutput(input, state);
         p11->C_WrapKey(session, mechanism, wrapping, key, out.buffer, out.Length());
     }},
    {"unwrap_key",
     [](fuzz::Input &input, State &state, CK_SESSION_HANDLE session) {
         CK_MECHANISM_PTR mechanism = ChooseMechanism(input, state);
         CK_OBJECT_HANDLE unwrapping = ChooseHandle(input, state.objects);
         Data wrapped = ChooseData(input, state);
         fuzz::Template key = fuzz::DecodeTemplate(input, state.pool);
         CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
         if (p11->C_UnwrapKey(session, mechanism, unwrapping, wrapped.bytes, wrapped.length, key.attributes,
                              key.count, &made) == CKR_OK)
             state.created.push_back(made);
     }},
    {"derive_key",
     [](fuzz::Input &input, State &state, CK_SESSION_HANDLE session) {
         CK_MECHANISM_PTR mechanism = ChooseMechanism(input, state);
         CK_OBJECT_HANDLE base = ChooseHandle(input, state.objects);
         fuzz::Template key = fuzz::DecodeTemplate(input, state.pool);
         CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
         if (p11->C_DeriveKey(session, mechanism, base, key.attributes, key.count, &made) == CKR_OK)
             state.created.push_back(made);
     }},
    {"wait_for_slot_event",
     [](fuzz::Input &input, State &, CK_SESSION_HANDLE) {
         CK_SLOT_ID slot = 0;
         p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, input.Flag() ? nullptr : &slot, nullptr);
     }},
    {"function_status",
     [](fuzz::Input &input, State &, CK_SESSION_HANDLE session) {
         if (input.Flag())
             p11->C_GetFunctionStatus(session);
         else
             p11->C_CancelFunction(session);
     }},
    {"set_operation_state",
     [](fuzz::Input &input, State &state, CK_SESSION_HANDLE session) {
         Data operationState = ChooseData(input, state);
         CK_OBJECT_HANDLE encryptionKey = ChooseHandle(input, state.objects);
         p11->C_SetOperationState(session, operationState.bytes, operationState.length, encryptionKey,
                                  ChooseHandle(input, state.objects));
     }},
    {"init_token",
     [](fuzz::Input &input, State &, CK_SESSION_HANDLE) {
         // Never carried out: the module does not initialise tokens.
         std::string pin = fuzz::kSoPin;
         CK_UTF8CHAR label[32];
         memset(label, ' ', sizeof label);
         p11->C_InitToken(Choose(input, kSlots), reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size(),
                          label);
     }},
};

void RunOthers(fuzz::Input &input, State &state) {
    CK_SESSION_HANDLE session = ChooseSession(input, state);
    kOtherCalls[input.Pick(std::size(kOtherCalls))].run(input, state, session);
}

// The operations that change the library's or the login's state, chosen by
// 0xFF and the byte after it.
const CALL kStateChangingCalls[] = {
    {"initialize",
     [](fuzz::Input &input, State &) {
         CK_C_INITIALIZE_ARGS args = {};
         args.flags = input.Flag() ? CKF_OS_LOCKING_OK : input.Number(1);
         args.pReserved = input.Pick(8) == 0 ? &args : nullptr;
         p11->C_Initialize(input.Flag() ? &args : nullptr);
     }},
    {"finalize",
     [](fuzz::Input &input, State &) {
         CK_ULONG reserved = 0;
         p11->C_Finalize(input.Pick(8) == 0 ? &reserved : nullptr);
     }},
    {"close_all", [](fuzz::Input &input, State &) { p11->C_CloseAllSessions(Choose(input, kSlots)); }},
    {"login",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = ChooseSession(input, state);
         CK_USER_TYPE user = Choose(input, kUserTypes);
         static const char *const kPins[] = {fuzz::kUserPin, fuzz::kSoPin, "", "0000", "1234567890123456789"};
         size_t choice = input.Pick(std::size(kPins) + 1);
         if (choice == std::size(kPins)) {
             p11->C_Login(session, user, nullptr, input.Length());
             return;
         }
         std::string pin = kPins[choice];
         p11->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
     }},
    {"logout", WithSession<&CK_FUNCTION_LIST::C_Logout>},
    {"generate_key_pair", GenerateKeyPair},
    {"device_fault", [](fuzz::Input &input, State &) { fuzz::InjectDeviceFault(input); }},
    {"plugging",
     [](fuzz::Input &input, State &state) {
         const char *device = input.Flag() ? kSecondDevice : fuzz::kDeviceName;
         fuzz::SetDevicePresent(device, input.Flag());
         state.plugged = true;
     }},
};

// The frequent operations, chosen by a byte below 0xFF (modulo their
// number).
const CALL kFrequentCalls[] = {
    {"slot_list",
     [](fuzz::Input &input, State &state) {
         CK_BBOOL present = input.Flag() ? CK_TRUE : CK_FALSE;
         CK_ULONG count = input.Flag() ? input.Length() : 2;
         CK_ULONG held = count < 8 ? count : 8;
         CK_SLOT_ID_PTR slots = input.Flag() ? nullptr : state.pool.MakeArray<CK_SLOT_ID>(held);
         p11->C_GetSlotList(present, slots, &count);
     }},
    {"slot_info",
     [](fuzz::Input &input, State &) {
         CK_SLOT_INFO info;
         p11->C_GetSlotInfo(Choose(input, kSlots), &info);
     }},
    {"token_info",
     [](fuzz::Input &input, State &) {
         CK_TOKEN_INFO info;
         p11->C_GetTokenInfo(Choose(input, kSlots), &info);
     }},
    {"mechanism_list",
     [](fuzz::Input &input, State &state) {
         CK_ULONG count = input.Flag() ? input.Length() : 32;
         CK_ULONG held = count < 32 ? count : 32;
         CK_MECHANISM_TYPE_PTR list = input.Flag() ? nullptr : state.pool.MakeArray<CK_MECHANISM_TYPE>(held);
         p11->C_GetMechanismList(Choose(input, kSlots), list, &count);
     }},
    {"mechanism_info",
     [](fuzz::Input &input, State &) {
         CK_MECHANISM_INFO info;
         CK_SLOT_ID slot = Choose(input, kSlots);
         p11->C_GetMechanismInfo(slot, Choose(input, kMechanisms), &info);
     }},
    {"open_session",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
         CK_SLOT_ID slot = Choose(input, kSlots);
         if (p11->C_OpenSession(slot, Choose(input, kSessionFlags), nullptr, nullptr, &session) == CKR_OK &&
             state.sessions.size() < kMostHandles)
             state.sessions.push_back(session);
     }},
    {"close_session", WithSession<&CK_FUNCTION_LIST::C_CloseSession>},
    {"session_info",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_INFO info;
         p11->C_GetSessionInfo(ChooseSession(input, state), &info);
     }},
    {"sign_init", WithMechanismAndKey<&CK_FUNCTION_LIST::C_SignInit>},
    {"sign", WithDataAndOutput<&CK_FUNCTION_LIST::C_Sign>},
    {"sign_update", WithData<&CK_FUNCTION_LIST::C_SignUpdate>},
    {"sign_final", WithOutput<&CK_FUNCTION_LIST::C_SignFinal>},
    {"digest_init",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = ChooseSession(input, state);
         p11->C_DigestInit(session, ChooseMechanism(input, state));
     }},
    {"digest", WithDataAndOutput<&CK_FUNCTION_LIST::C_Digest>},
    {"digest_update", WithData<&CK_FUNCTION_LIST::C_DigestUpdate>},
    {"digest_final", WithOutput<&CK_FUNCTION_LIST::C_DigestFinal>},
    {"encrypt_init", WithMechanismAndKey<&CK_FUNCTION_LIST::C_EncryptInit>},
    {"encrypt", WithDataAndOutput<&CK_FUNCTION_LIST::C_Encrypt>},
    {"encrypt_update", WithDataAndOutput<&CK_FUNCTION_LIST::C_EncryptUpdate>},
    {"encrypt_final", WithOutput<&CK_FUNCTION_LIST::C_EncryptFinal>},
    {"find_init",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = ChooseSession(input, state);
         fuzz::Template search = fuzz::DecodeTemplate(input, state.pool);
         p11->C_FindObjectsInit(session, search.attributes, search.count);
     }},
    {"find",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = ChooseSession(input, state);
         CK_ULONG asked = input.Flag() ? input.Length() : kMostHandles;
         CK_ULONG held = asked < kMostHandles ? asked : kMostHandles;
         CK_OBJECT_HANDLE_PTR found = state.pool.MakeArray<CK_OBJECT_HANDLE>(held);
         CK_ULONG count = 0;
         // A stated count beyond the array would let the module write past it.
         if (p11->C_FindObjects(session, found, held, &count) == CKR_OK) AddObjects(state, found, count);
     }},
    {"find_final", WithSession<&CK_FUNCTION_LIST::C_FindObjectsFinal>},
    {"random",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = ChooseSession(input, state);
         Data size = {nullptr, static_cast<CK_ULONG>(input.Number(2) % (kLongestData + 1))};
         CK_BYTE_PTR buffer = input.Pick(8) == 0 ? nullptr : state.pool.Make(size.length);
         p11->C_GenerateRandom(session, buffer, size.length);
     }},
    {"seed_random", WithData<&CK_FUNCTION_LIST::C_SeedRandom>},
    {"create_key", CreateKey},
    {"destroy",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = ChooseSession(input, state);
         p11->C_DestroyObject(session, ChooseHandle(input, state.created));
     }},
    {"verify_init", WithMechanismAndKey<&CK_FUNCTION_LIST::C_VerifyInit>},
    {"verify",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = ChooseSession(input, state);
         Data data = ChooseData(input, state);
         Data signature = ChooseData(input, state);
         p11->C_Verify(session, data.bytes, data.length, signature.bytes, signature.length);
     }},
    {"info",
     [](fuzz::Input &input, State &) {
         CK_INFO info;
         p11->C_GetInfo(input.Pick(8) == 0 ? nullptr : &info);
     }},
    {"decrypt_init", WithMechanismAndKey<&CK_FUNCTION_LIST::C_DecryptInit>},
    {"decrypt", WithDataAndOutput<&CK_FUNCTION_LIST::C_Decrypt>},
    {"decrypt_update", WithDataAndOutput<&CK_FUNCTION_LIST::C_DecryptUpdate>},
    {"decrypt_final", WithOutput<&CK_FUNCTION_LIST::C_DecryptFinal>},
    {"verify_update", WithData<&CK_FUNCTION_LIST::C_VerifyUpdate>},
    // The signature, as the data of the call.
    {"verify_final", WithData<&CK_FUNCTION_LIST::C_VerifyFinal>},
    {"verify_recover_init", WithMechanismAndKey<&CK_FUNCTION_LIST::C_VerifyRecoverInit>},
    // The signature, then the output.
    {"verify_recover", WithDataAndOutput<&CK_FUNCTION_LIST::C_VerifyRecover>},
    {"sign_recover_init", WithMechanismAndKey<&CK_FUNCTION_LIST::C_SignRecoverInit>},
    {"digest_key",
     [](fuzz::Input &input, State &state) {
         CK_SESSION_HANDLE session = ChooseSession(input, state);
         p11->C_DigestKey(session, ChooseHandle(input, state.objects));
     }},
    {"operation_state", WithOutput<&CK_FUNCTION_LIST::C_GetOperationState>},
    {"others", RunOthers},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const fuzz::Environment &environment =
        fuzz::Setup(fuzz::TraceMode::kDiscarded,
                    {{"init", fuzz::kDeviceName, "--label", "Fuzz token", "--serial", "0123456789ABCDEF",
                      "--user-pin", fuzz::kUserPin, "--so-pin", fuzz::kSoPin, "--retries", "255"},
                     {"container", fuzz::kDeviceName, "signing", "--rsa", "1024", "--self-signed-cert",
                      "/CN=Fuzz", "--user-pin", fuzz::kUserPin},
                     {"container", fuzz::kDeviceName, "sm2signing", "--sm2", "--self-signed-cert",
                      "/CN=Fuzz SM2", "--user-pin", fuzz::kUserPin},
                     {"init", kSecondDevice, "--label", "Second token", "--serial", "FEDCBA9876543210",
                      "--user-pin", fuzz::kUserPin, "--so-pin", fuzz::kSoPin, "--retries", "255"}});
    p11 = environment.p11;
    EnsureAnchor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    EnsureAnchor();
    State state;
    CK_SESSION_HANDLE work = CK_INVALID_HANDLE;
    if (p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &work) == CKR_OK)
        state.sessions.push_back(work);
    fuzz::Input input(data, size);
    for (size_t n = 0; n < kMostOperations && !input.Empty(); n++) {
        uint8_t operation = input.Byte();
        if (operation == 0xFF)
            kStateChangingCalls[input.Pick(std::size(kStateChangingCalls))].run(input, state);
        else
            kFrequentCalls[operation % std::size(kFrequentCalls)].run(input, state);
    }
    fuzz::CancelDeviceFaults();
    if (state.plugged) {
        fuzz::SetDevicePresent(fuzz::kDeviceName, true);
        fuzz::SetDevicePresent(kSecondDevice, true);
    }
    for (CK_OBJECT_HANDLE object : state.created) p11->C_DestroyObject(work, object);
    for (CK_SESSION_HANDLE session : state.sessions)
        if (session != anchor) p11->C_CloseSession(session);
    return 0;
}
