"""Installing missions from the install list (menu key "2" in Custom selected):
slots, history records, mission files and the two string tables.

Every test lays out its own small game directory, presses "2", answers each
message with one key and leaves with "0", then compares the whole directory
tree byte for byte with what the layouts say it must hold."""

import errno
import os
import re
import struct
import subprocess
import threading
import time
import unittest

import kesttest
from kesttest import GameTestCase, callsign_file, kestmgr, mkgame, snapshot

CALLSIGN = "Maverick"

PLACEHOLDERS = {0, 1, 7, 15, 24, 31, 40, 49, 58}
# The game's mission file names by slot, spelt as the game spells them.
MIS = (
    ["INTRO.mis", "Episode1.mis", "a1.mis", "a1a.mis", "a2a.mis", "a2b.mis", "a3.mis"]
    + ["Episode2.mis", "b1.mis", "b1a.mis", "b2.mis", "b2a.mis", "b3a.mis", "b3b.mis", "b4.mis"]
    + ["Episode3.mis", "c1.mis", "c2a.mis", "c2b.mis", "c2aa.mis", "c2ab.mis", "c2ac.mis", "c3a.mis", "c3b.mis"]
    + ["Episode4.mis", "d1.mis", "d2.mis", "d3.mis", "d4a.mis", "d4b.mis", "d5.mis"]
    + ["Episode5.mis", "E1.mis", "e1a.mis", "e2.mis", "e2a.mis", "e3a.mis", "e3b.mis", "e4a.mis", "e4b.mis"]
    + ["episode6.mis", "f1.mis", "f2.mis", "f3.mis", "f4.mis", "f5a.mis", "f5b.mis", "f6a.mis", "f6b.mis"]
    + ["episode6b.mis", "g1.mis", "g2.mis", "g3.mis", "g4.mis", "g5.mis", "g6.mis", "g7.mis", "g8.mis"]
    + ["episode7.mis", "h1a.mis", "h1b.mis", "h2a.mis", "h2b.mis", "h3.mis", "h4.mis"]
)
assert len(MIS) == 65

RECORD = 7196
# The byte before the template's title area is a plausible title length, so a
# short source mission that borrowed the template's bytes would show it.
_t = bytearray(mkgame.history_template(RECORD + 300, seed=3))
_t[143] = 40
TEMPLATE = bytes(_t)
STOCK_TEMPLATE = mkgame.history_template(RECORD, seed=4)

NAMES_SIZE = 2048   # every fixture table has a fixed size: a table never grows
BRIEFS_SIZE = 8192

OK = b"Mission(s) installed!" + b" " * 54 + b"\n"
FAILED = b"ERROR: Not all missions were installed" + b" " * 37 + b"\n"


def err(text):
    """An error message that blanks the rest of the status row."""
    return text.encode().ljust(78) + b"\n"


def err_reason(text, call, code):
    """An error message with the call that failed and the system's words
    (the host's own under wine), blanking the rest of the status row."""
    words = "" if kesttest.ON_WINE else os.strerror(code)
    return err(f"{text}: {call}: {words}")


def same_error(test, got, want):
    """Under wine the system's words are the host's: only what comes before them is compared."""
    if isinstance(want, str):
        want = err(want)
    if kesttest.ON_WINE and b": " in want:
        head = want[:want.rindex(b": ") + 2]
        test.assertTrue(got.startswith(head) and got.endswith(b"\n"), got)
    else:
        test.assertEqual(got, want)


def cannot_open(name):
    return f"ERROR: Cannot open {name}".encode() + b" " * 48 + b"\n"


def table(count_offset, count_value, entries, size, trailer=b""):
    """A string table of `size` bytes; its zero reserve ends at `trailer`."""
    body = mkgame.string_table(count_offset, count_value, entries, reserve=0)
    assert len(body) + len(trailer) <= size
    return body + bytes(size - len(body) - len(trailer)) + trailer


def names(entries, field=None, size=NAMES_SIZE, trailer=b""):
    return table(66, 68 + len(entries) if field is None else field, entries, size, trailer)


def briefs(entries, field=None, size=BRIEFS_SIZE, trailer=b""):
    return table(70, len(entries) if field is None else field, entries, size, trailer)


def source(k, size=None):
    return mkgame.source_mission(f"Mission number {k}", size or 1500 + 37 * k, seed=k + 3)


def title_of(src):
    """The title bytes a source mission holds: the length is the signed byte at 143."""
    if len(src) < 144:
        return b""
    n = src[143] - 256 if src[143] > 127 else src[143]
    return src[144:144 + max(n, 0)]


def record(slot, title, template=TEMPLATE):
    return template[:40] + struct.pack("<i", slot) + template[44:944] + title + template[944 + len(title):RECORD]


def listing(*lines, end=b"\r\n"):
    return b"".join((l.encode() if isinstance(l, str) else l) + end for l in lines)


def lay_out(root, list_bytes, sources, name_table=None, brief_table=None, template=TEMPLATE):
    """A game directory in the Custom selected state; returns its snapshot."""
    files = {
        "callsign": callsign_file(CALLSIGN),
        "ho/data.wsg": STOCK_TEMPLATE,
        "history/data.wsg": template,
        "language/msnames.eng": names([]) if name_table is None else name_table,
        "language/brief11.eng": briefs([]) if brief_table is None else brief_table,
        "s0.dat": list_bytes,
    }
    files.update({f"s{k}.mis": data for k, data in sources.items()})
    for rel, data in files.items():
        if data is not None:
            mkgame.write(os.path.join(root, rel), data)
    os.makedirs(os.path.join(root, "mission"), exist_ok=True)
    return snapshot(root)


def installed(before, missions, name_table=None, brief_table=None, callsign=CALLSIGN):
    """The tree expected after an install: `missions` maps slot -> source bytes."""
    tree = dict(before)
    for slot, src in missions.items():
        tree[f"mission/{MIS[slot]}"] = src
        tree[f"history/{callsign}"] = None
        tree[f"history/{callsign}/{slot}.wsg"] = record(slot, title_of(src))
    if name_table is not None:
        tree["language/msnames.eng"] = name_table
    if brief_table is not None:
        tree["language/brief11.eng"] = brief_table
    return tree


def install_text(out):
    """What the install printed: the output between the first menu and the
    redrawn status line, cursor placements removed."""
    menu = b"0 - Exit\n\n"
    assert menu in out, out
    text = out.split(menu, 1)[1].split(b"Status: ", 1)[0]
    text = re.sub(rb"\x1b\[[0-9;]*H", b"", text)
    # The program's own closing message is blanked again once its key came.
    return text[:-75] if text.endswith(FAILED + b" " * 75) else text


def first_difference(got, want):
    if got is None or want is None:
        return f"{'directory' if got is None else 'file'} found, {'directory' if want is None else 'file'} expected"
    if len(got) != len(want):
        return f"{len(got)} bytes, {len(want)} expected"
    i = next(i for i in range(len(got)) if got[i] != want[i])
    return f"first difference at offset {i}: {got[i:i + 16]!r}, expected {want[i:i + 16]!r}"


class InstallTestCase(GameTestCase):
    sample = False

    def sub(self, name):
        root = self.path(name)
        os.makedirs(root)
        return root

    def install(self, root, waits=0, closing=OK):
        """Key "2", one key for each of `waits` messages and one after the
        closing message, then "0". Checks the key count and returns the text
        printed before the closing message."""
        r = kestmgr(root, b"2" + b"k" * (waits + 1) + b"0")
        self.assertEqual(r.status, 0, r.err)
        # Two menus: a missing key ends the input early, a spare one makes another pass.
        self.assertEqual(r.out.count(b"0 - Exit\n\n"), 2, "keys waited for")
        text = install_text(r.out)
        if closing is None:
            self.assertTrue(text.endswith(OK) or text.endswith(FAILED), text)
            return text[:-len(OK)]
        self.assertTrue(text.endswith(closing), text)
        return text[:-len(closing)]

    def assertTree(self, root, expected):
        got = snapshot(root)
        self.assertEqual(sorted(got), sorted(expected), "entries of the game directory")
        for rel in sorted(expected):
            if got[rel] != expected[rel]:
                self.fail(f"{rel}: {first_difference(got[rel], expected[rel])}")


class WorkedExamples(InstallTestCase):

    def test_empty_tables_two_names_three_briefing_lines(self):
        before = lay_out(self.game, listing("[NAME]", "Alpha", "Bravo", "[ICIS]", "One", "Two", "Three", "[END]"),
                         {0: source(0), 1: source(1), 2: source(2)})
        self.assertEqual(self.install(self.game), b"")
        self.assertTree(self.game, installed(
            before, {2: source(0), 3: source(1)},
            names([b"q", b"q", b"Alpha", b"Bravo"]),   # count field 72
            briefs([b"One", b"Two", b"Three"])))

    def test_screen_at_the_closing_message(self):
        lay_out(self.game, listing("[NAME]", "Alpha", "[END]"), {0: source(0)})
        r = kestmgr(self.game, b"2")   # input ends while the closing message waits
        self.assertEqual(r.status, 1)
        self.assertEqual(r.screen.raw_line(3), "Mission(s) installed!" + " " * 59)
        self.assertEqual(r.screen.cursor, (1, 4))

    def test_screen_after_a_failure(self):
        lay_out(self.game, listing("[ICIS]", "Hello", "[END]"), {}, brief_table=briefs([], size=82))
        r = kestmgr(self.game, b"2k")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.screen.raw_line(3), "ERROR: No room left in brief11.eng: 6 bytes needed, 0 left".ljust(80))
        self.assertEqual(r.screen.raw_line(4), "ERROR: Not all missions were installed".ljust(80))
        self.assertEqual(r.screen.cursor, (1, 5))

    def test_name_count_7(self):
        entries = [b"q", b"q", b"Two", b"Three", b"Four", b"Five", b"Six"]
        before = lay_out(self.game, listing("[NAME]", "Eight", "[END]"), {0: source(0)},
                         name_table=names(entries, field=75))
        self.assertEqual(self.install(self.game), b"")
        self.assertTree(self.game, installed(
            before, {8: source(0)}, names(entries + [b"q", b"Eight"], field=77)))

    def test_slots_near_the_end(self):
        # (entries already in the table, names listed, slot -> source, entries appended, messages)
        cases = [
            (6, 2, {6: 0, 8: 1}, [b"N0", b"q", b"N1"], b""),
            (57, 2, {57: 0, 59: 1}, [b"N0", b"q", b"N1"], b""),
            (64, 1, {64: 0}, [b"N0"], b""),
            (64, 2, {64: 0}, [b"N0"], err("ERROR: No free mission slot left")),
        ]
        for count, listed, slots, appended, messages in cases:
            with self.subTest(count=count, listed=listed):
                root = self.sub(f"c{count}-{listed}")
                entries = [b"q" if s in PLACEHOLDERS else b"old%d" % s for s in range(count)]
                srcs = {k: source(k) for k in range(listed + 1)}
                before = lay_out(root, listing("[NAME]", *[f"N{k}" for k in range(listed)], "[END]"),
                                 srcs, name_table=names(entries))
                text = self.install(root, waits=1 if messages else 0, closing=FAILED if messages else OK)
                self.assertEqual(text, messages)
                self.assertTree(root, installed(
                    before, {s: srcs[k] for s, k in slots.items()}, names(entries + appended)))

    def test_every_mission_slot_then_no_free_slot(self):
        listed = 57
        srcs = {k: source(k, size=200 + k) for k in range(listed)}
        before = lay_out(self.game, listing("[NAME]", *[f"Name{k}" for k in range(listed)], "[ICIS]", "After", "[END]"),
                         srcs)
        text = self.install(self.game, waits=1, closing=FAILED)
        self.assertEqual(text, err("ERROR: No free mission slot left"))
        mission_slots = [s for s in range(65) if s not in PLACEHOLDERS]
        self.assertEqual(len(mission_slots), 56)
        by_slot = dict(zip(mission_slots, range(56)))
        entries = [b"q" if s in PLACEHOLDERS else b"Name%d" % by_slot[s] for s in range(65)]
        self.assertTree(self.game, installed(
            before, {s: srcs[k] for s, k in by_slot.items()}, names(entries)))  # count field 133
        self.assertEqual(sorted(os.listdir(self.path("mission"))),
                         sorted(MIS[s] for s in mission_slots))

    def test_title_length_bytes(self):
        title = bytes(0x41 + i % 26 for i in range(200))
        cases = [  # bytes 140..143, title bytes taken
            (b"\0\0\0\x05", 5), (b"\0\0\x01\x05", 5), (b"\0\0\0\x7f", 127),
            (b"\0\0\0\x80", 0), (b"\0\0\0\xff", 0), (b"\0\0\0\0", 0), (b"\x7f\xff\xff\x03", 3),
        ]
        for field, taken in cases:
            with self.subTest(field=field.hex()):
                root = self.sub(field.hex())
                src = mkgame.source_mission(title, 3000, length_field=field)
                before = lay_out(root, listing("[NAME]", "T", "[END]"), {0: src})
                self.install(root)
                want = installed(before, {2: src}, names([b"q", b"q", b"T"]))
                want[f"history/{CALLSIGN}/2.wsg"] = record(2, title[:taken])
                self.assertTree(root, want)

    def test_source_missions_too_short_for_their_title(self):
        def short(size, length_byte, seed):
            data = bytearray(mkgame.source_mission("", max(size, 144), seed=seed)[:size])
            if size > 143:
                data[143] = length_byte
            return bytes(data)
        cases = [  # source mission, title expected
            (b"", b""),
            (short(100, 0, 1), b""),
            (short(143, 0, 2), b""),
            (short(144, 5, 3), b""),
            (short(146, 5, 4), short(146, 5, 4)[144:146]),
            (short(150, 127, 5), short(150, 127, 5)[144:150]),
        ]
        for src, title in cases:
            with self.subTest(size=len(src)):
                root = self.sub(f"s{len(src)}")
                before = lay_out(root, listing("[NAME]", "Short", "[END]"), {0: src})
                self.install(root)
                want = installed(before, {2: src}, names([b"q", b"q", b"Short"]))
                want[f"history/{CALLSIGN}/2.wsg"] = record(2, title)
                self.assertTree(root, want)

    def test_source_mission_larger_than_200000_bytes(self):
        big = mkgame.source_mission("Long haul", 700_001, seed=9)
        before = lay_out(self.game, listing("[NAME]", "Long", "Next", "[END]"), {0: big, 1: source(1)})
        self.install(self.game)
        self.assertTree(self.game, installed(
            before, {2: big, 3: source(1)}, names([b"q", b"q", b"Long", b"Next"])))
        self.assertEqual(self.get(f"history/{CALLSIGN}/2.wsg")[944:953], b"Long haul")


class InstallList(InstallTestCase):

    def test_list_shapes(self):
        a600, b498, c499 = b"a" * 600, b"b" * 498, b"c" * 499
        cases = [  # name, list, names installed, briefing entries
            ("end first", b"[END]\r\n[NAME]\r\nAlpha\r\n[ICIS]\r\nx\r\n", [], []),
            ("no end, no line end", b"[NAME]\r\nAlpha\r\n[ICIS]\r\nLast words", [b"Alpha"], [b"Last words"]),
            ("no end, LF lines", b"[ICIS]\nOne\n[NAME]\nAlpha\n", [b"Alpha"], [b"One"]),
            ("end as last bytes", b"[NAME]\nAlpha\n[END]", [b"Alpha"], []),
            ("headers exact", b"stray\r\n[NAME]x\r\n[ICIS]\r\n[name]\r\n [ICIS]\r\n[END] \r\n[icis]\r\n"
                              b"mid\0dle\r\nafter\rdropped\r\n\r\n[NAME]\r\n\r\nAlpha\r\n[ICIS]\r\nlast\r\n"
                              b"[NAME]\r\nBravo\r\n[END]\r\n[NAME]\r\nNever\r\n",
             [b"", b"Alpha", b"Bravo"],
             [b"[name]", b" [ICIS]", b"[END] ", b"[icis]", b"mid", b"after", b"", b"last"]),
            ("499-byte reads", b"[ICIS]\n" + a600 + b"\n" + b498 + b"\r\n" + c499 + b"\n[END]\n",
             [], [a600[:499], a600[499:], b498, b"", c499, b""]),
        ]
        for name, list_bytes, installs, briefing in cases:
            with self.subTest(name):
                root = self.sub(name.replace(" ", "-"))
                srcs = {k: source(k) for k in range(4)}
                before = lay_out(root, list_bytes, srcs)
                self.install(root)
                slots = [s for s in range(65) if s not in PLACEHOLDERS][:len(installs)]
                entries = [b"q", b"q"] + installs if installs else []
                self.assertTree(root, installed(
                    before, {s: srcs[k] for k, s in enumerate(slots)}, names(entries), briefs(briefing)))

    def test_read_only_list_is_read(self):
        before = lay_out(self.game, listing("[ICIS]", "Read me", "[END]"), {})
        os.chmod(self.path("s0.dat"), 0o444)
        self.install(self.game)
        self.assertTree(self.game, installed(before, {}, brief_table=briefs([b"Read me"])))

    def test_missing_list(self):
        before = lay_out(self.game, None, {0: source(0)})
        text = self.install(self.game, waits=1, closing=FAILED)
        self.assertEqual(text, b"\aS0.DAT not found!" + b" " * 55 + b"\n")
        self.assertTree(self.game, before)

    def test_missing_source_missions(self):
        # The slot stays free for the next name, which comes from the next source file.
        with self.subTest("second of four missing"):
            root = self.sub("a")
            srcs = {0: source(0), 2: source(2)}
            before = lay_out(root, listing("[NAME]", "A", "B", "C", "D", "[ICIS]", "Brief", "[END]"), srcs)
            text = self.install(root, waits=2, closing=FAILED)
            self.assertEqual(text, cannot_open("s1.mis") + cannot_open("s3.mis"))
            self.assertTree(root, installed(
                before, {2: srcs[0], 3: srcs[2]}, names([b"q", b"q", b"A", b"C"]), briefs([b"Brief"])))
        with self.subTest("first missing after a placeholder"):
            root = self.sub("b")
            entries = [b"q", b"q", b"m2", b"m3", b"m4", b"m5", b"m6"]
            srcs = {1: source(1)}
            before = lay_out(root, listing("[NAME]", "A", "B", "[END]"), srcs, name_table=names(entries))
            text = self.install(root, waits=1, closing=FAILED)
            self.assertEqual(text, cannot_open("s0.mis"))
            self.assertTree(root, installed(before, {8: srcs[1]}, names(entries + [b"q", b"B"])))

    def test_upper_case_names_on_disk(self):
        old_record, old_mission = b"old record" * 10, b"old mission" * 10
        files = {
            "CALLSIGN": callsign_file(CALLSIGN),
            "HO/DATA.WSG": STOCK_TEMPLATE,
            "History/DATA.WSG": TEMPLATE,
            "History/MAVERICK/2.WSG": old_record,
            "MISSION/A1.MIS": old_mission,
            "LANGUAGE/MSNAMES.ENG": names([]),
            "LANGUAGE/Brief11.Eng": briefs([]),
            "S0.DAT": listing("[NAME]", "Alpha", "Bravo", "[ICIS]", "Hi", "[END]"),
            "S0.MIS": source(0),
            "s1.MIS": source(1),
        }
        for rel, data in files.items():
            self.put(rel, data)
        before = snapshot(self.game)
        self.install(self.game)
        want = dict(before)
        want.update({
            "History/MAVERICK/2.WSG": record(2, title_of(source(0))),
            "History/MAVERICK/3.wsg": record(3, title_of(source(1))),
            "MISSION/A1.MIS": source(0),
            "MISSION/a1a.mis": source(1),
            "LANGUAGE/MSNAMES.ENG": names([b"q", b"q", b"Alpha", b"Bravo"]),
            "LANGUAGE/Brief11.Eng": briefs([b"Hi"]),
        })
        self.assertTree(self.game, want)


class Tables(InstallTestCase):

    def test_room_in_the_tables(self):
        # The reserve must hold the placeholders, the text and a terminator; it
        # ends at the first non-zero byte after the append position.
        need_names = 2 + 2 + len(b"Alpha") + 1
        need_brief = len(b"Hello") + 1
        cases = [  # name, name table, brief table, table after (which, bytes) or None
            ("names exact", names([], size=78 + need_names), None, names([b"q", b"q", b"Alpha"], size=78 + need_names)),
            ("names one short", names([], size=77 + need_names), None, None),
            ("names trailer", names([], size=78 + need_names + 3, trailer=b"\xff\xff\xff"), None,
             names([b"q", b"q", b"Alpha"], size=78 + need_names + 3, trailer=b"\xff\xff\xff")),
            ("names trailer one short", names([], size=77 + need_names + 3, trailer=b"\x01\x02\x03"), None, None),
            ("brief exact", None, briefs([], size=82 + need_brief), briefs([b"Hello"], size=82 + need_brief)),
            ("brief one short", None, briefs([], size=81 + need_brief), None),
            ("brief trailer one short", None, briefs([b"x"], size=84 + need_brief, trailer=b"\x07"), None),
        ]
        for name, name_table, brief_table, after in cases:
            with self.subTest(name):
                root = self.sub(name.replace(" ", "-"))
                section = "[NAME]" if name.startswith("names") else "[ICIS]"
                line = "Alpha" if section == "[NAME]" else "Hello"
                before = lay_out(root, listing(section, line, "[END]"), {0: source(0)},
                                 name_table=name_table, brief_table=brief_table)
                table_file = "msnames.eng" if section == "[NAME]" else "brief11.eng"
                if after is None:
                    text = self.install(root, waits=1, closing=FAILED)
                    need = need_names if section == "[NAME]" else need_brief
                    self.assertEqual(text, err(f"ERROR: No room left in {table_file}: {need} bytes needed, {need - 1} left"))
                    self.assertTree(root, before)
                else:
                    self.assertEqual(self.install(root), b"")
                    if section == "[NAME]":
                        self.assertTree(root, installed(before, {2: source(0)}, name_table=after))
                    else:
                        self.assertTree(root, installed(before, {}, brief_table=after))

    def test_earlier_lines_stay_when_a_table_is_full(self):
        size = 82 + len(b"Hello") + 1 + len(b"World")   # no room for World's terminator
        before = lay_out(self.game, listing("[ICIS]", "Hello", "World", "[NAME]", "Alpha", "[END]"), {0: source(0)},
                         brief_table=briefs([], size=size))
        text = self.install(self.game, waits=1, closing=FAILED)
        self.assertEqual(text, err("ERROR: No room left in brief11.eng: 6 bytes needed, 5 left"))
        self.assertTree(self.game, installed(before, {}, brief_table=briefs([b"Hello"], size=size)))

    def test_damaged_tables(self):
        cases = [  # name, name table, brief table, message
            ("names no count field", names([])[:69], None, "ERROR: msnames.eng is damaged"),
            ("names count past the end", names([b"q", b"q", b"x"], field=68 + 4, size=78 + 6), None,
             "ERROR: msnames.eng is damaged"),
            ("brief no count field", None, briefs([])[:73], "ERROR: brief11.eng is damaged"),
            ("brief count past the end", None, briefs([b"a", b"b"], field=3, size=82 + 4), "ERROR: brief11.eng is damaged"),
            ("name count -1", names([], field=67), None, "ERROR: No free mission slot left"),
            ("name count 65", names([], field=133), None, "ERROR: No free mission slot left"),
            # The lowest field there is: less 68 it leaves the 32-bit range.
            ("name count field 0x80000000", names([], field=-2**31), None, "ERROR: No free mission slot left"),
        ]
        for name, name_table, brief_table, message in cases:
            with self.subTest(name):
                root = self.sub(name.replace(" ", "-"))
                before = lay_out(root, listing("[ICIS]" if name.startswith("brief") else "[NAME]", "Line",
                                               "[NAME]", "After", "[ICIS]", "After", "[END]"),
                                 {0: source(0), 1: source(1)}, name_table=name_table, brief_table=brief_table)
                text = self.install(root, waits=1, closing=FAILED)
                same_error(self, text, message)
                self.assertTree(root, before)

    def test_table_that_cannot_be_opened(self):
        cases = [("msnames.eng", "[NAME]", "Alpha", "[ICIS]"), ("brief11.eng", "[ICIS]", "Hello", "[NAME]")]
        for missing, first, line, second in cases:
            with self.subTest(missing):
                root = self.sub(missing)
                before = lay_out(root, listing(first, line, second, "Other", "[END]"), {0: source(0)})
                os.remove(os.path.join(root, "language", missing))
                del before[f"language/{missing}"]
                text = self.install(root, waits=1, closing=FAILED)
                self.assertEqual(text, cannot_open(missing))
                self.assertTree(root, before)


class WriteFailures(InstallTestCase):

    def test_blocked_paths_stop_the_install(self):
        # A directory where a file goes, or a file where a directory goes.
        cases = [  # name, setup, message, first name installed
            ("mission missing", lambda r: os.rmdir(os.path.join(r, "mission")),
             err_reason(kesttest.hp("ERROR: Cannot write mission\\a1.mis"), "create", errno.ENOENT), False),
            ("mission file is a directory", lambda r: os.makedirs(os.path.join(r, "mission", "a1a.mis")),
             err_reason(kesttest.hp("ERROR: Cannot replace mission\\a1a.mis"), "access", errno.EISDIR), True),
            ("upper-case mission file is a directory",
             lambda r: (os.rename(os.path.join(r, "mission"), os.path.join(r, "MISSION")),
                        os.makedirs(os.path.join(r, "MISSION", "A1A.MIS"))),
             err_reason(kesttest.hp("ERROR: Cannot replace MISSION\\A1A.MIS"), "access", errno.EISDIR), True),
            ("callsign directory is a file", lambda r: mkgame.write(os.path.join(r, "history", CALLSIGN), b"x"),
             err_reason(kesttest.hp(f"ERROR: Cannot create history\\{CALLSIGN}"), "mkdir", errno.EEXIST), False),
        ]
        for name, setup, message, first in cases:
            with self.subTest(name):
                root = self.sub(name.replace(" ", "-"))
                lay_out(root, listing("[NAME]", "Alpha", "Bravo", "[ICIS]", "Hello", "[END]"),
                        {0: source(0), 1: source(1)})
                setup(root)
                before = snapshot(root)
                text = self.install(root, waits=1, closing=FAILED)
                same_error(self, text, message)
                mission_dir = "MISSION" if "upper" in name else "mission"
                if first:
                    want = installed(before, {2: source(0)}, names([b"q", b"q", b"Alpha"]))
                    want[f"{mission_dir}/a1.mis"] = want.pop("mission/a1.mis")
                else:
                    want = dict(before)
                    # An empty callsign directory may be left; it holds nothing.
                    if f"history/{CALLSIGN}" not in want and f"history/{CALLSIGN}" in snapshot(root):
                        want[f"history/{CALLSIGN}"] = None
                self.assertTree(root, want)

    def test_record_that_cannot_be_written_leaves_no_mission_file(self):
        before = lay_out(self.game, listing("[NAME]", "Alpha", "Bravo", "[END]"), {0: source(0), 1: source(1)})
        os.makedirs(self.path("history", CALLSIGN, "3.wsg"))
        before.update({f"history/{CALLSIGN}": None, f"history/{CALLSIGN}/3.wsg": None})
        text = self.install(self.game, waits=1, closing=FAILED)
        same_error(self, text, err_reason(kesttest.hp(f"ERROR: Cannot replace history\\{CALLSIGN}\\3.wsg"), "access", errno.EISDIR))
        self.assertTree(self.game, installed(before, {2: source(0)}, names([b"q", b"q", b"Alpha"])))

    def test_a_run_ended_at_a_message_leaves_none_of_the_press(self):
        """The press is one step: the run ending while a message waits (the
        window closed) is a run cut short, and nothing of the press stays;
        the next run sees the directory as before, and the same press then
        installs what it installed line by line."""
        before = lay_out(self.game, listing("[ICIS]", "Hello", "[NAME]", "Alpha", "Bravo", "[END]"), {0: source(0)})
        r = kestmgr(self.game, b"2")   # input ends at the message for the missing s1.mis
        self.assertEqual(r.status, 1)
        self.assertEqual(install_text(r.out), cannot_open("s1.mis"))
        kestmgr(self.game, b"0")  # the menu's start puts the journal in order
        self.assertTree(self.game, before)
        r = kestmgr(self.game, b"2 k0")
        self.assertTree(self.game, installed(before, {2: source(0)}, names([b"q", b"q", b"Alpha"]), briefs([b"Hello"])))


class LiveSession:
    """kestmgr on pipes, so that the test can act while a message waits for its key."""

    def __init__(self, cwd):
        self.proc = subprocess.Popen(kesttest.command(kesttest.KESTMGR), cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            with self.cond:
                self.out += chunk
                self.cond.notify_all()
            if not chunk:
                return

    def wait_for(self, text, times=1, timeout=20):
        """Output is flushed when a key is awaited: once `text` shows, the program waits."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.out.count(text) < times:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{text!r} x{times} never shown: {self.out[-300:]!r}")
                self.cond.wait(left)

    def key(self, k):
        self.proc.stdin.write(k)
        self.proc.stdin.flush()

    def finish(self, timeout=20):
        self.proc.stdin.close()
        status = self.proc.wait(timeout)
        self.reader.join(timeout)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status


class HistoryTemplate(InstallTestCase):

    def test_template_retried_until_usable(self):
        cases = [("missing", None, b"ERROR: Cannot open data.wsg\n"),
                 ("too short", TEMPLATE[:RECORD - 1], b"ERROR: data.wsg is too short\n")]
        for name, bad, message in cases:
            with self.subTest(name):
                root = self.sub(name.replace(" ", "-"))
                before = lay_out(root, listing("[NAME]", "Alpha", "[END]"), {0: source(0)}, template=bad)
                s = LiveSession(root)
                try:
                    s.key(b"2")
                    s.wait_for(message)
                    s.key(b"k")   # still unusable: asked again
                    s.wait_for(message, times=2)
                    mkgame.write(os.path.join(root, "history", "data.wsg"), TEMPLATE)
                    s.key(b"k")
                    s.wait_for(OK)
                    s.key(b"k0")
                finally:
                    status = s.finish()
                self.assertEqual(status, 0)
                self.assertEqual(install_text(s.out), message * 2 + OK)
                before.update({"history": None, "history/data.wsg": TEMPLATE})
                self.assertTree(root, installed(before, {2: source(0)}, names([b"q", b"q", b"Alpha"])))

    def test_input_ends_while_the_template_is_missing(self):
        lay_out(self.game, listing("[NAME]", "Alpha", "[END]"), {0: source(0)}, template=None)
        r = kestmgr(self.game, b"2kk")
        self.assertEqual(r.status, 1)
        self.assertEqual(install_text(r.out), b"ERROR: Cannot open data.wsg\n" * 3)
        # Row 3 keeps the tail of the status line: the message has no trailing spaces.
        status_line = f"Status: Custom Missions selected | Callsign: {CALLSIGN}"
        self.assertEqual(r.screen.line(3), "ERROR: Cannot open data.wsg" + status_line[27:])
        self.assertFalse(os.path.exists(self.path("mission", "a1.mis")))


if __name__ == "__main__":
    unittest.main()
