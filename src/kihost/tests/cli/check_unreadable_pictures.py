#!/usr/bin/env python3
"""Pictures a model names that the renderer cannot read are warned of, as missing ones are.

    check_unreadable_pictures.py VEMRA ROOM FIXTURES WORKDIR

ROOM (the bundled room) gets a material texture, or an image on its wall, that the
renderer cannot decode: a PNG, a PNG named .jpg, a JPEG cut short (in its tables or its rows), a JPEG whose header
claims 65535 x 65535 pixels, a decompression bomb (a header of 30000 x 30000 pixels
over a few hundred bytes), a TIFF whose strip runs past the end of the file, an LZW-compressed TIFF, a file
of no picture at all. Each gives exactly one warning that names the file the model
names and why, and the render goes on without it (status 0, picture written). A
readable JPEG and TIFF (uncompressed or PackBits) give none. FIXTURES holds the reproducer texture-png.json,
whose three materials share checker-64.png: one warning. Any failed check exits 1.
"""
import io
import json
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def checker():
    im = Image.new("RGB", (64, 64))
    for y in range(64):
        for x in range(64):
            im.putpixel((x, y), (255, 255, 255) if (x // 8 + y // 8) % 2 else (40, 40, 40))
    return im


def encoded(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def with_size(jpeg, width, height):
    """The JPEG with its frame header claiming width x height."""
    at = jpeg.find(b"\xff\xc0")
    patched = bytearray(jpeg)
    patched[at + 5:at + 9] = struct.pack(">HH", height, width)
    return bytes(patched)


def pictures(work):
    """{name: (bytes, the reason's words, or None for a picture that reads)}"""
    jpeg = encoded(checker(), "JPEG", quality=90)
    tiff = encoded(checker(), "TIFF")
    png = encoded(checker(), "PNG")
    large = encoded(checker().resize((512, 512)), "JPEG", quality=90)
    return {
        "good.jpg": (jpeg, None),
        "good.tif": (tiff, None),
        "checker.png": (png, "it is a PNG picture"),
        "png-named.jpg": (png, "it is a PNG picture"),
        "cut-short.jpg": (jpeg[:len(jpeg) // 2], "Premature end of JPEG file"),
        # Cut within its rows, not its tables: libjpeg reads it to the end, the rest grey.
        "cut-short-rows.jpg": (large[:len(large) // 2], "Premature end of JPEG file"),
        "huge-header.jpg": (with_size(jpeg, 65535, 65535), "Maximum supported image dimension is 65500 pixels"),
        "bomb.jpg": (with_size(jpeg, 30000, 30000), "its header claims 30000 x 30000 pixels, more than its"),
        "strip-past-end.tif": (tiff[:len(tiff) // 2], "its strip 0 runs past the end of the file"),
        "lzw.tif": (encoded(checker(), "TIFF", compression="tiff_lzw"), "it is a TIFF compressed with LZW"),
        "packbits.tif": (encoded(checker(), "TIFF", compression="packbits"), None),
        "words.jpg": (b"not a picture, only words\n", "it is not a JPEG or TIFF picture"),
    }


def render(vemra, model, work, name):
    out = os.path.join(work, name + ".png")
    run = subprocess.run([vemra, "render", model, "--quality", "preview", "-o", out], capture_output=True, text=True,
                         timeout=600, env=dict(os.environ, TMPDIR=work))
    warnings = [l for l in run.stderr.splitlines() if l.startswith("vemra: warning: skipped")]
    return run, warnings, os.path.exists(out)


def main():
    vemra, room_path, fixtures, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(room_path) as f:
        room = json.load(f)
    for name, (data, reason) in pictures(work).items():
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        for kind in ("texture", "image"):
            model = json.loads(json.dumps(room))
            if kind == "texture":
                model["materials"][0]["texture"] = path
            else:
                model["entities"]["images"] = [{"file": path, "width": 4, "height": 3,
                                                "transform": [1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, -2, 14, 2, 1]}]
            model_path = os.path.join(work, f"{name}-{kind}.json")
            with open(model_path, "w") as f:
                json.dump(model, f)
            run, warnings, written = render(vemra, model_path, work, f"{name}-{kind}")
            what = f"{name} as {kind}"
            check(run.returncode == 0 and written, f"{what}: status {run.returncode}, picture {written}\n{run.stderr[-2000:]}")
            if reason is None:
                check(warnings == [], f"{what}: warned {warnings}")
            else:
                check(len(warnings) == 1 and warnings[0].startswith(f"vemra: warning: skipped the {kind} {path}: ") and
                      reason in warnings[0], f"{what}: warned {warnings}")
    # The reproducer: three materials of one PNG texture, named beside the model.
    for f in ("texture-png.json", "checker-64.png"):
        shutil.copy(os.path.join(fixtures, f), work)
    run, warnings, written = render(vemra, os.path.join(work, "texture-png.json"), work, "texture-png")
    check(run.returncode == 0 and written, f"texture-png.json: status {run.returncode}\n{run.stderr[-2000:]}")
    check(len(warnings) == 1 and "checker-64.png: it is a PNG picture" in warnings[0], f"texture-png.json: warned {warnings}")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
