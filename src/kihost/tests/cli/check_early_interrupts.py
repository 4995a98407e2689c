#!/usr/bin/env python3
"""SIGINT and SIGTERM in the first milliseconds of the command line.

    check_early_interrupts.py VEMRA MODEL WORKDIR

The signal comes 0 to 30 ms after the program was started (each moment three times,
half a millisecond apart), while the dynamic loader,
the interpreter and the plug-in start: before the program's first instruction it
ends the process as the signal's default does; from then on the command line notes
it and ends with 130 or 143 and its one line. Never does the render run on to a
picture, end with another status or abort. Any failed check exits 1.
"""
import os
import shutil
import signal
import sys
import tempfile

from signalled import signalled

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def run(vemra, model, work, sig, delay):
    tmp = tempfile.mkdtemp(dir=work)
    out = os.path.join(tmp, "picture.png")
    status, err, _, _ = signalled([vemra, "render", model, "--quality", "preview", "-o", out],
                                  dict(os.environ, TMPDIR=tmp), sig, delay)
    written = os.path.exists(out)
    shutil.rmtree(tmp)
    if status is None:
        return f"{sig.name} at {delay * 1000:.0f} ms: the render ended before the signal"
    said = [l for l in err.splitlines() if l.startswith("vemra: interrupted")]
    if status == -sig:
        return None  # ended by the signal itself, before the program's first instruction
    if status != 128 + sig:
        return f"{sig.name} at {delay * 1000:.0f} ms: status {status}, picture {written}\n{err[-2000:]}"
    if written:
        return f"{sig.name} at {delay * 1000:.0f} ms: a picture was written"
    if said != [f"vemra: interrupted by {sig.name}: no picture was written to {out}"]:
        return f"{sig.name} at {delay * 1000:.0f} ms: said {said}"
    return None


def main():
    vemra, model, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    for sig in (signal.SIGINT, signal.SIGTERM):
        for half_ms in range(0, 61):
            for _ in range(3):
                problem = run(vemra, model, work, sig, half_ms / 2000)
                check(problem is None, problem)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
