#!/usr/bin/env python3
"""Too little memory to start is said, in one line and with status 1.

    check_least_memory.py VEMRA MODEL WORKDIR

Under address-space limits below the least the command starts in (40, 60 and 80 MB),
`--help` and a render of MODEL (the bundled example) in Presentation on 8 threads
end with status 1 and one line of their own, which names memory and the least limit
the command needs, and the render writes no picture; none ends by a signal. At 125,
130 and 135 MB, where memory runs out while the rendering system starts (the plug-in's
shaders among it), the render writes its picture (status 0) or ends with status 1 and
one line of its own naming memory, without a picture. Not for
sanitizer builds, whose shadow memory takes more address space than any limit here.
Any failed check exits 1.
"""
import os
import re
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


def run(vemra, work, limit, *args):
    """Status, the lines of its own (after "vemra: ", with a colon in them), whether a
    picture was written, and the end of what it said."""
    tmp = tempfile.mkdtemp(dir=work)
    out = os.path.join(tmp, "room.png")
    args = [a.replace("OUT", out) for a in args]
    done = subprocess.run([vemra, *args], env=dict(os.environ, TMPDIR=tmp), capture_output=True, text=True,
                          timeout=300, preexec_fn=limited_to(limit))
    own = [l for l in done.stderr.splitlines() if l.startswith("vemra: ") and ": " in l[len("vemra: "):]]
    written = os.path.exists(out)
    shutil.rmtree(tmp)
    return done.returncode, own, written, done.stderr[-2000:]


def main():
    vemra, model, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    render = ["render", model, "--quality", "presentation", "--threads", "8", "-o", "OUT"]
    for limit in (40000, 60000, 80000):
        for args in (["--help"], render):
            status, own, written, said = run(vemra, work, limit, *args)
            where = f"{args[0]} at {limit} KB"
            check(status == 1, f"{where}: status {status}\n{said}")
            check(len(own) == 1 and "memory" in own[0] and re.search(r"at least \d+ KB", own[0]),
                  f"{where}: said {own}")
            check(not written, f"{where}: a picture was written")
    for limit in (125000, 130000, 135000):
        status, own, written, said = run(vemra, work, limit, *render)
        where = f"render at {limit} KB"
        if status == 0:
            check(written, f"{where}: status 0 and no picture")
            continue
        check(status == 1, f"{where}: status {status}\n{said}")
        check(len(own) == 1 and "memory" in own[0], f"{where}: said {own}")
        check(not written, f"{where}: a picture was written")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
