"""The JSON of every velmora-cli command held to the schema in docs/json.md.

The schema is read from the page's tables (an object a "### `name`" heading,
a key a row), so the page and the program cannot drift apart: a key the page
does not list, a listed key that is missing, and a value of another type all
fail. Every object the page lists must be met by one of the runs below.

Arguments: velmora-cli, the fixture folder (and the corpus, unused).
"""
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DOC = os.path.join(HERE, "..", "..", "docs", "json.md")
PRIMITIVES = {
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "string": lambda v: isinstance(v, str),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def read_schema(path):
    """{object name: {key: (type, optional)}} from the page's tables."""
    schema, current = {}, None
    for line in open(path, encoding="utf-8"):
        heading = re.match(r"^### `([a-z_]+)`\s*$", line)
        if heading:
            current = schema.setdefault(heading.group(1), {})
            continue
        if line.startswith("## "):
            current = None
        row = re.match(r"^\| `([a-z_0-9]+)` \| ([^|]+) \|", line)
        if current is not None and row:
            kind = row.group(2).strip()
            optional = kind.startswith("optional ")
            current[row.group(1)] = (kind[len("optional "):] if optional else kind, optional)
    return schema


class Schema:
    def __init__(self, path):
        self.objects = read_schema(path)
        self.met = set()
        for name, keys in self.objects.items():
            for key, (kind, _) in keys.items():
                self._names(kind)  # every name a type uses is defined

    def _names(self, kind):
        for name in re.findall(r"`([a-z_]+)`", kind):
            assert name in self.objects, f"docs/json.md: no object `{name}`"

    def errors(self, value, kind, where):
        """The ways value is not of the type, as lines; empty when it is."""
        if kind.startswith("array of "):
            if not isinstance(value, list):
                return [f"{where}: not an array"]
            out = []
            for i, item in enumerate(value):
                out += self.errors(item, kind[len("array of "):], f"{where}[{i}]")
            return out
        choices = [c.strip() for c in kind.split(" or ")]
        found = []
        for choice in choices:
            problems = self._one(value, choice, where)
            if not problems:
                return []
            found += problems
        return found if len(choices) == 1 else [f"{where}: none of {kind}: " + "; ".join(found)]

    def _one(self, value, kind, where):
        if kind in PRIMITIVES:
            return [] if PRIMITIVES[kind](value) else [f"{where}: {value!r} is no {kind}"]
        name = kind.strip("`")
        keys = self.objects[name]
        if not isinstance(value, dict):
            return [f"{where}: not an object ({name})"]
        out = [f"{where}.{k}: not in `{name}`" for k in value if k not in keys]
        for key, (key_kind, optional) in keys.items():
            if key not in value:
                if not optional:
                    out.append(f"{where}.{key}: missing from `{name}`")
                continue
            out += self.errors(value[key], key_kind, f"{where}.{key}")
        if not out:
            self.met.add(name)
        return out


failed = False


def check(what, ok, detail=""):
    global failed
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failed = True
        if detail:
            print(detail)


def run(cli, *args, env=None):
    return subprocess.run([cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env={**os.environ, **(env or {})}, timeout=600)


def holds(schema, what, document, kind):
    problems = schema.errors(document, kind, what.split()[0])
    check(f"{what} keeps docs/json.md", not problems, "\n".join(problems[:20]))


def first_key_is_format_version(what, text):
    check(f"{what}: format_version comes first", text.lstrip().startswith('{"format_version": 1,'), text[:200])


def main():
    cli, fixtures = sys.argv[1], sys.argv[2]
    schema = Schema(DOC)
    tmp = tempfile.mkdtemp()
    fx = lambda name: os.path.join(fixtures, name)

    # probe: a multiplex, a file whose name is not UTF-8, files joined into a
    # title, Matroska with codec IDs and chapters, and one cut too short.
    latin1 = os.path.join(tmp.encode(), b"caf\xe9.ts")
    os.symlink(fx("demo.ts"), latin1)
    short = os.path.join(tmp, "short.ts")
    with open(short, "wb") as f:
        f.write(open(fx("demo.ts"), "rb").read(1000))
    r = subprocess.run([cli.encode(), b"probe", b"--json", fx("bc_radio_first.ts").encode(), latin1,
                        fx("join/rec_part0.ts").encode(), b"+", fx("join/rec_part1.ts").encode(),
                        fx("mkv_opus_flac.mkv").encode(), fx("join/chapters.mkv").encode(), short.encode()],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    check("probe --json with a file it cannot read exits 1", r.returncode == 1, r.stderr.decode(errors="replace"))
    text = r.stdout.decode("utf-8")  # strict: the document is UTF-8 whatever the names
    first_key_is_format_version("probe", text)
    probe = json.loads(text)
    holds(schema, "probe --json", probe, "`probe`")
    check("a name that is not UTF-8 reads back as its bytes",
          os.fsencode(probe["files"][1]["path"]) == latin1, repr(probe["files"][1]["path"]))

    # devices: a pseudo-drive holding a disc image, and one that cannot be opened.
    disc = os.path.join(tmp, "disc.bin")
    with open(disc, "wb") as f:
        f.write(b"\0" * (1 << 20))
    r = run(cli, "devices", "--json", env={"VELMORA_EXTRA_DRIVES": f"stdio:{disc}:stdio:/proc/velmora-none/d.iso"})
    check("devices --json exits 0", r.returncode == 0, r.stderr.decode())
    first_key_is_format_version("devices", r.stdout.decode())
    devices = json.loads(r.stdout)
    holds(schema, "devices --json", devices, "`devices`")
    check("devices --json lists both pseudo-drives, one with speeds",
          len(devices["devices"]) >= 2 and any(d["write_speeds"] for d in devices["devices"]), r.stdout.decode())

    # check: a sound disc, a damaged one (in a folder whose name is not
    # UTF-8), and one that is not there; every failure of the text is in the JSON.
    good = os.path.join(tmp, "good")
    made = run(cli, "author", fx("demo.ts"), "-o", good)
    check("author for check exits 0", made.returncode == 0, made.stderr.decode())
    damaged = os.path.join(tmp.encode(), b"d\xfcnn")
    subprocess.run(["cp", "-r", good, os.fsdecode(damaged)], check=True)
    with open(os.path.join(damaged, b"BDMV", b"STREAM", b"00000.m2ts"), "r+b") as f:
        f.truncate(1000000)
    os.remove(os.path.join(damaged, b"BDMV", b"index.bdmv"))
    # Two files whose clocks do not continue, joined: one title of two play items.
    joined = os.path.join(tmp, "joined")
    made = run(cli, "author", fx("demo.ts"), "+", fx("h264_1080i2997_ac3_51.ts"), "-o", joined)
    check("author of a join for check exits 0", made.returncode == 0, made.stderr.decode())
    # A title with a subtitle file: its PG stream's display sets.
    subtitled = os.path.join(tmp, "subtitled")
    made = run(cli, "author", fx("text/side.ts"), fx("text/side.fra.srt"), "-o", subtitled)
    check("author with a subtitle file for check exits 0", made.returncode == 0, made.stderr.decode())
    for name, target, status in (("sound", good.encode(), 0), ("damaged", damaged, 1),
                                 ("missing", os.path.join(tmp, "none").encode(), 1),
                                 ("joined", joined.encode(), 0), ("subtitled", subtitled.encode(), 0)):
        r = subprocess.run([cli.encode(), b"check", b"--json", target], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=600)
        check(f"check --json of the {name} disc exits {status}", r.returncode == status, r.stderr.decode())
        text = r.stdout.decode("utf-8")
        first_key_is_format_version(f"check ({name})", text)
        document = json.loads(text)
        holds(schema, f"check --json ({name})", document, "`check`")
        check(f"check ({name}): ok says the status", document["ok"] == (status == 0))
        if name == "damaged":
            lines = subprocess.run([cli.encode(), b"check", damaged], stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
            fails = [l for l in lines.splitlines() if l.startswith("FAIL: ")]
            check("check --json lists every failure of the text report, the disc's and the titles'",
                  len(fails) == len(document["failures"]) >= 2
                  and {f["title"] for f in document["failures"]} == {None, 1}, lines)
            check("... and the path reads back as its bytes", os.fsencode(document["path"]) == damaged)
        if name == "missing":
            check("a disc that is not there is a failure in the document",
                  [f["text"] for f in document["failures"]] == ["no such file or folder"], text)

    # --progress json: every line of every command that shows progress.
    image = os.path.join(tmp, "made.iso")
    runs = {
        "make --burn": ["make", fx("demo.ts"), fx("vob_mpeg2_ac3.vob"), "-o", image, "--burn", f"stdio:{tmp}/burnt.bin"],
        "image": ["image", good, "-o", os.path.join(tmp, "packed.iso")],
        "burn": ["burn", image, "--device", f"stdio:{tmp}/again.bin"],
        "erase": ["erase", "--device", f"stdio:{tmp}/again.bin"],
    }
    for what, args in runs.items():
        r = run(cli, *args, "--progress", "json")
        check(f"{what} --progress json exits 0", r.returncode == 0, r.stderr.decode())
        lines = [l for l in r.stderr.decode().splitlines() if l.startswith("{")]
        problems = [f"line {i + 1}: format_version is not first" for i, l in enumerate(lines)
                    if not l.startswith('{"format_version": 1,')]
        for i, line in enumerate(lines):
            problems += schema.errors(json.loads(line), "`progress`", f"line {i + 1}")
        check(f"{what}: its {len(lines)} progress lines keep docs/json.md", len(lines) >= 2 and not problems,
              "\n".join(problems[:20]) or r.stderr.decode())

    unmet = sorted(set(schema.objects) - schema.met)
    check("every object of docs/json.md is met by a run", not unmet, " ".join(unmet))
    subprocess.run(["rm", "-rf", tmp])
    sys.exit(1 if failed else 0)


main()
