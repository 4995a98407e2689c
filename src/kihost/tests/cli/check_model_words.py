#!/usr/bin/env python3
"""What the command line says of the parts of a model file it does not take as written.

    check_model_words.py VEMRA WORKDIR

- An OBJ with a face of two corners, a material no library defines, vertices that give
  colours and a library whose diffuse colours lie outside 0 to 1 renders (status 0),
  and each of these is said once, in the form of every warning of the command line:
  each line on standard error besides the stage lines begins "vemra: warning: ".
- An OBJ whose library gives `Kd nan nan nan`, and one with a face index of four parts
  (`f 1/2/3/4 2 3`), are refused in one line naming the file and the line, with status
  1 and no picture, where the first rendered the face black and the second was refused
  in the loader's own words.
Any failed check exits 1.
"""
import os
import re
import subprocess
import sys

failures = []
STAGE = re.compile(r"vemra: [A-Z][A-Za-z .]*")  # a progress line: the render's stage
SQUARE = "v -1 0 -1 0.9 0.1 0.1\nv 1 0 -1 0.9 0.1 0.1\nv 1 0 1\nv -1 0 1\nv 0 0 2\n"


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def render(vemra, model, out):
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run([vemra, "render", model, "--quality", "preview", "-o", out],
                          capture_output=True, text=True, timeout=300)
    said = [line for line in done.stderr.splitlines() if not STAGE.fullmatch(line)]
    return done.returncode, said, os.path.exists(out)


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "words.png")

    mtl = write(os.path.join(work, "words.mtl"), "newmtl Red\nKd 1.5 0 -0.5\nnewmtl Grey\nKd 0.5 0.5 0.5\n"
                                                 "newmtl Black\nKd -5 -5 -5\n")
    obj = write(os.path.join(work, "words.obj"), "mtllib words.mtl\n" + SQUARE +
                "usemtl Red\nf 1 2 3 4\nusemtl Missing\nf 3 4 5\nf 1 2\n")
    status, said, written = render(vemra, obj, out)
    where = f"vemra: warning: model file: {obj}: "
    wanted = [f"vemra: warning: model file: {mtl}: line 2: the diffuse colour Kd 1.5 0 -0.5 lies outside 0 to 1: "
              "read as 1 0 0 (and 1 more line like it)",
              where + "1 face of fewer than three corners left out",
              where + "the colours of 2 vertices are not read: faces take the colours of their materials",
              where + "the material \"Missing\" is not defined in the file's material libraries: its faces are read "
                      "without it"]
    check(status == 0 and written, f"the model with warnings: status {status}, picture {written}, said {said}")
    check(sorted(said) == sorted(wanted), f"the model with warnings said {said}, not {wanted}")
    check(all(line.startswith("vemra: warning: ") for line in said), f"a warning in another form: {said}")

    write(mtl, "newmtl Red\nKd 1 0 0\n\nnewmtl Nan\nKd nan nan nan\n")
    status, said, written = render(vemra, obj, out)
    check(status == 1 and not written and said == [f"vemra: model file: {mtl}: line 5: expected a number from 0 to 1 "
                                                   "after Kd, not \"nan\""],
          f"Kd nan: status {status}, picture {written}, said {said}")

    obj = write(os.path.join(work, "four-parts.obj"), SQUARE + "vt 0 0\nvn 0 1 0\nf 1/1/1 2/1/1 3/1/1\nf 1/1/1/1 2 3\n")
    status, said, written = render(vemra, obj, out)
    check(status == 1 and not written and
          said == [f"vemra: model file: {obj}: line 9: expected an index v, v/vt, v//vn or v/vt/vn, not \"1/1/1/1\""],
          f"f 1/1/1/1: status {status}, picture {written}, said {said}")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
