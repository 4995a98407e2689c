#!/usr/bin/env python3
"""Renders the bundled room with the command line and checks the pictures.

    check_room.py VEMRA MODEL WORKDIR

The room is a red box before a grey wall, lit by a lamp component above and in front
of the box, seen by the model's camera in a 640 x 480 view. The regions below are fixed with the example: they lie inside the box's faces
and inside the wall whether the camera's 35 degrees span the picture's width or its
height. Standard is ray traced with anti-aliasing: the pixels its box's outline
crosses mix the red with the grey behind. Any failed check exits 1: a render that did
not complete, and a Standard picture black everywhere (no light reached the render)
among them.

The lamp casts shadows: the box's shadow on the grey floor and wall is found from the
lamp's position, the box and the receiving planes, and seen through the model's
camera (its angle spans the picture's shorter side). The picture is encoded for
display: the floor in the lamp's shadow and the box's front show as bright as a
display shows them.

Lit by its sun alone (the lamp taken out), the red box follows the law that fits the
grey floor, in linear terms, times the diffuse factor its "Matte" finish takes from
the material's reflectance; with the sun across the box's top, the top is one colour,
and with the lamp's shade kept it darkens only where the shade's shadow falls.
"""
import copy
import json
import math
import os
import subprocess
import sys

from PIL import Image
from picture_geometry import cross, dot, gamma_of, linear, projector, sub, unit

WIDTH, HEIGHT = 640, 480
# (left, top, right, bottom), right and bottom excluded
BOX_FRONT = (240, 255, 300, 310)
BOX_RIGHT = (344, 240, 360, 300)
BOX_TOP = (280, 199, 300, 209)
WALL = (140, 40, 200, 140)
# Lines across the box's outline: rows across its left edge (the grey floor and wall
# to the left, the front face to the right; only above the box's shadow, which darkens
# the floor beside the edge's lower half), columns across its top edge (the wall
# above, the top face below).
LEFT_EDGE_ROWS = [[(x, y) for x in range(212, 233)] for y in range(222, 266)]
TOP_EDGE_COLUMNS = [[(x, y) for y in range(182, 222)] for x in range(240, 360)]

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def render(vemra, model, out, quality, threads=None):
    args = [vemra, "render", model, "--quality", quality, "-o", out]
    if threads is not None:
        args += ["--threads", str(threads)]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    check(run.returncode == 0, f"{' '.join(args[1:])}: status {run.returncode}\n{run.stderr[-4000:]}")
    return run.returncode == 0


def identify(path):
    run = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True, text=True)
    return run.stdout.split() if run.returncode == 0 else None


def mean(picture, region):
    left, top, right, bottom = region
    sums = [0.0, 0.0, 0.0]
    n = 0
    for y in range(top, bottom):
        for x in range(left, right):
            p = picture.getpixel((x, y))
            for k in range(3):
                sums[k] += p[k]
            n += 1
    return [s / n for s in sums]


def brightness(c):
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]


def blended(picture, line):
    """Whether a pixel inside the line takes a green between those of the line's ends
    (the red box has almost none, the grey surfaces plenty); None when the ends do not
    differ (the line does not cross the outline)."""
    g = [picture.getpixel(p)[1] for p in line]
    lo, hi = min(g[0], g[-1]), max(g[0], g[-1])
    if hi - lo < 20:
        return None
    return any(lo + 0.1 * (hi - lo) < v < hi - 0.1 * (hi - lo) for v in g[1:-1])


def anti_aliased(picture, lines, name):
    """Most lines across the outline show a pixel of mixed colour."""
    answers = [blended(picture, line) for line in lines]
    crossing = [a for a in answers if a is not None]
    mixed = sum(1 for a in crossing if a)
    check(len(crossing) >= len(lines) // 2, f"the box's {name} is not where the lines cross: {len(crossing)} crossings")
    check(mixed >= 0.6 * max(len(crossing), 1), f"the box's {name} is not anti-aliased: {mixed} of {len(crossing)} "
                                                 "lines across it show a mixed pixel")


def readable(path, name):
    """A PNG of the view size, as ImageMagick and Pillow both read it."""
    if not check(os.path.exists(path), f"{name}: no picture written"):
        return None
    check(identify(path) == ["PNG", str(WIDTH), str(HEIGHT)], f"{name}: identify gives {identify(path)}")
    picture = Image.open(path)
    picture.load()
    check(picture.size == (WIDTH, HEIGHT), f"{name}: Pillow reads {picture.size}")
    return picture.convert("RGB")






def box_bounds(room):
    """The red box's lowest and highest corner."""
    group = room["entities"]["groups"][0]
    corners = [[v[k] + group["translate"][k] for k in range(3)]
               for f in group["entities"]["faces"] for v in f["outer"]]
    return [min(c[k] for c in corners) for k in range(3)], [max(c[k] for c in corners) for k in range(3)]


def hits_box(p, q, lo, hi, grow):
    """Whether the segment p..q passes through the box grown by grow on every side."""
    t0, t1 = 0.0, 1.0
    for k in range(3):
        d = q[k] - p[k]
        a, b = lo[k] - grow, hi[k] + grow
        if abs(d) < 1e-12:
            if p[k] < a or p[k] > b:
                return False
            continue
        s0, s1 = (a - p[k]) / d, (b - p[k]) / d
        if s0 > s1:
            s0, s1 = s1, s0
        t0, t1 = max(t0, s0), min(t1, s1)
        if t0 > t1:
            return False
    return True


def shadow_samples(room):
    """Points of the floor and the wall, each with its pixel, whether the box hides the
    lamp from it (with a margin either way; points near the shadow's edge are left
    out), the light the unshadowed lamp would give it (cos / d^2) and its plane."""
    lo, hi = box_bounds(room)
    lamp = next(i for i in room["entities"]["instances"] if i.get("attributes", {}).get("corvane", {}).get("light"))
    light = lamp["transform"][12:15]
    cam = room["camera"]
    eye, f = cam["eye"], unit(sub(cam["target"], cam["eye"]))
    r = unit(cross(f, cam["up"]))
    u = cross(r, f)
    scale = min(WIDTH, HEIGHT) / 2 / math.tan(math.radians(cam["fov"]) / 2)
    samples = []
    planes = (("floor", lambda a, b: [a, b, 0.0], [0.0, 0.0, 1.0], (-19.5, 19.5), (-19.5, 14.5)),   # z = 0
              ("wall", lambda a, b: [a, 15.0, b], [0.0, -1.0, 0.0], (-19.5, 19.5), (0.5, 19.5)))    # y = 15
    for plane, place, normal, (a0, a1), (b0, b1) in planes:
        a = a0
        while a <= a1:
            b = b0
            while b <= b1:
                p = place(a, b)
                b += 0.25
                d = sub(p, eye)
                z = dot(d, f)
                if z <= 0:
                    continue
                x, y = WIDTH / 2 + scale * dot(d, r) / z, HEIGHT / 2 - scale * dot(d, u) / z
                if not (4 <= x < WIDTH - 4 and 4 <= y < HEIGHT - 4) or hits_box(eye, p, lo, hi, 0.4):
                    continue
                if hits_box(light, p, lo, hi, -0.4):
                    shadowed = True
                elif not hits_box(light, p, lo, hi, 0.4):
                    shadowed = False
                else:
                    continue
                to_light = sub(light, p)
                d2 = dot(to_light, to_light)
                cosine = dot(normal, to_light) / math.sqrt(d2)
                if cosine <= 0.05:
                    continue
                samples.append((int(x), int(y), shadowed, cosine / d2, plane))
            a += 0.25
    return samples


def check_shadows(picture, room):
    """Inside the box's shadow the grey is darker than where the lamp gives the same
    light unshadowed; elsewhere what the lamp gives orders the greys."""
    samples = shadow_samples(room)
    lit = sorted((e, brightness(mean(picture, (x - 1, y - 1, x + 2, y + 2)))) for x, y, s, e, _ in samples if not s)
    dark = [(e, brightness(mean(picture, (x - 1, y - 1, x + 2, y + 2)))) for x, y, s, e, _ in samples if s]
    if not check(len(dark) >= 20 and len(lit) >= 100, f"the view shows {len(dark)} shadowed and {len(lit)} lit points"):
        return
    compared, darker = 0, 0
    for e, v in dark:
        like = [w for f, w in lit if 0.85 * e <= f <= 1.15 * e]
        if len(like) < 3:
            continue
        compared += 1
        like.sort()
        if v < 0.75 * like[len(like) // 2]:
            darker += 1
    check(compared >= 20 and darker == compared,
          f"the box's shadow: {darker} of {compared} shadowed points are darker than lit ones of the same light")
    # Lit points: of any two, the one the lamp gives clearly more light is not clearly
    # darker (no shadow where the box hides nothing).
    worst = 0.0
    for i in range(0, len(lit), 7):
        e, v = lit[i]
        for f, w in lit[i:]:
            if f > 1.5 * e and w < v - 12:
                worst = max(worst, v - w)
    check(worst == 0.0, f"lit points of more light are darker by up to {worst:.1f}: shadows where nothing hides the lamp")


# The lamp-shadowed floor (lit by the ambient light alone) and the box's front face as a
# display shows them: the picture is encoded for display. (Linear radiance showed 65 and
# 111 there.)
DISPLAY_FLOOR, DISPLAY_FRONT = 110, 170


def check_display(picture, room):
    dark = [brightness(mean(picture, (x - 1, y - 1, x + 2, y + 2)))
            for x, y, shadowed, _, plane in shadow_samples(room) if shadowed and plane == "floor"]
    floor = sum(dark) / max(len(dark), 1)
    check(dark and floor >= DISPLAY_FLOOR, f"the floor in the lamp's shadow shows {floor:.1f} (of {len(dark)} points), "
                                           f"not at least {DISPLAY_FLOOR}")
    front = mean(picture, BOX_FRONT)[0]
    check(front >= DISPLAY_FRONT, f"the box's front face shows red {front:.1f}, not at least {DISPLAY_FRONT}")


def variant(room, reflectance=None, sun=None, shade=False):
    """The room lit by its sun alone: the lamp component taken out, or (shade) kept with
    its light off, so that only its shade stays; the red material's reflectance and the
    sun's direction changed when given."""
    r = copy.deepcopy(room)
    lamps = [i for i in r["entities"]["instances"] if i.get("attributes", {}).get("corvane", {}).get("light")]
    for lamp in lamps:
        if shade:
            lamp["attributes"]["corvane"]["light"] = "None"
        else:
            r["entities"]["instances"].remove(lamp)
    if reflectance is not None:
        next(m for m in r["materials"] if m["name"] == "Red")["attributes"]["corvane"]["reflectance"] = reflectance
    if sun is not None:
        r["sun"]["direction"] = sun
    return r


def render_variant(vemra, room, name, out, work):
    model = os.path.join(work, f"room-{name}-{os.getpid()}.json")
    with open(model, "w") as f:
        json.dump(room, f)
    ok = render(vemra, model, out(name), "standard")
    os.remove(model)
    if not ok:
        return None
    picture = Image.open(out(name))
    picture.load()
    return picture


def camera_of(room):
    cam = room["camera"]
    return projector(cam["eye"], cam["target"], cam["up"], cam["fov"], WIDTH, HEIGHT)


def face_points(corner, a, b, inset=0.12, n=16):
    """Points spread over the parallelogram corner + s a + t b, s and t inset from its edges."""
    return [[corner[k] + (inset + (1 - 2 * inset) * i / (n - 1)) * a[k] + (inset + (1 - 2 * inset) * j / (n - 1)) * b[k]
             for k in range(3)] for i in range(n) for j in range(n)]


def red_linear(picture, project, points):
    """The mean linear red at the points' pixels."""
    gamma, rgb = gamma_of(picture), picture.convert("RGB")
    values = [linear(rgb.getpixel((int(u), int(v)))[0], gamma) for u, v in map(project, points)]
    return sum(values) / len(values)


def host_linear(byte):
    """A host colour byte as the plug-in linearises it (on the 0-255 scale)."""
    return 0.0 if byte == 0 else 255 * ((byte - 0.5) / 255) ** 2.2


# The Matte finish scales its diffuse factor by 2 r^2 + 0.5, r the material's
# reflectance: the example's 10 % gives 0.52, 50 % leaves it as it is.
MATTE_FACTORS = ((10, 0.52), (50, 1.0))


def check_sun_law(vemra, room, out, work):
    """Under the sun alone each lit face of the red box takes, above the ambient light of
    its unlit face, the sunlight of the grey floor times the ratio of the two linear
    albedos, the ratio of the cosines and the Matte finish's factor, within 10 %."""
    sun = unit(room["sun"]["direction"])
    lo, hi = box_bounds(room)
    eye = room["camera"]["eye"]
    project = camera_of(room)
    lit, shadow = [], []
    for i in range(-48, 49):
        for j in range(-48, 29):
            p = [i * 0.25, j * 0.25, 0.0]
            x, y = project(p)
            if not (4 <= x < WIDTH - 4 and 4 <= y < HEIGHT - 4) or hits_box(eye, p, lo, hi, 0.4):
                continue
            far = [p[k] + 100 * sun[k] for k in range(3)]
            if hits_box(p, far, lo, hi, -0.4):
                shadow.append(p)
            elif not hits_box(p, far, lo, hi, 0.4):
                lit.append(p)
    if not check(len(shadow) > 20 and len(lit) > 100, f"the sun-only room shows {len(shadow)} shadowed and "
                                                      f"{len(lit)} lit floor points"):
        return
    size = [hi[k] - lo[k] for k in range(3)]
    faces = {"top": (face_points([lo[0], lo[1], hi[2]], [size[0], 0, 0], [0, size[1], 0]), sun[2]),
             "front": (face_points(lo, [size[0], 0, 0], [0, 0, size[2]]), -sun[1]),
             "right": (face_points([hi[0], lo[1], lo[2]], [0, size[1], 0], [0, 0, size[2]]), sun[0])}
    unlit = [name for name, (_, cosine) in faces.items() if cosine <= 0]
    if not check(len(unlit) == 1, f"the sun {sun} lights {3 - len(unlit)} of the faces seen"):
        return
    red = next(m["color"] for m in room["materials"] if m["name"] == "Red")[0]
    grey = next(m["color"] for m in room["materials"] if m["name"] == "Grey")[0]
    albedo = host_linear(red) / host_linear(grey)
    for reflectance, factor in MATTE_FACTORS:
        picture = render_variant(vemra, variant(room, reflectance=reflectance), f"sun-{reflectance}", out, work)
        if picture is None:
            continue
        floor = red_linear(picture, project, lit) - red_linear(picture, project, shadow)
        ambient = red_linear(picture, project, faces[unlit[0]][0])
        for name, (points, cosine) in faces.items():
            if cosine <= 0:
                continue
            got = red_linear(picture, project, points) - ambient
            want = floor * albedo * cosine / sun[2] * factor
            check(abs(got / want - 1) <= 0.10, f"reflectance {reflectance} %: the sun adds {got:.1f} to the box's "
                                               f"{name} where the floor's law and the finish give {want:.1f}")


def shade_squares(room):
    """The lamp component's faces (its shade) in world space."""
    lamp = next(i for i in room["entities"]["instances"] if i.get("attributes", {}).get("corvane", {}).get("light"))
    m = lamp["transform"]
    place = lambda v: [m[k] * v[0] + m[4 + k] * v[1] + m[8 + k] * v[2] + m[12 + k] for k in range(3)]
    definition = next(d for d in room["definitions"] if d["name"] == lamp["definition"])
    return [[place(v) for v in f["outer"]] for f in definition["entities"]["faces"]]


def crosses_square(p, d, square):
    """Whether the ray p + t d, t > 0, passes through the convex square."""
    n = cross(sub(square[1], square[0]), sub(square[2], square[0]))
    dn = dot(n, d)
    if abs(dn) < 1e-12:
        return False
    t = dot(n, sub(square[0], p)) / dn
    if t <= 0:
        return False
    q = [p[k] + t * d[k] for k in range(3)]
    sides = [dot(n, cross(sub(square[(i + 1) % 4], square[i]), sub(q, square[i]))) for i in range(4)]
    return all(s >= 0 for s in sides) or all(s <= 0 for s in sides)


SUN_ACROSS = [0.6, -0.3, 0.7]


def check_top_in_the_sun(vemra, room, out, work):
    """With the sun at SUN_ACROSS the box's top does not shadow itself: without the lamp
    component it is one colour within 5 levels; with the lamp's shade kept (its light
    off), it is dark exactly where the shade's shadow falls and that colour elsewhere."""
    lo, hi = box_bounds(room)
    project = camera_of(room)
    sun = unit(SUN_ACROSS)
    size = [hi[k] - lo[k] for k in range(3)]
    top = face_points([lo[0], lo[1], hi[2]], [size[0], 0, 0], [0, size[1], 0], inset=0.1, n=40)
    alone = render_variant(vemra, variant(room, sun=SUN_ACROSS), "across", out, work)
    if alone is None:
        return
    rgb = alone.convert("RGB")
    values = [rgb.getpixel(tuple(int(c) for c in project(p)))[0] for p in top]
    centre = sum(values) / len(values)
    spread = max(abs(v - centre) for v in values)
    check(spread <= 5, f"with the sun at {SUN_ACROSS} the box's top spreads {spread:.1f} levels about {centre:.1f}")
    shaded = render_variant(vemra, variant(room, sun=SUN_ACROSS, shade=True), "across-shade", out, work)
    if shaded is None:
        return
    squares = shade_squares(room)
    in_shadow = lambda p: any(crosses_square(p, sun, s) for s in squares)
    rgb = shaded.convert("RGB")
    dark, lit, wrong = 0, 0, []
    for p in top:
        around = [in_shadow([p[0] + dx, p[1] + dy, p[2]]) for dx in (-0.25, 0, 0.25) for dy in (-0.25, 0, 0.25)]
        if any(around) != all(around):
            continue  # near the shadow's edge
        v = rgb.getpixel(tuple(int(c) for c in project(p)))[0]
        if around[4]:
            dark += 1
            if v > centre - 20:
                wrong.append(("lit in the shade's shadow", p, v))
        else:
            lit += 1
            if abs(v - centre) > 5:
                wrong.append(("dark outside the shade's shadow", p, v))
    check(dark > 20 and lit > 200, f"the shade's shadow covers {dark} points of the top, {lit} lie outside it")
    check(not wrong, f"{len(wrong)} points of the top disagree with the shade's shadow, e.g. {wrong[:3]}")


def main():
    vemra, model, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    out = lambda name: os.path.join(work, f"room-{name}-{os.getpid()}.png")

    standard, picture = out("standard"), None
    if render(vemra, model, standard, "standard", 4):
        picture = readable(standard, "standard")
        unlit = picture is not None and picture.getextrema() == ((0, 0), (0, 0), (0, 0))
        check(not unlit, "the Standard picture is black everywhere: no light reached the render")
        if picture and not unlit:
            for name, region in (("front", BOX_FRONT), ("right", BOX_RIGHT), ("top", BOX_TOP)):
                r, g, b = mean(picture, region)
                check(r > 2 * g and r > 2 * b, f"the box's {name} face is not red: mean {r:.1f} {g:.1f} {b:.1f}")
            wall = mean(picture, WALL)
            check(max(wall) <= 1.1 * min(wall), f"the wall is not grey: mean {wall}")
            check(min(wall) > 10, f"the wall is black: mean {wall}")
            # The top faces the lamp; the right side meets its light at a lower angle.
            top, right = brightness(mean(picture, BOX_TOP)), brightness(mean(picture, BOX_RIGHT))
            check(abs(top - right) >= 0.05 * max(top, right, 1.0),
                  f"the box's faces are shaded alike: top {top:.1f}, right {right:.1f}")
            anti_aliased(picture, LEFT_EDGE_ROWS, "left edge")
            anti_aliased(picture, TOP_EDGE_COLUMNS, "top edge")
            with open(model) as f:
                room = json.load(f)
            check_shadows(picture, room)
            check_display(picture, room)
            check_sun_law(vemra, room, out, work)
            check_top_in_the_sun(vemra, room, out, work)

    # The lamp is the model's own light: without it the natural lighting of the
    # template's weather scheme lights the box, its sun standing where the model's sun
    # direction points, so the face turned more towards the sun is the brighter; with
    # the lamp the top, which faces the lamp, is brighter than the front, which the lamp
    # meets at a low angle.
    unlit_model, dark = os.path.join(work, f"room-nolamp-{os.getpid()}.json"), out("nolamp")
    with open(model) as f:
        room = json.load(f)
    lamps = [i for i in room["entities"]["instances"] if i.get("attributes", {}).get("corvane", {}).get("light")]
    check(len(lamps) == 1, f"the example holds {len(lamps)} lamp components, not one")
    for lamp in lamps:
        lamp["attributes"]["corvane"]["light"] = "None"
    with open(unlit_model, "w") as f:
        json.dump(room, f)
    if picture and render(vemra, unlit_model, dark, "standard"):
        without = readable(dark, "without the lamp")
        if without:
            lit = {n: brightness(mean(picture, r)) for n, r in (("front", BOX_FRONT), ("top", BOX_TOP))}
            eye = {n: brightness(mean(without, r)) for n, r in (("front", BOX_FRONT), ("top", BOX_TOP))}
            sun = unit(room["sun"]["direction"])
            sunward, other = ("top", "front") if sun[2] > -sun[1] else ("front", "top")
            check(eye[sunward] > eye[other], f"without the lamp the {sunward}, turned more towards the sun, is "
                                             f"not the brighter face: {eye}")
            check(lit["top"] > 1.2 * lit["front"], f"the lamp does not light the box from above: {lit}")
            check(abs(brightness(mean(picture, WALL)) - brightness(mean(without, WALL))) > 5,
                  "the wall looks the same with and without the lamp")
    os.remove(unlit_model)

    # The picture does not depend on the number of threads that trace it: one window
    # on one thread, stripes of 16 rows on 2 and 8, of 12 rows on 40 (the stripes
    # shrink when there are more threads than stripes of 16). The weather's horizon sky
    # is a gradient down the picture, so a stripe's top row shaded unlike the rows
    # within a stripe shows there.
    threads = {n: out(f"threads{n}") for n in (1, 2, 8, 40)}
    if all(render(vemra, model, path, "standard", n) for n, path in threads.items()):
        pictures = {n: Image.open(path).convert("RGB") for n, path in threads.items()}
        for n in (1, 8, 40):
            rows = sorted({i // WIDTH for i, (p, q) in enumerate(zip(pictures[n].getdata(), pictures[2].getdata()))
                           if p != q})
            check(not rows, f"{n} threads and 2 threads give different pictures, in rows {rows[:12]}")

    for quality in ("preview", "presentation"):
        path = out(quality)
        if render(vemra, model, path, quality):
            readable(path, quality)

    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1  # the pictures stay for a look
    for name in ("standard", "nolamp", "threads1", "threads2", "threads8", "threads40", "preview", "presentation",
                 "sun-10", "sun-50", "across", "across-shade"):
        if os.path.exists(out(name)):
            os.remove(out(name))
    return 0

if __name__ == "__main__":
    sys.exit(main())
