"""kestmgr's front door and the reasons it gives: a command checks that it
stands in a game directory before it writes anything, -C without a command
opens the menu there, and a problem with a system error names the system's
reason after the file on standard error."""

import errno
import os
import shutil
import subprocess
import tempfile
import unittest

import kesttest
from kesttest import GameTestCase, mkgame, posix_only, snapshot

NOT_A_GAME = "ERROR: {} is not a Kestrane game directory: none of history, ho, h1, m1, l1 is there\n"


def kestmgr(*args, cwd=None, keys=b"", env=None):
    proc = subprocess.run(kesttest.command(kesttest.KESTMGR) + list(args), cwd=cwd, input=keys,
                          capture_output=True, timeout=60, env=env)
    return proc.returncode, proc.stdout, proc.stderr.decode(errors="replace")


def tree(root):
    """Every entry below root, the lock file included."""
    return sorted(os.path.relpath(os.path.join(d, n), root)
                  for d, dirs, files in os.walk(root) for n in dirs + files)


class FrontDoor(GameTestCase):

    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="kest-front-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        super().tearDown()

    def elsewhere(self, name, files=()):
        """A directory beside the game directory holding `files` ({name: bytes or None for a directory})."""
        d = os.path.join(self.scratch, name)
        os.mkdir(d)
        for f, data in dict(files).items():
            if data is None:
                os.mkdir(os.path.join(d, f))
            else:
                mkgame.write(os.path.join(d, f), data)
        return d

    def test_directories_that_are_no_game_directory(self):
        pack = self.elsewhere("pack", {"s0.dat": self.get("s0.dat"), "s0.mis": self.get("s0.mis")})
        downloads = self.elsewhere("Downloads", {"notes.txt": b"x", "Maps": None})
        # A plain file named like the stock set's directory makes no game directory.
        fake = self.elsewhere("fake", {"history": b"not a directory"})
        commands = [["status"], ["list"], ["switch", "custom"], ["install", "--callsign", "Ace"],
                    ["install", "--callsign", "Ace", pack], ["undo"]]
        for where in (downloads, fake):
            for args in commands:
                with self.subTest(where=os.path.basename(where), args=args):
                    before = tree(where)
                    status, out, err = kestmgr("-C", where, *args)
                    self.assertEqual((status, out, err), (1, b"", NOT_A_GAME.format(kesttest.shown_path(where))))
                    self.assertEqual(tree(where), before)  # no lock file, no callsign, nothing

    def test_front_door_cases(self):
        a_file = os.path.join(self.scratch, "file")
        mkgame.write(a_file, b"x")
        missing = os.path.join(self.scratch, "missing")
        parked = self.elsewhere("parked", {"H1": None})  # any one of the names, in any case, will do
        # args, exit status, stderr (a prefix), stdout (a prefix)
        cases = [
            ("a file given as -C", ["-C", a_file, "status"], 1,
             f"ERROR: Cannot use the game directory {a_file}: ", ""),
            ("a missing path", ["-C", missing, "list"], 1, f"ERROR: Cannot use the game directory {missing}: ", ""),
            ("a missing path, no command", ["-C", missing], 1,
             f"ERROR: Cannot use the game directory {missing}: ", ""),
            ("one parking name in upper case", ["-C", parked, "status"], 0, "", "Status: Uncertain...\n"),
            ("an unknown command", ["-C", self.game, "bogus"], 2,
             "kestmgr: unknown command: bogus\nRun kestmgr help", ""),
            ("an unknown option", ["-C", self.game, "--bogus"], 2,
             "kestmgr: unknown option: --bogus\nUsage: kestmgr [-C DIR] [--callsign NAME] [--wait SECONDS] [COMMAND]\n"
             "Run kestmgr help for the commands.\n", ""),
            ("a callsign without a command", ["-C", self.game, "--callsign", "Ace"], 2,
             "ERROR: --callsign goes with a command", ""),
        ]
        if not kesttest.ON_WINE:
            cases += [("the reason for a file", ["-C", a_file, "status"], 1,
                       f"ERROR: Cannot use the game directory {a_file}: {os.strerror(errno.ENOTDIR)}\n", ""),
                      ("the reason for a missing path", ["-C", missing, "list"], 1,
                       f"ERROR: Cannot use the game directory {missing}: {os.strerror(errno.ENOENT)}\n", "")]
        for name, args, status, err, out in cases:
            with self.subTest(name):
                before = snapshot(self.game, journal=True), tree(self.scratch)
                got_status, got_out, got_err = kestmgr(*args, cwd=self.scratch)
                self.assertEqual(got_status, status, got_err)
                self.assertTrue(got_err.startswith(err), got_err)
                self.assertTrue(got_out.decode().startswith(out), got_out)
                self.assertNotIn("A subcommand is required", got_err)
                self.assertEqual((snapshot(self.game, journal=True), tree(self.scratch)), before)

    def test_menu_in_the_directory_given(self):
        """-C without a command: the menu of that game directory, its first
        run included, and nothing written where it was started."""
        status, out, err = kestmgr("-C", self.game, cwd=self.scratch, keys=b"Ace\n0")
        self.assertEqual(status, 0, err)
        screen = kesttest.Screen(out)
        self.assertEqual(screen.line(1), kesttest.TITLE)
        self.assertEqual(screen.line(3), kesttest.status_stock("Ace").rstrip())
        self.assertEqual(self.get("callsign"), kesttest.callsign_file("Ace"))
        self.assertEqual(os.listdir(self.scratch), [])
        # A directory that is no game directory: the menu says so, asks nothing and writes nothing there.
        empty = self.elsewhere("empty")
        status, out, err = kestmgr("-C", empty, cwd=self.scratch, keys=b"Ace\n0")
        self.assertEqual(status, 1, err)
        self.assertIn("This is no Kestrane game directory", kesttest.Screen(out).text())
        self.assertEqual(os.listdir(empty), [])


def faulted(fault):
    """The environment that arms the preloaded fault injector with `fault`."""
    import faultkit
    env = dict(os.environ, LD_PRELOAD=faultkit.shim(), **fault)
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
    return env


class Reasons(GameTestCase):
    """{failure, command} -> the message with the system's reason after the file."""

    def to_custom(self):
        self.assertEqual(kestmgr("-C", self.game, "switch", "custom")[0], 0)
        self.set_callsign("Ace")

    def read_only_mission(self):
        self.to_custom()
        self.put("mission/a1.mis", b"an earlier mission")
        os.chmod(self.path("mission", "a1.mis"), 0o444)

    def full_name_table(self):
        """The environment of a disk that fills up as the name table is written."""
        self.to_custom()
        with tempfile.TemporaryDirectory(prefix="kest-front-") as tmp:
            report, scratch = os.path.join(tmp, "report"), os.path.join(tmp, "game")
            for n in range(1, 200):
                fault = dict(FAULT_KIND="write", FAULT_AT=str(n), FAULT_ERRNO="ENOSPC")
                shutil.copytree(self.game, scratch)
                kestmgr("-C", scratch, "install", env=faulted(dict(fault, FAULT_REPORT=report)))
                shutil.rmtree(scratch)
                if os.path.exists(report) and ".msnames.eng." in kesttest.read(report).decode():
                    return faulted(fault)
        self.fail("the name table was never written")

    def check(self, cases):
        """Each line: the message, the call that failed and the system's words."""
        for name, args, setup, line, call, code in cases:
            with self.subTest(name):
                shutil.rmtree(self.game)
                mkgame.make_game(self.game)
                env = setup() if setup else None
                status, out, err = kestmgr("-C", self.game, *args, env=env)
                lines = err.splitlines()
                said = [l for l in lines if l.startswith(f"{line}: {call}: ")]
                self.assertTrue(said, err)
                if kesttest.ON_WINE:
                    self.assertGreater(len(said[0]), len(f"{line}: {call}: "))  # the host's words
                else:
                    self.assertEqual(said[0], f"{line}: {call}: {os.strerror(code)}")

    def test_reasons(self):
        self.check([
            ("read-only file", ["install"], self.read_only_mission, kesttest.hp("ERROR: Cannot replace mission\\a1.mis"),
             "access", errno.EACCES),
            ("missing source mission", ["install", "--callsign", "Ace"],
             lambda: os.remove(self.path("s1.mis")), "ERROR: Cannot open s1.mis", "open", errno.ENOENT),
        ])

    @posix_only("the fault injector is an LD_PRELOAD library for the host's C library")
    def test_reasons_under_faults(self):
        self.check([
            ("full disk, callsign", ["install", "--callsign", "Ace"],
             lambda: faulted(dict(FAULT_KIND="write", FAULT_AT="1", FAULT_ERRNO="ENOSPC")),
             "ERROR: Cannot write callsign", "write", errno.ENOSPC),
            ("full disk, name table", ["install"], self.full_name_table,
             kesttest.hp("ERROR: Cannot write language\\msnames.eng"), "write", errno.ENOSPC),
            ("permission, switch", ["switch", "custom"],
             lambda: faulted(dict(FAULT_KIND="rename", FAULT_AT="1", FAULT_PATH="history", FAULT_ERRNO="EACCES")),
             "ERROR: Cannot rename history to ho", "rename", errno.EACCES),
            ("permission, install list", ["install", "--callsign", "Ace"],
             lambda: faulted(dict(FAULT_KIND="open", FAULT_AT="1", FAULT_PATH="s0.dat", FAULT_ERRNO="EACCES")),
             "S0.DAT not found!", "open", errno.EACCES),
        ])

    def test_in_use_says_no_reason(self):
        """The lock's own error adds nothing to "in use"."""
        if kesttest.ON_WINE:
            self.skipTest("the lock the test holds is an flock, which LockFileEx under wine does not see")
        import fcntl
        with open(self.path("kestmgr.lck"), "w") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            status, out, err = kestmgr("-C", self.game, "switch", "custom")
        self.assertEqual((status, err), (3, "ERROR: The game directory is in use by another program\n"
                                            "kestmgr: --wait SECONDS waits for the other program to let go of it\n"))


if __name__ == "__main__":
    unittest.main()
