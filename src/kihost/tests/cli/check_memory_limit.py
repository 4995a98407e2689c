#!/usr/bin/env python3
"""A render that runs out of memory ends with its status and one line.

    check_memory_limit.py VEMRA MODEL WORKDIR [RUNS]

MODEL (a room of 4096 x 4096 pixels) is rendered in Presentation quality on 15
threads with the address space limited to 300000 KB, RUNS times (10 unless given):
memory runs out at a different place each time. Every run ends with status 1 or 3,
writes no picture and gives one line of its own besides the stages and the log's
last lines; none aborts. Not for sanitizer builds, whose shadow memory takes more
address space than the limit. Any failed check exits 1.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

LIMIT = 300000 * 1024

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def main():
    vemra, model, work = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    os.makedirs(work, exist_ok=True)
    for n in range(runs):
        tmp = tempfile.mkdtemp(dir=work)
        out = os.path.join(tmp, "room.png")
        done = subprocess.run([vemra, "render", model, "--quality", "presentation", "--threads", "15", "-o", out],
                              env=dict(os.environ, TMPDIR=tmp), capture_output=True, text=True, timeout=300,
                              preexec_fn=limit_memory)
        # A line of its own says what happened after a colon; a stage is a name alone,
        # and the log's last lines follow a line that ends in one.
        own = [l for l in done.stderr.splitlines() if l.startswith("vemra: ") and ": " in l[len("vemra: "):]]
        check(done.returncode in (1, 3), f"run {n}: status {done.returncode}\n{done.stderr[-2000:]}")
        check(len(own) == 1, f"run {n}: said {own}")
        check(not os.path.exists(out), f"run {n}: a picture was written")
        shutil.rmtree(tmp)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
