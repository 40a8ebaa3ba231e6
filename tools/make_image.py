#!/usr/bin/env python3
"""Turns a firmware binary into the package's firmware image, through
binutils' objcopy.

The image is Motorola S-record text as the package carries it: a plain S0
header, S3 records of the chosen number of data bytes from the load address
on, an S7 record with the entry address, every line ended by CR LF (objcopy
writes LF alone, which the updater refuses).

The version of the image is the second 32-bit word of the binary, most
significant byte first: the application reports that word as its version
once the instrument runs it, and the updater reads it from the first S3
record. The version given here must be that word, so a binary is never
packed under a version it does not carry; the package version of the build
(QSA_PACKAGE_VERSION) must be the same again.

  tools/make_image.py firmware.bin --version 16.2.10.2 --out pkg/application.mot
  tools/make_image.py firmware.bin --version 16.2.10.2 --record-bytes 32 --out ...

Record length: each record is one exchange with the instrument, with a
32-byte packet header each way; 248 data bytes (the default) is the longest
S3 record whose line stays within the package's 511-character line limit.
"""
import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile

APPLICATION_START = 0x01004000  # the boot loader owns the first 16 KiB
FLASH_END = 0x01400000          # the largest flash the instrument family has (4 MiB)
MAX_RECORD_BYTES = 248          # 4 + 2 * (248 + 5) = 510 characters, within 511
PLAIN_HEADER = "S0030000FC"
VERSION_OFFSET = 4
CRLF = "\r\n"


def parse_version(text):
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and int(p) <= 255 for p in parts):
        raise argparse.ArgumentTypeError("version must be a.b.c.d with parts 0..255")
    value = 0
    for p in parts:
        value = (value << 8) | int(p)
    return value


def version_text(value):
    return ".".join(str((value >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def record_bytes(text):
    value = int(text)
    if not 1 <= value <= MAX_RECORD_BYTES:
        raise argparse.ArgumentTypeError("record bytes must be 1 to %d" % MAX_RECORD_BYTES)
    return value


def objcopy_records(binary, address, per_record):
    objcopy = shutil.which("objcopy")
    if objcopy is None:
        sys.exit("make_image: objcopy not found (Debian package binutils)")
    with tempfile.TemporaryDirectory() as work:
        srec = pathlib.Path(work) / "image.srec"
        subprocess.run([objcopy, "-I", "binary", "-O", "srec", "--srec-forceS3",
                        "--srec-len=%d" % per_record, "--change-addresses=0x%08X" % address,
                        str(binary), str(srec)], check=True)
        return srec.read_text(encoding="ascii").splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", type=pathlib.Path, help="the firmware binary, as it is to lie in flash")
    parser.add_argument("--version", required=True, type=parse_version,
                        help="the version a.b.c.d the binary carries in its second word")
    parser.add_argument("--out", required=True, type=pathlib.Path, help="image file to write")
    parser.add_argument("--record-bytes", type=record_bytes, default=MAX_RECORD_BYTES,
                        help="data bytes per S3 record, 1 to %d (default %d)" % (MAX_RECORD_BYTES,
                                                                                MAX_RECORD_BYTES))
    parser.add_argument("--address", type=lambda t: int(t, 0), default=APPLICATION_START,
                        help="flash address of the binary's first byte (default 0x%08X)" % APPLICATION_START)
    args = parser.parse_args()

    data = args.binary.read_bytes()
    if len(data) < VERSION_OFFSET + 4:
        sys.exit("make_image: %s is too short to carry a version word" % args.binary)
    if args.address < APPLICATION_START or args.address + len(data) > FLASH_END:
        sys.exit("make_image: 0x%08X..0x%08X lies outside the application area 0x%08X..0x%08X"
                 % (args.address, args.address + len(data), APPLICATION_START, FLASH_END))
    carried = int.from_bytes(data[VERSION_OFFSET:VERSION_OFFSET + 4], "big")
    if carried != args.version:
        sys.exit("make_image: %s carries version %s in its second word, not %s"
                 % (args.binary, version_text(carried), version_text(args.version)))

    lines = objcopy_records(args.binary, args.address, args.record_bytes)
    if not lines or not lines[0].startswith("S0"):
        sys.exit("make_image: objcopy wrote no S0 header")
    # objcopy's header names its input file; the package's is plain, so the
    # image does not depend on where the binary was lying.
    lines[0] = PLAIN_HEADER
    if not all(line.startswith(("S3", "S7")) for line in lines[1:]) or not lines[-1].startswith("S7"):
        sys.exit("make_image: objcopy wrote records other than S3 data and an S7 end")
    tmp = args.out.with_name(args.out.name + ".tmp")
    tmp.write_bytes((CRLF.join(lines) + CRLF).encode("ascii"))
    tmp.replace(args.out)


if __name__ == "__main__":
    main()
