"""Durability: what the tools publish survives a power cut whole.

The order check logs every flush, rename and new directory of an install
(from the stock set, so the switch's renames are in it too) and of a vesk
run, and checks the barriers: a file's data is flushed before its rename,
every rename and new directory is followed by a flush of the directory that
holds it, and a name table is renamed only after the mission files and
history records it names are durable.

The power-cut test runs the same install on a small ext4 image mounted with
noauto_da_alloc (no flush done for the program on a rename), freezes it
right before each write, flush and rename in turn, copies the image as the
disk holds it at that instant, and mounts the copy as the machine would
after the cut. Every file must be the earlier one or the complete new one,
and no table may name a mission whose file or record is missing or short."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import faultkit as fk
from kesttest import KESTMGR, VESK, posix_only, snapshot

JOURNAL = "kestmgr.jnl"  # the install journal's directory: its files change at every step


def argv(program):
    """A program, or a command line given as a list."""
    return list(program) if isinstance(program, (list, tuple)) else [program]


def logged(program, game, keys, log):
    env = dict(os.environ, LD_PRELOAD=fk.shim(), FAULT_LOG=log)
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
    proc = subprocess.run(argv(program), cwd=game, input=keys, capture_output=True, timeout=60, env=env)
    with open(log) as f:
        lines = [tuple(line.rstrip("\n").split("\t")) for line in f]
    return proc.returncode, proc.stdout, lines


def stock(root):
    """The install fixture with the stock set active, the custom set parked."""
    fk.make_install_game(root)
    for a, b in [("history", "h1"), ("ho", "history"), ("mission", "m1"), ("language", "l1")]:
        os.rename(os.path.join(root, a), os.path.join(root, b))


class Order:
    """The logged operations of one run, with the checks on their order."""

    def __init__(self, test, lines, game):
        self.test, self.ops, self.game = test, lines, os.path.realpath(game)

    def rel(self, path):
        return os.path.relpath(path, self.game)

    def find(self, op, path, after=-1, before=None):
        end = len(self.ops) if before is None else before
        return any(self.ops[i][0] == op and self.ops[i][1] == path for i in range(after + 1, end))

    def renames(self):
        return [(i, o[1], o[2]) for i, o in enumerate(self.ops) if o[0] == "rename"]

    def check_barriers(self):
        """Returns the number of files published."""
        published = 0
        for i, src, dst in self.renames():
            where = f"rename of {self.rel(src)} to {self.rel(dst)}"
            if fk.TEMP_NAME.match(os.path.basename(src)):
                published += 1
                self.test.assertTrue(self.find("sync", src, before=i), f"{where}: its data was not flushed before")
            for d in {os.path.dirname(src), os.path.dirname(dst)}:
                self.test.assertTrue(self.find("dirsync", d, after=i), f"{where}: {self.rel(d)} not flushed after")
        for i, o in enumerate(self.ops):
            if o[0] != "mkdir":
                continue
            # Flushed before anything is renamed into it.
            inside = [j for j, _, dst in self.renames() if j > i and dst.startswith(o[1] + os.sep)]
            end = inside[0] if inside else None
            self.test.assertTrue(self.find("dirsync", os.path.dirname(o[1]), after=i, before=end),
                                 f"new directory {self.rel(o[1])} not flushed into its parent in time")
        return published

    def check_tables_after_files(self, table):
        """Every mission file and record renamed before a rename of `table`
        is durable by then, and each rename of it follows new ones."""
        renames = self.renames()
        fresh = 0
        tables = 0
        for i, src, dst in renames:
            kind = self.rel(dst).split(os.sep)[0]
            if kind in ("mission", "history") and fk.TEMP_NAME.match(os.path.basename(src)):
                fresh += 1
            if self.rel(dst) != table:
                continue
            tables += 1
            self.test.assertGreaterEqual(fresh, 2, f"{table} renamed without a new mission file and record")
            fresh = 0
            for j, s, d in renames:
                if j < i and self.rel(d).split(os.sep)[0] in ("mission", "history"):
                    self.test.assertTrue(self.find("dirsync", os.path.dirname(d), after=j, before=i),
                                         f"{table} renamed before {self.rel(d)} was durable")
        return tables


@posix_only("the preloaded fault injector")
class FlushOrder(unittest.TestCase):

    def test_install_from_the_stock_set(self):
        with tempfile.TemporaryDirectory(prefix="kest-dur-") as tmp:
            game = os.path.join(tmp, "game")
            stock(game)
            status, out, lines = logged(KESTMGR, game, fk.INSTALL_KEYS, os.path.join(tmp, "log"))
            self.assertIn(b"Mission(s) installed!", out)
            order = Order(self, lines, game)
            published = order.check_barriers()
            tables = order.check_tables_after_files(os.path.join("language", "msnames.eng"))
            self.assertEqual(tables, 1)  # the press is one step: the name table goes in once, last
            fk.log(f"install: {published} files published, {len(lines)} operations in order")

    def test_pack_install_on_the_command_line(self):
        """One step: every file flushed once, the tables renamed once, after
        every mission file and record is durable; the flushes grow with the
        files written and nothing else."""
        with tempfile.TemporaryDirectory(prefix="kest-dur-") as tmp:
            game, pack = os.path.join(tmp, "game"), os.path.join(tmp, "pack")
            stock(game)
            fk.make_pack(pack)
            status, out, lines = logged([KESTMGR, "install", pack], game, b"", os.path.join(tmp, "log"))
            self.assertEqual(status, 0)
            order = Order(self, lines, game)
            published = order.check_barriers()
            self.assertEqual(order.check_tables_after_files(os.path.join("language", "msnames.eng")), 1)
            files = 2 * len(fk.PACK_NAMES)
            syncs = sum(1 for o in lines if o[0] == "sync")
            dirsyncs = sum(1 for o in lines if o[0] == "dirsync")
            fk.log(f"pack install of {len(fk.PACK_NAMES)} missions: {published} files published, "
                   f"{syncs} file flushes, {dirsyncs} directory flushes")
            # One flush for each file written (the pack's, the tables, the
            # journal's index and copies, the switch's note), and the
            # directory flushes do not grow with the pack.
            self.assertGreaterEqual(published, files + 2)
            self.assertEqual(syncs, published)
            self.assertLess(dirsyncs, 20)

    def test_vesk(self):
        with tempfile.TemporaryDirectory(prefix="kest-dur-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_vesk_game(game)
            status, out, lines = logged(VESK, game, b"", os.path.join(tmp, "log"))
            self.assertEqual(status, 0)
            self.assertEqual(Order(self, lines, game).check_barriers(), 1)


# ---------------------------------------------------------------------------
# Power cuts on a loop-mounted ext4 image

IMAGE_MIB = 32


def sh(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=60)


class Image:
    """A small ext4 file system in a file, mounted on a directory."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.file = os.path.join(tmp, "disk.img")
        self.mnt = os.path.join(tmp, "mnt")
        self.cut_file = os.path.join(tmp, "cut.img")
        self.cut_mnt = os.path.join(tmp, "cut")
        os.makedirs(self.mnt)
        os.makedirs(self.cut_mnt)

    def make(self):
        """None, or why no image can be mounted here."""
        if os.geteuid() != 0:
            return "mounting an image needs root"
        if not shutil.which("mkfs.ext4"):
            return "no mkfs.ext4"
        with open(self.file, "wb") as f:
            f.truncate(IMAGE_MIB << 20)
        r = sh("mkfs.ext4", "-q", "-F", self.file)
        if r.returncode != 0:
            return f"mkfs.ext4 failed: {r.stderr.strip()}"
        r = sh("mount", "-o", "loop,noauto_da_alloc", self.file, self.mnt)
        if r.returncode != 0:
            return f"mount -o loop failed: {r.stderr.strip()}"
        return None

    def cut(self):
        """The file system as the disk holds it now, mounted (the journal
        replayed, as after a power cut) on self.cut_mnt."""
        shutil.copyfile(self.file, self.cut_file)
        r = sh("mount", "-o", "loop", self.cut_file, self.cut_mnt)
        if r.returncode != 0:
            raise AssertionError(f"the file system does not mount after the cut: {r.stderr.strip()}")

    def sync(self):
        """Puts what the mounted file system holds on its disk, the image:
        syncfs of that one file system, not a sync of every disk of the machine."""
        fd = os.open(self.mnt, os.O_RDONLY | os.O_DIRECTORY)
        try:
            if ctypes.CDLL(None, use_errno=True).syncfs(fd) != 0:
                raise OSError(ctypes.get_errno(), "syncfs failed", self.mnt)
        finally:
            os.close(fd)

    def uncut(self):
        sh("umount", self.cut_mnt)
        os.remove(self.cut_file)

    def close(self):
        sh("umount", self.mnt)


def stopped_run(program, game, keys, kind, n, report):
    """Starts `program` to stop right before its nth call of `kind`; returns
    its pid when it stopped there, None when it ended first."""
    env = dict(os.environ, LD_PRELOAD=fk.shim(), FAULT_KIND=kind, FAULT_AT=str(n), FAULT_ACTION="stop",
               FAULT_REPORT=report)
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
    with tempfile.TemporaryFile() as keyfile:
        keyfile.write(keys)
        keyfile.seek(0)
        proc = subprocess.Popen(argv(program), cwd=game, stdin=keyfile, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)
    _, status = os.waitpid(proc.pid, os.WUNTRACED)
    proc.returncode = 0  # reaped here, not by Popen
    return proc.pid if os.WIFSTOPPED(status) else None


def end(pid):
    os.kill(pid, signal.SIGKILL)
    os.kill(pid, signal.SIGCONT)
    os.waitpid(pid, 0)


@posix_only("loop mounts")
class PowerCut(unittest.TestCase):

    def setUp(self):
        # The image file in memory when the machine has a file system there:
        # a cut copies all of it. The loop device writes into the image file
        # the same way on any file system.
        self._tmp = fk.sweep_dir("kest-cut-")
        self.image = Image(self._tmp.name)
        why = self.image.make()
        if why:
            print(f"\npower-cut test skipped: {why}")
            self._tmp.cleanup()
            self.skipTest(why)

    def tearDown(self):
        self.image.close()
        self._tmp.cleanup()

    def next_run_leaves_no_temporaries(self, program, keys, why):
        """The next run, on a copy of what the disk held at the cut, removes
        every temporary the cut run left, the journal's included."""
        after = os.path.join(self._tmp.name, "next")
        shutil.rmtree(after, ignore_errors=True)
        shutil.copytree(os.path.join(self.image.cut_mnt, "game"), after, symlinks=True)
        status, _, _, _ = fk.run(program, after, keys)
        self.assertEqual(status, 0, f"the next run {why}")
        self.assertEqual(fk.temp_files(snapshot(after, journal=True)), [], f"temporary files after the next run {why}")
        shutil.rmtree(after)

    def sweep(self, program, maker, keys, check, then=None):
        """A cut right before every write (flushes included) and rename, and
        one after the run; after each, the same run again on what the disk
        held. Returns the number of cuts."""
        pristine = os.path.join(self._tmp.name, "pristine")
        maker(pristine)
        before = snapshot(pristine)
        game = os.path.join(self.image.mnt, "game")
        cuts = 0
        for kind in ("write", "rename"):
            n = 0
            while True:
                n += 1
                shutil.rmtree(game, ignore_errors=True)
                shutil.copytree(pristine, game)
                self.image.sync()  # the starting point is on disk
                pid = stopped_run(program, game, keys, kind, n, os.path.join(self._tmp.name, "report"))
                why = f"(cut before {kind} call {n})" if pid else f"(cut after the run, {kind} calls counted)"
                self.image.cut()
                try:
                    state = snapshot(os.path.join(self.image.cut_mnt, "game"))
                    check(state, before, why)
                    self.next_run_leaves_no_temporaries(then or program, keys, why)
                finally:
                    self.image.uncut()
                    if pid:
                        end(pid)
                cuts += 1
                if not pid:
                    break
        return cuts

    def test_install(self):
        ref_dir = os.path.join(self._tmp.name, "ref")
        fk.make_install_game(ref_dir)
        sources = {fk.NAMES[k].encode(): fk.read(os.path.join(ref_dir, f"s{k}.mis")) for k in range(len(fk.NAMES))}
        proc = subprocess.run([KESTMGR], cwd=ref_dir, input=fk.INSTALL_KEYS, capture_output=True, timeout=60)
        self.assertIn(b"Mission(s) installed!", proc.stdout)
        ref = snapshot(ref_dir)
        names_at = os.path.join("language", "msnames.eng")

        def check(state, before, why):
            state = {p: v for p, v in state.items() if not p.startswith(JOURNAL)}
            fk.check_install_state(self, state, before, ref, fk.LOWER, allow_temps=True, why=why)
            names, _ = fk.entries(state[names_at], fk.NAME_TABLE)
            for slot, name in enumerate(names):
                if name == b"q":
                    continue
                record = os.path.join("history", fk.CALLSIGN, f"{slot}.wsg")
                self.assertTrue(state.get(record) == ref[record], f"{name} named, its record not whole {why}")
                mission = [p for p in ref if p.startswith("mission" + os.sep) and ref[p] == sources[name]]
                self.assertEqual(len(mission), 1)
                self.assertTrue(state.get(mission[0]) == sources[name], f"{name} named, its mission not whole {why}")

        cuts = self.sweep(KESTMGR, fk.make_install_game, fk.INSTALL_KEYS, check)
        fk.log(f"install: {cuts} power cuts")
        self.assertGreater(cuts, 20)

    def test_pack_install(self):
        """`kestmgr install PACK`, cut before every write, flush and rename:
        after the next run the pack is there whole or not at all."""
        pack = os.path.join(self._tmp.name, "pack")
        fk.make_pack(pack)
        command = [KESTMGR, "install", pack]
        ref_dir = os.path.join(self._tmp.name, "ref")
        fk.make_install_game(ref_dir)
        before = snapshot(ref_dir)
        self.assertEqual(fk.run(command, ref_dir)[0], 0)
        ref = snapshot(ref_dir)
        after = os.path.join(self._tmp.name, "after")
        outcomes = {"whole": 0, "none": 0}

        def check(state, _, why):
            temps = fk.temp_files(state)
            for path in set(state) | set(before):
                if path not in temps:
                    self.assertIn(state.get(path), (before.get(path), ref.get(path)), f"{path} {why}")
            # The next run under the lock, on what the disk held.
            shutil.rmtree(after, ignore_errors=True)
            shutil.copytree(os.path.join(self.image.cut_mnt, "game"), after, symlinks=True)
            self.assertEqual(fk.run([KESTMGR, "switch", "custom"], after)[0], 0, why)
            got = snapshot(after)
            self.assertIn(got, (before, ref), f"neither without the pack nor with all of it {why}")
            outcomes["whole" if got == ref else "none"] += 1

        cuts = self.sweep(command, fk.make_install_game, b"", check, then=[KESTMGR, "switch", "custom"])
        fk.log(f"pack install: {cuts} power cuts, {outcomes['whole']} kept the whole pack, "
               f"{outcomes['none']} none of it")
        self.assertGreater(cuts, 20)
        self.assertGreater(outcomes["whole"], 0)

    def test_vesk(self):
        ref_dir = os.path.join(self._tmp.name, "ref")
        fk.make_vesk_game(ref_dir)
        subprocess.run([VESK], cwd=ref_dir, capture_output=True, timeout=60, check=True)
        new = fk.read(os.path.join(ref_dir, "vesk.bin"))

        def check(state, before, why):
            self.assertIn(state.get("vesk.bin"), (before["vesk.bin"], new), f"vesk.bin neither old nor new {why}")

        cuts = self.sweep(VESK, fk.make_vesk_game, b"", check)
        fk.log(f"vesk: {cuts} power cuts")


if __name__ == "__main__":
    unittest.main()
