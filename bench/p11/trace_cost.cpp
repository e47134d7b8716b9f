#include "trace_cost.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

void TraceWatch::Start() const {
    if (!Active()) return;
    int fd = open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (ftruncate(fd, 0) != 0) perror("p11_bench: emptying the trace");
    close(fd);
}

// Each entry the writer appends starts a line with "* " (a call's lines) or
// with "\tTemplate detail:" (a template dump).
static unsigned long CountEntries(const std::vector<char> &text) {
    static const char TEMPLATE[] = "\tTemplate detail:";
    unsigned long entries = 0;
    for (size_t at = 0; at < text.size(); at++) {
        if (at != 0 && text[at - 1] != '\n') continue;
        if (at + 1 < text.size() && text[at] == '*' && text[at + 1] == ' ') {
            entries++;
        } else if (text.size() - at >= sizeof TEMPLATE - 1 &&
                   std::equal(TEMPLATE, TEMPLATE + sizeof TEMPLATE - 1, text.begin() + long(at))) {
            entries++;
        }
    }
    return entries;
}

std::string TraceWatch::Fields(unsigned long ops) {
    if (!Active() || ops == 0) return "";
    FILE *file = fopen(path_.c_str(), "rb");
    if (file == nullptr) return " trace_bytes_per_op=0 trace_entries_per_op=0";
    std::vector<char> text;
    char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.insert(text.end(), chunk, chunk + got);
    fclose(file);
    unsigned long entries = CountEntries(text);
    totalBytes_ += double(text.size());
    totalEntries_ += double(entries);
    char fields[128];
    snprintf(fields, sizeof fields, " trace_bytes_per_op=%.1f trace_entries_per_op=%.2f",
             double(text.size()) / double(ops), double(entries) / double(ops));
    return fields;
}

void BenchTraceAppend(const LIMITS &limits, const std::string &scratchPath, size_t entryBytes) {
    std::string entry(entryBytes > 0 ? entryBytes : 1, 'x');
    entry.back() = '\n';
    unlink(scratchPath.c_str());
    int fd =
        open(scratchPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    MEASUREMENT measurement = Measure(limits, [&](const char **failedCall) -> CK_RV {
        struct stat status, named;
        if (fd < 0 || fstat(fd, &status) != 0 || lstat(scratchPath.c_str(), &named) != 0 ||
            write(fd, entry.data(), entry.size()) != ssize_t(entry.size())) {
            *failedCall = "append";
            return CKR_GENERAL_ERROR;
        }
        return CKR_OK;
    });
    if (fd >= 0) close(fd);
    unlink(scratchPath.c_str());
    ReportResult("trace-append", measurement, 0, " bytes=" + std::to_string(entry.size()));
}
