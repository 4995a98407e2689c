#!/usr/bin/env python3
"""Renders OBJ models in Presentation and checks that each finishes in bounded time.

    check_obj_presentation.py VEMRA WORKDIR [--grid N] MODEL...

Each model is rendered in Standard and in Presentation on eight threads; Presentation
(which bounces light between the model's faces, many of them white on their backs)
must write its picture, not of one colour, within twelve times the Standard time (and
at least two seconds, so that a busy machine does not fail a small model). Its light
bouncing runs on one thread while Standard's work spreads over all eight; on a quiet
machine each model takes less than ten times Standard's time, the bound leaving room
for a busy one. A model with
no face left to render (line-triangle.obj, one triangle on a line) gets Standard's
picture. A solution that spends the work converging may spend says so in the log
(spider.obj's does) and in one warning line on standard error, with the part of the
light it shot, which is more than none; a solution that converges says nothing there.
A closed model's solution converges: the sky casts shadows, so none of its light
reaches the reversed copies of the faces inside, whose shots would never leave. With
--grid, a grid of spheres of about N triangles (the scene benchmark's, before a wall)
is rendered too: each of its faces is an entity of the radiosity solution, so any step
that looks entities up one by one shows in its time.
Any failed check exits 1.
"""
import importlib.util
import os
import re
import subprocess
import sys
import time

from PIL import Image

failures = []


RATIO = 12

# Models whose radiosity solution stops on its work, short of its convergence.
CUT_SHORT = {"spider"}
# Closed models whose radiosity solution converges.
CONVERGING = {"cube_usemtl"}
STOPPED = "Bounced light cut short"
WARNING = "vemra: warning: " + STOPPED
SHARE = re.compile(r"with ([0-9.]+) percent of the light shot")


def render(vemra, model, quality, out, log=None):
    started = time.monotonic()
    args = [vemra, "render", model, "--quality", quality, "--threads", "8", "-o", out]
    if log:
        args += ["--log", log]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    return run, time.monotonic() - started


def sphere_grid(triangles, work):
    bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "bench")
    spec = importlib.util.spec_from_file_location("scene_speed", os.path.join(bench, "scene_speed.py"))
    scene_speed = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(scene_speed)
    path = os.path.join(work, f"sphere-grid-{os.getpid()}.json")
    scene_speed.write_scene(triangles, path, os.path.join(work, f"sphere-grid-{os.getpid()}.pov"))
    return path


def main():
    vemra, work, models = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    made = []
    if models[:1] == ["--grid"]:
        made.append(sphere_grid(int(float(models[1])), work))
        made.append(made[0][:-len(".json")] + ".pov")
        models = made[:1] + models[2:]
    for model in models:
        name = os.path.splitext(os.path.basename(model))[0]
        standard_png = os.path.join(work, f"{name}-standard-{os.getpid()}.png")
        presentation_png = os.path.join(work, f"{name}-presentation-{os.getpid()}.png")
        log = os.path.join(work, f"{name}-presentation-{os.getpid()}.log")
        run, standard = render(vemra, model, "standard", standard_png)
        if run.returncode != 0:
            failures.append(f"{name}: Standard ended with {run.returncode}\n{run.stderr[-2000:]}")
            continue
        run, presentation = render(vemra, model, "presentation", presentation_png, log)
        if run.returncode != 0 or not os.path.exists(presentation_png):
            failures.append(f"{name}: Presentation ended with {run.returncode}\n{run.stderr[-2000:]}")
            continue
        allowed = max(RATIO * standard, 2.0)
        # Other work on a busy machine slows one render more than the other: a pair
        # over the limit is timed again, and the quicker of each counts.
        if presentation > allowed:
            standard = min(standard, render(vemra, model, "standard", standard_png)[1])
            presentation = min(presentation, render(vemra, model, "presentation", presentation_png)[1])
            allowed = max(RATIO * standard, 2.0)
        print(f"{name}: Standard {standard:.2f} s, Presentation {presentation:.2f} s")
        if presentation > allowed:
            failures.append(f"{name}: Presentation took {presentation:.1f} s, more than {allowed:.1f} s")
        colours = Image.open(presentation_png).convert("RGB").getcolors(1)
        if colours is not None:
            failures.append(f"{name}: the Presentation picture is of one colour")
        with open(log, errors="replace") as f:
            stopped = [line.strip() for line in f if STOPPED in line]
        print(f"{name}: {stopped[0] if stopped else 'the radiosity solution converged'}")
        if name in CUT_SHORT and not stopped:
            failures.append(f"{name}: the log does not say that the radiosity solution stopped short")
        if name in CONVERGING and stopped:
            failures.append(f"{name}: the radiosity solution of a closed model stopped short: {stopped[0]}")
        warned = [line for line in run.stderr.splitlines() if line.startswith(WARNING)]
        if len(warned) != (1 if stopped else 0):
            failures.append(f"{name}: {len(warned)} warning lines on standard error for "
                            f"{'a' if stopped else 'no'} solution cut short:\n{run.stderr[-2000:]}")
        elif warned and not ((share := SHARE.search(warned[0])) and float(share.group(1)) > 0):
            failures.append(f"{name}: the warning gives no part of the light shot: {warned[0]}")
        for path in (standard_png, presentation_png, log):
            os.remove(path)
    for path in made:
        os.remove(path)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
