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
    CK_SESSION_HANDLE session;  // read-write, logged in as the user
    std::string pin;
    const OPTIONS *options;
    TraceWatch *trace;
};

// The sizes of the digest and cipher parts, with their names' suffixes; the
// device mode feeds the device library the same parts.
struct PART_SIZE {
    size_t bytes;
    const char *suffix;
};
inline constexpr PART_SIZE PART_SIZES[] = {{16, "16"}, {1 << 10, "1k"}, {16 << 10, "16k"}, {1 << 20, "1m"}};

// The 16-byte key (SM1 or SM4) and CBC IV every cipher benchmark uses.
inline constexpr unsigned char BENCH_KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr unsigned char BENCH_IV[16] = {0};

// The SHA-256 DigestInfo of some data, as a client signs it with
// CKM_RSA_PKCS.
std::string BenchDigestInfo();

template <typename WORK>
MEASUREMENT Run(BENCH_CONTEXT &context, const std::string &name, size_t bytesPerOp, const std::string &extra,
                WORK work) {
    context.trace->Start();
    MEASUREMENT measurement = Measure(context.options->limits, work);
    ReportResult(name, measurement, bytesPerOp, extra + context.trace->Fields(measurement.ops));
    return measurement;
}

// The failing call's name for a result that is not CKR_OK.
inline CK_RV Check(CK_RV rv, const char *call, const char **failedCall) {
    if (rv != CKR_OK) *failedCall = call;
    return rv;
}

// module_benchmarks.cpp
void BenchQuickCalls(BENCH_CONTEXT &context);
void BenchKeyGeneration(BENCH_CONTEXT &context);
void BenchDigests(BENCH_CONTEXT &context);
void BenchCiphers(BENCH_CONTEXT &context);
int RunModuleMode(const OPTIONS &options);

// session_benchmarks.cpp: opening sessions, C_Initialize+C_Finalize, and
// session objects with many present.
void BenchOpeningSessions(BENCH_CONTEXT &context);
void BenchInitializeFinalize(BENCH_CONTEXT &context);
void BenchSessionObjects(BENCH_CONTEXT &context);

// parallel_benchmarks.cpp
int RunThreadsMode(const OPTIONS &options);
int RunProcessesMode(const OPTIONS &options);

// token_load.cpp
int RunColdLoad(const OPTIONS &options);
int RunCreateData(const OPTIONS &options);

// device_benchmarks.cpp
int RunDeviceMode(const OPTIONS &options);

// openssl_benchmarks.cpp
int RunOpenSSL(const OPTIONS &options);
