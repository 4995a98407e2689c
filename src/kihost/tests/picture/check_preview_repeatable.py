#!/usr/bin/env python3
"""Renders models in Preview with the command line on several numbers of threads and
checks that every run of a model writes the same file.

    check_preview_repeatable.py VEMRA SCENE_SPEED EXAMPLES WORKDIR [TRIANGLES RUNS THREADS]

The models are a grid of tessellated spheres of about TRIANGLES triangles (10^6)
written by SCENE_SPEED (bench/scene_speed.py), whose lamp's shadow map has its depth
passes made in bands of rows on the render's threads at that size (not yet at 4 x 10^5),
and the bundled room and checker.obj of
EXAMPLES. Each is rendered RUNS times (2) on each thread count of THREADS (1,8,15);
every run on every thread count must write the one-thread file. A model whose pictures
differ keeps them for a look; any failed check exits 1.
"""
import os
import sys

import check_presentation_repeatable as presentation
import check_repeatable as repeatable


def main():
    vemra, scene_speed, examples, work = sys.argv[1:5]
    rest = sys.argv[5:8]
    triangles = int(float(rest[0])) if rest else 1000000
    runs = int(rest[1]) if len(rest) > 1 else 2
    threads = [int(t) for t in (rest[2] if len(rest) > 2 else "1,8,15").split(",")]
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, f"preview-repeat-{os.getpid()}")
    grid = base + "-grid.json"
    repeatable.load(scene_speed).write_scene(triangles, grid, base + "-grid.pov")
    models = [("grid", grid), ("room", os.path.join(examples, "room.json")),
              ("checker", os.path.join(examples, "checker.obj"))]
    if not presentation.compare_runs(vemra, "preview", models, runs, threads, base):
        return 1
    for name in (grid, base + "-grid.pov"):
        os.remove(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
