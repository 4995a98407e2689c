#!/usr/bin/env python3
"""Renders the bundled room at Standard and at Presentation and compares the pictures.

    check_presentation.py VEMRA MODEL WORKDIR

Presentation lights the room with the template's accurate lighting where Standard
does not, so the two pictures differ over a good part of the view, not by a stray
level here and there. The light Presentation bounces and gathers stands in for
Standard's ambient lights, so most pixels move by a few levels rather than many; and
each still shows the room as the room's own checks know
it: a red box before a grey wall that is not black. Any failed check exits 1 and the
pictures stay for a look.
"""
import os
import sys

import check_room as room

# A pixel counts as changed when one of its channels moves by more than this (more
# than the level or two that rounding and the gathered light's noise account for).
CHANGED = 2


def main():
    vemra, model, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    paths = {q: os.path.join(work, f"room-{q}-quality-{os.getpid()}.png") for q in ("standard", "presentation")}
    pictures = {}
    for quality, path in paths.items():
        if room.render(vemra, model, path, quality, 4):
            picture = room.readable(path, quality)
            if picture:
                pictures[quality] = picture
                room.region_checks(picture, quality)
    if len(pictures) == 2:
        a, b = pictures["standard"].getdata(), pictures["presentation"].getdata()
        changed = sum(1 for p, q in zip(a, b) if max(abs(x - y) for x, y in zip(p, q)) > CHANGED)
        share = changed / (room.WIDTH * room.HEIGHT)
        print(f"pixels changed by more than {CHANGED} levels: {100 * share:.1f}%")
        room.check(share >= 0.05, f"Presentation does not differ from Standard: {100 * share:.2f}% of the pixels "
                                  f"change by more than {CHANGED} levels")
    for f in room.failures:
        print("FAIL:", f)
    if room.failures:
        return 1
    for path in paths.values():
        os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
