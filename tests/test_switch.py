"""Set switches that were cut short or made in part: a switch killed between
any two of its renames is finished by the next run, and a half-done switch
some other program left is completed by `kestmgr switch` in either direction,
every directory ending under the name its set gives it."""

import os
import signal
import tempfile
import unittest

import faultkit as fk
import kesttest
from kesttest import GameTestCase, snapshot
from test_cli import cli

# Each directory of the sample game says which one it is.
IDENTITY = {"history": "stock history", "h1": "custom history", "m1": "custom missions", "l1": "custom language"}
TO_CUSTOM = [("history", "ho"), ("h1", "history"), ("m1", "mission"), ("l1", "language")]
TO_STOCK = [("history", "h1"), ("ho", "history"), ("mission", "m1"), ("language", "l1")]
WANT = {
    "custom": {"ho": "stock history", "history": "custom history", "mission": "custom missions",
               "language": "custom language"},
    "stock": {"history": "stock history", "h1": "custom history", "m1": "custom missions", "l1": "custom language"},
}
SET_NAMES = ("ho", "h1", "m1", "l1", "history", "mission", "language")


class HalfSwitches(GameTestCase):

    def setUp(self):
        super().setUp()
        self.set_callsign()
        for d, who in IDENTITY.items():
            self.put(os.path.join(d, "who"), who.encode())

    def layout(self):
        return {d: self.get(os.path.join(d, "who")).decode() for d in SET_NAMES if os.path.isdir(self.path(d))}

    def test_every_half_switch_completes_toward_either_set(self):
        for toward, steps in (("custom", TO_CUSTOM), ("stock", TO_STOCK)):
            for done in (1, 2, 3):
                for want in ("custom", "stock"):
                    with self.subTest(toward=toward, done=done, want=want):
                        self.reset(toward)
                        for old, new in steps[:done]:
                            os.rename(self.path(old), self.path(new))
                        status, out, err = cli("status", cwd=self.game)
                        self.assertIn("Status: Uncertain...", out)
                        self.assertIn("Set directories present:", out)
                        status, out, err = cli("switch", want, cwd=self.game)
                        self.assertEqual(status, 0, err)
                        self.assertEqual(self.layout(), WANT[want])
                        self.assertFalse(os.path.exists(self.path("kestmgr.swt")))

    def reset(self, toward):
        """The stock set for a switch toward custom, the custom set for one toward stock."""
        start = WANT["stock" if toward == "custom" else "custom"]
        here = self.layout()
        moves = {who: d for d, who in here.items()}
        for who, d in moves.items():
            os.rename(self.path(d), self.path("tmp-" + d))
        for d, who in start.items():
            os.rename(self.path("tmp-" + moves[who]), self.path(d))
        self.assertEqual(self.layout(), start)

    def test_names_that_show_no_switch_are_left_alone(self):
        # The custom language directory is gone: no switch leads here.
        os.rename(self.path("l1"), self.path("elsewhere"))
        before = snapshot(self.game)
        status, out, err = cli("switch", "custom", cwd=self.game)
        self.assertEqual(status, 1)
        self.assertIn("Uncertain status", err)
        self.assertIn("Set directories present: h1 m1 history", err)
        self.assertEqual(snapshot(self.game), before)

    def test_a_single_rename_that_would_help_is_named(self):
        # The custom set active, but its language directory parked by hand.
        self.reset("stock")
        os.rename(self.path("language"), self.path("l1"))
        status, out, err = cli("status", cwd=self.game)
        self.assertIn("Renaming l1 to language would select the custom missions", out)


@kesttest.posix_only("SIGKILL at each file-system call comes from the LD_PRELOAD fault injector")
class SwitchKilled(unittest.TestCase):
    """The menu's switch killed at every call; the next start finishes it."""

    def sweep(self, start_stock):
        with fk.sweep_dir("kest-switch-") as tmp:
            make = (lambda root, s: (fk.make_install_game(root, s), fk.to_stock(root, s))) if start_stock \
                else fk.make_install_game
            fx = fk.Fixture(tmp, make, fk.LOWER)
            keys = b"1" + b"x" * 4 + b"0"
            ref_game = fx.copy()
            status, _, err, _ = fk.run(kesttest.KESTMGR, ref_game, keys)
            self.assertEqual(status, 0, err)
            ref = snapshot(ref_game)
            tried = begun_seen = 0
            for game, why, status, out, err, fired in fk.fault_points(fx, kesttest.KESTMGR, keys, KILLS, "kill"):
                if not fired:
                    continue
                tried += 1
                self.assertEqual(status, -signal.SIGKILL, why)
                # A switch that made any of its renames is finished the way
                # the player asked, never turned back; one that made none is
                # left as it was.
                begun_with = set_names(game)
                begun = begun_with != set_names(fx.pristine)
                begun_seen += begun
                status, out, err, _ = fk.run(kesttest.KESTMGR, game, b"0")
                self.assertEqual(status, 0, f"{why}: {err}")
                state = snapshot(game)
                self.assertNotIn("kestmgr.swt", state, why)
                self.assertEqual(fk.temp_files(state), [], why)
                self.assertTrue(state == (ref if begun else fx.before),
                                f"{'begun' if begun else 'not begun'}, the switch ended with "
                                f"{set_names(game)} {why}; killed with {begun_with}")
            self.assertGreater(tried, 4)
            self.assertGreaterEqual(begun_seen, 3)  # killed between renames: after the first, second, third
            fk.log(f"switch to {'custom' if start_stock else 'stock'} killed at {tried} points, each finished")

    def test_both_directions(self):
        for start_stock in (False, True):
            with self.subTest(to_custom=start_stock):
                self.sweep(start_stock)


def set_names(game):
    return sorted(d for d in SET_NAMES if os.path.isdir(os.path.join(game, d)))


KILLS = [(kind, "EIO") for kind in ("open", "write", "rename")]

if __name__ == "__main__":
    unittest.main()
