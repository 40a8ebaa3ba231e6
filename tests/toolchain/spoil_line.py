#!/usr/bin/env python3
"""Copies a package image with the checksum of one line spoiled, for the
test that a damaged line deep in the image stops the run.

  spoil_line.py IMAGE LINE OUT
"""
import sys


def main():
    source, number, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    lines = open(source, "rb").read().split(b"\r\n")
    line = bytearray(lines[number - 1])
    line[-1] = ord("1") if line[-1] == ord("0") else ord("0")
    lines[number - 1] = bytes(line)
    open(target, "wb").write(b"\r\n".join(lines))


if __name__ == "__main__":
    main()
