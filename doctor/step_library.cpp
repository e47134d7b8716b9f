// Step 2: the device library, loaded as the module loads it, and how each
// device function was found.
#include "base/platform.h"
#include "base/settings.h"
#include "device/device_library.h"
#include "doctor/doctor_steps.h"
#include "doctor/joined.h"

namespace {

const char *FoundText(device::FunctionFound found) {
    if (found == device::FunctionFound::kByOrdinal) return "by ordinal";
    if (found == device::FunctionFound::kByName) return "by name";
    return "not found";
}

// Each function's row; a missing one is a problem named with its cost.
void ReportFunctions(Report &report, bool libraryLoaded) {
    // The rows come from the device code's own table, in its order, and are shown for a library
    // that did not load too.
    size_t count = 0;
    const device::FunctionReport *rows = device::FunctionReports(&count);
    report.BeginList("functions", "device functions");
    for (size_t i = 0; i < count; i++) {
        const device::FunctionReport &row = rows[i];
        const char *cost = row.cost;
        // Ordinal 0 stands for none and adds nothing to the text; ordinal 12 would add " (ordinal
        // 12)". The temporary strings handed to Joined live until the statement ends, so its views
        // stay valid while it copies them.
        const std::string ordinal =
            row.ordinal != 0 ? Joined({" (ordinal ", std::to_string(row.ordinal), ")"}) : "";
        report.BeginItem(Joined(
            {row.name, ordinal, ": ", FoundText(row.found), ", ", row.required ? "required" : "optional"}));
        report.Text("name", nullptr, row.name);
        report.Number("ordinal", nullptr, row.ordinal);
        report.Text("found", nullptr, FoundText(row.found));
        report.Flag("required", nullptr, row.required);
        if (cost != nullptr) report.Text("cost_if_missing", nullptr, cost);
        // Missing functions count only when the library file could be opened. Otherwise every one
        // would be blamed on the library, hiding the single cause that is reported already.
        if (row.found == device::FunctionFound::kMissing && libraryLoaded && row.required)
            report.Problem(
                DOCTOR_DEVICE_LIBRARY,
                Joined({"The device library lacks ", row.name, ordinal,
                        ", which the module needs; install the vendor's complete device library"}));
        else if (row.found == device::FunctionFound::kMissing && libraryLoaded && cost != nullptr)
            report.Note(Joined({"The device library lacks the optional ", row.name, ordinal, ": ", cost}));
        report.EndItem();
    }
    report.EndList();
}

}  // namespace

bool ReportDeviceLibrary(Report &report) {
    const MODULE_SETTINGS &settings = Settings();
    const SETTINGS_SOURCE &source = SettingsSource();
    report.BeginSection("device_library", "2. Device library");
    report.Text("path", "path", settings.skfLibrary);
    // A line number of 0 means that the settings file does not set the key.
    report.Text("source", "from", source.keyLine[SETTING_SKF_LIBRARY] != 0 ? "file" : "default");
    report.Flag("ordinals_used", "functions looked for by ordinal on this system", PlatformHasOrdinals());
    char reason[512] = "";
    const bool loaded = LoadDeviceLibrary(settings.skfLibrary, reason, sizeof reason) == CKR_OK;
    // The library itself could not be loaded when it did not even open.
    PLATFORM_LIBRARY opened = nullptr;
    char openReason[256] = "";
    // A failed load is followed by a plain opening of the file, to tell a file that cannot be
    // opened from one that opens but does not serve the module. The handle is only a probe and is
    // given up at once.
    if (!loaded) opened = PlatformLoadLibrary(settings.skfLibrary, openReason, sizeof openReason);
    const bool fileLoads = loaded || opened != nullptr;
    PlatformUnloadLibrary(opened);
    report.Flag("loaded", "loaded", loaded);
    if (reason[0] != '\0') report.Text("loader", "loader says", reason);
    // Only a file that does not open is a problem here; for one that opens, the function rows
    // below name what is missing. The advice depends on whether the settings file sets the path,
    // and if not, on whether a settings file was read.
    if (!fileLoads) {
        std::string advice =
            source.keyLine[SETTING_SKF_LIBRARY] != 0
                ? Joined({"correct skf_library in ", source.path})
                : Joined({"no skf_library is set, so the module looks beside itself; set skf_library = "
                          "/path/of/the/vendor/library.so in ",
                          source.fileRead ? source.path
                                          : "/etc/qz-pkcs11.conf (or the file QZ_PKCS11_CONF names)"});
        report.Problem(DOCTOR_DEVICE_LIBRARY, Joined({"The device library ", settings.skfLibrary,
                                                      " cannot be loaded (", openReason, "): ", advice}));
    }
    // Gets fileLoads and not loaded, so that a library refused for lacking a required function
    // still has that function named.
    ReportFunctions(report, fileLoads);
    report.EndSection();
    // True leaves the library loaded for ReportDevices, which unloads it at its end.
    return loaded;
}
