#!/usr/bin/env python3
"""Writes a compile-commands database of the product sources only.

    compile_db.py ROOT IN.json OUT.json PREFIX...

Keeps the entries whose file lies under one of the PREFIXes (folders
relative to ROOT, such as "link/"), one per file: the native build compiles
the link and package code twice (for the program and for the tests'
in-memory platform), and one analysis of each file is enough. Response
files ("@file", which CMake's MinGW rules use for include folders) are
expanded in place, since cppcheck does not read them. Prints the number of
files kept.
"""
import json
import os
import shlex
import sys


def arguments(entry):
    if "arguments" in entry:
        words = entry["arguments"]
    else:
        words = shlex.split(entry["command"])
    expanded = []
    for word in words:
        if word.startswith("@"):
            path = os.path.join(entry["directory"], word[1:])
            with open(path, encoding="utf-8") as response:
                expanded += shlex.split(response.read())
        else:
            expanded.append(word)
    return expanded


def main():
    root, source, target = sys.argv[1:4]
    prefixes = tuple(sys.argv[4:])
    with open(source, encoding="utf-8") as db:
        entries = json.load(db)
    kept, seen = [], set()
    for entry in entries:
        path = os.path.join(entry["directory"], entry["file"])
        relative = os.path.relpath(os.path.realpath(path), os.path.realpath(root))
        if not relative.startswith(prefixes) or relative in seen:
            continue
        seen.add(relative)
        kept.append({"directory": entry["directory"], "file": path,
                     "arguments": arguments(entry)})
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as db:
        json.dump(kept, db, indent=1)
    print(len(kept))


if __name__ == "__main__":
    main()
