#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets from the sample game's builders.

fuzz_install: two little-endian 16-bit lengths, the name table, the briefing
table, the install list. fuzz_vesk: a little-endian 16-bit length, the CRC
table file, the flag list. fuzz_zip: a .zip archive."""

import io
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import mkgame  # noqa: E402


def install_seed(names, briefs, listing):
    return struct.pack("<HH", len(names), len(briefs)) + names + briefs + listing


def vesk_seed(table, flags):
    return struct.pack("<H", len(table)) + table + flags


def zip_seed(entries, method=zipfile.ZIP_DEFLATED, comment=b"", zip64=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name[0] if isinstance(name, tuple) else name)  # a fixed date: same seeds every run
            info.compress_type = method
            if isinstance(name, tuple):  # (name, Unix mode)
                info.create_system = 3
                info.external_attr = name[1] << 16
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
        z.comment = comment
    return out.getvalue()


def main():
    seeds = {
        "fuzz_install": {
            "typical": install_seed(mkgame.name_table(reserve=96), mkgame.brief_table(reserve=96),
                                    mkgame.install_list(["One", "Two"], ["Brief a", "Brief b", "Brief c"])),
            "slot-seven": install_seed(mkgame.name_table([b"q", b"a", b"b", b"c", b"d", b"e", b"f"], reserve=40),
                                       mkgame.brief_table([b"x"], reserve=20),
                                       b"[NAME]\nSeven\n[ICIS]\nline\n[END]\n"),
            "four-names": install_seed(mkgame.name_table(reserve=64), mkgame.brief_table(reserve=8),
                                       b"junk\r\n[ICIS]\r\n\r\n[NAME]\na\nb\nc\nd\n"),
            "no-room": install_seed(mkgame.name_table(reserve=4), mkgame.brief_table(reserve=2),
                                    b"[NAME]\nlong name\n[ICIS]\nlong line\n[END]"),
            "damaged": install_seed(mkgame.name_table()[:70], mkgame.string_table(70, 3, [b"a"], 0),
                                    b"[ICIS]\nx\n[NAME]\ny\n"),
            "long-line": install_seed(mkgame.name_table(reserve=700), mkgame.brief_table(reserve=700),
                                      b"[ICIS]\n" + b"L" * 600 + b"\n[END]\n"),
        },
        "fuzz_vesk": {
            "typical": vesk_seed(mkgame.crc_table(), b"Flags:\r\n@intro_seen@\r\n@bridge_down@\r\nend\r\n"),
            "short-table": vesk_seed(mkgame.crc_table()[:1023], b"@a@@b@E"),
            "no-end": vesk_seed(b"", b"@abc@ @Abc@"),
            "inside": vesk_seed(mkgame.crc_table()[:8], b"@e@e@unterminated"),
            "long-name": vesk_seed(mkgame.crc_table(), b"@" + b"n" * 31 + b"@@" + b"m" * 32 + b"@e"),
            "empty-name": vesk_seed(mkgame.crc_table(), b"@@e"),
        },
        "fuzz_zip": {
            "flat": zip_seed([("s0.dat", mkgame.install_list(["One"], ["Brief"])),
                              ("s0.mis", mkgame.source_mission("One", 600))]),
            "folder-stored": zip_seed([("MyPack/", b""), ("MyPack/s0.dat", b"[NAME]\r\nA\r\n"),
                                       ("MyPack/S1.MIS", b"KMIS" * 40)], zipfile.ZIP_STORED, b"comment"),
            "link-and-fifo": zip_seed([(("s1.mis", 0o120777), b"/etc/passwd"), (("s2.mis", 0o010644), b""),
                                       ("../s0.dat", b"x"), ("C:s3.mis", b"y")]),
            "empty": zip_seed([]),
            # A self-extractor's stub before the archive, its offsets not counting it.
            "stub": b"MZ" + bytes(200) + zip_seed([("s0.dat", b"[NAME]\r\nA\r\n"), ("s0.mis", b"KMIS" * 30)]),
            "zip64": zip_seed([("s0.dat", b"[NAME]\r\nA\r\n"), ("P/s1.mis", b"KMIS" * 30)], zip64=True),
        },
    }
    for target, files in seeds.items():
        d = os.path.join(HERE, "corpus", target)
        os.makedirs(d, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
