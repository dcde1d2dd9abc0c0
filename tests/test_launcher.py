"""A launcher as its writer would make it from the JSON Schema
(doc/kestrane-tools.schema.json) and the launchers' guide alone: it reads
no human text, only the documents' keys, codes and exit statuses. It
installs a pack, shows what went where, lists the installs, undoes one,
verifies, and tells a game directory another program holds from a command
that failed. Every document is checked against the schema."""

import os
import subprocess
import tempfile
import time
import unittest

import kesttest
from kesttest import KESTMGR, SEP, mkgame

COMMANDS = ["status", "list", "verify", "install", "undo", "switch", "check", "history", "repair"]


class Launcher:
    def __init__(self, game):
        self.game = game

    def run(self, *args):
        """One command with --json: its document, which must be all it printed."""
        proc = subprocess.run(kesttest.command(KESTMGR) + ["-C", self.game, *args, "--json"], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        assert proc.stderr == b"", proc.stderr
        doc = kesttest.document(proc.stdout, args[0] if args[0] in COMMANDS else "")
        assert doc["exit"] == proc.returncode, (doc["exit"], proc.returncode)
        return doc

    def on_disk(self, path):
        return os.path.exists(os.path.join(self.game, *path.split(SEP)))


class FromTheSchema(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kest-launcher-")
        self.game = os.path.join(self._tmp.name, "game")
        mkgame.make_game(self.game)
        self.pack = os.path.join(self._tmp.name, "NightOps")
        os.makedirs(self.pack)
        mkgame.write(os.path.join(self.pack, "s0.dat"), mkgame.install_list(["Night Raid", "Dawn Patrol"],
                                                                             ["Fly low."]))
        for n, title in enumerate(("Night Raid", "Dawn Patrol")):
            mkgame.write(os.path.join(self.pack, f"s{n}.mis"), mkgame.source_mission(title, seed=40 + n))
        self.launcher = Launcher(self.game)

    def tearDown(self):
        self._tmp.cleanup()

    def test_install_list_undo_verify(self):
        run = self.launcher.run
        # The pack, into the stock set: the custom set is selected first.
        doc = run("install", "--callsign", "Ace", self.pack)
        self.assertEqual((doc["exit"], doc["error"]), (0, None))
        pack_install = doc["result"]["install"]
        self.assertTrue(doc["result"]["installed"])
        self.assertTrue(doc["result"]["switches_first"])
        written = doc["result"]["files"]["written"]
        # What went where: every file it names is there, a mission file for each slot.
        self.assertTrue(written and all(self.launcher.on_disk(f) for f in written), written)
        for m in doc["result"]["missions"]:
            self.assertIn(SEP.join(["mission", m["file"]]), written)
        slots = [m["slot"] for m in doc["result"]["missions"]]
        # The game directory's own list on top, then the list of installs.
        own = run("install")
        self.assertEqual(own["exit"], 0, own["error"])
        listing = run("list")["result"]
        by_slot = {s["slot"]: s for s in listing["slots"]}
        for slot in slots:
            origin = by_slot[slot]["from"]
            self.assertEqual((origin["kind"], origin["pack"], origin["path"], by_slot[slot]["install"]),
                             ("pack", "NightOps", self.pack, pack_install))
            self.assertRegex(origin["digest"]["xxh128"], "^[0-9a-f]{32}$")
        history = run("history")["result"]["installs"]
        self.assertEqual([i["number"] for i in history], [own["result"]["install"], pack_install])
        self.assertEqual(history[1]["from"], by_slot[slots[0]]["from"])
        self.assertEqual(history[0]["from"]["pack"], None)
        # The same pack again is refused, and says which slots it fills.
        again = run("install", self.pack)
        self.assertEqual((again["exit"], again["error"]["code"]), (1, "already-installed"))
        self.assertEqual(sorted(a["slot"] for a in again["result"]["already_installed"]), slots)
        # A dry run of the undo names what would go, and changes nothing.
        plan = run("undo", "--dry-run")
        self.assertEqual((plan["result"]["status"], [i["number"] for i in plan["result"]["installs"]], plan["result"]["files"]),
                         ("would-undo", [own["result"]["install"]], None))
        # Undo the newest: the files it removed are gone, those it put back are there.
        undone = run("undo")
        self.assertEqual((undone["exit"], undone["result"]["status"], undone["result"]["undoable_installs"]),
                         (0, "undone", 1))
        files = undone["result"]["files"]
        self.assertTrue(files["removed"])
        self.assertFalse(any(self.launcher.on_disk(f) for f in files["removed"]), files)
        self.assertTrue(all(self.launcher.on_disk(f) for f in files["replaced"]), files)
        self.assertEqual(sorted(files["removed"]), sorted(history[0]["files"]["written"]))
        self.assertEqual([i["number"] for i in run("history")["result"]["installs"]], [pack_install])
        check = run("verify")
        self.assertEqual((check["exit"], check["result"]["clean"], check["result"]["findings"]), (0, True, []))
        # A mission file gone: verify finds it, repair puts it back from the pack.
        mission = next(f for f in written if f.startswith("mission"))
        os.remove(os.path.join(self.game, *mission.split(SEP)))
        check = run("verify")
        self.assertEqual((check["exit"], check["error"]), (1, None))
        self.assertEqual([(f["code"], f["file"]) for f in check["result"]["findings"]], [("missing", mission)])
        repaired = run("repair", self.pack)
        self.assertEqual((repaired["exit"], repaired["result"]["status"], repaired["result"]["files"]["written"]),
                         (0, "repaired", [mission]))
        self.assertTrue(self.launcher.on_disk(mission))
        self.assertTrue(run("verify")["result"]["clean"])
        # A file changed since its install blocks the undo, and is named.
        record = next(f for f in written if f.startswith("history"))
        with open(os.path.join(self.game, *record.split(SEP)), "ab") as f:
            f.write(b"played")
        blocked = run("undo")
        self.assertEqual((blocked["exit"], blocked["result"]["status"], blocked["result"]["changed_files"]),
                         (1, "changed", [record]))
        self.assertEqual(blocked["error"]["code"], "changed")
        forced = run("undo", "--force")
        self.assertEqual(forced["result"]["status"], "undone")
        self.assertEqual([k["file"] for k in forced["result"]["files"]["kept"]], [record])
        self.assertTrue(self.launcher.on_disk(forced["result"]["files"]["kept"][0]["copy"]))

    def test_busy_is_told_from_failed(self):
        self.assertEqual(self.launcher.run("install", "--callsign", "Ace", self.pack)["exit"], 0)
        self.assertEqual(self.launcher.run("switch", "stock")["exit"], 0)
        # The menu holds the game directory between the switch of its key 2 and
        # the install after it, while it waits for a key.
        menu = subprocess.Popen(kesttest.command(KESTMGR) + ["-C", self.game], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            menu.stdin.write(b"2")
            menu.stdin.flush()
            # Its switch is made once the stock set's parked names and the switch's intent file are gone.
            deadline = time.monotonic() + 30
            while (os.path.isdir(os.path.join(self.game, "m1")) or os.path.exists(os.path.join(self.game, "kestmgr.swt"))) \
                    and time.monotonic() < deadline:
                time.sleep(0.05)
            busy = self.launcher.run("switch", "custom")
            self.assertIsNotNone(busy["error"], busy)
            self.assertEqual(busy["error"]["code"], "busy", busy)
            self.assertIn(busy["exit"], (1, 3))
            self.assertIsNone(busy["result"])
            self.assertEqual(self.launcher.run("undo")["error"]["code"], "busy")
        finally:
            menu.stdin.write(b"xx0")  # the install, its message, the end
            menu.stdin.close()
            menu.wait(timeout=60)
        # Free again: a failure of the command itself is no busy.
        failed = self.launcher.run("undo", "7")
        self.assertEqual((failed["exit"], failed["error"]["code"]), (1, "no-such-install"))
        self.assertEqual(self.launcher.run("switch", "stock")["result"]["set"], "stock")

    def test_every_way_out_is_one_document(self):
        missing = os.path.join(self._tmp.name, "nowhere")
        not_game = os.path.join(self._tmp.name, "empty")
        os.makedirs(not_game)
        for command in COMMANDS:
            args = {"switch": ["custom"], "check": [self.pack]}.get(command, [])
            with self.subTest(command):
                wrong = self.launcher.run(command, *args, "--no-such-option")
                self.assertEqual((wrong["exit"], wrong["error"]["code"], wrong["result"]), (2, "usage", None))
                callsign = self.launcher.run(command, *args, "--callsign", "no good")
                self.assertEqual((callsign["exit"], callsign["error"]["code"]), (2, "callsign-refused"))
                if command != "check":  # check runs anywhere
                    gone = Launcher(missing).run(command, *args)
                    self.assertEqual((gone["exit"], gone["error"]["code"]), (1, "cannot-use-directory"))
                    other = Launcher(not_game).run(command, *args)
                    self.assertEqual((other["exit"], other["error"]["code"]), (1, "not-a-game-directory"))
        self.assertEqual(os.listdir(not_game), [])


if __name__ == "__main__":
    unittest.main()
