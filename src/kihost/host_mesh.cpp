// Face meshing: a planar outer loop with holes, projected onto its dominant plane,
// holes bridged into the outer loop, then cut into triangles by ear clipping.
#include <algorithm>
#include <cmath>
#include <limits>

#include "host_model.hpp"

namespace host {
namespace {

struct P2 {
  double x, y;
  int index;  // into the mesh's points
};

double cross(const P2 &o, const P2 &a, const P2 &b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

double signed_area(const std::vector<P2> &loop) {
  double a = 0;
  for (std::size_t i = 0, n = loop.size(); i < n; ++i) {
    const P2 &p = loop[i], &q = loop[(i + 1) % n];
    a += p.x * q.y - q.x * p.y;
  }
  return a * 0.5;
}

bool inside_triangle(const P2 &p, const P2 &a, const P2 &b, const P2 &c) {
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

bool segments_cross(const P2 &a, const P2 &b, const P2 &c, const P2 &d) {
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Joins a hole (clockwise) into the outer loop (counter-clockwise) through a bridge
// from the hole's rightmost point to the nearest outer point that sees it.
void bridge(std::vector<P2> &outer, const std::vector<P2> &hole, const std::vector<std::vector<P2>> &others) {
  std::size_t h = 0;
  for (std::size_t i = 1; i < hole.size(); ++i)
    if (hole[i].x > hole[h].x) h = i;
  const P2 &m = hole[h];
  std::vector<std::size_t> order(outer.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto dist = [&](std::size_t i) { return std::hypot(outer[i].x - m.x, outer[i].y - m.y); };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dist(a) < dist(b); });
  auto clear = [&](const P2 &a, const P2 &b, const std::vector<P2> &loop) {
    for (std::size_t i = 0, n = loop.size(); i < n; ++i)
      if (segments_cross(a, b, loop[i], loop[(i + 1) % n])) return false;
    return true;
  };
  std::size_t pick = order.empty() ? 0 : order[0];
  for (std::size_t i : order) {
    bool ok = clear(outer[i], m, outer) && clear(outer[i], m, hole);
    for (const auto &o : others) ok = ok && clear(outer[i], m, o);
    if (ok) {
      pick = i;
      break;
    }
  }
  std::vector<P2> joined(outer.begin(), outer.begin() + static_cast<long>(pick) + 1);
  for (std::size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(h + k) % hole.size()]);
  joined.push_back(outer[pick]);
  joined.insert(joined.end(), outer.begin() + static_cast<long>(pick) + 1, outer.end());
  outer.swap(joined);
}

}  // namespace

bool mesh_face(const std::vector<std::vector<Vec3>> &loops, Mesh *mesh) {
  mesh->points.clear();
  mesh->uvq.clear();
  mesh->triangles.clear();
  if (loops.empty() || loops[0].size() < 3) return false;
  // Newell's normal of the outer loop.
  Vec3 n{0, 0, 0};
  const auto &outer = loops[0];
  for (std::size_t i = 0; i < outer.size(); ++i) {
    const Vec3 &a = outer[i], &b = outer[(i + 1) % outer.size()];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 0) mesh->normal = {n[0] / len, n[1] / len, n[2] / len};
  // Dominant axis dropped; the 2-D frame keeps the loop's turning sense.
  int axis = 2;
  if (std::fabs(n[0]) >= std::fabs(n[1]) && std::fabs(n[0]) >= std::fabs(n[2])) axis = 0;
  else if (std::fabs(n[1]) >= std::fabs(n[2])) axis = 1;
  const int ax = (axis + 1) % 3, ay = (axis + 2) % 3;
  std::vector<std::vector<P2>> flat;
  for (const auto &loop : loops) {
    std::vector<P2> f;
    for (const Vec3 &p : loop) {
      f.push_back({p[ax], p[ay], static_cast<int>(mesh->points.size())});
      mesh->points.push_back(p);
      mesh->uvq.push_back({p[ax], p[ay], 1});
    }
    if (f.size() >= 3) flat.push_back(std::move(f));
  }
  if (flat.empty()) return false;
  // Clipping runs counter-clockwise in the 2-D frame; a loop turning the other way
  // there gets its triangles turned back, so they face as the face does.
  const bool reversed = signed_area(flat[0]) < 0;
  if (reversed) std::reverse(flat[0].begin(), flat[0].end());
  std::vector<std::vector<P2>> holes(flat.begin() + 1, flat.end());
  for (auto &hole : holes)
    if (signed_area(hole) > 0) std::reverse(hole.begin(), hole.end());
  std::sort(holes.begin(), holes.end(), [](const std::vector<P2> &a, const std::vector<P2> &b) {
    auto mx = [](const std::vector<P2> &l) {
      double m = -std::numeric_limits<double>::infinity();
      for (const P2 &p : l) m = std::max(m, p.x);
      return m;
    };
    return mx(a) > mx(b);
  });
  std::vector<P2> poly = flat[0];
  for (std::size_t i = 0; i < holes.size(); ++i) {
    std::vector<std::vector<P2>> rest(holes.begin() + static_cast<long>(i) + 1, holes.end());
    bridge(poly, holes[i], rest);
  }
  // Ear clipping.
  std::vector<P2> v = poly;
  std::size_t guard = 0;
  while (v.size() > 3 && guard < v.size() * v.size() + 16) {
    ++guard;
    bool cut = false;
    for (std::size_t i = 0, m = v.size(); i < m; ++i) {
      const P2 &a = v[(i + m - 1) % m], &b = v[i], &c = v[(i + 1) % m];
      if (cross(a, b, c) <= 0) continue;  // reflex or flat
      bool empty = true;
      for (std::size_t k = 0; k < m && empty; ++k) {
        const P2 &p = v[k];
        if (p.index == a.index || p.index == b.index || p.index == c.index) continue;
        if ((p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y) || (p.x == c.x && p.y == c.y)) continue;
        if (inside_triangle(p, a, b, c)) empty = false;
      }
      if (!empty) continue;
      mesh->triangles.push_back({a.index, b.index, c.index});
      v.erase(v.begin() + static_cast<long>(i));
      cut = true;
      break;
    }
    if (!cut) {
      // Only flat or overlapping corners remain: drop a flat one, or fan the rest.
      bool dropped = false;
      for (std::size_t i = 0, m = v.size(); i < m && !dropped; ++i)
        if (cross(v[(i + m - 1) % m], v[i], v[(i + 1) % m]) == 0) {
          v.erase(v.begin() + static_cast<long>(i));
          dropped = true;
        }
      if (!dropped) {
        for (std::size_t i = 1; i + 1 < v.size(); ++i) mesh->triangles.push_back({v[0].index, v[i].index, v[i + 1].index});
        v.clear();
      }
    }
  }
  if (v.size() == 3) mesh->triangles.push_back({v[0].index, v[1].index, v[2].index});
  if (reversed)
    for (auto &t : mesh->triangles) std::swap(t[1], t[2]);
  // A lone triangle is given as it is, even without area.
  if (mesh->triangles.empty() && loops.size() == 1 && loops[0].size() == 3) mesh->triangles.push_back({0, 1, 2});
  return !mesh->triangles.empty();
}

}  // namespace host
