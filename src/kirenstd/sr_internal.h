// The standard renderer's module state, shared by the engine, the polygon set-up and
// the z-buffer classes. One execution runs at a time, on the render thread.
#ifndef KI_SR_INTERNAL_H
#define KI_SR_INTERNAL_H

#include <atomic>
#include <vector>

#include "kidriver.h"
#include "kigeom.h"
#include "kirenstd.h"
#include "kishader.h"

namespace sr {

using RowConsumer = KtStatus (*)(KtInt32 y, void *row);

// The view values of the pass, read after the view is evaluated.
struct PassView {
  KtNat32 left = 0, right = 0, first = 0, last = 0;  // image rectangle, inclusive
  KtNat32 res_x = 1, res_y = 1;
  KtFloat window[4] = {0, 1, 0, 1};  // screen window: x min, x max, y min, y max
  KtDouble screen_to_world[16] = {};
  KtPoint eye{};
  KtVector direction{0, 0, 1};
  bool perspective = false;
  KtInt32 width = 0, height = 0;
  // Sub-pixel limits of the image rectangle.
  KtInt32 x_min = 0, x_max = 0, y_min = 0, y_max = 0;
};

struct Resume {
  bool restart = false;
  KtNat32 rows_completed = 0;
  KtDouble progress = 0, increment = 0;
};

// The offsets of the primitive last looked at (negative when missing).
struct Offsets {
  KtContents *contents = nullptr;
  KtInt32 world = -1, normal = -1, colour = -1, screen = -1, vnext = -1;
  KtInt32 plane = -1, vrefsclip = -1, pnext = -1, polys = -1;
};

struct Scratch {
  KtInt32 x, y, z;
};

// Primitives waiting on the rows of a pass: a chain for each row, in the order they
// were queued, whose links live in one growing block of the pass (entries given back
// are used again) rather than in a reference node each.
struct RowChain {
  KtInt32 first = -1, last = -1;
};
struct RowQueue {
  struct Entry {
    KtPrim *prim;
    KtInt32 next;
  };
  Entry *entries = nullptr;
  KtInt32 used = 0, capacity = 0, free = -1;
  // Appends a primitive to a row's chain; false when the block cannot grow.
  bool push(RowChain &chain, KtPrim *prim);
  // Gives back one entry taken from a chain.
  void give_back(KtInt32 entry) {
    entries[entry].next = free;
    free = entry;
  }
  void release();
};

struct State {
  // Free lists of the standard renderer and of the classes.
  KtFreeList poly_list = nullptr, edge_list = nullptr, class_list = nullptr;
  KtScanLineClass *current = nullptr;
  KtScanLineClass *flat = nullptr, *gouraud = nullptr, *phong = nullptr;
  void *row_buffer = nullptr;  // the standard classes' row buffer
  // Buckets of the pass (height + 1 entries each): the primitives to expand at a row
  // (the one before their first) and those to contract after their last row.
  std::vector<RowChain> bucket_a, bucket_b;
  RowQueue queue;
  std::vector<KtScanLinePolygon *> bucket_c;
  _pref *polylines = nullptr;
  KtContents *contents_normals = nullptr, *contents_plain = nullptr;
  PassView view;
  Offsets offsets;
  std::vector<Scratch> scratch;
  // Hooks.
  KtSrRowFunc row_override = nullptr;
  // The pixel format and its conversions are written by every worker thread of a farm
  // as it starts (the multithreading module gives each the farmer's format) while the
  // others read them: atomic words.
  std::atomic<KtSrPixelFunc> pixel{nullptr};
  std::atomic<KtSrBackgroundFunc> background{nullptr};
  KtSrDepthColourFunc depth_colour = nullptr;
  KtStatus (*ambient_term)(KtColour *) = nullptr;  // the shading module's, when it is there
  KtSrReleaseFunc release = nullptr;
  KtSrExhaustedFunc exhausted = nullptr;  // the memory-exhausted answer, set by an application
  // Driver call-backs.
  KtDriverImageBeginFunc image_begin = nullptr;
  KtDriverFunc image_end = nullptr;
  KtDriverScanNat8Func scan_nat8 = nullptr;
  KtDriverScanFloatFunc scan_float = nullptr;
  KtDriverScanFloat4Func scan_float4 = nullptr;
  KtDriverFunc check_interrupt = nullptr;
  KtDriverImageTypeFunc image_type = nullptr;
  KtFunc bounds_transform = nullptr;
  KtStatus *status_word = nullptr;
  bool raytracer_up = false;
  // Settings.
  KtNat32 supersample = 1;
  std::atomic<KtEnum> format{KI_SR_FORMAT_RGB_NAT8};  // see the conversions above
  KtEnum spare_setting = 0xC0003u;
  KtNat32 flags = 0;
  KtNat32 depth[6] = {10, 10, 10, 10, 10, 10};
  KtDouble contribution[6] = {0.05, 0.05, 0.0005, 0.0005, 0.05, 0.05};
  KtNat32 checks[6] = {1, 10, 1, 10, 1, 10};
  Resume resume;
  bool memory_marked = false;
  // Supersampling.
  KtNat32 final_width = 0;
  void *accumulation = nullptr;
  // Standard renderer values.
  std::vector<KtInt32> depth_row;
  void (*span)(KtScanLinePolygon *, KtScanLineEdge *, KtScanLineEdge *, KtInt32, KtInt32) = nullptr;
  KtScanLineList active{nullptr, nullptr};
  struct _KtVert *last_vertex = nullptr;
  KtColour last_colour{};
  KtNat8 background_bytes[3] = {0, 0, 0};
  KtDouble background_scale = 1.0;
  KtBoolean no_tone_background = 1;
  KtShaderReference tone_list = nullptr;  // the shading core's ring, by its last node
  KtNat32 process = 0;
};

State &state();
KtShaderGlobals *globals();

// Bytes per pixel of a pixel format.
KtNat32 format_bytes(KtEnum format);
// Chooses the pixel and background conversions of the format.
void select_conversions();
// The default of the ray-depth-exhausted hook.
KtStatus default_depth_colour(void *, void *, void *, void *, KtColour *out);
// Reads the driver call-backs and the other modules' ids again.
void refresh_callbacks();

// Polygon and edge set-up of a pass.
KtStatus buckets_create(KtInt32 height);
void buckets_release(KtInt32 from);
// Gives back the expansions whose last row is the given one.
void release_expanded(size_t row);
KtStatus sort_prims(_pref *list, KtInt32 lowest);
KtStatus expand_row(KtInt32 row, KtContents *contents, KtNat32 flags);
void destroy_polylines();
void release_edge(KtScanLineEdge *edge);
// The pass's view values of the current (evaluated) view.
void read_pass_view(PassView &v);

// The three standard classes.
KtStatus standard_create();
void standard_destroy();
KtStatus standard_execute(KtNat32 process);
void compute_background();

// A vertex's incident direction set up in the globals.
void setup_incident(struct _prim *prim, struct _KtVert *vertex);
const KtFloat *vertex_floats(struct _KtVert *vertex, KtInt32 offset);

}  // namespace sr

#endif
