// softskf file and rm-file.
#include <stdio.h>

#include "softskf/cli/cli_commands.h"
#include "softskf/cli/cli_key_files.h"

namespace softskf::cli {
namespace {

// Without the option the preset value stands, so a file is open to anyone unless told otherwise.
// The text is read as hex, not decimal: "10" gives 0x10, the user right, and "1" is refused for
// its odd number of digits.
bool ReadRights(const ParsedArgs &args, const char *option, ULONG *rights, std::string *error) {
    *rights = SECURE_ANYONE_ACCOUNT;
    if (!args.Has(option)) return true;
    std::vector<unsigned char> bytes;
    if (!ParseHexBytes(args.Get(option), &bytes) || bytes.size() != 1) {
        *error = std::string("--") + option + " must be one byte in hex (00, 01, 10, 11 or FF)";
        return false;
    }
    *rights = bytes[0];
    return true;
}

bool ReadContents(const ParsedArgs &args, std::vector<uint8_t> *data, std::string *error) {
    // Equal answers mean both options or neither, and both cases are refused. An empty --hex value
    // still counts as given and yields a file with no bytes.
    if (args.Has("data") == args.Has("hex")) {
        *error = "file needs exactly one of --data FILE and --hex HEX";
        return false;
    }
    if (args.Has("data")) return ReadWholeFile(args.Get("data"), data, error);
    std::vector<unsigned char> bytes;
    if (!ParseHexBytes(args.Get("hex"), &bytes)) {
        *error = "--hex must be an even number of hex digits";
        return false;
    }
    data->assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

// Name, rights and contents are checked before the device is looked up, so a bad option or
// unreadable data file ends the command before PutFile is reached. context.store is used only
// after FindDeviceApplication has succeeded, since this command does not call OpenStore itself.
int RunFile(CommandContext &context, const ParsedArgs &args) {
    const std::string &fileName = args.positional[1];
    std::string error;
    if (fileName.empty() || fileName.size() > kMaxFileNameLength)
        return Fail("file name must be 1 to " + std::to_string(kMaxFileNameLength) + " bytes");
    ULONG readRights = 0, writeRights = 0;
    std::vector<uint8_t> data;
    if (!ReadRights(args, "read-rights", &readRights, &error) ||
        !ReadRights(args, "write-rights", &writeRights, &error) || !ReadContents(args, &data, &error))
        return Fail(error);
    DeviceRecord device;
    ApplicationRecord app;
    if (!FindDeviceApplication(context, args.positional[0], args.Get("app"), &device, &app, &error))
        return Fail(error);
    ULONG rv = PutFile(context.store->db(), device.id, app.id, fileName, data, readRights, writeRights);
    if (rv != SAR_OK) return Fail("cannot write file " + fileName + ": " + DescribeResult(rv));
    return 0;
}

int RunRemoveFile(CommandContext &context, const ParsedArgs &args) {
    DeviceRecord device;
    ApplicationRecord app;
    std::string error;
    if (!FindDeviceApplication(context, args.positional[0], args.Get("app"), &device, &app, &error))
        return Fail(error);
    // A missing file is an error and not a silent success, so a script can tell from the exit
    // status that nothing was deleted. The message names the device from the record found.
    Lookup result = DeleteFileRow(context.store->db(), app.id, args.positional[1]);
    if (result == Lookup::kMissing) return Fail("no file named " + args.positional[1] + " on " + device.name);
    if (result == Lookup::kError) return Fail("cannot update the store");
    return 0;
}

}  // namespace softskf::cli
