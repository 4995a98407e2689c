#!/usr/bin/env python3
"""Faces that lie on one another, through the command line.

    check_repeated_faces.py VEMRA WORKDIR COPIES [--address-limit]

One triangle written COPIES times in an OBJ file (each copy a face of its own), beside
the same triangle once and COPIES triangles that tile it, each rendered in Standard and
in Presentation. The copies' picture is the single triangle's; their peak memory is at
most three times the tiling's, and their processor time and their time on the clock
at most four times the tiling's, and half a second, each time the least of as many as
three renders (rendered again only while a bound fails). 2,000 copies took 0.76 GB and
18 processor seconds in Standard and 2.5 GB and 70 in Presentation, every leaf of the
ray tracer's octree down to the deepest level listing every copy, and every ray testing
each in full; then 9 processor seconds and 4 on the clock in Presentation against 0.5
and 0.4, where the radiosity meshes each copy into 32 triangles and a ray read and
stamped every copy of them in each leaf it crossed. With --address-limit (not for
sanitizer builds) every render runs under an address-space limit of 3,000,000 KB. Any
failed check exits 1.
"""
import math
import os
import resource
import shutil
import subprocess
import sys

from PIL import Image, ImageChops

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


TRIANGLE = ((0, 0), (1, 0), (1, 1))


def write_models(work, copies):
    """The single triangle, its copies and a tiling of about as many triangles."""
    one = os.path.join(work, "one.obj")
    with open(one, "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n")
    repeated = os.path.join(work, "copies.obj")
    with open(repeated, "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 1 1 0\n" + "f 1 2 3\n" * copies)
    # The triangle cut into k * k triangles: rows of them between lines parallel to its
    # long side's opposite corners.
    k = max(1, round(math.sqrt(copies)))
    points, index, faces = [], {}, []

    def point(a, b):
        if (a, b) not in index:
            index[(a, b)] = len(points) + 1
            points.append(((a + b) / k, b / k))
        return index[(a, b)]

    for b in range(k):
        for a in range(k - b):
            faces.append((point(a, b), point(a + 1, b), point(a, b + 1)))
            if a + b + 1 < k:
                faces.append((point(a + 1, b), point(a + 1, b + 1), point(a, b + 1)))
    tiled = os.path.join(work, "tiled.obj")
    with open(tiled, "w") as f:
        f.write("".join(f"v {x:.9f} {y:.9f} 0\n" for x, y in points))
        f.write("".join(f"f {a} {b} {c}\n" for a, b, c in faces))
    return one, repeated, tiled


def rendered(vemra, model, quality, out, limit):
    """Status, peak resident memory (KB), processor seconds and seconds on the clock of
    one render, through a process that runs it alone (a process's children's peak is the
    largest of any)."""
    code = ("import os, resource, subprocess, sys, time\n"
            "lim = int(sys.argv[5])\n"
            "pre = (lambda: resource.setrlimit(resource.RLIMIT_AS, (lim, lim))) if lim else None\n"
            "start = time.monotonic()\n"
            "r = subprocess.run(sys.argv[1:4] + ['--quality', sys.argv[4], '-o', sys.argv[6]], stdout=subprocess.DEVNULL,\n"
            "                   stderr=subprocess.DEVNULL, preexec_fn=pre, timeout=600)\n"
            "wall = time.monotonic() - start\n"
            "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
            "print(r.returncode, u.ru_maxrss, u.ru_utime + u.ru_stime, wall)\n")
    run = subprocess.run([sys.executable, "-c", code, vemra, "render", model, quality, str(limit or 0), out],
                         capture_output=True, text=True, timeout=700)
    fields = run.stdout.split()
    if run.returncode != 0 or len(fields) != 4:
        return None, None, None, None
    return int(fields[0]), int(fields[1]), float(fields[2]), float(fields[3])


# How many times the copies and the tiling are rendered at most for their times.
TIME_ROUNDS = 3


def within_time(times, k=None):
    """Whether the copies' processor time (k 0), time on the clock (k 1), or both (no k)
    are at most four times the tiling's and half a second."""
    return all(times["copies"][j] <= 4 * times["tiled"][j] + 0.5 for j in ((0, 1) if k is None else (k,)))


def main():
    vemra, work, copies = sys.argv[1], sys.argv[2], int(sys.argv[3])
    limit = 3000000 * 1024 if "--address-limit" in sys.argv else None
    os.makedirs(work, exist_ok=True)
    one, repeated, tiled = write_models(work, copies)
    for quality in ("standard", "presentation"):
        runs = {}
        for name, model in (("one", one), ("copies", repeated), ("tiled", tiled)):
            out = os.path.join(work, f"{name}-{quality}.png")
            status, peak, cpu, wall = rendered(vemra, model, quality, out, limit)
            what = f"{os.path.basename(model)} in {quality}"
            if check(status == 0, f"{what}: status {status}"):
                runs[name] = (peak, cpu, wall, Image.open(out).convert("RGB"))
        if len(runs) < 3:
            continue
        print(f"{quality}, {copies} copies: " +
              ", ".join(f"{name} {runs[name][0]} KB {runs[name][1]:.2f} s ({runs[name][2]:.2f} s on the clock)"
                        for name in ("one", "copies", "tiled")))
        check(ImageChops.difference(runs["copies"][3], runs["one"][3]).getbbox() is None,
              f"{quality}: the copies' picture is not the single triangle's")
        check(runs["copies"][0] <= 3 * runs["tiled"][0],
              f"{quality}: the copies took {runs['copies'][0]} KB, the tiling {runs['tiled'][0]} KB")
        times = {name: list(runs[name][1:3]) for name in ("copies", "tiled")}
        # A burst of other work on a loaded machine slows one render, not the same one
        # again and again: the copies and the tiling are rendered again while a bound
        # fails, each keeping its least times.
        for _ in range(TIME_ROUNDS - 1):
            if within_time(times):
                break
            again = os.path.join(work, f"again-{quality}.png")
            for name, model in (("copies", repeated), ("tiled", tiled)):
                status, _, cpu, wall = rendered(vemra, model, quality, again, limit)
                if status == 0:
                    times[name] = [min(times[name][0], cpu), min(times[name][1], wall)]
        for k, what in ((0, "processor seconds"), (1, "seconds on the clock")):
            check(within_time(times, k),
                  f"{quality}: the copies took {times['copies'][k]:.2f} {what}, the tiling {times['tiled'][k]:.2f}")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
