// The line goniometric light's render data: the emitting primitive's poly-lines cut
// into segments, each the root of a binary sampling tree, consecutive segments sharing
// the end-point sample at their common vertex and linked to each other, so that the
// trees can keep neighbouring pieces within one level of halving.
//
// Nodes, segment records, links and end-point samples come from the module's
// line-sampling free lists, which every thread's copy of the module context shares:
// returning items to them is done under the module's line-sampling lock.

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "ki_geom_expand.h"
#include "ki_line_gonio.h"
#include "ki_light.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "ki_shadow.h"
#include "kishader.h"
#include "kishaddb.h"
#include "po_area_internal.h"
#include "po_gonio.h"
#include "po_internal.h"
#include "photometry/po_line_gonio.h"

namespace po {
namespace {

using namespace line;

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kNotExpanded = 0x40000002u;
// Serves two cases: segments whose total length does not exceed kShortest, and an argument key
// that is not known.
constexpr KtStatus kTooShort = 0x102u;
constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtFloat kLeastPhotometric = 1e-6f;
constexpr KtFloat kShadowNormalOffset = 0.01f;
constexpr KtNat32 kFlatten = KI_EXPAND_FULL | KI_EXPAND_FLATTEN | KI_EXPAND_NO_POLY_LINES;

// The module's line-sampling lock, held while items go back to the shared lists.
struct LineLock : ContextLock {
  LineLock() : ContextLock(&Context::line_gonio_lock) {}
};

// Looks the list up through the calling thread's context on each use; without a context it gives
// null, which `take` turns into an ordinary failed allocation.
KtFreeList list(ListIndex i) {
  Context *c = context();
  return c ? c->line_gonio.lists[i] : nullptr;
}

// Items are handed out zeroed, and the tree code leans on that: null children end `destroy_tree`'s
// recursion, and a null `next` in a link pair means the segment has no follower. A new field
// should therefore mean "nothing" when its bytes are zero.
template <typename T> T *take(ListIndex i) {
  KtFreeList l = list(i);
  auto *item = l ? static_cast<T *>(KiFreeListAllocate(l)) : nullptr;
  if (item) std::memset(static_cast<void *>(item), 0, sizeof(T));
  return item;
}

using area::polygon_property;
using area::property;

// ---- building the trees (the caller holds the line-sampling lock while releasing) ----

}  // namespace

// Copies the position, so the caller's vertex data need not outlive the call, and points the
// sample's data at that copy inside the same item. An end point must therefore stay at its address
// for as long as it is on the ring.
EndPoint *line::new_end_point(KtLineGonioRenderData *rd, const KtFloat p[3]) {
  auto *e = take<EndPoint>(kEndPoints);
  if (!e) return nullptr;
  std::memcpy(e->position, p, sizeof e->position);
  e->sample.sample_data = e->position;
  // Appended to the ring, which is held by its last sample.
  if (rd->ring) {
    // The new sample takes over the old last one's pointer to the first, then becomes the last.
    // With A, B on the ring and B held, adding C gives A, B, C, back to A, with C held.
    e->sample.next = rd->ring->sample.next;
    rd->ring->sample.next = &e->sample;
  } else {
    e->sample.next = &e->sample;
  }
  rd->ring = e;
  return e;
}

namespace {

void release(ListIndex i, void *item) {
  if (item) KiFreeListDeallocate(list(i), item);
}

}  // namespace

// Releases the children first, then the node's segment record, then the node. End points are left
// alone, since neighbouring segments share them and they belong to the ring. The caller holds the
// line-sampling lock.
void line::destroy_tree(Node *node) {
  if (!node) return;
  destroy_tree(node->first);
  destroy_tree(node->second);
  release(kSegments, node->sample.sample_data);
  // `parent` has two meanings: in a root it holds the root's own link pair, in a child the node
  // above. Only the first may be released here; the links the pair points to go separately, in
  // `release_links`.
  if (node->flags & kRoot) release(kLinks, node->parent);
  release(kNodes, node);
}

// Takes back a split that could not be finished. `middle` must be the sample most recently
// appended and `last` the one the ring held before it, or null if the ring was empty; otherwise
// closing the gap would cut other samples off. `first` may be null. It takes the lock itself, as
// `destroy_tree` expects it to be held.
void line::undo_halving(KtLineGonioRenderData *rd, EndPoint *last, EndPoint *middle, Node *first) {
  LineLock hold;
  if (last) last->sample.next = middle->sample.next;
  rd->ring = last;
  release(kEndPoints, middle);
  destroy_tree(first);
}

// Makes one half of `parent` but leaves the parent unchanged: hanging the child under it is up to
// the caller. The end points are borrowed from the ring. Null means an item ran out, with whatever
// was taken already returned.
Node *line::new_child(Node *parent, EndPoint *start, EndPoint *end, bool end_side) {
  auto *n = take<Node>(kNodes);
  auto *seg = take<Segment>(kSegments);
  if (!n || !seg) {
    LineLock hold;
    release(kNodes, n);
    release(kSegments, seg);
    return nullptr;
  }
  const Segment *whole = segment_of(parent);
  // The child's depth is the parent's plus one step, computed inside the flag word, so the caller
  // has to stop splitting before the depth outgrows its mask.
  n->flags = ((parent->flags & kDepthMask) + kDepthStep) | kLeaf | kNeverSplit | (end_side ? kEndSide : 0);
  n->parent = parent;
  n->sample.sample_data = seg;
  n->sample.next = &n->sample;
  seg->start = start;
  seg->end = end;
  for (int k = 0; k < 3; ++k) seg->midpoint[k] = 0.5f * (start->position[k] + end->position[k]);
  // Weight and length are halved rather than measured, which holds only when the shared point is
  // the parent's middle. A parent of weight 0.4 and length 2 gives two children of 0.2 and 1, so
  // the sums over the tree's leaves stay the same.
  seg->weight = 0.5f * whole->weight;
  seg->length = 0.5f * whole->length;
  return n;
}

namespace {

// Walks the ring once from its first sample. Each sample pointer is released as if it were the
// whole end point, so `sample` has to remain the first member of `EndPoint`.
void destroy_ring(KtLineGonioRenderData *rd) {
  if (!rd->ring) return;
  KtLightSample *first = rd->ring->sample.next, *s = first;
  do {
    // Read before the release, because the item's contents can't be relied on once it is back in
    // its list.
    KtLightSample *next = s->next;
    release(kEndPoints, s);
    s = next;
  } while (s != first);
  rd->ring = rd->ring_head = rd->ring_tail = nullptr;
}

// Releases the link records every root holds toward its next segment (each link is
// held by two roots: by the earlier one's pair).
void release_links(KtLineGonioRenderData *rd) {
  // Releasing through `next` alone returns each link once; `previous` in the following root's pair
  // names the same record, and releasing that too would return it twice.
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    auto *pair = static_cast<LinkPair *>(rd->roots[i]->parent);
    if (pair && pair->next) release(kLinks, pair->next);
  }
}

// Returns everything `prepare` built and leaves the render data empty, so it can run on a fresh,
// half-built or already released one. The caller holds the lock.
void release_segments(KtLineGonioRenderData *rd) {
  // Has to come before the trees: `destroy_tree` releases the pairs through which the links are
  // found.
  release_links(rd);
  for (KtNat32 i = 0; i < rd->root_count; ++i) destroy_tree(rd->roots[i]);
  if (rd->roots) KiDeallocate(rd->roots);
  if (rd->tags) KiDeallocate(rd->tags);
  rd->roots = nullptr;
  rd->tags = nullptr;
  rd->root_count = rd->tag_count = 0;
  destroy_ring(rd);
}

// A root from `start` to `end`, its segment record filled; null out of memory.
Node *new_root(EndPoint *start, EndPoint *end) {
  auto *n = take<Node>(kNodes);
  auto *seg = take<Segment>(kSegments);
  // The pair comes from the list whose items are sized for a `Link`, so `LinkPair` must not grow
  // larger than `Link`.
  auto *pair = take<LinkPair>(kLinks);
  if (!n || !seg || !pair) {
    release(kNodes, n);
    release(kSegments, seg);
    release(kLinks, pair);
    return nullptr;
  }
  n->flags = kRoot | kLeaf | kNeverSplit;
  n->parent = pair;
  n->sample.sample_data = seg;
  n->sample.next = &n->sample;
  seg->start = start;
  seg->end = end;
  double l2 = 0;
  for (int k = 0; k < 3; ++k) {
    seg->midpoint[k] = 0.5f * (start->position[k] + end->position[k]);
    const double d = static_cast<double>(end->position[k]) - start->position[k];
    l2 += d * d;
  }
  // Squares are summed in double to keep precision for short segments far from the origin. The
  // weight stays zero here, as it needs the total length of all segments; `prepare` fills it in.
  seg->length = static_cast<KtFloat>(std::sqrt(l2));
  return n;
}

// One poly-line's segments: consecutive ones share their end-point sample and are
// linked; a segment too short to emit is dropped and breaks the chain.
KtStatus build_line(KtLineGonioRenderData *rd, KtPrim *prim, KtPolygon *line, bool open, KtFloat *sum) {
  // The property holds the first of the line's vertex references. The walk below ends either at a
  // null next reference or on coming back to the first, so both forms of list work.
  auto **refs = polygon_property<KtVertexReference *>(prim, line, KI_POLY_PROPERTY_VREFS);
  if (!refs || !*refs) return kBad;
  std::vector<const KtFloat *> points;
  KtVertexReference *r = *refs;
  do {
    const KtFloat *w = nullptr;
    if (KtVert *v = KiVertexReferenceGetVert(r)) {
      _data d = ki::data_none();
      if (KiVertexGetProperty(prim, v, KI_VERT_PROPERTY_WORLD, &d) == 0) w = static_cast<const KtFloat *>(d.value.ptr);
    }
    if (!w) return kBad;
    points.push_back(w);
    r = KiVertexReferenceGetNext(r);
  } while (r && r != *refs);
  // An open line has one segment fewer than vertices, a closed one as many: four vertices give 3
  // or 4. A closed line with a single vertex gives one segment of zero length, which is dropped
  // below.
  const size_t n = points.size(), segments = open ? (n ? n - 1 : 0) : n;
  Node *first_kept = nullptr, *previous = nullptr;
  EndPoint *first_point = nullptr, *at = nullptr;
  for (size_t i = 0; i < segments; ++i) {
    // True only for the last segment of a closed line, the one whose end index would run past the
    // points.
    const bool closing = !open && i + 1 == n;
    if (!at) {
      at = new_end_point(rd, points[i]);
      if (!at) return kNoMemory;
      if (i == 0) first_point = at;
    }
    // The closing segment ends at the line's first vertex.
    EndPoint *end = closing ? first_point : new_end_point(rd, points[i + 1]);
    if (!end) return kNoMemory;
    Node *root = new_root(at, end);
    if (!root) return kNoMemory;
    // Written as a negated test so that a length that is not a number is dropped as well.
    if (!(segment_of(root)->length > kShortest)) {
      destroy_tree(root);
      previous = nullptr;  // the next segment starts a chain of its own
      // The end point stays on the ring and starts the next segment. For points A, B, B', C with B
      // and B' nearly equal, AB and B'C are kept but not linked to each other.
      at = end;
      continue;
    }
    // One link record names both neighbours and is stored in both pairs, as the earlier root's
    // `next` and the later root's `previous`.
    if (previous) {
      auto *link = take<Link>(kLinks);
      if (!link) {
        destroy_tree(root);
        return kNoMemory;
      }
      *link = {previous, root};
      static_cast<LinkPair *>(previous->parent)->next = link;
      static_cast<LinkPair *>(root->parent)->previous = link;
    }
    // Joins the last segment back to the first, but only if the line's very first segment was
    // kept. If it was dropped, `first_kept` starts at a later point and shares no vertex with this
    // one.
    if (closing && first_kept && segment_of(first_kept)->start == first_point && first_kept != root) {
      auto *link = take<Link>(kLinks);
      if (!link) {
        destroy_tree(root);
        return kNoMemory;
      }
      *link = {root, first_kept};
      static_cast<LinkPair *>(root->parent)->next = link;
      static_cast<LinkPair *>(first_kept->parent)->previous = link;
    }
    if (!first_kept) first_kept = root;
    // Stored only once the linking has succeeded, so the failure paths above can destroy the root
    // without `release_segments` meeting it again.
    rd->roots[rd->root_count++] = root;
    *sum += segment_of(root)->length;
    previous = root;
    at = end;
  }
  return 0;
}

// Calls `visit(line, open)` for every poly-line of `prim`; its first failure ends it.
template <typename Visit> KtStatus each_line(KtPrim *prim, Visit &&visit) {
  KtPolygon **lines = property<KtPolygon *>(prim, KI_PRIM_PROPERTY_POLYS);
  if (!lines) return kBad;
  const bool open = (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_OPEN) != 0;
  KtPolygon *first = *lines, *line = first;
  // Handles both a ring of polygons and a list ending in null. The open flag belongs to the
  // primitive, so it applies to all its lines alike.
  while (line) {
    if (const KtStatus s = visit(line, open)) return s;
    KtPolygon **next = polygon_property<KtPolygon *>(prim, line, KI_POLY_PROPERTY_NEXT);
    line = next ? *next : nullptr;
    if (line == first) break;
  }
  return 0;
}

// `list` must not be null and must lie on a ring. The walk starts at the node after it and
// finishes with `list` itself: for list, A, B the order is A, B, list. Nodes without a primitive
// are skipped, and the first non-zero status ends the walk.
template <typename Visit> KtStatus each_prim(_pref *list, Visit &&visit) {
  _pref *n = list;
  do {
    n = n->next;
    if (auto *prim = static_cast<KtPrim *>(n->datum))
      if (const KtStatus s = visit(prim)) return s;
  } while (n != list);
  return 0;
}

// Gives the sizes of the two arrays `prepare` allocates: one tag per primitive, and an upper bound
// on the roots, since `build_line` may drop short segments. The vertex counts must agree with the
// references `build_line` walks, because it appends roots on the strength of this bound.
KtStatus count_segments(KtLineGonioRenderData *rd, KtNat32 *segments) {
  *segments = 0;
  return each_prim(rd->expansion, [&](KtPrim *prim) {
    ++rd->tag_count;
    return each_line(prim, [&](KtPolygon *line, bool open) -> KtStatus {
      const KtInt32 *count = polygon_property<KtInt32>(prim, line, KI_POLY_PROPERTY_NVERTS);
      if (!count) return kBad;
      if (*count > 0) *segments += static_cast<KtNat32>(*count) - (open ? 1 : 0);
      return 0;
    });
  });
}

KtStatus build_segments(KtLineGonioRenderData *rd) {
  KtNat32 t = 0;
  // Visits the primitives in the same order and number as `count_segments`, so each gets one slot
  // in `tags`; a primitive without a tag gets 0.
  return each_prim(rd->expansion, [&](KtPrim *prim) {
    const KtNat32 *tag = property<KtNat32>(prim, KI_PRIM_PROPERTY_TAG);
    rd->tags[t++] = tag ? *tag : 0;
    KtFloat sum = 0;
    const KtStatus s = each_line(prim, [&](KtPolygon *line, bool open) { return build_line(rd, prim, line, open, &sum); });
    if (sum > kShortest) rd->total_length += sum;
    return s;
  });
}

// A list made by `expand` for a lone poly-line is destroyed, one that came from expanding a
// primitive is contracted. Clearing the pointer makes a second call do nothing.
void release_expansion(KtLineGonioRenderData *rd) {
  if (!rd->expansion) return;
  if (rd->own_expansion) {
    KiPrimitiveReferenceDestroy(rd->expansion, 0);
  } else {
    KiPrimitiveReferenceContract(rd->expansion);
  }
  rd->expansion = nullptr;
}

bool is_poly_line(KtPrim *prim) {
  const KtNat32 type = KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK;
  return type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET;
}

// The primitive's poly-lines: a poly-line is its own list; a group, instance or
// procedural primitive is flattened to its members, which stay lines.
KtStatus expand(KtLineGonioRenderData *rd) {
  // Comes first because it reads `own_expansion` as it was for the old list, and the lines below
  // overwrite it.
  release_expansion(rd);
  if (!rd->primitive) return kNotExpanded;
  rd->own_expansion = is_poly_line(rd->primitive);
  rd->expansion = rd->own_expansion ? KiPrimitiveReferenceCreate(rd->primitive)
                                    : KiPrimitiveExpand(rd->primitive, nullptr, kFlatten);
  return rd->expansion ? 0 : kNotExpanded;
}

// Takes colour, power and axes from the light at the time of the call. The light's render data is
// cast without a check of its kind, so the shader has to be a goniometric light's. Without one the
// colour becomes white and no distribution is used.
void set_gonio_shader(KtLineGonioRenderData *rd, void *shader) {
  const KtGenericLight *l = shader ? KiLightAliasGetLight(static_cast<struct _KtShader *>(shader)) : nullptr;
  KtGonioLight *g = l ? static_cast<KtGonioLight *>(l->render_data) : nullptr;
  rd->gonio = g;
  rd->gonio_mode = 0;
  if (!g) {
    rd->colour = {1, 1, 1};
    return;
  }
  if (gonio_usable(g)) {
    rd->gonio_mode = 1;
    rd->axes = gonio_axes(g);
    ks_po_extgon_mirror_orientation(&rd->axes);
  }
  const KtFloat photometric = KiPhotoConvertToPhoto(&g->colour);
  // A light whose colour is practically black is given exactly zero colour and power. Otherwise
  // the colour is multiplied by the power: power 10 and a red of 0.5 give 5.
  if (photometric > kLeastPhotometric) {
    rd->colour = {g->power * g->colour.r, g->power * g->colour.g, g->power * g->colour.b};
    rd->luminous_power = KiPhotoConvertToPhoto(&rd->colour);
  } else {
    rd->colour = {0, 0, 0};
    rd->luminous_power = 0;
  }
}

// Maps a level of detail linearly to a ratio: 0 gives 1.125 and 1 gives 15.
KtFloat ratio_of(KtFloat lod) { return 13.875f * lod + 1.125f; }

}  // namespace

// Expects a block that is not ready and whose list slots are null. Both tables below must follow
// the order of `ListIndex`, since `take` and `release` pick a list by that index and rely on its
// item size.
KtStatus ks_po_lgutl_init(Utilities<4> *block) {
  if (!block || block->ready) return kBad;
  constexpr KtNat32 ids[4] = {kEndPointList, kSegmentList, kLinkList, kNodeList};
  constexpr KtNat32 sizes[4] = {sizeof(EndPoint), sizeof(Segment), sizeof(Link), sizeof(Node)};
  for (int i = 0; i < 4; ++i) {
    if (block->lists[i]) return kNotExpanded;  // 0x40000002, a list already there
    block->lists[i] = KiFreeListCreate(ids[i], sizes[i]);
    if (!block->lists[i]) {
      // The lists made so far go again.
      for (int j = 0; j < i; ++j) {
        KiFreeListDestroy(block->lists[j]);
        block->lists[j] = nullptr;
      }
      return kNoMemory;
    }
  }
  block->ready = 1;
  return 0;
}

KtStatus ks_po_lgutl_term(Utilities<4> *block) {
  if (!block || !block->ready) return kBad;
  KtStatus s = 0;
  bool clean = true;
  // Goes through all four lists even when one fails, gathering the status bits. The block stops
  // being ready only if every list was present and destroyed without a status.
  for (KtFreeList &l : block->lists) {
    if (!l) {
      s |= kNotExpanded;  // 0x40000002, a list missing
      continue;
    }
    const KtStatus d = KiFreeListDestroy(l);
    clean = clean && d == 0;
    s |= d;
    l = nullptr;
  }
  if (clean && s == 0) block->ready = 0;
  return s;
}

}  // namespace po

using namespace po;
using namespace po::line;

KI_API KtLineGonioRenderData *KiLightLineGonioRenderDataCreate(void) {
  auto *rd = static_cast<KtLineGonioRenderData *>(KiAllocate(sizeof(KtLineGonioRenderData)));
  if (!rd) return nullptr;
  std::memset(static_cast<void *>(rd), 0, sizeof *rd);
  thread_copies_init(&rd->copies);
  return rd;
}

// Checks the value's type and stores it, clamping numbers into range. The primitive is kept as a
// pointer and not cut here; it and the levels of detail take effect at the next `prepare`.
KI_API KtStatus KiLightLineGonioRenderDataSetArg(KtLineGonioRenderData *rd, KtNat32 key, const _data *value) {
  if (!rd || !value) return kBad;
  const bool pointer = value->type == KI_TYPE_POINTER, real = value->type == KI_TYPE_FLOAT;
  const KtFloat f = real ? value->value.flt : 0;
  switch (key) {
    case KI_LINE_GONIO_ARG_GONIO_SHADER:
      if (!pointer) return kBad;
      set_gonio_shader(rd, value->value.ptr);
      return 0;
    case KI_LINE_GONIO_ARG_PRIMITIVE:
      if (!pointer) return kBad;
      rd->primitive = static_cast<KtPrim *>(value->value.ptr);
      return 0;
    case KI_LINE_GONIO_ARG_MIN_LOD:
    case KI_LINE_GONIO_ARG_MAX_LOD:
      if (!real) return kBad;
      (key == KI_LINE_GONIO_ARG_MIN_LOD ? rd->min_lod : rd->max_lod) = f > 0 ? f : 0;
      return 0;
    case KI_LINE_GONIO_ARG_NOISE_FACTOR:
      if (!real) return kBad;
      rd->noise_factor = f > 0 ? (f < 1 ? f : 1) : 0;
      // `noise` doubles as the switch: it points at the factor only when that is large enough to
      // matter. A value of 1.5 is stored as 1 and switched on, while 0.00005 is stored but leaves
      // the pointer null.
      rd->noise = rd->noise_factor >= 1e-4f ? &rd->noise_factor : nullptr;
      return 0;
    case KI_LINE_GONIO_ARG_ERROR_BOUND:
      if (!real) return kBad;
      rd->error_bound = f >= 0.001f ? f : 0.001f;
      return 0;
    default:
      return kTooShort;  // 0x102, an unknown key
  }
}

namespace {

// Cuts the primitive into its segments; `per_length` turns the colour into colour per
// unit length (a thread's copy takes its source's, already turned).
KtStatus prepare(KtLineGonioRenderData *rd, bool per_length) {
  // The two limits may be set in either order, so they are sorted only here, before the ratios are
  // derived from them.
  if (rd->min_lod > rd->max_lod) std::swap(rd->min_lod, rd->max_lod);
  const KtDouble lo = rd->min_lod, hi = rd->max_lod;
  // Compares the limits with a tolerance that grows with their size. For 1 and 2 the difference 1
  // exceeds 4 * 1e-4, so there is a range; for 0 and 0 the difference 0 is below 1e-4 and there is
  // none.
  rd->lod_range = std::fabs(lo - hi) >= (std::fabs(lo) + 1 + std::fabs(hi)) * 1e-4 ? 1 : 0;
  rd->min_ratio = ratio_of(rd->min_lod);
  rd->max_ratio = ratio_of(rd->max_lod);
  {
    // A render data prepared again starts from nothing.
    LineLock hold;
    release_segments(rd);
  }
  rd->total_length = rd->inverse_length = rd->removed_error = 0;
  if (const KtStatus s = expand(rd)) return s;
  KtNat32 segments = 0;
  KtStatus s = count_segments(rd, &segments);

  if (!s && segments == 0) s = kBad;
  if (!s) {
    rd->tags = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * rd->tag_count));
    rd->roots = static_cast<Node **>(KiAllocate(sizeof(Node *) * segments));
    if (!rd->tags || !rd->roots) s = kNoMemory;
  }
  // `root_count` is still zero at this point and grows with each stored root, so a failure part
  // way leaves only valid entries for `release_segments` to visit.
  if (!s) s = build_segments(rd);
  if (!s && rd->total_length > kShortest) {
    rd->inverse_length = 1 / rd->total_length;
    // Each root's weight is its share of the total length: segments of 1 and 3 weigh 0.25 and
    // 0.75. The weights of all roots add up to one, apart from rounding.
    for (KtNat32 i = 0; i < rd->root_count; ++i) segment_of(rd->roots[i])->weight = segment_of(rd->roots[i])->length * rd->inverse_length;
    if (per_length) {
      KtFloat scale = rd->inverse_length;
      KiUnitsInverseLinearScale(&scale);
      rd->colour = {rd->colour.r * scale, rd->colour.g * scale, rd->colour.b * scale};
    }
    // The ring is held by its last sample, so the one after it is the first. The cast back to an
    // end point again needs `sample` to be the first member.
    rd->ring_head = rd->ring ? reinterpret_cast<EndPoint *>(rd->ring->sample.next) : nullptr;
    rd->ring_tail = rd->ring;
  } else if (!s) {
    s = kTooShort;
  }
  if (s) {
    // The trees go before the array holding them.
    LineLock hold;
    release_segments(rd);
  }
  return s;
}

// A thread's copy: the same arguments, segments of its own.
void *make_copy(void *record, KtStatus *status) {
  const auto *from = static_cast<const KtLineGonioRenderData *>(record);
  KtLineGonioRenderData *rd = KiLightLineGonioRenderDataCreate();
  if (!rd) {
    *status = kNoMemory;
    return nullptr;
  }
  rd->gonio = from->gonio;
  rd->gonio_mode = from->gonio_mode;
  rd->axes = from->axes;
  rd->primitive = from->primitive;
  rd->min_lod = from->min_lod;
  rd->max_lod = from->max_lod;
  rd->noise_factor = from->noise_factor;
  // Has to point at the copy's own factor; copying the source's pointer would tie the copy to the
  // source's memory.
  rd->noise = from->noise ? &rd->noise_factor : nullptr;
  rd->error_bound = from->error_bound;
  rd->luminous_power = from->luminous_power;
  rd->colour = from->colour;
  *status = prepare(rd, false);
  if (*status) {
    // `prepare` has released the segments but not the expansion, so the copy goes through the full
    // destroy.
    KiLightLineGonioRenderDataDestroy(rd);
    return nullptr;
  }
  return rd;
}

KtStatus destroy_copy(void *copy) {
  KiLightLineGonioRenderDataDestroy(static_cast<KtLineGonioRenderData *>(copy));
  return 0;
}

}  // namespace

KtLineGonioRenderData *po::line::thread_copy_of(KtLineGonioRenderData *rd, KtStatus *status) {
  return static_cast<KtLineGonioRenderData *>(thread_copy(&rd->copies, rd, make_copy, destroy_copy, status));
}

KI_API KtStatus KiLightLineGonioRenderDataPrerender(KtLineGonioRenderData *rd) {
  if (!rd) return kBad;
  return prepare(rd, true);
}

KI_API void KiLightLineGonioRenderDataDestroy(KtLineGonioRenderData *rd) {
  if (!rd) return;
  // The threads' copies go with their source, at the render's end.
  thread_copies_release(&rd->copies);
  {
    // Taken only after the copies are released, since `destroy_copy` comes back into this function
    // and takes the lock itself.
    LineLock hold;
    release_segments(rd);
    release_expansion(rd);
    // A list gives its pages back only once no render data holds an item of it.
    for (ListIndex i : {kEndPoints, kSegments, kLinks, kNodes})
      if (KtFreeList l = list(i)) KiFreeListPurge(l);
  }
  KiDeallocate(rd);
}

// Accepts poly-lines directly, and groups, instances and procedurals only if every member they
// flatten to is accepted in turn.
KI_API KtStatus KiLineGonioValidatePrimitive(KtPrim *primitive) {
  if (!primitive) return kBad;
  switch (KiPrimitiveGetFlags(primitive) & KI_PRIM_TYPE_MASK) {
    case KI_PRIM_TYPE_POLY_LINE:
    case KI_PRIM_TYPE_POLY_LINE_SET:
      return 0;
    case KI_PRIM_TYPE_GROUP:
    case KI_PRIM_TYPE_INSTANCE:
    case KI_PRIM_TYPE_PROCEDURAL: {
      _pref *members = KiPrimitiveExpand(primitive, nullptr, kFlatten);
      if (!members) return kNotExpanded;
      KtStatus s = 0;
      // The walk's own result can be ignored because the visitor collects the status in `s`.
      // Returning it stops at the first bad member, and the expansion is still contracted
      // afterwards.
      each_prim(members, [&](KtPrim *p) {
        s |= KiLineGonioValidatePrimitive(p);
        return s;
      });
      s |= KiPrimitiveReferenceContract(members);
      return s;
    }
    default:
      return kBad;
  }
}

KI_API KtStatus KiLightLineGonioShadowMapCreate(void *, void *gonio_shader, KtPrim *primitive, KtShadowMap **map) {
  if (!gonio_shader || !map) return kBad;
  auto *shader = static_cast<struct _KtShader *>(gonio_shader);
  _data resolution = ki::data_none(), softness = ki::data_none(), quality = ki::data_none(),
        tolerance = ki::data_none();
  // The shadow settings are the goniometric light's.
  if (const KtStatus s = KiShaderGetArg(shader, "shadow resolution", &resolution)) return s;
  if (const KtStatus s = KiShaderGetArg(shader, "shadow softness", &softness)) return s;
  if (const KtStatus s = KiShaderGetArg(shader, "shadow quality", &quality)) return s;
  if (const KtStatus s = KiShaderGetArg(shader, "shadow tolerance", &tolerance)) return s;
  const KtStatus s = KiLightAreaShadowMapCreate(resolution.value.int32, primitive, map);
  // Only a failure ends here. A status that is not a failure is kept and combined with that of the
  // sampling call, so the caller still sees it.
  if (KI_FAILED(s)) return s;
  return s | KiLightShadowMapSetSampling(*map, kShadowNormalOffset, quality.value.int32, softness.value.flt,
                                         tolerance.value.flt);
}
