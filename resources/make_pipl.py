#!/usr/bin/env python3
"""Writes the module's property list (resource PiPL 16000), by which current
hosts find the filter, its entry point and its menu entry.

Layout, little-endian: int16 1, int32 0 (list version), int32 count, then per
property: uint32 vendor, uint32 key, int32 id 0, int32 length of the data, the
data zero-padded to a multiple of 4. A four-character code is the 32-bit
integer whose big-endian bytes spell it, so it reads reversed on disk.

Usage: make_pipl.py x86|x64 OUTPUT_FILE
"""
import struct
import sys

MENU_NAME = "Lustrado Auto Adjustment..."
CATEGORY = "Lustrado"
ENTRY_POINT = "ENTRYPOINT1"
VERSION = (4 << 16) | 0
MODE_RGB = 0x10  # first byte of the mode flags; greyscale would be 0x40

# The property that names the entry point differs per machine.
ENTRY_KEYS = {"x86": "wx86", "x64": "8664"}


def code(text):
    """A four-character code as the host compares it."""
    data = text.encode("ascii")
    if len(data) != 4:
        raise ValueError(f"four-character code expected: {text!r}")
    return struct.unpack(">I", data)[0]


def pascal(text):
    data = text.encode("ascii")
    if len(data) > 255:
        raise ValueError(f"Pascal string longer than 255 characters: {text!r}")
    return bytes([len(data)]) + data


def properties(machine):
    """The one table: (key, data) in the order the list holds them."""
    return [
        ("kind", struct.pack("<I", code("8BFM"))),
        (ENTRY_KEYS[machine], ENTRY_POINT.encode("ascii") + b"\0"),
        ("vers", struct.pack("<i", VERSION)),
        ("mode", bytes([MODE_RGB, 0])),
        ("catg", pascal(CATEGORY)),
        ("name", pascal(MENU_NAME)),
    ]


def property_list(machine):
    table = properties(machine)
    out = bytearray(struct.pack("<hii", 1, 0, len(table)))
    for key, data in table:
        out += struct.pack("<IIii", code("8BIM"), code(key), 0, len(data))
        out += data + bytes(-len(data) % 4)
    return bytes(out)


def main(argv):
    if len(argv) != 3 or argv[1] not in ENTRY_KEYS:
        sys.stderr.write("usage: make_pipl.py x86|x64 OUTPUT_FILE\n")
        return 2
    with open(argv[2], "wb") as f:
        f.write(property_list(argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
