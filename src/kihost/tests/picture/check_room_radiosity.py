#!/usr/bin/env python3
"""Renders the bundled room with the template's global illumination and checks the
pictures against renders without it.

    check_room_radiosity.py VEMRA MAKE_TEMPLATE TEMPLATE_SOURCE SESMAN_DATA ROOT MODEL WORKDIR

Every render puts a copy of the template's GI controller (a "Basic GI" with its
radiosity and final gather controllers) into the view's controller, with the lighting
accuracy of the quality: only Presentation's is above 0, and only then do the
controllers run. In Presentation the command line shows the stage "Bouncing Light" and
the light the lamp and the sky bounce off the floor and the box reaches the wall: it is
brighter than the same render with a template whose GI controller bounces and gathers
nothing (bounce and gathering accuracies 0; both on one thread, where the gathered
light is repeatable), and the regions of the room (the red box's faces, the grey wall)
still hold; with a template whose Presentation accuracy is 0 nothing bounces. (That
render lights the room as Standard does, with the ambient light in place of the sky:
what it shows on the wall is not the bounced light's measure.) Preview and Standard are the
pictures they were without a GI controller in the template. The
plug-in folders with the changed templates are made by MAKE_TEMPLATE from
TEMPLATE_SOURCE (VEMRA_ROOT points the command line at them). Any failed check exits 1.
"""
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageChops
from picture_template import template_root
import check_room as room
from check_room import WALL, brightness, mean

BOUNCING = "Bouncing Light"
LOOKS_FOR_STAGE = 4
failures = room.failures
check = room.check


def changed(node, change):
    """The template source with CHANGE applied to every control interface."""
    if isinstance(node, dict):
        node = {k: changed(v, change) for k, v in node.items()}
        if node.get("class") == "control interface":
            node = change(node)
        return node
    if isinstance(node, list):
        return [changed(n, change) for n in node]
    return node


def presentation_accuracy_zero(node):
    """Presentation's "Basic GI" lights no more accurately than the others."""
    if node.get("name") == "Presentation":
        node["args"]["GI control"]["args"]["lighting accuracy"] = 0
    return node


def without_bounces(node):
    """Presentation's lights as they are, its GI controller bouncing and gathering nothing."""
    if node.get("shader") == "Basic GI" and node.get("name") == "Exterior":
        node["args"] = dict(node["args"], **{"bounce accuracy": 0.0, "gathering accuracy": 0.0})
    return node


def no_gi_controller(node):
    """The GI-controller list loses its entry: renders put no GI controller in."""
    return None if node.get("shader") == "Basic GI" and node.get("name") == "Exterior" else node


def drop_none(node):
    if isinstance(node, dict):
        return {k: drop_none(v) for k, v in node.items()}
    if isinstance(node, list):
        return [drop_none(n) for n in node if n is not None]
    return node


def make_root(make_template, source, sesman_data, root, work, label, change):
    mine, error = template_root(make_template, source, sesman_data, root, work, label,
                                lambda t: drop_none(changed(t, change)))
    check(mine is not None, f"the template '{label}' was not made: {error}")
    return mine


def render(vemra, model, quality, out, root=None, threads=None):
    """The picture and the stages the command line showed (a line each, through a pipe)."""
    env = dict(os.environ)
    if root:
        env["VEMRA_ROOT"] = root
    args = [vemra, "render", model, "--quality", quality, "-o", out]
    if threads:
        args += ["--threads", str(threads)]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600, env=env)
    if not check(run.returncode == 0 and os.path.exists(out), f"{out}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None, set()
    stages = {line[len("vemra: "):] for line in run.stderr.splitlines() if line.startswith("vemra: ")}
    return Image.open(out).convert("RGB"), stages


def check_presentation(vemra, model, work, dull_root, flat_root):
    lit_path = os.path.join(work, f"room-presentation-gi-{os.getpid()}.png")
    dull_path = os.path.join(work, f"room-presentation-accuracy0-{os.getpid()}.png")
    flat_path = os.path.join(work, f"room-presentation-without-bounces-{os.getpid()}.png")
    # On one thread: the gathered light is then the same in every run (threads sharing
    # the irradiance cache change which samples the wall's light is gathered from).
    lit, lit_stages = render(vemra, model, "presentation", lit_path, threads=1)
    # The command line looks at the plug-in's stage every few milliseconds, so a busy
    # machine can pass over the short bouncing stage of this small room: it is looked
    # for in a few more renders before it counts as missing.
    for _ in range(LOOKS_FOR_STAGE - 1):
        if not lit or BOUNCING in lit_stages:
            break
        _, stages = render(vemra, model, "presentation", lit_path + ".again.png", threads=1)
        lit_stages |= stages
    dull, dull_stages = render(vemra, model, "presentation", dull_path, dull_root, threads=1)
    flat, _ = render(vemra, model, "presentation", flat_path, flat_root, threads=1)
    if lit:
        check(BOUNCING in lit_stages, f"Presentation shows no stage '{BOUNCING}': {sorted(lit_stages)}")
        room.region_checks(lit, "with radiosity")
    if dull:
        check(BOUNCING not in dull_stages, f"accuracy 0 still bounces light: {sorted(dull_stages)}")
    if lit and flat:
        bright, plain = brightness(mean(lit, WALL)), brightness(mean(flat, WALL))
        check(bright > plain + 3, f"the wall is not brighter with radiosity: {bright:.1f} against {plain:.1f}")
    return [lit_path, lit_path + ".again.png", dull_path, flat_path]


def check_unchanged(vemra, model, work, quality, bare_root):
    shipped_path = os.path.join(work, f"room-{quality}-gi-{os.getpid()}.png")
    bare_path = os.path.join(work, f"room-{quality}-bare-{os.getpid()}.png")
    shipped, stages = render(vemra, model, quality, shipped_path)
    bare, _ = render(vemra, model, quality, bare_path, bare_root)
    if shipped:
        check(BOUNCING not in stages, f"{quality} bounces light: {sorted(stages)}")
    if shipped and bare:
        check(ImageChops.difference(shipped, bare).getbbox() is None,
              f"{quality} differs from the picture without a GI controller")
    return [shipped_path, bare_path]


def main():
    vemra, make_template, source, sesman_data, root, model, work = sys.argv[1:8]
    os.makedirs(work, exist_ok=True)
    dull_root = make_root(make_template, source, sesman_data, root, work, "accuracy0", presentation_accuracy_zero)
    flat_root = make_root(make_template, source, sesman_data, root, work, "flat", without_bounces)
    bare_root = make_root(make_template, source, sesman_data, root, work, "nogi", no_gi_controller)
    paths = []
    if dull_root and flat_root:
        paths += check_presentation(vemra, model, work, dull_root, flat_root)
    if bare_root:
        for quality in ("preview", "standard"):
            paths += check_unchanged(vemra, model, work, quality, bare_root)
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1  # the pictures stay for a look
    for folder in (dull_root, flat_root, bare_root):
        shutil.rmtree(folder, ignore_errors=True)
    for path in paths:
        if os.path.exists(path):
            os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
