/*
 * Reads elapsed time from the steady clock and prints each benchmark's outcome as one line,
 * flushed at once so that a script reading a pipe sees it before the next benchmark starts.
 */
#include "measure.h"

#include <stdio.h>

double SecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

void ReportResult(const std::string &name, const MEASUREMENT &measurement, size_t bytesPerOp,
                  const std::string &extra) {
    // Operations that succeeded before the failure are not reported.
    if (measurement.rv != CKR_OK) {
        ReportFailure(name, measurement.failedCall, measurement.rv);
        return;
    }
    // A loop that never ran measures 0 s; the floor makes its rate 0.000 instead of a division by
    // zero.
    double seconds = measurement.seconds > 0 ? measurement.seconds : 1e-9;
    printf("result name=%s ops=%lu seconds=%.6f ops_per_s=%.3f", name.c_str(), measurement.ops,
           measurement.seconds, double(measurement.ops) / seconds);
    if (bytesPerOp > 0)
        printf(" mb_per_s=%.3f", double(measurement.ops) * double(bytesPerOp) / seconds / 1e6);
    printf("%s\n", extra.c_str());
    fflush(stdout);
}

void ReportUnsupported(const std::string &name, const char *mechanism) {
    printf("result name=%s unsupported mechanism=%s\n", name.c_str(), mechanism);
    fflush(stdout);
}

void ReportFailure(const std::string &name, const char *call, CK_RV rv) {
    printf("result name=%s failed call=%s rv=0x%lx\n", name.c_str(), call != nullptr ? call : "?",
           static_cast<unsigned long>(rv));
    fflush(stdout);
}
