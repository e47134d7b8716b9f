/*
 * Works on a run's folder through std::filesystem: it fills the folder with store copies and
 * command output, and lists what is there. Folders are made on demand, and existing files of the
 * same name are replaced.
 */
#include "tests/secrets/run_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace secrets_check {

int SnapshotStore(const std::string &storePath, const std::string &folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return 0;
    int copied = 0;
    const std::string base = std::filesystem::path(storePath).filename().string();
    // Each suffix goes after the whole file name, so store.db gives store.db-wal, and the copy
    // keeps that name beside its store file.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path from = storePath + suffix;
        // A file that is absent at this moment is skipped and does not stop the others.
        if (!std::filesystem::is_regular_file(from, error)) continue;
        if (std::filesystem::copy_file(from, std::filesystem::path(folder) / (base + suffix),
                                       std::filesystem::copy_options::overwrite_existing, error))
            copied++;
    }
    return copied;
}

bool SaveOutput(const std::string &folder, const std::string &name,
                const test_helpers::CommandResult &result) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream out(folder + "/" + name + ".out", std::ios::binary | std::ios::trunc);
    out << result.out;
    std::ofstream err(folder + "/" + name + ".err", std::ios::binary | std::ios::trunc);
    err << result.err;
    // A folder error from above is judged only here, after both writes were tried.
    return !error && out.good() && err.good();
}

std::vector<std::string> RegularFiles(const std::string &folder) {
    std::vector<std::string> files;
    std::error_code error;
    // An error ends the walk with the paths gathered so far; a missing folder gives an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error))
            files.push_back(std::filesystem::relative(it->path(), folder).string());
    }
    // Directory order is unspecified, so sorting keeps the listing stable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace secrets_check
