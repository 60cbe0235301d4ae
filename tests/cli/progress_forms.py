"""velmora-cli's progress in each of its forms, one table of cases.

A terminal of 80 and of 120 columns (a pseudo-terminal with that window
size, and one whose size is unknown, which reads COLUMNS or takes 80): every
redraw of the bar is as wide as the terminal less one column, its percentage
never goes back, and the titles are named "title 1 of 2", "title 2 of 2". A
pipe: one line a stage. --progress json: one object a line, parsed line by
line, the fraction never going back and reaching 1. -q: nothing.

Arguments: velmora-cli, the fixture folder (and the corpus, unused).
"""
import fcntl
import json
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import termios

failed = False


def check(what, ok, detail=""):
    global failed
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failed = True
        if detail:
            print(detail[-3000:])


def on_terminal(args, columns, env=None):
    """stderr as a terminal of `columns` (None: a size the terminal does not tell)."""
    master, slave = pty.openpty()
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST  # the bytes as written, no "\r\n" for "\n"
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave,
                         env={**os.environ, **(env or {})})
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        seen += chunk
    out = p.stdout.read()
    p.wait()
    os.close(master)
    return p.returncode, out.decode(), seen.decode()


def piped(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def percents(texts):
    return [int(m) for t in texts for m in re.findall(r"(\d+)%", t)]


def never_back(values):
    return all(a <= b for a, b in zip(values, values[1:]))


def bar_case(name, status, out, err, width):
    """A terminal's bar: each redraw (between carriage returns) as wide as the terminal less one."""
    check(f"{name}: exits 0 and closes with one line", status == 0 and out.count("\n") == 1, out + err)
    draws = [d for line in err.split("\n") for d in line.split("\r") if d]
    check(f"{name}: every redraw is {width - 1} columns", draws and all(len(d) == width - 1 for d in draws),
          "\n".join(f"{len(d)}: {d!r}" for d in draws if len(d) != width - 1))
    check(f"{name}: one percentage that never goes back, to 100", never_back(percents(draws))
          and percents(draws)[-1] == 100, " ".join(map(str, percents(draws))))
    check(f"{name}: the titles as title 1 of 2 and 2 of 2",
          any("Authoring title 1 of 2" in d for d in draws) and any("Authoring title 2 of 2" in d for d in draws)
          and not any("title 0" in d or "index 0" in d for d in draws), "\n".join(draws))
    check(f"{name}: the image stage named", any(d.startswith("Building the UDF image [") for d in draws))
    check(f"{name}: the bar's line ends before the closing line", err.endswith("\n"), repr(err[-200:]))


def main():
    cli, fixtures = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp()
    inputs = [os.path.join(fixtures, "demo.ts"), os.path.join(fixtures, "vob_mpeg2_ac3.vob")]
    n = 0

    def make(*options):
        nonlocal n
        n += 1
        return [cli, "make", *inputs, "-o", os.path.join(tmp, f"disc{n}.iso"), *options]

    # A terminal of each width, one whose size is unknown (COLUMNS, else 80),
    # and --progress bar into a pipe (no terminal to ask: 80).
    for name, columns, env, width in (("terminal of 80 columns", 80, None, 80),
                                      ("terminal of 120 columns", 120, None, 120),
                                      ("terminal of unknown size, COLUMNS=100", None, {"COLUMNS": "100"}, 100),
                                      ("terminal of unknown size", None, {"COLUMNS": ""}, 80)):
        bar_case(name, *on_terminal(make(), columns, env), width)
    status, out, err = piped(make("--progress", "bar"))
    bar_case("--progress bar into a pipe", status, out, err, 80)

    # A pipe: a line as each stage begins, the percentage never going back.
    status, out, err = piped(make())
    lines = err.splitlines()
    stages = [re.sub(r"^ *\d+% ([^,]*), .*", r"\1", l) for l in lines]
    check("pipe: exits 0", status == 0, err)
    check("pipe: one line a stage", stages == ["Authoring title 1 of 2", "Authoring title 2 of 2",
                                               "Building the UDF image"], err)
    check("pipe: each line has the percentage and the time", all(re.match(r"^ *\d+% .*, \d\d:\d\d:\d\d elapsed$", l)
                                                                   for l in lines), err)
    check("pipe: the percentage never goes back", never_back(percents(lines)), err)
    check("pipe: the closing line", re.fullmatch(r"Completed: .*disc\d+\.iso \(2 titles\)\n", out), out)

    # --progress json: every line an object; the fraction never goes back and ends at 1.
    for what, args in (("make", make("--progress", "json")), ("make --progress=json -q", make("--progress=json", "-q"))):
        status, out, err = piped(args)
        objects = []
        for line in err.splitlines():
            try:
                objects.append(json.loads(line))
            except ValueError:
                check(f"{what}: a line that is no JSON object: {line!r}", False)
        fractions = [o["fraction"] for o in objects]
        check(f"{what}: exits 0, every line an object", status == 0 and len(objects) >= 5, err)
        check(f"{what}: the fraction never goes back and reaches 1", never_back(fractions) and fractions[-1] == 1,
              " ".join(map(str, fractions)))
        check(f"{what}: stages in order, titles from 1", [o["stage"] for o in objects if o["stage"] != "probe"][0] == "author"
              and {o["title"] for o in objects if o["stage"] == "author"} == {1, 2}
              and objects[-1]["stage"] == "image", err)
        check(f"{what}: elapsed never goes back", never_back([o["elapsed_seconds"] for o in objects]), err)
    check("-q with --progress json: no closing line", out == "", out)

    # image and burn alone: their stage is the whole job, from 0 to 1.
    folder, image = os.path.join(tmp, "folder"), os.path.join(tmp, "packed.iso")
    piped([cli, "author", inputs[0], "-o", folder, "-q"])
    for what, args in (("image", [cli, "image", folder, "-o", image]),
                       ("burn", [cli, "burn", image, "--device", f"stdio:{tmp}/disc.bin"])):
        status, out, err = piped(args + ["--progress", "json"])
        fractions = [json.loads(l)["fraction"] for l in err.splitlines() if l.startswith("{")]
        check(f"{what} alone: the fraction goes from 0 to 1 over its own stages",
              status == 0 and fractions and fractions[0] < 0.5 and fractions[-1] == 1 and never_back(fractions), err)

    # -q: nothing but the failures, warnings and streams left out.
    status, out, err = piped(make("-q"))
    check("-q: exits 0 and says nothing", status == 0 and out == "" and err == "", out + err)
    status, out, err = on_terminal(make("--quiet"), 80)
    check("-q on a terminal: no bar", status == 0 and err == "", repr(err))

    subprocess.run(["rm", "-rf", tmp])
    sys.exit(1 if failed else 0)


main()
