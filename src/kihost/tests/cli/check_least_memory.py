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
import sys

from check_memory_limit import check, failures, run, written_or_short_of_memory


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
        written_or_short_of_memory(f"render at {limit} KB", run(vemra, work, limit, *render), statuses=(1,))
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
