"""kestmgr verify: each kind of damage to an installed game directory is
found and named, with exit status 1; a clean one gives only the summary
line and 0; nothing is ever written. And --json: one document that parses,
for status, list, verify and install --dry-run, errors included."""

import json
import os
import struct
import unittest

import kesttest
from kesttest import GameTestCase, mkgame, posix_only, run_args, KESTMGR


def everything(root):
    """Every file and directory below root, the lock file and the journal included."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            out[os.path.relpath(os.path.join(dirpath, d), root)] = None
        for f in filenames:
            p = os.path.join(dirpath, f)
            out[os.path.relpath(p, root)] = kesttest.read(p)
    return out


def findings(out):
    """The finding lines of verify's report: (code, file)."""
    lines = out.decode().splitlines()
    assert lines and lines[-1].startswith("Verified: "), lines
    result = []
    for line in lines[:-1]:
        code, rest = line[:8].strip(), line[8:]
        result.append((code, rest.split(": ", 1)[0]))
    return result


# Each kind of damage, done to a game directory after `kestmgr install`
# (slots 2, 3, 4: a1.mis, a1a.mis, a2a.mis; callsign Mav), and the findings
# it must give, in any order.
def edit_mission(g):
    with open(g.path("mission", "a1.mis"), "r+b") as f:
        f.seek(200)
        f.write(b"X")


def raise_count(by):
    def damage(g):
        t = bytearray(g.get("language/msnames.eng"))
        t[66:70] = struct.pack("<i", struct.unpack("<i", t[66:70])[0] + by)
        g.put("language/msnames.eng", bytes(t))
    return damage


def truncate_table(g):
    g.put("language/msnames.eng", g.get("language/msnames.eng")[:90])


def half_switch(g):
    os.rename(g.path("history"), g.path("h1"))


def cut_switch(g):
    g.put("kestmgr.swt", b"to stock\n")
    os.rename(g.path("history"), g.path("h1"))
    os.rename(g.path("ho"), g.path("history"))


def damage_entry(g):
    g.put("kestmgr.jnl/000001/index", b"kestmgr-journal 3\nstate closed\ncreated ../../etc/passwd\n")


def open_entry(g):
    index = g.get("kestmgr.jnl/000001/index")
    g.put("kestmgr.jnl/000001/index", index.replace(b"state closed", b"state open"))


def journal_a_file(g):
    import shutil
    shutil.rmtree(g.path("kestmgr.jnl"))
    g.put("kestmgr.jnl", b"not a folder")


def bytes_in_reserve(g):
    """Behind the last counted entry, a name an earlier tool wrote and never counted."""
    t = bytearray(g.get("language/msnames.eng"))
    at = t.index(b"Ice Runner\0") + len(b"Ice Runner\0")
    t[at:at + 5] = b"Stale"
    g.put("language/msnames.eng", bytes(t))


def undo_cut_without_its_copy(g):
    index = g.get("kestmgr.jnl/000001/index")
    g.put("kestmgr.jnl/000001/index", index.replace(b"state closed", b"state undoing"))
    os.remove(g.path("kestmgr.jnl", "000001", "k0"))


DAMAGE = [
    ("a mission edited", edit_mission, [("changed", kesttest.hp(r"mission\a1.mis"))]),
    ("a mission deleted", lambda g: os.remove(g.path("mission", "a1a.mis")), [("missing", kesttest.hp(r"mission\a1a.mis"))]),
    ("a mission moved to a free slot", lambda g: os.rename(g.path("mission", "a2a.mis"), g.path("mission", "b1.mis")),
     [("missing", kesttest.hp(r"mission\a2a.mis")), ("stray", kesttest.hp(r"mission\b1.mis"))]),
    ("a record deleted", lambda g: os.remove(g.path("history", "Mav", "3.wsg")), [("missing", kesttest.hp(r"history\Mav\3.wsg"))]),
    # One more entry: the reserve's zero makes it an empty name for slot 5,
    # whose mission file and record are not there.
    ("a count field raised by one", raise_count(1),
     [("changed", kesttest.hp(r"language\msnames.eng")), ("missing", kesttest.hp(r"mission\a2b.mis")), ("missing", kesttest.hp(r"history\Mav\5.wsg"))]),
    ("a count field raised past the file", raise_count(5000), [("table", kesttest.hp(r"language\msnames.eng"))]),
    ("a table truncated", truncate_table, [("table", kesttest.hp(r"language\msnames.eng"))]),
    ("a table deleted", lambda g: os.remove(g.path("language", "brief11.eng")), [("missing", kesttest.hp(r"language\brief11.eng"))]),
    ("a half switch by hand", half_switch, [("half", ".")]),
    ("a cut switch", cut_switch, [("switch", "kestmgr.swt")]),
    ("a stale temporary", lambda g: g.put("mission/.a1.mis.kst~Ab12Cd", b"half a mission"),
     [("temp", kesttest.hp(r"mission\.a1.mis.kst~Ab12Cd"))]),
    ("a damaged entry", damage_entry, [("damaged", kesttest.hp(r"kestmgr.jnl\000001"))]),
    ("an entry set aside", lambda g: os.makedirs(g.path("kestmgr.jnl", "damaged-000007")),
     [("aside", kesttest.hp(r"kestmgr.jnl\damaged-000007"))]),
    ("an install cut short", open_entry, [("pending", kesttest.hp(r"kestmgr.jnl\000001"))]),
    # What the next install would fail on, or its recovery could never finish.
    ("the journal a file", journal_a_file, [("blocked", "kestmgr.jnl")]),
    ("bytes in a table's reserve", bytes_in_reserve, [("table", kesttest.hp(r"language\msnames.eng"))]),
    ("a file named like an entry", lambda g: g.put("kestmgr.jnl/000002", b"x"), [("damaged", kesttest.hp(r"kestmgr.jnl\000002"))]),
    ("an undo cut short without its kept copy", undo_cut_without_its_copy, [("damaged", kesttest.hp(r"kestmgr.jnl\000001"))]),
    ("a folder in an entry cut short", lambda g: (open_entry(g), os.makedirs(g.path("kestmgr.jnl", "000001", "sub"))),
     [("damaged", kesttest.hp(r"kestmgr.jnl\000001"))]),
    ("the parked set's mission deleted", lambda g: (run_args(KESTMGR, g.game, ["switch", "stock"]),
                                                  os.remove(g.path("m1", "a1.mis"))),
     [("missing", kesttest.hp(r"m1\a1.mis"))]),
]


class Verify(GameTestCase):
    def install(self):
        r = run_args(KESTMGR, self.game, ["install", "--callsign", "Mav"])
        self.assertEqual(r.status, 0, r.err)

    def verify(self, *args):
        before = everything(self.game)
        r = run_args(KESTMGR, self.game, ["verify", *args])
        self.assertEqual(everything(self.game), before, "verify changed the game directory")
        return r

    def test_clean_gives_the_summary_alone(self):
        for installed in (False, True):
            with self.subTest(installed=installed):
                if installed:
                    self.install()
                r = self.verify()
                self.assertEqual(r.status, 0, r.out)
                self.assertEqual(len(r.out.splitlines()), 1, r.out)
                self.assertTrue(r.out.startswith(b"Verified: nothing found"), r.out)
                self.assertEqual(r.err, "")

    def test_no_lock_file_in_a_fresh_directory(self):
        self.verify()
        self.assertFalse(os.path.exists(self.path("kestmgr.lck")))

    def test_each_damage_is_found(self):
        for what, damage, want in DAMAGE:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                self.install()
                damage(self)
                r = self.verify()
                self.assertEqual(r.status, 1, r.out)
                self.assertEqual(sorted(findings(r.out)), sorted(want), r.out.decode())

    def test_a_record_the_game_wrote_is_a_note(self):
        self.install()
        with open(self.path("history", "Mav", "2.wsg"), "r+b") as f:
            f.seek(3000)
            f.write(b"\x01\x02")
        r = self.verify()
        self.assertEqual(r.status, 0, r.out)
        self.assertEqual(findings(r.out), [("played", kesttest.hp(r"history\Mav\2.wsg"))])
        self.assertIn(b"1 note", r.out)

    def test_the_next_step_names_the_pack(self):
        pack = os.path.join(self.game, "NightOps")
        os.makedirs(pack)
        for name in ("s0.dat", "s0.mis", "s1.mis", "s2.mis"):
            os.rename(self.path(name), os.path.join(pack, name))
        r = run_args(KESTMGR, self.game, ["install", "--callsign", "Mav", pack])
        self.assertEqual(r.status, 0, r.err)
        os.remove(self.path("mission", "a1.mis"))
        r = self.verify()
        self.assertEqual(r.status, 1)
        (line,) = r.out.decode().splitlines()[:-1]
        self.assertEqual(line, kesttest.hp("missing mission\\a1.mis: not there; the install into slot 2 wrote it; kestmgr repair ")
                               + f"{pack} puts it back from the pack, or restore it from a backup")


class Json(GameTestCase):
    def json(self, *args, status=0):
        r = run_args(KESTMGR, self.game, list(args) + ["--json"])
        self.assertEqual(r.status, status, (r.out, r.err))
        self.assertEqual(r.err, "")
        doc = json.loads(r.out)
        self.assertEqual((doc["format"], doc["command"]), (1, args[0] if args else ""))
        return doc

    def test_each_command(self):
        plan = self.json("install", "--dry-run")
        self.assertEqual([(m["slot"], m["file"], m["source"], m["name"]) for m in plan["missions"]],
                         [(2, "a1.mis", "s0.mis", "First Light"), (3, "a1a.mis", "s1.mis", "Red Dawn over Kestrane"),
                          (4, "a2a.mis", "s2.mis", "Ice Runner")])
        self.assertEqual((plan["briefings"], plan["switches_first"], plan["needs_callsign"]), (3, True, True))
        self.assertEqual(os.listdir(self.game).count("kestmgr.lck"), 0)
        self.assertEqual(run_args(KESTMGR, self.game, ["install", "--callsign", "Mav"]).status, 0)
        status = self.json("status")
        self.assertEqual((status["set"], status["callsign"], status["undoable_installs"]), ("custom", "Mav", 1))
        listing = self.json("list")
        self.assertEqual([(s["slot"], s["file"], s["present"], s["from"]["kind"]) for s in listing["slots"]],
                         [(2, "a1.mis", True, "own"), (3, "a1a.mis", True, "own"), (4, "a2a.mis", True, "own")])
        self.assertEqual(listing["free_slots"], 53)
        doc = self.json("verify")
        self.assertEqual((doc["clean"], doc["findings"], doc["slots_in_use"]), (True, [], 3))
        os.remove(self.path("mission", "a1.mis"))
        doc = self.json("verify", status=1)
        self.assertEqual([(f["code"], f["file"], f["slot"], f["note"]) for f in doc["findings"]],
                         [("missing", kesttest.hp("mission\\a1.mis"), 2, False)])
        # Already installed: the plan all the same, with the slots, and exit 1.
        plan = self.json("install", "--dry-run", status=1)
        self.assertEqual(plan["already_installed"], [{"name": "Red Dawn over Kestrane", "slot": 3},
                                                     {"name": "Ice Runner", "slot": 4}])

    def test_errors_come_as_json(self):
        os.remove(self.path("s1.mis"))
        doc = self.json("install", "--dry-run", status=1)
        self.assertTrue(doc["error"].startswith("ERROR: Cannot open s1.mis"), doc)
        self.assertEqual(doc["exit"], 1)
        self.assertEqual(self.json("install", status=2)["exit"], 2)  # --json needs --dry-run
        self.assertEqual(self.json("verify", "--bogus", status=2)["exit"], 2)
        empty = os.path.join(self.game, "empty")
        os.makedirs(empty)
        doc = self.json("verify", "-C", empty, status=1)
        self.assertIn("is not a Kestrane game directory", doc["error"])
        self.assertEqual(os.listdir(empty), [])

    def test_refused_callsign_comes_as_json(self):
        doc = self.json("status", "--callsign", "a/b", status=2)
        self.assertEqual(doc["exit"], 2)
        self.assertTrue(doc["error"].startswith("That callsign cannot be used."), doc)

    def test_code_page_callsign(self):
        self.put("callsign", b"Ac\x82\x9a" + bytes(16))  # "é" and "Ü" in code page 437
        self.assertEqual(self.json("status")["callsign"], "AcéÜ")

    @posix_only("a directory name of code-page bytes")
    def test_code_page_file_names(self):
        self.put("callsign", b"Ac\x82" + bytes(17))
        self.assertEqual(run_args(KESTMGR, self.game, ["install"]).status, 0)
        os.remove(os.path.join(self.game.encode(), b"history", b"Ac\x82", b"2.wsg"))
        doc = self.json("verify", status=1)
        self.assertEqual([f["file"] for f in doc["findings"]], [kesttest.hp("history\\Acé\\2.wsg")])


class CouldNotLook(kesttest.OtherUserGame):
    """What cannot be read is said so, with the reason, and never taken for
    "not there": verify names it and ends with 3 (incomplete), status says
    which count it could not make, and a callsign that cannot be read stops
    a command and is never written over."""

    def setUp(self):
        super().setUp()
        self.assertEqual(run_args(KESTMGR, self.game, ["install", "--callsign", "Mav"]).status, 0)
        self.give_away()
        self.before = everything(self.game)

    def verify(self):
        status, out, err = self.as_user("verify")
        self.assertEqual(err, "")
        self.assertEqual(everything(self.game), self.before)
        return status, out.encode()

    def test_verify_names_what_it_could_not_look_at(self):
        stray = self.path("history", "Mav", ".3.wsg.kst~abcdef")
        cases = [  # what is done, the findings
            ("a player's directory that cannot be listed", lambda: (mkgame.write(stray, b"x"),
                                                                    os.chmod(self.path("history", "Mav"), 0o300)),
             [("unread", kesttest.hp(r"history\Mav"))]),
            ("a player's directory that cannot be entered", lambda: os.chmod(self.path("history", "Mav"), 0o600),
             [("unread", kesttest.hp(r"history\Mav\2.wsg")), ("unread", kesttest.hp(r"history\Mav\3.wsg")),
              ("unread", kesttest.hp(r"history\Mav\4.wsg")), ("unread", kesttest.hp(r"history\Mav"))]),
            ("the mission directory that cannot be listed", lambda: os.chmod(self.path("mission"), 0o300),
             [("unread", "mission")]),
            ("the journal that cannot be listed", lambda: os.chmod(self.path("kestmgr.jnl"), 0o300),
             [("unread", "kestmgr.jnl")]),
            ("a callsign that cannot be read", lambda: os.chmod(self.path("callsign"), 0o200),
             [("unread", "callsign")]),
        ]
        for name, damage, want in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                damage()
                if os.path.exists(stray):
                    os.chown(stray, *self.ids())
                self.before = everything(self.game)
                status, out = self.verify()
                self.assertEqual(status, 4, out)
                self.assertEqual(sorted(findings(out)), sorted(want), out)
                text = out.decode()
                self.assertIn("Permission denied", text)
                self.assertNotIn("missing", text)
                self.assertIn("the check is incomplete", text.splitlines()[-1])

    def ids(self):
        import pwd
        import grp
        return pwd.getpwnam(self.USER).pw_uid, grp.getgrnam(self.GROUP).gr_gid

    def test_status_says_what_it_could_not_read(self):
        os.chmod(self.path("kestmgr.jnl"), 0o300)
        self.assertEqual(self.as_user("status"), (
            1, "Status: Custom Missions selected | Callsign: Mav\n"
               "Installs that can be undone: unknown, the journal cannot be read\n",
            "ERROR: Cannot read the directory kestmgr.jnl: list: Permission denied\n"))
        status, out, _ = self.as_user("status", "--json")
        doc = json.loads(out)
        self.assertEqual((status, doc["undoable_installs"], doc["messages"]),
                         (1, None, ["ERROR: Cannot read the directory kestmgr.jnl: list: Permission denied"]))
        os.chmod(self.path("kestmgr.jnl"), 0o755)
        os.chmod(self.path("callsign"), 0o200)
        self.assertEqual(self.as_user("status"), (
            1, "Status: Custom Missions selected | Callsign: (cannot be read)\nInstalls that can be undone: 1\n",
            "ERROR: Cannot read the callsign file callsign: open: Permission denied\n"))
        self.assertEqual(everything(self.game), self.before)

    def test_unreadable_callsign_is_never_written_over(self):
        os.chmod(self.path("callsign"), 0o200)
        self.before = everything(self.game)
        status, _, err = self.as_user("--callsign", "Bob", "install", "--again")
        self.assertEqual((status, err), (1, "ERROR: Cannot read the callsign file callsign: open: Permission denied\n"
                                            "ERROR: Nothing was installed; the game directory is unchanged\n"))
        self.assertEqual(self.as_user("list")[0], 1)
        # A switch ends with the status line, which shows the callsign: it renames nothing.
        self.assertEqual(self.as_user("switch", "stock")[:3:2],
                         (1, "ERROR: Cannot read the callsign file callsign: open: Permission denied\n"))
        # The menu says why, waits for a key and ends: it asks for no callsign.
        status, out, _ = self.as_user(keys=b"Bob\n2")
        self.assertEqual(status, 1)
        screen = kesttest.Screen(out.encode())
        self.assertEqual(screen.line(1), "ERROR: Cannot read the callsign file callsign: open: Permission denied")
        self.assertNotIn(kesttest.PROMPT, out)
        self.assertEqual(everything(self.game), self.before)
        self.assertEqual(kesttest.read(self.path("callsign")), kesttest.callsign_file("Mav"))


if __name__ == "__main__":
    unittest.main()
