// Pipes: making one over a mesh, the per-pipe settings, the tube radius from the
// view, and the class's expansion into spheres and cones and its bounds.

#include <cmath>
#include <cstring>

#include "kiimp.h"
#include "kiview.h"
#include "pe_internal.h"

namespace pe {
namespace {

// Turns a mesh into a list of spheres and cones at each expansion, and grows the mesh's box to
// cover them when bounds are asked for. Making a pipe comes first: it ties the mesh to the
// procedural class and gives the mesh an edge list, which the expansion prefers over walking
// polygon sides. Expansion and bounds then follow the same path: hold a copy of the defaults, let
// the pipe's own settings override them, take the view if widths are in pixels, and ask one radius
// function for the tube size at each point. Nothing is cached between calls, so changes to mesh,
// view or defaults show at the next call.
constexpr KtNat32 kSetFacetRefinement = 0xD000Cu;  // the faceter's KiPrimitiveSetFacetRefinement
// Smallest size of the homogeneous w that pipe_radius will divide by; at or below it the point
// counts as lying on the eye plane.
constexpr KtDouble kEyePlane = 1e-5;
constexpr KtDouble kHalfDiagonal = 0.7071067811865476;  // sqrt(1/2)

// The four codes that give a mesh its edge list with the links around its polygons.
constexpr KtNat32 kEdgeCodes[] = {KI_PRIM_PROPERTY_EDGES, KI_POLY_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS,
                                  KI_EDGE_PROPERTY_EDGES};

using SetRefinementFunc = KtStatus (*)(KtPrim *, KtFacetRefinement *);

KtNat32 type_of(KtPrim *p) { return KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK; }

bool is_mesh_type(KtNat32 type) {
  return type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_POLY_LINE ||
         type == KI_PRIM_TYPE_POLY_LINE_SET;
}

// The members of a group in list order; false when the list cannot be read.
template <typename F> bool each_member(KtPrim *group, F f) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(group, KI_PRIM_PROPERTY_PREFS, &v)) || !v.value.ptr) return false;
  // The handle is treated as the last node of a circular list, so the walk starts at its next node
  // and ends after visiting the handle itself. A single node that links to itself is visited once.
  _pref *ring = *static_cast<_pref **>(v.value.ptr);
  // An empty group is a successful read, distinct from a list that could not be fetched.
  if (!ring) return true;
  for (_pref *n = ring->next;; n = n->next) {
    f(static_cast<KtPrim *>(n->datum));
    if (n == ring) break;
  }
  return true;
}

// A property of an entity block by its offset in the layout (negative: absent).
template <typename T> T *field(void *block, KtInt32 offset) {
  // A negative offset gives null rather than an address before the block, so callers can pass on
  // the offset of an absent property unchecked.
  return block && offset >= 0 ? reinterpret_cast<T *>(static_cast<char *>(block) + offset) : nullptr;
}
void *link(void *block, KtInt32 offset) {
  void **p = field<void *>(block, offset);
  return p ? *p : nullptr;
}

// The offsets of the mesh's layout an expansion walks.
struct MeshLayout {
  // Offsets hold only for the contents they were looked up in, so each mesh gets a layout of its
  // own. An absent property stays negative, which field() and link() turn into null.
  KtInt32 verts, edges, polys;          // primitive
  KtInt32 world, vert_next;             // vertex
  KtInt32 edge_next, edge_vrefs;        // edge
  KtInt32 poly_vrefs, poly_next;        // polygon
  explicit MeshLayout(KtContents *c)
      : verts(KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS)),
        edges(KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES)),
        polys(KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS)),
        world(KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD)),
        vert_next(KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT)),
        edge_next(KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT)),
        edge_vrefs(KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS)),
        poly_vrefs(KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS)),
        poly_next(KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT)) {}
};

// Every block of a ring from its head, following the link back to the head (only
// the head when the layout has no link).
template <typename F> void each_in_ring(void *head, KtInt32 next, F f) {
  for (void *b = head; b;) {
    f(b);
    // The link is read after the call-back, so f must leave the block and its link intact. A null
    // link also ends the walk.
    b = link(b, next);
    if (b == head) break;
  }
}

KtDoublePoint point_of(const KtFloat *p) { return {p[0], p[1], p[2]}; }

// What one expansion hands every generated surface.
struct Settings {
  // Borrowed pointers only: the default refinement stays alive through the DefaultsHeld in
  // expand_mesh, so a Settings must not outlive that call.
  KtPrim *pipe;
  void *material;
  KtFacetRefinement *refinement;
  SetRefinementFunc set_refinement;
  KtBoolean sided, casts, receives;
};

KtStatus settle(const Settings &s, KtPrim *made) {
  // Statuses are ORed, so one failing setting does not keep the later ones from being applied, yet
  // the caller still sees the failure.
  KtStatus st = 0;
  if (s.material) {
    // The property is passed as the address of a pointer, the same form in which pipe_material
    // reads it back.
    void *m = s.material;
    _data v = ki::data_ptr(&m);
    st |= KiPrimitiveSetProperty(made, KI_PRIM_PROPERTY_MATERIAL, &v);
  }
  // Without the faceter's call the surfaces are faceted by its own default.
  if (s.set_refinement) st |= s.set_refinement(made, s.refinement);
  st |= KiPrimitiveSetSidedness(made, s.sided);
  st |= KiPrimitiveSetShadowCast(made, s.casts);
  st |= KiPrimitiveSetShadowReceive(made, s.receives);
  return st;
}

// The list an expansion builds: a failure destroys it with its surfaces.
struct Built {
  _pref *list = nullptr;
  bool failed = false;
  bool add(const Settings &s, KtPrim *made, void *element) {
    // Callers test failed before they create a primitive, because one handed in after a failure is
    // not taken over here.
    if (failed) return false;
    if (!made) return fail();
    _pref *node = KiPrimitiveReferenceCreate(made);
    if (!node) {
      // The surface is not in the list yet, so fail() could not reach it and it has to be
      // destroyed separately.
      KiPrimitiveDestroy(made);
      return fail();
    }
    KiPrimitiveExpandUpdate(s.pipe, made, 1);
    KiPrimitiveExpandUpdateProcedural(s.pipe, made, element, 0);
    // Appending comes before settle(), so that when a setting fails, fail() destroys this surface
    // along with the rest of the list.
    list = KiPrimitiveReferenceAppend(list, node);
    return KI_FAILED(settle(s, made)) ? fail() : true;
  }
  bool fail() {
    failed = true;
    KiPrimitiveReferenceDestroy(list, 1);
    // Cleared so that expand_mesh returns null after a failure and not a destroyed list.
    list = nullptr;
    return false;
  }
};

_pref *expand_mesh(KtPrim *pipe, KtPrim *mesh) {
  // Must stay in scope until the last surface is settled, since the settings below may use its
  // refinement.
  const DefaultsHeld held;
  const KtBitfield flags = pipe_flags(pipe, held.d);
  // Width is a diameter: the default of 1.0 gives a radius of 0.5.
  const KtDouble half = 0.5 * pipe_width(pipe, held.d);
  // The view is brought up to date for every expansion; only pixel widths read it.
  const KtStatus evaluated = KiViewEvaluate(nullptr);
  PipeView view;
  const PipeView *seen = nullptr;
  if (flags & KI_PIPE_FLAG_PIXEL_WIDTH) {
    // Without a usable view a pixel width has no world size, so nothing is generated. World widths
    // go on even if the evaluation failed.
    if (KI_FAILED(evaluated) || KI_FAILED(view_take(view))) return nullptr;
    seen = &view;
  }
  const Settings settings{pipe,
                          pipe_material(pipe, held.d),
                          pipe_refinement(pipe, held.d),
                          ki::callback<SetRefinementFunc>(kSetFacetRefinement),
                          KiPrimitiveGetSidedness(pipe),
                          KiPrimitiveGetShadowCast(pipe),
                          KiPrimitiveGetShadowReceive(pipe)};
  const MeshLayout at(KiPrimitiveGetContents(mesh));
  void *props = mesh->properties;
  Built built;
  // Spheres and cones share this radius, so a cone's end matches the sphere at the same vertex.
  auto radius_at = [&](const KtFloat *p) { return pipe_radius(seen, flags, p, half); };

  if (flags & KI_PIPE_FLAG_JOINTS) {
    each_in_ring(link(props, at.verts), at.vert_next, [&](void *vertex) {
      const KtFloat *p = field<KtFloat>(vertex, at.world);
      // The ring walk cannot be stopped early, so after a failure the remaining vertices are
      // passed over here.
      if (!p || built.failed) return;
      const KtDouble r = radius_at(p);
      // Reached with a width of 0, or with a pixel width at a vertex on the eye plane.
      if (r <= 0) return;
      const KtDoublePoint centre = point_of(p);
      built.add(settings, KiPrimitiveCreateSphere(&centre, r), vertex);
    });
  }
  // A cone between two vertices; none when both radii are exactly 0.
  auto segment = [&](void *a, void *b, void *element) {
    const KtFloat *pa = field<KtFloat>(a, at.world), *pb = field<KtFloat>(b, at.world);
    if (!pa || !pb || built.failed) return;
    const KtDouble ra = radius_at(pa), rb = radius_at(pb);
    // A single zero radius still gives a cone: radii 0 and 0.5 make one that tapers to a point.
    if (ra == 0 && rb == 0) return;
    const KtDoublePoint base = point_of(pa), top = point_of(pb);
    built.add(settings, KiPrimitiveCreateCone(&base, &top, ra, rb), element);
  };
  if (flags & KI_PIPE_FLAG_EDGES) {
    // The choice depends on the layout, not on whether the list has entries. The edge list gives
    // one cone per edge, while the polygon walk gives one per polygon side, so a side shared by
    // two polygons is drawn twice.
    if (at.edges >= 0) {
      each_in_ring(link(props, at.edges), at.edge_next, [&](void *edge) {
        auto *ends = static_cast<_KtGenericReference *>(link(edge, at.edge_vrefs));
        if (ends && ends->next) segment(ends->datum, ends->next->datum, edge);
      });
    } else {
      each_in_ring(link(props, at.polys), at.poly_next, [&](void *poly) {
        auto *ring = static_cast<_KtGenericReference *>(link(poly, at.poly_vrefs));
        for (_KtGenericReference *n = ring; n;) {
          // The vertex list must be circular: the last node's next is the first, which closes the
          // outline, so four vertices give four cones. The element passed on is the vertex
          // reference, as there is no edge block here.
          segment(n->datum, n->next->datum, n);
          n = n->next;
          if (n == ring) break;
        }
      });
    }
  }
  return built.list;
}

}  // namespace

/* ---- the per-pipe settings --------------------------------------------------------------------------------- */

namespace {
template <typename T> const T *own(KtPrim *pipe, KtNat32 code) {
  // Checking the contents first keeps a property's default call-back from passing for a value the
  // pipe itself carries.
  if (!pipe || KiContentsFindOffset(KiPrimitiveGetContents(pipe), code) < 0) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(pipe, code, &v))) return nullptr;
  return static_cast<const T *>(v.value.ptr);
}
}  // namespace

KtBitfield pipe_flags(KtPrim *pipe, const Defaults &d) {
  const KtEnum *v = own<KtEnum>(pipe, KI_PIPE_PROPERTY_FLAGS);
  return v ? static_cast<KtBitfield>(*v) : d.flags;
}

KtDouble pipe_width(KtPrim *pipe, const Defaults &d) {
  const KtDouble *v = own<KtDouble>(pipe, KI_PIPE_PROPERTY_WIDTH);
  return v ? *v : d.width;
}

void *pipe_material(KtPrim *pipe, const Defaults &d) {
  void *const *v = own<void *>(pipe, KI_PRIM_PROPERTY_MATERIAL);
  // A null material stored in the pipe counts as its own and overrides the default; only an absent
  // property falls back. The refinement below follows the same rule.
  return v ? *v : d.material;
}

KtFacetRefinement *pipe_refinement(KtPrim *pipe, const Defaults &d) {
  KtFacetRefinement *const *v = own<KtFacetRefinement *>(pipe, kFacetRefinementProperty);
  return v ? *v : d.refinement;
}

/* ---- the view ------------------------------------------------------------------------------------------------ */

KtStatus view_take(PipeView &view) {
  _data resolution = ki::data_none(), matrices = ki::data_none();
  KtStatus s = KiViewParamGet(KI_VIEW_PARAM_RESOLUTION, &resolution);
  s |= KiViewParamGet(KI_VIEW_PARAM_WORLD_TO_SCREEN_BLOCK, &matrices);
  // Adding kBad makes a null answer fail even when both queries reported success.
  if (KI_FAILED(s) || !resolution.value.ptr || !matrices.value.ptr) return s | kBad;
  const auto *pixels = static_cast<const KtNat32 *>(resolution.value.ptr);
  // Both counts are divisors below.
  if (pixels[0] == 0 || pixels[1] == 0) return kBad;
  // The screen-to-world matrix follows the world-to-screen matrix.
  const auto *m = static_cast<const KtDouble *>(matrices.value.ptr);
  std::memcpy(view.world_to_screen, m, sizeof view.world_to_screen);
  std::memcpy(view.screen_to_world, m + 16, sizeof view.screen_to_world);
  // Offsetting by half_width times these on both axes moves a point half_width pixels along the
  // diagonal. With 1000 pixels and a half width of 5, dx is about 0.00354, or 3.54 pixels; the
  // same in y gives a distance of 5.
  view.pixel_x = kHalfDiagonal / pixels[0];
  view.pixel_y = kHalfDiagonal / pixels[1];
  return s;
}

// Points are row vectors [x y z 1] times the matrix.
KtDouble pipe_radius(const PipeView *view, KtBitfield flags, const KtFloat *point, KtDouble half_width) {
  if (!(flags & KI_PIPE_FLAG_PIXEL_WIDTH)) return half_width;
  // In pe_pipe_bounds this case leaves the mesh's box as it is.
  if (!view) return 0;
  const KtDouble p[3] = {point[0], point[1], point[2]};
  KtDouble h[4];
  for (int j = 0; j < 4; ++j)
    h[j] = p[0] * view->world_to_screen[0][j] + p[1] * view->world_to_screen[1][j] +
           p[2] * view->world_to_screen[2][j] + view->world_to_screen[3][j];
  // The absolute value lets points with negative w through; only those near zero are refused,
  // where the division would blow up.
  if (std::fabs(h[3]) <= kEyePlane) return 0;
  KtDouble s[3] = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
  const KtDouble dx = half_width * view->pixel_x, dy = half_width * view->pixel_y;
  // The shift goes away from the screen centre at 0.5: x = 0.3 moves left, x = 0.7 moves right.
  s[0] += s[0] < 0.5 ? -dx : dx;
  s[1] += s[1] < 0.5 ? -dy : dy;
  KtDouble q[4];
  // The shifted point keeps its screen depth s[2] and is taken back to world space; its distance
  // from the original point is the radius.
  for (int j = 0; j < 4; ++j)
    q[j] = s[0] * view->screen_to_world[0][j] + s[1] * view->screen_to_world[1][j] +
           s[2] * view->screen_to_world[2][j] + view->screen_to_world[3][j];
  if (q[3] == 0) return 0;
  KtDouble d2 = 0;
  for (int i = 0; i < 3; ++i) {
    const KtDouble d = q[i] / q[3] - p[i];
    d2 += d * d;
  }
  return std::sqrt(d2);
}

/* ---- making a pipe ------------------------------------------------------------------------------------------- */

KtStatus pe_add_edges(KtPrim *mesh) {
  if (!mesh) return 0;
  KtContents *now = KiPrimitiveGetContents(mesh);
  KtContents *with = KiContentsUnion(now, KtNat32(sizeof kEdgeCodes / sizeof kEdgeCodes[0]), kEdgeCodes);
  if (!with) return kNoMemory;
  // The same contents back means the codes were already there, so the existing edge list is left
  // alone.
  if (with == now) return 0;
  const KtStatus s = KiPrimitiveSetContents(mesh, with);
  if (KI_FAILED(s)) return s;
  // Only possible once the new contents is set, since the old layout may have no edge property.
  return s | KiPrimitiveResetProperty(mesh, KI_PRIM_PROPERTY_EDGES);
}

/* ---- the class's call-backs ----------------------------------------------------------------------------------- */

KtStatus pe_pipe_create(KtPrim *pipe, void *) {
  // ORed with the present flags so that those already set on the pipe survive.
  if (pipe) KiPrimitiveSetFlags(pipe, KiPrimitiveGetFlags(pipe) | KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  return 0;
}

// The mesh is the caller's.
KtStatus pe_pipe_destroy(KtPrim *, void *) { return 0; }

_pref *pe_pipe_expand(KtPrim *pipe, void *data, void *argument, KtNat32 flags) {
  auto *mesh = static_cast<KtPrim *>(data);
  if (!pipe || !mesh) return nullptr;
  const KtNat32 type = type_of(mesh);
  if (is_mesh_type(type)) return expand_mesh(pipe, mesh);
  if (type != KI_PRIM_TYPE_GROUP) return nullptr;
  _pref *joined = nullptr;
  const bool read = each_member(mesh, [&](KtPrim *member) {
    // Groups within groups are handled by the recursion. A member that yields nothing does not
    // stop the walk over the others.
    if (member) joined = KiPrimitiveReferenceAppend(joined, pe_pipe_expand(pipe, member, argument, flags));
  });
  if (read) return joined;
  KiPrimitiveReferenceDestroy(joined, 1);
  return nullptr;
}

KtStatus pe_pipe_bounds(KtPrim *pipe, void *data) {
  auto *mesh = static_cast<KtPrim *>(data);
  if (!pipe) return 0;
  if (!mesh) return kBad;
  const DefaultsHeld held;
  const KtBitfield flags = pipe_flags(pipe, held.d);
  const KtDouble half = 0.5 * pipe_width(pipe, held.d);
  // The view is brought up to date for every bounds; only pixel widths read it.
  const KtStatus s = KiViewEvaluate(nullptr);
  PipeView view;
  // Unlike the expansion, a failed view does not end the call: seen stays null and pixel widths
  // add nothing to the box.
  const PipeView *seen =
      !KI_FAILED(s) && (flags & KI_PIPE_FLAG_PIXEL_WIDTH) && !KI_FAILED(view_take(view)) ? &view : nullptr;
  KtFloat box[6];
  const KtStatus got = KiPrimitiveGetBounds(mesh, box);
  if (KI_FAILED(got)) return s | got;
  KtFloat grown[6];
  // Growth goes into a copy because the corners are still read from box; growing it in place would
  // add the radius repeatedly.
  std::memcpy(grown, box, sizeof grown);
  for (int corner = 0; corner < 8; ++corner) {
    // The bits of corner pick minimum or maximum per axis: 5 is binary 101, giving maximum x,
    // minimum y and maximum z. All eight are tried because a pixel radius varies with position.
    // With a world width of 1, an extent of 0 to 2 becomes -0.5 to 2.5.
    const KtFloat c[3] = {box[corner & 1], box[2 + ((corner >> 1) & 1)], box[4 + ((corner >> 2) & 1)]};
    const KtDouble r = pipe_radius(seen, flags, c, half);
    for (int axis = 0; axis < 3; ++axis) {
      grown[2 * axis] = std::fmin(grown[2 * axis], static_cast<KtFloat>(c[axis] - r));
      grown[2 * axis + 1] = std::fmax(grown[2 * axis + 1], static_cast<KtFloat>(c[axis] + r));
    }
  }
  _data value = ki::data_none();
  value.type = KI_TYPE_FLOAT_PTR;
  value.value.ptr = grown;
  KiPrimitiveSetProperty(pipe, KI_PRIM_PROPERTY_BOUNDS, &value);
  return s;
}

}  // namespace pe

using namespace pe;

KI_API KtPrim *KiPrimitiveCreatePipeFromMesh(KtPrim *mesh) {
  PeRecord *r = record();
  // Null also when the module is not started or its procedural class could not be made.
  if (!mesh || !r || !r->pipe_class) return nullptr;
  KtPrim *pipe = KiPrimitiveCreateProcedural(r->pipe_class, mesh);
  if (!pipe) return nullptr;
  KtFloat box[6];
  // These starting bounds are the mesh's own, without the tube's radius; pe_pipe_bounds works out
  // the grown box. If they cannot be read, the pipe is still made.
  if (!KI_FAILED(KiPrimitiveGetBounds(mesh, box))) {
    _data value = ki::data_none();
    value.type = KI_TYPE_FLOAT_PTR;
    value.value.ptr = box;
    KiPrimitiveSetProperty(pipe, KI_PRIM_PROPERTY_BOUNDS, &value);
  }
  // The result of adding edges does not decide whether the pipe is returned: a mesh whose layout
  // stays without an edge list is drawn from its polygon sides.
  const KtNat32 type = type_of(mesh);
  if (is_mesh_type(type))
    pe_add_edges(mesh);
  else if (type == KI_PRIM_TYPE_GROUP)
    each_member(mesh, [](KtPrim *member) { pe_add_edges(member); });
  return pipe;
}
