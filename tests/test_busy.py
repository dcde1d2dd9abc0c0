"""Busy told from failed: while another program holds the game directory's
lock, a command ends with exit status 3 (a writer at once, a reader after
its moment's wait), --wait SECONDS waits for it and says that it waited;
standard output that cannot be written is a failure (exit status 1) in both
programs; usage errors are told in the programs' own words.

The lock is held here as a player holds it: by the menu, between the
switch of key 2 and the install after it, where it waits for a key."""

import errno
import os
import re
import subprocess
import threading
import time
import unittest

from kesttest import KESTMGR, VESK, command, snapshot
import kesttest

IN_USE = "ERROR: The game directory is in use by another program\n"
HINT = "kestmgr: --wait SECONDS waits for the other program to let go of it\n"
VESK_IN_USE = b"VESK.EXE by Dravenko\n\nERROR: The game directory is in use by another program. Exiting...\n"
WAITED = re.compile(r"(kestmgr|vesk): waited (\d+\.\d) s for another program to let go of the game directory\n")


def run(program, *args, cwd=None):
    started = time.monotonic()
    p = subprocess.run(command(program) + list(args), cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace"), time.monotonic() - started


class Menu:
    """The menu in a game directory with the stock set active: key 2 switches
    to the custom set and waits for a key with the lock held."""

    def __init__(self, game):
        self.game = game
        self.proc = subprocess.Popen(command(KESTMGR), cwd=game, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.out = b""
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                return
            self.out += chunk

    def keys(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def until(self, done, what):
        deadline = time.monotonic() + 60
        while not done():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError(f"the menu never got to {what}: {self.out!r}")
            time.sleep(0.02)

    def hold(self):
        """Key 2: the switch is made and the menu waits for a key, the lock held."""
        self.keys(b"Ace\n2")
        names = {"ho": True, "history": True, "mission": True, "language": True, "h1": False, "m1": False,
                 "l1": False, "kestmgr.swt": False}  # the switch's renames all made, its intent file gone
        self.until(lambda: all(os.path.exists(os.path.join(self.game, n)) == there for n, there in names.items()),
                   "the switch of key 2")

    def let_go(self):
        """The key after the switch: the install runs, and the lock goes before its message waits."""
        self.keys(b"x")

    def end(self):
        self.keys(b"x0")
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.reader.join()
        self.proc.stdout.close()
        return self.proc.returncode


class HeldByTheMenu(kesttest.GameTestCase):
    def setUp(self):
        super().setUp()
        self.menu = Menu(self.game)
        self.menu.hold()

    def tearDown(self):
        if self.menu.proc.poll() is None:
            self.menu.end()
        super().tearDown()

    def test_busy_is_told_from_failed(self):
        before = snapshot(self.game, journal=True)
        cases = [
            # args, exit status, standard error, the most seconds it may take
            (["switch", "stock"], 3, IN_USE + HINT, 1.5),
            (["undo"], 3, IN_USE + HINT, 1.5),
            (["install", "--callsign", "Ace"], 3, IN_USE + HINT, 1.5),
            # A reader waits its moment first.
            (["status"], 3, "ERROR: The game directory is still in use by another program after 2.0 s\n" + HINT, 10),
            (["--wait", "0.5", "list"], 3,
             "ERROR: The game directory is still in use by another program after 0.5 s\n", 1.9),
            (["switch", "stock", "--wait", "0.3"], 3,
             "ERROR: The game directory is still in use by another program after 0.3 s\n", 1.9),
            # What fails before the lock is a failure, held or not.
            (["install", os.path.join(self.game, "no-such-pack.zip")], 1, "ERROR: Cannot open the pack", 10),
        ]
        for args, status, err, most in cases:
            with self.subTest(args=args):
                got, out, got_err, took = run(KESTMGR, "-C", self.game, *args)
                self.assertEqual(got, status, got_err)
                self.assertTrue(got_err.startswith(err), got_err)
                self.assertEqual(out, b"")
                self.assertLess(took, most)
        # Under --json too (the document itself is read where its schema is).
        self.assertEqual(run(KESTMGR, "-C", self.game, "--wait", "0.2", "status", "--json")[0], 3)
        self.assertEqual(run(VESK, "-C", self.game, "--json")[0], 3)
        got, out, err, _ = run(VESK, "-C", self.game)
        self.assertEqual((got, out), (3, VESK_IN_USE), err)
        got, out, err, _ = run(VESK, "-C", self.game, "--wait", "0.4")
        self.assertEqual((got, out), (3, VESK_IN_USE), err)
        self.assertEqual(WAITED.search(err).group(2), "0.4", err)
        self.assertEqual(snapshot(self.game, journal=True), before)
        self.menu.let_go()
        self.assertEqual(self.menu.end(), 0)
        self.assertEqual(run(KESTMGR, "-C", self.game, "status")[0], 0)

    def wait_for_the_menu(self, program, *args):
        """Starts the program with --wait, lets the menu go a second later:
        the program's exit status, standard error and the seconds it says it waited."""
        p = subprocess.Popen(command(program) + ["-C", self.game, "--wait", "60"] + list(args),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(1)
        self.assertIsNone(p.poll(), "it did not wait")
        self.menu.let_go()
        out, err = p.communicate(timeout=120)
        err = err.decode(errors="replace")
        said = WAITED.search(err)
        self.assertIsNotNone(said, err)
        return p.returncode, out, err, float(said.group(2))

    def test_a_reader_waits_and_says_so(self):
        status, out, err, waited = self.wait_for_the_menu(KESTMGR, "status")
        self.assertEqual(status, 0, err)
        self.assertGreaterEqual(waited, 0.9)
        # The install the menu made meanwhile is seen whole.
        self.assertTrue(out.startswith(b"Status: Custom Missions selected | Callsign: Ace\n"), out)

    def test_a_writer_waits_when_told(self):
        status, out, err, waited = self.wait_for_the_menu(KESTMGR, "switch", "stock")
        self.assertEqual(status, 0, err)
        self.assertGreaterEqual(waited, 0.9)
        self.assertTrue(os.path.isdir(self.path("m1")))

    def test_vesk_waits_when_told(self):
        status, out, err, waited = self.wait_for_the_menu(VESK)
        self.assertEqual((status, out), (0, b"VESK.EXE by Dravenko\n\n"), err)
        self.assertTrue(os.path.isfile(self.path("vesk.bin")))

    def test_the_menu_lets_go_before_its_last_message_waits(self):
        self.menu.let_go()
        self.menu.until(lambda: b"Mission(s) installed!" in self.menu.out, "Mission(s) installed!")
        status, out, err, took = run(KESTMGR, "-C", self.game, "status")
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        self.assertLess(took, 1.5)
        self.assertEqual(self.menu.end(), 0)


class FullStandardOutput(kesttest.GameTestCase):
    """/dev/full takes no byte: every write fails with ENOSPC (under wine too,
    whose writes go to the host's file)."""

    def run_full(self, program, *args):
        with open("/dev/full", "wb") as full:
            p = subprocess.run(command(program) + ["-C", self.game] + list(args), stdin=subprocess.DEVNULL,
                               stdout=full, stderr=subprocess.PIPE, timeout=120)
        return p.returncode, p.stderr.decode(errors="replace")

    def test_a_lost_report_is_a_failure(self):
        reason = "write: " + os.strerror(errno.ENOSPC)
        for program, args in [(KESTMGR, ["status"]), (KESTMGR, ["list", "--json"]), (KESTMGR, ["verify"]),
                              (KESTMGR, ["history"]), (KESTMGR, ["install", "--dry-run", "--callsign", "Ace"])]:
            with self.subTest(args=args):
                status, err = self.run_full(program, *args)
                self.assertEqual(status, 1, err)
                self.assertTrue(err.endswith(f"kestmgr: cannot write standard output: {reason}\n"), err)
        for args in ([], ["--check"], ["--strict"], ["--json"]):
            with self.subTest(vesk=args):
                if os.path.exists(self.path("vesk.bin")):
                    os.remove(self.path("vesk.bin"))
                status, err = self.run_full(VESK, *args)
                self.assertEqual(status, 1, err)
                # Said once, and nothing claims the list was compiled.
                self.assertEqual(err.count("cannot write standard output"), 1, err)
                self.assertIn(f"vesk: cannot write standard output: {reason}\n", err)
                self.assertNotIn("written to", err)
                self.assertNotIn("read from", err)
                if args != ["--json"]:  # the banner fails before anything is read or written
                    self.assertFalse(os.path.exists(self.path("vesk.bin")))


class VeskUsage(kesttest.GameTestCase):
    USAGE = "Usage: vesk [-C DIR] [--check] [--strict] [--json] [--wait SECONDS]\n"

    def test_usage_errors_in_vesks_words(self):
        cases = [
            (["-C"], "vesk: -C needs DIR after it\n"),
            (["-C", ".", "-C", "."], "vesk: -C may be given only once\n"),
            (["--force"], "vesk: unknown option: --force\n"),
            (["extra"], "vesk: takes no argument, not extra: a directory goes after -C\n"),
            (["--wait", "a while"], "vesk: --wait takes a number of seconds from 0 to 86400, not a while\n"),
            (["--wait", "86401"], "vesk: --wait takes a number of seconds from 0 to 86400, not 86401\n"),
        ]
        before = snapshot(self.game, journal=True)
        for args, err in cases:
            with self.subTest(args=args):
                status, out, got_err, _ = run(VESK, *args, cwd=self.game)
                self.assertEqual((status, out, got_err), (2, b"", err + self.USAGE))
        self.assertEqual(snapshot(self.game, journal=True), before)


if __name__ == "__main__":
    unittest.main()
