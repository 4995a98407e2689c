// The stitching run over a primitive list: the primitives' working properties and
// widened bounds, the passes with their tolerances and qualities, the release of the
// working data, and the bounds put back as they were on every way out.

#include <array>
#include <cstring>
#include <vector>

#include "kidriver.h"
#include "sf_connect.h"
#include "sf_expand.h"

namespace {

using namespace sf;

constexpr KtFloat kMargin = 1e-5f;
constexpr KtNat32 kConnectCodes[] = {257, 258, 260, 513};
constexpr KtNat32 kDiagLinkedShare = 825;
constexpr KtNat32 kCreateLinearFaceEdge = 0x18040Cu;  // the patch module's linear face edge

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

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

void release_all(const std::vector<KtPrim *> &prims) {
  for (KtPrim *p : prims)
    if (is_surface(p)) KsPrimCleanFaceEdgeData(p, 0);
}

// The six bound floats of every surface primitive, as they were before the run.
struct SavedBounds {
  std::vector<std::pair<KtPrim *, std::array<KtFloat, 6>>> kept;
  ~SavedBounds() {
    for (auto &[p, b] : kept) KiPrimitiveSetBounds(p, b.data());
  }
};

KtPrimFace *face_of_prim(KtPrim *p) {
  KtPrimFace *face = nullptr;
  return is_surface(p) && ks_sf_face_of(p, face) == 0 ? face : nullptr;
}

// Each surface primitive of the list with the connect properties in its contents, its
// bounds in world space widened by the margin, and its face edges split where their
// curves turn sharply (unless the quality says otherwise).
KtStatus prepare(const std::vector<KtPrim *> &prims, SavedBounds &saved, KtBitfield quality) {
  for (KtPrim *p : prims) {
    if (!is_surface(p) || KI_FAILED(KiPrimitiveUpdateSurface(p))) continue;
    KtSurfContents *now = KiPrimitiveGetSurfContents(p);
    KtSurfContents *wider = now ? KiSurfContentsUnion(now, 4, kConnectCodes) : KiSurfContentsMatch(4, kConnectCodes);
    KtStatus s = wider ? KiPrimitiveSetSurfContents(p, wider) : kNoMemory;
    if (s) return s;
    std::array<KtFloat, 6> b{};
    if (KiPrimitiveGetBounds(p, b.data()) == 0) {
      saved.kept.emplace_back(p, b);
      if (KtTransform t = ks_sf_prim_transform(p, 0)) {
        KtBounds world;
        if (KiTransformBounds(world, b.data(), t) == 0) std::copy(world, world + 6, b.begin());
      }
      for (int k = 0; k < 3; ++k) {
        b[2 * k] -= kMargin;
        b[2 * k + 1] += kMargin;
      }
      KiPrimitiveSetBounds(p, b.data());
    }
    if (!(quality & KI_SF_QUALITY_NO_DISC_SPLIT)) {
      s = ks_sf_split_at_discs(p, face_of_prim(p));
      if (s) return s;
    }
  }
  return 0;
}

// The driver's interrupt query, fetched once a run; an interrupt seen stays seen.
struct Interrupt {
  using CheckFn = KtStatus (*)(_KtDriver *);
  CheckFn check = ki::callback<CheckFn>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  bool hit = false;
  bool poll() {
    if (!hit && check) hit = (check(nullptr) & KI_STATUS_INTERRUPTED) != 0;
    return hit;
  }
};

// The share of face edges with companions, as the run's statistic.
void report_links(const std::vector<KtPrim *> &prims) {
  KtNat32 all = 0, linked = 0;
  for (KtPrim *p : prims) {
    KtPrimFace *face = face_of_prim(p);
    for (KtSfFaceLoop *l = face ? face->f.first : nullptr; l; l = l->next) {
      KtSfFaceEdge *const head = ks_get_first_face_edge(l);
      for (KtSfFaceEdge *fe = head; fe; fe = ks_get_next_face_edge(fe)) {
        ++all;
        linked += KsFaceEdgeNumberOfCompanions(fe) > 1;
        if (ks_get_next_face_edge(fe) == head) break;
      }
    }
  }
  ki::diagnostic(KI_STATUS_INFO, kDiagLinkedShare, kModule, 100.0 * linked / (all ? all : 1));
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
    const int e = n - 1 - i;
    out.emplace_back(e > 0 ? t * tenth_power(e) : t, q);
  }
  return out;
}

KtStatus ks_sf_connect_list(_pref *list, std::vector<std::pair<KtDouble, KtBitfield>> *trace) {
  SfVars *v = ks_sf_vars();
  if (!list || !v || !ks_sf_connect()) return list ? kBad : 0;
  SfConnectSettings &c = v->connect;
  const KtBitfield q = c.quality;
  const KtDouble t = c.tolerance;
  const std::vector<KtPrim *> prims = members(list);
  if (c.add_trim_boundary)
    for (KtPrim *p : prims)
      if (const KtStatus s = ks_sf_bound_untrimmed(p); KI_FAILED(s)) return s;
  SavedBounds saved;  // written back on every way out
  KtStatus s = prepare(prims, saved, q);
  if (s) return s;
  KsSetActSurfConnTol(t);
  Interrupt irq;
  auto loops_of = [](KtPrim *p, int slot) { return is_surface(p) ? ks_sf_prim_loops(p, slot) : nullptr; };
  auto release_from = [&](size_t i) {
    for (; i < prims.size(); ++i)
      if (is_surface(prims[i])) s |= KsPrimCleanFaceEdgeData(prims[i], 0);
  };
  auto run_pass = [&](KtDouble tol, KtBitfield quality, bool last, bool clean_last) {
    if (trace) trace->emplace_back(tol, quality);
    KsSetSurfaceConnectTolerance(tol);
    c.quality = quality;
    size_t i = 0;
    for (; i < prims.size() && s == 0 && !irq.hit; ++i) {
      KtPrim *a = prims[i];
      KtSfFaceLoop *la = loops_of(a, 0);
      if (!la) continue;
      const KtTransform ta = ks_sf_prim_transform(a, 0);
      const KtStatus own = KsPrimitiveSetConnectData(a, la, ta, 0);
      s |= own;
      for (size_t j = i + 1; j < prims.size() && s == 0 && !irq.hit; ++j) {
        KtPrim *b = prims[j];
        KtSfFaceLoop *lb = loops_of(b, 1);
        const KtFloat *ba = ks_sf_prim_bounds(a, 0), *bb = lb ? ks_sf_prim_bounds(b, 1) : nullptr;
        if (!ba || !bb || !ks_sf_boxes_overlap(ba, bb)) continue;
        const KtTransform tb = ks_sf_prim_transform(b, 1);
        s = KsPrimitiveSetConnectData(b, lb, tb, 1);
        if (s == 0) s = KsFaceEdgeCompareFaceLoops(a, la, ta, b, lb, tb);
        ks_sf_connect_offsets(a, 0);
        irq.poll();
      }
      // The coarse passes run at quality 0: whether a primitive meets its own edges is
      // the run's choice. A pairing that failed does not keep the primitive's own edges
      // apart; only a primitive whose own working data could not be made is passed over.
      if (own == 0 && !irq.hit && !(q & KI_SF_QUALITY_OTHER_PRIMS_ONLY))
        s |= KsFaceEdgeCompareFloopSingle(a, la, ta);
      if (last && clean_last)
        s |= KsPrimCleanFaceEdgeData(a, 1);
      else if (irq.hit || KI_FAILED(s))
        s |= KsPrimCleanFaceEdgeData(a, 0);
    }
    const bool stopped = s || irq.hit;
    if (stopped) {
      // A pass that stops early leaves no working data on the primitives it did not reach.
      release_from(i);
      if (!(last && clean_last)) release_from(0);
    }
    KsSetSurfaceConnectTolerance(t);
    c.quality = q;
    return !stopped;
  };
  const bool two_stage = (q & KI_SF_QUALITY_EDGE_SEARCH) != 0;
  const KtBitfield early_q = two_stage && (q & 0xC) ? 0 : q;
  const auto early = ks_sf_early_out_passes(t, early_q);
  for (size_t i = 0; i < early.size(); ++i)
    if (!run_pass(early[i].first, early[i].second, i + 1 == early.size(), !two_stage)) break;
  if (two_stage && s == 0 && !irq.hit) {
    const auto passes = ks_sf_edge_passes(t, q);
    for (size_t n = 0; n < passes.size() && s == 0 && !irq.hit; ++n) {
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
          do node = node->next; while (node->datum != a);
          for (KtSfFaceLoop *l = la; l && s == 0 && !irq.hit; l = l->next) {
            std::vector<KtSfFaceEdge *> edges;
            KtSfFaceEdge *const head = ks_get_first_face_edge(l);
            for (KtSfFaceEdge *fe = head; fe; fe = ks_get_next_face_edge(fe)) {
              edges.push_back(fe);
              if (ks_get_next_face_edge(fe) == head) break;
            }
            for (KtSfFaceEdge *fe : edges) {
              s |= KsFaceEdgePrimConnList(a, ta, nullptr, fe, node->next, list->next);
              ks_sf_connect_offsets(a, 0);
              if (irq.poll()) break;
            }
          }
        }
        if (la && (last || irq.hit || KI_FAILED(s))) s |= KsPrimCleanFaceEdgeData(a, last && !irq.hit ? 1 : 0);
        if (s || irq.hit) {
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
  report_links(prims);
  return s;
}

void ks_sf_report_links(_pref *list) { report_links(members(list)); }

KtStatus ks_sf_bound_untrimmed(KtPrim *p) {
  KtPrimFace *face = face_of_prim(p);
  return is_surface(p) && (!face || !face->f.first) ? KsPrimitiveAddTrimBoundary(p) : 0;
}

KtStatus KsPrimitiveAddTrimBoundary(KtPrim *p) {
  using LinearFn = KtSfFaceEdge *(*)(KtNat32, const KtDouble *, const KtDouble *);
  if (!is_surface(p)) return kBad;
  _data range = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_UV_BOUND, &range)) || !range.value.ptr) return kBad;
  auto linear = ki::callback<LinearFn>(kCreateLinearFaceEdge);
  if (!linear) return 0;  // without the patch module no trim boundary can be made
  const auto *d = static_cast<const KtDouble *>(range.value.ptr);
  const KtDouble u0 = d[0], u1 = d[1], v0 = d[2], v1 = d[3];
  // Counter-clockwise in (u, v).
  const KtDouble corners[5][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}, {u0, v0}};
  KtSfFaceLoop *loop = nullptr;
  for (int k = 0; k < 4; ++k) {
    const KtDouble uv[4] = {corners[k][0], corners[k][1], corners[k + 1][0], corners[k + 1][1]};
    KtSfFaceEdge *fe = linear(2, nullptr, uv);
    if (!fe || KI_FAILED(KiFaceLoopAddFaceEdge(&loop, fe))) {
      if (loop) KiFaceLoopDestroy(loop);
      return kNoMemory;
    }
  }
  const KtStatus s = KiPrimitiveAddFaceLoop(p, loop);
  if (KI_FAILED(s)) KiFaceLoopDestroy(loop);
  return KI_FAILED(s) ? s : 0;
}

namespace {

constexpr KtNat16 kMarked = 0x8000u;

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
          if (!left || !left->link || left->link->next == left || !left->link->next) {
            KsEdgeRemoveCompanions(edge);
            KsEdgeDestroy(edge);
          }
          return;
        }
      }
    });
  for (KtPrim *p : marked)
    if (KtPrimFace *f = face_of_prim(p)) f->flags &= KtNat16(~kMarked);
  return 0;
}

/* ---- orientation consistency -------------------------------------------------------------------- */

namespace {

using ReorientFn = KtStatus (*)(KtPrim *, void *);

bool reversed(KtPrim *p) { return KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_REVERSED) != 0; }
void flip(KtPrim *p) { KiPrimitiveSetSurfaceFlags(p, reversed(p) ? 0 : KI_SURF_FLAG_REVERSED, KI_SURF_FLAG_REVERSED); }

struct Work {
  KtPrim *prim;
  bool initial;
  int group;  // -1 while alone
};

}  // namespace

// Every group keeps the list of its members, and a merge moves every member of the
// absorbed group, so no record is left naming an emptied group.
KtStatus ks_sf_consistent_list(_pref *list, std::vector<std::vector<KtPrim *>> *groups_out) {
  SfVars *v = ks_sf_vars();
  if (!list || !v || !ks_sf_connect()) return list ? kBad : 0;
  const SfConnectSettings &c = v->connect;
  const bool connected = c.connected != 0;
  const std::vector<KtPrim *> prims = members(list);
  SavedBounds saved;
  KtStatus s = prepare(prims, saved, c.quality);
  Interrupt irq;
  if (prims.size() < 2 && s == 0) {
    if (groups_out)
      for (KtPrim *p : prims)
        if (is_surface(p)) groups_out->push_back({p});
    return s;
  }
  std::vector<Work> work;
  for (auto it = prims.rbegin(); it != prims.rend(); ++it)
    if (is_surface(*it) && ks_sf_prim_loops(*it, 0)) work.push_back({*it, reversed(*it), -1});
  std::vector<std::vector<int>> groups;
  auto flipped = [&](const Work &w) { return reversed(w.prim) != w.initial; };
  auto join = [&](int who, int group, bool flip_it) {
    if (flip_it) flip(work[who].prim);
    work[who].group = group;
    groups[group].push_back(who);
  };
  auto alone = [&](int who) {
    groups.push_back({});
    join(who, int(groups.size()) - 1, false);
  };
  for (size_t i = 0; i < work.size() && s == 0 && !irq.hit; ++i) {
    Work &a = work[i];
    for (size_t j = i + 1; j < work.size() && s == 0 && !irq.hit; ++j, irq.poll()) {
      Work &b = work[j];
      const KtFloat *ba = ks_sf_prim_bounds(a.prim, 0), *bb = ks_sf_prim_bounds(b.prim, 1);
      if (!ba || !bb || !ks_sf_boxes_overlap(ba, bb)) continue;
      if (a.group >= 0 && a.group == b.group) continue;
      KtInt32 r = 0;
      if (connected) {
        s |= KsFaceEdgesConsistentConnected(a.prim, ks_sf_prim_loops(a.prim, 0), b.prim, ks_sf_prim_loops(b.prim, 1),
                                            &r);
      } else {
        s |= KsFaceEdgesConsistent(a.prim, ks_sf_prim_loops(a.prim, 0), ks_sf_prim_transform(a.prim, 0), b.prim,
                                   ks_sf_prim_loops(b.prim, 1), ks_sf_prim_transform(b.prim, 1), &r);
      }
      if (s || r == 0) continue;
      if (a.initial != b.initial) r = 3 - r;
      // r = 2 keeps the relative orientation, r = 1 asks for the opposite one.
      const bool same = r == 2;
      if (a.group < 0 && b.group < 0) {
        groups.push_back({});
        join(int(i), int(groups.size()) - 1, false);
        join(int(j), a.group, !same);
      } else if (a.group < 0) {
        join(int(i), b.group, same ? flipped(b) : !flipped(b));
      } else if (b.group < 0) {
        join(int(j), a.group, same ? flipped(a) : !flipped(a));
      } else {
        const bool turn = same ? flipped(a) != flipped(b) : flipped(a) == flipped(b);
        const int from = b.group, to = a.group;
        for (int m : groups[from]) {
          if (turn) flip(work[m].prim);
          work[m].group = to;
          groups[to].push_back(m);
        }
        groups[from].clear();
      }
    }
    if (a.group < 0 && s == 0) alone(int(i));
    if (!connected) s |= KsPrimCleanFaceEdgeData(a.prim, 0);
  }
  release_all(prims);  // nothing of the run stays on the primitives
  // Each group as a whole, newest first, as the call-back asks; after a failure only
  // the first group is still handed on.
  auto reorientate = reinterpret_cast<ReorientFn>(c.reorientate);
  bool first = true;
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    if (g->empty()) continue;
    if (!first && s) break;
    first = false;
    if (reorientate && reorientate(work[g->front()].prim, nullptr))
      for (int m : *g) flip(work[m].prim);
    if (groups_out) {
      groups_out->push_back({});
      for (int m : *g) groups_out->back().push_back(work[m].prim);
    }
  }
  // In consist mode a change of orientation becomes a change of handedness.
  if (c.consist_mode)
    for (Work &w : work)
      if (flipped(w)) {
        flip(w.prim);
        const KtNat32 hand = KiPrimitiveGetSurfaceFlags(w.prim, KI_SURF_FLAG_LEFT_HANDED);
        KiPrimitiveSetSurfaceFlags(w.prim, hand ? 0 : KI_SURF_FLAG_LEFT_HANDED, KI_SURF_FLAG_LEFT_HANDED);
        if (KtPrimFace *face = face_of_prim(w.prim)) KsPrimFaceChangeHandedness(face);
      }
  return s;
}
