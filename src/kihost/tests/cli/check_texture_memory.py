#!/usr/bin/env python3
"""A model whose texture takes more memory than the process can have is refused before
its picture is read; one that may fit renders or ends with one line naming memory.

    check_texture_memory.py VEMRA EXAMPLES WORKDIR

EXAMPLES holds the bundled checker.obj, one square; its MTL is given a texture of one
colour, 8000 x 8000 pixels (a JPEG of 1 MB, some 1 GB to hold with its table). Under an
address-space limit of 600 MB the render ends at once with status 1, no picture and one
line of its own, which names the texture's pixels, the figure a pixel and memory. Under
1200 and 1600 MB it writes its picture (status 0), or ends with status 1, no picture
and one line of its own naming memory; none ends by a signal. Not for sanitizer
builds, whose shadow memory takes more address space than the limits. Any failed
check exits 1.
"""
import os
import shutil
import sys

from PIL import Image
from check_memory_limit import check, failures, run, written_or_short_of_memory

SIDE = 8000


def main():
    vemra, examples, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(os.path.join(examples, "checker.obj"), work)
    with open(os.path.join(work, "checker.mtl"), "w") as f:
        f.write("newmtl checker\nKd 1 1 1\nmap_Kd large.jpg\n")
    Image.new("RGB", (SIDE, SIDE), (40, 120, 200)).save(os.path.join(work, "large.jpg"), quality=90)
    model = os.path.join(work, "checker.obj")
    render = ["render", model, "--threads", "2", "-o", "OUT"]
    status, own, written, said = run(vemra, work, 600000, *render)
    check(status == 1, f"at 600 MB: status {status}\n{said}")
    check(len(own) == 1 and f"its textures' pictures hold {SIDE * SIDE} pixels" in own[0] and
          "16 bytes a texture pixel" in own[0] and "memory" in own[0], f"at 600 MB: said {own}")
    check(not written, "at 600 MB: a picture was written")
    for limit in (1200000, 1600000):
        written_or_short_of_memory(f"at {limit // 1000} MB", run(vemra, work, limit, *render), statuses=(1,))
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
