#!/usr/bin/env python3
"""Checks the folder two updaters shared: every line each run logged is in
uplog.txt, whole, and uprecord.csv holds one row per run under one header.

usage: check_shared_log.py FOLDER CONSOLE... (the raw console output of each run)

Each run shows every line it logs on its console too, so, with what differs
between the runs taken out (addresses, ports, clock), the log must hold each
line exactly as often as the consoles together show it: a line torn apart,
overwritten or lost changes some count."""
import collections
import re
import sys

PORT = re.compile(r"Com ?#?[0-9]|Port to [0-9]|127\.0\.0\.1:[0-9]+")
TIMES = re.compile(r"^(Start time is|Time Set to|RESULT: ).*")
HEADER = ("Start,Link,Device Code,Model,MAC Address,Hardware,Boot Loader,Application Before,"
          "Application After,Package Version,Items Written,Result,Reason,Seconds")


def neutral(line):
    return PORT.sub("PORT", TIMES.sub(r"\1", line))


def main():
    folder, consoles = sys.argv[1], sys.argv[2:]
    failures = []
    log = open(f"{folder}/uplog.txt", "rb").read().decode("latin-1")
    if not log.endswith("\r\n") or re.search(r"\r(?!\n)|(?<!\r)\n", log):
        failures.append("uplog.txt holds a line that is not whole or not ended by CR LF")
    logged = collections.Counter(neutral(line) for line in log.split("\r\n")[:-1])
    shown = collections.Counter()
    for path in consoles:
        text = open(path, "rb").read().decode("latin-1")
        shown.update(neutral(piece) for piece in re.split(r"\r\n|\r|\n", text))
    for line, count in logged.items():
        if count != shown[line]:
            failures.append(f"logged {count} times, shown {shown[line]} times: {line!r}")
    if logged["RESULT: "] != len(consoles):
        failures.append(f"{logged['RESULT: ']} result lines for {len(consoles)} runs")
    rows = open(f"{folder}/uprecord.csv", "rb").read().decode("latin-1").split("\r\n")
    if rows[0] != HEADER or rows[-1] != "" or len(rows) != len(consoles) + 2:
        failures.append(f"uprecord.csv is not one header and {len(consoles)} rows: {rows!r}")
    elif any(",OK,," not in row for row in rows[1:-1]):
        failures.append(f"uprecord.csv holds a run that did not end OK: {rows!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
