"""Two programs at once in one game directory: two installs, an install
beside a set switch, two vesk runs. Each run either finishes completely or
says at once that the game directory is in use, having changed nothing (an
install whose menu was drawn before the other run switched the sets comes
back to the menu, also having changed nothing); the directory ends as some
one-after-the-other order of the runs that finished leaves it."""

import os
import shutil
import subprocess
import tempfile
import unittest

import faultkit as fk
from kesttest import KESTMGR, VESK, command, posix_only, snapshot

PAIRS = 30

IN_USE = b"ERROR: The game directory is in use by another program"
VESK_BANNER = b"VESK.EXE by Dravenko\n\n"
VESK_IN_USE = VESK_BANNER + b"ERROR: The game directory is in use by another program. Exiting...\n"
MENU_END = b"0 - Exit\n\n"

# name: (program, keys). Spare keys answer any message and then only redraw the menu.
RUNS = {
    "install": (KESTMGR, fk.INSTALL_KEYS),
    "switch": (KESTMGR, b"1" + b"x" * 4 + b"0"),
    "vesk": (VESK, b""),
}


def make_game(root):
    fk.make_install_game(root)
    fk.make_vesk_game(root)


def outcome(name, status, out):
    """"done", "in use", "menu again" (sets switched meanwhile), or None for anything else."""
    if RUNS[name][0] == VESK:
        return {(0, VESK_BANNER): "done", (3, VESK_IN_USE): "in use"}.get((status, out))
    if status != 0:
        return None
    errors = out.count(b"ERROR: ")
    if errors == 0:
        return "menu again" if name == "install" and b"Mission(s) installed!" not in out else "done"
    if errors == out.count(IN_USE) and b"Mission(s) installed!" not in out:
        return "in use"
    return None


def start(name, game):
    program, _ = RUNS[name]
    return subprocess.Popen(command(program), cwd=game, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def race(game, names):
    """Runs the programs side by side: each kestmgr is first brought to its
    menu, then both get their keys at once. Returns [(status, output)]."""
    procs = [start(n, game) for n in names]
    early = [b""] * len(procs)
    for i, (n, p) in enumerate(zip(names, procs)):
        if RUNS[n][0] == KESTMGR:
            while MENU_END not in early[i]:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    break
                early[i] += chunk
    for n, p in zip(names, procs):
        p.stdin.write(RUNS[n][1])
        p.stdin.close()
    results = []
    for i, p in enumerate(procs):
        out = p.stdout.read()
        p.wait(timeout=60)
        p.stdout.close()
        p.stderr.close()
        results.append((p.returncode, early[i] + out))
    return results


@posix_only("the lock is an flock")
class SideBySide(unittest.TestCase):

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-conc-")
        self.tmp = self._tmp.name
        self.pristine = os.path.join(self.tmp, "pristine")
        make_game(self.pristine)
        self.orders = {}
        self.serial = 0

    def tearDown(self):
        self._tmp.cleanup()

    def copy(self):
        self.serial += 1
        game = os.path.join(self.tmp, f"run{self.serial}")
        shutil.copytree(self.pristine, game)
        return game

    def after(self, order):
        """The game directory after the runs in `order`, one after the other."""
        if order not in self.orders:
            game = self.copy()
            for name in order:
                program, keys = RUNS[name]
                proc = subprocess.run(command(program), cwd=game, input=keys, capture_output=True, timeout=60)
                self.assertEqual(outcome(name, proc.returncode, proc.stdout), "done", f"{name} alone")
            self.orders[order] = snapshot(game)
            shutil.rmtree(game)
        return self.orders[order]

    def pairs(self, first, second):
        counts = {}
        for n in range(PAIRS):
            game = self.copy()
            names = (first, second)
            results = race(game, names)
            got = []
            for name, (status, out) in zip(names, results):
                o = outcome(name, status, out)
                self.assertIsNotNone(o, f"pair {n}: {name} neither finished nor found the directory in use "
                                        f"(status {status}):\n{out.decode(errors='replace')}")
                got.append(o)
            done = [name for name, o in zip(names, got) if o == "done"]
            state = snapshot(game)
            orders = {tuple(done), tuple(reversed(done))}
            self.assertTrue(any(state == self.after(order) for order in orders),
                            f"pair {n} ({first} {got[0]}, {second} {got[1]}): the game directory matches no "
                            f"one-after-the-other order of the runs that finished")
            self.assertEqual(fk.temp_files(state), [], f"pair {n}: temporary files left")
            counts[tuple(got)] = counts.get(tuple(got), 0) + 1
            shutil.rmtree(game)
        fk.log(f"{first} beside {second}: {PAIRS} pairs, outcomes {counts}")

    def test_two_installs(self):
        self.pairs("install", "install")

    def test_install_beside_switch(self):
        self.pairs("install", "switch")

    def test_two_vesk_runs(self):
        self.pairs("vesk", "vesk")


if __name__ == "__main__":
    unittest.main()
