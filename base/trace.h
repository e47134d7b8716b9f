// The call trace: every exported function writes a begin line, an optional
// detail line and an end line, and the functions that carry templates dump
// them. Each entry is appended to the trace file in a single write, so
// entries of different processes never interleave; the file stays open
// between entries (PlatformAppendToFile). A template dump goes into the same
// file as the begin line before it, even when a rotation came in between.
// With the setting `trace = off` nothing is written or opened. A trace that
// cannot be written changes no result.
//
// Only the entry points (core/entry_*.cpp) write to the trace. Key values
// and PINs never reach it.
#pragma once

#include "base/cryptoki.h"

// The two forms of a template dump.
enum TRACE_TEMPLATE_FORM {
    TRACE_WITH_VALUES,   // a template the application filled
    TRACE_LENGTHS_ONLY,  // a template whose buffers are still to be filled
};

// One entry: "* ", the local time as ctime writes it, the formatted text
// (printf conventions) and a line feed.
void TraceLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One entry as TraceLine makes it, for an entry point whose template dumps
// follow: the dumps join the entry, which is written, in one append, at the
// thread's next TraceLine (the call's detail or end line). Calls running at
// once in other threads may rotate the file between two appends; the dumps
// stay with their line all the same.
void TraceLineWithDumps(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The dump of a template of `ulCount` attributes in the given form: part of
// the entry held by TraceLineWithDumps, or else a continuation of the
// thread's last entry. A null
// template is dumped as the heading alone.
void TraceTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, TRACE_TEMPLATE_FORM form);

// The trace name of a return value ("OK", "PIN LEN_RANGE", ...), or
// "Unknown Error". The text is constant.
const char *RvName(CK_RV rv);

// The rows of the name table, for its invariants test.
struct RV_NAME_ENTRY {
    CK_RV rv;
    const char *text;
};
extern const RV_NAME_ENTRY rvNameTable[];
extern const unsigned long rvNameTableSize;
