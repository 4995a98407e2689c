// The initial meshing: every entity's mesh is triangulated into patch triangles and
// those are subdivided into elements, by the geometry operators' triangulation under
// meshing refinements built from the effective criteria. Four sets of meshing hooks
// keep the module's elements, edges and patches up to date while the triangulator
// works. A run can be interrupted between entities and continues behind the last
// entity meshed; its progress is reported as a percentage of kind 1.

#include "kigeops.h"
#include "ki_progress.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagTriangulationFailed = 1318;
constexpr KtNat32 kKind = 1;  // initial meshing
// A pass value of 1 to 5 tells rp_enti_init_mesh which refinement stages an entity still needs: a
// higher pass skips more of the early ones. 6 lies beyond the last stage and stands for a finished
// run.
constexpr KtNat32 kFinishedPass = 6, kMeshed = 2;

Model &M() { return ks_ra_model(); }
const Layout &L() { return M().layout; }

bool no_bounce(const Entity *e) { return e->flags & kEntityNoBounce; }

/* ---- hooks: they act on the module's current entity ------------------------------------------------------------ */

KtStatus patch_tri_props(KtPrim *, KtPolygon *poly, bool mp) {
  State *s = ks_ra_state();
  Entity *e = M().current;
  if (!s || !e) return kBad;
  if (const KtStatus st = ks_rp_poly_tri_props(*s, e, poly, mp)) return st;
  if (!ks_rp_create_patch(*s, e, poly)) return kNoMemory;
  ++e->element_count;
  return 0;
}
KtStatus patch_tri_props_mp(KtPrim *p, KtPolygon *poly) { return patch_tri_props(p, poly, true); }
KtStatus patch_tri_props_vtx(KtPrim *p, KtPolygon *poly) { return patch_tri_props(p, poly, false); }

// The new polygon goes into the primitive's polygon ring right after the old one.
void link_after(KtPrim *mesh, KtPolygon *old, KtPolygon *fresh) {
  const KtInt32 next = L().p_next;
  if (next < 0) return;
  // The old successor must be read before old's link is overwritten, or the rest of the ring would
  // be lost.
  KtPolygon *after = word<KtPolygon *>(old, next);
  set_word(fresh, next, after);
  set_word(old, next, fresh);
  const KtInt32 prev = KiContentsFindOffset(KiPrimitiveGetContents(mesh), KI_POLY_PROPERTY_PREV);
  if (prev >= 0) {
    set_word(fresh, prev, old);
    if (after) set_word(after, prev, fresh);
  }
}

// Patch-stage bridge: cutting a polygon in two must leave two patches. The new half gets a fresh
// patch, and the old half's existing patch is brought up to date for its smaller outline.
KtPolygon *patch_bridge(KtPrim *mesh, KtPolygon *poly, KtVertexReference *a, KtVertexReference *b, bool mp) {
  State *s = ks_ra_state();
  Entity *e = M().current;
  if (!s || !e || !poly || !a || !b) return nullptr;
  KtPolygon *fresh = ks_rp_poly_insert_bridge(*s, e, poly, a, b, mp);
  if (!fresh) return nullptr;
  if (!ks_rp_create_patch(*s, e, fresh)) {
    // The new polygon is not in the ring yet at this point, so destroying it leaves no link to a
    // dead polygon. That is why link_after comes last.
    KiPolygonDestroy(mesh, fresh);
    return nullptr;
  }
  if (auto *patch = word<Patch *>(poly, L().p_patch))
    ks_rp_patch_new_poly(*s, patch, poly, no_bounce(e) ? kReasonNoBounce : 0);
  link_after(mesh, poly, fresh);
  return fresh;
}
KtPolygon *patch_bridge_mp(KtPrim *m, KtPolygon *p, KtVertexReference *a, KtVertexReference *b) {
  return patch_bridge(m, p, a, b, true);
}
KtPolygon *patch_bridge_vtx(KtPrim *m, KtPolygon *p, KtVertexReference *a, KtVertexReference *b) {
  return patch_bridge(m, p, a, b, false);
}

// The element stage cuts polygons inside existing patches, so here, unlike in patch_bridge, no
// patch is created or recomputed. The ring still has to take the new polygon.
KtPolygon *element_bridge(KtPrim *mesh, KtPolygon *poly, KtVertexReference *a, KtVertexReference *b, bool mp) {
  State *s = ks_ra_state();
  Entity *e = M().current;
  if (!s || !e || !poly || !a || !b) return nullptr;
  KtPolygon *fresh = ks_rp_poly_insert_bridge(*s, e, poly, a, b, mp);
  if (fresh) link_after(mesh, poly, fresh);
  return fresh;
}
KtPolygon *element_bridge_mp(KtPrim *m, KtPolygon *p, KtVertexReference *a, KtVertexReference *b) {
  return element_bridge(m, p, a, b, true);
}
KtPolygon *element_bridge_vtx(KtPrim *m, KtPolygon *p, KtVertexReference *a, KtVertexReference *b) {
  return element_bridge(m, p, a, b, false);
}

// Swapping the shared edge changes the outline of both polygons, so the patch of each is
// recomputed afterwards; a polygon without a patch is skipped. If the swap itself fails, both
// patches stay untouched.
KtStatus patch_swap(KtPrim *, KtPolygon *p, KtVertexReference *a, KtPolygon *q, KtVertexReference *b, bool mp) {
  State *s = ks_ra_state();
  Entity *e = M().current;
  if (!s || !e) return kBad;
  const KtStatus st = ks_rp_poly_edge_swap(e, p, a, q, b, mp);
  if (st) return st;
  const KtNat32 reasons = no_bounce(e) ? kReasonNoBounce : 0;
  for (KtPolygon *x : {p, q})
    if (auto *patch = word<Patch *>(x, L().p_patch)) ks_rp_patch_new_poly(*s, patch, x, reasons);
  return 0;
}
KtStatus patch_swap_mp(KtPrim *m, KtPolygon *p, KtVertexReference *a, KtPolygon *q, KtVertexReference *b) {
  return patch_swap(m, p, a, q, b, true);
}
KtStatus patch_swap_vtx(KtPrim *m, KtPolygon *p, KtVertexReference *a, KtPolygon *q, KtVertexReference *b) {
  return patch_swap(m, p, a, q, b, false);
}
KtStatus element_swap_mp(KtPrim *, KtPolygon *p, KtVertexReference *a, KtPolygon *q, KtVertexReference *b) {
  return M().current ? ks_rp_poly_edge_swap(M().current, p, a, q, b, true) : kBad;
}
KtStatus element_swap_vtx(KtPrim *, KtPolygon *p, KtVertexReference *a, KtPolygon *q, KtVertexReference *b) {
  return M().current ? ks_rp_poly_edge_swap(M().current, p, a, q, b, false) : kBad;
}

// Takes the new vertex's references out of both rings again and destroys it.
void undo_split(KtPrim *mesh, KtVertexReference *r, KtVertexReference *link, KtVert *v) {
  for (KtVertexReference *at : {r, link}) {
    if (!at || at->next->datum != v) continue;
    KtVertexReference *made = at->next;
    at->next = made->next;
    // Closing the removed reference on itself cuts its last tie to the polygon's ring before it is
    // destroyed.
    made->next = made;
    KiVertexReferenceDestroy(mesh, made, 0);
  }
  // The vertex list is followed by its next links alone, so the vertex in front of v has to be
  // searched for. The walk ends at a null link or on returning to the first vertex, so it copes
  // with open and closed lists.
  KtVert *before = nullptr;
  KtVert *first = word<KtVert *>(mesh->properties, L().verts);
  for (KtVert *x = first; x;) {
    KtVert *next = word<KtVert *>(x, L().v_next);
    if (next == v) {
      before = x;
      break;
    }
    x = next;
    if (x == first) break;
  }
  if (before) set_word(before, L().v_next, word<KtVert *>(v, L().v_next));
  KiVertexDestroy(mesh, v);
}

// Shared by both stages. The mesh is split first, then the module's own edge data; if the second
// step fails, undo_split restores the rings. The vertex total grows only once both have succeeded.
// A null b means a border side with one polygon, and link is then ignored.
KtVert *edge_split(KtPrim *mesh, KtPolygon *a, KtVertexReference *r, KtPolygon *b, KtVertexReference *link, bool mp) {
  State *s = ks_ra_state();
  Entity *e = M().current;
  if (!s || !e || !mesh || !a || !r) return nullptr;
  // Always at the mid-point, whatever fraction the triangulator asked for. The
  // geometry's split of a side of the mesh fails only for want of memory.
  KtVert *v = ks_rp_poly_edge_split(mesh, a, r, b, b ? link : nullptr);
  if (!v) {
    // The triangulator gets just a null pointer from this hook, so the flag carries the reason.
    // rp_enti_init_mesh reads it and ends the run instead of merely leaving the entity out.
    ks_ra_globals().out_of_memory = true;
    return nullptr;
  }
  if (ks_rp_edge_split(e, a, r, b) != 0) {
    undo_split(mesh, r, b ? link : nullptr, v);
    return nullptr;
  }
  ++M().vertices;
  const Layout &l = L();
  if (mp) {
    // A vertex on a side between two polygons starts with 0.5, one on a border side with 1.
    if (l.v_ifc >= 0) set_word<KtFloat>(v, l.v_ifc, b ? 0.5f : 1.0f);
    if (l.v_delta >= 0) set_word<KtNat32>(v, l.v_delta, 0);
  } else if (l.v_delta_rad >= 0) {
    const KtFloat zero[3] = {0, 0, 0};
    std::memcpy(field<KtFloat>(v, l.v_delta_rad), zero, sizeof zero);
  }
  if (l.v_covert >= 0) set_word(v, l.v_covert, v);
  // Every vertex is visible while the solution does not depend on the view.
  const bool seen = !s->view_dependent || ks_ra_vert_visible(e, v);
  if (l.v_flags >= 0) set_word<KtNat32>(v, l.v_flags, seen ? 1u : 0u);
  // One visible vertex is enough to make the entire entity visible. rp_enti_init_mesh looks at
  // this flag again after the patch stage to decide whether a late element stage is due.
  if (seen) e->flags |= kEntityVisible;
  return v;
}
/* ---- the call-back sets ------------------------------------------------------------------------------------------------ */

enum { kPatchMp, kPatchVtx, kElementMp, kElementVtx, kSets };

// Owns the four sets, one per stage and solution mode. The array starts out null, so the
// destructor also cleans up after a make() that stopped halfway. Refinements are given pointers to
// these sets, so the object has to outlive every triangulation that uses them.
struct CallBackSets {
  KtMeshingCallBacks *set[kSets] = {};
  ~CallBackSets() {
    for (KtMeshingCallBacks *c : set)
      if (c) KiMeshingCallBacksDestroy(c);
  }
  KtStatus make() {
    struct Row {
      KtFunc tri, bridge, swap, split;
    };
    // The rows must stand in the order of the enum that indexes them. Element rows have no
    // triangle hook, because that hook creates a patch and elements must not become patches; the
    // split hooks are the same for both stages.
    const Row rows[kSets] = {
        {ki::as_func(patch_tri_props_mp), ki::as_func(patch_bridge_mp), ki::as_func(patch_swap_mp),
         ki::as_func(ks_rp_facet_edge_split_mp)},
        {ki::as_func(patch_tri_props_vtx), ki::as_func(patch_bridge_vtx), ki::as_func(patch_swap_vtx),
         ki::as_func(ks_rp_facet_edge_split_vtx)},
        {nullptr, ki::as_func(element_bridge_mp), ki::as_func(element_swap_mp), ki::as_func(ks_rp_facet_edge_split_mp)},
        {nullptr, ki::as_func(element_bridge_vtx), ki::as_func(element_swap_vtx), ki::as_func(ks_rp_facet_edge_split_vtx)},
    };
    for (int i = 0; i < kSets; ++i) {
      KtMeshingCallBacks *c = set[i] = KiMeshingCallBacksCreate();
      if (!c) return kNoMemory;
      KtStatus st = 0;
      if (rows[i].tri) st |= KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_TRI_PROPERTIES, rows[i].tri);
      st |= KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_INSERT_BRIDGE, rows[i].bridge);
      st |= KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_EDGE_SWAP, rows[i].swap);
      st |= KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_EDGE_SPLIT, rows[i].split);
      if (st) return kNoMemory;
    }
    return 0;
  }
};

/* ---- refinements ------------------------------------------------------------------------------------------------------- */

struct Criterion {
  KtNat32 id;
  _data value;
};
// Stores the value as a 32-bit number and then changes the type tag alone.
_data enumeration(KtEnum v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}
_data real(double v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_DOUBLE;
  d.value.dbl = v;
  return d;
}

// A refinement with the criteria, appended to the list.
KtStatus grow(KtGenericReference &list, std::initializer_list<Criterion> criteria) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  if (!r) return kNoMemory;
  for (const Criterion &c : criteria) {
    // The setter takes a pointer to the value, while the members of an initializer list are const,
    // hence the local copy.
    _data v = c.value;
    if (const KtStatus st = KiMeshingRefinementSetCriterion(r, c.id, &v)) {
      KiMeshingRefinementDestroy(r);
      return st;
    }
  }
  KtGenericReference node = KiGenericReferenceCreate(r);
  if (!node) {
    KiMeshingRefinementDestroy(r);
    return kNoMemory;
  }
  list = KiGenericReferenceAppend(list, node);
  return 0;
}

void destroy_refinement(void *r) { KiMeshingRefinementDestroy(static_cast<KtMeshingRefinement *>(r)); }

// Accepts an empty list and leaves the reference null, so the caller can start a new list in the
// same variable or free it again without harm.
void free_list(KtGenericReference &list) {
  if (list) KiGenericReferenceDestroy(list, destroy_refinement);
  list = nullptr;
}

// Four independent switches: 1 limits patch edge length, 2 sets a patch count, 4 limits element
// edge length, 8 sets an element count. A value of 5, for example, asks for both edge length
// stages and neither count.
KtNat32 mesh_bits(const KtRadiosityRefinement *r) { return (r->bits >> kMeshBitsShift) & 0xF; }

// Appends up to two element stages: edge length through pass 4, polygon count through pass 5. If
// the second one fails, the first stays in the list for the caller to free.
KtStatus rp_grow_elt_meshrefs(const KtRadiosityRefinement *c, KtNat32 pass, KtMeshingCallBacks *set,
                              KtGenericReference &list) {
  const KtNat32 bits = mesh_bits(c);
  bool made = false;
  if ((bits & 4) && pass <= 4) {
    if (const KtStatus st = grow(list, {{KI_MESHREF_RENUMBER, ki::data_bool(1)},
                                        {KI_MESHREF_PRE_SPLIT, ki::data_bool(0)},
                                        {KI_MESHREF_METHOD, enumeration(KI_MESHREF_METHOD_EDGE_LENGTH)},
                                        {KI_MESHREF_EDGE_SWAP, enumeration(KI_EDGE_SWAP_NEW)},
                                        {KI_MESHREF_MAX_EDGE_LENGTH, real(c->max_elt_edge_len)},
                                        {KI_MESHREF_CALLBACKS, ki::data_ptr(set)}}))
      return st;
    made = true;
  }
  if ((bits & 8) && pass <= 5)
    return grow(list, {{KI_MESHREF_RENUMBER, ki::data_bool(made ? 0 : 1)},
                       {KI_MESHREF_PRE_SPLIT, ki::data_bool(0)},
                       {KI_MESHREF_METHOD, enumeration(KI_MESHREF_METHOD_POLYGON_COUNT)},
                       {KI_MESHREF_EDGE_SWAP, enumeration(KI_EDGE_SWAP_NEW)},
                       {KI_MESHREF_TARGET_POLYGONS, ki::data_nat32(c->init_elts)},
                       {KI_MESHREF_CALLBACKS, ki::data_ptr(set)}});
  return 0;
}

// Triangulates the mesh under the list, then frees the list and its refinements.
KtStatus rp_facet_geops_meshing(KtPrim *mesh, KtGenericReference &list) {
  KtStatus st;
  // A node that is its own successor is the only one. Its refinement is lent to the mesh for a
  // plain triangulation, and the previous one is put back before the list and its refinement are
  // destroyed.
  if (list->next == list) {
    KtMeshingRefinement *previous = KiPrimitiveGetMeshingRefinement(mesh);
    st = KiPrimitiveSetMeshingRefinement(mesh, static_cast<KtMeshingRefinement *>(list->datum));
    if (!KI_FAILED(st)) st = KiPrimitiveTriangulate(mesh, KI_TRIANGULATE_BY_REFINEMENT);
    KiPrimitiveSetMeshingRefinement(mesh, previous);
  } else {
    st = KiPrimitiveHierarchicalTriangulate(mesh, list);
  }
  free_list(list);
  return st;
}

// Meshes one entity: merge the criteria, build the patch stages, add the element stages if it is
// visible, triangulate, then record the outcome in kEntityMeshed. A lower pass includes all the
// stages of a higher one, so passes 1 and 2 both run everything the criteria ask for.
KtStatus rp_enti_init_mesh(State &s, Entity *e, CallBackSets &sets, KtNat32 pass) {
  KtMeshingCallBacks *patch_set = sets.set[s.midpoints ? kPatchMp : kPatchVtx];
  KtMeshingCallBacks *element_set = sets.set[s.midpoints ? kElementMp : kElementVtx];
  ks_ra_prim_get_offset(e->mesh);
  if (const KtStatus st = ks_rp_ref_merge(s, e, nullptr, false)) return st;
  // Must be set before any triangulation: the hooks receive no entity and fail when there is no
  // current one.
  M().current = e;
  ks_rp_entity_visibility(e, s.view_dependent);
  const KtRadiosityRefinement *c = s.effective;
  const KtEnum swap = (c->bits & kBitKeepEdges) ? KI_EDGE_SWAP_NEW : KI_EDGE_SWAP_ALL;
  KtGenericReference list = nullptr;
  KtStatus st = 0;
  if (!no_bounce(e)) {
    const KtNat32 bits = mesh_bits(c);
    if ((bits & 1) && pass <= 2)
      st = grow(list, {{KI_MESHREF_PRE_SPLIT, ki::data_bool(0)},
                       {KI_MESHREF_METHOD, enumeration(KI_MESHREF_METHOD_EDGE_LENGTH)},
                       {KI_MESHREF_EDGE_SWAP, enumeration(swap)},
                       {KI_MESHREF_MAX_EDGE_LENGTH, real(c->max_edge_len)},
                       {KI_MESHREF_CALLBACKS, ki::data_ptr(patch_set)}});
    if (!st && (bits & 2) && pass <= 3)
      st = grow(list, {{KI_MESHREF_RENUMBER, ki::data_bool(0)},
                       {KI_MESHREF_PRE_SPLIT, ki::data_bool(0)},
                       {KI_MESHREF_METHOD, enumeration(KI_MESHREF_METHOD_POLYGON_COUNT)},
                       {KI_MESHREF_EDGE_SWAP, enumeration(swap)},
                       {KI_MESHREF_TARGET_POLYGONS, ki::data_nat32(c->num_pats)},
                       {KI_MESHREF_CALLBACKS, ki::data_ptr(patch_set)}});
  }
  // Without a patch criterion, or for an entity that does not bounce light, the mesh still has to
  // be cut into triangles that get patches. Method none does that without subdividing further.
  // From pass 4 on the patches already exist, so this is skipped.
  if (!st && (!list || no_bounce(e)) && pass <= 3) {
    free_list(list);
    st = grow(list, {{KI_MESHREF_PRE_SPLIT, ki::data_bool(0)},
                     {KI_MESHREF_METHOD, enumeration(KI_MESHREF_METHOD_NONE)},
                     {KI_MESHREF_EDGE_SWAP, enumeration(swap)},
                     {KI_MESHREF_CALLBACKS, ki::data_ptr(patch_set)}});
  }
  // Taken before triangulating, because edge_split may set the flag meanwhile. Comparing the two
  // states later shows whether the element stage was left out and must be made up for.
  const bool visible = e->flags & kEntityVisible;
  if (!st && visible) st = rp_grow_elt_meshrefs(c, pass, element_set, list);
  if (st) {
    free_list(list);
    return st;
  }
  KtStatus meshed = 0;
  if (list) {
    meshed = rp_facet_geops_meshing(e->mesh, list);
    ks_ra_prim_get_offset(e->mesh);
    // The patch stage's splits made visible vertices: the element stage runs now.
    if (!KI_FAILED(meshed) && !visible && (e->flags & kEntityVisible)) {
      if ((st = rp_grow_elt_meshrefs(c, pass, element_set, list))) {
        free_list(list);
        return st;
      }
      if (list) meshed = rp_facet_geops_meshing(e->mesh, list);
    }
  }
  ks_ra_prim_get_offset(e->mesh);
  // An entity that cannot be triangulated is left out of the solution; one whose
  // triangulation ran out of memory, or one of whose hooks did, ends the meshing,
  // which would otherwise go on without the light that entity receives and bounces.
  if ((meshed & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY || ks_ra_globals().out_of_memory) {
    e->flags &= ~kEntityMeshed;
    return kNoMemory;
  }
  if (KI_FAILED(meshed)) {
    ki::diagnostic(kWarning, kDiagTriangulationFailed, kModule, static_cast<const void *>(e->mesh));
    e->flags &= ~kEntityMeshed;
    // Success is returned so that the run goes on with the next entity. The cleared flag is what
    // the end of the run counts to find the entities it must clean out.
    return 0;
  }
  e->flags |= kEntityMeshed;
  rp_entity_facing(e);
  e->first_element = L().polys >= 0 ? word<KtPolygon *>(e->mesh->properties, L().polys) : nullptr;
  // An emitter starts the solution with what its light gives out.
  if ((e->flags & kEntityEmitter) && L().verts >= 0) {
    KtVert *first = word<KtVert *>(e->mesh->properties, L().verts);
    for (KtVert *v = first; v;) {
      ks_ra_init_vert_rad(e, v);
      v = word<KtVert *>(v, L().v_next);
      if (v == first) break;
    }
  }
  return 0;
}

}  // namespace

/* ---- the edge-split hooks of both stages ---- */

KtVert *ks_rp_facet_edge_split_mp(KtPrim *m, KtPolygon *a, KtVertexReference *r, KtPolygon *b, KtVertexReference *l, KtDouble) {
  return edge_split(m, a, r, b, l, true);
}
KtVert *ks_rp_facet_edge_split_vtx(KtPrim *m, KtPolygon *a, KtVertexReference *r, KtPolygon *b, KtVertexReference *l, KtDouble) {
  return edge_split(m, a, r, b, l, false);
}

/* ---- the run ---------------------------------------------------------------------------------------------------------------- */

KtStatus ks_rp_initial_meshing(State &s, SubProcess **slot) {
  Model &m = M();
  const bool listed = slot && *slot;
  KtStatus st = listed ? ks_rp_prgrs_begin(kKind, false) : ks_rp_prgrs_begin(kKind, true);
  if (!st && listed) st = ks_rp_prgrs_weight(kKind, (*slot)->weight);
  if (st) return st;
  Entity *first = entity_list();
  // At least 1, because the percentages divide by it.
  KtNat32 count = m.entity_count ? m.entity_count : 1;
  Entity *start = first;
  KtNat32 done = 0;
  if (!m.resume) {
    s.meshing_done = 0.0f;
    m.meshing_pass = 1;
  } else {
    Entity *r = m.resume;
    m.resume = nullptr;
    // Counts the entities up to and including the resume point. If that is the third of ten, the
    // loop gives 2, the increment 3, and work starts at the fourth.
    for (Entity *e = first; e && e != r; e = e->next) ++done;
    ++done;
    start = r->next;
    if (!start) {
      // The interruption came after the last entity. Pass 1 already ran all stages, so nothing is
      // left; passes 2 to 5 move on to the next pass from the first entity, and 5 becomes the
      // finished value.
      if (m.meshing_pass > 1 && m.meshing_pass < kFinishedPass) {
        ++m.meshing_pass;
        start = first;
        done = 0;
      } else {
        m.meshing_pass = kFinishedPass;
      }
    }
  }
  // Common end of every completed run. Entities without kEntityMeshed are counted after all
  // meshing is over and are cleaned out only if there are some. Statuses are combined, so a
  // failure here does not stop the remaining steps.
  auto finish = [&](KtStatus result) {
    m.meshing_pass = kFinishedPass;
    s.meshing_done = 100.0f;
    m.meshing_state = kMeshed;
    result |= ks_rp_prgrs_end(kKind, true);
    if (listed) *slot = (*slot)->next;
    KtNat32 failed = 0;
    for (Entity *e = entity_list(); e; e = e->next) failed += (e->flags & kEntityMeshed) ? 0 : 1;
    if (failed) result |= ks_rp_clean_bad_entities(s, failed);
    m.current = nullptr;
    return result;
  };
  if (m.meshing_pass == kFinishedPass) return finish(0);
  if (s.view_dependent && (st = ks_rp_view_dependence(s))) return st;

  CallBackSets sets;
  if (sets.make() != 0) return kNoMemory;
  KtNat32 checked = s.elements;
  const KtNat32 pass = m.meshing_pass;
  // Entities meshed before the starting point of a later pass take the next pass.
  KtNat32 h = pass > 1 ? done + m.entity_count * (pass - 1) : 0;
  // Pass 5 is excluded because the entities before the start would then take pass 6, in which no
  // stage is left.
  if (pass > 1 && pass <= 4 && start != first) {
    for (Entity *e = first; e && e != start; e = e->next) {
      if ((st = rp_enti_init_mesh(s, e, sets, pass + 1))) return st;
      h += 5 - pass;
    }
  }
  for (Entity *e = start; e; e = e->next) {
    if ((st = rp_enti_init_mesh(s, e, sets, pass))) return st;
    ++done;
    double pct;
    // What the progress report answers is looked at with the interrupt check, so that
    // an interruption asked for there also leaves the entity to resume behind.
    KtStatus reported = 0;
    if (pass > 1) {
      h += 6 - pass;
      pct = 20.0 / count * h;
    } else {
      pct = 100.0 / count * done;
      reported = ks_rp_progress(kKind, pct, m.interrupted_percentage, true);
    }
    // Interruptions are looked for only after more than progress_step new elements, 1000 by
    // default, so many small entities can pass between two checks.
    if (s.elements - checked > s.progress_step) {
      checked = s.elements;
      s.meshing_done = static_cast<KtFloat>(pct);
      st = reported | ks_rp_check_interrupt(s);
      if (st) {
        // Only an interruption records a resume point. After any other failure it stays null, and
        // the next call starts again from the first entity with pass 1.
        if (pass > 1 ? st == KI_STATUS_INTERRUPTED : (st & KI_STATUS_INTERRUPTED) != 0) m.resume = e;
        m.current = nullptr;
        return st;
      }
    }
  }
  return finish(0);
}

KtStatus ks_rp_init_poly(State &s) {
  s.elements = 0;
  return 0;
}

KtStatus ks_rp_reset_poly(State &s, KtNat32 reset) {
  // Resetting just the solution keeps the mesh, so its element count stays valid.
  if (reset != KI_PROCESS_RADIOS_RESET_SOLUTION) s.elements = 0;
  return 0;
}

// Marks the meshing part started or stopped, once each; the hooks' current entity is
// forgotten either way.
KtStatus ks_ra_init_facet(State &) {
  Model &m = M();
  if (m.facet_started) return kBad;
  m.facet_started = true;
  m.current = nullptr;
  return 0;
}

KtStatus ks_ra_term_facet(State &) {
  Model &m = M();
  if (!m.facet_started) return kBad;
  m.facet_started = false;
  m.current = nullptr;
  return 0;
}

KtStatus ks_ra_reset_facet(State &s, KtNat32 reset) {
  // The sums below belong to the mesh, which a reset of the solution alone leaves in place.
  if (reset == KI_PROCESS_RADIOS_RESET_SOLUTION) return 0;
  s.total_element_area = 0.0f;
  s.threshold = 0.0f;
  s.initial_unshot = 0.0f;
  M().current = nullptr;
  return 0;
}

// Also the settings a new mesh starts from: vertex mode, the progress step, the cutoff
// ratio, one source a step, and no count yet of the steps the primaries need.
KtStatus ks_rp_init_mesh(State &s) {
  Model &m = M();
  m.meshing_pass = 0;
  m.meshing_state = 0;
  // Drops the resume point of an interrupted run, so the next meshing starts at the first entity.
  m.resume = nullptr;
  s.meshing_done = 0.0f;
  s.progress_step = 1000;
  s.midpoints = 0;
  s.cutoff = 0.0f;
  s.sources_per_step = 1;
  s.steps_all_primaries = 0;
  return 0;
}

KtStatus ks_rp_reset_mesh(State &s, KtNat32 reset) {
  // A wider reset also returns vertex mode, progress step and the other settings to their starting
  // values, so settings made by the caller have to be applied again afterwards.
  if (reset == KI_PROCESS_RADIOS_RESET_SOLUTION) return 0;
  ks_ra_model().criteria_scene_size = -1.0f;
  return ks_rp_init_mesh(s);
}

}  // namespace rp
