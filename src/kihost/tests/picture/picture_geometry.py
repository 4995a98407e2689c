"""Vector arithmetic and the pinhole camera the picture checks share."""

import math


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def unit(a):
    n = math.sqrt(dot(a, a))
    return [x / n for x in a]


def projector(eye, target, up, fov, width, height):
    """World points to pixel positions (x right, y down) of a pinhole camera."""
    f = unit(sub(target, eye))
    r = unit(cross(f, up))
    u = cross(r, f)
    focal = min(width, height) / 2 / math.tan(math.radians(fov) / 2)

    def project(p):
        d = sub(p, eye)
        z = dot(d, f)
        return (width / 2 + focal * dot(d, r) / z, height / 2 - focal * dot(d, u) / z)

    return project
