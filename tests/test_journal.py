"""The journal never destroys what the player has: an undo that cannot be
finished changes nothing and locks nothing, paths are found whatever the
spelling a switch left, any install list takes bounded work, a file changed
since its install is never thrown away, a crafted journal touches nothing
outside what an install writes, and a stored callsign is kept as it is.

Each case asserts the outcome on disk (old or new, file kept, nothing
touched) and that the next command still works, not the wording alone."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib

import faultkit as fk
import kesttest
from kesttest import KESTMGR, mkgame, snapshot

JNL = kesttest.JOURNAL


def kestmgr(game, *args):
    proc = subprocess.run(kesttest.command(KESTMGR) + list(args), cwd=game, capture_output=True, timeout=120)
    return proc.returncode, proc.stderr.decode(errors="replace"), proc.stdout


def tree(game, fold=False):
    """Everything below game, the journal included; paths case-folded when `fold`."""
    t = snapshot(game, journal=True)
    return {p.lower(): v for p, v in t.items()} if fold else t


def index(game, entry="000001"):
    return kesttest.read(os.path.join(game, JNL, entry, "index")).decode()


class Case(unittest.TestCase):

    sweep = False  # a sweep's directories go where fk.sweep_dir makes them

    def setUp(self):
        self._tmp = fk.sweep_dir("kest-jnl-") if self.sweep else tempfile.TemporaryDirectory(prefix="kest-jnl-")
        self.tmp = self._tmp.name
        self.game = os.path.join(self.tmp, "game")

    def tearDown(self):
        for dirpath, dirnames, filenames in os.walk(self.tmp):
            for n in dirnames + filenames:
                p = os.path.join(dirpath, n)
                if not os.path.islink(p):
                    os.chmod(p, 0o755)
        self._tmp.cleanup()

    def p(self, *parts):
        return os.path.join(self.game, *parts)

    def installed(self, spelling=fk.LOWER):
        """A custom-set game directory, and its tree before and after one install."""
        fk.make_install_game(self.game, spelling)
        before = tree(self.game)
        status, err, _ = kestmgr(self.game, "install")
        self.assertEqual(status, 0, err)
        return before, tree(self.game)

    def assert_other_commands_work(self):
        for args in (["status"], ["list"], ["switch", "stock"], ["switch", "custom"]):
            status, err, _ = kestmgr(self.game, *args)
            self.assertEqual(status, 0, f"{args}: {err}")
            self.assertNotIn("Uncertain", err)


class UndoChecksFirst(Case):

    def test_unwritable_file_stops_undo_before_any_change(self):
        """A table, a mission file or a record that cannot be written: undo
        changes nothing, says which file, leaves nothing pending; the other
        commands work, and once the file can be written undo finishes."""
        for rel in (("language", "msnames.eng"), ("language", "brief11.eng"), ("mission", "a2a.mis"),
                    ("history", fk.CALLSIGN, "2.wsg")):
            with self.subTest(file="/".join(rel)):
                self.setUp()
                before, after = self.installed()
                os.chmod(self.p(*rel), 0o444)
                status, err, _ = kestmgr(self.game, "undo")
                self.assertEqual(status, 1)
                self.assertIn(kesttest.SEP.join(rel), err)
                self.assertIn("ERROR: Nothing was undone", err)
                self.assertNotIn("finishes it", err)
                self.assertEqual(tree(self.game), after)
                self.assertIn("state closed", index(self.game))
                self.assert_other_commands_work()
                os.chmod(self.p(*rel), 0o644)
                status, err, _ = kestmgr(self.game, "undo")
                self.assertEqual(status, 0, err)
                self.assertEqual(tree(self.game), before)
                self.tearDown()

    def test_unreadable_kept_copy_stops_undo(self):
        before, after = self.installed()
        os.remove(self.p(JNL, "000001", "k0"))
        after = tree(self.game)
        status, err, _ = kestmgr(self.game, "undo")
        self.assertEqual(status, 1)
        self.assertIn(kesttest.hp("kestmgr.jnl\\000001\\k0"), err)
        self.assertEqual(tree(self.game), after)
        self.assert_other_commands_work()


class Respelt(unittest.TestCase):

    def test_undo_after_switches_respelt_the_directories(self):
        """Directories in upper case as DOS writes them; two switches leave
        them in lower case; undo still finds every file. Also with only one
        directory in upper case."""
        cases = {"all upper": fk.UPPER, "language only": dict(fk.LOWER, language="LANGUAGE"),
                 "mission only": dict(fk.LOWER, mission="MISSION")}
        for what, spelling in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="kest-jnl-") as tmp:
                game = os.path.join(tmp, "game")
                fk.make_install_game(game, spelling)
                before = tree(game, fold=True)
                self.assertEqual(kestmgr(game, "install")[0], 0)
                for to in ("stock", "custom"):
                    self.assertEqual(kestmgr(game, "switch", to)[0], 0)
                self.assertTrue(os.path.isdir(os.path.join(game, "language")))
                status, err, _ = kestmgr(game, "undo")
                self.assertEqual(status, 0, err)
                self.assertEqual(tree(game, fold=True), before)
                self.assertEqual(kestmgr(game, "install")[0], 0)


class BoundedLists(Case):
    """Lists whose names can never install: the check before the install
    stops at the first missing source, quickly, and nothing is changed."""

    LINES = 160_000

    def check(self, pack_args):
        fk.make_install_game(self.game)
        before = tree(self.game)
        start = time.monotonic()
        status, err, _ = kestmgr(self.game, "install", *pack_args)
        fk.log(f"install of a {self.LINES}-line list {pack_args}: {time.monotonic() - start:.3f} s")
        self.assertEqual(status, 1)
        self.assertEqual(err.count(" lacks s0.mis, which its s0.dat needs for mission 1"), 1, err[:500])
        self.assertEqual(tree(self.game), before)
        self.assert_other_commands_work()

    def pack_dir(self, body):
        pack = os.path.join(self.tmp, "pack")
        mkgame.write(os.path.join(pack, "s0.dat"), body)
        return pack

    def test_empty_lines(self):
        self.check([self.pack_dir(b"[NAME]\n" + b"\n" * self.LINES)])

    def test_names_without_sources(self):
        self.check([self.pack_dir(b"[NAME]\n" + b"".join(b"N%d\n" % n for n in range(self.LINES)))])

    @unittest.skipUnless(os.environ.get("KEST_ARCHIVES"), "kestmgr built without archive support")
    def test_zip_of_empty_lines(self):
        z = os.path.join(self.tmp, "pack.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as f:
            f.writestr("s0.dat", b"[NAME]\n" + b"\n" * self.LINES)
        self.assertLess(os.path.getsize(z), 1000)
        self.check([z])

    def test_sources_then_a_gap(self):
        """Two sources, then thousands of names: refused whole at the first
        missing source, nothing installed."""
        fk.make_install_game(self.game)
        os.remove(self.p("s2.mis"))
        mkgame.write(self.p("s0.dat"), b"[NAME]\nA\nB\n" + b"X\n" * 50_000 + b"[ICIS]\nkept line\n")
        before = tree(self.game)
        status, err, _ = kestmgr(self.game, "install")
        self.assertEqual((status, err.count("ERROR: Cannot open s2.mis")), (1, 1), err[:500])
        self.assertEqual(tree(self.game), before)

    def get_table(self, name):
        return kesttest.read(self.p("language", name))


class ChangedFiles(Case):

    def test_changed_file_is_never_thrown_away(self):
        """A record the game wrote, a mission or the name table changed by
        hand: undo refuses and names it; --force undoes and keeps a copy."""
        for rel in (("history", fk.CALLSIGN, "3.wsg"), ("mission", "a1a.mis"), ("language", "msnames.eng"),
                    ("history", fk.CALLSIGN, "2.wsg")):
            with self.subTest(file="/".join(rel)):
                self.setUp()
                before, _ = self.installed()
                now = kesttest.read(self.p(*rel))
                played = bytes([now[0] ^ 1]) + now[1:]
                mkgame.write(self.p(*rel), played)
                changed = tree(self.game)
                status, err, _ = kestmgr(self.game, "undo")
                self.assertEqual(status, 1)
                self.assertIn("ERROR: " + kesttest.SEP.join(rel) + " changed since the install", err)
                self.assertEqual(tree(self.game), changed)
                self.assert_other_commands_work()
                status, err, _ = kestmgr(self.game, "undo", "--force")
                self.assertEqual(status, 0, err)
                kept = os.path.join(JNL, "kept", rel[-1] + ".1")
                self.assertIn(kesttest.hp("kestmgr.jnl\\kept\\") + rel[-1] + ".1", err)
                now = tree(self.game)
                self.assertEqual(now.pop(kept), played)
                now = {p: v for p, v in now.items() if not p.startswith(JNL)}
                self.assertEqual(now, before)
                self.assertEqual(kestmgr(self.game, "install")[0], 0)
                self.tearDown()


def forge_crc32(data, at, target):
    """`data` with the 4 bytes from `at` set so that its CRC-32 is `target`:
    a CRC is linear in those bits, so 32 trials and an elimination find them."""
    base = bytearray(data)
    base[at:at + 4] = bytes(4)
    c0 = zlib.crc32(base)
    basis = []  # (vector, the bits of the 4 bytes that make it), distinct top bits
    for i in range(32):
        b = bytearray(base)
        b[at + i // 8] ^= 1 << (i % 8)
        v, m = zlib.crc32(b) ^ c0, 1 << i
        for bv, bm in basis:
            if v ^ bv < v:
                v, m = v ^ bv, m ^ bm
        if v:
            basis.append((v, m))
            basis.sort(reverse=True)
    want, x = target ^ c0, 0
    for bv, bm in basis:
        if want ^ bv < want:
            want, x = want ^ bv, x ^ bm
    assert want == 0
    base[at:at + 4] = x.to_bytes(4, "little")
    return bytes(base)


class ForgedEdit(Case):

    def test_edit_that_keeps_size_and_crc32_is_seen(self):
        """A record edited with 4 chosen bytes that keep its size and CRC-32
        still counts as changed: undo refuses and throws nothing away."""
        before, _ = self.installed()
        rel = ("history", fk.CALLSIGN, "3.wsg")
        now = kesttest.read(self.p(*rel))
        forged = forge_crc32(bytes([now[0] ^ 1]) + now[1:], 100, zlib.crc32(now))
        self.assertEqual((zlib.crc32(forged), len(forged)), (zlib.crc32(now), len(now)))
        self.assertNotEqual(forged, now)
        mkgame.write(self.p(*rel), forged)
        changed = tree(self.game)
        status, err, _ = kestmgr(self.game, "undo")
        self.assertEqual(status, 1)
        self.assertIn("ERROR: " + kesttest.SEP.join(rel) + " changed since the install", err)
        self.assertEqual(tree(self.game), changed)


class OthersFiles(Case):
    """A journal entry that did not come from this game directory's own runs
    (shipped inside a downloaded game directory) takes back nothing the
    install did not write: the player's records stay, and are named."""

    def test_open_entry_from_elsewhere_deletes_no_record(self):
        record = os.path.join("history", fk.CALLSIGN, "3.wsg")
        other = "sum 7 00112233445566778899aabbccddeeff history/" + fk.CALLSIGN + "/3.wsg\n"
        for fmt, extra in (("2", ""), ("3", other)):
            for state in ("open", "undoing"):
                with self.subTest(format=fmt, state=state):
                    self.setUp()
                    fk.make_install_game(self.game)
                    mkgame.write(self.p(record), b"a record the game wrote while you played")
                    mkgame.write(self.p(JNL, "000001", "index"),
                                 f"kestmgr-journal {fmt}\nstate {state}\nline 3\n"
                                 f"created history/{fk.CALLSIGN}/3.wsg\n{extra}".encode())
                    before = {p: v for p, v in tree(self.game).items() if not p.startswith(JNL)}
                    status, err, _ = kestmgr(self.game, "switch", "stock")
                    self.assertEqual(status, 0, err)
                    self.assertIn(kesttest.hp(f"kestmgr: history\\{fk.CALLSIGN}\\3.wsg was left as it stands"), err)
                    self.assertEqual(kestmgr(self.game, "switch", "custom")[0], 0)
                    self.assertEqual({p: v for p, v in tree(self.game).items() if not p.startswith(JNL)}, before)
                    self.assertFalse(os.path.exists(self.p(JNL)))
                    self.tearDown()

    @kesttest.posix_only("the LD_PRELOAD fault injector")
    def test_callsign_directory_that_will_not_go(self):
        """The callsign directory an install made cannot be removed when its
        undo comes: every file is undone, the empty directory stays and is
        named, and later installs work."""
        fk.make_install_game(self.game)
        shutil.rmtree(self.p("history", fk.CALLSIGN))
        before = tree(self.game)
        self.assertEqual(kestmgr(self.game, "install")[0], 0)
        env = dict(os.environ, LD_PRELOAD=fk.shim(), FAULT_KIND="remove", FAULT_AT="1", FAULT_PATH=fk.CALLSIGN,
                   FAULT_ERRNO="EACCES")
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
        proc = subprocess.run(kesttest.command(KESTMGR) + ["undo"], cwd=self.game, capture_output=True, timeout=120,
                              env=env)
        err = proc.stderr.decode(errors="replace")
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(kesttest.hp(f"kestmgr: history\\{fk.CALLSIGN} was left as it stands"), err)
        self.assertEqual(tree(self.game), dict(before, **{os.path.join("history", fk.CALLSIGN): None}))
        self.assertEqual(kestmgr(self.game, "install")[0], 0)
        self.assertEqual(kestmgr(self.game, "undo")[0], 0)


@unittest.skipUnless(os.environ.get("KEST_HOLD_OPEN"), "Windows: a file held open cannot be renamed over")
class HeldOpen(Case):
    """The running DOS emulator holds a table open: Windows refuses to
    replace it. Undo and install find that out before their first change."""

    def hold(self, rel):
        holder = subprocess.Popen(kesttest.command(os.environ["KEST_HOLD_OPEN"]) + [rel], cwd=self.game,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        return holder

    def test_table_held_open(self):
        for rel in (kesttest.hp("language\\msnames.eng"), kesttest.hp("language\\brief11.eng")):
            with self.subTest(table=rel):
                self.setUp()
                before, after = self.installed()
                holder = self.hold(rel)
                try:
                    status, err, _ = kestmgr(self.game, "undo")
                    self.assertEqual(status, 1, err)
                    self.assertIn("ERROR: Nothing was undone", err)
                    self.assertEqual(tree(self.game), after)
                    self.assertIn("state closed", index(self.game))
                    status, err, _ = kestmgr(self.game, "install", "--again")
                    self.assertEqual(status, 1, err)
                    self.assertEqual(tree(self.game), after)
                finally:
                    holder.stdin.close()
                    holder.wait(timeout=60)
                status, err, _ = kestmgr(self.game, "undo")
                self.assertEqual(status, 0, err)
                self.assertEqual(tree(self.game), before)
                self.tearDown()

    def test_file_held_open_in_an_undo_of_two_installs(self):
        """The undo of several installs checks every file of all of them
        before the first change: a table or the first install's mission
        file held open leaves every install in place."""
        for rel in ("language\\msnames.eng", "mission\\a1.mis"):
            with self.subTest(held=rel):
                self.setUp()
                before, _ = self.installed()
                pack = os.path.join(self.tmp, "pack")
                fk.make_pack(pack)
                status, err, _ = kestmgr(self.game, "install", pack)
                self.assertEqual(status, 0, err)
                after = tree(self.game)
                holder = self.hold(rel)
                try:
                    status, err, _ = kestmgr(self.game, "undo", "1")
                    self.assertEqual(status, 1, err)
                    self.assertIn("ERROR: Nothing was undone", err)
                    self.assertEqual(tree(self.game), after)
                finally:
                    holder.stdin.close()
                    holder.wait(timeout=60)
                status, err, _ = kestmgr(self.game, "undo", "1")
                self.assertEqual(status, 0, err)
                self.assertEqual(tree(self.game), before)
                self.tearDown()


class CraftedJournal(Case):
    """An index naming anything an install never writes is damaged: it is
    set aside under a new name and nothing it names is touched."""

    LINES = ["created s0.dat", "created ho/data.wsg", "created callsign", "created kestmgr.lck",
             "created mission/../s0.dat", "created history/Mav/../../s0.dat", "mkdir ho",
             "replaced 0 language/msnames.eng", "table 0 mission/a1.mis", "created mission/INTRO.mis",
             "created history/Mav/1.wsg", "created history/Mav/data.wsg", "created language/other.eng",
             "sum 1 00000000 mission/a1.mis", "line 65", "created /etc/passwd", "created kestmgr.jnl/000001/index",
             "created history/../2.wsg", "mkdir history/.."]

    def test_crafted_entries(self):
        for line in self.LINES:
            for state in ("undoing", "open", "closed"):
                with self.subTest(line=line, state=state):
                    self.setUp()
                    fk.make_install_game(self.game)
                    mkgame.write(self.p("s0.dat"), mkgame.install_list(["One"], []))
                    open(self.p("kestmgr.lck"), "wb").close()
                    mkgame.write(self.p(JNL, "000003", "index"), f"kestmgr-journal 2\nstate {state}\n{line}\n".encode())
                    mkgame.write(self.p(JNL, "000003", "k0"), b"not ours")
                    before = {p: v for p, v in tree(self.game).items() if not p.startswith(JNL)}
                    status, err, _ = kestmgr(self.game, "switch", "stock")
                    self.assertEqual(status, 0, err)
                    self.assertIn(kesttest.hp("kestmgr.jnl\\damaged-000003"), err)
                    self.assertEqual(kestmgr(self.game, "switch", "custom")[0], 0)
                    now = {p: v for p, v in tree(self.game).items() if not p.startswith(JNL)}
                    self.assertEqual(now, before)
                    self.assertEqual(sorted(os.listdir(self.p(JNL))), ["damaged-000003"])
                    self.assertEqual(kestmgr(self.game, "undo")[0], 1)  # nothing to undo
                    self.tearDown()


@kesttest.posix_only("the LD_PRELOAD fault injector")
class RecoveryOnItsOwn(Case):
    """An install or an undo killed at every rename and every write, then not
    undo but the commands a player uses next (status, which only looks, then
    a switch there and back or the menu's start): the game directory is then
    byte for byte a finished state (before the install, its first lines
    whole, or all of it), never one in between, and a later undo still takes
    the install back."""

    sweep = True
    # What puts the journal in order after the kill, taken in turn: commands, or the menu's keys.
    NEXT = ([["switch", "stock"], ["switch", "custom"]], b"0")

    def game_state(self, game):
        return {p: v for p, v in tree(game).items() if not p.startswith(JNL) and not fk.TEMP_NAME.match(
            os.path.basename(p))}

    def after_lines(self, start, k):
        """The state an install of the list's first k names (and no briefing) leaves."""
        game = os.path.join(self.tmp, f"ref{k}")
        shutil.copytree(start, game)
        mkgame.write(os.path.join(game, "s0.dat"), mkgame.install_list(fk.NAMES[:k], []))
        self.assertEqual(kestmgr(game, "install")[0], 0)
        shutil.copy(os.path.join(start, "s0.dat"), os.path.join(game, "s0.dat"))
        state = self.game_state(game)
        shutil.rmtree(game)
        return state

    def sweep(self, args, states):
        """Kills `args` at each point in a copy of the directory "start"; the
        next command must leave one of `states` ({name: tree})."""
        start = os.path.join(self.tmp, "start")
        report = os.path.join(self.tmp, "report")
        copies = fk.LinkedCopies(start)
        tried = 0
        for kind in ("rename", "write"):
            n = 0
            while True:
                n += 1
                game = copies.copy(os.path.join(self.tmp, f"{kind}{n}"))
                env = dict(os.environ, FAULT_KIND=kind, FAULT_AT=str(n), FAULT_ERRNO="EIO", FAULT_ACTION="kill",
                           LD_PRELOAD=fk.shim(), FAULT_REPORT=report)
                # A sanitizer build only warns that the injector was loaded ahead of its runtime.
                env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
                if os.path.exists(report):
                    os.remove(report)
                subprocess.run(kesttest.command(KESTMGR) + args, cwd=game, env=env, capture_output=True, timeout=60)
                fired = os.path.exists(report) and b"fired" in kesttest.read(report)
                nxt = self.NEXT[tried % len(self.NEXT)]
                why = f"({' '.join(args)} killed at {kind} call {n}, then {nxt})"
                status, err, _ = kestmgr(game, "status")
                self.assertEqual(status, 0, f"status {why}: {err}")
                if isinstance(nxt, bytes):
                    self.assertIn(b"Choose:", kesttest.kestmgr(game, nxt).out, why)
                else:
                    for cmd in nxt:
                        status, err, _ = kestmgr(game, *cmd)
                        self.assertEqual(status, 0, f"{cmd} {why}: {err}")
                got = self.game_state(game)
                named = [name for name, state in states.items() if got == state]
                if not named:
                    near = min(states, key=lambda s: len(set(got.items()) ^ set(states[s].items())))
                    diff = sorted(p for p in set(got) | set(states[near]) if got.get(p) != states[near].get(p))
                    self.fail(f"no finished state {why}; nearest is {near}, which differs in {diff}")
                status, err, out = kestmgr(game, "list")
                self.assertNotIn(b"(missing)", out, why)
                # Undo takes whatever the install left back to the start.
                status, err, _ = kestmgr(game, "undo")
                self.assertTrue(status == 0 or (named == ["before"] and "Nothing to undo" in err), f"{why}: {err}")
                self.assertEqual(self.game_state(game), states["before"], f"undo after {named[0]} {why}")
                self.assertEqual(kestmgr(game, "install")[0], 0, why)
                shutil.rmtree(game)
                copies.check(why)
                if not fired:
                    break
                tried += 1
        fk.log(f"{' '.join(args)} killed, then another command: {tried} points tried")
        self.assertGreater(tried, 10)

    def test_cut_install_then_other_commands(self):
        fk.make_install_game(self.game)
        start = os.path.join(self.tmp, "start")
        shutil.copytree(self.game, start)
        states = {f"{k} lines": self.after_lines(start, k) for k in range(1, len(fk.NAMES) + 1)}
        states["before"] = self.game_state(start)
        self.assertEqual(kestmgr(self.game, "install")[0], 0)
        states["all"] = self.game_state(self.game)
        self.sweep(["install"], states)

    def test_cut_undo_then_other_commands(self):
        fk.make_install_game(self.game)
        before = self.game_state(self.game)
        self.assertEqual(kestmgr(self.game, "install")[0], 0)
        shutil.copytree(self.game, os.path.join(self.tmp, "start"))
        self.sweep(["undo"], {"before": before, "installed": self.game_state(self.game)})


class Numbers(Case):

    def test_entry_numbers_keep_their_order(self):
        """After entry 999999999 the next is 1000000000, listed and undone first."""
        before, after = self.installed()
        os.rename(self.p(JNL, "000001"), self.p(JNL, "999999999"))
        mkgame.write(self.p("s0.dat"), mkgame.install_list(["Later"], []))
        mid = tree(self.game)
        self.assertEqual(kestmgr(self.game, "install")[0], 0)
        self.assertTrue(os.path.isdir(self.p(JNL, "1000000000")))
        status, _, out = kestmgr(self.game, "status")
        self.assertIn(b"Installs that can be undone: 2", out)
        self.assertEqual(kestmgr(self.game, "undo")[0], 0)
        self.assertEqual(tree(self.game), mid)
        self.assertEqual(kestmgr(self.game, "undo")[0], 0)
        self.assertEqual(tree(self.game), dict(before, **{"s0.dat": mid["s0.dat"]}))

    def test_the_last_entry_number(self):
        """At the last number the reader takes, an install is refused with
        what to do, nothing changes, and the installs there stay undoable."""
        before, after = self.installed()
        os.rename(self.p(JNL, "000001"), self.p(JNL, "999999999999999999"))
        mkgame.write(self.p("s0.dat"), mkgame.install_list(["Later"], []))
        mid = tree(self.game)
        status, err, _ = kestmgr(self.game, "install")
        self.assertEqual(status, 1)
        self.assertIn("ERROR: kestmgr.jnl has no entry numbers left", err)
        self.assertEqual(tree(self.game), mid)
        self.assertEqual(kestmgr(self.game, "undo")[0], 0)
        self.assertEqual(tree(self.game), dict(before, **{"s0.dat": mid["s0.dat"]}))

    def test_nine_installs_all_kept(self):
        """No install's record is dropped to make room: the ninth keeps the first."""
        fk.make_install_game(self.game)
        mkgame.write(self.p("s0.dat"), mkgame.install_list(["One"], []))
        for _ in range(9):
            self.assertEqual(kestmgr(self.game, "install", "--again")[0], 0)
        self.assertEqual(sorted(os.listdir(self.p(JNL))), [f"{n:06d}" for n in range(1, 10)])


class EntriesNoRunCanFinish(Case):
    """A journal entry that no run can ever finish is named by verify, then
    set aside with its reason by the next command, which goes on: the
    install after it works, and so does the undo of that install."""

    def make_undoing(self, without_copy):
        index = kesttest.read(self.p(JNL, "000001", "index"))
        mkgame.write(self.p(JNL, "000001", "index"), index.replace(b"state closed", b"state undoing"))
        os.remove(self.p(JNL, "000001", "k0"))
        if not without_copy:
            os.mkdir(self.p(JNL, "000001", "k0"))

    ROWS = [
        ("an undo cut short, its kept copy gone", lambda self: self.make_undoing(True), "000001",
         kesttest.hp("kestmgr.jnl\\000001\\k0 is missing, so a run cut short cannot be finished")),
        ("an undo cut short, its kept copy a folder", lambda self: self.make_undoing(False), "000001",
         kesttest.hp("kestmgr.jnl\\000001\\k0 is not what kestmgr keeps in its journal")),
        ("a file named like an entry", lambda self: mkgame.write(self.p(JNL, "000002"), b"x"), "000002",
         kesttest.hp("kestmgr.jnl\\000002 is not what kestmgr keeps in its journal")),
        ("a folder in an entry", lambda self: os.makedirs(self.p(JNL, "000002", "sub")), "000002",
         kesttest.hp("kestmgr.jnl\\000002\\sub is not what kestmgr keeps in its journal")),
    ]
    if not kesttest.ON_WINE:
        ROWS.append(("a FIFO named like an entry", lambda self: os.mkfifo(self.p(JNL, "000002")), "000002",
                     kesttest.hp("kestmgr.jnl\\000002 is not what kestmgr keeps in its journal")))

    def test_set_aside_and_the_command_goes_on(self):
        for what, make, entry, said in self.ROWS:
            with self.subTest(what):
                self.setUp()
                self.installed()
                kept = snapshot(self.game)  # the journal aside: a FIFO there is never read
                make(self)
                status, _, out = kestmgr(self.game, "verify")
                self.assertEqual(status, 1)
                self.assertIn(kesttest.hp(f"damaged kestmgr.jnl\\{entry}: ").encode(), out)
                mkgame.write(self.p("s0.dat"), mkgame.install_list(["Later"], []))
                status, err, _ = kestmgr(self.game, "install")
                self.assertEqual(status, 0, err)
                self.assertIn(f"ERROR: {said}", err)
                self.assertIn(kesttest.hp(f"set aside as kestmgr.jnl\\damaged-{entry}"), err)
                self.assertTrue(os.path.lexists(self.p(JNL, f"damaged-{entry}")))
                status, _, out = kestmgr(self.game, "verify")
                self.assertIn(kesttest.hp(f"aside   kestmgr.jnl\\damaged-{entry}: ").encode(), out)
                self.assertEqual(kestmgr(self.game, "undo")[0], 0)
                now = snapshot(self.game)
                self.assertEqual(now, dict(kept, **{"s0.dat": now["s0.dat"]}))  # what it named stays as it stood
                self.tearDown()


@kesttest.posix_only("the LD_PRELOAD fault injector")
class NothingInstallsOverAWaitingRun(Case):
    """A menu install killed at its first name table, then the set made
    uncertain, then stock: what waits in the journal for the custom set
    stops the menu's key 2 and kestmgr install, which change nothing; the
    switch to the custom set finishes it, and an install then leaves no
    table naming a missing file."""

    def state(self):
        return {p: v for p, v in tree(self.game).items() if not fk.TEMP_NAME.match(os.path.basename(p))}

    def test_install_refused_while_a_run_waits(self):
        fk.make_install_game(self.game)
        before = self.state()
        report = os.path.join(self.tmp, "report")
        for n in range(1, 100):  # the rename that puts the first line's name table in place
            env = dict(os.environ, LD_PRELOAD=fk.shim(), FAULT_KIND="rename", FAULT_AT=str(n), FAULT_ERRNO="EIO",
                       FAULT_ACTION="kill", FAULT_REPORT=report)
            env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
            shutil.rmtree(self.game)
            fk.make_install_game(self.game)
            subprocess.run(kesttest.command(KESTMGR), cwd=self.game, input=fk.INSTALL_KEYS, env=env,
                           capture_output=True, timeout=60)
            if b".msnames.eng." in kesttest.read(report):
                break
        self.assertIn("state open", index(self.game))
        os.mkdir(self.p("h1"))  # uncertain
        cut = self.state()
        r = kesttest.kestmgr(self.game, b"2xx0")
        self.assertIn(b"ERROR: A run cut short waits in kestmgr.jnl for the custom missions", r.out)
        self.assertEqual(self.state(), cut)
        os.rmdir(self.p("h1"))
        for a, b in (("history", "h1"), ("ho", "history"), ("mission", "m1"), ("language", "l1")):
            os.rename(self.p(a), self.p(b))
        cut = self.state()
        status, err, _ = kestmgr(self.game, "install", "--again")
        self.assertEqual(status, 1)
        self.assertIn("ERROR: A run cut short waits in kestmgr.jnl for the custom missions; select them "
                      "(kestmgr switch custom), then install", err)
        self.assertEqual(self.state(), cut)
        status, err, _ = kestmgr(self.game, "switch", "custom")
        self.assertEqual(status, 0, err)
        self.assertIn("kestmgr: an install cut short was rolled back", err)
        self.assertEqual(self.state(), before)
        self.assertEqual(kestmgr(self.game, "install")[0], 0)
        self.assertNotIn(b"(missing)", kestmgr(self.game, "list")[2])
        self.assertEqual(kestmgr(self.game, "verify")[0], 0)


class RefusedAtItsChecks(Case):
    """From the stock set, without a stored callsign: an install its checks
    refuse changes nothing, neither the set nor the callsign file."""

    def full_journal(self):
        mkgame.write(self.p(JNL, "999999999999999999", "index"), b"kestmgr-journal 3\nstate closed\n")

    def reserve_held(self):
        t = bytearray(kesttest.read(self.p("l1", "msnames.eng")))
        t[78:83] = b"Stale"  # behind the last counted entry: an earlier tool's name, never counted
        mkgame.write(self.p("l1", "msnames.eng"), bytes(t))

    ROWS = [
        ("kestmgr.jnl a file", lambda self: mkgame.write(self.p(JNL), b"x"),
         "ERROR: kestmgr.jnl is no folder, so no install can be recorded for undo: move it out of the game directory"),
        ("no entry numbers left", full_journal, "ERROR: kestmgr.jnl has no entry numbers left"),
        ("bytes in the name table's reserve", reserve_held, "ERROR: No room left in msnames.eng"),
    ]

    def test_nothing_changes(self):
        for what, make, said in self.ROWS:
            with self.subTest(what):
                self.setUp()
                mkgame.make_game(self.game)
                make(self)
                before = tree(self.game)
                status, err, _ = kestmgr(self.game, "--callsign", "Bob", "install")
                self.assertEqual(status, 1)
                self.assertIn(said, err)
                self.assertIn("ERROR: Nothing was installed; the game directory is unchanged", err)
                self.assertEqual(tree(self.game), before)
                status, _, out = kestmgr(self.game, "verify")
                self.assertEqual(status, 1, out)
                self.tearDown()


@kesttest.posix_only("the LD_PRELOAD fault injector")
class GameWritesDuringUndo(Case):
    """The game saves a history record while an undo runs, after the undo
    checked it and before it takes it back: the record the game wrote
    stays, and is named; the rest of the install is undone."""

    PLAYED = b"a record the game saved while the undo ran" * 100

    def test_record_saved_meanwhile_stays(self):
        for record, how in (("3.wsg", "created"), ("2.wsg", "replaced")):
            with self.subTest(how):
                self.setUp()
                before, after = self.installed()
                rel = os.path.join("history", fk.CALLSIGN, record)
                report = os.path.join(self.tmp, "report")
                # The undo stops at its first table's rename: every check is made by then.
                env = dict(os.environ, LD_PRELOAD=fk.shim(), FAULT_KIND="rename", FAULT_AT="2", FAULT_ACTION="stop",
                           FAULT_REPORT=report)
                env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
                proc = subprocess.Popen(kesttest.command(KESTMGR) + ["undo"], cwd=self.game, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 30
                while not (os.path.exists(report) and b"fired" in kesttest.read(report)):
                    self.assertLess(time.monotonic(), deadline, "the undo never stopped")
                    time.sleep(0.01)
                self.assertRegex(kesttest.read(report).decode(), r"\.(msnames|brief11)\.eng\.kst~")
                while kesttest.read(f"/proc/{proc.pid}/stat").split(b")")[-1].split()[0] != b"T":
                    time.sleep(0.01)
                mkgame.write(self.p(rel), self.PLAYED)
                os.kill(proc.pid, signal.SIGCONT)
                _, err = proc.communicate(timeout=60)
                err = err.decode(errors="replace")
                self.assertEqual(proc.returncode, 0, err)
                self.assertEqual(kesttest.read(self.p(rel)), self.PLAYED)
                self.assertIn(f"kestmgr: {rel.replace(os.sep, kesttest.SEP)} was left as it stands", err)
                now = tree(self.game)
                self.assertEqual({p: v for p, v in now.items() if p != rel},
                                 {p: v for p, v in before.items() if p != rel})
                self.tearDown()


class StoredCallsign(Case):

    def test_callsign_the_dos_tool_could_write_is_kept(self):
        """"Jos" and a code-page letter: shown, used for installs, never rewritten."""
        mkgame.make_game(self.game)
        stored = b"Jos\x82\0" + b"\x55" * 15
        mkgame.write(self.p("callsign"), stored)
        status, _, out = kestmgr(self.game, "status")
        self.assertIn(b"Callsign: Jos\x82\n", out)
        if kesttest.ON_WINE:
            # Windows names are Unicode and the program takes them as UTF-8:
            # a code-page byte names no directory there, and the install says so.
            status, err, _ = kestmgr(self.game, "install", "--callsign", "Other")
            self.assertEqual(kesttest.read(self.p("callsign")), stored)
            return
        status, err, _ = kestmgr(self.game, "install", "--callsign", "Other")
        self.assertEqual(status, 0, err)
        self.assertEqual(kesttest.read(self.p("callsign")), stored)
        self.assertTrue(os.path.isfile(os.path.join(os.fsencode(self.game), b"history", b"Jos\x82", b"2.wsg")))
        r = kesttest.kestmgr(self.game, b"0")  # the menu does not ask again
        self.assertNotIn(kesttest.PROMPT.encode(), r.out)
        self.assertIn(b"Callsign: Jos", r.out)
        self.assertEqual(kesttest.read(self.p("callsign")), stored)
        self.assertEqual(kestmgr(self.game, "undo")[0], 0)

    def test_new_callsigns_keep_the_strict_rule(self):
        mkgame.make_game(self.game)
        status, _, _ = kestmgr(self.game, "install", "--callsign", "Jos\x82")
        self.assertEqual(status, 2)
        self.assertFalse(os.path.exists(self.p("callsign")))


if __name__ == "__main__":
    unittest.main()
