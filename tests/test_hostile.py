"""Hostile callsigns: names typed at the first run or found in the callsign
file that try to leave the game directory or confuse it. The game directory
stands inside a scratch directory; nothing outside "history" but the install's
own files may change, and nothing outside the game directory at all."""

import os
import secrets
import shutil
import tempfile
import unittest

import faultkit as fk
import kesttest
from kesttest import KESTMGR, kestmgr, read, snapshot

REFUSED = kesttest.REFUSED.encode()
FIRST_RUN = b"This is the first time this program is being run."
GOOD = "Goose"


class HostileCallsigns(unittest.TestCase):

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-hostile-")
        self.scratch = self._tmp.name
        self.game = os.path.join(self.scratch, "game")
        fk.make_install_game(self.game)
        os.remove(os.path.join(self.game, "callsign"))
        shutil.rmtree(os.path.join(self.game, "history", fk.CALLSIGN))
        # Bait beside the game directory and inside the parent of "history".
        fk.mkgame.write(os.path.join(self.scratch, "x"), b"outside")
        fk.mkgame.write(os.path.join(self.scratch, "2.wsg"), b"outside record")
        self.absolute = "/tmp/k" + secrets.token_hex(4)  # a fresh absolute path, 14 characters

    def tearDown(self):
        self._tmp.cleanup()

    def outside(self):
        return {p: v for p, v in snapshot(self.scratch).items() if p != "game" and not p.startswith("game" + os.sep)}

    def install_as(self, typed_lines, callsign_file=None):
        """Runs a first run that types `typed_lines`, then an install. Returns the output."""
        if callsign_file is not None:
            fk.mkgame.write(os.path.join(self.game, "callsign"), callsign_file)
        before_out = self.outside()
        before_game = snapshot(self.game)
        keys = b"".join(line + b"\n" for line in typed_lines) + fk.INSTALL_KEYS
        r = kestmgr(self.game, keys)
        self.assertEqual(r.status, 0, r.err)
        self.assertIn(b"Mission(s) installed!", r.out)
        self.assertEqual(self.outside(), before_out, "something outside the game directory changed")
        self.assertFalse(os.path.lexists(self.absolute))
        after = snapshot(self.game)
        changed = {p for p in set(after) | set(before_game) if after.get(p) != before_game.get(p)}
        callsign = read(os.path.join(self.game, "callsign")).split(b"\0")[0].decode()
        player = os.path.join("history", kesttest.dos_part(callsign))
        allowed_dirs = (player, "mission", "language")
        stray = sorted(p for p in changed if p != "callsign" and p != player
                       and not p.startswith(tuple(d + os.sep for d in allowed_dirs)))
        self.assertEqual(stray, [], "written outside the player's directory and the install's files")
        self.assertTrue(os.path.isfile(os.path.join(self.game, player, "2.wsg")))
        return r.out, callsign

    def test_typed_callsigns_that_are_refused(self):
        for bad in ["..", "../x", "a\\b", self.absolute, "C:x", "a\x01b", "a\x7fb", "x" * 20]:
            with self.subTest(typed=bad):
                self.fresh()
                out, callsign = self.install_as([bad.encode(), GOOD.encode()])
                self.assertEqual(out.count(REFUSED), 1)
                self.assertEqual(callsign, GOOD)

    def test_nineteen_characters_are_taken(self):
        name = "N" * 19
        out, callsign = self.install_as([name.encode()])
        self.assertNotIn(REFUSED, out)
        self.assertEqual(callsign, name)

    def test_callsign_files_that_are_treated_as_missing(self):
        # A control byte is what the DOS tool could have stored: that file is used as it stands.
        for content in [b"..", b"../x", b"a\\b", self.absolute.encode(), b"C:x", b"x" * 20]:
            field = content + b"\0" * (20 - len(content)) if len(content) < 20 else content[:20]
            with self.subTest(file=field):
                self.fresh()
                out, callsign = self.install_as([GOOD.encode()], callsign_file=field)
                self.assertIn(FIRST_RUN, out)
                self.assertEqual(callsign, GOOD)
                self.assertEqual(read(os.path.join(self.game, "callsign"))[:6], GOOD.encode() + b"\0")

    def test_dots_that_name_the_parent(self):
        for typed, field in [(b"...", None), (GOOD.encode(), b"...\0" + bytes(16))]:
            with self.subTest(typed=typed, file=field):
                self.fresh()
                self.install_as([typed, GOOD.encode()], callsign_file=field)

    def fresh(self):
        """A new scratch and game directory for the next case of a table."""
        self.tearDown()
        self.setUp()


if __name__ == "__main__":
    unittest.main()
