"""Packs as players download them: every layout (at the top, in one folder,
too deep, scattered, case twins, missing files), as a directory, through a
link and as each kind of archive this build reads, and hostile .zip files.
The game directory is checked byte for byte against a plain install, or
left exactly as it was when the pack is refused."""

import binascii
import io
import os
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zipfile
import zlib

import kesttest
from kesttest import ON_WINE, mkgame, snapshot

# "all": every format libarchive reads; "zip": the program's own .zip reader.
ARCHIVES = os.environ.get("KEST_ARCHIVES", "")
HAVE_7Z = shutil.which("7z") is not None
# libarchive's own test archives, in its unpacked source package (from
# tools/build-win-libs.sh): .rar files, which nothing here can write.
RAR_DATA = os.environ.get("KEST_ARCHIVE_TESTDATA", "")

NAMES = ["Pack One", "Pack Two"]
FILES = {"s0.dat": mkgame.install_list(NAMES, ["Briefing from the pack."])}
for _n, _title in enumerate(NAMES):
    FILES[f"s{_n}.mis"] = mkgame.source_mission(_title, 2500 + 300 * _n, seed=40 + _n)

INSTALLED = "Mission(s) installed!\n"
NOTHING = "ERROR: Nothing was installed; the game directory is unchanged\n"
LACKS_S1 = "ERROR: The pack {pack} lacks s1.mis, which its s0.dat needs for mission 2\n"
TOGETHER = "; expected its install list and missions together, at its top or in one folder\n"


def under(folder, files):
    return {folder + k: v for k, v in files.items()}


def without(name, files):
    return {k: v for k, v in files.items() if k != name}


# name, files as the pack holds them, expected stderr, whether the game directory may change
LAYOUTS = [
    ("flat", FILES, INSTALLED, True),
    ("one folder", under("MyPack/", FILES), INSTALLED, True),
    ("one folder, spelt through \".\" as tar makes it", under("./MyPack/", FILES), INSTALLED, True),
    ("one folder, upper case, beside other files",
     {**{"MyPack/" + k.upper(): v for k, v in FILES.items()}, "MyPack/readme.txt": b"Have fun",
      "__MACOSX/MyPack/._s0.dat": b"resource fork"}, INSTALLED, True),
    ("two folders deep", under("MyPack/Extra/", FILES),
     "ERROR: The pack holds MyPack/Extra/s0.dat; expected s0.dat at its top or in one folder\n", False),
    ("two folders side by side", {"A/s0.dat": FILES["s0.dat"], "A/s0.mis": FILES["s0.mis"], "B/s1.mis": FILES["s1.mis"]},
     "ERROR: The pack holds A/s0.dat and B/s1.mis" + TOGETHER, False),
    ("the top and a folder", {**without("s1.mis", FILES), "Old/s1.mis": FILES["s1.mis"]},
     "ERROR: The pack holds Old/s1.mis and s0.dat" + TOGETHER, False),
    ("case twins", {**FILES, "S1.MIS": FILES["s0.mis"]},
     "ERROR: The pack is ambiguous: it holds both S1.MIS and s1.mis\n", False),
    ("case twins in a folder", {**under("P/", FILES), "P/S0.DAT": b"[NAME]\r\nOther\r\n"},
     "ERROR: The pack is ambiguous: it holds both P/S0.DAT and P/s0.dat\n", False),
    # Checked whole before anything is touched.
    ("missing source", without("s1.mis", FILES), LACKS_S1 + NOTHING, False),
    ("no list", under("MyPack/", without("s0.dat", FILES)),
     "ERROR: The pack {pack} holds no install list: s0.dat is not in it\n" + NOTHING, False),
]


def make_zip(path, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)


def make_tar_gz(path, files):
    with tarfile.open(path, "w:gz") as t:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def make_dir(path, files):
    for name, data in files.items():
        mkgame.write(os.path.join(path, *name.split("/")), data)


def make_7z(path, files):
    staging = path + ".d"
    make_dir(staging, files)
    subprocess.run(["7z", "a", "-t7z", os.path.abspath(path), "."], cwd=staging, check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(staging)


def uudecode(name):
    """A file of libarchive's test data, kept there uuencoded as name.uu."""
    with open(os.path.join(RAR_DATA, name + ".uu")) as f:
        lines = f.read().splitlines()
    start = next(n for n, line in enumerate(lines) if line.startswith("begin "))
    end = lines.index("end", start)
    return b"".join(binascii.a2b_uu(line) for line in lines[start + 1:end] if line)


def rar_header(block):
    """A RAR 4 block with its CRC (the low half of the CRC-32 of the rest)."""
    return struct.pack("<H", zlib.crc32(block) & 0xFFFF) + block


def make_rar(path, files):
    """A RAR 4 archive of stored entries, made from libarchive's
    test_read_format_rar.rar (written by WinRAR): its marker and archive
    header as they are, and for each file the header of its first entry
    with the name, the sizes and the CRC of that file."""
    data = uudecode("test_read_format_rar.rar")
    headers_end = 7 + struct.unpack_from("<H", data, 7 + 5)[0]
    head_size, = struct.unpack_from("<H", data, headers_end + 5)
    first = data[headers_end:headers_end + head_size]
    assert first[2] == 0x74 and first[25] == 0x30 and not struct.unpack_from("<H", first, 3)[0] & 0x0710
    name_size, = struct.unpack_from("<H", first, 26)
    out = [data[:headers_end]]
    for name, body in files.items():
        spelt = name.replace("/", "\\").encode()
        block = bytearray(first[2:32]) + spelt + first[32 + name_size:]
        struct.pack_into("<H", block, 3, len(block) + 2)
        struct.pack_into("<II", block, 5, len(body), len(body))
        struct.pack_into("<I", block, 14, zlib.crc32(body))
        struct.pack_into("<H", block, 24, len(spelt))
        out += [rar_header(bytes(block)), body]
    out.append(rar_header(struct.pack("<BHH", 0x7B, 0x4000, 7)))  # the end of the archive
    with open(path, "wb") as f:
        f.write(b"".join(out))


class PackCase(unittest.TestCase):

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kest-packs-")
        self.tmpdir = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmpdir)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def fresh_game(self):
        game = tempfile.mkdtemp(dir=self.scratch, prefix="game-")
        mkgame.make_game(game)
        return game

    def install(self, game, pack):
        proc = subprocess.run(kesttest.command(kesttest.KESTMGR) + ["-C", game, "install", "--callsign", "Ace", pack],
                              capture_output=True, timeout=120, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, TMPDIR=self.tmpdir))
        return proc.returncode, proc.stderr.decode(errors="replace")

    def reference(self):
        """The game directory after installing the flat directory pack."""
        game = self.fresh_game()
        pack = os.path.join(self.scratch, "reference")
        make_dir(pack, FILES)
        self.assertEqual(self.install(game, pack), (0, INSTALLED))
        return snapshot(game)

    def check(self, pack, err, may_change, want):
        game = self.fresh_game()
        before = snapshot(game, journal=True)
        status, got = self.install(game, pack)
        err = err.replace("{pack}", pack)
        self.assertEqual((status, got), (0 if err == INSTALLED else 1, err))
        if err == INSTALLED:
            self.assertEqual(snapshot(game), want)
        elif not may_change:
            self.assertEqual(snapshot(game, journal=True), before)
        self.assertEqual(os.listdir(self.tmpdir), [], "private temporary directory left behind")


class Layouts(PackCase):

    def kinds(self):
        """How a pack is handed over: name, maker (None: a link to the zip)."""
        kinds = [("directory", make_dir), ("zip", make_zip), ("link to a zip", None),
                 ("link to a directory", None)]
        if ARCHIVES == "all":
            kinds.append(("tar.gz", make_tar_gz))
            if HAVE_7Z:
                kinds.append(("7z", make_7z))
            if RAR_DATA:
                kinds.append(("rar", make_rar))
        return kinds

    def test_every_layout_in_every_kind(self):
        want = self.reference()
        for kind, maker in self.kinds():
            for name, files, err, may_change in LAYOUTS:
                with self.subTest(kind=kind, layout=name):
                    pack = os.path.join(self.scratch, f"pack-{len(os.listdir(self.scratch))}.{kind.split()[-1]}")
                    if maker is None:
                        target = pack + ".target"
                        (make_zip if "zip" in kind else make_dir)(target, files)
                        os.symlink(target, pack)
                    else:
                        maker(pack, files)
                    self.check(pack, err, may_change, want)

    @unittest.skipUnless(ARCHIVES == "zip", "this build reads every archive format")
    def test_other_archives_are_to_be_unpacked_first(self):
        cases = [("tar.gz", make_tar_gz, "gzip")]
        if HAVE_7Z:
            cases.append(("7z", make_7z, "7z"))
        for kind, maker, said in cases:
            with self.subTest(kind=kind):
                pack = os.path.join(self.scratch, "pack." + kind)
                maker(pack, FILES)
                self.check(pack, f"ERROR: {pack} is a {said} archive, which this kestmgr cannot read: "
                                 "unpack it first and give its folder\n", False, None)

    @unittest.skipUnless(ARCHIVES == "all" and RAR_DATA, "needs libarchive and its test data")
    def test_rar_archives_as_rar_writes_them(self):
        """Compressed RAR 4 and RAR 5 archives from libarchive's test data,
        one of them solid, so that passing over an entry unpacks it: read to
        the end, they lack an install list."""
        for name in ("test_read_format_rar_compress_best.rar", "test_read_format_rar5_compressed.rar",
                     "test_read_format_rar5_multiple_files_solid.rar"):
            with self.subTest(name):
                pack = os.path.join(self.scratch, name)
                with open(pack, "wb") as f:
                    f.write(uudecode(name))
                self.check(pack, f"ERROR: The pack {pack} holds no install list: s0.dat is not in it\n" + NOTHING,
                           False, None)

    @unittest.skipUnless(ON_WINE, "Windows path forms")
    def test_windows_path_forms(self):
        want = self.reference()
        zip_pack = os.path.join(self.scratch, "flat.zip")
        make_zip(zip_pack, under("MyPack/", FILES))
        dir_pack = os.path.join(self.scratch, "flatdir")
        make_dir(dir_pack, FILES)
        for pack in (zip_pack, dir_pack):
            for form in ("Z:" + pack.replace("/", "\\"), "Z:" + pack, "z:" + pack.replace("/", "\\") + "\\"):
                if form.endswith("\\") and pack == zip_pack:
                    continue
                with self.subTest(form=form):
                    self.check(form, INSTALLED, True, want)


def zip_bytes(entries):
    """entries: [(ZipInfo or name, bytes)], stored, in order."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for info, data in entries:
            z.writestr(info, data)
    return out.getvalue()


def deflated_zip(entries):
    """entries: [(name, bytes)], deflated; the same bytes are compressed once."""
    compressed = {}
    local, central = io.BytesIO(), io.BytesIO()
    for name, data in entries:
        if id(data) not in compressed:
            packer = zlib.compressobj(1, zlib.DEFLATED, -15)
            compressed[id(data)] = (packer.compress(data) + packer.flush(), zlib.crc32(data))
        body, crc = compressed[id(data)]
        fields = struct.pack("<HHHHHIIIH", 20, 0, 8, 0, 0x21, crc, len(body), len(data), len(name))
        central.write(b"PK\1\2" + struct.pack("<H", 20) + fields + struct.pack("<HHHHII", 0, 0, 0, 0, 0, local.tell())
                      + name.encode())
        local.write(b"PK\3\4" + fields + struct.pack("<H", 0) + name.encode() + body)
    end = struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), central.tell(), local.tell(), 0)
    return local.getvalue() + central.getvalue() + b"PK\5\6" + end


def unix_entry(name, mode):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    return info


class HostileZips(PackCase):
    """The same table for libarchive on Linux and the program's own reader on Windows."""

    def setUp(self):
        super().setUp()
        if not ARCHIVES:
            self.skipTest("this build reads no archives")

    def write(self, data):
        pack = os.path.join(self.scratch, "hostile.zip")
        with open(pack, "wb") as f:
            f.write(data)
        return pack

    def test_entries_that_are_passed_over(self):
        """Never used, so the pack lacks s1.mis: a path that leaves the pack
        or names a drive, with either separator, a FIFO, a device and a
        directory under its name. The entries of another type carry a whole
        mission, which only their type keeps out."""
        dos_dir = zipfile.ZipInfo("s1.mis")
        dos_dir.external_attr = 0x10
        for bad in [("..\\s1.mis", FILES["s1.mis"]), ("C:\\s1.mis", FILES["s1.mis"]), ("\\s1.mis", FILES["s1.mis"]),
                    ("MyPack\\..\\s1.mis", FILES["s1.mis"]), ("MyPack\\\\s1.mis", FILES["s1.mis"]), (unix_entry("s1.mis", 0o010644), FILES["s1.mis"]),
                    (unix_entry("s1.mis", 0o020644), FILES["s1.mis"]), (unix_entry("s1.mis", 0o060644), FILES["s1.mis"]),
                    (unix_entry("s1.mis", 0o040755), FILES["s1.mis"]), (dos_dir, FILES["s1.mis"]),
                    (unix_entry("s1.mis/", 0o040755), b""),
                    ("C:s1.mis", FILES["s1.mis"]), ("/s1.mis", FILES["s1.mis"]), ("../s1.mis", FILES["s1.mis"])]:
            what = bad[0] if isinstance(bad[0], str) else f"{bad[0].filename} {bad[0].external_attr:#x}"
            with self.subTest(entry=what):
                pack = self.write(zip_bytes([*without("s1.mis", FILES).items(), bad]))
                self.check(pack, LACKS_S1 + NOTHING, False, None)

    def test_backslashes_separate_folders(self):
        """As some Windows zip tools write the names: one folder is fine, two are too deep."""
        want = self.reference()
        for name, files, err in [
                ("one folder", under("NightOps\\", FILES), INSTALLED),
                ("both separators", {"NightOps\\s0.dat": FILES["s0.dat"], **under("NightOps/", without("s0.dat", FILES))},
                 INSTALLED),
                ("two folders deep", under("NightOps\\Extra\\", FILES),
                 "ERROR: The pack holds NightOps/Extra/s0.dat; expected s0.dat at its top or in one folder\n")]:
            with self.subTest(name):
                self.check(self.write(zip_bytes(list(files.items()))), err, False, want)

    def test_damaged_archives_change_nothing(self):
        good = zip_bytes(list(FILES.items()))
        at = good.index(FILES["s1.mis"][:64]) + 100
        crc = good[:at] + bytes([good[at] ^ 1]) + good[at + 1:]
        # A deflated entry whose stated size is a hundred bytes.
        deflated = io.BytesIO()
        with zipfile.ZipFile(deflated, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in FILES.items():
                z.writestr(name, data + (bytes(1 << 20) if name == "s1.mis" else b""))
        lying = bytearray(deflated.getvalue())
        central = lying.rindex(b"PK\x01\x02" + bytes(lying[lying.rindex(b"PK\x01\x02") + 4:][:0]))
        name_at = lying.rindex(b"s1.mis", 0, len(lying))
        central = lying.rindex(b"PK\x01\x02", 0, name_at)
        struct.pack_into("<I", lying, central + 24, 100)
        for name, data in [("CRC mismatch", crc), ("truncated", good[:len(good) // 2]),
                           ("no central directory", good[:good.rindex(b"PK\x01\x02")]),
                           ("lying size", bytes(lying))]:
            with self.subTest(name):
                pack = self.write(data)
                game = self.fresh_game()
                before = snapshot(game, journal=True)
                status, err = self.install(game, pack)
                self.assertEqual(status, 1)
                self.assertTrue(err.startswith(f"ERROR: {pack} is not a readable archive: "), err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(snapshot(game, journal=True), before)
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_many_entries_past_the_total_cap(self):
        pack = os.path.join(self.scratch, "huge.zip")
        block = bytes(64 << 20)
        with open(pack, "wb") as f:
            f.write(deflated_zip([("s0.dat", FILES["s0.dat"])] + [(f"s{n}.mis", block) for n in range(16)]))
        self.check(pack, "ERROR: The pack's missions come to more than 1 GiB\n", False, None)


@kesttest.posix_only("the fault injector is an LD_PRELOAD library for the host's C library")
class ReadFailures(PackCase):

    def test_each_read_of_an_archive_fails_in_turn(self):
        """A read of the archive that fails is told as one, with the
        system's reason, whichever read it is and whichever reader meets it:
        never as a damaged archive or one of a format this build cannot
        read. Nothing changes."""
        import faultkit
        kinds = [("zip", make_zip)] + ([("tar.gz", make_tar_gz)] if ARCHIVES == "all" else [])
        for kind, maker in kinds:
            pack = os.path.join(self.scratch, "pack." + kind)
            maker(pack, FILES)
            told = (f"ERROR: Cannot open the pack {pack}: read: Input/output error\n",
                    f"ERROR: {pack} is not a readable archive: the archive ends early: read: Input/output error\n")
            for nth in range(1, 100):
                with self.subTest(kind=kind, read=nth):
                    game = self.fresh_game()
                    before = snapshot(game, journal=True)
                    fault = dict(FAULT_KIND="read", FAULT_AT=str(nth), FAULT_ERRNO="EIO",
                                 FAULT_PATH=os.path.basename(pack), TMPDIR=self.tmpdir)
                    status, _, err, fired = faultkit.run(
                        kesttest.command(kesttest.KESTMGR) + ["-C", game, "install", "--callsign", "Ace", pack],
                        self.scratch, b"", fault, os.path.join(self.scratch, "report"))
                    if not fired:
                        self.assertEqual((status, err), (0, INSTALLED))
                        break
                    self.assertEqual(status, 1)
                    self.assertIn(err, told)
                    self.assertEqual(snapshot(game, journal=True), before)
                    self.assertEqual(os.listdir(self.tmpdir), [], "private temporary directory left behind")
            self.assertGreater(nth, 2, f"{kind}: its first bytes and its reader each read")


if __name__ == "__main__":
    unittest.main()
