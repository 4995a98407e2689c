"""A command line run that a signal is sent to while it works: what the CLI tests share."""
import subprocess
import time


def signalled(args, env, sig, after, timeout=120):
    """Runs `args`, sends `sig` `after` seconds later and waits for the end.

    Answers (status, standard error, seconds from the signal to the end); the status
    is None when the run had ended before the signal, and the run is killed when it
    outlasts `timeout` seconds after it.
    """
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(after)
    if proc.poll() is not None:
        _, err = proc.communicate()
        return None, err, 0.0
    proc.send_signal(sig)
    sent = time.monotonic()
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
    return proc.returncode, err, time.monotonic() - sent
