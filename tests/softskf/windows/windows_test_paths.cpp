#include "tests/softskf/windows/windows_test_paths.h"

namespace skf_app_test {
namespace {

std::string gLibraryPath;
std::string gCommandPath;

}  // namespace

void SetTestPaths(const std::string &libraryPath, const std::string &commandPath) {
    gLibraryPath = libraryPath;
    gCommandPath = commandPath;
}

const std::string &LibraryPath() {
    return gLibraryPath;
}

const std::string &CommandPath() {
    return gCommandPath;
}

}  // namespace skf_app_test
