// The area of a polygon: its corners projected on its normal (the plane's, or the
// Newell normal of the corners when the contents hold no plane).

#include <cmath>
#include <cstring>

#include "go_internal.h"
#include "kimemman.h"

namespace {

// The answer when no area can be found. Real areas pass through fabs, so a degenerate polygon's 0
// stays distinct from it.
constexpr KtFloat kNoArea = -1.0f;

}  // namespace

// Sums the cross products of neighbouring corners, dots the sum with the normal and halves it. For
// the unit square in the xy plane the sum is (0, 0, 2), giving 1.
KI_API KtFloat KiPolygonEvaluateArea(KtPrim *prim, KtPolygon *poly) {
  if (!prim || !poly) return kNoArea;
  KtContents *c = KiPrimitiveGetContents(prim);
  const KtInt32 vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  const KtInt32 world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  const KtInt32 plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
  if (vrefs < 0 || world < 0) return kNoArea;
  KtVertexReference *ring;
  std::memcpy(&ring, reinterpret_cast<const char *>(poly) + vrefs, sizeof ring);
  if (!ring) return kNoArea;
  // Counted in size_t: a polygon may have any number of corners.
  size_t n = 0;
  for (KtVertexReference *r = ring; r;) {
    ++n;
    r = r->next;
    // A ring ends on its return to the start, an open chain at null; the copy loop relies on this
    // count for both.
    if (r == ring) break;
  }
  const size_t bytes = n * 3 * sizeof(double);
  // KiAllocate takes a 32-bit size; at 24 bytes a corner the limit is 178956970 corners.
  if (bytes > 0xFFFFFFFFu) return kNoArea;
  auto *p = static_cast<double *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!p) return kNoArea;
  size_t i = 0;
  for (KtVertexReference *r = ring; i < n; r = r->next, ++i) {
    const auto *at = reinterpret_cast<const KtFloat *>(static_cast<const char *>(r->datum) + world);
    for (int k = 0; k < 3; ++k) p[3 * i + k] = at[k];
  }
  double normal[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
  // Starting a at the last corner includes the closing edge.
  for (size_t b = 0, a = n - 1; b < n; a = b++) {
    const double *pj = p + 3 * a, *pi = p + 3 * b;
    normal[0] += (pj[1] - pi[1]) * (pj[2] + pi[2]);
    normal[1] += (pj[2] - pi[2]) * (pj[0] + pi[0]);
    normal[2] += (pj[0] - pi[0]) * (pj[1] + pi[1]);
    sum[0] += pj[1] * pi[2] - pj[2] * pi[1];
    sum[1] += pj[2] * pi[0] - pj[0] * pi[2];
    sum[2] += pj[0] * pi[1] - pj[1] * pi[0];
  }
  KiDeallocate(p);
  if (plane >= 0) {
    const auto *pl = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(poly) + plane);
    // Used at its stored length, so the plane's normal must be a unit vector.
    for (int k = 0; k < 3; ++k) normal[k] = pl[k];
  } else {
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // A zero normal stays zero and yields area 0 without a division.
    if (length > 0)
      for (double &v : normal) v /= length;
  }
  return static_cast<KtFloat>(std::fabs(normal[0] * sum[0] + normal[1] * sum[1] + normal[2] * sum[2]) / 2);
}
