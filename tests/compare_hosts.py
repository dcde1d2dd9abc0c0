#!/usr/bin/env python3
"""The Linux and the Windows build, given the same keys in two fresh sample
game directories, must leave them byte for byte the same and print the same
bytes: run as  compare_hosts.py LINUX_BUILD WINDOWS_BUILD  with KEST_RUNNER
set to the wine runner (see .ci/windows.sh)."""

import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kesttest import mkgame, snapshot  # noqa: E402

# First run with a callsign, an install from the stock set (a key after the
# switch, one after the message), a switch back, another install, then 0.
KEYS = b"Skywalker1\n2xx1" + b"2xx" + b"0"


def run(command, cwd, keys):
    proc = subprocess.run(command, cwd=cwd, input=keys, capture_output=True, timeout=120)
    return proc.returncode, proc.stdout


def main():
    linux, windows = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runner = shlex.split(os.environ.get("KEST_RUNNER", "wine"))
    programs = {"linux": ([os.path.join(linux, "kestmgr", "kestmgr")], [os.path.join(linux, "vesk", "vesk")]),
                "windows": (runner + [os.path.join(windows, "kestmgr", "kestmgr.exe")],
                            runner + [os.path.join(windows, "vesk", "vesk.exe")])}
    results = {}
    with tempfile.TemporaryDirectory(prefix="kest-hosts-") as tmp:
        for host, (kestmgr, vesk) in programs.items():
            game = os.path.join(tmp, host)
            mkgame.make_game(game)
            results[host] = (run(kestmgr, game, KEYS), run(vesk, game, b""), snapshot(game))
    if results["linux"] != results["windows"]:
        for what, a, b in zip(("kestmgr", "vesk", "files"), results["linux"], results["windows"]):
            if a != b:
                print(f"compare_hosts: {what} differs between the Linux and the Windows build", file=sys.stderr)
        return 1
    print(f"compare_hosts: same screens, exit statuses and {len(results['linux'][2])} files on both hosts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
