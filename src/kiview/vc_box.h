// What the view module offers the renderers of this system beside its call interface
// (not exported): the projection of a box through the current view in one call.
#ifndef KI_VC_BOX_H
#define KI_VC_BOX_H

#include "kiview.h"

#include <cstddef>

// Projects the eight corners of a box (KtBounds order: corner k takes the x maximum
// when k & 1, the y maximum when k & 2, the z maximum when k & 4) through the current
// view into `corners`, as KiViewProjectWorldToScreen does each, and answers their
// KiViewClassifyScreenPoints. The view is evaluated once for the eight; without a
// view context nothing is projected and the answer is 0.
KtInt32 ks_vc_project_box(const KtFloat *bounds, KtHPoint corners[8]);

// The same answer, sooner for a box wholly outside the view: `corners` is filled only
// when the answer is not 0.
KtInt32 ks_vc_project_box_visible(const KtFloat *bounds, KtHPoint corners[8]);

// The current view kept for projecting many boxes in turn on one thread: the thread's
// view context and what the view's last evaluation chose. Starts empty.
struct KtVcBoxView {
  void *context = nullptr;
  bool ready = false, plain = false;
  KtInt32 stamp = 0;
};

// ks_vc_project_box_visible through the kept view: the same answer and corners, without
// looking the view up again for each box. A view changed or evaluated again since the
// last box is looked up again.
KtInt32 ks_vc_project_box_in(KtVcBoxView *view, const KtFloat *bounds, KtHPoint corners[8]);

// ks_vc_project_box_visible through the plain planes of a view whose world-to-screen
// matrix is `m`, without a view context: for a view evaluated on another thread.
KtInt32 ks_vc_project_box_plain(const KtMatrix &m, const KtFloat *bounds, KtHPoint corners[8]);

// The current view's screen data, evaluated, and whether it clips with the plain planes
// (no sub-image); false without a view context.
bool ks_vc_current_screen(KtViewScreenData *screen, bool *plain);

/* ---- primitives projected for a pass of another thread --------------------------------------- */

// Blocks for the copies one thread makes of primitives for a pass of its own: each is
// carved from the chunk under way, and a chunk is used again once every block carved
// from it has been given back. Not shared between threads.
class KtVcArena {
 public:
  KtVcArena() = default;
  ~KtVcArena();
  KtVcArena(const KtVcArena &) = delete;
  KtVcArena &operator=(const KtVcArena &) = delete;
  // A block of at least `bytes` (aligned for any property) and the chunk it is carved
  // from, for give_back; null when no chunk can be had.
  void *take(size_t bytes, void **chunk);
  void give_back(void *chunk);
  // Chunks held, in use or spare.
  size_t chunks() const { return chunks_; }

  // Scratch of the copies (their sizes by contents, a mesh's vertex map).
  struct Scratch;
  Scratch &scratch();

 private:
  struct Chunk;
  void give_back_idle(Chunk *chunk);
  Chunk *current_ = nullptr, *spare_ = nullptr;
  size_t chunks_ = 0;
  Scratch *scratch_ = nullptr;
};

// A primitive projected and clipped for one pass without a write to it or to the view:
// copies of its vertices with their screen points, and a copy of each of its polygons
// (in the primitive's order) whose "vrefsclip" holds the clipped outline as
// KiPrimitiveProjectAndClip leaves it, a ring of references to those copies (null where
// the polygon is culled or clipped away). The copies are the primitive's own layout, so
// that its offsets and its vertex interpolation read them as they read the primitive.
struct KtVcCopy {
  struct Extra;
  char *polygons = nullptr;  // the first polygon's copy; the others follow, polygon_bytes apart
  KtNat32 count = 0, polygon_bytes = 0;
  void *chunk = nullptr;     // of the block holding the copies
  Extra *extra = nullptr;    // blocks clipping made: vertices at the cuts and rings
};

// Makes the copy of `prim` through the plain planes of the view whose screen data is
// `screen` (evaluated; no sub-image), as KiPrimitiveProjectAndClip projects and clips the
// primitive itself: 1 when something of it is left (the copy then holds the polygons),
// 0 when nothing is, and -1 when the copy cannot be made (its contents lack the vertex
// "screen" or the polygon "vrefsclip", or there is no room). Reads the primitive only.
KtInt32 ks_vc_project_copy(KtPrim *prim, const KtViewScreenData &screen, KtVcArena &arena, KtVcCopy *copy);
// Gives a copy's blocks back to its arena and empties it.
void ks_vc_release_copy(KtVcArena &arena, KtVcCopy *copy);

#endif
