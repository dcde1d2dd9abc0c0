"""Shared test harness: fresh game directories, running the built programs,
and an 80x25 screen rebuilt from what the console layer writes."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KEST_SOURCE_DIR", os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools"))

import mkgame  # noqa: E402

KESTMGR = os.environ.get("KESTMGR", "")
VESK = os.environ.get("VESK", "")

# A program that runs the built ones, e.g. KEST_RUNNER=wine for the Windows
# build; the tests that need a POSIX host then skip themselves.
RUNNER = shlex.split(os.environ.get("KEST_RUNNER", ""))
ON_WINE = any(os.path.basename(part).startswith("wine") for part in RUNNER)


def scratch():
    """Where the tests make their game directories: a file system in memory
    when the machine has one. The programs flush every file they write, and
    on a disk those flushes would be most of the suites' time; what a flush
    keeps through a power cut is tested on a disk image of its own
    (test_durability.py), and a kill or a failed call leaves the same files
    on any file system. KEST_SCRATCH names another place."""
    where = os.environ.get("KEST_SCRATCH")
    if where:
        return where
    shm = "/dev/shm"
    if os.path.isdir(shm) and os.access(shm, os.W_OK | os.X_OK):
        return shm
    return None


tempfile.tempdir = scratch()


def command(program):
    """The command line that starts a built program."""
    return RUNNER + [program]


def shown_path(path):
    """A directory in full as the programs show it: under wine, as Windows names the host's."""
    real = os.path.realpath(path)
    return "Z:" + real.replace("/", "\\") if ON_WINE else real


# What the programs write between the parts of a path in their messages.
SEP = "\\" if ON_WINE else "/"


def hp(text):
    """`text` (str or bytes), a message naming paths with "\\" between their parts, as the host writes it."""
    if isinstance(text, bytes):
        return text.replace(b"\\", SEP.encode())
    return text.replace("\\", SEP)


SCHEMA_PATH = os.path.join(SOURCE, "doc", "kestrane-tools.schema.json")
_validator = None


def document(out, command=None):
    """The one JSON document a program printed with --json (`out`, str or
    bytes, standard output whole), checked against the schema the
    repository ships, so that the documents and the schema cannot drift
    apart; with `command`, that it is that command's. Returns it, parsed."""
    global _validator
    import json
    import jsonschema  # Debian: python3-jsonschema
    if _validator is None:
        with open(SCHEMA_PATH, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        _validator = jsonschema.Draft202012Validator(schema)
    if isinstance(out, bytes):
        out = out.decode("utf-8")
    doc = json.loads(out)  # one document and nothing else: json.loads refuses any more
    errors = sorted(_validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
    if errors:
        raise AssertionError("the document does not follow the schema:\n" +
                             "\n".join(f"{list(e.absolute_path)}: {e.message}" for e in errors[:5]) + "\n" + out[:3000])
    if command is not None and doc["command"] != command:
        raise AssertionError(f"a document of {doc['command']!r}, not of {command!r}")
    return doc


def posix_only(reason):
    """Skips a test (or a class of them) under wine, saying why."""
    return unittest.skipIf(ON_WINE, f"POSIX only: {reason}")

COLS, ROWS = 80, 25


class Screen:
    """Interprets the control sequences the console layer emits: ESC[2J,
    ESC[H, ESC[row;colH, CR, LF (to column 1 of the next row, as on the
    game's console), TAB (next multiple of eight), BEL (counted)."""

    def __init__(self, data=b""):
        self.rows = [[" "] * COLS for _ in range(ROWS)]
        self.row, self.col = 0, 0
        self.bells = 0
        self.clears = 0
        self.feed(data)

    def _newline(self):
        self.col = 0
        if self.row == ROWS - 1:
            self.rows.pop(0)
            self.rows.append([" "] * COLS)
        else:
            self.row += 1

    def _put(self, ch):
        if self.col >= COLS:
            self._newline()
        self.rows[self.row][self.col] = ch
        self.col += 1

    def feed(self, data):
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B and data[i + 1:i + 2] == b"[":
                j = i + 2
                while not (0x40 <= data[j] <= 0x7E):
                    j += 1
                params, final = data[i + 2:j].decode(), chr(data[j])
                i = j + 1
                if final == "J" and params == "2":
                    self.rows = [[" "] * COLS for _ in range(ROWS)]
                    self.clears += 1
                elif final == "H":
                    parts = [int(p) if p else 1 for p in params.split(";")] if params else [1, 1]
                    r, c = (parts + [1, 1])[:2]
                    self.row, self.col = r - 1, c - 1
                else:
                    raise AssertionError(f"unexpected control sequence ESC[{params}{final}")
                continue
            if b == 0x0A:
                self._newline()
            elif b == 0x0D:
                self.col = 0
            elif b == 0x09:
                self.col = min(COLS - 1, (self.col // 8 + 1) * 8)
            elif b == 0x07:
                self.bells += 1
            else:
                self._put(chr(b) if b < 0x80 else "?")
            i += 1
        return self

    def line(self, row):
        """Row `row` (1-based), trailing blanks removed."""
        return "".join(self.rows[row - 1]).rstrip()

    def raw_line(self, row):
        return "".join(self.rows[row - 1])

    @property
    def cursor(self):
        """(column, row), 1-based."""
        return self.col + 1, self.row + 1

    def text(self):
        return "\n".join(self.line(r) for r in range(1, ROWS + 1)).rstrip()


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr.decode(errors="replace")
        self.screen = Screen(proc.stdout)


def run(program, cwd, keys=b"", timeout=60):
    if isinstance(keys, str):
        keys = keys.encode()
    proc = subprocess.run(command(program), cwd=cwd, input=keys, capture_output=True, timeout=timeout)
    return Run(proc)


def run_args(program, cwd, args, keys=b"", timeout=60):
    """As run(), with arguments after the program."""
    proc = subprocess.run(command(program) + list(args), cwd=cwd, input=keys, capture_output=True, timeout=timeout)
    return Run(proc)


def kestmgr(cwd, keys=b"", **kw):
    return run(KESTMGR, cwd, keys, **kw)


def vesk(cwd, **kw):
    return run(VESK, cwd, b"", **kw)


# The lock file both tools hold while they change a game directory; it may
# stay behind and holds nothing.
LOCK_FILE = "kestmgr.lck"
# The install journal kestmgr keeps for undo (tests/test_undo.py checks it).
JOURNAL = "kestmgr.jnl"


def snapshot(root, journal=False):
    """Every file and directory below root, the lock file aside, and the
    journal too unless `journal`: {relative path: bytes or None for a directory}."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        if not journal and dirpath == root and JOURNAL in dirnames:
            dirnames.remove(JOURNAL)
        for d in dirnames:
            out[os.path.relpath(os.path.join(dirpath, d), root)] = None
        for f in filenames:
            if f == LOCK_FILE and dirpath == root:
                continue
            p = os.path.join(dirpath, f)
            with open(p, "rb") as fh:
                data = fh.read()
            if f == "index" and JOURNAL in os.path.relpath(p, root).split(os.sep)[:1]:
                data = same_moment(data)
            out[os.path.relpath(p, root)] = data
    return out


def same_moment(index):
    """A journal index with the moment of its install left out: runs a
    second apart record the same install."""
    return re.sub(rb"\nmade \d+\n", b"\nmade -\n", index)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def callsign_file(name):
    return name.encode() + b"\0" * (20 - len(name))


class GameTestCase(unittest.TestCase):
    """A fresh temporary game directory per test, laid out by mkgame."""

    sample = True

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-")
        self.game = self._tmp.name
        if self.sample:
            mkgame.make_game(self.game)

    def tearDown(self):
        # Put back permissions a test took away, so the directory can go.
        for dirpath, dirnames, _ in os.walk(self.game):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.game, *parts)

    def put(self, rel, data):
        mkgame.write(self.path(rel), data)

    def get(self, rel):
        return read(self.path(rel))

    def set_callsign(self, name="Maverick"):
        self.put("callsign", callsign_file(name))


class OtherUserGame(unittest.TestCase):
    """A game directory owned by an unprivileged user, and the programs run
    as that user, so that permissions take effect (the suites run as root,
    whom they do not stop). POSIX hosts with setpriv only."""

    USER, GROUP = "nobody", "nogroup"

    def setUp(self):
        if ON_WINE or os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run the programs as another user")
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-user-")
        os.chmod(self._tmp.name, 0o711)  # the other user may pass through, not list
        self.game = os.path.join(self._tmp.name, "game")
        mkgame.make_game(self.game)

    def tearDown(self):
        for dirpath, dirnames, _ in os.walk(self.game):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.game, *parts)

    def give_away(self):
        """Hands every file of the game directory to the other user."""
        subprocess.run(["chown", "-R", f"{self.USER}:{self.GROUP}", self.game], check=True)

    def as_user(self, *args, keys=b""):
        """kestmgr -C GAME ARGS as the other user: (status, out, err)."""
        who = ["setpriv", f"--reuid={self.USER}", f"--regid={self.GROUP}", "--clear-groups"]
        proc = subprocess.run(who + command(KESTMGR) + ["-C", self.game, *args], input=keys, capture_output=True,
                              timeout=60)
        return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


# ---------------------------------------------------------------------------
# Helpers for the manager's screen and for a real terminal

TITLE = " " * 24 + "Kestrane mission manager v1.0"
MENU = {5: " " * 8 + "Choose:",
        7: "1 - Change between Kestrane and User missions",
        8: "2 - Install new mission(s)",
        9: "0 - Exit"}
FIRST_RUN = "This is the first time this program is being run. I'm gonna need some info."
PROMPT = "What's the callsign you're using on Kestrane? "
REFUSED = ("That callsign cannot be used. A callsign is 1 to 19 printable characters,\n"
           'none of \\ / : * ? " < > | + , ; = [ ] or a blank, not a DOS device name\n'
           "(CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), and does not end in a dot.")


def dos_part(name):
    """A name part as DOS cuts it: 8 characters, a dot and 3 for the extension."""
    base, dot, ext = name.partition(".")
    return base[:8] + dot + ext[:3]


def status_custom(callsign):
    return f"Status: Custom Missions selected | Callsign: {callsign} "


def status_stock(callsign):
    return f"Status: KTRN missions selected   | Callsign: {callsign} "


STATUS_UNCERTAIN = "Status: Uncertain..."


def menu_passes(run):
    """How many times the menu was drawn, i.e. how many keys the menu loop read."""
    return run.out.count(b"\tChoose:")


def entries(root):
    """The names in root, sorted, the lock file and the journal aside."""
    return sorted(n for n in os.listdir(root) if n not in (LOCK_FILE, JOURNAL))


class Tmux:
    """A private tmux server with one 80x25 pane running a plain shell in cwd.

    Everything goes through its own socket, so tests never meet each other's
    (or anybody's) sessions; kill() takes the server down."""

    _serial = 0

    def __init__(self, cwd, columns=COLS, rows=ROWS):
        Tmux._serial += 1
        self.socket = f"kesttest-{os.getpid()}-{Tmux._serial}"
        self.cwd = cwd
        # Outside the game directory, so the tests' snapshots never see it.
        self._scratch = tempfile.mkdtemp(prefix="kesttmux-")
        conf = os.path.join(self._scratch, "tmux.conf")
        with open(conf, "w") as f:
            f.write(f"set -g status off\nset -g default-size {columns}x{rows}\n")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TMUX")}
        shell = (f"env -i PATH={os.environ.get('PATH', '/usr/bin:/bin')} TERM=xterm "
                 f"HOME={cwd} HISTFILE= PS1='$ ' bash --norc --noprofile")
        self.tmux("-f", conf, "new-session", "-d", "-x", str(columns), "-y", str(rows), "-c", cwd, shell)
        self.wait_for(lambda rows: rows[0].startswith("$"), "shell prompt")

    def tmux(self, *args):
        proc = subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True,
                              env=self.env, timeout=20)
        if proc.returncode != 0:
            raise AssertionError(f"tmux {' '.join(args)}: {proc.stderr.decode(errors='replace')}")
        return proc.stdout.decode(errors="replace")

    def kill(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       env=self.env, timeout=20)
        shutil.rmtree(self._scratch, ignore_errors=True)

    def resize(self, columns, rows):
        self.tmux("resize-window", "-x", str(columns), "-y", str(rows))

    def size(self):
        return self.tmux("display-message", "-p", "#{pane_width}x#{pane_height}").strip()

    def rows(self):
        """The 25 rows of the pane, trailing blanks removed."""
        lines = self.tmux("capture-pane", "-p").split("\n")[:ROWS]
        return [line.rstrip() for line in lines] + [""] * (ROWS - len(lines))

    def row(self, n):
        return self.rows()[n - 1]

    @property
    def cursor(self):
        """(column, row), 1-based."""
        x, y = self.tmux("display-message", "-p", "#{cursor_x} #{cursor_y}").split()
        return int(x) + 1, int(y) + 1

    def send(self, *keys):
        """Keys as tmux names them ("Enter", "C-c"); literal text with type()."""
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def wait_for(self, predicate, what, timeout=15):
        """Polls the pane until predicate(rows) holds; fails with the screen shown."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; the pane shows:\n" + "\n".join(rows))
            time.sleep(0.05)

    def wait_row(self, n, text, timeout=15):
        return self.wait_for(lambda rows: rows[n - 1] == text, f"row {n} to read {text!r}", timeout)

    def shell(self, command, timeout=15):
        """Runs a command in the pane's shell once it is back at its prompt;
        returns its standard output and exit status, taken through files."""
        out = os.path.join(self._scratch, "out")
        done = os.path.join(self._scratch, "done")
        for p in (out, done):
            if os.path.exists(p):
                os.unlink(p)
        self.type(f"{{ {command}; }} >{out} 2>&1; echo $? >{done}")
        self.send("Enter")
        deadline = time.monotonic() + timeout
        while not (os.path.exists(done) and read(done).endswith(b"\n")):
            if time.monotonic() > deadline:
                raise AssertionError(f"shell command did not finish: {command}\n" + "\n".join(self.rows()))
            time.sleep(0.05)
        result = read(out).decode(errors="replace"), int(read(done))
        os.unlink(out)
        os.unlink(done)
        return result

    def pane_modes(self):
        """The pane terminal's modes as seen from outside, while a program runs in it."""
        tty = self.tmux("display-message", "-p", "#{pane_tty}").strip()
        out = subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True, timeout=20)
        return set(out.stdout.split())

    def wait_for_key_mode(self, timeout=15):
        """Waits until the program has put the terminal into no-echo,
        non-canonical mode; keys typed before that may be flushed."""
        deadline = time.monotonic() + timeout
        while not {"-echo", "-icanon"} <= self.pane_modes():
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never went into key mode")
            time.sleep(0.05)

    def terminal_modes(self):
        """The local modes stty reports for the pane's terminal, e.g. {"echo", "-icanon"}."""
        text, _ = self.shell("stty -a")
        return set(text.split())
