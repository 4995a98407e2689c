#!/usr/bin/env python3
"""A render that runs out of memory ends with its status and one line naming memory.

    check_memory_limit.py VEMRA MODEL ROOM WORKDIR [RUNS]

MODEL (a room of 4096 x 4096 pixels) is rendered in Presentation quality on 15
threads with the address space limited to 300000 KB, RUNS times (10 unless given):
memory runs out at a different place each time. Every run ends with status 1 or 3,
writes no picture and gives one line of its own besides the stages and the log's
last lines, which says that memory ran out; none aborts. ROOM (the bundled example)
is rendered in each quality with the address space limited to 100, 200, 500 and 800
MB, RUNS / 5 times each (at least once): a run writes its picture (status 0), or ends
with status 1 or 3, no picture and one line of its own naming memory; none aborts or
ends by a signal. Not for sanitizer builds, whose shadow memory takes more address
space than the limit. Any failed check exits 1.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def limited_to(kilobytes):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kilobytes * 1024, kilobytes * 1024))
    return limit


def run(vemra, work, limit, *args, env=None, timeout=300):
    """Status, the lines of its own (what happened, after a colon; a stage is a name
    alone, and the log's last lines follow a line that ends in one), whether a picture
    was written (to OUT among the arguments), and the end of what it said; under no
    limit when `limit` is None, with `env` added to the environment."""
    tmp = tempfile.mkdtemp(dir=work)
    out = os.path.join(tmp, "room.png")
    args = [a.replace("OUT", out) for a in args]
    done = subprocess.run([vemra, *args], env=dict(os.environ, TMPDIR=tmp, **(env or {})), capture_output=True,
                          text=True, timeout=timeout, preexec_fn=limited_to(limit) if limit else None)
    own = [l for l in done.stderr.splitlines() if l.startswith("vemra: ") and ": " in l[len("vemra: "):]]
    written = os.path.exists(out)
    shutil.rmtree(tmp)
    return done.returncode, own, written, done.stderr[-2000:]


def render(vemra, model, work, limit, quality, *extra):
    return run(vemra, work, limit, "render", model, "--quality", quality, *extra, "-o", "OUT")


def written_or_short_of_memory(where, run_result, statuses=(1, 3)):
    """A run under a limit writes its picture (status 0), or ends with one of the
    statuses, no picture and one line of its own naming memory."""
    status, own, written, said = run_result
    if status == 0:
        check(written, f"{where}: status 0 and no picture")
        return
    check(status in statuses, f"{where}: status {status}\n{said}")
    check(len(own) == 1 and "memory" in own[0], f"{where}: status {status}, said {own}")
    check(not written, f"{where}: a picture was written")


def main():
    vemra, model, room, work = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 10
    os.makedirs(work, exist_ok=True)
    for n in range(runs):
        status, own, written, said = render(vemra, model, work, 300000, "presentation", "--threads", "15")
        check(status in (1, 3), f"run {n}: status {status}\n{said}")
        check(len(own) == 1 and "memory" in own[0], f"run {n}: said {own}")
        check(not written, f"run {n}: a picture was written")
    for limit in (100000, 200000, 500000, 800000):
        for quality in ("preview", "standard", "presentation"):
            for n in range(max(1, runs // 5)):
                written_or_short_of_memory(f"the room at {limit // 1000} MB in {quality}, run {n}",
                                           render(vemra, room, work, limit, quality))
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
