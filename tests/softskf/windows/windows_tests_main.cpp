// softskf_windows_tests SKF_APP.dll softskf.exe
// (and, as its own child, softskf_windows_tests --kill-child SKF_APP.dll)
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "tests/softskf/windows/kill_child.h"
#include "tests/softskf/windows/win32_calls.h"
#include "tests/softskf/windows/windows_test_paths.h"

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == skf_app_test::kKillChildOption)
        return skf_app_test::RunKillChild(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        fprintf(stderr, "usage: softskf_windows_tests SKF_APP.dll softskf.exe\n");
        return 2;
    }
    skf_app_test::SetTestPaths(argv[1], argv[2]);
    skf_app_test::RemoveEarlierRunsDirectories();
    return RUN_ALL_TESTS();
}
