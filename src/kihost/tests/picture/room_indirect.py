"""The bounced light of the bundled room, measured in its pictures.

The light a surface receives from other surfaces is taken as the picture with it less
the picture without it (both taken back to linear light by the encoding the PNG file
states: an sRGB chunk, else its gAMA), divided by the albedo of the surface, over
regions of the room given in its own coordinates and found in the picture through the
room's camera. Five figures come of it:

- corner: the floor near the wall over the floor far from it (a corner gathers more
  than open floor);
- wall: the bottom of the wall over its top;
- bleeding: the red over green of the floor beside the red box over that of the grey
  floor far from it (the box bleeds red near it, not across the room);
- tint: the red over green of the grey floor far from the box (grey light off grey
  surfaces stays grey);
- shadow: the green of the floor in the lamp's shadow, in the picture as written (the
  bounce lifts it above a picture without bounces, here Standard's).

The pictures come from the command line (Presentation; Presentation with the GI
controller's bounce and gathering accuracies at 0, its lights unchanged; Standard) and
from POV-Ray 3.7 with and without radiosity on room_povray.pov, the same room.
"""
import math
import os
import shutil
import subprocess

from PIL import Image

WIDTH, HEIGHT = 640, 480
EYE, TARGET, UP, FOV = (12.5, -30.0, 11.0), (0.0, 2.5, 3.0), (0.0, 0.0, 1.0), 35.0  # vertical field of view
LAMP = (7.5, -5.0, 15.0)
BOX = ((-2.5, -2.5, 0.0), (2.5, 2.5, 5.0))
GREY = 160  # the floor's and the wall's host colour
# Regions: a rectangle of the floor (z = 0: x and y ranges) or of the wall (y = 15: x
# and z ranges), and whether only its points in the lamp's shadow count.
FLOOR_NEAR_WALL = ("floor", (-14, -10), (12, 14.5), False)
FLOOR_FAR = ("floor", (-14, -10), (-3, 0), False)
WALL_BOTTOM = ("wall", (-18, -12), (0.5, 2.5), False)
WALL_TOP = ("wall", (-18, -12), (12, 14.5), False)
BESIDE_BOX = ("floor", (-4.5, -3), (-1.8, 0.5), True)
LAMP_SHADOW = ("floor", (-7, -5.5), (-1, 2.5), True)
SAMPLES = 12  # a side of each region's grid of samples
# What a peer's bounced light gives, and the least (the most for the tint) the
# command line's should.
TARGETS = {"corner": 1.25, "wall": 1.12, "bleeding": 1.4, "tint": 1.10}
POVRAY_SCENE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "room_povray.pov")
CLIPPED = 250  # a sample with a channel this high or higher is not measured


def _sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def _dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def _unit(a):
    n = math.sqrt(_dot(a, a))
    return tuple(x / n for x in a)


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


_FORWARD = _unit(_sub(TARGET, EYE))
_RIGHT = _unit(_cross(_FORWARD, UP))
_UPWARD = _cross(_RIGHT, _FORWARD)
_SCALE = (HEIGHT / 2) / math.tan(math.radians(FOV) / 2)


def pixel(p):
    """Where the room's point p is in the picture (column, row)."""
    d = _sub(p, EYE)
    x, y, z = _dot(d, _RIGHT), _dot(d, _UPWARD), _dot(d, _FORWARD)
    return WIDTH / 2 + _SCALE * x / z, HEIGHT / 2 - _SCALE * y / z


def _box_between(p, q):
    """Whether the red box cuts the segment from p to q."""
    lo, hi = BOX
    t0, t1 = 1e-6, 1 - 1e-6
    for k in range(3):
        d = q[k] - p[k]
        if abs(d) < 1e-12:
            if not lo[k] <= p[k] <= hi[k]:
                return False
            continue
        a, b = (lo[k] - p[k]) / d, (hi[k] - p[k]) / d
        t0, t1 = max(t0, min(a, b)), min(t1, max(a, b))
        if t0 > t1:
            return False
    return True


def _points(region):
    surface, (a0, a1), (b0, b1), shadowed = region
    for i in range(SAMPLES):
        for j in range(SAMPLES):
            a = a0 + (a1 - a0) * (i + 0.5) / SAMPLES
            b = b0 + (b1 - b0) * (j + 0.5) / SAMPLES
            p = (a, b, 0.0) if surface == "floor" else (a, 15.0, b)
            if _box_between(p, EYE) or (shadowed and not _box_between(p, LAMP)):
                continue
            yield p


class Picture:
    """A picture of the room, its bytes and their linear light."""

    def __init__(self, path):
        image = Image.open(path)
        srgb = "srgb" in image.info
        gamma = 1 / image.info["gamma"] if "gamma" in image.info else 2.2
        self.path = path
        self.image = image.convert("RGB")
        if srgb:
            self.linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
                           for c in (v / 255 for v in range(256))]
        else:
            self.linear = [(v / 255) ** gamma for v in range(256)]

    def bytes(self, p):
        u, v = pixel(p)
        return self.image.getpixel((min(max(int(u), 0), WIDTH - 1), min(max(int(v), 0), HEIGHT - 1)))


def bounced(full, direct, region, albedo):
    """The mean bounced light per unit albedo (three channels) over a region, and the
    share of its samples left out as clipped in either picture."""
    total, n, clipped = [0.0, 0.0, 0.0], 0, 0
    for p in _points(region):
        a, b = full.bytes(p), direct.bytes(p)
        if max(a) >= CLIPPED or max(b) >= CLIPPED:
            clipped += 1
            continue
        for k in range(3):
            total[k] += full.linear[a[k]] - direct.linear[b[k]]
        n += 1
    if n == 0:
        raise ValueError(f"no sample of {region} is measured in {full.path}")
    return [t / n / albedo[k] for k, t in enumerate(total)], clipped / (n + clipped)


def green(picture, region):
    values = [picture.bytes(p)[1] for p in _points(region)]
    return sum(values) / len(values)


def figures(full, direct, plain=None):
    """The five figures of full (the picture with bounced light) against direct (without
    it); the shadow's figure against plain as well, when given. Answers a dictionary."""
    grey = [((GREY - 0.5) / 255) ** 2.2] * 3  # the host colour in linear light, as the renderer takes it
    regions = {"near wall": FLOOR_NEAR_WALL, "far floor": FLOOR_FAR, "wall bottom": WALL_BOTTOM, "wall top": WALL_TOP,
               "beside box": BESIDE_BOX}
    light = {name: bounced(full, direct, r, grey) for name, r in regions.items()}
    mean = {name: sum(v[0]) / 3 for name, v in light.items()}
    redness = {name: v[0][0] / v[0][1] for name, v in light.items()}
    out = {
        "corner": mean["near wall"] / mean["far floor"],
        "wall": mean["wall bottom"] / mean["wall top"],
        "bleeding": redness["beside box"] / redness["far floor"],
        "tint": redness["far floor"],
        "shadow": green(full, LAMP_SHADOW),
        "clipped": max(v[1] for v in light.values()),
    }
    if plain is not None:
        out["plain shadow"] = green(plain, LAMP_SHADOW)
    return out


def describe(name, f):
    text = (f"{name}: floor near the wall over far floor {f['corner']:.2f}x, wall bottom over top {f['wall']:.2f}x, "
            f"red bleeding beside the box {f['bleeding']:.2f}x, far grey floor red/green {f['tint']:.2f}, "
            f"lamp-shadowed floor {f['shadow']:.0f}")
    if "plain shadow" in f:
        text += f" (Standard's {f['plain shadow']:.0f})"
    return text


def meets(name, value):
    return value <= TARGETS[name] if name == "tint" else value >= TARGETS[name]


def _without_bounces(node):
    """The template source with the GI controller's radiosity and final gathering off
    (bounce and gathering accuracies 0), Presentation's lights and exposure kept."""
    if isinstance(node, dict):
        node = {k: _without_bounces(v) for k, v in node.items()}
        if node.get("class") == "control interface" and node.get("name") == "Exterior":
            node["args"] = dict(node["args"], **{"bounce accuracy": 0.0, "gathering accuracy": 0.0})
        return node
    if isinstance(node, list):
        return [_without_bounces(n) for n in node]
    return node


def direct_root(make_template, source, sesman_data, root, work):
    """A plug-in folder whose Presentation bounces and gathers nothing: (folder, None)
    or (None, why)."""
    from picture_template import template_root
    return template_root(make_template, source, sesman_data, root, work, "without-bounces", _without_bounces)


def vemra(vemra_path, model, picture, quality, threads, root=None):
    """Renders; answers None, or why no picture was written."""
    env = dict(os.environ)
    if root:
        env["VEMRA_ROOT"] = root
    run = subprocess.run([vemra_path, "render", model, "--quality", quality, "--threads", str(threads), "-o", picture],
                         capture_output=True, text=True, timeout=600, env=env)
    if run.returncode != 0 or not os.path.exists(picture):
        return f"{quality}: status {run.returncode}\n{run.stderr[-2000:]}"
    return None


def povray(work, threads):
    """The room with and without radiosity from POV-Ray: (with, without) paths, or None
    when POV-Ray is not installed; raises RuntimeError when it fails."""
    program = shutil.which("povray")
    if not program:
        return None
    pictures = []
    for name, extra in (("with", []), ("without", ["Declare=Direct=1"])):
        out = os.path.join(work, f"povray-{name}-{os.getpid()}.png")
        run = subprocess.run([program, POVRAY_SCENE, "+W640", "+H480", "+A0.1", "+FN", "File_Gamma=sRGB", "-D",
                              f"+WT{threads}", f"+O{out}", *extra],
                             capture_output=True, text=True, timeout=1200, cwd=work)
        if run.returncode != 0 or not os.path.exists(out):
            raise RuntimeError(f"povray {name} radiosity: status {run.returncode}\n{run.stderr[-2000:]}")
        pictures.append(out)
    return tuple(pictures)
