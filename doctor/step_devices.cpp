// Step 3: the devices and their applications, reached as the module reaches
// them (its slot connection with the device authentication of the settings,
// its choice of the first application).
#include <string.h>

#include "device/device_calls.h"
#include "device/device_library.h"
#include "doctor/device_text.h"
#include "doctor/doctor_steps.h"
#include "doctor/joined.h"
#include "doctor/token_contents.h"
#include "slots/token_access.h"

namespace {

// Each part is written as a number of its own, not as a decimal fraction: major 1 and minor 10
// give "1.10", which is later than "1.9".
std::string VersionText(const VERSION &version) {
    return Joined({std::to_string(version.major), ".", std::to_string(version.minor)});
}

// The device's own description, through a connection of its own (without
// the device authentication, which only the module's connection makes).
void ReportDeviceInfo(Report &report, const std::string &name) {
    DEVHANDLE connection = nullptr;
    // The cast is needed because the call takes a non-const string.
    ULONG result = device::SKF_ConnectDev(const_cast<LPSTR>(name.c_str()), &connection);
    DEVINFO info;
    memset(&info, 0, sizeof info);
    // Asked only over an open connection; otherwise result keeps the code of the failed connection
    // for the message below.
    if (result == SAR_OK) result = device::SKF_GetDevInfo(connection, &info);
    // Closed before the result is tested, so the failing way out releases the connection as well,
    // and it is gone before ReportApplications makes the module's own.
    if (connection != nullptr) device::SKF_DisConnectDev(connection);
    if (result != SAR_OK) {
        report.Problem(DOCTOR_NO_DEVICE, "Device '" + name + "' refuses a connection (" + ResultText(result) +
                                             "): take the token out, put it back, and try again");
        return;
    }
    // The text fields are arrays of fixed size inside info, so each is passed with its size.
    report.Text("label", "label", FieldText(info.Label, sizeof info.Label));
    report.Text("serial", "serial number", FieldText(info.SerialNumber, sizeof info.SerialNumber));
    report.Text("manufacturer", "manufacturer", FieldText(info.Manufacturer, sizeof info.Manufacturer));
    report.Text("issuer", "issuer", FieldText(info.Issuer, sizeof info.Issuer));
    report.Text("version", "version", VersionText(info.Version));
    report.Text("hardware_version", "hardware version", VersionText(info.HWVersion));
    report.Text("firmware_version", "firmware version", VersionText(info.FirmwareVersion));
    report.Number("total_space", "total space", info.TotalSpace);
    report.Number("free_space", "free space", info.FreeSpace);
}

// The applications; the first is opened through the module's connection.
void ReportApplications(Report &report, const std::string &name) {
    // A slot entry made up for this one call, with nothing but the device's name filled in, lets
    // the module's own connection code run outside the module. It borrows the characters of name,
    // which must stay unchanged until the slot connection is closed.
    SLOT_ENTRY slot{};
    slot.deviceName = const_cast<char *>(name.c_str());
    DEVHANDLE connection = SlotDeviceConnection(&slot);
    if (connection == nullptr) {
        // Without the module's connection the applications cannot be listed at all, so this is
        // reported as a device problem and not as one of the token's contents.
        report.Problem(DOCTOR_NO_DEVICE,
                       "The module cannot connect to device '" + name +
                           "' with its device authentication: set device_auth in the settings file to the "
                           "device's authentication value (or none, for a device that needs none)");
        return;
    }
    std::vector<std::string> applications;
    // ReadNames gets the listing call as a lambda taking the buffer and its size, so the same
    // helper serves the device lists in ReportDevices.
    ULONG result = ReadNames(
        [&](LPSTR list, ULONG *size) { return device::SKF_EnumApplication(connection, list, size); },
        &applications);
    report.BeginList("applications", "applications");
    for (size_t i = 0; i < applications.size(); i++) {
        report.BeginItem(applications[i] + (i == 0 ? " (the one the module shows)" : " (not shown)"));
        report.Text("name", nullptr, applications[i]);
        report.Flag("shown", nullptr, i == 0);
        if (i == 0) {
            // The call gets no name and chooses the application itself. The item is titled with
            // the first name of the list, so the two belong together only while both go by the
            // same order.
            HAPPLICATION application = OpenFirstApplication(connection);
            if (application == nullptr)
                report.Problem(DOCTOR_TOKEN_CONTENTS,
                               "Application '" + applications[i] +
                                   "' cannot be opened: the token is damaged or locked; "
                                   "ask its issuer");
            else
                ReportApplicationContents(report, application, applications[i]);
            // The application is closed before the connection it was opened through, which ends
            // only after the whole list.
            if (application != nullptr) device::SKF_CloseApplication(application);
        } else {
            // A further application is listed but not opened, and gets a note only: it does not
            // change the exit code.
            report.Note("The module shows only the first application '" + applications[0] + "'; '" +
                        applications[i] + "' is not shown");
        }
        report.EndItem();
    }
    report.EndList();
    // An empty list means "not initialised" only when the listing itself succeeded; a failed
    // listing is told first, with its own advice.
    if (result != SAR_OK)
        report.Problem(DOCTOR_TOKEN_CONTENTS, "The application list of device '" + name +
                                                  "' cannot be read (" + ResultText(result) +
                                                  "): take the token out and put it back");
    else if (applications.empty())
        report.Problem(DOCTOR_TOKEN_CONTENTS, "Device '" + name +
                                                  "' has no application: the token is not initialised; "
                                                  "initialise it with its issuer's tool (softskf init for a "
                                                  "software token)");
    CloseSlotConnection(&slot);
}

}  // namespace

// Runs only after ReportDeviceLibrary has returned true, since it calls into the loaded library.
// Devices that are known but not inserted are listed without being opened.
void ReportDevices(Report &report) {
    report.BeginSection("devices", "3. Devices");
    std::vector<std::string> all, present;
    // Two listings are made: FALSE asks for the devices the library knows, TRUE for those now
    // present. With A and B known and B present, A is shown as absent and only B is examined.
    ULONG result =
        ReadNames([](LPSTR list, ULONG *size) { return device::SKF_EnumDev(FALSE, list, size); }, &all);
    ULONG presentResult =
        ReadNames([](LPSTR list, ULONG *size) { return device::SKF_EnumDev(TRUE, list, size); }, &present);
    // When the wider listing fails, the present devices still get reported. That failure is not a
    // problem by itself; only the listing of present devices decides below.
    if (result != SAR_OK) all = present;
    report.BeginList("devices", "devices");
    for (const std::string &name : all) {
        bool inserted = false;
        for (const std::string &candidate : present) inserted = inserted || candidate == name;
        report.BeginItem(name + (inserted ? " (present)" : " (not present)"));
        report.Text("name", nullptr, name);
        report.Text("state", nullptr, inserted ? "present" : "absent");
        if (inserted) {
            ReportDeviceInfo(report, name);
            ReportApplications(report, name);
        }
        report.EndItem();
    }
    report.EndList();
    if (presentResult != SAR_OK)
        report.Problem(DOCTOR_NO_DEVICE, "The device library cannot list the devices (" +
                                             ResultText(presentResult) +
                                             "): check that the token's reader or driver is installed");
    else if (present.empty())
        report.Problem(DOCTOR_NO_DEVICE,
                       "No device inserted: insert the token (for a software token: "
                       "softskf plug NAME, or softskf init to make one)");
    report.EndSection();
    // Comes last because the connections and handles above all belong to the library. Device
    // functions must not be called after this without loading it again.
    UnloadDeviceLibrary();
}
