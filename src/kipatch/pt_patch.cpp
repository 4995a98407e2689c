// The header every patch record starts with, the tests on its control-point grid
// that decide the surface flags and the box, the homogeneous grid evaluators read
// (cached once per thread, keyed on the record's address and generation so that a
// record handed out again by a free list never meets a stale grid), the stream and
// archive ("Patch") forms of the header, and its debug print.

#include <atomic>
#include <cstring>

#include "kimemman.h"
#include "kiobject.h"
#include "pt_internal.h"

namespace {

using namespace pt;

// The projected point of a grid entry; false when a rational one has no valid weight.
bool projected(const KtDouble *p, bool rational, KtDouble out[3]) {
  if (!rational) {
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    return true;
  }
  // The weight is tested before the division. Callers read a false result as a failed test, except
  // bound, which skips the point.
  if (!valid_weight(p[3])) return false;
  // Rational entries are stored already multiplied by their weight, so (2, 4, 6, 2) stands for the
  // position (1, 2, 3).
  out[0] = p[0] / p[3], out[1] = p[1] / p[3], out[2] = p[2] / p[3];
  return true;
}

// Points lie row by row with u running fastest. With nu = 4, the point i = 1, j = 2 is entry 2 * 4
// + 1 = 9, which starts at double 27 in a plain grid and at double 36 in a rational one.
const KtDouble *at(const KtDouble *grid, bool rational, KtNat32 nu, KtNat32 i, KtNat32 j) {
  return grid + (std::size_t(j) * nu + i) * (rational ? 4 : 3);
}

// Positions are compared after projection, so (1, 2, 3, 1) and (2, 4, 6, 2) count as equal. A
// point without a valid weight equals nothing, not even itself.
bool equal_points(const KtDouble *a, const KtDouble *b, bool rational) {
  KtDouble pa[3], pb[3];
  if (!projected(a, rational, pa) || !projected(b, rational, pb)) return false;
  return same(pa[0], pb[0]) && same(pa[1], pb[1]) && same(pa[2], pb[2]);
}

KtDouble dot(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A line of points (a row or a column): `count` points `stride` entries apart.
struct Line {
  const KtDouble *first;
  // The stride counts points, not doubles: 1 walks along a row, nu walks down a column.
  KtNat32 count, stride;
  const KtDouble *point(KtNat32 i, bool rational) const { return first + std::size_t(i) * stride * (rational ? 4 : 3); }
};

// A degenerate line has ends closer than kTolerance and so gives no direction to test against. The
// linearity tests let such a line pass but do not count it as proof.
enum class Straight { degenerate, yes, no };

Straight is_straight(const Line &l, bool rational) {
  KtDouble a[3], b[3];
  if (!projected(l.point(0, rational), rational, a) || !projected(l.point(l.count - 1, rational), rational, b))
    return Straight::no;
  KtDouble d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const KtDouble length = std::sqrt(dot(d, d));
  if (length < kTolerance) return Straight::degenerate;
  for (KtDouble &x : d) x /= length;
  for (KtNat32 i = 1; i + 1 < l.count; ++i) {
    KtDouble p[3];
    if (!projected(l.point(i, rational), rational, p)) return Straight::no;
    // By Pythagoras, the squared length of e equals the square of its part along d only if e has
    // no sideways part. With d = (1, 0, 0), e = (3, 0, 0) gives 9 and 9 and passes, while e = (3,
    // 1, 0) gives 10 and 9 and fails. The order and spacing of the points are not tested.
    const KtDouble e[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const KtDouble along = dot(e, d);
    if (!same(dot(e, e), along * along, 1e-20)) return Straight::no;
  }
  return Straight::yes;
}

// Shared by contiguous grids and by arrays of point pointers; the callable hides the difference.
// The box holds minimum and maximum in turn for each axis: x at 0 and 1, y at 2 and 3, z at 4 and
// 5. If no point is usable, the box is not written at all.
template <typename Point> void bound(bool rational, KtNat32 count, Point point, KtFloat *box) {
  bool seeded = false;
  KtDouble first_weight = 0;
  bool mixed = false;
  for (KtNat32 n = 0; n < count; ++n) {
    const KtDouble *p = point(n);
    KtDouble q[3];
    // A null reference or an invalid weight leaves the point out of the box; it does not fail the
    // whole computation.
    if (!p || !projected(p, rational, q)) continue;
    // The first usable point sets both ends of each axis. That makes minimum <= maximum hold from
    // the start, which is why the later update may use an else between its two tests.
    if (!seeded) {
      for (int a = 0; a < 3; ++a) box[2 * a] = box[2 * a + 1] = KtFloat(q[a]);
      first_weight = rational ? p[3] : 1;
      seeded = true;
      continue;
    }
    // Only the sign is compared with that of the first usable point, so weights that are all
    // negative do not count as mixed.
    if (rational && (p[3] > 0) != (first_weight > 0)) mixed = true;
    for (int a = 0; a < 3; ++a) {
      const KtFloat f = KtFloat(q[a]);
      if (f < box[2 * a])
        box[2 * a] = f;
      else if (f > box[2 * a + 1])
        box[2 * a + 1] = f;
    }
  }
  // Weights of both signs put the surface through infinity: all of space around the origin.
  if (mixed)
    for (int a = 0; a < 3; ++a) {
      // The larger magnitude is taken for both sides, so an x range of -1 to 4 becomes -4 to 4.
      const KtFloat m = std::fmax(std::fabs(box[2 * a]), std::fabs(box[2 * a + 1]));
      box[2 * a] = -m, box[2 * a + 1] = m;
    }
}

// One counter for the whole process, so records set up on different threads also get different
// numbers.
std::atomic<KtNat32> g_generation{0};

// Null when the calling thread has no context; callers must test for it.
PatchArea *area() {
  Context *c = context();
  return c ? &c->patch : nullptr;
}

// The grid and its two keys are reset together, so a later lookup cannot match a freed grid.
// Calling it on an empty cache does no harm.
void empty_cache(PatchArea &a) {
  if (a.grid) KiDeallocate(a.grid);
  a.grid = nullptr;
  a.patch = nullptr;
  a.generation = 0;
}

// The result has four doubles per point whatever the patch stores, so a reader needs no separate
// case for plain patches: (1, 2, 3) becomes (1, 2, 3, 1). Rational points are copied as stored,
// still multiplied by their weight. The grid must have room for 4 * nu * nv doubles.
void fill_grid(const KtPatch *p, KtDouble *grid) {
  const bool rational = (p->flags & KI_PATCH_FLAG_RATIONAL) != 0;
  const KtNat32 count = KtNat32(p->nu) * p->nv;
  for (KtNat32 n = 0; n < count; ++n) {
    const KtDouble *s = stored_point(p, n);
    KtDouble *d = grid + 4 * std::size_t(n);
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
    d[3] = rational ? s[3] : 1;
  }
}

/* ---- streams ------------------------------------------------------------------------------------- */

constexpr KtNat32 kWord = KI_DATA_OBJECT_NAT32;
// Call-back id under which release_array finds the function that gives back an array read from a
// stream.
constexpr KtNat32 kDeallocateArray = 0x70000Au;

// The data pointer is cleared afterwards, so a second call on the same array does nothing.
void release_array(KtDataObjectArray &a) {
  if (!a.data) return;
  if (auto release = ki::callback<KtStatus (*)(KtDataObjectArray *)>(kDeallocateArray))
    release(&a);
  a.data = nullptr;
}

}  // namespace

namespace pt {

// The first number handed out is 1, which leaves 0 for an empty cache. Relaxed order is enough,
// because the numbers only have to differ and no other data is published through them.
KtNat32 next_generation() { return g_generation.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace pt

/* ---- the header ---------------------------------------------------------------------------------------- */

KI_API KtStatus KsInitPatch(KtPatch *patch, KtNat16 kind, KtNat16 flags, KtNat16 nu, KtNat16 nv, void *mesh) {
  // The patch takes over the mesh argument: KsDestroyPatch later releases it with KiDeallocate, so
  // it must come from the matching allocator. With the shared flag the argument is an array of
  // point pointers, and the patch then owns that array but not the points it refers to.
  if (!patch) return kBad;
  patch->kind = kind;
  patch->flags = KtNat16(flags & 0xFFu);
  patch->references = 1;
  patch->nu = nu;
  patch->nv = nv;
  patch->generation = next_generation();
  // The tests here read the argument and not patch->flags, because the record keeps just the low
  // eight bits.
  if (flags & KI_PATCH_FLAG_SHARED_MESH) {
    patch->points = static_cast<KtDouble **>(mesh);
    patch->mesh = (flags & KI_PATCH_FLAG_FIRST_REF_MESH) && patch->points ? patch->points[0] : nullptr;
  } else {
    patch->points = nullptr;
    patch->mesh = static_cast<KtDouble *>(mesh);
  }
  return 0;
}

// Releases what the record holds but not the record itself. The pointers are cleared, so a second
// call finds nothing left to free.
KI_API KtStatus KsDestroyPatch(KtPatch *patch) {
  if (!patch) return kBad;
  // This has to happen while the record still has its old generation, since the cache entry is
  // recognised by it. Only the calling thread's cache is emptied; an entry in another thread stops
  // matching once the record gets a new generation.
  ks_pt_forget_cmesh(patch);
  // With 0x80 the mesh is the grid the references point into: the patch mesh owns it.
  const bool owns_mesh = !(patch->flags & KI_PATCH_FLAG_SHARED_MESH);
  if (patch->mesh && owns_mesh) KiDeallocate(patch->mesh);
  if (patch->points) KiDeallocate(patch->points);
  patch->mesh = nullptr;
  patch->points = nullptr;
  return 0;
}

// Both address and generation must match, so a grid cached for some other patch stays in place.
void ks_pt_forget_cmesh(const KtPatch *patch) {
  PatchArea *a = area();
  if (a && a->patch == patch && patch && a->generation == patch->generation) empty_cache(*a);
}

// The cache holds one grid per thread and keeps ownership of it. The caller must not free the
// pointer, and it goes stale when this thread asks for another patch's grid, purges, or destroys
// this patch. After points are changed in place, the patch must be forgotten or given a new
// generation, or the old grid is returned. Null means no context, no points or no memory.
KI_API KtDouble *KsGetCMesh(KtPatch *patch) {
  PatchArea *a = area();
  if (!a || !patch || (!patch->mesh && !patch->points)) return nullptr;
  if (a->patch == patch && a->generation == patch->generation && a->grid) return a->grid;
  // The old grid goes before the new one is allocated, so a failed allocation leaves an empty
  // cache and not a mismatched one.
  empty_cache(*a);
  // Four doubles per point even for a plain patch, to match fill_grid: a 4 by 4 grid takes 16 * 4
  // * 8 = 512 bytes.
  const std::size_t bytes = std::size_t(patch->nu) * patch->nv * 4 * sizeof(KtDouble);
  auto *grid = static_cast<KtDouble *>(KiAllocate(KtNat32(bytes)));
  if (!grid) return nullptr;
  fill_grid(patch, grid);
  a->grid = grid;
  a->patch = patch;
  a->generation = patch->generation;
  return grid;
}

/* ---- grids ----------------------------------------------------------------------------------------------- */

KI_API KtDouble *KsCMeshCreate(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *points) {
  // The caller owns the copy and may hand it to KsInitPatch as an unshared mesh. Missing points, a
  // zero count and a failed allocation all answer null.
  if (!points || !nu || !nv) return nullptr;
  const std::size_t bytes = std::size_t(rational ? 4 : 3) * nu * nv * sizeof(KtDouble);
  auto *copy = static_cast<KtDouble *>(KiAllocate(KtNat32(bytes)));
  if (copy) std::memcpy(copy, points, bytes);
  return copy;
}

KI_API KtStatus KsCMeshGetBound(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid, KtFloat *box) {
  if (!grid || !box) return kBad;
  const KtNat32 size = rational ? 4 : 3;
  bound(rational != 0, KtNat32(nu) * nv, [&](KtNat32 n) { return grid + std::size_t(n) * size; }, box);
  return 0;
}

KI_API KtStatus KsCMeshGetSharedBound(KtBoolean rational, KtNat16 nu, KtNat16 nv, KtDouble *const *points,
                                      KtFloat *box) {
  if (!points || !box) return kBad;
  // Each entry points at a single control point, so neighbours in the grid need not be neighbours
  // in memory.
  bound(rational != 0, KtNat32(nu) * nv, [&](KtNat32 n) { return static_cast<const KtDouble *>(points[n]); }, box);
  return 0;
}

// Fits a plane to the four corners and then holds each grid point against it. One point without a
// valid weight makes the answer 0.
KI_API KtBoolean KsCMeshIsPlanar(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid) {
  if (!grid || !nu || !nv) return 0;
  const bool r = rational != 0;
  // The corners run round the edge of the grid. Taken crosswise, the two halves of the polygon
  // would cancel in the normal: a square would give length 0.
  const KtNat32 corners[4][2] = {{0, 0}, {nu - 1u, 0}, {nu - 1u, nv - 1u}, {0, nv - 1u}};
  KtDouble q[4][3], c[3] = {0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    if (!projected(at(grid, r, nu, corners[k][0], corners[k][1]), r, q[k])) return 0;
    for (int a = 0; a < 3; ++a) c[a] += q[k][a] / 4;
  }
  // Working relative to the centre keeps the products small for a patch far from the origin, where
  // large terms would cancel and lose digits.
  for (auto &p : q)
    for (int a = 0; a < 3; ++a) p[a] -= c[a];
  // Newell's normal of the corner polygon.
  KtDouble n[3] = {0, 0, 0};
  // Sums the cross products of successive corners, which gives twice the polygon's area as the
  // length. A unit square in the xy plane adds 0.5 four times, so n = (0, 0, 2) before scaling.
  for (int k = 0; k < 4; ++k) {
    const KtDouble *a = q[k], *b = q[(k + 1) % 4];
    n[0] += a[1] * b[2] - a[2] * b[1];
    n[1] += a[2] * b[0] - a[0] * b[2];
    n[2] += a[0] * b[1] - a[1] * b[0];
  }
  const KtDouble length = std::sqrt(dot(n, n));
  // Corners that enclose no area define no plane, so a grid with a single row or column, or one
  // whose corners fall on a line, is answered as not planar.
  if (length <= 1e-15) return 0;
  for (KtDouble &x : n) x /= length;
  const KtDouble d = -dot(n, c);
  // The tolerance grows with the plane's distance from the origin but never drops below
  // kTolerance: a distance of 100 allows 100 * kTolerance, a distance of 0.2 allows kTolerance.
  const KtDouble tolerance = std::fmax(kTolerance * std::fabs(d), kTolerance);
  const KtNat32 count = KtNat32(nu) * nv;
  for (KtNat32 m = 0; m < count; ++m) {
    KtDouble p[3];
    if (!projected(grid + std::size_t(m) * (r ? 4 : 3), r, p)) return 0;
    // Written as a negated less-than so that a NaN distance also fails.
    if (!(std::fabs(dot(n, p) + d) < tolerance)) return 0;
  }
  return 1;
}

KI_API KtBoolean KsCMeshIsULinear(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid) {
  if (!grid || !nu || !nv) return 0;
  // Two points per row always lie on a line, so neither positions nor weights are looked at.
  if (nu == 2) return 1;
  const bool r = rational != 0;
  bool any = false;
  for (KtNat32 j = 0; j < nv; ++j) {
    // A row starts at i = 0 and its points are adjacent, hence stride 1.
    const Straight s = is_straight(Line{at(grid, r, nu, 0, j), nu, 1}, r);
    if (s == Straight::no) return 0;
    any |= s == Straight::yes;
  }
  // Collapsed rows are tolerated but at least one real line is needed. A cone whose apex is a
  // collapsed row passes through its other rows; a grid whose rows all collapse answers 0.
  return any ? 1 : 0;
}

KI_API KtBoolean KsCMeshIsVLinear(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid) {
  if (!grid || !nu || !nv) return 0;
  if (nv == 2) return 1;
  const bool r = rational != 0;
  bool any = false;
  for (KtNat32 i = 0; i < nu; ++i) {
    // A column starts at j = 0 and its points lie nu entries apart.
    const Straight s = is_straight(Line{at(grid, r, nu, i, 0), nv, nu}, r);
    if (s == Straight::no) return 0;
    any |= s == Straight::yes;
  }
  return any ? 1 : 0;
}

// Closed means that each row begins and ends at the same position; smoothness across the seam is
// not examined. With nu = 1 a row's first and last point are the same entry, so valid points
// always pass.
KI_API KtBoolean KsCMeshIsUClosed(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid) {
  if (!grid || !nu || !nv) return 0;
  const bool r = rational != 0;
  for (KtNat32 j = 0; j < nv; ++j)
    if (!equal_points(at(grid, r, nu, 0, j), at(grid, r, nu, nu - 1u, j), r)) return 0;
  return 1;
}

// The same test along v: the first row must match the last one, point by point.
KI_API KtBoolean KsCMeshIsVClosed(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid) {
  if (!grid || !nu || !nv) return 0;
  const bool r = rational != 0;
  for (KtNat32 i = 0; i < nu; ++i)
    if (!equal_points(at(grid, r, nu, i, 0), at(grid, r, nu, i, nv - 1u), r)) return 0;
  return 1;
}

// Starts with all poles set and takes away the flag of each edge whose points do not coincide. An
// edge of one point collapses trivially, as its loop does not run.
KI_API KtNat32 KsCMeshHasPoles(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid) {
  if (!grid || !nu || !nv) return 0;
  const bool r = rational != 0;
  KtNat32 poles = KI_SURF_FLAG_POLES;
  const auto row_collapses = [&](KtNat32 j) {
    for (KtNat32 i = 1; i < nu; ++i)
      if (!equal_points(at(grid, r, nu, i, j), at(grid, r, nu, 0, j), r)) return false;
    return true;
  };
  const auto column_collapses = [&](KtNat32 i) {
    for (KtNat32 j = 1; j < nv; ++j)
      if (!equal_points(at(grid, r, nu, i, j), at(grid, r, nu, i, 0), r)) return false;
    return true;
  };
  // Row 0 is the edge at minimum v and row nv - 1 the one at maximum v; columns 0 and nu - 1 are
  // the edges at minimum and maximum u.
  if (!row_collapses(0)) poles &= ~KI_SURF_FLAG_POLE_V_MIN;
  if (!column_collapses(nu - 1u)) poles &= ~KI_SURF_FLAG_POLE_U_MAX;
  if (!row_collapses(nv - 1u)) poles &= ~KI_SURF_FLAG_POLE_V_MAX;
  if (!column_collapses(0)) poles &= ~KI_SURF_FLAG_POLE_U_MIN;
  return poles;
}

/* ---- stream form ------------------------------------------------------------------------------------------ */

KI_API KtStatus KsWritePatch(KtPatch *patch, void *stream) {
  if (!patch) return kBad;
  // Two 16-bit values share each word: kind 2 with flags 0x40 gives 0x00020040, and nu = 4 with nv
  // = 3 gives 0x00030004. KsReadPatch splits them the same way, so both must change together.
  KtNat32 kind_flags = KtNat32(patch->kind) << 16 | patch->flags;
  KtNat32 counts = KtNat32(patch->nv) << 16 | patch->nu;
  KtStatus s = KiSurfaceWriteObject(kWord, &kind_flags, stream);
  s |= KiSurfaceWriteObject(kWord, &counts, stream);
  // A patch that refers to points in a shared grid writes only its header.
  if (!patch->points) {
    KtDataObjectArray a{dimension(patch->flags) * patch->nu * patch->nv, KI_DATA_OBJECT_DOUBLE, patch->mesh};
    s |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &a, stream);
  }
  return s;
}

// The array read must hold exactly the points the counts name; it is copied into a
// mesh of the module's own and given back to the stream's allocator.
KI_API KtStatus KsReadPatch(KtPatch *patch, void *stream) {
  if (!patch) return kBad;
  // The pointers are cleared before the first read, so a record whose read fails can still go to
  // KsDestroyPatch. Whatever they held before is not freed, so the record must not own points on
  // entry.
  patch->references = 1;
  patch->mesh = nullptr;
  patch->points = nullptr;
  patch->generation = next_generation();
  KtNat32 kind_flags = 0, counts = 0;
  KtStatus first = KiSurfaceReadObject(kWord, &kind_flags, stream);
  // The second word is not read after a failure, and the first status is carried on in its place.
  KtStatus second = KI_FAILED(first) ? first : KiSurfaceReadObject(kWord, &counts, stream);
  KtStatus s = first | second;
  if (KI_FAILED(s)) return s;
  patch->kind = KtNat16(kind_flags >> 16);
  patch->flags = KtNat16(kind_flags & 0xFFFFu);
  patch->nu = KtNat16(counts & 0xFFFFu);
  patch->nv = KtNat16(counts >> 16);
  // A shared patch comes back with its counts but without points.
  if (patch->flags & KI_PATCH_FLAG_SHARED_MESH) return s;
  KtDataObjectArray a{};
  s |= KiSurfaceReadObject(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_DOUBLE, &a, stream);
  // A plain 4 by 4 patch needs 3 * 16 = 48 doubles, a rational one 4 * 16 = 64.
  const KtNat32 wanted = dimension(patch->flags) * patch->nu * patch->nv;
  if (KI_FAILED(s) || wanted == 0 || a.count != wanted || !a.data) {
    release_array(a);
    return s | kFail;
  }
  patch->mesh = static_cast<KtDouble *>(KiAllocate(wanted * sizeof(KtDouble)));
  if (patch->mesh) std::memcpy(patch->mesh, a.data, wanted * sizeof(KtDouble));
  release_array(a);
  return patch->mesh ? s : s | kNoMemory;
}

/* ---- archive element "Patch" ----------------------------------------------------------------------------------- */

namespace {

// Writer and reader use id - 1 as an index into their word arrays, so the first four must stay
// consecutive and start at 1.
enum PatchAttribute : KtNat32 { kAtType = 1, kAtFlags, kAtNu, kAtNv, kAtPoints };

KtStatus patch_ksa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPatch *>(object);
  if (!p) return kBad;
  auto add = archive<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = archive<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  // The archive functions come from slots that are empty while the archive module is not running.
  if (!add || !start || !end) return kBad;
  const _data words[4] = {ki::data_nat32(p->kind), ki::data_nat32(p->flags), ki::data_nat32(p->nu),
                          ki::data_nat32(p->nv)};
  KtStatus s = 0;
  for (KtNat32 id = kAtType; id <= kAtNv; ++id) s |= add(attributes, id, &words[id - 1], 0);
  if (!p->points) {
    const _data points = ki::data_array(KI_TYPE_DOUBLE_ARRAY, dimension(p->flags) * p->nu * p->nv, p->mesh);
    s |= add(attributes, kAtPoints, &points, 0);
  }
  // Any nonzero status stops here, before the element is started, so no partly described element
  // is written.
  if (s) return s;
  return start(writer, KI_PATCH_TAG, attributes) | end(writer, KI_PATCH_TAG);
}

// Fills the record of the enclosing element; the points must be as many as the counts say.
KtStatus patch_ksa_read(KcTagStackElement *element, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  auto prev = archive<decltype(&KsKSAReadStackGetPrev)>(kArGetPrev);
  auto data = archive<decltype(&KsKSAReadStackGetData)>(kArGetData);
  auto get = archive<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  if (!prev || !data || !get) return kBad;
  // The element has no record of its own: the enclosing element must already carry the patch that
  // is filled here.
  auto *p = static_cast<KtPatch *>(data(prev(element)));
  if (!p) return KI_STATUS_NO_MEMORY;
  KtNat32 words[3] = {};
  KtStatus s = 0;
  for (KtNat32 id = kAtType; id <= kAtNu; ++id) {
    const _data *v = get(element, id, 1);
    if (v)
      words[id - 1] = v->value.nat32 & 0xFFFFu;
    else
      s = kFail;
  }
  const _data *nv = get(element, kAtNv, 1);
  // Up to this point the record is untouched, so a missing header attribute leaves the patch as it
  // was.
  if (!nv || s) return kFail;
  // Must come before the new flags are stored, because the old flags decide whether the old mesh
  // is freed, and before the new generation, by which the cached grid is recognised.
  KsDestroyPatch(p);
  p->kind = KtNat16(words[0]);
  p->flags = KtNat16(words[1]);
  p->nu = KtNat16(words[2]);
  p->nv = KtNat16(nv->value.nat32 & 0xFFFFu);
  p->references = 1;
  p->generation = next_generation();
  if (p->flags & KI_PATCH_FLAG_SHARED_MESH) return 0;
  _data *points = get(element, kAtPoints, 0);
  const KtNat32 wanted = dimension(p->flags) * p->nu * p->nv;
  if (!points || points->type != KI_TYPE_DOUBLE_ARRAY) return kFail;
  if (points->value.array.count != wanted || wanted == 0 || !points->value.array.elements) {
    // Taken, so freed here.
    KiDeallocate(points->value.array.elements);
    points->value.array.elements = nullptr;
    return kFail;
  }
  // The array becomes the patch's mesh without a copy. Clearing the attribute's pointer leaves a
  // single owner, and KsDestroyPatch frees the array later.
  p->mesh = static_cast<KtDouble *>(points->value.array.elements);
  points->value.array.elements = nullptr;
  return 0;
}

}  // namespace

// Needs the archive slots, so entry_update calls it after they have been fetched.
KtStatus ks_pt_init_patch_ksa_interp(void) {
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  auto attribute = archive<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  if (!declare || !attribute) return kBad;
  KcTagIntBase *e = declare(KI_PATCH_TAG, "Patch", KI_PATCH_ARCHIVE_VERSION, nullptr, patch_ksa_read,
                            patch_ksa_write, nullptr, nullptr, nullptr, nullptr);
  // When the element is already known from an earlier start, its attributes are not declared
  // again.
  if (!e) return ks_pt_kept_declaration(KI_PATCH_TAG);
  static constexpr struct {
    KtNat32 id;
    const char *name;
    KtNat32 type;
  } kAttributes[] = {{kAtType, "type", KI_TYPE_NAT32},
                     {kAtFlags, "flags", KI_TYPE_NAT32},
                     {kAtNu, "nu", KI_TYPE_NAT32},
                     {kAtNv, "nv", KI_TYPE_NAT32},
                     {kAtPoints, "points", KI_TYPE_DOUBLE_ARRAY}};
  KtStatus s = 0;
  for (const auto &a : kAttributes) s |= attribute(e, a.id, a.name, a.type);
  return s;
}

/* ---- debug print ------------------------------------------------------------------------------------------------- */

namespace {

struct FlagLabel {
  KtNat32 bit;
  const char *label;
};
constexpr FlagLabel kFlagLabels[] = {{KI_PATCH_FLAG_SHARED_MESH, "Shared-Mesh:"}, {KI_PATCH_FLAG_REVERSED, "Reversed:"},
                                     {KI_PATCH_FLAG_PLANARITY, "Planarity:"},    {KI_PATCH_FLAG_PLANAR, "Planar:"},
                                     {KI_PATCH_FLAG_BOUNDABLE, "Boundable:"},    {KI_PATCH_FLAG_BOUNDED, "Bounded:"},
                                     {KI_PATCH_FLAG_RATIONAL, "Rational:"}};

}  // namespace

// The optional call-back prints the details of a particular patch kind, between the flags and the
// control points.
KI_API KtStatus KsDebugPatch(const char *name, KtPatch *patch, KtPatchDebugFunc extra) {
  if (!patch) return kBad;
  const KtStatus debug = KI_STATUS_DEBUG;
  ki::diagnostic(debug, KI_DIAG_PATCH_HEADER, kModule, name ? name : "", static_cast<const void *>(patch),
                 KtInt32(patch->kind), KtInt32(patch->references), KtInt32(patch->nu), KtInt32(patch->nv));
  for (const FlagLabel &f : kFlagLabels)
    if (patch->flags & f.bit) ki::diagnostic(debug, KI_DIAG_PATCH_FLAG, kModule, f.label, KtInt32(1));
  if (extra) extra(patch);
  // Mesh kinds end here, without a list of control points.
  if (patch->kind & KI_PATCH_KIND_MESH) return 0;
  ki::diagnostic(debug, KI_DIAG_PATCH_POINTS, kModule);
  const bool rational = (patch->flags & KI_PATCH_FLAG_RATIONAL) != 0;
  for (KtNat32 j = 0; j < patch->nv; ++j)
    for (KtNat32 i = 0; i < patch->nu; ++i) {
      const KtDouble *p = stored_point(patch, j * patch->nu + i);
      if (!p) return kBad;
      // Rational points are printed as stored, with x, y and z still multiplied by the weight.
      if (rational)
        ki::diagnostic(debug, KI_DIAG_PATCH_HPOINT, kModule, KtInt32(i), KtInt32(j), p[0], p[1], p[2], p[3]);
      else
        ki::diagnostic(debug, KI_DIAG_PATCH_POINT, kModule, KtInt32(i), KtInt32(j), p[0], p[1], p[2]);
    }
  return 0;
}

/* ---- lifecycle ------------------------------------------------------------------------------------------------------ */

KtStatus KsInitialisePatches(void) {
  PatchArea *a = area();
  if (!a) return kBad;
  // A second start without a stop in between is refused. This relies on the context having been
  // cleared when it was allocated.
  if (a->initialised) return kBad;
  a->patch = nullptr;
  a->grid = nullptr;
  a->generation = 0;
  a->initialised = 1;
  return 0;
}

// Frees the calling thread's grid only, and a thread without a context is no failure. The next
// KsGetCMesh builds the grid again.
KtStatus KsPurgePatches(void) {
  if (PatchArea *a = area()) empty_cache(*a);
  return 0;
}

KtStatus KsTerminatePatches(void) {
  // The area lies inside the context, so this must run before the context itself is freed; the
  // module's terminate order puts that last.
  PatchArea *a = area();
  if (!a || !a->initialised) return kBad;
  empty_cache(*a);
  a->initialised = 0;
  return 0;
}

// The area arrives as a byte copy of another context's, so its grid pointer still belongs to that
// context. It is dropped and not freed, or both contexts would release the same grid. The
// initialised mark is carried over unchanged.
KtStatus KsThreadInitialisePatches(PatchArea *a) {
  if (!a) return kBad;
  a->patch = nullptr;
  a->grid = nullptr;
  a->generation = 0;
  return 0;
}

// Works on the area passed in, not on the calling thread's own, so pt_contx_delete can use it for
// the context being deleted.
KtStatus KsThreadTerminatePatches(PatchArea *a) {
  if (!a) return kBad;
  empty_cache(*a);
  return 0;
}

/* ---- surface classes of the patch kinds --------------------------------------------------------------------------- */

// A failing call-back or tag registration destroys the class and answers its status.
KtStatus ks_pt_make_class(KtSurfaceClass **out, const char *name, const ClassSlot *slots, std::size_t count,
                          KtInt32 tag) {
  KtSurfaceClass *c = KiSurfaceClassCreate();
  if (!c) return kBad;
  KtStatus s = KiSurfaceClassSetName(c, name);
  // The loop ends at the first call-back that fails, and the tag is then not registered either.
  // The caller's pointer is set only after full success.
  for (std::size_t n = 0; n < count && !KI_FAILED(s); ++n) s |= KiSurfaceClassSetCallBack(c, slots[n].slot, slots[n].f);
  if (!KI_FAILED(s)) s |= KsSurfaceClassSetKSATag(c, tag);
  if (KI_FAILED(s)) {
    KiSurfaceClassDestroy(c);
    return s;
  }
  *out = c;
  return 0;
}

// A declaration refused because the archive module kept the element from an earlier
// start of this module is no failure.
KtStatus ks_pt_kept_declaration(KtNat32 tag) {
  auto known = ki::callback<decltype(&KsKSAInterpreterGet)>(KI_CB_KSA_INTERPRETER_GET);
  // Without the archive's lookup function, or with a tag it does not know, the refusal counts as a
  // real failure.
  return known && known(tag) ? 0 : kFail;
}

// Destroys a part's shared class and free list.
KtStatus ks_pt_terminate_shared(KtFreeList *free_list, KtSurfaceClass **surface_class) {
  // The free list is destroyed even if destroying the class failed, and both statuses are
  // combined. Both pointers end up null, so a later start does not see the old objects.
  KtStatus s = 0;
  if (*surface_class) s |= KiSurfaceClassDestroy(*surface_class);
  *surface_class = nullptr;
  s |= KiFreeListDestroy(*free_list);
  *free_list = nullptr;
  return s;
}

// The same teardown for parts whose shared class is a surface curve class.
KtStatus ks_pt_terminate_shared(KtFreeList *free_list, KtSurfaceCurveClass **curve_class) {
  KtStatus s = 0;
  if (*curve_class) s |= KiSurfaceCurveClassDestroy(*curve_class);
  *curve_class = nullptr;
  s |= KiFreeListDestroy(*free_list);
  *free_list = nullptr;
  return s;
}
