"""vesk, the flag-list compiler, run in temporary game directories."""

import contextlib
import os
import resource
import shutil
import struct
import subprocess
import tempfile
import unittest

import faultkit
import kesttest
from kesttest import GameTestCase, mkgame

BANNER = b"VESK.EXE by Dravenko\n\n"
TAIL = bytes.fromhex("A30310EB") + bytes(4)
CRC32 = 0xEDB88320
CASTAGNOLI = 0x82F63B78

NO_LIST = b"ERROR: Input file VESK.TXT not found. Exiting...\n"
NO_TABLE = b"ERROR: Input file TABLE.KTN not found. Exiting...\n"
NOT_CREATED = b"ERROR: Output file VESK.BIN could not be created. Exiting...\n"
NOT_WRITTEN = b"ERROR: Output file VESK.BIN could not be written. Exiting...\n"
NOT_READ = b"ERROR: Input file VESK.TXT could not be read. Exiting...\n"


def located(line, column, what, file="vesk.txt"):
    return b"ERROR: %s:%d:%d: Input file VESK.TXT %s. Exiting...\n" % (file.encode(), line, column, what)


def ends_inside(line, column, file="vesk.txt"):
    return located(line, column, b"ends inside the flag name that starts here", file)


def too_long(line, column):
    return located(line, column, b"has a flag name longer than 31 bytes here")


def empty_name(line, column):
    return located(line, column, b"has an empty flag name here")


def crc(name, poly=CRC32):
    """Reflected CRC-32, one bit at a time, initial register 0, no final XOR,
    over the name up to its first NUL."""
    reg = 0
    for b in name.split(b"\0")[0]:
        reg ^= b
        for _ in range(8):
            reg = (reg >> 1) ^ poly if reg & 1 else reg >> 1
    return reg


def chunk(*names, poly=CRC32):
    records = b"".join(struct.pack("<I", crc(n, poly)) + TAIL for n in names)
    return b"VESK" + struct.pack(">I", len(records)) + records


class VeskTestCase(GameTestCase):
    sample = False
    OLD = b"the earlier vesk.bin\n"

    def setUp(self):
        super().setUp()
        self.put("table.ktn", mkgame.crc_table(CRC32))

    def vesk(self, flag_list=None):
        if flag_list is not None:
            self.put("vesk.txt", flag_list)
        return kesttest.vesk(self.game)

    def assertCompiled(self, flag_list, expected):
        r = self.vesk(flag_list)
        shown = flag_list[:60]
        self.assertEqual(r.out, BANNER, shown)
        self.assertEqual(r.status, 0, shown)
        self.assertEqual(self.get("vesk.bin"), expected, shown)
        self.assertEqual(kesttest.entries(self.game), ["table.ktn", "vesk.bin", "vesk.txt"])

    def assertFailed(self, r, message, before):
        """One message after the banner, status 1, and the directory exactly as before."""
        self.assertEqual(r.out, BANNER + message)
        self.assertEqual(r.status, 1)
        self.assertEqual(kesttest.snapshot(self.game), before)


class Compiling(VeskTestCase):
    def test_lists(self):
        cases = [
            (b"e", b"VESK" + bytes(4)),
            (b"E", b"VESK" + bytes(4)),
            (b"", b"VESK" + bytes(4)),
            (b"@a@e", chunk(b"a")),
            (b"@a@E", chunk(b"a")),
            (b"@a@ then @b@e", chunk(b"a")),
            (b"@e@e", chunk(b"e")),
            (b"@E@ @a b@ @x\r\ny@e", chunk(b"E", b"a b", b"x\r\ny")),
            (b"@a@@b@e", chunk(b"a", b"b")),
            (b"@Abc@@abc@e", chunk(b"Abc", b"abc")),
            (b"Flags:\r\n\t1-2 xyz\r\n@one@\r\n\x80\xff#@two@\r\nend", chunk(b"one", b"two")),
            (b"@" + b"n" * 31 + b"@e", chunk(b"n" * 31)),
            (b"@\x80\xfe\xff@@\xc3\xa9t\xc3\xa9@e", chunk(b"\x80\xfe\xff", "été".encode())),
            # A NUL ends the hashed part of a name; a name starting with one hashes to 0.
            (b"@ab\0cd@@\0zz@e", chunk(b"ab", b"\0zz")),
            # Nothing behind the end marker is read, not even an unclosed name.
            (b"@a@end @never", chunk(b"a")),
            # The end of the file outside a name completes the file.
            (b"@a@\r\n@b@\r\n", chunk(b"a", b"b")),
        ]
        for flag_list, expected in cases:
            with self.subTest(flag_list=flag_list):
                self.assertCompiled(flag_list, expected)

    def test_one_name_byte_for_byte(self):
        # "a" is 0x61: its CRC is entry 0x61 of the table, written least significant byte first.
        entry = mkgame.crc_table(CRC32)[4 * 0x61:4 * 0x62]
        self.assertCompiled(b"@a@e", b"VESK\0\0\0\x0c" + entry + b"\xa3\x03\x10\xeb\0\0\0\0")

    def test_22_names(self):
        names = [b"flag%02d" % n for n in range(22)]
        self.assertCompiled(b"\r\n".join(b"@" + n + b"@" for n in names) + b"\r\nend\r\n", chunk(*names))
        self.assertEqual(self.get("vesk.bin")[4:8], b"\x00\x00\x01\x08")

    def test_long_list(self):
        # Longer than the reader's blocks, and a length that needs three bytes.
        names = [b"f%d_" % n + b"x" * (n % 22) for n in range(10000)]
        flag_list = b"".join(b"@" + n + b"@\r\n" for n in names)
        self.assertGreater(len(flag_list), 3 * 65536)
        self.assertCompiled(flag_list + b"end", chunk(*names))
        self.assertEqual(self.get("vesk.bin")[4:8], struct.pack(">I", 120000))

    def test_table_is_used_as_read(self):
        self.put("table.ktn", mkgame.crc_table(CASTAGNOLI))
        self.assertCompiled(b"@intro_seen@e", chunk(b"intro_seen", poly=CASTAGNOLI))

    def test_existing_output_is_replaced(self):
        self.put("vesk.bin", b"x" * 5000)
        self.assertCompiled(b"@a@e", chunk(b"a"))

    def test_sample_game(self):
        mkgame.make_game(self.game)
        r = self.vesk()
        self.assertEqual((r.out, r.status), (BANNER, 0))
        self.assertEqual(self.get("vesk.bin"), chunk(b"intro_seen", b"bridge_down", b"ace_status"))


class ShortTables(VeskTestCase):
    """A table file shorter than 1024 bytes leaves the rest of the table zero;
    bytes behind the first 1024 are never used."""

    NAMES = (b"\xff", b"a", b"\xfe\xff", b"flag_name")

    def compiled_with(self, table):
        self.put("table.ktn", table)
        r = self.vesk(b"".join(b"@" + n + b"@" for n in self.NAMES) + b"e")
        self.assertEqual((r.out, r.status), (BANNER, 0))
        data = self.get("vesk.bin")
        self.assertEqual(data[:8], b"VESK" + struct.pack(">I", 12 * len(self.NAMES)))
        return [struct.unpack_from("<I", data, 8 + 12 * k)[0] for k in range(len(self.NAMES))]

    def test_1023_bytes(self):
        full = mkgame.crc_table(CRC32)
        crcs = self.compiled_with(full[:1023])
        entry_ff = struct.unpack_from("<I", full, 4 * 255)[0]
        # Entry 255 loses its top byte; a one-byte name gives the entry itself.
        self.assertEqual(crcs[0], entry_ff & 0x00FFFFFF)
        self.assertNotEqual(crcs[0], entry_ff)
        self.assertEqual(crcs[1], crc(b"a"))

    def test_empty(self):
        self.assertEqual(self.compiled_with(b""), [0] * len(self.NAMES))

    def test_longer_than_1024_bytes(self):
        crcs = self.compiled_with(mkgame.crc_table(CRC32) + b"\xff" * 1024)
        self.assertEqual(crcs, [crc(n) for n in self.NAMES])


class Failures(VeskTestCase):
    def setUp(self):
        super().setUp()
        self.put("vesk.bin", self.OLD)

    def test_bad_lists(self):
        cases = [
            (b"@abc", ends_inside(1, 1)),
            (b"@a@ x @", ends_inside(1, 7)),
            (b"@a@\r\n@" + b"y" * 31, ends_inside(2, 1)),
            (b"@" + b"n" * 32 + b"@e", too_long(1, 1)),
            (b"@a@\r\n  @" + b"n" * 40, too_long(2, 3)),
            (b"@@e", empty_name(1, 1)),
            (b"@a@ @@b@e", empty_name(1, 5)),
            # Back to back the third "@" opens a name, which is empty.
            (b"@a@@@b@e", empty_name(1, 4)),
            # Line feeds inside names count; a CR alone does not end a line.
            (b"@x\ny@\r@z@\r\n\n @@e", empty_name(4, 2)),
            # Places count from the start of the file, past the reader's first blocks.
            (b"@a@ " * 50000 + b"@tail", ends_inside(1, 200001)),
            (b"@a@\n" * 30000 + b"  @tail", ends_inside(30001, 3)),
        ]
        for flag_list, message in cases:
            with self.subTest(flag_list=flag_list[:60]):
                self.put("vesk.txt", flag_list)
                before = kesttest.snapshot(self.game)
                self.assertFailed(self.vesk(), message, before)

    def test_missing_list(self):
        before = kesttest.snapshot(self.game)
        self.assertFailed(self.vesk(), NO_LIST, before)

    def test_missing_table(self):
        os.remove(self.path("table.ktn"))
        self.put("vesk.txt", b"@a@e")
        before = kesttest.snapshot(self.game)
        self.assertFailed(self.vesk(), NO_TABLE, before)

    @kesttest.posix_only("the fault injector is preloaded")
    def test_unreadable_list(self):
        self.put("vesk.txt", b"@a@e")
        before = kesttest.snapshot(self.game)
        fault = dict(FAULT_KIND="read", FAULT_AT="1", FAULT_ERRNO="EIO", FAULT_PATH="vesk.txt")
        with tempfile.TemporaryDirectory(prefix="kest-report-") as where:
            status, out, _, fired = faultkit.run(kesttest.VESK, self.game, b"", fault, os.path.join(where, "report"))
        self.assertTrue(fired)
        self.assertEqual((status, out), (1, BANNER + NOT_READ))
        self.assertEqual(kesttest.snapshot(self.game), before)

    @contextlib.contextmanager
    def read_only_game_dir(self):
        """The game directory refusing new entries, also for root (whom
        permissions do not stop) where the file system has the immutable flag."""
        if os.geteuid() != 0:
            os.chmod(self.game, 0o555)
            undo = lambda: os.chmod(self.game, 0o755)
        else:
            if not shutil.which("chattr") or subprocess.run(["chattr", "+i", self.game]).returncode != 0:
                self.skipTest("cannot make a directory read-only for root here")
            undo = lambda: subprocess.run(["chattr", "-i", self.game], check=True)
        try:
            yield
        finally:
            undo()

    def test_output_cannot_be_created(self):
        self.put("vesk.txt", b"@a@e")
        before = kesttest.snapshot(self.game)
        with self.read_only_game_dir():
            r = self.vesk()
        self.assertFailed(r, NOT_CREATED, before)

    @kesttest.posix_only("file size limits")
    def test_output_over_the_file_size_limit(self):
        # The write fails with EFBIG (SIGXFSZ is ignored) and is reported like a full disk.
        self.put("vesk.txt", b"".join(b"@flag %05d@" % n for n in range(2000)) + b"e")
        before = kesttest.snapshot(self.game)
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
        proc = subprocess.run(kesttest.command(kesttest.VESK), cwd=self.game, capture_output=True, timeout=60,
                              preexec_fn=limit)
        self.assertEqual((proc.returncode, proc.stdout), (1, BANNER + NOT_WRITTEN))
        self.assertEqual(kesttest.snapshot(self.game), before)

    def test_output_in_the_way(self):
        # A directory where vesk.bin goes is never replaced.
        os.remove(self.path("vesk.bin"))
        self.put("vesk.bin/keep", self.OLD)
        self.put("vesk.txt", b"@a@e")
        before = kesttest.snapshot(self.game)
        self.assertFailed(self.vesk(), NOT_CREATED, before)


class DosNames(VeskTestCase):
    def setUp(self):
        super().setUp()
        os.rename(self.path("table.ktn"), self.path("Table.KTN"))
        self.put("VESK.TXT", b"@a@ @B@ e")

    def test_upper_case_names_on_disk(self):
        r = self.vesk()
        self.assertEqual((r.out, r.status), (BANNER, 0))
        self.assertEqual(self.get("vesk.bin"), chunk(b"a", b"B"))
        self.assertEqual(kesttest.entries(self.game), ["Table.KTN", "VESK.TXT", "vesk.bin"])

    def test_existing_output_replaced_under_its_own_spelling(self):
        self.put("VESK.BIN", self.OLD)
        r = self.vesk()
        self.assertEqual((r.out, r.status), (BANNER, 0))
        self.assertEqual(self.get("VESK.BIN"), chunk(b"a", b"B"))
        self.assertEqual(kesttest.entries(self.game), ["Table.KTN", "VESK.BIN", "VESK.TXT"])

    def test_existing_output_kept_on_error(self):
        self.put("VESK.BIN", self.OLD)
        self.put("VESK.TXT", b"@a@ @unclosed")
        before = kesttest.snapshot(self.game)
        self.assertFailed(self.vesk(), ends_inside(1, 5, "VESK.TXT"), before)


if __name__ == "__main__":
    unittest.main()
