"""A plug-in folder for a picture check: a copy of the built one whose template is made
from a changed template source by the template builder."""

import json
import os
import shutil
import subprocess


def template_root(make_template, source, sesman_data, root, work, label, change):
    """Copies ROOT's plug-in folder into WORK and builds its template from SOURCE passed
    through CHANGE. Answers (folder, None), or (None, the builder's last errors)."""
    mine = os.path.join(work, f"{label}-root-{os.getpid()}")
    folder = os.path.join(mine, "VemraLustrel")
    shutil.rmtree(mine, ignore_errors=True)
    shutil.copytree(os.path.join(root, "VemraLustrel"), folder)
    with open(source) as f:
        changed = change(json.load(f))
    changed_source = os.path.join(work, f"{label}-{os.getpid()}.json")
    with open(changed_source, "w") as f:
        json.dump(changed, f)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    run = subprocess.run([make_template, changed_source, sesman_data, os.path.join(folder, "VemraLustrel.ksa")],
                         capture_output=True, text=True, timeout=300, env=env)
    os.remove(changed_source)
    if run.returncode != 0:
        return None, run.stderr[-2000:]
    return mine, None


def without_sky(node):
    """The template source with every "Sky" light taken out."""
    if isinstance(node, dict):
        return {k: without_sky(v) for k, v in node.items()}
    if isinstance(node, list):
        return [without_sky(n) for n in node
                if not (isinstance(n, dict) and n.get("class") == "light" and n.get("name") == "Sky")]
    return node
