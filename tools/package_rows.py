"""The package rows, read from the manifest table in package/manifest.cpp.

The build reads the same rows (cmake/package_files.cmake), so the tools, the
build and the program always agree on which files a package holds.
"""
import pathlib
import re

REPO = pathlib.Path(__file__).resolve().parent.parent
MANIFEST = REPO / "package" / "manifest.cpp"
ROW = re.compile(r'^\s*Row\(\s*(ITEM_[A-Z_]+)\s*,\s*(\d+)\s*,\s*"([^"]*)"\s*\)')


def package_rows(manifest=MANIFEST):
    """(type, id, name, file name) of every row before the terminating one."""
    rows = []
    for line in pathlib.Path(manifest).read_text().splitlines():
        match = ROW.match(line)
        if not match:
            continue
        item_type, resource_id, name = match.group(1), int(match.group(2)), match.group(3)
        if item_type == "ITEM_END":
            break
        rows.append((item_type, resource_id, name, re.sub(r"^[A-Za-z]:", "", name)))
    return rows
