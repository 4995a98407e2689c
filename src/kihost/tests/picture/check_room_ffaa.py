#!/usr/bin/env python3
"""Renders the bundled room in the "ray traced" style without anti-aliasing, once with
one ray a pixel and once with feature-following anti-aliasing, and compares them;
and with the style's own anti-aliasing, which the feature-following run starts from.

    check_room_ffaa.py VEMRA MAKE_TEMPLATE TEMPLATE_SOURCE SESMAN_DATA ROOT MODEL WORKDIR

Each render has a plug-in folder of the test's own (made by MAKE_TEMPLATE from
TEMPLATE_SOURCE, VEMRA_ROOT pointing the command line at it) whose "ray traced" style
turns anti-aliasing off, and for the second turns "feature following anti aliasing"
on. Where the one-ray picture steps across the red box's outline, the feature-following
one shows pixels of mixed colour; pixels two or more away from every step of the
one-ray picture keep its colour, give or take what tracing the pixel's corners instead
of its centre changes on smooth shading (3 levels, most pixels none). Against the
anti-aliased picture (the full ray tracer alone) the feature-following one differs
along the steps, where its propagation re-traced the pixels, and nowhere else. Any
failed check exits 1.
"""
import os
import shutil
import subprocess
import sys

from PIL import Image
from picture_template import template_root
from check_room import LEFT_EDGE_ROWS, TOP_EDGE_COLUMNS, blended

# Levels between neighbours of the one-ray picture that make a step. The crease
# between the box's two lit faces steps by only 7 to 9 levels, and the propagation
# rightly mixes it too; smooth shading changes by 1 or 2 a pixel.
STEP = 5
CORNERS = 3       # most a pixel far from the steps may change, in levels
MOSTLY_SAME = 0.99  # share of those pixels that keep their colour to within one level
RETRACED = 2      # levels by which a re-traced pixel differs from the full ray tracer's

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def ray_traced(args):
    """The template source whose "ray traced" style has these arguments."""
    def change(node):
        if isinstance(node, dict):
            node = {k: change(v) for k, v in node.items()}
            if node.get("class") == "render style" and node.get("name") == "ray traced":
                node["args"] = dict(args)
            return node
        if isinstance(node, list):
            return [change(n) for n in node]
        return node
    return change


def render(vemra, model, out, root):
    env = dict(os.environ, VEMRA_ROOT=root)
    args = [vemra, "render", model, "--quality", "standard", "--threads", "2", "-o", out]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600, env=env)
    if not check(run.returncode == 0 and os.path.exists(out), f"{out}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    return Image.open(out).convert("RGB")


def difference(p, q):
    return max(abs(p[k] - q[k]) for k in range(3))


def steps(picture):
    """The pixels of the picture on either side of a step to a neighbour."""
    width, height = picture.size
    px = picture.load()
    marked = set()
    for y in range(height):
        for x in range(width):
            for dx, dy in ((1, 0), (0, 1)):
                if x + dx < width and y + dy < height and difference(px[x, y], px[x + dx, y + dy]) > STEP:
                    marked.update(((x, y), (x + dx, y + dy)))
    return marked


def far_from(marked, width, height):
    """The pixels two or more away (in rows or columns) from every marked one."""
    near = set()
    for x, y in marked:
        for yy in range(y - 1, y + 2):
            for xx in range(x - 1, x + 2):
                near.add((xx, yy))
    return [(x, y) for y in range(height) for x in range(width) if (x, y) not in near]


def check_outline(single, followed):
    """Lines across the box's outline: where the one-ray picture steps straight from
    one side to the other, the feature-following one shows a mixed pixel."""
    stepped = mixed = 0
    for line in LEFT_EDGE_ROWS + TOP_EDGE_COLUMNS:
        if blended(single, line) is not False:
            continue
        stepped += 1
        mixed += blended(followed, line) is True
    check(stepped >= 40, f"the one-ray picture shows only {stepped} lines stepping across the box's outline")
    check(mixed >= 0.6 * max(stepped, 1), f"only {mixed} of {stepped} stepping lines get a mixed pixel")


def check_far_pixels(single, followed):
    width, height = single.size
    a, b = single.load(), followed.load()
    far = far_from(steps(single), width, height)
    off = [difference(a[p], b[p]) for p in far]
    worst = max(off)
    same = sum(1 for d in off if d <= 1)
    check(worst <= CORNERS, f"a pixel far from every step changes by {worst} levels")
    check(same >= MOSTLY_SAME * len(far), f"only {same} of {len(far)} pixels far from the steps keep their colour")
    check(len(far) >= 0.8 * width * height, f"only {len(far)} pixels lie far from the steps")


def check_retraced(single, traced, followed):
    """Re-traced pixels lie along the steps of the one-ray picture, and there are many."""
    width, height = single.size
    a, b = traced.load(), followed.load()
    marked = steps(single)
    changed = sum(1 for p in marked if difference(a[p], b[p]) > RETRACED)
    check(changed >= 200, f"only {changed} pixels along the steps were re-traced")
    worst = max(difference(a[p], b[p]) for p in far_from(marked, width, height))
    check(worst <= RETRACED, f"a pixel far from the steps differs from the full ray tracer's by {worst} levels")


def main():
    vemra, make_template, source, sesman_data, root, model, work = sys.argv[1:8]
    os.makedirs(work, exist_ok=True)
    roots, pictures, paths = [], [], []
    for label, args in (("one-ray", {"anti aliasing": False}),
                        ("feature-following", {"anti aliasing": False, "feature following anti aliasing": True}),
                        ("anti-aliased", {"anti aliasing": True})):
        mine, error = template_root(make_template, source, sesman_data, root, work, label, ray_traced(args))
        if not check(mine is not None, f"the {label} template was not made: {error}"):
            break
        roots.append(mine)
        paths.append(os.path.join(work, f"room-{label}-{os.getpid()}.png"))
        pictures.append(render(vemra, model, paths[-1], mine))
    if len(pictures) == 3 and all(pictures):
        single, followed, traced = pictures
        check_outline(single, followed)
        check_far_pixels(single, followed)
        check_retraced(single, traced, followed)
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1  # the pictures stay for a look
    for mine in roots:
        shutil.rmtree(mine, ignore_errors=True)
    for path in paths:
        os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
