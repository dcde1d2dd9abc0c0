"""kestmgr in a real terminal: tmux with an 80x25 pane running a shell, keys
sent as a player types them, the pane captured row by row, and the
terminal's modes checked once the program is gone."""

import os
import shutil
import signal
import subprocess
import unittest

from kesttest import (FIRST_RUN, KESTMGR, MENU, PROMPT, STATUS_UNCERTAIN, TITLE, GameTestCase, Tmux, posix_only,
                      callsign_file, status_custom, status_stock)

NORMAL_MODES = {"echo", "icanon"}


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
@posix_only("a POSIX terminal: stty modes, signals as 128+n, Ctrl-Z job control")
class Terminal(GameTestCase):

    def setUp(self):
        super().setUp()
        self.term = Tmux(self.game)
        self.addCleanup(self.term.kill)
        self.assertEqual(self.term.size(), "80x25")
        self.assertLessEqual(NORMAL_MODES, self.term.terminal_modes())

    def start(self):
        """Starts kestmgr from the pane's shell, which reports its exit status."""
        self.term.type(f"{KESTMGR}; echo rc=$?")
        self.term.send("Enter")

    def assert_menu(self, status):
        """Waits for the menu of a pass with this status line, then checks the whole layout."""
        rows = self.term.wait_for(lambda rows: rows[2] == status.rstrip() and rows[8] == MENU[9],
                                  f"the menu under {status!r}")
        self.assertEqual(rows[0], TITLE)
        self.assertEqual(rows[1], "")
        self.assertEqual(rows[3], "")
        for row, text in MENU.items():
            self.assertEqual(rows[row - 1], text, f"row {row}")
        self.assertEqual(rows[5], "")
        self.assertEqual(rows[9:], [""] * 16)
        if status != STATUS_UNCERTAIN:
            self.assertEqual(rows[2][33], "|")
        self.assertEqual(self.term.cursor, (1, 11))
        self.term.wait_for_key_mode()

    def child_pid(self):
        shell = self.term.tmux("display-message", "-p", "#{pane_pid}").strip()
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", shell], capture_output=True, text=True).stdout
        pids = [int(p) for p in out.split()]
        self.assertEqual(len(pids), 1, out)
        return pids[0]

    def test_first_run_layout_and_key_0(self):
        self.start()
        self.term.wait_row(2, PROMPT.rstrip())
        self.assertEqual(self.term.row(1), FIRST_RUN)
        self.assertEqual(self.term.cursor, (len(PROMPT) + 1, 2))
        # The question is answered with echo, a line at a time.
        self.term.send("Enter")
        self.term.send("Enter")
        self.term.type("Maverick extra")
        self.term.wait_row(4, "Maverick extra")
        self.term.send("Enter")
        self.assert_menu(status_stock("Maverick"))
        self.assertEqual(self.get("callsign")[:9], b"Maverick\0")
        self.assertEqual(len(self.get("callsign")), 20)

        self.term.send("0")
        # Nothing follows the menu: the shell's line lands on row 11, column 1.
        rows = self.term.wait_row(11, "rc=0")
        self.assertEqual(rows[0], TITLE)
        self.assertEqual(rows[2], status_stock("Maverick").rstrip())
        for row, text in MENU.items():
            self.assertEqual(rows[row - 1], text)
        self.assertLessEqual(NORMAL_MODES, self.term.terminal_modes())

    def test_end_of_input_at_the_question(self):
        self.start()
        self.term.wait_row(2, PROMPT.rstrip())
        self.term.send("Enter")
        self.term.send("C-d")
        self.term.wait_for(lambda rows: "rc=1" in rows, "the program to end with status 1")
        self.assertNotIn("callsign", os.listdir(self.game))
        self.assertLessEqual(NORMAL_MODES, self.term.terminal_modes())

    def test_key_typed_ahead_after_the_callsign_reaches_the_menu(self):
        self.start()
        self.term.wait_row(2, PROMPT.rstrip())
        self.term.send("Maverick", "Enter", "0")
        rows = self.term.wait_for(lambda rows: rows[10] == "rc=0", "the program to end on key 0", timeout=5)
        self.assertEqual(rows[2], status_stock("Maverick").rstrip())

    def test_signals_at_the_menu_end_the_program_and_restore_the_terminal(self):
        self.set_callsign("Maverick")
        for how, sig in (("Ctrl-C", signal.SIGINT), ("SIGTERM", signal.SIGTERM)):
            with self.subTest(how):
                # A clean pane, so the last run's menu is not taken for this one's.
                self.term.send("C-l")
                self.term.wait_for(lambda rows: rows[0] == "$" and not any(rows[1:]), "a clear pane")
                self.term.type(KESTMGR)
                self.term.send("Enter")
                self.assert_menu(status_stock("Maverick"))
                pid = self.child_pid()
                if how == "Ctrl-C":
                    self.term.send("C-c")
                else:
                    os.kill(pid, sig)
                self.term.wait_for(lambda rows: "$" in rows[10:], "the shell's prompt")
                self.assertFalse(os.path.exists(f"/proc/{pid}"))
                status, _ = self.term.shell("echo $?")
                self.assertEqual(status.strip(), str(128 + sig))
                self.assertLessEqual(NORMAL_MODES, self.term.terminal_modes())

    def test_ctrl_z_gives_the_shell_a_normal_terminal_and_fg_resumes(self):
        self.set_callsign("Maverick")
        self.term.type(KESTMGR)
        self.term.send("Enter")
        self.assert_menu(status_stock("Maverick"))
        pid = self.child_pid()
        self.term.send("C-z")
        self.term.wait_for(lambda rows: any("Stopped" in r for r in rows), "the shell to report the stopped job")
        self.assertLessEqual(NORMAL_MODES, self.term.terminal_modes())
        self.term.type("fg")
        self.term.send("Enter")
        self.term.wait_for_key_mode()
        self.term.send("0")
        self.term.wait_for(lambda rows: not os.path.exists(f"/proc/{pid}"), "the program to end on key 0")
        status, _ = self.term.shell("echo $?")
        self.assertEqual(status.strip(), "0")
        self.assertLessEqual(NORMAL_MODES, self.term.terminal_modes())

    def test_whole_manager(self):
        self.start()
        self.term.wait_row(2, PROMPT.rstrip())
        self.term.send("Enter")
        self.term.type("Maverick extra")
        self.term.send("Enter")
        self.assert_menu(status_stock("Maverick"))

        # Stock to custom: the renames, then a silent wait for one key.
        self.term.send("1")
        self.wait_dirs({"history", "ho", "mission", "language"})
        self.assertEqual(self.term.row(3), status_stock("Maverick").rstrip())
        self.term.send("x")
        self.assert_menu(status_custom("Maverick"))

        # Custom to stock: no wait.
        self.term.send("1")
        self.assert_menu(status_stock("Maverick"))
        self.assertEqual(self.dirs(), {"history", "h1", "m1", "l1"})

        # Install: switch, a key, the install, its message, a key.
        self.term.send("2")
        self.wait_dirs({"history", "ho", "mission", "language"})
        self.term.send("x")
        rows = self.term.wait_row(3, "Mission(s) installed!")
        self.assertEqual(rows[0], TITLE)
        self.assertEqual(self.term.cursor, (1, 4))
        self.assertEqual(sorted(os.listdir(self.path("mission"))), ["a1.mis", "a1a.mis", "a2a.mis"])
        self.assertEqual(self.get("mission/a1.mis"), self.get("s0.mis"))
        self.term.send("x")
        self.assert_menu(status_custom("Maverick"))

        self.term.send("0")
        self.term.wait_row(11, "rc=0")
        self.assertEqual(self.term.row(3), status_custom("Maverick").rstrip())
        self.assertLessEqual(NORMAL_MODES, self.term.terminal_modes())

    def dirs(self):
        return {e for e in os.listdir(self.game) if os.path.isdir(self.path(e))}

    def wait_dirs(self, expected):
        self.term.wait_for(lambda rows: self.dirs() == expected, f"directories {sorted(expected)}")


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
@posix_only("a POSIX terminal: stty modes, signals as 128+n, Ctrl-Z job control")
class SmallTerminal(GameTestCase):
    """A terminal smaller than 80x25 gets one line asking for more room, and
    the screen as soon as the terminal is large enough."""

    def open(self, columns, rows):
        self.set_callsign("Maverick")
        term = Tmux(self.game, columns, rows)
        self.addCleanup(term.kill)
        self.assertEqual(term.size(), f"{columns}x{rows}")
        term.type(f"{KESTMGR}; echo rc=$?")
        term.send("Enter")
        return term

    def test_request_then_screen_when_grown(self):
        for columns, rows, request in [(79, 25, "This terminal is 79x25; kestmgr needs 80x25. Enlarge it, or press 0 to quit."),
                                       (80, 24, "This terminal is 80x24; kestmgr needs 80x25. Enlarge it, or press 0 to quit."),
                                       (40, 10, "40x10, needs 80x25; 0 quits")]:
            with self.subTest(size=f"{columns}x{rows}"):
                term = self.open(columns, rows)
                shown = term.wait_row(1, request)
                self.assertEqual(shown[1:], [""] * (len(shown) - 1))
                term.send("x")  # any other key checks again and asks again
                term.wait_row(1, request)
                term.resize(80, 25)
                term.wait_row(3, status_stock("Maverick").rstrip())
                self.assertEqual(term.row(1), TITLE)
                term.send("0")
                term.wait_row(11, "rc=0")
                term.kill()

    def test_key_0_ends_the_program_while_asking(self):
        term = self.open(40, 10)
        term.wait_row(1, "40x10, needs 80x25; 0 quits")
        term.send("0")
        term.wait_row(2, "rc=0")
        self.assertFalse(os.path.exists(self.path("kestmgr.lck")))


if __name__ == "__main__":
    unittest.main()
