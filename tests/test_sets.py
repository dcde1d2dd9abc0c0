"""Named custom sets as a player meets them: a campaign installed, a second
set made and another campaign installed there, the sets switched back and
forth with each set's missions, tables, records and journal exactly as
left, undo in either set taking back only its own installs, and a switch
between sets killed or failing at any call leaving one whole set in place
and the other whole in its folder."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import faultkit as fk
import kesttest
from kesttest import GameTestCase, snapshot
from test_cli import cli, pack_files

SETS = "kestmgr.set"


def custom_dirs(game, active=True):
    """The set in place's three directories and its journal, under the names
    the game reads them by (h1, m1, l1 while the stock set is selected)."""
    names = ("history", "mission", "language") if active else ("h1", "m1", "l1")
    out = {}
    for n, as_ in zip(names + ("kestmgr.jnl",), ("history", "mission", "language", "kestmgr.jnl")):
        root = os.path.join(game, n)
        if os.path.isdir(root):
            out.update({os.path.join(as_, k): v for k, v in snapshot(root, journal=True).items()})
            out[as_] = None
    return out


def parked(game, name):
    """A parked set's folder, in the same form."""
    root = os.path.join(game, SETS, name)
    out = {}
    for as_ in ("history", "mission", "language", "kestmgr.jnl"):
        if os.path.isdir(os.path.join(root, as_)):
            out.update({os.path.join(as_, k): v for k, v in snapshot(os.path.join(root, as_), journal=True).items()})
            out[as_] = None
    return out


def sets_json(game):
    status, out, err = cli("sets", "--json", cwd=game)
    assert status == 0, err
    return kesttest.document(out, "sets")["result"]


class TwoCampaigns(GameTestCase):
    """The issue's walk through: two campaigns in two sets."""

    def setUp(self):
        super().setUp()
        status, _, err = cli("--callsign", "Ace", "install", cwd=self.game)
        self.assertEqual(status, 0, err)
        # The game saves while the campaign is flown.
        self.put("history/Ace/2.wsg", self.get("history/Ace/2.wsg")[:100] + b"flown in main")
        self.main = custom_dirs(self.game)
        status, _, err = cli("sets", "new", "second", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertEqual(custom_dirs(self.game), self.main, "making a set changes nothing in place")
        status, _, err = cli("sets", "use", "second", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.pack = os.path.join(self.game, "..", os.path.basename(self.game) + "-pack")
        os.makedirs(self.pack)
        self.addCleanup(shutil.rmtree, self.pack, True)
        for name, data in pack_files().items():
            kesttest.mkgame.write(os.path.join(self.pack, name), data)
        status, _, err = cli("install", self.pack, cwd=self.game)
        self.assertEqual(status, 0, err)
        self.put("history/Ace/3.wsg", self.get("history/Ace/3.wsg")[:50] + b"flown in second")
        self.second = custom_dirs(self.game)

    def test_each_set_stays_as_left_through_many_switches(self):
        self.assertEqual(parked(self.game, "main"), self.main)
        for _ in range(3):
            for want, other, here, away in (("main", "second", self.main, self.second),
                                            ("second", "main", self.second, self.main)):
                status, _, err = cli("sets", "use", want, cwd=self.game)
                self.assertEqual(status, 0, err)
                self.assertEqual(custom_dirs(self.game), here, f"{want} in place")
                self.assertEqual(parked(self.game, other), away, f"{other} parked")
                # The DOS tool's view: the custom set active, as before.
                self.assertTrue(os.path.isdir(self.path("ho")))
                for n in ("h1", "m1", "l1"):
                    self.assertFalse(os.path.exists(self.path(n)))
                self.assertFalse(os.path.exists(self.path(SETS, "intent.txt")))

    def test_the_list_shows_each_set_with_its_missions_and_packs(self):
        status, out, err = cli("sets", cwd=self.game)
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "set\tstate\tmissions\tfree slots\tpacks")
        self.assertEqual(lines[1], f"second\tactive\t2\t54\t{os.path.basename(self.pack)}")
        self.assertEqual(lines[2], "main\tstored\t3\t53\t-")
        doc = sets_json(self.game)
        self.assertEqual(doc["in_place"], "second")
        self.assertEqual([(s["name"], s["state"], len(s["missions"]), s["undoable_installs"]) for s in doc["sets"]],
                         [("second", "active", 2, 1), ("main", "stored", 3, 1)])

    def test_undo_in_either_set_takes_back_only_its_own(self):
        status, _, err = cli("undo", cwd=self.game)
        self.assertEqual(status, 1, "a record flown since the install stops it")
        status, _, err = cli("undo", "--force", cwd=self.game)
        self.assertEqual(status, 0, err)
        second_undone = custom_dirs(self.game)
        self.assertEqual(parked(self.game, "main"), self.main, "the parked set's install is untouched")
        status, _, err = cli("sets", "use", "main", cwd=self.game)
        self.assertEqual(status, 0, err)
        status, out, err = cli("history", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertIn("the own list", out)
        status, _, err = cli("undo", "--force", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertEqual(parked(self.game, "second"), second_undone)
        status, out, _ = cli("history", cwd=self.game)
        self.assertIn("No install can be undone.", out)

    def test_with_the_stock_set_selected_the_set_in_place_is_parked(self):
        status, _, err = cli("switch", "stock", cwd=self.game)
        self.assertEqual(status, 0, err)
        status, out, err = cli("sets", "use", "main", "--json", cwd=self.game)
        self.assertEqual(status, 0, err)
        doc = kesttest.document(out, "sets")["result"]
        self.assertEqual((doc["action"], doc["name"], doc["parked"], doc["set"], doc["in_place"]),
                         ("use", "main", "second", "stock", True))
        status, _, err = cli("sets", "use", "second", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertIn("parked as h1, m1 and l1", err)
        self.assertEqual(custom_dirs(self.game, active=False), self.second)
        status, _, err = cli("sets", "use", "main", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertEqual(custom_dirs(self.game, active=False), self.main)
        self.assertFalse(os.path.exists(self.path("ho")))
        self.assertEqual(sets_json(self.game)["sets"][0]["state"], "parked")
        status, _, err = cli("switch", "custom", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertEqual(custom_dirs(self.game), self.main)

    def test_remove_keeps_what_the_game_wrote_only_when_forced(self):
        status, _, err = cli("sets", "remove", "main", cwd=self.game)
        self.assertEqual(status, 1)
        self.assertIn("holds records the game wrote", err)
        self.assertIn(kesttest.hp("history\\Ace\\2.wsg"), err)
        self.assertEqual(parked(self.game, "main"), self.main)
        status, _, err = cli("sets", "remove", "second", cwd=self.game)
        self.assertEqual(status, 1)
        self.assertIn("is in place", err)
        status, out, err = cli("sets", "remove", "main", "--force", "--json", cwd=self.game)
        self.assertEqual(status, 0, err)
        doc = kesttest.document(out, "sets")["result"]
        self.assertEqual((doc["action"], doc["name"]), ("remove", "main"))
        self.assertEqual([k["file"] for k in doc["kept"]], [kesttest.hp(SETS + "\\main\\history\\Ace\\2.wsg")])
        self.assertFalse(os.path.exists(self.path(SETS, "main")))
        self.assertEqual(self.get("kestmgr.jnl/kept/2.wsg.1"), self.main[os.path.join("history", "Ace", "2.wsg")])

    def test_rename_names_and_refusals(self):
        for args, status, text in ((["rename", "main", "Second"], 1, "A set is named Second already"),
                                   (["rename", "nosuch", "x"], 1, "No set is named nosuch"),
                                   (["new", "MAIN"], 1, "A set is named MAIN already"),
                                   (["use", "toolongname"], 2, "cannot name a set"),
                                   (["new", "a.b"], 2, "cannot name a set"),
                                   (["new"], 2, "kestmgr: sets new needs NAME\nUsage: kestmgr"),
                                   (["bogus"], 2, "kestmgr: sets does not take bogus")):
            with self.subTest(args=args):
                before = snapshot(self.game, journal=True)
                got, _, err = cli("sets", *args, cwd=self.game)
                self.assertEqual(got, status, err)
                self.assertIn(text, err)
                self.assertEqual(snapshot(self.game, journal=True), before)
        status, _, err = cli("sets", "rename", "second", "Flight2", cwd=self.game)
        self.assertEqual(status, 0, err)
        status, _, err = cli("sets", "rename", "main", "first", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertEqual([s["name"] for s in sets_json(self.game)["sets"]], ["Flight2", "first"])
        status, _, err = cli("sets", "use", "FIRST", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertEqual(custom_dirs(self.game), self.main)


@unittest.skipUnless(kesttest.ON_WINE and os.environ.get("KEST_HOLD_OPEN"),
                     "Windows only: a directory with a file held open cannot be renamed there")
class HeldOpenOnWindows(GameTestCase):
    """A DOS emulator holding the mission directory open: the switch stops
    with nothing changed and names it."""

    def test_the_switch_stops_and_names_the_emulator(self):
        status, _, err = cli("--callsign", "Ace", "install", cwd=self.game)
        self.assertEqual(status, 0, err)
        status, _, err = cli("sets", "new", "second", cwd=self.game)
        self.assertEqual(status, 0, err)
        before = snapshot(self.game, journal=True)
        bin_dir = tempfile.mkdtemp(prefix="kest-emu-")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        standin = os.path.join(bin_dir, "dosbox-x.exe")
        shutil.copy(os.environ["KEST_HOLD_OPEN"], standin)
        held = subprocess.Popen(kesttest.command(standin) + [self.path("mission")], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        try:
            self.assertEqual(held.stdout.readline().strip(), b"held")
            status, _, err = cli("sets", "use", "second", cwd=self.game)
        finally:
            held.stdin.close()
            held.wait(timeout=60)
            held.stdout.close()
        self.assertEqual(status, 1, err)
        self.assertIn("ERROR: A directory of the set is held open by a running DOS emulator (dosbox-x.exe)", err)
        self.assertIn("ERROR: Nothing was switched: the set main stays in place", err)
        self.assertEqual(snapshot(self.game, journal=True), before)
        status, _, err = cli("sets", "use", "second", cwd=self.game)
        self.assertEqual(status, 0, err)


class NewSet(GameTestCase):
    def test_an_empty_set_as_the_game_has_it(self):
        status, out, err = cli("sets", "new", "Two", "--json", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertEqual(kesttest.document(out, "sets")["result"]["action"], "new")
        self.assertEqual(self.get(f"{SETS}/inplace.txt"), b"main\n")
        names = self.get("l1/msnames.eng")
        made = self.get(f"{SETS}/Two/language/msnames.eng")
        self.assertEqual(len(made), len(names))
        self.assertEqual(made[:66 + 12], names[:66 + 12])
        self.assertEqual(made[78:], bytes(len(names) - 78))
        self.assertEqual(self.get(f"{SETS}/Two/history/data.wsg"), self.get("h1/data.wsg"))
        self.assertEqual(os.listdir(self.path(SETS, "Two", "mission")), [])
        # Installed into, it fills its slots from the first.
        status, _, err = cli("sets", "use", "Two", cwd=self.game)
        self.assertEqual(status, 0, err)
        status, _, err = cli("--callsign", "Ace", "install", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.exists(self.path("mission", "a1.mis")))


@kesttest.posix_only("SIGKILL and failures at each file-system call come from the LD_PRELOAD fault injector")
class SetSwitchKilled(unittest.TestCase):
    """kestmgr sets use killed at every call, or failing at it: the next run
    leaves one whole set in place and the other whole in its folder."""

    def test_killed_or_failing_at_every_call(self):
        with fk.sweep_dir("kest-sets-") as tmp:
            def make(root):
                kesttest.mkgame.make_game(root)
                for args in (("--callsign", "Ace", "install"), ("sets", "new", "second")):
                    status, _, err = cli(*args, cwd=root)
                    assert status == 0, err
                kesttest.mkgame.write(os.path.join(root, SETS, "second", "history", "Ace", "9.wsg"), b"second's")

            fx = fk.Fixture(tmp, make)
            argv = [kesttest.KESTMGR, "sets", "use", "second"]
            ref_game = fx.copy()
            status, _, err, _ = fk.run(argv, ref_game)
            self.assertEqual(status, 0, err)
            ref = snapshot(ref_game, journal=True)
            before = snapshot(fx.pristine, journal=True)
            tried = {"kill": 0, "fail": 0}
            ended = {"before": 0, "after": 0}
            for action, kinds in (("kill", [("open", "EIO"), ("write", "EIO"), ("rename", "EIO")]),
                                  ("fail", [("open", "EACCES"), ("write", "ENOSPC"), ("rename", "EIO"),
                                            ("rename", "EXDEV")])):
                for game, why, status, out, err, fired in fk.fault_points(fx, argv, b"", kinds, action):
                    if not fired:
                        continue
                    tried[action] += 1
                    if action == "kill":
                        self.assertEqual(status, -signal.SIGKILL, why)
                    # The next start finishes what was left.
                    status, _, err2, _ = fk.run(kesttest.KESTMGR, game, b"0")
                    self.assertEqual(status, 0, f"{why}: {err2}")
                    state = snapshot(game, journal=True)
                    self.assertEqual(fk.temp_files(state), [], why)
                    self.assertNotIn(os.path.join(SETS, "intent.txt"), state, why)
                    self.assertIn(state, (before, ref), f"{why}: {err} / {err2}")
                    ended["before" if state == before else "after"] += 1
            self.assertGreater(tried["kill"], 5)
            self.assertGreater(tried["fail"], 5)
            self.assertGreater(ended["after"], 2)
            fk.log(f"sets use killed at {tried['kill']} points and failing at {tried['fail']}: "
                   f"{ended['before']} ended before it, {ended['after']} after")


if __name__ == "__main__":
    unittest.main()
