// Random numbers from the token: C_GenerateRandom draws them from the
// device's generator through the slot's device connection; the module has
// no generator of its own to seed.
#pragma once

#include "base/cryptoki.h"

// The device is asked for at most this many bytes at a time: a larger
// request goes in pieces, so that a device that bounds its requests never
// sees one it refuses (the software device takes any 32-bit length).
#define RANDOM_PIECE_LENGTH 1024

// Fills the buffer with `ulRandomLen` bytes of the device's generator. A
// slot without a device: CKR_SESSION_HANDLE_INVALID, as the cryptographic
// calls answer; a device that cannot be reached or fails: CKR_DEVICE_ERROR,
// with the buffer wiped (no part of an answer is handed out). A device
// library without SKF_GenRandom: CKR_RANDOM_NO_RNG.
CK_RV GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen);

// CKR_RANDOM_SEED_NOT_SUPPORTED for a known session: the device's generator
// takes no seed; CKR_RANDOM_NO_RNG when there is no generator.
CK_RV SeedRandom(CK_SESSION_HANDLE hSession);

// Whether the token has a generator: the device library gives
// SKF_GenRandom (the token information's CKF_RNG).
bool TokenHasRng();
