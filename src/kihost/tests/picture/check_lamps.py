#!/usr/bin/env python3
"""Renders a white floor under a lamp with the command line and checks what of the
lamp's colour and intensity reaches the picture.

    check_lamps.py VEMRA WORKDIR

A spot lamp shines down on the middle of a white floor seen from above. The picture is
decoded back to light with the gamma 2.2 it was encoded with, and the lamp's own light
is what a picture with the lamp adds to the same floor with the lamp dimmed to
nothing (the natural lighting lights both alike). Then

- a lamp of colour (255, 128, 64) adds, channel by channel, the share of a white
  lamp's light that the colour's bytes decoded as every host colour is decoded give
  ((b - 0.5) / 255)^2.2, against the white's: green 0.22 and blue 0.05 of red, not
  the bytes' own 0.50 and 0.25;
- intensities are read as the model gives them, whole or not: a lamp of 0.5 lights
  the floor, with half the light of a lamp of 1 and twice that of a lamp of 0.25.
Any failed check exits 1.
"""
import json
import os
import subprocess
import sys

from PIL import Image

WIDTH, HEIGHT = 160, 120
GAMMA = 2.2
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def model(intensity, colour, dimmer=100):
    lamp = {"light": "Spot Light", "lightintensity": intensity, "lightdimmer": dimmer, "lightconeangle": 60,
            "lightcolr": colour[0], "lightcolg": colour[1], "lightcolb": colour[2], "version": 130}
    floor = {"outer": [[-40, -40, 0], [40, -40, 0], [40, 40, 0], [-40, 40, 0]], "front": "White", "back": "White"}
    # A roof keeps the sun and the sky off the floor.
    roof = {"outer": [[-40, -40, 8], [-40, 40, 8], [40, 40, 8], [40, -40, 8]], "front": "White", "back": "White"}
    # The lamp points along its instance's z axis: turned to look down from 6 above.
    return {"layers": [{"name": "Layer0"}], "materials": [{"name": "White", "color": [255, 255, 255]}],
            "definitions": [{"name": "Lamp", "entities": {"faces": []}}],
            "entities": {"faces": [floor, roof],
                         "instances": [{"definition": "Lamp",
                                        "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 6, 1],
                                        "attributes": {"corvane": lamp}}]},
            "camera": {"eye": [0, -0.01, 7], "target": [0, 0, 0], "up": [0, 1, 0], "fov": 30},
            "view": [WIDTH, HEIGHT]}


def render(vemra, work, name, m):
    path = os.path.join(work, f"lamp-{name}-{os.getpid()}")
    with open(path + ".json", "w") as f:
        json.dump(m, f)
    run = subprocess.run([vemra, "render", path + ".json", "--quality", "standard", "-o", path + ".png"],
                         capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, f"{name}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    return Image.open(path + ".png").convert("RGB")


def centre(picture):
    """The mean bytes of the picture's middle, under the lamp."""
    box = [picture.getpixel((x, y)) for x in range(WIDTH // 2 - 4, WIDTH // 2 + 4)
           for y in range(HEIGHT // 2 - 4, HEIGHT // 2 + 4)]
    return [sum(p[k] for p in box) / len(box) for k in range(3)]


def light(byte):
    return (byte / 255) ** GAMMA


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    shots = {name: render(vemra, work, name, m) for name, m in (
        ("dimmed", model(0.5, (255, 255, 255), dimmer=0)),
        ("white", model(0.5, (255, 255, 255))),
        ("coloured", model(0.5, (255, 128, 64))),
        ("whole", model(1, (255, 255, 255))),
        ("quarter", model(0.25, (255, 255, 255))))}
    if None in shots.values():
        print("\n".join(failures), file=sys.stderr)
        return 1
    bytes_of = {name: centre(p) for name, p in shots.items()}
    for name, b in bytes_of.items():
        print(f"{name}: {[round(v, 1) for v in b]}")
    added = {name: [light(b) - light(d) for b, d in zip(bytes_of[name], bytes_of["dimmed"])] for name in bytes_of}
    white, coloured = added["white"], added["coloured"]
    if check(min(white) > 0.05 and max(white) < 0.4, f"the lamp of 0.5 adds {white} of light: not in the middle range"):
        shares = [c / w for c, w in zip(coloured, white)]
        wanted = [light(b - 0.5) / light(254.5) for b in (255, 128, 64)]
        check(shares[0] > 0 and all(abs(s / shares[0] - w / wanted[0]) < 0.03 for s, w in zip(shares, wanted)),
              f"the lamp of (255, 128, 64) adds {[round(s, 3) for s in shares]} of the white lamp's light, "
              f"where its decoded colour gives {[round(w, 3) for w in wanted]}")
        check(all(h > 0 and abs(w / h - 0.5) < 0.05 for w, h in zip(white, added["whole"])),
              f"a lamp of 0.5 adds {white}, one of 1 {added['whole']}")
        check(all(abs(q / w - 0.5) < 0.05 for q, w in zip(added["quarter"], white)),
              f"a lamp of 0.25 adds {added['quarter']}, one of 0.5 {white}")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    if failures:
        return 1  # the pictures stay for a look
    for name in shots:
        for suffix in (".json", ".png"):
            os.remove(os.path.join(work, f"lamp-{name}-{os.getpid()}{suffix}"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
