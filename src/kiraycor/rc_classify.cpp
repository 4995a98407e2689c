// The classification tests of the octree: which polygons belong to a box (the box
// test), whether a point of a polygon's plane lies inside it (the point test), the
// class of a polygon and the vertices a record's tests read.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "rc_classify.hpp"

namespace rc {

namespace {

// Absolute slack shared by the plane, edge and crossing tests. It does not scale with the box, and
// borderline cases count as touching.
constexpr KtDouble kTiny = 1e-6;

template <typename T> T *at(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

// One bit per face the point lies beyond. The comparisons are strict, so 0 means inside or exactly
// on the box.
KtNat32 outcode(const KtFloat *p, const KtFloat box[6]) {
  KtNat32 o = 0;
  if (p[0] < box[0]) o |= 1;
  if (p[0] > box[1]) o |= 2;
  if (p[1] < box[2]) o |= 4;
  if (p[1] > box[3]) o |= 8;
  if (p[2] < box[4]) o |= 16;
  if (p[2] > box[5]) o |= 32;
  return o;
}

// Whether the line through the segment passes the box's rectangle in each of the
// three axis projections.
bool edge_meets_box(const KtFloat *v0, const KtFloat *v1, const KtFloat box[6]) {
  static constexpr KtNat32 kPlanes[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  for (const auto &pl : kPlanes) {
    const KtNat32 a = pl[0], b = pl[1];
    const KtDouble da = KtDouble(v1[a]) - v0[a], db = KtDouble(v1[b]) - v0[b];
    KtDouble lo = 0, hi = 0;
    bool first = true;
    for (KtNat32 i = 0; i < 4; ++i) {
      // Bit 0 of i picks the low or high bound on a, bit 1 on b: i = 2 is low a, high b.
      const KtDouble pa = box[2 * a + (i & 1u)], pb = box[2 * b + (i >> 1)];
      const KtDouble f = (pa - v0[a]) * db - (pb - v0[b]) * da;
      if (first) {
        lo = hi = f;
        first = false;
      } else {
        lo = f < lo ? f : lo;
        hi = f > hi ? f : hi;
      }
    }
    // Corners strictly on one side of the line separate it from the rectangle. A segment that
    // projects to a point gives 0 at all four corners, so the other projections decide.
    if (!(lo < kTiny && hi > -kTiny)) return false;
  }
  return true;
}

// Doubles from 16, so 17 vertices give 32. The ring pointer and capacity change only after the
// allocation succeeds.
bool grow_ring(Context &c, KtNat32 vertices) {
  if (vertices <= c.ring_capacity) return true;
  KtNat32 capacity = c.ring_capacity ? c.ring_capacity : 16;
  while (capacity < vertices) {
    if (capacity > 0x0FFFFFFFu) return false;
    capacity *= 2;
  }
  if (static_cast<std::uint64_t>(capacity) * 3 * sizeof(KtFloat) > 0xFFFFFFFFu) return false;
  void *grown = KiReallocate(c.ring, capacity * 3 * static_cast<KtNat32>(sizeof(KtFloat)));
  if (!grown) return false;
  c.ring = static_cast<KtFloat *>(grown);
  c.ring_capacity = capacity;
  return true;
}

}  // namespace

// The class names the normal's largest component: 1 for z, 2 for y, 3 for x, plus 4 when not a
// triangle. A quad with normal (0.1, -0.9, 0.2) gets 6.
KtNat32 polygon_class(const KtFloat n[3], KtNat32 vertices) {
  const KtFloat ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  KtNat32 cls;
  if (ax < ay)
    cls = ay < az ? 1 : 2;
  else
    cls = ax < az ? 1 : 3;
  return vertices == 3 ? cls : cls + 4;
}

// The offsets are cached for one contents block at a time, so this must run before they are read
// for another primitive.
void refresh_layout(Context &c, KtContents *contents) {
  if (c.layout.contents == contents) return;
  c.layout.contents = contents;
  c.layout.plane = KiContentsFindOffset(contents, KI_POLY_PROPERTY_PLANE);
  c.layout.vrefs = KiContentsFindOffset(contents, KI_POLY_PROPERTY_VREFS);
  c.layout.vrefsclip = KiContentsFindOffset(contents, KI_POLY_PROPERTY_VREFSCLIP);
  c.layout.world = KiContentsFindOffset(contents, KI_VERT_PROPERTY_WORLD);
  c.layout.screen = KiContentsFindOffset(contents, KI_VERT_PROPERTY_SCREEN);
}

KtPrim *owner_of(Context &c, KtNat32 index) {
  const HotRecord &h = hot(c, index);
  if (!h.in_part) return c.prims[h.prim].primitive;
  const Shared &s = *c.shared;
  KtNat32 lo = 0, hi = __atomic_load_n(&s.part_count, __ATOMIC_ACQUIRE);
  const PartRun *const *chunks = s.parts;
  // Finds the last run starting at or before the index, so runs must be sorted by first. With
  // firsts 0, 100, 250 and index 120, lo ends at 2 and entry 1 answers.
  while (lo < hi) {
    const KtNat32 mid = lo + (hi - lo) / 2;
    if (index < chunks[mid >> kPartShift][mid & (kPartChunk - 1)].first) hi = mid;
    else lo = mid + 1;
  }
  return lo == 0 ? nullptr : chunks[(lo - 1) >> kPartShift][(lo - 1) & (kPartChunk - 1)].part;
}

// A longer ring is copied into the context's single buffer, so the result lasts only until the
// next such call. On null the count may still be non-zero: test the pointer first.
const KtFloat *vertices_of(Context &c, KtNat32 index, KtNat32 *count) {
  HotRecord &h = hot(c, index);
  ColdRecord &k = cold(c, index);
  *count = h.vertices;
  if (h.vertices <= 3) return h.v;
  // A longer ring is read from the polygon.
  KtPrim *owner = owner_of(c, index);
  if (!owner) return nullptr;
  refresh_layout(c, owner->contents);
  if (c.layout.vrefs < 0 || c.layout.world < 0 || !grow_ring(c, h.vertices)) return nullptr;
  auto *first = *at<KtVertexReference *>(k.polygon, c.layout.vrefs);
  KtVertexReference *node = first;
  KtNat32 n = 0;
  do {
    // Ends on an open list, and keeps the copy within the h.vertices slots reserved above.
    if (!node || n == h.vertices) break;
    if (node->datum) {
      std::memcpy(c.ring + 3 * n, at<KtFloat>(node->datum, c.layout.world), 3 * sizeof(KtFloat));
      ++n;
    }
    node = node->next;
  } while (node != first);
  *count = n;
  return n ? c.ring : nullptr;
}

bool record_bounds(Context &c, KtNat32 index, KtFloat box[6]) {
  HotRecord &h = hot(c, index);
  const KtFloat *p = h.v;
  KtNat32 n = h.vertices;
  if (n > 3) p = vertices_of(c, index, &n);
  if (!p || n == 0) return false;
  box[0] = box[1] = p[0];
  box[2] = box[3] = p[1];
  box[4] = box[5] = p[2];
  for (KtNat32 i = 1; i < n; ++i)
    for (KtNat32 a = 0; a < 3; ++a) {
      const KtFloat x = p[3 * i + a];
      if (x < box[2 * a]) box[2 * a] = x;
      if (x > box[2 * a + 1]) box[2 * a + 1] = x;
    }
  return true;
}

// Answers 2 when the polygon misses the box, 3 when a vertex or edge meets it, and 1 when the box
// cuts its interior or the test point is borderline on an edge.
KtInt32 box_classify(Context &c, KtNat32 code, const KtFloat box[6]) {
  const KtNat32 index = code >> 3, cls = code & kClassMask;
  const HotRecord &h = hot(c, index);
  const KtFloat *n = h.plane;
  // 1. The plane against the box's extreme corners.
  KtFloat cmin[3], cmax[3];
  for (KtNat32 a = 0; a < 3; ++a) {
    // Picks by the normal's signs the corners with the lowest and highest plane value: for (1, -1,
    // 0) the lowest is at minimum x, maximum y.
    const bool positive = n[a] >= 0;
    cmin[a] = positive ? box[2 * a] : box[2 * a + 1];
    cmax[a] = positive ? box[2 * a + 1] : box[2 * a];
  }
  const KtDouble vmin = KtDouble(n[0]) * cmin[0] + KtDouble(n[1]) * cmin[1] + KtDouble(n[2]) * cmin[2] + n[3];
  const KtDouble vmax = KtDouble(n[0]) * cmax[0] + KtDouble(n[1]) * cmax[1] + KtDouble(n[2]) * cmax[2] + n[3];
  if (vmax < -kTiny || vmin > kTiny) return 2;
  // 2. Outcodes of the vertices.
  KtNat32 count = 0;
  const KtFloat *p = vertices_of(c, index, &count);
  if (!p || count == 0) return 2;
  KtNat32 codes_small[16];
  KtNat32 all = 0x3Fu;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 o = outcode(p + 3 * i, box);
    if (o == 0) return 3;
    if (i < 16) codes_small[i] = o;
    all &= o;
  }
  if (all) return 2;
  // 3. The test point: where the diagonal between the extreme corners crosses the plane.
  const KtDouble t = vmax != vmin ? -vmin / (vmax - vmin) : 0.5;
  KtDouble test[3];
  for (KtNat32 a = 0; a < 3; ++a) test[a] = cmin[a] + t * (KtDouble(cmax[a]) - cmin[a]);
  const Axes ax = axes_of(cls);
  const KtDouble u0 = test[ax.u], v0 = test[ax.v];
  // 4. The edges.
  KtNat32 above = 0, below = 0;
  // If no edge meets the box, its cross-section with the plane is wholly inside or outside the
  // polygon, so one point decides by the parity of edges crossed.
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 j = i + 1 == count ? 0 : i + 1;
    const KtFloat *a = p + 3 * i, *b = p + 3 * j;
    const KtNat32 oa = i < 16 ? codes_small[i] : outcode(a, box), ob = j < 16 ? codes_small[j] : outcode(b, box);
    // Ends beyond a common face cannot reach the box. Ruling them out first matters because
    // edge_meets_box tests the infinite line.
    if ((oa & ob) == 0 && oa != ob && edge_meets_box(a, b, box)) return 3;
    const KtDouble au = a[ax.u], av = a[ax.v], bu = b[ax.u], bv = b[ax.v];
    const bool a_left = au < u0, b_left = bu < u0;
    // A vertex exactly at u0 counts as right, so a crossing there is not counted for both its
    // edges.
    if (a_left == b_left) continue;
    const bool a_level = std::fabs(av - v0) <= kTiny, b_level = std::fabs(bv - v0) <= kTiny;
    if (a_level && b_level) return 1;
    if (av > v0 + kTiny && bv > v0 + kTiny) {
      ++above;
    } else if (av < v0 - kTiny && bv < v0 - kTiny) {
      ++below;
    } else {
      const KtDouble lu = a_left ? au : bu, lv = a_left ? av : bv, ru = a_left ? bu : au, rv = a_left ? bv : av;
      // Positive when the edge passes above the point: from (0, 0) to (2, 4) with the point at (1,
      // 1), e = 4 - 2 = 2.
      const KtDouble e = (rv - lv) * (u0 - lu) - (v0 - lv) * (ru - lu);
      if (std::fabs(e) <= kTiny) return 1;
      if (e > 0)
        ++above;
      else
        ++below;
    }
  }
  // 5.
  return ((above | below) & 1u) ? 1 : 2;
}

// Works in the class's two projected axes, so the point must already lie in the polygon's plane.
// Unreadable vertices answer 0.
KtInt32 point_interior(Context &c, KtNat32 code, const KtFloat point[3]) {
  const KtNat32 index = code >> 3;
  const Axes ax = axes_of(code & kClassMask);
  KtNat32 n = 0;
  const KtFloat *p = hot(c, index).v;
  n = hot(c, index).vertices;
  if (n > 3) p = vertices_of(c, index, &n);
  if (!p || n == 0) return 0;
  return crossings_inside(p, n, ax, point[ax.u], point[ax.v], c.tolerance) ? 1 : 0;
}

}  // namespace rc
