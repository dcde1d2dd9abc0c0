"""Injected I/O faults: a full install and a full vesk run, once for every
fault point of every kind, each run checked for a reported failure (or a
complete, correct result) and whole files."""

import os
import tempfile
import unittest

import faultkit as fk
from kesttest import KESTMGR, VESK, posix_only, read, snapshot


@posix_only("the fault injector is an LD_PRELOAD library for the host's C library")
class InstallUnderFaults(unittest.TestCase):

    def sweep(self, spelling):
        with fk.sweep_dir("kest-fault-") as tmp:
            fx = fk.Fixture(tmp, fk.make_install_game, spelling)
            refs = fk.Refs(self, fx, spelling)
            tried = survived = recovered = 0
            for game, why, status, out, err, fired in fk.fault_points(fx, KESTMGR, fk.INSTALL_KEYS, fk.KINDS):
                self.assertGreaterEqual(status, 0, f"ended by a signal {why}: {err}")
                state = snapshot(game)
                screen, success, failed = fk.install_outcome(status, out, err)
                ref = refs.expected(out)
                if not fired:
                    self.assertTrue(success, f"no fault, yet no success {why}:\n{screen}")
                    continue
                tried += 1
                self.assertEqual(fk.case_twins(state), [], f"second entry differing only in case {why}")
                if success:
                    # A fault the manager recovered from (a retry, a name
                    # lookup it could do without) must leave the complete result.
                    self.assertTrue(state == ref, f"success reported, but the result differs {why}")
                    recovered += 1
                else:
                    self.assertTrue(failed, f"fault neither reported nor recovered {why}:\n{screen}")
                fk.check_install_state(self, state, fx.before, ref, spelling, why=why)
                survived += 1
            fk.log(f"kestmgr ({'upper' if spelling is fk.UPPER else 'lower'}-case game): "
                   f"{tried} fault points tried, {survived} survived, {recovered} recovered to a full install")
            self.assertGreater(tried, 50)

    def test_lower_case_game(self):
        self.sweep(fk.LOWER)

    def test_upper_case_game(self):
        self.sweep(fk.UPPER)


@posix_only("the fault injector is an LD_PRELOAD library for the host's C library")
class CaseTwinsUnderFaults(unittest.TestCase):
    """A directory whose listing cannot be opened must not make the manager
    write a second entry beside one that differs only in case."""

    def test_unlistable_directory_makes_no_twin(self):
        with tempfile.TemporaryDirectory(prefix="kest-fault-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_install_game(game, fk.UPPER)
            fault = dict(FAULT_KIND="open", FAULT_AT="1", FAULT_ERRNO="EACCES", FAULT_PATH="MISSION")
            status, out, err, fired = fk.run(KESTMGR, game, fk.INSTALL_KEYS, fault, os.path.join(tmp, "report"))
            self.assertTrue(fired)
            self.assertEqual(fk.case_twins(snapshot(game)), [])


@posix_only("the fault injector is an LD_PRELOAD library for the host's C library")
class VeskUnderFaults(unittest.TestCase):

    def sweep(self, spelling):
        with fk.sweep_dir("kest-fault-") as tmp:
            fx = fk.Fixture(tmp, fk.make_vesk_game, spelling)
            ref_game = fx.copy()
            status, out, _, _ = fk.run(VESK, ref_game)
            self.assertEqual(status, 0)
            ref = snapshot(ref_game)
            before = fx.before
            tried = 0
            for game, why, status, out, err, fired in fk.fault_points(fx, VESK, b"", fk.KINDS):
                self.assertGreaterEqual(status, 0, f"ended by a signal {why}: {err}")
                state = snapshot(game)
                self.assertEqual(fk.temp_files(state), [], f"temporary file left {why}")
                self.assertEqual(fk.case_twins(state), [], f"second entry differing only in case {why}")
                if not fired:
                    self.assertTrue(status == 0 and state == ref, why)
                    continue
                tried += 1
                text = out.decode(errors="replace")
                if status == 0:
                    self.assertNotIn("ERROR", text, why)
                    self.assertTrue(state == ref, f"silent success with a wrong result {why}")
                else:
                    self.assertEqual(status, 1, why)
                    self.assertIn("ERROR: ", text, why)
                    self.assertTrue(state == before, f"files changed by a failed run {why}")
            fk.log(f"vesk ({'upper' if spelling is fk.UPPER else 'lower'}-case game): "
                   f"{tried} fault points tried, {tried} survived")
            self.assertGreater(tried, 10)

    def test_lower_case_game(self):
        self.sweep(fk.LOWER)

    def test_upper_case_game(self):
        self.sweep(fk.UPPER)


@posix_only("the fault injector is an LD_PRELOAD library for the host's C library")
class SwitchUnderFaults(unittest.TestCase):
    """Both set switches, once for every fault point: all four renames or
    none, a failure reported whenever the sets stayed as they were, and never
    a second entry differing only in case."""

    def sweep(self, spelling, start_stock):
        with fk.sweep_dir("kest-fault-") as tmp:
            make = (lambda root, s: (fk.make_install_game(root, s), fk.to_stock(root, s))) if start_stock \
                else fk.make_install_game
            fx = fk.Fixture(tmp, make, spelling)
            keys = b"1" + b"x" * 4 + b"0"
            ref_game = fx.copy()
            status, _, err, _ = fk.run(KESTMGR, ref_game, keys)
            self.assertEqual(status, 0, err)
            ref, before = snapshot(ref_game), dict(fx.before)
            ref.pop(spelling["callsign"])
            before.pop(spelling["callsign"])
            self.assertNotEqual(ref, before)
            tried = 0
            for game, why, status, out, err, fired in fk.fault_points(fx, KESTMGR, keys, fk.KINDS):
                self.assertIn(status, (0, 1), f"{why}: {err}")
                state = snapshot(game)
                self.assertEqual(fk.temp_files(state), [], f"temporary file left {why}")
                self.assertEqual(fk.case_twins(state), [], f"second entry differing only in case {why}")
                # A callsign file that cannot be read makes a first run, which
                # takes the keys as the callsign: the sets are what matters here.
                state.pop(spelling["callsign"])
                self.assertTrue(state in (before, ref),
                                f"a switch made in part {why}: {sorted(p for p in state if '/' not in p)}")
                if fired:
                    tried += 1
                    text = out.decode(errors="replace") + err
                    if state == before:
                        self.assertTrue("ERROR: " in text or "Uncertain" in text or "kestmgr: " in text,
                                        f"failure not reported {why}")
            fk.log(f"switch to {'custom' if start_stock else 'stock'} "
                   f"({'upper' if spelling is fk.UPPER else 'lower'}-case game): {tried} fault points, all whole")
            self.assertGreater(tried, 3)

    def test_both_switches_in_both_spellings(self):
        for spelling in (fk.LOWER, fk.UPPER):
            for start_stock in (False, True):
                with self.subTest(upper=spelling is fk.UPPER, to_custom=start_stock):
                    self.sweep(spelling, start_stock)


@posix_only("the fault injector is an LD_PRELOAD library for the host's C library")
class VeskTableReadFault(unittest.TestCase):

    def test_failed_table_read_is_reported(self):
        with tempfile.TemporaryDirectory(prefix="kest-fault-") as tmp:
            game = os.path.join(tmp, "game")
            fk.make_vesk_game(game)
            before = snapshot(game)
            fault = dict(FAULT_KIND="read", FAULT_AT="1", FAULT_ERRNO="EIO", FAULT_PATH="table.ktn")
            status, out, err, fired = fk.run(VESK, game, b"", fault, os.path.join(tmp, "report"))
            self.assertTrue(fired)
            self.assertEqual(status, 1)
            self.assertIn(b"ERROR: ", out)
            self.assertTrue(snapshot(game) == before)


if __name__ == "__main__":
    unittest.main()
