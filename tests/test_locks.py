"""The game directory's lock and the tools' temporary files: a player's own
files that merely look like temporaries are never touched, every temporary a
killed run left goes at the next run, and a reader never sees half a switch."""

import fcntl
import os
import subprocess
import tempfile
import threading
import time
import unittest

import faultkit as fk
from kesttest import JOURNAL, KESTMGR, command, kestmgr, posix_only, read, snapshot, vesk

# Files a player may keep beside the game's, named the way backups often are.
PLAYERS_OWN = {
    os.path.join("language", ".msnames.eng.backup"): b"the player's copy of the name table",
    ".vesk.bin.backup": b"the player's copy of vesk.bin",
    os.path.join("mission", ".a2a.mis.Ab3xYz"): b"six letters after a dot, not the tools' tag",
    ".callsign.kst~old": b"the tag without six letters after it",
}

# What killed runs left: the tools' tag and six letters or digits, beside
# files of every directory a run writes.
STALE = [
    ".callsign.kst~Ab3xYz",
    ".kestmgr.swt.kst~Qq1Qq1",
    os.path.join("mission", ".a2a.mis.kst~Zz9Zz9"),
    os.path.join("mission", ".s3.mis.kst~000000"),
    os.path.join("language", ".msnames.eng.kst~Aa0Aa0"),
    os.path.join("history", fk.CALLSIGN, ".4.wsg.kst~Bb1Bb1"),
    os.path.join("ho", ".data.wsg.kst~Cc2Cc2"),
]


def cli(game, *args):
    proc = subprocess.run(command(KESTMGR) + ["-C", game] + list(args), capture_output=True, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


def make_game(root):
    fk.make_install_game(root)
    fk.make_vesk_game(root)


class Temporaries(unittest.TestCase):

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-locks-")
        self.game = os.path.join(self._tmp.name, "game")
        make_game(self.game)
        for rel, data in PLAYERS_OWN.items():
            fk.mkgame.write(os.path.join(self.game, rel), data)

    def tearDown(self):
        self._tmp.cleanup()

    def put_stale(self, rels):
        for rel in rels:
            fk.mkgame.write(os.path.join(self.game, rel), b"half a file")

    def assert_players_files_kept(self, why):
        for rel, data in PLAYERS_OWN.items():
            self.assertEqual(read(os.path.join(self.game, rel)), data, f"{rel} {why}")

    def test_players_files_survive_an_install_and_a_vesk_run(self):
        run = kestmgr(self.game, fk.INSTALL_KEYS)
        self.assertEqual(run.status, 0)
        self.assertIn(b"Mission(s) installed!", run.out)
        self.assert_players_files_kept("after an install")
        self.assertEqual(vesk(self.game).status, 0)
        self.assert_players_files_kept("after a vesk run")
        self.assertEqual(fk.temp_files(snapshot(self.game, journal=True)), [])

    def test_the_next_run_removes_every_stale_temporary(self):
        # A first install makes a journal, whose directories a killed run
        # writes too.
        self.assertEqual(kestmgr(self.game, fk.INSTALL_KEYS).status, 0)
        entries = sorted(os.listdir(os.path.join(self.game, JOURNAL)))
        self.assertTrue(entries)
        in_journal = [os.path.join(JOURNAL, ".index.kst~Dd3Dd3"),
                      os.path.join(JOURNAL, entries[-1], ".index.kst~Ee4Ee4")]
        # The menu's start, and each command that takes the lock, puts the
        # directory in order; a command that only reads changes nothing.
        for how, run in (("the menu", lambda: kestmgr(self.game, b"0").status),
                         ("switch", lambda: cli(self.game, "switch", "custom")[0]),
                         ("undo", lambda: cli(self.game, "undo")[0])):
            with self.subTest(how):
                self.put_stale(STALE + in_journal)
                before = snapshot(self.game, journal=True)
                self.assertEqual(cli(self.game, "status")[0], 0)
                self.assertEqual(cli(self.game, "list")[0], 0)
                self.assertEqual(snapshot(self.game, journal=True), before, "a reader changed the directory")
                self.assertEqual(run(), 0)
                left = fk.temp_files(snapshot(self.game, journal=True))
                self.assertEqual(left, [], f"after {how}")
                self.assert_players_files_kept(f"after {how}")


@posix_only("the lock the test holds is an flock, which LockFileEx under wine does not see")
class HeldByHand(unittest.TestCase):
    """The lock held by the test, as another program would."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-locks-")
        self.game = os.path.join(self._tmp.name, "game")
        fk.make_install_game(self.game)
        self.lock = open(os.path.join(self.game, "kestmgr.lck"), "w")

    def tearDown(self):
        self.lock.close()
        self._tmp.cleanup()

    def start(self, *args):
        return subprocess.Popen(command(KESTMGR) + ["-C", self.game] + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def test_a_reader_waits_for_a_switch_to_end(self):
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        # Half a switch to stock: the custom history parked, the stock one not yet back.
        os.rename(os.path.join(self.game, "history"), os.path.join(self.game, "h1"))
        reader = self.start("status")
        time.sleep(0.3)
        for old, new in (("ho", "history"), ("mission", "m1"), ("language", "l1")):
            os.rename(os.path.join(self.game, old), os.path.join(self.game, new))
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        out, err = reader.communicate(timeout=60)
        self.assertEqual(reader.returncode, 0, err)
        self.assertTrue(out.startswith(b"Status: KTRN missions selected"), out)

    def test_a_writer_waits_for_readers_only(self):
        fcntl.flock(self.lock, fcntl.LOCK_SH)
        writer = self.start("switch", "stock")
        time.sleep(0.3)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        _, err = writer.communicate(timeout=60)
        self.assertEqual(writer.returncode, 0, err)
        self.assertTrue(os.path.isdir(os.path.join(self.game, "m1")))


@posix_only("the lock is an flock")
class ReadersBesideSwitches(unittest.TestCase):
    READS = 200

    def test_a_reader_never_sees_half_a_switch(self):
        with tempfile.TemporaryDirectory(prefix="kest-locks-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            stop = threading.Event()
            switches = []

            def switch_back_and_forth():
                while not stop.is_set():
                    to = "stock" if len(switches) % 2 == 0 else "custom"
                    status, _, err = cli(game, "switch", to)
                    switches.append((to, status, err))

            switcher = threading.Thread(target=switch_back_and_forth)
            switcher.start()
            seen = {}
            try:
                for n in range(self.READS):
                    # Mostly the status command; every fourth time the menu's status line.
                    if n % 4 == 3:
                        menu = kestmgr(game, b"0")
                        status, out = menu.status, menu.out
                    else:
                        status, out, _ = cli(game, "status")
                    self.assertEqual(status, 0, f"read {n}")
                    self.assertNotIn(b"Uncertain", out, f"read {n} saw half a switch")
                    key = b"Custom" in out
                    seen[key] = seen.get(key, 0) + 1
            finally:
                stop.set()
                switcher.join()
            failed = [s for s in switches if s[1] != 0]
            self.assertEqual(failed, [], "a switch failed beside the readers")
            self.assertGreater(len(switches), 20)
            self.assertEqual(len(seen), 2, f"the readers saw only one set: {seen}")
            fk.log(f"{self.READS} reads beside {len(switches)} switches, sets seen {seen}")


if __name__ == "__main__":
    unittest.main()
