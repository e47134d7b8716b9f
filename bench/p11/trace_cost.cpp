/*
 * Turns the growth of a trace file into per-operation figures, and those into an upper bound on
 * the call rate. Start empties the file, the caller runs its operations, and Fields then reads the
 * whole file and stores the averages in the TraceWatch. BenchTraceFloor takes its entry size and
 * entries per call from these averages, so it has to come after a Fields call that found entries;
 * otherwise it reports nothing.
 */
#include "trace_cost.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/platform.h"

void TraceWatch::Start() const {
    if (!Active()) return;
    // Without O_CREAT a missing trace stays missing, and O_NOFOLLOW refuses a symbolic link as the
    // file itself.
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
        // Only the first byte of a line can begin an entry: "* a\n  b\n* c\n" counts as 2.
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
    // With 10 operations, 30 entries and 6000 bytes this keeps 3 entries per operation and 200
    // bytes per entry, and the text shows 600.0 bytes per operation.
    lastEntriesPerOp_ = double(entries) / double(ops);
    lastBytesPerEntry_ = entries > 0 ? double(text.size()) / double(entries) : 0;
    char fields[128];
    snprintf(fields, sizeof fields, " trace_bytes_per_op=%.1f trace_entries_per_op=%.2f",
             double(text.size()) / double(ops), lastEntriesPerOp_);
    return fields;
}

void BenchTraceFloor(const LIMITS &limits, const std::string &name, const std::string &scratchPath,
                     const TraceWatch &watch) {
    // Also keeps the division by this figure further down from being one by zero.
    if (watch.LastEntriesPerOp() <= 0) return;
    size_t entryBytes = size_t(watch.LastBytesPerEntry() + 0.5);
    // At least one byte, since back() needs a non-empty string.
    std::string entry(entryBytes > 0 ? entryBytes : 1, 'x');
    entry.back() = '\n';
    unlink(scratchPath.c_str());
    // The module's bound by default: the scratch file rotates as the trace does.
    constexpr uint64_t kTraceMaxSize = 16 << 20;
    MEASUREMENT measurement = Measure(limits, [&](const char **failedCall) -> CK_RV {
        if (!PlatformAppendToFile(scratchPath.c_str(), entry.data(), entry.size(), kTraceMaxSize)) {
            *failedCall = "PlatformAppendToFile";
            return CKR_GENERAL_ERROR;
        }
        return CKR_OK;
    });
    // Lets go of the file the writer keeps open before its names are removed.
    PlatformReleaseAppendFiles();
    unlink(scratchPath.c_str());
    unlink((scratchPath + ".1").c_str());
    char extra[160];
    // Worked out while ops still counts appends. 100,000 appends in 0.5 s are 5 us each; at 4
    // entries per call, ops then becomes 25,000 and the rate 50,000 calls per second.
    double appendSeconds = measurement.ops > 0 ? measurement.seconds / double(measurement.ops) : 0;
    snprintf(extra, sizeof extra, " entries_per_call=%.2f bytes_per_entry=%zu append_us=%.3f",
             watch.LastEntriesPerOp(), entry.size(), appendSeconds * 1e6);
    // The figure is a rate of calls: as many as the appends made room for.
    measurement.ops = static_cast<unsigned long>(double(measurement.ops) / watch.LastEntriesPerOp());
    ReportResult(name, measurement, 0, extra);
}
