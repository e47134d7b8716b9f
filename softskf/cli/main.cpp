// softskf: manages the tokens of the software SKF device in its store.
#include <stdio.h>
#include <string.h>

#include "softskf/cli/cli_commands.h"
#include "softskf/store/store_path.h"

using namespace softskf::cli;

namespace {

// Where the store is when no --store is given (store/store_path.h).
#ifdef _WIN32
constexpr const char *kStoreRule =
    "Manages the tokens of the software SKF device library (SKF_APP.dll).\n"
    "The store is PATH, else %SOFTSKF_STORE%, else %LOCALAPPDATA%\\softskf\\store.db.\n";
#else
constexpr const char *kStoreRule =
    "Manages the tokens of the software SKF device library (libsoftskf.so).\n"
    "The store is PATH, else $SOFTSKF_STORE, else $XDG_DATA_HOME/softskf/store.db,\n"
    "else ~/.local/share/softskf/store.db.\n";
#endif

void PrintUsage(FILE *out) {
    fprintf(out,
            "usage: softskf [--store PATH] COMMAND [ARGUMENTS]\n"
            "\n"
            "%s"
            "\n"
            "commands:\n",
            kStoreRule);
    for (const Command &command : Commands()) fprintf(out, "  softskf %s\n", command.synopsis);
    fprintf(out, "\n`softskf COMMAND --help` describes a command.\n");
}

int RunCommand(const Command &command, CommandContext &context, const std::vector<std::string> &words) {
    ParsedArgs args;
    std::string error;
    if (!ParseArgs(words, command.options, &args, &error))
        return Fail(std::string(command.name) + ": " + error);
    // Tested before the arguments are counted, so that --help works without the required ones.
    if (args.Has("help")) {
        printf("usage: softskf [--store PATH] %s\n\n%s", command.synopsis, command.help);
        return 0;
    }
    size_t count = args.positional.size();
    // With positionalCount 3 and optionalPositional 1, two or three arguments pass. Adding on the
    // left avoids an unsigned subtraction that could wrap.
    if (count > command.positionalCount || count + command.optionalPositional < command.positionalCount)
        return Fail(std::string(command.name) + ": wrong number of arguments; usage: softskf " +
                    command.synopsis);
    return command.run(context, args);
}

}  // namespace

int main(int argc, char **argv) {
    CommandContext context;
    int index = 1;
    // Global options must come before the command; the first word without a dash ends them. When
    // --store is repeated, the last one wins.
    while (index < argc && argv[index][0] == '-') {
        if (strcmp(argv[index], "--help") == 0 || strcmp(argv[index], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (strcmp(argv[index], "--store") != 0) return Fail(std::string("unknown option ") + argv[index]);
        if (index + 1 >= argc) return Fail("option --store needs a value");
        context.storePath = argv[index + 1];
        index += 2;
    }
    if (index >= argc) {
        PrintUsage(stderr);
        return 1;
    }
    // An empty --store value also ends up here and gets the default path.
    if (context.storePath.empty()) context.storePath = softskf::DefaultStorePath();
    // Names must match exactly; the words after the name go to the command untouched.
    for (const Command &command : Commands()) {
        if (strcmp(command.name, argv[index]) == 0)
            return RunCommand(command, context, std::vector<std::string>(argv + index + 1, argv + argc));
    }
    return Fail(std::string("unknown command ") + argv[index] + " (see softskf --help)");
}
