// Command-line parsing of the softskf command: positional words and
// --option VALUE pairs, checked against each command's list of options.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace softskf::cli {

struct OptionSpec {
    const char *name;  // without the leading "--"
    bool takesValue;
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // options with a value; flags map to ""

    bool Has(const std::string &option) const { return values.count(option) != 0; }
    std::string Get(const std::string &option, const std::string &fallback = std::string()) const;
};

// Parses args against the options allowed; "--help" is always allowed.
// An unknown option, a missing value or a repeated option is an error.
bool ParseArgs(const std::vector<std::string> &args, const std::vector<OptionSpec> &options,
               ParsedArgs *parsed, std::string *error);

// Value parsers; each returns false for a malformed value.
bool ParseHexBytes(const std::string &text, std::vector<unsigned char> *bytes);
bool ParseVersion(const std::string &text, unsigned char *major, unsigned char *minor);
bool ParseUnsigned(const std::string &text, unsigned long max, unsigned long *value);

}  // namespace softskf::cli
