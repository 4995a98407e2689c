// The mesh model's records and their life: the geometry properties a mesh carries,
// the property layout of the mesh being worked on, making and freeing entities,
// the scene box and size, removing entities that failed to mesh, the check that the
// meshes are still the module's own, and the descendants of a scene primitive.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ki_material.h"
#include "kimemman.h"
#include "rp_solve.h"

namespace rp {
namespace {

// One model serves the whole module, so its entity list, record lists and current layout are
// shared by all the functions here.
Model g_model;

constexpr KtStatus kFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
constexpr KtNat32 kDiagMeshChanged = 373, kDiagNothingMeshable = 1319;

// Polygon properties that are the module's or the geometry's own bookkeeping: an
// element never carries them over from the source primitive.
constexpr KtNat32 kNotCarried[] = {0x201, 0x202, 0x203, 0x204, 0x206, 0x209, 0x20A,
                                   0x20B, 0x20C, 0x20D, 0x210, 0x211, 0x213, 0x217};

// Used by ks_rp_create_entity both to count and to fill the list of extra codes, so the two passes
// agree on its size.
bool carried(KtNat32 code) {
  if (KI_PROPERTY_KIND(code) != KI_ENTITY_POLYGON) return false;
  for (KtNat32 c : kNotCarried)
    if (c == code) return false;
  return true;
}

struct Declaration {
  const char *name;
  KtNat32 code;
  KtType type;
  KtNat32 count;
};
constexpr Declaration kDeclarations[] = {
    {"rp_diffuse_factor", kPrimDiffuseFactor, KI_TYPE_FLOAT, 1},
    {"edges", kPolyEdges, KI_TYPE_POINTER, 4},
    {"max_edge_len", kPolyMaxEdgeLen, KI_TYPE_FLOAT, 1},
    {"patch", kPolyPatch, KI_TYPE_POINTER, 1},
    {"inverse_face_count", kVertInverseFaceCount, KI_TYPE_FLOAT, 1},
    {"delta_vrad_index", kVertDeltaIndex, KI_TYPE_NAT32, 1},
    {"delta_prad_index", kPolyDeltaIndex, KI_TYPE_NAT32, 1},
    {"delta_rad", kVertDeltaRad, KI_TYPE_FLOAT, 3},
};

KtNat32 declare(const Declaration &d) { return ks_rp_declare_property(d.name, d.code, d.type, d.count); }

KtInt32 at(KtContents *c, KtNat32 code) { return KiContentsFindOffset(c, code); }

// Frees the record and the extra codes it owns. Edges and patches have to be gone already, as
// ks_rp_deallocate_entity sees to.
void free_entity_record(Entity *e) {
  if (e->extra) KiDeallocate(e->extra);
  KiFreeListDeallocate(g_model.entity_records, e);
}

KtPolygon *first_polygon(KtPrim *mesh) {
  const Layout &l = g_model.layout;
  return l.polys >= 0 ? word<KtPolygon *>(mesh->properties, l.polys) : nullptr;
}

// The next polygon is read before the call, so f may change the link of the one it is given. The
// layout must already be that of this mesh, and f must not switch it to another.
template <class F>
void for_each_polygon(KtPrim *mesh, F &&f) {
  const Layout &l = g_model.layout;
  KtPolygon *first = first_polygon(mesh);
  for (KtPolygon *p = first; p;) {
    KtPolygon *next = l.p_next >= 0 ? word<KtPolygon *>(p, l.p_next) : nullptr;
    f(p);
    if (next == first) break;
    p = next;
  }
}

// Unlike the polygon walk, the next link is read after the call, so f has to leave the vertex in
// its ring.
template <class F>
void for_each_vertex(KtPrim *mesh, F &&f) {
  const Layout &l = g_model.layout;
  KtVert *first = l.verts >= 0 ? word<KtVert *>(mesh->properties, l.verts) : nullptr;
  for (KtVert *v = first; v;) {
    f(v);
    v = word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
}

}  // namespace

Model &ks_ra_model() { return g_model; }

// A code that is already declared is returned as it stands, without comparing type or count.
// Otherwise the property is declared for the entity kind the code belongs to, and the answer is
// whatever code the declaration gives.
KtNat32 ks_rp_declare_property(const char *name, KtNat32 code, KtType type, KtNat32 count) {
  const char *declared = nullptr;
  KtType t = 0;
  KtNat32 n = 0, size = 0;
  if (KiPropertyEnquire(code, &declared, &t, &n, &size) == 0) return code;
  char full[64];
  std::snprintf(full, sizeof full, "kiradios:%s:%d", name, static_cast<int>(code));
  switch (KI_PROPERTY_KIND(code)) {
    case KI_ENTITY_PRIMITIVE: return KiPrimitiveDeclareProperty(full, type, count);
    case KI_ENTITY_POLYGON: return KiPolygonDeclareProperty(full, type, count);
    default: return KiVertexDeclareProperty(full, type, count);
  }
}

/* ---- the mesh properties ---------------------------------------------------------------------------------- */

// Declares the mesh properties next to "radiosity_refinement" (rp_property.cpp).
KtStatus ks_ra_declare_mesh_properties() {
  // The module addresses these properties by their constants, so a declaration that yields a
  // different code is a failure.
  for (const Declaration &d : kDeclarations)
    if (declare(d) != d.code) return kFailed;
  // Unshot radiosity is never interpolated when the geometry makes a vertex.
  return KiPropertySetCallBack(kVertDeltaRad, KI_PROPERTY_CB_INTERPOLATION, KI_INTERP_MARKER(KI_INTERP_NONE));
}

// Makes the given mesh the current one for everything that reads the layout. It has to be called
// whenever work passes to another mesh; calling it again for the same contents costs only a
// comparison. A null mesh resets the layout.
KtStatus ks_ra_prim_get_offset(KtPrim *mesh) {
  Layout &l = g_model.layout;
  KtContents *c = mesh ? KiPrimitiveGetContents(mesh) : nullptr;
  // The contents pointer is the cache key. Code that destroys a mesh sets layout.contents to null,
  // so that later contents at the same address are not mistaken for the old ones.
  if (c == l.contents && c) return 0;
  l.contents = c;
  if (!c) {
    l = Layout{};
    return 0;
  }
  l.verts = at(c, KI_PRIM_PROPERTY_VERTS);
  l.polys = at(c, KI_PRIM_PROPERTY_POLYS);
  l.diffuse = at(c, kPrimDiffuseFactor);
  l.p_edges = at(c, kPolyEdges);
  l.p_area = at(c, KI_POLY_PROPERTY_AREA);
  l.p_max_len = at(c, kPolyMaxEdgeLen);
  l.p_centre = at(c, KI_POLY_PROPERTY_CENTRE);
  l.p_plane = at(c, KI_POLY_PROPERTY_PLANE);
  l.p_patch = at(c, kPolyPatch);
  l.p_next = at(c, KI_POLY_PROPERTY_NEXT);
  l.p_vrefs = at(c, KI_POLY_PROPERTY_VREFS);
  l.p_flags = at(c, KI_POLY_PROPERTY_FLAGS);
  l.p_delta = at(c, kPolyDeltaIndex);
  l.v_point = at(c, KI_VERT_PROPERTY_WORLD);
  l.v_normal = at(c, KI_VERT_PROPERTY_NORMAL);
  l.v_colour = at(c, KI_VERT_PROPERTY_COLOUR);
  l.v_delta_rad = at(c, kVertDeltaRad);
  l.v_flags = at(c, KI_VERT_PROPERTY_FLAGS);
  l.v_next = at(c, KI_VERT_PROPERTY_NEXT);
  l.v_ifc = at(c, kVertInverseFaceCount);
  l.v_delta = at(c, kVertDeltaIndex);
  l.v_texcoords = at(c, KI_VERT_PROPERTY_TEXCOORDS);
  l.v_param = at(c, KI_VERT_PROPERTY_PARAMETRICCOORDS);
  l.v_param_change = at(c, KI_VERT_PROPERTY_PARAMETRICCHANGE);
  l.v_param_derivs = at(c, KI_VERT_PROPERTY_PARAMETRICDERIVS);
  l.v_covert = at(c, KI_VERT_PROPERTY_COVERT);
  return 0;
}

/* ---- inverse face counts ----------------------------------------------------------------------------------- */

namespace {
// The first entry gives a count of 0 the value 0 instead of a division by zero.
constexpr KtFloat kReciprocals[] = {0.0f, 1.0f, 0.5f, 0.33333334f, 0.25f, 0.2f, 0.16666667f};
KtFloat reciprocal(KtNat32 n) { return n < 7 ? kReciprocals[n] : 1.0f / static_cast<KtFloat>(n); }
KtNat32 count_of(KtFloat v) { return v == 0.0f ? 0 : static_cast<KtNat32>(1.0f / v + 0.1f); }
}  // namespace

// One more element: 0 becomes 1, and 0.5, meaning two elements, becomes 0.33333334.
KtFloat ifc_add(KtFloat value) { return reciprocal(count_of(value) + 1); }
// One element fewer: 0.25 becomes 0.33333334. The value does not fall to 0, as a count of one or
// none answers 1.
KtFloat ifc_remove(KtFloat value) {
  const KtNat32 n = count_of(value);
  return n <= 1 ? 1.0f : reciprocal(n - 1);
}

/* ---- entities ---------------------------------------------------------------------------------------------- */

Entity *ks_rp_create_entity(State &s, KtPrim *source, KtPrim *mesh, KtNat32 creation_flags) {
  // Builds the record for a mesh and its source primitive and returns it without linking it into
  // the entity list. It is null when an argument is null, the record list does not exist, memory
  // runs out or the diffuse factor cannot be stored.
  if (!g_model.entity_records || !source || !mesh) return nullptr;
  auto *e = static_cast<Entity *>(KiFreeListAllocate(g_model.entity_records));
  if (!e) return nullptr;
  *e = Entity{};
  // The codes are gone through twice, once to size the array and once to fill it. If they cannot
  // be fetched the entity simply has no extra properties.
  KtNat32 count = 0, *codes = nullptr;
  KtNat32 extra = 0;
  if (KiPropertiesMatch(KiPrimitiveGetContents(source), &count, &codes) == 0)
    for (KtNat32 i = 0; i < count; ++i) extra += carried(codes[i]) ? 1 : 0;
  if (extra) {
    e->extra = static_cast<KtNat32 *>(KiAllocate(extra * sizeof(KtNat32)));
    if (!e->extra) {
      KiFreeListDeallocate(g_model.entity_records, e);
      return nullptr;
    }
    KtNat32 n = 0;
    for (KtNat32 i = 0; i < count; ++i)
      if (carried(codes[i])) e->extra[n++] = codes[i];
    e->extra_count = static_cast<KtNat16>(extra);
  }
  // The smooth test below reads v_normal, so the layout has to be that of this mesh first.
  ks_ra_prim_get_offset(mesh);
  e->source = source;
  e->mesh = mesh;
  const bool surface = (KiPrimitiveGetFlags(source) & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE;
  // Smooth means that the mesh has vertex normals or that the source is a surface. Of the creation
  // flags only these two are let through.
  e->flags = static_cast<KtNat16>(((g_model.layout.v_normal >= 0 || surface) ? KtNat32{kEntitySmooth} : 0u) |
                                  (creation_flags & (kEntityNoBounce | kEntityBoxTested)));
  ++g_model.entity_count;

  _data m = ki::data_none();
  KtMaterial *material = nullptr;
  // The property's data points at the place where the material pointer is kept, hence the double
  // indirection. A missing material, or one that ks_ra_check_material refuses, gives way to the
  // scene's default.
  if (KiPrimitiveGetProperty(mesh, KI_PRIM_PROPERTY_MATERIAL, &m) == 0 && m.value.ptr)
    material = *static_cast<KtMaterial **>(m.value.ptr);
  if (!material || ks_ra_check_material(material) != 0) material = s.scene.default_material;
  e->material = material;
  KtFloat value = material ? KiMaterialDiffuseReflectance(material) : 0.0f;
  const _data stored = ki::data_ptr(&value);
  // Only a failure undoes the entity; a lesser status is passed over. The entity was counted
  // above, so the count is taken back here.
  if (KI_FAILED(KiPrimitiveSetProperty(mesh, kPrimDiffuseFactor, &stored))) {
    --g_model.entity_count;
    free_entity_record(e);
    return nullptr;
  }
  return e;
}

// Frees what the entity owns but leaves its mesh standing. It does not unlink the entity either,
// so callers take it out of the list or read its next pointer beforehand.
KtStatus ks_rp_deallocate_entity(State &s, Entity *e) {
  if (!e) return kBad;
  rp_direct_forget(e);
  KtStatus st = ks_rp_destroy_edge(e);
  ks_ra_prim_get_offset(e->mesh);
  // The polygons outlive the edge and patch records, so their pointers to them are cleared. This
  // needs the layout of this mesh, set just before.
  if (e->mesh) for_each_polygon(e->mesh, [](KtPolygon *p) { ks_ra_clear_poly(p); });
  for (Patch *p = e->patches; p;) {
    Patch *next = p->next;
    st |= ks_ra_deallocate_patch(s, e, p);
    p = next;
  }
  e->patches = nullptr;
  free_entity_record(e);
  if (g_model.entity_count) --g_model.entity_count;
  return st;
}

// The primitive's flags are tested first, so the list is walked only for meshes marked as
// generated. A marked mesh that no entity holds still answers null.
Entity *ks_rp_entity_from_prim(KtPrim *prim) {
  if (!prim) return nullptr;
  const KtPrimFlag f = KiPrimitiveGetFlags(prim);
  if ((f & KI_PRIM_TYPE_MASK) != KI_PRIM_TYPE_MESH || !(f & KI_PRIM_FLAG_RP_GENERATED)) return nullptr;
  for (Entity *e = entity_list(); e; e = e->next)
    if (e->mesh == prim) return e;
  return nullptr;
}

// Adds up the areas stored on the polygons and does not recompute them, so they must be current.
// Without an area property the answer is 0. The entity's mesh becomes the current one as a side
// effect.
double rp_enti_area(Entity *e) {
  if (!e || !e->mesh) return 0.0;
  ks_ra_prim_get_offset(e->mesh);
  if (g_model.layout.p_area < 0) return 0.0;
  double sum = 0.0;
  for_each_polygon(e->mesh, [&](KtPolygon *p) { sum += word<KtFloat>(p, g_model.layout.p_area); });
  return sum;
}

// Decides whether the elements' planes face against the vertex normals. The flag is cleared first,
// so the test can be repeated after the mesh changes.
void rp_entity_facing(Entity *e) {
  e->flags = static_cast<KtNat16>(e->flags & ~KtNat32{kEntityTurned});
  if (!e->mesh || !(e->flags & kEntitySmooth)) return;
  ks_ra_prim_get_offset(e->mesh);
  const Layout &l = g_model.layout;
  if (l.v_normal < 0 || l.p_plane < 0) return;
  // Each element's plane against the sum of its corners' normals, by its area.
  double sum = 0.0;
  for_each_polygon(e->mesh, [&](KtPolygon *p) {
    KtVert *v[3];
    poly_vertices(p, v);
    const KtFloat *pl = field<KtFloat>(p, l.p_plane);
    // A plane facing (0,0,1) with three corner normals of (0,0,-1) gives -3, and an area of 2
    // makes it -6. The weight lets large elements outvote slivers; without areas each element
    // counts as 1.
    double d = 0.0;
    for (KtVert *x : v)
      for (int k = 0; k < 3; ++k) d += double(pl[k]) * field<KtFloat>(x, l.v_normal)[k];
    const double a = l.p_area >= 0 ? word<KtFloat>(p, l.p_area) : 1.0;
    sum += d * a;
  });
  // A sum of exactly 0 leaves the entity as not turned.
  if (sum < 0.0) e->flags |= kEntityTurned;
}

namespace {

// Drops the mesh from the scene's expansions, where the meshes of an area light's
// own geometry are kept, so that it is destroyed once only.
void forget_expansion(State &s, KtPrim *mesh) {
  // The ring is singly linked, so the walk keeps the node before the one it tests. It begins with
  // the second node and tests the list's own node last.
  _pref *&list = s.scene.expansions;
  if (!list) return;
  _pref *prev = list;
  do {
    _pref *node = prev->next;
    if (node->datum == mesh) {
      // The ring holds this one node only, so the list becomes empty. In a longer ring the list
      // steps back if it pointed at the node being taken out.
      if (node == prev) {
        list = nullptr;
      } else {
        prev->next = node->next;
        if (list == node) list = prev;
      }
      // Closed on itself so that destroying the node does not meet the rest of the ring.
      node->next = node;
      KiPrimitiveReferenceDestroy(node, 0);
      return;
    }
    prev = node;
  } while (prev != list);
}

}  // namespace

// n is the number of entities that failed to mesh. If that is all of them, the call reports it and
// returns without removing any.
KtStatus ks_rp_clean_bad_entities(State &s, KtNat32 n) {
  if (n == g_model.entity_count) {
    ki::diagnostic(kSevere, kDiagNothingMeshable, kModule);
    return kBad;
  }
  KtNat32 removed = 0;
  // link is the address of the pointer that leads to the current entity, so the head of the list
  // and its middle are unlinked in the same way. The walk ends once n have gone.
  for (Entity **link = &entity_list(); *link && removed < n;) {
    Entity *e = *link;
    if (e->flags & kEntityMeshed) {
      link = &e->next;
      continue;
    }
    *link = e->next;
    // The patch areas are read here because ks_rp_deallocate_entity frees the patches further
    // down.
    for (Patch *p = e->patches; p; p = p->next) s.total_element_area -= p->area;
    // The count is unsigned; the minimum keeps it from wrapping below zero.
    s.elements -= std::min(s.elements, e->element_count);
    // The solution list hands out the scene's own primitive again.
    if (_pref *ring = s.scene.solution) {
      _pref *node = ring;
      do {
        node = node->next;
        if (node->datum == e->mesh) {
          // The node stays in the ring and only its datum changes, so the order of the solution is
          // kept. The source loses the generated flag, as it now stands for itself.
          node->datum = e->source;
          KiPrimitiveSetFlags(e->source, KiPrimitiveGetFlags(e->source) & ~KI_PRIM_FLAG_RP_GENERATED);
          break;
        }
      } while (node != ring);
    }
    // An area source keeps no pointer to an entity that is gone.
    if (auto *src = static_cast<Source *>(e->source_record); src && is_area_kind(src->kind) &&
                                                             area_data(src).entity == e)
      area_data(src).entity = nullptr;
    KtPrim *mesh = e->mesh;
    forget_expansion(s, mesh);
    ks_ra_prim_get_offset(mesh);
    // The entity goes before the mesh, because freeing it still walks the mesh's polygons.
    ks_rp_deallocate_entity(s, e);
    KiPrimitiveDestroy(mesh);
    // The layout was read from the mesh just destroyed, so the next ks_ra_prim_get_offset has to
    // read afresh.
    g_model.layout.contents = nullptr;
    ++removed;
  }
  const double a = s.total_element_area;
  // Subtracting patch areas can leave a small remainder instead of 0, so the test has a tolerance:
  // a total under about 1e-5 means that nothing is left to light, while an area of 1 passes
  // easily.
  if (std::fabs(a) < (std::fabs(a) + 1.0) * 1e-5) {
    ki::diagnostic(kSevere, kDiagNothingMeshable, kModule);
    return kBad;
  }
  return 0;
}

KtStatus ks_rp_scene_aabb(State &s) {
  // While meshing is to resume, the box and size found earlier are kept.
  if (g_model.resume) return 0;
  Entity *first = entity_list();
  if (!first) return 2;
  // Emitters are left out of the box as long as there is at least one other entity. A scene of
  // emitters alone is measured by them.
  bool any_receiver = false;
  for (Entity *e = first; e; e = e->next) any_receiver |= !(e->flags & kEntityEmitter);
  bool started = false;
  KtFloat *b = g_model.box;
  for (Entity *e = first; e; e = e->next) {
    if (any_receiver && (e->flags & kEntityEmitter)) continue;
    ks_ra_prim_get_offset(e->mesh);
    for_each_vertex(e->mesh, [&](KtVert *v) {
      const KtFloat *p = vert_point(v);
      for (int k = 0; k < 3; ++k) {
        // The box holds minimum and maximum in pairs: x in 0 and 1, y in 2 and 3, z in 4 and 5.
        // The first vertex sets both of each pair, so no artificial starting value is needed.
        if (!started) {
          b[2 * k] = b[2 * k + 1] = p[k];
        } else if (p[k] < b[2 * k]) {
          b[2 * k] = p[k];
        } else if (p[k] > b[2 * k + 1]) {
          b[2 * k + 1] = p[k];
        }
      }
      started = true;
    });
  }
  const double dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  // The size is an area, that of the box's largest face: extents of 4, 3 and 2 give the products
  // 12, 6 and 8, so 12. A flat scene therefore still has a size.
  s.scene_size = static_cast<KtFloat>(std::max(std::max(dx * dy, dy * dz), dx * dz));
  s.scene_size_valid = true;
  g_model.box_valid = true;
  return 0;
}

// A mesh counts as unchanged if its first polygon is still the one recorded in first_element. The
// geometry edges are removed in a second loop, which is reached only when all the entities have
// passed.
KtStatus ks_rp_scene_modified(State &s) {
  for (Entity *e = entity_list(); e; e = e->next) {
    if (e->first_element) {
      ks_ra_prim_get_offset(e->mesh);
      if (first_polygon(e->mesh) != e->first_element) {
        ki::diagnostic(kSevere, kDiagMeshChanged, kModule, static_cast<const void *>(e->mesh));
        // The reset can free the entities being walked, so the function returns without touching e
        // again.
        ks_ra_reset(s, KI_PROCESS_RADIOS_RESET_KEEP_RESULT);
        return 2;
      }
    } else if (g_model.meshing_pass > 1) {
      return kFailed;
    }
  }
  for (Entity *e = entity_list(); e; e = e->next) {
    if (KiContentsFindOffset(KiPrimitiveGetContents(e->mesh), KI_PRIM_PROPERTY_EDGES) < 0) continue;
    _data v = ki::data_none();
    if (KiPrimitiveGetProperty(e->mesh, KI_PRIM_PROPERTY_EDGES, &v) != 0 || !v.value.ptr) continue;
    KtEdge *edges = *static_cast<KtEdge **>(v.value.ptr);
    if (!edges) continue;
    // The list is destroyed, then the property is set to null and the flag cleared, so the mesh no
    // longer claims edges it does not have.
    KiEdgeDestroy(e->mesh, edges);
    KtEdge *none = nullptr;
    const _data cleared = ki::data_ptr(&none);
    KiPrimitiveSetProperty(e->mesh, KI_PRIM_PROPERTY_EDGES, &cleared);
    KiPrimitiveSetFlags(e->mesh, KiPrimitiveGetFlags(e->mesh) & ~KI_PRIM_FLAG_EDGES);
  }
  return 0;
}

/* ---- vertices ------------------------------------------------------------------------------------------------------ */

KtVert *ks_ra_create_vert(State &s, Entity *e, const KtFloat point[3], const KtFloat *normal) {
  // Makes a vertex with its own values set and links it into the mesh's ring. The entity's mesh
  // becomes the current one. The caller gets null, with the out-of-memory flag set, if none can be
  // made.
  KtPrim *mesh = e->mesh;
  ks_ra_prim_get_offset(mesh);
  const Layout &l = g_model.layout;
  KtVert *v = KiVertexCreate(mesh);
  if (!v) {
    ks_ra_globals().out_of_memory = true;
    return nullptr;
  }
  ++g_model.vertices;
  std::memcpy(field<KtFloat>(v, l.v_point), point, 3 * sizeof(KtFloat));
  if (normal && (e->flags & kEntitySmooth) && l.v_normal >= 0)
    std::memcpy(field<KtFloat>(v, l.v_normal), normal, 3 * sizeof(KtFloat));
  const KtFloat zero[3] = {0, 0, 0};
  if (l.v_colour >= 0) std::memcpy(field<KtFloat>(v, l.v_colour), zero, sizeof zero);
  // Mid-point mode starts the vertex with delta index 0; the other mode keeps unshot radiosity on
  // the vertex itself and starts it at zero.
  if (s.midpoints) {
    if (l.v_delta >= 0) set_word<KtNat32>(v, l.v_delta, 0);
  } else if (l.v_delta_rad >= 0) {
    std::memcpy(field<KtFloat>(v, l.v_delta_rad), zero, sizeof zero);
  }
  // A view-dependent solution marks what the view cannot see hidden.
  if (l.v_flags >= 0) set_word<KtNat32>(v, l.v_flags, s.view_dependent && !ks_ra_vert_visible(e, v) ? 0u : 1u);
  // Starts out linked to itself, not to null.
  if (l.v_covert >= 0) set_word(v, l.v_covert, v);
  // Into the vertex ring right after the first vertex (a new vertex is in no ring).
  if (KtVert *first = word<KtVert *>(mesh->properties, l.verts)) {
    // The ring's first vertex stays first: A, B, C becomes A, N, B, C. In an empty mesh the vertex
    // links to itself and becomes the first.
    set_word(v, l.v_next, word<KtVert *>(first, l.v_next));
    set_word(first, l.v_next, v);
  } else {
    set_word(v, l.v_next, v);
    set_word(mesh->properties, l.verts, v);
  }
  return v;
}

// Destroys the reference and lowers the model's count, which stops at 0. A null reference is
// ignored.
void ks_ra_deallocate_vref(KtPrim *mesh, KtVertexReference *ref) {
  if (!ref) return;
  KiVertexReferenceDestroy(mesh, ref, 0);
  if (g_model.vertex_refs) --g_model.vertex_refs;
}

// Finds the edges of a triangle's three sides in either direction by walking the ring from the
// newest edge. The outputs are cleared first, so a side for which none is found answers null.
void ks_rp_vert_find_edges(Entity *e, KtVert *v0, KtVert *v1, KtVert *v2, Edge **e01, Edge **e12, Edge **e20) {
  *e01 = *e12 = *e20 = nullptr;
  if (!e->edges) return;
  auto joins = [](const Edge *x, const KtVert *a, const KtVert *b) {
    return (x->start == a && x->end == b) || (x->start == b && x->end == a);
  };
  int found = 0;
  Edge *x = e->edges;
  do {
    if (joins(x, v0, v1)) *e01 = x, ++found;
    else if (joins(x, v1, v2)) *e12 = x, ++found;
    else if (joins(x, v2, v0)) *e20 = x, ++found;
    x = x->next;
  } while (x != e->edges && found < 3);
}

// Sorts a property code by number into its entity kind and tells whether it lies in the range in
// use. Code 1030 is a vertex property in range; 600 is a polygon property out of range, since that
// range ends at 541. The kind is returned in both cases.
KtNat32 ks_rp_prop_specifics(KtNat32 code, bool *in_range) {
  if (code > 1024) {
    *in_range = code < 1054;
    return KI_ENTITY_VERTEX;
  }
  if (code > 768) {
    *in_range = code < 788;
    return KI_ENTITY_EDGE;
  }
  if (code <= 512) {
    *in_range = code < 356;
    return KI_ENTITY_PRIMITIVE;
  }
  *in_range = code < 542;
  return KI_ENTITY_POLYGON;
}

/* ---- spectra ------------------------------------------------------------------------------------------------------- */

bool ks_ra_log10_spectrum(KtColour *out, const KtColour &in) {
  bool all = true;
  // A channel that is not positive gives 0 and makes the result false: (100, 1, 0) becomes (2, 0,
  // 0) with false. The result is needed to tell such a 0 from the logarithm of 1.
  auto one = [&](KtFloat v) {
    if (v > 0) return static_cast<KtFloat>(std::log10(v));
    all = false;
    return 0.0f;
  };
  *out = KtColour{one(in.r), one(in.g), one(in.b)};
  return all;
}

KtFloat ks_ra_max_spectral_value(const KtColour &c) { return std::max({-1e20f, c.r, c.g, c.b}); }

/* ---- the delta array ---------------------------------------------------------------------------------------------- */

KtInt32 ks_ra_delta_take(State &s) {
  // Hands out the next index of the array, growing it when full. Growth moves the entries, so
  // callers should hold on to the index and not to a pointer into the array.
  Delta &d = s.delta;
  const KtInt32 index = d.last + 1;
  if (index >= d.capacity) {
    // A capacity of 0 grows to 25, 500 to 550 and 2050 to 2150.
    const KtInt32 grow = d.capacity <= 499 ? 25 : d.capacity <= 2000 ? 50 : 100;
    auto *bigger = static_cast<KtColour *>(KiAllocate(size_t(d.capacity + grow) * sizeof(KtColour)));
    // Nothing has been changed yet, so after a failure the old array and its last index are still
    // valid.
    if (!bigger) {
      ks_ra_globals().out_of_memory = true;
      return -1;
    }
    if (d.entries) std::memcpy(bigger, d.entries, size_t(d.capacity) * sizeof(KtColour));
    // Only the added part is cleared; the entries before it were copied.
    std::memset(bigger + d.capacity, 0, size_t(grow) * sizeof(KtColour));
    if (d.entries) KiDeallocate(d.entries);
    d.entries = bigger;
    d.capacity += grow;
  }
  d.last = index;
  return index;
}

/* ---- the surfaces part: the entity list ------------------------------------------------------------------------- */

KtStatus ks_ra_init_surfaces(State &) {
  entity_list() = nullptr;
  g_model.cursor = nullptr;
  g_model.entity_count = 0;
  g_model.box_valid = false;
  // An existing record list means that the surfaces are already set up, and a second one would
  // lose the first.
  if (g_model.entity_records) return kBad;
  g_model.entity_records = KiFreeListCreate(KI_FREELIST_RADIOS_ENTITY, sizeof(Entity));
  if (!g_model.entity_records) return kNoMemory;
  g_model.edge_records = KiFreeListCreate(KI_FREELIST_RADIOS_EDGE, sizeof(Edge));
  // The entity list made above stays in the model, where ks_ra_term_surfaces destroys it.
  if (!g_model.edge_records) return kNoMemory;
  return 0;
}

namespace {
KtStatus free_all_entities(State &s) {
  KtStatus st = 0;
  for (Entity *e = entity_list(); e;) {
    // Read before the entity is freed, as its record goes with it.
    Entity *next = e->next;
    ks_ra_prim_get_offset(e->mesh);
    st |= ks_rp_deallocate_entity(s, e);
    e = next;
  }
  entity_list() = nullptr;
  g_model.entity_count = 0;
  // These may point at entities that have just been freed.
  g_model.current = g_model.resume = g_model.cursor = nullptr;
  g_model.layout.contents = nullptr;
  return st;
}
}  // namespace

// A reset of the solution alone zeroes the unshot light of the patches and rewinds the cursor,
// keeping entities, patches and elements. The other resets free all the entities, while the record
// lists themselves stay for the next run.
KtStatus ks_ra_reset_surfaces(State &s, KtNat32 reset) {
  if (!g_model.entity_records) return kBad;
  if (reset == KI_PROCESS_RADIOS_RESET_SOLUTION) {
    for (Entity *e = entity_list(); e; e = e->next)
      for (Patch *p = e->patches; p; p = p->next) p->unshot = KtColour{0, 0, 0};
    g_model.cursor = nullptr;
    return 0;
  }
  KtStatus st = free_all_entities(s);
  // The pages of the records just freed go back.
  for (KtFreeList list : {g_model.edge_records, g_model.patch_records, g_model.entity_records})
    if (list) st |= KiFreeListPurge(list);
  g_model.box_valid = false;
  return st;
}

// The entities go first because their records come from the lists destroyed here. A list that was
// not made is passed over, so this also works after a setup that stopped halfway.
KtStatus ks_ra_term_surfaces(State &s) {
  KtStatus st = free_all_entities(s);
  for (KtFreeList *list : {&g_model.entity_records, &g_model.edge_records})
    if (*list) {
      st |= KiFreeListDestroy(*list);
      *list = nullptr;
    }
  g_model.box_valid = false;
  return st;
}

}  // namespace rp

/* ---- the public call ----------------------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveGetRadiosityDescendants(KtPrim *prim, struct _KtGenericReference **out) {
  // Collects a reference to the mesh of each entity made from prim, in the order of the entity
  // list. A primitive without any gives a null list and status 0, so callers have to test the list
  // as well.
  if (!prim || !out) return rp::kBad;
  *out = nullptr;
  for (rp::Entity *e = rp::entity_list(); e; e = e->next) {
    if (e->source != prim) continue;
    _pref *node = KiPrimitiveReferenceCreate(e->mesh);
    // The references appended so far remain in the caller's list.
    if (!node) return KI_STATUS_WARNING | KI_COND_NO_MEMORY;
    *out = KiPrimitiveReferenceAppend(*out, node);
  }
  return 0;
}
