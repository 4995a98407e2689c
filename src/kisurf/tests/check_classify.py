#!/usr/bin/env python3
"""Point classification against trimming loops agrees with shapely on random loops.

Runs the surfaces module's test program with KI_CLASSIFY_DUMP set, so that its
Classify.RandomLoopsDump test writes star-shaped loops (counter-clockwise outer
loops or clockwise holes), sample points and the module's answers; then checks
every answer: 1 inside an outer loop or outside a hole, else 0. Points within
1e-9 of a loop are skipped."""
import os
import subprocess
import sys
import tempfile

from shapely.geometry import Point, Polygon


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        dump = os.path.join(scratch, 'classify.txt')
        env = dict(os.environ, KI_CLASSIFY_DUMP=dump)
        run = subprocess.run([program, '--gtest_filter=Classify.RandomLoopsDump'], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0 or not os.path.exists(dump):
            print(run.stdout[-2000:])
            return 1
        lines = open(dump).read().splitlines()
    loop, ccw, checked, wrong = None, True, 0, []
    for line in lines:
        words = line.split()
        if words[0] == 'loop':
            ccw = words[1] == '1'
            xy = list(map(float, words[2:]))
            loop = Polygon(list(zip(xy[0::2], xy[1::2])))
            continue
        u, v, answer = float(words[1]), float(words[2]), int(words[3])
        p = Point(u, v)
        if loop.exterior.distance(p) < 1e-9:
            continue
        want = 1 if loop.contains(p) == ccw else 0
        checked += 1
        if answer != want:
            wrong.append(f'{line} (want {want}, loop {"ccw" if ccw else "cw"} {list(loop.exterior.coords)})')
    print(f'{checked} points checked, {len(wrong)} disagree')
    for w in wrong[:10]:
        print(w)
    return 1 if wrong or checked < 1000 else 0


if __name__ == '__main__':
    sys.exit(main())
