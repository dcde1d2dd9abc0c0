"""kestmgr start-up: the callsign (first run, the callsign file, refusals),
the screen it draws, the status line in every state, and the DOS-name layer
as the manager meets it."""

import os
import unittest

import kesttest

from kesttest import (ON_WINE, FIRST_RUN, MENU, PROMPT, REFUSED, STATUS_UNCERTAIN, TITLE, GameTestCase,
                      Screen, callsign_file, entries, kestmgr, menu_passes, mkgame, snapshot,
                      status_custom, status_stock)


from kesttest import shown_path


def first_run_screen(run):
    """The screen as it stood just before the second clear: the first-run questions."""
    second_clear = run.out.index(b"\x1b[2J", run.out.index(b"\x1b[2J") + 1)
    return Screen(run.out[:second_clear])


def to_custom(game):
    """Makes the custom set active in a sample game directory."""
    for old, new in (("history", "ho"), ("h1", "history"), ("m1", "mission"), ("l1", "language")):
        os.rename(os.path.join(game, old), os.path.join(game, new))


class FirstRun(GameTestCase):

    def assert_menu_screen(self, screen, status):
        self.assertEqual(screen.line(1), TITLE)
        self.assertEqual(screen.line(3), status.rstrip())
        for row, text in MENU.items():
            self.assertEqual(screen.line(row), text)

    def test_blank_lines_skipped_and_rest_of_line_never_read_as_keys(self):
        before = snapshot(self.game)
        # "1" on the callsign line would switch the sets if it reached the menu.
        r = kestmgr(self.game, "\n   \n\t\n  Maverick 1 2 extra\n0")
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.screen.clears, 2)
        asked = first_run_screen(r)
        self.assertEqual(asked.line(1), FIRST_RUN)
        self.assertEqual(asked.line(2), PROMPT.rstrip())
        self.assertIn((PROMPT).encode(), r.out)
        self.assertEqual(self.get("callsign")[:9], b"Maverick\0")
        self.assertEqual(len(self.get("callsign")), 20)
        self.assert_menu_screen(r.screen, status_stock("Maverick"))
        self.assertEqual(menu_passes(r), 1)
        after = snapshot(self.game)
        del after["callsign"]
        self.assertEqual(after, before)

    def test_callsign_file_is_20_bytes_and_later_starts_ask_nothing(self):
        for name in ("Ace", "Maverick", "N" * 18 + "9"):
            with self.subTest(callsign=name):
                if os.path.exists(self.path("callsign")):
                    os.unlink(self.path("callsign"))
                r = kestmgr(self.game, name + "\n0")
                self.assertEqual(r.status, 0, r.err)
                stored = self.get("callsign")
                self.assertEqual(len(stored), 20)
                self.assertEqual(stored[:len(name) + 1], name.encode() + b"\0")

                again = kestmgr(self.game, "0")
                self.assertEqual(again.status, 0, again.err)
                self.assertNotIn(FIRST_RUN.encode(), again.out)
                self.assertEqual(again.screen.clears, 2)
                self.assertEqual(again.screen.line(3), status_stock(name).rstrip())
                self.assertEqual(self.get("callsign"), stored)

    def test_stored_callsign_ends_at_its_nul(self):
        # The bytes after the NUL have no meaning, whatever they hold.
        self.put("callsign", b"Goose\0" + b"\xff/ x.." * 2)
        r = kestmgr(self.game, "0")
        self.assertEqual(r.status, 0, r.err)
        self.assertNotIn(FIRST_RUN.encode(), r.out)
        self.assertIn(status_stock("Goose").encode() + b"\n\n", r.out)
        self.assertEqual(self.get("callsign"), b"Goose\0" + b"\xff/ x.." * 2)

    def test_stored_callsign_the_dos_tool_could_have_written_is_used_as_it_stands(self):
        # Its directory is named as DOS names it: trailing dots and blanks dropped.
        rows = [(b"Ace.", "Ace.", "Ace"), (b"Ace ", "Ace ", "Ace"), (b"a b", "a b", "a b")]
        if not ON_WINE:  # Windows names hold no control bytes
            rows.append((b"Ace\x05", "Ace?", "Ace\x05"))
        for i, (stored, shown, directory) in enumerate(rows):
            with self.subTest(stored=stored):
                game = os.path.join(self.game, f"game{i}")
                mkgame.make_game(game)
                field = stored + b"\0" + b"z" * (19 - len(stored))
                mkgame.write(os.path.join(game, "callsign"), field)
                r = kestmgr(game, "2kk0")
                self.assertEqual(r.status, 0, r.err)
                self.assertNotIn(FIRST_RUN.encode(), r.out)
                self.assertIn(b"Callsign: " + shown.encode(), r.out)
                with open(os.path.join(game, "callsign"), "rb") as f:
                    self.assertEqual(f.read(), field)
                self.assertIn(directory, os.listdir(os.path.join(game, "history")))
                self.assertIn("2.wsg", os.listdir(os.path.join(game, "history", directory)))

    def test_unsafe_callsigns_are_refused_and_asked_again(self):
        for bad in ("..", ".", "a/b", "a\\b", "C:x", "a*b", "a?b", 'a"b', "a<b", "a>b", "a|b",
                    "a\x01b", "x" * 20):
            with self.subTest(typed=bad):
                if os.path.exists(self.path("callsign")):
                    os.unlink(self.path("callsign"))
                before = entries(self.game)
                r = kestmgr(self.game, bad + "\nGoose\n0")
                self.assertEqual(r.status, 0, r.err)
                self.assertEqual(r.out.count(REFUSED.encode() + b"\n"), 1)
                self.assertEqual(r.out.count(PROMPT.encode()), 2)
                self.assertLess(r.out.index(REFUSED.encode()), r.out.rindex(PROMPT.encode()))
                self.assertEqual(self.get("callsign")[:6], b"Goose\0")
                self.assertEqual(r.screen.line(3), status_stock("Goose").rstrip())
                self.assertEqual(sorted(set(entries(self.game)) - {"callsign"}), sorted(set(before) - {"callsign"}))
                self.assertEqual(entries(self.path("history")), ["data.wsg"])

    def test_callsign_file_that_fails_is_treated_as_missing(self):
        cases = {
            "no NUL in its 20 bytes": b"ABCDEFGHIJKLMNOPQRST",
            "empty file": b"",
            "empty callsign": bytes(20),
            "unsafe content ..": b"..\0" + bytes(17),
            "unsafe content with a slash": b"a/b\0" + b"x" * 16,
            "a device's name": b"NUL\0" + bytes(16),
            "a drive": b"C:x\0" + bytes(16),
            "cut inside the callsign": b"Maver",
        }
        for what, content in cases.items():
            with self.subTest(what):
                self.put("callsign", content)
                r = kestmgr(self.game, "Goose\n0")
                self.assertEqual(r.status, 0, r.err)
                self.assertIn(FIRST_RUN.encode(), r.out)
                stored = self.get("callsign")
                self.assertEqual(len(stored), 20)
                self.assertEqual(stored[:6], b"Goose\0")
                self.assertEqual(r.screen.line(3), status_stock("Goose").rstrip())

    def test_end_of_input_before_a_callsign(self):
        for keys in ("", "\n  \n\t\n", "a/b\n"):
            with self.subTest(keys=keys):
                r = kestmgr(self.game, keys)
                self.assertEqual(r.status, 1)
                self.assertTrue(r.err.strip())
                self.assertNotIn("callsign", [e.lower() for e in entries(self.game)])
                self.assertEqual(menu_passes(r), 0)

    def test_end_of_input_leaves_a_bad_callsign_file_as_it_was(self):
        self.put("callsign", b"..\0" + bytes(17))
        r = kestmgr(self.game, "\n")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.err.strip())
        self.assertEqual(self.get("callsign"), b"..\0" + bytes(17))

    def test_callsign_file_that_cannot_be_written(self):
        # A directory stands where the file would go; even root cannot replace it.
        for spelling in ("callsign", "CALLSIGN"):
            with self.subTest(spelling=spelling):
                os.mkdir(self.path(spelling))
                try:
                    # "k" is the key after the message: were it not awaited, the
                    # menu would take "k" and draw itself a second time.
                    r = kestmgr(self.game, "Maverick\nk0")
                    self.assertEqual(r.status, 0, r.err)
                    self.assertIn(b"ERROR: Cannot write " + spelling.encode(), r.out)
                    self.assertEqual(menu_passes(r), 1)
                    self.assertEqual(r.screen.line(3), status_stock("Maverick").rstrip())
                    self.assertTrue(os.path.isdir(self.path(spelling)))
                    self.assertEqual([e for e in entries(self.game) if e.lower() == "callsign"], [spelling])

                    stopped = kestmgr(self.game, "Maverick\n")
                    self.assertEqual(stopped.status, 1)
                    self.assertIn(b"ERROR: Cannot write " + spelling.encode(), stopped.out)
                    self.assertEqual(menu_passes(stopped), 0)

                    # The next start asks again.
                    again = kestmgr(self.game, "Goose\nk0")
                    self.assertIn(FIRST_RUN.encode(), again.out)
                    self.assertEqual(again.screen.line(3), status_stock("Goose").rstrip())
                finally:
                    os.rmdir(self.path(spelling))


class OutsideAGameDirectory(GameTestCase):
    """Started where no mission set is (a double-click in the tools' folder):
    nothing is written, the screen says where and how, one key ends it."""

    sample = False

    def test_says_where_and_how_and_writes_nothing(self):
        mkgame.write(self.path("kestmgr.exe"), b"MZ")
        mkgame.write(self.path("s0.dat"), b"[NAME]\r\nStray\r\n[END]\r\n")
        os.mkdir(self.path("mission"))  # not one of the names that make a game directory
        before = snapshot(self.game, journal=True)
        for how, args, keys, status in [("started there", [], b"1Ace\n", 1),
                                        ("given with -C", ["-C", "."], b"2", 1),
                                        ("input ends at once", [], b"", 1)]:
            with self.subTest(how):
                r = kesttest.run_args(kesttest.KESTMGR, self.game, args, keys)
                self.assertEqual(r.status, status, r.err)
                self.assertEqual(r.screen.clears, 1)
                self.assertEqual([r.screen.line(n) for n in range(1, 7)], [
                    f"kestmgr was started in {shown_path(self.game)}.",
                    "This is no Kestrane game directory: none of history, ho, h1, m1, l1 is there.",
                    "Nothing was written. Start kestmgr in the game directory, the folder that",
                    "holds history, or name it on the command line: kestmgr -C DIR",
                    "",
                    "Press a key to end."])
                self.assertNotIn(FIRST_RUN.encode(), r.out)
                self.assertEqual(snapshot(self.game, journal=True), before)
                self.assertEqual(os.listdir(self.game).count(kesttest.LOCK_FILE), 0)


class StartScreen(GameTestCase):

    def test_layout_and_key_0(self):
        self.set_callsign("Maverick")
        before = snapshot(self.game)
        r = kestmgr(self.game, "0")
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.err, "")
        self.assertEqual(r.screen.clears, 2)
        self.assertNotIn(FIRST_RUN.encode(), r.out)
        self.assertIn(b"\t\t\tKestrane mission manager v1.0\n\n", r.out)
        self.assertIn(status_stock("Maverick").encode() + b"\n\n", r.out)
        # Nothing at all follows the menu: no message, no clear.
        self.assertTrue(r.out.endswith(b"0 - Exit\n\n"), r.out[-40:])
        expected = {1: TITLE, 3: status_stock("Maverick").rstrip(), **MENU}
        for row in range(1, 26):
            self.assertEqual(r.screen.line(row), expected.get(row, ""), f"row {row}")
        self.assertEqual(r.screen.cursor, (1, 11))
        status = r.screen.raw_line(3)
        self.assertEqual(status[33], "|")
        self.assertEqual(status[45:53], "Maverick")
        self.assertEqual(snapshot(self.game), before)

    def test_status_line_in_every_state(self):
        N = "N" * 18 + "9"
        cases = [
            # (what, directories, plain files, status text)
            ("custom", ["ho", "history", "mission", "language"], [], status_custom(N)),
            ("stock", ["history", "h1", "m1", "l1"], [], status_stock(N)),
            ("custom with a plain file h1", ["ho", "history"], ["h1"], status_custom(N)),
            ("stock with a plain file ho", ["h1", "m1", "l1"], ["ho"], status_stock(N)),
            ("none of the four", ["history", "mission", "language"], [], STATUS_UNCERTAIN),
            ("all four", ["ho", "h1", "m1", "l1"], [], STATUS_UNCERTAIN),
            ("half-switched", ["ho", "h1", "mission", "l1"], [], STATUS_UNCERTAIN),
            ("stock without l1", ["h1", "m1"], [], STATUS_UNCERTAIN),
            ("a plain file ho beside history", ["history"], ["ho"], STATUS_UNCERTAIN),
        ]
        for n, (what, dirs, files, text) in enumerate(cases):
            with self.subTest(what):
                game = self.path(f"case{n}")
                for d in dirs:
                    os.makedirs(os.path.join(game, d))
                for f in files:
                    mkgame.write(os.path.join(game, f), b"not a directory")
                mkgame.write(os.path.join(game, "callsign"), callsign_file(N))
                r = kestmgr(game, "0")
                self.assertEqual(r.status, 0, r.err)
                self.assertEqual(r.screen.line(3), text.rstrip())
                self.assertIn(text.encode() + b"\n\n", r.out)
                if text != STATUS_UNCERTAIN:
                    self.assertEqual(r.screen.raw_line(3)[33], "|")
                    self.assertEqual(r.screen.raw_line(3)[45:64], N)

    def test_other_keys_redraw_without_clearing(self):
        self.set_callsign("Maverick")
        r = kestmgr(self.game, "x9 \n\x1b0")
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(menu_passes(r), 6)
        self.assertEqual(r.screen.clears, 2)
        self.assertEqual(r.screen.line(1), TITLE)
        self.assertEqual(r.screen.line(3), status_stock("Maverick").rstrip())
        self.assertEqual(r.screen.cursor, (1, 11))

    def test_end_of_input_at_the_menu(self):
        self.set_callsign("Maverick")
        for keys in ("", "x"):
            with self.subTest(keys=keys):
                r = kestmgr(self.game, keys)
                self.assertEqual(r.status, 1)
                self.assertTrue(r.err.strip())
                self.assertEqual(menu_passes(r), len(keys) + 1)


class NameLayer(GameTestCase):
    """Upper-, lower- and mixed-case game directories behave alike."""

    sample = False

    SPELLINGS = {
        "lower": str.lower,
        "upper": str.upper,
        "mixed": lambda n: n[:1].upper() + n[1:].lower(),
    }

    def test_same_screen_in_every_spelling(self):
        for state in ("stock", "custom"):
            outputs = {}
            for spelling, how in self.SPELLINGS.items():
                with self.subTest(state=state, spelling=spelling):
                    game = self.path(f"{state}-{spelling}")
                    mkgame.make_game(game)
                    if state == "custom":
                        to_custom(game)
                    mkgame.write(os.path.join(game, "callsign"), callsign_file("Maverick"))
                    for name in os.listdir(game):
                        os.rename(os.path.join(game, name), os.path.join(game, how(name)))
                    before = snapshot(game)
                    r = kestmgr(game, "0")
                    self.assertEqual(r.status, 0, r.err)
                    self.assertNotIn(FIRST_RUN.encode(), r.out)
                    expected = status_custom("Maverick") if state == "custom" else status_stock("Maverick")
                    self.assertEqual(r.screen.line(3), expected.rstrip())
                    self.assertEqual(snapshot(game), before)
                    outputs[spelling] = r.out
            self.assertEqual(outputs["upper"], outputs["lower"], state)
            self.assertEqual(outputs["mixed"], outputs["lower"], state)

    def test_bad_callsign_file_is_rewritten_under_its_own_spelling(self):
        mkgame.make_game(self.game)
        for spelling in ("CALLSIGN", "CallSign", "callsign"):
            with self.subTest(spelling=spelling):
                for e in entries(self.game):
                    if e.lower() == "callsign":
                        os.unlink(self.path(e))
                self.put(spelling, b"no NUL in here at all")
                r = kestmgr(self.game, "Maverick\n0")
                self.assertEqual(r.status, 0, r.err)
                self.assertIn(FIRST_RUN.encode(), r.out)
                self.assertEqual([e for e in entries(self.game) if e.lower() == "callsign"], [spelling])
                self.assertEqual(self.get(spelling)[:9], b"Maverick\0")
                self.assertEqual(len(self.get(spelling)), 20)

                again = kestmgr(self.game, "0")
                self.assertNotIn(FIRST_RUN.encode(), again.out)
                self.assertEqual(again.screen.line(3), status_stock("Maverick").rstrip())


if __name__ == "__main__":
    unittest.main()
