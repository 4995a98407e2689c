#!/usr/bin/env python3
"""A small model whose instances draw very many faces, through the command line.

    check_instanced.py VEMRA FANOUT WORKDIR SECONDS [--address-limit]

FANOUT is a model of 2.4 KB whose one triangle is fanned out through eight levels of
ten instances each: 10^8 faces, as many as --max-faces lets through, which would take
some 40 GB to convert. The command line refuses it before converting, with status 1
and one line naming the memory it needs, and its peak memory stays small; with
--address-limit also under an address-space limit of 3000000 KB (not for sanitizer
builds). The same model cut to 10^6 and 10^5 faces is converted and rendered: SIGTERM
and SIGINT sent while the first is converted and while the second renders (its shadows
first) end the command line with 143 or 130 and its one line, having worked less
than SECONDS of processor time after the signal; its time to the end has ten times that
room for a busy machine. Each signal is timed in the run's processor seconds from the
start of the stage it is meant for, in steps of SECONDS (a sanitizer build works slower).
Any failed check exits 1.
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


def stage_line(line):
    """The name of the stage a line of standard error begins, or None."""
    return line[7:] if line.startswith("vemra: ") and ": " not in line[7:] else None


def stopped(vemra, model, work, sig, after, seconds, stage):
    tmp = tempfile.mkdtemp(dir=work)
    out = os.path.join(tmp, "fan.png")
    run = signalled([vemra, "render", model, "--quality", "standard", "-o", out], dict(os.environ, TMPDIR=tmp), sig,
                    after, stage=stage, busy=True)
    what = f"{os.path.basename(model)}, {sig.name} after {after} processor seconds of its stage"
    if not check(run.status is not None, f"{what}: ended before the signal"):
        return
    stages = [name for name in map(stage_line, run.err.splitlines()) if name]
    check(run.status == 128 + sig, f"{what}: status {run.status}\n{run.err[-2000:]}")
    # What the signal must cut short is the work: the processor time spent after it
    # does not grow with other work on the machine, the time to the end does (by
    # waiting for a processor), so that one has a wide room.
    check(run.cpu < seconds, f"{what}: worked {run.cpu:.2f} processor seconds after the signal (stages {stages})")
    check(run.took < 10 * seconds, f"{what}: ended {run.took:.2f} s after the signal (stages {stages})")
    lines = [l for l in run.err.splitlines() if l.startswith("vemra: interrupted")]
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
    loading = lambda line: stage_line(line) == "Loading Model"
    for sig, after in ((signal.SIGTERM, 0.3), (signal.SIGINT, 0.8), (signal.SIGTERM, 1.3)):
        stopped(vemra, million, work, sig, after * seconds, seconds, loading)
    # A hundred thousand are converted at once (some 0.4 processor seconds): the signals
    # come while it renders, the first three in the shadow map's first step (the rows
    # that start every face, made ahead on several threads: 0.5 to 2 processor seconds
    # from the start on 15 threads), the last after it.
    hundred_thousand = cut(fanout, 5, os.path.join(work, "fanout-1e5.json"))
    started = lambda line: stage_line(line) == "Loading Model"
    for sig, after in ((signal.SIGTERM, 0.8), (signal.SIGINT, 1.3), (signal.SIGTERM, 1.8), (signal.SIGINT, 2.6)):
        stopped(vemra, hundred_thousand, work, sig, after * seconds, seconds, started)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
