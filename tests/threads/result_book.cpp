/*
 * Records the first result under each name and holds later ones to it, byte for byte.
 */
#include "result_book.h"

bool RESULT_BOOK::Match(const std::string &name, const STRESS_BYTES &result, std::string *why) {
    auto found = results_.find(name);
    if (found == results_.end()) {
        // A name first met after closing is a mismatch, so the map stays unchanged.
        if (closed_) {
            *why = name + ": the serial run has no such result";
            return false;
        }
        results_.emplace(name, result);
        return true;
    }
    if (found->second == result) return true;
    *why = name + ": " + std::to_string(result.size()) + " bytes that differ from the serial run's " +
           std::to_string(found->second.size());
    return false;
}
