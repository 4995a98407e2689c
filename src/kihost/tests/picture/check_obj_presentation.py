#!/usr/bin/env python3
"""Renders OBJ models in Presentation and checks that each finishes in bounded time.

    check_obj_presentation.py VEMRA WORKDIR MODEL...

Each model is rendered in Standard and in Presentation on eight threads; Presentation
(which bounces light between the model's faces, many of them white on their backs)
must write its picture, not of one colour, within ten times the Standard time (and at
least two seconds, so that a busy machine does not fail a small model). Any failed
check exits 1.
"""
import os
import subprocess
import sys
import time

from PIL import Image

failures = []


def render(vemra, model, quality, out):
    started = time.monotonic()
    run = subprocess.run([vemra, "render", model, "--quality", quality, "--threads", "8", "-o", out],
                         capture_output=True, text=True, timeout=600)
    return run, time.monotonic() - started


def main():
    vemra, work, models = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    for model in models:
        name = os.path.splitext(os.path.basename(model))[0]
        standard_png = os.path.join(work, f"{name}-standard-{os.getpid()}.png")
        presentation_png = os.path.join(work, f"{name}-presentation-{os.getpid()}.png")
        run, standard = render(vemra, model, "standard", standard_png)
        if run.returncode != 0:
            failures.append(f"{name}: Standard ended with {run.returncode}\n{run.stderr[-2000:]}")
            continue
        run, presentation = render(vemra, model, "presentation", presentation_png)
        if run.returncode != 0 or not os.path.exists(presentation_png):
            failures.append(f"{name}: Presentation ended with {run.returncode}\n{run.stderr[-2000:]}")
            continue
        allowed = max(10 * standard, 2.0)
        print(f"{name}: Standard {standard:.2f} s, Presentation {presentation:.2f} s")
        if presentation > allowed:
            failures.append(f"{name}: Presentation took {presentation:.1f} s, more than {allowed:.1f} s")
        colours = Image.open(presentation_png).convert("RGB").getcolors(1)
        if colours is not None:
            failures.append(f"{name}: the Presentation picture is of one colour")
        for path in (standard_png, presentation_png):
            os.remove(path)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
