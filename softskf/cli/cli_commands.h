// cli/: the softskf command. Works on the store directly, never through the
// library: may include store/, crypto/ and interface/skf_api.h, not api/.
//
// The commands of softskf and what they share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "softskf/cli/cli_args.h"
#include "softskf/store/model.h"
#include "softskf/store/store.h"

namespace softskf::cli {

struct CommandContext {
    std::string storePath;
    std::shared_ptr<Store> store;
};

struct Command {
    const char *name;
    const char *synopsis;  // one line: "init NAME --label TEXT ..."
    const char *help;      // what it does, option by option
    std::vector<OptionSpec> options;
    size_t positionalCount;     // exact number of words after the command
    size_t optionalPositional;  // how many of them may be left out (at the end)
    int (*run)(CommandContext &context, const ParsedArgs &args);
};

const std::vector<Command> &Commands();

// Prints "softskf: message" on standard error; returns exit status 1.
int Fail(const std::string &message);

// Opens context.store (creating the store when missing).
bool OpenStore(CommandContext &context, std::string *error);

// The device NAME and its application (--app, else the first one).
bool FindDeviceApplication(CommandContext &context, const std::string &deviceName, const std::string &appName,
                           DeviceRecord *device, ApplicationRecord *app, std::string *error);

// Text for an SKF result code in an error message.
std::string DescribeResult(unsigned long code);

int RunInit(CommandContext &context, const ParsedArgs &args);
int RunPlug(CommandContext &context, const ParsedArgs &args);
int RunUnplug(CommandContext &context, const ParsedArgs &args);
int RunDelete(CommandContext &context, const ParsedArgs &args);
int RunUnblock(CommandContext &context, const ParsedArgs &args);
int RunList(CommandContext &context, const ParsedArgs &args);
int RunContainer(CommandContext &context, const ParsedArgs &args);
int RunFile(CommandContext &context, const ParsedArgs &args);
int RunRemoveFile(CommandContext &context, const ParsedArgs &args);

}  // namespace softskf::cli
