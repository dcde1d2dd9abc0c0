"""Undo swept at every fault and kill point where it used to lose the
player's files: after two switches respelt the directories, and with a
history record the game changed since the install (undo --force keeps it).
Each run is followed by the next, undisturbed command."""

import os
import unittest

import faultkit as fk
import kesttest
from kesttest import mkgame
from test_undo import KINDS, SweepCase, kestmgr, second_list


@kesttest.posix_only("the LD_PRELOAD fault injector")
class UndoSweeps(SweepCase):

    @staticmethod
    def installed_then_respelt(game):
        """Installed into upper-case directories, which two switches leave in lower case."""
        for args in (["install"], ["switch", "stock"], ["switch", "custom"]):
            status, err, _ = kestmgr(game, *args)
            assert status == 0, err
        assert os.path.isdir(os.path.join(game, "language"))

    def test_undo_after_respelling_under_faults(self):
        self.sweep(["undo"], self.installed_then_respelt, "fail", KINDS, spelling=fk.UPPER, fold=True)

    def test_undo_after_respelling_killed(self):
        self.sweep(["undo"], self.installed_then_respelt, "kill", KINDS, spelling=fk.UPPER, fold=True)

    PLAYED = b"a record the game wrote in play" * 200

    @classmethod
    def installed_then_played(cls, game):
        cls.installed(game)
        mkgame.write(os.path.join(game, "history", fk.CALLSIGN, "3.wsg"), cls.PLAYED)

    def test_forced_undo_of_a_changed_record_under_faults(self):
        self.sweep(["undo", "--force"], self.installed_then_played, "fail", KINDS, then=("undo", "--force"),
                   kept=self.PLAYED)

    def test_forced_undo_of_a_changed_record_killed(self):
        self.sweep(["undo", "--force"], self.installed_then_played, "kill", KINDS, then=("undo", "--force"),
                   kept=self.PLAYED)

    @staticmethod
    def three_installs(game):
        """The own list, a pack, the pack again: each replaces both tables,
        the first a mission file and a record as well."""
        pack = os.path.join(os.path.dirname(game), "pack")
        if not os.path.isdir(pack):
            second_list(pack)
        for args in (["install"], ["install", pack], ["install", "--again", pack]):
            status, err, _ = kestmgr(game, *args)
            assert status == 0, err

    def test_undo_of_three_installs_under_faults(self):
        self.sweep(["undo", "1"], self.three_installs, "fail", KINDS, then=("undo", "1"), whole=True)

    def test_undo_of_three_installs_killed(self):
        self.sweep(["undo", "1"], self.three_installs, "kill", KINDS, then=("undo", "1"), whole=True)


if __name__ == "__main__":
    unittest.main()
