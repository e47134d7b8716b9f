#!/usr/bin/env python3
"""The medians of p11_bench's result lines over rounds, as bench/compare prints
them: one table comparing the module, SoftHSMv2 and bare OpenSSL, and one of
the quick calls' cost beside the trace file's own append cost.

usage: median_table.py RAW_DIR   (files ours-N.txt, softhsm-N.txt, openssl-N.txt)
"""
import glob
import os
import statistics
import sys

COLUMNS = [("ours", "ours"), ("softhsm", "SoftHSMv2"), ("openssl", "OpenSSL")]
QUICK_CALLS = ["token-info", "open-close-session", "find-empty", "get-attribute-label"]


def parse(path):
    """{name: {key: value}} from the result lines of one run."""
    results = {}
    with open(path) as file:
        for line in file:
            words = line.split()
            if not words or words[0] != "result":
                continue
            fields = {}
            for word in words[1:]:
                key, _, value = word.partition("=")
                fields[key] = value if value else True
            results[fields.get("name", "?")] = fields
    return results


def load(raw):
    """{column: [run results, ...]} and the benchmark names in order."""
    runs, order = {}, []
    for column, _ in COLUMNS:
        runs[column] = []
        for path in sorted(glob.glob(os.path.join(raw, column + "-*.txt"))):
            results = parse(path)
            runs[column].append(results)
            for name in results:
                if name not in order:
                    order.append(name)
    # The trace's own cost last, after the cold loads.
    order.sort(key=lambda name: name == "trace-append")
    return runs, order


def median(runs, name, key):
    values = [float(r[name][key]) for r in runs if name in r and key in r[name]]
    return statistics.median(values) if values else None


def cell(runs, name):
    """(text, rate) of one benchmark in one column: MB/s where it applies, else op/s."""
    seen = [r[name] for r in runs if name in r]
    if not seen:
        return "-", None
    if all("unsupported" in f for f in seen):
        return "unsupported", None
    if all("failed" in f for f in seen):
        return "failed " + seen[0].get("rv", ""), None
    key = "mb_per_s" if any("mb_per_s" in f for f in seen) else "ops_per_s"
    value = median(runs, name, key)
    return (number(value), value) if value is not None else ("-", None)


def number(value):
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return "%.2f" % value


def ratio(a, b):
    return "%.3f" % (a / b) if a is not None and b else "-"


def notes(runs, name):
    parts = []
    for column, title in COLUMNS:
        for key in ("opened", "objects", "bytes"):
            value = median(runs[column], name, key)
            if value is None:
                continue
            requested = median(runs[column], name, "requested")
            if key == "opened":
                took = median(runs[column], name, "seconds")
                capped = " (capped)" if requested is not None and value < requested else ""
                parts.append("%s opened %d%s in %.3g s" % (title, value, capped, took))
            elif key == "objects":
                parts.append("%s found %d" % (title, value))
            elif key == "bytes":
                parts.append("%d-byte entries" % value)
    return "; ".join(parts)


def print_table(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    for index, row in enumerate([header] + rows):
        print(" | ".join(str(value).ljust(widths[i]) for i, value in enumerate(row)).rstrip())
        if index == 0:
            print("-+-".join("-" * width for width in widths))


def main():
    runs, order = load(sys.argv[1])
    rows = []
    for name in order:
        unit = "MB/s" if any("mb_per_s" in r.get(name, {}) for c, _ in COLUMNS for r in runs[c]) else "op/s"
        cells = {column: cell(runs[column], name) for column, _ in COLUMNS}
        ours, softhsm, openssl = (cells[c][1] for c, _ in COLUMNS)
        rows.append([name, unit] + [cells[c][0] for c, _ in COLUMNS] +
                    [ratio(ours, softhsm), ratio(ours, openssl), ratio(softhsm, openssl), notes(runs, name)])
    rounds = max(len(runs[c]) for c, _ in COLUMNS)
    print("Medians of %d rounds; rates (higher is faster), ratios of rates (below 1: slower)." % rounds)
    print_table(["benchmark", "unit", "ours", "SoftHSMv2", "OpenSSL", "ours/SoftHSMv2", "ours/OpenSSL",
                 "SoftHSMv2/OpenSSL", "notes"], rows)

    append = median(runs["ours"], "trace-append", "ops_per_s")
    if not append:
        return
    print()
    print("The module's quick calls beside its trace file's appends (medians; one append = open, fstat,")
    print("one write, close of an entry of the trace's mean size, on the same file system):")
    trace_rows = []
    for name in QUICK_CALLS + [n for n in order if n.startswith("sessions-") and not n.endswith("-open")]:
        rate = median(runs["ours"], name, "ops_per_s")
        entries = median(runs["ours"], name, "trace_entries_per_op")
        size = median(runs["ours"], name, "trace_bytes_per_op")
        if not rate or entries is None:
            continue
        call_us, trace_us = 1e6 / rate, entries * 1e6 / append
        trace_rows.append([name, "%.2f" % call_us, "%.1f" % entries, "%.0f" % size, "%.2f" % trace_us,
                           "%.0f%%" % (100 * trace_us / call_us)])
    print_table(["call", "us/call", "trace entries/call", "trace bytes/call", "appends us/call",
                 "appends' share"], trace_rows)
    print("trace append: %.2f us per entry (%s)" % (1e6 / append, notes(runs, "trace-append")))


if __name__ == "__main__":
    main()
