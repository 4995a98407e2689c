#!/usr/bin/env python3
"""SIGINT and SIGTERM during a render of the command line, and the texture folder.

    check_interrupts.py VEMRA MODEL WORKDIR [TIME_FACTOR]

MODEL (the bundled room) gets a textured material and a 4096 x 4096 view rendered on
one thread, so that its render lasts; the signal comes while it renders. The command line ends with 130 for
SIGINT and 143 for SIGTERM (also when the signal comes twice), says so in one line, leaves the picture already at the
output path as it was and leaves no texture folder in TMPDIR. A render that runs to
its end leaves none either. A signal while Presentation gathers light ends the command
soon after, before the render's last stage. Any failed check exits 1.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

failures = []
# The command line stops within half a second of a signal while it gathers light, and
# the stages it wrote show that it stopped there and never rendered; the bound allows
# ten times that, for a machine loaded several times over, times the build's factor.
GATHERING_STOP_SECONDS = 5.0


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def main():
    vemra, model, work = sys.argv[1], sys.argv[2], sys.argv[3]
    factor = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0  # a slower build's
    os.makedirs(work, exist_ok=True)
    with open(model) as f:
        room = json.load(f)
    with open(os.path.join(work, "stub.jpg"), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0 not a real picture")
    room["materials"][0]["texture"] = os.path.join(work, "stub.jpg")

    def run(view, name):
        room["view"] = view
        path = os.path.join(work, f"{name}-{os.getpid()}.json")
        with open(path, "w") as f:
            json.dump(room, f)
        out = os.path.join(work, f"{name}-{os.getpid()}.png")
        tmp = tempfile.mkdtemp(dir=work)
        env = dict(os.environ, TMPDIR=tmp)
        args = [vemra, "render", path, "--quality", "standard", "-o", out]
        return args, out, tmp, env

    for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        name = sig.name
        args, out, tmp, env = run([4096, 4096], f"interrupt-{name}")
        args += ["--threads", "1"]  # all the machine's threads render this view in about 3 s
        with open(out, "wb") as f:
            f.write(b"an older picture")
        proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(3)
        if not check(proc.poll() is None, f"{name}: the render ended before the signal came"):
            proc.communicate()
            continue
        # Twice, a millisecond apart, as timeout(1) sends it to the command and to its
        # group: the second changes nothing.
        proc.send_signal(sig)
        sent = time.monotonic()
        time.sleep(0.001)
        proc.send_signal(sig)
        try:
            _, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
            check(False, f"{name}: the command line went on for two minutes after the signal")
            continue
        check(proc.returncode == status, f"{name}: status {proc.returncode}, not {status}\n{err[-3000:]}")
        lines = [l for l in err.splitlines() if l.startswith("vemra: interrupted")]
        check(lines == [f"vemra: interrupted by {name}: no picture was written to {out}"],
              f"{name}: said {lines}")
        check("Ruby error" not in err, f"{name}: the signal reached the plug-in's Ruby calls")
        check(time.monotonic() - sent < 60, f"{name}: {time.monotonic() - sent:.0f} s from the signal to the end")
        with open(out, "rb") as f:
            check(f.read() == b"an older picture", f"{name}: the picture already there was changed")
        check(os.listdir(tmp) == [], f"{name}: left {os.listdir(tmp)} in TMPDIR")

    # A signal while Presentation gathers light (a view whose gathering lasts a few
    # seconds): the command ends soon after, not once the gathering is done.
    for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        name = f"gathering-{sig.name}"
        args, out, tmp, env = run([4096, 3072], name)
        args[args.index("standard")] = "presentation"
        proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        sent = None
        seen = []
        for line in proc.stderr:
            seen.append(line)
            if sent is None and line.rstrip("\n") == "vemra: Gathering Light":
                time.sleep(0.2)
                proc.send_signal(sig)
                sent = time.monotonic()
        proc.wait()
        ended = time.monotonic()
        if not check(sent is not None, f"{name}: no gathering seen:\n{''.join(seen)[-3000:]}"):
            continue
        check(proc.returncode == status, f"{name}: status {proc.returncode}, not {status}")
        check(ended - sent < GATHERING_STOP_SECONDS * factor,
              f"{name}: {ended - sent:.2f} s from the signal to the end (stages: {''.join(seen)!r})")
        check("vemra: Rendering\n" not in seen, f"{name}: the render went on to its last stage")

    args, out, tmp, env = run([64, 48], "to-the-end")
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=600)
    check(done.returncode == 0, f"a render to its end: status {done.returncode}\n{done.stderr[-3000:]}")
    check(os.listdir(tmp) == [], f"a render to its end left {os.listdir(tmp)} in TMPDIR")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
