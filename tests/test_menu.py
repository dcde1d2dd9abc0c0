"""kestmgr menu actions: switching the mission sets with key "1", installing
with key "2", what each does in every state, and switches that fail."""

import errno
import os
import struct
import unittest

import kesttest

from kesttest import (STATUS_UNCERTAIN, GameTestCase, Screen, callsign_file, entries, kestmgr, posix_only,
                      menu_passes, mkgame, read, snapshot, status_custom, status_stock)

CALLSIGN = "Maverick"
LONG_CALLSIGN = "N" * 18 + "9"  # the status line then reaches column 65

UNCERTAIN_MESSAGE = "Status: Uncertain status... check that directories haven't been tampered with"
INSTALLED = "Mission(s) installed!"
NOT_ALL = "ERROR: Not all missions were installed"

# Which set's directory stands under which name, told by a marker file in each.
STOCK = {"history": "stock history", "h1": "custom history", "m1": "custom missions", "l1": "custom language"}
CUSTOM = {"ho": "stock history", "history": "custom history", "mission": "custom missions",
          "language": "custom language"}
UNCERTAIN = {**CUSTOM, "m1": "stray"}

FILLERS = 3


def overlay(new, old):
    """A row after `new` was written over `old`: no row is ever cleared."""
    return new + old[len(new):]


def make_state(game, state, callsign=CALLSIGN):
    """A sample game directory in the given state, every directory marked."""
    mkgame.make_game(game)
    for name, mark in STOCK.items():
        mkgame.write(os.path.join(game, name, "set.txt"), mark.encode())
    if state in ("custom", "uncertain"):
        for old, new in (("history", "ho"), ("h1", "history"), ("m1", "mission"), ("l1", "language")):
            os.rename(os.path.join(game, old), os.path.join(game, new))
    if state == "uncertain":
        mkgame.write(os.path.join(game, "m1", "set.txt"), b"stray")
    mkgame.write(os.path.join(game, "callsign"), callsign_file(callsign))


def layout(game):
    """{directory: its marker} for the directories of the game directory."""
    out = {}
    for name in entries(game):
        if os.path.isdir(os.path.join(game, name)):
            with open(os.path.join(game, name, "set.txt"), "rb") as f:
                out[name] = f.read().decode()
    return out


def keys_consumed(run):
    """Keys the action took: it was given FILLERS filler keys and then "0", and
    every filler it did not take made the menu loop draw once more."""
    return FILLERS + 2 - menu_passes(run)


def after_action(run):
    """The screen as it stood when the action of the first menu key had ended:
    cut where the second pass of the menu loop begins its status line."""
    second_menu = run.out.index(b"\tChoose:", run.out.index(b"\tChoose:") + 1)
    return Screen(run.out[:run.out.rindex(b"\x1b[3;1H", 0, second_menu)])


def record(template, slot, title):
    rec = bytearray(template[:7196])
    rec[40:44] = struct.pack("<i", slot)
    rec[944:944 + len(title)] = title
    return bytes(rec)


def with_entries(table, count_offset, count_value, added):
    """A string table with the count field set and `added` (already NUL-joined) at its
    append position, which is the first entry offset for the sample's empty tables."""
    out = bytearray(table)
    out[count_offset:count_offset + 4] = struct.pack("<i", count_value)
    start = count_offset + 12
    assert out[start:start + len(added)] == bytes(len(added)), "the sample table is not empty"
    out[start:start + len(added)] = added
    return bytes(out)


class StateTable(GameTestCase):
    sample = False

    def test_every_state_and_key(self):
        stock_s, custom_s = status_stock(CALLSIGN).rstrip(), status_custom(CALLSIGN).rstrip()
        cases = [
            # state, key, directories afterwards, row 3 at the first wait after
            # the key, row 3 when the menu is back, keys taken, installed
            ("custom", "1", STOCK, stock_s, stock_s, 0, False),
            ("stock", "1", CUSTOM, stock_s, custom_s, 1, False),
            ("uncertain", "1", UNCERTAIN, UNCERTAIN_MESSAGE,
             overlay(STATUS_UNCERTAIN, UNCERTAIN_MESSAGE), 1, False),
            ("stock", "2", CUSTOM, stock_s, custom_s, 2, True),
            ("custom", "2", CUSTOM, INSTALLED, custom_s, 1, True),
            ("uncertain", "2", UNCERTAIN, INSTALLED, overlay(STATUS_UNCERTAIN, INSTALLED), 1, True),
            ("custom", "x", CUSTOM, custom_s, custom_s, 0, False),
            ("stock", "x", STOCK, stock_s, stock_s, 0, False),
            ("uncertain", "x", UNCERTAIN, STATUS_UNCERTAIN, STATUS_UNCERTAIN, 0, False),
        ]
        for n, (state, key, after, waiting, back, taken, installed) in enumerate(cases):
            with self.subTest(state=state, key=key):
                # The input ends at the first key awaited after the action key.
                game = self.path(f"{n}-stopped")
                make_state(game, state)
                stopped = kestmgr(game, key)
                self.assertEqual(stopped.status, 1)
                self.assertEqual(stopped.screen.line(3), waiting)

                game = self.path(f"{n}")
                make_state(game, state)
                r = kestmgr(game, key + "9" * FILLERS + "0")
                self.assertEqual(r.status, 0, r.err)
                self.assertEqual(keys_consumed(r), taken)
                self.assertEqual(layout(game), after)
                self.assertEqual(r.screen.line(3), back)
                self.assertEqual(r.screen.clears, 2)
                self.assertEqual(r.screen.bells, 0)
                mission = os.path.join(game, "mission", "a1.mis")
                self.assertEqual(os.path.exists(mission), installed)
                if installed:
                    self.assertEqual(read(mission), read(os.path.join(game, "s0.mis")))


class TypicalRequest(GameTestCase):
    """Stock set active, key "2": the switch, the install, the custom set active."""

    NAMES = [t.encode() for t, _ in mkgame.MISSIONS]
    BRIEFINGS = [b"Three missions made for the sample game directory.",
                 b"Fly them in order: each one opens the next.",
                 b"Good hunting, pilot."]

    def expected(self, before, runs):
        """The game directory after `runs` installs of the sample list, from its stock state."""
        moved = {"history": "ho", "h1": "history", "m1": "mission", "l1": "language"}
        out = {}
        for path, data in before.items():
            top, _, rest = path.partition(os.sep)
            out[os.path.join(moved.get(top, top), rest) if rest else moved.get(top, top)] = data
        template = before[os.path.join("h1", "data.wsg")]
        # Slots 2, 3, 4 on the first install; 5, 6, (7 a placeholder), 8 on the second.
        slots = [[(2, "a1.mis"), (3, "a1a.mis"), (4, "a2a.mis")],
                 [(5, "a2b.mis"), (6, "a3.mis"), (8, "b1.mis")]][:runs]
        names = b"q\0q\0"
        out[os.path.join("history", CALLSIGN)] = None
        for run in slots:
            for k, (slot, mis) in enumerate(run):
                source = before[f"s{k}.mis"]
                out[os.path.join("history", CALLSIGN, f"{slot}.wsg")] = record(template, slot, self.NAMES[k])
                out[os.path.join("mission", mis)] = source
                if slot == 8:
                    names += b"q\0"
                names += self.NAMES[k] + b"\0"
        name_count = 5 if runs == 1 else 9
        out[os.path.join("language", "msnames.eng")] = with_entries(
            before[os.path.join("l1", "msnames.eng")], 66, 68 + name_count, names)
        out[os.path.join("language", "brief11.eng")] = with_entries(
            before[os.path.join("l1", "brief11.eng")], 70, 3 * runs,
            b"".join(b + b"\0" for b in self.BRIEFINGS) * runs)
        return out

    def test_one_install(self):
        self.set_callsign(CALLSIGN)
        before = snapshot(self.game)
        r = kestmgr(self.game, "2ab0")
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(menu_passes(r), 2)
        self.assertEqual(snapshot(self.game), self.expected(before, 1))
        # Nothing is printed before the message, and its spaces blank the status row.
        self.assertIn(b"\x1b[3;1H" + INSTALLED.encode() + b" " * 54 + b"\n", r.out)
        waiting = after_action(r)
        self.assertEqual(waiting.line(3), INSTALLED)
        self.assertEqual(waiting.cursor, (1, 4))
        self.assertEqual(r.screen.line(3), status_custom(CALLSIGN).rstrip())
        self.assertEqual(r.screen.bells, 0)

    def test_second_install_in_the_same_run_starts_again_from_s0(self):
        self.set_callsign(CALLSIGN)
        before = snapshot(self.game)
        r = kestmgr(self.game, "2ab2c0")
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(menu_passes(r), 3)
        self.assertEqual(r.out.count(INSTALLED.encode() + b" " * 54 + b"\n"), 2)
        self.assertEqual(snapshot(self.game), self.expected(before, 2))
        self.assertEqual(self.get("mission/a2b.mis"), self.get("s0.mis"))
        self.assertEqual(r.screen.line(3), status_custom(CALLSIGN).rstrip())

    def test_upper_case_game_directory(self):
        for name in os.listdir(self.game):
            for dirpath, _, files in os.walk(self.path(name)):
                for f in files:
                    os.rename(os.path.join(dirpath, f), os.path.join(dirpath, f.upper()))
            os.rename(self.path(name), self.path(name.upper()))
        self.put("CALLSIGN", callsign_file(CALLSIGN))
        names_before = self.get("L1/MSNAMES.ENG")
        r = kestmgr(self.game, "2ab0")
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.screen.line(3), status_custom(CALLSIGN).rstrip())
        # The renamed directories take the names the manager gives them;
        # files inside keep their own spelling and gain no lower-case twin.
        self.assertEqual([e for e in entries(self.game) if os.path.isdir(self.path(e))],
                         ["history", "ho", "language", "mission"])
        self.assertEqual(entries(self.path("language")), ["BRIEF11.ENG", "MSNAMES.ENG"])
        self.assertEqual(entries(self.path("history")), ["DATA.WSG", CALLSIGN])
        self.assertEqual(entries(self.path("mission")), ["a1.mis", "a1a.mis", "a2a.mis"])
        self.assertEqual(self.get("mission/a1.mis"), self.get("S0.MIS"))
        names = b"q\0q\0" + b"".join(n + b"\0" for n in self.NAMES)
        self.assertEqual(self.get("language/MSNAMES.ENG"), with_entries(names_before, 66, 73, names))
        self.assertEqual(entries(self.game).count("CALLSIGN"), 1)
        self.assertNotIn("callsign", entries(self.game))


class FailedSwitch(GameTestCase):
    sample = False

    def check(self, cases):
        """cases: state, keys that switch, what stands in the way, the parking
        names as spelt on disk, the message."""
        for n, (state, keys, blocker, respell, message) in enumerate(cases):
            status = status_stock(LONG_CALLSIGN) if state == "stock" else status_custom(LONG_CALLSIGN)
            for key in keys:
                with self.subTest(state=state, blocker=blocker, key=key):
                    game = self.path(f"{n}-{key}")
                    make_state(game, state, LONG_CALLSIGN)
                    for old, new in respell.items():
                        os.rename(os.path.join(game, old), os.path.join(game, new))
                    mkgame.write(os.path.join(game, blocker, "set.txt"), b"in the way")
                    before = snapshot(game)

                    # While the key after the message is awaited, every name is back.
                    stopped = kestmgr(game, key)
                    self.assertEqual(stopped.status, 1)
                    # The message, the call that failed and the system's words (the host's under wine).
                    shown = stopped.screen.line(3)
                    self.assertTrue(shown.startswith(message + ": rename: "), shown)
                    if not kesttest.ON_WINE:
                        self.assertEqual(shown, f"{message}: rename: {os.strerror(errno.EEXIST)}")
                    self.assertEqual(stopped.screen.cursor, (1, 4))
                    self.assertEqual(snapshot(game), before)

                    r = kestmgr(game, key + "9" * FILLERS + "0")
                    self.assertEqual(r.status, 0, r.err)
                    self.assertEqual(keys_consumed(r), 1)
                    self.assertEqual(snapshot(game), before)
                    self.assertNotIn(INSTALLED.encode(), r.out)
                    self.assertNotIn(NOT_ALL.encode(), r.out)
                    self.assertEqual(r.screen.line(3), status.rstrip())

    def test_switch_is_all_or_nothing(self):
        self.check([
            ("stock", "12", "MISSION", {}, "ERROR: Cannot rename m1 to mission"),
            ("stock", "12", "mission", {"m1": "M1"}, "ERROR: Cannot rename M1 to mission"),
            ("stock", "12", "Language", {}, "ERROR: Cannot rename l1 to language"),
        ])

    @posix_only("two entries whose names differ only in case exist only on a case-sensitive disk")
    def test_undo_puts_back_a_name_that_another_entry_shares_in_another_case(self):
        self.check([
            ("stock", "12", "HISTORY", {}, "ERROR: Cannot rename h1 to history"),
            ("custom", "1", "HISTORY", {}, "ERROR: Cannot rename ho to history"),
        ])


class InstallFailure(GameTestCase):
    sample = False

    def test_failure_is_never_reported_as_success(self):
        cases = [
            # what is missing, the install's own message on row 3, keys taken
            ("s0.dat", "S0.DAT not found!", 2),
            ("s1.mis", "ERROR: Cannot open s1.mis", 2),
        ]
        for n, (missing, first, taken) in enumerate(cases):
            with self.subTest(missing=missing):
                game = self.path(str(n))
                make_state(game, "custom", LONG_CALLSIGN)
                os.unlink(os.path.join(game, missing))
                r = kestmgr(game, "2" + "9" * FILLERS + "0")
                self.assertEqual(r.status, 0, r.err)
                self.assertEqual(keys_consumed(r), taken)
                self.assertNotIn(INSTALLED.encode(), r.out)
                self.assertIn(NOT_ALL.encode() + b" " * (75 - len(NOT_ALL)) + b"\n", r.out)
                shown = NOT_ALL.encode() + b" " * (75 - len(NOT_ALL)) + b"\n"
                waiting = Screen(r.out[:r.out.index(shown) + len(shown)])
                self.assertEqual(waiting.line(3), first)
                self.assertEqual(waiting.line(4), NOT_ALL)
                self.assertEqual(waiting.cursor, (1, 5))
                # The program's own message goes with its key: a later "Mission(s) installed!" on row 3
                # never stands above it.
                after = after_action(r)
                self.assertEqual([after.line(3), after.line(4)], [first, ""])
                self.assertEqual(r.screen.line(3), status_custom(LONG_CALLSIGN).rstrip())


if __name__ == "__main__":
    unittest.main()
