#!/usr/bin/python3
"""Compares what the conversion walk receives of OBJ files with an independent read
(pywavefront): triangles per material, diffuse colours and bounds."""
import json
import logging
import math
import os
import subprocess
import sys

import pywavefront

logging.disable(logging.WARNING)


def defined_materials(path):
    """The names the file's material libraries define."""
    folder = os.path.dirname(path)
    names = set()
    with open(path, encoding="latin-1") as f:
        libraries = [line.split(None, 1)[1].strip() for line in f if line.startswith("mtllib")]
    for lib in libraries:
        try:
            with open(os.path.join(folder, lib), encoding="latin-1") as f:
                names.update(line.split(None, 1)[1].strip() for line in f if line.startswith("newmtl"))
        except OSError:
            pass
    return names


def size(a, b, c):
    d1 = [b[k] - a[k] for k in range(3)]
    d2 = [c[k] - a[k] for k in range(3)]
    x = d1[1] * d2[2] - d1[2] * d2[1]
    y = d1[2] * d2[0] - d1[0] * d2[2]
    z = d1[0] * d2[1] - d1[1] * d2[0]
    return math.sqrt(x * x + y * y + z * z)


def independent(path):
    """Triangles per material without those of no size (which the conversion drops),
    the diffuse colours as bytes, and the bounds."""
    scene = pywavefront.Wavefront(path, collect_faces=True, create_materials=True, parse=True)
    defined = defined_materials(path)
    triangles, colours = {}, {}
    lo, hi = [float("inf")] * 3, [float("-inf")] * 3
    for name, m in scene.materials.items():
        if not m.vertex_size or not m.vertices:
            continue
        key = name if name in defined else "(default)"
        n = len(m.vertices) // m.vertex_size
        points = [m.vertices[i * m.vertex_size + m.vertex_size - 3:(i + 1) * m.vertex_size] for i in range(n)]
        kept = sum(1 for t in range(n // 3) if size(*points[3 * t:3 * t + 3]) >= 1e-9)
        triangles[key] = triangles.get(key, 0) + kept
        if key != "(default)":
            colours[name] = [c * 255 for c in m.diffuse[:3]]
        for x, y, z in points:
            v = (x, -z, y)  # the file's +Y up stands on the host's +Z
            for a in range(3):
                lo[a], hi[a] = min(lo[a], v[a]), max(hi[a], v[a])
    return triangles, colours, lo, hi


def main():
    tool, files = sys.argv[1], sys.argv[2:]
    failed = 0
    for path in files:
        walk = json.loads(subprocess.run([tool, path], check=True, capture_output=True, text=True).stdout)
        triangles, colours, lo, hi = independent(path)
        problems = []
        if walk["triangles"] != triangles:
            problems.append(f"triangles {walk['triangles']} != {triangles}")
        for name, c in colours.items():
            got = walk.get("colours", {}).get(name)
            if got is None or any(abs(a - b) > 0.51 for a, b in zip(got, c)):
                problems.append(f"colour of {name}: {got} != {c}")
        for a in range(3):
            if abs(walk["min"][a] - lo[a]) > 1e-4 or abs(walk["max"][a] - hi[a]) > 1e-4:
                problems.append(f"bounds {walk['min']} {walk['max']} != {lo} {hi}")
                break
        print(("FAIL " if problems else "ok   ") + path + ("".join("\n  " + p for p in problems)))
        failed += bool(problems)
    print(f"{len(files) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
