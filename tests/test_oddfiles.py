"""Odd files where the tools expect ordinary ones: FIFOs, devices, sockets,
directories, symbolic links (to inside and outside the game directory),
write-protected, unreadable and huge files, each put in the place of a file
or directory that kestmgr or vesk reads or writes.

Every case runs under a short timeout, so a program that waits on a FIFO or
reads a device without end fails fast. Each must end as the same run does
with a plain stand-in (the entry missing, or a plain file in a directory's
place): the same messages and the same files, the odd entry left exactly as
it was, and nothing outside the game directory touched."""

import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

import faultkit as fk
import kesttest
from kesttest import KESTMGR, VESK, command, posix_only

TIMEOUT = 10
LOCK_FILE = "kestmgr.lck"
HUGE = 1 << 30
BIG = 16 << 20  # files larger than this are compared by size and time, not read

INSTALL = fk.INSTALL_KEYS
# A spare key after the callsign for the message that its file cannot be written
# (where it can, the menu just takes it and is drawn again).
CALLSIGN_KEYS = fk.CALLSIGN.encode() + b"\nk" + fk.INSTALL_KEYS

CANNOT_WRITE_CALLSIGN = b"ERROR: Cannot write callsign"
DAMAGED_NAMES = b"ERROR: msnames.eng is damaged"
VESK_NOT_CREATED = b"VESK.EXE by Dravenko\n\nERROR: Output file VESK.BIN could not be created. Exiting...\n"


def describe(path):
    """One entry as lstat sees it, never opening anything but a regular file."""
    st = os.lstat(path)
    mode = stat.S_IMODE(st.st_mode)
    if stat.S_ISREG(st.st_mode):
        if st.st_size > BIG or not os.access(path, os.R_OK):
            return ("file", mode, st.st_size, st.st_mtime_ns)
        with open(path, "rb") as f:
            data = f.read()
        # The moment an install records is its own.
        return ("file", mode, kesttest.same_moment(data) if os.path.basename(path) == "index" else data)
    if stat.S_ISDIR(st.st_mode):
        return ("dir", mode)
    if stat.S_ISLNK(st.st_mode):
        return ("link", os.readlink(path))
    return (stat.filemode(st.st_mode)[0], mode, st.st_rdev)


def tree(root):
    """{relative path: describe()} for everything below root, links not followed."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            if name != LOCK_FILE:
                out[os.path.relpath(p, root)] = describe(p)
    return out


def make_game(root):
    fk.make_install_game(root)
    fk.make_vesk_game(root)


# Where an odd entry goes: the path, the program that meets it, its keys, and
# what the entry is to that program:
#   input   only read; an odd one counts as missing, a write-protected one is fine
#   update  read and written back; an odd or write-protected one counts as missing
#   output  only written; an odd or write-protected one is never replaced
#   dir     a directory the program reads or writes in
PLACES = [
    ("s0.mis", KESTMGR, INSTALL, "input"),
    ("s0.dat", KESTMGR, INSTALL, "input"),
    ("history/data.wsg", KESTMGR, INSTALL, "input"),
    ("language/msnames.eng", KESTMGR, INSTALL, "update"),
    ("callsign", KESTMGR, CALLSIGN_KEYS, "update"),
    ("vesk.txt", VESK, b"", "input"),
    ("table.ktn", VESK, b"", "input"),
    ("vesk.bin", VESK, b"", "output"),
    (f"history/{fk.CALLSIGN}", KESTMGR, INSTALL, "dir"),
    ("mission", KESTMGR, INSTALL, "dir"),
    ("language", KESTMGR, INSTALL, "dir"),
]

FILE_KINDS = ["fifo", "device", "link to /dev/zero", "directory", "socket", "link inside", "link outside",
              "write-protected", "unreadable", "huge"]
DIR_KINDS = ["fifo", "device", "link to /dev/zero", "file", "socket", "link inside", "link outside"]


def expectation(rel, role, kind):
    """(stand-in, output) for a case, or None where the case says nothing:
    the stand-in is "missing", "plain" (the fixture as it is), "file" (a plain
    file in a directory's place) or "unchanged" (no stand-in run: the game
    directory must stay as it was); the output is "same" (byte for byte as
    the stand-in's run) or text that must appear in it."""
    if kind == "huge":
        return ("missing", DAMAGED_NAMES) if rel == "language/msnames.eng" else None
    if role == "dir":
        return ("missing", "same") if rel == "language" else ("file", "same")
    if role == "output":
        return None if kind == "unreadable" else ("unchanged", VESK_NOT_CREATED)
    if rel == "callsign":
        # Asked for again, then refused when written; an unreadable one the user may still replace.
        return None if kind == "unreadable" else ("missing", CANNOT_WRITE_CALLSIGN)
    if kind == "write-protected" and role == "input":
        return ("plain", "same")
    return ("missing", "same")


class Skip(Exception):
    pass


def make_odd(game, outside, rel, kind):
    """Puts an odd entry of `kind` at rel, the normal entry's content kept
    where the kind has content (in the file itself or a link's target)."""
    p = os.path.join(game, rel)
    normal = os.path.join(game, "normal", os.path.basename(rel))  # a copy made by prepare()
    if kind == "link inside":
        remove(p)
        os.symlink(os.path.relpath(normal, os.path.dirname(p)), p)
    elif kind == "link outside":
        target = os.path.join(outside, os.path.basename(rel))
        remove(p)
        os.symlink(target, p)
    elif kind in ("write-protected", "unreadable", "huge"):
        if kind == "unreadable" and os.geteuid() == 0:
            raise Skip("root reads every file")
        if kind == "huge":
            os.truncate(p, HUGE)  # sparse: no disk space taken
        os.chmod(p, 0o444 if kind == "write-protected" else 0o200 if kind == "unreadable" else 0o644)
    else:
        remove(p)
        if kind == "fifo":
            os.mkfifo(p)
        elif kind == "device":
            try:
                os.mknod(p, stat.S_IFCHR | 0o666, os.makedev(1, 5))  # /dev/zero's numbers
            except OSError as e:
                raise Skip(f"cannot make a device node here: {os.strerror(e.errno)}")
        elif kind == "link to /dev/zero":
            os.symlink("/dev/zero", p)
        elif kind == "directory":
            os.makedirs(os.path.join(p, "inside"))
        elif kind == "file":
            with open(p, "wb") as f:
                f.write(b"a plain file in the way\n")
        elif kind == "socket":
            s = socket.socket(socket.AF_UNIX)
            try:
                s.bind(p)
            except OSError as e:
                raise Skip(f"cannot bind a socket at {p}: {os.strerror(e.errno)}")
            finally:
                s.close()


def remove(p):
    if os.path.isdir(p) and not os.path.islink(p):
        shutil.rmtree(p)
    elif os.path.lexists(p):
        os.remove(p)


def prepare(game, outside, rel):
    """What every copy of a case has, the stand-in's too: a copy of the
    normal entry inside the game directory ("normal/<name>") and one outside
    it, for the links to point at."""
    src = os.path.join(game, rel)
    for where in (os.path.join(game, "normal"), outside):
        os.makedirs(where, exist_ok=True)
        dest = os.path.join(where, os.path.basename(rel))
        if os.path.isdir(src):
            shutil.copytree(src, dest)
        else:
            shutil.copy2(src, dest)


def run(program, cwd, keys, env=None):
    try:
        proc = subprocess.run(command(program), cwd=cwd, input=keys, capture_output=True, timeout=TIMEOUT,
                              env=env)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"no end within {TIMEOUT} s: the program waited or read without end")
    return proc.returncode, proc.stdout


@posix_only("FIFOs, device nodes, sockets and symbolic links")
class OddFiles(unittest.TestCase):

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-odd-")
        self.tmp = self._tmp.name
        self.pristine = os.path.join(self.tmp, "pristine")
        make_game(self.pristine)
        self.serial = 0

    def tearDown(self):
        for dirpath, dirnames, filenames in os.walk(self.tmp):
            for n in dirnames + filenames:
                p = os.path.join(dirpath, n)
                if not os.path.islink(p):
                    os.chmod(p, 0o755 if os.path.isdir(p) else 0o644)
        self._tmp.cleanup()

    def fresh(self, rel):
        """A scratch directory holding a fresh game directory and the
        directory outside it that links point at."""
        self.serial += 1
        scratch = os.path.join(self.tmp, f"case{self.serial}")
        game, outside = os.path.join(scratch, "game"), os.path.join(scratch, "outside")
        shutil.copytree(self.pristine, game, symlinks=True)
        prepare(game, outside, rel)
        return scratch, game, outside

    def stand_in(self, rel, program, keys, how):
        """(status, output, tree) of the run with the stand-in at rel."""
        key = (rel, how)
        if key not in self.refs:
            scratch, game, outside = self.fresh(rel)
            p = os.path.join(game, rel)
            if how == "missing":
                remove(p)
            elif how == "file":
                make_odd(game, outside, rel, "file")
            status, out = run(program, game, keys, self.env)
            self.refs[key] = (status, out, tree(game))
            shutil.rmtree(scratch)
        return self.refs[key]

    def test_every_odd_entry_in_every_place(self):
        self.env = None
        self.sweep()

    def test_same_without_openat2(self):
        """The directory-by-directory walk that kernels before 5.6 and other
        systems get, in place of openat2."""
        self.env = dict(os.environ, LD_PRELOAD=fk.shim(), FAULT_NO_OPENAT2="1")
        self.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + self.env.get("ASAN_OPTIONS", "")
        self.sweep()

    def sweep(self):
        self.refs = {}
        tried, skipped = 0, {}
        for rel, program, keys, role in PLACES:
            for kind in DIR_KINDS if role == "dir" else FILE_KINDS:
                want = expectation(rel, role, kind)
                if want is None:
                    continue
                how, output = want
                with self.subTest(place=rel, kind=kind):
                    scratch, game, outside = self.fresh(rel)
                    try:
                        make_odd(game, outside, rel, kind)
                    except Skip as why:
                        skipped.setdefault(str(why), []).append(f"{kind} at {rel}")
                        shutil.rmtree(scratch)
                        continue
                    before = tree(scratch)
                    status, out = run(program, game, keys, self.env)
                    tried += 1
                    after = tree(scratch)
                    odd = os.path.join("game", rel)
                    # The odd entry and whatever it holds or points at stay as they were.
                    for path in sorted(set(before) | set(after)):
                        if path == odd or path.startswith(odd + os.sep) or not path.startswith("game" + os.sep):
                            self.assertEqual(after.get(path), before.get(path), f"{path} changed")
                    if how == "unchanged":
                        self.assertEqual(after, before, "the game directory changed")
                        self.assertEqual(status, 1)
                        self.assertEqual(out, output)
                        shutil.rmtree(scratch)
                        continue
                    ref_status, ref_out, ref_tree = self.stand_in(rel, program, keys, how)
                    self.assertEqual(status, ref_status, out.decode(errors="replace"))
                    if output == "same":
                        self.assertEqual(out, ref_out, "the output differs from the plain case's")
                    else:
                        self.assertIn(output, out)
                    inside = lambda t: {p: v for p, v in t.items() if p != rel and not p.startswith(rel + os.sep)}
                    got = inside({os.path.relpath(p, "game"): v for p, v in after.items()
                                  if p.startswith("game" + os.sep)})
                    self.assertEqual(sorted(set(got) ^ set(inside(ref_tree))), [],
                                     "entries differ from the plain case's")
                    for p in sorted(got):
                        self.assertEqual(got[p], ref_tree[p], f"{p} differs from the plain case's")
                    shutil.rmtree(scratch)
        for why, cases in skipped.items():
            print(f"\nskipped ({why}): {', '.join(cases)}")
        print(f"\nodd files: {tried} cases run")
        self.assertGreater(tried, 50)


@posix_only("permission bits")
class CopiedMissionsStayPrivate(unittest.TestCase):
    """A mission copied into the game is readable by no one its source was not readable by."""

    def test_copy_takes_no_permission_its_source_lacks(self):
        with tempfile.TemporaryDirectory(prefix="kest-odd-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game)
            modes = {0: 0o600, 1: 0o640, 2: 0o444}
            for n, mode in modes.items():
                os.chmod(os.path.join(game, f"s{n}.mis"), mode)
            old = os.umask(0o022)
            try:
                status, out = run(KESTMGR, game, INSTALL)
            finally:
                os.umask(old)
            self.assertIn(b"Mission(s) installed!", out)
            copies = {}
            for name in os.listdir(os.path.join(game, "mission")):
                with open(os.path.join(game, "mission", name), "rb") as f:
                    copies[f.read()] = stat.S_IMODE(os.stat(os.path.join(game, "mission", name)).st_mode)
            for n, mode in modes.items():
                with open(os.path.join(game, f"s{n}.mis"), "rb") as f:
                    source = f.read()
                # A new file's 0644, less what the source lacks; its owner may still write it.
                self.assertEqual(copies[source], 0o644 & (mode | 0o200), f"s{n}.mis")


@posix_only("permission bits")
class ReplacedFilesKeepTheirMode(unittest.TestCase):
    """A file an install replaces keeps its permission bits, and so does the
    file an undo puts back: a group that could write a table before still can,
    one that could not read it still cannot, whatever the umask gives new files."""

    REPLACED = [("mission", "a1.mis"), ("history", fk.CALLSIGN, "2.wsg"), ("language", "msnames.eng"),
                ("language", "brief11.eng")]

    def test_install_and_undo(self):
        for mode in (0o640, 0o664):
            with self.subTest(mode=oct(mode)), tempfile.TemporaryDirectory(prefix="kest-odd-") as tmp:
                game = os.path.join(tmp, "game")
                fk.make_install_game(game)
                # The source as open as the file it replaces: the copy takes nothing from the source's bits.
                for rel in self.REPLACED + [("s0.mis",)]:
                    os.chmod(os.path.join(game, *rel), mode)
                modes = lambda: {"/".join(rel): oct(stat.S_IMODE(os.stat(os.path.join(game, *rel)).st_mode))
                                 for rel in self.REPLACED}
                want = {"/".join(rel): oct(mode) for rel in self.REPLACED}
                old = os.umask(0o022)
                try:
                    for args in (["install"], ["undo"]):
                        proc = subprocess.run(command(KESTMGR) + args, cwd=game, capture_output=True, timeout=TIMEOUT)
                        self.assertEqual(proc.returncode, 0, proc.stderr)
                        self.assertEqual(modes(), want, args[0])
                finally:
                    os.umask(old)


if __name__ == "__main__":
    unittest.main()
