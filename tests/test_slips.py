"""States the other suites' fixtures never reach, each made once and run
through a table of cases: a journal entry of format 2 (crc32 sums) against
the real files, verify at the edges of the name table and without a
callsign, the bytes a name or a callsign may hold in the reports, the mode of
a file an undo puts back, the flush of a new player's directory, recovery
while the sets are uncertain, a read error behind vesk's end marker, and a
table held open on Windows for a moment only."""

import json
import os
import re
import stat
import subprocess
import tempfile
import time
import unittest
import zlib

import faultkit as fk
import kesttest
import test_journal
from kesttest import KESTMGR, VESK, GameTestCase, mkgame, posix_only, run_args, snapshot
from test_durability import Order, logged, stock

JNL = kesttest.JOURNAL


def kestmgr(game, *args):
    r = run_args(KESTMGR, game, list(args))
    return r.status, r.err, r.out


def tree(game):
    """Everything below game, the journal included."""
    return snapshot(game, journal=True)


def json_of(game, *args, status=0):
    r = run_args(KESTMGR, game, list(args) + ["--json"])
    assert r.status == status, (args, r.status, r.out[:2000], r.err)
    doc = kesttest.document(r.out, args[0])
    assert doc["exit"] == status, doc
    return doc["result"]


class InstalledCase(unittest.TestCase):
    """A custom-set game directory (faultkit's install fixture) after one
    `kestmgr install`: slots 2 to 4, replacing a mission file and a record."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-slip-")
        self.game = os.path.join(self._tmp.name, "game")
        fk.make_install_game(self.game)
        self.before = tree(self.game)
        status, err, _ = kestmgr(self.game, "install")
        self.assertEqual(status, 0, err)
        self.after = tree(self.game)

    def tearDown(self):
        self._tmp.cleanup()

    def p(self, *parts):
        return os.path.join(self.game, *parts)


def as_format_2(index, game):
    """The index as a release that kept crc32 sums wrote it: the first line,
    no "whole", and each sum the crc32 of the file as it stands now."""
    out = []
    for line in index.splitlines():
        if line == "kestmgr-journal 3":
            line = "kestmgr-journal 2"
        elif line == "whole":
            continue
        elif line.startswith("sum "):
            _, size, _, path = line.split(" ", 3)
            data = kesttest.read(os.path.join(game, *path.split("/")))
            line = f"sum {size} {zlib.crc32(data):08x} {path}"
        out.append(line)
    return "\n".join(out) + "\n"


class OldJournal(InstalledCase):
    """An entry written before the journal kept XXH3 digests is compared by
    its own crc32 sums: unchanged files pass, a changed one is seen."""

    def setUp(self):
        super().setUp()
        index = self.p(JNL, "000001", "index")
        mkgame.write(index, as_format_2(kesttest.read(index).decode(), self.game).encode())
        self.after = tree(self.game)

    def test_undo_and_verify_by_crc32(self):
        def edit(g):
            with open(os.path.join(g, "mission", "a1a.mis"), "r+b") as f:
                f.seek(300)
                f.write(b"X")

        cases = [
            # what is done after the install, verify's findings, undo's exit status
            ("nothing", None, [], 0),
            ("a mission edited", edit, [("changed", kesttest.hp("mission\\a1a.mis"))], 1),
        ]
        for n, (what, damage, findings, undo_status) in enumerate(cases):
            with self.subTest(what):
                if n:
                    self.tearDown()
                    self.setUp()
                if damage:
                    damage(self.game)
                state = tree(self.game)
                doc = json_of(self.game, "verify", status=1 if findings else 0)
                self.assertEqual([(f["code"], f["file"]) for f in doc["findings"]], findings)
                self.assertEqual(doc["journal_files_checked"], 8)
                status, err, _ = kestmgr(self.game, "undo")
                self.assertEqual(status, undo_status, err)
                if undo_status == 0:
                    self.assertEqual(tree(self.game), self.before)
                else:
                    self.assertIn(kesttest.hp("ERROR: mission\\a1a.mis changed since the install"), err)
                    self.assertEqual(tree(self.game), state)


class CraftedPlayerDirectories(test_journal.CraftedJournal):
    """A player's directory DOS could not have named: one ending in a dot or
    a blank, or of dots only, makes the index damaged."""

    LINES = ["created history/Mav./2.wsg", "created history/Mav /2.wsg", "created history/.../2.wsg"]


class VerifyEdges(GameTestCase):
    """verify agrees with list at the edges: a full name table, no callsign
    stored, the room left in both tables."""

    def install(self, names, briefings=()):
        for n, name in enumerate(names):
            self.put(f"s{n}.mis", mkgame.source_mission(f"Title {n}", 300, seed=n))
        self.put("s0.dat", mkgame.install_list(names, list(briefings)))
        r = run_args(KESTMGR, self.game, ["install", "--callsign", "Mav"])
        self.assertEqual(r.status, 0, r.err)

    def assert_clean(self, slots):
        doc = json_of(self.game, "verify")
        self.assertEqual((doc["clean"], doc["findings"], doc["slots_in_use"]), (True, [], slots))
        return doc

    def test_full_name_table(self):
        """56 missions: every mission slot is in use, h4.mis in the last."""
        self.install([f"M{n:02}" for n in range(56)])
        self.assertTrue(os.path.exists(self.path("mission", "h4.mis")))
        self.assert_clean(56)
        self.assertEqual(json_of(self.game, "list")["free_slots"], 0)

    def test_no_callsign_stored(self):
        """The player deleted `callsign` to be asked again: the records are
        not looked for, and nothing is missing."""
        self.install(["One", "Two"])
        os.remove(self.path("callsign"))
        self.assert_clean(2)
        r = run_args(KESTMGR, self.game, ["verify"])
        self.assertEqual(r.status, 0, r.out)

    def test_room_left_as_list_shows_it(self):
        """verify's room left is list's, byte for byte, with the reserve used
        up, one byte left, two and many."""
        for n, reserve in enumerate((0, 1, 2, 1024)):
            with self.subTest(reserve=reserve):
                if n:
                    self.tearDown()
                    self.setUp()
                self.put("l1/msnames.eng", mkgame.name_table(reserve=reserve))
                self.put("l1/brief11.eng", mkgame.brief_table(reserve=reserve + 3))
                self.assertEqual(run_args(KESTMGR, self.game, ["switch", "custom"]).status, 0)
                room = json_of(self.game, "list")["room"]
                tables = self.assert_clean(0)["tables"]
                self.assertEqual({t: tables[t]["room"] for t in tables}, room)
                self.assertEqual(room, {"msnames.eng": max(reserve - 1, 0), "brief11.eng": reserve + 2})


class BytesInReports(GameTestCase):
    """What a report shows of bytes a file holds: a callsign's bytes that are
    no UTF-8 come out as code page 437 letters in a document that parses;
    DEL in a name or a title is shown as "?", as every control byte."""

    def test_callsign_bytes_in_json(self):
        cases = [
            (b"\xc1\x81", "code page"),         # a lead byte of an overlong form only
            (b"\xc0\x80", "code page"),
            (b"\xe0\x80\x80", "code page"),     # overlong in three bytes
            (b"\xed\xa0\x80", "code page"),     # a surrogate
            (b"\xf4\x90\x80\x80", "code page"), # past U+10FFFF
            (b"\xf5\x80\x80\x80", "code page"),
            (b"\xc3\xa9", "utf-8"),             # already UTF-8: kept
        ]
        for raw, reading in cases:
            with self.subTest(raw=raw):
                self.put("callsign", b"A" + raw + bytes(19 - len(raw)))
                doc = json_of(self.game, "status")
                self.assertEqual(doc["callsign"], "A" + raw.decode("cp437" if reading == "code page" else "utf-8"))

    def test_del_in_names_and_titles(self):
        self.put("s0.dat", mkgame.install_list(["Del\x7fName", "Two"], ["A briefing."]))
        self.put("s1.mis", mkgame.source_mission(b"Tit\x7fle", 900))
        # The plan's rows: slot, file, source, name, title; list's: slot, file, name, title, from.
        rows = lambda out, at: [line.split("\t")[at:at + 2] for line in out.decode().splitlines()
                                if re.match(r"\d+\t", line)]
        want = [["Del?Name", "First Light"], ["Two", "Tit?le"]]
        r = run_args(KESTMGR, self.game, ["install", "--dry-run"])
        self.assertEqual((r.status, rows(r.out, 3)), (0, want), r.err)
        self.assertNotIn(b"\x7f", r.out)
        self.assertEqual(run_args(KESTMGR, self.game, ["install", "--callsign", "Mav"]).status, 0)
        r = run_args(KESTMGR, self.game, ["list"])
        self.assertEqual((r.status, rows(r.out, 2)), (0, want), r.err)
        self.assertNotIn(b"\x7f", r.out)


@posix_only("permission bits")
class ModeOfWhatUndoPutsBack(InstalledCase):
    """A file undo puts back gets the mode of the copy kept at the install,
    not the one the replacing file was given meanwhile."""

    REPLACED = [("language", "msnames.eng"), ("language", "brief11.eng"), ("mission", "a1.mis"),
                ("history", fk.CALLSIGN, "2.wsg")]

    def test_mode_changed_between_install_and_undo(self):
        mode = lambda rel: oct(stat.S_IMODE(os.stat(self.p(*rel)).st_mode))
        was = {rel: mode(rel) for rel in self.REPLACED}
        for rel in self.REPLACED:
            os.chmod(self.p(*rel), 0o600)
        status, err, _ = kestmgr(self.game, "undo")
        self.assertEqual(status, 0, err)
        self.assertEqual({rel: mode(rel) for rel in self.REPLACED}, was)
        self.assertEqual(tree(self.game), self.before)


@posix_only("the preloaded fault injector")
class FirstCallsign(unittest.TestCase):
    """The first install under a callsign makes `history\\<callsign>`; its
    parent is flushed before anything is renamed into it, or a power cut
    could lose the player's directory while the name table names its
    missions."""

    def test_new_player_directory_is_flushed(self):
        with tempfile.TemporaryDirectory(prefix="kest-slip-") as tmp:
            pack = os.path.join(tmp, "pack")
            fk.make_pack(pack)
            for what, program, keys in (("menu", KESTMGR, fk.INSTALL_KEYS),
                                        ("command line", [KESTMGR, "install", pack], b"")):
                with self.subTest(what):
                    game = os.path.join(tmp, what.replace(" ", "-"))
                    stock(game)
                    os.rename(os.path.join(game, "h1", fk.CALLSIGN), os.path.join(game, "h1", "Old"))
                    _, out, lines = logged(program, game, keys, game + ".log")
                    self.assertTrue(os.path.isdir(os.path.join(game, "history", fk.CALLSIGN)), out)
                    made = [o for o in lines if o[0] == "mkdir" and os.path.basename(o[1]) == fk.CALLSIGN]
                    self.assertEqual(len(made), 1, lines)
                    Order(self, lines, game).check_barriers()


class RecoveryWhileUncertain(InstalledCase):
    """An install cut short waits while the sets select neither set: its
    paths name the custom set's directories, which are not all there."""

    def test_waits_and_changes_nothing(self):
        index = self.p(JNL, "000001", "index")
        mkgame.write(index, kesttest.read(index).replace(b"state closed", b"state open"))
        os.rename(self.p("language"), self.p("l1"))
        state = tree(self.game)
        for args in (["undo"], ["install"]):
            with self.subTest(args=args):
                status, err, _ = kestmgr(self.game, *args)
                self.assertEqual(status, 1, err)
                self.assertIn("kestmgr: a run cut short waits in kestmgr.jnl until the custom missions are "
                              "selected again", err)
                self.assertNotIn("Cannot", err)
                self.assertNotIn("could not be finished", err)
                self.assertEqual(tree(self.game), state)
        # Once the set is whole again, the next run finishes the install.
        os.rename(self.p("l1"), self.p("language"))
        status, err, _ = kestmgr(self.game, "switch", "custom")
        self.assertEqual(status, 0, err)
        self.assertEqual(tree(self.game), self.after)


@posix_only("the fault injector is an LD_PRELOAD library for the host's C library")
class VeskReadBehindTheEnd(unittest.TestCase):
    """A read error in what stands behind the end marker only ends the look
    for names hidden there: the output is complete and is written."""

    def test_read_error_behind_the_end_marker(self):
        with tempfile.TemporaryDirectory(prefix="kest-slip-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_vesk_game(game)
            # The end marker in the list's first block of 64 KiB, more text behind it.
            mkgame.write(os.path.join(game, "vesk.txt"),
                         b"@one@\r\n@two@\r\nend\r\n" + b"notes " * 20000 + b"@late@ ")
            ref = os.path.join(tmp, "ref")
            fk.make_vesk_game(ref)
            mkgame.write(os.path.join(ref, "vesk.txt"), b"@one@\r\n@two@\r\nend\r\n")
            self.assertEqual(fk.run(VESK, ref)[0], 0)
            fault = dict(FAULT_KIND="read", FAULT_AT="2", FAULT_ERRNO="EIO", FAULT_PATH="vesk.txt")
            status, out, err, fired = fk.run(VESK, game, b"", fault, os.path.join(tmp, "report"))
            self.assertTrue(fired, "the list was read in one block")
            self.assertEqual(status, 0, out + err.encode())
            self.assertEqual(kesttest.read(os.path.join(game, "vesk.bin")),
                             kesttest.read(os.path.join(ref, "vesk.bin")))


@unittest.skipUnless(os.environ.get("KEST_HOLD_OPEN"), "Windows: a file held open cannot be renamed over")
class BriefHolder(InstalledCase):
    """A virus scanner or an indexer holds a table for a moment: undo waits
    for it (about a second) instead of refusing at once."""

    HOLD = 0.4

    def test_table_held_for_a_moment(self):
        holder = subprocess.Popen(kesttest.command(os.environ["KEST_HOLD_OPEN"]) + ["language\\brief11.eng"],
                                  cwd=self.game, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            undo = subprocess.Popen(kesttest.command(KESTMGR) + ["undo"], cwd=self.game, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            # The tables are staged newest first: once the name table's
            # temporary stands, undo is at the briefing table, held. It is
            # let go a moment later.
            language = self.p("language")
            deadline = time.monotonic() + 60
            while undo.poll() is None and time.monotonic() < deadline:
                if any(n.startswith(".msnames.eng" + fk.TEMP_TAG) for n in os.listdir(language)):
                    time.sleep(self.HOLD)
                    break
                time.sleep(0.005)
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
        out, err = undo.communicate(timeout=60)
        self.assertEqual(undo.returncode, 0, err.decode(errors="replace"))
        self.assertEqual(tree(self.game), self.before)


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(os.environ.get("KEST_HOLD_OPEN"), "Windows: a file held open cannot be renamed or removed")
class HeldForAMoment(InstalledCase):
    """A virus scanner holds a file for half a second, as it does after the
    file was written: undo, which removes what the install made and puts the
    tables back, waits for each file it meets held instead of failing."""

    def test_each_file_undo_touches_held_in_turn(self):
        for rel in ("mission\\a1.mis", "history\\" + fk.CALLSIGN + "\\2.wsg", "language\\msnames.eng"):
            with self.subTest(held=rel):
                self.tearDown()
                self.setUp()
                # Let go by itself after half a second.
                holder = subprocess.Popen(kesttest.command(os.environ["KEST_HOLD_OPEN"]) + [rel, "500"],
                                          cwd=self.game, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                try:
                    self.assertEqual(holder.stdout.readline().strip(), b"held")
                    undo = subprocess.run(kesttest.command(KESTMGR) + ["undo"], cwd=self.game, capture_output=True,
                                          timeout=60)
                finally:
                    holder.wait(timeout=60)
                    holder.stdout.close()
                self.assertEqual(undo.returncode, 0, undo.stderr.decode(errors="replace"))
                self.assertEqual(tree(self.game), self.before)


class LongPath(unittest.TestCase):
    """A game directory whose path passes 260 characters, as one deep in a
    user's folders can: every command reaches it."""

    def test_install_and_undo_in_a_deep_folder(self):
        with tempfile.TemporaryDirectory(prefix="kest-long-") as tmp:
            deep = tmp
            while len(deep) < 300:
                deep = os.path.join(deep, "A folder with a long name, as players make them " + str(len(deep)))
            os.makedirs(deep)
            game = os.path.join(deep, "Kestrane")
            mkgame.make_game(game)
            before = snapshot(game)
            self.assertGreater(len(kesttest.shown_path(game)), 260)
            run = lambda *args: subprocess.run(kesttest.command(KESTMGR) + ["-C", game] + list(args),
                                               capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
            r = run("install", "--callsign", "Ace")
            self.assertEqual((r.returncode, r.stderr.decode(errors="replace").splitlines()[0]),
                             (0, "Mission(s) installed!"))
            self.assertEqual(kesttest.read(os.path.join(game, "mission", "a1.mis")), before["s0.mis"])
            self.assertEqual(run("undo").returncode, 0)
            self.assertEqual(run("switch", "stock").returncode, 0)
            after = snapshot(game)
            after.pop("callsign", None)
            self.assertEqual({k: v for k, v in after.items() if not k.startswith("kestmgr.")},
                             {k: v for k, v in before.items()})
