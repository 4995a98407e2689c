// A face's mesh kept lean: its points and texture coordinates are read from the face's
// loops where they are those, so that each point is held once.
#include "host_model.hpp"

#include <cmath>

namespace host {
namespace {

// The two axes of the plane across the normal's largest component, in turn.
void plane_axes(const Vec3 &n, int *ax, int *ay) {
  int axis = 2;
  if (std::fabs(n[0]) >= std::fabs(n[1]) && std::fabs(n[0]) >= std::fabs(n[2])) axis = 0;
  else if (std::fabs(n[1]) >= std::fabs(n[2])) axis = 1;
  *ax = (axis + 1) % 3;
  *ay = (axis + 2) % 3;
}

const Vec3 &loop_point(const Face &f, std::size_t i) {
  for (const auto &loop : f.loops) {
    if (i < loop.size()) return loop[i];
    i -= loop.size();
  }
  return f.loops.back().back();  // not reached for an index below the count
}

}  // namespace

void keep_mesh_lean(Face *face) {
  Mesh &m = face->mesh;
  std::size_t n = 0;
  for (const auto &loop : face->loops) n += loop.size();
  if (m.points.size() != n || m.uvq.size() != n) return;
  std::size_t i = 0;
  for (const auto &loop : face->loops)
    for (const Vec3 &p : loop)
      if (m.points[i++] != p) return;
  std::vector<Vec3>().swap(m.points);
  int ax = 0, ay = 0;
  plane_axes(m.normal, &ax, &ay);
  i = 0;
  for (const auto &loop : face->loops)
    for (const Vec3 &p : loop)
      if (m.uvq[i++] != Vec3{p[ax], p[ay], 1}) return;
  std::vector<Vec3>().swap(m.uvq);
}

std::size_t mesh_point_count(const Face &face) {
  if (!face.mesh.points.empty()) return face.mesh.points.size();
  std::size_t n = 0;
  for (const auto &loop : face.loops) n += loop.size();
  return n;
}

Vec3 mesh_point(const Face &face, std::size_t i) {
  return face.mesh.points.empty() ? loop_point(face, i) : face.mesh.points[i];
}

Vec3 mesh_uvq(const Face &face, std::size_t i) {
  if (!face.mesh.uvq.empty()) return face.mesh.uvq[i];
  const Vec3 &p = mesh_point(face, i);
  int ax = 0, ay = 0;
  plane_axes(face.mesh.normal, &ax, &ay);
  return {p[ax], p[ay], 1};
}

}  // namespace host
