#!/usr/bin/env python3
"""Presentation against Standard on real models, and against POV-Ray with radiosity on
the bundled room, in one run.

    presentation_speed.py VEMRA [--threads 8] [--runs 3] [--timeout 600]
                          [--wuson PATH] [--grid 2e5] [--pov-room SCENE] [--work DIR]

Each model (the bundled room, Debian's WusonOBJ.obj, and a grid of about 2 x 10^5
triangles of spheres before a wall, written by scene_speed.py) is rendered with
`VEMRA render MODEL --quality Q --threads N` in Standard and in Presentation, one after
the other, RUNS times; the medians of the wall times are printed with their ratio. A
render still running after TIMEOUT seconds is stopped, and its row says so instead of
giving a ratio.

The room is also rendered by POV-Ray 3.7 with radiosity (Debian's `povray`, +A0.3 and
the same number of threads), against vemra's Presentation of it. SCENE is a POV-Ray
scene of the room; without one the benchmark writes its own from the room's model: the
same faces and colours, camera, a lamp with 1/r^2 fall-off where the model's lamp is, a
parallel sun along the model's sun direction, and radiosity of two bounces. Without
`povray` on the path that anchor is skipped.
"""
import argparse
import importlib.util
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOM = os.path.join(HERE, "..", "examples", "room.json")
WUSON = "/usr/share/assimp/models/OBJ/WusonOBJ.obj"
WIDTH, HEIGHT = 640, 480


def scene_speed():
    spec = importlib.util.spec_from_file_location("scene_speed", os.path.join(HERE, "scene_speed.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def timed(args, timeout):
    """Wall seconds of one run, or None when it failed or was stopped at the timeout."""
    start = time.monotonic()
    try:
        run = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "stopped after %d s" % timeout
    wall = time.monotonic() - start
    if run.returncode != 0:
        return None, "status %d: %s" % (run.returncode, run.stderr.strip().splitlines()[-1:] or "")
    return wall, ""


def medians(vemra, model, threads, runs, timeout, work):
    """The median wall times of Standard and Presentation (None for one that did not finish)."""
    out = os.path.join(work, "picture.png")
    times = {"standard": [], "presentation": []}
    notes = {}
    for _ in range(runs):
        for quality, seen in times.items():
            if quality in notes:
                continue  # failed or timed out once: not tried again
            wall, note = timed([vemra, "render", model, "--quality", quality, "--threads", str(threads), "-o", out],
                               timeout)
            if wall is None:
                notes[quality] = note
            else:
                seen.append(wall)
    return ({q: statistics.median(t) if t and q not in notes else None for q, t in times.items()}, notes)


# ---- a POV-Ray scene of the room ---------------------------------------------------------------------------

def srgb(colour):
    return "srgb <%.4f, %.4f, %.4f>" % tuple(c / 255.0 for c in colour)


def room_faces(model):
    """(loop, material name) of every face of the model, groups moved by their translation."""
    def walk(entities, offset, inherited):
        for face in entities.get("faces", []):
            loop = [[p[k] + offset[k] for k in range(3)] for p in face["outer"]]
            yield loop, face.get("front") or inherited
        for group in entities.get("groups", []):
            shift = group.get("translate", [0, 0, 0])
            yield from walk(group.get("entities", {}), [offset[k] + shift[k] for k in range(3)],
                            group.get("material") or inherited)
    yield from walk(model["entities"], [0, 0, 0], None)


def write_room_pov(model_path, pov_path):
    with open(model_path) as f:
        model = json.load(f)
    colours = {m["name"]: m["color"] for m in model["materials"]}
    cam = model["camera"]
    width, height = model.get("view", [WIDTH, HEIGHT])
    # The model's angle is the vertical one; POV-Ray's camera angle is the horizontal.
    horizontal = 2 * math.degrees(math.atan(math.tan(math.radians(cam["fov"]) / 2) * width / height))
    lines = [
        "#version 3.7;",
        "global_settings { assumed_gamma 1.0 max_trace_level 5",
        "  radiosity { pretrace_start 0.08 pretrace_end 0.01 count 100 nearest_count 5 error_bound 0.5",
        "              recursion_limit 2 low_error_factor 0.5 gray_threshold 0 brightness 1 } }",
        "camera { perspective location <%g, %g, %g> look_at <%g, %g, %g> sky <%g, %g, %g> angle %.3f"
        % (*cam["eye"], *cam["target"], *cam["up"], horizontal),
        "         right -x*%g/%g up z }" % (width, height),
        "background { %s }" % srgb([184, 214, 240]),
    ]
    for loop, material in room_faces(model):
        colour = colours.get(material, [200, 200, 200])
        points = ", ".join("<%g, %g, %g>" % tuple(p) for p in loop)
        lines.append("polygon { %d, %s texture { pigment { color %s } finish { ambient 0 diffuse 0.8 emission 0 } } }"
                     % (len(loop), points, srgb(colour)))
    for instance in model["entities"].get("instances", []):
        light = instance.get("attributes", {}).get("corvane", {})
        if light.get("light") not in ("Point Light", "Spot Light"):
            continue
        t = instance.get("transform", [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
        colour = [light.get("lightcolr", 255), light.get("lightcolg", 255), light.get("lightcolb", 255)]
        lines.append("light_source { <%g, %g, %g> color %s * 2 fade_distance 10 fade_power 2 }"
                     % (t[12], t[13], t[14], srgb(colour)))
    sun = model.get("sun", {}).get("direction")
    if sun:
        lines.append("light_source { <%g, %g, %g> * 1000 color rgb 1.5 parallel point_at <0, 0, 0> }" % tuple(sun))
    with open(pov_path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("vemra")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=600, help="seconds after which a render is stopped")
    ap.add_argument("--wuson", default=WUSON)
    ap.add_argument("--grid", type=float, default=2e5, help="triangles of the sphere grid")
    ap.add_argument("--pov-room", help="a POV-Ray scene of the room with radiosity")
    ap.add_argument("--work")
    opts = ap.parse_args()
    work = opts.work or tempfile.mkdtemp(prefix="presentation-speed-")
    os.makedirs(work, exist_ok=True)

    grid_json, grid_pov = os.path.join(work, "grid.json"), os.path.join(work, "grid.pov")
    count = scene_speed().write_scene(int(opts.grid), grid_json, grid_pov)
    models = [("room.json", ROOM), (os.path.basename(opts.wuson), opts.wuson), ("grid of %d" % count, grid_json)]
    print("%d threads, medians of %d runs; Presentation over Standard" % (opts.threads, opts.runs))
    print("%-18s %12s %15s %8s" % ("model", "Standard s", "Presentation s", "ratio"))
    room_presentation = None
    for name, path in models:
        if not os.path.exists(path):
            print("%-18s %s is not there: skipped" % (name, path))
            continue
        m, notes = medians(opts.vemra, path, opts.threads, opts.runs, opts.timeout, work)
        s, p = m["standard"], m["presentation"]
        if path == ROOM:
            room_presentation = p
        row = "%-18s %12s %15s %8s" % (name, "%.2f" % s if s else "-", "%.2f" % p if p else "-",
                                       "%.2f" % (p / s) if s and p else "-")
        for quality, note in notes.items():
            row += "   (%s: %s)" % (quality, note)
        print(row, flush=True)

    povray = shutil.which("povray")
    if not povray:
        print("povray is not installed: the POV-Ray anchor is skipped")
        return 0
    scene = opts.pov_room
    if not scene:
        scene = os.path.join(work, "room.pov")
        write_room_pov(ROOM, scene)
    out = os.path.join(work, "room-pov.png")
    walls = []
    for _ in range(opts.runs):
        wall, note = timed([povray, "-D", "-V", "+W%d" % WIDTH, "+H%d" % HEIGHT, "+A0.3", "+WT%d" % opts.threads,
                            "+I" + scene, "+O" + out], opts.timeout)
        if wall is None:
            print("POV-Ray on %s: %s" % (scene, note))
            return 1
        walls.append(wall)
    pov = statistics.median(walls)
    print("%-18s %12s %15s %8s" % ("POV-Ray radiosity", "%.2f" % pov,
                                   "%.2f" % room_presentation if room_presentation else "-",
                                   "%.2f" % (room_presentation / pov) if room_presentation else "-"))
    print("(the last row: POV-Ray 3.7 with radiosity on the room, %s, against vemra's Presentation; ratio "
          "vemra over POV-Ray)" % ("the given scene" if opts.pov_room else "the benchmark's own scene"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
