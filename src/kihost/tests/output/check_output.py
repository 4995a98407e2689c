#!/usr/bin/env python3
"""What the command line shows its user, end to end on the bundled room.

    check_output.py VEMRA MODEL WORKDIR pipes|terminal

pipes: standard output and standard error are pipes. A render with the default
options writes its final line to standard output and only its per-stage lines to
standard error; --log FILE writes the console texts and diagnostics to the file;
--verbose shows them; --quiet shows nothing on success; a failed render shows its
reason and the last lines of the log; a refused model names the place (status 1);
--help and --version answer 0; wrong arguments give the usage (status 2); the
picture is the same whatever is shown.

terminal: the render runs under a pseudo-terminal: one progress line rewritten in
place with carriage returns, ending at 100 %, then the final line.
"""
import os
import re
import subprocess
import sys

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def run(vemra, *args):
    return subprocess.run([vemra, *args], capture_output=True, text=True, timeout=600)


STAGE = re.compile(r"vemra: [A-Z][A-Za-z .]*")
MATERIALS = ["The name of the material is : Red", "The name of the material is : Grey",
             "The name of the material is : Brass"]
DIAGNOSTIC = "diagnostic code"
NOTIFICATION = "brought up to date"


def final_line(picture):
    return re.compile(re.escape(f"vemra: wrote {picture} (640 x 480) in ") + r"\d+\.\d s\n")


def stage_lines_only(name, err):
    lines = err.splitlines()
    check(lines and all(STAGE.fullmatch(line) for line in lines),
          f"{name}: standard error holds more than the stage lines:\n{err[-3000:]}")
    check(all(a != b for a, b in zip(lines, lines[1:])), f"{name}: a stage repeated:\n{err}")
    check(lines[-1:] == ["vemra: Rendering Complete"], f"{name}: the last stage is not the end:\n{err}")


def pipes(vemra, model, work):
    pictures = {}

    def render(name, *options):
        picture = os.path.join(work, f"{name}-{os.getpid()}.png")
        r = run(vemra, "render", model, "--quality", "standard", "-o", picture, *options)
        check(r.returncode == 0, f"{name}: status {r.returncode}\n{r.stderr[-3000:]}")
        if os.path.exists(picture):
            with open(picture, "rb") as f:
                pictures[name] = f.read()
            os.remove(picture)
        return picture, r

    picture, r = render("default")
    check(final_line(picture).fullmatch(r.stdout), f"default: standard output is {r.stdout!r}")
    stage_lines_only("default", r.stderr)

    log = os.path.join(work, f"log-{os.getpid()}.txt")
    picture, r = render("log", "--log", log)
    check(final_line(picture).fullmatch(r.stdout), f"--log: standard output is {r.stdout!r}")
    stage_lines_only("--log", r.stderr)
    text = open(log).read() if check(os.path.exists(log), "--log: no log written") else ""
    for wanted in MATERIALS + [DIAGNOSTIC, NOTIFICATION]:
        check(wanted in text, f"--log: the log lacks {wanted!r}:\n{text[-3000:]}")

    picture, r = render("verbose", "--verbose")
    check(final_line(picture).fullmatch(r.stdout), f"--verbose: standard output is {r.stdout!r}")
    for wanted in MATERIALS + [DIAGNOSTIC, NOTIFICATION, "vemra: Rendering"]:
        check(wanted in r.stderr, f"--verbose: standard error lacks {wanted!r}:\n{r.stderr[-3000:]}")

    picture, r = render("quiet", "--quiet")
    check(r.stdout == "" and r.stderr == "", f"--quiet: shows {r.stdout!r} and {r.stderr!r}")

    check(len(pictures) == 4 and len(set(pictures.values())) == 1,
          f"the pictures differ with what is shown ({len(pictures)} written, {len(set(pictures.values()))} kinds)")

    # A failed render: the picture's folder does not exist.
    missing = os.path.join(work, "no-such-folder", "room.png")
    r = run(vemra, "render", model, "--quality", "standard", "-o", missing, "--log", log)
    check(r.returncode == 1 and r.stdout == "", f"failed render: status {r.returncode}, output {r.stdout!r}")
    lines = r.stderr.splitlines()
    reasons = [i for i, line in enumerate(lines) if line.startswith("vemra: no picture was written: ")]
    if check(len(reasons) == 1, f"failed render: no single reason:\n{r.stderr}"):
        kept = [line for line in open(log).read().splitlines() if line.strip()][-20:]
        shown = lines[reasons[0] + 1:]
        check(shown == [f"vemra: the last {len(kept)} lines of the log:"] + ["  " + k for k in kept],
              f"failed render: the reason is not followed by the log's last lines:\n{r.stderr}")
        check(all(STAGE.fullmatch(line) for line in lines[:reasons[0]]),
              f"failed render: more than stage lines before the reason:\n{r.stderr}")
    r = run(vemra, "render", model, "--quality", "standard", "-o", missing, "--quiet")
    check(r.returncode == 1 and r.stdout == "" and len(r.stderr.splitlines()) == 1 and
          r.stderr.startswith("vemra: no picture was written: "),
          f"failed render, --quiet: status {r.returncode}, {r.stdout!r}, {r.stderr!r}")

    bad = os.path.join(work, f"bad-{os.getpid()}.json")
    with open(bad, "w") as f:
        f.write('{"view": [64, 48], "entities": {"faces": [{"outer": [[0, 0, 0], [1, 0, 0]]}]}}')
    for shown in ([], ["--quiet"]):
        r = run(vemra, "render", bad, "--quality", "standard", "-o", os.path.join(work, "bad.png"), *shown)
        check(r.returncode == 1 and r.stdout == "" and len(r.stderr.splitlines()) == 1 and
              "entities.faces[0].outer" in r.stderr,
              f"refused model {shown}: status {r.returncode}, {r.stdout!r}, {r.stderr!r}")
    os.remove(bad)

    for args in (["--help"], ["-h"], ["render", "--help"], ["render", model, "--quality", "standard", "-h"]):
        r = run(vemra, *args)
        check(r.returncode == 0 and r.stdout.startswith("usage: vemra render") and "--log FILE" in r.stdout and
              r.stderr == "", f"{' '.join(args)}: status {r.returncode}, {r.stdout[:200]!r}, {r.stderr!r}")
    r = run(vemra, "--version")
    check(r.returncode == 0 and re.fullmatch(r"vemra RAVD \d+\.\d+.*\n", r.stdout) and r.stderr == "",
          f"--version: status {r.returncode}, {r.stdout!r}, {r.stderr!r}")

    usage = [[], ["draw"], ["--version", "x"], ["render", model, "--bogus"], ["render", model, "--quality"],
             ["render", model, "--quality", "standard", "-o"], ["render", model, "--log", "--quiet"],
             ["render", model, "--quality", "standard", "-o", "x.png", "--quiet", "--verbose"],
             ["render", "--quality", "standard", "-o", "x.png"],
             ["render", model, "--quality", "standard", "-o", "x.png", "--log", model]]
    for args in usage:
        r = run(vemra, *args)
        check(r.returncode == 2 and r.stdout == "" and r.stderr.startswith("vemra: ") and
              "usage: vemra render" in r.stderr,
              f"{' '.join(args)!r}: status {r.returncode}, {r.stdout!r}, {r.stderr!r}")


def terminal(vemra, model, work):
    import pty  # only this mode needs it

    def under_terminal(*options):
        picture = os.path.join(work, f"terminal-{os.getpid()}.png")
        master, slave = pty.openpty()
        p = subprocess.Popen([vemra, "render", model, "--quality", "standard", "-o", picture, *options],
                             stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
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
        if os.path.exists(picture):
            os.remove(picture)
        # The terminal writes a newline as a carriage return and a newline.
        return status, got.decode().replace("\r\n", "\n"), picture

    status, text, picture = under_terminal()
    check(status == 0, f"terminal: status {status}\n{text[-3000:]}")
    lines = text.split("\n")
    check(len(lines) == 3 and lines[2] == "" and final_line(picture).fullmatch(lines[1] + "\n"),
          f"terminal: not one progress line and the final line:\n{text!r}")
    drawn = lines[0].split("\r")
    check(drawn[0] == "" and len(drawn) >= 3, f"terminal: the progress line is not rewritten in place: {lines[0]!r}")
    draws = [d.rstrip(" ") for d in drawn[1:]]
    check(all(re.fullmatch(r"vemra: [A-Z][A-Za-z .]* \d{1,3}%", d) for d in draws),
          f"terminal: a draw is not a stage and a percent: {draws}")
    check(draws[-1:] and draws[-1].endswith(" 100%"), f"terminal: the progress does not end at 100: {draws}")

    status, text, _ = under_terminal("--quiet")
    check(status == 0 and text == "", f"terminal, --quiet: status {status}, {text!r}")


def main():
    vemra, model, work, mode = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    {"pipes": pipes, "terminal": terminal}[mode](vemra, model, work)
    for f in failures:
        print("FAILED:", f)
    print(f"{len(failures)} failed checks" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
