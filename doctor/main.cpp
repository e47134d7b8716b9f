// zevizivevodar-doctor: tells why a token does not show through the module.
// It reads the settings and loads the device library with the module's own
// code, reads the devices without a PIN, and then asks the module itself
// what it shows. It changes nothing on the token.
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>

#include "doctor/doctor_options.h"
#include "doctor/doctor_steps.h"
#include "doctor/pin_entry.h"

int main(int argc, char **argv) {
    DOCTOR_OPTIONS options;
    std::string error;
    if (!ParseDoctorOptions(argc, argv, &options, &error)) {
        fprintf(stderr, "zevizivevodar-doctor: %s\n%s", error.c_str(), DoctorUsage());
        return DOCTOR_USAGE;
    }
    if (options.help) {
        fputs(DoctorUsage(), stdout);
        return DOCTOR_USABLE;
    }
    char pin[256] = "";
    if (options.login && !ReadPin(pin, sizeof pin)) {
        fprintf(stderr, "zevizivevodar-doctor: no PIN could be read\n");
        return DOCTOR_USAGE;
    }
    Report report(options.json);
    ReportSettings(report, options.modulePath);
    if (ReportDeviceLibrary(report)) ReportDevices(report);
    ReportModuleView(report, options.modulePath, options.login ? pin : nullptr);
    OPENSSL_cleanse(pin, sizeof pin);
    return report.Finish();
}
