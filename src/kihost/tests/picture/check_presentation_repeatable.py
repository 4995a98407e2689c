#!/usr/bin/env python3
"""Renders models in Presentation with the command line several times on several numbers
of threads and checks that every run of a model writes the same file.

    check_presentation_repeatable.py VEMRA ROOM WORKDIR [RUNS THREADS [MODEL...]]

The models are the bundled room (ROOM), a glossy scene of the check's own (a faceted
sphere of the "Conductor" finish on a floor of the "Metal" finish before a red wall, lit
by a lamp, whose highlights gather light along directions drawn at random) and any
MODEL given. Each is rendered RUNS times (3) on each thread count of THREADS
(1,2,8,15). The threads fill the irradiance cache from the view side by side and shade
what they happen to be handed, each stripe of the picture starting at its own top row;
every run on every thread count must write the same file. A model whose pictures
differ keeps them for a look; any failed check exits 1.
"""
import json
import os
import sys

import check_finishes as finishes
import check_repeatable as repeatable
from PIL import Image, ImageChops


def glossy_scene(path):
    faces = finishes.sphere([0.0, 0.0, 2.0], 2.0, "Gold")
    s = 8.0
    faces.append({"outer": [[-s, -s, 0], [s, -s, 0], [s, s, 0], [-s, s, 0]], "front": "Floor", "back": "Floor"})
    faces.append({"outer": [[-s, 4, 0], [s, 4, 0], [s, 4, 6], [-s, 4, 6]], "front": "Wall", "back": "Wall"})
    materials = [finishes.finish("Conductor", "Gold", [230, 180, 80]),
                 finishes.finish("Metal", "Floor", [200, 200, 200]), {"name": "Wall", "color": [200, 60, 60]}]
    with open(path, "w") as f:
        json.dump(finishes.scene(faces, materials, [3.0, -8.0, 6.0]), f)


def compare_runs(vemra, quality, models, runs, threads, base):
    """Renders each (name, model) RUNS times on each thread count in QUALITY; False when
    a model's runs differ (its pictures are kept for a look), each difference printed."""
    failed = False
    for name, model in models:
        files, differing = [], []
        by_count = {}  # thread count -> (digest, file) of its first run
        for n in threads:
            for i in range(runs):
                out = f"{base}-{name}-{n}-{i + 1}.png"
                got = repeatable.render(vemra, model, out, n, quality, 3000)
                if got is None:
                    return False
                files.append(out)
                if n not in by_count:
                    by_count[n] = (got, out)
                elif got != by_count[n][0]:
                    differing.append(f"{n} threads, run {i + 1} differs from run 1")
        for n in threads[1:]:
            if by_count[n][0] != by_count[threads[0]][0]:
                one = Image.open(by_count[threads[0]][1]).convert("RGB")
                other = Image.open(by_count[n][1]).convert("RGB")
                off = [c for c in ImageChops.difference(one, other).getdata() if c != (0, 0, 0)]
                differing.append(f"{n} threads differ from {threads[0]} thread(s) in {len(off)} pixels, "
                                 f"by at most {max(max(c) for c in off) if off else 0} level(s)")
        if differing:
            failed = True
            print(f"{name}: {', '.join(differing)}", file=sys.stderr)
        else:
            for out in files:
                os.remove(out)
            print(f"{name}: {runs} runs on each of {threads} threads wrote what they must")
    return not failed


def main():
    vemra, room, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    threads = [int(t) for t in (sys.argv[5] if len(sys.argv) > 5 else "1,2,8,15").split(",")]
    extra = sys.argv[6:]
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, f"presentation-repeat-{os.getpid()}")
    glossy = base + "-glossy.json"
    glossy_scene(glossy)
    models = [("room", room), ("glossy", glossy)]
    models += [(os.path.splitext(os.path.basename(m))[0], m) for m in extra]
    if not compare_runs(vemra, "presentation", models, runs, threads, base):
        return 1
    os.remove(glossy)
    return 0


if __name__ == "__main__":
    sys.exit(main())
