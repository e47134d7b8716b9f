// The command line of p11_bench.
#pragma once

#include <string>
#include <vector>

#include "base/cryptoki.h"
#include "measure.h"

enum BENCH_MODE {
    MODE_MODULE,       // the module benchmarks on one token (the suites chosen)
    MODE_THREADS,      // N threads signing on one or two tokens
    MODE_PROCESSES,    // N processes making quick calls at once
    MODE_COLD_LOAD,    // C_Initialize .. first search of all objects
    MODE_CREATE_DATA,  // puts token data objects on a token (preparation, not timed)
    MODE_DEVICE,       // the device library called directly (SKF_ functions)
    MODE_OPENSSL,      // bare OpenSSL doing the same work
};

// The suites of the module mode and of the OpenSSL mode (keygen, sign), any
// of them (--suites quick,lifecycle,...).
enum BENCH_SUITE : unsigned {
    SUITE_QUICK = 1,      // C_GetInfo, C_GetSlotInfo, C_GetSessionInfo
    SUITE_LIFECYCLE = 2,  // C_Initialize+C_Finalize, opening 100 sessions
    SUITE_OBJECTS = 4,    // session objects created and read with many present
    SUITE_KEYGEN = 8,     // RSA-2048 key pair generation
    SUITE_DATA = 16,      // SM3 digests, SM1 and SM4 ECB and CBC encryption in parts
    SUITE_TRACE = 32,     // the trace writer's own append per entry (needs --trace-log)
    SUITE_SIGN = 64,      // OpenSSL: RSA-2048 signing
};

struct OPTIONS {
    BENCH_MODE mode = MODE_MODULE;
    std::string modulePath;                // or the device library (device mode)
    std::vector<std::string> tokenLabels;  // select slots by their tokens' labels
    CK_SLOT_ID slot = 0;
    bool slotGiven = false;
    std::string pinFile;  // the user PIN, first line of this file
    std::string keyLabel;
    std::string keyIdHex;
    std::string keyFile;    // OpenSSL mode: the RSA private key (PEM)
    std::string tracePath;  // the module's trace file, to account its growth
    std::string name;       // cold load and processes: the result's name
    std::string device;     // device mode: the device's name (else the first)
    LIMITS limits = {0.5, 0};
    unsigned suites = SUITE_QUICK | SUITE_LIFECYCLE | SUITE_OBJECTS | SUITE_KEYGEN | SUITE_DATA | SUITE_SIGN;
    std::vector<unsigned long> objectCounts = {1000, 10000, 100000};
    unsigned long dataCount = 0;
    unsigned long workers = 1;  // threads or processes
};

// Parses the arguments; prints the usage and exits on a mistake.
OPTIONS ParseOptions(int argc, char **argv);
