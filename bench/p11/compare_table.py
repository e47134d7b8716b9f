#!/usr/bin/env python3
"""The table bench/compare prints: each workload of the module beside the same
work elsewhere (SoftHSMv2, the device library called directly, OpenSSL, or the
module itself in another setting), as the median over the rounds with the
spread (min-max) of both and the ratio of the medians.

usage: compare_table.py RAW_DIR
  RAW_DIR holds SOURCE-ROUND.txt files of p11_bench result lines; the sources
  are ours-on, ours-off (the module with its trace on and off), softhsm,
  device and openssl.
"""
import glob
import os
import statistics
import sys

OURS_ON, OURS_OFF = "ours-on", "ours-off"
SOFTHSM, DEVICE, OPENSSL = "softhsm", "device", "openssl"
TITLES = {SOFTHSM: "SoftHSMv2", DEVICE: "libsoftskf.so", OPENSSL: "OpenSSL"}
PARTS = [("16", "16 B"), ("1k", "1 KiB"), ("16k", "16 KiB"), ("1m", "1 MiB")]
QUICK = [("get-info", "C_GetInfo"), ("get-slot-info", "C_GetSlotInfo"),
         ("get-session-info", "C_GetSessionInfo")]


def rows(counts, threads):
    """(what, unit, ours (source, name), other's title, other (source, name))"""
    table = []
    for name, call in QUICK:
        table.append((call + ", trace off", "calls/s", (OURS_OFF, name), TITLES[SOFTHSM], (SOFTHSM, name)))
        table.append((call + ", trace on", "calls/s", (OURS_ON, name), "ours, trace off", (OURS_OFF, name)))
        table.append((call + ", trace floor (the writer's appends alone)", "calls/s",
                      (OURS_ON, "trace-floor-" + name), "ours, trace on", (OURS_ON, name)))
    table.append(("C_GetInfo, 4 processes, one trace file (total)", "calls/s", (OURS_ON, "processes-4"),
                  "ours, 1 process, trace on", (OURS_ON, "processes-1")))
    table.append(("C_GetInfo, 4 processes, trace off (total)", "calls/s", (OURS_OFF, "processes-4"),
                  "ours, 1 process, trace off", (OURS_OFF, "processes-1")))
    table.append(("C_GetInfo, 4 processes, trace off (total)", "calls/s", (OURS_OFF, "processes-4"),
                  TITLES[SOFTHSM], (SOFTHSM, "processes-4")))
    sign = "sign-rsa2048-threads-%s-tokens-%d"
    table.append(("C_SignInit+C_Sign RSA-2048, 1 thread", "sig/s", (OURS_OFF, sign % (1, 1)),
                  TITLES[OPENSSL], (OPENSSL, sign % (1, 1))))
    for count in threads:
        for tokens in (1, 2):
            if count == "1" and tokens == 2:
                continue
            what = "C_SignInit+C_Sign RSA-2048, %s thread%s, %d token%s (total)" % (
                count, "" if count == "1" else "s", tokens, "" if tokens == 1 else "s")
            table.append((what, "sig/s", (OURS_OFF, sign % (count, tokens)), TITLES[SOFTHSM],
                          (SOFTHSM, sign % (count, tokens))))
    for prefix, what in [("digest-sm3", "C_DigestUpdate SM3"), ("encrypt-sm1-ecb", "C_EncryptUpdate SM1-ECB"),
                         ("encrypt-sm1-cbc", "C_EncryptUpdate SM1-CBC"),
                         ("encrypt-sm4-ecb", "C_EncryptUpdate SM4-ECB"),
                         ("encrypt-sm4-cbc", "C_EncryptUpdate SM4-CBC")]:
        for suffix, size in PARTS:
            name = prefix + "-" + suffix
            table.append(("%s, %s parts" % (what, size), "MB/s", (OURS_OFF, name), TITLES[DEVICE] + " direct",
                          (DEVICE, name)))
    for count in counts:
        for step, what in [("create", "C_CreateObject (session data)"), ("get-attribute", "C_GetAttributeValue")]:
            name = "objects-%s-%s" % (count, step)
            table.append(("%s, %s objects present" % (what, "{:,}".format(int(count))), "calls/s",
                          (OURS_OFF, name), TITLES[SOFTHSM], (SOFTHSM, name)))
    table.append(("cold load of 255 data objects (C_Initialize to the first C_FindObjects)", "loads/s",
                  (OURS_OFF, "cold-load-255"), TITLES[SOFTHSM], (SOFTHSM, "cold-load-255")))
    table.append(("C_Initialize+C_Finalize", "pairs/s", (OURS_OFF, "initialize-finalize"), TITLES[SOFTHSM],
                  (SOFTHSM, "initialize-finalize")))
    table.append(("C_OpenSession x 100", "100s/s", (OURS_OFF, "open-100-sessions"), TITLES[SOFTHSM],
                  (SOFTHSM, "open-100-sessions")))
    for other in (SOFTHSM, OPENSSL):
        table.append(("C_GenerateKeyPair RSA-2048", "pairs/s", (OURS_OFF, "keygen-rsa2048"), TITLES[other],
                      (other, "keygen-rsa2048")))
    return table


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
    """{source: [results of each round]}"""
    runs = {}
    for path in sorted(glob.glob(os.path.join(raw, "*-*.txt"))):
        source = os.path.basename(path).rsplit("-", 1)[0]
        runs.setdefault(source, []).append(parse(path))
    return runs


def figures(runs, source, name):
    """The rates of the rounds (MB/s where given, else op/s), or a word why none."""
    seen = [r[name] for r in runs.get(source, []) if name in r]
    if not seen:
        return None, "-"
    if all("unsupported" in f for f in seen):
        return None, "unsupported"
    if all("failed" in f for f in seen):
        return None, "failed " + seen[0].get("call", "")
    key = "mb_per_s" if any("mb_per_s" in f for f in seen) else "ops_per_s"
    return [float(f[key]) for f in seen if key in f], None


def number(value):
    if value >= 1e6:
        return "%.2fM" % (value / 1e6)
    if value >= 1e4:
        return "%.0fk" % (value / 1e3)
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return "%.2f" % value


def cells(values, why):
    if values is None:
        return why, "", None
    middle = statistics.median(values)
    spread = "%s-%s" % (number(min(values)), number(max(values))) if len(values) > 1 else ""
    return number(middle), spread, middle


def main():
    runs = load(sys.argv[1])
    counts = sorted({n.split("-")[1] for r in runs.get(OURS_OFF, []) for n in r if n.startswith("objects-")},
                    key=int)
    threads = sorted({n.split("-")[3] for r in runs.get(OURS_OFF, []) for n in r
                      if n.startswith("sign-rsa2048-threads-")}, key=int)
    rounds = max((len(v) for v in runs.values()), default=0)
    print("Medians of %d rounds, spread min-max; rates (higher is faster); ratio = ours / other." % rounds)
    print()
    print("| workload | unit | ours | spread | compared with | other | spread | ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for what, unit, ours, title, other in rows(counts, threads):
        ours_text, ours_spread, ours_value = cells(*figures(runs, *ours))
        other_text, other_spread, other_value = cells(*figures(runs, *other))
        ratio = "%.3g" % (ours_value / other_value) if ours_value is not None and other_value else "-"
        print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (what, unit, ours_text, ours_spread, title, other_text,
                                                             other_spread, ratio))
    floor = [r["trace-floor-get-info"] for r in runs.get(OURS_ON, [])
             if "append_us" in r.get("trace-floor-get-info", {})]
    if floor:
        print()
        print("Trace floor: entries per call x the time of one append of that size through the module's trace "
              "writer (kept-open file, its checks, rotation) to a file beside the trace; C_GetInfo writes "
              "%s entries of %s bytes, %.2f us each (median)." % (
                  floor[0]["entries_per_call"], floor[0]["bytes_per_entry"],
                  statistics.median(float(f["append_us"]) for f in floor)))

if __name__ == "__main__":
    main()
