#!/usr/bin/env python3
"""kestmgr verify benchmark: a game directory holding 56 installed missions
of 1 MiB (installed by `kestmgr install` from the install benchmark's game
directory), checked with `kestmgr verify`, set against reading the same
files once: `cat` of every mission file, history record and both tables,
to /dev/null and through a pipe to `wc -c` (the faster of the two counts:
GNU cat is slower writing to /dev/null here), measured in the same round
with the files in the page cache for all.

    bench/verify_bench.py BUILD_DIR_OR_KESTMGR [--mission-mib N] [--rounds N]

Prints the wall time of each verify and each read, the best of each and
their ratio. Goal: verify within 1.5x of the read. Exits 1 when it is missed.
"""

import argparse
import glob
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import install_bench as ib  # noqa: E402

GOAL = 1.5


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kestmgr", help="the build directory or the kestmgr program")
    ap.add_argument("--mission-mib", type=float, default=1.0, help="size of each source mission (MiB)")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args(argv)
    kestmgr = ib.find_kestmgr(args.kestmgr)
    if not os.access(ib.TIME, os.X_OK):
        sys.exit(f"verify_bench: needs GNU time at {ib.TIME} (Debian package \"time\")")
    mission_bytes = int(args.mission_mib * (1 << 20))

    with tempfile.TemporaryDirectory(prefix="kest-bench-") as tmp:
        game = os.path.join(tmp, "game")
        ib.make_game(game, mission_bytes)
        _, _, _, status, text = ib.measured([kestmgr, "install"], game, b"")
        if status != 0:
            sys.exit(f"verify_bench: the install failed: {text.decode(errors='replace')}")
        files = sorted(glob.glob(os.path.join(game, "mission", "*")) +
                       glob.glob(os.path.join(game, "history", ib.CALLSIGN, "*.wsg")) +
                       glob.glob(os.path.join(game, "language", "*.eng")))
        total = sum(os.path.getsize(f) for f in files)
        print(f"{len(files)} files, {total / (1 << 20):.1f} MiB: {ib.MISSIONS} missions of {mission_bytes} bytes, "
              f"their records and both tables")
        reads_all = [["sh", "-c", 'cat -- "$@" >/dev/null', "sh", *files],
                     ["sh", "-c", 'cat -- "$@" | wc -c >/dev/null', "sh", *files]]
        ib.measured(reads_all[0], None, b"")  # into the page cache
        verifies, reads = [], []
        for r in range(args.rounds):
            seconds, cpu, peak, status, text = ib.measured([kestmgr, "verify"], game, b"")
            if status != 0 or not text.startswith(b"Verified: nothing found"):
                sys.exit(f"verify_bench: verify found something (status {status}): {text.decode(errors='replace')}")
            read_seconds, read_cpu = min(ib.measured(c, None, b"")[:2] for c in reads_all)
            verifies.append(seconds)
            reads.append(read_seconds)
            print(f"round {r + 1}: verify {seconds:.3f} s ({cpu:.2f} s CPU, peak {peak / 1024:.1f} MiB), "
                  f"read {read_seconds:.3f} s ({read_cpu:.2f} s CPU)")
        best, best_read = min(verifies), min(reads)
        ratio = best / best_read
        print(f"verify: best {best:.3f} s ({total / best / (1 << 20):.0f} MiB/s); read once: best {best_read:.3f} s; "
              f"ratio {ratio:.2f}x (goal <= {GOAL}x) {'ok' if ratio <= GOAL else 'MISSED'}")
        print("wall times on a busy machine are noisy")
        return 0 if ratio <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
