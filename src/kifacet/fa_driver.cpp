// The face driver: the order of the steps that turn one face into one facet
// primitive (segmentation of the trimming loops, subdivision of the quad tree,
// alignment and sharing across the cells of a split face, tessellation), the
// folding of the steps' statuses into the face's failure word, the cleaning and
// destruction of a face's facets, and the thread's working surface-data record.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "fa_facet.h"
#include "fa_polygons.h"
#include "fa_trim.h"
#include "kimemman.h"

namespace {

using namespace fa;

constexpr KtNat32 kStepFailed = 0x2, kStepMemory = 0x4, kStepInterrupted = 0x40;
constexpr KtNat32 kEmptyCell = 0x100000;  // surface flag of a cell with nothing to facet
constexpr KtNat32 kAllSides = 15, kSharedSides = 9;

FaContext *context() { return KsFacetGetContext(); }

KtSurfaceDataRoot *working(FaContext *c) { return static_cast<KtSurfaceDataRoot *>(c->facet.working); }

KtNat32 &word_of(KtSurfaceDataRoot *root) { return root->output.failure; }
KtNat32 face_word(const KtSurfaceDataRoot *root) { return root->output.failure | root->facet.failure; }
bool stopped(const KtSurfaceDataRoot *root) { return (face_word(root) & kWordFailed) != 0; }

void fold(KtSurfaceDataRoot *root, KtStatus s) { word_of(root) = ks_fa_fold_status(word_of(root), s); }

bool trimmed(const KtSfFace *face) { return face && face->first; }

KtSurfaceDataRoot *make_record() {
  auto *r = static_cast<KtSurfaceDataRoot *>(KiAllocate(sizeof(KtSurfaceDataRoot)));
  if (r) std::memset(static_cast<void *>(r), 0, sizeof *r);
  return r;
}

/* ---- tessellation ---------------------------------------------------------------------------------------- */

// The generators report through the failure flags; the tiling of a trimmed face
// answers its own failure too.
KtStatus tesselate(KtSurfaceData *data) {
  const KtStatus s = ks_fa_tesselate(data);
  return KI_FAILED(s) ? (s | kStepFailed) : 0;
}

KtStatus subdivide(KtSurfaceData *data) {
  KtStatus s = KsSurfaceVerticesBegin(data);
  if (s) return s | kStepFailed;
  KsSurfaceDataSubdivide(data);
  return KsSurfaceVerticesEnd();
}

/* ---- the cells of a split face ------------------------------------------------------------------------------ */

struct Grid {
  KtSurfaceDataRoot *root;
  KtNat32 nu, nv;
  KtSurfaceData &cell(KtNat32 i, KtNat32 j) const { return root->children[j * nu + i]; }
  KsQuad *quad(KtNat32 i, KtNat32 j) const { return static_cast<KsQuad *>(cell(i, j).quad); }
};

bool empty_cell(const KtSurfaceData &cell) {
  return !cell.root || !cell.surface || (cell.surface->flags & kEmptyCell);
}

void link(KsQuad *a, KtInt32 side, KsQuad *b) {
  if (!a || !b) return;
  KsSetQuadNeighbour(a, side, b);
  KsSetQuadNeighbour(b, (side + 2) % 4, a);
}

// Sides: 0 bottom, 1 right, 2 top, 3 left. A closed direction joins its last
// cells to its first.
void link_cells(const Grid &g) {
  const KtNat32 sf = g.root->data.surface ? g.root->data.surface->flags : 0;
  for (KtNat32 j = 0; j < g.nv; ++j)
    for (KtNat32 i = 0; i < g.nu; ++i) {
      if (i + 1 < g.nu) link(g.quad(i, j), 1, g.quad(i + 1, j));
      if (j + 1 < g.nv) link(g.quad(i, j), 2, g.quad(i, j + 1));
    }
  if (sf & KI_SURF_FLAG_U_CLOSED)
    for (KtNat32 j = 0; j < g.nv; ++j) link(g.quad(g.nu - 1, j), 1, g.quad(0, j));
  if (sf & KI_SURF_FLAG_V_CLOSED)
    for (KtNat32 i = 0; i < g.nu; ++i) link(g.quad(i, g.nv - 1), 2, g.quad(i, 0));
}

void *interpolate_surface(void *a, void *b) {
  return KsSurfaceVertexInterpolate(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}

// Alignment repeats until no cell's tree changes.
KtStatus align_cells(const Grid &g, bool is_trimmed) {
  constexpr int kMostPasses = 64;
  KtStatus status = 0;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    bool changed = false;
    for (KtNat32 j = 0; j < g.nv; ++j)
      for (KtNat32 i = 0; i < g.nu; ++i) {
        KsQuad *q = g.quad(i, j);
        if (!q) continue;
        if (const KtStatus s = KsSurfaceVerticesBegin(&g.cell(i, j))) return s | kStepFailed;
        changed |= is_trimmed ? KsAlignTrimmedSurface(q, kAllSides, KsSegmentVertexInterpolate, nullptr) != 0
                              : KsQuadAlignEdges(q, kAllSides, 1, interpolate_surface, nullptr) != 0;
        status |= KsSurfaceVerticesEnd();
      }
    if (!changed) break;
  }
  return status;
}

// The quad tree's share protocol answers the vertex both are to use; these link
// the samples and leave the corners as they are. A vertex shared in several steps
// (the corner four cells meet at) must end with one representative, so these link
// the representatives rather than the vertices themselves.
KtSurfaceVertex *representative(KtSurfaceVertex *v) {
  while (v && v->share && v->share != v) v = v->share;
  return v;
}
void link_representatives(KtSurfaceVertex *a, KtSurfaceVertex *b) {
  KtSurfaceVertex *ra = representative(a), *rb = representative(b);
  if (ra && rb && ra != rb) rb->share = ra;
}
void *share_surface(void *a, void *b) {
  link_representatives(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
  return nullptr;
}
void *share_segment(void *a, void *b) {
  auto vertex = [](void *s) { return s ? static_cast<KtSurfaceVertex *>(static_cast<KtSegment *>(s)->data) : nullptr; };
  link_representatives(vertex(a), vertex(b));
  return nullptr;
}

void *corner_client(KsQuad *root, KtInt32 side, bool start) {
  KsQuadEdge *e = root ? KsQuadFindEdge(root, side) : nullptr;
  KsQuadVertex *v = e ? (start ? e->start : e->end) : nullptr;
  return v ? v->client : nullptr;
}

// Each cell shares with the cells below and to its left, then its bottom-left
// corner with the cell diagonally below-left, so four cells meeting at a point
// give it one vertex.
void share_cells(const Grid &g, bool is_trimmed) {
  KsQuadShareFunc share = is_trimmed ? share_segment : share_surface;
  for (KtNat32 j = 0; j < g.nv; ++j)
    for (KtNat32 i = 0; i < g.nu; ++i)
      if (KsQuad *q = g.quad(i, j)) KsQuadShareEdges(q, kSharedSides, nullptr, share);
  for (KtNat32 j = 0; j < g.nv; ++j)
    for (KtNat32 i = 0; i < g.nu; ++i) {
      KsQuad *q = g.quad(i, j);
      auto *r = q ? q->root : nullptr;
      if (!r) continue;
      KsQuad *below = r->neighbour[0], *left = r->neighbour[3];
      KsQuad *diagonal = below && below->root ? below->root->neighbour[3] : nullptr;
      if (!diagonal && left && left->root) diagonal = left->root->neighbour[0];
      if (!diagonal || diagonal == q) continue;
      void *mine = corner_client(q, 0, true), *theirs = corner_client(diagonal, 1, false);
      if (mine && theirs && mine != theirs) share(theirs, mine);
    }
}

bool uses_shared_list(const KtSfFaceEdge *fe) {
  return fe->link && (std::atomic_ref<KtNat32>(fe->link->flags).load(std::memory_order_relaxed) & kEdgeShared);
}

// The 2-D segments a face edge starts and ends at, in the direction the loop runs.
bool face_edge_ends(KtSfFaceEdge *fe, bool face_reversed, KtSegment *&start, KtSegment *&end) {
  start = end = nullptr;
  if (!fe->work) return false;
  bool forward = true;
  if (uses_shared_list(fe)) {
    auto *list = static_cast<KsFESegList *>(fe->work);
    if (!list->first || !list->last) return false;
    start = list->first->segment, end = list->last->segment;
    forward = !fe->link || (std::atomic_ref<KtNat32>(fe->link->flags).load(std::memory_order_relaxed) & kEdgeSameSense);
  } else {
    auto *run = static_cast<KtSegmentLoop *>(fe->work);
    start = run->first;
    end = run->last ? run->last : KsFindLastSegment(run->first);
  }
  if (forward == face_reversed) std::swap(start, end);
  return start && end;
}

bool same_place(const KtSegment *a, const KtSegment *b) {
  const KtDouble t = ks_fa_get_precision_tols()[0];
  auto equal = [t](KtDouble x, KtDouble y) { return std::fabs(x - y) <= t * (1 + std::fabs(x) + std::fabs(y)); };
  return equal(a->u, b->u) && equal(a->v, b->v);
}

// Where one face edge of a cell's loop ends and the next begins at the same place in
// different segments, the two become one vertex.
void close_loops(KtSurfaceData &cell) {
  KtSfFace *face = cell.face;
  const bool reversed = cell.surface && (cell.surface->flags & KI_SURF_FLAG_LEFT_HANDED);
  for (KtSfFaceLoop *loop = face ? face->first : nullptr; loop; loop = loop->next) {
    if (!loop->first || loop->first == loop->last) continue;
    KtSegment *first_start = nullptr, *previous_end = nullptr;
    for (KtSfFaceEdge *fe = loop->first; fe;) {
      KtSegment *start = nullptr, *end = nullptr;
      if (face_edge_ends(fe, reversed, start, end)) {
        if (!first_start) first_start = start;
        if (previous_end && previous_end != start && same_place(previous_end, start)) share_segment(previous_end, start);
        previous_end = end;
      }
      if (fe == loop->last) break;
      fe = fe->next;
    }
    if (previous_end && first_start && previous_end != first_start && same_place(previous_end, first_start))
      share_segment(previous_end, first_start);
  }
}

// A split face: every cell subdivided, the trees aligned and their borders shared,
// then tessellated; it ends as soon as the face's word is negative.
void facet_grid(KtSurfaceDataRoot *root, bool is_trimmed) {
  const Grid g{root, root->child_u + 1, root->child_v + 1};
  for (KtNat32 j = 0; j < g.nv; ++j)
    for (KtNat32 i = 0; i < g.nu; ++i) {
      KtSurfaceData &cell = g.cell(i, j);
      if (empty_cell(cell)) continue;
      KsSurfaceDataInitSubdivLevels(root);
      fold(root, subdivide(&cell));
      if (stopped(root)) return;
    }
  link_cells(g);
  fold(root, align_cells(g, is_trimmed));
  if (stopped(root)) return;
  share_cells(g, is_trimmed);
  if (is_trimmed)
    for (KtNat32 i = 0; i < g.nu * g.nv; ++i)
      if (g.root->children[i].quad) close_loops(g.root->children[i]);
  for (KtNat32 j = 0; j < g.nv; ++j)
    for (KtNat32 i = 0; i < g.nu; ++i) {
      KtSurfaceData &cell = g.cell(i, j);
      if (!cell.quad) continue;
      fold(root, tesselate(&cell));
      if (stopped(root)) return;
    }
  KsFacetDataSetPrimitiveProps(&root->facet);
}

void facet_single(KtSurfaceDataRoot *root) {
  KtSurfaceData *data = &root->data;
  fold(root, subdivide(data));
  if (stopped(root)) return;
  if (!data->quad) {
    word_of(root) |= kWordStep;
    return;
  }
  fold(root, tesselate(data));
  if (stopped(root)) return;
  KsFacetDataSetPrimitiveProps(&root->facet);
}

/* ---- topology records on boundary vertices ------------------------------------------------------------------- */

// The 2-D loop segments of a face edge, in its own order.
template <typename Visit> void each_loop_segment(KtSfFaceEdge *fe, Visit &&visit) {
  if (!fe->work) return;
  if (uses_shared_list(fe)) {
    auto *list = static_cast<KsFESegList *>(fe->work);
    for (KsFESeg *f = list->first; f; f = f == list->last ? nullptr : f->next)
      if (f->segment) visit(f->segment);
    return;
  }
  ks_fa_each_segment(static_cast<KtSegmentLoop *>(fe->work), visit);
}

KtVert *facet_vertex(const KtSegment *s) {
  auto *v = s ? static_cast<KtSurfaceVertex *>(s->data) : nullptr;
  return v ? static_cast<KtVert *>(v->output) : nullptr;
}

// The record of a face edge: its own, else that of its model edge's other use, else
// its loop's.
void *topology_record(KtSfFaceEdge *fe) {
  if (void *r = _KsEntityFindProp(KI_SF_PRIM_FACE_EDGE, &fe->h)) return r;
  void *other = nullptr;
  KtSfEdge *edge = ks_sf_edge_of(fe);
  for (KtSfFaceEdge *o = edge ? edge->first : nullptr; o && !other;) {
    if (o != fe) other = _KsEntityFindProp(0, &o->h);
    o = o->link ? o->link->next : nullptr;
    if (o == edge->first) break;
  }
  return other ? other : _KsEntityFindProp(KI_SF_PRIM_FACE_LOOP, &fe->h);
}

// Each face edge writes its record into the facet vertices of its loop segments, in
// loop order, so a corner takes the later face edge's record; the corner of the
// last and the first face edge takes the first's.
void attach_topology(KtSfFace *face, KtInt32 at) {
  auto put = [&](KtVert *v, void *record) {
    if (v) *reinterpret_cast<void **>(reinterpret_cast<char *>(v) + at) = record;
  };
  for (KtSfFaceLoop *loop = face ? face->first : nullptr; loop; loop = loop->next) {
    KtSfFaceEdge *first = loop->first, *last = nullptr;
    for (KtSfFaceEdge *fe = first; fe;) {
      void *record = topology_record(fe);
      each_loop_segment(fe, [&](KtSegment *s) { put(facet_vertex(s), record); });
      last = fe;
      if (fe == loop->last) break;
      fe = fe->next;
    }
    if (!first || last == first) continue;
    std::vector<KtVert *> ends;
    each_loop_segment(first, [&](KtSegment *s) { ends.push_back(facet_vertex(s)); });
    if (ends.empty()) continue;
    KtVert *shared = nullptr;
    const KtVert *firsts[2] = {ends.front(), ends.back()};
    each_loop_segment(last, [&](KtSegment *s) {
      KtVert *v = facet_vertex(s);
      if (v && (v == firsts[0] || v == firsts[1])) shared = v;
    });
    put(shared, topology_record(first));
  }
}

/* ---- retained loops --------------------------------------------------------------------------------------------- */

// The loops a face keeps for edge sharing hang in its spare word until its facets
// are cleaned.
KtSegmentLoop *&retained(KtSfFace *face) { return *reinterpret_cast<KtSegmentLoop **>(&face->reserved); }

// Taken before the surface data is cleaned (which keeps retained loops but must see
// them to free a trimmed tree), handed to the faces after.
void keep_loops(KtSurfaceData &data, std::vector<std::pair<KtSfFace *, KtSegmentLoop *>> &kept) {
  if (data.face && data.loops) kept.emplace_back(data.face, data.loops);
}
void hand_over_loops(const std::vector<std::pair<KtSfFace *, KtSegmentLoop *>> &kept) {
  for (auto [face, loops] : kept) {
    KtSegmentLoop *&held = retained(face);
    held = join_segment_loops(held, loops);
  }
}

struct Releasing {
  KtPrim *facets;
  KtNat32 offset;
};
thread_local Releasing t_releasing{};

KtStatus release_retained_vertex(void *vertex) {
  return KsSurfaceVertexDestroy(static_cast<KtSurfaceVertex *>(vertex), t_releasing.facets, t_releasing.offset);
}

KtStatus free_retained(KtSfFace *face) {
  if (!face) return 0;
  KtSegmentLoop *&kept = retained(face);
  if (!kept) return 0;
  const KtStatus s = KsDeallocateSegmentLoop(&kept, 1, release_retained_vertex);
  kept = nullptr;
  return s;
}

// A face edge's companions: the other uses of its model edge.
template <typename Visit> void each_companion(KtSfFaceEdge *fe, Visit &&visit) {
  KtSfEdge *edge = ks_sf_edge_of(fe);
  KtSfFaceEdge *first = edge ? edge->first : nullptr;
  for (KtSfFaceEdge *o = first; o;) {
    if (o != fe) visit(o);
    o = o->link ? o->link->next : nullptr;
    if (o == first) break;
  }
}

// A face edge's slot holds its face-edge segment list while it takes its points
// from a shared edge, else the run record of its loop segments (whose segments
// belong to the loops). Keeping the linked ones leaves what a neighbour across an
// Edge will read.
KtStatus forget_own_face_edges(KtSfFace *face, bool keep_linked) {
  if (!face) return 0;
  KtStatus s = 0;
  for (KtSfFaceLoop *loop = face->first; loop; loop = loop->next)
    for (KtSfFaceEdge *fe = loop->first; fe;) {
      if (keep_linked && fe->link) {
        if (fe == loop->last) break;
        fe = fe->next;
        continue;
      }
      void *held = fe->work;
      fe->work = nullptr;
      const bool shared = fe->link && (std::atomic_ref<KtNat32>(fe->link->flags).load() & kEdgeShared);
      if (held && !shared) {
        s |= KsSegmentLoopDestroy(static_cast<KtSegmentLoop *>(held), nullptr);
      } else if (held) {
        s |= KsFESegListDestroy(static_cast<KsFESegList *>(held));
        bool others = false;
        each_companion(fe, [&](KtSfFaceEdge *o) { others |= o->work != nullptr; });
        KtSfEdge *edge = ks_sf_edge_of(fe);
        if (!others && edge) {
          KsESegList *list = ks_fa_shared_edge_list(edge);
          ks_fa_shared_edge_set_list(edge, nullptr);
          s |= KsESegListDestroy(list);
        }
      }
      if (fe == loop->last) break;
      fe = fe->next;
    }
  return s;
}

}  // namespace

// The face's edges and those of its cells.
KtStatus ks_fa_face_edges_forget(KtSfFace *face, bool keep_linked) {
  if (!face) return 0;
  KtStatus s = forget_own_face_edges(face, keep_linked);
  if (ks_sf_type(&face->h) == KI_SF_PRIM_FACE) {
    auto *pf = reinterpret_cast<KtPrimFace *>(face);
    for (KtNat32 i = 0; pf->grid && i < KtNat32{pf->nu} * pf->nv; ++i)
      s |= forget_own_face_edges(pf->grid[i], keep_linked);
  }
  return s;
}

/* ---- the step folding --------------------------------------------------------------------------------------------- */

KtNat32 ks_fa_fold_status(KtNat32 word, KtStatus status) {
  if (!(status & kStepFailed)) return word;
  if (status & kStepMemory) return word | kWordMemory;
  if (status & kStepInterrupted) return word | kWordInterrupted;
  return word | kWordStep;
}

/* ---- faceting one face --------------------------------------------------------------------------------------------- */

KtNat32 KsPrimFaceCreateFacets(KtSfFace *face, KtPrim *primitive, KtContents *contents, KtFacetView *view,
                               KtTransform transform, KtUsableFacetRefinement *criteria, const KtDouble *uv_window,
                               KtNat32 options, KtNat32 sharing, KtNat32 view_class, KtFacetInterruptFunc interrupt,
                               KtPrim **out) {
  if (out) *out = nullptr;
  FaContext *c = context();
  if (!c || !working(c)) return kWordInit;
  if (auto *earlier = static_cast<KtSurfaceDataRoot *>(c->facet.in_use)) KsSurfaceDataClean(earlier);
  KtSurfaceDataRoot *root = working(c);
  // A record the set-up refuses early stays neutral for the cleaning below.
  std::memset(static_cast<void *>(root), 0, sizeof *root);
  c->facet.in_use = root;
  void *property = face ? _KsEntityFindProp(0, &face->h) : nullptr;
  if (!face || !KsSurfaceDataInit(root, face, primitive, contents, view, transform, criteria, uv_window, options,
                                  sharing, view_class, property, interrupt)) {
    const KtNat32 word = face_word(root) | kWordInit;
    if (root->data.root == root) KsSurfaceDataClean(root);
    c->facet.in_use = nullptr;
    return word;
  }
  const bool is_trimmed = trimmed(face);
  if (root->children) {
    if (is_trimmed) fold(root, KsFaceLoopDiscCreateSegments(root));
    if (!stopped(root)) facet_grid(root, is_trimmed);
  } else {
    if (is_trimmed) fold(root, KsFaceLoopCreateSegments(&root->data));
    if (!stopped(root)) facet_single(root);
  }
  const KtNat32 word = face_word(root);
  KtPrim *facets = root->facet.output;
  root->facet.output = nullptr;
  if (!(word & kWordFailed) && facets) {
    const KtInt32 topology = KiContentsFindOffset(facets->contents, KI_SURF_VERT_PROPERTY_TOPO_DATA);
    if (topology >= 0 && is_trimmed) {
      if (root->children) {
        const KtNat32 count = (root->child_u + 1) * (root->child_v + 1);
        for (KtNat32 i = 0; i < count; ++i) attach_topology(root->children[i].face, topology);
      } else {
        attach_topology(face, topology);
      }
    }
    KtPrimFlag flags = KiPrimitiveGetFlags(facets) | kFacetsOwned;
    if (root->data.flags & kSdTriangulated) flags |= kFacetsTriangulated;
    KiPrimitiveSetFlags(facets, flags);
  }
  // Retained loops go to the face also when it failed: the cleaning of the facets
  // the caller destroys then gives them back.
  std::vector<std::pair<KtSfFace *, KtSegmentLoop *>> kept;
  if (KsRetainDataForEdgeSharing() && is_trimmed) {
    if (root->children) {
      const KtNat32 count = (root->child_u + 1) * (root->child_v + 1);
      for (KtNat32 i = 0; i < count; ++i) keep_loops(root->children[i], kept);
    } else {
      keep_loops(root->data, kept);
    }
  }
  KsSurfaceDataClean(root);
  hand_over_loops(kept);
  c->facet.in_use = nullptr;
  if (out) *out = facets;
  return word;
}

KtStatus KsPrimFaceCleanFacets(KtSfFace *face, KtPrim *facets) {
  t_releasing.facets = facets;
  t_releasing.offset = 0;
  if (facets) {
    const KtInt32 at = KiContentsFindOffset(facets->contents, KI_VERT_PROPERTY_NEXT);
    t_releasing.offset = at < 0 ? 0 : static_cast<KtNat32>(at);
  }
  KtStatus s = 0;
  if (face) {
    s |= free_retained(face);
    if (ks_sf_type(&face->h) == KI_SF_PRIM_FACE) {
      auto *pf = reinterpret_cast<KtPrimFace *>(face);
      if (pf->grid)
        for (KtNat32 i = 0; i < KtNat32{pf->nu} * pf->nv; ++i) s |= free_retained(pf->grid[i]);
    }
    if (!KsRetainDataForEdgeSharing()) s |= ks_fa_face_edges_forget(face);
  }
  t_releasing = Releasing{};
  if (facets) KiPrimitiveSetFlags(facets, KiPrimitiveGetFlags(facets) & ~kFacetsOwned);
  return s ? s : 0;
}

KtStatus KsPrimFaceDestroyFacets(KtSfFace *face, KtPrim *facets) {
  KtStatus s = KsPrimFaceCleanFacets(face, facets);
  if (facets) s |= KiPrimitiveDestroy(facets);
  return s;
}

/* ---- the working record --------------------------------------------------------------------------------------------- */

KtStatus KsInitialiseFacet(void) {
  FaContext *c = context();
  if (!c || c->facet.working) return kBad;
  c->facet.working = make_record();
  c->facet.in_use = nullptr;
  return c->facet.working ? 0 : kNoMemory;
}

KtStatus KsPurgeFacet(void) {
  FaContext *c = context();
  return c && c->facet.working ? 0 : kBad;
}

KtStatus KsTerminateFacet(void) {
  FaContext *c = context();
  if (!c || !c->facet.working) return kBad;
  if (auto *r = static_cast<KtSurfaceDataRoot *>(c->facet.in_use)) KsSurfaceDataClean(r);
  KiDeallocate(c->facet.working);
  c->facet.working = c->facet.in_use = nullptr;
  return 0;
}

KtStatus KsThreadInitialiseFacet(FaContext *copy) {
  if (!copy) return kBad;
  copy->facet.in_use = nullptr;
  copy->facet.working = make_record();
  return copy->facet.working ? 0 : kNoMemory;
}

KtStatus KsThreadTerminateFacet(FaContext *copy) {
  if (!copy || !copy->facet.working) return 0;
  KiDeallocate(copy->facet.working);
  copy->facet.working = copy->facet.in_use = nullptr;
  return 0;
}
