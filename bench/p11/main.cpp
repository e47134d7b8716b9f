// p11_bench: runs the same work on any PKCS#11 module loaded by path (or on
// a device library, or bare OpenSSL) and prints one result line per
// benchmark. It reports figures and asserts nothing; `p11_bench` without
// arguments prints the usage.
#include "bench_suites.h"
#include "options.h"

int main(int argc, char **argv) {
    OPTIONS options = ParseOptions(argc, argv);
    switch (options.mode) {
        case MODE_MODULE:
            return RunModuleMode(options);
        case MODE_THREADS:
            return RunThreadsMode(options);
        case MODE_PROCESSES:
            return RunProcessesMode(options);
        case MODE_COLD_LOAD:
            return RunColdLoad(options);
        case MODE_CREATE_DATA:
            return RunCreateData(options);
        case MODE_DEVICE:
            return RunDeviceMode(options);
        case MODE_OPENSSL:
            return RunOpenSSL(options);
    }
    return 2;
}
