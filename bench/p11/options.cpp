/*
 * Turns the command line into an OPTIONS value in which the fields its mode requires are filled.
 * The first argument picks the mode, the module modes then take a path, and the rest is read as
 * pairs of option and value. Checks that depend on the mode or on several options wait until the
 * whole line is read, so the options may come in any order. A mistake ends the process through
 * Usage, so a caller gets only a checked result.
 */
#include "options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char USAGE[] =
    "usage:\n"
    "  p11_bench module MODULE.so [--token LABEL | --slot ID] --pin-file FILE\n"
    "            (--key-label LABEL | --key-id HEX) [--sessions N,N,...] [--session-open-seconds S]\n"
    "            [--trace-log PATH] [LIMITS]\n"
    "  p11_bench cold-load MODULE.so [--token LABEL | --slot ID] [--name NAME] [LIMITS]\n"
    "  p11_bench create-data MODULE.so [--token LABEL | --slot ID] --pin-file FILE --count N\n"
    "  p11_bench openssl --key-file KEY.pem [LIMITS]\n"
    "LIMITS: --seconds S (per benchmark, default 0.5) and/or --ops N (cap per benchmark)\n"
    "--sessions 0 skips the many-sessions benchmarks.\n";

// Does not return, which lets the parsing code carry on after a check without an error path. The
// exit status 2 differs from the 1 that Fail uses for errors at run time. A null problem prints
// the usage text alone.
[[noreturn]] void Usage(const char *problem) {
    if (problem != nullptr) fprintf(stderr, "p11_bench: %s\n", problem);
    fputs(USAGE, stderr);
    exit(2);
}

// Reads a comma-separated list and drops zeros: "1000,0,50" gives 1000 and 50, and "0" gives an
// empty list, which is how the many-sessions benchmarks are skipped. A trailing comma is accepted,
// but an item without digits or with other text after them ends in Usage.
std::vector<unsigned long> ParseCounts(const char *text) {
    std::vector<unsigned long> counts;
    const char *at = text;
    while (*at != '\0') {
        char *end = nullptr;
        unsigned long count = strtoul(at, &end, 10);
        if (end == at) Usage("--sessions wants numbers separated by commas");
        if (count > 0) counts.push_back(count);
        at = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') Usage("--sessions wants numbers separated by commas");
    }
    return counts;
}

}  // namespace

OPTIONS ParseOptions(int argc, char **argv) {
    OPTIONS options;
    if (argc < 2) Usage(nullptr);
    const char *mode = argv[1];
    int next = 2;
    if (strcmp(mode, "module") == 0) {
        options.mode = MODE_MODULE;
    } else if (strcmp(mode, "cold-load") == 0) {
        options.mode = MODE_COLD_LOAD;
    } else if (strcmp(mode, "create-data") == 0) {
        options.mode = MODE_CREATE_DATA;
    } else if (strcmp(mode, "openssl") == 0) {
        options.mode = MODE_OPENSSL;
    } else {
        Usage("unknown mode");
    }
    if (options.mode != MODE_OPENSSL) {
        if (argc < 3) Usage("the module's path is missing");
        options.modulePath = argv[2];
        next = 3;
    }
    for (int i = next; i < argc; i++) {
        const char *option = argv[i];
        // Each option takes exactly one value, so an option in last place is an error whatever its
        // name. When an option is repeated, the later value replaces the earlier one.
        if (i + 1 >= argc) Usage("an option lacks its value");
        const char *value = argv[++i];
        if (strcmp(option, "--token") == 0) {
            options.tokenLabel = value;
        } else if (strcmp(option, "--slot") == 0) {
            // Base 0 accepts both 3 and 0x3. The separate flag is needed because 0 is a valid slot
            // ID and so cannot mean that no slot was given.
            options.slot = strtoul(value, nullptr, 0);
            options.slotGiven = true;
        } else if (strcmp(option, "--pin-file") == 0) {
            options.pinFile = value;
        } else if (strcmp(option, "--key-label") == 0) {
            options.keyLabel = value;
        } else if (strcmp(option, "--key-id") == 0) {
            options.keyIdHex = value;
        } else if (strcmp(option, "--key-file") == 0) {
            options.keyFile = value;
        } else if (strcmp(option, "--trace-log") == 0) {
            options.tracePath = value;
        } else if (strcmp(option, "--name") == 0) {
            options.name = value;
        } else if (strcmp(option, "--seconds") == 0) {
            options.limits.seconds = atof(value);
        } else if (strcmp(option, "--ops") == 0) {
            options.limits.maxOps = strtoul(value, nullptr, 10);
        } else if (strcmp(option, "--sessions") == 0) {
            options.sessionCounts = ParseCounts(value);
        } else if (strcmp(option, "--session-open-seconds") == 0) {
            options.sessionOpenSeconds = atof(value);
        } else if (strcmp(option, "--count") == 0) {
            options.dataCount = strtoul(value, nullptr, 10);
        } else {
            Usage("unknown option");
        }
    }
    // Only an operation cap: no time bound beyond a generous one.
    if (options.limits.maxOps > 0 && options.limits.seconds <= 0) options.limits.seconds = 3600;
    // Without --ops, this stops "--seconds 0" and also a value that atof cannot read, which comes
    // back as 0.
    if (options.limits.seconds <= 0) Usage("--seconds must be positive");
    bool needsPin = options.mode == MODE_MODULE || options.mode == MODE_CREATE_DATA;
    if (needsPin && options.pinFile.empty()) Usage("--pin-file is missing");
    if (options.mode == MODE_MODULE && options.keyLabel.empty() && options.keyIdHex.empty())
        Usage("--key-label or --key-id is missing");
    if (options.mode == MODE_OPENSSL && options.keyFile.empty()) Usage("--key-file is missing");
    if (options.mode == MODE_CREATE_DATA && options.dataCount == 0) Usage("--count is missing");
    if (options.name.empty()) options.name = "cold-load";
    return options;
}
