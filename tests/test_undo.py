"""The install journal and `kestmgr undo`: installs undone one by one give
back the game directory byte for byte, journal included; a failed mission
line is taken back; an undo or an install that fails or is killed at any
file-system call is finished or rolled back by the next run."""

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
            self.assertEqual(tree(game), before)

    def test_journal_is_bounded(self):
        with tempfile.TemporaryDirectory(prefix="kest-undo-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            mkgame.write(os.path.join(game, "s0.dat"), mkgame.install_list(["One"], []))
            for _ in range(10):
                self.assertEqual(kestmgr(game, "install", "--again")[0], 0)
            self.assertEqual(len(os.listdir(os.path.join(game, kesttest.JOURNAL))), 8)
            for _ in range(8):
                self.assertEqual(kestmgr(game, "undo")[0], 0)
            self.assertEqual(kestmgr(game, "undo")[0], 1)
            names, _ = fk.entries(kesttest.read(os.path.join(game, "language", "msnames.eng")), fk.NAME_TABLE)
            self.assertEqual(names, [b"q", b"q", b"One", b"One"])  # the two oldest installs stay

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
        """Through the menu, line by line: the name table's rename fails for
        the first mission (whose table also gains the placeholders) or for
        the second (a table that only gains its name): that line's history
        record and mission file go, the earlier line's stay. On the command
        line, the list is one step: the same failure takes all of it back."""
        for line, how in ((1, "menu"), (2, "menu"), (1, "command line")):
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

    def sweep(self, args, prepare, action, kinds, spelling=fk.LOWER, fold=False, then=("undo",), kept=None):
        """`fold`: compare paths without regard to case (a switch respells
        directories). `then`: the undisturbed command that follows. `kept`:
        the content every copy in kestmgr.jnl/kept must hold (at least one)."""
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
