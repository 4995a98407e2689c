// Polygon and edge set-up of the scan-line engine: primitives sorted into the rows
// where they begin, expanded when their first row comes, turned into active polygons
// with a screen-space depth plane and into fixed-point edges; and the release of all
// of it when a pass ends.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki_geom_run.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "vc_box.h"
#include "sr_internal.h"

namespace sr {

namespace {

constexpr KtInt32 kFar = KI_SL_DEPTH_FAR;

// The offset is in bytes and is not checked here. Property offsets are negative when the contents
// lack the property, so callers test for that first.
template <typename T> T *at(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

KtNat32 prim_type(KtPrim *p) { return KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK; }

// Caches the byte offsets of one contents layout in the shared state, keyed by the contents
// pointer, so a run of primitives with the same layout costs one comparison each. The offsets
// describe only the primitive passed last: call this before reading them for another one.
void update_offsets(KtPrim *prim) {
  Offsets &o = state().offsets;
  if (o.contents == prim->contents) return;
  KtContents *c = prim->contents;
  o.contents = c;
  o.world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  o.normal = KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL);
  o.colour = KiContentsFindOffset(c, KI_VERT_PROPERTY_COLOUR);
  o.screen = KiContentsFindOffset(c, KI_VERT_PROPERTY_SCREEN);
  o.vnext = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  o.plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
  o.vrefsclip = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFSCLIP);
  o.pnext = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  o.polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
}

// The rows (absolute) a world box covers in the image; false when it is not visible.
bool bounds_rows(KtVcBoxView &view, const KtFloat *b, KtInt32 *first, KtInt32 *last) {
  const PassView &v = state().view;
  KtHPoint corners[8];
  // A zero answer from the projection counts as not visible, and the row outputs are then left
  // unset.
  if (ks_vc_project_box_in(&view, b, corners) == 0) return false;
  bool behind = false;
  for (const KtHPoint &c : corners)
    if (!(c.w > 1e-12f)) behind = true;
  // A corner with w at or near zero, or not a number, cannot be divided by w. The box then counts
  // as covering all rows of the pass, which may expand the primitive too early but never too late.
  if (behind) {
    *first = static_cast<KtInt32>(v.first);
    *last = static_cast<KtInt32>(v.last);
    return true;
  }
  double lo = 1e30, hi = -1e30;
  for (const KtHPoint &c : corners) {
    const double y = double(c.y) / c.w;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  // With a res_y of 100, a box from y 0.25 to 0.5 covers rows 25 to 50. The comparison with the
  // pass's rows is made in double, so a far-off value is rejected or clamped before it is
  // converted to an integer.
  const double rlo = std::floor(lo * v.res_y), rhi = std::floor(hi * v.res_y);
  if (rhi < v.first || rlo > v.last) return false;
  *first = static_cast<KtInt32>(std::max<double>(rlo, v.first));
  *last = static_cast<KtInt32>(std::min<double>(rhi, v.last));
  return true;
}

// Expands a poly-line with the plain contents, adding colour only when the source vertices have
// it. The caller destroys the returned list; null means the expansion gave nothing.
_pref *expand_polylines(KtPrim *prim) {
  State &s = state();
  KtContents *c = s.contents_plain;
  if (KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_COLOUR) >= 0) {
    const KtNat32 colour = KI_VERT_PROPERTY_COLOUR;
    c = KiContentsUnion(c, 1, &colour);
  }
  _pref *list = KiPrimitiveExpand(prim, c, 0x42u);
  if (!list) return nullptr;
  _pref *node = list;
  do {
    node = node->next;
    auto *p = static_cast<KtPrim *>(node->datum);
    // The rows keep bare pointers to these primitives, while sort_prims destroys the list as soon
    // as they are queued. Clearing the temporary flag and adding a reference to s.polylines keeps
    // them until destroy_polylines.
    if (p && (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TEMPORARY)) {
      KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_TEMPORARY);
      s.polylines = KiPrimitiveReferenceAppend(s.polylines, KiPrimitiveReferenceCreate(p));
    }
  } while (node != list);
  return list;
}

// Contracts a primitive whose retained expansion this row took.
void contract(KtPrim *prim) {
  if (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RETAINED) KiPrimitiveContractRetained(prim);
}

// Whether a call since the word was last looked at (it was clear) put a failure in
// the system status word: an expansion or a clipping that ran out of memory answers
// only that nothing is there.
bool failed_meanwhile(const State &s) { return s.status_word && __atomic_load_n(s.status_word, __ATOMIC_ACQUIRE) != 0; }

// The memory-exhaustion answer for a part of a primitive or a whole one: true to
// continue. A continue answered earlier in the execution holds; otherwise the
// application's answer function, when one is installed, decides (0 stop, 1 continue and
// stop asking, 2 continue this time).
bool memory_continue(bool whole) {
  State &s = state();
  if (s.flags & KI_SR_FLAG_CONTINUE) return true;
  if (s.exhausted) {
    switch (s.exhausted()) {
      case 1:
        ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_SR_MEMORY_CONTINUE, KI_MODULE_STANDARD_RENDERER);
        s.flags |= KI_SR_FLAG_CONTINUE;
        return true;
      case 2:
        ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_SR_MEMORY_CONTINUE, KI_MODULE_STANDARD_RENDERER);
        return true;
      case 0: s.flags |= KI_SR_FLAG_STOP_ASKED; break;
      default: break;
    }
  }
  // A refusal for a part gives no warning here: expand_row then ends that primitive with the
  // memory status and asks again for the whole of it, and that second call warns.
  if (whole) ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_SR_MEMORY_STOP, KI_MODULE_STANDARD_RENDERER);
  return false;
}

// What became of a polygon of a row's expansion.
enum class Active { none, made, no_memory };

// Builds the active record of one clipped polygon and links it into bucket_c at its first row,
// counted from the pass's first row. Only an empty free list answers no_memory; a polygon without
// a clipped vertex ring is simply none. The offsets must already be those of prim. On success
// last_row is raised to the polygon's last absolute row, so one variable gathers the maximum over
// a whole expansion.
Active create_active_poly(KtInt32 row, KtPrim *prim, KtPolygon *poly, KtInt32 *last_row) {
  State &s = state();
  KtScanLineClass *cls = s.current;
  const Offsets &o = s.offsets;
  if (o.vrefsclip < 0) return Active::none;
  auto *ring = *at<KtVertexReference *>(poly, o.vrefsclip);
  if (!ring || !cls->poly_list) return Active::none;
  auto *rec = static_cast<KtScanLinePolygon *>(KiFreeListAllocate(static_cast<KtFreeList>(cls->poly_list)));
  if (!rec) return Active::no_memory;
  std::memset(rec, 0, sizeof *rec);
  rec->prim = prim;
  rec->poly = poly;
  rec->created_word = 1;
  const PassView &v = s.view;
  KtFloat plane[4] = {0, 0, 0, 0};
  if (o.plane >= 0) {
    std::memcpy(plane, at<KtFloat>(poly, o.plane), sizeof plane);
  } else {
    _data pv = ki::data_none();
    if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_PLANE, &pv) == 0 && pv.value.ptr)
      std::memcpy(plane, pv.value.ptr, sizeof plane);
  }
  // Coefficient k is row k of the matrix dotted with the world plane. That is what comes of
  // writing the world point as a screen row vector times the matrix and putting it into the plane
  // equation.
  const KtDouble *m = v.screen_to_world;
  for (int k = 0; k < 4; ++k)
    rec->plane[k] = static_cast<KtFloat>(plane[0] * m[4 * k] + plane[1] * m[4 * k + 1] + plane[2] * m[4 * k + 2] +
                                         plane[3] * m[4 * k + 3]);
  const double A = rec->plane[0], B = rec->plane[1], C = rec->plane[2];
  // Turns a fraction of the full depth range into integer depth. The ends are clamped first,
  // because converting a double outside the integer range is undefined.
  auto to_depth = [](double d) -> KtInt32 {
    if (d < -1) return -kFar;
    if (d > 1) return kFar;
    return static_cast<KtInt32>(d * kFar);
  };
  // On the plane Ax + By + Cz + D = 0, depth changes by -A/C per unit of x, and by that over res_x
  // per pixel. With A 0.5, C -1 and res_x 100 the step is 0.005 of the far depth. A plane seen
  // almost edge-on has no usable slope and keeps the zero steps left by the memset.
  if (std::fabs(C) >= 1.0e-5) {
    rec->depth_step_x = to_depth(-A / (C * v.res_x));
    rec->depth_step_y = to_depth(-B / (C * v.res_y));
  }
  // The class hook runs before the row range is known, so the rejection below has to call
  // poly_term before the record goes back to the free list.
  cls->poly_init(rec);
  // The starting values are deliberately the wrong way round, so that the first vertex replaces
  // them in the min and max below.
  KtInt32 first = static_cast<KtInt32>(v.res_y), last = 0;
  KtVertexReference *node = ring;
  do {
    const KtFloat *h = at<KtFloat>(node->datum, o.screen);
    const double t = double(h[1]) / h[3];
    KtInt32 r;
    // Vertices outside the window's y range take the first or last row directly, and only those
    // inside are scaled. With a window of 0 to 1 and res_y 100, a y of 0.25 gives row 25.
    if (t <= v.window[2])
      r = static_cast<KtInt32>(v.first);
    else if (t < v.window[3])
      r = static_cast<KtInt32>(t * v.res_y);
    else
      r = static_cast<KtInt32>(v.last);
    first = std::min(first, r);
    last = std::max(last, r);
    node = node->next;
  } while (node && node != ring);
  first = std::max(first, static_cast<KtInt32>(v.first));
  last = std::min(last, static_cast<KtInt32>(v.last));
  // The first row is made relative before it is compared with the row being expanded. With v.first
  // 10 and row 5, a polygon starting at absolute row 14 has index 4 and is dropped with a
  // diagnostic, while one starting at 15 is kept.
  if (first - static_cast<KtInt32>(v.first) < row) {
    cls->poly_term(rec);
    KiFreeListDeallocate(static_cast<KtFreeList>(cls->poly_list), rec);
    ki::diagnostic(KI_SR_STATUS_LATE_POLYGON, KI_DIAG_SR_LATE_POLYGON, KI_MODULE_STANDARD_RENDERER,
                   static_cast<const void *>(poly), static_cast<const void *>(prim));
    return Active::none;
  }
  // New records go to the front, so a bucket holds its polygons in the reverse of their creation
  // order.
  KtScanLinePolygon *&bucket = s.bucket_c[static_cast<size_t>(first - static_cast<KtInt32>(v.first))];
  rec->next = bucket;
  rec->prev = nullptr;
  if (bucket) bucket->prev = rec;
  bucket = rec;
  *last_row = std::max(*last_row, last);
  return Active::made;
}

}  // namespace

// Appends a primitive to a row's chain, reusing a returned entry before taking a new one. Chains
// link by index and not by pointer, so they stay valid when the entry block moves as it grows. On
// false the chain is unchanged.
bool RowQueue::push(RowChain &chain, KtPrim *prim) {
  KtInt32 at = free;
  if (at >= 0) {
    free = entries[at].next;
  } else {
    if (used == capacity) {
      // The capacity goes from 0 to 1024, then 2048 and so on. It is worked out in 64 bits so that
      // growth past the 32-bit index or the allocator's byte count is refused instead of wrapping
      // round.
      const std::int64_t grown = capacity ? 2 * static_cast<std::int64_t>(capacity) : 1024;
      const std::int64_t bytes = grown * static_cast<std::int64_t>(sizeof(Entry));
      if (grown > INT32_MAX || bytes > UINT32_MAX) return false;
      void *block = entries ? KiReallocate(entries, static_cast<KtNat32>(bytes)) : KiAllocate(static_cast<KtNat32>(bytes));
      if (!block) return false;
      entries = static_cast<Entry *>(block);
      capacity = static_cast<KtInt32>(grown);
    }
    at = used++;
  }
  entries[at] = Entry{prim, -1};
  if (chain.last >= 0)
    entries[chain.last].next = at;
  else
    chain.first = at;
  chain.last = at;
  return true;
}

// The indices held in row chains mean nothing after this, so the buckets must be emptied or filled
// anew along with it, as buckets_release and buckets_create do.
void RowQueue::release() {
  if (entries) KiDeallocate(entries);
  *this = RowQueue{};
}

const KtFloat *vertex_floats(KtVert *vertex, KtInt32 offset) {
  return offset >= 0 ? at<KtFloat>(vertex, offset) : nullptr;
}

// Prepares the three row tables and the row buffer for a pass. The view and the format must be set
// beforehand, since the buffer's size is the pixel size times the view's width. If the buffer
// cannot be had, the tables are emptied again.
KtStatus buckets_create(KtInt32 height) {
  State &s = state();
  const size_t n = static_cast<size_t>(height) + 1;
  s.queue.release();
  try {
    s.bucket_a.assign(n, RowChain{});
    s.bucket_b.assign(n, RowChain{});
    s.bucket_c.assign(n, nullptr);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  const KtNat32 bytes = format_bytes(s.format.load(std::memory_order_relaxed)) * static_cast<KtNat32>(s.view.width);
  // At least one byte is asked for, so a null answer can only mean failure, even for a row of zero
  // bytes.
  s.row_buffer = KiAllocate(bytes ? bytes : 1);
  if (!s.row_buffer) {
    s.bucket_a.clear();
    s.bucket_b.clear();
    s.bucket_c.clear();
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(s.row_buffer, 0, bytes);
  return 0;
}

// Contracts the primitives filed under this row in bucket_b, which is the last row their polygons
// reach. A row outside the table is ignored, and a second call finds an empty chain.
void release_expanded(size_t row) {
  State &s = state();
  if (row >= s.bucket_b.size()) return;
  const RowChain b = s.bucket_b[row];
  s.bucket_b[row] = RowChain{};
  for (KtInt32 entry = b.first; entry >= 0;) {
    // The entry is copied before it is given back, because returned entries are chained through
    // the same next field.
    const RowQueue::Entry e = s.queue.entries[entry];
    s.queue.give_back(entry);
    if (e.prim) contract(e.prim);
    entry = e.next;
  }
}

// Ends the polygons still waiting in bucket_c from row `from` onwards; records in earlier rows are
// not touched here. Expanded primitives are contracted for all rows. The current class must still
// be set, as its hook and free list are used. Within a row the polygons go first, because their
// records point into the primitives.
void buckets_release(KtInt32 from) {
  State &s = state();
  KtScanLineClass *cls = s.current;
  for (size_t j = 0; j < s.bucket_c.size(); ++j) {
    if (static_cast<KtInt32>(j) >= from) {
      for (KtScanLinePolygon *p = s.bucket_c[j]; p;) {
        KtScanLinePolygon *next = p->next;
        cls->poly_term(p);
        KiFreeListDeallocate(static_cast<KtFreeList>(cls->poly_list), p);
        p = next;
      }
    }
    release_expanded(j);
  }
  s.bucket_a.clear();
  s.bucket_b.clear();
  s.bucket_c.clear();
  s.queue.release();
  if (s.row_buffer) KiDeallocate(s.row_buffer);
  s.row_buffer = nullptr;
}

// Must come after the last use of the rows, which hold plain pointers to these primitives.
// Clearing the list makes a repeated call do nothing.
void destroy_polylines() {
  State &s = state();
  if (s.polylines) KiPrimitiveReferenceDestroy(s.polylines, 1);
  s.polylines = nullptr;
}

namespace {

// The rows (absolute) of the view a primitive's box covers; false when it covers none.
bool prim_rows(KtVcBoxView &view, KtPrim *prim, KtInt32 *first, KtInt32 *last) {
  State &s = state();
  KtFloat b[6];
  // A primitive that cannot give its bounds counts as covering no rows and so is never queued.
  if (KiPrimitiveGetBounds(prim, b) != 0) return false;
  if ((KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_TRANSFORMED) && s.bounds_transform) {
    _data t = ki::data_none();
    if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_TRANSFORM, &t) == 0 && t.value.ptr) {
      // The result goes to a separate box, so a transform that fails leaves the original bounds in
      // use.
      KtFloat out[6];
      using BoundsFunc = KtStatus (*)(KtFloat *, const KtFloat *, void *);
      if (reinterpret_cast<BoundsFunc>(s.bounds_transform)(out, b, *static_cast<void **>(t.value.ptr)) == 0)
        std::memcpy(b, out, sizeof b);
    }
  }
  return bounds_rows(view, b, first, last);
}

// Poly-lines are sorted as the polygons they expand into.
bool is_polyline(KtPrim *prim) {
  const KtNat32 type = prim_type(prim);
  return type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET;
}

}  // namespace

// Files each visible primitive in bucket_a one row before its first row, so that it is expanded
// ahead of its polygons. `lowest` is the smallest index allowed and must not be negative. When the
// queue cannot grow, sorting stops, and what is already filed stays filed.
KtStatus sort_prims(_pref *list, KtInt32 lowest) {
  State &s = state();
  if (!list) return 0;
  KtStatus status = 0;
  const PassView &v = s.view;
  KtVcBoxView view;  // the pass's view, looked up once for all the boxes
  _pref *node = list;
  do {
    // The list is circular. Stepping before looking visits the node after `list` first and `list`
    // itself last, and lets the loop condition end the walk after one round.
    node = node->next;
    auto *prim = static_cast<KtPrim *>(node->datum);
    if (!prim) continue;
    if (is_polyline(prim)) {
      if (_pref *lines = expand_polylines(prim)) {
        status |= sort_prims(lines, 0);
        KiPrimitiveReferenceDestroy(lines, 0);
      }
      continue;
    }
    KtInt32 first = 0, last = 0;
    if (!prim_rows(view, prim, &first, &last)) continue;
    // With v.first 10, a primitive starting at absolute row 15 gets index 4. One starting at row
    // 10 gets -1, which is raised to `lowest`.
    KtInt32 index = first - static_cast<KtInt32>(v.first) - 1;
    if (index < lowest) index = lowest;
    if (!s.queue.push(s.bucket_a[static_cast<size_t>(index)], prim)) return status | KI_STATUS_NO_MEMORY;
  } while (node != list);
  return status;
}

// Empties one row of bucket_a: each primitive is expanded, its parts are projected and clipped,
// and their polygons become active records. A primitive that yields a polygon is filed in bucket_b
// until its last row; otherwise it is contracted at once. The result is zero or status bits, and a
// memory failure the application chose to continue from is only marked in the state.
KtStatus expand_row(KtInt32 row, KtContents *contents, KtNat32 flags) {
  State &s = state();
  // The chain is detached first, so the bucket never names entries that the loop has already given
  // back.
  const RowChain bucket = s.bucket_a[static_cast<size_t>(row)];
  s.bucket_a[static_cast<size_t>(row)] = RowChain{};
  if (bucket.first < 0) return 0;
  KtShaderGlobals *g = globals();
  // The shared shader globals are saved here and restored at the end, so the calls made in between
  // leave xi and yi as the caller had them.
  const KtFloat xi = g ? g->xi : 0, yi = g ? g->yi : 0;
  KtStatus result = 0, aside = 0;
  const PassView &v = s.view;
  for (KtInt32 entry = bucket.first; entry >= 0;) {
    // The entry goes back before the primitive is worked on: the queue may grow.
    auto *prim = s.queue.entries[entry].prim;
    const KtInt32 next = s.queue.entries[entry].next;
    s.queue.give_back(entry);
    entry = next;
    if (!prim) continue;
    const KtNat32 prim_flags = KiPrimitiveGetFlags(prim);
    const bool was_retained = (prim_flags & KI_PRIM_FLAG_RETAINED) != 0;
    // A primitive that is its own base expansion: a node on the stack stands for the
    // one-node list the geometry module would make.
    const bool own = ki::geom::own_base_expansion(prim_flags);
    _pref self{};
    self.next = &self;
    self.datum = prim;
    _pref *expansion = own ? &self : KiPrimitiveExpandBase(prim, contents, flags);
    // The one-node list on the stack is not the geometry module's to destroy, hence the test of
    // own.
    auto drop_expansion = [&] {
      if (expansion && !own) KiPrimitiveReferenceDestroy(expansion, 0);
    };
    const KtStatus word = s.status_word ? __atomic_load_n(s.status_word, __ATOMIC_ACQUIRE) : 0;
    if (word != 0) {
      result |= word;
      // Only a retention that this expansion brought about is undone; a primitive that was
      // retained beforehand stays so.
      if (!was_retained && (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RETAINED)) KiPrimitiveContractRetained(prim);
      drop_expansion();
      continue;
    }
    if (!expansion) {
      contract(prim);
      if (failed_meanwhile(s)) {
        result = KI_STATUS_NO_MEMORY;
        if (!memory_continue(true)) break;
        s.memory_marked = true;
        result = 0;
      }
      continue;
    }
    KtInt32 last_row = -1;
    bool created = false;
    _pref *e = expansion;
    do {
      e = e->next;
      auto *p = static_cast<KtPrim *>(e->datum);
      if (!p) continue;
      const KtNat32 type = prim_type(p);
      if (type != KI_PRIM_TYPE_POLYGON && type != KI_PRIM_TYPE_MESH) continue;
      if (!KiPrimitiveProjectAndClip(p)) {
        if (failed_meanwhile(s)) {
          result = KI_STATUS_NO_MEMORY;
          break;
        }
        continue;
      }
      // The offsets are looked up after clipping, so they match the contents the primitive has at
      // that point.
      update_offsets(p);
      KtStatus reset = 0;
      if (KtMaterial *m = KiPrimitiveGetMaterial(p)) reset = KiMaterialReset(m);
      if (KtShader *ts = KiPrimitiveGetTextureSpace(p)) KiShaderReset(ts);
      if (reset == KI_STATUS_NO_MEMORY) {
        if (!memory_continue(false)) {
          result = KI_STATUS_NO_MEMORY;
          break;
        }
        if (s.status_word) {
          // The failure is taken out of the status word, or the check after the next expansion
          // would reject every later primitive of the row too. It is gathered in aside and put
          // back before returning.
          aside |= __atomic_exchange_n(s.status_word, 0u, __ATOMIC_ACQ_REL);
          s.memory_marked = true;
        }
        continue;
      }
      if (s.offsets.polys < 0) continue;
      auto *first = *at<KtPolygon *>(p->properties, s.offsets.polys);
      KtPolygon *poly = first;
      // A polygon primitive holds a single polygon, while a mesh's list ends at null or on coming
      // back to its first polygon.
      while (poly) {
        const Active a = create_active_poly(row, p, poly, &last_row);
        created |= a == Active::made;
        if (a == Active::no_memory) {
          result = KI_STATUS_NO_MEMORY;
          break;
        }
        if (type == KI_PRIM_TYPE_POLYGON || s.offsets.pnext < 0) break;
        poly = *at<KtPolygon *>(poly, s.offsets.pnext);
        if (poly == first) break;
      }
    } while (e != expansion && result != KI_STATUS_NO_MEMORY);
    if (created) {
      // The primitive is filed under the last row of its lowest polygon. With v.first 10 and a
      // last row of 14 the index is 4; it is held to the height and never falls before the row
      // being expanded.
      KtInt32 index = std::min(last_row - static_cast<KtInt32>(v.first), v.height - 1);
      if (index < row) index = row;
      if (!s.queue.push(s.bucket_b[static_cast<size_t>(index)], prim)) {
        result = KI_STATUS_NO_MEMORY;
        contract(prim);
      }
    } else {
      contract(prim);
    }
    drop_expansion();
    if (result == KI_STATUS_NO_MEMORY) {
      if (!memory_continue(true)) break;
      // Going on without what was lost: the pass's end still tells of it.
      s.memory_marked = true;
      result = 0;
    }
  }
  if (g) {
    g->xi = xi;
    g->yi = yi;
  }
  if (aside && s.status_word) __atomic_fetch_or(s.status_word, aside, __ATOMIC_ACQ_REL);
  return result;
}

// The scratch vertex goes back through the primitive it was created from, so the edge's polygon
// record must still exist when this is called.
void release_edge(KtScanLineEdge *edge) {
  State &s = state();
  KtScanLinePolygon *p = edge->polygon;
  if (edge->scratch && p) KiVertexDestroy(p->prim, edge->scratch);
  edge->scratch = nullptr;
  KiFreeListDeallocate(static_cast<KtFreeList>(s.current->edge_list), edge);
}

// Moves an edge from its start vertex to the first row centre strictly below it. Positions have
// 256 units to a row, with the centre at 128. A start_y of 1000 lies in row 3 at 232, past that
// centre, so the row becomes 4, c is 152 and y is 1152. The edge's dy must not be 0, since it is
// divided by here.
void default_init_edge(KtScanLineEdge *e, KtInt32 *start_row, const KtInt32 *, const KtInt32 *per_unit) {
  KtInt32 f = e->start_y % 256;
  KtInt32 c = 128 - f;
  if (c <= 0) {
    ++*start_row;
    c += 256;
  }
  const KtInt32 dy = e->dy;
  // per_unit is the floored x change for one unit of y and its remainder over dy. With dx 300 and
  // dy 1000 it is 0 and 300; over a c of 152 that makes 45600, so x moves 45 and 600 is left as
  // the remainder. The product is taken in 64 bits because the remainder can be nearly as large as
  // dy.
  e->x = e->start_x + c * per_unit[0];
  std::int64_t rem = static_cast<std::int64_t>(c) * per_unit[1];
  e->x += static_cast<KtInt32>(rem / dy);
  e->x_remainder = static_cast<KtInt32>(rem % dy);
  e->y = *start_row * 256 + 128;
  e->zero_word = 0;
  // A depth that leaves the 32-bit range below 0 or past the far end (a sum that would
  // wrap round to a negative depth) is put back near the end it left by.
  std::int64_t z = e->start_z + (static_cast<std::int64_t>(c) * e->z_step) / 256;
  if (z < 0 || z > KI_SL_DEPTH_FAR) z = e->start_z > 0x3fffffff ? static_cast<std::int64_t>(KI_SL_DEPTH_FAR) - e->z_step : e->z_step;
  e->z = static_cast<KtInt32>(z);
}

}  // namespace sr

namespace {
// The floor of n / d (d > 0) and the remainder, 0 <= remainder < d.
void floor_divide(std::int64_t n, KtInt32 d, KtInt32 *quotient, KtInt32 *remainder) {
  // Integer division rounds towards zero, so a negative n can leave a negative remainder. For -7
  // over 4 it gives -1 and -3, which is corrected to -2 and 1.
  std::int64_t q = n / d, r = n - q * d;
  if (r < 0) {
    --q;
    r += d;
  }
  *quotient = static_cast<KtInt32>(q);
  *remainder = static_cast<KtInt32>(r);
}
}  // namespace

// Turns an active polygon's clipped ring into edges. All vertices are first converted to fixed
// point, so a bad coordinate is refused before any hook runs or any edge exists. Then pre_shade is
// called, each side of the ring is built and handed to insert_edge, and post_shade follows if any
// edge is left.
KI_API KtStatus KiScanLineCreateEdges(KtScanLinePolygon *rec) {
  using namespace sr;
  State &s = state();
  KtScanLineClass *cls = s.current;
  if (!rec || !cls) return KI_STATUS_BAD_ARG;
  KtPrim *prim = rec->prim;
  update_offsets(prim);
  const Offsets &o = s.offsets;
  if (o.vrefsclip < 0 || o.screen < 0) return KI_STATUS_BAD_ARG;
  auto *ring = *at<KtVertexReference *>(rec->poly, o.vrefsclip);
  KtNat32 count = 0;
  // Counts the vertices whether the ring closes on itself or ends at null; an absent ring counts
  // as zero.
  for (KtVertexReference *n = ring; n;) {
    ++count;
    n = n->next;
    if (n == ring) break;
  }
  const size_t want = 2 * static_cast<size_t>(count);
  if (s.scratch.size() < want) {
    try {
      // The size is rounded up to a multiple of 128, so the array is seldom reassigned: 70
      // vertices want 140 entries and get 256.
      s.scratch.assign((want + 127) / 128 * 128, Scratch{});
    } catch (...) {
      return KI_STATUS_NO_MEMORY;
    }
  }
  const PassView &v = s.view;
  KtNat32 k = 0;
  double last_x = 0, last_y = 0;
  for (KtVertexReference *n = ring; k < count; n = n->next, ++k) {
    const KtFloat *h = at<KtFloat>(n->datum, o.screen);
    const double sw = 1.0 / h[3];
    double depth = h[2] * sw;
    depth = depth < 0 ? 0 : depth > 1 ? 1 : depth;
    // Positions are in 1/256 of a pixel: with res_x 640, an x of 0.5 after the division by w
    // becomes 81920, which is pixel 320.
    const double X = v.res_x * h[0] * sw * 256, Y = v.res_y * h[1] * sw * 256, Z = depth * 2147483647.0;
    // The test is written as a negation so that a value that is not a number fails it as well. It
    // must come before the integer conversions, which are undefined outside the range.
    if (!(X <= 2147483647.0 && X >= -2147483647.0 && Y <= 2147483647.0 && Y >= -2147483647.0 &&
          Z <= 2147483647.0 && Z >= -2147483647.0)) {
      ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_SR_COORDINATES, KI_MODULE_STANDARD_RENDERER);
      return KI_SR_STATUS_COORDINATES;
    }
    KtInt32 x = std::clamp(static_cast<KtInt32>(X), v.x_min, v.x_max);
    KtInt32 y = std::clamp(static_cast<KtInt32>(Y), v.y_min, v.y_max);
    // A vertex exactly on a pixel boundary is counted with the pixel before it: 512 becomes 511,
    // in pixel 1.
    if (x > 0 && x % 256 == 0) --x;
    s.scratch[k] = Scratch{x, y, static_cast<KtInt32>(Z)};
    last_x = h[0] * sw;
    last_y = h[1] * sw;
  }
  KtShaderGlobals *g = globals();
  const KtFloat gx = g ? g->xi : 0, gy = g ? g->yi : 0;
  // While pre_shade runs, the globals hold the position of the ring's last vertex; the former
  // values are put back straight after.
  if (g) {
    g->xi = static_cast<KtFloat>(last_x);
    g->yi = static_cast<KtFloat>(last_y);
  }
  cls->pre_shade(rec);
  if (g) {
    g->xi = gx;
    g->yi = gy;
  }
  KtInt32 edges = static_cast<KtInt32>(count);
  KtStatus status = 0;
  KtVertexReference *prev_node = ring;
  // Starting from the last vertex makes the first edge the one that closes the ring, from the last
  // vertex to the first.
  for (KtNat32 j = 1; j < count; ++j) prev_node = prev_node->next;  // the last vertex
  KtVertexReference *node = ring;
  for (KtNat32 j = 0; j < count; ++j, prev_node = node, node = node->next) {
    const Scratch &a = s.scratch[(j + count - 1) % count];  // predecessor
    const Scratch &b = s.scratch[j];
    // Two ends with the same rounded row have no row centre between them. Heights 300 and 350 both
    // give 1 and miss the centre at 384, while 300 and 400 give 1 and 2 and cross it. Classes that
    // set skip_flat_edges drop such edges; coincident ends are dropped for every class.
    if ((cls->skip_flat_edges && (a.y + 128) / 256 == (b.y + 128) / 256) || (a.x == b.x && a.y == b.y)) {
      --edges;
      continue;
    }
    auto *e = static_cast<KtScanLineEdge *>(KiFreeListAllocate(static_cast<KtFreeList>(cls->edge_list)));
    if (!e) {
      edges = 0;
      status = KI_STATUS_NO_MEMORY;
      break;
    }
    std::memset(e, 0, sizeof *e);
    e->polygon = rec;
    auto *pv = static_cast<KtVert *>(prev_node->datum), *cv = static_cast<KtVert *>(node->datum);
    // An edge starts at its smaller y, or at the smaller x when the heights are equal, so dy is
    // never negative. The ring's direction survives in the choice of shading hook, and both hooks
    // receive the predecessor first.
    const bool prev_is_start = a.y < b.y || (a.y == b.y && a.x < b.x);
    const Scratch &st = prev_is_start ? a : b, &en = prev_is_start ? b : a;
    if (prev_is_start) {
      e->start_vertex = pv;
      e->end_vertex = cv;
      cls->shade_negative(e, pv, cv);
    } else {
      e->start_vertex = cv;
      e->end_vertex = pv;
      cls->shade_positive(e, pv, cv);
    }
    KtInt32 start_row = st.y / 256;
    e->w_difference = at<KtFloat>(e->end_vertex, o.screen)[3] - at<KtFloat>(e->start_vertex, o.screen)[3];
    const KtInt32 dx = en.x - st.x, dy = en.y - st.y, dz = en.z - st.z;
    e->abs_dx = dx < 0 ? -dx : dx;
    e->dy = dy;
    KtInt32 per_unit[2] = {0, 0};
    // A level edge has no change per row, so its steps are markers or zero and its reciprocal is
    // that of dx instead of dy.
    if (dy == 0) {
      e->x_step = KI_SL_NO_X_STEP;
      e->x_step_remainder = 0;
      e->z_step = 0;
      e->slope = 1.0e20f;
      e->reciprocal = dx ? 1.0f / static_cast<KtFloat>(dx) : 0.0f;
    } else {
      // The x step per row is floored, with the lost fraction kept as a remainder over dy. For dx
      // -100 and dy 300, -25600 over 300 gives -86 and 200.
      floor_divide(static_cast<std::int64_t>(dx) * 256, dy, &e->x_step, &e->x_step_remainder);
      const double zr = static_cast<double>(dz) / dy;
      // Beyond 8388608, the product with 256 would leave the 32-bit range, so the marker value is
      // stored instead.
      e->z_step = std::fabs(zr) <= 8388608.0 ? static_cast<KtInt32>(zr * 256) : KI_SL_NO_X_STEP;
      e->slope = static_cast<KtFloat>(dx) / static_cast<KtFloat>(dy);
      e->reciprocal = 1.0f / static_cast<KtFloat>(dy);
      floor_divide(dx, dy, &per_unit[0], &per_unit[1]);
    }
    e->start_x = st.x;
    e->start_y = st.y;
    e->start_z = st.z;
    e->end_x = en.x;
    e->end_y = en.y;
    e->end_z = en.z;
    const KtInt32 delta[3] = {dx, dy, dz};
    // The hook comes after the fields are filled because default_init_edge reads them. It may also
    // move start_row on, so the row is made relative only at insertion.
    cls->edge_init(e, &start_row, delta, per_unit);
    // On failure the edge belongs to no list yet, so it is returned directly to the free list.
    if (!(e->scratch = KiVertexCreate(prim))) {
      KiFreeListDeallocate(static_cast<KtFreeList>(cls->edge_list), e);
      edges = 0;
      status = KI_STATUS_NO_MEMORY;
      break;
    }
    cls->insert_edge(rec, start_row - static_cast<KtInt32>(v.first), e);
  }
  // After a memory failure the count is zero, which also keeps post_shade from running.
  rec->edge_count = edges;
  rec->edges_word = 0;
  if (edges >= 1) cls->post_shade(rec);
  return status;
}
