// The nearness tests of interpenetration: a pair of primitives or polygons is cut
// only where their boxes meet, every geometric test of the pair measures against one
// tolerance taken from the height of the second primitive, and loops touch where an
// edge of one lies along an edge of the other.

#include <algorithm>
#include <cmath>

#include "go_internal.h"

namespace {

constexpr KtFloat kBoxSlack = 1e-6f;     // boxes this far apart still count as touching
constexpr KtFloat kEpsilonFloor = 1e-5f;  // the tolerance never drops below this
constexpr double kOnLineRelative = 1e-5;  // a foot point this close, relative to size, is on the line

enum BoundsIndex { kXMin, kXMax, kYMin, kYMax, kZMin, kZMax };

}  // namespace

bool go_bounds_overlap(const KtFloat a[6], const KtFloat b[6]) {
  for (int axis = kXMin; axis <= kZMin; axis += 2) {
    if (a[axis] - b[axis + 1] > kBoxSlack || b[axis] - a[axis + 1] > kBoxSlack) return false;
  }
  return true;
}

KtFloat go_eval_geom_epsilon(const KtFloat bounds[6]) {
  const GoVars *v = ks_go_vars();
  const KtFloat scale = v ? v->epsilon_scale.load(std::memory_order_relaxed) : 0.00001f;
  const KtFloat eps = (bounds[kZMax] - bounds[kZMin]) * scale;
  return eps < kEpsilonFloor ? kEpsilonFloor : eps;
}

namespace {

bool close_on_line(double foot, double p) {
  return std::fabs(foot - p) < (std::fabs(foot) + std::fabs(p) + 1) * kOnLineRelative;
}

bool within_span(KtFloat p, KtFloat a, KtFloat b) {
  return p >= std::min(a, b) - kBoxSlack && p <= std::max(a, b) + kBoxSlack;
}

}  // namespace

// The foot of p on the infinite line through a and b, compared per coordinate with
// a tolerance relative to the coordinates' size.
bool go_pt_near_line(const KtPoint &p, const KtPoint &a, const KtPoint &b) {
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
  const double t = ((p.x - double(a.x)) * dx + (p.y - double(a.y)) * dy + (p.z - double(a.z)) * dz) /
                   (dx * dx + dy * dy + dz * dz);
  return close_on_line(a.x + t * dx, p.x) && close_on_line(a.y + t * dy, p.y) && close_on_line(a.z + t * dz, p.z);
}

bool go_point_near_edge(const KtPoint &p, const KtPoint &a, const KtPoint &b) {
  return within_span(p.x, a.x, b.x) && within_span(p.y, a.y, b.y) && within_span(p.z, a.z, b.z);
}
