// What the softskf commands share: error output, opening the store,
// finding a device's application, naming SKF result codes.
#include <stdio.h>

#include "softskf/cli/cli_commands.h"

namespace softskf::cli {

// Returns the exit status 1, so a command can print and leave in one step with return Fail(...).
int Fail(const std::string &message) {
    fprintf(stderr, "softskf: %s\n", message.c_str());
    return 1;
}

// Opens the store on first use and keeps it in context, so later calls reuse the same connection.
// After a failure context.store is null, and another call would try again.
bool OpenStore(CommandContext &context, std::string *error) {
    if (context.store) return true;
    context.store = Store::Open(context.storePath, error);
    return context.store != nullptr;
}

// Opens the store itself, so callers need not. On false, error says which step failed; device may
// already be filled when it was the application that was not found.
bool FindDeviceApplication(CommandContext &context, const std::string &deviceName, const std::string &appName,
                           DeviceRecord *device, ApplicationRecord *app, std::string *error) {
    if (!OpenStore(context, error)) return false;
    sqlite3 *db = context.store->db();
    Lookup found = FindDevice(db, deviceName, device);
    if (found != Lookup::kFound) {
        *error = found == Lookup::kMissing ? "no device named " + deviceName : "cannot read the store";
        return false;
    }
    // An empty appName means that the user named none, and the application FirstApplication gives
    // is taken.
    found = appName.empty() ? FirstApplication(db, device->id, app)
                            : FindApplication(db, device->id, appName, app);
    if (found != Lookup::kFound) {
        *error = found == Lookup::kMissing ? "device " + deviceName + " has no application" +
                                                 (appName.empty() ? std::string() : " named " + appName)
                                           : "cannot read the store";
        return false;
    }
    return true;
}

// Turns codes a user can act on into words; the rest keep their number so that they can be looked
// up.
std::string DescribeResult(unsigned long code) {
    switch (code) {
        case SAR_PIN_INCORRECT:
            return "wrong PIN";
        case SAR_PIN_LOCKED:
            return "PIN locked";
        case SAR_PIN_LEN_RANGE:
            return "PIN length out of range (1 to 64 bytes)";
        case SAR_NO_ROOM:
            return "not enough room on the device";
        case SAR_FILE_ALREADY_EXIST:
            return "file exists";
        case SAR_FILE_NOT_EXIST:
            return "no such file";
        case SAR_APPLICATION_EXISTS:
            return "name already taken";
        default:
            break;
    }
    char text[64];
    // Eight hex digits at least, so 0x1F shows as 0x0000001F. Even a 64-bit code with 16 digits
    // needs just 44 bytes with the final zero.
    snprintf(text, sizeof text, "store operation failed (0x%08lX)", code);
    return text;
}

}  // namespace softskf::cli
