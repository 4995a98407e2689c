#!/usr/bin/env python3
"""Renders models in Presentation with the command line several times on several numbers
of threads and checks that every run of a model writes the same file.

    check_presentation_repeatable.py VEMRA ROOM WORKDIR [RUNS THREADS]

The models are the bundled room (ROOM) and a glossy scene of the check's own: a
faceted sphere of the "Conductor" finish on a floor of the "Metal" finish before a red
wall, lit by a lamp, whose highlights gather light along directions drawn at random.
Each is rendered RUNS times (3) on each thread count of THREADS (1,2,8,15). The
threads fill the irradiance cache from the view side by side and shade what they
happen to be handed; every file must still be the one-thread file byte for byte. A
model whose pictures differ keeps them for a look; any failed check exits 1.
"""
import hashlib
import json
import os
import subprocess
import sys

import check_finishes as finishes


def glossy_scene(path):
    faces = finishes.sphere([0.0, 0.0, 2.0], 2.0, "Gold")
    s = 8.0
    faces.append({"outer": [[-s, -s, 0], [s, -s, 0], [s, s, 0], [-s, s, 0]], "front": "Floor", "back": "Floor"})
    faces.append({"outer": [[-s, 4, 0], [s, 4, 0], [s, 4, 6], [-s, 4, 6]], "front": "Wall", "back": "Wall"})
    materials = [finishes.finish("Conductor", "Gold", [230, 180, 80]),
                 finishes.finish("Metal", "Floor", [200, 200, 200]), {"name": "Wall", "color": [200, 60, 60]}]
    with open(path, "w") as f:
        json.dump(finishes.scene(faces, materials, [3.0, -8.0, 6.0]), f)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def render(vemra, model, out, threads):
    args = [vemra, "render", model, "--quality", "presentation", "-o", out, "--threads", str(threads)]
    run = subprocess.run(args, capture_output=True, text=True, timeout=3000)
    if run.returncode != 0:
        print(f"{' '.join(args[1:])}: status {run.returncode}\n{run.stderr[-4000:]}", file=sys.stderr)
        return None
    return digest(out)


def main():
    vemra, room, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    threads = [int(t) for t in (sys.argv[5] if len(sys.argv) > 5 else "1,2,8,15").split(",")]
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, f"presentation-repeat-{os.getpid()}")
    glossy = base + "-glossy.json"
    glossy_scene(glossy)
    failed = False
    for name, model in (("room", room), ("glossy", glossy)):
        first, files, differing = None, [], []
        for n in threads:
            for i in range(runs):
                out = f"{base}-{name}-{n}-{i + 1}.png"
                got = render(vemra, model, out, n)
                if got is None:
                    return 1
                files.append(out)
                if first is None:
                    first = got
                elif got != first:
                    differing.append(f"{n} threads, run {i + 1}")
        if differing:
            failed = True
            print(f"{name}: {', '.join(differing)} differ from the first run on {threads[0]} thread(s)",
                  file=sys.stderr)
        else:
            for out in files:
                os.remove(out)
            print(f"{name}: {runs} runs on each of {threads} threads wrote one file")
    if not failed:
        os.remove(glossy)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
