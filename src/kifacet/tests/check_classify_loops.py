#!/usr/bin/env python3
"""Trimming-loop kinds and depths agree with shapely on random loops.

Runs the faceter's test program with KI_FACET_CLASSIFY_DUMP set, so that its
FacetTrimLoops.RandomLoopsDump test writes random nests of star-shaped loops with
the faceter's answers, then checks each loop: its kind by orientation is outer
(0x0B) for a counter-clockwise ring and a hole (0x11) for a clockwise one; its
depth is the number of other loops around it; after the whole list is
classified, a loop at even depth is outer and one at odd depth a hole, both
turned when the list was reported inverted, and the list is inverted exactly
when its first classified loop runs the wrong way for its depth."""
import os
import subprocess
import sys
import tempfile

from shapely.geometry import Polygon

OUTER, HOLE = 0x0B, 0x11


def check_trial(header, loops, wrong):
    _, trial, classified, inverted = header.split()
    classified, inverted = int(classified), int(inverted)
    polygons = [Polygon(points) for _, _, _, points in loops]
    checked = 0
    if classified != 1:
        wrong.append(f'trial {trial}: not classified')
    for i, (own, depth, final, points) in enumerate(loops):
        ccw = polygons[i].exterior.is_ccw
        want_own = OUTER if ccw else HOLE
        if own != want_own:
            wrong.append(f'trial {trial} loop {i}: kind {own:#x}, want {want_own:#x} (ccw {ccw})')
        around = sum(1 for j, p in enumerate(polygons) if j != i and p.contains(polygons[i].exterior.interpolate(0)))
        if depth != around:
            wrong.append(f'trial {trial} loop {i}: depth {depth}, want {around}')
        even = around % 2 == 0
        want_final = OUTER if even != (inverted == 1) else HOLE
        if final != want_final:
            wrong.append(f'trial {trial} loop {i}: classified {final:#x}, want {want_final:#x} '
                         f'(depth {around}, inverted {inverted})')
        checked += 1
    first_ccw = polygons[0].exterior.is_ccw
    first_even = sum(1 for p in polygons[1:] if p.contains(polygons[0].exterior.interpolate(0))) % 2 == 0
    want_inverted = 0 if first_ccw == first_even else 1
    if inverted != want_inverted:
        wrong.append(f'trial {trial}: inverted {inverted}, want {want_inverted}')
    return checked


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        dump = os.path.join(scratch, 'loops.txt')
        env = dict(os.environ, KI_FACET_CLASSIFY_DUMP=dump)
        run = subprocess.run([program, '--gtest_filter=FacetTrimLoops.RandomLoopsDump'], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0 or not os.path.exists(dump):
            print(run.stdout[-2000:])
            return 1
        lines = open(dump).read().splitlines()
    checked, wrong, header, loops = 0, [], None, []
    for line in lines + ['trial end']:
        words = line.split()
        if words[0] == 'trial':
            if header:
                checked += check_trial(header, loops, wrong)
            header, loops = line, []
            continue
        xy = list(map(float, words[4:]))
        loops.append((int(words[1]), int(words[2]), int(words[3]), list(zip(xy[0::2], xy[1::2]))))
    print(f'{checked} loops checked, {len(wrong)} disagree')
    for w in wrong[:10]:
        print(w)
    return 1 if wrong or checked < 500 else 0


if __name__ == '__main__':
    sys.exit(main())
