// The steps of a stress worker (see STRESS_STEP): each checks every
// answer through Call and every deterministic result against the book.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "stress_data.h"
#include "stress_fields.h"
#include "stress_worker.h"

// Opens a second session beside the worker's own, checks what the library says of it and closes it
// again. The lowest bit of `variant` chooses between read-only and read/write, so the kind need
// not be that of the worker's own session.
void STRESS_WORKER::SessionStep(CK_SLOT_ID slot, uint32_t variant) {
    // The worker's own session stays open, so this one is never the slot's
    // last: its closing ends no login.
    CK_SESSION_HANDLE own;
    if (!Session(slot, &own)) return;
    // PKCS #11 wants CKF_SERIAL_SESSION set on every C_OpenSession. A variant of 6 leaves the
    // session read-only, 7 adds CKF_RW_SESSION.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | ((variant & 1) != 0 ? CKF_RW_SESSION : 0);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (Call(CALL_OPEN_SESSION, slot,
             [&] { return run_.p11->C_OpenSession(slot, flags, nullptr, nullptr, &session); }) != CKR_OK)
        return;
    run_.figures.sessionsOpened++;
    // Read once the open has succeeded, so the count belongs to the library that gave out
    // `session`. If it has moved by the time of the close, the handle went with a C_Finalize and
    // its number may now name another worker's session, which must not be closed here.
    const uint64_t opened = forgets_;
    CheckSessionInfo(slot, session, flags);
    if (forgets_ == opened) Call(CALL_CLOSE_SESSION, slot, [&] { return run_.p11->C_CloseSession(session); });
}

// Calls Login even when the worker already takes the slot for logged in, unlike SignStep, and then
// reads the state back through the same session.
void STRESS_WORKER::LoginStep(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session;
    if (!Session(slot, &session) || !Login(slot, session)) return;
    CK_SESSION_INFO info = {};
    if (Call(CALL_GET_SESSION_INFO, slot, [&] { return run_.p11->C_GetSessionInfo(session, &info); }) !=
        CKR_OK)
        return;
    // A state without the user is accepted only if a logout may have cut in. With logoutsEnded at
    // 4 before the login, a logoutsBegun still at 4 makes it a fault, while 5 excuses it.
    if (!IsUserState(info.state) && !MayBeLoggedOut(slot))
        Fault("the session's state after a login is " + std::to_string(info.state));
}

// A login belongs to the slot for the whole application, so this ends it for the other workers
// too, and the two counters are how they learn of it. A worker that gets no session leaves both
// counters alone.
void STRESS_WORKER::LogoutStep(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session;
    if (!Session(slot, &session)) return;
    // Raised before the call, because another worker can find the user gone before C_Logout has
    // returned here. Raised later, it would let that worker report a fault where there is none.
    run_.logoutsBegun[slot - 1]++;
    Call(CALL_LOGOUT, slot, [&] { return run_.p11->C_Logout(session); });
    // Raised whatever C_Logout answered. If it stayed behind logoutsBegun, later logins would
    // record a number below logoutsBegun and MayBeLoggedOut would excuse any lost login on this
    // slot.
    run_.logoutsEnded[slot - 1]++;
    // Sends this worker's next SignStep on the slot through EnsureLogin.
    State(slot).loggedIn = false;
}

// Goes from the slot list through library, slot, mechanism and token to the worker's session, and
// stops at the first call that fails. Results that belong to one slot carry SlotName in their
// name, so the two slots are compared separately; the library's own information does not.
void STRESS_WORKER::InfoStep(CK_SLOT_ID slot) {
    CK_ULONG count = 0;
    if (Call(CALL_GET_SLOT_LIST, slot, [&] { return run_.p11->C_GetSlotList(CK_TRUE, nullptr, &count); }) !=
        CKR_OK)
        return;
    if (count != kStressSlots) Fault("the slot list counts " + std::to_string(count) + " slots with a token");
    // One place more than the slots expected, so that a surplus slot is returned and counted
    // instead of answered with CKR_BUFFER_TOO_SMALL. The zeroes make list[1] readable even if
    // fewer slots come back.
    CK_SLOT_ID list[kStressSlots + 1] = {};
    // Going in, `count` is the room in the list, here 3; coming out, it is the number of slots
    // written.
    count = std::size(list);
    if (Call(CALL_GET_SLOT_LIST, slot, [&] { return run_.p11->C_GetSlotList(CK_TRUE, list, &count); }) !=
        CKR_OK)
        return;
    if (count != kStressSlots || list[0] != 1 || list[1] != 2) Fault("the slot list is not slots 1 and 2");
    CK_INFO library = {};
    if (Call(CALL_GET_INFO, slot, [&] { return run_.p11->C_GetInfo(&library); }) != CKR_OK) return;
    Match("library information", BytesOfFields(library.manufacturerID, library.libraryDescription,
                                               library.cryptokiVersion, library.libraryVersion));
    CK_SLOT_INFO slotInfo = {};
    if (Call(CALL_GET_SLOT_INFO, slot, [&] { return run_.p11->C_GetSlotInfo(slot, &slotInfo); }) != CKR_OK)
        return;
    Match("slot information" + SlotName(slot),
          BytesOfFields(slotInfo.slotDescription, slotInfo.manufacturerID, slotInfo.flags));
    CK_MECHANISM_INFO mechanism = {};
    if (Call(CALL_GET_MECHANISM_INFO, slot,
             [&] { return run_.p11->C_GetMechanismInfo(slot, CKM_SHA256_RSA_PKCS, &mechanism); }) != CKR_OK)
        return;
    Match("mechanism information" + SlotName(slot),
          BytesOfFields(mechanism.ulMinKeySize, mechanism.ulMaxKeySize, mechanism.flags));
    CK_TOKEN_INFO info = {};
    if (Call(CALL_GET_TOKEN_INFO, slot, [&] { return run_.p11->C_GetTokenInfo(slot, &info); }) != CKR_OK)
        return;
    // Only chosen fields are compared. The session counts in CK_TOKEN_INFO, for one, move as other
    // workers open and close sessions, so they could not match a fixed result.
    Match("token information" + SlotName(slot),
          BytesOfFields(info.label, info.manufacturerID, info.model, info.serialNumber, info.flags));
    CK_SESSION_HANDLE session;
    // The flags must be those Session opens the worker's sessions with, since CheckSessionInfo
    // compares them exactly.
    if (Session(slot, &session)) CheckSessionInfo(slot, session, SessionFlags(index_));
}

// Looks up the certificate and the public key by class and label, reads three attributes of each
// and holds them against the book. It makes no login, so it runs the same whether the slot is
// logged in or not.
void STRESS_WORKER::AttributesStep(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session;
    if (!Session(slot, &session)) return;
    const CK_OBJECT_CLASS classes[] = {CKO_CERTIFICATE, CKO_PUBLIC_KEY};
    // Runs row for row with `classes`: read[0] is for the certificate, read[1] for the public key.
    // CKA_ID must stay in both rows, because the comparison at the end takes one from each.
    const CK_ATTRIBUTE_TYPE read[][3] = {{CKA_VALUE, CKA_ID, CKA_SUBJECT},
                                         {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_ID}};
    STRESS_BYTES ids[2];
    for (size_t kind = 0; kind < std::size(classes); kind++) {
        CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &classes[kind], sizeof classes[kind]),
                                 Attr(CKA_LABEL, kKeyLabel, strlen(kKeyLabel))};
        std::vector<CK_OBJECT_HANDLE> found;
        if (!Find(slot, session, search, std::size(search), &found)) return;
        if (found.size() != 1) {
            Fault("the search for the container's object of class " + std::to_string(classes[kind]) +
                  " found " + std::to_string(found.size()));
            return;
        }
        for (CK_ATTRIBUTE_TYPE type : read[kind]) {
            STRESS_BYTES value;
            if (!Attribute(slot, session, found[0], type, &value)) return;
            Match("attribute " + std::to_string(type) + " of class " + std::to_string(classes[kind]) +
                      SlotName(slot),
                  value);
            if (type == CKA_ID) ids[kind] = value;
        }
    }
    // Both entries are filled here, as a failed search or read has already returned. Applications
    // pair a certificate with its key by this value.
    if (ids[0] != ids[1]) Fault("the certificate's CKA_ID is not its key's");
}

// Finds the private key, signs fixed data with it and compares the signature with the book. An odd
// `variant` signs in two parts where the mechanism allows it.
void STRESS_WORKER::SignStep(CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism, uint32_t variant) {
    // Logs in as an application does: when the slot is not logged in yet,
    // and again when the key is not found because another thread has logged
    // the slot out.
    CK_SESSION_HANDLE session;
    // A slot the worker takes for logged in costs no call here. That belief may be out of date,
    // which the search below brings to light.
    if (!Session(slot, &session) || (!State(slot).loggedIn && !EnsureLogin(slot, session))) return;
    const CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &privateKey, sizeof privateKey),
                             Attr(CKA_LABEL, kKeyLabel, strlen(kKeyLabel))};
    std::vector<CK_OBJECT_HANDLE> found;
    // Makes at most two searches and one new login. An empty first result that a logout can
    // explain leads to Login and a second search; if that too is empty and explained, the step
    // ends without a fault. An empty result no logout can explain leaves the loop and is reported
    // below as 0 found.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!Find(slot, session, search, std::size(search), &found)) return;
        if (!found.empty() || !MayBeLoggedOut(slot)) break;
        run_.figures.loggedOutByOthers++;
        if (attempt == 1 || !Login(slot, session)) return;
    }
    if (found.size() != 1) {
        Fault("the search for the private key found " + std::to_string(found.size()));
        return;
    }
    CK_MECHANISM sign = {mechanism, nullptr, 0};
    if (Call(CALL_SIGN_INIT, slot, [&] { return run_.p11->C_SignInit(session, &sign, found[0]); }) != CKR_OK)
        return;
    STRESS_BYTES data = SignedData();
    CK_ULONG length = 0;
    STRESS_BYTES signature;
    // CKM_RSA_PKCS is a single-part mechanism in PKCS #11 and has no C_SignUpdate, so it is signed
    // in one call whatever the variant.
    const bool inParts = mechanism != CKM_RSA_PKCS && (variant & 1) != 0;
    if (inParts) {
        // The second part takes what the division leaves over: 101 bytes would go as 50 and 51.
        const CK_ULONG half = data.size() / 2;
        if (Call(CALL_SIGN_UPDATE, slot,
                 [&] { return run_.p11->C_SignUpdate(session, data.data(), half); }) != CKR_OK ||
            Call(CALL_SIGN_UPDATE, slot, [&] {
                return run_.p11->C_SignUpdate(session, data.data() + half, data.size() - half);
            }) != CKR_OK)
            return;
        // With a null buffer C_SignFinal reports the length and keeps the operation active, so the
        // next call can still fetch the signature.
        if (Call(CALL_SIGN_FINAL, slot, [&] { return run_.p11->C_SignFinal(session, nullptr, &length); }) !=
            CKR_OK)
            return;
        signature.assign(length, 0);
        if (Call(CALL_SIGN_FINAL, slot,
                 [&] { return run_.p11->C_SignFinal(session, signature.data(), &length); }) != CKR_OK)
            return;
    } else {
        // The null buffer asks for the length here too. The operation stays active, so the second
        // C_Sign needs no new C_SignInit but must be given the same data again.
        if (Call(CALL_SIGN, slot, [&] {
                return run_.p11->C_Sign(session, data.data(), data.size(), nullptr, &length);
            }) != CKR_OK)
            return;
        signature.assign(length, 0);
        if (Call(CALL_SIGN, slot, [&] {
                return run_.p11->C_Sign(session, data.data(), data.size(), signature.data(), &length);
            }) != CKR_OK)
            return;
    }
    // The length query may answer with an upper bound; the second call sets the true size, and
    // only that many bytes are compared.
    signature.resize(length);
    // PKCS #1 v1.5 signatures hold nothing random, so the same key and data give the same bytes.
    // The slot is in the name because each token has its own key. The variant is not, so signing
    // in parts must agree with signing at once.
    Match("signature " + std::to_string(mechanism) + SlotName(slot), signature);
    run_.figures.signatures++;
}

// Digests fixed data, in parts for an odd `variant` and in one call otherwise. Both ways are
// matched under one name, so they must give the same value.
void STRESS_WORKER::DigestStep(CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism, uint32_t variant) {
    CK_SESSION_HANDLE session;
    if (!Session(slot, &session)) return;
    CK_MECHANISM digest = {mechanism, nullptr, 0};
    if (Call(CALL_DIGEST_INIT, slot, [&] { return run_.p11->C_DigestInit(session, &digest); }) != CKR_OK)
        return;
    STRESS_BYTES data = DigestedData();
    CK_ULONG length = 0;
    STRESS_BYTES value;
    if ((variant & 1) != 0) {
        // The division rounds down, so a remainder makes a fourth, shorter part: 100 bytes go as
        // 33, 33, 33 and 1, while 96 go as three times 32. The loop relies on a part of at least
        // one byte to move forward.
        const CK_ULONG part = data.size() / 3;
        for (CK_ULONG at = 0; at < data.size(); at += part) {
            const CK_ULONG size = std::min<CK_ULONG>(part, data.size() - at);
            if (Call(CALL_DIGEST_UPDATE, slot,
                     [&] { return run_.p11->C_DigestUpdate(session, data.data() + at, size); }) != CKR_OK)
                return;
        }
        // As in signing, the null buffer asks for the length and leaves the digest active for the
        // call that fetches it.
        if (Call(CALL_DIGEST_FINAL, slot,
                 [&] { return run_.p11->C_DigestFinal(session, nullptr, &length); }) != CKR_OK)
            return;
        value.assign(length, 0);
        if (Call(CALL_DIGEST_FINAL, slot,
                 [&] { return run_.p11->C_DigestFinal(session, value.data(), &length); }) != CKR_OK)
            return;
    } else {
        if (Call(CALL_DIGEST, slot, [&] {
                return run_.p11->C_Digest(session, data.data(), data.size(), nullptr, &length);
            }) != CKR_OK)
            return;
        value.assign(length, 0);
        if (Call(CALL_DIGEST, slot, [&] {
                return run_.p11->C_Digest(session, data.data(), data.size(), value.data(), &length);
            }) != CKR_OK)
            return;
    }
    value.resize(length);
    // Every slot's device computes the same digest.
    Match(DigestName(mechanism), value);
    run_.figures.digests++;
}

// Creates an SM1 key from a fixed value, takes it through one encryption and decryption and
// destroys it again. The key is a session object and not private, so the step needs no login and
// leaves nothing in the token's store.
void STRESS_WORKER::Sm1Step(CK_SLOT_ID slot, uint32_t variant) {
    CK_SESSION_HANDLE session;
    if (!Session(slot, &session)) return;
    const CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    const CK_KEY_TYPE sm1 = CKK_SM1;
    const CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    const STRESS_BYTES value = Sm1Key();
    CK_ATTRIBUTE key[] = {Attr(CKA_CLASS, &secret, sizeof secret),
                          Attr(CKA_KEY_TYPE, &sm1, sizeof sm1),
                          Attr(CKA_TOKEN, &no, sizeof no),
                          Attr(CKA_PRIVATE, &no, sizeof no),
                          Attr(CKA_ENCRYPT, &yes, sizeof yes),
                          Attr(CKA_DECRYPT, &yes, sizeof yes),
                          Attr(CKA_VALUE, value.data(), value.size())};
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (Call(CALL_CREATE_OBJECT, slot,
             [&] { return run_.p11->C_CreateObject(session, key, std::size(key), &handle); }) != CKR_OK)
        return;
    // Ties the handle to the present library: DestroyOwn leaves the object alone if Forget has run
    // since.
    const uint64_t made = forgets_;
    Sm1RoundTrip(slot, session, handle, variant);
    // Called however the round trip ended, so that a key whose encryption failed does not stay
    // behind in the worker's long-lived session.
    DestroyOwn(slot, session, handle, made);
}

// Encrypts in CBC mode for an odd `variant` and in ECB mode otherwise, matches the ciphertext and
// decrypts it again with the same key.
void STRESS_WORKER::Sm1RoundTrip(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                 uint32_t variant) {
    const bool cbc = (variant & 1) != 0;
    STRESS_BYTES iv = Sm1Iv();
    // The mechanism points into `iv`, so `iv` must live, unresized, until the last C_DecryptInit.
    // ECB takes no parameter and gets null and 0.
    CK_MECHANISM mechanism = {cbc ? CKM_SM1_CBC : CKM_SM1_ECB, cbc ? iv.data() : nullptr,
                              cbc ? static_cast<CK_ULONG>(iv.size()) : 0};
    STRESS_BYTES plain = Sm1Plaintext();
    if (Call(CALL_ENCRYPT_INIT, slot, [&] { return run_.p11->C_EncryptInit(session, &mechanism, key); }) !=
        CKR_OK)
        return;
    CK_ULONG length = 0;
    if (Call(CALL_ENCRYPT, slot, [&] {
            return run_.p11->C_Encrypt(session, plain.data(), plain.size(), nullptr, &length);
        }) != CKR_OK)
        return;
    STRESS_BYTES cipher(length, 0);
    if (Call(CALL_ENCRYPT, slot, [&] {
            return run_.p11->C_Encrypt(session, plain.data(), plain.size(), cipher.data(), &length);
        }) != CKR_OK)
        return;
    cipher.resize(length);
    // The key and the data are the same on every slot, and so is the result.
    Match(cbc ? "SM1 CBC" : "SM1 ECB", cipher);
    if (Call(CALL_DECRYPT_INIT, slot, [&] { return run_.p11->C_DecryptInit(session, &mechanism, key); }) !=
        CKR_OK)
        return;
    // The null buffer makes `length` an output only, so the ciphertext length left in it does no
    // harm; it is replaced by the room the plaintext needs.
    if (Call(CALL_DECRYPT, slot, [&] {
            return run_.p11->C_Decrypt(session, cipher.data(), cipher.size(), nullptr, &length);
        }) != CKR_OK)
        return;
    STRESS_BYTES back(length, 0);
    if (Call(CALL_DECRYPT, slot, [&] {
            return run_.p11->C_Decrypt(session, cipher.data(), cipher.size(), back.data(), &length);
        }) != CKR_OK)
        return;
    back.resize(length);
    if (back != plain) Fault("SM1 decryption does not give the plaintext back");
    // Counts trips carried to the end, including one whose plaintext came back different, as Fault
    // does not leave the method.
    run_.figures.sm1RoundTrips++;
}

// Random output has no expected value to match, so two draws are compared with each other instead.
void STRESS_WORKER::RandomStep(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session;
    if (!Session(slot, &session)) return;
    STRESS_BYTES first(32, 0), second(32, 0);
    for (STRESS_BYTES *random : {&first, &second})
        if (Call(CALL_GENERATE_RANDOM, slot, [&] {
                return run_.p11->C_GenerateRandom(session, random->data(), random->size());
            }) != CKR_OK)
            return;
    // For sound random bytes the chance of this is 1 in 2^256, so an equal pair means a repeated
    // or unwritten buffer; both start as zeroes.
    if (first == second) Fault("two random strings of 32 bytes are the same");
}

// Takes a data object through its whole life: create, find, read, destroy, and find no more.
void STRESS_WORKER::DataObjectStep(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session;
    if (!Session(slot, &session)) return;
    // The worker's index and a running number make the label unique in the run, as in `stress
    // worker 3 object 0`. Session objects are visible to all of the application's sessions, so
    // with a shared label the search would also meet other workers' objects.
    const std::string label =
        "stress worker " + std::to_string(index_) + " object " + std::to_string(madeObjects_++);
    const CK_OBJECT_CLASS data = CKO_DATA;
    const CK_BBOOL no = CK_FALSE;
    const STRESS_BYTES value = DataObjectValue();
    CK_ATTRIBUTE made[] = {Attr(CKA_CLASS, &data, sizeof data),
                           Attr(CKA_TOKEN, &no, sizeof no),
                           Attr(CKA_PRIVATE, &no, sizeof no),
                           Attr(CKA_LABEL, label.data(), label.size()),
                           Attr(CKA_APPLICATION, kApplication, strlen(kApplication)),
                           Attr(CKA_VALUE, value.data(), value.size())};
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (Call(CALL_CREATE_OBJECT, slot,
             [&] { return run_.p11->C_CreateObject(session, made, std::size(made), &handle); }) != CKR_OK)
        return;
    const uint64_t madeAt = forgets_;
    CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &data, sizeof data),
                             Attr(CKA_LABEL, label.data(), label.size())};
    std::vector<CK_OBJECT_HANDLE> found;
    bool read = Find(slot, session, search, std::size(search), &found);
    // Compares the handles themselves, not just their number: a single handle that is not the new
    // object's is a fault too.
    if (read && found != std::vector<CK_OBJECT_HANDLE>{handle})
        Fault("the search for a new data object found " + std::to_string(found.size()) +
              " handles, not just its own");
    STRESS_BYTES stored, application;
    // A failed search or read skips the comparisons but not the clean-up below, which decides for
    // itself whether the object still exists.
    if (read && Attribute(slot, session, handle, CKA_VALUE, &stored) &&
        Attribute(slot, session, handle, CKA_APPLICATION, &application)) {
        Match("data object value", stored);
        Match("data object application", application);
    }
    if (!DestroyOwn(slot, session, handle, madeAt)) return;
    run_.figures.objectsMade++;
    // Uses the same unique label, so a hit can only be the object just destroyed. A search that
    // itself fails proves nothing and is passed over.
    if (Find(slot, session, search, std::size(search), &found) && !found.empty())
        Fault("a destroyed data object is still found");
}
