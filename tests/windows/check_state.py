#!/usr/bin/env python3
"""Checks the simulator's saved state after a whole update by qsaupdate.exe.

  check_state.py SAVE_DIR PACKAGE_DIR [--no-baud-change]

The instrument started with empty drives and old firmware, so afterwards:
its flash holds exactly the image's data records (programmed cells nowhere
else), each drive holds exactly the package's files for it, byte for byte,
the option memory holds the image's version, the update state went 0 then 1
and a reset was the last request. Prints one line per failed check; exit 1
when any failed.
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
from package_rows import package_rows  # noqa: E402

FLASH_BASE = 0x01000000
IMAGE_ROW_TYPE = "ITEM_FIRMWARE"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def image_records(image):
    """(address, data) of every S3 record of the image."""
    records = []
    for line in image.read_bytes().split(b"\r\n"):
        if line.startswith(b"S3"):
            count = int(line[2:4], 16)
            address = int(line[4:12], 16)
            records.append((address, bytes.fromhex(line[12:12 + 2 * (count - 5)].decode())))
    return records


def merged_ranges(records):
    ranges = []
    for address, data in sorted(records):
        end = address + len(data)
        if ranges and ranges[-1][1] == address:
            ranges[-1][1] = end
        else:
            ranges.append([address, end])
    return [tuple(r) for r in ranges]


def check_flash(save, image):
    records = image_records(image)
    check(len(records) > 0, "the image has S3 records")
    programmed = []
    for line in (save / "flash-ranges.txt").read_text().splitlines():
        state, start, end = line.split()
        if state == "programmed":
            programmed.append((int(start, 16), int(end, 16)))
    check(programmed == merged_ranges(records),
          "programmed flash is exactly the image's records: %s" % programmed[:4])
    flash = (save / "flash.bin").read_bytes()
    wrong = [hex(a) for a, d in records if flash[a - FLASH_BASE:a - FLASH_BASE + len(d)] != d]
    check(not wrong, "flash bytes equal the records (first differing at %s)" % wrong[:1])
    first = records[0][1] if records else bytes(8)
    return first[4:8]


def check_drives(save, package):
    expected = {"a": set(), "b": set()}
    for item_type, _, name, file_name in package_rows():
        if item_type == IMAGE_ROW_TYPE:
            continue
        drive = name[0].lower()
        expected[drive].add(file_name)
        copy = save / drive / file_name
        check(copy.is_file() and copy.read_bytes() == (package / file_name).read_bytes(),
              "%s on the instrument equals the package file" % name)
    for drive, names in expected.items():
        present = {p.name for p in (save / drive).iterdir()} if (save / drive).is_dir() else set()
        check(present == names, "drive %s: holds only package files (extra: %s)"
              % (drive, sorted(present - names)))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    save, package = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    version = check_flash(save, package / "application.mot")
    check_drives(save, package)
    check((save / "optmem.bin").read_bytes() == version,
          "option memory holds the package version %s" % version.hex())
    states = (save / "updatestate.txt").read_text().split()
    check(states == ["00000000", "00000001"], "update state went 0 then 1: %s" % states)
    requests = (save / "requests.txt").read_text().splitlines()
    check(bool(requests) and requests[-1].split()[0].endswith("RESET"),
          "a reset came last: %s" % (requests[-1:] or ["none"]))
    if "--no-baud-change" in sys.argv[3:]:
        check(not any("SET_BAUD" in r for r in requests), "no baud change over TCP")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
