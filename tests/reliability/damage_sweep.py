#!/usr/bin/env python3
"""Runs velmora-cli probe (and author) over inputs and damaged copies of them.

    damage_sweep.py --cli PATH --work DIR [--author] [--make-matroska] [--sample N] [--seed S] INPUT...

INPUT is a file or a folder of .ts/.m2ts/.mkv files. For each input the sweep
writes damaged copies into DIR: cut at 1 KiB, at half, at a packet boundary
and inside a packet, a few random bytes flipped, many bytes flipped; of a
transport stream also one byte flipped inside a PES header's PTS, another's
DTS, a PCR, and one in each of eight such fields; of a Matroska file 1 MiB of
zeros at 20, 40 and 80 %; plus random garbage files (some with a sync byte
every packet, so that they pass kind detection). --make-matroska adds an 8 s
Matroska input made with ffmpeg, large enough for a 1 MiB hole to lie inside
it. --sample N runs the originals and about N of the damaged files, picked
with the seed from every kind of damage.

Every run must end with exit status 0 (and, for author, a folder that
libbluray's bd_info opens, and that `velmora-cli check` passes unless the run
said "the disc fails the player check") or exit status 1 with a one-line
reason on stderr;
never a signal, a hang (60 s) or more than 1 GiB of memory. A damaged copy
of the original's length that authors (a transport stream with flipped
bytes, a Matroska file with a hole) must give a title within 10 % of the
original's, else a warning naming the damage.
"""

import argparse
import json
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
# A warning line of the run that names damage in the input.
DAMAGE_WARNING = re.compile(r"warning: .*\bdamaged\b")
# Damage that keeps the input's length, of a transport stream and of a
# Matroska file: the title must keep it too, or a warning say why.
KEEPS_LENGTH_TS = ("flip_few", "flip_many", "stamp_pts", "stamp_dts", "stamp_pcr", "stamp_all")
KEEPS_LENGTH_MKV = ("hole20", "hole40", "hole80")
INPUT_EXTENSIONS = (".ts", ".m2ts", ".mkv")


def packet_size(path):
    return 192 if path.endswith(".m2ts") else 188


def time_fields(data, p):
    """(kind, offset, length) of every time stamp field of a transport
    stream: the PTS and DTS of each PES header a packet starts, the PCR of
    each adaptation field."""
    fields = []
    for at in range(p - 188, len(data) - 187, p):
        if data[at] != 0x47:
            continue
        control = (data[at + 3] >> 4) & 3
        pos = 4
        if control & 2:
            length = data[at + 4]
            if length >= 7 and data[at + 5] & 0x10:
                fields.append(("pcr", at + 6, 6))
            pos = 5 + length
        if control & 1 and data[at + 1] & 0x40 and pos + 19 <= 188 and data[at + pos : at + pos + 3] == b"\0\0\1":
            flags = data[at + pos + 7] >> 6
            if flags & 2:
                fields.append(("pts", at + pos + 9, 5))
            if flags == 3:
                fields.append(("dts", at + pos + 14, 5))
    return fields


def flip_fields(data, fields, rng):
    b = bytearray(data)
    for _, offset, length in fields:
        b[offset + rng.randrange(length)] ^= rng.randrange(1, 256)
    return bytes(b)


def damaged_copies(path, data, rng):
    """(kind, name, bytes) of each damaged copy of one input."""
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
    if path.endswith(".mkv"):
        for percent in (20, 40, 80):
            at = len(data) * percent // 100
            size = min(1 << 20, len(data) - at)
            copies.append((f"hole{percent}", data[:at] + bytes(size) + data[at + size :]))
    else:
        fields = time_fields(data, p)
        for kind in ("pts", "dts", "pcr"):
            of_kind = [f for f in fields if f[0] == kind]
            if of_kind:
                copies.append((f"stamp_{kind}", flip_fields(data, [rng.choice(of_kind)], rng)))
        if fields:
            copies.append(("stamp_all", flip_fields(data, rng.sample(fields, min(8, len(fields))), rng)))
    ext = os.path.splitext(base)[1]
    return [(name, f"{os.path.splitext(base)[0]}.{name}{ext}", d) for name, d in copies]


def make_matroska(folder):
    """An 8 s Matroska file (H.264 720p, AC-3) of about 6 MiB, or None
    without ffmpeg."""
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        return None
    path = os.path.join(folder, "made_h264_ac3.mkv")
    subprocess.run([ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24000/1001:duration=8",
                    "-f", "lavfi", "-i", "sine=duration=8:sample_rate=48000",
                    "-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "threads=1", "-threads", "1",
                    "-c:a", "ac3", path], check=True)
    return path


def sample_by_kind(damaged, count, rng):
    """About `count` of the damaged copies, each kind of damage in its share
    and at least two of each."""
    kinds = {}
    for d in damaged:
        kinds.setdefault(d[0], []).append(d)
    picked = []
    for kind in sorted(kinds):
        of_kind = kinds[kind]
        share = max(2, round(count * len(of_kind) / len(damaged)))
        picked += rng.sample(of_kind, min(share, len(of_kind)))
    return picked


def title_seconds(cli, folder):
    """The length of the titles `check` reads from an authored folder, or None."""
    r = subprocess.run([cli, "check", "--json", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       timeout=TIME_LIMIT)
    try:
        return sum(t["duration"] for t in json.loads(r.stdout)["titles"])
    except (ValueError, KeyError, TypeError):
        return None


def garbage_files(rng):
    out = []
    for size in (0, 1, 1343, 1344, 4096, 65536, 1 << 20):
        out.append(("garbage", f"garbage_{size}.ts", rng.randbytes(size)))
    # A sync byte at every packet start: the kind detection accepts these.
    for p, ext in ((188, "ts"), (192, "m2ts")):
        for count in (8, 2000):
            b = bytearray(rng.randbytes(p * count))
            for k in range(count):
                b[k * p + (p - 188)] = 0x47
            out.append(("garbage", f"synced_garbage_{count}.{ext}", bytes(b)))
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
    # Notices of streams left out and warnings come before the failure; the failure itself is one line.
    # (Lines end at "\n" alone: a damaged name in a message may hold other control bytes.)
    lines = [l for l in err.split("\n")
             if l.strip() and not PROGRESS_LINE.match(l) and " is not written: " not in l and ": warning: " not in l]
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
    ap.add_argument("--make-matroska", action="store_true")
    ap.add_argument("--bd-info", default=shutil.which("bd_info"))
    ap.add_argument("--sample", type=int, default=0)
    ap.add_argument("--seed", type=int, default=9)
    ap.add_argument("inputs", nargs="+")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    inputs = []
    for i in args.inputs:
        if os.path.isdir(i):
            inputs += sorted(os.path.join(i, f) for f in os.listdir(i) if f.endswith(INPUT_EXTENSIONS))
        elif os.path.isfile(i):
            inputs.append(i)
    damaged_dir = os.path.join(args.work, "inputs")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(damaged_dir)
    if args.make_matroska:
        made = make_matroska(args.work)
        if made:
            inputs.append(made)
        else:
            print("no ffmpeg: no Matroska input of our own")

    damaged = []
    for path in inputs:
        with open(path, "rb") as f:
            data = f.read()
        for kind, name, d in damaged_copies(path, data, rng):
            damaged.append((kind, name, d, path))
    damaged += [(kind, name, d, None) for kind, name, d in garbage_files(rng)]
    if args.sample and args.sample < len(damaged):
        # The holes of the Matroska file made here all go: the only ones
        # that lie inside a file.
        own = [d for d in damaged if args.make_matroska and d[3] == inputs[-1]]
        damaged = own + sample_by_kind([d for d in damaged if d not in own], args.sample, rng)
    files = [(path, "original", None) for path in inputs]
    for kind, name, d, original in damaged:
        target = os.path.join(damaged_dir, name)
        with open(target, "wb") as f:
            f.write(d)
        files.append((target, kind, original))

    passed = failed = 0
    slowest = (0.0, "")
    tally = {}
    lengths = {}  # of each original that authors
    kept = {}  # per kind of damage that keeps the length: (titles of the length, titles warned of)
    for n, (path, kind, original) in enumerate(files):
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
            if reason is None and what == "author" and status == 0:
                reason = judge_verdict(args.cli, out, err)
            if reason is None and what == "author" and status == 0:
                if kind == "original":
                    lengths[path] = title_seconds(args.cli, out)
                elif lengths.get(original) and kind in (KEEPS_LENGTH_MKV if original.endswith(".mkv") else KEEPS_LENGTH_TS):
                    reason = judge_length(kind, title_seconds(args.cli, out), lengths[original], err, kept)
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
    for kind, (same, warned) in sorted(kept.items()):
        print(f"{kind}: {same} title(s) of the original's length, {warned} shorter or longer with a warning")
    print(f"slowest run: {slowest[1]} ({slowest[0]:.1f} s)")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def judge_verdict(cli, folder, err):
    """None when the run and `check` agree on the authored folder: check
    passes it and the run said nothing against it, or the run said the disc
    fails the player check and check fails it too (both hold the same rules);
    else the reason."""
    r = subprocess.run([cli, "check", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=TIME_LIMIT, text=True, errors="replace")
    said_fails = "the disc fails the player check: " in err
    if (r.returncode == 0) != said_fails:
        return None
    if said_fails:
        said = [line for line in err.split("\n") if "the disc fails the player check: " in line]
        return "the run says the disc fails the player check and check passes it: " + said[0][:300]
    failures = [line for line in r.stdout.split("\n") if line.startswith("FAIL")]
    return "check fails the disc and the run did not say so: " + (failures[0] if failures else r.stdout[-300:])


def judge_length(kind, seconds, original_seconds, err, kept):
    """None when a damaged copy's title keeps the original's length (within
    10 %) or a warning names the damage, else the reason."""
    same, warned = kept.get(kind, (0, 0))
    if seconds is not None and abs(seconds - original_seconds) <= 0.1 * original_seconds:
        kept[kind] = (same + 1, warned)
        return None
    if any(DAMAGE_WARNING.search(line) for line in err.splitlines()):
        kept[kind] = (same, warned + 1)
        return None
    length = "no title check reads" if seconds is None else f"a title of {seconds:.1f} s"
    return f"{length} from an input of {original_seconds:.1f} s, and no warning names the damage"


if __name__ == "__main__":
    sys.exit(main())
