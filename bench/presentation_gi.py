#!/usr/bin/env python3
"""Presentation renders with the template's global illumination against the same render
without it.

    presentation_gi.py VEMRA MAKE_TEMPLATE TEMPLATE_SOURCE SESMAN_DATA ROOT [MODEL]
                       [--runs 5] [--threads N] [--work DIR]

`VEMRA render MODEL --quality presentation` runs with the plug-in folder of the build
(its GI controller bounces light and gathers it) and with a copy whose template gives
Presentation a lighting accuracy of 0 (both controllers off), made by MAKE_TEMPLATE
from TEMPLATE_SOURCE. The runs alternate; each one's wall time is taken, and the
medians are printed side by side with their ratio. MODEL defaults to the bundled room.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "src", "kihost", "tests", "picture"))
from picture_template import template_root  # noqa: E402


def accuracy_zero(node):
    """The template source with Presentation's "Basic GI" at lighting accuracy 0."""
    if isinstance(node, dict):
        node = {k: accuracy_zero(v) for k, v in node.items()}
        if node.get("class") == "control interface" and node.get("name") == "Presentation":
            node["args"]["GI control"]["args"]["lighting accuracy"] = 0
        return node
    if isinstance(node, list):
        return [accuracy_zero(n) for n in node]
    return node


def render(vemra, model, out, threads, root=None):
    env = dict(os.environ)
    if root:
        env["VEMRA_ROOT"] = root
    args = [vemra, "render", model, "--quality", "presentation", "-o", out]
    if threads:
        args += ["--threads", str(threads)]
    started = time.monotonic()
    run = subprocess.run(args, capture_output=True, text=True, env=env)
    took = time.monotonic() - started
    if run.returncode != 0:
        sys.exit(f"{' '.join(args)}: status {run.returncode}\n{run.stderr[-2000:]}")
    stages = {line[len("vemra: "):] for line in run.stderr.splitlines() if line.startswith("vemra: ")}
    return took, stages


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("vemra")
    p.add_argument("make_template")
    p.add_argument("template_source")
    p.add_argument("sesman_data")
    p.add_argument("root")
    p.add_argument("model", nargs="?", default=os.path.join(HERE, "..", "examples", "room.json"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--work")
    a = p.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="presentation-gi-")
    os.makedirs(work, exist_ok=True)
    dull, error = template_root(a.make_template, a.template_source, a.sesman_data, a.root, work, "accuracy0",
                                accuracy_zero)
    if not dull:
        sys.exit(f"the template with accuracy 0 was not made: {error}")
    out = os.path.join(work, "room.png")
    with_gi, without, seen = [], [], set()
    for _ in range(a.runs):
        t, stages = render(a.vemra, a.model, out, a.threads)
        with_gi.append(t)
        seen |= stages
        without.append(render(a.vemra, a.model, out, a.threads, dull)[0])
    shutil.rmtree(dull, ignore_errors=True)
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)
    gi, plain = statistics.median(with_gi), statistics.median(without)
    print(f"presentation, median of {a.runs} runs (wall time)")
    print(f"  {'with the GI controller':<28} {gi:8.3f} s   stages: {', '.join(sorted(seen))}")
    print(f"  {'lighting accuracy 0':<28} {plain:8.3f} s")
    print(f"  {'ratio':<28} {gi / plain:8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
