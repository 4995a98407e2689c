#!/usr/bin/env python3
"""Memory that runs out on the render's helper threads ends the render with status 1 and
one line naming memory: never an abort or a signal, and Presentation's radiosity ends.

    check_helper_memory.py VEMRA SHIM MODEL WORKDIR

SHIM (helper_alloc_fault.c), preloaded, makes every allocation on a thread other than
the process's first fail from a given one on, as when the address space runs out while
the render's threads work. MODEL (the bundled room) is rendered on eight threads in
each quality once with nothing failing, counting the helper threads' allocations, and
then with failures from points spread over that count (every tenth of it, and every
fiftieth in Presentation): each run writes its picture
(status 0), or ends with status 1, no picture and one line of its own naming memory,
within 120 s. Such runs ended with status 134 and nothing said (the process's first
thread exit could not load the unwinder; the render thread's post of its end let the
want of memory out), and Presentation could go on for ever in "Bouncing Light" (the
radiosity took brightest patches it could not have for a solution with nothing left to
shoot). Not for sanitizer builds, whose allocator the shim cannot stand in front of.
Any failed check exits 1.
"""
import os
import subprocess
import sys

from check_memory_limit import check, failures, run, written_or_short_of_memory

# The shares of a whole render's helper allocations from which they fail: finer in
# Presentation, where the radiosity's steps that met the failure took a few per cent.
SHARES = {"preview": [k / 10 for k in range(1, 10)], "standard": [k / 10 for k in range(1, 10)],
          "presentation": [k / 50 for k in range(1, 50)]}
SECONDS = 120  # a render here takes about a second


def main():
    vemra, shim, model, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    count = os.path.join(work, "helper-allocations")
    for quality in ("preview", "standard", "presentation"):
        render = ["render", model, "--quality", quality, "--threads", "8", "-o", "OUT"]
        status, _, written, said = run(vemra, work, None, *render, env={"LD_PRELOAD": shim, "HELPER_COUNT": count},
                                       timeout=SECONDS)
        if not check(status == 0 and written, f"{quality} with nothing failing: status {status}\n{said}"):
            continue
        with open(count) as f:
            total = int(f.read().split()[0])
        check(total >= 1000, f"{quality}: only {total} allocations counted on the helper threads")
        for share in SHARES[quality]:
            start = max(1, int(total * share))
            where = f"{quality} with the helper threads' allocations failing from the {start}th of {total}"
            try:
                result = run(vemra, work, None, *render, env={"LD_PRELOAD": shim, "HELPER_FAIL_FROM": str(start)},
                             timeout=SECONDS)
            except subprocess.TimeoutExpired:
                check(False, f"{where}: still running after {SECONDS} s")
                continue
            written_or_short_of_memory(where, result, statuses=(1,))
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
