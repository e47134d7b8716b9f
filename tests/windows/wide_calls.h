// What the Windows tests ask of Windows' wide-character functions, apart
// from the tests themselves (whose headers declare the device interface's
// types, which windows.h declares otherwise). Texts are UTF-8.
#pragma once

#include <filesystem>
#include <string>

namespace wide_calls {

// SetEnvironmentVariableW alone: the process's environment changes, the C
// run-time's copy of it does not.
bool SetProcessEnvironment(const std::string &name, const std::string &value);
// A folder name the process's ANSI code page cannot spell (Chinese, else
// Greek, else Cyrillic), or empty.
std::string NameOutsideTheAnsiCodePage();
// The name's UTF-16 code units in hexadecimal, four digits each.
std::string Utf16Hex(const std::string &name);
// The path of a UTF-8 text.
std::filesystem::path PathOf(const std::string &utf8);

}  // namespace wide_calls
