"""The render of a model through the command line, as the picture checks run it."""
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
