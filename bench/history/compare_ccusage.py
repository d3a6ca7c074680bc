#!/usr/bin/env python3
"""Compares one full load of the Claude response statistics with ccusage over the same corpus.

Writes (or reuses) a generated transcript corpus, then runs, warm and with the corpus' pages
dropped from the page cache, our `history_load` (walk, read, parse, intervals, cache written) and
ccusage's native binary (`ccusage claude daily --offline --json`), and prints wall time, MB/s,
peak RSS and the ratio. It also reports our throughput on 1, 2, 4 and 8 threads and the time of a
second load served from the cache.

ccusage is never a dependency: point CCUSAGE at its binary (npm packages `ccusage` and
`@ccusage/ccusage-linux-x64`, installed in a scratch folder) or have `ccusage` on PATH. Without
it the comparison is skipped and only our figures are printed.

Usage: bench/history/compare_ccusage.py [--build build/release] [--corpus build/history-corpus]
                                        [--mib 1024] [--runs 5]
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
    subprocess.run(["cmake", "--build", build_dir, "--target", "history_corpus", "history_load"],
                   check=True, stdout=subprocess.DEVNULL)
    tools = os.path.join(build_dir, "bench", "history", "tools")
    return os.path.join(tools, "history_corpus"), os.path.join(tools, "history_load")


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


def run(command, env=None):
    """Wall seconds and peak RSS (MiB) of one run of `command`."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return seconds, usage.ru_maxrss / 1024


def measure(label, command, runs, corpus, cold, before=None, env=None):
    times, peaks = [], []
    if not cold:
        run(command, env)  # warm the page cache
    for _ in range(runs):
        if before:
            before()
        if cold:
            drop_pages(corpus)
        seconds, peak = run(command, env)
        times.append(seconds)
        peaks.append(peak)
    return {"label": label, "seconds": statistics.median(times), "min": min(times),
            "max": max(times), "peak": max(peaks)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--corpus", default=os.path.join(ROOT, "build", "history-corpus"))
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    corpus_tool, load_tool = build(args.build)
    subprocess.run([corpus_tool, args.corpus, str(args.mib)], check=True)
    total = sum(os.path.getsize(p) for p in transcripts(args.corpus))
    ccusage = os.environ.get("CCUSAGE") or shutil.which("ccusage")

    scratch = tempfile.mkdtemp(prefix="quillmere-bench-")
    cache = os.path.join(scratch, "response-history-v1.json")

    def fresh_cache():
        if os.path.exists(cache):
            os.remove(cache)

    ours = [load_tool, args.corpus, cache]
    cc_env = dict(os.environ, HOME=scratch, CLAUDE_CONFIG_DIR=args.corpus)
    cc = [ccusage, "claude", "daily", "--offline", "--json"] if ccusage else None

    print(f"corpus {args.corpus}: {total / 1e9:.2f} GB, {os.cpu_count()} cores, "
          f"load average before {os.getloadavg()[0]:.1f}")
    rows = []
    for cold in (False, True):
        mode = "cold" if cold else "warm"
        rows.append((mode, measure("quillmere", ours, args.runs, args.corpus, cold,
                                   before=fresh_cache)))
        if cc:
            rows.append((mode, measure("ccusage", cc, args.runs, args.corpus, cold, env=cc_env)))
    print(f"\n{'mode':5} {'program':10} {'median s':>9} {'min-max s':>13} {'MB/s':>7} "
          f"{'peak MiB':>9}")
    for mode, row in rows:
        print(f"{mode:5} {row['label']:10} {row['seconds']:9.3f} "
              f"{row['min']:6.3f}-{row['max']:6.3f} {total / 1e6 / row['seconds']:7.0f} "
              f"{row['peak']:9.1f}")
    if cc:
        for mode in ("warm", "cold"):
            ours_row = next(r for m, r in rows if m == mode and r["label"] == "quillmere")
            cc_row = next(r for m, r in rows if m == mode and r["label"] == "ccusage")
            print(f"{mode}: ccusage / quillmere time {cc_row['seconds'] / ours_row['seconds']:.2f}, "
                  f"peak {cc_row['peak'] / ours_row['peak']:.2f}")
    else:
        print("ccusage not found (set CCUSAGE): comparison skipped")

    print("\nthreads  median s   MB/s  (warm, first load)")
    for threads in (1, 2, 4, 8):
        row = measure("quillmere", ours + [str(threads)], args.runs, args.corpus, False,
                      before=fresh_cache)
        print(f"{threads:7d} {row['seconds']:9.3f} {total / 1e6 / row['seconds']:6.0f}")
    fresh_cache()
    run(ours)
    second = measure("quillmere", ours, args.runs, args.corpus, False)
    print(f"\nsecond load from the cache: {second['seconds']:.3f} s, peak {second['peak']:.1f} MiB")
    print(f"load average after {os.getloadavg()[0]:.1f}")
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
