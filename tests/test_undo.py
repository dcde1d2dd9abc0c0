"""The install journal and `kestmgr undo`: installs undone one by one give
back the game directory byte for byte, journal included; a failed mission
line is taken back; an undo or an install that fails or is killed at any
file-system call is finished or rolled back by the next run."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import faultkit as fk
import kesttest
from kesttest import KESTMGR, mkgame, snapshot

KINDS = [("open", "EACCES"), ("read", "EIO"), ("write", "ENOSPC"), ("rename", "EIO")]


def kestmgr(game, *args, fault=None, report=None, keys=b""):
    """Runs kestmgr in `game` (as a command when args are given), under the fault injector when `fault` is given.
    Returns (status, stderr, fired)."""
    env = dict(os.environ)
    if fault:
        env.update(fault, LD_PRELOAD=fk.shim(), FAULT_REPORT=report)
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
        if os.path.exists(report):
            os.remove(report)
    proc = subprocess.run(kesttest.command(KESTMGR) + list(args), cwd=game, input=keys, capture_output=True, timeout=60, env=env)
    fired = ""
    if fault and os.path.exists(report):
        fired = "".join(l for l in kesttest.read(report).decode(errors="replace").splitlines(True)
                        if l.startswith("fired")).strip()
    return proc.returncode, proc.stderr.decode(errors="replace"), fired


def tree(game, fold=False):
    """Everything below the game directory, the journal included, stale
    temporary files of a killed run aside; paths case-folded when `fold`."""
    return {(p.lower() if fold else p): v for p, v in snapshot(game, journal=True).items()
            if not fk.TEMP_NAME.match(os.path.basename(p))}


def journal_size(game):
    total = 0
    for dirpath, _, files in os.walk(os.path.join(game, kesttest.JOURNAL)):
        total += sum(os.path.getsize(os.path.join(dirpath, f)) for f in files)
    return total


def second_list(root):
    """An install list for a second pack: two more names, one more briefing line."""
    mkgame.write(os.path.join(root, "s0.dat"), mkgame.install_list(["Delta Rise", "Echo Fall"], ["Second pack."]))
    for n in range(2):
        mkgame.write(os.path.join(root, f"s{n}.mis"), mkgame.source_mission(f"Second {n}", 1800 + 99 * n, seed=60 + n))


class UndoOneByOne(unittest.TestCase):

    def test_installs_undone_one_by_one(self):
        """Three installs (command line, menu, command line), with a player
        directory created, files replaced and both tables changed, undone
        in turn: each undo gives back the tree from before its install."""
        with tempfile.TemporaryDirectory(prefix="kest-undo-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            # The player's directory does not exist yet: the first install makes it.
            shutil.rmtree(os.path.join(game, "history", fk.CALLSIGN))
            mkgame.write(os.path.join(game, "mission", "a1a.mis"), b"a stale mission file")
            pack = os.path.join(tmp, "pack")
            second_list(pack)
            trees = [tree(game)]
            self.assertEqual(kestmgr(game, "install", pack)[:2],
                             (0, "Mission(s) installed!\n2 missions into slots 2-3 from pack\n"))
            trees.append(tree(game))
            r = kesttest.kestmgr(game, b"2k0")  # the menu's install is journaled too
            self.assertIn(b"Mission(s) installed!", r.out)
            trees.append(tree(game))
            self.assertEqual(kestmgr(game, "install", "--again", pack)[0], 0)  # the same pack a second time
            self.assertEqual(kestmgr(game, "status")[0], 0)
            for want in reversed(trees):
                status, err, _ = kestmgr(game, "undo")
                self.assertEqual(status, 0, err)
                self.assertEqual(tree(game), want)
            self.assertFalse(os.path.exists(os.path.join(game, kesttest.JOURNAL)))
            self.assertEqual(kestmgr(game, "undo")[:2], (1, "ERROR: Nothing to undo\n"))

    def test_undo_needs_the_custom_set(self):
        with tempfile.TemporaryDirectory(prefix="kest-undo-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            self.assertEqual(kestmgr(game, "install")[0], 0)
            self.assertEqual(kestmgr(game, "switch", "stock")[0], 0)
            before = tree(game)
            self.assertEqual(kestmgr(game, "undo")[:2], (
                1, "ERROR: Undo needs the custom missions selected: run kestmgr switch custom first\n"))
            # The command to run names the game directory as it was given.
            self.assertEqual(kestmgr(tmp, "-C", "game", "undo", "1")[:2], (
                1, "ERROR: Undo needs the custom missions selected: run kestmgr -C game switch custom first\n"))
            self.assertEqual(tree(game), before)
            self.assertEqual(kestmgr(tmp, "-C", "game", "switch", "custom")[0], 0)
            self.assertEqual(kestmgr(game, "undo")[0], 0)

    def test_every_install_stays_undoable(self):
        """Ten installs: every one keeps its record, and one undo back to
        the first gives back the directory from before all of them."""
        with tempfile.TemporaryDirectory(prefix="kest-undo-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            mkgame.write(os.path.join(game, "s0.dat"), mkgame.install_list(["One"], []))
            before = tree(game)
            for _ in range(10):
                self.assertEqual(kestmgr(game, "install", "--again")[0], 0)
            self.assertEqual(len(os.listdir(os.path.join(game, kesttest.JOURNAL))), 10)
            status, err, _ = kestmgr(game, "undo", "1")
            self.assertEqual(status, 0, err)
            self.assertIn("The last 10 installs were undone, as one step, newest first:\n", err)
            self.assertEqual(tree(game), dict(before, **{"s0.dat": before["s0.dat"]}))
            self.assertEqual(kestmgr(game, "undo")[:2], (1, "ERROR: Nothing to undo\n"))

    def test_back_to_the_first_of_five_packs(self):
        """Five packs: history lists them newest first; undo back to the
        first, by its name or its number, shows first (--dry-run) and in
        its own output the later installs that go with it, and gives back
        the directory from before all five in one step."""
        with tempfile.TemporaryDirectory(prefix="kest-undo-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            before = tree(game)
            packs = []
            for k in range(5):
                packs.append(os.path.join(tmp, f"Pack{k}.d"))
                mkgame.write(os.path.join(packs[-1], "s0.dat"), mkgame.install_list([f"P{k}"], [f"Brief {k}."]))
                mkgame.write(os.path.join(packs[-1], "s0.mis"), mkgame.source_mission(f"P{k}", 900 + k, seed=70 + k))
                self.assertEqual(kestmgr(game, "install", packs[-1])[0], 0)
            proc = subprocess.run(kesttest.command(KESTMGR) + ["history"], cwd=game, capture_output=True, timeout=60)
            rows = [line.split("\t") for line in proc.stdout.decode().splitlines()]
            self.assertEqual(rows[0], ["install", "made", "from", "digest", "missions"])
            self.assertEqual([r[0] for r in rows[1:6]], ["5", "4", "3", "2", "1"])
            self.assertEqual(rows[5][2], f"Pack0.d ({packs[0]})")
            self.assertEqual(rows[5][4], "2 a1.mis")
            # What the install read, its list and then its source mission: the size tells.
            self.assertRegex(rows[5][3], r"^[0-9a-f]{32}$")
            self.assertEqual(rows[-1], "Installs that can be undone: 5".split("\t"))
            listing = kesttest.document(subprocess.run(kesttest.command(KESTMGR) + ["history", "--json"], cwd=game,
                                                       capture_output=True, timeout=60).stdout, "history")["result"]
            first = listing["installs"][-1]
            self.assertEqual((first["number"], first["from"]["pack"], first["from"]["path"], first["missions"]),
                             (1, "Pack0.d", packs[0], [{"slot": 2, "file": "a1.mis"}]))
            size = len(kesttest.read(os.path.join(packs[0], "s0.dat"))) + len(kesttest.read(os.path.join(packs[0], "s0.mis")))
            self.assertEqual(first["from"]["digest"]["size"], size)
            self.assertRegex(first["made"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            mid = tree(game)
            for args, want in ((["undo", "--dry-run", "Pack0.d"], 0), (["undo", "--dry-run", "1"], 0)):
                proc = subprocess.run(kesttest.command(KESTMGR) + args, cwd=game, capture_output=True, timeout=60)
                self.assertEqual(proc.returncode, want)
                self.assertEqual(proc.stdout.decode().splitlines(),
                                 ["kestmgr undo would take back 5 installs, as one step, newest first:"] +
                                 [f"Would undo: install {k + 1}, the missions of Pack{k}.d in slot {slot}"
                                  for k, slot in reversed(list(enumerate([2, 3, 4, 5, 6])))] +
                                 ["Nothing was undone (--dry-run)."])
                self.assertEqual(tree(game), mid)
            for args, err in ((["undo", "9"], "ERROR: No install numbered 9 can be undone: kestmgr history lists those "
                                              "that can\n"),
                              (["undo", "Other.zip"], "ERROR: No install from Other.zip can be undone: kestmgr history "
                                                      "lists those that can\n")):
                self.assertEqual(kestmgr(game, *args)[:2], (1, err))
                self.assertEqual(tree(game), mid)
            status, err, _ = kestmgr(game, "undo", "pack0.D")  # a pack's name, in any case
            self.assertEqual(status, 0, err)
            self.assertEqual(err.splitlines(), ["The last 5 installs were undone, as one step, newest first:"] +
                             [f"Undone: install {k + 1}, the missions of Pack{k}.d in slot {slot}"
                              for k, slot in reversed(list(enumerate([2, 3, 4, 5, 6])))] +
                             ["Installs that can be undone: 0"])
            self.assertEqual(tree(game), before)

    def test_a_pack_installed_twice_is_named_by_number(self):
        with tempfile.TemporaryDirectory(prefix="kest-undo-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            pack = os.path.join(tmp, "NightOps")
            second_list(pack)
            for args in (["install", pack], ["install"], ["install", "--again", pack]):
                self.assertEqual(kestmgr(game, *args)[0], 0)
            mid = tree(game)
            self.assertEqual(kestmgr(game, "undo", "NightOps")[:2], (
                1, "ERROR: NightOps was installed 2 times, as installs 3 and 1: name the one to go back to by its "
                   "number, as in kestmgr undo 1\n"))
            self.assertEqual(tree(game), mid)

    def test_size_of_a_full_install(self):
        """56 missions of 1 MiB into empty tables: the journal keeps no
        mission, only the two tables and the index."""
        with tempfile.TemporaryDirectory(prefix="kest-undo-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            os.remove(os.path.join(game, "mission", "a1.mis"))
            os.remove(os.path.join(game, "history", fk.CALLSIGN, "2.wsg"))
            names = [f"M{n}" for n in range(56)]
            mkgame.write(os.path.join(game, "s0.dat"), mkgame.install_list(names, ["One line."]))
            for n in range(56):
                mkgame.write(os.path.join(game, f"s{n}.mis"), mkgame.source_mission(names[n], 1 << 20, seed=n))
            before = tree(game)
            self.assertEqual(kestmgr(game, "install")[0], 0)
            size = journal_size(game)
            fk.log(f"journal after a 56-mission install: {size} bytes")
            self.assertLess(size, 64 << 10)
            self.assertEqual(kestmgr(game, "undo")[0], 0)
            self.assertEqual(tree(game), before)


@kesttest.posix_only("the LD_PRELOAD fault injector")
class FailedLine(unittest.TestCase):

    def test_line_whose_table_cannot_be_written_is_taken_back(self):
        """Through the menu's key 2 as on the command line, the list is one
        step: when the rename that puts its name table in place fails, every
        history record and mission file of it goes again."""
        for line, how in ((1, "menu"), (1, "command line")):
            with self.subTest(line=line, how=how), tempfile.TemporaryDirectory(prefix="kest-undo-") as tmp:
                game = os.path.join(tmp, "game")
                fk.make_install_game(game)
                # What the lines before it leave: the same install of a shorter list.
                ref = os.path.join(tmp, "ref")
                shutil.copytree(game, ref)
                mkgame.write(os.path.join(ref, "s0.dat"), mkgame.install_list(fk.NAMES[:line - 1], []))
                if line > 1:
                    self.assertEqual(kestmgr(ref, "install")[0], 0)
                shutil.copy(os.path.join(game, "s0.dat"), os.path.join(ref, "s0.dat"))
                want = snapshot(ref)
                args, keys = ((), fk.INSTALL_KEYS) if how == "menu" else (("install",), b"")
                # The rename that puts the line's name table in place: the
                # injector names a rename by its source, the table's temporary file.
                seen = 0
                for n in range(1, 300):
                    run = os.path.join(tmp, f"run{n}")
                    shutil.copytree(game, run)
                    fault = dict(FAULT_KIND="rename", FAULT_AT=str(n), FAULT_ERRNO="EIO")
                    status, err, fired = kestmgr(run, *args, fault=fault, report=os.path.join(tmp, "report"),
                                                 keys=keys)
                    self.assertTrue(fired, "no rename of the name table")
                    seen += ".msnames.eng." in fired
                    if seen == line:
                        break
                    shutil.rmtree(run)
                if how == "command line":
                    self.assertEqual(status, 1)
                    self.assertIn(kesttest.hp("ERROR: Cannot replace language\\msnames.eng: rename: "), err)
                    self.assertIn("ERROR: Nothing was installed: what the install had written was taken back", err)
                got = snapshot(run)
                self.assertEqual(sorted(p for p in set(got) | set(want) if got.get(p) != want.get(p)), [])
                self.assertEqual(fk.temp_files(snapshot(run, journal=True)), [])


class SweepCase(unittest.TestCase):
    """Every fault point and every kill point of a run; the next, undisturbed
    run must then leave the game directory exactly as it was before the install."""

    def sweep(self, args, prepare, action, kinds, spelling=fk.LOWER, fold=False, then=("undo",), kept=None,
              whole=False):
        """`fold`: compare paths without regard to case (a switch respells
        directories). `then`: the undisturbed command that follows. `kept`:
        the content every copy in kestmgr.jnl/kept must hold (at least one).
        `whole`: once the next run has put the journal in order, the
        directory is as prepared or as before every install: all of the
        undo or none."""
        with fk.sweep_dir("kest-undo-sweep-") as tmp:
            pristine = os.path.join(tmp, "pristine")
            fk.make_install_game(pristine, spelling)
            want = tree(pristine, fold)
            start = os.path.join(tmp, "start")
            shutil.copytree(pristine, start, symlinks=True)
            prepare(start)
            prepared = tree(start, fold)
            links = fk.LinkedCopies(start)
            report = os.path.join(tmp, "report")
            tried = 0
            for kind, errno in kinds:
                n = 0
                while True:
                    n += 1
                    game = links.copy(os.path.join(tmp, f"{kind}{n}"))
                    fault = dict(FAULT_KIND=kind, FAULT_AT=str(n), FAULT_ERRNO=errno, FAULT_ACTION=action)
                    status, err, fired = kestmgr(game, *args, fault=fault, report=report)
                    why = f"({' '.join(args)}: {action} at {kind} call {n}: {fired or 'not reached'})"
                    if action == "kill" and fired:
                        self.assertEqual(status, -signal.SIGKILL, why)
                    else:
                        # 2: the callsign file could not be read, so there seemed to be none.
                        self.assertIn(status, (0, 1, 2), f"{why}: {err}")
                        if status != 0:
                            self.assertIn("ERROR", err, why)
                        if "ERROR: Nothing was undone" in err:
                            # Copies a forced undo kept before it stopped may stay.
                            copies_dir = os.path.join(kesttest.JOURNAL, "kept")
                            self.assertEqual({p: v for p, v in tree(game, fold).items() if not p.startswith(copies_dir)},
                                             prepared, f"an undo refused changed something {why}")
                        if args == ["undo"] and action == "fail":
                            # Whatever failed, no table names a mission whose file is gone.
                            listed = subprocess.run(kesttest.command(KESTMGR) + ["list"], cwd=game, capture_output=True,
                                                    timeout=60)
                            self.assertNotIn(b"(missing)", listed.stdout, f"{why}: {err}")
                        if "what the install had written was taken back" in err:
                            # Empty journal directories that could not be removed aside:
                            # an entry without an index stands for no change.
                            got = {p: v for p, v in tree(game, fold).items()
                                   if not (p.startswith(kesttest.JOURNAL) and v is None)}
                            self.assertEqual(got, want, f"not taken back at once {why}")
                    if whole:
                        # The journal put in order (the switch to the active set renames nothing).
                        status, err, _ = kestmgr(game, "switch", "custom")
                        self.assertEqual(status, 0, f"{why}: {err}")
                        got = tree(game, fold)
                        self.assertIn(got, (prepared, want), f"part of the undo stayed {why}: " + ", ".join(
                            sorted(p for p in set(got) | set(prepared) if got.get(p) != prepared.get(p)))[:2000])
                    # Then an undisturbed undo (and the journal put in order first).
                    status, err, _ = kestmgr(game, *then)
                    self.assertTrue(status == 0 or err.endswith("ERROR: Nothing to undo\n"), f"{why}: {err}")
                    got = tree(game, fold)
                    if kept is not None:
                        copies = {p: v for p, v in got.items() if p.startswith(os.path.join(kesttest.JOURNAL, "kept"))}
                        self.assertTrue(copies and all(v in (None, kept) for v in copies.values()), why)
                        got = {p: v for p, v in got.items() if not p.startswith(kesttest.JOURNAL)}
                    if got != want:
                        diff = sorted(p for p in set(got) | set(want) if got.get(p) != want.get(p))
                        self.fail(f"not back as before the install {why}: {diff}")
                    shutil.rmtree(game)
                    links.check(why)
                    if not fired:
                        break
                    tried += 1
            fk.log(f"{' '.join(args)} ({action}): {tried} points tried")
            self.assertGreater(tried, 20)

    @staticmethod
    def installed(game):
        status, err, _ = kestmgr(game, "install")
        assert status == 0, err


@kesttest.posix_only("the LD_PRELOAD fault injector")
class Sweeps(SweepCase):

    def test_undo_under_faults(self):
        self.sweep(["undo"], self.installed, "fail", KINDS)

    def test_undo_killed(self):
        self.sweep(["undo"], self.installed, "kill", KINDS)

    def test_install_killed(self):
        self.sweep(["install"], lambda game: None, "kill", KINDS)

    def test_install_under_faults(self):
        self.sweep(["install"], lambda game: None, "fail", KINDS)


if __name__ == "__main__":
    unittest.main()
