#!/usr/bin/env python3
"""The bounced light of the bundled room in Presentation against POV-Ray 3.7 with
radiosity: the five figures of src/kihost/tests/picture/room_indirect.py for both.

    room_indirect.py VEMRA MAKE_TEMPLATE TEMPLATE_SOURCE SESMAN_DATA ROOT
                     [--runs 3] [--threads 8] [--work DIR] [--no-povray]

The command line renders the room in Presentation (--runs times), once more with the
GI controller's bounce and gathering accuracies at 0 from a plug-in folder whose
template MAKE_TEMPLATE builds from TEMPLATE_SOURCE, and in Standard; POV-Ray renders
room_povray.pov with and without radiosity (unless --no-povray or it is not
installed). Each render's figures are printed, the command line's with their mean,
and beside them what a peer's bounced light gives at least (at most for the tint).
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "src", "kihost", "tests", "picture"))
import room_indirect as room  # noqa: E402

MODEL = os.path.join(HERE, "..", "examples", "room.json")
COLUMNS = ("corner", "wall", "bleeding", "tint", "shadow")


def row(name, f, seconds=None):
    cells = [f"{f[k]:10.2f}" if k != "shadow" else f"{f[k]:10.0f}" for k in COLUMNS]
    tail = f"   {seconds:6.2f} s" if seconds is not None else ""
    return f"  {name:<34}" + "".join(cells) + tail


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("vemra", "make_template", "template_source", "sesman_data", "root"):
        p.add_argument(name)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--work")
    p.add_argument("--no-povray", action="store_true")
    a = p.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="room-indirect-")
    os.makedirs(work, exist_ok=True)
    flat, error = room.direct_root(a.make_template, a.template_source, a.sesman_data, a.root, work)
    if not flat:
        sys.exit(f"the template without bounces was not made: {error}")
    direct = os.path.join(work, "without-bounces.png")
    standard = os.path.join(work, "standard.png")
    for picture, quality, root in ((direct, "presentation", flat), (standard, "standard", None)):
        if (why := room.vemra(a.vemra, MODEL, picture, quality, a.threads, root)):
            sys.exit(why)
    print(f"{'':<36}" + "".join(f"{k:>10}" for k in COLUMNS))
    print(f"  {'at least (tint: at most)':<34}" + "".join(f"{room.TARGETS[k]:10.2f}" for k in COLUMNS[:4]) +
          f"{'Standard':>10}")
    runs = []
    for i in range(a.runs):
        picture = os.path.join(work, f"presentation-{i}.png")
        started = time.monotonic()
        if (why := room.vemra(a.vemra, MODEL, picture, "presentation", a.threads)):
            sys.exit(why)
        seconds = time.monotonic() - started
        f = room.figures(room.Picture(picture), room.Picture(direct), room.Picture(standard))
        runs.append(f)
        print(row(f"vemra Presentation, run {i + 1}", f, seconds))
    mean = {k: statistics.mean(f[k] for f in runs) for k in COLUMNS}
    print(row(f"vemra, mean of {a.runs} ({a.threads} threads)", mean))
    print(f"  {'vemra Standard':<34}{'':<40}{runs[0]['plain shadow']:10.0f}")
    if not a.no_povray:
        started = time.monotonic()
        pictures = room.povray(work, a.threads)
        if pictures:
            f = room.figures(room.Picture(pictures[0]), room.Picture(pictures[1]))
            print(row("POV-Ray 3.7 with radiosity", f, time.monotonic() - started))
        else:
            print("  POV-Ray is not installed")
    shutil.rmtree(flat, ignore_errors=True)
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
