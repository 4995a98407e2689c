#!/usr/bin/env python3
"""Renders a grid of tessellated spheres with the command line many times and checks
that every run writes the same file.

    check_repeatable.py VEMRA SCENE_SPEED WORKDIR [TRIANGLES RUNS THREADS]

SCENE_SPEED is bench/scene_speed.py, whose grid of UV spheres before a wall (every
triangle a face of its own, neighbouring triangles meeting along their edges) is
written for about TRIANGLES triangles (2 x 10^5 unless given). The grid is rendered in
Standard once on one thread and RUNS times (20) on THREADS threads (8). Each thread
traces with an octree of its own, built as its rays reach it; rays through a shared
edge meet two triangles at once, and which one a ray takes must not depend on which
thread traced what before, so every picture is the one-thread picture byte for byte.
Any failed check exits 1.
"""
import hashlib
import importlib.util
import os
import subprocess
import sys


def load(path):
    spec = importlib.util.spec_from_file_location("scene_speed", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def render(vemra, model, out, threads, quality="standard", timeout=1800):
    """Renders the model; the digest of the picture, or None (the failure printed)."""
    args = [vemra, "render", model, "--quality", quality, "-o", out, "--threads", str(threads)]
    run = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if run.returncode != 0:
        print(f"{' '.join(args[1:])}: status {run.returncode}\n{run.stderr[-4000:]}", file=sys.stderr)
        return None
    return digest(out)


def main():
    vemra, scene_speed, work = sys.argv[1:4]
    triangles, runs, threads = (int(float(a)) for a in (sys.argv[4:7] + ["2e5", "20", "8"][len(sys.argv[4:7]):]))
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, f"grid-{os.getpid()}")
    load(scene_speed).write_scene(triangles, base + ".json", base + ".pov")
    one = render(vemra, base + ".json", base + "-1.png", 1)
    if one is None:
        return 1
    differing = []
    for i in range(runs):
        got = render(vemra, base + ".json", f"{base}-{threads}.png", threads)
        if got is None:
            return 1
        if got != one:
            differing.append(i + 1)
            os.replace(f"{base}-{threads}.png", f"{base}-{threads}-run{i + 1}.png")  # kept for a look
    if differing:
        print(f"runs {differing} of {runs} on {threads} threads differ from the one-thread picture", file=sys.stderr)
        return 1
    for name in (".json", ".pov", "-1.png", f"-{threads}.png"):
        if os.path.exists(base + name):
            os.remove(base + name)
    print(f"{runs} runs on {threads} threads and one on one thread wrote one file ({triangles} triangles)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
