#!/usr/bin/env python3
"""Lay out a sample Kestrane game directory for kestmgr and vesk.

Everything here is made up: the history template, the tables and the missions
are generated patterns with the layouts the tools read, not the game's data.

The directory starts with the stock set active: "history" (the stock history
with its template), and the custom set parked as "h1", "m1" and "l1", whose
"l1" holds an empty name table and an empty briefing table with a zero
reserve. Three source missions s0.mis..s2.mis, an install list s0.dat, a flag
list vesk.txt and a CRC table table.ktn come with it.

Usable as a module by the tests: the builders below make single files.
"""

import argparse
import os
import shutil
import struct
import sys
import zlib

TEMPLATE_SIZE = 7196
NAME_TABLE = dict(count_offset=66, bias=68)
BRIEF_TABLE = dict(count_offset=70, bias=0)

MISSIONS = [
    ("First Light", 3000),
    ("Red Dawn over Kestrane", 5000),
    ("Ice Runner", 1200),
]


# Byte i of a pattern is ((i * 131 + seed * 17 + (i >> 8)) & 0xFF) | 1, so
# each block of 256 bytes is one of 256 rows, chosen by (seed * 17 + block).
_PATTERN_ROWS = [bytes((((j * 131) + shift) & 0xFF) | 1 for j in range(256)) for shift in range(256)]


def pattern(size, seed):
    """Deterministic filler bytes, never all zero."""
    blocks = (size + 255) >> 8
    return b"".join(_PATTERN_ROWS[(seed * 17 + k) & 0xFF] for k in range(blocks))[:size]


def history_template(size=TEMPLATE_SIZE + 100, seed=1):
    return b"KWSG" + pattern(size - 4, seed)


def string_table(count_offset, count_value, entries=(), reserve=1024, seed=2):
    """A string table: header filler, count field, 8 filler bytes, entries, zero reserve."""
    head = pattern(count_offset, seed)
    body = b"".join(e + b"\0" for e in entries)
    return head + struct.pack("<i", count_value) + pattern(8, seed + 1) + body + bytes(reserve)


def name_table(entries=(), reserve=1024):
    return string_table(66, 68 + len(entries), entries, reserve)


def brief_table(entries=(), reserve=4096):
    return string_table(70, len(entries), entries, reserve)


def source_mission(title, size=2000, length_field=None, seed=5):
    """A source mission file: 140 bytes of header, the big-endian title length, the title, a body."""
    title = title.encode() if isinstance(title, str) else title
    field = length_field if length_field is not None else struct.pack(">I", len(title))
    data = b"KMIS" + pattern(136, seed) + field + title
    return data + pattern(max(0, size - len(data)), seed + 1)


def crc_table(poly=0xEDB88320):
    """The 1024-byte table of the reflected CRC-32 with the given polynomial."""
    out = bytearray()
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ poly if c & 1 else c >> 1
        out += struct.pack("<I", c)
    return bytes(out)


def install_list(names, briefings):
    lines = ["[NAME]", *names, "[ICIS]", *briefings, "[END]"]
    return ("\r\n".join(lines) + "\r\n").encode()


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_game(root):
    """Lays out the sample game directory in root (which may exist and be empty)."""
    os.makedirs(root, exist_ok=True)
    j = lambda *p: os.path.join(root, *p)
    write(j("history", "data.wsg"), history_template())      # stock history
    write(j("h1", "data.wsg"), history_template())           # custom history, parked
    os.makedirs(j("m1"), exist_ok=True)                       # custom missions, parked
    write(j("l1", "msnames.eng"), name_table())              # custom language, parked
    write(j("l1", "brief11.eng"), brief_table())
    for n, (title, size) in enumerate(MISSIONS):
        write(j(f"s{n}.mis"), source_mission(title, size, seed=n + 7))
    write(j("s0.dat"), install_list(
        [t for t, _ in MISSIONS],
        ["Three missions made for the sample game directory.",
         "Fly them in order: each one opens the next.",
         "Good hunting, pilot."]))
    write(j("vesk.txt"), b"Flag list:\r\n@intro_seen@\r\n@bridge_down@\r\n@ace_status@\r\nend\r\n")
    write(j("table.ktn"), crc_table())


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("directory")
    ap.add_argument("--fresh", action="store_true", help="remove the directory first")
    args = ap.parse_args(argv)
    if args.fresh and os.path.isdir(args.directory):
        shutil.rmtree(args.directory)
    make_game(args.directory)
    print(f"sample game directory ready: {args.directory}")


if __name__ == "__main__":
    main(sys.argv[1:])
