// The vector store of the continuous drawing: its records, the bucket grid with its
// index arithmetic, filing and unfiling vectors, intake of segments and the unit's
// lifecycle.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hl_store.h"
#include "kimemman.h"
#include "kiview.h"

namespace kirenhid {
namespace {

// The single store shared by the functions below. Its vector, link and edge lists live from
// ks_hl_init_hidpp to ks_hl_term_hidpp, while the bucket, line and check lists are created and
// destroyed together with the grid.
HlStore g_store;

bool finite4(const KtFloat *p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
}

// Clearing the handle makes a second call harmless, so teardown paths may overlap.
void destroy_list(KtFreeList &list) {
  if (list) KiFreeListDestroy(list);
  list = nullptr;
}

// Parameters are stored only as a pair: if either end has none, all four values become -1, which
// marks the segment as having no parameters.
void set_params(KtFloat *dst, const KtFloat *p0, const KtFloat *p1) {
  if (p0 && p1) {
    dst[0] = p0[0], dst[1] = p0[1], dst[2] = p1[0], dst[3] = p1[1];
  } else {
    dst[0] = dst[1] = dst[2] = dst[3] = -1.0f;
  }
}

bool keep_hidden() { return ctl_bool(KI_CTL_HL_ALL_EDGES) || (ctl_bits(KI_CTL_HL_OUTPUT_EDGES) & kVecHidden); }

// Truncation of a scaled coordinate into 0..bound; NaN gives 0.
KtInt32 to_index(double v, KtInt32 bound) {
  if (!(v > 0)) return 0;
  // The bounds are tested before the cast because converting a double that does not fit KtInt32 is
  // undefined behaviour.
  if (v >= bound) return bound;
  return static_cast<KtInt32>(v);
}

// Maps a coordinate to a cell index in 0..bound, clamping whatever lies outside. With offset set,
// low 0.25, extent 0.5, scale 200 and bound 100, v = 0.5 becomes 0.25 and then index 50. The upper
// border itself maps to bound, which is why the grid has bound + 1 cells along each axis.
KtInt32 axis_index(double v, double low, double extent, double scale, KtInt32 bound) {
  if (g_store.grid.offset) {
    v -= low;
    if (v < 0) return 0;
    if (v > extent) return bound;
  }
  return to_index(v * scale, bound);
}

// Coordinate of the lower boundary of a column or row.
double boundary(KtInt32 index, double low, double scale) {
  if (scale < 1e-6) return 0.0;
  return index / scale + (g_store.grid.offset ? low : 0.0);
}

// Frees the cell array, the counters and the three lists that belong to the grid. It accepts a
// half-built grid, since each pointer is tested and then cleared. Vectors still filed must be
// taken out first, because their line records come from the list destroyed here.
void release_grid(HlGrid &g, bool keep_fixed) {
  HlStore &s = g_store;
  // The fixed array is also reachable through g.cells, so it is skipped here and freed below at
  // most once.
  if (g.cells && g.cells != s.fixed_cells) KiDeallocate(g.cells);
  if (!keep_fixed && s.fixed_cells) {
    KiDeallocate(s.fixed_cells);
    s.fixed_cells = nullptr;
  }
  g.cells = nullptr;
  if (g.col_count) KiDeallocate(g.col_count);
  if (g.row_count) KiDeallocate(g.row_count);
  g.col_count = g.row_count = nullptr;
  destroy_list(s.buckets);
  destroy_list(s.lines);
  destroy_list(s.checks);
}

// Every vector filed in the grid goes back to its list, and so does every cell.
void empty_grid() {
  HlGrid &g = g_store.grid;
  if (!g.cells) return;
  for (KtInt32 c = 0; c <= g.C; ++c) {
    for (KtInt32 r = 0; r <= g.R; ++r) {
      KtHlBucket **slot = &g.cells[c * g.stride + r];
      // The slot is read again on every pass because unfiling the last vector frees the bucket and
      // nulls the slot. A vector is filed once per end, so this also removes it from the cell of
      // its other end before it is freed.
      while (KtHlBucket *b = *slot) {
        KtHlVector *v = b->head[0] ? b->head[0] : b->head[1];
        if (!v) {
          KiFreeListDeallocate(g_store.buckets, b);
          *slot = nullptr;
          break;
        }
        hl_remove_vector_from_buckets(v);
        hl_dealloc_vect(v);
      }
    }
  }
}

}  // namespace

HlStore &store() { return g_store; }

KtFloat hl_tolerance() { return ctl_float(KI_CTL_HL_CONT_TOLERANCE); }

// The tolerance applies only when both vectors are of the same kind. A mixed pair gets 0 and must
// match to the pixel; a pair that shares both flags takes the boundary value.
KtInt32 hl_pixel_tolerance(const KtHlVector *a, const KtHlVector *b) {
  if ((a->flags & kVecBoundary) && (b->flags & kVecBoundary)) return ctl_int32(0x190011);
  if ((a->flags & kVecSilhouette) && (b->flags & kVecSilhouette)) return ctl_int32(0x190013);
  return 0;
}

/* ---- vectors ------------------------------------------------------------------------------------- */

KtHlVector *ks_hl_create_vector() {
  // There is no list before ks_hl_init_hidpp or after ks_hl_term_hidpp, so callers get null then,
  // just as when memory runs out.
  if (!g_store.vectors) return nullptr;
  auto *v = static_cast<KtHlVector *>(KiFreeListAllocate(g_store.vectors));
  if (!v) return nullptr;
  std::memset(v, 0, sizeof *v);
  return v;
}

// Frees the vector with its whole chain of alternatives and their line records. The next pointer
// is not followed, so a caller walking a list must save it beforehand.
void ks_hl_destroy_vector(KtHlVector *v) {
  while (v) {
    KtHlVector *alt = v->alternative;
    hl_free_line(v);
    KiFreeListDeallocate(g_store.vectors, v);
    v = alt;
  }
}

KtHlVector *hl_copy_vect(const KtHlVector *v) {
  KtHlVector *c = ks_hl_create_vector();
  if (!c) return nullptr;
  *c = *v;
  // The line record and the alternatives still belong to the original. Keeping these pointers in
  // the copy would free them twice, and the copy is not a member of the original's list either.
  c->alternative = nullptr;
  c->next = nullptr;
  c->line = nullptr;
  return c;
}

// Must not be called on a vector that is still filed in the grid: the line record holds its list
// links, and neighbours reach them through v->line.
void hl_free_line(KtHlVector *v) {
  if (v->line) KiFreeListDeallocate(g_store.lines, v->line);
  v->line = nullptr;
}

void hl_dealloc_vect(KtHlVector *v) {
  if (!v) return;
  hl_free_line(v);
  v->next = nullptr;
  ks_hl_destroy_vector(v);
}

KtStatus ks_hl_destroy_vector_chain(KtHlVector *first) {
  while (first) {
    // Saved first because hl_dealloc_vect clears the link and gives the vector back.
    KtHlVector *next = first->next;
    hl_dealloc_vect(first);
    first = next;
  }
  return 0;
}

// Frees only the link records; whatever they refer to is left alone.
KtStatus ks_hl_destroy_vect_list(KtHlVectorLink *first) {
  while (first) {
    KtHlVectorLink *next = first->next;
    KiFreeListDeallocate(g_store.links, first);
    first = next;
  }
  return 0;
}

// Fills the caller's head record from v itself and takes one further record from the edge list for
// each alternative. Release those with hl_destroy_drvedge before reusing head, or the chain
// hanging from it is lost.
void hl_assign_drvedge(KtHlDrvEdge *head, const KtHlVector *v) {
  KtHlDrvEdge *last = head;
  for (const KtHlVector *m = v; m; m = m->alternative) {
    KtHlDrvEdge *e = head;
    if (m != v) {
      e = g_store.edges ? static_cast<KtHlDrvEdge *>(KiFreeListAllocate(g_store.edges)) : nullptr;
      // Running out of memory shortens the chain; it stays properly terminated because each
      // record's next was nulled when it was filled.
      if (!e) break;
      last->next = e;
    }
    e->primitive = m->primitive;
    e->edge = m->edge;
    e->flags = m->flags;
    std::memcpy(e->start, m->start, sizeof e->start);
    std::memcpy(e->end, m->end, sizeof e->end);
    std::memcpy(e->parameters, m->parameters, sizeof e->parameters);
    e->id = static_cast<KtNat32>(m->id);
    e->next = nullptr;
    last = e;
  }
}

// Only the records after head go back to the list, as head is the caller's own storage.
void hl_destroy_drvedge(KtHlDrvEdge *head) {
  KtHlDrvEdge *e = head->next;
  while (e) {
    KtHlDrvEdge *next = e->next;
    KiFreeListDeallocate(g_store.edges, e);
    e = next;
  }
  head->next = nullptr;
}

/* ---- grid ---------------------------------------------------------------------------------------- */

KtStatus ks_hl_init_buckets() {
  HlStore &s = g_store;
  HlGrid &g = s.grid;
  if (s.buckets_initialized) return KI_STATUS_FAIL;
  g = HlGrid{};
  g.offset = true;
  KtNat32 rect[4] = {0, 0, 0, 0};
  KtNat32 W = 0, H = 0;
  KtDouble aspect = 1.0;
  KiViewGetSubImage(nullptr, rect);
  KiViewGetResolution(nullptr, &W, &H, &aspect);
  // The rectangle is inclusive at both ends, so columns 100..299 give C = 200. With W = 1000 the
  // bounds become 0.1 and 0.3, bx is 200 / 0.2 = 1000, and x = 0.15 falls into column 50.
  KtInt32 C = KtInt32(rect[1]) - KtInt32(rect[0]) + 1, R = KtInt32(rect[3]) - KtInt32(rect[2]) + 1;
  if (C < 1) C = 1;
  if (R < 1) R = 1;
  if (KtNat32(C) == W && KtNat32(R) == H) {
    // When the subimage covers the whole image the coordinates already start at 0, and index
    // arithmetic can skip the shift and the range test.
    g.offset = false;
    g.xmin = 0, g.xmax = 1, g.ymin = 0, g.ymax = 1;
  } else if (W && H) {
    g.xmin = double(rect[0]) / W, g.xmax = double(rect[1] + 1) / W;
    g.ymin = double(rect[2]) / H, g.ymax = double(rect[3] + 1) / H;
  }
  g.sx = KtFloat(W), g.sy = KtFloat(H);
  if (ctl_bool(KI_CTL_HL_CONT_WORLD_OUTPUT)) {
    g.offset = true;
    const KtHPoint a{KtFloat(g.xmin), KtFloat(g.ymin), 0, 1}, b{KtFloat(g.xmax), KtFloat(g.ymax), 0, 1};
    KtPoint wa{}, wb{};
    KiViewProjectScreenToWorld(&a, &wa);
    KiViewProjectScreenToWorld(&b, &wb);
    // Projection may reverse an axis, so the two corners are sorted to keep the extents from going
    // negative. An axis without extent gets scale 0 below rather than a division by zero.
    g.xmin = std::fmin(wa.x, wb.x), g.xmax = std::fmax(wa.x, wb.x);
    g.ymin = std::fmin(wa.y, wb.y), g.ymax = std::fmax(wa.y, wb.y);
    g.sx = g.xmax > g.xmin ? KtFloat(W / (g.xmax - g.xmin)) : 0.0f;
    g.sy = g.ymax > g.ymin ? KtFloat(H / (g.ymax - g.ymin)) : 0.0f;
  }
  g.xext = g.xmax - g.xmin, g.yext = g.ymax - g.ymin;
  if (C > kGridCap) C = kGridCap;
  if (R > kGridCap) R = kGridCap;
  g.C = C, g.R = R;
  g.radius = 1;
  // The divisions need a nonzero width and height; without them the radius stays 1.
  if (W && H) {
    for (KtInt32 T : {ctl_int32(0x190011), ctl_int32(0x190013)}) {
      g.radius = std::max({g.radius, KtInt32(T * C / KtInt32(W) + 1), KtInt32(T * R / KtInt32(H) + 1)});
    }
  }
  if (ctl_bool(KI_CTL_HL_FIXED_GRID)) {
    // The fixed array is allocated once and kept for later grids. Its stride does not depend on R,
    // so grids of different sizes can use the same memory.
    if (!s.fixed_cells) s.fixed_cells = static_cast<KtHlBucket **>(KiAllocate(kFixedCells * sizeof(void *)));
    g.cells = s.fixed_cells;
    g.stride = kGridCap + 1;
  } else {
    // Cells are stored column by column, with one extra column and row for coordinates on the
    // upper border.
    g.cells = static_cast<KtHlBucket **>(KiAllocate(size_t(C + 1) * size_t(R + 1) * sizeof(void *)));
    g.stride = R + 1;
  }
  g.col_count = static_cast<KtInt32 *>(KiAllocate(size_t(C + 1) * sizeof(KtInt32)));
  g.row_count = static_cast<KtInt32 *>(KiAllocate(size_t(R + 1) * sizeof(KtInt32)));
  s.buckets = KiFreeListCreate(kListBuckets, sizeof(KtHlBucket));
  s.lines = KiFreeListCreate(kListLines, sizeof(KtHlLine));
  s.checks = KiFreeListCreate(kListChecks, sizeof(KtHlVectorCheck));
  // All allocations are checked together, so one release path serves any mixture of successes and
  // failures.
  if (!g.cells || !g.col_count || !g.row_count || !s.buckets || !s.lines || !s.checks) {
    release_grid(g, false);
    return KI_STATUS_NO_MEMORY;
  }
  g.bx = g.xext > 0 ? C / g.xext : 0.0;
  g.by = g.yext > 0 ? R / g.yext : 0.0;
  // In the fixed array the columns lie a full stride apart, so clearing only (C + 1) * (R + 1)
  // slots could leave old bucket pointers in the later columns.
  const size_t slots = g.cells == s.fixed_cells ? kFixedCells : size_t(C + 1) * size_t(R + 1);
  std::memset(g.cells, 0, slots * sizeof(void *));
  std::memset(g.col_count, 0, size_t(C + 1) * sizeof(KtInt32));
  std::memset(g.row_count, 0, size_t(R + 1) * sizeof(KtInt32));
  // The occupied range starts inverted, meaning empty. The first filed end sets both limits: with
  // C = 10, column 5 gives col_lo = min(10, 5) and col_hi = max(0, 5), both 5.
  g.col_lo = C, g.col_hi = 0, g.row_lo = R, g.row_hi = 0;
  s.buckets_initialized = true;
  return 0;
}

KtStatus ks_hl_term_buckets() {
  HlStore &s = g_store;
  if (!s.buckets_initialized) return KI_STATUS_FAIL;
  // Emptying comes first because it returns buckets and lines to lists that release_grid destroys.
  empty_grid();
  release_grid(s.grid, ctl_bool(KI_CTL_HL_FIXED_GRID));
  s.buckets_initialized = false;
  return 0;
}

// Unlike ks_hl_term_buckets this works in any state and also frees the fixed cell array, which a
// normal termination keeps while the fixed grid option is on.
KtStatus ks_hl_clean_buckets() {
  HlStore &s = g_store;
  if (s.buckets_initialized) empty_grid();
  release_grid(s.grid, false);
  s.buckets_initialized = false;
  return 0;
}

// Every filed vector is freed, and the new grid is sized from the current view and options.
KtStatus ks_hl_reset_buckets() {
  if (!g_store.buckets_initialized) return KI_STATUS_FAIL;
  const KtStatus t = ks_hl_term_buckets();
  return t ? t : ks_hl_init_buckets();
}

KtInt32 hl_bucket_x_idx(double x) {
  const HlGrid &g = g_store.grid;
  return axis_index(x, g.xmin, g.xext, g.bx, g.C);
}

KtInt32 hl_bucket_y_idx(double y) {
  const HlGrid &g = g_store.grid;
  return axis_index(y, g.ymin, g.yext, g.by, g.R);
}

// Finds the column in which a line crosses the lower boundary of a row. A y-major line gives x
// directly; an x-major one is inverted. With by and bx 1000 and no offset, row 500 is y = 0.5;
// slope 0.5 and intercept 0.25 then give x = 0.5, column 500. A nearly horizontal line has no
// single crossing and uses x = 0.
KtInt32 hl_bucket_x_from_y(KtInt32 row, bool y_major, double slope, double intercept) {
  const HlGrid &g = g_store.grid;
  const double y = boundary(row, g.ymin, g.by);
  double x;
  if (y_major) x = slope * y + intercept;
  else x = std::fabs(slope) > 1e-6 ? (y - intercept) / slope : 0.0;
  return hl_bucket_x_idx(x);
}

KtInt32 hl_bucket_y_from_x(KtInt32 column, bool y_major, double slope, double intercept) {
  const HlGrid &g = g_store.grid;
  const double x = boundary(column, g.xmin, g.bx);
  double y;
  if (!y_major) y = slope * x + intercept;
  else y = std::fabs(slope) > 1e-6 ? (x - intercept) / slope : 0.0;
  return hl_bucket_y_idx(y);
}

KtInt32 ks_hl_bucket_coord_from_screen(const KtFloat *point, KtInt32 *column, KtInt32 *row) {
  *column = hl_bucket_x_idx(point[0]);
  *row = hl_bucket_y_idx(point[1]);
  return *row;
}

KtInt32 ks_hl_bucket_coord_from_vector(const KtHlVector *v, int end, KtInt32 *column, KtInt32 *row) {
  return ks_hl_bucket_coord_from_screen(end ? v->end : v->start, column, row);
}

// Null means that there is no grid or that the indices lie outside it. An empty cell still returns
// a valid address, whose content is null.
KtHlBucket **ks_hl_bucket_from_coord(KtInt32 column, KtInt32 row) {
  const HlGrid &g = g_store.grid;
  if (!g.cells || column < 0 || row < 0 || column > g.C || row > g.R) return nullptr;
  return &g.cells[column * g.stride + row];
}

void ks_hl_bucket_from_screen(const KtFloat *point, KtHlBucket ***slot, KtInt32 **col_count, KtInt32 **row_count) {
  HlGrid &g = g_store.grid;
  KtInt32 c, r;
  ks_hl_bucket_coord_from_screen(point, &c, &r);
  *slot = ks_hl_bucket_from_coord(c, r);
  *col_count = g.col_count ? &g.col_count[c] : nullptr;
  *row_count = g.row_count ? &g.row_count[r] : nullptr;
}

// Puts one end of a vector at the front of its cell's list for that end, creating the bucket on
// demand. The links live in the line record, so a vector without one cannot be filed.
KtHlBucket **ks_hl_enter_vector_into_list(KtHlVector *v, int end) {
  HlStore &s = g_store;
  HlGrid &g = s.grid;
  KtHlLine *line = v->line;
  if (!line) return nullptr;
  KtInt32 c, r;
  ks_hl_bucket_coord_from_vector(v, end, &c, &r);
  KtHlBucket **slot = ks_hl_bucket_from_coord(c, r);
  if (!slot) return nullptr;
  if (!*slot) {
    auto *b = static_cast<KtHlBucket *>(KiFreeListAllocate(s.buckets));
    // The end stays unfiled here although the slot is returned, so a non-null result does not
    // prove that the vector was listed.
    if (!b) return slot;
    b->head[0] = b->head[1] = nullptr;
    g.col_lo = std::min(g.col_lo, c), g.col_hi = std::max(g.col_hi, c);
    g.row_lo = std::min(g.row_lo, r), g.row_hi = std::max(g.row_hi, r);
    *slot = b;
  }
  KtHlBucket *b = *slot;
  KtHlVector *old = b->head[end];
  // Every filed vector has a line record, so old->line needs no test.
  if (old) old->line->prev[end] = v;
  line->next[end] = old;
  line->prev[end] = nullptr;
  b->head[end] = v;
  ++g.col_count[c];
  ++g.row_count[r];
  return slot;
}

// The cell is found again from the end's coordinates. Unfile a vector before moving its ends, or
// the search and the counters will refer to another cell.
void ks_hl_remove_vector_from_list(KtHlVector *v, int end) {
  HlStore &s = g_store;
  KtHlBucket **slot;
  KtInt32 *cc, *rc;
  ks_hl_bucket_from_screen(end ? v->end : v->start, &slot, &cc, &rc);
  if (!slot || !*slot) return;
  KtHlBucket *b = *slot;
  if (KtHlLine *line = v->line) {
    // Only a vector listed in this cell is unlinked and counted off (an end that
    // found no cell when it was filed is not).
    const bool listed = line->prev[end] ? line->prev[end]->line->next[end] == v : b->head[end] == v;
    if (listed) {
      --*cc;
      --*rc;
      if (line->prev[end]) line->prev[end]->line->next[end] = line->next[end];
      else b->head[end] = line->next[end];
      if (line->next[end]) line->next[end]->line->prev[end] = line->prev[end];
    }
    line->next[end] = line->prev[end] = nullptr;
  }
  // A bucket is given back once neither list has members, so an occupied slot normally means a
  // filed end. The column and row limits are not narrowed and may go on covering empty cells.
  if (!b->head[0] && !b->head[1]) {
    KiFreeListDeallocate(s.buckets, b);
    *slot = nullptr;
  }
}

void hl_remove_vector_from_buckets(KtHlVector *v) {
  ks_hl_remove_vector_from_list(v, 0);
  ks_hl_remove_vector_from_list(v, 1);
  // The per-end removal returns early when the cell is empty and leaves the links as they were, so
  // they are cleared here in any case. The vector itself is not freed.
  if (v->line) v->line->next[0] = v->line->next[1] = v->line->prev[0] = v->line->prev[1] = nullptr;
}

// Takes ownership of the vector: one that is too small, redundant or without a line equation is
// freed here, so the caller must not use the pointer afterwards unless it knows the vector was
// accepted.
void hl_enter_vector_into_buckets(KtHlVector *v) {
  const KtFloat t = hl_tolerance();
  if (!hl_check_vect_size(v, t / 2) || (ctl_bool(KI_CTL_HL_DROP_REDUNDANT) && hl_check_redundant(v) != 1)) {
    hl_dealloc_vect(v);
    return;
  }
  double m, c;
  bool y_major;
  // The equation call can succeed without memory for the line record, hence the second test of
  // v->line.
  if (!v->line && (hl_vector_line_equation(v, &m, &c, &y_major) != 0 || !v->line)) {
    hl_dealloc_vect(v);
    return;
  }
  v->next = nullptr;
  KtHlLine *line = v->line;
  line->next[0] = line->next[1] = line->prev[0] = line->prev[1] = nullptr;
  HlGrid &g = g_store.grid;
  // The longest extents filed so far; they only grow until the grid is set up anew, and removing a
  // vector does not reduce them.
  g.reach_x = std::max(g.reach_x, double(std::fabs(v->end[0] - v->start[0])));
  g.reach_y = std::max(g.reach_y, double(std::fabs(v->end[1] - v->start[1])));
  ks_hl_enter_vector_into_list(v, 0);
  ks_hl_enter_vector_into_list(v, 1);
}

// Expresses the line along its longer axis, so the slope stays within -1..1 and steep lines cause
// no trouble. From (0.1, 0.2) to (0.3, 0.8), dy exceeds dx, so x = y / 3 + 0.0333. The result is
// cached in v->line and returned on later calls, so a change of the ends needs hl_free_line first.
KtStatus hl_vector_line_equation(KtHlVector *v, double *slope, double *intercept, bool *y_major) {
  if (KtHlLine *line = v->line) {
    *slope = line->slope, *intercept = line->intercept, *y_major = (line->flags & kLineYMajor) != 0;
    return 0;
  }
  const KtFloat dx = v->end[0] - v->start[0], dy = v->end[1] - v->start[1];
  const bool ym = std::fabs(dy) >= std::fabs(dx);
  const KtFloat major = ym ? std::fabs(dy) : std::fabs(dx);
  if (!(major >= 1e-6f)) return KI_STATUS_FAIL;
  double m, c;
  if (ym) {
    m = double(dx) / double(dy);
    c = v->start[0] - m * v->start[1];
  } else {
    m = double(dy) / double(dx);
    c = v->start[1] - m * v->start[0];
  }
  *slope = m, *intercept = c, *y_major = ym;
  auto *line = g_store.lines ? static_cast<KtHlLine *>(KiFreeListAllocate(g_store.lines)) : nullptr;
  // The equation is still valid without a record, so this counts as success; callers that need
  // v->line must test it.
  if (!line) return 0;
  std::memset(line, 0, sizeof *line);
  line->flags = (ym ? kLineYMajor : kLineXMajor) | (v->end[0] >= v->start[0] ? kLineXRises : 0) |
                (v->end[1] >= v->start[1] ? kLineYRises : 0);
  line->slope = m, line->intercept = c;
  v->line = line;
  hl_update_pixel_bounds(v);
  return 0;
}

KtStatus ks_hl_vector_equation(KtHlVector *v, KtFloat *slope, KtFloat *intercept, bool *y_major) {
  double m = 0, c = 0;
  const KtStatus s = hl_vector_line_equation(v, &m, &c, y_major);
  *slope = KtFloat(m), *intercept = KtFloat(c);
  return s;
}

// For equal coordinates the end point is reported as low and the start point as high, so low_end
// and high_end always differ.
void hl_vector_limits(const KtHlVector *v, bool y_axis, KtFloat *low, int *low_end, KtFloat *high, int *high_end) {
  const int a = y_axis ? 1 : 0;
  if (v->end[a] > v->start[a]) {
    *low = v->start[a], *low_end = 0, *high = v->end[a], *high_end = 1;
  } else {
    *low = v->end[a], *low_end = 1, *high = v->start[a], *high_end = 0;
  }
}

void hl_vector_image_bounds(const KtHlVector *v, KtInt32 box[4]) {
  const HlGrid &g = g_store.grid;
  box[0] = KtInt32(std::fmin(v->start[0], v->end[0]) * g.sx);
  box[1] = KtInt32(std::fmax(v->start[0], v->end[0]) * g.sx);
  box[2] = KtInt32(std::fmin(v->start[1], v->end[1]) * g.sy);
  box[3] = KtInt32(std::fmax(v->start[1], v->end[1]) * g.sy);
}

// The record holds a copy of the bounds, so it goes stale if the ends change while the line is
// kept.
void hl_update_pixel_bounds(KtHlVector *v) {
  if (!v->line) return;
  KtInt32 box[4];
  hl_vector_image_bounds(v, box);
  v->line->px_min = box[0], v->line->px_max = box[1], v->line->py_min = box[2], v->line->py_max = box[3];
}

int hl_check_vect_size(const KtHlVector *v, KtFloat size) {
  return (std::fabs(v->end[0] - v->start[0]) < size && std::fabs(v->end[1] - v->start[1]) < size) ? 0 : 1;
}

// Returns -1 when both ends share a cell and the same half pixel, otherwise 1. With sx = 1000, x
// values 0.5001 and 0.5004 scale to 1000.2 and 1000.8, both half pixel 1000.
int hl_check_redundant(const KtHlVector *v) {
  const HlGrid &g = g_store.grid;
  KtInt32 c0, r0, c1, r1;
  ks_hl_bucket_coord_from_vector(v, 0, &c0, &r0);
  ks_hl_bucket_coord_from_vector(v, 1, &c1, &r1);
  if (c0 != c1 || r0 != r1) return 1;
  const bool same_x = KtInt32(2 * v->start[0] * g.sx) == KtInt32(2 * v->end[0] * g.sx);
  const bool same_y = KtInt32(2 * v->start[1] * g.sy) == KtInt32(2 * v->end[1] * g.sy);
  return same_x && same_y ? -1 : 1;
}

int ks_hl_vector_redundant(const KtHlVector *v) {
  return ctl_bool(KI_CTL_HL_DROP_REDUNDANT) && hl_check_redundant(v) < 0 ? 1 : 0;
}

// Compares truncated pixels per axis, not distance: with sx = 1000, 0.2509 and 0.2511 land in
// pixels 250 and 251 and fail at tolerance 0.
int ks_hl_pixel_coincident(const KtFloat *a, const KtFloat *b, KtInt32 tolerance) {
  const HlGrid &g = g_store.grid;
  const KtInt32 dx = std::abs(KtInt32(g.sx * b[0]) - KtInt32(g.sx * a[0]));
  const KtInt32 dy = std::abs(KtInt32(g.sy * b[1]) - KtInt32(g.sy * a[1]));
  return dx <= tolerance && dy <= tolerance ? 1 : 0;
}

void hl_hpoint_normalise(KtFloat *dst, const KtFloat *src) {
  // Copying w first allows dst and src to be the same array. A zero w is not caught here; it
  // produces non-finite values that the caller has to test for.
  const KtFloat w = src[3];
  dst[0] = src[0] / w, dst[1] = src[1] / w, dst[2] = src[2] / w, dst[3] = w;
}

/* ---- intake -------------------------------------------------------------------------------------- */

KtStatus ks_hl_add_line_segment(KtPrim *primitive, void *edge, KtNat32 flags, const KtFloat *param0,
                                const KtFloat *param1, const KtFloat *p0, const KtFloat *p1) {
  HlStore &s = g_store;
  if (!s.hidpp_initialized) return KI_STATUS_FAIL;
  if (!p0 || !p1 || !finite4(p0) || !finite4(p1)) return KI_STATUS_BAD_ARG;
  // The caller's points stay as they are: the store works on copies.
  KtFloat a[4], b[4];
  if (ctl_bool(KI_CTL_HL_CONT_WORLD_OUTPUT)) {
    std::memcpy(a, p0, sizeof a);
    std::memcpy(b, p1, sizeof b);
  } else {
    // Multiplying by w and dividing again gives back the same position up to rounding. For w = 0
    // the result is 0 / 0, which the second finite4 test rejects.
    const KtFloat ha[4] = {p0[0] * p0[3], p0[1] * p0[3], p0[2] * p0[3], p0[3]};
    const KtFloat hb[4] = {p1[0] * p1[3], p1[1] * p1[3], p1[2] * p1[3], p1[3]};
    hl_hpoint_normalise(a, ha);
    hl_hpoint_normalise(b, hb);
    if (!finite4(a) || !finite4(b)) return KI_STATUS_BAD_ARG;
  }
  // Unwanted and zero-length segments are dropped with status 0, so success does not mean that a
  // vector was stored.
  if (!(flags & ctl_bits(KI_CTL_HL_OUTPUT_EDGES)) && !ctl_bool(KI_CTL_HL_ALL_EDGES)) return 0;
  if (std::fabs(b[0] - a[0]) < 1e-6f && std::fabs(b[1] - a[1]) < 1e-6f) return 0;
  KtInt32 id = 0;
  if (auto filter = hl_hook<KtHlGeometryHook>(KI_CB_HL_SEGMENT_FILTER)) {
    KtHlDrvEdge rec{};
    rec.primitive = primitive, rec.edge = edge, rec.flags = flags;
    std::memcpy(rec.start, a, sizeof a);
    std::memcpy(rec.end, b, sizeof b);
    set_params(rec.parameters, param0, param1);
    if (filter(&rec) == 0) return 0;
    // Only the id and the flags are taken back from the filter; changes to points or parameters
    // are ignored. New flags can move the segment between the hidden and visible lists, but the
    // output test above is not repeated.
    id = KtInt32(rec.id), flags = rec.flags;
  }
  KtHlVector *v = ks_hl_create_vector();
  if (!v) return KI_STATUS_NO_MEMORY;
  v->primitive = primitive, v->edge = edge, v->flags = flags, v->id = id;
  std::memcpy(v->start, a, sizeof a);
  std::memcpy(v->end, b, sizeof b);
  set_params(v->parameters, param0, param1);
  if (flags & kVecHidden) {
    // Segments are pushed at the front, so each list runs from the newest to the oldest.
    v->next = s.hidden, s.hidden = v, ++s.hidden_count;
  } else {
    v->next = s.visible, s.visible = v, ++s.visible_count;
  }
  return 0;
}

namespace {

// A circle candidate goes to the circle unit when the hook places it on a circle.
KtStatus circle_or_vector(KtHlVector *v) {
  auto hook = hl_hook<KtHlCircleHook>(KI_CB_HL_CIRCLE_CANDIDATE);
  // Without the flag, the hook or a ready circle unit, the candidate is treated as an ordinary
  // vector. Either way v is handed on and must not be used here again.
  if (!(v->flags & kVecCircle) || !hook || !hl_circular_ready()) return ks_hl_add_vector(v);
  KtHlCircleQuery q{};
  q.primitive = v->primitive, q.edge = v->edge, q.flags = v->flags, q.id = v->id;
  std::memcpy(q.start, v->start, sizeof q.start);
  std::memcpy(q.end, v->end, sizeof q.end);
  if (ctl_bool(KI_CTL_HL_PARAMETRIC)) std::memcpy(q.parameters, v->parameters, sizeof q.parameters);
  else for (KtFloat &p : q.parameters) p = -1.0f;
  if (!hook(&q)) return ks_hl_add_vector(v);
  return ks_hl_add_circular(v, q.circle, q.radius);
}

}  // namespace

KtStatus ks_hl_add_vector_list(KtHlVector *first) {
  HlStore &s = g_store;
  // On this early return the chain is untouched and still belongs to the caller; past this point
  // it is consumed.
  if (!s.hidpp_initialized) return KI_STATUS_FAIL;
  if (!s.buckets_initialized) {
    // The grid could not be set up: the vectors have nowhere to go.
    ks_hl_destroy_vector_chain(first);
    return KI_STATUS_FAIL;
  }
  KtStatus status = 0;
  for (KtHlVector *v = first; v;) {
    // Read before v is handed on, since the receiver may free it or link it elsewhere.
    KtHlVector *next = v->next;
    v->next = nullptr;
    if (!(v->flags & kVecHatch)) {
      status |= circle_or_vector(v);
    } else {
      const KtStatus h = ks_hl_add_hatch(v);
      if (h == KI_STATUS_FAIL) hl_dealloc_vect(v);  // no hatch store to take it
      status |= h;
    }
    progress_item(5, status);
    v = next;
  }
  return status;
}

KtStatus ks_hl_output_hidpp() {
  HlStore &s = g_store;
  if (!s.hidpp_initialized) return KI_STATUS_FAIL;
  HlGrid &g = s.grid;
  KtNat32 ends = 0;
  // Every filed vector adds one count per end, so the total is of ends: three fully filed vectors
  // give 6.
  if (g.row_count)
    for (KtInt32 r = 0; r <= g.R; ++r) ends += KtNat32(g.row_count[r]);
  progress_items(ends);
  hl_free_output_buffers();
  // Each kind of line goes out whatever became of the others.
  KtStatus status = ks_hl_output_circular();
  status |= ks_hl_output_chains();
  status |= ks_hl_output_hatch();
  hl_free_output_buffers();
  return status;
}

/* ---- lifecycle ----------------------------------------------------------------------------------- */

KtStatus ks_hl_init_hidpp() {
  HlStore &s = g_store;
  if (s.hidpp_initialized) return KI_STATUS_FAIL;
  s.vectors = KiFreeListCreate(kListVectors, sizeof(KtHlVector));
  s.links = KiFreeListCreate(kListLinks, sizeof(KtHlVectorLink));
  s.edges = KiFreeListCreate(kListEdges, sizeof(KtHlDrvEdge));
  // The three lists exist together or not at all, so a failed start leaves nothing behind and can
  // be tried again.
  if (!s.vectors || !s.links || !s.edges) {
    destroy_list(s.vectors);
    destroy_list(s.links);
    destroy_list(s.edges);
    return KI_STATUS_NO_MEMORY;
  }
  s.visible = s.hidden = nullptr;
  s.visible_count = s.hidden_count = 0;
  s.hidpp_initialized = true;
  return 0;
}

KtStatus ks_hl_start_hidpp() {
  HlStore &s = g_store;
  if (!s.hidpp_initialized) return KI_STATUS_FAIL;
  // Every unit is set up even when one is not: each answers for itself later.
  KtStatus status = ks_hl_init_buckets();
  // Statuses are OR-ed together: nonzero tells that some unit failed, but the bits of different
  // codes may mix.
  status |= ks_hl_init_chains();
  status |= ks_hl_init_circular();
  status |= ks_hl_init_hatch();
  // Hidden segments count towards progress only if the options let them be output.
  progress_items(s.visible_count + (keep_hidden() ? s.hidden_count : 0));
  return status;
}

// Each unit answers for itself: one that is not set up answers 2 and the others still
// go through the step.
KtStatus ks_hl_reset_hidpp() {
  if (!g_store.hidpp_initialized) return KI_STATUS_FAIL;
  KtStatus status = ks_hl_reset_buckets();
  status |= ks_hl_reset_chains();
  status |= ks_hl_reset_circular();
  status |= ks_hl_reset_hatch();
  return status;
}

// Shuts down the grid and the three units but leaves the store initialized; the vector lists go
// only with ks_hl_term_hidpp.
KtStatus ks_hl_end_hidpp() {
  if (!g_store.hidpp_initialized) return KI_STATUS_FAIL;
  KtStatus status = ks_hl_term_buckets();
  status |= ks_hl_term_chains();
  status |= ks_hl_term_circular();
  status |= ks_hl_term_hatch();
  return status;
}

KtStatus ks_hl_term_hidpp() {
  HlStore &s = g_store;
  if (!s.hidpp_initialized) return KI_STATUS_FAIL;
  // The units and the grid are cleared while the vector, link and edge lists still exist, because
  // vectors can only be given back to a live list.
  ks_hl_clean_chain();
  ks_hl_clean_hatch();
  ks_hl_clean_circular();
  if (s.buckets_initialized) ks_hl_term_buckets();
  ks_hl_destroy_vector_chain(s.visible);
  ks_hl_destroy_vector_chain(s.hidden);
  s.visible = s.hidden = nullptr;
  s.visible_count = s.hidden_count = 0;
  hl_free_output_buffers();
  destroy_list(s.vectors);
  destroy_list(s.links);
  destroy_list(s.edges);
  s.hidpp_initialized = false;
  return 1;
}

// Can be called in any state. The cleaning steps run even after a full termination, since
// ks_hl_clean_buckets also frees the fixed cells that termination may have kept.
KtStatus ks_hl_clean_hidpp() {
  HlStore &s = g_store;
  if (s.hidpp_initialized) ks_hl_term_hidpp();
  ks_hl_clean_chain();
  ks_hl_clean_hatch();
  ks_hl_clean_circular();
  ks_hl_clean_buckets();
  return 0;
}

}  // namespace kirenhid
