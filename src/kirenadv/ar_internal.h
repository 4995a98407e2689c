// Inside the advanced renderer: the module record, the polygon and edge records of
// its two scan-line classes, and the coverage-mask helpers they share.
#ifndef KI_AR_INTERNAL_H
#define KI_AR_INTERNAL_H

#include <cstdint>
#include <span>
#include <vector>

#include "kigeom.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kishader.h"

namespace ar {

/* ---- coverage masks -------------------------------------------------------------------------- */

constexpr KtNat32 kFullMask = 0xFFFFFFFFu;
constexpr int kLatticeWidth = 9, kTableWidth = 45;
constexpr KtFloat kSampleArea = 1.0f / 32.0f;

// The mask of the samples strictly right of the segment (x0, y0)-(x1, y1) within its
// half-open y range [y0, y1), in pixel coordinates 0..1; needs y0 < y1.
KtNat32 generate_mask(double x0, double y0, double x1, double y1);
// The 45 x 45 table of segment masks between lattice points (x index + 9 y index).
const std::vector<KtNat32> &mask_table();
// The lattice number of a point given in sub-pixel units relative to its pixel.
int snap(KtInt32 dx, KtInt32 dy);
// Area of a mask: set samples x 1/32.
KtFloat areaof(KtNat32 mask);
// The shading sample of a mask: the centre of the covered samples of the most central
// covered quad, middle rows first. The quad index, or 255 for an empty mask.
int fragment_sample(KtNat32 mask, bool *middle_rows, KtFloat *x, KtFloat *y);
// Two runs of covered samples (see KtArSampleHintFunc); false for an empty mask.
bool sample_hint(KtNat32 mask, KtFloat *p0, KtFloat *p1, KtFloat *q0, KtFloat *q1);

/* ---- records -------------------------------------------------------------------------------- */

// Fragment flags. kEdgePoint: a partial fragment is shaded where its edge enters the
// pixel rather than inside its mask.
enum : KtNat32 {
  kOpaque = 0x1, kShaded = 0x2, kPartial = 0x4, kMayMerge = 0x8, kNoMerge = 0x20, kEdgePoint = 0x40,
  kBackground = 0x80
};
// What the material decides of a fragment: kept over the pixels of a row.
constexpr KtNat32 kMaterialFlags = kOpaque | kNoMerge | kEdgePoint;

struct Edge;

// A point of an edge in sub-pixel units: x with its remainder in units of 1/dy, y with
// its remainder in units of 1/|dx|, depth.
struct EdgePoint {
  KtInt32 x, xr, y, yr, z;
};

// A polygon of either class; in the a-buffer it is also the polygon's fragment at the
// current pixel.
struct Poly {
  KtScanLinePolygon base;
  KtNat32 order;            // set-up number: the fixed order of polygons
  KtBoolean outside;        // flipped by each edge of a row walk
  struct _KtVert *scratch;  // interpolation target
  KtInt32 screen_offset;
  KtNat32 flags;
  // Z-buffer: the span of the row being paired, and the polygon among the active ones
  // (a list by the span's last column) with its depth at one column.
  bool listed;              // in the row's polygon list
  KtScanLineEdge *open_edge; // the edge that opened its span in this row
  KtInt32 first_column;
  Poly *active_prev, *active_next;
  KtInt32 span_end, depth_column;
  std::int64_t depth;
  // A-buffer: the two edges that bound it at its shading row, the screen parameter
  // between them (its step a pixel and its value at the current pixel) and the
  // difference of their w.
  Edge *left_edge, *right_edge;
  KtFloat span_step, span_param, span_wdiff;
  Edge *ring_head;          // the ring of its edges in the row
  Poly *inside_prev, *inside_next;
  bool inside;              // in the list of polygons over the whole current pixel
  // Coverage of the current pixel (ar_masks.cpp): its edges there and those not yet
  // added, the end points on its top and bottom lines, the crossings of its left side
  // (a list by y through the edges).
  KtInt32 edges_in_pixel, countdown, top_count, bottom_count, left_count;
  Edge *crossings;
  std::int64_t offset_min, offset_max;  // depth range of a pixel from its lower-left corner (two steps may pass 2^31)
  // Fragment.
  KtNat32 mask;
  KtFloat area;
  std::int64_t zmin, zmax;  // depth range in the pixel
  std::int64_t zmin2, zmax2; // ... at the last pixel of a run
  KtFloat sample_x, sample_y;
  Edge *fragment_edge;      // the edge whose segment finished the mask
  KtFloat plane[4];         // its polygon's plane (world)
  KtColour colour, transparency;
  KtFloat alpha;
  KtStatus shade_status;
  Poly *next_fragment;
  // Clip polygons made for shaders.
  struct _KtPolygon *row_polygon, *pixel_polygon;
  KtInt32 row_of_row_polygon;
};

struct Edge {
  KtScanLineEdge base;      // a-buffer: its current point is the in-point (the zero word the y remainder)
  // Z-buffer: the first or last column of its span, whether it opens one (and the span
  // is not empty), the span's last column and the edge that closes it.
  KtInt32 column;
  KtBoolean opens, valid;
  KtInt32 span_last;
  Edge *partner;
  // A-buffer: y and depth a column along x, the point where it leaves the current
  // pixel, its row's ends and columns.
  KtInt32 ystep, ystep_rem, zstep_col;
  EdgePoint out;
  KtFloat shading_x, shading_t;
  Edge *pixel_next;
  KtInt32 first_col, last_col;
  Edge *ring_next;
  Edge *crossing_next;
  KtInt32 crossing_y;
  EdgePoint row_top, row_bottom;
  bool degenerate;          // in-point and out-point coincide
};

inline Poly *poly_of(KtScanLinePolygon *p) { return reinterpret_cast<Poly *>(p); }
inline Edge *edge_of(KtScanLineEdge *e) { return reinterpret_cast<Edge *>(e); }

using DepthColourFunc = KtSrDepthColourFunc;
using RenderDataFunc = KtStatus (*)(KtInt32 entry, KtInt32 depth, KtDouble weight);

/* ---- the module record ---------------------------------------------------------------------------- */

// The offset of one property in the contents last asked about. Contents are shared and
// kept while the geometry module runs, so an offset once found holds for them.
struct OffsetCache {
  KtContents *contents = nullptr;
  KtInt32 offset = -1;
  KtInt32 find(KtContents *c, KtNat32 code) {
    if (!c) return KiContentsFindOffset(c, code);
    if (c != contents) {
      offset = KiContentsFindOffset(c, code);
      contents = c;
    }
    return offset;
  }
};

struct Vars {
  KtFreeList z_polys = nullptr, z_edges = nullptr, a_polys = nullptr, a_edges = nullptr;
  KtScanLineClass *zbuffer = nullptr, *abuffer = nullptr;
  struct _KtShader *background = nullptr, *foreground = nullptr;
  KtNat32 process = 0;
  KtInt32 class_index = 2;  // 0 z-buffer, 1 a-buffer, 2 none running
  KtInt32 mode = KI_AR_MODE_FULL;
  // Cached material flags.
  void *material = nullptr;
  KtNat32 material_flags = 0;
  bool material_cached = false;
  KtBoolean merging = 1;
  KtFloat coplanarity = 0.99f, edge_on = 0.0f;
  KtInt32 sampling = 2;     // shading control 0x50014: 0 edge points, 1 inside masks, 2 by material
  // Runs of pixels that no edge touches take the run paths; off, every pixel goes
  // through the fragment list (what the run paths must equal).
  bool runs = true;
  KtInt32 max_depth[6] = {10, 10, 10, 10, 10, 10};
  KtInt32 depth[6] = {0, 0, 0, 0, 0, 0};
  KtFloat min_contribution[6] = {0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f};
  KtDouble weight = 1.0;
  KtNat32 next_order = 0;
  // The pass.
  KtInt32 x0 = 0, x1 = 0, y0 = 0, y1 = 0, width = 0, height = 0;
  KtNat32 res_x = 1, res_y = 1;
  bool perspective = false;
  KtDouble near_distance = 0;
  KtPoint eye{};
  KtVector direction{0, 0, 1};
  void *row_buffer = nullptr;
  KtNat32 pixel_bytes = 3;
  KtScanLineList active{nullptr, nullptr};       // active edges, sorted by x
  std::vector<std::vector<KtScanLineEdge *>> buckets;  // new edges by row
  // An edge of the row update with what it is sorted by.
  struct EdgeKey {
    KtInt32 x;
    KtFloat slope;
    KtNat32 order;
    KtScanLineEdge *edge;
  };
  std::vector<EdgeKey> work;
  // The a-buffer's eye rays: the steps of the direction a column and a row and the
  // direction through the window's first pixel; the direction at the current row's
  // start and through the current pixel (for merging).
  KtDouble column_step[3] = {0, 0, 0}, row_step[3] = {0, 0, 0}, ray_origin[3] = {0, 0, 0};
  KtDouble row_ray[3] = {0, 0, 0}, pixel_ray[3] = {0, 0, 1};
  // Hooks and functions of other modules.
  KtSrPixelFunc pixel = nullptr;
  DepthColourFunc depth_colour = nullptr;
  RenderDataFunc render_data = nullptr;
  KtInt32 (*system_hook)() = nullptr;  // kernel call-back 0x1000B: non-zero takes each fragment's own colour
  struct _KtShader *(*material_filter)(KtMaterial *, KtNat32) = nullptr;
  struct _KtShader *(*class_filter)(KtNat32) = nullptr;
  KtStatus *status_word = nullptr;
  KtFunc clip_create = nullptr, clip_destroy = nullptr;
  // The fragment being shaded.
  Poly *fragment = nullptr;
  // The vertices' screen and world points and the polygons' planes, by the contents
  // last seen.
  OffsetCache screen_at, world_at, plane_at;
  // Z-buffer choices of the pass.
  bool shadow = false;
  KtInt32 world_offset = -1;
};

Vars &vars();

// The "xi" of column x: its centre as a fraction of the image width. It is taken from
// the column (not added up along a span), so that a pixel has the same position
// whichever span or stripe it is shaded in.
inline KtFloat image_x(const Vars &v, KtInt32 x) { return static_cast<KtFloat>((x + 0.5) / v.res_x); }
KtShaderGlobals *globals();

// The pass's view values (the engine has evaluated the view).
void read_view(Vars &v);
// The row buffer of the pass in the standard renderer's output format (zeroed).
KtStatus alloc_row_buffer(Vars &v, KtNat32 bytes_per_pixel);
void free_row_buffer(Vars &v);

// Edge buckets and the row update, shared by both classes.
KtStatus init_buckets(Vars &v);
void term_buckets(Vars &v, KtFreeList polys, KtFreeList edges);
void sort_on_x(KtScanLinePolygon *polygon, KtInt32 row, KtScanLineEdge *edge);
KtStatus update(KtInt32 row, KtScanLinePolygon **bucket);
// Puts the keys of a row's edges in order (x, then dx/dy, then set-up order; equal
// keys as they come), the first `active` of them being the edges of the row before in
// their order there.
void sort_edges(std::vector<Vars::EdgeKey> &keys, size_t active);
// Releases an edge; its polygon goes too with its last edge.
void release_edge(KtScanLineEdge *edge, KtFreeList polys, KtFreeList edges);
void init_poly(KtScanLinePolygon *p);
void term_poly(KtScanLinePolygon *p);

// Perspective-correct interpolation of a vertex between two vertices at screen
// parameter t.
void interpolate(struct _prim *prim, struct _KtVert *a, struct _KtVert *b, KtInt32 screen_offset, double t,
                 struct _KtVert *out);
// The resolve of a fragment list under a mask (a: the area of f inside m) at
// transparency depth d with weight w: colour, coverage and opacity.
struct Result {
  KtColour c{0, 0, 0};
  double coverage = 0, opacity = 0;
};
Result pack_under_mask(Poly *f, KtNat32 m, double a, KtInt32 d, double w);
// Links fragments sorted by depth into a list (merging when allowed); its head.
Poly *link_fragments(std::vector<Poly *> &frags, bool merge);
// The order of a pixel's fragments: depth range, then the later set-up first (a total
// order, so that sorting needs no stable sort and its buffer). Of two alike in depth
// the one set up later is in front, as it is the one a run keeps of the two.
inline bool nearer(const Poly *a, const Poly *b) {
  if (a->zmin != b->zmin) return a->zmin < b->zmin;
  if (a->zmax != b->zmax) return a->zmax < b->zmax;
  return a->order > b->order;
}

/* ---- the a-buffer's pixels: the fragment path and the run paths share these ---------------- */

// The depth range of a whole-pixel polygon at pixel (column, row) into zmin and zmax.
void evaluate_depth_range(Poly *p, KtInt32 column, KtInt32 row, std::int64_t *zmin, std::int64_t *zmax);
// Adds an edge's segment in pixel (column, row) to its polygon's coverage there; 1 when
// it was the polygon's last edge in the pixel and the mask is not empty.
int fragment_edge(KtInt32 column, KtInt32 row, Edge *e);
// Sorts the pixel's fragments by depth and links them (merging when allowed); the head.
Poly *order_fragments(std::vector<Poly *> &frags, bool merge);
// The shading edges of a polygon at the sub-pixel row of its sample in `row`
// interpolated: their x, their vertices, the span step and the w difference.
void initialise_polygon_interpolants(Poly *p, KtInt32 row);
// Shades and resolves a fragment list at column x, writes the pixel at `out` through
// the pixel output function and moves the globals on to the next column; the next
// row position. With `with_area` the head's area is its share and the colour is scaled
// by the coverage.
char *shade_fragment_list_first(Vars &v, Poly *head, KtInt32 x, bool with_area, char *out);
// Writes a pixel of this colour and alpha and moves the globals on to the next column.
char *emit_pixel(Vars &v, KtShaderGlobals *g, const KtColour &colour, KtFloat alpha, char *out);
// Shades a fragment once at transparency depth d (or the background into it).
void shade_fragment(Poly *f, KtInt32 depth);
void shade_background(Poly *f);
Poly &background_fragment();
// Appends the background fragment behind the list when a background or foreground
// shader takes part (the head of an empty list), else ends the list there; every
// fragment loses its shaded flag. The list's last fragment, to detach it again.
Poly *append_background(Vars &v, Poly *&head);
// What lies beneath seen through a shaded fragment: Co + To x under, plus (1 - alpha)
// x under where the fragment does not fully cover its sample; its opacity.
KtColour over(const Poly *f, const KtColour &under);
KtFloat opacity(const Poly *f);
// The depth-exhausted colour of the standard renderer's hook (black without one).
KtColour depth_exhausted(KtInt32 kind, KtInt32 depth, KtDouble weight);
// A lone polygon over the whole of columns first..last; the next position.
char *single_shade_span(Vars &v, Poly *f, KtInt32 first, KtInt32 last, char *out);
// Columns first..last of row `row`, which no edge reaches and the inside list's
// polygons cover wholly: several polygons as whole-pixel fragments of which those
// hidden for the whole run are left out. The next position.
char *shade_run(Vars &v, std::vector<Poly *> &covering, KtInt32 first, KtInt32 last, KtInt32 row, char *out);

// A class with the module's free lists, edge buckets, row update and progress, and
// the class's own call-backs.
struct ClassCallBack {
  KtNat32 id;
  KtFunc function;
};
KtStatus make_class(KtScanLineClass *&cls, KtFreeList &polys, KtFreeList &edges, std::span<const ClassCallBack> callbacks,
                    KtEnum method, bool skip_flat_edges, void **row_buffer);
void destroy_class(KtScanLineClass *&cls, KtFreeList &polys, KtFreeList &edges);
// Bytes a pixel of the standard renderer's output format takes in a row.
KtNat32 format_bytes();

// The classes.
KtStatus init_zbuffer(Vars &v);
void term_zbuffer(Vars &v);
KtStatus init_abuffer(Vars &v);
void term_abuffer(Vars &v);
KtStatus progress(KtDouble percent);
void background_span(KtInt32 first, KtInt32 last, char *&out);

}  // namespace ar

#endif
