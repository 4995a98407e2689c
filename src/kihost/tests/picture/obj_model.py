"""OBJ files as the picture checks read them, on their own: the file's +Y up stands on
the host's +Z, (x, y, z) at (x, -z, y), and the importer's camera looks at the bounds."""
import math
from collections import namedtuple

from picture_geometry import cross, dot, projector, unit


def read_obj(path):
    """Points (turned to the host's Z up), texture coordinates and faces: lists of
    (point index, texture index or -1) with the face's material name."""
    points, uvs, faces, material = [], [], [], None
    with open(path, encoding="latin-1") as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "v":
                x, y, z = (float(c) for c in w[1:4])
                points.append([x, -z, y])
            elif w[0] == "vt":
                uvs.append([float(c) for c in w[1:3]])
            elif w[0] == "usemtl":
                material = w[1]
            elif w[0] == "f":
                corners = []
                for c in w[1:]:
                    parts = c.split("/")
                    corners.append((int(parts[0]) - 1, int(parts[1]) - 1 if len(parts) > 1 and parts[1] else -1))
                faces.append((corners, material))
    return points, uvs, faces


def importer_camera(points, width, height, fov=35):
    """The OBJ importer's view: the bounds' centre seen from the front right, above
    (along 1.2, -2, 0.9), as close as keeps every corner of the bounds within the middle
    nine tenths of the picture, whose shorter side the angle spans."""
    lo = [min(p[k] for p in points) for k in range(3)]
    hi = [max(p[k] for p in points) for k in range(3)]
    c = [(lo[k] + hi[k]) / 2 for k in range(3)]
    size = max(max(hi[k] - lo[k] for k in range(3)), 1e-3)
    towards_eye = unit([1.2, -2.0, 0.9])
    forward = [-x for x in towards_eye]
    right = unit(cross(forward, [0, 0, 1]))
    upward = cross(right, forward)
    spread = math.tan(math.radians(fov) / 2) * 0.9
    across, along = spread * max(1.0, width / height), spread * max(1.0, height / width)
    distance = 0.1 * size
    for k in range(8):
        q = [(hi if k >> a & 1 else lo)[a] - c[a] for a in range(3)]
        ahead = dot(q, towards_eye)
        distance = max(distance, ahead + 0.1 * size, ahead + abs(dot(q, right)) / across,
                       ahead + abs(dot(q, upward)) / along)
    return [c[a] + distance * towards_eye[a] for a in range(3)], c


View = namedtuple("View", "points uvs faces eye target project")


def importer_view(path, width, height):
    """The file read as above with the importer's camera over it: a pinhole whose 35
    degrees span the picture's shorter side, projecting points to pixel positions."""
    points, uvs, faces = read_obj(path)
    eye, target = importer_camera(points, width, height)
    return View(points, uvs, faces, eye, target, projector(eye, target, [0, 0, 1], 35, width, height))
