// What each mode runs. The module benchmarks share one logged-in session on
// the selected token and report through Run, which adds the trace file's
// growth to each line when the trace is watched.
#pragma once

#include <stddef.h>

#include <string>

#include "base/cryptoki.h"
#include "measure.h"
#include "options.h"
#include "trace_cost.h"

struct BENCH_CONTEXT {
    CK_FUNCTION_LIST_PTR p11;
    CK_SLOT_ID slot;
    CK_SESSION_HANDLE session;  // logged in as the user
    CK_OBJECT_HANDLE key;       // the RSA-2048 private key
    const OPTIONS *options;
    TraceWatch *trace;
};

// The sizes of the digest and cipher parts, with their names' suffixes.
struct PART_SIZE {
    size_t bytes;
    const char *suffix;
};
inline constexpr PART_SIZE PART_SIZES[] = {{16 << 10, "16k"}, {64 << 10, "64k"}, {1 << 20, "1m"}};

template <typename WORK>
MEASUREMENT Run(BENCH_CONTEXT &context, const std::string &name, size_t bytesPerOp, const std::string &extra,
                WORK work) {
    context.trace->Start();
    MEASUREMENT measurement = Measure(context.options->limits, work);
    ReportResult(name, measurement, bytesPerOp, extra + context.trace->Fields(measurement.ops));
    return measurement;
}

// module_benchmarks.cpp
void BenchQuickCalls(BENCH_CONTEXT &context);
void BenchSigning(BENCH_CONTEXT &context);
void BenchDigests(BENCH_CONTEXT &context);
void BenchCiphers(BENCH_CONTEXT &context);
int RunModuleMode(const OPTIONS &options);

// session_benchmarks.cpp: N sessions open at once.
void BenchManySessions(BENCH_CONTEXT &context, unsigned long count);

// token_load.cpp
int RunColdLoad(const OPTIONS &options);
int RunCreateData(const OPTIONS &options);

// openssl_benchmarks.cpp
int RunOpenSSL(const OPTIONS &options);
