// The parameter-space quad tree: its records from the faceter's free lists, root
// creation, the tree's settings, destruction, the queries of subdivision and
// tessellation, the walks over quads and side vertices, the sharing of coinciding
// boundary vertices, and the walks round a quad vertex.
//
// Destruction frees an edge when the last quad naming it lets go, and a quad
// vertex when its last edge goes; every freed half is unlinked from its parent
// edge, so no walk ever reads a record already given back.

#include "fa_internal.h"
#include "quad/fa_quad_detail.h"

namespace {

using namespace fa;
using namespace fa::quad;

FaQuads *quads() {
  FaContext *c = KsFacetGetContext();
  return c ? &c->quads : nullptr;
}

// The record may still hold old bytes, so the creators below assign a fresh value before use; null
// means no list or no memory.
template <typename T> T *take(int list) {
  FaQuads *q = quads();
  if (!q || !q->lists[list]) return nullptr;
  return static_cast<T *>(ks_fa_free_list_allocate(q->lists[list]));
}

void give_back(int list, void *item) {
  if (FaQuads *q = quads(); q && item) ks_fa_free_list_deallocate(q->lists[list], item);
}

// The two tables and the slot constants share one order: vertex, edge, quad, root. make_lists
// pairs them by index, so a change in one needs the others.
constexpr KtNat32 kItemSizes[kQuadLists] = {sizeof(KsQuadVertex), sizeof(KsQuadEdge), sizeof(KsQuad),
                                            sizeof(KsQuadRoot)};
constexpr KtNat32 kListIds[kQuadLists] = {kQuadVertexList, kQuadEdgeList, kQuadList, kQuadRootList};
constexpr int kVertexSlot = 0, kEdgeSlot = 1, kQuadSlot = 2, kRootSlot = 3;

/* ---- destruction ------------------------------------------------------------------------------------------ */

struct Destroyer {
  KsQuadVertexDestroyFunc vertex_destroy;
  KsQuadDataDestroyFunc data_destroy;

  void release(KsQuadVertex *v) const {
    if (!v) return;
    // uses counts the edges naming v: a fresh root corner has 2, so its first release counts down
    // and the second frees it. A vertex marked shared leaves its client to the vertex it shares
    // with, or that would be destroyed twice.
    if (v->uses >= 2) {
      --v->uses;
      return;
    }
    if (vertex_destroy && !(v->flags & kVertexShared)) vertex_destroy(v->client);
    give_back(kVertexSlot, v);
  }

  void free_edge(KsQuadEdge *e) const {
    // The links from the parent and the halves are cut before the record goes back, since the list
    // may hand it out again at once.
    if (KsQuadEdge *p = e->parent)
      for (KsQuadEdge *&h : p->half)
        if (h == e) h = nullptr;
    for (KsQuadEdge *h : e->half)
      if (h) h->parent = nullptr;
    release(e->start);
    release(e->end);
    give_back(kEdgeSlot, e);
  }

  // Lets go of q on one side of the edge and its halves; true when it freed e.
  bool detach(KsQuadEdge *e, const KsQuad *q, bool q_left) const {
    // Halves go first: freeing one clears its slot in e, and e may itself be freed below, after
    // which its halves could not be reached.
    for (KsQuadEdge *h : e->half)
      if (h && (q_left ? h->left : h->right) == q) detach(h, q, q_left);
    (q_left ? e->left : e->right) = nullptr;
    KsQuad *&other = q_left ? e->right : e->left;
    // A quad named on both sides of one edge lets go of both, or the edge would stay alive for a
    // quad about to be given back.
    if (other == q) other = nullptr;
    if (other) return false;
    free_edge(e);
    return true;
  }

  // The intermediate quad of a three-way split holds sides its children do not, and
  // the client data a children-made procedure may have given its slot.
  void release_intermediate(KsQuad *m) const {
    for (int k = 0; k < 4; ++k) {
      KsQuadEdge *e = m->side[k];
      if (!e) continue;
      // A quad lies left of its sides 0 and 1 and right of 2 and 3, as KsRootQuadCreate lays them
      // out. A side whose edge names another quad there is left to that quad.
      const bool left = k < 2;
      if ((left ? e->left : e->right) != m) continue;
      if (left ? e->right : e->left)
        (left ? e->left : e->right) = nullptr;
      else
        free_edge(e);
      m->side[k] = nullptr;
    }
    if (data_destroy && m->data) data_destroy(m->data);
    give_back(kQuadSlot, m);
  }

  void destroy(KsQuad *q) const {
    for (int k = 0; k < 4; ++k)
      if (KsQuadEdge *e = q->side[k]) {
        q->side[k] = nullptr;
        detach(e, q, k < 2);
      }
    const int n = q->children;
    // A three-way split has children = 3 and its intermediate quad in child[3], which this loop
    // passes over. That one goes last, when it can free edges the others have let go.
    for (int i = 0; i < n && i < 4; ++i)
      if (q->child[i]) destroy(q->child[i]);
    if (n == 3 && q->child[3]) release_intermediate(q->child[3]);
    if (data_destroy && q->data) data_destroy(q->data);
    give_back(kQuadSlot, q);
  }
};

/* ---- side walks ------------------------------------------------------------------------------------------- */

template <typename F> void each_leaf_forward(KsQuadEdge *e, F &&f) {
  if (!e) return;
  // half[0] is the part at the edge's start and half[1] the part at its end, so leaves come in
  // order from start to end. An edge without half[0] is a leaf.
  if (!e->half[0]) {
    f(e);
    return;
  }
  each_leaf_forward(e->half[0], f);
  each_leaf_forward(e->half[1], f);
}

template <typename F> void each_leaf_backward(KsQuadEdge *e, F &&f) {
  if (!e) return;
  if (!e->half[0]) {
    f(e);
    return;
  }
  each_leaf_backward(e->half[1], f);
  each_leaf_backward(e->half[0], f);
}

void visit(KsQuadVertex *v, KtNat32 bit, KsQuadVertexVisitFunc visitor) {
  if (!v) return;
  if (void *r = visitor(v->client, bit)) v->client = r;
}

void share_pair(KsQuadVertex *keep, KsQuadVertex *other, KsQuadShareFunc share) {
  if (!keep || !other) return;
  // Both vertices take the client that share returns; null leaves them as they were. When both are
  // one vertex it stays unmarked, or release would not destroy its client at all.
  if (void *r = share(keep->client, other->client)) {
    keep->client = other->client = r;
    if (other != keep) other->flags |= kVertexShared;
  }
}

// Shares the starts of matching leaf edges in order; false at the first place
// where the two sides are not split alike (what was shared before stays).
bool share_walk(KsQuadEdge *p, KsQuadEdge *q, KsQuadShareFunc share, KsQuadNotifyFunc notify) {
  if (!p || !q) return false;
  const bool ph = p->half[0] != nullptr, qh = q->half[0] != nullptr;
  if (ph != qh) return false;
  // A leaf shares its start, which is also the end of the leaf before, so the side is covered
  // except for its far end. With two leaves on both sides, start and middle are paired here and
  // the caller pairs the ends.
  if (ph) return share_walk(p->half[0], q->half[0], share, notify) && share_walk(p->half[1], q->half[1], share, notify);
  if (notify) notify(nullptr, nullptr);
  share_pair(p->start, q->start, share);
  return true;
}

/* ---- walks round a vertex ------------------------------------------------------------------------------------ */

// At most one leaf edge leaves a vertex in each of the four directions, so a walk
// round it that takes more turns than this has lost its way.
constexpr int kMaxTurns = 8;

// The leaf edge of the side tree e that starts (or ends) at v.
KsQuadEdge *leaf_at(KsQuadEdge *e, const KsQuadVertex *v, bool starting) {
  if (!e) return nullptr;
  if (!e->half[0]) return (starting ? e->start : e->end) == v ? e : nullptr;
  if (KsQuadEdge *r = leaf_at(e->half[0], v, starting)) return r;
  return leaf_at(e->half[1], v, starting);
}

// A leaf's boundary run counter-clockwise is side 0 and side 1 forward, sides 2
// and 3 backward. The edge before x in that run at its run-start v, or the edge
// after x at its run-end v.
KsQuadEdge *neighbour_in_run(KsQuad *q, KsQuadEdge *x, const KsQuadVertex *v, bool before) {
  for (int k = 0; k < 4; ++k) {
    KsQuadEdge *s = KsQuadFindEdge(q, k);
    if (!s || KsRelativeQuadEdgeDepth(x, s) < 0) continue;
    const bool forward = k < 2;
    // Within the side: the leaf on the far side of v, if v is not the side's end there.
    const bool along_start = forward == before;  // looking beyond x's start
    const KsQuadVertex *side_end = along_start ? s->start : s->end;
    // On side 0 looking before x, v is x's start and the neighbour is the leaf ending at v. Side 2
    // is run backward, so there v is x's end and the neighbour is the leaf starting at v.
    if (v != side_end) return leaf_at(s, v, !along_start);
    // At a corner: the adjacent side's leaf at v.
    const int j = before ? (k + 3) % 4 : (k + 1) % 4;
    KsQuadEdge *t = KsQuadFindEdge(q, j);
    if (!t) return nullptr;
    const bool t_forward = j < 2;
    // The neighbour's run ends at v when before, starts at v otherwise.
    const bool t_leaf_starts = t_forward != before;
    return leaf_at(t, v, t_leaf_starts);
  }
  return nullptr;
}

KsQuadEdge *step_cw(KsQuadVertex *v, KsQuadEdge *x) {
  if (!v || !x || (x->start != v && x->end != v)) return nullptr;
  // Looking from v along x, the clockwise quad is on x's right when x starts at v and on its left
  // when x ends there. Either way that quad's run leaves x at v, so the edge after x is wanted.
  KsQuad *q = x->start == v ? x->right : x->left;
  return q ? neighbour_in_run(q, x, v, false) : nullptr;
}

KsQuadEdge *step_ccw(KsQuadVertex *v, KsQuadEdge *x, bool stop_at_boundary) {
  if (!v || !x || (x->start != v && x->end != v)) return nullptr;
  // The counter-clockwise quad is the opposite one; its run enters x at v, so the edge before x is
  // wanted.
  if (KsQuad *q = x->start == v ? x->left : x->right) return neighbour_in_run(q, x, v, true);
  if (stop_at_boundary) return nullptr;
  // Past the outside of the domain: the last edge clockwise inside it.
  KsQuadEdge *y = x;
  int turns = 0;
  // Turning clockwise from x until no quad is left reaches the edge across the outside. At a
  // vertex on the bottom with edges west, north and east, the step from west passes north, ends at
  // east and returns it.
  for (KsQuadEdge *z = step_cw(v, y); z && z != x && ++turns <= kMaxTurns; z = step_cw(v, y)) y = z;
  return y == x ? nullptr : y;
}

template <typename Step> KsQuadEdge *filtered(KsQuadVertex *v, KsQuadEdge *x, KsQuadEdgeFilterFunc filter, Step step) {
  KsQuadEdge *e = step(x);
  if (!filter) return e;
  // Rejected edges are stepped over until one passes, the walk runs out or is back at x, or the
  // turn limit is met. x itself is not offered to the filter.
  for (int turns = 0; e && e != x && turns < kMaxTurns; ++turns) {
    if (filter(v, e)) return e;
    e = step(e);
  }
  return nullptr;
}

}  // namespace

/* ---- records -------------------------------------------------------------------------------------------------- */

namespace fa::quad {

KsQuad *child_of(KsQuad *parent) {
  KsQuad *q = KsQuadCreate();
  if (!q) return nullptr;
  q->root = parent->root;
  q->lon_level = parent->lon_level;
  q->lat_level = parent->lat_level;
  return q;
}

void give_back_quad(KsQuad *q) { give_back(kQuadSlot, q); }

}  // namespace fa::quad

KsQuad *KsQuadCreate(void) {
  auto *q = take<KsQuad>(kQuadSlot);
  if (!q) return nullptr;
  *q = KsQuad{};
  q->method = kQuadChildren;
  return q;
}

KsQuadVertex *KsQuadVertexCreate(void *client_vertex) {
  auto *v = take<KsQuadVertex>(kVertexSlot);
  if (!v) return nullptr;
  *v = KsQuadVertex{};
  // uses starts at 0, so a vertex that no edge has taken must be given back by hand.
  v->client = client_vertex;
  return v;
}

KsQuadEdge *KsQuadEdgeCreate(KsQuadVertex *start, KsQuadVertex *end, KsQuad *left, KsQuad *right) {
  auto *e = take<KsQuadEdge>(kEdgeSlot);
  if (!e) return nullptr;
  *e = KsQuadEdge{};
  e->start = start;
  e->end = end;
  e->left = left;
  e->right = right;
  if (start) ++start->uses;
  if (end) ++end->uses;
  return e;
}

// On a failure part way, what was made is given back (and the client's vertices
// stay the caller's).
KsQuad *KsRootQuadCreate(void *corners[4]) {
  if (!corners) return nullptr;
  KsQuad *q = KsQuadCreate();
  if (!q) return nullptr;
  auto *r = take<KsQuadRoot>(kRootSlot);
  if (!r) {
    give_back(kQuadSlot, q);
    return nullptr;
  }
  *r = KsQuadRoot{};
  r->root = q;
  if (FaQuads *c = quads(); c && c->respect_boundaries) r->flags |= kRootRespectBoundaries;
  q->root = r;
  KsQuadVertex *v[4] = {};
  for (int i = 0; i < 4; ++i) v[i] = KsQuadVertexCreate(corners[i]);
  // Corners run counter-clockwise, but side 2 goes from 3 to 2 and side 3 from 0 to 3. Opposite
  // sides thus run the same way, which lets share_walk pair them leaf by leaf. The outward side of
  // an edge has no quad, which marks the boundary.
  const struct {
    int from, to;
    bool root_left;
  } sides[4] = {{0, 1, true}, {1, 2, true}, {3, 2, false}, {0, 3, false}};
  bool ok = v[0] && v[1] && v[2] && v[3];
  for (int k = 0; k < 4 && ok; ++k) {
    const auto &s = sides[k];
    q->side[k] = KsQuadEdgeCreate(v[s.from], v[s.to], s.root_left ? q : nullptr, s.root_left ? nullptr : q);
    if (!q->side[k]) ok = false;
    else q->side[k]->vertical = (k & 1) != 0;
  }
  if (ok) return q;
  // KsQuadDestroy does not reach vertices without an edge. If the second edge fails, corners 2 and
  // 3 have no uses and go here. This must come first, as afterwards v would point to freed
  // records.
  for (KsQuadVertex *x : v)
    if (x && x->uses == 0) give_back(kVertexSlot, x);
  KsQuadDestroy(q, nullptr, nullptr);
  return nullptr;
}

KtStatus KsQuadDestroy(KsQuad *root, KsQuadVertexDestroyFunc vertex_destroy, KsQuadDataDestroyFunc data_destroy) {
  if (!root || !root->root || root->root->root != root) return kBad;
  // The root record can go first because destroy does not read it. Its own data is not passed to
  // data_destroy, which gets the quads' data alone.
  give_back(kRootSlot, root->root);
  const Destroyer d{vertex_destroy, data_destroy};
  d.destroy(root);
  return 0;
}

/* ---- settings and accessors ------------------------------------------------------------------------------------- */

KtStatus KsSetQuadPeriod(KsQuad *quad, KtNat32 bits) {
  if (!KsRootQuad(quad)) return kBad;
  quad->root->period = bits;
  return 0;
}

KtNat32 KsGetQuadPeriod(const KsQuad *quad) { return quad && quad->root ? quad->root->period : 0; }

KtStatus KsSetQuadCollapsedEdges(KsQuad *quad, KtNat32 sides) {
  if (!KsRootQuad(quad)) return kBad;
  quad->root->collapsed = static_cast<KtNat8>(sides & kQuadSideBits);
  return 0;
}

KtBoolean KsGetQuadCollapsedEdges(const KsQuad *quad, KtNat32 *sides) {
  KtNat32 out = 0;
  // Below the root, only sides on the domain boundary count. With side 2 collapsed (mask 4), a
  // quad whose boundary sides are 1 and 2 (mask 6) answers 4, and an inner quad 0.
  if (quad && quad->root && quad->root->collapsed)
    out = KsRootQuad(quad) ? quad->root->collapsed : quad->root->collapsed & KsFindBoundaryEdges(quad);
  if (sides) *sides = out;
  return out ? 1 : 0;
}

KtNat32 KsFindBoundaryEdges(const KsQuad *quad) {
  if (!quad) return 0;
  KtNat32 mask = 0;
  for (int k = 0; k < 4; ++k)
    if (const KsQuadEdge *e = quad->side[k]; e && (!e->left || !e->right)) mask |= 1u << k;
  return mask;
}

KtStatus KsSetQuadBoundaryRespect(KsQuad *quad, KtBoolean on) {
  // Any quad will do, but the setting belongs to the root and so applies to the whole tree.
  if (!quad || !quad->root) return kBad;
  if (on)
    quad->root->flags |= kRootRespectBoundaries;
  else
    quad->root->flags &= ~kRootRespectBoundaries;
  return 0;
}

KtBoolean KsRespectQuadBoundaries(const KsQuad *quad) {
  if (!quad) {
    const FaQuads *q = quads();
    return q ? q->respect_boundaries : 0;
  }
  return quad->root && (quad->root->flags & kRootRespectBoundaries) ? 1 : 0;
}

const KsQuadProcs *KsQuadSetProcs(KsQuad *quad, const KsQuadProcs *procs) {
  if (!quad || !quad->root) return nullptr;
  const KsQuadProcs *old = quad->root->procs;
  // The pointer is kept, not copied, so procs must outlive its use by the tree. The old one is
  // returned so that it can be put back.
  quad->root->procs = procs;
  return old;
}

const KsQuadProcs *KsQuadGetProcs(const KsQuad *quad) { return quad && quad->root ? quad->root->procs : nullptr; }

KtStatus KsSetRootQuadData(KsQuad *quad, void *data) {
  if (!quad || !quad->root) return kBad;
  quad->root->data = data;
  return 0;
}
void *KsGetRootQuadData(const KsQuad *quad) { return quad && quad->root ? quad->root->data : nullptr; }
KtStatus KsSetQuadData(KsQuad *quad, void *data) {
  if (!quad) return kBad;
  quad->data = data;
  return 0;
}
void *KsGetQuadData(const KsQuad *quad) { return quad ? quad->data : nullptr; }
KsQuad *KsGetRootQuad(const KsQuad *quad) { return quad && quad->root ? quad->root->root : nullptr; }

KtStatus KsSetQuadNeighbour(KsQuad *root, KtInt32 side, KsQuad *neighbour) {
  if (!KsRootQuad(root) || side < 0 || side > 3 || (neighbour && !KsRootQuad(neighbour))) return kBad;
  // The link is set on this root alone; the neighbour needs its own call. Null clears it.
  root->root->neighbour[side] = neighbour;
  return 0;
}

KtInt32 KsGetNumberOfQuadChildren(const KsQuad *quad) { return quad ? quad->children : -1; }
KtNat32 KsGetQuadSubdivisionMethod(const KsQuad *quad) { return quad ? quad->method : 0; }
KtInt32 KsCurrentQuadLongitudinalLevel(const KsQuad *quad) { return quad ? quad->lon_level : -2; }
KtInt32 KsCurrentQuadLatitudinalLevel(const KsQuad *quad) { return quad ? quad->lat_level : -2; }
KtInt32 KsCurrentQuadLevel(const KsQuad *quad) {
  return quad ? (quad->lon_level > quad->lat_level ? quad->lon_level : quad->lat_level) : -2;
}
KtBoolean KsRootQuad(const KsQuad *quad) { return quad && quad->root && quad->root->root == quad ? 1 : 0; }
KtBoolean KsLeafQuad(const KsQuad *quad) { return quad && quad->children == 0 ? 1 : 0; }

/* ---- queries --------------------------------------------------------------------------------------------------- */

KtStatus KsGetQuadCorners(KsQuad *quad, void *out[4]) {
  if (!quad || !out) return kBad;
  const KsQuadEdge *bottom = KsQuadFindEdge(quad, 0), *top = KsQuadFindEdge(quad, 2);
  out[0] = bottom && bottom->start ? bottom->start->client : nullptr;
  out[1] = bottom && bottom->end ? bottom->end->client : nullptr;
  out[2] = top && top->end ? top->end->client : nullptr;
  out[3] = top && top->start ? top->start->client : nullptr;
  return 0;
}

KtInt32 KsGetQuadMidVertices(KsQuad *quad, void *out[4]) {
  if (!quad) return -1;
  KtInt32 n = 0;
  for (int k = 0; k < 4; ++k) {
    const KsQuadEdge *e = KsQuadFindEdge(quad, k);
    // The first half ends at the middle of the side. Finer splits are not counted, so the result
    // is from 0 to 4; out may be null when the count is enough.
    const KsQuadEdge *h = e ? e->half[0] : nullptr;
    if (out) out[k] = h && h->end ? h->end->client : nullptr;
    if (h) ++n;
  }
  return n;
}

KtInt32 KsGetQuadEdgeVertices(KsQuad *quad, KtNat32 side, KtInt32 *count, void **out) {
  if (!count) return 0;
  if (!quad) {
    *count = -1;
    return 0;
  }
  if (side > 3) {
    *count = -2;
    return 0;
  }
  // count brings in the room in out and takes back the number written, or -1 or -2 for a bad quad
  // or side. Three leaves have four vertices; with room for 3 the last is left out.
  const KtInt32 room = *count;
  KtInt32 n = 0;
  KsQuadEdge *e = KsQuadFindEdge(quad, static_cast<KtInt32>(side));
  if (e && n < room) out[n++] = e->start->client;
  each_leaf_forward(e, [&](KsQuadEdge *leaf) {
    if (n < room) out[n++] = leaf->end->client;
  });
  *count = n;
  return n;
}

KtBoolean KsBoundaryQuad(KsQuad *quad) {
  if (!quad) return 0;
  for (int k = 0; k < 4; ++k)
    if (KsQuadBoundaryEdge(quad, k)) return 1;
  return 0;
}

KtBoolean KsQuadBoundaryEdge(KsQuad *quad, KtInt32 side) {
  if (!quad) return 0;
  // The side wraps round in both directions: -1 gives (-1 + 4) % 4 = 3, and 5 gives 1.
  const KsQuadEdge *e = KsQuadFindEdge(quad, ((side % 4) + 4) % 4);
  return e && (!e->left || !e->right) ? 1 : 0;
}

KtInt32 KsRelativeQuadEdgeDepth(const KsQuadEdge *edge, const KsQuadEdge *ancestor) {
  if (!ancestor || !edge) return -1;
  if (edge == ancestor) return 0;
  // The result is the number of halvings between the two: 1 for a half of ancestor, 2 for a half
  // of that half.
  for (const KsQuadEdge *h : ancestor->half) {
    const KtInt32 d = KsRelativeQuadEdgeDepth(edge, h);
    if (d >= 0) return d + 1;
  }
  return -1;
}

KsQuadEdge *KsQuadFindEdge(KsQuad *quad, KtInt32 side) {
  if (side < 0 || side > 3) return nullptr;
  while (quad) {
    if (quad->side[side]) return quad->side[side];
    int next = -1;
    switch (quad->children) {
      // Sides 3 and 0 lead to child 0, sides 1 and 2 to child 1: side 3 gives (3 + 1) % 4 = 0,
      // side 1 gives 2.
      case 2: next = (side + 1) % 4 <= 1 ? 0 : 1; break;
      case 3:
        // The method tells which sides lead to child[3], the intermediate quad, whose own slot is
        // tried on the next turn. With kQuadThreeRight that is side 1; the others lead to child 0.
        switch (quad->method) {
          case kQuadThreeRight: next = side == 1 ? 3 : 0; break;
          case kQuadThreeBottom: next = side == 0 ? 3 : 2; break;
          case kQuadThreeLeft: next = side == 1 ? 1 : 3; break;
          case kQuadThreeTop: next = side == 0 ? 0 : 3; break;
          default: break;
        }
        break;
      default: break;
    }
    if (next < 0) return nullptr;
    quad = quad->child[next];
  }
  return nullptr;
}

/* ---- walks ------------------------------------------------------------------------------------------------------ */

namespace {

KtNat32 apply_leaves(FaQuads *c, KsQuad *q, KsQuadVisitFunc visitor) {
  if (q->children == 0) {
    if (c) c->current = q;
    const KtNat32 r = visitor(q);
    // A result without a failure bit is dropped, so other values cannot end this walk; apply_all
    // stops at any nonzero one.
    return r & KI_STATUS_FAIL ? r : 0;
  }
  for (int i = 0; i < q->children; ++i)
    if (const KtNat32 r = q->child[i] ? apply_leaves(c, q->child[i], visitor) : 0) return r;
  return 0;
}

KtNat32 apply_all(FaQuads *c, KsQuad *q, KsQuadVisitFunc visitor) {
  if (c) c->current = q;
  KtNat32 r = visitor(q);
  // children is read after the visit, so a visitor that subdivides q has the new children visited
  // too. The intermediate quad in child[3] is outside the count and is passed over.
  if (r || q->children == 0) return r;
  for (int i = 0; i < q->children; ++i)
    if (q->child[i] && (r = apply_all(c, q->child[i], visitor))) return r;
  return 0;
}

}  // namespace

KtNat32 KsApplyToQuad(KsQuad *quad, KsQuadVisitFunc visitor, KtBoolean leaves_only) {
  if (!quad || !visitor) return 0;
  FaQuads *c = quads();
  return leaves_only ? apply_leaves(c, quad, visitor) : apply_all(c, quad, visitor);
}

KtStatus KsApplyToQuadEdgeVertices(KsQuad *quad, KtNat32 side_mask, KsQuadVertexVisitFunc visitor) {
  if (!quad || !visitor) return kBad;
  for (int k = 0; k < 4; ++k) {
    if (!(side_mask & (1u << k))) continue;
    KsQuadEdge *e = KsQuadFindEdge(quad, k);
    if (!e) continue;
    // A corner between two chosen sides is visited twice: with mask 3, corner 1 comes as the end
    // of side 0 with bit 1 and as the start of side 1 with bit 2.
    each_leaf_forward(e, [&](KsQuadEdge *leaf) { visit(leaf->start, 1u << k, visitor); });
    visit(e->end, 1u << k, visitor);
  }
  return 0;
}

KtStatus KsApplyToQuadVertices(KsQuad *quad, KsQuadVertexVisitFunc visitor) {
  if (!quad || !visitor) return kBad;
  for (int k = 0; k < 4; ++k) {
    KsQuadEdge *e = KsQuadFindEdge(quad, k);
    const KtNat32 bit = 1u << k;
    // One counter-clockwise turn in which a leaf gives the vertex where the run enters it, so a
    // corner comes once: corner 1 with side 1, corner 2 with side 2.
    if (k < 2)
      each_leaf_forward(e, [&](KsQuadEdge *leaf) { visit(leaf->start, bit, visitor); });
    else
      each_leaf_backward(e, [&](KsQuadEdge *leaf) { visit(leaf->end, bit, visitor); });
  }
  return 0;
}

KsQuad *KsGetNeighbouringQuad(void) { return nullptr; }

KsQuad *KsCurrentQuad(void) {
  const FaQuads *q = quads();
  return q ? q->current : nullptr;
}

/* ---- sharing ----------------------------------------------------------------------------------------------------- */

KtStatus KsShareQuadEdges(KsQuad *root, KsQuadShareFunc share) {
  if (!share || !KsRootQuad(root)) return 0;
  const KtNat32 period = root->root->period;
  KsQuadEdge *s[4];
  for (int k = 0; k < 4; ++k) s[k] = KsQuadFindEdge(root, k);
  // Side 3 (0 to 3) pairs with side 1 (1 to 2), so the walk joins corners 0 and 1 and the inner
  // vertices. The ends, 3 and 2, are joined here unless v closes too.
  if (period & kClosedU) {
    if (!share_walk(s[3], s[1], share, nullptr)) return 0;
    if (!(period & kClosedV)) share_pair(s[3]->end, s[1]->end, share);
  }
  if (period & kClosedV) {
    if (!share_walk(s[0], s[2], share, nullptr)) return 0;
    // With both closed, corners 0-1 and 0-3 are already joined, so joining 0 with 2 completes the
    // four. With v alone closed, the ends left over are 1 and 2.
    if (period & kClosedU)
      share_pair(s[0]->start, s[2]->end, share);
    else
      share_pair(s[0]->end, s[2]->end, share);
  }
  return 0;
}

KtBoolean KsQuadShareEdges(KsQuad *root, KtNat32 side_mask, KsQuadNotifyFunc notify, KsQuadShareFunc share) {
  if (!share || !KsRootQuad(root)) return 0;
  for (int k = 0; k < 4; ++k) {
    KsQuad *other = root->root->neighbour[k];
    if (!other || !(side_mask & (1u << k))) continue;
    // The neighbour touches with its opposite side: k = 1 meets its side 3. If the two are not
    // split alike, the later sides are not tried.
    KsQuadEdge *p = KsQuadFindEdge(root, k), *q = KsQuadFindEdge(other, (k + 2) % 4);
    if (!share_walk(p, q, share, notify)) return 0;
    share_pair(p->end, q->end, share);
  }
  return 1;
}

KtStatus KsCollapseQuadEdges(KsQuad *root, KtNat32 side_mask, KsQuadShareFunc share) {
  if (!share || !KsRootQuad(root)) return 0;
  for (int k = 0; k < 4; ++k) {
    if (!(side_mask & (1u << k))) continue;
    KsQuadEdge *e = KsQuadFindEdge(root, k);
    if (!e) continue;
    KsQuadVertex *first = e->start;
    each_leaf_forward(e, [&](KsQuadEdge *leaf) { share_pair(first, leaf->end, share); });
  }
  return 0;
}

/* ---- round a vertex ---------------------------------------------------------------------------------------------- */

KsQuadEdge *KsQuadVertexGetNextCCWQuadEdge(KsQuadVertex *vertex, KsQuadEdge *edge, KtBoolean stop_at_boundary,
                                           KsQuadEdgeFilterFunc filter) {
  return filtered(vertex, edge, filter, [&](KsQuadEdge *x) { return step_ccw(vertex, x, stop_at_boundary != 0); });
}

KsQuadEdge *KsQuadVertexGetNextCWQuadEdge(KsQuadVertex *vertex, KsQuadEdge *edge, KtBoolean,
                                          KsQuadEdgeFilterFunc filter) {
  // The boundary argument has no name because step_cw stops at the outside anyway.
  return filtered(vertex, edge, filter, [&](KsQuadEdge *x) { return step_cw(vertex, x); });
}

/* ---- start and stop ---------------------------------------------------------------------------------------------- */

namespace {

KtStatus make_lists(FaQuads &q, bool locked) {
  for (int i = 0; i < kQuadLists; ++i) {
    // A worker's lists stay out of the faceter's size table, which would keep an
    // entry for every worker; out of memory the largest recorded size serves them.
    q.lists[i] = locked ? KiFreeListCreate(kListIds[i], kItemSizes[i]) : ks_fa_free_list_create(kListIds[i], kItemSizes[i]);
    if (!q.lists[i]) return kBad;
    if (locked) KiFreeListThreadSafetySet(q.lists[i], 0);
  }
  return 0;
}

KtStatus destroy_lists(FaQuads &q) {
  KtStatus s = 0;
  for (KtFreeList &l : q.lists) {
    // Failures are gathered and the loop goes on, so one bad list does not keep the rest. Cleared
    // slots let KsInitialiseQuads run again.
    if (l) s |= ks_fa_free_list_destroy(l);
    l = nullptr;
  }
  return s;
}

}  // namespace

KtStatus KsInitialiseQuads(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || c->quads.lists[kQuadSlot]) return kBad;
  c->quads.respect_boundaries = 0;
  c->quads.current = nullptr;
  if (make_lists(c->quads, false) != 0) {
    destroy_lists(c->quads);
    return kNoMemory;
  }
  return 0;
}

KtStatus KsPurgeQuads(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->quads.lists[kQuadSlot]) return kBad;
  KtStatus s = 0;
  for (KtFreeList l : c->quads.lists) s |= KiFreeListPurge(l);
  return s;
}

KtStatus KsTerminateQuads(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->quads.lists[kQuadSlot]) return kBad;
  return destroy_lists(c->quads);
}

// A worker's copy starts with the global context's lists in its bytes: it makes
// its own, locked, and never touches the shared ones.
KtStatus KsThreadInitialiseQuads(FaContext *copy) {
  if (!copy) return kBad;
  // The shared lists must leave the slots first: if make_lists failed half way, destroy_lists
  // would otherwise destroy those still standing in the later slots.
  for (KtFreeList &l : copy->quads.lists) l = nullptr;
  copy->quads.current = nullptr;
  if (make_lists(copy->quads, true) != 0) {
    destroy_lists(copy->quads);
    return kBad;
  }
  return 0;
}

KtStatus KsThreadTerminateQuads(FaContext *copy) {
  if (!copy) return kBad;
  return destroy_lists(copy->quads);
}
