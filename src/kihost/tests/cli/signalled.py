"""A command line run that a signal is sent to while it works: what the CLI tests share."""
import collections
import os
import resource
import subprocess
import threading
import time

# What became of a signalled run: its status (None when it had ended before the signal),
# its standard error, the seconds from the signal to the end and the processor seconds
# it spent after the signal (all its threads together).
Signalled = collections.namedtuple("Signalled", "status err took cpu")


def processor_seconds(pid):
    """The processor time a running process has used so far, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def wait_for_work(proc, seconds):
    """Waits until the run has used `seconds` more processor time (or has ended)."""
    try:
        until = processor_seconds(proc.pid) + seconds
        while proc.poll() is None and processor_seconds(proc.pid) < until:
            time.sleep(0.01)
    except OSError:
        pass


def signalled(args, env, sig, after, timeout=120, stage=None, busy=False):
    """Runs `args`, sends `sig` `after` seconds later and waits for the end.

    With `stage` (a test of a line of standard error) the seconds count from the first
    line it accepts; with `busy` they are the run's processor seconds, not the clock's.
    Both bring the signal to the step the caller means however slowly a busy machine
    brings the run there. The run is killed when it outlasts `timeout` seconds after the
    signal (or before the stage).
    """
    before = children_seconds()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    reached = threading.Event()

    def read():
        for line in proc.stderr:
            lines.append(line)
            if stage is None or stage(line.rstrip("\n")):
                reached.set()
        reached.set()

    reader = threading.Thread(target=read)
    reader.start()
    if stage is not None:
        reached.wait(timeout)
    if busy:
        wait_for_work(proc, after)
    else:
        time.sleep(after)
    try:
        at_signal = processor_seconds(proc.pid) if proc.poll() is None else None
    except OSError:
        at_signal = None
    if at_signal is None:
        reader.join()
        proc.wait()
        return Signalled(None, "".join(lines), 0.0, 0.0)
    proc.send_signal(sig)
    sent = time.monotonic()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    took = time.monotonic() - sent
    reader.join()
    return Signalled(proc.returncode, "".join(lines), took, children_seconds() - before - at_signal)
