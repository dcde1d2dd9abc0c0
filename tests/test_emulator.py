"""A DOS emulator running while kestmgr changes the game directory: it
lists each mounted directory once, so the player is told to type RESCAN
(or restart it) before starting the new missions. A stand-in process of
the emulator's name plays the emulator: on Linux a copy of sleep named
dosbox-x, in a PID namespace of its own where the machine allows one (no
other suite's kestmgr then sees it); under wine a copy of hold_open named
dosbox-x.exe. The suite runs alone (RUN_SERIAL) for the hosts without one."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import kesttest
from kesttest import GameTestCase, mkgame

ONE = "type RESCAN at its DOS prompt (or restart it) before starting {}; until then it does not see what kestmgr changed"


def can_unshare():
    try:
        return subprocess.run(["unshare", "-pf", "--mount-proc", "true"], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


UNSHARE = not kesttest.ON_WINE and sys.platform.startswith("linux") and can_unshare()


class EmulatorTold(GameTestCase):

    def setUp(self):
        super().setUp()
        self.bin = tempfile.mkdtemp(prefix="kest-emu-")
        if kesttest.ON_WINE:
            self.standin = os.path.join(self.bin, "dosbox-x.exe")
            shutil.copy(os.environ["KEST_HOLD_OPEN"], self.standin)
        else:
            self.standin = os.path.join(self.bin, "dosbox-x")
            shutil.copy(shutil.which("sleep"), self.standin)
        self.pack = os.path.join(self.bin, "pack")
        mkgame.write(os.path.join(self.pack, "s0.dat"), mkgame.install_list(["Night Raid"], ["Briefing."]))
        mkgame.write(os.path.join(self.pack, "s0.mis"), mkgame.source_mission("Night Raid", 2600, seed=7))

    def tearDown(self):
        shutil.rmtree(self.bin, ignore_errors=True)
        super().tearDown()

    def kestmgr(self, emulator, *args):
        """kestmgr's exit status, standard output and error, with the stand-in running or not."""
        cmd = kesttest.command(kesttest.KESTMGR) + ["-C", self.game] + list(args)
        if UNSHARE:
            # Both in a PID namespace of their own: the stand-in is seen by this kestmgr alone.
            script = (f'"{self.standin}" 60 & sleep 0.2; ' if emulator else "") + '"$@"; s=$?; kill %1 2>/dev/null; exit $s'
            cmd = ["unshare", "-pf", "--mount-proc", "sh", "-c", script, "sh"] + cmd
            proc = subprocess.run(cmd, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
            return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")
        standin = None
        if emulator:
            held = os.path.join(self.bin, "held.txt")
            mkgame.write(held, b"x")
            args_for = [held] if kesttest.ON_WINE else ["60"]
            standin = subprocess.Popen(kesttest.command(self.standin) + args_for, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE)
            if kesttest.ON_WINE:
                self.assertEqual(standin.stdout.readline().strip(), b"held")
        try:
            proc = subprocess.run(cmd, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        finally:
            if standin:
                standin.stdin.close()
                if not kesttest.ON_WINE:
                    standin.kill()
                standin.wait(timeout=60)
                standin.stdout.close()
        return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")

    def test_each_change_tells_of_the_emulator(self):
        name = os.path.basename(self.standin)
        for emulator in (False, True):
            with self.subTest(emulator=emulator):
                self.game = tempfile.mkdtemp(dir=self.bin, prefix="game-")
                mkgame.make_game(self.game)
                note = lambda what: f"kestmgr: {name} is running: " + ONE.format(what) + "\n" if emulator else ""
                self.assertEqual(self.kestmgr(emulator, "install", "--callsign", "Ace", self.pack),
                                 (0, "", "Mission(s) installed!\n1 mission into slot 2 from pack\n" +
                                  note("the new missions")))
                status_line = "Status: KTRN missions selected   | Callsign: Ace\n"
                self.assertEqual(self.kestmgr(emulator, "switch", "stock"), (0, "", status_line + note("a mission")))
                # What changes nothing says nothing of it.
                self.assertEqual(self.kestmgr(emulator, "switch", "stock"), (0, "", status_line))
                status, out, err = self.kestmgr(emulator, "status", "--json")
                self.assertEqual(kesttest.document(out, "status")["result"]["emulator"],
                                 {"running": [name], "after_a_change": note("a mission")[:-1]} if emulator else None)
                self.assertEqual(self.kestmgr(emulator, "switch", "custom")[0], 0)
                status, out, err = self.kestmgr(emulator, "undo")
                self.assertEqual((status, err.endswith("Installs that can be undone: 0\n" + note("a mission"))),
                                 (0, True), err)


if __name__ == "__main__":
    unittest.main()
