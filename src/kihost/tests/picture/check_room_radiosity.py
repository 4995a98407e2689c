#!/usr/bin/env python3
"""Renders the bundled room through a session view whose radiosity controller is
enabled, and checks the picture against the one rendered without radiosity.

    check_room_radiosity.py VEMRA MAKE_TEMPLATE TEMPLATE_SOURCE SESMAN_DATA ROOT MODEL WORKDIR

The template archive of a plug-in folder of the test's own (made by MAKE_TEMPLATE from
TEMPLATE_SOURCE, VEMRA_ROOT pointing the command line at it) gives the view's
"Controller" a "Basic GI" whose radiosity controller holds an enabled radiosity
control. The light the lamp and the sky bounce off the floor and the box reaches the
wall: it is brighter than without radiosity, and the regions of the room check (the
red box's faces, the grey wall) still hold. Any failed check exits 1.
"""
import os
import shutil
import subprocess
import sys

from PIL import Image
from picture_template import template_root
from check_room import BOX_FRONT, BOX_RIGHT, BOX_TOP, WALL, brightness, mean

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def with_radiosity(node):
    """The template source whose "Controller" carries an enabled radiosity control."""
    if isinstance(node, dict):
        node = {k: with_radiosity(v) for k, v in node.items()}
        if node.get("class") == "control interface" and node.get("name") == "Controller":
            control = {"shader": "radiosity control", "args": {"enabled": True}}
            controller = {"shader": "radiosity controller",
                          "args": {"radiosity control": control,
                                   "radiosity refinement": {"shader": "radiosity refinement"}}}
            node["args"]["GI control"] = {"shader": "Basic GI", "args": {"radiosity control": controller}}
        return node
    if isinstance(node, list):
        return [with_radiosity(n) for n in node]
    return node


def make_root(make_template, source, sesman_data, root, work):
    mine, error = template_root(make_template, source, sesman_data, root, work, "radiosity", with_radiosity)
    check(mine is not None, f"the template with radiosity was not made: {error}")
    return mine


def render(vemra, model, out, root=None):
    env = dict(os.environ)
    if root:
        env["VEMRA_ROOT"] = root
    args = [vemra, "render", model, "--quality", "standard", "-o", out]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600, env=env)
    if not check(run.returncode == 0 and os.path.exists(out), f"{out}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    return Image.open(out).convert("RGB")


def main():
    vemra, make_template, source, sesman_data, root, model, work = sys.argv[1:8]
    os.makedirs(work, exist_ok=True)
    mine = make_root(make_template, source, sesman_data, root, work)
    plain_path = os.path.join(work, f"room-plain-{os.getpid()}.png")
    bounced_path = os.path.join(work, f"room-radiosity-{os.getpid()}.png")
    plain = render(vemra, model, plain_path)
    bounced = render(vemra, model, bounced_path, mine) if mine else None
    if plain and bounced:
        for name, region in (("front", BOX_FRONT), ("right", BOX_RIGHT), ("top", BOX_TOP)):
            r, g, b = mean(bounced, region)
            check(r > 2 * g and r > 2 * b, f"with radiosity the box's {name} face is not red: mean {r:.1f} {g:.1f} {b:.1f}")
        wall = mean(bounced, WALL)
        check(max(wall) <= 1.1 * min(wall), f"with radiosity the wall is not grey: mean {wall}")
        check(min(wall) > 10, f"with radiosity the wall is black: mean {wall}")
        lit, unlit = brightness(wall), brightness(mean(plain, WALL))
        check(lit > unlit + 3, f"the wall is not brighter with radiosity: {lit:.1f} against {unlit:.1f}")
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1  # the pictures stay for a look
    shutil.rmtree(mine, ignore_errors=True)
    for path in (plain_path, bounced_path):
        os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
