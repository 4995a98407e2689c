#!/usr/bin/env python3
"""Writes the check patterns the material icons' room puts on its walls.

    make_checks.py [FOLDER]

Each file is a 64 x 64 RGB TIFF (PackBits) of two by two checks in two colours:
one repeat of the wall's texture space. The files are committed beside this
script; run it again (with Pillow) only to change them.
"""
import os
import sys

from PIL import Image

SIDE = 64
PATTERNS = {
    "bluegreychecks.tif": ((40, 70, 170), (150, 150, 150)),
    "bluewhitechecks.tif": ((40, 70, 170), (235, 235, 235)),
    "blackgreychecks.tif": ((15, 15, 15), (150, 150, 150)),
}


def checks(first, second):
    image = Image.new("RGB", (SIDE, SIDE))
    half = SIDE // 2
    image.putdata([first if (x < half) == (y < half) else second for y in range(SIDE) for x in range(SIDE)])
    return image


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, (first, second) in PATTERNS.items():
        checks(first, second).save(os.path.join(folder, name), compression="packbits")


if __name__ == "__main__":
    main()
