"""Every piece of advice `kestmgr verify` gives, followed as a player would:
in a game directory showing the finding, the command the advice names is
run (or the one thing it asks of the player is done), and then the finding
is gone, every other finding stands as before, and no other file changed."""

import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

import faultkit as fk
import kesttest
from kesttest import KESTMGR, mkgame, snapshot
from test_undo import second_list

JNL = kesttest.JOURNAL
SET_NAMES = ("history", "ho", "h1", "h2", "mission", "m1", "language", "l1")


def run(game, *args):
    proc = subprocess.run(kesttest.command(KESTMGR) + list(args), cwd=game, capture_output=True, timeout=120)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def findings(game):
    status, out, err = run(game, "verify", "--json")
    return [(f["code"], f["file"], f["next"]) for f in kesttest.document(out, "verify")["result"]["findings"]]


def files(game):
    """Everything but the journal, whose own folders the advice may change."""
    return snapshot(game)


# The commands an advice names: "kestmgr ARGS puts it back", "... finishes it", ...
COMMAND = re.compile(r"kestmgr ((?:[^;,\"]|\"[^\"]*\")+?) (?:puts|finishes|sets|removes|completes)")


class Advice(unittest.TestCase):

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-advice-")
        self.tmp = self._tmp.name
        self.game = os.path.join(self.tmp, "game")
        fk.make_install_game(self.game)
        self.pack = os.path.join(self.tmp, "Night Ops")
        second_list(self.pack)
        for args in (["install"], ["install", self.pack]):
            status, _, err = run(self.game, *args)
            self.assertEqual(status, 0, err)
        self.backup = os.path.join(self.tmp, "backup")
        shutil.copytree(self.game, self.backup, symlinks=True)

    def tearDown(self):
        self._tmp.cleanup()

    def p(self, *parts):
        return os.path.join(self.game, *parts)

    def restore(self, rel):
        """What "restore it from a backup" asks: the file from the backup."""
        shutil.copy2(os.path.join(self.backup, rel), self.p(rel))

    def follow(self, code, file, manual=None, changes=(), command=None, renames_sets=False):
        """Finds the finding, follows its advice and checks what it left.
        `manual`: what the player does where the advice names no command.
        `changes`: the files the advice may change besides `file`.
        `command`: the words the advice must name. `renames_sets`: the
        advice renames the set directories, whose files move with them."""
        file = kesttest.hp(file)  # the programs write paths as the host does
        before_files = files(self.game)
        before = findings(self.game)
        mine = [f for f in before if f[0] == code and f[1] == file]
        self.assertEqual(len(mine), 1, before)
        advice = mine[0][2]
        m = COMMAND.search(advice)
        if command is not None:
            self.assertIsNotNone(m, advice)
            self.assertEqual(m.group(1), command, advice)
        if manual:
            manual()
        else:
            self.assertIsNotNone(m, f"no command in: {advice}")
            status, out, err = run(self.game, *shlex.split(m.group(1)))
            self.assertEqual(status, 0, f"{m.group(1)}: {out}{err}")
        after = findings(self.game)
        self.assertEqual(after, [f for f in before if f is not mine[0]], advice)
        now = files(self.game)
        allowed = {os.path.normpath(file.replace("\\", "/")), *changes}
        changed = sorted(p for p in set(now) | set(before_files)
                         if now.get(p) != before_files.get(p) and p not in allowed
                         and not (renames_sets and p.split(os.sep)[0] in SET_NAMES))
        self.assertEqual(changed, [], f"following '{advice}' changed more")
        return advice

    def test_missing_mission_file_of_the_own_list(self):
        os.remove(self.p("mission", "a1.mis"))
        self.follow("missing", "mission\\a1.mis", command="repair")
        self.assertEqual(kesttest.read(self.p("mission", "a1.mis")), kesttest.read(self.p("s0.mis")))

    def test_changed_mission_file_of_a_pack(self):
        mkgame.write(self.p("mission", "a2b.mis"), b"damaged")
        advice = self.follow("changed", "mission\\a2b.mis", command=f'repair "{self.pack}"')
        self.assertIn("puts it back from the pack", advice)
        self.assertEqual(kesttest.read(self.p("mission", "a2b.mis")), kesttest.read(os.path.join(self.pack, "s0.mis")))
        # The bytes it replaced are kept, as a forced undo keeps them.
        self.assertEqual(kesttest.read(self.p(JNL, "kept", "a2b.mis.1")), b"damaged")

    def test_missing_history_record(self):
        record = os.path.join("history", fk.CALLSIGN, "3.wsg")
        want = kesttest.read(self.p(record))
        os.remove(self.p(record))
        self.follow("missing", record.replace("/", "\\"), command="repair")
        self.assertEqual(kesttest.read(self.p(record)), want)

    def test_missing_record_the_journal_holds_no_digest_of(self):
        shutil.rmtree(self.p(JNL))
        shutil.rmtree(os.path.join(self.backup, JNL))
        record = os.path.join("history", fk.CALLSIGN, "3.wsg")
        os.remove(self.p(record))
        advice = self.follow("missing", record.replace("/", "\\"), manual=lambda: self.restore(record))
        self.assertTrue(advice.startswith("restore it from a backup"), advice)

    def test_changed_table(self):
        table = os.path.join("language", "brief11.eng")
        data = bytearray(kesttest.read(self.p(table)))
        data[90] ^= 0x20  # a letter of a briefing line, changed by another program
        mkgame.write(self.p(table), bytes(data))
        advice = self.follow("changed", table.replace("/", "\\"), manual=lambda: self.restore(table))
        self.assertTrue(advice.startswith("restore it from a backup"), advice)

    def test_table_whose_count_is_wrong(self):
        table = os.path.join("language", "msnames.eng")
        data = bytearray(kesttest.read(self.p(table)))
        data[66:70] = (10).to_bytes(4, "little")  # below the name table's bias: fewer than no entries
        mkgame.write(self.p(table), bytes(data))
        self.follow("table", table.replace("/", "\\"), manual=lambda: self.restore(table))

    def test_stray_mission_file(self):
        stray = self.p("mission", "h4.mis")
        mkgame.write(stray, b"a mission of the player's own")
        advice = self.follow("stray", "mission\\h4.mis", manual=lambda: shutil.move(stray, self.tmp))
        self.assertEqual(advice, "move it out of the mission folder")

    def test_install_cut_short(self):
        index = self.p(JNL, "000002", "index")
        mkgame.write(index, kesttest.read(index).replace(b"state closed", b"state open"))
        self.follow("pending", f"{JNL}\\000002", command="switch custom")

    def test_install_cut_short_waiting_for_the_custom_set(self):
        self.assertEqual(run(self.game, "switch", "stock")[0], 0)
        index = self.p(JNL, "000002", "index")
        mkgame.write(index, kesttest.read(index).replace(b"state closed", b"state open"))
        advice = self.follow("pending", f"{JNL}\\000002", command="switch custom", renames_sets=True)
        self.assertTrue(advice.startswith("it waits for the custom missions"), advice)

    def test_switch_cut_short(self):
        mkgame.write(self.p("kestmgr.swt"), b"to stock\n")  # the names show no switch made in part
        self.follow("switch", "kestmgr.swt", command="switch custom")
        self.assertFalse(os.path.exists(self.p("kestmgr.swt")))

    def test_half_switch(self):
        os.rename(self.p("history"), self.p("h1"))  # the first rename of a switch to the stock set
        # A switch renames the set directories: what they hold moves with them.
        advice = self.follow("half", ".", command="switch stock", renames_sets=True)
        self.assertIn("kestmgr switch custom takes it back", advice)
        status, out, _ = run(self.game, "status")
        self.assertEqual(out.splitlines()[0], "Status: KTRN missions selected   | Callsign: Mav")  # the stock set

    def test_half_switch_nothing_tells(self):
        os.rename(self.p("history"), self.p("h1"))
        # The stock history holds a copy of the player's records: both hold
        # what the installs wrote, so neither is told the custom one.
        shutil.copytree(self.p("h1", fk.CALLSIGN), self.p("ho", fk.CALLSIGN))
        advice = self.follow("half", ".", renames_sets=True,
                             manual=lambda: self.assertEqual(
                                 run(self.game, "switch", "stock", "--custom-history", "h1")[0], 0))
        self.assertIn("name it with kestmgr switch custom --custom-history DIR", advice)
        status, out, _ = run(self.game, "status")
        self.assertEqual(out.splitlines()[0], "Status: KTRN missions selected   | Callsign: Mav")

    def test_no_set(self):
        os.rename(self.p("ho"), self.p("h2"))  # neither set, nor a switch made in part
        advice = self.follow("sets", ".", manual=lambda: os.rename(self.p("h2"), self.p("ho")), renames_sets=True)
        self.assertEqual(advice, "put the directories right by hand")

    def test_damaged_entry_then_set_aside(self):
        mkgame.write(self.p(JNL, "000003", "index"), b"not an index\n")
        before = findings(self.game)
        (damaged,) = [f for f in before if f[0] == "damaged"]
        m = COMMAND.search(damaged[2])
        self.assertEqual(m.group(1), "switch custom", damaged[2])
        self.assertEqual(run(self.game, *shlex.split(m.group(1)))[0], 0)
        # Set aside: named as such, and its own advice then removes it.
        after = findings(self.game)
        self.assertEqual([f[:2] for f in after], [("aside", kesttest.hp(f"{JNL}\\damaged-000003"))])
        self.follow("aside", f"{JNL}\\damaged-000003",
                    manual=lambda: shutil.rmtree(self.p(JNL, "damaged-000003")))

    def test_journal_that_is_no_folder(self):
        shutil.rmtree(self.p(JNL))
        mkgame.write(self.p(JNL), b"a file in the journal's place")
        moved = os.path.join(self.tmp, "moved")
        advice = self.follow("blocked", JNL, manual=lambda: shutil.move(self.p(JNL), moved), changes={JNL})
        self.assertEqual(advice, "move it out of the game directory")

    def test_journal_without_entry_numbers_left(self):
        os.rename(self.p(JNL, "000002"), self.p(JNL, "999999999999999999"))
        moved = os.path.join(self.tmp, "moved")
        advice = self.follow("blocked", JNL, changes={JNL},
                             manual=lambda: shutil.move(self.p(JNL), moved))
        self.assertTrue(advice.startswith("undo the installs you no longer want"), advice)

    def test_temporary_file(self):
        temp = os.path.join("language", ".msnames.eng.kst~Ab12Cd")
        mkgame.write(self.p(temp), b"half written")
        self.follow("temp", temp.replace("/", "\\"), command="switch custom")
        self.assertFalse(os.path.exists(self.p(temp)))

    def test_played_record_needs_nothing(self):
        record = self.p("history", fk.CALLSIGN, "2.wsg")
        data = bytearray(kesttest.read(record))
        data[3000] ^= 1
        mkgame.write(record, bytes(data))
        (played,) = [f for f in findings(self.game) if f[0] == "played"]
        self.assertEqual(played[2], "nothing to do")
        # Repair leaves it as it stands, and says how to replace it all the same.
        status, out, err = run(self.game, "repair")
        self.assertEqual(status, 0, err)
        self.assertIn("stays as it is; kestmgr repair --force", err)
        self.assertEqual(kesttest.read(record), bytes(data))


if __name__ == "__main__":
    unittest.main()
