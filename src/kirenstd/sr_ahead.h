// What the scan-line engine offers the advanced renderer beside its call interface (not
// exported): the depth passes of a shadow map made ahead of the render thread, each on
// a thread of its own or in bands of its rows on several, row for row what the engine's
// own pass makes of the same view.
//
// A pass made ahead reads the scene and writes nothing of it: each primitive is
// projected into copies of its own (ks_vc_project_copy), its records come from lists of
// the pass's own, and it raises no diagnostic and resets no material; whatever would
// make the engine's pass take another road (a diagnostic, a failed allocation, a
// primitive it cannot copy) fails it, and the render thread then makes that pass itself.
#ifndef KI_SR_AHEAD_H
#define KI_SR_AHEAD_H

#include <thread>
#include <vector>

#include "sr_internal.h"
#include "vc_box.h"

namespace sr {

// The view of a pass as the engine and its class read it once the view is evaluated.
struct AheadView {
  PassView pass;
  KtViewScreenData screen{};
  KtDouble near_distance = 0;  // the view's near parameter, as the class reads it
  KtVector unit{0, 0, 1};      // the viewing direction as run_pass puts it into the globals
  // The render thread's interrupt check and status word (not part of the view's
  // comparison): the driver is asked on the render thread only, as a farm's workers'
  // checks are passed on to it.
  KtDriverFunc check_interrupt = nullptr;
  KtStatus *status_word = nullptr;
  std::thread::id render_thread;
};

// The current view, evaluated: false when it cannot be read or clips with other than
// the plain planes (a sub-image).
bool capture_view(AheadView *view);
// Whether the render is interrupted: the status word says so, or, on the render thread,
// the driver's check does (and the status word then says so too). A pass made ahead asks
// at the rows where the engine's pass would check, and stops; the render thread asks
// while it waits for passes made ahead.
bool ahead_interrupted(const AheadView &view);
bool same_view(const AheadView &a, const AheadView &b);

// Whether passes over the list can be made ahead: every primitive is a polygon or mesh
// in world space (its own base expansion), not retained, whose contents hold the vertex
// "screen" and the polygon "vrefsclip", with no texture space (whose reset the engine's
// pass makes for each primitive). `stale` gets the materials whose reset would do
// something (not reset at the shader time), in address order: a pass made ahead notes
// where its engine's pass would first reset each, for the render thread to reset there.
// `prims` gets the list's primitives in its order.
bool list_passes_ahead(_pref *list, std::vector<KtMaterial *> *stale, std::vector<KtPrim *> *prims);

// One pass made ahead.
struct AheadPass {
  AheadView view;
  KtScanLineClass *cls = nullptr;  // a copy of the class with lists of its own
  _pref *list = nullptr;
  const std::vector<KtMaterial *> *stale = nullptr;
  std::vector<KtFloat> rows;             // height x width values, row after row
  std::vector<unsigned char> expanded;   // the rows at which primitives were expanded
  // The stale materials in the order the engine's pass meets them first, each with the
  // row at which it does (a row's in the order of its primitives).
  std::vector<std::pair<KtInt32, KtMaterial *>> resets;
  bool made = false;                     // every row is there
};

// Runs the pass on the calling thread with an engine state of its own: sorts the list,
// expands, sets up and converts row by row through the class's call-backs (the caller
// has set up the class's own per-pass state) and keeps each row; then `end` ends the
// class's pass, with the pass's state still in place (edges a pass that stopped early
// leaves behind hold scratch vertices of the pass's own blocks). `made` tells whether it
// got to the end as the engine's pass would.
void run_ahead(AheadPass &pass, void (*end)());

// A primitive of a pass's list and the rows (absolute) its box covers in the view, in
// the list's order: what the pass's sort buckets, found once for all its bands.
struct AheadRows {
  KtPrim *prim;
  KtInt32 first, last;
};
// The rows of every primitive of `prims` (a run of a pass's list) that the view sees;
// false when one is a poly-line (sorted as the polygons it expands into) or memory
// runs out.
bool sort_ahead(const AheadView &view, KtPrim *const *prims, size_t count, std::vector<AheadRows> *rows);

// A band of a pass: its rows `first` to `end` - 1 (from the view's first row) made as
// the whole pass makes them. The primitives the band's rows can meet are expanded at
// the rows the whole pass expands them, and every row before the band is stepped
// through by `skip` (the class's row step without its spans), so that the band's
// edges, their order and their polygons' set-up order are the whole pass's.
struct AheadBand {
  const std::vector<std::vector<AheadRows>> *rows = nullptr;  // the sorted runs, in the list's order
  KtInt32 first = 0, end = 0;
  KtStatus (*skip)(KtInt32 y) = nullptr;
};
// Runs a band of the pass with `cls` (a class of the band's own) on the calling thread
// and writes its rows and expansion marks into the pass, whose `rows` and `expanded`
// the caller has sized for the whole view; `resets` gets the stale materials the
// band's rows meet first, as the pass's `resets` has them (the pass's are the bands'
// in their order, each material where it comes first). Then `end` ends the class's
// pass. True when every row of the band is there.
bool run_band(AheadPass &pass, KtScanLineClass *cls, const AheadBand &band,
              std::vector<std::pair<KtInt32, KtMaterial *>> *resets, void (*end)());

// True on a thread while run_ahead runs on it.
bool running_ahead();
// The scratch vertex of an edge on a thread running ahead comes from the pass's own
// blocks; KiVertexDestroy's stand-in for it.
void destroy_scratch(KtPrim *prim, KtVert *vertex);

// The engine's next passes on this thread take their rows from the pass `take` answers
// for the pass's view, class and list (null: the pass makes its rows itself), and make
// the resets it noted at their rows. Null withdraws the offer. `quiesce` is called
// before a pass makes its rows itself while the offer stands.
struct AheadOffer {
  const AheadPass *(*take)(const AheadView &view, KtScanLineClass *cls, _pref *list) = nullptr;
  void (*quiesce)() = nullptr;
};
void offer_ahead(const AheadOffer *offer);

}  // namespace sr

#endif
