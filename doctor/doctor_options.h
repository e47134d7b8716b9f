// The doctor's command line.
#pragma once

#include <string>

struct DOCTOR_OPTIONS {
    std::string modulePath;  // the module to load (--module), else the installed one
    bool json = false;
    bool login = false;
    bool help = false;
};

// Reads the arguments; false with the reason in `error` on a fault.
bool ParseDoctorOptions(int argc, char **argv, DOCTOR_OPTIONS *options, std::string *error);

// The usage text of --help.
const char *DoctorUsage();
