// The trace file's bound: an entry that would take the file past it renames
// the file to "<name>.1" and starts a new one, once per entry, never losing
// or splitting an entry, also with many threads of two processes writing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace {

std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t Mode(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

class TraceRotationTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qz-trace-rotation-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path = directory_ + "/trace.log";
        old = path + ".1";
    }
    void TearDown() override {
        unlink(path.c_str());
        unlink(old.c_str());
        rmdir(directory_.c_str());
    }
    bool Append(const std::string &entry, uint64_t bound) {
        return PlatformAppendToFile(path.c_str(), entry.data(), entry.size(), bound);
    }
    std::string path, old;

private:
    std::string directory_;
};

TEST_F(TraceRotationTest, AnEntryThatWouldPassTheBoundStartsANewFile) {
    const std::string a(400, 'a'), b(400, 'b'), c(400, 'c'), d(1500, 'd'), e(10, 'e');
    ASSERT_TRUE(Append(a, 1000));
    ASSERT_TRUE(Append(b, 1000));
    EXPECT_EQ(Contents(path), a + b);
    EXPECT_NE(access(old.c_str(), F_OK), 0) << "800 bytes fit: no rotation yet";
    ASSERT_TRUE(Append(c, 1000));  // 1200 would pass the bound
    EXPECT_EQ(Contents(old), a + b);
    EXPECT_EQ(Contents(path), c);
    // An entry longer than the bound: the file it would join is renamed,
    // replacing the older one, and the entry fills a file of its own.
    ASSERT_TRUE(Append(d, 1000));
    EXPECT_EQ(Contents(old), c);
    EXPECT_EQ(Contents(path), d);
    ASSERT_TRUE(Append(e, 1000));
    EXPECT_EQ(Contents(old), d);
    EXPECT_EQ(Contents(path), e);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(old), 0600u);
    // No bound: the file only grows.
    for (int i = 0; i < 5; i++) ASSERT_TRUE(Append(a, 0));
    EXPECT_EQ(Contents(path), e + a + a + a + a + a);
}

// What continues an entry (a template dump) goes to that entry's file: it
// never rotates, and follows the entry into "<name>.1" when another
// thread's entry rotated the file in between; when the entry's file was
// removed, it goes to the file the name leads to.
TEST_F(TraceRotationTest, AContinuationGoesToTheFileOfTheThreadsLastEntry) {
    const std::string a(600, 'a'), b(600, 'b'), c(600, 'c'), d(10, 'd');
    ASSERT_TRUE(Append(a, 1000));
    ASSERT_TRUE(PlatformAppendContinuation(path.c_str(), c.data(), c.size()));
    EXPECT_EQ(Contents(path), a + c) << "past the bound, yet no rotation";
    EXPECT_NE(access(old.c_str(), F_OK), 0);
    bool rotatedElsewhere = false;
    std::thread other([&] { rotatedElsewhere = Append(b, 1000); });
    other.join();
    ASSERT_TRUE(rotatedElsewhere);
    ASSERT_TRUE(PlatformAppendContinuation(path.c_str(), d.data(), d.size()));
    EXPECT_EQ(Contents(old), a + c + d);
    EXPECT_EQ(Contents(path), b);
    ASSERT_TRUE(Append(a, 1000));
    unlink(old.c_str());
    ASSERT_TRUE(rename(path.c_str(), old.c_str()) == 0 && unlink(old.c_str()) == 0);
    ASSERT_TRUE(PlatformAppendContinuation(path.c_str(), d.data(), d.size()));
    EXPECT_EQ(Contents(path), d);
}

// Entries of 8 threads in each of 2 processes, of lengths 40 to 400 bytes,
// with a bound of 4 KiB: every entry in either file is whole, and neither
// file is longer than the bound by more than one entry.
TEST_F(TraceRotationTest, ThreadsOfTwoProcessesKeepEntriesWholeAndFilesBounded) {
    constexpr uint64_t kBound = 4096;
    constexpr size_t kLongest = 400;
    auto writeEntries = [&](int process) {
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 8; thread++) {
            threads.emplace_back([&, thread] {
                for (int n = 0; n < 300; n++) {
                    size_t fill = 40 + static_cast<size_t>((n * 37 + thread * 11) % (kLongest - 60));
                    // Built with snprintf: GCC 12 takes the chain of string
                    // additions for an overflow in optimised builds.
                    char head[64];
                    snprintf(head, sizeof head, "<%d %d %d %zu ", process, thread, n, fill);
                    std::string entry(head);
                    entry.append(fill, static_cast<char>('a' + thread));
                    entry += ">\n";
                    Append(entry, kBound);
                }
            });
        }
        for (std::thread &t : threads) t.join();
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeEntries(1);
        _exit(0);
    }
    writeEntries(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::regex entry("<([01]) ([0-7]) ([0-9]+) ([0-9]+) ([a-h]+)>");
    size_t entries = 0;
    for (const std::string &file : {path, old}) {
        SCOPED_TRACE(file);
        const std::string text = Contents(file);
        EXPECT_LE(text.size(), kBound + kLongest);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(line, parts, entry))
                << "a split or mixed entry: " << line.substr(0, 80);
            EXPECT_EQ(parts[5].length(), std::stoul(parts[4])) << line.substr(0, 80);
            entries++;
        }
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(Mode(file), 0600u);
    }
    EXPECT_GT(entries, 10u);
}

}  // namespace
