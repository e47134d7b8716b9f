/*
 * Fills the result book by driving a single worker through the steps of each slot, after seeding
 * it with independently computed digests.
 */
#include "serial_run.h"

#include <openssl/evp.h>

#include "stress_data.h"
#include "stress_worker.h"

namespace {

STRESS_BYTES OpensslDigest(const EVP_MD *md) {
    const STRESS_BYTES data = DigestedData();
    STRESS_BYTES digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (md == nullptr || EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

}  // namespace

void RunSerially(STRESS_RUN &run, RESULT_BOOK &book) {
    std::string why;
    // Match keeps the first result of a name, so these must go in before the worker's own digests.
    book.Match(DigestName(CKM_SHA256), OpensslDigest(EVP_sha256()), &why);
    book.Match(DigestName(CKM_SM3), OpensslDigest(EVP_sm3()), &why);
    STRESS_WORKER worker(run, book, 0);
    for (CK_SLOT_ID slot = 1; slot <= kStressSlots; slot++) {
        worker.Step(STEP_LOGIN, slot, 0);
        for (int step = STEP_SESSION; step < STEP_KINDS; step++) {
            // Logging out here would leave the later steps without the login; it is done once
            // after the loop.
            if (step == STEP_LOGOUT) continue;
            for (uint32_t variant : {0u, 1u}) worker.Step(static_cast<STRESS_STEP>(step), slot, variant);
        }
        worker.Step(STEP_LOGOUT, slot, 0);
    }
    worker.CloseSessions();
}
