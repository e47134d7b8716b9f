// The results of the deterministic operations (digests of fixed data,
// PKCS#1 v1.5 signatures of fixed data with a token's key, SM1 of fixed
// data with a fixed key, attribute values, token information), by name.
// The serial run writes them while it runs alone; the threads then only
// compare with them, so the book is read-only while they run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using STRESS_BYTES = std::vector<uint8_t>;

class RESULT_BOOK {
public:
    // Starts the threads' part: from now on results are compared, not kept.
    void Close() { closed_ = true; }
    bool Closed() const { return closed_; }

    // While open: keeps the first result of the name (a second must equal
    // it). Once closed: whether the result equals the kept one. On a
    // mismatch `why` says what differs (never the values: some are keys'
    // outputs the run should not spread).
    bool Match(const std::string &name, const STRESS_BYTES &result, std::string *why);

    size_t Size() const { return results_.size(); }

private:
    bool closed_ = false;
    std::map<std::string, STRESS_BYTES> results_;
};
