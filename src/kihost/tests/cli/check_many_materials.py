#!/usr/bin/env python3
"""Material libraries of many materials, through the command line.

    check_many_materials.py VEMRA EXAMPLES WORKDIR SECONDS

EXAMPLES holds the bundled checker.obj and checker.jpg. With a material library that
defines, besides the checker's material, 20,000 materials the square never uses, the
render takes at most twice the processor time of the checker's own library (and half
a second) and writes the same picture: the unused materials are not converted (each
material converted is looked up among those before it: 8,000 took over three minutes).
Models of 2,000 and 8,000 faces each of its own material: the larger takes at most six
times the processor time of the smaller (and a second), not sixteen. One of 24,000,
whose conversion takes seconds: SIGTERM sent one processor second into its loading ends
it with status 143 and its one line, having worked less than SECONDS of processor time
after the signal and ended within ten times that.
Any failed check exits 1.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys

from PIL import Image, ImageChops

from signalled import signalled

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def library(folder, unused):
    with open(os.path.join(folder, "checker.mtl"), "w") as f:
        f.write("".join(f"newmtl m{i}\nKd 1 0 0\n" for i in range(unused)))
        f.write("newmtl checker\nKd 1 1 1\nmap_Kd checker.jpg\n")


def rendered(vemra, folder, timeout=300):
    """Status and processor seconds of a render of the checker in the folder."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = os.path.join(folder, "checker.png")
    try:
        run = subprocess.run([vemra, "render", os.path.join(folder, "checker.obj"), "-o", out],
                             capture_output=True, text=True, timeout=timeout)
        status = run.returncode
    except subprocess.TimeoutExpired:
        status = None
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return status, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    vemra, examples, work, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    os.makedirs(work, exist_ok=True)
    runs = {}
    for unused in (0, 20000):
        folder = os.path.join(work, f"unused-{unused}")
        os.makedirs(folder, exist_ok=True)
        for name in ("checker.obj", "checker.jpg"):
            shutil.copy(os.path.join(examples, name), folder)
        library(folder, unused)
        status, cpu = rendered(vemra, folder)
        print(f"{unused} unused materials: status {status}, {cpu:.2f} processor seconds")
        if check(status == 0, f"{unused} unused materials: status {status}"):
            runs[unused] = (cpu, Image.open(os.path.join(folder, "checker.png")).convert("RGB"))
    if len(runs) == 2:
        check(runs[20000][0] <= 2 * runs[0][0] + 0.5,
              f"20000 unused materials took {runs[20000][0]:.2f} processor seconds, none {runs[0][0]:.2f}")
        check(ImageChops.difference(runs[20000][1], runs[0][1]).getbbox() is None,
              "the picture with 20000 unused materials is not the checker's")
    # Faces of a material each: the time grows with their number, not its square (each
    # material put into the session was named against all those before it: 3,000 took
    # 13 seconds, 12,000 minutes).
    def used(count):
        model = os.path.join(work, f"used-{count}.obj")
        with open(os.path.join(work, f"used-{count}.mtl"), "w") as f:
            f.write("".join(f"newmtl m{i}\nKd {(i % 10) / 10} 0.5 0.5\n" for i in range(count)))
        with open(model, "w") as f:
            f.write(f"mtllib used-{count}.mtl\n")
            for i in range(count):
                x, y = i % 100, i // 100
                f.write(f"v {x} {y} 0\nv {x + 1} {y} 0\nv {x + 1} {y + 1} 0\nusemtl m{i}\nf -3 -2 -1\n")
        return model

    cpu = {}
    for count in (2000, 8000):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        try:
            status = subprocess.run([vemra, "render", used(count), "--quality", "preview", "-o",
                                     os.path.join(work, "used.png")], capture_output=True, timeout=300).returncode
        except subprocess.TimeoutExpired:
            status = None
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu[count] = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        print(f"{count} materials used: status {status}, {cpu[count]:.2f} processor seconds")
        check(status == 0, f"{count} materials used: status {status}")
    check(cpu[8000] <= 6 * cpu[2000] + 1,
          f"8000 materials used took {cpu[8000]:.2f} processor seconds, 2000 {cpu[2000]:.2f}")
    # SIGTERM one processor second into the loading of 24,000 of them.
    model = used(24000)
    out = os.path.join(work, "used.png")
    loading = lambda line: line == "vemra: Loading Model"
    run = signalled([vemra, "render", model, "-o", out], dict(os.environ, TMPDIR=work), signal.SIGTERM, 1.0,
                    stage=loading, busy=True)
    what = "24000 materials used, SIGTERM one processor second into the loading"
    if check(run.status is not None, f"{what}: ended before the signal"):
        check(run.status == 143, f"{what}: status {run.status}\n{run.err[-2000:]}")
        check(run.cpu < seconds, f"{what}: worked {run.cpu:.2f} processor seconds after the signal")
        check(run.took < 10 * seconds, f"{what}: ended {run.took:.2f} s after the signal")
        lines = [l for l in run.err.splitlines() if l.startswith("vemra: interrupted")]
        check(lines == [f"vemra: interrupted by SIGTERM: no picture was written to {out}"], f"{what}: said {lines}")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
