"""Fatal signals: whichever one ends a run, it leaves no temporary file and
every file as it was, and the run dies of that signal. A file size limit
ends nothing: the write that passes it fails and is reported."""

import os
import resource
import signal
import subprocess
import tempfile
import unittest

import kesttest

import faultkit as fk
from kesttest import KESTMGR, VESK, posix_only, snapshot

FROM_OUTSIDE = ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGPIPE", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGXCPU",
                "SIGVTALRM", "SIGPROF"]
# A sanitizer build reports these itself and may end with its own status.
FAULTS = ["SIGABRT", "SIGBUS", "SIGFPE", "SIGILL", "SIGSEGV", "SIGSYS", "SIGTRAP"]


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(program, game, keys, env, preexec=no_core_dumps):
    full = dict(os.environ, **env)
    full["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + full.get("ASAN_OPTIONS", "")
    proc = subprocess.run([program], cwd=game, input=keys, capture_output=True, timeout=60, env=full,
                          preexec_fn=preexec)
    return proc.returncode, proc.stdout


@posix_only("signals and the preloaded fault injector")
class FatalSignals(unittest.TestCase):

    def check(self, program, maker, keys, point):
        """Raises each signal at `point` (kind, N), where temporary files exist."""
        with tempfile.TemporaryDirectory(prefix="kest-sig-") as tmp:
            fx = fk.Fixture(tmp, maker)
            report = os.path.join(tmp, "report")
            for name in FROM_OUTSIDE + FAULTS:
                sig = getattr(signal, name, None)
                if sig is None:
                    continue
                with self.subTest(signal=name):
                    game = fx.copy()
                    env = dict(LD_PRELOAD=fk.shim(), FAULT_REPORT=report, FAULT_KIND=point[0],
                               FAULT_AT=str(point[1]), FAULT_ACTION="signal", FAULT_SIGNAL=str(int(sig)))
                    if os.path.exists(report):
                        os.remove(report)
                    status, out = run(program, game, keys, env)
                    self.assertIn(b"fired", fk.read(report))
                    if name in FAULTS:
                        self.assertNotEqual(status, 0)
                    else:
                        self.assertEqual(status, -sig, out.decode(errors="replace"))
                    state = snapshot(game)
                    self.assertEqual(fk.temp_files(state), [], "temporary files left")
                    self.assertTrue(state == fx.before, "files changed")
                    fx.drop(game)

    def test_vesk_ended_while_writing(self):
        self.check(VESK, fk.make_vesk_game, b"", ("write", 1))

    def test_install_ended_with_two_files_finished(self):
        # At the first rename the record and the mission file are both finished temporaries.
        self.check(KESTMGR, fk.make_install_game, fk.INSTALL_KEYS, ("rename", 1))


@posix_only("file size limits")
class FileSizeLimit(unittest.TestCase):

    def test_install_over_the_limit_is_a_failed_write(self):
        with tempfile.TemporaryDirectory(prefix="kest-sig-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            # Larger than the limit: its copy fails, the record and the tables stay small.
            fk.mkgame.write(os.path.join(game, "s0.mis"), fk.mkgame.source_mission(fk.NAMES[0], 1 << 20, seed=5))
            before = snapshot(game)
            limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 18, 1 << 18))
            status, out = run(KESTMGR, game, fk.INSTALL_KEYS, {}, preexec=limit)
            self.assertEqual(status, 0, out.decode(errors="replace"))
            self.assertIn(kesttest.hp(b"ERROR: Cannot write mission\\a1.mis"), out)
            state = snapshot(game)
            self.assertEqual(fk.temp_files(state), [])
            self.assertTrue(state["mission/a1.mis"] == before["mission/a1.mis"], "the earlier mission file is gone")


if __name__ == "__main__":
    unittest.main()
