#!/usr/bin/env python3
"""kestmgr install benchmark: a full install list (56 mission names with large
source missions, 2,000 briefing lines) in a generated game directory,
installed on the command line (`kestmgr install`, the list as one step) and
through the menu (key 2, one step as well), each set against a durable copy of
the same mission bytes measured in the same round: `cp` of the source
missions, then `sync` of the copies and their directory, as an install too
makes every file it writes durable before it returns.

    bench/install_bench.py BUILD_DIR_OR_KESTMGR [--mission-mib N] [--rounds N]

Prints the wall time of each install and of each durable copy, the best of
each, their ratios and kestmgr's peak memory (max RSS, taken with GNU time).
Goals: the command-line install and the menu's each within 1.5x of the copy,
peak memory under 16 MiB whatever the mission sizes. Exits 1 when a goal
is missed.
"""

import argparse
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))

import mkgame  # noqa: E402

MISSIONS = 56
BRIEFINGS = 2000
CALLSIGN = "Bencher"
GOALS = {"command line": 1.5, "menu": 1.5}  # against cp+sync of the missions
REFERENCE_GOALS = {"command line": 1.5, "menu": 1.5}  # against the same work done as an install must
MEMORY_GOAL_KIB = 16 * 1024
TIME = "/usr/bin/time"   # GNU time, for the peak memory


def find_kestmgr(arg):
    for cand in (arg, os.path.join(arg, "kestmgr", "kestmgr"), os.path.join(arg, "kestmgr")):
        if os.path.isfile(cand) and os.access(cand, os.X_OK):
            return os.path.abspath(cand)
    sys.exit(f"install_bench: no kestmgr program at {arg}")


def make_game(root, mission_bytes):
    """The custom set active, empty tables, and the install list."""
    j = lambda *p: os.path.join(root, *p)
    mkgame.write(j("callsign"), CALLSIGN.encode() + bytes(20 - len(CALLSIGN)))
    mkgame.write(j("ho", "data.wsg"), mkgame.history_template(seed=4))
    mkgame.write(j("history", "data.wsg"), mkgame.history_template())
    os.makedirs(j("mission"))
    lines = [f"Briefing line {i:04d}: hold the ridge until the convoy is through." for i in range(BRIEFINGS)]
    names = [f"User mission {k:02d}" for k in range(MISSIONS)]
    mkgame.write(j("language", "msnames.eng"), mkgame.name_table(reserve=4096))
    mkgame.write(j("language", "brief11.eng"),
                 mkgame.brief_table(reserve=sum(len(l) + 1 for l in lines) + 4096))
    mkgame.write(j("s0.dat"), mkgame.install_list(names, lines))
    # One filler block, turned per file, so the files differ without costing a
    # Python loop per byte.
    block = bytes((i * 131 + (i >> 8)) & 0xFF for i in range(1 << 16))
    sources = []
    for k in range(MISSIONS):
        head = mkgame.source_mission(names[k], 400, seed=k)
        body = bytearray()
        while len(head) + len(body) < mission_bytes:
            body += block[k:] + block[:k]
        path = j(f"s{k}.mis")
        mkgame.write(path, head + bytes(body[:mission_bytes - len(head)]))
        sources.append(path)
    return sources


def clear_dir(path):
    for name in os.listdir(path):
        p = os.path.join(path, name)
        shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)


def measured(command, cwd, keys):
    """Runs `command` under GNU time, whose own tiny process is what the
    program's peak memory is counted from (a child forked from this Python
    process would count Python's memory before the exec). Returns (wall
    seconds, CPU seconds, peak RSS in KiB, status, output)."""
    with tempfile.NamedTemporaryFile() as rss, tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-f", "%M %U %S", "-o", rss.name, *command], cwd=cwd, input=keys,
                              stdout=out, stderr=subprocess.STDOUT)
        seconds = time.perf_counter() - start
        with open(rss.name) as f:
            peak, user, system = f.read().split()[-3:]
        out.seek(0)
        return seconds, float(user) + float(system), int(peak), proc.returncode, out.read()


def run_install(kestmgr, game, how):
    """One install on the command line or through the menu; returns (wall
    seconds, CPU seconds, peak RSS in KiB)."""
    command, keys = ([kestmgr, "install"], b"") if how == "command line" else ([kestmgr], b"2k0")
    seconds, cpu, peak, status, text = measured(command, game, keys)
    if status != 0 or b"Mission(s) installed!" not in text:
        sys.exit(f"install_bench: the {how} install failed (status {status})")
    return seconds, cpu, peak


# cp, then an fsync of each copy and of the directory that holds them.
DURABLE_COPY = 'dest=$1; shift; cp -- "$@" "$dest" && cd "$dest" && sync -- * .'


def start_writeback(path):
    """Lets the disk start on a file's data while the next is copied
    (sync_file_range, where the C library has it)."""
    libc = ctypes.CDLL(None)
    if hasattr(libc, "sync_file_range"):
        fd = os.open(path, os.O_RDONLY)
        libc.sync_file_range(fd, ctypes.c_int64(0), ctypes.c_int64(0), 2)  # SYNC_FILE_RANGE_WRITE
        os.close(fd)


def replace_durably(pairs):
    """What replacements that survive a power cut take, done the cheap way:
    every source's bytes copied to a temporary file beside its target, then
    each temporary flushed, then each renamed over its target, then each
    directory that holds one flushed."""
    temps = []
    for source, target in pairs:
        temp = os.path.join(os.path.dirname(target), "." + os.path.basename(target) + ".tmp")
        shutil.copyfile(source, temp)
        temps.append(temp)
        start_writeback(temp)
    for temp in temps:
        fd = os.open(temp, os.O_RDONLY)
        os.fdatasync(fd)  # a new file: its data and size, and the rename's directory flush does the rest
        os.close(fd)
    for temp, (_, target) in zip(temps, pairs):
        os.rename(temp, target)
    for d in sorted({os.path.dirname(target) for _, target in pairs}):
        fd = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(fd)
        os.close(fd)


def as_an_install(dest, how, template, tables, sources):
    """The reference done as the install must do it, in one process: each
    source mission and a history record (the template's bytes) replaced
    durably in dest/mission and dest/history, and both tables in
    dest/language: the list as one step, as both the command line and the
    menu's key 2 install it. Parses nothing and keeps no journal: what
    kestmgr takes beyond it is its own work."""
    mission, history, language = (os.path.join(dest, d) for d in ("mission", "history", "language"))
    for d in (mission, history, language):
        os.makedirs(d, exist_ok=True)
    lines = [[(source, os.path.join(mission, f"a{k}.mis")), (template, os.path.join(history, f"{k}.wsg"))]
             for k, source in enumerate(sources)]
    tables = [(t, os.path.join(language, os.path.basename(t))) for t in tables]
    replace_durably([pair for line in lines for pair in line] + tables)


def run_copy(sources, dest):
    """One durable copy of every source mission; returns (wall seconds, CPU seconds)."""
    seconds, cpu, _, status, _ = measured(["sh", "-c", DURABLE_COPY, "sh", dest, *sources], None, b"")
    if status != 0:
        sys.exit("install_bench: cp or sync failed")
    return seconds, cpu


def run_reference(how, game, sources, dest):
    """The install's work done as a reference (as_an_install), a process of
    its own as kestmgr is; returns (wall seconds, CPU seconds)."""
    clear_dir(dest)
    template = os.path.join(game, "history", "data.wsg")
    tables = [os.path.join(game, "language", n) for n in ("msnames.eng", "brief11.eng")]
    command = [sys.executable, os.path.abspath(__file__), "--as-an-install", how, dest, template, *tables, *sources]
    seconds, cpu, _, status, out = measured(command, None, b"")
    if status != 0:
        sys.exit(f"install_bench: the reference failed: {out.decode(errors='replace')}")
    return seconds, cpu


def check_result(game, sources):
    mission = os.path.join(game, "mission")
    if len(os.listdir(mission)) != MISSIONS:
        sys.exit("install_bench: not every mission was installed")
    if sum(os.path.getsize(os.path.join(mission, n)) for n in os.listdir(mission)) != \
            sum(os.path.getsize(s) for s in sources):
        sys.exit("install_bench: mission files differ in size from their sources")
    with open(os.path.join(game, "language", "brief11.eng"), "rb") as f:
        f.seek(70)
        if struct.unpack("<i", f.read(4))[0] != BRIEFINGS:
            sys.exit("install_bench: not every briefing line was appended")


def main(argv):
    if argv[:1] == ["--as-an-install"]:
        how, dest, template, names, briefs, *sources = argv[1:]
        as_an_install(dest, how, template, [names, briefs], sources)
        return 0
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kestmgr", help="the build directory or the kestmgr program")
    ap.add_argument("--mission-mib", type=float, default=1.0, help="size of each source mission (MiB)")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args(argv)
    kestmgr = find_kestmgr(args.kestmgr)
    if not os.access(TIME, os.X_OK):
        sys.exit(f"install_bench: needs GNU time at {TIME} (Debian package \"time\")")
    mission_bytes = int(args.mission_mib * (1 << 20))

    with tempfile.TemporaryDirectory(prefix="kest-bench-") as tmp:
        game = os.path.join(tmp, "game")
        copy_dest = os.path.join(tmp, "copy")
        os.makedirs(copy_dest)
        sources = make_game(game, mission_bytes)
        tables = {}
        for n in ("msnames.eng", "brief11.eng"):
            with open(os.path.join(game, "language", n), "rb") as f:
                tables[n] = f.read()
        total = MISSIONS * mission_bytes
        print(f"{MISSIONS} missions of {mission_bytes} bytes ({total / (1 << 20):.0f} MiB), {BRIEFINGS} briefing lines")

        installs = {how: [] for how in GOALS}
        install_cpu = {how: [] for how in GOALS}
        refs = {how: [] for how in GOALS}
        ref_cpu = {how: [] for how in GOALS}
        copies, copy_cpu, peaks = [], [], []
        for r in range(args.rounds):
            copy_seconds, cpu = None, None
            line = f"round {r + 1}:"
            for how in GOALS:
                # Fresh tables and an empty mission directory, so every install does the same work.
                for n, data in tables.items():
                    mkgame.write(os.path.join(game, "language", n), data)
                clear_dir(os.path.join(game, "mission"))
                shutil.rmtree(os.path.join(game, "history", CALLSIGN), ignore_errors=True)
                shutil.rmtree(os.path.join(game, "kestmgr.jnl"), ignore_errors=True)
                clear_dir(copy_dest)
                copy_seconds, cpu = run_copy(sources, copy_dest)
                copies.append(copy_seconds)
                copy_cpu.append(cpu)
                ref_seconds, cpu = run_reference(how, game, sources, copy_dest)
                refs[how].append(ref_seconds)
                ref_cpu[how].append(cpu)
                seconds, cpu, peak = run_install(kestmgr, game, how)
                check_result(game, sources)
                installs[how].append(seconds)
                install_cpu[how].append(cpu)
                peaks.append(peak)
                line += (f" {how} {seconds:.3f} s ({cpu:.2f} s CPU), as an install {ref_seconds:.3f} s, "
                         f"cp+sync {copy_seconds:.3f} s;")
            print(line + f" peak {max(peaks[-len(GOALS):]) / 1024:.1f} MiB")

        best_copy, peak = min(copies), max(peaks)
        ok = peak < MEMORY_GOAL_KIB
        print(f"cp+sync: best {best_copy:.3f} s ({total / best_copy / (1 << 20):.0f} MiB/s), "
              f"{min(copy_cpu):.2f} s CPU")
        for how, goal in GOALS.items():
            best, best_ref = min(installs[how]), min(refs[how])
            print(f"{how}: best {best:.3f} s ({total / best / (1 << 20):.0f} MiB/s), {min(install_cpu[how]):.2f} s CPU")
            ratio = best / best_ref
            ok = ok and ratio <= REFERENCE_GOALS[how]
            print(f"  against the same work done as an install must (best {best_ref:.3f} s, "
                  f"{min(ref_cpu[how]):.2f} s CPU): {ratio:.2f}x (goal <= {REFERENCE_GOALS[how]}x) "
                  f"{'ok' if ratio <= REFERENCE_GOALS[how] else 'MISSED'}; CPU {min(install_cpu[how]) / min(ref_cpu[how]):.2f}x")
            ratio = best / best_copy
            ok = ok and ratio <= goal
            print(f"  against cp+sync: {ratio:.2f}x (goal <= {goal}x) {'ok' if ratio <= goal else 'MISSED'}")
        print("wall times on a busy machine are noisy")
        floor = measured(["/bin/true"], tmp, b"")[2]
        print(f"peak memory of kestmgr: {peak / 1024:.1f} MiB (goal < 16 MiB) "
              f"{'ok' if peak < MEMORY_GOAL_KIB else 'MISSED'}; /bin/true measured the same way: {floor / 1024:.1f} MiB")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
