// The fixed inputs of the stress run's operations: the same bytes in the
// serial run and in every thread, so that every deterministic result can
// be compared with the serial run's.
#pragma once

#include <string>

#include "base/cryptoki.h"
#include "result_book.h"

// The user PIN of the software tokens the run makes.
extern const char *const kPin;
// The label of the objects of the tokens' first key container.
extern const char *const kKeyLabel;
// CKA_APPLICATION of the run's data objects.
extern const char *const kApplication;

// A worker's own sessions: read-write for even workers, read-only for odd ones.
CK_FLAGS SessionFlags(int worker);

STRESS_BYTES SignedData();
STRESS_BYTES DigestedData();
STRESS_BYTES Sm1Key();
STRESS_BYTES Sm1Iv();
STRESS_BYTES Sm1Plaintext();
STRESS_BYTES DataObjectValue();

// The name a digest of DigestedData() has in the result book.
std::string DigestName(CK_MECHANISM_TYPE mechanism);
