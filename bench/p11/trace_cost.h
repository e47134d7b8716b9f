// The module's trace file as a cost: how many bytes and entries (writes)
// each benchmark's calls add to it, and the time of appending entries of
// that size to a scratch file the way the trace writer does (a file kept
// open with O_APPEND: fstat, lstat of its name, one write), so that the
// quick calls' cost can be put beside the trace's own.
#pragma once

#include <stddef.h>

#include <string>

#include "measure.h"

class TraceWatch {
public:
    explicit TraceWatch(std::string path) : path_(std::move(path)) {}
    bool Active() const { return !path_.empty(); }
    // Empties the trace file (the writer appends, so it goes on as before).
    void Start() const;
    // " trace_bytes_per_op=B trace_entries_per_op=E" for what was added since
    // Start; adds it to the totals.
    std::string Fields(unsigned long ops);
    // The mean size of the entries counted since the totals were reset.
    double BytesPerEntry() const { return totalEntries_ > 0 ? totalBytes_ / totalEntries_ : 0; }
    void ResetTotals() { totalBytes_ = totalEntries_ = 0; }

private:
    std::string path_;
    double totalBytes_ = 0;
    double totalEntries_ = 0;
};

// result name=trace-append ... bytes=N: one entry of `entryBytes` per op.
void BenchTraceAppend(const LIMITS &limits, const std::string &scratchPath, size_t entryBytes);
