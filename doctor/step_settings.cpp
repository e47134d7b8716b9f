// Step 1: which settings file the module reads and each setting's value.
#include <stdio.h>

#include "base/platform.h"
#include "base/settings.h"
#include "doctor/doctor_steps.h"
#include "doctor/joined.h"

namespace {

// The text follows directly on a path in the note below, hence its leading space.
constexpr const char kExampleAdvice[] =
    " (the example is in /usr/share/doc/zevizivevodar/examples) or set QZ_PKCS11_CONF to a file's path";

// A setting's value as the file writes it (device_auth's value is not
// shown: it is the device's authentication key).
std::string ValueOf(const MODULE_SETTINGS &settings, int key) {
    // Keys without a case of their own are printed as traceOn's on or off, so a new setting needs
    // a case here or it shows the wrong field.
    switch (key) {
        case SETTING_SKF_LIBRARY:
            return settings.skfLibrary;
        case SETTING_DEVICE_AUTH:
            // This tells whether a key is set without letting it into the report, which users may
            // pass on.
            return settings.deviceAuthEnabled ? "(set, not shown)" : "none";
        case SETTING_TRACE_LOG:
            return settings.traceLog[0] == '\0' ? "(standard output)" : settings.traceLog;
        case SETTING_TRACE_MAX_SIZE:
            return std::to_string(settings.traceMaxSize);
        default:
            return settings.traceOn ? "on" : "off";
    }
}

}  // namespace

void ReportSettings(Report &report, const std::string &modulePath) {
    PlatformTakeModuleDirectoryFrom(modulePath.c_str());
    LoadSettings();
    const MODULE_SETTINGS &settings = Settings();
    const SETTINGS_SOURCE &source = SettingsSource();
    report.BeginSection("settings", "1. Settings");
    const char *environment = source.path;  // the file the variable named, when it was set
    report.BeginList("candidates", "files looked at");
    // When the variable is not set, source.path does not come from it, so the path is shown here
    // only under fromEnvironment.
    report.BeginItem(Joined({"QZ_PKCS11_CONF: ", source.fromEnvironment ? environment : "(not set)"}));
    report.Text("candidate", nullptr, "QZ_PKCS11_CONF");
    report.Text("path", nullptr, source.fromEnvironment ? environment : "");
    report.Flag("looked_at", nullptr, source.fromEnvironment);
    report.EndItem();
    char defaultPath[SETTINGS_PATH_MAX];
    PlatformDefaultSettingsPath(defaultPath, sizeof defaultPath);
    // The two looked_at flags are opposites, so exactly one candidate is marked as looked at.
    report.BeginItem(Joined({defaultPath, source.fromEnvironment ? " (not looked at)" : ""}));
    report.Text("candidate", nullptr, "default");
    report.Text("path", nullptr, defaultPath);
    report.Flag("looked_at", nullptr, !source.fromEnvironment);
    report.EndItem();
    report.EndList();
    // The order of the tests matters: "refused" is what remains when the file was neither read nor
    // missing.
    const char *state = source.fileRead ? "read" : source.fileMissing ? "missing" : "refused";
    report.Text("file", "file used", source.path);
    report.Text("file_state", "file", state);
    // A missing file is a note and not a problem, because the defaults apply.
    if (source.fileMissing)
        report.Note(
            Joined({"No settings file ", source.path,
                    ": every setting has its default; to change one, create ", defaultPath, kExampleAdvice}));
    report.BeginList("values", "values");
    for (int key = 0; key < SETTING_KEY_COUNT; key++) {
        const std::string value = ValueOf(settings, key);
        const unsigned long line = source.keyLine[key];
        const std::string from = line != 0 ? Joined({"file line ", std::to_string(line)}) : "default";
        report.BeginItem(Joined({SETTING_KEY_NAMES[key], " = ", value, " (", from, ")"}));
        report.Text("key", nullptr, SETTING_KEY_NAMES[key]);
        report.Text("value", nullptr, value);
        report.Text("source", nullptr, line != 0 ? "file" : "default");
        if (line != 0) report.Number("line", nullptr, line);
        report.EndItem();
    }
    report.EndList();
    // An empty fault text means no fault. The values above are listed before this check, so they
    // appear in the report even when the file is at fault.
    if (settings.fault[0] != '\0')
        report.Problem(DOCTOR_SETTINGS, std::string("The settings file is at fault: ") + settings.fault +
                                            "; mend that line (see man zevizivevodar-doctor, or the README's "
                                            "\"Configuration\"): the module fails C_Initialize until then");
    report.EndSection();
}
