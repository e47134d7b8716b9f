// The files the Windows tests of the software device work with, given on
// their command line: softskf_windows_tests SKF_APP.dll softskf.exe
#pragma once

#include <string>

namespace skf_app_test {

void SetTestPaths(const std::string &libraryPath, const std::string &commandPath);
const std::string &LibraryPath();  // SKF_APP.dll
const std::string &CommandPath();  // softskf.exe

}  // namespace skf_app_test
