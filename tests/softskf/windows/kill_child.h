// The child process of the kill test (skf_app_load_test.cpp): this program
// run again as `softskf_windows_tests --kill-child SKF_APP.dll`.
#pragma once

#include <string>

namespace skf_app_test {

constexpr const char *kKillChildOption = "--kill-child";

// Loads the library, connects to DEV1 of the current store, schedules a
// kill for its second call from there and makes two calls. Returns (as the
// process's status) 0 when the kill did not happen, another small number
// when a step before it failed.
int RunKillChild(const std::string &libraryPath);

}  // namespace skf_app_test
