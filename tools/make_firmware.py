#!/usr/bin/env python3
"""Writes a stand-in firmware binary: the bytes that make_package.py packs
into its generated image (a zero word, the version word, then deterministic
noise), as a raw file for tools/make_image.py.

  tools/make_firmware.py --out firmware.bin --bytes 1032192 --version 16.2.10.2
"""
import argparse
import pathlib

from make_package import APPLICATION_BYTES, image_bytes, parse_version


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, type=pathlib.Path, help="binary file to write")
    parser.add_argument("--bytes", type=int, default=APPLICATION_BYTES,
                        help="size (default: the whole application area, %d)" % APPLICATION_BYTES)
    parser.add_argument("--version", type=parse_version, default=[16, 2, 10, 2],
                        help="version a.b.c.d in the second word (default 16.2.10.2)")
    args = parser.parse_args()
    if not 8 <= args.bytes <= APPLICATION_BYTES:
        parser.error("--bytes must be between 8 and %d" % APPLICATION_BYTES)
    args.out.write_bytes(image_bytes(args.bytes, args.version))


if __name__ == "__main__":
    main()
