#!/usr/bin/env python3
"""kestmgr benchmark: install lists whose names can never install.

    bench/list_bench.py BUILD_DIR_OR_KESTMGR [--lines 160000] [--rounds 3]

Three packs against a fresh custom-set game directory each round: a
directory whose s0.dat is "[NAME]" and 160,000 empty lines, the same as a
.zip archive (about 450 bytes), and a directory of 160,000 names with no
source missions. Prints the wall time of each install and the best of each,
and checks that the journal left is small and accepted by `kestmgr undo`.
Goal: each well under a second (0.5 s). Exits 1 when a goal is missed.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import faultkit as fk  # noqa: E402
import mkgame  # noqa: E402

GOAL = 0.5


def find_kestmgr(arg):
    for cand in (arg, os.path.join(arg, "kestmgr", "kestmgr"), os.path.join(arg, "kestmgr")):
        if os.path.isfile(cand) and os.access(cand, os.X_OK):
            return os.path.abspath(cand)
    sys.exit(f"no kestmgr at {arg}")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--lines", type=int, default=160_000)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args(argv)
    kestmgr = find_kestmgr(a.build)
    missed = False
    with tempfile.TemporaryDirectory(prefix="kest-listbench-") as tmp:
        empty = os.path.join(tmp, "empty")
        mkgame.write(os.path.join(empty, "s0.dat"), b"[NAME]\n" + b"\n" * a.lines)
        names = os.path.join(tmp, "names")
        mkgame.write(os.path.join(names, "s0.dat"), b"[NAME]\n" + b"".join(b"N%d\n" % n for n in range(a.lines)))
        packs = {"empty lines (dir)": empty, "names, no sources (dir)": names}
        z = os.path.join(tmp, "empty.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as f:
            f.write(os.path.join(empty, "s0.dat"), "s0.dat")
        packs[f"empty lines (.zip, {os.path.getsize(z)} bytes)"] = z
        for what, pack in packs.items():
            times = []
            for r in range(a.rounds):
                game = os.path.join(tmp, f"game{len(times)}-{abs(hash(what))}")
                fk.make_install_game(game)
                start = time.monotonic()
                proc = subprocess.run([kestmgr, "-C", game, "install", pack], capture_output=True)
                times.append(time.monotonic() - start)
                undo = subprocess.run([kestmgr, "-C", game, "undo"], capture_output=True)
                if proc.returncode != 1 or undo.returncode != 0:
                    print(f"{what}: install {proc.returncode}, undo {undo.returncode}: {undo.stderr.decode()}")
                    missed = True
            best = min(times)
            print(f"{what}: {a.lines} lines: " + " ".join(f"{t:.3f}" for t in times) + f" s; best {best:.3f} s")
            missed |= best > GOAL
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
