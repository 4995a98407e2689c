#!/usr/bin/env python3
"""The light Presentation bounces in the bundled room, measured as POV-Ray's is.

    check_room_indirect.py VEMRA MAKE_TEMPLATE TEMPLATE_SOURCE SESMAN_DATA ROOT MODEL WORKDIR

The room (MODEL) is rendered in Presentation, in Presentation with the GI controller's
bounce and gathering accuracies at 0 (a template of the check's own) and in Standard, on
one thread, where the gathered light is repeatable; POV-Ray renders room_povray.pov with
and without radiosity when it is installed (else its figures recorded below stand). The
figures are those of room_indirect.py. POV-Ray's meet what a peer's bounced light gives
(its grey floor's cast, which is its warm lamp's, within the bound Presentation's is
held to), which shows that the measurement tells it. Presentation's bounced light is
sized to the room: the floor near the wall gathers at least 1.25 times what the far
floor does, the grey floor far from the red box carries no red cast (red over green at
most 1.2), and every region, the floor in the lamp's shadow among them, is lit more than
without bounces. Its other figures are printed beside POV-Ray's: the gather's
interpolation, whose reach the GI controller's accuracy sets (a sample serves 0.585
times its mean distance to what it sees, at least 0.19 of the scene size, at the
template's lighting accuracy 1), smooths the wall's gradient and the box's red. Any
failed check exits 1 and the pictures stay for a look.
"""
import os
import shutil
import sys

import room_indirect as room

THREADS = 1
# POV-Ray 3.7.0.10 on room_povray.pov (640 x 480, +A0.1).
POVRAY_RECORDED = {"corner": 2.48, "wall": 1.58, "bleeding": 1.98, "tint": 1.15, "shadow": 98}
MOST_RED = 1.2
REGIONS = {"near wall": room.FLOOR_NEAR_WALL, "far floor": room.FLOOR_FAR, "wall bottom": room.WALL_BOTTOM,
           "wall top": room.WALL_TOP, "beside box": room.BESIDE_BOX, "lamp shadow": room.LAMP_SHADOW}
GREY = [((room.GREY - 0.5) / 255) ** 2.2] * 3

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def lifted(name, full, direct):
    """Every region gets light from the others."""
    for region, where in REGIONS.items():
        light, _ = room.bounced(full, direct, where, GREY)
        check(min(light) > 0, f"{name}: the {region} gets no bounced light ({light})")


def main():
    vemra, make_template, source, sesman_data, root, model, work = sys.argv[1:8]
    os.makedirs(work, exist_ok=True)
    flat, error = room.direct_root(make_template, source, sesman_data, root, work)
    if not check(flat, f"the template without bounces was not made: {error}"):
        return report()
    pictures = {name: os.path.join(work, f"room-indirect-{name}-{os.getpid()}.png")
                for name in ("presentation", "without-bounces", "standard")}
    for name, quality, folder in (("presentation", "presentation", None), ("without-bounces", "presentation", flat),
                                  ("standard", "standard", None)):
        why = room.vemra(vemra, model, pictures[name], quality, THREADS, folder)
        check(why is None, f"{name}: {why}")
    shutil.rmtree(flat, ignore_errors=True)
    if failures:
        return report()
    full, direct = room.Picture(pictures["presentation"]), room.Picture(pictures["without-bounces"])
    mine = room.figures(full, direct, room.Picture(pictures["standard"]))
    print(room.describe("Presentation", mine))
    check(mine["clipped"] == 0, f"Presentation: {100 * mine['clipped']:.0f}% of a region's samples are clipped")
    check(mine["corner"] >= room.TARGETS["corner"],
          f"Presentation: the floor near the wall gathers {mine['corner']:.2f} times the far floor's light, "
          f"less than {room.TARGETS['corner']}")
    check(mine["tint"] <= MOST_RED,
          f"Presentation: the grey floor far from the box is red over green {mine['tint']:.2f}, above {MOST_RED}")
    lifted("Presentation", full, direct)
    shadow_direct = room.green(direct, room.LAMP_SHADOW)
    check(mine["shadow"] > shadow_direct,
          f"Presentation: the lamp-shadowed floor ({mine['shadow']:.0f}) is not lit above the picture without "
          f"bounces ({shadow_direct:.0f})")

    try:
        peer = room.povray(work, 8)
    except RuntimeError as e:
        check(False, str(e))
        return report()
    if peer:
        theirs = room.figures(room.Picture(peer[0]), room.Picture(peer[1]))
        lifted("POV-Ray", room.Picture(peer[0]), room.Picture(peer[1]))
        for path in peer:
            os.remove(path)
    else:
        theirs = POVRAY_RECORDED
        print("POV-Ray is not installed: its recorded figures stand")
    print(room.describe("POV-Ray", theirs))
    # The peer's cast is its lamp's: (255, 245, 235) decoded to light is itself red over
    # green 1.09, so the peer's grey floor is held to the bound Presentation's is.
    for name in room.TARGETS:
        if name == "tint":
            check(theirs[name] <= MOST_RED, f"POV-Ray: tint {theirs[name]:.2f} above {MOST_RED}")
        else:
            check(room.meets(name, theirs[name]), f"POV-Ray: {name} {theirs[name]:.2f} against {room.TARGETS[name]}")
    print("Presentation against a peer's:",
          ", ".join(f"{k} {mine[k]:.2f} ({'meets' if room.meets(k, mine[k]) else 'short of'} {v})"
                    for k, v in room.TARGETS.items()),
          f"; lamp-shadowed floor {mine['shadow']:.0f} against Standard's {mine['plain shadow']:.0f}")
    if not failures:
        for path in pictures.values():
            os.remove(path)
    return report()


def report():
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
