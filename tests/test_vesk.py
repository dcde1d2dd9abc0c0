"""vesk, the flag-list compiler, run in temporary game directories."""

import contextlib
import functools
import os
import random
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


@functools.lru_cache(maxsize=8)
def table_entries(table):
    return struct.unpack("<256I", table[:1024].ljust(1024, b"\0"))


def table_crc(name, table):
    """calc over a name with the table file's bytes: table-driven, up to the first NUL."""
    entries = table_entries(table)
    reg = 0
    for b in name.split(b"\0")[0]:
        reg = entries[(reg ^ b) & 0xFF] ^ (reg >> 8)
    return reg


def chunk_with(table, *names):
    records = b"".join(struct.pack("<I", table_crc(n, table)) + TAIL for n in names)
    return b"VESK" + struct.pack(">I", len(records)) + records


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


def early_end(line, column, marker, hidden):
    names = "1 flag name behind it is" if hidden == 1 else "%d flag names behind it are" % hidden
    return 'vesk.txt:%d:%d: warning: this "%s" ends the flag list; %s not compiled' % (line, column, marker, names)


def short_table(size):
    return ("table.ktn: warning: the CRC table holds %d of its 1024 bytes; the missing entries are taken as zero"
            % size)


def repeated(line, column, name, count, again):
    return 'vesk.txt:%d:%d: warning: flag name "%s" is listed %d times, again on %s' % (line, column, name, count, again)


def same_crc(line, column, other, other_line, name, value):
    return ('vesk.txt:%d:%d: warning: flag names "%s" (line %d) and "%s" have the same CRC %08X: '
            'the game cannot tell them apart' % (line, column, other, other_line, name, value))


class Warnings(VeskTestCase):
    """What the format does silently is told on standard error; the output
    is the one the list gives without the warnings."""

    FULL = mkgame.crc_table(CRC32)
    # "q" hashes as "a" does: entry 0x71 is a copy of entry 0x61.
    TWIN = FULL[:4 * 0x71] + FULL[4 * 0x61:4 * 0x62] + FULL[4 * 0x72:]

    def test_author_cases(self):
        a_crc = struct.unpack_from("<I", self.FULL, 4 * 0x61)[0]
        cases = [
            # (flag list, table, names compiled, stderr lines)
            (b"The flags:\n@door_open@\n@alarm@\nend", self.FULL, [], [early_end(1, 3, "e", 2)]),
            (b"@a@ then @b@e", self.FULL, [b"a"], [early_end(1, 7, "e", 1)]),
            (b"@a@e @@ @b@", self.FULL, [b"a"], [early_end(1, 4, "e", 1)]),  # "@@" names nothing
            (b"@a@ E @b@", self.FULL, [b"a"], [early_end(1, 5, "E", 1)]),
            (b"@a@\r\n\r\n  @b@ Exit @c@ @d@\r\n@unclosed", self.FULL, [b"a", b"b"], [early_end(3, 7, "E", 2)]),
            # An end marker with nothing but text or an open name behind it is as meant.
            (b"@a@\r\nend\r\n", self.FULL, [b"a"], []),
            (b"@a@end @never", self.FULL, [b"a"], []),
            (b"@a@e", self.FULL[:512], [b"a"], [short_table(512)]),
            (b"@a@e", b"", [b"a"], [short_table(0)]),
            (b"@a@e", self.FULL[:1023], [b"a"], [short_table(1023)]),
            (b"@door@\n@alarm@ @door@\n\n  @door@e", self.FULL, [b"door", b"alarm", b"door", b"door"],
             [repeated(1, 1, "door", 3, "lines 2 and 4")]),
            (b"@x@\n" * 12, self.FULL, [b"x"] * 12,
             [repeated(1, 1, "x", 12, "lines 2, 3, 4, 5, 6, 7, 8, 9 and 3 more")]),
            (b"@a@\n @q@ @a@e", self.TWIN, [b"a", b"q", b"a"],
             [repeated(1, 1, "a", 2, "line 2"), same_crc(2, 2, "a", 1, "q", a_crc)]),
            # The same CRC by chance: every name of a table of zeros hashes to 0.
            (b"@a@ @b@\n@a@ @c@e", bytes(1024), [b"a", b"b", b"a", b"c"],
             [repeated(1, 1, "a", 2, "line 2"), same_crc(1, 5, "a", 1, "b", 0), same_crc(2, 5, "a", 1, "c", 0)]),
            (b"", self.FULL, [], []),
            (b"e", self.FULL, [], []),
            (b"No flags yet.\r\n", self.FULL, [], []),
        ]
        for flag_list, table, names, lines in cases:
            with self.subTest(flag_list=flag_list[:60], table=len(table)):
                self.put("table.ktn", table)
                self.assertCompiled(flag_list, chunk_with(table, *names))
                r = self.vesk()
                # Every run ends saying what it did, and warns of a list of no names.
                nothing = [] if names else ["vesk.txt: warning: no flag name in it: vesk.bin holds its 8-byte header alone"]
                done = f"vesk: {len(names)} flag name{'' if len(names) == 1 else 's'} written to vesk.bin"
                self.assertEqual(r.err.splitlines(), lines + nothing + [done])

    def test_many_names(self):
        # Past the blocks in which names are gathered and read: a table of
        # 28-bit entries makes CRC pairs by chance among 130,000 names, and
        # some names are listed again; the warnings are checked against the
        # names themselves.
        table = b"".join(struct.pack("<I", e & 0xFFFFFFF) for e in struct.unpack("<256I", self.FULL))
        rng = random.Random(7)
        names = [b"n%d_" % k + bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(1, 20)))
                 for k in range(130000)]
        for k in range(0, 130000, 1301):
            names[k] = names[k // 2]
        flag_list = b"".join(b"@" + n + b"@\n" for n in names)
        self.put("table.ktn", table)
        self.assertCompiled(flag_list, chunk_with(table, *names))

        first, lines, by_crc, order = {}, {}, {}, []
        for line, n in enumerate(names, 1):
            if n in first:
                lines[n].append(line)
                continue
            first[n], lines[n] = line, []
            by_crc.setdefault(table_crc(n, table), []).append(n)
        shared = {n for group in by_crc.values() if len(group) > 1 for n in group}
        expected = []
        for n in sorted(set(first), key=first.get):
            c = table_crc(n, table)
            if n in shared and by_crc[c][0] != n:
                o = by_crc[c][0]
                expected.append(same_crc(first[n], 1, o.decode(), first[o], n.decode(), c))
            if lines[n]:
                again = lines[n][:8]
                text = " and ".join(map(str, again)) if len(again) <= 2 else ", ".join(map(str, again[:-1])) + " and %d" % again[-1]
                expected.append(repeated(first[n], 1, n.decode(), len(lines[n]) + 1,
                                         ("line " if len(again) == 1 else "lines ") + text))
        self.assertGreater(len([e for e in expected if "same CRC" in e]), 100)
        self.assertGreater(len([e for e in expected if "listed" in e]), 40)
        self.assertLess(len(expected), 1000)
        self.assertEqual(self.vesk().err.splitlines(), expected + ["vesk: 130000 flag names written to vesk.bin"])


class Locking(VeskTestCase):
    def test_no_lock_file_without_inputs(self):
        cases = [({}, NO_LIST), ({"vesk.txt": b"@a@e"}, NO_TABLE)]
        for files, message in cases:
            with self.subTest(files=sorted(files)):
                with tempfile.TemporaryDirectory(prefix="kest-empty-") as where:
                    for name, body in files.items():
                        mkgame.write(os.path.join(where, name), body)
                    r = kesttest.vesk(where)
                    self.assertEqual((r.out, r.status), (BANNER + message, 1))
                    self.assertEqual(sorted(os.listdir(where)), sorted(files))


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

    @kesttest.posix_only("the fault injector is preloaded")
    def test_system_reasons(self):
        # The fixed message on standard output; on standard error the call that
        # failed and the system's reason.
        cases = [
            (("open", "EACCES", "vesk.txt"), NO_LIST, "vesk: cannot open VESK.TXT: open: Permission denied"),
            (("read", "EIO", "vesk.txt"), NOT_READ, "vesk: cannot read VESK.TXT: read: Input/output error"),
            (("open", "EACCES", "table.ktn"), NO_TABLE, "vesk: cannot open TABLE.KTN: open: Permission denied"),
            (("write", "ENOSPC", None), NOT_WRITTEN, "vesk: cannot write VESK.BIN: write: No space left on device"),
        ]
        self.put("vesk.txt", b"@a@e")
        before = kesttest.snapshot(self.game)
        for (kind, errno_name, path), message, reason in cases:
            with self.subTest(kind=kind, path=path):
                fault = dict(FAULT_KIND=kind, FAULT_AT="1", FAULT_ERRNO=errno_name)
                if path:  # vesk writes only its output's temporary, whose name is random
                    fault["FAULT_PATH"] = path
                with tempfile.TemporaryDirectory(prefix="kest-report-") as where:
                    status, out, err, fired = faultkit.run(kesttest.VESK, self.game, b"", fault,
                                                           os.path.join(where, "report"))
                self.assertTrue(fired)
                self.assertEqual((status, out, err.splitlines()), (1, BANNER + message, [reason]))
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
        self.assertEqual(proc.stderr, b"vesk: cannot write VESK.BIN: write: File too large\n")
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
