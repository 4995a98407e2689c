// The stitching run over a primitive list: the primitives' working properties and
// widened bounds, the passes with their tolerances and qualities, the release of the
// working data, and the bounds put back as they were on every way out.

#include <array>
#include <cstring>
#include <vector>

#include "sf_connect.h"
#include "sf_expand.h"

namespace {

using namespace sf;

// Added outward on each side of a primitive's box, so that boxes which merely touch still pass the
// overlap test in spite of rounding.
constexpr KtFloat kMargin = 1e-5f;
constexpr KtNat32 kConnectCodes[] = {257, 258, 260, 513};

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

// The list is circular and the caller's pointer is its tail: the walk starts at list->next and
// takes the tail last. Nodes without a datum are dropped, and a null list gives an empty vector.
std::vector<KtPrim *> members(_pref *list) {
  std::vector<KtPrim *> out;
  if (!list) return out;
  _pref *node = list;
  do {
    node = node->next;
    if (node->datum) out.push_back(static_cast<KtPrim *>(node->datum));
  } while (node != list);
  return out;
}

// The six bound floats of every surface primitive, as they were before the run.
struct SavedBounds {
  // Filled by prepare just before each box is widened, so the destructor restores only boxes that
  // were really changed, even when prepare itself fails halfway.
  std::vector<std::pair<KtPrim *, std::array<KtFloat, 6>>> kept;
  ~SavedBounds() {
    for (auto &[p, b] : kept) KiPrimitiveSetBounds(p, b.data());
  }
};

// Makes room for the connect properties and widens the boxes. A primitive that is no surface, or
// whose update fails, is passed over; failing to get or set the wider contents ends the run.
KtStatus prepare(const std::vector<KtPrim *> &prims, SavedBounds &saved) {
  for (KtPrim *p : prims) {
    if (!is_surface(p) || KI_FAILED(KiPrimitiveUpdateSurface(p))) continue;
    KtSurfContents *now = KiPrimitiveGetSurfContents(p);
    // The union keeps the properties the primitive already has and adds the four connect codes; a
    // primitive without contents gets one holding just those codes.
    KtSurfContents *wider = now ? KiSurfContentsUnion(now, 4, kConnectCodes) : KiSurfContentsMatch(4, kConnectCodes);
    const KtStatus s = wider ? KiPrimitiveSetSurfContents(p, wider) : kNoMemory;
    if (s) return s;
    std::array<KtFloat, 6> b{};
    if (KiPrimitiveGetBounds(p, b.data()) != 0) continue;
    saved.kept.emplace_back(p, b);
    for (int k = 0; k < 3; ++k) {
      // Even slots hold the minimum of an axis and odd slots its maximum, so both sides move
      // outward.
      b[2 * k] -= kMargin;
      b[2 * k + 1] += kMargin;
    }
    KiPrimitiveSetBounds(p, b.data());
  }
  return 0;
}

struct Pass {
  KtDouble tolerance;
  KtBitfield quality;
};

KtDouble tenth_power(int n) {
  KtDouble f = 1;
  for (int i = 0; i < n; ++i) f *= 0.1;
  return f;
}

}  // namespace

// The passes of the run that compares primitives pair by pair.
std::vector<std::pair<KtDouble, KtBitfield>> ks_sf_early_out_passes(KtDouble t, KtBitfield q) {
  // Tolerances grow by tens up to t, first with quality 0, then with q. For t = 0.01 and q = 0x8,
  // a and b are both 2: quality 0 runs at 0.0001, 0.001 and 0.01, then q at 0.001 and 0.01. With q
  // of 2 or less b is 0, and only the quality 0 passes remain.
  const int a = (q & 0x2) || (q & 0x8) ? 2 : 1;
  const int b = (q > 2 ? 1 : 0) + (q & 0x8 ? 1 : 0);
  std::vector<std::pair<KtDouble, KtBitfield>> out;
  for (int i = a; i >= 0; --i) out.emplace_back(t * tenth_power(i), 0);
  for (int i = b - 1; i >= 0; --i) out.emplace_back(t * tenth_power(i), q);
  return out;
}

// The per-face-edge passes of two-stage mode.
std::vector<std::pair<KtDouble, KtBitfield>> ks_sf_edge_passes(KtDouble t, KtBitfield q) {
  const int n = ((q & 0xF) > 2 ? 1 : 0) + (q & 0x8 ? 1 : 0);
  std::vector<std::pair<KtDouble, KtBitfield>> out;
  for (int i = 0; i <= n; ++i) {
    // The exponent falls to -1, and anything not above 0 means the full tolerance. Level 8 gives n
    // = 2 and the passes 0.1t, t, t; level 4 gives t, t; level 2 or less gives a single pass at t.
    const int e = n - 1 - i;
    out.emplace_back(e > 0 ? t * tenth_power(e) : t, q);
  }
  return out;
}

// Prepares the primitives, runs the pair-by-pair passes, then in two-stage mode the per-face-edge
// passes, and finally releases the working data. Tolerance and quality are changed in the module
// settings during each pass, because the called functions read them there, and are set back after
// it. A null list is a success with nothing done.
KtStatus ks_sf_connect_list(_pref *list, std::vector<std::pair<KtDouble, KtBitfield>> *trace) {
  SfVars *v = ks_sf_vars();
  if (!list || !v || !ks_sf_connect()) return list ? kBad : 0;
  SfConnectSettings &c = v->connect;
  const KtBitfield q = c.quality;
  const KtDouble t = c.tolerance;
  const std::vector<KtPrim *> prims = members(list);
  SavedBounds saved;  // written back on every way out
  KtStatus s = prepare(prims, saved);
  if (s) return s;
  KsSetActSurfConnTol(t);
  auto loops_of = [](KtPrim *p, int slot) { return is_surface(p) ? ks_sf_prim_loops(p, slot) : nullptr; };
  // Cleans without merging, from index i to the end. Statuses are or-ed together, so one failure
  // does not keep the rest from being released.
  auto release_from = [&](size_t i) {
    for (; i < prims.size(); ++i)
      if (is_surface(prims[i])) s |= KsPrimCleanFaceEdgeData(prims[i], 0);
  };
  // Each primitive a takes slot 0 and meets only the primitives behind it in slot 1, so a pair is
  // compared once per pass. Answers false when the pass stopped on a status.
  auto run_pass = [&](KtDouble tol, KtBitfield quality, bool last, bool clean_last) {
    if (trace) trace->emplace_back(tol, quality);
    KsSetSurfaceConnectTolerance(tol);
    c.quality = quality;
    bool stopped = false;
    size_t i = 0;
    for (; i < prims.size() && s == 0; ++i) {
      KtPrim *a = prims[i];
      KtSfFaceLoop *la = loops_of(a, 0);
      if (!la) continue;
      const KtTransform ta = ks_sf_prim_transform(a, 0);
      s |= KsPrimitiveSetConnectData(a, la, ta, 0);
      for (size_t j = i + 1; j < prims.size() && s == 0; ++j) {
        KtPrim *b = prims[j];
        KtSfFaceLoop *lb = loops_of(b, 1);
        const KtFloat *ba = ks_sf_prim_bounds(a, 0), *bb = lb ? ks_sf_prim_bounds(b, 1) : nullptr;
        if (!ba || !bb || !ks_sf_boxes_overlap(ba, bb)) continue;
        const KtTransform tb = ks_sf_prim_transform(b, 1);
        s = KsPrimitiveSetConnectData(b, lb, tb, 1);
        if (s == 0) s = KsFaceEdgeCompareFaceLoops(a, la, ta, b, lb, tb);
        // The slot offsets live in the shared connect block, so slot 0 is looked up again from a
        // before the next comparison relies on it.
        ks_sf_connect_offsets(a, 0);
      }
      // The bit is taken from the pass's own quality, so a quality 0 pass also compares a with
      // itself.
      if (s == 0 && !(quality & KI_SF_QUALITY_OTHER_PRIMS_ONLY)) s |= KsFaceEdgeCompareFloopSingle(a, la, ta);
      // In the closing pass a is finished here: earlier primitives have already met it and later
      // ones do not look back, so its data can go and short pieces can be merged.
      if (last && clean_last)
        s |= KsPrimCleanFaceEdgeData(a, 1);
      else if (KI_FAILED(s))
        s |= KsPrimCleanFaceEdgeData(a, 0);
    }
    if (s) {
      // A pass that stops early leaves no working data on the primitives it did not reach.
      stopped = true;
      // The loop has already stepped i past the primitive that failed, which was dealt with in its
      // own turn.
      release_from(i);
      if (!(last && clean_last)) release_from(0);
    }
    KsSetSurfaceConnectTolerance(t);
    c.quality = q;
    return !stopped;
  };
  const bool two_stage = (q & KI_SF_QUALITY_EDGE_SEARCH) != 0;
  // With level bit 4 or 8 in two-stage mode, the pair passes shrink to 0.1t and t at quality 0,
  // and q is left to the per-face-edge passes.
  const KtBitfield early_q = two_stage && (q & 0xC) ? 0 : q;
  const auto early = ks_sf_early_out_passes(t, early_q);
  // In two-stage mode the last pair pass does not do the merging clean, because that belongs to
  // the last per-face-edge pass.
  for (size_t i = 0; i < early.size(); ++i)
    if (!run_pass(early[i].first, early[i].second, i + 1 == early.size(), !two_stage)) break;
  if (two_stage && s == 0) {
    const auto passes = ks_sf_edge_passes(t, q);
    for (size_t n = 0; n < passes.size() && s == 0; ++n) {
      if (trace) trace->emplace_back(passes[n].first, passes[n].second);
      KsSetSurfaceConnectTolerance(passes[n].first);
      c.quality = passes[n].second;
      const bool last = n + 1 == passes.size();
      for (size_t i = 0; i < prims.size(); ++i) {
        KtPrim *a = prims[i];
        KtSfFaceLoop *la = loops_of(a, 0);
        if (la && s == 0) {
          const KtTransform ta = ks_sf_prim_transform(a, 0);
          s |= KsPrimitiveSetConnectData(a, la, ta, 0);
          _pref *node = list;
          // Ends for certain, since a was collected from this same list.
          do node = node->next; while (node->datum != a);
          for (KtSfFaceLoop *l = la; l && s == 0; l = l->next) {
            // The face edges are gathered first because connecting can split them and alter the
            // ring under the walk. The walk itself ends at a null next or on returning to the
            // head.
            std::vector<KtSfFaceEdge *> edges;
            KtSfFaceEdge *const head = ks_get_first_face_edge(l);
            for (KtSfFaceEdge *fe = head; fe; fe = ks_get_next_face_edge(fe)) {
              edges.push_back(fe);
              if (ks_get_next_face_edge(fe) == head) break;
            }
            for (KtSfFaceEdge *fe : edges) {
              // The range runs from the node after a round to the list's first node, so only
              // primitives behind a are searched; for the tail both ends are the same node.
              s |= KsFaceEdgePrimConnList(a, ta, nullptr, fe, node->next, list->next);
              ks_sf_connect_offsets(a, 0);
            }
          }
        }
        if (la && (last || KI_FAILED(s))) s |= KsPrimCleanFaceEdgeData(a, last ? 1 : 0);
        if (s) {
          release_from(i + 1);
          break;
        }
      }
      KsSetSurfaceConnectTolerance(t);
      c.quality = q;
    }
  }
  // Nothing of a run that ended early stays behind.
  release_from(0);
  // The status includes that of the final release, so a clean-up failure is reported even when
  // every pass succeeded. The saved boxes are written back as this scope ends.
  return s;
}

namespace {

// A temporary mark in the face's flags, set and cleared within ks_sf_disconnect_list and distinct
// from kSfFaceSplitAtDiscs (0x1).
constexpr KtNat16 kMarked = 0x8000u;

KtPrimFace *face_of_prim(KtPrim *p) {
  KtPrimFace *face = nullptr;
  return is_surface(p) && ks_sf_face_of(p, face) == 0 ? face : nullptr;
}

// Collects a loop's face edges before calling f, so f may take a face edge off its Edge or destroy
// that Edge without disturbing the walk.
template <typename F> void each_face_edge(KtPrim *p, F f) {
  KtPrimFace *face = face_of_prim(p);
  for (KtSfFaceLoop *l = face ? face->f.first : nullptr; l; l = l->next) {
    std::vector<KtSfFaceEdge *> edges;
    KtSfFaceEdge *const head = ks_get_first_face_edge(l);
    for (KtSfFaceEdge *fe = head; fe; fe = ks_get_next_face_edge(fe)) {
      edges.push_back(fe);
      if (ks_get_next_face_edge(fe) == head) break;
    }
    for (KtSfFaceEdge *fe : edges) f(fe);
  }
}

}  // namespace

// Without `other` every Edge of the list's face edges goes; with it, a face edge leaves
// its Edge when a companion belongs to a primitive of `other`.
KtStatus ks_sf_disconnect_list(_pref *list, _pref *other) {
  // Without `other` the marked list is empty and both marking loops do nothing.
  const std::vector<KtPrim *> prims = members(list), marked = members(other);
  for (KtPrim *p : marked)
    if (KtPrimFace *f = face_of_prim(p)) f->flags |= kMarked;
  for (KtPrim *p : prims)
    each_face_edge(p, [&](KtSfFaceEdge *fe) {
      KtSfEdge *edge = ks_sf_edge_of(fe);
      if (!edge) return;
      if (!other) {
        KsEdgeRemoveCompanions(edge);
        KsEdgeDestroy(edge);
        return;
      }
      // The companions are the other face edges of the Edge, in ring order.
      for (KtSfFaceEdge *c = fe->link->next; c && c != fe; c = c->link ? c->link->next : nullptr) {
        auto *owner = reinterpret_cast<KtPrimFace *>(KsEntityFindOwner(&c->h, KI_SF_PRIM_FACE));
        if (owner && (owner->flags & kMarked)) {
          KsEdgeRemoveFaceEdge(edge, fe);
          KsFaceEdgeDestroyTopology(fe);
          KtSfFaceEdge *left = edge->first;
          // An Edge left with no face edge, or with one that is alone in its ring, joins nothing
          // and is removed. Of two face edges one leaves and the Edge goes; of three, two stay
          // linked.
          if (!left || !left->link || left->link->next == left || !left->link->next) {
            KsEdgeRemoveCompanions(edge);
            KsEdgeDestroy(edge);
          }
          // One marked companion is enough, and the ring must not be followed further from fe once
          // it has left the Edge.
          return;
        }
      }
    });
  for (KtPrim *p : marked)
    if (KtPrimFace *f = face_of_prim(p)) f->flags &= KtNat16(~kMarked);
  return 0;
}
