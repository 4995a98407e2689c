// Subdivision of the quad tree: a client decision, quad by quad, turned into two,
// three or four children or into split sides of a leaf; the restriction that keeps
// neighbouring leaves within one level of each other; the matching of the two
// sides of a closed domain; and the alignment of trees of neighbouring patches.
//
// Every split first makes all the records it needs and only then links them, so a
// split that runs out of memory leaves the tree as it was (a side split on its own
// is a valid state: the quad stays a leaf with that side halved).

#include "fa_internal.h"
#include "quad/fa_quad_detail.h"

namespace {

using namespace fa;

constexpr KtNat8 kEdgeCode[4] = {1, 2, 4, 8};
constexpr KtInt32 kUnlimitedLevels = 255;

FaQuadSubdivision *settings() {
  FaContext *c = KsFacetGetContext();
  return c ? &c->subdivision : nullptr;
}

bool is_layout(KtNat8 m) {
  switch (m) {
    case kQuadSplitU: case kQuadSplitV: case kQuadFourWay: case kQuadThreeRight: case kQuadThreeLeft:
    case kQuadThreeBottom: case kQuadThreeTop: return true;
    default: return false;
  }
}

KtInt32 sign_of(KtInt32 x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

bool interior(const KsQuadEdge *e) { return e && e->left && e->right; }

void give_back_edge(KsQuadEdge *e) {
  if (!e) return;
  if (e->start) --e->start->uses;
  if (e->end) --e->end->uses;
  FaContext *c = KsFacetGetContext();
  if (c) ks_fa_free_list_deallocate(c->quads.lists[1], e);
}

void give_back_vertex(KsQuadVertex *v) {
  FaContext *c = KsFacetGetContext();
  if (c && v && v->uses == 0) ks_fa_free_list_deallocate(c->quads.lists[0], v);
}

// Hands an edge with all its halves to a quad on one side.
void hand(KsQuadEdge *e, KsQuad *q, bool left) {
  if (!e) return;
  (left ? e->left : e->right) = q;
  hand(e->half[0], q, left);
  hand(e->half[1], q, left);
}

// Side k of a quad is on its left for sides 0 and 1.
void give_side(KsQuad *q, int k, KsQuadEdge *e) {
  q->side[k] = e;
  hand(e, q, k < 2);
}

KsQuadEdge *inner_edge(KsQuadVertex *a, KsQuadVertex *b, KsQuad *left, KsQuad *right, bool vertical) {
  KsQuadEdge *e = KsQuadEdgeCreate(a, b, left, right);
  if (e) e->vertical = vertical;
  return e;
}

struct Subdivider {
  FaQuadSubdivision &s;
  KsQuadRoot *root;

  const KsQuadProcs *procs() const { return root->procs; }

  // The midpoint of a side edge, splitting it when it has no halves.
  bool split_edge(KsQuadEdge *e) const {
    if (!e) return false;
    if (e->half[0]) return true;
    const KsQuadProcs *p = procs();
    void *mid = p && p->split ? p->split(e->start->client, e->end->client) : nullptr;
    // A midpoint the call-back could not make leaves the edge whole, as a failed
    // half does: a vertex without its sample would be read later as one.
    if (p && p->split && !mid) return false;
    KsQuadVertex *m = KsQuadVertexCreate(mid);
    KsQuadEdge *h0 = m ? KsQuadEdgeCreate(e->start, m, e->left, e->right) : nullptr;
    KsQuadEdge *h1 = h0 ? KsQuadEdgeCreate(m, e->end, e->left, e->right) : nullptr;
    if (!h1) {
      give_back_edge(h0);
      give_back_vertex(m);
      return false;
    }
    for (KsQuadEdge *h : {h0, h1}) {
      h->parent = e;
      h->vertical = e->vertical;
    }
    e->half[0] = h0;
    e->half[1] = h1;
    return true;
  }

  static KsQuadVertex *mid(const KsQuadEdge *e) { return e->half[0]->end; }

  bool make_pair(KsQuad *q, KsQuad *&a, KsQuad *&b) const {
    a = fa::quad::child_of(q);
    b = a ? fa::quad::child_of(q) : nullptr;
    if (b) return true;
    if (a) fa::quad::give_back_quad(a);
    return false;
  }

  bool split_u(KsQuad *q) const {
    if (q->children) return false;
    if (!split_edge(q->side[0]) || !split_edge(q->side[2])) return false;
    KsQuad *l, *r;
    if (!make_pair(q, l, r)) return false;
    KsQuadEdge *e = inner_edge(mid(q->side[0]), mid(q->side[2]), l, r, true);
    if (!e) {
      fa::quad::give_back_quad(l);
      fa::quad::give_back_quad(r);
      return false;
    }
    ++l->lon_level;
    ++r->lon_level;
    give_side(l, 0, q->side[0]->half[0]);
    give_side(r, 0, q->side[0]->half[1]);
    give_side(l, 2, q->side[2]->half[0]);
    give_side(r, 2, q->side[2]->half[1]);
    l->side[1] = r->side[3] = e;
    give_side(l, 3, q->side[3]);
    give_side(r, 1, q->side[1]);
    q->side[1] = q->side[3] = nullptr;
    q->child[0] = l;
    q->child[1] = r;
    q->children = 2;
    q->method = kQuadSplitU;
    return true;
  }

  bool split_v(KsQuad *q) const {
    if (q->children) return false;
    if (!split_edge(q->side[1]) || !split_edge(q->side[3])) return false;
    KsQuad *b, *t;
    if (!make_pair(q, b, t)) return false;
    KsQuadEdge *e = inner_edge(mid(q->side[3]), mid(q->side[1]), t, b, false);
    if (!e) {
      fa::quad::give_back_quad(b);
      fa::quad::give_back_quad(t);
      return false;
    }
    ++b->lat_level;
    ++t->lat_level;
    give_side(b, 1, q->side[1]->half[0]);
    give_side(t, 1, q->side[1]->half[1]);
    give_side(b, 3, q->side[3]->half[0]);
    give_side(t, 3, q->side[3]->half[1]);
    b->side[2] = t->side[0] = e;
    give_side(b, 0, q->side[0]);
    give_side(t, 2, q->side[2]);
    q->side[0] = q->side[2] = nullptr;
    q->child[0] = b;
    q->child[1] = t;
    q->children = 2;
    q->method = kQuadSplitV;
    return true;
  }

  bool split_four(KsQuad *q) const {
    if (q->children) return false;
    for (KsQuadEdge *e : q->side)
      if (!split_edge(e)) return false;
    KsQuadVertex *mb = mid(q->side[0]), *mr = mid(q->side[1]), *mt = mid(q->side[2]), *ml = mid(q->side[3]);
    const KsQuadProcs *p = procs();
    KsQuad *c[4] = {};
    KsQuadEdge *e[4] = {};
    KsQuadVertex *centre = KsQuadVertexCreate(p && p->split ? p->split(mb->client, mt->client) : nullptr);
    bool ok = centre != nullptr;
    for (int i = 0; i < 4 && ok; ++i) ok = (c[i] = fa::quad::child_of(q)) != nullptr;
    // Bottom-left, bottom-right, top-right, top-left.
    if (ok) ok = (e[0] = inner_edge(mb, centre, c[0], c[1], true)) != nullptr;
    if (ok) ok = (e[1] = inner_edge(centre, mr, c[2], c[1], false)) != nullptr;
    if (ok) ok = (e[2] = inner_edge(centre, mt, c[3], c[2], true)) != nullptr;
    if (ok) ok = (e[3] = inner_edge(ml, centre, c[3], c[0], false)) != nullptr;
    if (!ok) {
      for (KsQuadEdge *x : e) give_back_edge(x);
      give_back_vertex(centre);
      for (KsQuad *x : c)
        if (x) fa::quad::give_back_quad(x);
      return false;
    }
    for (KsQuad *x : c) {
      ++x->lon_level;
      ++x->lat_level;
    }
    KsQuadEdge *const *s = q->side;
    give_side(c[0], 0, s[0]->half[0]);
    give_side(c[1], 0, s[0]->half[1]);
    give_side(c[1], 1, s[1]->half[0]);
    give_side(c[2], 1, s[1]->half[1]);
    give_side(c[3], 2, s[2]->half[0]);
    give_side(c[2], 2, s[2]->half[1]);
    give_side(c[0], 3, s[3]->half[0]);
    give_side(c[3], 3, s[3]->half[1]);
    c[0]->side[1] = c[1]->side[3] = e[0];
    c[1]->side[2] = c[2]->side[0] = e[1];
    c[2]->side[3] = c[3]->side[1] = e[2];
    c[3]->side[0] = c[0]->side[2] = e[3];
    for (int i = 0; i < 4; ++i) q->child[i] = c[i];
    q->children = 4;
    q->method = kQuadFourWay;
    return true;
  }

  // Split in one direction, then one half in the other: the half becomes the
  // intermediate quad in the fourth slot and its children take its place.
  bool split_three(KsQuad *q, int extra) const {
    const bool odd = extra & 1;
    if (!(odd ? split_u(q) : split_v(q))) return false;
    const int which = extra == 1 || extra == 2 ? 1 : 0;
    KsQuad *half = q->child[which];
    if (!(odd ? split_v(half) : split_u(half))) return true;  // a plain split stands
    KsQuad *a = half->child[0], *b = half->child[1];
    KsQuad *other = q->child[1 - which];
    switch (extra) {
      case 1: q->child[0] = other, q->child[1] = a, q->child[2] = b; break;   // left, right-bottom, right-top
      case 3: q->child[0] = a, q->child[1] = other, q->child[2] = b; break;   // left-bottom, right, left-top
      case 0: q->child[0] = a, q->child[1] = b, q->child[2] = other; break;   // bottom-left, bottom-right, top
      default: q->child[0] = other, q->child[1] = b, q->child[2] = a; break;  // bottom, top-right, top-left
    }
    q->child[3] = half;
    half->child[0] = half->child[1] = nullptr;
    half->children = 0;
    half->method = 0;
    q->children = 3;
    q->method = static_cast<KtNat8>(kQuadFourWay & ~kEdgeCode[(extra + 2) % 4]);
    return true;
  }

  bool boundary(KsQuad *q, int k) const { return KsQuadBoundaryEdge(q, k) != 0; }

  // A decision with children whose sides make no layout of their own gets the
  // sides that complete one.
  KtNat8 complete(KsQuad *q, KtNat8 a) const {
    KtNat8 sides = a & kQuadSideBits;
    int k = 0;
    while (!(sides & kEdgeCode[k])) ++k;
    const auto bit = [](int i) { return kEdgeCode[i % 4]; };
    if (!(root->flags & kRootRespectBoundaries)) {
      sides |= bit(k + 2);
    } else {
      if (k == 0 && (sides & kEdgeCode[3])) k = 3;
      const int n = (k + 1) % 4, o = (k + 2) % 4, r = (k + 3) % 4;
      if (sides & bit(n)) {
        sides |= boundary(q, o) && !boundary(q, r) ? bit(r) : bit(o);
      } else if (!boundary(q, o)) {
        sides |= bit(o);
      } else if (!boundary(q, n) && !boundary(q, r)) {
        sides |= bit(n) | bit(r);
      } else {
        sides |= bit(o);
      }
    }
    return static_cast<KtNat8>(kQuadChildren | sides);
  }

  bool make_children(KsQuad *q, KtNat8 m) const {
    switch (m) {
      case kQuadSplitU: return split_u(q);
      case kQuadSplitV: return split_v(q);
      case kQuadThreeRight: return split_three(q, 1);
      case kQuadThreeLeft: return split_three(q, 3);
      case kQuadThreeTop: return split_three(q, 2);
      case kQuadThreeBottom: return split_three(q, 0);
      default: return split_four(q);
    }
  }

  KtNat8 split_sides(const KsQuad *q) const {
    KtNat8 split = 0;
    for (int k = 0; k < 4; ++k)
      if (const KsQuadEdge *e = KsQuadFindEdge(const_cast<KsQuad *>(q), k); e && e->half[0]) split |= kEdgeCode[k];
    return split;
  }

  void tell_made(KsQuad *q, bool forced) const {
    const KsQuadProcs *p = procs();
    if (!p || !p->made || !q->children) return;
    if (forced) s.forced = 1;
    p->made(q, q->child, q->method);
    s.forced = 0;
  }

  // The sides a layout splits, in the order it splits them: a three-way split first
  // splits the quad (two sides), then one half (the third side). A leaf's sides are
  // split in side order. The inner edge a three-way split also splits is shared by
  // the two quads beside it, so no neighbour is ever forced across it.
  struct SplitOrder {
    int side[4];
    int count;
  };
  static SplitOrder split_order(KtNat8 method) {
    switch (method) {
      case kQuadSplitU: return {{0, 2}, 2};
      case kQuadSplitV: return {{1, 3}, 2};
      case kQuadThreeRight: return {{0, 2, 1}, 3};
      case kQuadThreeLeft: return {{0, 2, 3}, 3};
      case kQuadThreeTop: return {{1, 3, 2}, 3};
      case kQuadThreeBottom: return {{1, 3, 0}, 3};
      default: return {{0, 1, 2, 3}, 4};
    }
  }

  // Neighbours across the interior sides this step split, taken in the order the step
  // split them, are split towards it when they are a level or more above its side.
  void restrict_neighbours(KsQuad *q, KtNat8 newly_split, KtNat8 method) const {
    if (s.restriction != 1) return;
    const SplitOrder order = split_order(method);
    for (int i = 0; i < order.count; ++i) {
      const int k = order.side[i];
      if (!(newly_split & kEdgeCode[k])) continue;
      KsQuadEdge *e = KsQuadFindEdge(q, k);
      if (!interior(e)) continue;
      KsQuad *n = k < 2 ? e->right : e->left;
      if (!n || n->method == kQuadLeaveAlone || n->children) continue;
      const int opposite = (k + 2) % 4;
      if (KsRelativeQuadEdgeDepth(e, KsQuadFindEdge(n, opposite)) >= s.restriction) step(n, nullptr, opposite);
    }
  }

  // Children of a given layout, without a decision (closing and alignment).
  bool grow(KsQuad *q, KtNat8 m) const {
    const KtNat8 before = split_sides(q);
    if (!make_children(q, m)) return false;
    tell_made(q, false);
    restrict_neighbours(q, split_sides(q) & ~before, q->method);
    return true;
  }

  int step(KsQuad *q, KsQuad *parent, int forced_side) const {
    const bool forced = forced_side >= 0;
    if (forced) s.forced = 1;
    const KsQuadProcs *p = procs();
    KtNat8 a = p && p->decide ? p->decide(q, parent) : kQuadChildren;
    if (forced && a != kQuadLeaveAlone) a |= kEdgeCode[forced_side] | kQuadChildren;
    s.forced = 0;
    const KtNat8 before = split_sides(q);
    if (a & kQuadChildren) {
      if (a == kQuadChildren) {
        q->method = kQuadChildren;
        return 0;
      }
      if (make_children(q, is_layout(a) ? a : complete(q, a))) tell_made(q, forced);
    } else {
      q->method = a;
      if (a == kQuadLeaveAlone) return 0;
      for (int k = 0; k < 4; ++k)
        if (a & kEdgeCode[k]) split_edge(KsQuadFindEdge(q, k));
    }
    restrict_neighbours(q, split_sides(q) & ~before, q->children ? q->method : 0);
    return 1;
  }

  void recurse(KsQuad *q, KsQuad *parent, KtInt32 counter) const {
    if (q->children) {
      if (counter != 0)
        for (int i = 0; i < q->children; ++i) recurse(q->child[i], q, counter);
      return;
    }
    ++counter;
    if (step(q, parent, -1) == 1 && counter != 0 && q->children)
      for (int i = 0; i < q->children; ++i) recurse(q->child[i], q, counter);
  }

  bool deep(const KsQuadEdge *e) const {
    if (!e || !e->half[0]) return false;
    if (s.restriction == 0) return true;
    return s.restriction == 1 && (e->half[0]->half[0] || e->half[1]->half[0]);
  }

  // Splits the quad inside a boundary leaf edge across it, so the edge gets halves.
  bool across(KsQuadEdge *e) const {
    KsQuad *q = e->left ? e->left : e->right;
    if (!q || q->children) return false;
    return grow(q, e->vertical ? kQuadSplitV : kQuadSplitU);
  }

  bool memory_failed() const { return s.status_word && (*s.status_word & kStatusMemoryFailed); }

  // Gives q the structure of halves that p has, where p is deep (or the tree asks
  // for it) subdividing q's quad, else splitting q alone.
  void follow(KsQuadEdge *p, KsQuadEdge *q) const {
    if (deep(p) || (root->flags & kRootSplitAcrossPeriod))
      across(q);
    else
      split_edge(q);
  }

  void match(KsQuadEdge *p, KsQuadEdge *q) const {
    if (!p || !q || (!p->half[0] && !q->half[0]) || memory_failed()) return;
    if (p->half[0] && !q->half[0]) follow(p, q);
    if (q->half[0] && !p->half[0]) follow(q, p);
    if (!p->half[0] || !q->half[0]) return;
    match(p->half[0], q->half[0]);
    match(p->half[1], q->half[1]);
  }

  void close_periodic(KsQuad *top) const {
    if (root->period & kClosedU) match(KsQuadFindEdge(top, 1), KsQuadFindEdge(top, 3));
    if (root->period & kClosedV) match(KsQuadFindEdge(top, 0), KsQuadFindEdge(top, 2));
  }

  KtNat32 align(KsQuadEdge *p, KsQuadEdge *q) const {
    if (!p || !q || !q->half[0]) return 0;
    KtNat32 r = 0;
    if (!p->half[0]) {
      if (!deep(q)) return split_edge(p) ? 1 : 0;
      if (!across(p)) return 0;
      r |= 2;
    }
    return r | align(p->half[0], q->half[0]) | align(p->half[1], q->half[1]);
  }
};

KtNat8 keep_leaf(KsQuad *, KsQuad *) { return kQuadChildren; }

}  // namespace

KtBoolean KsSubdivideQuad(KsQuad *root, KtInt32 restriction, KtInt32 levels, KsQuadDecideFunc decide,
                          KsQuadSplitFunc split, KsQuadMadeFunc made) {
  FaQuadSubdivision *s = settings();
  if (!root || !root->root || !s || !s->initialised || s->busy) return 0;
  s->busy = 1;
  s->restriction = sign_of(restriction);
  KsQuadRoot *r = root->root;
  const KsQuadProcs procs{decide, split, made};
  const KsQuadProcs *old = r->procs;
  r->procs = &procs;
  r->flags |= kRootRunning;
  const Subdivider sub{*s, r};
  sub.recurse(root, nullptr, levels == 0 ? kUnlimitedLevels : levels);
  sub.close_periodic(r->root);
  r->procs = old;
  r->flags &= ~kRootRunning;
  s->busy = 0;
  return 1;
}

KtBoolean KsRestrictedQuadSubdivision(void) {
  const FaQuadSubdivision *s = settings();
  return s ? s->forced : 0;
}

KtNat32 KsQuadAlignEdges(KsQuad *root, KtNat32 side_mask, KtInt32 restriction, KsQuadSplitFunc split,
                         KsQuadMadeFunc made) {
  FaQuadSubdivision *s = settings();
  if (!KsRootQuad(root) || !s) return 0;
  KsQuadRoot *r = root->root;
  const KsQuadProcs procs{keep_leaf, split, made};
  const KsQuadProcs *old = r->procs;
  r->procs = &procs;
  s->restriction = sign_of(restriction);
  const Subdivider sub{*s, r};
  KtNat32 changed = 0;
  for (int k = 0; k < 4; ++k) {
    KsQuad *other = r->neighbour[k];
    if (other && (side_mask & kEdgeCode[k]))
      changed |= sub.align(KsQuadFindEdge(root, k), KsQuadFindEdge(other, (k + 2) % 4));
  }
  r->procs = old;
  return changed;
}

/* ---- start and stop ------------------------------------------------------------------------------------------- */

KtStatus KsInitialiseQuadSubdivision(void) {
  FaQuadSubdivision *s = settings();
  if (!s || s->initialised) return kBad;
  _data d = ki::data_none();
  if (KiControlGet(KI_CTL_STATUS_WORD, &d) != 0) return kBad;
  s->status_word = static_cast<KtStatus *>(d.value.ptr);
  s->busy = s->forced = 0;
  s->restriction = 0;
  s->initialised = 1;
  return 0;
}

KtStatus KsPurgeQuadSubdivision(void) {
  const FaQuadSubdivision *s = settings();
  return s && s->initialised ? 0 : kBad;
}

KtStatus KsTerminateQuadSubdivision(void) {
  FaQuadSubdivision *s = settings();
  if (!s || !s->initialised) return kBad;
  s->initialised = 0;
  return 0;
}
