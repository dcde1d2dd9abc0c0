#!/usr/bin/env python3
"""Benchmark for vesk, the flag-list compiler.

    python3 bench/vesk_bench.py BUILD_DIR [--names N] [--runs R]

Builds vesk and calc_loop in BUILD_DIR, generates a flag list of N names
(1,000,000 by default) in a temporary game directory and reports, from the
same run: vesk's throughput in MB/s (best of R runs), its peak memory
(the child's maximum resident set size), and two references: calc_loop
--like-the-tool, the loop applying calc's table update to every byte of the
list as a whole process that reads the list from disk and writes and flushes
an output as vesk must, run in turn with vesk; and calc_loop's bare loop
over the same file held in memory, timed inside the process. It also
runs vesk once on a list a tenth the size and once on a list of P names
(--peak-names, 10,000,000 by default, 0 to skip; about 28 bytes of list per
name), and reports how the peak grows per name.

Goals: vesk within 1.5x of the loop working as the tool does and within
2x of the bare loop in memory; peak memory under 16 MiB with
1,000,000 names; the peak growing by at most 8 bytes per name. Each figure
says ok or MISSED, and the script exits 1 when a goal is missed.
"""

import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))

import mkgame  # noqa: E402

RATIO_GOAL = 1.5  # against the loop doing the tool's reading, writing and flushing
LOOP_RATIO_GOAL = 2.0  # against the bare loop over the list in memory
MEMORY_GOAL = 16 * 1024 * 1024  # with 1,000,000 names
MEMORY_GOAL_NAMES = 1_000_000
PER_NAME_GOAL = 8  # bytes of peak memory per further name
HELD_ALLOWANCE = 2 * 1024 * 1024  # the names a run holds for its warnings, a fixed number

# Letters for names; outside names the list holds only "@", CR and LF.
ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_"


def write_flag_list(path, names, seed=5):
    """Writes a list of `names` generated names, in pieces: the largest lists
    do not fit in this script's memory as one string."""
    rng = random.Random(seed)
    with open(path, "wb") as f:
        f.write(b"Flags:\r\n")
        for first in range(0, names, 100_000):
            parts = []
            for n in range(first, min(names, first + 100_000)):
                stem = "f%d_" % n
                name = (stem + "".join(rng.choices(ALPHABET, k=rng.randint(4, 31))))[:31]
                parts.append(b"@" + name.encode() + b"@\r\n")
            f.write(b"".join(parts))
        f.write(b"end\r\n")


TIME = "/usr/bin/time"


def run_vesk(vesk, cwd):
    """(wall seconds, CPU seconds, peak resident bytes) of one run of vesk in cwd
    (or of another command line, given as a list).

    The peak comes from GNU time where it is installed: the resident-set high
    mark survives exec, so a child forked straight from this Python process
    would report Python's size rather than vesk's. Without it the figure is
    os.wait4's and only an upper bound."""
    with tempfile.NamedTemporaryFile("r") as report:
        timed = os.access(TIME, os.X_OK)
        command = list(vesk) if isinstance(vesk, (list, tuple)) else [vesk]
        argv = [TIME, "-f", "%U %S %M", "-o", report.name] + command if timed else command
        start = time.perf_counter()
        # The warnings about the generated names (a few share a CRC) are not timed.
        proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"{command[0]} failed with status {code}")
        if timed:
            user, system, peak_kib = report.read().split()[-3:]
            return wall, float(user) + float(system), int(peak_kib) * 1024
    # ru_maxrss is in KiB on Linux, in bytes on macOS.
    peak = usage.ru_maxrss if sys.platform == "darwin" else usage.ru_maxrss * 1024
    return wall, usage.ru_utime + usage.ru_stime, peak


def best_vesk(vesk, cwd, runs):
    walls, cpus, peaks = zip(*(run_vesk(vesk, cwd) for _ in range(runs)))
    return min(walls), min(cpus), max(peaks)


def best_pair(vesk, reference, cwd, runs):
    """vesk and the reference in turn, `runs` times each, so that both meet
    the same moments of a busy machine: the best wall and CPU time of each,
    and vesk's peak."""
    mine, theirs = [], []
    for _ in range(runs):
        mine.append(run_vesk(vesk, cwd))
        theirs.append(run_vesk(reference, cwd))
    return ((min(m[0] for m in mine), min(m[1] for m in mine), max(m[2] for m in mine)),
            (min(t[0] for t in theirs), min(t[1] for t in theirs)))


def check_output(cwd, names):
    with open(os.path.join(cwd, "vesk.bin"), "rb") as f:
        data = f.read()
    length = struct.unpack(">I", data[4:8])[0]
    if data[:4] != b"VESK" or length != 12 * names or len(data) != 8 + length:
        sys.exit("vesk.bin does not hold one record per name")


def main(argv):
    ap = argparse.ArgumentParser(description="vesk benchmark")
    ap.add_argument("build", help="the CMake build directory")
    ap.add_argument("--names", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--peak-names", type=int, default=10_000_000,
                    help="names in the list whose peak alone is measured (0: skip)")
    args = ap.parse_args(argv)

    subprocess.run(["cmake", "--build", args.build, "--target", "vesk", "calc_loop"], check=True,
                   stdout=subprocess.DEVNULL)
    vesk = os.path.abspath(os.path.join(args.build, "vesk", "vesk"))
    calc_loop = os.path.abspath(os.path.join(args.build, "bench", "calc_loop"))

    with tempfile.TemporaryDirectory(prefix="vesk-bench-") as root:
        big, small = os.path.join(root, "big"), os.path.join(root, "small")
        for d, names in ((big, args.names), (small, args.names // 10)):
            os.makedirs(d)
            write_flag_list(os.path.join(d, "vesk.txt"), names)
            mkgame.write(os.path.join(d, "table.ktn"), mkgame.crc_table())

        size = os.path.getsize(os.path.join(big, "vesk.txt"))
        like_vesk = [calc_loop, "--like-the-tool", "vesk.txt", "table.ktn", "reference.bin"]
        run_vesk(vesk, big)  # warms the page cache
        (seconds, cpu, peak), (ref_seconds, ref_cpu) = best_pair(vesk, like_vesk, big, args.runs)
        check_output(big, args.names)
        os.remove(os.path.join(big, "reference.bin"))
        _, _, small_peak = best_vesk(vesk, small, 1)

        loop = subprocess.run([calc_loop, os.path.join(big, "vesk.txt"), os.path.join(big, "table.ktn"),
                               str(args.runs)], check=True, capture_output=True, text=True).stdout.split()
        loop_seconds = float(loop[loop.index("seconds") + 1])

        # The largest list replaces the others, so that the disk holds one list at a time.
        huge_peak = None
        if args.peak_names:
            for d in (big, small):
                os.remove(os.path.join(d, "vesk.txt"))
            write_flag_list(os.path.join(big, "vesk.txt"), args.peak_names)
            _, _, huge_peak = run_vesk(vesk, big)
            check_output(big, args.peak_names)

    ratio = seconds / ref_seconds
    loop_ratio = seconds / loop_seconds
    mib = 1024 * 1024
    goal_peak = peak if args.names == MEMORY_GOAL_NAMES else None
    ok = {"ratio": ratio <= RATIO_GOAL, "loop": loop_ratio <= LOOP_RATIO_GOAL,
          "peak": goal_peak is None or goal_peak < MEMORY_GOAL}
    print(f"flag list:        {args.names:,} names, {size:,} bytes")
    print(f"vesk:             {seconds * 1000:.1f} ms (best of {args.runs} runs, whole process), "
          f"{size / seconds / 1e6:.1f} MB/s; CPU time {cpu * 1000:.0f} ms (user + system, 10 ms steps)")
    print(f"loop as the tool: {ref_seconds * 1000:.1f} ms (best of {args.runs} runs, whole process: reads the list "
          f"from disk, writes a record a line, flushes it); CPU time {ref_cpu * 1000:.0f} ms")
    print(f"vesk / loop as the tool: {ratio:.2f}x (goal {RATIO_GOAL}x) {'ok' if ok['ratio'] else 'MISSED'}; "
          f"CPU time: {cpu / ref_cpu:.2f}x")
    print(f"bare calc loop:   {loop_seconds * 1000:.1f} ms (best of {args.runs} passes, file in memory, "
          f"no output), {size / loop_seconds / 1e6:.1f} MB/s")
    print(f"vesk / bare loop: {loop_ratio:.2f}x (goal {LOOP_RATIO_GOAL}x) {'ok' if ok['loop'] else 'MISSED'}; "
          f"vesk's CPU time / loop: {cpu / loop_seconds:.2f}x")
    goal = (f"(goal under {MEMORY_GOAL // mib} MiB with {MEMORY_GOAL_NAMES:,}) {'ok' if ok['peak'] else 'MISSED'}"
            if goal_peak is not None else f"(the goal is set for {MEMORY_GOAL_NAMES:,} names)")
    print(f"peak memory:      {peak / mib:.2f} MiB with {args.names:,} names, "
          f"{small_peak / mib:.2f} MiB with {args.names // 10:,} {goal}")
    if huge_peak is not None:
        # The base: the peak with a tenth of the list, plus what the held
        # warnings may take (a fixed number of names, whatever the list).
        allowed = small_peak + PER_NAME_GOAL * (args.peak_names - args.names // 10) + HELD_ALLOWANCE
        per_name = (huge_peak - small_peak) / (args.peak_names - args.names // 10)
        ok["growth"] = huge_peak <= allowed
        print(f"peak memory:      {huge_peak / mib:.2f} MiB with {args.peak_names:,} names: {per_name:.2f} bytes per "
              f"further name (goal {PER_NAME_GOAL} bytes a name beyond the base and {HELD_ALLOWANCE // mib} MiB "
              f"of held warnings) {'ok' if ok['growth'] else 'MISSED'}")
    return 0 if all(ok.values()) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
