// Clipping and projection of primitives against the current view: the six planes
// of the view volume and their sub-window variants, projection of a primitive's
// vertices with back-face culling, Sutherland-Hodgman clipping of polygon outlines
// in homogeneous screen coordinates (the vertex data interpolated at each cut), the
// clip polygons renderers make by call-back, classification of screen points, and
// the clipping distances of a view.
//
// An outline is a circular list of vertex references held by its last node. Vertices
// made by clipping are in no vertex ring (their "next" is null) and are destroyed
// with the reference that holds them; the primitive's own vertices never are.

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "vc_internal.h"
#include "vc_box.h"

#include "ki_geom_entities.h"
#include "ki_geom_expand.h"

namespace {

using vc::kBad;

/* ---- clip functions ------------------------------------------------------------------------------------- */

KtFloat clip_to_right(const KtFloat *p, void *) { return p[3] - p[0]; }
KtFloat clip_to_left(const KtFloat *p, void *) { return p[0]; }
KtFloat clip_to_top(const KtFloat *p, void *) { return p[1]; }
KtFloat clip_to_bottom(const KtFloat *p, void *) { return p[3] - p[1]; }
KtFloat clip_to_near(const KtFloat *p, void *) { return p[2]; }
KtFloat clip_to_far(const KtFloat *p, void *) { return p[3] - p[2]; }

const KtFloat *window_of(void *context) {
  return static_cast<VcContext *>(context)->working_copy.screen_data->screen_window;
}
const KtFloat *depth_of(void *context) {
  return static_cast<VcContext *>(context)->working_copy.screen_data->depth_range;
}
KtFloat clip_to_sub_left(const KtFloat *p, void *c) { return p[0] - p[3] * window_of(c)[0]; }
KtFloat clip_to_sub_right(const KtFloat *p, void *c) { return p[3] * window_of(c)[1] - p[0]; }
KtFloat clip_to_sub_top(const KtFloat *p, void *c) { return p[1] - p[3] * window_of(c)[2]; }
KtFloat clip_to_sub_bottom(const KtFloat *p, void *c) { return p[3] * window_of(c)[3] - p[1]; }
KtFloat clip_to_depth_near(const KtFloat *p, void *c) { return p[2] - p[3] * depth_of(c)[0]; }
KtFloat clip_to_depth_far(const KtFloat *p, void *c) { return p[3] * depth_of(c)[1] - p[2]; }

constexpr KtViewClipFunc kPlain[6] = {clip_to_right, clip_to_left, clip_to_top,
                                      clip_to_bottom, clip_to_near, clip_to_far};
// A bit for each plain plane a homogeneous screen point (x, y, z, w) lies outside,
// with the plain functions' single-precision differences.
inline unsigned plain_outside(const KtFloat *h) {
  return (!(h[3] - h[0] > 0.0f) ? 0x01u : 0) | (!(h[0] > 0.0f) ? 0x02u : 0) | (!(h[1] > 0.0f) ? 0x04u : 0) |
         (!(h[3] - h[1] > 0.0f) ? 0x08u : 0) | (!(h[2] > 0.0f) ? 0x10u : 0) | (!(h[3] - h[2] > 0.0f) ? 0x20u : 0);
}

// The planes a clip polygon may choose: sub left, right, top, bottom, near, far.
constexpr KtViewClipFunc kSelectable[6] = {clip_to_sub_left,   clip_to_sub_right, clip_to_sub_top,
                                           clip_to_sub_bottom, clip_to_depth_near, clip_to_depth_far};

/* ---- the primitive's layout --------------------------------------------------------------------------------- */

struct Layout {
  KtPrim *prim = nullptr;
  KtInt32 verts = -1, polys = -1;                     // primitive
  KtInt32 poly_next = -1, vrefs = -1, clip = -1, plane = -1;  // polygon
  KtInt32 vert_next = -1, world = -1, screen = -1;     // vertex

  template <typename T> static T &at(void *block, KtInt32 offset) {
    return *reinterpret_cast<T *>(static_cast<char *>(block) + offset);
  }
  void *first_vertex() const { return verts < 0 ? nullptr : at<void *>(prim->properties, verts); }
  KtPolygon *first_polygon() const { return polys < 0 ? nullptr : at<KtPolygon *>(prim->properties, polys); }
  KtPolygon *next_polygon(KtPolygon *p) const { return poly_next < 0 ? nullptr : at<KtPolygon *>(p, poly_next); }
  _KtGenericReference *&outline(KtPolygon *p) const { return at<_KtGenericReference *>(p, vrefs); }
  _KtGenericReference *&clipped(KtPolygon *p) const { return at<_KtGenericReference *>(p, clip); }
  void *&vertex_next(void *v) const { return at<void *>(v, vert_next); }
  KtFloat *screen_of(void *v) const { return &at<KtFloat>(v, screen); }
};

// The offsets of the properties the clipping reads; the contents are first given
// the vertex "screen" and the polygon "vrefsclip" when they lack them.
bool layout_of(KtPrim *prim, Layout *l, VcContext *context) {
  if (!prim || !prim->contents) return false;
  KtContents *c = prim->contents;
  // Contents seen last on this thread (they hold the screen and clip properties).
  VcClipOffsets none{};
  VcClipOffsets &known = context ? context->clip_offsets : none;
  if (context && known.contents == c) {
    *l = Layout{prim,          known.verts,     known.polys, known.poly_next, known.vrefs,
                known.clip,    known.plane,     known.vert_next, known.world, known.screen};
    return true;
  }
  if (KiContentsFindOffset(c, KI_VERT_PROPERTY_SCREEN) < 0 || KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFSCLIP) < 0) {
    const KtNat32 codes[2] = {KI_VERT_PROPERTY_SCREEN, KI_POLY_PROPERTY_VREFSCLIP};
    KtContents *wider = KiContentsUnion(c, 2, codes);
    if (!wider || KiPrimitiveSetContents(prim, wider) != 0) return false;
    c = prim->contents;
  }
  l->prim = prim;
  l->verts = KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS);
  l->polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
  l->poly_next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  l->vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  l->clip = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFSCLIP);
  l->plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
  l->vert_next = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  l->world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  l->screen = KiContentsFindOffset(c, KI_VERT_PROPERTY_SCREEN);
  const bool usable = l->vrefs >= 0 && l->clip >= 0 && l->vert_next >= 0 && l->world >= 0 && l->screen >= 0;
  if (usable)
    known = VcClipOffsets{c, l->verts, l->polys, l->poly_next, l->vrefs, l->clip, l->plane, l->vert_next, l->world,
                          l->screen};
  return usable;
}

/* ---- outlines ------------------------------------------------------------------------------------------- */

using Node = _KtGenericReference;

inline void add_vref_to_list(Node *&list, Node *node) {
  if (!list) {
    node->next = node;
  } else {
    node->next = list->next;
    list->next = node;
  }
  list = node;
}

inline Node *remove_vref_from_list(Node *&list) {
  Node *first = list->next;
  if (first == list)
    list = nullptr;
  else
    list->next = first->next;
  first->next = first;
  return first;
}

// Frees one reference, and its vertex when clipping made it.
inline void destroy_vref(const Layout &l, Node *node) {
  void *v = node->datum;
  if (v && !l.vertex_next(v)) KiVertexDestroy(l.prim, static_cast<KtVert *>(v));
  node->next = node;
  KiVertexReferenceDestroy(l.prim, node, 0);
}

void destroy_list(const Layout &l, Node *&list) {
  while (list) destroy_vref(l, remove_vref_from_list(list));
}

// Drops a clipped outline that is not the polygon's own.
void drop_clipped(const Layout &l, KtPolygon *p) {
  Node *&clip = l.clipped(p);
  if (clip && clip != l.outline(p)) {
    // The ring may be held by any of its nodes: make it the list's last.
    Node *list = clip;
    destroy_list(l, list);
  }
  clip = nullptr;
}

// A copy of a ring as a list of new references to the same vertices, or null.
bool copy_outline(Node *ring, Node *&out) {
  out = nullptr;
  if (!ring) return true;
  Node *n = ring;
  do {
    Node *copy = KiVertexReferenceCreate(static_cast<KtVert *>(n->datum));
    if (!copy) return false;
    add_vref_to_list(out, copy);
    n = n->next;
  } while (n != ring);
  return true;
}

// An intersection vertex weighted t for a and 1 - t for b, in a new reference.
Node *cut(const Layout &l, Node *a, Node *b, KtFloat t) {
  KtVert *v = KiVertexCreate(l.prim);
  if (!v) return nullptr;
  KtVert *ends[2] = {static_cast<KtVert *>(a->datum), static_cast<KtVert *>(b->datum)};
  const KtFloat weights[2] = {t, 1.0f - t};
  Node *node = nullptr;
  if (KiVertexInterpolate(l.prim, nullptr, 2, ends, weights, v) == 0) node = KiVertexReferenceCreate(v);
  if (!node) {
    KiVertexDestroy(l.prim, v);
    return nullptr;
  }
  l.vertex_next(v) = nullptr;
  return node;
}

// Passes the outline through one plane. False when memory ran out (everything of
// both lists is then freed).
bool clip_plane(const Layout &l, KtViewClipFunc f, void *context, Node *&input, Node *&output) {
  output = nullptr;
  Node *first = remove_vref_from_list(input);
  const KtFloat d_first = f(l.screen_of(first->datum), context);
  const bool in_first = d_first > 0.0f;
  if (in_first) add_vref_to_list(output, first);
  Node *prev = first;
  KtFloat d_prev = d_first;
  bool ok = true;
  while (input && ok) {
    Node *e = remove_vref_from_list(input);
    const KtFloat d_e = f(l.screen_of(e->datum), context);
    const bool in_e = d_e > 0.0f, in_prev = d_prev > 0.0f;
    if (in_e != in_prev) {
      Node *x = cut(l, e, prev, d_prev / (d_prev - d_e));
      if (x) add_vref_to_list(output, x);
      else ok = false;
    }
    if (prev != first && !in_prev) destroy_vref(l, prev);
    if (in_e) {
      add_vref_to_list(output, e);
    } else if (!ok) {
      destroy_vref(l, e);
      prev = nullptr;
      break;
    }
    prev = e;
    d_prev = d_e;
  }
  if (ok) {
    const bool in_last = d_prev > 0.0f;
    if (in_first != in_last) {
      Node *x = cut(l, first, prev, d_prev / (d_prev - d_first));
      if (x) add_vref_to_list(output, x);
      else ok = false;
    }
    if (prev != first && !in_last) destroy_vref(l, prev);
  }
  if (!in_first) destroy_vref(l, first);
  if (!ok) {
    destroy_list(l, input);
    destroy_list(l, output);
  }
  return ok;
}

// Clips a list against the planes in turn; false when memory ran out (the list is
// then empty). Nothing may be left of it.
bool clip_list(const Layout &l, const KtViewClipFunc *planes, KtInt32 count, void *context, Node *&list) {
  for (KtInt32 i = 0; i < count && list; ++i) {
    Node *out = nullptr;
    if (!clip_plane(l, planes[i], context, list, out)) {
      list = nullptr;
      return false;
    }
    list = out;
  }
  return true;
}

// A clipped outline that cannot be made is a failure no caller is told of by the
// answer (which says only whether something is left): it goes to the system status
// word, as the geometry's expansions put theirs.
KtInt32 short_of_memory() {
  _data word = ki::data_none();
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 && word.value.ptr)
    __atomic_fetch_or(static_cast<KtStatus *>(word.value.ptr), KI_STATUS_NO_MEMORY, __ATOMIC_RELAXED);
  return 0;
}

// Clips one polygon of a projected primitive: 1 when something of it is left.
KtInt32 polygon_clip_one(const Layout &l, KtPolygon *p, VcContext *c) {
  Node *&clip = l.clipped(p);
  if (!clip) return 0;
  if (clip != l.outline(p)) drop_clipped(l, p);
  clip = nullptr;
  // An outline wholly outside one plane has nothing left, and one wholly inside
  // every plane is left whole: neither needs the passes.
  const KtViewClipFunc *planes = c->working_copy.clip_functions;
  Node *ring = l.outline(p);
  if (!ring) return 0;
  bool crossing = false;
  if (ks_vc_plain_clipping(c)) {
    // The plain planes worked out here rather than called.
    unsigned all = 0x3Fu, any = 0;
    Node *n = ring;
    do {
      const unsigned out = plain_outside(l.screen_of(n->datum));
      all &= out;
      any |= out;
      n = n->next;
    } while (n != ring);
    if (all) return 0;
    crossing = any != 0;
  } else {
    for (int k = 0; k < 6; ++k) {
      bool any_in = false, any_out = false;
      Node *n = ring;
      do {
        if (planes[k](l.screen_of(n->datum), c) > 0.0f)
          any_in = true;
        else
          any_out = true;
        n = n->next;
      } while (n != ring);
      if (!any_in) return 0;
      crossing |= any_out;
    }
  }
  Node *list = nullptr;
  if (!copy_outline(ring, list)) {
    destroy_list(l, list);
    return short_of_memory();
  }
  if (crossing && !clip_list(l, planes, 6, c, list)) return short_of_memory();
  if (!list) return 0;
  clip = list->next;
  return 1;
}

KtInt32 clip_every(const Layout &l, KtPolygon *p, VcContext *c) {
  KtInt32 left = 0;
  KtPolygon *first = l.first_polygon();
  if (p) return polygon_clip_one(l, p, c);
  for (KtPolygon *q = first; q;) {
    left |= polygon_clip_one(l, q, c);
    q = l.next_polygon(q);
    if (q == first) break;
  }
  return left;
}

void plane_of(const Layout &l, KtPolygon *p, KtFloat plane[4]) {
  if (l.plane >= 0) {
    std::memcpy(plane, &Layout::at<KtFloat>(p, l.plane), 4 * sizeof(KtFloat));
    return;
  }
  _data v = ki::data_none();
  if (KiPolygonGetProperty(l.prim, p, KI_POLY_PROPERTY_PLANE, &v) == 0 && v.value.ptr)
    std::memcpy(plane, v.value.ptr, 4 * sizeof(KtFloat));
  else
    std::memset(plane, 0, 4 * sizeof(KtFloat));
}

KtInt32 project(const Layout &l, VcContext *c) {
  _view_config *r = &c->working_copy;
  if (r->flags & KI_VIEW_FLAG_MODIFIED) ks_vc_evaluate(c, r);
  const KtMatrix &m = r->screen_data->world_to_screen;
  if (void *first = l.first_vertex()) {
    void *v = first;
    do {
      const KtFloat *w = &Layout::at<KtFloat>(v, l.world);
      const double x = w[0], y = w[1], z = w[2];
      KtFloat *s = l.screen_of(v);
      for (int j = 0; j < 4; ++j) s[j] = static_cast<KtFloat>(x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j]);
      v = l.vertex_next(v);
    } while (v && v != first);
  }
  KtPolygon *first = l.first_polygon();
  if (!first) return 0;
  const bool two_sided = (KiPrimitiveGetFlags(l.prim) & KI_PRIM_FLAG_SIDEDNESS) != 0;
  const KtMatrix &s2w = r->screen_data->screen_to_world;
  KtInt32 visible = 0;
  for (KtPolygon *p = first; p;) {
    drop_clipped(l, p);
    bool seen = two_sided;
    if (!seen) {
      KtFloat plane[4];
      plane_of(l, p, plane);
      const double e = plane[0] * s2w[2][0] + plane[1] * s2w[2][1] + plane[2] * s2w[2][2] + plane[3] * s2w[2][3];
      seen = e < 0.0;  // a plane seen edge on, or not a number, is culled
    }
    if (seen) {
      l.clipped(p) = l.outline(p);
      visible = 1;
    }
    p = l.next_polygon(p);
    if (p == first) break;
  }
  return visible;
}

}  // namespace

/* ---- the clipping step of the evaluation ------------------------------------------------------------------- */

void ks_vc_default_clipping(_view_config *r) { std::memcpy(r->clip_functions, kPlain, sizeof kPlain); }

void ks_vc_clipping_initialise(VcContext *c) {
  ks_vc_default_clipping(&c->working_copy);
  ks_vc_init_path(c);
}

KtStatus ks_vc_evaluate_clipping(VcContext *, _view_config *r, KtViewEvaluation *e) {
  if (r->flags & KI_VIEW_FLAG_CLIPPING_SET) {
    e->near_distance = std::fmin(r->clip_near, r->clip_far);
    e->far_distance = std::fmax(r->clip_near, r->clip_far);
    e->given |= KI_VIEW_GIVEN_NEAR | KI_VIEW_GIVEN_FAR;
  }
  ks_vc_default_clipping(r);
  if (!r->sub_image_enabled) return 0;
  KtFloat *w = r->screen_data->screen_window;
  KtViewClipFunc *f = r->clip_functions;
  if (w[0] < 0.001f) w[0] = 0.0f; else f[1] = clip_to_sub_left;
  if (w[1] > 0.999f) w[1] = 1.0f; else f[0] = clip_to_sub_right;
  if (w[2] < 0.001f) w[2] = 0.0f; else f[2] = clip_to_sub_top;
  if (w[3] > 0.999f) w[3] = 1.0f; else f[3] = clip_to_sub_bottom;
  return 0;
}

/* ---- projection and clipping ---------------------------------------------------------------------------------- */

KI_API KtInt32 KiPrimitiveProject(KtPrim *prim) {
  VcContext *c = ks_vc_context();
  Layout l;
  if (!c || !layout_of(prim, &l, c)) return 0;
  return project(l, c);
}

KI_API KtInt32 KiPrimitiveProjectAndClip(KtPrim *prim) {
  VcContext *c = ks_vc_context();
  Layout l;
  if (!c || !layout_of(prim, &l, c)) return 0;
  if (!project(l, c)) return 0;
  return clip_every(l, nullptr, c);
}

KI_API KtInt32 KiPolygonClip(KtPrim *prim, KtPolygon *poly) {
  VcContext *c = ks_vc_context();
  Layout l;
  if (!c || !layout_of(prim, &l, c)) return 0;
  return clip_every(l, poly, c);
}

/* ---- copies for a pass of another thread ------------------------------------------------------------------- */

struct KtVcArena::Chunk {
  Chunk *spare_next;           // the spare list
  Chunk *prev, *next;          // every chunk the arena holds
  size_t used, size;           // bytes, the header included
  KtNat32 live;                // blocks carved and not given back
};

// Offsets and sizes of the contents last copied, and the working lists of a copy.
struct KtVcArena::Scratch {
  KtContents *contents = nullptr;
  bool usable = false;
  KtInt32 verts = -1, polys = -1, poly_next = -1, vrefs = -1, clip = -1, plane = -1, vert_next = -1, world = -1,
          screen = -1;
  size_t vertex_bytes = 0, polygon_bytes = 0;  // strides of the copies
  size_t vertex_size = 0, polygon_size = 0;    // bytes copied
  std::vector<void *> originals;               // the primitive's vertices in ring order
  std::vector<std::pair<const void *, KtNat32>> map;  // a large primitive's vertex -> copy
  std::vector<KtVert *> list, out;             // an outline through the planes
  std::vector<unsigned char> seen;
  Chunk *all = nullptr;
};

namespace {

constexpr size_t kChunkBytes = 256 * 1024;
constexpr size_t kAlign = 16;
constexpr size_t round_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

KtVcArena::Scratch &KtVcArena::scratch() {
  if (!scratch_) scratch_ = new Scratch;
  return *scratch_;
}

KtVcArena::~KtVcArena() {
  if (!scratch_) return;
  for (Chunk *c = scratch_->all; c;) {
    Chunk *next = c->next;
    KiDeallocate(c);
    c = next;
  }
  delete scratch_;
}

void *KtVcArena::take(size_t bytes, void **chunk) {
  *chunk = nullptr;
  const size_t header = round_up(sizeof(Chunk), kAlign);
  bytes = round_up(bytes ? bytes : 1, kAlign);
  Chunk *c = current_;
  if (!c || c->used + bytes > c->size) {
    c = nullptr;
    if (current_ && current_->live == 0) {
      current_->used = header;  // nothing of it is in use: carve it again
      if (current_->used + bytes <= current_->size) c = current_;
    }
    if (!c && bytes + header <= kChunkBytes && spare_) {
      c = spare_;
      spare_ = c->spare_next;
    }
    if (!c) {
      const size_t size = std::max(kChunkBytes, header + bytes);
      if (size > UINT32_MAX) return nullptr;
      c = static_cast<Chunk *>(KiAllocate(static_cast<KtNat32>(size)));
      if (!c) return nullptr;
      Scratch &x = scratch();
      *c = Chunk{nullptr, nullptr, x.all, header, size, 0};
      if (x.all) x.all->prev = c;
      x.all = c;
      ++chunks_;
    }
    if (current_ && current_ != c && current_->live == 0) give_back_idle(current_);
    current_ = c;
  }
  void *block = reinterpret_cast<char *>(c) + c->used;
  c->used += bytes;
  ++c->live;
  *chunk = c;
  return block;
}

void KtVcArena::give_back(void *chunk) {
  auto *c = static_cast<Chunk *>(chunk);
  if (!c || c->live == 0) return;
  if (--c->live == 0 && c != current_) give_back_idle(c);
}

// A chunk nothing is carved from any more: spare when it is of the usual size, freed
// when it was made for one large block.
void KtVcArena::give_back_idle(Chunk *c) {
  if (c->size > kChunkBytes) {
    Scratch &x = scratch();
    if (c->prev) c->prev->next = c->next; else x.all = c->next;
    if (c->next) c->next->prev = c->prev;
    --chunks_;
    KiDeallocate(c);
    return;
  }
  c->used = round_up(sizeof(Chunk), kAlign);
  c->spare_next = spare_;
  spare_ = c;
}

// A block made by clipping: a vertex at a cut or a clipped outline.
struct KtVcCopy::Extra {
  Extra *next;
  void *chunk;
};

namespace {

using Arena = KtVcArena;
using Scratch = KtVcArena::Scratch;

template <typename T> T &field(void *block, KtInt32 offset) {
  return *reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

bool scratch_layout(KtPrim *prim, Scratch &x) {
  KtContents *c = prim->contents;
  if (x.contents == c) return x.usable;
  x.contents = c;
  x.verts = KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS);
  x.polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
  x.poly_next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  x.vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  x.clip = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFSCLIP);
  x.plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
  x.vert_next = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  x.world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  x.screen = KiContentsFindOffset(c, KI_VERT_PROPERTY_SCREEN);
  x.vertex_size = KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX);
  x.polygon_size = KiContentsGetEntitySize(c, KI_CONTENTS_POLYGON);
  x.vertex_bytes = round_up(x.vertex_size, 8);
  x.polygon_bytes = round_up(x.polygon_size, 8);
  // The primitive's own clipping would first widen contents without "screen" or
  // "vrefsclip", which a copy cannot do.
  x.usable = x.polys >= 0 && x.vrefs >= 0 && x.clip >= 0 && x.vert_next >= 0 && x.world >= 0 && x.screen >= 0 &&
             x.vertex_size > 0 && x.polygon_size > 0;
  return x.usable;
}

// The copy of one of the primitive's vertices, by the vertices' ring order.
KtVert *copy_of(const Scratch &x, char *vertices, const void *original) {
  const size_t n = x.originals.size();
  if (x.map.empty()) {
    for (size_t k = 0; k < n; ++k)
      if (x.originals[k] == original) return reinterpret_cast<KtVert *>(vertices + k * x.vertex_bytes);
    return nullptr;
  }
  const size_t mask = x.map.size() - 1;
  for (size_t h = (reinterpret_cast<std::uintptr_t>(original) >> 4) * 0x9E3779B97F4A7C15ull & mask;;
       h = (h + 1) & mask) {
    if (x.map[h].first == original) return reinterpret_cast<KtVert *>(vertices + x.map[h].second * x.vertex_bytes);
    if (!x.map[h].first) return nullptr;
  }
}

void index_vertices(Scratch &x) {
  const size_t n = x.originals.size();
  x.map.clear();
  if (n <= 16) return;  // searched in turn
  size_t size = 32;
  while (size < 2 * n) size *= 2;
  x.map.assign(size, {nullptr, 0});
  const size_t mask = size - 1;
  for (size_t k = 0; k < n; ++k) {
    size_t h = (reinterpret_cast<std::uintptr_t>(x.originals[k]) >> 4) * 0x9E3779B97F4A7C15ull & mask;
    while (x.map[h].first && x.map[h].first != x.originals[k]) h = (h + 1) & mask;
    x.map[h] = {x.originals[k], static_cast<KtNat32>(k)};
  }
}

void *take_extra(Arena &arena, KtVcCopy *copy, size_t bytes) {
  void *chunk = nullptr;
  const size_t header = round_up(sizeof(KtVcCopy::Extra), kAlign);
  void *block = arena.take(header + bytes, &chunk);
  if (!block) return nullptr;
  auto *e = static_cast<KtVcCopy::Extra *>(block);
  *e = KtVcCopy::Extra{copy->extra, chunk};
  copy->extra = e;
  return static_cast<char *>(block) + header;
}

// The vertex at a cut, weighted t for a and 1 - t for b, as `cut` makes it.
KtVert *cut_copy(Arena &arena, KtVcCopy *copy, const Scratch &x, KtPrim *prim, KtVert *a, KtVert *b, KtFloat t) {
  auto *v = static_cast<KtVert *>(take_extra(arena, copy, x.vertex_bytes));
  if (!v) return nullptr;
  std::memcpy(v, a, x.vertex_size);
  KtVert *ends[2] = {a, b};
  const KtFloat weights[2] = {t, 1.0f - t};
  KiVertexInterpolate(prim, nullptr, 2, ends, weights, v);
  return v;
}

// An outline through one plane, in the steps of clip_plane. False when there is no room.
bool clip_copy_plane(Arena &arena, KtVcCopy *copy, Scratch &x, KtPrim *prim, KtViewClipFunc f) {
  std::vector<KtVert *> &in = x.list, &out = x.out;
  out.clear();
  auto distance = [&](KtVert *v) { return f(&field<KtFloat>(v, x.screen), nullptr); };
  KtVert *first = in[0];
  const KtFloat d_first = distance(first);
  const bool in_first = d_first > 0.0f;
  if (in_first) out.push_back(first);
  KtVert *prev = first;
  KtFloat d_prev = d_first;
  for (size_t k = 1; k < in.size(); ++k) {
    KtVert *e = in[k];
    const KtFloat d_e = distance(e);
    const bool in_e = d_e > 0.0f, in_prev = d_prev > 0.0f;
    if (in_e != in_prev) {
      KtVert *cut = cut_copy(arena, copy, x, prim, e, prev, d_prev / (d_prev - d_e));
      if (!cut) return false;
      out.push_back(cut);
    }
    if (in_e) out.push_back(e);
    prev = e;
    d_prev = d_e;
  }
  const bool in_last = d_prev > 0.0f;
  if (in_first != in_last) {
    KtVert *cut = cut_copy(arena, copy, x, prim, first, prev, d_prev / (d_prev - d_first));
    if (!cut) return false;
    out.push_back(cut);
  }
  in.swap(out);
  return true;
}

// One polygon's clipped outline, as polygon_clip_one leaves it through the plain
// planes: -1 when there is no room.
KtInt32 clip_copy(Arena &arena, KtVcCopy *copy, Scratch &x, KtPrim *prim, void *original, char *polygon,
                  char *vertices, Node *nodes) {
  Node *ring = field<Node *>(original, x.vrefs);
  if (!ring) return 0;
  unsigned all = 0x3Fu, any = 0;
  x.list.clear();
  Node *n = ring;
  do {
    KtVert *v = copy_of(x, vertices, n->datum);
    if (!v) return -1;  // an outline through a vertex the primitive does not hold
    x.list.push_back(v);
    const unsigned outside = plain_outside(&field<KtFloat>(v, x.screen));
    all &= outside;
    any |= outside;
    n = n->next;
  } while (n != ring);
  if (all) return 0;
  if (any) {
    for (int k = 0; k < 6 && !x.list.empty(); ++k)
      if (!clip_copy_plane(arena, copy, x, prim, kPlain[k])) return -1;
    if (x.list.empty()) return 0;
    nodes = static_cast<Node *>(take_extra(arena, copy, x.list.size() * sizeof(Node)));
    if (!nodes) return -1;
  }
  const size_t count = x.list.size();
  for (size_t k = 0; k < count; ++k) nodes[k] = Node{&nodes[(k + 1) % count], x.list[k]};
  field<Node *>(polygon, x.clip) = &nodes[0];
  return 1;
}

KtInt32 project_copy(KtPrim *prim, const KtViewScreenData &screen, KtVcArena &arena, KtVcCopy *copy) {
  if (!prim || !prim->contents) return -1;
  Scratch &x = arena.scratch();
  if (!scratch_layout(prim, x)) return -1;
  void *properties = prim->properties;
  x.originals.clear();
  if (x.verts >= 0)
    if (void *first = field<void *>(properties, x.verts)) {
      void *v = first;
      do {
        x.originals.push_back(v);
        v = field<void *>(v, x.vert_next);
      } while (v && v != first);
    }
  auto *first = field<KtPolygon *>(properties, x.polys);
  if (!first) return 0;
  auto next_polygon = [&](KtPolygon *p) { return x.poly_next < 0 ? nullptr : field<KtPolygon *>(p, x.poly_next); };
  size_t polygons = 0, nodes = 0;
  for (KtPolygon *p = first; p;) {
    ++polygons;
    if (Node *ring = field<Node *>(p, x.vrefs)) {
      Node *n = ring;
      do {
        ++nodes;
        n = n->next;
      } while (n != ring);
    }
    p = next_polygon(p);
    if (p == first) break;
  }
  const size_t vertex_count = x.originals.size();
  const size_t bytes = polygons * x.polygon_bytes + vertex_count * x.vertex_bytes + nodes * sizeof(Node);
  auto *block = static_cast<char *>(arena.take(bytes, &copy->chunk));
  if (!block) return -1;
  copy->polygons = block;
  copy->count = static_cast<KtNat32>(polygons);
  copy->polygon_bytes = static_cast<KtNat32>(x.polygon_bytes);
  char *vertices = block + polygons * x.polygon_bytes;
  auto *node_block = reinterpret_cast<Node *>(vertices + vertex_count * x.vertex_bytes);
  // The vertices as project() moves them into the screen.
  const KtMatrix &m = screen.world_to_screen;
  for (size_t k = 0; k < vertex_count; ++k) {
    char *v = vertices + k * x.vertex_bytes;
    std::memcpy(v, x.originals[k], x.vertex_size);
    const KtFloat *w = &field<KtFloat>(v, x.world);
    const double px = w[0], py = w[1], pz = w[2];
    KtFloat *s = &field<KtFloat>(v, x.screen);
    for (int j = 0; j < 4; ++j) s[j] = static_cast<KtFloat>(px * m[0][j] + py * m[1][j] + pz * m[2][j] + m[3][j]);
  }
  index_vertices(x);
  // Back faces as project() culls them, then the outlines as clip_every clips them.
  Layout l;
  l.prim = prim;
  l.plane = x.plane;
  const bool two_sided = (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_SIDEDNESS) != 0;
  const KtMatrix &s2w = screen.screen_to_world;
  x.seen.assign(polygons, 0);
  bool visible = false;
  size_t i = 0;
  for (KtPolygon *p = first; p; ++i) {
    char *polygon = block + i * x.polygon_bytes;
    std::memcpy(polygon, p, x.polygon_size);
    field<Node *>(polygon, x.clip) = nullptr;
    bool seen = two_sided;
    if (!seen) {
      KtFloat plane[4];
      plane_of(l, p, plane);
      const double e = plane[0] * s2w[2][0] + plane[1] * s2w[2][1] + plane[2] * s2w[2][2] + plane[3] * s2w[2][3];
      seen = e < 0.0;
    }
    x.seen[i] = seen;
    visible |= seen;
    p = next_polygon(p);
    if (p == first) break;
  }
  KtInt32 left = 0;
  if (visible) {
    i = 0;
    Node *next_nodes = node_block;
    for (KtPolygon *p = first; p; ++i) {
      Node *own = next_nodes;
      if (Node *ring = field<Node *>(p, x.vrefs)) {
        Node *n = ring;
        do {
          ++next_nodes;
          n = n->next;
        } while (n != ring);
      }
      if (x.seen[i]) {
        const KtInt32 r = clip_copy(arena, copy, x, prim, p, block + i * x.polygon_bytes, vertices, own);
        if (r < 0) {
          ks_vc_release_copy(arena, copy);
          return -1;
        }
        left |= r;
      }
      p = next_polygon(p);
      if (p == first) break;
    }
  }
  if (!left) ks_vc_release_copy(arena, copy);
  return left;
}

}  // namespace

KtInt32 ks_vc_project_copy(KtPrim *prim, const KtViewScreenData &screen, KtVcArena &arena, KtVcCopy *copy) {
  *copy = KtVcCopy{};
  // The scratch grows with the standard library: it runs on the passes' helper threads,
  // where an exception would end the process, so a shortage is the copy's no room.
  try {
    return project_copy(prim, screen, arena, copy);
  } catch (const std::bad_alloc &) {
    ks_vc_release_copy(arena, copy);
    return -1;
  }
}

void ks_vc_release_copy(KtVcArena &arena, KtVcCopy *copy) {
  for (KtVcCopy::Extra *e = copy->extra; e;) {
    KtVcCopy::Extra *next = e->next;
    arena.give_back(e->chunk);
    e = next;
  }
  if (copy->chunk) arena.give_back(copy->chunk);
  *copy = KtVcCopy{};
}

namespace {

// The classification with distance(k, point) the distance to plane k.
template <typename Distance> KtInt32 classify(KtNat32 count, const KtHPoint *points, Distance distance) {
  bool crossing = false;
  for (int k = 0; k < 6; ++k) {
    KtNat32 outside = 0;
    for (KtNat32 i = 0; i < count; ++i)
      if (!(distance(k, &points[i].x) > 0.0f)) ++outside;
    if (outside == count) return 0;
    crossing |= outside > 0;
  }
  return crossing ? 1 : 2;
}

}  // namespace

KtInt32 ks_vc_classify_points(VcContext *c, KtNat32 count, const KtHPoint *points) {
  if (count == 0) return 2;
  if (!c || !points) return 0;
  const KtViewClipFunc *f = c->working_copy.clip_functions;
  // The plain planes (no sub-image) are worked out here rather than called, with the
  // same single-precision differences as their functions: a bit a plane for each point
  // outside it; all points outside one plane give 0, any point outside any plane 1.
  if (std::equal(f, f + 6, kPlain)) {
    unsigned all = 0x3Fu, any = 0;
    for (KtNat32 i = 0; i < count; ++i) {
      const unsigned out = plain_outside(&points[i].x);
      all &= out;
      any |= out;
    }
    return all ? 0 : any ? 1 : 2;
  }
  return classify(count, points, [f, c](int k, const KtFloat *p) { return f[k](p, c); });
}

bool ks_vc_plain_clipping(const VcContext *c) {
  const KtViewClipFunc *f = c->working_copy.clip_functions;
  return std::equal(f, f + 6, kPlain);
}

KtInt32 ks_vc_classify_corners(VcContext *c, const KtFloat h[4][8], const KtHPoint corners[8]) {
  if (!c) return 0;
  if (!ks_vc_plain_clipping(c)) return ks_vc_classify_points(c, 8, corners);
  // The plain planes' distances, plane by plane over the eight corners at once.
  bool crossing = false;
  for (int plane = 0; plane < 6; ++plane) {
    const int n = ks_vc_corners_outside(h, plane);
    if (n == 8) return 0;
    crossing |= n > 0;
  }
  return crossing ? 1 : 2;
}

KI_API KtInt32 KiViewClassifyScreenPoints(KtNat32 count, const KtHPoint *points) {
  if (count == 0) return 2;
  return ks_vc_classify_points(ks_vc_context(), count, points);
}

/* ---- clip polygons --------------------------------------------------------------------------------------- */

KtPolygon *ks_vc_clip_poly_create(KtPrim *prim, KtPolygon *source, const KtInt32 *indices, const KtFloat *values,
                                  KtInt32 count) {
  VcContext *c = ks_vc_context();
  Layout l;
  if (!c || !source || !layout_of(prim, &l, c)) return nullptr;
  KtPolygon *p = KiPolygonCreate(prim);
  if (!p) return nullptr;
  Node *outline = l.clipped(source);
  l.outline(p) = outline;
  l.clipped(p) = outline;
  if (outline) {
    Node *n = outline;
    do {
      if (n->datum && !l.vertex_next(n->datum)) l.vertex_next(n->datum) = source;
      n = n->next;
    } while (n != outline);
  }
  // The chosen planes, their window values replaced for the call.
  KtViewScreenData *s = c->working_copy.screen_data;
  KtFloat saved[6];
  std::memcpy(saved, s->screen_window, 4 * sizeof(KtFloat));
  std::memcpy(saved + 4, s->depth_range, 2 * sizeof(KtFloat));
  // An index outside the six planes names nothing to clip by.
  auto chosen = [&](KtInt32 i) { return indices && values && indices[i] >= 0 && indices[i] <= 5 ? indices[i] : -1; };
  for (KtInt32 i = 0; i < count; ++i) {
    const KtInt32 k = chosen(i);
    if (k < 0) continue;
    if (k < 4) s->screen_window[k] = values[i];
    else s->depth_range[k - 4] = values[i];
  }
  Node *list = nullptr;
  bool ok = copy_outline(outline, list);
  for (KtInt32 i = 0; i < count && ok && list; ++i)
    if (const KtInt32 k = chosen(i); k >= 0) ok = clip_list(l, &kSelectable[k], 1, c, list);
  if (!ok) destroy_list(l, list);
  l.clipped(p) = list ? list->next : nullptr;
  std::memcpy(s->screen_window, saved, 4 * sizeof(KtFloat));
  std::memcpy(s->depth_range, saved + 4, 2 * sizeof(KtFloat));
  l.outline(p) = l.clipped(p);
  return p;
}

KtStatus ks_vc_clip_poly_destroy(KtPrim *prim, KtPolygon *clip, KtPolygon *source) {
  Layout l;
  if (!clip || !layout_of(prim, &l, ks_vc_context())) return kBad;
  l.outline(clip) = nullptr;
  const KtStatus s = KiPolygonDestroy(prim, clip);
  if (source) {
    if (Node *outline = l.clipped(source)) {
      Node *n = outline;
      do {
        if (n->datum && l.vertex_next(n->datum) == source) l.vertex_next(n->datum) = nullptr;
        n = n->next;
      } while (n != outline);
    }
  }
  return s;
}

/* ---- clipping distances --------------------------------------------------------------------------------------- */

KI_API KtStatus KiViewSetClipping(KtView view, KtDouble near_distance, KtDouble far_distance) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r) return 0;
  if (near_distance == r->clip_near && far_distance == r->clip_far && (r->flags & KI_VIEW_FLAG_CLIPPING_SET)) return 0;
  r->clip_near = near_distance;
  r->clip_far = far_distance;
  ks_vc_mark_modified(c, view);
  r->flags |= KI_VIEW_FLAG_CLIPPING_SET;
  return 0;
}

KI_API KtStatus KiViewGetClipping(KtView view, KtDouble *near_distance, KtDouble *far_distance) {
  _view_config *r = ks_vc_data(ks_vc_context(), view);
  if (near_distance) *near_distance = r ? r->clip_near : 0.0;
  if (far_distance) *far_distance = r ? r->clip_far : 0.0;
  return 0;
}

KI_API KtStatus KiViewGetBoundsClipping(KtView view, const KtFloat *bounds, KtDouble *near_distance,
                                        KtDouble *far_distance) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r) return kBad;
  KtStatus s = ks_vc_evaluate(c, r);
  if (KI_FAILED(s)) return s;
  KtBounds scene;
  if (!bounds) {
    s = KiBoundsGet(scene);
    if (KI_FAILED(s)) return s;
    bounds = scene;
  }
  const KtViewEvaluation *e = r->evaluation;
  double n = 1e20, f = -1e20;
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {bounds[(corner & 1) ? 1 : 0], bounds[(corner & 2) ? 3 : 2], bounds[(corner & 4) ? 5 : 4]};
    double d[3];
    vc::sub3(p, e->from, d);
    const double along = vc::dot(d, e->vpn);
    n = std::fmin(n, along);
    f = std::fmax(f, along);
  }
  const double g = (std::fabs(f - n) < 0.001 * (1 + std::fabs(n) + std::fabs(f)) && std::fabs(n) >= 0.001)
                       ? std::fabs(0.001 * n)
                       : std::fmax(0.001 * (f - n), 0.001);
  if (near_distance) *near_distance = n - g;
  if (far_distance) *far_distance = f + g;
  return 0;
}

KI_API KtStatus KiViewAutoClipping(KtView view) {
  KtDouble n = 0, f = 0;
  const KtStatus s = KiViewGetBoundsClipping(view, nullptr, &n, &f);
  if (KI_FAILED(s)) return s;
  return KiViewSetClipping(view, n, f);
}

KI_API KtStatus KiViewSetGeneralClipping(KtView, void *) { return 0; }
KI_API KtStatus KiViewGetGeneralClipping(KtView, void *) { return 0; }
