"""kestmgr as a command (status, switch, install, list, undo; packs as
directories and .zip archives) and vesk's options and warnings: exit
status, the messages on standard error, reports on standard output, and
the game directory afterwards."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

import kesttest
from kesttest import GameTestCase, callsign_file, mkgame, snapshot

# Whether this kestmgr reads .zip packs ("zip": those alone; "all": every format libarchive reads).
ARCHIVES = os.environ.get("KEST_ARCHIVES") == "all"
needs_archives = unittest.skipUnless(ARCHIVES, "this build reads no archives")

STATUS_STOCK = "Status: KTRN missions selected   | Callsign: {}"
STATUS_CUSTOM = "Status: Custom Missions selected | Callsign: {}"
NOTHING = "ERROR: Nothing was installed; the game directory is unchanged\n"


def cli(*args, cwd=None, env=None):
    proc = subprocess.run(kesttest.command(kesttest.KESTMGR) + list(args), cwd=cwd, capture_output=True,
                          timeout=60, stdin=subprocess.DEVNULL, env=env)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


PACK_NAMES = ["Pack One", "Pack Two"]
PACK_BRIEFS = ["Briefing from the pack."]


def pack_files(upper=False, missing=()):
    """The files of a two-mission pack: {name as spelt: bytes}."""
    files = {"s0.dat": mkgame.install_list(PACK_NAMES, PACK_BRIEFS)}
    for n, title in enumerate(PACK_NAMES):
        if n not in missing:
            files[f"s{n}.mis"] = mkgame.source_mission(title, 2500 + 300 * n, seed=40 + n)
    return {(k.upper() if upper else k): v for k, v in files.items()}


def make_zip(path, entries):
    """entries: [(name, bytes) or ZipInfo-with-bytes]."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)


def symlink_entry(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (0o120777 << 16)
    return info, target


class CliTestCase(GameTestCase):
    """The sample game directory: stock set active, no callsign yet."""

    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="kest-cli-")
        self.tmpdir = os.path.join(self.scratch, "tmp")  # the packs' private temporary directories go here
        os.mkdir(self.tmpdir)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        super().tearDown()

    def run_cli(self, *args):
        env = dict(os.environ, TMPDIR=self.tmpdir)
        return cli("-C", self.game, *args, env=env)

    def pack_dir(self, files, name="pack"):
        d = os.path.join(self.scratch, name)
        for name, data in files.items():
            mkgame.write(os.path.join(d, name), data)
        return d

    @staticmethod
    def installed_where(pack, files):
        """The line after "Mission(s) installed!" for `files` installed from `pack` into an empty custom set."""
        n = sum(1 for k in files if re.fullmatch(r"s\d+\.mis", k.replace("\\", "/").split("/")[-1], re.I))
        name = re.split(r"[/\\]", pack.rstrip("/\\"))[-1]
        return f"{n} missions into slots 2-{1 + n} from {name}\n"

    def menu_install_tree(self, files):
        """What the interactive menu's key 2 makes of `files` placed in a copy of the sample."""
        game = os.path.join(self.scratch, "menu")
        mkgame.make_game(game)
        for n in range(3):
            os.remove(os.path.join(game, f"s{n}.mis"))
        for name, data in files.items():
            mkgame.write(os.path.join(game, name.lower()), data)
        r = kesttest.run(kesttest.KESTMGR, game, b"Ace\n2kkkkk0")
        self.assertEqual(r.status, 0, r.err)
        tree = snapshot(game)
        shutil.rmtree(game)
        return {k: v for k, v in tree.items() if not (k.startswith("s") and "/" not in k and k[1:2].isdigit())}

    def assertNoScratchLeft(self):
        self.assertEqual(os.listdir(self.tmpdir), [], "private temporary directory left behind")


class Commands(CliTestCase):

    def test_table_of_cases(self):
        # args, setup, exit status, text on stderr, text on stdout, whether the tree may change
        custom = lambda: self.run_cli("switch", "custom")
        cases = [
            ("status", ["status"], None, 0, "", STATUS_STOCK.format("(none)") + "\nInstalls that can be undone: 0\n", False),
            ("status with a callsign", ["status"], lambda: self.set_callsign("Ace"), 0, "",
             STATUS_STOCK.format("Ace") + "\n", False),
            ("status when uncertain", ["status"], lambda: os.rename(self.path("h1"), self.path("hx")), 0, "",
             "Status: Uncertain...\n", False),
            ("switch to custom", ["switch", "custom"], None, 0, STATUS_CUSTOM.format("(none)"), "", True),
            ("switch to the set that is active", ["switch", "stock"], None, 0, STATUS_STOCK.format("(none)"), "",
             False),
            ("switch when uncertain", ["switch", "custom"], lambda: os.mkdir(self.path("ho")), 1,
             "Status: Uncertain status... check that directories haven't been tampered with\n", "", False),
            # Refused before anything is written, the callsign file included.
            ("install when uncertain", ["install", "--callsign", "Ace"], lambda: os.mkdir(self.path("ho")), 1,
             "Status: Uncertain status... check that directories haven't been tampered with\n", "", False),
            ("install without a callsign", ["install"], None, 2,
             "ERROR: No callsign yet: give the one you fly under with --callsign NAME\n", "", False),
            ("install without an install list", ["install", "--callsign", "Ace"],
             lambda: os.remove(self.path("s0.dat")), 1,
             # The system's reason follows; its wording is the host's.
             "S0.DAT not found!: " if kesttest.ON_WINE else
             "S0.DAT not found!: open: No such file or directory\n" + NOTHING, "", False),
            ("install of an own list that names no missions", ["install", "--dry-run"],
             lambda: self.put("s0.dat", b"[Name]\r\nFirst Light\r\n[END]\r\n"), 1,
             "ERROR: s0.dat names no missions\nIts line 1 \"[Name]\" is no section header", "", False),
            ("list of an empty custom set", ["list"], None, 0, "",
             "slot\tfile\tname\ttitle\tfrom\nFree mission slots: 56\nRoom left: msnames.eng 1023 bytes, "
             "brief11.eng 4095 bytes\n", False),
            ("undo with nothing installed", ["undo"], custom, 1, "ERROR: Nothing to undo\n", "", True),
            ("pack that does not exist", ["install", "--callsign", "Ace", "/nonexistent/pack.zip"], None, 1,
             "ERROR: Cannot open the pack /nonexistent/pack.zip", "", False),
            ("pack that is no archive", ["install", "--callsign", "Ace", self.path("vesk.txt")], None, 1,
             "is not a readable archive", "", False),
            ("a pack's list given for its folder", ["install", "--callsign", "Ace", self.path("s0.dat")], None, 1,
             f"ERROR: {self.path('s0.dat')} is one of a pack's files, not a pack: give the folder that holds it\n",
             "", False),
            # A FIFO would block the archive reader for ever.
            ("pack that is a FIFO", ["install", "--callsign", "Ace", os.path.join(self.scratch, "fifo.zip")],
             lambda: os.mkfifo(os.path.join(self.scratch, "fifo.zip")), 1, "ERROR: Cannot open the pack", "",
             False),
            # Usage errors: nothing is touched.
            ("unknown command", ["remove"], None, 2, "kestmgr: unknown command: remove\nRun kestmgr help", "",
             False),
            # In kestmgr's words, then the command's usage line.
            ("unknown option", ["status", "--force"], None, 2,
             "kestmgr: status does not take --force\nUsage: kestmgr [-C DIR] [--callsign NAME] [--wait SECONDS] "
             "status [--json]\n", "", False),
            ("switch without a set", ["switch"], None, 2,
             "kestmgr: switch needs SET\nUsage: kestmgr [-C DIR] [--callsign NAME] [--wait SECONDS] switch "
             "[--custom-history DIR] SET\n", "", False),
            ("switch to a set that does not exist", ["switch", "user"], None, 2,
             "kestmgr: user is not a SET that switch takes\n", "", False),
            ("-C without its directory", ["status", "-C"], None, 2, "kestmgr: -C needs DIR after it\nUsage: ", "",
             False),
            ("-C twice", ["-C", ".", "-C", ".", "list"], None, 2, "kestmgr: -C may be given only once\nUsage: ", "",
             False),
            ("an argument too many", ["undo", "1", "2"], None, 2, "kestmgr: undo does not take 2\n", "", False),
            ("options that exclude each other", ["install", "--again", "--if-new"], None, 2,
             "kestmgr: --again and --if-new exclude each other\n", "", False),
            ("--wait without seconds", ["list", "--wait", "soon"], None, 2,
             "kestmgr: --wait takes a number of seconds from 0 to 86400, not soon\nUsage: ", "", False),
            ("--wait below zero", ["--wait=-1", "list"], None, 2, "not -1\n", "", False),
            ("--wait without a command", ["--wait", "5"], None, 2,
             "ERROR: --wait goes with a command that uses the game directory\nUsage: kestmgr [-C DIR] "
             "[--callsign NAME] [--wait SECONDS] [COMMAND]\nRun kestmgr help for the commands.\n", "", False),
            ("two packs", ["install", "a", "b"], None, 2, "", "", False),
            ("callsign that cannot be one", ["install", "--callsign", "a/b"], None, 2,
             "That callsign cannot be used", "", False),
        ]
        if kesttest.ON_WINE:  # FIFOs are a POSIX host's
            cases = [c for c in cases if "FIFO" not in c[0]]
        for name, args, setup, status, err, out, changes in cases:
            with self.subTest(name):
                shutil.rmtree(self.game)
                mkgame.make_game(self.game)
                if setup:
                    setup()
                before = snapshot(self.game, journal=True)
                got_status, got_out, got_err = self.run_cli(*args)
                self.assertEqual(got_status, status, got_err)
                self.assertIn(err, got_err)
                self.assertNotIn("\a", got_err)
                self.assertFalse(any(line != line.rstrip() for line in got_err.splitlines()), "padding left")
                self.assertTrue(got_out.startswith(out), got_out)
                if not changes:
                    self.assertEqual(snapshot(self.game, journal=True), before)
                self.assertNoScratchLeft()

    def test_no_directory(self):
        status, out, err = cli("-C", os.path.join(self.game, "nothing"), "status")
        self.assertEqual(status, 1)
        self.assertIn("ERROR: Cannot use the game directory", err)

    def test_help_and_version(self):
        status, out, err = cli("--help")
        self.assertEqual((status, err), (0, ""))
        for word in ("status", "switch", "install", "list", "undo", "-C", "--callsign", "--version"):
            self.assertIn(word, out)
        self.assertEqual(cli("--version")[:2], (0, "kestmgr 1.0.0\n"))
        self.assertEqual(cli("help"), (0, out, ""))
        status, out, err = cli("help", "install")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("Usage: kestmgr install [OPTIONS] [PACK]", out)
        self.assertIn("--dry-run", out)
        self.assertNotIn("switch", out)

    def test_undo_names_what_it_took_back(self):
        pack = self.pack_dir(pack_files())
        self.assertEqual(self.run_cli("install", "--callsign", "Ace")[0], 0)
        self.assertEqual(self.run_cli("install", pack)[0], 0)
        for said, left in [("the missions of pack in slots 5, 6", 1), ("the own list's missions in slots 2, 3, 4", 0)]:
            self.assertEqual(self.run_cli("undo"), (0, "", f"The last install was undone: {said}.\n"
                                                           f"Installs that can be undone: {left}\n"))

    def test_misspelt_commands(self):
        for args, said in [(["instal", "x.zip"], "instal\nDid you mean install?\n"),
                           (["Undo"], "Undo\nDid you mean undo?\n"),
                           (["stauts"], "stauts\nDid you mean status?\n"),
                           (["hlep"], "hlep\nDid you mean help?\n"),
                           (["help", "lsit"], "lsit\nDid you mean list?\n"),
                           (["remove"], "remove\n"),
                           (["help", "x"], "x\n")]:
            with self.subTest(args):
                before = snapshot(self.game, journal=True)
                self.assertEqual(self.run_cli(*args), (2, "", f"kestmgr: unknown command: {said}"
                                                            "Run kestmgr help for the commands.\n"))
                self.assertEqual(snapshot(self.game, journal=True), before)

    def test_options_after_the_command(self):
        status, out, err = cli("status", "-C", self.game)
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith(STATUS_STOCK.format("(none)")))

    def test_install_is_the_menu_install(self):
        """From the stock set: switch, callsign file, missions, tables; the
        same tree the menu's key 2 leaves, and every line reported."""
        want = self.menu_install_tree({f"s{n}.mis": self.get(f"s{n}.mis") for n in range(3)} |
                                      {"s0.dat": self.get("s0.dat")})
        status, out, err = self.run_cli("install", "--callsign", "Ace")
        self.assertEqual((status, out, err), (0, "", "Mission(s) installed!\n"
                                                   "3 missions into slots 2-4 from the game directory's own s0.dat\n"))
        got = {k: v for k, v in snapshot(self.game).items() if k not in ("s0.dat", "s0.mis", "s1.mis", "s2.mis")}
        self.assertEqual(got, want)
        # The stored callsign wins over the option from now on.
        status, out, err = self.run_cli("list", "--callsign", "Other")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[1:4], [
            "2\ta1.mis\tFirst Light\tFirst Light\t(own list)",
            "3\ta1a.mis\tRed Dawn over Kestrane\tRed Dawn over Kestrane\t(own list)",
            "4\ta2a.mis\tIce Runner\tIce Runner\t(own list)"])
        self.assertEqual(out.splitlines()[4:], ["Free mission slots: 53",
                                                "Room left: msnames.eng 973 bytes, brief11.eng 3979 bytes"])
        self.assertEqual(self.run_cli("status")[1], STATUS_CUSTOM.format("Ace") + "\nInstalls that can be undone: 1\n")

    def test_list_titles_and_parked_set(self):
        self.run_cli("install", "--callsign", "Ace")
        # A mission file gone: the title comes from the history record.
        os.remove(self.path("mission", "a1a.mis"))
        self.run_cli("switch", "stock")
        status, out, err = self.run_cli("list")
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[2].split("\t")[:3], ["3", "a1a.mis (missing)", "Red Dawn over Kestrane"])
        self.assertTrue(lines[2].split("\t")[3].startswith("Red Dawn over Kestrane"))

    @kesttest.posix_only("the lock the test holds is an flock, which LockFileEx under wine does not see")
    def test_held_lock(self):
        import fcntl
        self.set_callsign("Ace")
        with open(self.path("kestmgr.lck"), "w") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            before = snapshot(self.game, journal=True)
            for args in (["switch", "custom"], ["install"], ["undo"]):
                status, out, err = self.run_cli(*args)
                self.assertEqual(status, 3, args)
                self.assertEqual(err, "ERROR: The game directory is in use by another program\n"
                                      "kestmgr: --wait SECONDS waits for the other program to let go of it\n")
            self.assertEqual(snapshot(self.game, journal=True), before)
            self.assertEqual(self.run_cli("status")[0], 3)


class WholeLists(CliTestCase):
    """An install list is checked whole before anything is touched; a dry run
    shows the plan; the same missions again are refused unless --again; list
    tells which pack each slot came from."""

    def missions(self, names, briefs=(), sizes=100):
        files = {"s0.dat": mkgame.install_list(names, list(briefs))}
        for n, name in enumerate(names):
            files[f"s{n}.mis"] = mkgame.source_mission(name[:40], sizes + n, seed=n)
        return files

    def test_lists_that_cannot_go_in_whole(self):
        long_name = lambda n: chr(ord("A") + n) * 400
        cases = [
            ("more missions than free slots", self.missions([f"M{n}" for n in range(57)]),
             "ERROR: No free mission slot left: 57 mission slots needed, 56 free\n"),
            ("names past the name table's room", self.missions([long_name(n) for n in range(3)]),
             # The placeholders of slots 0 and 1, then each name and its terminator, against the sample's reserve.
             f"ERROR: No room left in msnames.eng: {2 * 2 + 3 * 401} bytes needed, 1024 left\n"),
            ("briefings past the briefing table's room", self.missions(["One"], ["b" * 450] * 10),
             f"ERROR: No room left in brief11.eng: {10 * 451} bytes needed, 4096 left\n"),
            ("a source missing at the end", {k: v for k, v in self.missions(["A", "B", "C"]).items() if k != "s2.mis"},
             "ERROR: The pack {pack} lacks s2.mis, which its s0.dat needs for mission 3\n"),
        ]
        # Lists that name no mission: a header that is none leaves its names in no section, or among the briefings.
        source = {"s0.mis": self.missions(["A"])["s0.mis"]}
        hint = "Its line {} \"{}\" is no section header: write {} in capitals, alone on its line, with no blank before " \
               "or after it\n"
        for what, listed, said in [("an empty list", b"", ""),
                                   ("a header in another case", b"[Name]\r\nA\r\n[END]\r\n", hint.format(1, "[Name]", "[NAME]")),
                                   ("an indented header", b" [NAME]\nA\n", hint.format(1, " [NAME]", "[NAME]")),
                                   ("briefings only, then a header with a blank after it",
                                    b"[ICIS]\r\nBrief\r\n[NAME] \r\nA\r\n[END]\r\n[name]\r\n", hint.format(3, "[NAME] ", "[NAME]"))]:
            cases.append((what, {"s0.dat": listed, **source}, "ERROR: s0.dat in the pack {pack} names no missions\n" + said))
        for name, files, err in cases:
            for dry in ([], ["--dry-run"]):
                with self.subTest(name, dry=dry):
                    shutil.rmtree(os.path.join(self.scratch, "pack"), ignore_errors=True)
                    pack = self.pack_dir(files)
                    before = snapshot(self.game, journal=True)
                    status, out, got = self.run_cli("install", "--callsign", "Ace", *dry, pack)
                    self.assertEqual((status, got), (1, err.format(pack=pack) + NOTHING))
                    self.assertEqual(snapshot(self.game, journal=True), before)

    def test_count_field_below_zero_reads_alike_everywhere(self):
        # The list, the plan and the install read a table one way: a name count
        # below zero leaves no free slot, a briefing count below zero is damage.
        cases = [("msnames.eng", 66, 67, "Free mission slots: 0\n", "ERROR: No free mission slot left\n"),
                 ("brief11.eng", 70, -1, None, "ERROR: brief11.eng is damaged\n")]
        pack = self.pack_dir(pack_files())
        for table, at, field, listed, err in cases:
            with self.subTest(table):
                path = self.path("l1", table)
                original = open(path, "rb").read()
                mkgame.write(path, original[:at] + struct.pack("<i", field) + original[at + 4:])
                before = snapshot(self.game, journal=True)
                status, out, got = self.run_cli("list")
                if listed is None:
                    self.assertEqual((status, got), (1, err))
                else:
                    self.assertEqual(status, 0, got)
                    self.assertIn(listed, out)
                for dry in (["--dry-run"], []):
                    status, out, got = self.run_cli("install", "--callsign", "Ace", *dry, pack)
                    self.assertEqual((status, got), (1, err + NOTHING), dry)
                self.assertEqual(snapshot(self.game, journal=True), before)
                mkgame.write(path, original)

    def test_dry_run_prints_the_plan_and_changes_nothing(self):
        pack = self.pack_dir(pack_files())
        before = snapshot(self.game, journal=True)
        status, out, err = self.run_cli("install", "--dry-run", pack)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, (
            f"Install plan for {pack} (nothing was changed):\n"
            "The custom missions would be selected first.\n"
            "slot\tfile\tsource\tname\ttitle\n"
            "2\ta1.mis\ts0.mis\tPack One\tPack One\n"
            "3\ta1a.mis\ts1.mis\tPack Two\tPack Two\n"
            "Briefing lines: 1\n"
            "Free mission slots: 54\n"
            # 1023 - "q", "q", "Pack One", "Pack Two" with their terminators; 4095 - the line and its terminator
            "Room left: msnames.eng 1001 bytes, brief11.eng 4071 bytes\n"
            # The install proper would stop for it.
            "No callsign yet: the install will need the one you fly under, given with --callsign NAME\n"))
        self.assertEqual(snapshot(self.game, journal=True), before)
        self.assertNotIn("callsign", self.run_cli("install", "--dry-run", "--callsign", "Ace", pack)[1])
        self.assertFalse(os.path.exists(self.path(kesttest.LOCK_FILE)))
        self.assertNoScratchLeft()
        # What the plan says is what the install does.
        self.assertEqual(self.run_cli("install", "--callsign", "Ace", pack)[0], 0)
        status, out, err = self.run_cli("list")
        self.assertEqual(out.splitlines()[-2:], ["Free mission slots: 54",
                                                 "Room left: msnames.eng 1001 bytes, brief11.eng 4071 bytes"])

    def test_same_missions_again_and_where_each_slot_came_from(self):
        # The menu installs the game directory's own list: its slots show no pack.
        self.assertEqual(kesttest.run(kesttest.KESTMGR, self.game, b"Ace\n2kkkkk0").status, 0)
        pack = self.pack_dir(pack_files())
        self.assertEqual(self.run_cli("install", pack)[:3:2],
                         (0, "Mission(s) installed!\n2 missions into slots 5-6 from pack\n"))
        for args, slots in ((["install", pack], "Pack One in slot 5, Pack Two in slot 6"),
                            (["install"], "First Light in slot 2, Red Dawn over Kestrane in slot 3, "
                                          "Ice Runner in slot 4"),
                            (["install", "--dry-run", pack], "Pack One in slot 5, Pack Two in slot 6")):
            with self.subTest(args):
                before = snapshot(self.game, journal=True)
                status, out, err = self.run_cli(*args)
                self.assertEqual((status, err), (1, f"ERROR: Already installed: {slots}. Nothing was installed; "
                                                    "kestmgr install --again installs it once more\n"))
                self.assertEqual(snapshot(self.game, journal=True), before)
        # A launcher run again with --if-new: all there is nothing to do, no failure;
        # a list only part of which is there is refused as without it.
        grown = dict(pack_files(), **{"s0.dat": mkgame.install_list(PACK_NAMES + ["Pack Three"], PACK_BRIEFS),
                                      "s2.mis": mkgame.source_mission("Pack Three", 2900, seed=49)})
        for args, want in (
                (["install", "--if-new", pack], (0, "Already installed: Pack One in slot 5, Pack Two in slot 6. "
                                                    "Nothing to do\n")),
                (["install", "--if-new", "--dry-run", pack], (0, "Already installed: Pack One in slot 5, "
                                                                 "Pack Two in slot 6. Nothing to do\n")),
                (["install", "--if-new", self.pack_dir(grown, "grown")],
                 (1, "ERROR: Already installed: Pack One in slot 5, Pack Two in slot 6. Nothing was installed; "
                     "kestmgr install --again installs it once more\n"))):
            with self.subTest(args):
                before = snapshot(self.game, journal=True)
                self.assertEqual(self.run_cli(*args)[:3:2], want)
                self.assertEqual(snapshot(self.game, journal=True), before)
        self.assertEqual(self.run_cli("install", "--again")[:3:2],
                         (0, "Mission(s) installed!\n3 missions into slots 8-10 from the game directory's own s0.dat\n"))
        zipped = os.path.join(self.scratch, "Night Raid.zip")
        make_zip(zipped, list(pack_files().items()))
        if ARCHIVES:
            self.assertEqual(self.run_cli("install", "--again", zipped)[:3:2],
                             (0, "Mission(s) installed!\n2 missions into slots 11-12 from Night Raid.zip\n"))
        status, out, err = self.run_cli("list")
        rows = [line.split("\t") for line in out.splitlines()[1:-2]]
        want = [(2, "(own list)"), (3, "(own list)"), (4, "(own list)"), (5, "pack"), (6, "pack"),
                (8, "(own list)"), (9, "(own list)"), (10, "(own list)")]
        if ARCHIVES:
            want += [(11, "Night Raid.zip"), (12, "Night Raid.zip")]
        self.assertEqual([(int(r[0]), r[4]) for r in rows], want)
        # Undone, the slots are free again and the pack installs without --again.
        self.assertEqual(self.run_cli("undo")[0], 0)
        if ARCHIVES:
            self.assertEqual(self.run_cli("undo")[0], 0)
        self.assertEqual(self.run_cli("install", "--dry-run", pack)[:3:2][0], 1)


class Packs(CliTestCase):

    def setUp(self):
        super().setUp()
        # The game directory's own list and missions differ from the pack's and must stay untouched.
        self.own = {k: self.get(k) for k in ("s0.dat", "s0.mis", "s1.mis", "s2.mis")}

    def check_pack_install(self, pack, files):
        want = self.menu_install_tree(files)
        status, out, err = self.run_cli("install", "--callsign", "Ace", pack)
        self.assertEqual((status, err), (0, "Mission(s) installed!\n" + self.installed_where(pack, files)))
        got = snapshot(self.game)
        for k, v in self.own.items():
            self.assertEqual(got.pop(k), v, f"the game directory's {k} changed")
        self.assertEqual(got, want)
        self.assertNoScratchLeft()

    def test_directory_and_zip_in_either_case(self):
        for upper in (False, True):
            for kind in ("directory", "zip") if ARCHIVES else ("directory",):
                with self.subTest(upper=upper, kind=kind):
                    shutil.rmtree(self.game)
                    mkgame.make_game(self.game)
                    files = pack_files(upper)
                    if kind == "directory":
                        pack = self.pack_dir(files)
                    else:
                        pack = os.path.join(self.scratch, "pack.zip")
                        make_zip(pack, list(files.items()))
                    self.check_pack_install(pack, pack_files())
                    shutil.rmtree(os.path.join(self.scratch, "pack"), ignore_errors=True)

    @needs_archives
    def test_list_names_a_missing_source(self):
        pack = os.path.join(self.scratch, "pack.zip")
        make_zip(pack, list(pack_files(missing={0}).items()))
        before = snapshot(self.game, journal=True)
        status, out, err = self.run_cli("install", "--callsign", "Ace", pack)
        self.assertEqual(status, 1)
        self.assertEqual(err, f"ERROR: The pack {pack} lacks s0.mis, which its s0.dat needs for mission 1\n" + NOTHING)
        self.assertEqual(snapshot(self.game, journal=True), before)
        self.assertNoScratchLeft()

    @needs_archives
    def test_hostile_zip(self):
        """Entries that climb out, absolute ones, a drive letter and links:
        none is written anywhere nor followed; only the plain entries count."""
        outside = os.path.join(self.scratch, "outside")
        os.mkdir(outside)
        secret = os.path.join(outside, "secret")
        mkgame.write(secret, b"not for the game")
        files = pack_files()
        entries = [
            ("../s0.dat", b"[NAME]\r\nClimbed\r\n"),
            ("../../outside/evil", b"x"),
            (os.path.join(outside, "abs"), b"x"),
            ("/s1.mis", b"absolute"),
            ("C:s1.mis", b"drive letter"),
            ("s0.dat", files["s0.dat"]),
            ("s0.mis", files["s0.mis"]),
            symlink_entry("s1.mis", secret),
            symlink_entry("history", outside),
        ]
        pack = os.path.join(self.scratch, "hostile.zip")
        with zipfile.ZipFile(pack, "w") as z:
            for name, data in entries:
                z.writestr(name, data)
        before_outside = sorted(os.listdir(outside)), sorted(os.listdir(self.scratch))
        before = snapshot(self.game, journal=True)
        status, out, err = self.run_cli("install", "--callsign", "Ace", pack)
        self.assertEqual(status, 1)
        self.assertEqual(err, f"ERROR: The pack {pack} lacks s1.mis, which its s0.dat needs for mission 2\n" + NOTHING)
        self.assertEqual((sorted(os.listdir(outside)), sorted(os.listdir(self.scratch))), before_outside)
        self.assertEqual(snapshot(self.game, journal=True), before)
        self.assertEqual(self.get("s0.dat"), self.own["s0.dat"])
        self.assertTrue(os.path.isdir(self.path("history")) and not os.path.islink(self.path("history")))
        self.assertNoScratchLeft()

    @needs_archives
    def test_oversized_entry_is_refused(self):
        pack = os.path.join(self.scratch, "big.zip")
        files = pack_files()
        files["s1.mis"] = files["s1.mis"] + bytes(64 << 20)  # compresses to almost nothing
        make_zip(pack, list(files.items()))
        before = snapshot(self.game, journal=True)
        status, out, err = self.run_cli("install", "--callsign", "Ace", pack)
        self.assertEqual(status, 1)
        self.assertEqual(err, "ERROR: The pack's entry s1.mis is larger than 64 MiB\n")
        self.assertEqual(snapshot(self.game, journal=True), before)
        self.assertNoScratchLeft()


# A pair of names with the same CRC under the sample table (reflected
# CRC-32, initial 0, no final XOR), found once by a birthday search.
SAME_CRC = (b"ecylwtxz", b"epdnndzu")


def flag_crc(name, table=mkgame.crc_table()):
    entries = struct.unpack("<256I", table)
    crc = 0
    for b in name:
        crc = entries[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


class Vesk(GameTestCase):

    def vesk(self, *args, cwd=None):
        proc = subprocess.run(kesttest.command(kesttest.VESK) + list(args), cwd=cwd or self.game,
                              capture_output=True, timeout=60)
        return proc.returncode, proc.stdout, proc.stderr.decode(errors="replace")

    def test_warnings_leave_output_and_status_alone(self):
        a, b = SAME_CRC
        self.assertEqual(flag_crc(a), flag_crc(b))
        crc = f"{flag_crc(a):08X}"
        cases = [
            ("no clash", b"@one@ @two@ @thr@", ""),
            ("a name listed twice", b"@flag_a@ @two@ @flag_a@",
             'vesk.txt:2:1: warning: flag name "flag_a" is listed 2 times, again on line 2\n'),
            ("a colliding pair", b"@" + a + b"@ @two@ @" + b + b"@",
             f'vesk.txt:2:18: warning: flag names "{a.decode()}" (line 2) and "{b.decode()}" have the same CRC '
             f"{crc}: the game cannot tell them apart\n"),
        ]
        for name, names, warnings in cases:
            with self.subTest(name):
                self.put("vesk.txt", b"Flags:\r\n" + names + b"\r\nend\r\n")
                status, out, err = self.vesk()
                self.assertEqual((status, out, err),
                                 (0, b"VESK.EXE by Dravenko\n\n", warnings + "vesk: 3 flag names written to vesk.bin\n"))
                plain = self.get("vesk.bin")
                # Same list without the duplicates' meaning: one record per listed name, in order.
                self.assertEqual(len(plain), 8 + 12 * names.count(b"@") // 2)

    def test_no_warnings_after_a_failed_run(self):
        self.put("vesk.txt", b"@flag_a@ @flag_a@ @unterminated")
        status, out, err = self.vesk()
        self.assertEqual(status, 1)
        self.assertEqual(err, "")

    def test_directory_option(self):
        with tempfile.TemporaryDirectory() as elsewhere:
            status, out, err = self.vesk("-C", self.game, cwd=elsewhere)
            self.assertEqual(status, 0, out)
            self.assertEqual(len(self.get("vesk.bin")), 44)
            status, out, err = self.vesk("-C", os.path.join(elsewhere, "none"), cwd=elsewhere)
            self.assertEqual(status, 1)
            self.assertIn(b"cannot be used", out)

    def test_usage(self):
        status, out, err = self.vesk("--help")
        self.assertEqual(status, 0)
        self.assertIn(b"-C DIR", out)
        self.assertEqual(self.vesk("--version")[:2], (0, b"vesk 1.0.0\n"))
        before = snapshot(self.game)
        for args in (["--bogus"], ["extra"], ["-C"]):
            status, out, err = self.vesk(*args)
            self.assertEqual(status, 2, args)
            self.assertEqual(out, b"", args)
        self.assertEqual(snapshot(self.game), before)


if __name__ == "__main__":
    unittest.main()


class GivenPack(CliTestCase):
    """kestmgr PACK, a pack given without a command (or dropped on the
    program): the plan, then a question where a person can answer, the
    install on yes; in a script the plan and the command to run."""

    def setUp(self):
        super().setUp()
        # A blank in the pack's path: the command it suggests must paste back whole.
        self.pack = self.pack_dir(pack_files(), "Night Ops")

    def answered(self, typed, *args):
        """kestmgr with a terminal on standard input, `typed` typed into it."""
        import pty
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen(kesttest.command(kesttest.KESTMGR) + list(args), stdin=slave,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env=dict(os.environ, TMPDIR=self.tmpdir))
        finally:
            os.close(slave)
        os.write(master, typed)
        out, err = proc.communicate(timeout=60)
        os.close(master)
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def test_in_a_script_it_shows_the_plan_and_the_command(self):
        before = snapshot(self.game, journal=True)
        plan = self.run_cli("install", "--dry-run", self.pack)
        self.assertEqual(plan[0], 0, plan[2])
        status, out, err = self.run_cli(self.pack)
        self.assertEqual((status, out, err),
                         (2, plan[1], f'Nothing was changed. To install it, run: kestmgr -C {self.game} '
                                      f'install "{self.pack}"\n'))
        self.assertEqual(snapshot(self.game, journal=True), before)
        self.assertFalse(os.path.exists(self.path(kesttest.LOCK_FILE)))
        # Without -C, in the game directory itself.
        status, out, err = cli(self.pack, cwd=self.game, env=dict(os.environ, TMPDIR=self.tmpdir))
        self.assertEqual((status, err), (2, f'Nothing was changed. To install it, run: kestmgr install "{self.pack}"\n'))

    def test_what_is_no_pack(self):
        notes = os.path.join(self.scratch, "notes.txt")
        mkgame.write(notes, b"just some notes\n")
        before = snapshot(self.game, journal=True)
        for word, want in (("no-such-pack.zip", (2, "", "kestmgr: unknown command: no-such-pack.zip\n"
                                                         "Run kestmgr help for the commands.\n")),
                           (os.path.join(self.game, "s0.dat"),
                            (1, "", f"ERROR: {os.path.join(self.game, 's0.dat')} is one of a pack's files, "
                                    "not a pack: give the folder that holds it\n"))):
            with self.subTest(word):
                self.assertEqual(self.run_cli(word), want)
        status, out, err = self.run_cli(notes)
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith(f"ERROR: {notes} is not a readable archive"), err)
        self.assertEqual(snapshot(self.game, journal=True), before)

    def test_outside_a_game_directory_it_says_how_to_give_one(self):
        downloads = os.path.join(self.scratch, "Downloads")
        os.mkdir(downloads)
        status, out, err = cli(self.pack, cwd=downloads)
        where = kesttest.shown_path(downloads)
        self.assertEqual((status, out, err),
                         (1, "", f"ERROR: {where} is not a Kestrane game directory: none of history, ho, h1, m1, "
                                 f"l1 is there. Start kestmgr in the game directory, the folder that holds history, "
                                 f'or name it: kestmgr -C GAMEDIR install "{self.pack}"\n'))
        self.assertEqual(os.listdir(downloads), [])

    @kesttest.posix_only("a terminal on standard input")
    def test_asked_at_a_terminal(self):
        before = snapshot(self.game, journal=True)
        status, out, err = self.answered(b"n\n", "-C", self.game, self.pack)
        self.assertEqual((status, err), (1, ""))
        self.assertTrue(out.endswith("Install Night Ops? [y/N] Nothing was installed.\n"), out)
        self.assertEqual(snapshot(self.game, journal=True), before)
        # Yes, and the callsign asked for, as the menu asks: what install makes of the pack.
        want = self.menu_install_tree(pack_files())
        status, out, err = self.answered(b"y\nAce\n", "-C", self.game, self.pack)
        self.assertEqual((status, err), (0, "Mission(s) installed!\n2 missions into slots 2-3 from Night Ops\n"))
        plan_end = "Room left: msnames.eng 1001 bytes, brief11.eng 4071 bytes\n"
        self.assertTrue(out.endswith(plan_end + "Install Night Ops? [y/N] " + kesttest.PROMPT), out)
        got = snapshot(self.game)
        for k in ("s0.dat", "s0.mis", "s1.mis", "s2.mis"):
            self.assertEqual(got.pop(k), self.get(k), f"the game directory's {k} changed")
        self.assertEqual(got, want)
        self.assertNoScratchLeft()


def can_mount_tmpfs():
    try:
        return subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"],
                              capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


@kesttest.posix_only("a small disk of its own (tmpfs in a mount namespace)")
@unittest.skipUnless(can_mount_tmpfs(), "no mount namespace here")
class FullDisk(CliTestCase):
    """Before anything is written, what the install writes is compared with
    the free space of the disk the game directory lies on: a shortfall
    changes nothing and says both figures."""

    def on_small_disk(self, free, *args):
        """kestmgr run on a copy of the game directory on a tmpfs with about `free` bytes left:
        its exit status, standard error, the free bytes it found, and whether the copy changed."""
        disk, out = os.path.join(self.scratch, "disk"), os.path.join(self.scratch, "out")
        os.makedirs(disk, exist_ok=True)  # each run mounts a fresh disk there
        os.makedirs(out, exist_ok=True)
        script = r"""
set -e
mount -t tmpfs -o size=4m tmpfs "$MNT"
cp -a "$GAME" "$MNT/game"
avail=$(( $(stat -f -c '%a*%S' "$MNT") ))
head -c $(( avail - FREE )) /dev/zero > "$MNT/filler" 2>/dev/null || true
tree() { (cd "$MNT/game" && find . -type f ! -name kestmgr.lck | sort | xargs sha256sum | sha256sum); }
before=$(tree)
stat -f -c '%a*%S' "$MNT" > "$OUT/free"
set +e
"$@" -C "$MNT/game" > /dev/null 2> "$OUT/err"
echo $? > "$OUT/status"
[ "$before" = "$(tree)" ] && echo same > "$OUT/tree" || echo changed > "$OUT/tree"
""".replace("FREE", str(free))
        proc = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh"] + kesttest.command(kesttest.KESTMGR) +
                              list(args), capture_output=True, timeout=120,
                              env=dict(os.environ, TMPDIR=self.tmpdir, MNT=disk, GAME=self.game, OUT=out))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
        got = {n: open(os.path.join(out, n)).read().strip() for n in ("free", "err", "status", "tree")}
        a, b = got["free"].split("*")
        return int(got["status"]), got["err"] + "\n", int(a) * int(b), got["tree"] == "same"

    def test_a_shortfall_changes_nothing(self):
        big = mkgame.source_mission("Heavy", 300000, seed=3)
        pack = self.pack_dir({"s0.dat": mkgame.install_list(["Heavy"], ["A briefing."]), "s0.mis": big})
        names, briefs = (len(self.get(f"l1/{t}")) for t in ("msnames.eng", "brief11.eng"))
        needed = len(big) + 7196 + names + briefs
        status, err, free, same = self.on_small_disk(needed // 2, "install", "--callsign", "Ace", pack)
        self.assertTrue(same, "the game directory changed")
        self.assertEqual((status, err), (1, f"ERROR: Not enough free space on the disk: {needed} bytes needed, "
                                            f"{free} free\n" + NOTHING))
        # With the room it needs, it goes in.
        status, err, free, same = self.on_small_disk(needed + 200000, "install", "--callsign", "Ace", pack)
        self.assertEqual((status, err.splitlines()[0]), (0, "Mission(s) installed!"))
