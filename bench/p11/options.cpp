/*
 * Turns the command line into a filled and checked OPTIONS. The first argument picks the mode, the
 * second is the library path except in the OpenSSL mode, and the rest are read as pairs of option
 * and value. Names of modes and suites go through small tables searched by one shared helper.
 * Checks that depend on the mode come after all pairs are read, so the order of options does not
 * matter. Any mistake ends the program through Usage, so a caller that gets a result can rely on
 * those checks.
 */
#include "options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char USAGE[] =
    "usage:\n"
    "  p11_bench module MODULE.so [SLOT] --pin-file FILE\n"
    "            [--suites quick,lifecycle,objects,keygen,data,trace] [--objects N,N,...]\n"
    "            [--trace-log PATH] [LIMITS]\n"
    "  p11_bench threads MODULE.so --threads N --token LABEL [--token LABEL] --pin-file FILE\n"
    "            (--key-label LABEL | --key-id HEX) [LIMITS]\n"
    "  p11_bench processes MODULE.so --processes N [--name NAME] [LIMITS]\n"
    "  p11_bench cold-load MODULE.so [SLOT] [--name NAME] [LIMITS]\n"
    "  p11_bench create-data MODULE.so [SLOT] --pin-file FILE --count N\n"
    "  p11_bench device LIBSKF.so [--device NAME] [LIMITS]\n"
    "  p11_bench openssl --key-file KEY.pem [--suites sign,keygen] [LIMITS]\n"
    "SLOT: --token LABEL or --slot ID (default the first slot with a token).\n"
    "LIMITS: --seconds S (per benchmark, default 0.5) and/or --ops N (cap per benchmark).\n";

// A null problem prints just the usage text. The exit status is 2, apart from the 1 used for
// failures at run time.
[[noreturn]] void Usage(const char *problem) {
    if (problem != nullptr) fprintf(stderr, "p11_bench: %s\n", problem);
    fputs(USAGE, stderr);
    exit(2);
}

// The words of a list separated by commas.
std::vector<std::string> Words(const char *list) {
    std::vector<std::string> words;
    std::string text = list;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        words.push_back(text.substr(start, comma - start));
    // The last word has no comma after it. The list therefore always has at least one word, and
    // empty ones are kept: "a,,b" gives three words and "" gives one empty word.
    words.push_back(text.substr(start));
    return words;
}

// The row of a name table with that name; the usage when there is none.
template <typename ROW, size_t N>
const ROW &Named(const ROW (&rows)[N], const std::string &name, const char *problem) {
    for (const ROW &row : rows)
        if (name == row.name) return row;
    // Usage never returns, so no value is needed on this path.
    Usage(problem);
}

std::vector<unsigned long> ParseCounts(const char *text) {
    std::vector<unsigned long> counts;
    for (const std::string &word : Words(text)) {
        char *end = nullptr;
        unsigned long count = strtoul(word.c_str(), &end, 10);
        // Both tests are needed: strtoul stops at the x of "10x", but for an empty word it also
        // leaves end at the terminator, which looks like success.
        if (word.empty() || *end != '\0') Usage("--objects wants numbers separated by commas");
        // Zeros are dropped without a message, so "0,500" gives one count, 500, and "0" gives an
        // empty list.
        if (count > 0) counts.push_back(count);
    }
    return counts;
}

// A name of the command line and what it stands for.
template <typename VALUE>
struct NAMED {
    // Named compares this field, so any row type handed to it must have a member called name.
    const char *name;
    VALUE value;
};

const NAMED<BENCH_SUITE> SUITE_NAMES[] = {{"quick", SUITE_QUICK},     {"lifecycle", SUITE_LIFECYCLE},
                                          {"objects", SUITE_OBJECTS}, {"keygen", SUITE_KEYGEN},
                                          {"data", SUITE_DATA},       {"trace", SUITE_TRACE},
                                          {"sign", SUITE_SIGN}};

// Each suite is one bit, so words combine in any order and repeats do no harm: "quick,data" is 1 |
// 16 = 17. An empty word matches no row and counts as unknown.
unsigned ParseSuites(const char *text) {
    unsigned suites = 0;
    for (const std::string &word : Words(text)) suites |= Named(SUITE_NAMES, word, "unknown suite").value;
    return suites;
}

const NAMED<BENCH_MODE> MODE_NAMES[] = {{"module", MODE_MODULE},           {"threads", MODE_THREADS},
                                        {"processes", MODE_PROCESSES},     {"cold-load", MODE_COLD_LOAD},
                                        {"create-data", MODE_CREATE_DATA}, {"device", MODE_DEVICE},
                                        {"openssl", MODE_OPENSSL}};

}  // namespace

OPTIONS ParseOptions(int argc, char **argv) {
    OPTIONS options;
    if (argc < 2) Usage(nullptr);
    options.mode = Named(MODE_NAMES, argv[1], "unknown mode").value;
    int next = 2;
    // Bare OpenSSL loads no module, so its options begin one argument earlier.
    if (options.mode != MODE_OPENSSL) {
        if (argc < 3) Usage("the module's path is missing");
        options.modulePath = argv[2];
        next = 3;
    }
    for (int i = next; i < argc; i++) {
        const char *option = argv[i];
        // Every option takes a value, so a name in last place is a mistake. The value is not
        // examined for dashes: whatever follows an option's name is used as its value.
        if (i + 1 >= argc) Usage("an option lacks its value");
        const char *value = argv[++i];
        if (strcmp(option, "--token") == 0) {
            // The one option that adds up when repeated; for the others the last value wins.
            options.tokenLabels.push_back(value);
        } else if (strcmp(option, "--slot") == 0) {
            // Base 0 accepts the C notations: 16, 0x10 and 020 all select slot 16.
            options.slot = strtoul(value, nullptr, 0);
            // Slot 0 is a valid ID, so a separate flag tells "--slot 0" from no slot at all.
            // SelectSlot lets it win over a token label.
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
        } else if (strcmp(option, "--device") == 0) {
            options.device = value;
        } else if (strcmp(option, "--seconds") == 0) {
            options.limits.seconds = atof(value);
        } else if (strcmp(option, "--ops") == 0) {
            options.limits.maxOps = strtoul(value, nullptr, 10);
        } else if (strcmp(option, "--suites") == 0) {
            // Replaces the default set of suites and does not add to it.
            options.suites = ParseSuites(value);
        } else if (strcmp(option, "--objects") == 0) {
            options.objectCounts = ParseCounts(value);
        } else if (strcmp(option, "--count") == 0) {
            options.dataCount = strtoul(value, nullptr, 10);
        } else if (strcmp(option, "--threads") == 0 || strcmp(option, "--processes") == 0) {
            // Both spellings fill the same field; the mode decides whether it counts threads or
            // processes.
            options.workers = strtoul(value, nullptr, 10);
        } else {
            Usage("unknown option");
        }
    }
    // Only an operation cap: no time bound beyond a generous one.
    if (options.limits.maxOps > 0 && options.limits.seconds <= 0) options.limits.seconds = 3600;
    // Three cases: "--ops 100" alone keeps the default of 0.5 seconds, "--seconds 0 --ops 100"
    // gets the 3600 set above, and "--seconds 0" alone is refused. Text that is no number reads as
    // 0 and is handled the same way.
    if (options.limits.seconds <= 0) Usage("--seconds must be positive");
    // Checked in every mode, which is harmless where the default of 1 is left alone. Text without
    // a number gives 0, and a negative number wraps to a huge one, so both are refused here.
    if (options.workers == 0 || options.workers > 256) Usage("--threads and --processes want 1 to 256");
    bool needsPin =
        options.mode == MODE_MODULE || options.mode == MODE_THREADS || options.mode == MODE_CREATE_DATA;
    if (needsPin && options.pinFile.empty()) Usage("--pin-file is missing");
    if (options.mode == MODE_THREADS && options.keyLabel.empty() && options.keyIdHex.empty())
        Usage("--key-label or --key-id is missing");
    if (options.mode == MODE_THREADS && options.tokenLabels.empty()) Usage("--token is missing");
    if (options.mode == MODE_OPENSSL && options.keyFile.empty()) Usage("--key-file is missing");
    // Zero is also the default, so this covers a missing option, an explicit 0 and a value that is
    // no number.
    if (options.mode == MODE_CREATE_DATA && options.dataCount == 0) Usage("--count is missing");
    if (options.mode == MODE_MODULE && (options.suites & SUITE_TRACE) != 0 && options.tracePath.empty())
        Usage("the trace suite needs --trace-log");
    // Modes other than processes all get "cold-load" when no name is given.
    if (options.name.empty()) options.name = options.mode == MODE_PROCESSES ? "processes" : "cold-load";
    return options;
}
