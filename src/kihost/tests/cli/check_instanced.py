#!/usr/bin/env python3
"""A small model whose instances draw very many faces, through the command line.

    check_instanced.py VEMRA FANOUT WORKDIR SECONDS [--address-limit]

FANOUT is a model of 2.4 KB whose one triangle is fanned out through eight levels of
ten instances each: 10^8 faces, as many as --max-faces lets through, which would take
some 40 GB to convert. The command line refuses it before converting, with status 1
and one line naming the memory it needs, and its peak memory stays small; with
--address-limit also under an address-space limit of 3000000 KB (not for sanitizer
builds). The same model cut to 10^6 and 10^5 faces is converted and rendered: SIGTERM
and SIGINT sent while the first is converted and while the second renders end the
command line within SECONDS, with 143 or 130 and its one line. Any failed check exits 1.
"""
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from signalled import signalled

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def cut(fanout, levels, path):
    """The fan-out with only its last `levels` levels of instances: 10^levels faces."""
    with open(fanout) as f:
        model = json.load(f)
    defs = model["definitions"]
    drop = len(defs) - 1 - levels
    model["definitions"] = defs[drop:]
    model["entities"]["instances"] = [{"definition": model["definitions"][0]["name"]}]
    with open(path, "w") as f:
        json.dump(model, f)
    return path


def refused(vemra, model, work, limit=None):
    tmp = tempfile.mkdtemp(dir=work)
    out = os.path.join(tmp, "fan.png")
    started = time.monotonic()
    proc = subprocess.Popen([vemra, "render", model, "--quality", "standard", "-o", out],
                            env=dict(os.environ, TMPDIR=tmp), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
                            if limit else None)
    try:
        _, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        check(False, f"{model}: still running after two minutes")
        return
    peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    what = f"{os.path.basename(model)}{' under the address limit' if limit else ''}"
    # The one line of the refusal, after the stage lines of the progress ("vemra: Loading Model").
    said = [l for l in err.splitlines() if l.startswith("vemra: ") and ": " in l[7:]]
    check(proc.returncode == 1, f"{what}: status {proc.returncode}\n{err[-2000:]}")
    check(len(said) == 1 and "100000000 faces" in said[0] and "bytes a face" in said[0]
          and said[0].endswith("not rendered"), f"{what}: said {said}")
    check(peak_kb < 2 * 1024 * 1024, f"{what}: peak memory {peak_kb} KB")
    check(time.monotonic() - started < 60, f"{what}: took {time.monotonic() - started:.0f} s")
    check(not os.path.exists(out), f"{what}: a picture was written")
    shutil.rmtree(tmp)


def stopped(vemra, model, work, sig, after, seconds):
    tmp = tempfile.mkdtemp(dir=work)
    out = os.path.join(tmp, "fan.png")
    status, err, took = signalled([vemra, "render", model, "--quality", "standard", "-o", out],
                                  dict(os.environ, TMPDIR=tmp), sig, after)
    what = f"{os.path.basename(model)}, {sig.name} after {after} s"
    if not check(status is not None, f"{what}: ended before the signal"):
        return
    stages = [l for l in err.replace("\r", "\n").splitlines() if l.startswith("vemra: ") and ": " not in l[7:]]
    check(status == 128 + sig, f"{what}: status {status}\n{err[-2000:]}")
    check(took < seconds, f"{what}: ended {took:.2f} s after the signal (stage {stages[-1:]})")
    lines = [l for l in err.splitlines() if l.startswith("vemra: interrupted")]
    check(lines == [f"vemra: interrupted by {sig.name}: no picture was written to {out}"], f"{what}: said {lines}")
    shutil.rmtree(tmp)


def main():
    vemra, fanout, work, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    os.makedirs(work, exist_ok=True)
    refused(vemra, fanout, work)
    if "--address-limit" in sys.argv:
        refused(vemra, fanout, work, limit=3000000 * 1024)
    # A million faces take seconds to convert: the signals come during the conversion.
    million = cut(fanout, 6, os.path.join(work, "fanout-1e6.json"))
    for sig, after in ((signal.SIGTERM, 0.5), (signal.SIGINT, 1.0), (signal.SIGTERM, 1.5)):
        stopped(vemra, million, work, sig, after, seconds)
    # A hundred thousand are converted at once: the signals come while it renders.
    hundred_thousand = cut(fanout, 5, os.path.join(work, "fanout-1e5.json"))
    for sig, after in ((signal.SIGTERM, 1.0), (signal.SIGINT, 2.0), (signal.SIGTERM, 4.0)):
        stopped(vemra, hundred_thousand, work, sig, after, seconds)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
