#!/usr/bin/env python3
"""What the command line shows its user, end to end on the bundled room.

    check_output.py VEMRA MODEL WORKDIR pipes|terminal

pipes: standard output and standard error are pipes. A render with the default
options writes its final line to standard output and only its per-stage lines to
standard error, the loading of the model first; --log FILE writes the console texts
and diagnostics to the file; --verbose shows them, every diagnostic as its text and
none at warning level or above; --quiet shows nothing on success; a picture's path
that cannot be written is refused in one line before the model is read (status 1);
a picture that cannot be saved gives the system's reason and no log lines; a refused model
names the place (status 1); --help and --version answer 0; wrong arguments give the
usage (status 2); a long option takes its value in the same word too (--threads=2),
with the same checks; the picture is the same whatever is shown.

terminal: the render runs under a pseudo-terminal: one progress line rewritten in
place with carriage returns, from the loading of the model on, ending at 100 %,
then the final line; an interrupted render's line never says it is complete.
"""
import errno
import json
import os
import re
import resource
import signal
import subprocess
import sys
import time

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
DIAGNOSTIC = 'Module "kisesman" (23) started'  # the kernel's diagnostic 822 as its text
NOTIFICATION = "brought up to date"
LOADING = "vemra: Loading Model"
# A diagnostic without its text: the kernel's standard form, its severity first.
BARE = re.compile(r"(ERROR|WARNING|INFO|DEBUG|<UNKNOWN>):  Module \d+, diagnostic code (\d+)")


def final_line(picture):
    return re.compile(re.escape(f"vemra: wrote {picture} (640 x 480) in ") + r"\d+\.\d s\n")


def stage_lines_only(name, err):
    lines = err.splitlines()
    check(lines and all(STAGE.fullmatch(line) for line in lines),
          f"{name}: standard error holds more than the stage lines:\n{err[-3000:]}")
    check(all(a != b for a, b in zip(lines, lines[1:])), f"{name}: a stage repeated:\n{err}")
    check(lines[:1] == [LOADING], f"{name}: the first stage is not the loading:\n{err}")
    check(lines[-1:] == ["vemra: Rendering Complete"], f"{name}: the last stage is not the end:\n{err}")


def diagnostics_as_texts(name, text):
    bare = [line for line in text.splitlines() if BARE.search(line)]
    check(not bare, f"{name}: diagnostics without their text:\n" + "\n".join(bare[:10]))


def no_loud_diagnostics(name, text):
    """Without a message file every diagnostic shows its severity: none above information."""
    raised = [(m.group(1), int(m.group(2))) for m in BARE.finditer(text)]
    check(raised, f"{name}: no diagnostic in its standard form:\n{text[-3000:]}")
    loud = [code for severity, code in raised if severity in ("ERROR", "WARNING", "<UNKNOWN>")]
    check(not loud, f"{name}: diagnostics at warning level or above: {loud}")


def limited_file_size(size):
    """A child whose files may grow to `size` bytes, with SIGXFSZ as a shell leaves it
    (it ends the process): the command itself turns a longer write into EFBIG."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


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
    diagnostics_as_texts("--verbose", r.stderr)
    # The options may come before the command, and Standard is the quality unless given.
    first = os.path.join(work, f"first-{os.getpid()}.png")
    r = run(vemra, "--verbose", "render", model, "-o", first)
    check(r.returncode == 0 and final_line(first).fullmatch(r.stdout),
          f"--verbose before render: status {r.returncode}, {r.stdout!r}")
    diagnostics_as_texts("--verbose before render", r.stderr)
    # A message file without the four messages that make it usable: the standard texts.
    no_texts = os.path.join(work, "no-messages")
    os.makedirs(os.path.join(no_texts, "messages", "english"), exist_ok=True)
    open(os.path.join(no_texts, "messages", "english", "diagnos"), "w").close()
    r = subprocess.run([vemra, "render", model, "-o", first, "--verbose"], capture_output=True, text=True,
                       timeout=600, env=dict(os.environ, KI_DIR=no_texts))
    check(r.returncode == 0, f"--verbose without a message file: status {r.returncode}")
    no_loud_diagnostics("--verbose without a message file", r.stderr)
    if os.path.exists(first):
        with open(first, "rb") as f:
            pictures["options first"] = f.read()
        os.remove(first)

    picture, r = render("quiet", "--quiet")
    check(r.stdout == "" and r.stderr == "", f"--quiet: shows {r.stdout!r} and {r.stderr!r}")

    check(len(pictures) == 5 and len(set(pictures.values())) == 1,
          f"the pictures differ with what is shown ({len(pictures)} written, {len(set(pictures.values()))} kinds)")

    # A picture that cannot be written where -o puts it is refused before the model is
    # read (the model named is not there, and no log is begun), whatever is shown.
    a_file = os.path.join(work, f"a-file-{os.getpid()}")
    a_folder = os.path.join(work, f"a-folder-{os.getpid()}.png")
    open(a_file, "w").close()
    os.makedirs(a_folder, exist_ok=True)
    not_there = os.path.join(work, "no-such-model.json")
    refused = [(os.path.join(work, "no-such-folder", "x.png"), "the folder " + os.path.join(work, "no-such-folder") +
                " does not exist"),
               (os.path.join(a_file, "x.png"), a_file + " is not a folder"),
               (work, "the picture's name ends in"),
               (os.path.join(work, "x.bmp"), "the picture's name ends in"),
               (a_folder, "it is a folder"),
               # The kernel's folders, which a picture's save would find unwritable only
               # after the render.
               ("/proc/x.png", "the folder /proc is in the system's proc file system, which takes no pictures"),
               ("/proc/self/x.png", "the folder /proc/self is in the system's proc file system"),
               ("/sys/kernel/x.png", "the folder /sys/kernel is in the system's sysfs file system")]
    for target, reason in refused:
        for shown in ([], ["--quiet"]):
            if os.path.exists(log):
                os.remove(log)
            start = time.monotonic()
            r = run(vemra, "render", not_there, "-o", target, "--log", log, *shown)
            seconds = time.monotonic() - start
            check(r.returncode == 1 and r.stdout == "" and r.stderr.count("\n") == 1 and
                  r.stderr.startswith(f"vemra: cannot write {target}: ") and reason in r.stderr,
                  f"-o {target} {shown}: status {r.returncode}, {r.stdout!r}, {r.stderr!r}")
            # Refused before the engine starts: a second or so, more on a loaded machine
            # under the sanitizers, far from the minutes of a render.
            check(seconds < 10, f"-o {target} {shown}: refused after {seconds:.1f} s")
            check(not os.path.exists(log), f"-o {target} {shown}: a log was begun")
    os.rmdir(a_folder)
    os.remove(a_file)

    # A failed render: the picture cannot be saved (files may grow to 16 KB only).
    small = limited_file_size(16384)
    failing = os.path.join(work, f"too-large-{os.getpid()}.png")
    r = subprocess.run([vemra, "render", model, "--quality", "standard", "-o", failing, "--log", log],
                       capture_output=True, text=True, timeout=600, preexec_fn=small)
    check(r.returncode == 1 and r.stdout == "", f"failed render: status {r.returncode}, output {r.stdout!r}")
    check(not os.path.exists(failing), "failed render: a picture was left")
    left = [n for n in os.listdir(work) if n.startswith(os.path.basename(failing) + ".")]
    check(not left, f"failed render: a temporary file was left: {left}")
    # The reason is the system's ("File too large", as "No space left on device" on a
    # full disk), and the log's lines, which say nothing of it, stay in the log.
    lines = r.stderr.splitlines()
    reasons = [i for i, line in enumerate(lines) if line.startswith("vemra: no picture was written: ")]
    if check(len(reasons) == 1, f"failed save: no single reason:\n{r.stderr}"):
        check(lines[reasons[0]].endswith(": " + os.strerror(errno.EFBIG)),
              f"failed save: the reason is not the system's:\n{r.stderr}")
        check(reasons[0] == len(lines) - 1, f"failed save: lines after the reason:\n{r.stderr}")
        check(all(STAGE.fullmatch(line) for line in lines[:reasons[0]]),
              f"failed save: more than stage lines before the reason:\n{r.stderr}")
    r = subprocess.run([vemra, "render", model, "--quality", "standard", "-o", failing, "--quiet"],
                       capture_output=True, text=True, timeout=600, preexec_fn=small)
    check(r.returncode == 1 and r.stdout == "" and len(r.stderr.splitlines()) == 1 and
          r.stderr.startswith("vemra: no picture was written: "),
          f"failed render, --quiet: status {r.returncode}, {r.stdout!r}, {r.stderr!r}")

    bad = os.path.join(work, f"bad-{os.getpid()}.json")
    with open(bad, "w") as f:
        f.write('{"view": [64, 48], "entities": {"faces": [{"outer": [[0, 0, 0], [1, 0, 0]]}]}}')
    for shown in ([], ["--quiet"]):
        r = run(vemra, "render", bad, "--quality", "standard", "-o", os.path.join(work, "bad.png"), *shown)
        said = [line for line in r.stderr.splitlines() if not STAGE.fullmatch(line)]
        check(r.returncode == 1 and r.stdout == "" and len(said) == 1 and "entities.faces[0].outer" in said[0],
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
             ["render", model, "--quality", "standard", "-o", "x.png", "--log", model], ["--verbose"]]
    for args in usage:
        r = run(vemra, *args)
        check(r.returncode == 2 and r.stdout == "" and r.stderr.startswith("vemra: ") and
              "usage: vemra render" in r.stderr,
              f"{' '.join(args)!r}: status {r.returncode}, {r.stdout!r}, {r.stderr!r}")

    # A long option's value in the same word, as getopt_long takes it: what the option
    # given in two words does, with the same checks.
    apart = os.path.join(work, f"apart-{os.getpid()}.png")
    joined = os.path.join(work, f"joined-{os.getpid()}.png")
    log = os.path.join(work, f"joined-{os.getpid()}.log")
    r = run(vemra, "render", model, "--quality", "preview", "--threads", "2", "-o", apart)
    check(r.returncode == 0, f"--quality preview --threads 2: status {r.returncode}, {r.stderr!r}")
    for args in (["render", model, "--quality=preview", "--threads=2", f"--log={log}", "-o", joined],
                 ["--quality=preview", "--threads=2", "render", model, "-o", joined]):
        r = run(vemra, *args)
        same = r.returncode == 0 and open(apart, "rb").read() == open(joined, "rb").read()
        check(same, f"{' '.join(args)!r}: status {r.returncode}, not the picture of the two-word options, {r.stderr!r}")
        if os.path.exists(joined):
            os.remove(joined)
    check(os.path.exists(log) and os.path.getsize(log) > 0, f"--log={log}: no log written")
    r = run(vemra, "render", model, "--max-faces=1", "-o", joined)
    check(r.returncode == 1 and "more than --max-faces 1: not rendered" in r.stderr,
          f"--max-faces=1: status {r.returncode}, {r.stderr!r}")
    for args, said in ((["--threads=0"], "vemra: --threads takes a whole number from 1 to 64"),
                       (["--threads="], "vemra: --threads takes a whole number from 1 to 64"),
                       (["--quality=quick"], "vemra: --quality is one of preview, standard, presentation"),
                       (["--verbose=yes"], "vemra: --verbose takes no value"),
                       (["--help=all"], "vemra: --help takes no value")):
        r = run(vemra, "render", model, *args, "-o", joined)
        check(r.returncode == 2 and r.stderr.startswith(said + "\n") and not os.path.exists(joined),
              f"{args}: status {r.returncode}, {r.stderr!r}")
    for path in (apart, log):
        if os.path.exists(path):
            os.remove(path)


def terminal(vemra, model, work):
    import pty  # only this mode needs it

    def under_terminal(*options, model=model, interrupt_after=None):
        picture = os.path.join(work, f"terminal-{os.getpid()}.png")
        master, slave = pty.openpty()
        p = subprocess.Popen([vemra, "render", model, "--quality", "standard", "-o", picture, *options],
                             stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        if interrupt_after is not None:
            time.sleep(interrupt_after)
            p.send_signal(signal.SIGINT)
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
    check(draws[:1] == [LOADING + " 0%"], f"terminal: the progress does not begin with the loading: {draws}")
    check(draws[-1:] and draws[-1].endswith(" 100%"), f"terminal: the progress does not end at 100: {draws}")

    status, text, _ = under_terminal("--quiet")
    check(status == 0 and text == "", f"terminal, --quiet: status {status}, {text!r}")

    # A render interrupted while it renders: a view of 4096 x 4096 on one thread lasts
    # long enough for the signal to come in the middle.
    with open(model) as f:
        room = json.load(f)
    room["view"] = [4096, 4096]
    large = os.path.join(work, f"large-{os.getpid()}.json")
    with open(large, "w") as f:
        json.dump(room, f)
    status, text, picture = under_terminal("--threads", "1", model=large, interrupt_after=3)
    os.remove(large)
    check(status == 130 and text.endswith(f"vemra: interrupted by SIGINT: no picture was written to {picture}\n"),
          f"terminal, interrupted: status {status}\n{text[-1000:]!r}")
    check("Complete" not in text, f"terminal, interrupted: the progress says complete:\n{text[-1000:]!r}")
    check(LOADING in text, f"terminal, interrupted: no loading stage:\n{text[-1000:]!r}")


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
