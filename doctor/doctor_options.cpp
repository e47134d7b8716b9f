/*
 * Turns the doctor's command line into options and holds its usage text. Parsing starts from the
 * installed module's path, lets later arguments override it, and stops at the first argument it
 * does not know. The same path macro feeds both the default and the help text, so the two agree.
 */
#include "doctor/doctor_options.h"

#include <string.h>

#ifndef QZ_INSTALLED_MODULE
// Must stay a string literal, since DoctorUsage joins it to its neighbours at compile time.
#define QZ_INSTALLED_MODULE "/usr/lib/x86_64-linux-gnu/pkcs11/zevizivevodar.so"
#endif

bool ParseDoctorOptions(int argc, char **argv, DOCTOR_OPTIONS *options, std::string *error) {
    options->modulePath = QZ_INSTALLED_MODULE;
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (strcmp(argument, "--json") == 0) {
            options->json = true;
        } else if (strcmp(argument, "--login") == 0) {
            options->login = true;
        } else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            // Parsing goes on after this, so an unknown argument further along still fails the
            // call.
            options->help = true;
        } else if (strcmp(argument, "--module") == 0 && i + 1 < argc) {
            // Takes the next argument whatever it looks like, and the increment keeps the loop
            // from reading it again as an option.
            options->modulePath = argv[++i];
        } else if (strncmp(argument, "--module=", 9) == 0) {
            // Skips the 9 characters of "--module=", so "--module=/a.so" gives "/a.so".
            options->modulePath = argument + 9;
        } else {
            error->assign("unknown argument: ").append(argument);
            return false;
        }
    }
    // Reached by "--module=" with nothing after it, or by an empty separate value.
    if (options->modulePath.empty()) {
        error->assign("--module needs a path");
        return false;
    }
    return true;
}

const char *DoctorUsage() {
    return "usage: zevizivevodar-doctor [--module PATH] [--json] [--login]\n"
           "Tells why a token does not show through the zevizivevodar PKCS#11 module:\n"
           "the settings, the device library, the devices and their contents, and what\n"
           "the module shows on each slot. It changes nothing on the token.\n"
           "  --module PATH  the module to load (default " QZ_INSTALLED_MODULE
           ")\n"
           "  --json         one JSON document instead of text\n"
           "  --login        log in with the user PIN (read from the terminal without\n"
           "                 echo, or a line of standard input) and list private objects too\n"
           "Exit codes: 0 a token is usable, 1 usage, 2 settings, 3 device library,\n"
           "4 no device, 5 token contents, 6 the module's view.\n";
}
