// The module's trace file as a cost: how many bytes and entries (appends)
// each benchmark's calls add to it, and the trace floor of a call: the time
// of as many appends of entries of that size through the module's own
// trace writer (PlatformAppendToFile: the file kept open, its checks, its
// rotation) to a scratch file beside the trace.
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
    // Start (nothing when the trace is not watched); kept as the last figures.
    std::string Fields(unsigned long ops);
    double LastEntriesPerOp() const { return lastEntriesPerOp_; }
    double LastBytesPerEntry() const { return lastBytesPerEntry_; }

private:
    std::string path_;
    double lastEntriesPerOp_ = 0;
    double lastBytesPerEntry_ = 0;
};

// result name=NAME ops_per_s=R ...: the calls per second the trace alone
// allows, for calls of the watch's last figures (entries per call, bytes per
// entry); each op is one call's appends.
void BenchTraceFloor(const LIMITS &limits, const std::string &name, const std::string &scratchPath,
                     const TraceWatch &watch);
