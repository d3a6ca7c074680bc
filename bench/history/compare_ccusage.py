#!/usr/bin/env python3
"""Compares one full load of the Claude response statistics with ccusage over the same corpus.

Writes (or reuses) a transcript corpus, then runs, warm and with the corpus' pages dropped from
the page cache, our `history_load` (walk, read, parse, intervals, cache written), ccusage's native
binary (`ccusage claude daily --offline --json`) and `history_read_floor`, a plain parallel read
of the same files that shows what the disk allows. The runs of the three alternate, so a change
in the machine's load falls on all of them. It prints wall time, GB/s, peak RSS and the ratios
against the goals (warm: ccusage takes at least 2.5 times as long; cold: within 1.25 times the
plain read and never slower than ccusage; one thread: at least 1.2 GB/s), then our throughput on
1, 2, 4 and 8 threads and the time of a second load served from the cache.

The corpus is the project's generated one (`history_corpus`) unless `--real-format` names a
generator of real-format Claude Code transcripts with the interface `GENERATOR OUT_DIR TOTAL_MB`
(such as make_corpus.py beside the sample transcripts). An existing corpus folder is reused as it
is; a generated one is rewritten only when its size or seed changed.

ccusage is never a dependency: point CCUSAGE (or --ccusage) at its binary (npm packages `ccusage`
and `@ccusage/ccusage-linux-x64`, installed in a scratch folder) or have `ccusage` on PATH.
Without it the comparison is skipped and only our figures are printed.

Usage: bench/history/compare_ccusage.py [--build build/release] [--corpus build/history-corpus]
                                        [--mib 1024] [--runs 5] [--real-format GENERATOR]
                                        [--ccusage PATH]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DQM_SANITIZE=OFF",
                        "-DQM_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    tools = ["history_corpus", "history_load", "history_read_floor"]
    subprocess.run(["cmake", "--build", build_dir, "--target", *tools],
                   check=True, stdout=subprocess.DEVNULL)
    folder = os.path.join(build_dir, "bench", "history", "tools")
    return [os.path.join(folder, tool) for tool in tools]


def transcripts(corpus):
    for folder, _, names in os.walk(os.path.join(corpus, "projects")):
        for name in names:
            if name.endswith(".jsonl"):
                yield os.path.join(folder, name)


def drop_pages(corpus):
    for path in transcripts(corpus):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


# A child's peak RSS as wait4 reports it includes the memory of the forked Python before it ran
# the program (about 15 MiB); GNU time, small itself, reports the program's own.
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run(command, env=None):
    """Wall seconds, peak RSS (MiB) and CPU seconds (user and system) of one run of `command`."""
    with tempfile.TemporaryFile(mode="w+") as peak_file:
        launcher = [GNU_TIME, "-q", "-f", "%M", "-o", f"/dev/fd/{peak_file.fileno()}"] \
            if GNU_TIME else []
        start = time.perf_counter()
        process = subprocess.Popen(launcher + command, env=env, stdout=subprocess.DEVNULL,
                                   pass_fds=(peak_file.fileno(),))
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(command)}")
        peak_file.seek(0)
        reported = peak_file.read().split()
        peak_kib = int(reported[-1]) if GNU_TIME and reported else usage.ru_maxrss
    return seconds, peak_kib / 1024, usage.ru_utime + usage.ru_stime


def measure(programs, runs, corpus, cold):
    """Median, minimum, maximum and peak RSS of each program, the programs' runs alternating.
    `programs` maps a label to (command, environment, before) where `before` runs untimed."""
    times = {label: [] for label in programs}
    peaks = {label: [] for label in programs}
    cpus = {label: [] for label in programs}
    if not cold:
        for command, env, before in programs.values():
            if before:
                before()
            run(command, env)  # warm the page cache
    for _ in range(runs):
        for label, (command, env, before) in programs.items():
            if before:
                before()
            if cold:
                drop_pages(corpus)
            seconds, peak, cpu = run(command, env)
            times[label].append(seconds)
            peaks[label].append(peak)
            cpus[label].append(cpu)
    return {label: {"seconds": statistics.median(times[label]), "min": min(times[label]),
                    "max": max(times[label]), "peak": max(peaks[label]),
                    "cpu": statistics.median(cpus[label])}
            for label in programs}


def verdict(met):
    return "goal met" if met else "GOAL MISSED"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--corpus", default=os.path.join(ROOT, "build", "history-corpus"))
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--real-format", metavar="GENERATOR",
                        help="writes real-format transcripts: GENERATOR OUT_DIR TOTAL_MB")
    parser.add_argument("--ccusage", default=os.environ.get("CCUSAGE") or shutil.which("ccusage"))
    args = parser.parse_args()

    corpus_tool, load_tool, floor_tool = build(args.build)
    if args.real_format:
        if not os.path.isdir(os.path.join(args.corpus, "projects")):
            subprocess.run([sys.executable, args.real_format, args.corpus, str(args.mib)],
                           check=True)
    else:
        subprocess.run([corpus_tool, args.corpus, str(args.mib)], check=True)
    total = sum(os.path.getsize(p) for p in transcripts(args.corpus))
    gb = total / 1e9
    ccusage = args.ccusage

    scratch = tempfile.mkdtemp(prefix="quillmere-bench-")
    cache = os.path.join(scratch, "response-history-v1.json")

    def fresh_cache():
        if os.path.exists(cache):
            os.remove(cache)

    ours = [load_tool, args.corpus, cache]
    programs = {"quillmere": (ours, None, fresh_cache),
                "plain read": ([floor_tool, args.corpus], None, None)}
    if ccusage:
        cc_env = dict(os.environ, HOME=scratch, CLAUDE_CONFIG_DIR=args.corpus)
        programs["ccusage"] = ([ccusage, "claude", "daily", "--offline", "--json"], cc_env, None)

    print(f"corpus {args.corpus}: {gb:.2f} GB, {os.cpu_count()} cores, "
          f"load average before {os.getloadavg()[0]:.1f}")
    results = {mode: measure(programs, args.runs, args.corpus, mode == "cold")
               for mode in ("warm", "cold")}
    # CPU is user and system time of the whole process tree; on a machine busy with other work,
    # wall time follows it more than the thread count.
    print(f"\n{'mode':5} {'program':11} {'median s':>9} {'min-max s':>13} {'GB/s':>6} "
          f"{'peak MiB':>9} {'CPU s':>6}")
    for mode, rows in results.items():
        for label, row in rows.items():
            print(f"{mode:5} {label:11} {row['seconds']:9.3f} "
                  f"{row['min']:6.3f}-{row['max']:6.3f} {gb / row['seconds']:6.2f} "
                  f"{row['peak']:9.1f} {row['cpu']:6.2f}")
    print()
    for mode, rows in results.items():
        ours_s = rows["quillmere"]["seconds"]
        floor_s = rows["plain read"]["seconds"]
        line = f"{mode}: quillmere / plain read time {ours_s / floor_s:.2f}"
        if mode == "cold":
            line += f" ({verdict(ours_s <= 1.25 * floor_s)}: at most 1.25)"
        print(line)
        if ccusage:
            cc_row = rows["ccusage"]
            ratio = cc_row["seconds"] / ours_s
            goal = 2.5 if mode == "warm" else 1.0
            print(f"{mode}: ccusage / quillmere time {ratio:.2f} ({verdict(ratio >= goal)}: at "
                  f"least {goal}), peak {cc_row['peak'] / rows['quillmere']['peak']:.2f}")
    if not ccusage:
        print("ccusage not found (set CCUSAGE): comparison skipped")

    print("\nthreads  median s   GB/s  (warm, first load)")
    for threads in (1, 2, 4, 8):
        row = measure({"quillmere": (ours + [str(threads)], None, fresh_cache)}, args.runs,
                      args.corpus, False)["quillmere"]
        speed = gb / row["seconds"]
        note = f"  ({verdict(speed >= 1.2)}: at least 1.2 GB/s)" if threads == 1 else ""
        print(f"{threads:7d} {row['seconds']:9.3f} {speed:6.2f}{note}")
    fresh_cache()
    run(ours)
    second = measure({"quillmere": (ours, None, None)}, args.runs, args.corpus,
                     False)["quillmere"]
    print(f"\nsecond load from the cache: {second['seconds']:.3f} s, peak {second['peak']:.1f} MiB")
    print(f"load average after {os.getloadavg()[0]:.1f}")
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
