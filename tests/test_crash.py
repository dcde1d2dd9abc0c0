"""Crash safety: an install and a vesk run killed with SIGKILL at every
file-system call of every kind; the files left must be whole, and a second,
undisturbed run on the same directory must work and leave consistent tables."""

import os
import re
import signal
import unittest

import faultkit as fk
from kesttest import KESTMGR, VESK, posix_only, read, snapshot

# The errno is never seen: the process dies at the call.
KILL_KINDS = [(kind, "EIO") for kind in ("open", "read", "write", "rename")]


def sweep_kills(test, program, fx, keys, check_killed, check_second):
    """Kills `program` at call N of each kind for N = 1, 2, ... until a run
    meets no such call. Returns (points tried, points that left a temporary
    file, temporary files still there after the second run)."""
    tried = left = remaining = 0
    for game, why, status, out, err, fired in fk.fault_points(fx, program, keys, KILL_KINDS, action="kill"):
        if not fired:
            continue
        test.assertEqual(status, -signal.SIGKILL, why)
        tried += 1
        killed = snapshot(game)
        temps = fk.temp_files(killed)
        left += bool(temps)
        check_killed(killed, why)

        status, out, err, _ = fk.run(program, game, keys)
        second = snapshot(game)
        check_second(status, out, killed, second, why)
        # The second run removes nothing but the killed run's temporaries,
        # every one of them, and leaves none of its own behind.
        for path in killed:
            test.assertTrue(path in second or path in temps, f"second run removed {path} {why}")
        still = fk.temp_files(snapshot(game, journal=True))  # the journal's own included
        test.assertEqual(still, [], f"temporary files left after the second run {why}")
        remaining += len(still)
    return tried, left, remaining


@posix_only("SIGKILL at each file-system call comes from the LD_PRELOAD fault injector")
class InstallKilled(unittest.TestCase):

    def test_killed_at_every_point(self):
        spelling = fk.LOWER
        tables = fk.table_paths(spelling)
        with fk.sweep_dir("kest-crash-") as tmp:
            fx = fk.Fixture(tmp, fk.make_install_game, spelling)
            ref = fk.Refs(self, fx, spelling).full

            def check_killed(state, why):
                fk.check_install_state(self, state, fx.before, ref, spelling, allow_temps=True, why=why)
                for t in fk.temp_files(state):
                    # Only our own temporaries, beside a file the install writes.
                    target = os.path.join(os.path.dirname(t), os.path.basename(t)[1:-len(fk.TEMP_TAG) - 6])
                    self.assertIn(target, ref, f"stray temporary {t} {why}")

            def check_second(status, out, killed, state, why):
                """The press is one step: the killed one stays whole or goes
                whole, in both tables alike, and the second is all there."""
                self.assertEqual(status, 0, why)
                self.assertIn(b"Mission(s) installed!", out, why)
                times = set()
                for path, where in tables.items():
                    self.assertEqual(len(state[path]), len(fx.before[path]), f"{path} changed its length {why}")
                    had, _ = fk.entries(fx.before[path], where)
                    have, sound = fk.entries(state[path], where)
                    self.assertTrue(sound, f"{path}: count field disagrees with its entries {why}")
                    self.assertEqual(have[:len(had)], had, f"{path}: earlier entries changed {why}")
                    added = [e for e in have[len(had):] if e != b"q"]
                    want = [w.encode() for w in (fk.NAMES if where == fk.NAME_TABLE else fk.BRIEFINGS)]
                    self.assertIn(added, (want, want * 2), f"{path}: not whole presses {why}")
                    times.add(len(added) // len(want))
                self.assertEqual(len(times), 1, f"the tables disagree on the killed press {why}")

            tried, left, remaining = sweep_kills(self, KESTMGR, fx, fk.INSTALL_KEYS, check_killed, check_second)
            fk.log(f"kestmgr: {tried} kill points tried, {left} left a temporary file, "
                   f"{remaining} temporary files still there after the second run")
            self.assertGreater(tried, 50)


def undoable(game):
    """The count `kestmgr status` gives of the installs that can be undone."""
    status, out, err, _ = fk.run([KESTMGR, "status"], game)
    m = re.search(rb"Installs that can be undone: (\d+)", out)
    return int(m.group(1)) if m else None


@posix_only("SIGKILL at each file-system call comes from the LD_PRELOAD fault injector")
class PackInstallKilled(unittest.TestCase):
    """`kestmgr install PACK` puts a pack in as one step: killed at any call,
    then the next run under the lock, the pack is there whole or not at
    all, and an install that stayed can be undone."""

    def test_killed_at_every_point(self):
        with fk.sweep_dir("kest-crash-") as tmp:
            pack = os.path.join(tmp, "pack")
            fk.make_pack(pack)
            fx = fk.Fixture(tmp, fk.make_install_game)
            ref_game = fx.copy()
            status, _, err, _ = fk.run([KESTMGR, "install", pack], ref_game)
            self.assertEqual(status, 0, err)
            ref = snapshot(ref_game)
            tried = whole = 0
            for game, why, status, out, err, fired in fk.fault_points(fx, [KESTMGR, "install", pack], b"",
                                                                      KILL_KINDS, action="kill"):
                if not fired:
                    continue
                self.assertEqual(status, -signal.SIGKILL, why)
                tried += 1
                killed = snapshot(game)
                temps = fk.temp_files(killed)
                for path in set(killed) | set(fx.before):
                    if path not in temps:
                        self.assertIn(killed.get(path), (fx.before.get(path), ref.get(path)),
                                      f"{path} neither old nor new {why}")
                # The next run under the lock: a switch to the set already active.
                status, _, err, _ = fk.run([KESTMGR, "switch", "custom"], game)
                self.assertEqual(status, 0, f"{err} {why}")
                after = snapshot(game)
                self.assertIn(after, (fx.before, ref), f"neither without the pack nor with all of it {why}")
                # What the recovery says agrees with what it did.
                if "an install cut short was rolled back" in err:
                    self.assertEqual(after, fx.before, why)
                if "all of it stays" in err:
                    self.assertEqual(after, ref, why)
                self.assertEqual(fk.temp_files(snapshot(game, journal=True)), [], why)
                if after == ref:
                    whole += 1
                    self.assertEqual(undoable(game), 1, why)
                    self.assertEqual(fk.run([KESTMGR, "undo"], game)[0], 0, why)
                    self.assertEqual(snapshot(game), fx.before, f"the undo of a kept install {why}")
                else:
                    self.assertEqual(undoable(game), 0, why)
            fk.log(f"pack install: {tried} kill points tried, {whole} kept the whole pack, "
                   f"{tried - whole} none of it")
            self.assertGreater(tried, 50)
            self.assertGreater(whole, 0)


@posix_only("SIGKILL at each file-system call comes from the LD_PRELOAD fault injector")
class VeskKilled(unittest.TestCase):

    def test_killed_at_every_point(self):
        with fk.sweep_dir("kest-crash-") as tmp:
            fx = fk.Fixture(tmp, fk.make_vesk_game)
            ref_game = fx.copy()
            status, _, _, _ = fk.run(VESK, ref_game)
            self.assertEqual(status, 0)
            ref = snapshot(ref_game)

            def check_killed(state, why):
                for path in set(state) | set(fx.before):
                    if path not in fk.temp_files(state):
                        self.assertIn(state.get(path), (fx.before.get(path), ref.get(path)), why)

            def check_second(status, out, killed, state, why):
                self.assertEqual(status, 0, why)
                self.assertTrue(state.get("vesk.bin") == ref["vesk.bin"], why)

            tried, left, remaining = sweep_kills(self, VESK, fx, b"", check_killed, check_second)
            fk.log(f"vesk: {tried} kill points tried, {left} left a temporary file, "
                   f"{remaining} temporary files still there after the second run")
            self.assertGreater(tried, 3)


if __name__ == "__main__":
    unittest.main()
