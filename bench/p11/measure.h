// Timing loops bounded by a time and an operation count, and the result
// lines every benchmark prints, one per benchmark, in a form scripts parse:
//   result name=NAME ops=N seconds=S ops_per_s=R [mb_per_s=M] [key=value ...]
//   result name=NAME unsupported mechanism=NAME
//   result name=NAME failed call=NAME rv=0xHEX
// MB/s counts 1,000,000 bytes.
#pragma once

#include <stddef.h>

#include <chrono>
#include <string>

#include "base/cryptoki.h"

using BenchClock = std::chrono::steady_clock;

struct LIMITS {
    double seconds;        // stop once this much time has passed
    unsigned long maxOps;  // and after this many operations; 0 for no cap
};

struct MEASUREMENT {
    unsigned long ops;
    double seconds;
    CK_RV rv;                // CKR_OK, or the result that stopped the loop
    const char *failedCall;  // the call that gave rv
};

double SecondsSince(BenchClock::time_point start);

// Calls `work` until the limits are reached or it fails. `work` returns
// CKR_OK or stores the failing call's name in its argument and returns its
// result.
template <typename WORK>
MEASUREMENT Measure(const LIMITS &limits, WORK work) {
    MEASUREMENT result = {0, 0.0, CKR_OK, nullptr};
    BenchClock::time_point start = BenchClock::now();
    BenchClock::time_point end = start + std::chrono::duration_cast<BenchClock::duration>(
                                             std::chrono::duration<double>(limits.seconds));
    BenchClock::time_point now = start;
    while (now < end && (limits.maxOps == 0 || result.ops < limits.maxOps)) {
        result.rv = work(&result.failedCall);
        now = BenchClock::now();
        if (result.rv != CKR_OK) break;
        result.ops++;
    }
    result.seconds = std::chrono::duration<double>(now - start).count();
    return result;
}

// The same for work of which only a part is timed: `work(&failedCall,
// &seconds)` adds the time of its timed part to `seconds` (set-up and
// clean-up around it are not counted). The limits bound the whole time;
// the result's seconds are the timed parts' sum.
template <typename WORK>
MEASUREMENT MeasureTimedPart(const LIMITS &limits, WORK work) {
    MEASUREMENT result = {0, 0.0, CKR_OK, nullptr};
    BenchClock::time_point start = BenchClock::now();
    double timed = 0;
    while (SecondsSince(start) < limits.seconds && (limits.maxOps == 0 || result.ops < limits.maxOps)) {
        result.rv = work(&result.failedCall, &timed);
        if (result.rv != CKR_OK) break;
        result.ops++;
    }
    result.seconds = timed;
    return result;
}

// One result line; `bytesPerOp` > 0 adds MB/s, `extra` is appended as given
// (" key=value" pairs).
void ReportResult(const std::string &name, const MEASUREMENT &measurement, size_t bytesPerOp,
                  const std::string &extra);
void ReportUnsupported(const std::string &name, const char *mechanism);
void ReportFailure(const std::string &name, const char *call, CK_RV rv);
