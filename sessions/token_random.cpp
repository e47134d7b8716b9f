/*
 * Fills a caller's buffer with random bytes from the slot's device connection, all or nothing,
 * reaching the slot through FindSession, so the calling thread must already hold that slot's token
 * lock or the handle counts as invalid.
 */
#include "sessions/token_random.h"

#include "base/memory.h"
#include "device/device_calls.h"
#include "sessions/session_table.h"
#include "slots/token_access.h"

CK_RV GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
    const SESSION_ENTRY *session = FindSession(hSession);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    SLOT_ENTRY *slot = FindSlot(session->slotID);
    if (slot == nullptr || slot->deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!TokenHasRng()) return CKR_RANDOM_NO_RNG;
    // An empty request succeeds without connecting to the device, but only once the session, slot
    // and generator checks have passed.
    if (ulRandomLen == 0) return CKR_OK;
    DEVHANDLE connection = SlotDeviceConnection(slot);
    if (connection == nullptr) {
        WipeBlock(pRandomData, ulRandomLen);
        return CKR_DEVICE_ERROR;
    }
    // A request for 2500 bytes goes as 1024, 1024 and 452. The length is capped before it is
    // narrowed to ULONG, so a wider CK_ULONG loses no bits.
    for (CK_ULONG done = 0; done < ulRandomLen;) {
        CK_ULONG left = ulRandomLen - done;
        ULONG piece = left > RANDOM_PIECE_LENGTH ? ULONG(RANDOM_PIECE_LENGTH) : ULONG(left);
        ULONG result = device::SKF_GenRandom(connection, pRandomData + done, piece);
        if (device::DeviceFailed(result)) {
            WipeBlock(pRandomData, ulRandomLen);
            // The next call starts with a new connection.
            DropSlotConnection(slot);
            return device::ResultRv(device::DEVICE_PURPOSE_GENERATE_RANDOM, result);
        }
        done += piece;
    }
    return CKR_OK;
}

CK_RV SeedRandom(CK_SESSION_HANDLE hSession) {
    if (FindSession(hSession) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    return TokenHasRng() ? CKR_RANDOM_SEED_NOT_SUPPORTED : CKR_RANDOM_NO_RNG;
}

bool TokenHasRng() {
    return device::Resolved(&DEVICE_FUNCTIONS::SKF_GenRandom);
}
