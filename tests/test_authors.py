"""What a mission author meets: kestmgr check on a pack in its own folder
and in a game directory, the warnings of install --dry-run, and vesk in a
build script (--check, --strict, --json, its new warnings and last line).
Each case is a slip a new author makes, tried through the built programs."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import kesttest
from kesttest import mkgame, snapshot

ARCHIVES = os.environ.get("KEST_ARCHIVES") in ("zip", "all")
SUMMARY_FRESH = "(checked for a fresh game directory)"


def run(program, args, cwd, keys=b""):
    env = dict(os.environ, TMPDIR=cwd)
    proc = subprocess.run(kesttest.command(program) + list(args), cwd=cwd, input=keys, capture_output=True,
                          timeout=60, env=env)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def mission(title, size=2000, **kw):
    return mkgame.source_mission(title, size, **kw)


def clean_pack():
    return {"s0.dat": mkgame.install_list(["Alpha", "Beta", "Gamma"], ["Fly them in order."]),
            "s0.mis": mission("Alpha"), "s1.mis": mission("Beta"), "s2.mis": mission("Gamma")}


def with_list(text, **files):
    """The clean pack with another install list (CR LF line ends) and files changed or added (None drops one)."""
    p = clean_pack()
    p["s0.dat"] = text.replace(b"\n", b"\r\n")
    for name, data in files.items():
        name = name.replace("_", ".")
        if data is None:
            p.pop(name, None)
        else:
            p[name] = data
    return p


def title_length(byte):
    """A mission whose title length field ends in `byte`."""
    return mission("Alpha", length_field=bytes([0, 0, 0, byte]))


class Check(unittest.TestCase):
    """kestmgr check in an author's folder, which is no game directory, and in a game directory."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kest-authors-")
        self.game = os.path.join(self.root, "game")
        mkgame.make_game(self.game)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def folder(self, files, name="pack"):
        d = os.path.join(self.root, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for n, data in files.items():
            mkgame.write(os.path.join(d, n), data)
        return d

    def check(self, *args, cwd=None):
        return run(kesttest.KESTMGR, ["check", *args], cwd or self.root)

    def findings(self, out):
        return [line for line in out.splitlines() if ": warning: " in line or ": error: " in line]

    def test_a_clean_pack_prints_only_its_summary_anywhere(self):
        d = self.folder(clean_pack())
        before = snapshot(self.root, journal=True)
        # In the pack's own folder, which is no game directory: "." is the pack.
        self.assertEqual(run(kesttest.KESTMGR, ["check", "."], d),
                         (0, f".: 3 missions, 1 briefing line; no errors, no warnings {SUMMARY_FRESH}\n", ""))
        status, out, err = self.check("../pack", cwd=self.game)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len(out.splitlines()), 1, out)
        self.assertTrue(out.startswith("../pack: 3 missions, 1 briefing line; no errors, no warnings (checked for a fresh "
                                       "game directory and for the game directory "), out)
        self.assertEqual(snapshot(self.root, journal=True), before, "check wrote something")
        self.assertFalse(os.path.exists(os.path.join(self.game, kesttest.LOCK_FILE)))

    def test_slips_a_new_author_makes(self):
        # (what, pack files, exit status, --strict exit status, the findings as printed)
        cases = [
            ("an empty name line shifts every later name",
             with_list(b"[NAME]\nAlpha\n\nBeta\n[END]\n", s3_mis=None), 0, 1,
             ["s0.dat:3: warning: empty mission name line: mission 2 (s1.mis) is installed under no name, and every name "
              "after it goes with the next mission",
              's0.dat:4: warning: the name "Beta" of mission 3 is the title of s1.mis, mission 2: is a name line missing, '
              "empty or one too many above it?"]),
            ("a source no line uses", dict(clean_pack(), **{"s5.mis": mission("Extra")}), 0, 1,
             ["s5.mis: warning: no line of the install list uses it: the list names 3 missions (s0.mis to s2.mis)"]),
            ("a blank briefing line, counted all the same",
             with_list(b"[NAME]\nAlpha\nBeta\nGamma\n[ICIS]\nFirst\n  \n[END]\n"), 0, 1,
             ["s0.dat:7: warning: blank briefing line: it still becomes a briefing entry"]),
            ("a title length of 0", dict(clean_pack(), **{"s0.mis": title_length(0)}), 0, 1,
             ["s0.mis: warning: title length 0 (the byte at offset 143): the history record gets no title"]),
            ("a title length past 127", dict(clean_pack(), **{"s0.mis": title_length(0x90)}), 0, 1,
             ["s0.mis: warning: title length 144 (the byte at offset 143, read as a negative number): the history "
              "record gets no title"]),
            ("a title that runs past the file's end", dict(clean_pack(), **{"s1.mis": mission("Beta")[:146]}), 0, 1,
             ["s1.mis: warning: its title of 4 bytes runs past its end (146 bytes): the history record gets only the "
              "bytes there"]),
            ("a 5-byte mission", dict(clean_pack(), **{"s1.mis": b"12345"}), 0, 1,
             ["s1.mis: warning: 5 bytes: too short to hold a title (its length stands at offsets 140 to 143): the "
              "history record gets none"]),
            ("a name twice", with_list(b"[NAME]\nAlpha\nBeta\nAlpha\n[END]\n", s2_mis=mission("Alpha")), 0, 1,
             ['s0.dat:4: warning: the name "Alpha" stands on line 2 already: the game would show two missions under it']),
            ("a 600-byte name line, cut in two",
             with_list(b"[NAME]\n" + b"A" * 600 + b"\nBeta\n[END]\n", s0_mis=mission("A" * 100)), 0, 1,
             ["s0.dat:2: warning: a line of 601 bytes: the install reads at most 499 bytes a line and takes the rest as "
              "1 line of its own",
              's0.dat:3: warning: the name "Beta" of mission 3 is the title of s1.mis, mission 2: is a name line '
              "missing, empty or one too many above it?"]),
            ("a 600-byte name line with a source too few",
             with_list(b"[NAME]\n" + b"A" * 600 + b"\nBeta\n[END]\n", s0_mis=mission("A" * 100), s2_mis=None), 1, 1,
             ["s0.dat:2: warning: a line of 601 bytes: the install reads at most 499 bytes a line and takes the rest as "
              "1 line of its own",
              "s0.dat:3: error: mission 3 needs s2.mis, which is not there",
              's0.dat:3: warning: the name "Beta" of mission 3 is the title of s1.mis, mission 2: is a name line '
              "missing, empty or one too many above it?"]),
            ("a header in another case, with its line",
             with_list(b"; my pack\n[NAME]\n[Icis]\nAlpha\n[END]\n"), 0, 1,
             ['s0.dat:3: warning: "[Icis]" is no section header: write [ICIS] in capitals, alone on its line, with no '
              "blank before or after it",
              's0.dat:4: warning: the name "Alpha" of mission 2 is the title of s0.mis, mission 1: is a name line '
              "missing, empty or one too many above it?",
              "s2.mis: warning: no line of the install list uses it: the list names 2 missions (s0.mis to s1.mis)"]),
            ("no names at all", with_list(b"[Name]\nAlpha\n[END]\n", s1_mis=None, s2_mis=None), 1, 1,
             ['s0.dat:1: error: the install list names no missions: "[Name]" is no section header: write [NAME] in '
              "capitals, alone on its line, with no blank before or after it",
              "s0.mis: warning: no line of the install list uses it: the list names no missions"]),
            ("a flag list and a readme in the pack",
             dict(clean_pack(), **{"vesk.txt": b"@a@e", "VESK.BIN": b"VESK\0\0\0\0", "readme.txt": b"hi"}), 0, 1,
             ["VESK.BIN: warning: a flag list: the install leaves it in the pack and writes no flags into the game "
              "directory (the author's guide tells how a campaign ships its flags)",
              "readme.txt: warning: not read by the install: it stays in the pack (the install reads s0.dat and s0.mis "
              "to s127.mis only)",
              "vesk.txt: warning: a flag list: the install leaves it in the pack and writes no flags into the game "
              "directory (the author's guide tells how a campaign ships its flags)"]),
            ("a source past s127.mis", dict(clean_pack(), **{"s128.mis": mission("Far")}), 0, 1,
             ["s128.mis: warning: never read: the install reads the source missions s0.mis to s127.mis only"]),
            ("more missions than a fresh game directory's slots",
             {"s0.dat": mkgame.install_list([f"M{n}" for n in range(57)], []),
              **{f"s{n}.mis": mission(f"M{n}") for n in range(57)}}, 1, 1,
             ["s0.dat:58: error: mission 57 finds no free mission slot: a fresh game directory has 56"]),
            ("a missing list", {"s0.mis": mission("Alpha")}, 1, 1,
             ["s0.dat: error: there is no install list s0.dat"]),
        ]
        for what, files, status, strict, lines in cases:
            with self.subTest(what):
                self.folder(files)
                code, out, err = self.check("pack")
                self.assertEqual((code, err), (status, ""), out)
                self.assertEqual(self.findings(out), lines)
                self.assertTrue(out.splitlines()[-1].startswith("pack: "), out)
                self.assertTrue(out.endswith(f"{SUMMARY_FRESH}\n"), out)
                self.assertEqual(self.check("--strict", "pack")[0], strict)
                # The same findings as one document.
                code, out_json, _ = self.check("--json", "pack")
                doc = json.loads(out_json)
                self.assertEqual(code, status)
                self.assertEqual([f"{f['place']}: {f['severity']}: {f['text']}" for f in doc["packs"][0]["findings"]], lines)
                self.assertIsNone(doc["game_directory"])

    def test_in_a_game_directory(self):
        # A mission under a name the player's table already holds; one installed already; the game's own room.
        self.assertEqual(run(kesttest.KESTMGR, ["install", "--callsign", "Ace"], self.game)[0], 0)
        cases = [
            ("a name the table holds", with_list(b"[NAME]\nFirst Light\n[END]\n", s1_mis=None, s2_mis=None), 0,
             ['s0.dat:2: warning: the name "First Light" is in this game directory\'s name table already (slot 2): the '
              "game would show two missions under it"]),
            ("a mission installed already", {"s0.dat": mkgame.install_list(["Ice Runner"], []),
                                             "s0.mis": kesttest.read(os.path.join(self.game, "s2.mis"))}, 1,
             ['s0.dat:2: error: the mission "Ice Runner" fills slot 4 of this game directory already, the same bytes: '
              "the install stops (install --again puts it in once more)"]),
            ("more names than the game's free slots",
             {"s0.dat": mkgame.install_list([f"M{n}" for n in range(54)], []),
              **{f"s{n}.mis": mission(f"M{n}") for n in range(54)}}, 1,
             ["{game}: error: the install into this game directory stops: No free mission slot left: 54 mission slots needed, 53 free"]),
        ]
        full = os.path.realpath(self.game)
        for what, files, status, lines in cases:
            with self.subTest(what):
                self.folder(files)
                before = snapshot(self.game, journal=True)
                code, out, err = self.check("../pack", cwd=self.game)
                self.assertEqual((code, err), (status, ""), out)
                got = [line.replace(full, "{game}") for line in self.findings(out)]
                if kesttest.ON_WINE:
                    got = [line.split(": ", 1)[1] if line.startswith(("Z:", "z:")) else line for line in got]
                    lines = [line.replace("{game}: ", "") for line in lines]
                self.assertEqual(got, lines)
                self.assertEqual(snapshot(self.game, journal=True), before)
                # Outside the game directory the same pack is checked for a fresh one only.
                self.assertEqual(self.check("pack")[0], 0)

    def test_a_zipped_pack_names_its_files_as_zipped(self):
        if not ARCHIVES:
            self.skipTest("this build reads no archives")
        z = os.path.join(self.root, "NightOps.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as f:
            for n, data in with_list(b"[NAME]\nAlpha\n\nBeta\n[END]\n").items():
                f.writestr("NightOps/" + n, data)
            f.writestr("NightOps/kestmgr.lck", b"")
            f.writestr("NightOps/vesk.bin", b"VESK\0\0\0\0")
        code, out, err = self.check("NightOps.zip")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual([line.split(": warning: ")[0] for line in self.findings(out)],
                         ["NightOps/s0.dat:3", "NightOps/s0.dat:4", "NightOps/kestmgr.lck", "NightOps/vesk.bin"])
        self.assertEqual(out.splitlines()[-1],
                         f"NightOps.zip: 3 missions, 0 briefing lines; no errors, 4 warnings {SUMMARY_FRESH}")

    def test_a_pack_that_does_not_open(self):
        code, out, err = self.check("nowhere.zip", "pack-too")
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("nowhere.zip: error: Cannot open the pack nowhere.zip"), out)
        self.assertIn(f"nowhere.zip: 1 error, no warnings {SUMMARY_FRESH}\n", out)
        self.assertEqual(run(kesttest.KESTMGR, ["check"], self.root)[0], 2)  # a pack is needed

    def test_the_dry_run_shows_the_same_warnings_and_the_install_stays_as_it_is(self):
        files = with_list(b"[NAME]\nAlpha\n\nBeta\n[ICIS]\n\n[END]\n", s5_mis=mission("Extra"))
        self.folder(files)
        _, out, _ = self.check("../pack", cwd=self.game)
        warnings = self.findings(out)
        self.assertEqual(len(warnings), 4, out)
        code, plan, err = run(kesttest.KESTMGR, ["install", "--dry-run", "../pack"], self.game)
        self.assertEqual(code, 0)
        self.assertEqual(err.splitlines(), warnings)
        self.assertIn("3\ta1a.mis\ts1.mis\t\tBeta\n", plan)
        # The install itself: as before the warnings, without a word of them.
        code, _, err = run(kesttest.KESTMGR, ["install", "--callsign", "Ace", "../pack"], self.game)
        self.assertEqual((code, err), (0, "Mission(s) installed!\n3 missions into slots 2-4 from pack\n"))
        self.assertEqual(kesttest.read(os.path.join(self.game, "mission", "a2a.mis")), files["s2.mis"])


class VeskForAuthors(unittest.TestCase):
    """vesk in an author's folder and in a build script."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kest-vesk-")
        mkgame.write(os.path.join(self.dir, "table.ktn"), mkgame.crc_table())

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def vesk(self, flag_list, *args):
        mkgame.write(os.path.join(self.dir, "vesk.txt"), flag_list)
        for n in ("vesk.bin", kesttest.LOCK_FILE):
            if os.path.exists(os.path.join(self.dir, n)):
                os.remove(os.path.join(self.dir, n))
        return run(kesttest.VESK, args, self.dir)

    def test_cases(self):
        banner = "VESK.EXE by Dravenko\n\n"
        # The closing "@" left out: the next name's opening one closes it, and the "e" of "ace" ends the list.
        cut = b"Flag list:\r\n@intro_seen@\r\n@bridge_down\r\n@ace_status@\r\n@door@ @alarm@\r\nend\r\n"
        cut_lines = ['vesk.txt:3:1: warning: the flag name "bridge_down" opened here runs over the line end at 3:13, '
                     'up to the "@" at 4:1: is its closing "@" missing? It is compiled as "bridge_down\\x0D\\x0A"',
                     'vesk.txt:4:4: warning: this "e" ends the flag list; 2 flag names behind it are not compiled']
        blanks = b"@ door@ @tab\t@\n@ both @e"
        blank_lines = ['vesk.txt:1:1: warning: the flag name " door" has a blank at its start, which is part of the '
                       "name and its CRC",
                       'vesk.txt:1:9: warning: the flag name "tab\\x09" has a blank at its end, which is part of the '
                       "name and its CRC",
                       'vesk.txt:2:1: warning: the flag name " both " has a blank at both ends, which is part of the '
                       "name and its CRC"]
        clean = b"@intro_seen@\r\n@bridge_down@\r\n@ace_status@\r\nend\r\n"
        nothing = "vesk.txt: warning: no flag name in it: vesk.bin holds its 8-byte header alone"
        # (list, options, exit status, standard error, files left beside the inputs)
        cases = [
            (cut, [], 0, cut_lines + ["vesk: 2 flag names written to vesk.bin"], ["vesk.bin"]),
            (cut, ["--strict"], 1, cut_lines + ["vesk: 2 flag names written to vesk.bin"], ["vesk.bin"]),
            (cut, ["--check"], 0, cut_lines + ["vesk: 2 flag names read from vesk.txt; nothing written (--check)"], []),
            (cut, ["--check", "--strict"], 1,
             cut_lines + ["vesk: 2 flag names read from vesk.txt; nothing written (--check)"], []),
            (blanks, [], 0, blank_lines + ["vesk: 3 flag names written to vesk.bin"], ["vesk.bin"]),
            (clean, ["--strict"], 0, ["vesk: 3 flag names written to vesk.bin"], ["vesk.bin"]),
            (clean, ["--check", "--strict"], 0, ["vesk: 3 flag names read from vesk.txt; nothing written (--check)"], []),
            (b"", [], 0, [nothing, "vesk: 0 flag names written to vesk.bin"], ["vesk.bin"]),
            (b"", ["--strict"], 1, [nothing, "vesk: 0 flag names written to vesk.bin"], ["vesk.bin"]),
            (b"No flags yet.\r\n", ["--check"], 0,
             ["vesk.txt: warning: no flag name in it: vesk.bin would hold its 8-byte header alone",
              "vesk: 0 flag names read from vesk.txt; nothing written (--check)"], []),
        ]
        for flag_list, args, status, err, left in cases:
            with self.subTest(flag_list=flag_list[:30], args=args):
                code, out, got = self.vesk(flag_list, *args)
                self.assertEqual((code, out), (status, banner))
                self.assertEqual(got.splitlines(), err)
                names = sorted(set(os.listdir(self.dir)) - {"table.ktn", "vesk.txt", kesttest.LOCK_FILE})
                self.assertEqual(names, left)
                if "--check" in args:
                    self.assertEqual(sorted(os.listdir(self.dir)), ["table.ktn", "vesk.txt"], "--check wrote something")

    def test_json_carries_the_warnings_and_the_count(self):
        flag_list = b"@intro_seen@\r\n@bridge_down\r\n@ace_status@\r\nend\r\n"
        _, _, text = self.vesk(flag_list, "--check")
        for args, written in ((["--json"], True), (["--json", "--check"], False)):
            with self.subTest(args=args):
                code, out, err = self.vesk(flag_list, *args)
                self.assertEqual((code, err), (0, ""))
                doc = json.loads(out)
                self.assertEqual((doc["names"], doc["written"], doc["error"], doc["exit"]), (2, written, None, 0))
                self.assertEqual(doc["warnings"], text.splitlines()[:-1])
                self.assertEqual(os.path.exists(os.path.join(self.dir, "vesk.bin")), written)
        code, out, err = self.vesk(b"@open", "--json", "--strict")
        doc = json.loads(out)
        self.assertEqual((code, err, doc["exit"], doc["names"], doc["written"]), (1, "", 1, None, False))
        self.assertEqual(doc["error"],
                         "ERROR: vesk.txt:1:1: Input file VESK.TXT ends inside the flag name that starts here. Exiting...")


if __name__ == "__main__":
    unittest.main()
