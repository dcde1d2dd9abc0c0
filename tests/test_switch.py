"""Set switches that were cut short or made in part: a switch killed between
any two of its renames is finished by the next run, and a half-done switch
some other program left is completed by `kestmgr switch` in either direction
where what the directories hold tells which history is the custom one, every
directory ending under the name its set gives it; where nothing tells,
nothing is renamed until the player names it."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import faultkit as fk
import kesttest
from kesttest import GameTestCase, snapshot
from test_cli import cli

# Each directory of the sample game says which one it is.
TO_CUSTOM = [("history", "ho"), ("h1", "history"), ("m1", "mission"), ("l1", "language")]
TO_STOCK = [("history", "h1"), ("ho", "history"), ("mission", "m1"), ("language", "l1")]
WANT = {
    "custom": {"ho": "stock history", "history": "custom history", "mission": "custom missions",
               "language": "custom language"},
    "stock": {"history": "stock history", "h1": "custom history", "m1": "custom missions", "l1": "custom language"},
}
SET_NAMES = ("ho", "h1", "m1", "l1", "history", "mission", "language")


class HalfSwitches(GameTestCase):
    """Set directories under a mix of their names, without kestmgr.swt: which
    history is the custom one is read from what they hold, by status, verify,
    switch and the menu alike, never from the names alone."""

    template = None

    @classmethod
    def setUpClass(cls):
        # One install into the sample game, the custom set active after it;
        # each case starts from a copy.
        cls._dir = tempfile.TemporaryDirectory(prefix="kest-halves-")
        cls.template = os.path.join(cls._dir.name, "game")
        kesttest.mkgame.make_game(cls.template)
        status, out, err = cli("--callsign", "Ace", "install", cwd=cls.template)
        assert status == 0, err
        for d, who in WANT["custom"].items():
            kesttest.mkgame.write(os.path.join(cls.template, d, "who"), who.encode())

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def setUp(self):
        super().setUp()
        self.fresh()

    def fresh(self):
        shutil.rmtree(self.game)
        shutil.copytree(self.template, self.game)

    def layout(self):
        return {d: self.get(os.path.join(d, "who")).decode() for d in SET_NAMES if os.path.isdir(self.path(d))}

    def rename(self, *moves):
        for old, new in moves:
            os.rename(self.path(old), self.path(new))

    def swap_histories(self):
        a, b = [d for d in ("ho", "h1", "history") if os.path.isdir(self.path(d))]
        self.rename((a, "swap"), (b, a), ("swap", b))

    # What the directories hold, and whether that tells the custom history.
    def journal(self):
        pass

    def records(self):
        shutil.rmtree(self.path("kestmgr.jnl"))

    def nothing_installed(self):
        shutil.rmtree(self.path("kestmgr.jnl"))
        shutil.rmtree(self.path("history", "Ace"))

    def both_hold_them(self):
        shutil.copytree(self.path("history", "Ace"), self.path("ho", "Ace"))

    SHAPES = [
        # (what, renames from the custom set, the two histories trade names after)
        *[(f"a switch to stock stopped after {n}", TO_STOCK[:n], False) for n in (1, 2, 3)],
        *[(f"a switch to custom stopped after {n}", TO_STOCK + TO_CUSTOM[:n], False) for n in (1, 2, 3)],
        *[(f"the histories of a switch to stock after {n} traded", TO_STOCK[:n], True) for n in (1, 2, 3)],
        *[(f"the histories of a switch to custom after {n} traded", TO_STOCK + TO_CUSTOM[:n], True)
          for n in (1, 2, 3)],
        ("the custom set with ho renamed h1 by hand", [("ho", "h1")], False),
        ("the custom set with its missions parked by hand", [("mission", "m1")], False),
        ("the stock set with the custom missions active by hand", TO_STOCK + [("m1", "mission")], False),
    ]

    def shape(self, renames, traded):
        self.rename(*renames)
        if traded:
            self.swap_histories()
        return next(d for d, who in self.layout().items() if who == "custom history")

    def test_contents_that_tell(self):
        for told, contents, said in (("journal", self.journal, "the journal's records of the installs are there"),
                                     ("records", self.records, "the records of the installed missions are there")):
            for what, renames, traded in self.SHAPES:
                # What the readers say does not depend on the set asked for: read once.
                for want in ("custom", "stock"):
                    with self.subTest(told=told, shape=what, want=want):
                        self.fresh()
                        contents()
                        custom = self.shape(renames, traded)
                        if want == "custom":
                            self.check_told(what, custom, said)
                        status, out, err = cli("switch", want, cwd=self.game)
                        self.assertEqual(status, 0, err)
                        self.assertIn("it was completed", err)
                        self.assertEqual(self.layout(), WANT[want])
                        self.assertFalse(os.path.exists(self.path("kestmgr.swt")))
                        if told == "journal":
                            status, out, err = cli("--callsign", "Ace", "verify", cwd=self.game)
                            self.assertEqual(status, 0, out)

    def check_told(self, what, custom, said):
        names_say = "h1" if os.path.isdir(self.path("h1")) else "history"
        status, out, err = cli("status", cwd=self.game)
        self.assertIn("Status: Uncertain...", out)
        self.assertIn(f"The custom history is {custom}: {said}", out)
        status, out, err = cli("status", "--json", cwd=self.game)
        self.assertEqual(kesttest.document(out, "status")["result"]["custom_history"], custom)
        status, out, err = cli("verify", cwd=self.game)
        self.assertEqual(status, 1)
        line = next(x for x in out.splitlines() if x.startswith("half"))
        if custom == names_say and "stopped" in what:
            self.assertIn("of its 4 renames", line)
        else:
            self.assertIn(f"the custom history is {custom}: {said}", line)

    def test_contents_that_do_not_tell(self):
        for why, contents in (("nothing installed", self.nothing_installed),
                              ("both histories hold the records", self.both_hold_them)):
            for what, renames, traded in self.SHAPES:
                for want in ("custom", "stock"):
                    with self.subTest(why=why, shape=what, want=want):
                        self.fresh()
                        contents()
                        custom = self.shape(renames, traded)
                        a, b = [d for d in SET_NAMES if d in ("ho", "h1", "history") and os.path.isdir(self.path(d))]
                        untold = f"Nothing in them tells which of {a} and {b} is the custom history:"
                        before = snapshot(self.game, journal=True)
                        if want == "custom":
                            status, out, err = cli("status", cwd=self.game)
                            self.assertIn(untold, out)
                            for h, w in ((a, "custom"), (a, "stock"), (b, "custom"), (b, "stock")):
                                self.assertIn(f"If {h} is: kestmgr switch {w} --custom-history {h} renames ", out)
                            status, out, err = cli("status", "--json", cwd=self.game)
                            self.assertIsNone(kesttest.document(out, "status")["result"]["custom_history"])
                            status, out, err = cli("verify", cwd=self.game)
                            self.assertIn(f"nothing in them tells which of {a} and {b} is the custom history", out)
                            status, out, err = cli("switch", want, "--custom-history", "elsewhere", cwd=self.game)
                            self.assertEqual(status, 1)
                            self.assertIn(f"ERROR: --custom-history elsewhere: the history directories here are "
                                          f"{a} and {b}; nothing was renamed", err)
                            self.assertEqual(snapshot(self.game, journal=True), before)
                        status, out, err = cli("switch", want, cwd=self.game)
                        self.assertEqual(status, 1)
                        self.assertIn("Uncertain status", err)
                        self.assertIn(untold, err)
                        self.assertEqual(snapshot(self.game, journal=True), before)
                        status, out, err = cli("switch", want, "--custom-history", custom.upper(), cwd=self.game)
                        self.assertEqual(status, 0, err)
                        self.assertEqual(self.layout(), WANT[want])

    def test_the_renames_each_switch_makes_are_named(self):
        # The case: the custom set, its stock history renamed h1.
        self.rename(("ho", "h1"))
        status, out, err = cli("status", cwd=self.game)
        self.assertIn("kestmgr switch custom renames h1 to ho\n", out)
        self.assertIn("kestmgr switch stock renames mission to m1, language to l1, h1 to ho, history to h1, "
                      "ho to history\n", out)
        status, out, err = cli("status", "--json", cwd=self.game)
        self.assertEqual(kesttest.document(out, "status")["result"]["fixes"], [{"rename": "h1", "to": "ho", "selects": "custom"}])

    def test_an_intent_is_finished_as_the_contents_read(self):
        # kestmgr.swt says "to stock", but the names are not of a switch of
        # ours: the custom history is the active one.
        self.rename(("ho", "h1"))
        self.put("kestmgr.swt", b"to stock\n")
        status, out, err = cli("switch", "stock", cwd=self.game)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.layout(), WANT["stock"])
        self.assertFalse(os.path.exists(self.path("kestmgr.swt")))

    def test_the_menu_shows_the_reading_and_blanks_it(self):
        self.rename(("ho", "h1"))
        before = snapshot(self.game, journal=True)
        r = kesttest.kestmgr(self.game, "1")  # the input ends at the key awaited after the message
        self.assertEqual(r.screen.line(3), "Status: Uncertain status... check that directories haven't been tampered with")
        self.assertEqual(r.screen.line(5), "The custom history is history: the journal's records of the installs are there")
        self.assertEqual(r.screen.line(6), "kestmgr switch custom or kestmgr switch stock puts each directory right")
        r = kesttest.kestmgr(self.game, "1x0")
        self.assertEqual(r.status, 0, r.err)
        for row, text in kesttest.MENU.items():
            self.assertEqual(r.screen.line(row), text)
        self.assertEqual(r.screen.line(6), "")
        self.assertEqual(snapshot(self.game, journal=True), before)

    @kesttest.posix_only("mode bits, and kestmgr run as another user")
    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("setpriv"),
                         "runs kestmgr as nobody, where mode bits matter")
    def test_a_file_that_cannot_be_read_tells_nothing(self):
        # The journal's records are in history, but h1 holds a copy of one
        # that cannot be read, or in a player's directory that cannot be
        # listed: it might hold them too.
        for chmod, unread in ((("h1", "Ace", "2.wsg"), kesttest.hp("h1\\Ace\\2.wsg: open")), (("h1", "Ace"), kesttest.hp("h1\\Ace: list"))):
            with self.subTest(chmod=chmod):
                self.fresh()
                self.rename(("ho", "h1"))
                os.makedirs(self.path("h1", "Ace"))
                shutil.copy(self.path("history", "Ace", "2.wsg"), self.path("h1", "Ace", "2.wsg"))
                os.chmod(self.path(*chmod), 0o200 if len(chmod) == 3 else 0o600)
                os.chmod(self.game, 0o755)
                for dirpath, dirnames, filenames in os.walk(self.game):
                    for n in dirnames + filenames:
                        os.chown(os.path.join(dirpath, n), 65534, 65534)
                as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
                before = snapshot(self.game, journal=True)
                for args in (["status"], ["switch", "stock"]):
                    proc = subprocess.run(as_nobody + kesttest.command(kesttest.KESTMGR) + args, cwd=self.game,
                                          capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
                    said = proc.stdout.decode() + proc.stderr.decode()
                    self.assertIn("Nothing in them tells which of h1 and history is the custom history:", said)
                    self.assertIn("kestmgr could not read %s: Permission denied" % unread, said)
                self.assertEqual(proc.returncode, 1)
                os.chmod(self.path("h1", "Ace"), 0o755)  # for the snapshot
                self.assertEqual(snapshot(self.game, journal=True), before)

    def test_names_that_show_no_switch_are_left_alone(self):
        # The custom language directory is gone: no switch leads here.
        self.rename(*TO_STOCK, ("l1", "elsewhere"))
        before = snapshot(self.game)
        status, out, err = cli("switch", "custom", cwd=self.game)
        self.assertEqual(status, 1)
        self.assertIn("Uncertain status", err)
        self.assertIn("Set directories present: h1 m1 history", err)
        self.assertEqual(snapshot(self.game), before)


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
