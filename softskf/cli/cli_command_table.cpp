// The table of softskf commands with their options and help texts.
#include "softskf/cli/cli_commands.h"

namespace softskf::cli {

const std::vector<Command> &Commands() {
    static const std::vector<Command> commands = {
        {"init",
         "init NAME --label TEXT --serial TEXT --user-pin PIN --so-pin PIN [--auth HEX16] [--hw M.m] "
         "[--fw M.m] [--app NAME] [--retries N] [--manufacturer TEXT] [--issuer TEXT] "
         "[--container-types legacy|gmt]",
         "Creates a new device NAME, plugged in, with one application.\n"
         "  --label TEXT         token label (at most 32 bytes)\n"
         "  --serial TEXT        serial number (at most 32 bytes)\n"
         "  --user-pin PIN       user PIN (1 to 64 bytes; no default)\n"
         "  --so-pin PIN         administrator PIN (1 to 64 bytes; no default)\n"
         "  --auth HEX16         device authentication value, 8 bytes as 16 hex digits\n"
         "                       (default 3132333435363738, the ASCII bytes \"12345678\")\n"
         "  --hw M.m, --fw M.m   hardware and firmware versions (default 1.0)\n"
         "  --app NAME           application name (default \"softskf\")\n"
         "  --retries N          retry count of both PINs, 1 to 255 (default 10)\n"
         "  --manufacturer TEXT, --issuer TEXT   (default \"softskf\"; at most 64 bytes)\n"
         "  --container-types legacy|gmt  how SKF_GetContainerType numbers a container's\n"
         "                       key pair: legacy 0 none or SM2, 1 RSA-1024, 2 RSA-2048\n"
         "                       (the default); gmt 0 none, 1 RSA, 2 ECC (SM2)\n",
         {{"label", true},
          {"serial", true},
          {"user-pin", true},
          {"so-pin", true},
          {"auth", true},
          {"hw", true},
          {"fw", true},
          {"app", true},
          {"retries", true},
          {"manufacturer", true},
          {"issuer", true},
          {"container-types", true}},
         1,
         0,
         RunInit},
        {"container",
         "container NAME CONTAINER [--rsa 1024|2048 | --sm2 | --key FILE] [--cert FILE] "
         "[--enc-cert FILE] [--self-signed-cert SUBJECT] [--user-pin PIN] [--app NAME]",
         "Creates container CONTAINER in the device's application (or updates it when it\n"
         "exists) and fills it in one step.\n"
         "  --rsa BITS           generate an RSA signing key pair (1024 or 2048)\n"
         "  --sm2                generate an SM2 signing key pair\n"
         "  --key FILE           import a private key (PEM or DER; RSA 1024/2048 or SM2)\n"
         "                       as the signing key pair\n"
         "  --cert FILE          signing certificate (PEM or DER); must match the signing key\n"
         "  --enc-cert FILE      encryption certificate (PEM or DER), stored as given\n"
         "  --self-signed-cert SUBJECT  make a self-signed signing certificate for the\n"
         "                       signing key, SUBJECT like \"/CN=Test/O=Example\"\n"
         "  --user-pin PIN       user PIN; needed to generate or import a key\n"
         "  --app NAME           application (default: the device's first)\n",
         {{"rsa", true},
          {"sm2", false},
          {"key", true},
          {"cert", true},
          {"enc-cert", true},
          {"self-signed-cert", true},
          {"user-pin", true},
          {"app", true}},
         2,
         0,
         RunContainer},
        {"file",
         "file NAME FILENAME (--data FILE | --hex HEX) [--read-rights HEX] [--write-rights HEX] [--app NAME]",
         "Creates or replaces file FILENAME of the device's application with the given bytes.\n"
         "  --data FILE          contents from a file\n"
         "  --hex HEX            contents as hex digits\n"
         "  --read-rights HEX, --write-rights HEX  access rights: 00 never, 01 administrator,\n"
         "                       10 user, 11 either, FF anyone (default FF)\n"
         "  --app NAME           application (default: the device's first)\n",
         {{"data", true}, {"hex", true}, {"read-rights", true}, {"write-rights", true}, {"app", true}},
         2,
         0,
         RunFile},
        {"rm-file",
         "rm-file NAME FILENAME [--app NAME]",
         "Deletes file FILENAME of the device's application.\n",
         {{"app", true}},
         2,
         0,
         RunRemoveFile},
        {"plug", "plug NAME", "Marks device NAME present (plugged in).\n", {}, 1, 0, RunPlug},
        {"unplug",
         "unplug NAME",
         "Marks device NAME absent. Every process loses its verified PINs for it and\n"
         "its open handles report the device removed.\n",
         {},
         1,
         0,
         RunUnplug},
        {"delete", "delete NAME", "Deletes device NAME with everything on it.\n", {}, 1, 0, RunDelete},
        {"list",
         "list [NAME]",
         "Lists every device (or NAME): applications, PIN retry counts, containers with\n"
         "key types and certificate subjects, files with sizes and rights.\n",
         {},
         1,
         1,
         RunList},
        {"unblock",
         "unblock NAME --so-pin PIN --new-user-pin PIN [--app NAME]",
         "Sets a new user PIN (retry count reset) after checking the administrator PIN.\n",
         {{"so-pin", true}, {"new-user-pin", true}, {"app", true}},
         1,
         0,
         RunUnblock},
    };
    return commands;
}

}  // namespace softskf::cli
