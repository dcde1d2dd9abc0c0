"""Crash safety: an install and a vesk run killed with SIGKILL at every
file-system call of every kind; the files left must be whole, and a second,
undisturbed run on the same directory must work and leave consistent tables."""

import os
import signal
import tempfile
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
        with tempfile.TemporaryDirectory(prefix="kest-crash-") as tmp:
            fx = fk.Fixture(tmp, fk.make_install_game, spelling)
            ref = fk.Refs(self, fx, spelling).full

            def check_killed(state, why):
                fk.check_install_state(self, state, fx.before, ref, spelling, allow_temps=True, why=why)
                for t in fk.temp_files(state):
                    # Only our own temporaries, beside a file the install writes.
                    target = os.path.join(os.path.dirname(t), os.path.basename(t)[1:-len(fk.TEMP_TAG) - 6])
                    self.assertIn(target, ref, f"stray temporary {t} {why}")

            def check_second(status, out, killed, state, why):
                self.assertEqual(status, 0, why)
                self.assertIn(b"Mission(s) installed!", out, why)
                for path, where in tables.items():
                    self.assertEqual(len(state[path]), len(fx.before[path]), f"{path} changed its length {why}")
                    had, _ = fk.entries(killed[path], where)
                    have, sound = fk.entries(state[path], where)
                    self.assertTrue(sound, f"{path}: count field disagrees with its entries {why}")
                    self.assertEqual(have[:len(had)], had, f"{path}: earlier entries changed {why}")
                    added = [e for e in have[len(had):] if e != b"q"]
                    want = fk.NAMES if where == fk.NAME_TABLE else fk.BRIEFINGS
                    self.assertEqual(added, [w.encode() for w in want], f"{path}: second install incomplete {why}")

            tried, left, remaining = sweep_kills(self, KESTMGR, fx, fk.INSTALL_KEYS, check_killed, check_second)
            fk.log(f"kestmgr: {tried} kill points tried, {left} left a temporary file, "
                   f"{remaining} temporary files still there after the second run")
            self.assertGreater(tried, 50)


@posix_only("SIGKILL at each file-system call comes from the LD_PRELOAD fault injector")
class VeskKilled(unittest.TestCase):

    def test_killed_at_every_point(self):
        with tempfile.TemporaryDirectory(prefix="kest-crash-") as tmp:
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
