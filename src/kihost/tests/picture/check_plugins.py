#!/usr/bin/env python3
"""Renders the bundled room with an empty plug-ins folder and with a native test
plug-in in it, and checks that the pictures are the same and that the plug-in was
found and recorded.

    check_plugins.py VEMRA ROOT MODEL BUNDLE WORKDIR

Each render runs on a copy of ROOT's plug-in folder (VEMRA_ROOT points the command
line at it) whose session data holds a "plugins" folder: empty in the first, holding
BUNDLE in the second. Both starts write "config.kpm"; the second's lists the bundle. Any failed check exits 1.
"""
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageChops

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def root_with_plugins(root, work, label, bundle):
    mine = os.path.join(work, f"plugins-{label}-{os.getpid()}")
    shutil.rmtree(mine, ignore_errors=True)
    shutil.copytree(os.path.join(root, "VemraLustrel"), os.path.join(mine, "VemraLustrel"))
    plugins = os.path.join(mine, "VemraLustrel", "plugins")
    os.makedirs(plugins, exist_ok=True)
    os.chmod(plugins, 0o755)
    if bundle:
        target = os.path.join(plugins, os.path.basename(bundle))
        shutil.copyfile(bundle, target)
        os.chmod(target, 0o755)
    return mine, plugins


def render(vemra, model, root, out):
    env = dict(os.environ, VEMRA_ROOT=root)
    run = subprocess.run([vemra, "render", model, "--quality", "standard", "--threads", "2", "-o", out],
                         capture_output=True, text=True, timeout=600, env=env)
    if not check(run.returncode == 0 and os.path.exists(out), f"{out}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    return Image.open(out).convert("RGB")


def main():
    vemra, root, model, bundle, work = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    empty_root, empty_plugins = root_with_plugins(root, work, "empty", None)
    test_root, test_plugins = root_with_plugins(root, work, "bundle", bundle)
    plain = render(vemra, model, empty_root, os.path.join(work, f"room-no-plugins-{os.getpid()}.png"))
    with_plugin = render(vemra, model, test_root, os.path.join(work, f"room-test-plugin-{os.getpid()}.png"))
    if plain and with_plugin:
        check(plain.size == with_plugin.size and ImageChops.difference(plain, with_plugin).getbbox() is None,
              "the test plug-in changes the picture")
    # The configuration is an archive (compressed): the one that lists the plug-in is
    # not the empty list's.
    config, empty_config = os.path.join(test_plugins, "config.kpm"), os.path.join(empty_plugins, "config.kpm")
    if check(os.path.exists(config) and os.path.exists(empty_config), "no config.kpm after a start"):
        with open(config, "rb") as f, open(empty_config, "rb") as g:
            listed, empty = f.read(), g.read()
        check(len(listed) > len(empty), f"config.kpm lists nothing: {len(listed)} bytes against {len(empty)}")
    check(not os.path.exists(os.path.join(test_plugins, "config.kpm.new")), "a new configuration was left behind")
    for mine in (empty_root, test_root):
        shutil.rmtree(mine, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
