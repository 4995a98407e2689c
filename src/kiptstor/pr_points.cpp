// Points and spheres of influence: the tests every stored item answers.

#include <cmath>

#include "ki_point_object.hpp"

namespace {
constexpr KtFloat kFar = 1e20f;
}

// The output starts at 1e20, so each early return leaves it there. A negative d fails on the first
// axis, though d * d alone would be positive.
bool KcPointObject::Near(const KtFloat *p, KtFloat d, KtFloat *squared) const {
  if (squared) *squared = kFar;
  if (!p) return false;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(p[k] - position[k]) > d) return false;
  const KtFloat s = SqDistance(p);
  if (s > d * d) return false;
  if (squared) *squared = s;
  return true;
}

KtFloat KcPointObject::SqDistance(const KtFloat *p) const {
  const KtFloat x = p[0] - position[0], y = p[1] - position[1], z = p[2] - position[2];
  return x * x + y * y + z * z;
}

// Comparing squares avoids a root: radius 2 admits squared distances up to 4.
bool KcSphereObject::Contains(const KtFloat *p) const {
  const KtFloat r = Radius();
  return r * r >= SqDistance(p);
}
