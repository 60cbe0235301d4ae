#!/usr/bin/env python3
"""Runs velmora-cli probe (and author) over inputs and damaged copies of them.

    damage_sweep.py --cli PATH --work DIR [--author] [--sample N] [--seed S] INPUT...

INPUT is a file or a folder of .ts/.m2ts files. For each input the sweep
writes damaged copies into DIR: cut at 1 KiB, at half, at a packet boundary
and inside a packet, a few random bytes flipped, many bytes flipped; plus
random garbage files (some with a sync byte every packet, so that they pass
kind detection). --sample N runs the originals and N of the damaged files,
picked with the seed.

Every run must end with exit status 0 (and, for author, a folder that
libbluray's bd_info opens) or exit status 1 with a one-line reason on stderr;
never a signal, a hang (60 s) or more than 1 GiB of memory.
"""

import argparse
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import time

MEMORY_LIMIT = 1 << 30
TIME_LIMIT = 60
PROGRESS_LINE = re.compile(r"^\s*\d+% ")


def packet_size(path):
    return 192 if path.endswith(".m2ts") else 188


def damaged_copies(path, data, rng):
    """(name, bytes) of each damaged copy of one input."""
    p = packet_size(path)
    base = os.path.basename(path)
    boundary = (len(data) // 3) // p * p
    copies = [
        ("cut1k", data[:1024]),
        ("half", data[: len(data) // 2]),
        ("packet_boundary", data[:boundary]),
        ("inside_packet", data[: boundary + p // 2 + 1]),
    ]
    for name, count in (("flip_few", 16), ("flip_many", max(16, len(data) // 200))):
        b = bytearray(data)
        for _ in range(count):
            i = rng.randrange(len(b)) if b else 0
            if b:
                b[i] ^= rng.randrange(1, 256)
        copies.append((name, bytes(b)))
    ext = os.path.splitext(base)[1]
    return [(f"{os.path.splitext(base)[0]}.{name}{ext}", d) for name, d in copies]


def garbage_files(rng):
    out = []
    for size in (0, 1, 1343, 1344, 4096, 65536, 1 << 20):
        out.append((f"garbage_{size}.ts", rng.randbytes(size)))
    # A sync byte at every packet start: the kind detection accepts these.
    for p, ext in ((188, "ts"), (192, "m2ts")):
        for count in (8, 2000):
            b = bytearray(rng.randbytes(p * count))
            for k in range(count):
                b[k * p + (p - 188)] = 0x47
            out.append((f"synced_garbage_{count}.{ext}", bytes(b)))
    return out


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run(argv):
    """(status, stderr, seconds, max_rss_bytes); status is -signal for a
    signal and None for a hang."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limit_memory)
    try:
        _, err = proc.communicate(timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None, "", TIME_LIMIT, 0
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return proc.returncode, err.decode("utf-8", "replace"), time.monotonic() - start, usage.ru_maxrss * 1024


def judge(status, err, rss):
    """None when the run is acceptable, else the reason."""
    if status is None:
        return f"no end within {TIME_LIMIT} s"
    if status < 0:
        return f"killed by signal {-status}"
    if rss > MEMORY_LIMIT:
        return f"used {rss >> 20} MiB"
    # Notices of streams left out come before the failure; the failure itself is one line.
    lines = [l for l in err.splitlines() if l.strip() and not PROGRESS_LINE.match(l) and " is not written: " not in l]
    if status == 0:
        return None
    if status != 1:
        return f"exit status {status}"
    if len(lines) != 1:
        return f"{len(lines)} lines of reason: {lines[:3]}"
    if "bad_alloc" in lines[0] or "out of memory" in lines[0].lower():
        return f"ran out of memory: {lines[0]}"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--author", action="store_true")
    ap.add_argument("--bd-info", default=shutil.which("bd_info"))
    ap.add_argument("--sample", type=int, default=0)
    ap.add_argument("--seed", type=int, default=9)
    ap.add_argument("inputs", nargs="+")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    inputs = []
    for i in args.inputs:
        if os.path.isdir(i):
            inputs += sorted(os.path.join(i, f) for f in os.listdir(i) if f.endswith((".ts", ".m2ts")))
        elif os.path.isfile(i):
            inputs.append(i)
    damaged_dir = os.path.join(args.work, "inputs")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(damaged_dir)

    damaged = []
    for path in inputs:
        with open(path, "rb") as f:
            data = f.read()
        for name, d in damaged_copies(path, data, rng):
            damaged.append((name, d))
    damaged += garbage_files(rng)
    if args.sample and args.sample < len(damaged):
        damaged = rng.sample(damaged, args.sample)
    files = list(inputs)
    for name, d in damaged:
        target = os.path.join(damaged_dir, name)
        with open(target, "wb") as f:
            f.write(d)
        files.append(target)

    passed = failed = 0
    slowest = (0.0, "")
    tally = {}
    for n, path in enumerate(files):
        checks = [("probe", [args.cli, "probe", path])]
        out = os.path.join(args.work, f"out{n}")
        if args.author:
            checks.append(("author", [args.cli, "author", path, "-o", out]))
        for what, argv in checks:
            if what == "author":
                os.makedirs(out, exist_ok=True)
            status, err, seconds, rss = run(argv)
            slowest = max(slowest, (seconds, f"{what} {os.path.basename(path)}"))
            tally[(what, status)] = tally.get((what, status), 0) + 1
            reason = judge(status, err, rss)
            if reason is None and what == "author" and status == 0 and args.bd_info:
                info = subprocess.run([args.bd_info, out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      timeout=TIME_LIMIT)
                if info.returncode != 0:
                    reason = "authored, but libbluray does not open the folder"
            if reason is None:
                passed += 1
            else:
                failed += 1
                print(f"FAIL {what} {path}: {reason}")
                if err:
                    print("  stderr: " + err.strip().replace("\n", "\n          ")[:2000])
        shutil.rmtree(out, ignore_errors=True)
    for (what, status), count in sorted(tally.items(), key=lambda kv: (kv[0][0], str(kv[0][1]))):
        print(f"{what}: {count} run(s) with exit status {status}")
    print(f"slowest run: {slowest[1]} ({slowest[0]:.1f} s)")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
