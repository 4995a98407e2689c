#!/usr/bin/env python3
"""The importer's camera holds the whole of an OBJ model, with a margin.

    check_framing.py VEMRA WORKDIR MODEL...

Each MODEL (Debian's assimp test models) is rendered in every quality. The picture
must show the model (its pixels, where it differs from the same camera's picture of
an empty model, span at least a third of the picture's shorter side) and keep a band of
BAND pixels along each of its four edges background, pixel for pixel within 2 levels
of the empty model's. The camera is the importer's as obj_model computes it from the
file; the empty model is given it in a JSON file. Any failed check exits 1.
"""
import os
import sys

import picture_render
from obj_model import importer_view

WIDTH, HEIGHT = 640, 480
BAND = 4
QUALITIES = ("preview", "standard", "presentation")
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def shown(picture, background):
    """The pixels (x, y) where the picture differs from the empty model's."""
    return [(i % WIDTH, i // WIDTH) for i, (p, q) in enumerate(zip(picture.getdata(), background.getdata()))
            if max(abs(a - b) for a, b in zip(p, q)) > 2]


def check_model(vemra, work, model, quality):
    name = f"{os.path.basename(model)} in {quality}"
    stem = os.path.join(work, f"framing-{os.path.splitext(os.path.basename(model))[0]}-{quality}")
    view = importer_view(model, WIDTH, HEIGHT)
    picture = picture_render.render(vemra, model, stem + ".png", check, (WIDTH, HEIGHT), quality)
    background = picture_render.render_empty(vemra, view.eye, view.target, stem + "-empty.png", check, (WIDTH, HEIGHT),
                                             quality)
    if picture is None or background is None:
        return
    pixels = shown(picture, background)
    if not check(pixels, f"{name}: the picture shows nothing of the model"):
        return
    xs, ys = [x for x, _ in pixels], [y for _, y in pixels]
    print(f"{name}: the model spans x {min(xs)}..{max(xs)}, y {min(ys)}..{max(ys)}")
    edge = [(x, y) for x, y in pixels if x < BAND or y < BAND or x >= WIDTH - BAND or y >= HEIGHT - BAND]
    check(not edge, f"{name}: {len(edge)} pixels of the model within {BAND} of the picture's edges, "
                    f"e.g. {edge[:5]} (x {min(xs)}..{max(xs)}, y {min(ys)}..{max(ys)})")
    span = max(max(xs) - min(xs), max(ys) - min(ys)) + 1
    check(span >= min(WIDTH, HEIGHT) // 3, f"{name}: the model spans only {span} pixels")


def main():
    vemra, work, models = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    for model in models:
        for quality in QUALITIES:
            check_model(vemra, work, model, quality)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
