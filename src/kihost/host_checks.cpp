// Checks of a host model: what both readers refuse once a model is read (coordinates
// and a camera the renderer cannot hold), whether a face of the model lies in the
// view, which a picture of one colour everywhere then contradicts, and how large what
// it shows is.
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

#include "host_model.hpp"

namespace host {
namespace {

using M = Matrix;

Vec3 apply(const M &t, const Vec3 &p) {
  return {t[0] * p[0] + t[4] * p[1] + t[8] * p[2] + t[12], t[1] * p[0] + t[5] * p[1] + t[9] * p[2] + t[13],
          t[2] * p[0] + t[6] * p[1] + t[10] * p[2] + t[14]};
}
M times(const M &a, const M &b) {  // b applied first
  M r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * c + k];
      r[4 * c + row] = s;
    }
  return r;
}
Vec3 minus(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3 &a, const Vec3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3 &a) { return std::sqrt(dot(a, a)); }
Vec3 scaled(const Vec3 &a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// The camera's direction, eye to target; none (zero) when the two are one point as
// given or as the renderer's 4-byte floats hold them.
Vec3 view_direction(const Camera &c) {
  const Vec3 f = minus(c.target, c.eye);
  bool apart = false;
  for (int k = 0; k < 3; ++k) apart = apart || static_cast<float>(c.eye[k]) != static_cast<float>(c.target[k]);
  return apart && length(f) >= 1e-7 ? scaled(f, 1 / length(f)) : Vec3{0, 0, 0};
}

// Whether an up gives the view (a unit direction) no up of its own: along it, or too
// short to tell, where the pinhole view puts an up of its own in its place.
bool up_along(const Vec3 &up, const Vec3 &view) { return length(cross(up, view)) < 0.001; }

// A value the renderer holds: finite and within the range of its 4-byte floats.
const char *out_of_range(double v) {
  if (coordinate_held(v)) return nullptr;
  return std::isfinite(v) ? "expected coordinates of at most 3.4e38" : "expected finite coordinates";
}

void check_entities(const Entities &e, const std::string &where, const std::function<void(const std::string &, const char *)> &refuse) {
  for (std::size_t f = 0; f < e.faces.size(); ++f)
    for (std::size_t l = 0; l < e.faces[f].loops.size(); ++l)
      for (std::size_t v = 0; v < e.faces[f].loops[l].size(); ++v)
        for (double c : e.faces[f].loops[l][v])
          if (const char *what = out_of_range(c)) {
            const std::string loop = l == 0 ? ".outer[" : ".holes[" + std::to_string(l - 1) + "][";
            refuse(where + ".faces[" + std::to_string(f) + "]" + loop + std::to_string(v) + "]", what);
          }
  for (std::size_t g = 0; g < e.groups.size(); ++g)
    check_entities(*e.groups[g].entities, where + ".groups[" + std::to_string(g) + "].entities", refuse);
}

// Calls `at` with the world position of each corner of the faces and images the model
// shows (on a visible layer, in visible groups and instances) until it answers true;
// answers whether it did. `stop`, when given, is asked on the way; once it answers
// true the walk ends, answering false.
bool any_shown_point(const Model &m, const std::function<bool(const Vec3 &)> &at, bool (*stop)() = nullptr) {
  auto shown = [&](const Element &e) {
    return e.visible && (e.layer < 0 || e.layer >= static_cast<int>(m.layers.size()) || m.layers[e.layer].visible);
  };
  // A model whose points all answer false is walked whole, every instance of every
  // definition: the stop is asked once every kStopEvery faces and composites.
  constexpr unsigned kStopEvery = 1024;
  unsigned steps = 0;
  bool stopped = false;
  auto stopping = [&] {
    if (stop && ++steps % kStopEvery == 0 && stop()) stopped = true;
    return stopped;
  };
  std::function<bool(const Entities &, const M &)> walk = [&](const Entities &e, const M &t) {
    for (const Face &face : e.faces) {
      if (stopping()) return false;
      if (shown(face))
        for (const auto &loop : face.loops)
          for (const Vec3 &p : loop)
            if (at(apply(t, p))) return true;
    }
    for (const Image &image : e.images) {
      if (!shown(image)) continue;
      const M it = times(t, image.transform);
      for (const Vec3 &p : {Vec3{0, 0, 0}, Vec3{image.width, 0, 0}, Vec3{image.width, image.height, 0}, Vec3{0, image.height, 0}})
        if (at(apply(it, p))) return true;
    }
    for (const Group &g : e.groups) {
      if (stopping()) return false;
      if (shown(g) && walk(*g.entities, times(t, g.transform))) return true;
    }
    for (const Instance &i : e.instances) {
      if (stopping()) return false;
      if (shown(i) && walk(m.definitions[i.definition].entities, times(t, i.transform))) return true;
    }
    return false;
  };
  return walk(m.entities, kIdentity) && !stopped;
}

}  // namespace

void check_model(const Model &m, const std::string &file, bool faces_held) {
  auto refuse = [&](const std::string &where, const char *what) {
    throw ModelError("model file: " + (file.empty() ? "" : file + ": ") + where + ": " + what);
  };
  if (!faces_held) {
    check_entities(m.entities, "entities", refuse);
    for (std::size_t d = 0; d < m.definitions.size(); ++d)
      check_entities(m.definitions[d].entities, "definitions[" + std::to_string(d) + "].entities", refuse);
  }
  const Camera &c = m.camera;
  for (const auto &[name, v] : {std::pair{"camera.eye", c.eye}, {"camera.target", c.target}, {"camera.up", c.up}})
    for (double x : v)
      if (const char *what = out_of_range(x)) refuse(name, what);
  if (!c.parallel && !(c.fov > 0 && c.fov < 180)) refuse("camera.fov", "expected an angle above 0 and below 180 degrees");
  // The renderer would look along a direction, or up along one, of its own choosing:
  // a picture the model did not ask for.
  const Vec3 view = view_direction(c);
  if (length(view) == 0) refuse("camera", "the eye and the target are one point, so the camera looks nowhere");
  if (up_along(c.up, view)) refuse("camera.up", "lies along the view from the eye to the target, so the picture has no up");
}

bool faces_in_view(const Model &m, bool (*stop)()) {
  const Camera &c = m.camera;
  const double w = m.viewWidth, h = m.viewHeight;
  const Vec3 f = view_direction(c);
  const bool aimed = length(f) > 0;  // without a direction every face counts as in view
  Vec3 r{1, 0, 0}, u{0, 0, 1};
  if (aimed) {
    Vec3 up = c.up;
    // An up along the view is replaced as the pinhole view replaces it.
    if (up_along(up, f)) up = std::fabs(f[0]) >= 1e-7 || std::fabs(f[1]) >= 1e-7 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
    r = cross(f, up);
    r = scaled(r, 1 / length(r));
    u = cross(r, f);
  }
  const double shorter = std::fmin(w, h);
  // The picture position of a world point, false when behind the eye: the view's
  // angle (or, parallel, its height) spans the picture's shorter side; with the
  // image-plane flag the host view's OpenGL projection (the angle spans the height).
  auto project = [&](const Vec3 &p, double *x, double *y) {
    const Vec3 d = minus(p, c.eye);
    const double z = dot(d, f), a = dot(d, r), b = dot(d, u);
    if (!(z > 0)) return false;
    if (c.parallel) {
      *x = w / 2 + a * shorter / c.height;
      *y = h / 2 - b * shorter / c.height;
    } else if (c.imagePlane) {
      const double g = 1 / std::tan(c.fov * M_PI / 360);
      *x = w / 2 * (1 + g * (h / w) / c.scale * a / z - c.offsetX / c.scale);
      *y = h / 2 * (1 - g / c.scale * b / z + c.offsetY / c.scale);
    } else {
      const double s = shorter / 2 / std::tan(c.fov * M_PI / 360);
      *x = w / 2 + s * a / z;
      *y = h / 2 - s * b / z;
    }
    return true;
  };
  return any_shown_point(m, [&](const Vec3 &p) {
    double x, y;
    return !aimed || (project(p, &x, &y) && x >= 1 && x <= w - 1 && y >= 1 && y <= h - 1);
  }, stop);
}

double model_extent(const Model &m, bool (*stop)()) {
  Vec3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  any_shown_point(m, [&](const Vec3 &p) {
    for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], p[k]), hi[k] = std::fmax(hi[k], p[k]);
    return false;
  }, stop);
  if (!(lo[0] <= hi[0])) return 0;
  const double d = length(minus(hi, lo));
  return std::isfinite(d) ? d : 0;
}

}  // namespace host
