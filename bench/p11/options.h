// The command line of p11_bench.
#pragma once

#include <string>
#include <vector>

#include "base/cryptoki.h"
#include "measure.h"

enum BENCH_MODE {
    MODE_MODULE,       // the module benchmarks on one token
    MODE_COLD_LOAD,    // C_Initialize .. first search of all objects .. C_Finalize
    MODE_CREATE_DATA,  // puts token data objects on a token (preparation, not timed)
    MODE_OPENSSL,      // bare OpenSSL doing the same work
};

struct OPTIONS {
    BENCH_MODE mode = MODE_MODULE;
    std::string modulePath;
    std::string tokenLabel;  // selects the slot whose token has this label
    CK_SLOT_ID slot = 0;
    bool slotGiven = false;
    std::string pinFile;  // the user PIN, first line of this file
    std::string keyLabel;
    std::string keyIdHex;
    std::string keyFile;    // OpenSSL mode: the RSA private key (PEM)
    std::string tracePath;  // the module's trace file, to account its growth
    std::string name;       // cold load: the result's name
    LIMITS limits = {0.5, 0};
    std::vector<unsigned long> sessionCounts = {1000, 10000};
    double sessionOpenSeconds = 30.0;  // stop opening sessions after this long
    unsigned long dataCount = 0;
};

// Parses the arguments; prints the usage and exits on a mistake.
OPTIONS ParseOptions(int argc, char **argv);
