// The hidden-line module's state shared by its files: controls, driver call-backs,
// hook slots, progress, and the run's geometry entry points.
#ifndef KI_HL_INTERNAL_H
#define KI_HL_INTERNAL_H

#include <array>
#include <cstddef>
#include <vector>

#include "ki_freelist.h"
#include "kidriver.h"
#include "kirenhid.h"

namespace kirenhid {

using PrimBeginFunc = KtStatus (*)(KtInt32);
using PrimGeometryFunc = KtStatus (*)(void *);
using EdgeGeometryFunc = KtStatus (*)(void *, void *);
using EdgeFlagFunc = KtStatus (*)(KtNat32);

constexpr KtStatus kUnknown = 0x102u;
constexpr KtStatus kNotAvailable = KI_STATUS_BAD_ARG;
constexpr int kControlCount = 35;
constexpr int kHookCount = 10;  // ids 0x190001 to 0x19000a; the seventh slot is absent

// The free lists of a run's record kinds, made at initialisation under ids 0x190001
// to 0x190007 in this order: parameter nodes, segment-list nodes, polygon screen
// planes, occluder nodes, edge data records, edge-list nodes, two-word nodes.
enum RunList { kListParams, kListSegmentRefs, kListScreenPlanes, kListOccluders, kListEdgeData, kListEdgeRefs,
               kListPairs, kRunListCount };
constexpr KtNat32 kRunListIdFirst = 0x190001u;

struct HlState {
  std::array<_data, kControlCount> controls{};
  std::array<KtFreeList, kRunListCount> lists{};
  // Progress.
  double baseline = 0.0;
  KtStatus last_status = 0;
  KtInt32 last_phase = 0;
  double last_percent = 0.0;
  KtNat32 total = 0, count = 0;
  double highest = 0.0;  // of the segmentation phase, whose total grows
  KtNat32 index = 1;
  // The last edge-flag word sent in this run.
  KtNat32 last_flags = 0;
  KtStatus *status_word = nullptr;
  // Driver call-backs.
  EdgeFlagFunc edge_flag = nullptr;
  KtDriverImageBeginFunc image_begin = nullptr;
  KtDriverFunc image_end = nullptr;
  PrimBeginFunc prim_begin = nullptr;
  KtDriverFunc prim_end = nullptr;
  KtDriverImageTypeFunc image_type = nullptr;
  KtDriverImagePrimitiveFunc image_primitive = nullptr;
  PrimGeometryFunc prim_geometry = nullptr;
  EdgeGeometryFunc edge_geometry = nullptr;
  KtDriverFunc check_interrupt = nullptr;
  std::array<KtFunc, kHookCount> hooks{};
};

HlState &state();

// An edge's hidden-line data during a run (edge property 777), a record of the run's
// edge data list: its screen line a x + b y + c = 0 through its ends, (a, b) of unit
// length, and the head of its parameter list.
struct KtHlEdgeData {
  KtFloat a, b, c;
  void *params;
};

// A node of the run's candidate, hidden and clip edge lists.
struct KtHlEdgeRef {
  KtHlEdgeRef *next;
  struct _prim *prim;
  void *edge;
};

// An item of one of the run's lists, null when it cannot be had (the list missing
// after a renewal that failed, or memory short); and one given back.
void *take_item(RunList kind);
void give_item(RunList kind, void *item);

// Typed control reads.
KtNat32 ctl_bits(KtNat32 key);
bool ctl_bool(KtNat32 key);
double ctl_double(KtNat32 key);
KtInt32 ctl_int32(KtNat32 key);
KtNat32 ctl_nat32(KtNat32 key);
KtFloat ctl_float(KtNat32 key);
void *ctl_ptr(KtNat32 key);

KtStatus check_interrupt();
bool interrupted();
KtStatus progress(KtInt32 phase, double percent, KtStatus status);
void progress_items(KtNat32 total);
KtStatus progress_item(KtInt32 phase, KtStatus status);
// One more item to count (an edge that a split hands to both halves).
void progress_more();
// One item done, reporting the highest share reached so far.
KtStatus progress_item_highest(KtInt32 phase, KtStatus status);

KtStatus image_begin();
KtStatus image_end();
void image_reset();

// One line of the drawing: p0 and p1 are screen x, y, z divided by w and w, or
// world x, y, z and 1; params two floats each or null. The points are not changed.
KtStatus output_line(struct _prim *prim, void *edge, KtNat32 flags, const KtFloat *param0, const KtFloat *param1,
                     const KtFloat *p0, const KtFloat *p1);

// Whether a point lies inside an outline of n points (x, y pairs), by the crossings
// of the horizontal line through it; an outline with a NaN holds every point.
bool point_in_outline(double px, double py, const double *xy, size_t n);

// A clip edge of a run: a side of a polygon's outline clipped to the view that lies
// on the view boundary, with its flags (0x2000, 0x4000 or 0x8000 for the boundary,
// and 0x2) and its ends as divided screen points (x, y, z, w).
struct HlClipEdge {
  struct _prim *primitive;
  const void *polygon;
  KtNat32 flags;
  double a[4], b[4];
};

// Outputs the clip edges of a list as hidden lines: those on the view boundary whose
// flags with the hidden bit share a bit with the output mask, all-edges mode or not.
// The run keeps its clip edges; nothing in it draws them this way.
KtStatus ks_hl_output_clipped_edges(const std::vector<HlClipEdge> &edges);

// The process body: one run over the current scene and view.
KtStatus execute_run();

// The run's free lists: made (2 when one cannot be), destroyed, and the edge-list
// nodes' list made anew after every run (2 when that fails).
KtStatus ks_hl_init_geom(HlState &s);
void ks_hl_term_geom(HlState &s);
KtStatus ks_hl_reset();

}  // namespace kirenhid

#endif
