"""Names the game can find: the player's history directory gets the name DOS
would give it (8 characters, 3 for an extension), an existing short directory
is found in any case, and callsigns DOS cannot use as a directory name are
refused at the first run and treated as missing in the callsign file."""

import os
import shutil
import tempfile
import unittest

import faultkit as fk
from kesttest import REFUSED, callsign_file, kestmgr, read

FIRST_RUN = b"This is the first time this program is being run."
GOOD = "Goose"


class DosNames(unittest.TestCase):

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-dosnames-")
        self.game = os.path.join(self._tmp.name, "game")

    def tearDown(self):
        self._tmp.cleanup()

    def fresh_game(self):
        if os.path.exists(self.game):
            shutil.rmtree(self.game)
        fk.make_install_game(self.game)
        os.remove(os.path.join(self.game, "callsign"))
        shutil.rmtree(os.path.join(self.game, "history", fk.CALLSIGN))

    def first_run_install(self, *typed):
        keys = b"".join(t + b"\n" for t in typed) + fk.INSTALL_KEYS
        r = kestmgr(self.game, keys)
        self.assertEqual(r.status, 0, r.err)
        self.assertIn(b"Mission(s) installed!", r.out)
        return r

    def test_directory_of_each_callsign(self):
        cases = [  # callsign, an existing directory in "history", the directory the records go to
            ("Ace", None, "Ace"),
            ("Skywalke", None, "Skywalke"),
            ("Skywalker1", None, "Skywalke"),
            ("Red.Leader", None, "Red.Lea"),
            ("LongerName.x", None, "LongerNa.x"),
            ("Skywalker1", "SKYWALKE", "SKYWALKE"),
            ("SKYWALKER9", "skywalke", "skywalke"),
        ]
        for callsign, existing, directory in cases:
            with self.subTest(callsign=callsign, existing=existing):
                self.fresh_game()
                if existing:
                    os.mkdir(os.path.join(self.game, "history", existing))
                self.first_run_install(callsign.encode())
                history = os.path.join(self.game, "history")
                self.assertEqual(sorted(os.listdir(history)), sorted(["data.wsg", directory]))
                self.assertTrue(os.path.isfile(os.path.join(history, directory, "2.wsg")))
                # The callsign file keeps the whole callsign: the game shows it.
                self.assertEqual(read(os.path.join(self.game, "callsign")), callsign_file(callsign))

    def test_refused_callsigns(self):
        devices = ["CON", "con", "Prn", "AUX", "NUL", "nul.txt", "COM1", "com9.dat", "LPT1", "lpt9"]
        refused_characters = [f"a{c}b" for c in '"*+,/:;<=>?[\\]|']  # a blank ends the typed word
        above_127 = [b"caf\xe9", b"\xff"]
        cases = [d.encode() for d in devices] + [c.encode() for c in refused_characters] + above_127
        for typed in cases:
            with self.subTest(typed=typed):
                self.fresh_game()
                r = self.first_run_install(typed, GOOD.encode())
                self.assertEqual(r.out.count(REFUSED.encode()), 1)
                self.assertEqual(read(os.path.join(self.game, "callsign"))[:6], GOOD.encode() + b"\0")
                self.assertEqual(sorted(os.listdir(os.path.join(self.game, "history"))), ["Goose", "data.wsg"])

    def test_stored_callsigns_that_are_refused_are_missing(self):
        # Only a device's name, which names no directory at all, counts as
        # missing; whatever else the DOS tool could have stored is used as it
        # stands (tests/test_journal.py, StoredCallsign; tests/test_startup.py).
        for stored, missing in [(b"CON", True), (b"lpt1.x", True), (b"a+b", False), (b"a[b]", False),
                                (b"a b", False)]:
            with self.subTest(stored=stored):
                self.fresh_game()
                field = stored + b"\0" * (20 - len(stored))
                with open(os.path.join(self.game, "callsign"), "wb") as f:
                    f.write(field)
                r = self.first_run_install(GOOD.encode())
                if missing:
                    self.assertIn(FIRST_RUN, r.out)
                    self.assertEqual(read(os.path.join(self.game, "callsign"))[:6], GOOD.encode() + b"\0")
                else:
                    self.assertNotIn(FIRST_RUN, r.out)
                    self.assertEqual(read(os.path.join(self.game, "callsign")), field)
                    self.assertIn(stored.decode(), os.listdir(os.path.join(self.game, "history")))


if __name__ == "__main__":
    unittest.main()
