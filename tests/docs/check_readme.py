#!/usr/bin/env python3
"""The README's command lines, run against the build: what it shows is what a user sees.

    check_readme.py VEMRA README WORKDIR [BUILD]

- Every example that starts with `$ vemra ...` is run under a pseudo-terminal (the
  examples show what a terminal shows: the progress line as it is left, then what
  follows) and its shown lines must be the lines the program writes. "..." stands for
  any lines, and the time of the final line for any time. The examples run in a folder
  of their own holding the source's `examples/`; the README's /home/me stands for that
  folder, and /mnt/full for a folder on which no picture fits (the files the command
  line writes may grow to 16 KB only; the system's reason for that, "File too large",
  is read as the full disk's, "No space left on device").
- The synopsis (the block that starts with `vemra render MODEL`) is the usage that
  `vemra --help` prints.
- Every option of a `vemra ...` command in the text is an option the usage names.
- Every file of the source the README names (`scripts/...`, `src/...`, `bench/...`) is
  there, the scripts it shows run as `./scripts/...` can be run so, the options it shows
  for a `bench/...` script are options its --help names, and the fuzzing targets it
  shows are targets `./scripts/fuzz.sh --list` names.
- Every JSON block is JSON and part of an element of an example model (the room or the
  minimal model of examples/: its keys with their values, the element's others left
  out).
- With BUILD, every test it names (`vemra_...`, `bundle_...`) is a test of that build.
- What it says of the two commands holds: the first command's steps are the steps of
  its targets in BUILD (when given), and its script leaves `CMAKE_BUILD_PARALLEL_LEVEL`
  to bound them; the tests it names as skipped by design are tests of BUILD that skip
  when run, and the checks it names as running them are tests of BUILD.
- What it says of the command line holds: every option with a value but the files has
  its default in --help ("unless given"), and the README gives the default of
  `--threads N`; a Preview render, which it says runs on one thread whatever
  --threads says, takes no more processor time than one thread gives it (the room at
  1600 x 1200 on 8 threads, with a margin for the reading of the model).
- It names every key the JSON reader reads (src/kihost/host_json.cpp's lists of
  keys) in its section on the model files, and every file of examples/ where it says
  where things are.
"""
import errno
import json
import os
import pty
import re
import resource
import shlex
import signal
import subprocess
import sys
import time

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def code_blocks(text):
    """The README's indented code blocks, each as its lines without the indent."""
    blocks, block = [], []
    for line in text.split("\n") + [""]:
        if line.startswith("    ") or (block and line == ""):
            block.append(line[4:])
            continue
        while block and block[-1] == "":
            block.pop()
        if block:
            blocks.append(block)
        block = []
    return blocks


def examples(blocks):
    """(command, shown lines) for every `$ vemra ...` line of the blocks."""
    found = []
    for block in blocks:
        for i, line in enumerate(block):
            if not line.startswith("$ vemra "):
                continue
            end = i + 1
            while end < len(block) and not block[end].startswith("$ "):
                end += 1
            found.append((line[2:], block[i + 1:end]))
    return found


def limited_file_size(size):
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def under_terminal(argv, cwd, preexec_fn=None):
    """The program's status and the lines a terminal is left showing."""
    master, slave = pty.openpty()
    p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                         preexec_fn=preexec_fn)
    os.close(slave)
    got = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other side has gone
            break
        if not chunk:
            break
        got += chunk
    os.close(master)
    status = p.wait(timeout=600)
    lines = got.decode(errors="replace").replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    # A line rewritten in place shows its last text (padded with blanks over a longer one).
    return status, [line.split("\r")[-1].rstrip(" ") for line in lines]


TIME = re.compile(r" in \d+\.\d s$")


def matches(shown, got):
    """Whether the shown lines are the lines got, "..." standing for any lines."""
    shown = [TIME.sub(" in # s", line.rstrip(" ")) for line in shown]
    got = [TIME.sub(" in # s", line) for line in got]

    def at(i, j):
        if i == len(shown):
            return j == len(got)
        if shown[i].strip() == "...":
            return any(at(i + 1, k) for k in range(j, len(got) + 1))
        return j < len(got) and shown[i] == got[j] and at(i + 1, j + 1)
    return at(0, 0)


SOURCE_FOLDERS = "scripts|src|bench|tests|examples|cmake|include|fuzz|testsupport|docs"
SOURCE_PATH = re.compile(rf"(?<![\w/.<-])((?:{SOURCE_FOLDERS})/[\w./-]*[\w/])")


def check_sources(text, source):
    """The files the README names are there, and the scripts and benchmarks take what it shows."""
    lines = text.split("\n")
    for path in sorted(set(SOURCE_PATH.findall(text))):
        check(os.path.exists(os.path.join(source, path)), f"{path}: not in the source")
    for script in sorted(set(re.findall(r"(?<![\w/])\./(scripts/[\w.-]+)", text))):
        check(os.access(os.path.join(source, script), os.X_OK), f"./{script}: not executable")
    for script, args in re.findall(r"`(bench/[\w-]+\.py) ([^`]*)`", text):
        path = os.path.join(source, script)
        if not check(os.path.exists(path), f"{script}: not in the source"):
            continue
        shown = re.findall(r"\[(--[a-z-]+)", args)
        got = subprocess.run([sys.executable, path, "--help"], capture_output=True, text=True, timeout=60)
        named = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", got.stdout))
        check(got.returncode == 0, f"{script} --help: status {got.returncode}: {got.stderr[-300:]}")
        check(set(shown) <= named,
              f"{script}: options its --help does not name: {sorted(set(shown) - named)}")
    listed = subprocess.run(["bash", os.path.join(source, "scripts", "fuzz.sh"), "--list"],
                            capture_output=True, text=True, timeout=60).stdout.split()
    for line in lines:
        shown = re.search(r"\./scripts/fuzz\.sh <([^>]*)>", line)
        if shown:
            targets = [name for name in shown.group(1).split("|") if name != "..."]
            check(targets and set(targets) <= set(listed),
                  f"fuzzing targets the script does not list: {sorted(set(targets) - set(listed))}")


def part_of(shown, value):
    """Whether shown is value with some of its dictionaries' keys left out."""
    if isinstance(shown, dict):
        return isinstance(value, dict) and all(k in value and part_of(v, value[k]) for k, v in shown.items())
    if isinstance(shown, list):
        return isinstance(value, list) and len(shown) == len(value) and all(map(part_of, shown, value))
    return shown == value


def elements(value):
    """Every dictionary within a model."""
    if isinstance(value, dict):
        yield value
        for v in value.values():
            yield from elements(v)
    elif isinstance(value, list):
        for v in value:
            yield from elements(v)


def check_json_blocks(blocks, source):
    room = []
    for name in sorted(os.listdir(os.path.join(source, "examples"))):
        if name.endswith(".json"):
            with open(os.path.join(source, "examples", name)) as f:
                room += elements(json.load(f))
    for block in blocks:
        if not block[0].startswith("{"):
            continue
        try:
            shown = json.loads("\n".join(block))
        except ValueError as e:
            check(False, f"a JSON block is no JSON ({e}):\n" + "\n".join(block))
            continue
        check(any(part_of(shown, e) for e in room),
              "a JSON block not in the example models (examples/*.json):\n" + "\n".join(block))


def check_test_names(text, build):
    """The tests the README names are tests of the build."""
    got = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True, text=True, timeout=120)
    tests = set(re.findall(r"Test\s+#\d+: (\S+)", got.stdout))
    check(tests, f"ctest -N in {build} lists no tests")
    for name in sorted(set(re.findall(r"`((?:vemra|bundle)_\w+)`", text))):
        check(name in tests, f"{name}: no test of that name")


def section(text, heading):
    """The text under a heading of the README, to the next heading of its level or above."""
    m = re.search(rf"^(#+) {re.escape(heading)}\n(.*?)(?=^#{{1,{heading.count('#') + 3}}} |\Z)", text, re.S | re.M)
    if not m:
        return ""
    level = len(m.group(1))
    rest = text[m.end(1):]
    end = re.search(rf"^#{{1,{level}}} ", rest[1:], re.M)
    return rest[:end.start() + 1] if end else rest


def check_commands(text, source, build):
    """The first command's figures and the tests the second skips by design."""
    first = section(text, "First picture, then the tests")
    script = os.path.join(source, "scripts", "render-example.sh")
    with open(script) as f:
        builds = [line for line in f if re.match(r"\s*cmake --build", line)]
    check(builds and re.search(r"`CMAKE_BUILD_PARALLEL_LEVEL` bounds", first) and
          not any(re.search(r"(?<!\S)(-j|--parallel)\b", line) for line in builds),
          "the README says that CMAKE_BUILD_PARALLEL_LEVEL bounds the first command: its script "
          f"must leave the compilers to it ({builds})")
    steps = re.search(r"([\d,]+) steps", first)
    check(steps, "the README does not say how many steps the first command's build takes")
    if build and steps and os.path.exists(os.path.join(build, "build.ninja")):
        targets = re.findall(r"--target ((?:[\w-]+ ?)+)", "".join(builds))
        commands = subprocess.run(["ninja", "-C", build, "-t", "commands", *targets[0].split()],
                                  capture_output=True, text=True, timeout=120).stdout.splitlines()
        # The figure is rounded ("some"): a source file more or less leaves it true.
        said = int(steps.group(1).replace(",", ""))
        check(abs(said - len(commands)) <= len(commands) // 20,
              f"the first command takes {len(commands)} steps, the README says some {steps.group(1)}")
    skipped = re.search(r"skipped by design(.*?)\.(?:\s|$)", first, re.S)
    if not check(skipped, "the README does not name the tests the second command skips by design"):
        return
    names = re.findall(r"`(\w+\.\w+)`", skipped.group(1))
    runners = re.findall(r"`(\w+_agree\w*)`", skipped.group(1))
    check(names and runners, f"the tests skipped by design and what runs them, not named: {skipped.group(1)!r}")
    if not build:
        return
    listed = json.loads(subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True,
                                       text=True, timeout=120).stdout)["tests"]
    by_name = {t["name"]: t for t in listed}
    for name in runners:
        check(name in by_name, f"{name}: no test of that name")
    for name in names:
        if not check(name in by_name, f"{name}: no test of that name"):
            continue
        t = by_name[name]
        folder = next((p["value"] for p in t.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), build)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KI_")}
        ran = subprocess.run(t["command"], cwd=folder, capture_output=True, text=True, timeout=300, env=env)
        check(ran.returncode == 0 and "[  SKIPPED ]" in ran.stdout, f"{name}: not skipped when run ({ran.stdout[-300:]})")


def check_options(vemra, usage, text, work):
    """The options' defaults, and Preview's one thread."""
    described = next((p for p in usage.split("\n\n") if p.startswith("  -")), "")
    entries = re.split(r"\n  (?=-)", "\n" + described)
    for option in re.findall(r"\[(--[a-z-]+) [A-Z]", usage.split("\n\n")[0]):
        if option == "--log":
            continue  # a file: none unless given
        entry = next((e for e in entries if re.match(rf"{option} ", e)), "")
        check("unless given" in entry, f"--help does not give the default of {option}: {entry!r}")
    threads = re.search(r"`--threads N`[^.]*?\.", text, re.S)
    check(threads and "unless given" in threads.group(0),
          f"the README does not give the default of --threads: {threads.group(0) if threads else None!r}")
    qualities = section(text, "Qualities")
    preview = re.search(r"^- `preview`:.*?(?=^- |\Z)", qualities, re.S | re.M)
    if not check(preview and re.search(r"runs\s+on\s+one\s+thread", preview.group(0)),
                 "the README does not say that Preview's render runs on one thread"):
        return
    with open(os.path.join(work, "me", "examples", "room.json")) as f:
        room = json.load(f)
    room["view"] = [1600, 1200]
    model, picture = os.path.join(work, "preview-room.json"), os.path.join(work, "preview-room.png")
    with open(model, "w") as f:
        json.dump(room, f)
    before, start = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic()
    ran = subprocess.run([vemra, "render", model, "--quality", "preview", "--threads", "8", "-o", picture],
                         capture_output=True, text=True, timeout=600)
    wall, after = time.monotonic() - start, resource.getrusage(resource.RUSAGE_CHILDREN)
    busy = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    check(ran.returncode == 0 and busy <= 1.5 * wall,
          f"Preview on 8 threads: status {ran.returncode}, {busy:.1f} s of processor time in {wall:.1f} s: "
          "more than one thread's")
    for path in (model, picture):
        if os.path.exists(path):
            os.remove(path)


def check_model_keys(text, source):
    """Every key the JSON reader reads is named in the section on model files."""
    with open(os.path.join(source, "src", "kihost", "host_json.cpp")) as f:
        reader = f.read()
    element = re.search(r'#define KI_ELEMENT_KEYS ([^\n]*)', reader)
    lists = re.findall(r"constexpr std::string_view k\w*Keys\[\] = \{(.*?)\};", reader, re.S)
    check(element and lists, "no lists of keys in src/kihost/host_json.cpp")
    keys = set(re.findall(r'"(\w+)"', (element.group(1) if element else "") + "".join(lists)))
    named = set(re.findall(r"`(\w+)`", section(text, "Model files")))
    check(not keys - named, f"keys the JSON reader reads that the README's model files do not name: "
                            f"{sorted(keys - named)}")


def check_examples_named(text, source):
    where = section(text, "Where things are")
    missing = [n for n in sorted(os.listdir(os.path.join(source, "examples"))) if f"`{n}`" not in where]
    check(not missing, f"files of examples/ that \"Where things are\" does not name: {missing}")


def main():
    vemra, readme, work = (os.path.abspath(a) for a in sys.argv[1:4])
    source = os.path.dirname(os.path.abspath(readme))
    home = os.path.join(work, "me")
    full = os.path.join(work, "full")
    for folder in (home, full):
        os.makedirs(folder, exist_ok=True)
    link = os.path.join(home, "examples")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.path.join(source, "examples"), link)
    with open(readme) as f:
        text = f.read()
    blocks = code_blocks(text)

    usage = subprocess.run([vemra, "--help"], capture_output=True, text=True, timeout=60)
    check(usage.returncode == 0, f"--help: status {usage.returncode}")
    usage_lines = usage.stdout.split("\n\n")[0].split("\n")
    usage_lines[0] = usage_lines[0].removeprefix("usage: ")
    synopsis = [b for b in blocks if b[0].startswith("vemra render MODEL")]
    if check(len(synopsis) == 1, f"not one synopsis in the README: {synopsis}"):
        check([line.split() for line in synopsis[0]] == [line.split() for line in usage_lines],
              "the README's synopsis is not the usage:\n" + "\n".join(synopsis[0]) + "\n--help:\n" +
              "\n".join(usage_lines))

    known = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", usage.stdout))
    inline = [span for span in re.findall(r"`([^`\n]+)`", text)
              if re.match(r"(\S*/)?vemra ", span)]
    check(inline, "no vemra command in the README's text")
    for span in inline:
        unknown = [t for t in span.split() if t.startswith("-") and t not in known]
        check(not unknown, f"`{span}`: options the usage does not name: {unknown}")

    check_sources(text, source)
    check_json_blocks(blocks, source)
    build = sys.argv[4] if len(sys.argv) > 4 else None
    if build:
        check_test_names(text, build)
    check_commands(text, source, build)
    check_options(vemra, usage.stdout, text, work)
    check_model_keys(text, source)
    check_examples_named(text, source)

    runs = examples(blocks)
    check(runs, "no `$ vemra` example in the README")
    for command, shown in runs:
        argv = shlex.split(command)
        argv[0] = vemra
        limit = None
        for i, arg in enumerate(argv):
            if arg.startswith("/mnt/full/"):
                argv[i] = full + arg[len("/mnt/full"):]
                limit = limited_file_size(16384)
        status, got = under_terminal(argv, home, limit)
        got = [line.replace(full, "/mnt/full").replace(home, "/home/me") for line in got]
        if limit:
            got = [line.replace(os.strerror(errno.EFBIG), os.strerror(errno.ENOSPC)) for line in got]
        check(matches(shown, got), f"$ {command} (status {status}) shows\n" + "\n".join(got) +
              "\nand the README\n" + "\n".join(shown))
        for name in os.listdir(home):
            if name != "examples":
                os.remove(os.path.join(home, name))

    for f in failures:
        print("FAILED:", f)
    print(f"{len(failures)} failed checks" if failures else f"all checks passed ({len(runs)} examples)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
