"""The render of a model through the command line, as the picture checks run it."""
import json
import subprocess

from PIL import Image


def render(vemra, model, out, check, size, quality="standard"):
    """The picture vemra writes of the model, in RGB; None when it writes none. Its
    status and a picture of another size than size fail through check."""
    args = [vemra, "render", model, "--quality", quality, "-o", out]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, f"{' '.join(args[1:])}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    picture = Image.open(out).convert("RGB")
    check(picture.size == size, f"{model}: picture of {picture.size}")
    return picture


def render_empty(vemra, eye, target, out, check, size, quality="standard"):
    """A camera's picture of a model that shows no face (its one face is hidden: a model
    without faces is refused): the background alone, against which a picture through the
    same camera shows its model where it differs."""
    hidden = {"outer": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "visible": False}
    model = {"layers": [{"name": "Layer0"}], "entities": {"faces": [hidden]},
             "camera": {"eye": eye, "target": target, "up": [0, 0, 1], "fov": 35}, "view": list(size)}
    with open(out + ".json", "w") as f:
        json.dump(model, f)
    return render(vemra, out + ".json", out, check, size, quality)
