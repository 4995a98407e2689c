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


def gamma_of(picture):
    """The gamma a picture is encoded for display with, from its PNG gAMA chunk (whose
    file gamma is the encoding's exponent); 1 when it names none."""
    g = picture.info.get("gamma")
    return 1.0 / g if g else 1.0


def linear(c, gamma):
    """A display byte of a picture encoded with `gamma` as the linear value it encodes,
    on the same 0-255 scale."""
    return 255.0 * (c / 255.0) ** gamma
