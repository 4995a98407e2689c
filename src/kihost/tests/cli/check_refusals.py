#!/usr/bin/env python3
"""What the command line refuses to render, and renders it cannot stand behind.

    check_refusals.py VEMRA WORKDIR

- A model whose components expand to more faces than --max-faces (default 10^8) is
  refused with one line and status 1 before any conversion: ten instances a level,
  nine levels deep (10^9 faces) at once; --max-faces 1000 refuses 10^4 faces and
  --max-faces 10000 renders them.
- A picture of one colour everywhere while faces are in view (every vertex of the face
  on one point, seen from above, where the horizon background is one colour) is
  reported with status 3 and not written (a lamp of intensity 1e23 adds nothing, and the natural
  lighting still lights the target); the readers refuse a perspective angle outside 0 to 180
  degrees and coordinates beyond the renderer's floats (status 1).
- A model the renderer would render as it does not say is refused in one line naming
  the file and the place (status 1): a camera whose eye is its target (as given or in the
  renderer's floats) or whose up lies along the view, a model without faces, a file that
  is no JSON (with the line and column), a view or a material list in the wrong form.
- A model that is no regular file is refused at once in one line (status 1): a FIFO,
  which would wait for a writer for ever, and /dev/zero named as an OBJ or a JSON
  model, which would be read without end.
Any failed check exits 1.
"""
import copy
import json
import os
import re
import subprocess
import sys
import time

failures = []
STAGE = re.compile(r"vemra: [A-Z][A-Za-z .]*")  # a progress line: the render's stage


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def nested(levels):
    """Ten instances of the next definition a level; the last holds one face."""
    defs = [{"name": f"L{k}", "entities": {"instances": [{"definition": f"L{k + 1}"}] * 10}} for k in range(levels)]
    defs.append({"name": f"L{levels}", "entities": {"faces": [{"outer": [[0, 0, 0], [0.1, 0, 0], [0, 0, 0.1]]}]}})
    return {"layers": [{"name": "Layer0"}], "definitions": defs,
            "entities": {"instances": [{"definition": "L0"}]},
            "camera": {"eye": [0.05, -1, 0.05], "target": [0.05, 0, 0.05], "up": [0, 0, 1], "fov": 30},
            "view": [64, 48]}


def target():
    """A lit white face filling part of the view."""
    lamp = {"light": "Point Light", "lightintensity": 300, "lightdimmer": 100, "lightcolr": 255,
            "lightcolg": 255, "lightcolb": 255, "version": 130}
    return {"layers": [{"name": "Layer0"}], "materials": [{"name": "White", "color": [255, 255, 255]}],
            "definitions": [{"name": "Lamp", "entities": {"faces": []}}],
            "entities": {"faces": [{"outer": [[-3, 0, -2], [5, 0, -2], [5, 0, 4], [-3, 0, 4]],
                                    "front": "White", "back": "White"}],
                         "instances": [{"definition": "Lamp",
                                        "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, -19, 0, 1],
                                        "attributes": {"corvane": lamp}}]},
            "camera": {"eye": [0, -20, 0], "target": [0, 0, 0], "up": [0, 0, 1], "fov": 40},
            "view": [160, 120]}


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)

    def run(name, model, *extra):
        path = os.path.join(work, f"{name}-{os.getpid()}.json")
        out = os.path.join(work, f"{name}-{os.getpid()}.png")
        with open(path, "w") as f:
            json.dump(model, f)
        if os.path.exists(out):
            os.remove(out)
        start = time.monotonic()
        done = subprocess.run([vemra, "render", path, "--quality", "standard", *extra, "-o", out],
                              capture_output=True, text=True, timeout=600)
        said = [l for l in (done.stdout + done.stderr).splitlines()
                if l.strip().startswith("vemra:") and not STAGE.fullmatch(l)]
        return done.returncode, said, os.path.exists(out), time.monotonic() - start, path, out

    status, said, written, seconds, path, _ = run("billion", nested(9))
    check(status == 1 and not written, f"10^9 faces: status {status}, picture {written}")
    check(said == [f"vemra: {path}: the model draws 1000000000 faces (its components' once for each instance), "
                   "more than --max-faces 100000000: not rendered"], f"10^9 faces: said {said}")
    check(seconds < 60, f"10^9 faces: refused after {seconds:.0f} s")
    status, said, written, _, path, _ = run("ten-thousand", nested(4), "--max-faces", "1000")
    check(status == 1 and not written and len(said) == 1 and "more than --max-faces 1000" in said[0],
          f"10^4 faces, --max-faces 1000: status {status}, said {said}")
    status, said, written, _, _, _ = run("ten-thousand", nested(4), "--max-faces", "10000")
    check(status == 0 and written, f"10^4 faces, --max-faces 10000: status {status}, said {said}")
    for bad in ("0", "-5", "many", "1e9"):
        status, said, _, _, _, _ = run("bad-limit", nested(1), "--max-faces", bad)
        check(status == 2 and said[:1] == ["vemra: --max-faces takes a whole number from 1"],
              f"--max-faces {bad}: status {status}, said {said}")

    status, said, written, _, _, _ = run("target", target())
    check(status == 0 and written, f"the lit target: status {status}, said {said}")
    blank = "the render gave a picture of one colour everywhere although the model has faces in view"
    # The weather's horizon background is one colour only where the camera looks
    # straight down (the whole window below the horizon): the two broken views look down
    # at the face, so that nothing but their render can be blank.
    light = target()
    light["entities"]["instances"][0]["attributes"]["corvane"]["lightintensity"] = 1e23
    point = target()
    point["entities"]["faces"][0]["outer"] = [[1, 0, 1]] * 4
    point["camera"] = {"eye": [1, 0, 10], "target": [1, 0, 1], "up": [0, 1, 0], "fov": 40}
    # A lamp of 1e23 adds nothing it could show; the natural lighting of the template's
    # weather scheme still lights the target.
    status, said, written, _, _, _ = run("light-of-1e23", light)
    check(status == 0 and written, f"light of 1e23: status {status}, said {said}")
    for name, model in (("face on one point", point),):
        status, said, written, _, _, out = run(name.replace(" ", "-"), model)
        check(status == 3 and not written, f"{name}: status {status}, picture written {written}")
        check([l for l in said if blank in l] == [f"vemra: {blank}: no picture was written to {out}"],
              f"{name}: said {said}")
    for fov in (0, -10, 180, 360):
        m = target()
        m["camera"]["fov"] = fov
        status, said, written, _, path, _ = run("fov", m)
        check(status == 1 and not written and
              said == [f"vemra: model file: {path}: camera.fov: expected an angle above 0 and below 180 degrees"],
              f"fov {fov}: status {status}, said {said}")
    far = target()
    far["entities"]["faces"][0]["outer"][1] = [1e300, 0, -2]
    status, said, written, _, path, _ = run("far", far)
    check(status == 1 and said == [f"vemra: model file: {path}: entities.faces[0].outer[1]: expected coordinates "
                                   "of at most 3.4e38"], f"a coordinate of 1e300: status {status}, said {said}")

    # A model the renderer would render as something it does not say: refused in one
    # line naming the file and the place, as the OBJ reader refuses its faults.
    def camera(**keys):
        m = target()
        m["camera"].update(keys)
        return m
    empty = target()
    empty["entities"]["faces"] = []
    empty["definitions"][0]["entities"]["faces"] = [target()["entities"]["faces"][0]]  # not instanced: drawn nowhere
    del empty["entities"]["instances"]
    looks_nowhere = "camera: the eye and the target are one point, so the camera looks nowhere"
    no_up = "camera.up: lies along the view from the eye to the target, so the picture has no up"
    for name, model, message in (
            ("eye on target", camera(eye=[1, -1, 10], target=[1, -1, 10]), looks_nowhere),
            # 1e8 and 1e8 + 1 are one 4-byte float, as the renderer holds them
            ("eye on target in floats", camera(eye=[1e8, 0, 0], target=[1e8 + 1, 0, 0]), looks_nowhere),
            ("up along the view", camera(up=[0, 3, 0]), no_up),
            ("up against the view", camera(up=[0, -1, 0]), no_up),
            ("no up", camera(up=[0, 0, 0]), no_up),
            ("no faces", empty, "no faces"),
            ("no faces at all", {"view": [64, 48]}, "no faces"),
            ("view as an object", dict(target(), view={"width": 40, "height": 30}),
             "view: expected a width and a height"),
            ("two materials of a name", dict(target(), materials=[{"name": "White"}, {"name": "White"}]),
             'materials[1]: a second material "White"')):
        status, said, written, _, path, _ = run(name.replace(" ", "-"), model)
        check(status == 1 and not written and said == [f"vemra: model file: {path}: {message}"],
              f"{name}: status {status}, said {said}")
    # A file that is no JSON: its line and column, and what stands there.
    for name, text, message in (("syntax", '{"view": [64, 48],\n "camera": {"eye": [0, 0, 1]]}',
                                 "line 2, column 29: not JSON: unexpected ']'"),
                                ("cut short", '{"view": [64,', "line 1, column 14: not JSON: the text ends early"),
                                ("empty", "\n", "not JSON: the file is empty"),
                                ("huge number", '{\n"view": [64, 1e999]}', "line 2, column 14: the number 1e999 is out of range")):
        path = os.path.join(work, f"broken-{name.replace(' ', '-')}-{os.getpid()}.json")
        with open(path, "w") as f:
            f.write(text)
        done = subprocess.run([vemra, "render", path, "-o", os.path.join(work, "broken.png")],
                              capture_output=True, text=True, timeout=60)
        said = [l for l in done.stderr.splitlines() if l.startswith("vemra:") and not STAGE.fullmatch(l)]
        check(done.returncode == 1 and said == [f"vemra: model file: {path}: {message}"],
              f"{name}: status {done.returncode}, said {said}")

    fifo = os.path.join(work, f"fifo-{os.getpid()}.json")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    zeros = []
    for suffix in (".obj", ".json"):
        zeros.append(os.path.join(work, f"zero-{os.getpid()}{suffix}"))
        if os.path.lexists(zeros[-1]):
            os.remove(zeros[-1])
        os.symlink("/dev/zero", zeros[-1])
    for path in [fifo] + zeros:
        start = time.monotonic()
        try:
            done = subprocess.run([vemra, "render", path, "-o", os.path.join(work, "special.png")],
                                  capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            check(False, f"{path}: still reading after 10 s")
            continue
        said = [l for l in done.stderr.splitlines() if not STAGE.fullmatch(l)]
        check(done.returncode == 1 and said == [f"vemra: model file: cannot read {path}: not a regular file"],
              f"{path}: status {done.returncode}, said {said}")
        check(time.monotonic() - start < 5, f"{path}: refused after {time.monotonic() - start:.1f} s")
    for path in [fifo] + zeros:
        os.remove(path)

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
