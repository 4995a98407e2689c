#!/usr/bin/env python3
"""How Presentation's cost grows with the faces that bounce light: the first N side
triangles of Debian's assimp test model empty_mat.obj (a cylinder under a cone, white
on the backs of its faces), in Presentation against Standard.

    presentation_growth.py VEMRA [--model .../empty_mat.obj] [--sizes 1,2,6,24,96,192]
                           [--runs 3] [--threads 8] [--work DIR]

Each model keeps every vertex of empty_mat.obj and the first N of its 192 side
triangles (those after the 32 of the bottom cap, in the file's order; the 2 and 6 of
../shared/repro/t5 are the first two sizes). Each is rendered in Standard and in
Presentation (median wall time of --runs each); the cost of bouncing and gathering is
Presentation's time less Standard's. Printed per size: both times, that cost, the cost
over N log2(2N) against the first size's, and the growth exponent from the size
before (1 is linear, 2 quadratic).
"""
import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MODEL = "/usr/share/assimp/models/OBJ/empty_mat.obj"
CAP = 32  # the bottom cap's triangles come first


def first_sides(model, n, out):
    with open(model) as f:
        lines = f.read().splitlines()
    faces = [i for i, line in enumerate(lines) if line.startswith("f ")]
    keep = set(faces[CAP:CAP + n])
    with open(out, "w") as f:
        f.write("\n".join(line for i, line in enumerate(lines) if not line.startswith("f ") or i in keep) + "\n")
    return len(keep)


def seconds(vemra, model, quality, threads, runs, work):
    times = []
    for _ in range(runs):
        started = time.monotonic()
        run = subprocess.run([vemra, "render", model, "--quality", quality, "--threads", str(threads), "-o",
                              os.path.join(work, "growth.png")], capture_output=True, text=True, timeout=1800)
        times.append(time.monotonic() - started)
        if run.returncode != 0:
            sys.exit(f"{model} {quality}: status {run.returncode}\n{run.stderr[-2000:]}")
    return statistics.median(times)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("vemra")
    p.add_argument("--model", default=MODEL)
    p.add_argument("--sizes", default="1,2,6,24,96,192")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--work")
    a = p.parse_args()
    if not os.path.exists(a.model):
        sys.exit(f"{a.model} is not there (Debian's assimp-testmodels)")
    work = a.work or tempfile.mkdtemp(prefix="presentation-growth-")
    os.makedirs(work, exist_ok=True)
    mtl = os.path.join(os.path.dirname(a.model), "empty_mat.mtl")
    if os.path.exists(mtl):
        shutil.copy(mtl, work)
    print(f"{'N':>5} {'Standard':>10} {'Presentation':>13} {'GI cost':>9} {'cost/NlogN':>11} {'exponent':>9}")
    first = previous = None
    for n in (int(s) for s in a.sizes.split(",")):
        model = os.path.join(work, f"em_side_{n}.obj")
        n = first_sides(a.model, n, model)
        standard = seconds(a.vemra, model, "standard", a.threads, a.runs, work)
        presentation = seconds(a.vemra, model, "presentation", a.threads, a.runs, work)
        cost = max(presentation - standard, 1e-3)
        scaled = cost / (n * math.log2(2 * n))
        first = first or scaled
        exponent = f"{math.log(cost / previous[1]) / math.log(n / previous[0]):9.2f}" if previous else f"{'':>9}"
        print(f"{n:5d} {standard:9.2f}s {presentation:12.2f}s {cost:8.2f}s {scaled / first:11.2f} {exponent}")
        previous = (n, cost)
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
