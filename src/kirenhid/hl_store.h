// The continuous drawing's vector store: screen vectors filed by both ends in a grid
// of buckets over the screen, their merging along common lines, and the output lists
// that turn chains of them into polylines, circles and arcs.
#ifndef KI_HL_STORE_H
#define KI_HL_STORE_H

#include <cstdint>
#include <utility>

#include "hl_internal.h"
#include "ki_freelist.h"
#include "kigeom.h"

namespace kirenhid {

struct KtHlLine;

// One screen-space piece of an edge. While it waits in a list, next links it; once
// it is filed in the grid, line is its line record.
struct KtHlVector {
  KtPrim *primitive;
  void *edge;
  KtInt32 id;
  KtNat32 flags;
  KtFloat start[4];
  KtFloat end[4];
  KtFloat parameters[4];  // s, t of the start, then of the end; -1 when not carried
  KtHlVector *alternative;
  KtHlVector *next;
  KtHlLine *line;
};

struct KtHlLine {
  KtNat32 flags;  // kLineXMajor, kLineYMajor, kLineXRises, kLineYRises
  KtInt32 px_min, px_max, py_min, py_max;
  double slope, intercept;
  KtHlVector *next[2];
  KtHlVector *prev[2];
};

struct KtHlBucket {
  KtHlVector *head[2];  // vectors whose start (0) or end (1) lies in the cell
};

struct KtHlVectorCheck {
  KtHlVector *vector;
  KtInt32 value;
  KtHlVectorCheck *next;
};

struct KtHlVectorLink {
  KtHlVector *vector;
  KtHlVectorLink *next;
};

struct KtHlWeight {
  KtFloat parameter;
  KtHlWeight *next;
};

constexpr KtNat32 kLineXMajor = 0x1, kLineYMajor = 0x2, kLineXRises = 0x4, kLineYRises = 0x8;

// Edge flag bits the store reads or sets.
constexpr KtNat32 kVecHidden = 0x1, kVecBoundary = 0x2, kVecSilhouette = 0x4, kVecVisible = 0x8;
constexpr KtNat32 kVecTieWins = 0x10, kVecHatch = 0x80, kVecReversed = 0x400, kVecCircle = 0x20000;
constexpr KtNat32 kVecShared = 0x2000000 | 0x4000000;
constexpr KtNat32 kVecWorkingMask = 0xF873F3FFu;

// Free-list ids; split parameters are nodes of the run's parameter list (0x190001).
constexpr KtNat32 kListVectors = 0x190008, kListLinks = 0x190009;
constexpr KtNat32 kListBuckets = 0x19000a, kListLines = 0x19000c, kListEdges = 0x19000e;
constexpr KtNat32 kListChecks = 0x190011;

constexpr KtInt32 kGridCap = 500;  // column and row bound
constexpr KtNat32 kFixedCells = (kGridCap + 1) * (kGridCap + 1);

// Stored point form: x, y, z, w.
using Point4 = KtFloat[4];

struct HlGrid {
  KtInt32 C = 0, R = 0;
  bool offset = false;
  KtInt32 radius = 1;
  KtHlBucket **cells = nullptr;
  KtInt32 *col_count = nullptr, *row_count = nullptr;
  KtInt32 col_lo = 0, col_hi = 0, row_lo = 0, row_hi = 0;
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0, xext = 0, yext = 0;
  double bx = 0, by = 0;
  KtFloat sx = 0, sy = 0;
  KtInt32 stride = 0;  // cell slots of one column
  // The longest extent in x and in y of any vector filed since setup: a stored
  // vector reaches no further than this from the cell of either end.
  double reach_x = 0, reach_y = 0;
};

struct HlStore {
  HlGrid grid;
  bool buckets_initialized = false, hatch_initialized = false, hidpp_initialized = false;
  KtHlBucket **fixed_cells = nullptr;  // the table kept across runs
  KtFreeList vectors = nullptr, links = nullptr, edges = nullptr;
  KtFreeList buckets = nullptr, lines = nullptr, checks = nullptr;
  KtHlVector *visible = nullptr, *hidden = nullptr;
  KtNat32 visible_count = 0, hidden_count = 0;
  // Output buffers, capacities in elements.
  // The screen and world buffers hold the point pointers the driver gets, then
  // the points (copies) they point to.
  KtHlDrvEdge *edge_buf = nullptr;
  void *screen_buf = nullptr;
  KtFloat **param_buf = nullptr;
  void *world_buf = nullptr;
  KtNat32 edge_cap = 0, screen_cap = 0, param_cap = 0, world_cap = 0;
};

HlStore &store();

// Tolerances of the continuous mode.
KtFloat hl_tolerance();
KtInt32 hl_pixel_tolerance(const KtHlVector *a, const KtHlVector *b);
template <class F>
F hl_hook(KtNat32 id) {
  return reinterpret_cast<F>(state().hooks[id - KI_CB_HL_EDGE_CONNECT]);
}

// Lifecycle.
KtStatus ks_hl_init_hidpp();
KtStatus ks_hl_start_hidpp();
KtStatus ks_hl_reset_hidpp();
KtStatus ks_hl_end_hidpp();
KtStatus ks_hl_term_hidpp();
KtStatus ks_hl_clean_hidpp();
KtStatus ks_hl_init_buckets();
KtStatus ks_hl_term_buckets();
KtStatus ks_hl_reset_buckets();
KtStatus ks_hl_clean_buckets();

// Entry and output.
KtStatus ks_hl_add_line_segment(KtPrim *primitive, void *edge, KtNat32 flags, const KtFloat *param0,
                                const KtFloat *param1, const KtFloat *p0, const KtFloat *p1);
KtStatus ks_hl_add_vector_list(KtHlVector *first);
KtStatus ks_hl_output_hidpp();

// Vectors.
KtHlVector *ks_hl_create_vector();
void ks_hl_destroy_vector(KtHlVector *v);
KtHlVector *hl_copy_vect(const KtHlVector *v);
void hl_dealloc_vect(KtHlVector *v);
void hl_free_line(KtHlVector *v);
KtStatus ks_hl_destroy_vector_chain(KtHlVector *first);
KtStatus ks_hl_destroy_vect_list(KtHlVectorLink *first);

// Grid access.
KtInt32 hl_bucket_x_idx(double x);
KtInt32 hl_bucket_y_idx(double y);
KtInt32 hl_bucket_x_from_y(KtInt32 row, bool y_major, double slope, double intercept);
KtInt32 hl_bucket_y_from_x(KtInt32 column, bool y_major, double slope, double intercept);
KtInt32 ks_hl_bucket_coord_from_screen(const KtFloat *point, KtInt32 *column, KtInt32 *row);
KtInt32 ks_hl_bucket_coord_from_vector(const KtHlVector *v, int end, KtInt32 *column, KtInt32 *row);
void ks_hl_bucket_from_screen(const KtFloat *point, KtHlBucket ***slot, KtInt32 **col_count, KtInt32 **row_count);
KtHlBucket **ks_hl_bucket_from_coord(KtInt32 column, KtInt32 row);
void hl_enter_vector_into_buckets(KtHlVector *v);
KtHlBucket **ks_hl_enter_vector_into_list(KtHlVector *v, int end);
void ks_hl_remove_vector_from_list(KtHlVector *v, int end);
void hl_remove_vector_from_buckets(KtHlVector *v);
KtStatus hl_vector_line_equation(KtHlVector *v, double *slope, double *intercept, bool *y_major);
KtStatus ks_hl_vector_equation(KtHlVector *v, KtFloat *slope, KtFloat *intercept, bool *y_major);
void hl_vector_limits(const KtHlVector *v, bool y_axis, KtFloat *low, int *low_end, KtFloat *high, int *high_end);
void hl_vector_image_bounds(const KtHlVector *v, KtInt32 box[4]);
void hl_update_pixel_bounds(KtHlVector *v);
int hl_check_vect_size(const KtHlVector *v, KtFloat size);
int hl_check_redundant(const KtHlVector *v);
int ks_hl_vector_redundant(const KtHlVector *v);
int ks_hl_pixel_coincident(const KtFloat *a, const KtFloat *b, KtInt32 tolerance);
void hl_hpoint_normalise(KtFloat *dst, const KtFloat *src);

// Client edge records.
void hl_assign_drvedge(KtHlDrvEdge *head, const KtHlVector *v);
void hl_destroy_drvedge(KtHlDrvEdge *head);

// Colinear search and intersections.
KtStatus ks_hl_add_vector(KtHlVector *v);
int ks_hl_check_intersections(KtHlVector *v);
int ks_hl_vectors_colinear(KtHlVector *v, KtHlVector *other, KtHlVectorLink **list);
int ks_hl_colinear_segments(KtHlVector *a, KtHlVector *b);
bool hl_test_common_interval(const KtHlVector *v, bool y_major, KtHlVector *s, KtFloat tolerance, KtFloat *lo,
                             KtFloat *hi);
bool hl_common_interval(KtFloat a_lo, KtFloat a_hi, KtFloat b_lo, KtFloat b_hi, KtFloat tolerance, KtFloat *lo,
                        KtFloat *hi);
bool hl_test_lines_depth(const KtHlVector *a, const KtHlVector *b, double tolerance);
bool hl_point_on_edge(const KtFloat *p, const KtFloat *a, const KtFloat *b, KtFloat tolerance);
bool hl_test_point_on_line(const KtHlVector *a, const KtHlVector *b, KtFloat tolerance);
int hl_add_vector_checklist(KtHlVector *v, KtInt32 value, KtHlVectorCheck **list, bool front);
int hl_del_vector_checklist(KtHlVector *v, KtHlVectorCheck **list);
void hl_destroy_vector_checklist(KtHlVectorCheck *list);
void hl_destroy_vector_vectlist(KtHlVectorLink *list);
// Cells of the colinear search along V's line: start and end (column, row) and
// whether the range is a band of columns (rows) around the start's minor index.
struct HlSearchRange {
  KtInt32 c0, r0, c1, r1;
  bool band;
};
HlSearchRange hl_search_bucket_bounds(const KtHlVector *v, bool y_major, double slope, double intercept);
// The cells a digital walk from (c0, r0) to (c1, r1) visits, for each the band
// of cells around it; visit (column, row, stepping by rows) is called at each.
template <class Visit>
void hl_walk_cells(KtInt32 c0, KtInt32 r0, KtInt32 c1, KtInt32 r1, Visit visit);

// Merging.
void hl_merge_colinear(KtHlVector *v, KtHlVectorCheck *candidates, KtFloat h, KtFloat q);
int hl_vector_priority(KtHlVector *a, KtHlVector *b);
KtInt32 ks_hl_edge_priority(const KtHlDrvEdge *a, const KtHlDrvEdge *b);
int hl_edge_common(KtHlVector *a, KtHlVector *b);
int hl_alt_vect_assign(KtHlVector *keep, KtHlVector **other, KtFloat tolerance);
void hl_alt_vect_align(const KtHlVector *reference, KtHlVector *v);
void hl_modify_colinear_vector(const KtHlVector *line, bool y_major, const KtFloat *point, KtHlVector *target,
                               int end);
int hl_divide_old_vect(KtHlVector *w, bool y_major, const KtFloat *a, KtFloat q, const KtFloat *b,
                       KtHlVectorCheck **list);
int hl_create_weight_list(const KtHlVector *v, bool y_major, KtHlVectorCheck *list, KtFloat q, KtHlWeight **weights);
int hl_divide_new_vect(KtHlVector *v, int low_end, int high_end, KtHlWeight *weights, KtHlVectorCheck **parts);
int ks_hl_process_colinear_list(KtHlVector *v, KtHlVectorLink **list, KtNat32 *count, KtHlVectorLink **kept,
                                KtNat32 *kept_count);

// Output lists.
KtStatus ks_hl_output_polyline(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge,
                               KtHlDrvEdge *records, KtFloat **screen, KtFloat **params, KtFloat **world,
                               KtInt32 count);
KtStatus ks_hl_output_circle(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge, void *screen,
                             void *params, void *world);
KtStatus ks_hl_output_arc(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge, void *screen,
                          void *params, void *world);
KtStatus ks_hl_flush_output_list(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge,
                                 KtHlVector *first, void *spare, KtNat32 count);
KtStatus ks_hl_reset_output_list(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge, KtNat32 count);
KtStatus ks_hl_flush_output_circle(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge,
                                   const KtFloat *param0, const KtFloat *param1, const KtFloat *centre,
                                   double radius);
KtStatus ks_hl_flush_output_arc(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge,
                                const KtFloat *param0, const KtFloat *param1, const KtFloat *centre, double start,
                                double end, double radius);
KtStatus ks_hl_clean_output_list(KtHlVector *first, void *spare, int free_flag);
void hl_free_output_buffers();

// Chaining of stored vectors into polylines.
constexpr KtNat32 kVecForward = 0x400, kVecBackward = 0x800, kVecMerged = 0x40000;
constexpr KtNat32 kVecTouched0 = 0x800000, kVecTouched1 = 0x1000000, kVecFork0 = 0x2000000,
                  kVecFork1 = 0x4000000;
constexpr KtNat32 kListChainCandidates = 0x19000d;

struct KtHlChainCandidate {
  KtHlChainCandidate *next;
  KtHlVector *vector;
  double distance;
  KtInt32 end;
  KtInt32 contact;
};

// The unit's state: the chain being built and the search around its ends.
struct HlChainUnit {
  bool initialized = false;
  KtHlVector *head = nullptr, *tail = nullptr;
  KtNat32 count = 0;
  KtInt32 radius = 1;
  KtFreeList candidates = nullptr;
};
HlChainUnit &chains();

KtStatus ks_hl_init_chains();
KtStatus ks_hl_term_chains();
KtStatus ks_hl_reset_chains();
void ks_hl_clean_chain();
KtStatus ks_hl_output_chains();
KtStatus ks_hl_exact_chain(KtHlVector *seed, double tolerance, KtHlVector **first, KtNat32 *count);
void ks_hl_empty_chains();

// Circles and arcs, assembled from the pieces the circle-candidate hook accepts.
constexpr KtNat32 kListCircles = 0x19000f, kListCircleStacks = 0x190010;
KtStatus ks_hl_init_circular();
KtStatus ks_hl_term_circular();
KtStatus ks_hl_reset_circular();
void ks_hl_clean_circular();
bool hl_circular_ready();
KtStatus ks_hl_add_circular(KtHlVector *v, const KtFloat *centre, double radius);
KtStatus ks_hl_output_circular();
double hl_point_angle(const KtFloat *centre, const KtFloat *point, double radius);
// The two points where two circles cross (2), or 0 when they do not or are tangent.
int hl_circle_crossings(const KtFloat *cf, double rf, const KtFloat *cg, double rg, double tol, KtFloat out[2][4]);

// Hatch lines, filed apart by face and flags and sent last.
constexpr KtNat32 kListHatchGroups = 0x19000b;
KtStatus ks_hl_init_hatch();
KtStatus ks_hl_term_hatch();
KtStatus ks_hl_reset_hatch();
KtStatus ks_hl_clean_hatch();
KtStatus ks_hl_add_hatch(KtHlVector *v);
KtStatus ks_hl_output_hatch();

// The matching engine of the chaining.
struct HlCandidates {
  KtHlChainCandidate *first = nullptr;
  KtInt32 count = 0;
};
KtFloat hl_chain_tolerance();
int hl_screen_coincident(const KtFloat *a, const KtFloat *b, double t);
int hl_screen_equal(const KtFloat *a, const KtFloat *b, double t);
double hl_length_2d(const KtFloat *a, const KtFloat *b);
int hl_point_on_end(const KtFloat *p, const KtFloat *a, const KtFloat *b, double t);
int hl_check_chain_direction(const KtHlVector *v, int f, const KtHlVector *c, double t, int e);
int hl_edge_common_chain(KtHlVector *a, KtHlVector *b);
void hl_merge_common_edges(KtHlVector *a, double t);
void hl_fill_drvedge(KtHlDrvEdge *e, const KtHlVector *v, int orientation);
KtHlDrvEdge *hl_alloc_drvedge();
KtHlDrvEdge *hl_create_edge_stack(KtHlVector *v, int orientation, double t);
void hl_destroy_edge_stack(KtHlDrvEdge *stack);
void hl_set_drv_edge(KtHlVector *seed, KtHlDrvEdge *primary, KtHlDrvEdge *secondary);
void hl_update_chain_drv_edge(KtHlDrvEdge *pair, const KtHlVector *v);
int hl_check_chain_prim(const KtHlDrvEdge *drv, const KtHlVector *c);
int hl_check_chain_edge(const KtHlVector *v, int f, const KtHlVector *c, double t, int e);
KtInt32 ks_hl_edge_connect(const KtHlDrvEdge *x, const KtHlDrvEdge *l);
KtInt32 hl_check_connect(KtHlDrvEdge *x, KtHlDrvEdge *l);
int hl_add_chain_vector_to_list(HlCandidates &list, KtHlVector *v, KtInt32 end, KtInt32 contact, double distance);
void hl_del_chain_vector_from_list(HlCandidates &list, const KtHlVector *v);
void hl_destroy_chain_list(HlCandidates &list);
int hl_check_fork(KtHlVector *v, int f, KtHlDrvEdge *drv, double t, KtHlDrvEdge *stack, KtInt32 column,
                  KtInt32 row, HlCandidates &list, bool inner);
int hl_chain_list_search(KtHlVector *v, KtHlDrvEdge *drv, KtHlDrvEdge *stack, double t, KtInt32 column, KtInt32 row,
                         KtInt32 ring, int near_end, int far_end, KtInt32 pixel_tolerance, HlCandidates &list);
KtHlVector *hl_process_chain_list(KtHlVector *v, KtHlDrvEdge *drv, KtHlDrvEdge *stack, double t, KtInt32 *connection,
                                  int *near_end, int *far_end, HlCandidates &list, KtInt32 pixel_tolerance, bool top);
int hl_check_list_visprim(const KtHlDrvEdge *stack, KtHlVector *c, double t);
// Snapping of line ends: the vectors with an end near V's end (within the pixel
// tolerance in buckets), listed by distance from V's line.
void hl_vect_list_search(const KtHlVector *v, int end, KtInt32 column, KtInt32 row, KtInt32 ring,
                         KtInt32 pixel_tolerance, HlCandidates &list);
void hl_check_silhouette_end_point(KtHlVector *v, int end, KtInt32 pixel_tolerance);
int ks_hl_check_circle_arc(KtHlVector *v, int end);

// Descriptors of circles and arcs.
struct KtHlScreenCircle {
  KtFloat centre[4], rim[4], radius;
};
struct KtHlScreenArc {
  KtFloat centre[4], start[4], end[4], radius;
};
struct KtHlWorldCircle {
  KtFloat centre[3], rim[3], radius;
};
struct KtHlWorldArc {
  KtFloat centre[3], start[3], end[3], radius;
};
struct KtHlParamPair {
  KtFloat first[2], second[2];
};

template <class Visit>
void hl_walk_cells(KtInt32 c0, KtInt32 r0, KtInt32 c1, KtInt32 r1, Visit visit) {
  KtInt32 dc = c1 > c0 ? c1 - c0 : c0 - c1, dr = r1 > r0 ? r1 - r0 : r0 - r1;
  if (dr <= dc) {
    if (c1 < c0) {
      std::swap(c0, c1);
      std::swap(r0, r1);
    }
    const KtInt32 step = r1 >= r0 ? 1 : -1;
    KtInt32 d = 2 * dr - dc, r = r0;
    for (KtInt32 c = c0; c <= c1; ++c) {
      visit(c, r, false);
      if (dr == dc) {
        r += step;
      } else if (d > 0) {
        r += step;
        d += 2 * (dr - dc);
      } else {
        d += 2 * dr;
      }
    }
  } else {
    if (r1 < r0) {
      std::swap(c0, c1);
      std::swap(r0, r1);
    }
    const KtInt32 step = c1 >= c0 ? 1 : -1;
    KtInt32 d = 2 * dc - dr, c = c0;
    for (KtInt32 r = r0; r <= r1; ++r) {
      visit(c, r, true);
      if (d > 0) {
        c += step;
        d += 2 * (dc - dr);
      } else {
        d += 2 * dc;
      }
    }
  }
}

}  // namespace kirenhid

#endif
