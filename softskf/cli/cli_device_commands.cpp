// softskf init, plug, unplug, delete and unblock.
#include <stdio.h>

#include "softskf/cli/cli_commands.h"

namespace softskf::cli {
namespace {

constexpr char kDefaultApplication[] = "softskf";
constexpr char kDefaultMaker[] = "softskf";
// Used for init when --auth is absent. It must stay kAuthValueLength bytes long, as the length
// test in ReadInitOptions covers only a value given by the user.
const std::vector<unsigned char> kDefaultAuth = {'1', '2', '3', '4', '5', '6', '7', '8'};

// Both limits are inclusive and count bytes, not characters: eleven Chinese characters in UTF-8
// take 33 bytes and fail a limit of 32.
bool CheckLength(const std::string &what, const std::string &value, size_t min, size_t max,
                 std::string *error) {
    if (value.size() >= min && value.size() <= max) return true;
    *error = what + " must be " + std::to_string(min) + " to " + std::to_string(max) + " bytes";
    return false;
}

// Turns init's options into a device description; false with a reason.
bool ReadInitOptions(const ParsedArgs &args, NewDevice *spec, std::string *error) {
    for (const char *required : {"label", "serial", "user-pin", "so-pin"}) {
        if (!args.Has(required)) {
            *error = std::string("init needs --") + required;
            return false;
        }
    }
    DeviceRecord &d = spec->device;
    d.name = args.positional[0];
    d.label = args.Get("label");
    d.serial = args.Get("serial");
    d.manufacturer = args.Get("manufacturer", kDefaultMaker);
    d.issuer = args.Get("issuer", kDefaultMaker);
    spec->applicationName = args.Get("app", kDefaultApplication);
    spec->userPin = args.Get("user-pin");
    spec->adminPin = args.Get("so-pin");
    if (!CheckLength("device name", d.name, 1, kMaxDeviceNameLength, error) ||
        !CheckLength("--label", d.label, 0, 32, error) || !CheckLength("--serial", d.serial, 0, 32, error) ||
        !CheckLength("--manufacturer", d.manufacturer, 0, 64, error) ||
        !CheckLength("--issuer", d.issuer, 0, 64, error) ||
        !CheckLength("--app", spec->applicationName, 1, kMaxApplicationNameLength, error) ||
        !CheckLength("--user-pin", spec->userPin, 1, kMaxPinLength, error) ||
        !CheckLength("--so-pin", spec->adminPin, 1, kMaxPinLength, error))
        return false;
    std::vector<unsigned char> auth = kDefaultAuth;
    if (args.Has("auth") && (!ParseHexBytes(args.Get("auth"), &auth) || auth.size() != kAuthValueLength)) {
        *error = "--auth must be 16 hex digits (8 bytes)";
        return false;
    }
    d.authValue.assign(auth.begin(), auth.end());
    if ((args.Has("hw") && !ParseVersion(args.Get("hw"), &d.hwMajor, &d.hwMinor)) ||
        (args.Has("fw") && !ParseVersion(args.Get("fw"), &d.fwMajor, &d.fwMinor))) {
        *error = "--hw and --fw take MAJOR.MINOR, each 0 to 255";
        return false;
    }
    unsigned long retries = kDefaultRetries;
    if (args.Has("retries") && (!ParseUnsigned(args.Get("retries"), 255, &retries) || retries == 0)) {
        *error = "--retries must be 1 to 255";
        return false;
    }
    spec->retries = static_cast<ULONG>(retries);
    const std::string numbering = args.Get("container-types", "legacy");
    if (numbering != "legacy" && numbering != "gmt") {
        *error = "--container-types must be legacy or gmt";
        return false;
    }
    d.containerTypes = numbering == "gmt" ? ContainerTypes::kGmt : ContainerTypes::kLegacy;
    return true;
}

// Shared by plug and unplug, which differ only in the flag. An unknown device and a failed store
// access get separate messages, but both end with Fail's exit status.
int SetPresent(CommandContext &context, const std::string &name, bool present) {
    std::string error;
    if (!OpenStore(context, &error)) return Fail(error);
    Lookup result = SetDevicePresent(context.store->db(), name, present);
    if (result == Lookup::kMissing) return Fail("no device named " + name);
    if (result == Lookup::kError) return Fail("cannot update the store");
    return 0;
}

}  // namespace

int RunInit(CommandContext &context, const ParsedArgs &args) {
    NewDevice spec;
    std::string error;
    // Options are checked before the store is opened because OpenStore creates a missing store: a
    // mistyped init must not leave a new one behind.
    if (!ReadInitOptions(args, &spec, &error)) return Fail(error);
    if (!OpenStore(context, &error)) return Fail(error);
    ULONG rv = CreateDevice(context.store->db(), spec);
    // CreateDevice uses this code for a device name already taken, so it gets its own message
    // before the general text, which would speak of an application.
    if (rv == SAR_APPLICATION_EXISTS) return Fail("a device named " + spec.device.name + " exists already");
    if (rv != SAR_OK) return Fail("cannot create the device: " + DescribeResult(rv));
    return 0;
}

int RunPlug(CommandContext &context, const ParsedArgs &args) {
    return SetPresent(context, args.positional[0], true);
}

int RunUnplug(CommandContext &context, const ParsedArgs &args) {
    return SetPresent(context, args.positional[0], false);
}

// Needs no PIN, and a name that is not in the store is reported as an error, so deleting the same
// device twice fails the second time.
int RunDelete(CommandContext &context, const ParsedArgs &args) {
    std::string error;
    if (!OpenStore(context, &error)) return Fail(error);
    Lookup result = DeleteDevice(context.store->db(), args.positional[0]);
    if (result == Lookup::kMissing) return Fail("no device named " + args.positional[0]);
    if (result == Lookup::kError) return Fail("cannot update the store");
    return 0;
}

int RunUnblock(CommandContext &context, const ParsedArgs &args) {
    // Both PINs are required up front, before the device is looked up. The new PIN is passed on as
    // given, and a refusal by UnblockPin comes back as a result code that is put into words below.
    if (!args.Has("so-pin") || !args.Has("new-user-pin"))
        return Fail("unblock needs --so-pin and --new-user-pin");
    DeviceRecord device;
    ApplicationRecord app;
    std::string error;
    if (!FindDeviceApplication(context, args.positional[0], args.Get("app"), &device, &app, &error))
        return Fail(error);
    // The store's owner can read the file anyway: a wrong PIN here is
    // refused without lowering the retry count, so a refused command
    // changes nothing.
    ULONG rv =
        UnblockPin(context.store->db(), app.id, args.Get("so-pin"), args.Get("new-user-pin"), false, nullptr);
    if (rv != SAR_OK) return Fail("cannot unblock: " + DescribeResult(rv));
    return 0;
}

}  // namespace softskf::cli
