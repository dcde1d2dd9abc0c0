"""Fixtures and checks shared by the fault and crash tests.

A run of kestmgr or vesk under the preloaded fault injector (faultinject.c)
either ends in a complete, correct result or reports a failure, and in
either case leaves every file the earlier one or the complete new one.
"""

import atexit
import functools
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from kesttest import KESTMGR, VESK, Screen, mkgame, read, scratch, snapshot

KINDS = [("open", "EACCES"), ("read", "EIO"), ("write", "ENOSPC"), ("write", "EIO"),
         ("rename", "EIO"), ("rename", "ENOSPC")]

# Keys for an install: "2", then enough keys for every message a failure may
# wait on (spare ones only redraw the menu), then "0".
INSTALL_KEYS = b"2" + b"x" * 12 + b"0"

# The temporary files of the whole-file replacement: ".<name>.kst~XXXXXX".
TEMP_TAG = ".kst~"
TEMP_NAME = re.compile(r"^\..+\.kst~[A-Za-z0-9]{6}$")

NAMES = ["Alpha Run", "Bravo Sweep", "Charlie Deep"]
BRIEFINGS = ["Three missions for the reliability tests.", "Fly them in order.", "Good luck."]

# The spelling of every entry, as the game directory has it on disk.
LOWER = dict(history="history", ho="ho", mission="mission", language="language", names="msnames.eng",
             briefs="brief11.eng", template="data.wsg", callsign="callsign", list="s0.dat", mis="s{}.mis",
             a1="a1.mis", record="2.wsg")
UPPER = dict(history="HISTORY", ho="HO", mission="MISSION", language="LANGUAGE", names="MSNAMES.ENG",
             briefs="BRIEF11.ENG", template="DATA.WSG", callsign="CALLSIGN", list="S0.DAT", mis="S{}.MIS",
             a1="A1.MIS", record="2.WSG")

CALLSIGN = "Mav"
NAME_TABLE = (66, 68)   # count field offset, bias
BRIEF_TABLE = (70, 0)


@functools.lru_cache(maxsize=None)
def shim():
    """The fault injector: the build's, or one compiled here when the build has none."""
    path = os.environ.get("FAULTINJECT")
    if path and os.path.exists(path):
        return path
    if KESTMGR:
        guess = os.path.join(os.path.dirname(os.path.dirname(KESTMGR)), "tests", "libfaultinject.so")
        if os.path.exists(guess):
            return guess
    # Kept for the life of the test process: TemporaryDirectory would go too soon.
    where = tempfile.mkdtemp(prefix="kest-shim-")
    atexit.register(shutil.rmtree, where, True)
    out = os.path.join(where, "libfaultinject.so")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "faultinject.c")
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", out, source, "-ldl"], check=True)
    return out


def make_install_game(root, spelling=LOWER):
    """A game directory in the Custom selected state with empty tables, an
    earlier mission file in slot 2's file and an earlier history record of
    slot 2, three source missions and an install list of three names and
    three briefing lines."""
    s = spelling
    j = lambda *p: os.path.join(root, *p)
    mkgame.write(j(s["ho"], s["template"]), mkgame.history_template(seed=3))
    mkgame.write(j(s["history"], s["template"]), mkgame.history_template(seed=4))
    mkgame.write(j(s["history"], CALLSIGN, s["record"]), b"earlier record" * 10)
    mkgame.write(j(s["mission"], s["a1"]), b"earlier mission" * 10)
    mkgame.write(j(s["language"], s["names"]), mkgame.name_table(reserve=512))
    mkgame.write(j(s["language"], s["briefs"]), mkgame.brief_table(reserve=512))
    mkgame.write(j(s["callsign"]), CALLSIGN.encode() + b"\0" + b"\x55" * (19 - len(CALLSIGN)))
    for n, title in enumerate(NAMES):
        mkgame.write(j(s["mis"].format(n)), mkgame.source_mission(title, 1500 + 700 * n, seed=n + 11))
    mkgame.write(j(s["list"]), mkgame.install_list(NAMES, BRIEFINGS))


PACK_NAMES = [f"Pack mission {k}" for k in range(6)]


def make_pack(root):
    """A mission pack as a folder: an install list of six missions and two
    briefing lines, and the six source missions."""
    for n, title in enumerate(PACK_NAMES):
        mkgame.write(os.path.join(root, f"s{n}.mis"), mkgame.source_mission(title, 900 + 500 * n, seed=n + 31))
    mkgame.write(os.path.join(root, "s0.dat"), mkgame.install_list(PACK_NAMES, ["A pack of six.", "In one step."]))


def make_vesk_game(root, spelling=LOWER):
    """A flag list of several names, the CRC table and an earlier vesk.bin,
    spelt in lower case or, with UPPER, as DOS shows them."""
    case = str.upper if spelling is UPPER else str.lower
    names = b"".join(b"@flag_%d_%s@\r\n" % (n, b"x" * n) for n in range(12))
    mkgame.write(os.path.join(root, case("vesk.txt")), b"Flags:\r\n" + names + b"end\r\n")
    mkgame.write(os.path.join(root, case("table.ktn")), mkgame.crc_table())
    mkgame.write(os.path.join(root, case("vesk.bin")), b"VESK\0\0\0\0earlier")


def to_stock(root, spelling=LOWER):
    """Parks the custom set of a make_install_game directory: the stock set is active."""
    s = spelling
    for active, parked in ((s["history"], "h1"), (s["ho"], s["history"]), (s["mission"], "m1"),
                           (s["language"], "l1")):
        os.rename(os.path.join(root, active), os.path.join(root, parked if spelling is LOWER else parked.upper()))


def run(program, cwd, keys=b"", fault=None, report=None):
    """Runs a program (or a command line, as a list), under the fault injector when `fault` is a dict of
    FAULT_* settings. Returns (status, stdout, stderr, fired), where fired is
    the injector's "fired <kind> <N> <path>" line, or "" when no fault hit."""
    env = dict(os.environ)
    if fault:
        env.update(fault)
        env["LD_PRELOAD"] = shim()
        env["FAULT_REPORT"] = report
        # A sanitizer build only warns that the injector was loaded ahead of its runtime.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
        if os.path.exists(report):
            os.remove(report)
    argv = list(program) if isinstance(program, (list, tuple)) else [program]
    proc = subprocess.run(argv, cwd=cwd, input=keys, capture_output=True, timeout=60, env=env)
    fired = ""
    if fault and os.path.exists(report):
        fired = "".join(l for l in read(report).decode(errors="replace").splitlines(True) if l.startswith("fired"))
    fired = fired.strip()
    return proc.returncode, proc.stdout, proc.stderr.decode(errors="replace"), fired


def entries(table, where):
    """The counted entries of a string table and whether the count agrees
    with them: every counted entry ends before the end of the file and only
    zero bytes follow the last one."""
    offset, bias = where
    count = struct.unpack_from("<i", table, offset)[0] - bias
    pos, out = offset + 12, []
    for _ in range(count):
        end = table.find(b"\0", pos)
        if end < 0:
            return out, False
        out.append(table[pos:end])
        pos = end + 1
    return out, count >= 0 and not any(table[pos:])


def case_twins(state):
    """Entries that differ from another entry of their directory only in case."""
    seen, twins = {}, []
    for p in sorted(state):
        key = p.lower()
        if key in seen:
            twins.append((seen[key], p))
        seen[key] = p
    return twins


def temp_files(state):
    return sorted(p for p in state if TEMP_NAME.match(os.path.basename(p)))


def table_paths(s):
    return {os.path.join(s["language"], s["names"]): NAME_TABLE,
            os.path.join(s["language"], s["briefs"]): BRIEF_TABLE}


def same(test, got, want, message):
    """Byte-for-byte equality without dumping kilobytes of bytes on a mismatch."""
    if got != want:
        test.fail(f"{message} ({len(got) if got is not None else 'absent'} bytes, "
                  f"expected {len(want) if want is not None else 'absent'})")


def check_install_state(test, state, before, ref, s, allow_temps=False, why=""):
    """Every file is the earlier one or the complete new one; each table is
    consistent, its length unchanged, its entries a prefix of the complete
    install's; no temporary file is left (unless a kill may have left one)."""
    temps = temp_files(state)
    if not allow_temps:
        test.assertEqual(temps, [], f"temporary files left {why}")
    tables = table_paths(s)
    for path in sorted(set(state) | set(before)):
        if path in temps:
            continue
        got = state.get(path)
        if path in tables:
            test.assertIsNotNone(got, f"{path} is gone {why}")
            test.assertEqual(len(got), len(before[path]), f"{path} changed its length {why}")
            have, sound = entries(got, tables[path])
            want, _ = entries(ref[path], tables[path])
            test.assertTrue(sound, f"{path}: count field disagrees with its entries {why}")
            test.assertEqual(have, want[:len(have)], f"{path}: entries are not the install's {why}")
            # Only the count field and the reserve may change: the fixture's
            # tables start empty, so everything before the first entry but
            # the count field stays.
            off = tables[path][0]
            same(test, got[:off] + got[off + 4:off + 12], before[path][:off] + before[path][off + 4:off + 12],
                 f"{path}: bytes outside the count field and the reserve changed {why}")
        elif path == s["callsign"] and got != before.get(path):
            # A callsign file that could not be opened is asked for again.
            test.assertTrue(got is not None and len(got) == 20 and b"\0" in got, f"callsign file broken {why}")
        elif got not in (before.get(path), ref.get(path)):
            test.fail(f"{path} is neither the earlier nor the complete new file {why}")


class Refs:
    """The complete result of the install, and of the install with one
    source mission file that cannot be opened (which the manager reports and
    passes over: the next name takes the same slot from the next file)."""

    def __init__(self, test, fx, spelling):
        self.by_missing = {}
        for missing in [None] + list(range(len(NAMES))):
            game = fx.copy()
            if missing is not None:
                os.remove(os.path.join(game, spelling["mis"].format(missing)))
            status, out, err, _ = run(KESTMGR, game, INSTALL_KEYS)
            if missing is None:
                test.assertTrue(status == 0 and b"Mission(s) installed!" in out, "the undisturbed install must succeed")
            self.by_missing[missing] = snapshot(game)
            fx.drop(game)
        self.full = self.by_missing[None]

    def expected(self, out):
        """The result to compare with, from the failures the output reports."""
        m = re.search(rb"ERROR: Cannot open s(\d+)\.mis", out, re.I)
        return self.by_missing[int(m.group(1))] if m else self.full


def install_outcome(status, out, err):
    """The output as text, whether success was reported, whether a failure was.
    The menu redraws over row 3, so the whole output is searched, not the last screen."""
    text = out.decode(errors="replace")
    return text, "Mission(s) installed!" in text, "ERROR: " in text or status != 0


def fault_points(fx, program, keys, kinds, action="fail"):
    """Runs `program` in a fresh copy of the fixture with the Nth call of each
    kind failing (or killed, with action "kill"), for N = 1, 2, ... until a
    run meets no such call. Yields (game, why, status, out, err, fired) for
    every run, the last of each kind with `fired` empty; the copy is removed
    once the caller is done with it."""
    report = os.path.join(fx.tmp, "fault-report")
    for kind, errno in kinds:
        n = 0
        while True:
            n += 1
            game = fx.copy()
            fault = dict(FAULT_KIND=kind, FAULT_AT=str(n), FAULT_ERRNO=errno, FAULT_ACTION=action)
            status, out, err, fired = run(program, game, keys, fault, report)
            why = f"({action} at {kind} call {n}, {errno}: {fired or 'not reached'})"
            yield game, why, status, out, err, fired
            fx.drop(game)
            if not fired:
                break


def sweep_dir(prefix):
    """A temporary directory for a sweep, in scratch()."""
    return tempfile.TemporaryDirectory(prefix=prefix, dir=scratch())


def _signature(root):
    """What a run could change in a file in place: its mode, size, time of
    change and bytes, by path."""
    out = {}
    for dirpath, _, filenames in os.walk(root):
        for f in filenames:
            p = os.path.join(dirpath, f)
            st = os.lstat(p)
            out[os.path.relpath(p, root)] = (st.st_mode, st.st_size, st.st_mtime_ns, read(p))
    return out


class LinkedCopies:
    """Copies of a directory made by hard links: the directories are new,
    the files the original's. That holds only while the programs never write
    into or change the mode of an existing file, but replace it by a rename
    (and remove it by unlinking), so check() compares the original with what
    it was, and a copy that wrote into a file it shares fails the test."""

    def __init__(self, original):
        self.original = original
        self.was = _signature(original)

    def copy(self, game):
        shutil.copytree(self.original, game, symlinks=True, copy_function=os.link)
        return game

    def check(self, why=""):
        if _signature(self.original) != self.was:
            raise AssertionError(f"a run wrote into a file it shares with the original instead of replacing it {why}")


class Fixture:
    """A pristine game directory, its complete result, and fresh copies of it
    (by hard links, see LinkedCopies)."""

    def __init__(self, tmp, maker, spelling=None):
        self.tmp = tmp
        self.pristine = os.path.join(tmp, "pristine")
        os.makedirs(self.pristine)
        maker(self.pristine, spelling) if spelling else maker(self.pristine)
        self.before = snapshot(self.pristine)
        self.links = LinkedCopies(self.pristine)
        self.serial = 0

    def copy(self):
        self.serial += 1
        return self.links.copy(os.path.join(self.tmp, f"run{self.serial}"))

    def drop(self, game):
        shutil.rmtree(game, ignore_errors=True)
        self.links.check(f"(in {game})")


def log(text):
    print(text, file=sys.stderr, flush=True)
