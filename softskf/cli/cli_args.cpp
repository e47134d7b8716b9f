/*
 * Splits a list of words into positional words and options in one pass, and converts the text of
 * single values for the commands. Parsing stops at the first error, and parsed then still holds
 * what was read before it. Flags share the value map with an empty text, so a command must test
 * them with Has and not by their value. The number of positional words is not checked here.
 */
#include "softskf/cli/cli_args.h"

#include <ctype.h>
#include <stdlib.h>

namespace softskf::cli {
namespace {

const OptionSpec *FindOption(const std::vector<OptionSpec> &options, const std::string &name) {
    for (const OptionSpec &spec : options)
        if (name == spec.name) return &spec;
    return nullptr;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ParsedArgs::Get(const std::string &option, const std::string &fallback) const {
    auto found = values.find(option);
    return found == values.end() ? fallback : found->second;
}

bool ParseArgs(const std::vector<std::string> &args, const std::vector<OptionSpec> &options,
               ParsedArgs *parsed, std::string *error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "--" is too short to be an option, so it counts as a positional word and does not
        // end the options. Words with a single dash are positional too.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            parsed->positional.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        const OptionSpec *spec = FindOption(options, name);
        // Handled before the spec test, so no command has to list help, and before the repeat
        // test, so giving it twice is no error.
        if (name == "help") {
            parsed->values["help"] = "";
            continue;
        }
        if (spec == nullptr) {
            *error = "unknown option " + arg;
            return false;
        }
        if (parsed->Has(name)) {
            *error = "option " + arg + " given twice";
            return false;
        }
        if (!spec->takesValue) {
            parsed->values[name] = "";
            continue;
        }
        if (i + 1 >= args.size()) {
            *error = "option " + arg + " needs a value";
            return false;
        }
        // The next word is taken whatever it looks like, so a value may itself begin with "--".
        // The increment keeps the loop from reading it again as an option.
        parsed->values[name] = args[++i];
    }
    return true;
}

bool ParseHexBytes(const std::string &text, std::vector<unsigned char> *bytes) {
    std::string digits;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)) && c != ':') digits.push_back(c);
    // Blanks and colons are gone by now: "0A:1b" leaves "0A1b", which gives the bytes 10 and 27.
    // Empty text succeeds with no bytes, so a caller that needs a certain length must check it.
    if (digits.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = HexValue(digits[i]);
        int low = HexValue(digits[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

bool ParseUnsigned(const std::string &text, unsigned long max, unsigned long *value) {
    // Ten digits cover every 32-bit value (up to 4294967295). The digit test below also refuses
    // the signs and leading blanks that strtoul would accept, such as "-1".
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    *value = strtoul(text.c_str(), nullptr, 10);
    return *value <= max;
}

bool ParseVersion(const std::string &text, unsigned char *major, unsigned char *minor) {
    size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    unsigned long high = 0, low = 0;
    // The parts are separate numbers, not a decimal fraction: "1.10" gives 1 and 10. "1.2.3" fails
    // because the second part, "2.3", holds a non-digit, and ".5" fails on its empty first part.
    // The outputs are written only when both parts are valid.
    if (!ParseUnsigned(text.substr(0, dot), 255, &high) || !ParseUnsigned(text.substr(dot + 1), 255, &low))
        return false;
    *major = static_cast<unsigned char>(high);
    *minor = static_cast<unsigned char>(low);
    return true;
}

}  // namespace softskf::cli
