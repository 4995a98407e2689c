// Building the radiosity scene from the current primitive list: which primitives
// take part (the module's box and the receive and bounce criteria), how groups are
// flattened, how each taking part is copied into a mesh primitive of the module's
// contents and becomes an entity, which occluder list each primitive goes to, the
// solution list handed to renderers, the default material, and the walk of the
// light list that finds the lights able to shoot.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "kigeops.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpro_area.h"
#include "kixform.h"
#include "rp_store.h"

namespace rp {
namespace {

// Turns the current primitive list into entities with meshes of their own, and the light list into
// sources. ks_rp_create_scene clears the old scene and sends each primitive through
// rp_sort_prim_in, which collects entities, occluders and the solution in a local Lists; these are
// either installed together or discarded together. ks_rp_light_to_source must follow the
// installation, because area lights and portals look for their geometry in the installed entity
// list. A restore takes the same path with a cursor, which replaces the making of a mesh by a
// saved one. The group in s.scene steers criteria and parents while containers are walked.
constexpr KtStatus kFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
constexpr KtNat32 kDiagNoLight = 887, kDiagNoSources = 1317, kDiagNoMesh = 1436, kDiagRefused = 1437,
                  kDiagPortalOutside = 106;
constexpr KtStatus kNoSourcesStatus = KI_STATUS_WARNING | 0x10;  // 0x20000010
constexpr KtStatus kPortalOutside = KI_STATUS_WARNING | KI_COND_BAD_ARG;  // 0x20000012
constexpr KtNat32 kFacetModule = 13, kFacetViewDependent = 0xD0002, kFacetShareMode = 0xD0004;
constexpr KtNat32 kFacetShareAll = 0x3F0000;
constexpr KtPrimFlag kLostFlags = 0x50F, kMeshFlags = KI_PRIM_FLAG_RP_GENERATED | KI_PRIM_TYPE_MESH;
// Taken off primitives made by expansion; kLostFlags is the wider set taken off the mesh copies.
constexpr KtPrimFlag kExpandedLost = 0x400;
constexpr KtNat32 kExpandRender = 2;
constexpr KtNat32 kBoxTested = kEntityBoxTested, kNoBounce = kEntityNoBounce;

// Codes removed from the contents a copy or expansion is asked for. In make_mesh the removal comes
// after the unions, so these lose even if the primitive or another set names them.
constexpr KtNat32 kDropped[] = {0x10C, 0x12C, 0x13A, 0x211, 0x213, 0x301, 0x303, 0x302, 0x304, 0x307};
constexpr KtNat32 kStandard[] = {0x10F, 0x143, 0x204, 0x202, 0x203, 0x206, 0x401, 0x403, 0x404};
constexpr KtNat32 kRadiositySet[] = {0x140, 0x20C, 0x209, 0x20D, 0x210, 0x20B, 0x404, 0x40C};
constexpr KtNat32 kMidpointSet[] = {0x412, 0x411, 0x217, 0x20A};
constexpr KtNat32 kVertexSet[] = {0x40E};
constexpr KtNat32 kNormal[] = {KI_VERT_PROPERTY_NORMAL};

// A null contents passes straight through, so calls can be nested and the result tested once at
// the end.
template <size_t N>
KtContents *unite(KtContents *c, const KtNat32 (&codes)[N]) {
  return c ? KiContentsUnion(c, N, codes) : nullptr;
}
KtContents *drop(KtContents *c) { return c ? KiContentsSubtract(c, std::size(kDropped), kDropped) : nullptr; }

KtNat32 type_of(KtPrim *p) { return KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK; }

// When no node can be had, the list comes back unchanged and the failure is added to the status,
// so callers can assign the result directly.
_pref *append(_pref *list, KtPrim *prim, KtStatus *st) {
  _pref *node = KiPrimitiveReferenceCreate(prim);
  if (!node) {
    *st |= kNoMemory;
    return list;
  }
  return KiPrimitiveReferenceAppend(list, node);
}

// The primitive's own setting wins, then the global one; a criterion set in neither place counts
// as on.
bool criterion_on(const KtRadiosityRefinement *own, const KtRadiosityRefinement *global, KtNat32 set_bit,
                  KtNat32 value_bit) {
  if (own && (own->setbits & set_bit)) return own->bits & value_bit;
  if (global && (global->setbits & set_bit)) return global->bits & value_bit;
  return true;
}

}  // namespace

/* ---- the default material ------------------------------------------------------------------------------------------ */

KtStatus ks_ra_check_material(KtMaterial *m) {
  // Fills in just the missing classes: a colour or reflectance shader the material already has is
  // kept with its arguments.
  if (!m) return 0;
  if (!KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR) &&
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain") == 0) {
    const _data grey = [] {
      _data d = ki::data_none();
      d.type = KI_TYPE_COLOUR;
      d.value.colour = KtColour{0.7f, 0.7f, 0.7f};
      return d;
    }();
    if (auto *shader = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR)) KiShaderSetArg(shader, "colour", &grey);
  }
  if (!KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE) &&
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte") == 0) {
    const _data factor = ki::data_float(0.7f);
    if (auto *shader = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE)) KiShaderSetArg(shader, "diffuse factor", &factor);
  }
  return 0;
}

namespace {

KtStatus make_default_material(State &s) {
  // Made once and kept for later scenes for as long as the pointer stays set.
  if (s.scene.default_material) return 0;
  KtMaterial *m = KiMaterialCreate();
  if (!m) return kFailed;
  // Made with the standard shaders; the module's own colour and diffuse factor.
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  _data grey = ki::data_none();
  grey.type = KI_TYPE_COLOUR;
  grey.value.colour = KtColour{0.7f, 0.7f, 0.7f};
  const _data factor = ki::data_float(0.7f);
  struct _KtShader *colour = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  struct _KtShader *reflectance = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  if (!colour || !reflectance) {
    KiMaterialDestroy(m);
    return kFailed;
  }
  KiShaderSetArg(colour, "colour", &grey);
  KiShaderSetArg(reflectance, "diffuse factor", &factor);
  // Stored last, so a half-made material never becomes the default.
  s.scene.default_material = m;
  return 0;
}

}  // namespace

/* ---- taking part ------------------------------------------------------------------------------------------------------ */

// True when the primitive takes no part; f gets the entity's creation flags.
bool ks_rp_sort_fastout(State &s, KtPrim *p, KtPrim *group, KtNat32 *f) {
  *f = 0;
  bool out = false;
  if (s.bounds_in_force) {
    KtFloat b[6];
    // A primitive whose bounds cannot be had is not excluded by the box.
    if (KiPrimitiveGetBounds(p, b) == 0) {
      // The bounds are in the primitive's own space, so they are moved by its transform before
      // they are compared with the box.
      if (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED)
        if (KtTransform t = KiPrimitiveGetTransform(p)) {
          KtFloat moved[6];
          if (KiTransformBounds(moved, b, t) == 0) std::copy(moved, moved + 6, b);
        }
      const KtFloat *box = s.bounds;
      bool beyond = false, inside = true;
      for (int k = 0; k < 3; ++k) {
        const KtFloat lo = b[2 * k], hi = b[2 * k + 1], blo = box[2 * k], bhi = box[2 * k + 1];
        // One separated axis puts the primitive outside, while being inside takes all three.
        // Against a box of 0 to 10, bounds of 11 to 12 are beyond, 8 to 12 cross it and get
        // kBoxTested, and 0 to 5 get it too because touching does not count as inside.
        beyond |= hi < blo || lo > bhi;
        inside &= lo > blo && hi < bhi;
      }
      if (beyond)
        out = true;
      else if (!inside)
        *f |= kBoxTested;
    }
  }
  const KtRadiosityRefinement *g = s.global_criteria;
  const KtRadiosityRefinement *c = KiPrimitiveGetRadiosityRefinement(p);
  // The group's criteria stand in just when the primitive has none at all; the two are not merged
  // setting by setting.
  if (!c && group) c = KiPrimitiveGetRadiosityRefinement(group);
  auto sets = [](const KtRadiosityRefinement *r, KtNat32 bit) { return r && (r->setbits & bit); };
  if (!c) {
    if (!g) return out;
    if (!out && sets(g, kSetReceive)) out = !(g->bits & kBitReceive);
    if (sets(g, kSetBounce) && !(g->bits & kBitBounce)) *f |= kNoBounce;
    return out;
  }
  if (!out) {
    // A receive setting of the primitive or its group hides the global one, whichever way it is
    // set.
    if (sets(c, kSetReceive))
      out = !(c->bits & kBitReceive);
    else
      out = sets(g, kSetReceive) && !(g->bits & kBitReceive);
  } else if (sets(c, kSetReceive) && (c->bits & kBitReceive)) {
    // An explicit request to receive brings back a primitive that lies outside the box; a global
    // request does not.
    out = false;
  }
  // Bounce follows the same order, first the nearer criteria and then the global ones, and leaves
  // the flag clear when neither sets it.
  const KtRadiosityRefinement *bounce = sets(c, kSetBounce) ? c : sets(g, kSetBounce) ? g : nullptr;
  if (bounce && !(bounce->bits & kBitBounce)) *f |= kNoBounce;
  return out;
}

KtStatus ks_rp_manage_visi_lists(State &s, KtPrim *p, KtPrim *group, KtPrim *ref, Lists &l) {
  const KtRadiosityRefinement *c = KiPrimitiveGetRadiosityRefinement(p);
  if (!c && group) c = KiPrimitiveGetRadiosityRefinement(group);
  const bool direct = criterion_on(c, s.global_criteria, kSetDirectOccluder, kBitDirectOccluder);
  const bool indirect = criterion_on(c, s.global_criteria, kSetIndirectOccluder, kBitIndirectOccluder);
  KtStatus st = 0;
  // The criteria come from p, but ref is what gets listed. A primitive that blocks no light still
  // goes on the nothing list, by which ks_rp_create_scene tells such a scene from an empty one.
  _pref *&list = direct && indirect ? l.all_light : direct ? l.direct_only : indirect ? l.indirect_only : l.nothing;
  list = append(list, ref, &st);
  return st;
}

/* ---- copying a primitive ------------------------------------------------------------------------------------------------ */

_pref *ks_rp_expand_prim(State &s, KtPrim *p) {
  KtContents *c = drop(unite(KiPrimitiveGetContents(p), kStandard));
  if (!c) return nullptr;
  const KtNat32 type = type_of(p);
  auto expand = [&](KtContents *with) -> _pref * {
    _pref *made = KiPrimitiveExpand(p, with, kExpandRender);
    if (!made) return nullptr;
    // Ring pointers name the last node, so the walk steps first and ends once it has handled the
    // node it started from.
    _pref *node = made;
    do {
      node = node->next;
      if (auto *q = static_cast<KtPrim *>(node->datum))
        KiPrimitiveSetFlags(q, KiPrimitiveGetFlags(q) & ~kExpandedLost);
    } while (node != made);
    // The expansions list holds the made primitives; the answer is a second ring.
    _pref *answer = KiPrimitiveReferenceCopy(made, 0);
    // The scene keeps the made primitives alive through this ring. The caller gets a ring of its
    // own and can destroy its nodes without losing the primitives.
    s.scene.expansions = KiPrimitiveReferenceAppend(s.scene.expansions, made);
    return answer;
  };
  if (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH) {
    // Geometry that is already polygonal and has no transform is used as it is, in a ring of one
    // node.
    if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED)) return KiPrimitiveReferenceCreate(p);
    if (!s.midpoints) c = unite(c, kNormal);
    return c ? expand(c) : nullptr;
  }
  // A surface: facetted with the faceter's view dependence off and every share mode.
  const bool faceter = KiModuleIsInitialised(kFacetModule, 0) == 0;
  _data view = ki::data_none(), share = ki::data_none();
  // These controls belong to the faceter and not to this module, so their values are saved here
  // and put back below. There must be no return in between, even when the expansion fails.
  if (faceter) {
    KiControlGet(kFacetViewDependent, &view);
    KiControlGet(kFacetShareMode, &share);
    _data off = ki::data_bool(0), all = ki::data_bits(kFacetShareAll);
    KiControlSet(kFacetViewDependent, &off);
    KiControlSet(kFacetShareMode, &all);
  }
  c = unite(c, kNormal);
  _pref *answer = c ? expand(c) : nullptr;
  if (faceter) {
    KiControlSet(kFacetViewDependent, &view);
    KiControlSet(kFacetShareMode, &share);
  }
  return answer;
}

KtStatus ks_rp_set_parent(KtPrim *p, KtPrim *parent) {
  if (!p) return kBad;
  // With no parent to set and no place for one in the contents, there is nothing to clear.
  if (!parent && KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PRIM_PROPERTY_PARENT) < 0) return 0;
  KtPrim *value = parent;
  const _data v = ki::data_ptr(&value);
  return KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_PARENT, &v);
}

namespace {

// The mesh primitive of an entity: a copy of the expanded primitive in the module's
// contents, with duplicated sides when it is two-sided and asked to be.
KtPrim *make_mesh(State &s, KtPrim *p, KtPrim *e) {
  KtContents *c = unite(unite(KiPrimitiveGetContents(e), kStandard), kRadiositySet);
  c = s.midpoints ? unite(c, kMidpointSet) : unite(c, kVertexSet);
  c = drop(c);
  if (!c) return nullptr;
  const KtRadiosityRefinement *own = KiPrimitiveGetRadiosityRefinement(p);
  // The primitive's own choice comes before the global one; the group's criteria are not asked
  // here.
  const KtRadiosityRefinement *from = own && (own->setbits & kSetDoubleSided) ? own : s.global_criteria;
  const bool double_sided = KiPrimitiveGetSidedness(e) && from && (from->setbits & kSetDoubleSided) &&
                            (from->bits & kBitDoubleSided);
  KtPrim *copy = nullptr;
  if (double_sided) {
    bool reset_normals = false;
    // In vertex mode a primitive without normals gets them added and reset from its geometry
    // before its sides are duplicated.
    if (!s.midpoints && KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL) < 0 && type_of(e) != KI_PRIM_TYPE_SURFACE) {
      c = unite(c, kNormal);
      reset_normals = true;
    }
    copy = c ? KiPrimitiveCopy(e, c) : nullptr;
    if (copy && reset_normals) {
      // The layout is shared by all meshes, so it has to be set for this copy before its vertices
      // are walked.
      ks_ra_prim_get_offset(copy);
      const Layout &l = ks_ra_model().layout;
      KtVert *first = l.verts >= 0 ? word<KtVert *>(copy->properties, l.verts) : nullptr;
      for (KtVert *v = first; v;) {
        KiVertexResetProperty(copy, v, KI_VERT_PROPERTY_NORMAL);
        v = word<KtVert *>(v, l.v_next);
        if (v == first) break;
      }
    }
    if (copy && KiPrimitiveDuplicateSides(copy) != 0) {
      KiPrimitiveDestroy(copy);
      copy = nullptr;
    }
  } else {
    copy = KiPrimitiveCopy(e, c);
  }
  // The generated flag is how ks_rp_discard_lists later tells these copies from the application's
  // own primitives in the solution list.
  if (copy) KiPrimitiveSetFlags(copy, (KiPrimitiveGetFlags(copy) & ~kLostFlags) | kMeshFlags);
  return copy;
}

// With a cursor the primitive is restored: its mesh is the next saved one.
KtStatus rp_sort_prim_in(State &s, KtPrim *p, Lists &l, RestoreCursor *restoring = nullptr) {
  if (!p) return kBad;
  if (restoring) ks_rp_restore_check_global(s);
  KtNat32 f = 0;
  KtStatus st = 0;
  // Null at the top level; inside containers it is the outermost one, which lends its criteria and
  // becomes the parent of the meshes.
  KtPrim *group = s.scene.group;
  // A primitive that takes no part is not meshed, but it can still block light and is handed to
  // renderers as it stands.
  if (ks_rp_sort_fastout(s, p, group, &f)) {
    st |= ks_rp_manage_visi_lists(s, p, group, p, l);
    l.solution = append(l.solution, p, &st);
    return st;
  }
  const KtNat32 type = type_of(p);
  if (type == KI_PRIM_TYPE_GROUP || type == KI_PRIM_TYPE_INSTANCE || type == KI_PRIM_TYPE_PROCEDURAL) {
    _pref *members = KiPrimitiveExpand(p, nullptr, kExpandRender);
    if (!members) return kFailed;
    // A nested container leaves the group alone, so its members still answer to the outermost one.
    const bool outermost = !s.scene.group;
    if (outermost) s.scene.group = p;
    _pref *node = members;
    do {
      node = node->next;
      auto *member = static_cast<KtPrim *>(node->datum);
      // Remembers where the entity list ended, so that those made from this member can be found
      // afterwards.
      Entity *before = l.last;
      st |= rp_sort_prim_in(s, member, l, restoring);
      if (KI_FAILED(st)) break;
      // The members of an instance or procedural are made by the expansion, so their entities are
      // credited to the container instead. In nested ones the credit moves outwards a level at a
      // time, as the inner container is itself a member of the outer.
      if (type != KI_PRIM_TYPE_GROUP)
        for (Entity *e = before ? before->next : l.first; e; e = e->next)
          if (e->source == member) e->source = p;
    } while (node != members);
    if (outermost) {
      s.scene.group = nullptr;
      // A group's expansion refers to primitives that exist anyway, so its nodes can go at once.
      // Those made for an instance or procedural are kept with the scene's expansions.
      if (type == KI_PRIM_TYPE_GROUP)
        KiPrimitiveReferenceDestroy(members, 0);
      else
        s.scene.expansions = KiPrimitiveReferenceAppend(s.scene.expansions, members);
    } else if (type == KI_PRIM_TYPE_GROUP) {
      KiPrimitiveReferenceDestroy(members, 0);
    } else {
      s.scene.expansions = KiPrimitiveReferenceAppend(s.scene.expansions, members);
    }
    return st;
  }
  if (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_SURFACE) {
    _pref *expanded = ks_rp_expand_prim(s, p);
    if (!expanded) return kFailed;
    KtPrim *e = nullptr;
    for (_pref *node = expanded->next;; node = node->next) {
      if (node->datum) {
        e = static_cast<KtPrim *>(node->datum);
        break;
      }
      if (node == expanded) break;
    }
    // The property's value is the address of the polygon pointer, hence the second look through it
    // for a first polygon.
    if (!e || KiContentsFindOffset(KiPrimitiveGetContents(e), KI_PRIM_PROPERTY_POLYS) < 0 ||
        ![&] {
          _data v = ki::data_none();
          return KiPrimitiveGetProperty(e, KI_PRIM_PROPERTY_POLYS, &v) == 0 && v.value.ptr &&
                 *static_cast<void **>(v.value.ptr);
        }()) {
      // Nothing to mesh.
      KiPrimitiveReferenceDestroy(expanded, 0);
      // Nothing to mesh is a warning and not a failure, so the rest of the scene is still built.
      ki::diagnostic(kWarning, kDiagNoMesh, kModule, static_cast<const void *>(p));
      if (!group) l.solution = append(l.solution, p, &st);
      return st;
    }
    // A restore needs the expanded primitive as well, but takes the saved mesh at the cursor in
    // place of a new copy.
    if (restoring) {
      st |= ks_rp_restore_mesh(s, p, e, f, group, *restoring, l);
      KiPrimitiveReferenceDestroy(expanded, 0);
      return st;
    }
    KtPrim *copy = make_mesh(s, p, e);
    if (!copy) {
      KiPrimitiveReferenceDestroy(expanded, 0);
      return kFailed;
    }
    // The copy's node of the solution list is had first: once its entity is made the
    // copy must reach the list, whose discard destroys the copies in it.
    _pref *listed = KiPrimitiveReferenceCreate(copy);
    if (!listed) {
      KiPrimitiveDestroy(copy);
      KiPrimitiveReferenceDestroy(expanded, 0);
      return kNoMemory;
    }
    // The parent link lets rp_related find this mesh later, when a light names the group as its
    // geometry.
    st |= ks_rp_set_parent(copy, group);
    // Until the entity exists, the copy, its node and the expanded ring are freed here by hand;
    // afterwards the copy and its node belong to the lists.
    Entity *entity = KI_FAILED(st) ? nullptr : ks_rp_create_entity(s, p, copy, f);
    if (!entity) {
      KiPrimitiveReferenceDestroy(listed, 0);
      KiPrimitiveDestroy(copy);
      KiPrimitiveReferenceDestroy(expanded, 0);
      return KI_FAILED(st) ? st : kFailed;
    }
    // The occluder is the expanded primitive, not the copy: the copy gets refined, while the
    // geometry that blocks light stays as it was.
    st |= ks_rp_manage_visi_lists(s, p, group, e, l);
    KiPrimitiveReferenceDestroy(expanded, 0);
    l.solution = KiPrimitiveReferenceAppend(l.solution, listed);
    if (l.last)
      l.last->next = entity;
    else
      l.first = entity;
    l.last = entity;
    return st;
  }
  ki::diagnostic(kWarning, kDiagRefused, kModule, static_cast<const void *>(p), type);
  if (!group) l.solution = append(l.solution, p, &st);
  return st;
}

// A source of the kind for the light: its shader and shadows, the light made ready,
// and the power the light gives out (a total, or per unit of area).
Source *light_source(struct _KtShader *shader, KtGenericLight *light, KtNat32 kind, KtStatus *st) {
  Source *src = ks_ra_create_source(kind);
  if (!src) {
    *st = kNoMemory;
    return nullptr;
  }
  ks_ra_set_source_arg(src, "shader", ki::data_ptr(shader));
  // The shader is reset and the light initialised before its shadow setting and power are read.
  KiShaderReset(shader);
  KiLightGenericLightInitialise(light);
  ks_ra_set_source_arg(src, "shadows", ki::data_bool(light->shadows ? 1 : 0));
  if (kind == kSourcePortal) {
    // A portal gets a fixed total of 1 and its shader is not asked for a power.
    light_data(src) = LightSourceData{kPowerTotal, 1.0f};
    return src;
  }
  KtColour power{0, 0, 0};
  KtBoolean per_area = 0;
  KiLightEvaluatePower(shader, &power, &per_area);
  // The three channels are added into one figure: 1, 2 and 3 give 6.
  light_data(src).power = power.r + power.g + power.b;
  light_data(src).flags = per_area ? kPowerPerArea : kPowerTotal;
  return src;
}

/* ---- area lights on scene geometry -------------------------------------------------------------------- */

// The entity's area before it is meshed: its polygons' "area" values are made from
// their vertices first, as a copy leaves them unset.
double unmeshed_area(Entity *e) {
  // Zero also stands for failure, and callers refuse an area that is not above zero.
  if (!e || !e->mesh) return 0.0;
  ks_ra_prim_get_offset(e->mesh);
  const Layout &l = ks_ra_model().layout;
  if (l.polys < 0 || l.p_next < 0) return 0.0;
  KtPolygon *first = word<KtPolygon *>(e->mesh->properties, l.polys);
  for (KtPolygon *p = first; p;) {
    if (KiPolygonResetProperty(e->mesh, p, KI_POLY_PROPERTY_AREA) != 0) return 0.0;
    p = word<KtPolygon *>(p, l.p_next);
    if (p == first) break;
  }
  return rp_enti_area(e);
}

// Adds the primitive at the end of the mesh primitive's ancestors, so that the
// light's own geometry is recognised as related to the light.
KtStatus augment_ancestors(KtPrim *mesh, KtPrim *prim) {
  if (!mesh || !prim) return kBad;
  KtBoolean is = 0;
  // A primitive that is already an ancestor is not added twice, so this can be called again for
  // the same mesh.
  if (KiPrimitiveIsAncestor(prim, mesh, &is) == 0 && is) return 0;
  _pref *list = KiPrimitiveGetAncestors(mesh, 1);
  _pref *node = KiGenericReferenceCreate(prim);
  if (!node) {
    if (list) KiGenericReferenceDestroy(list, nullptr);
    return kNoMemory;
  }
  // The ancestors form a ring, so the end is the node that leads back to the head; the new node
  // goes between the two.
  if (list) {
    _pref *last = list;
    while (last->next != list) last = last->next;
    last->next = node;
    node->next = list;
  } else {
    list = node;
  }
  const _data v = ki::data_ptr(&list);
  // The list is freed here if the mesh does not accept it.
  const KtStatus st = KiPrimitiveSetAncestors(mesh, &v, 1);
  if (st) KiGenericReferenceDestroy(list, nullptr);
  return st;
}

bool rp_related(KtPrim *mesh, KtPrim *light_prim) {
  _data v = ki::data_none();
  if (KiContentsFindOffset(KiPrimitiveGetContents(mesh), KI_PRIM_PROPERTY_PARENT) >= 0 &&
      KiPrimitiveGetProperty(mesh, KI_PRIM_PROPERTY_PARENT, &v) == 0 && v.value.ptr &&
      *static_cast<KtPrim **>(v.value.ptr) == light_prim)
    return true;
  KtBoolean is = 0;
  return KiPrimitiveIsAncestor(light_prim, mesh, &is) == 0 && is;
}

// The entity the light's primitive became, or null when it is not in the scene.
KtStatus rp_light_prim_info(KtPrim *light_prim, Entity **first, Entity **last) {
  *first = *last = nullptr;
  const KtNat32 type = type_of(light_prim);
  Entity *found = nullptr;
  if (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_SURFACE) {
    // The whole list is searched for an entity made directly from the primitive before ancestors
    // are looked at, so an exact match wins over a related one that comes earlier.
    for (Entity *e = entity_list(); e && !found; e = e->next)
      if (e->source == light_prim) found = e;
    for (Entity *e = entity_list(); e && !found; e = e->next) {
      KtBoolean is = 0;
      if (KiPrimitiveIsAncestor(light_prim, e->mesh, &is) == 0 && is) found = e;
    }
  } else if (type == KI_PRIM_TYPE_GROUP || type == KI_PRIM_TYPE_INSTANCE || type == KI_PRIM_TYPE_PROCEDURAL) {
    for (Entity *e = entity_list(); e && !found; e = e->next)
      if (rp_related(e->mesh, light_prim)) found = e;
  } else {
    return kFailed;
  }
  *first = *last = found;
  return 0;
}

// Attaches the entity to the area source: the entity emits what the light gives out
// per unit of its area; a negative area marks a further entity of the same source.
KtStatus rp_init_area_light(struct _KtShader *shader, Entity *e, Source *src, KtFloat a) {
  // Done for further entities too, so that every mesh of the light is known as related to its
  // geometry.
  if (const KtStatus st = augment_ancestors(e->mesh, e->source)) return st;
  e->source_record = src;
  ks_ra_set_source_arg(src, "geometry", ki::data_ptr(e));
  // A further entity needs no power of its own, as that was set with the first. The emitter flag
  // also makes ks_rp_refine_mesh leave it alone.
  if (a <= 0.0f) {
    e->flags |= kEntityEmitter;
    return 0;
  }
  area_data(src).area = a;
  KtGenericLight *light = KiLightAliasGetLight(shader);
  ks_ra_set_source_arg(src, "shadows", ki::data_bool(light && light->shadows ? 1 : 0));
  ks_ra_set_source_arg(src, "shader", ki::data_ptr(shader));
  KtColour power{0, 0, 0};
  KtBoolean per_area = 0;
  const KtStatus st = KiLightEvaluatePower(shader, &power, &per_area);
  if (KI_FAILED(st)) return st;
  // The source holds light per unit of area: a total of 12 over an area of 4 becomes 3. A power
  // already given per area is left as it is.
  if (!per_area) power.r /= a, power.g /= a, power.b /= a;
  _data unshot = ki::data_none();
  unshot.type = KI_TYPE_COLOUR;
  unshot.value.colour = power;
  ks_ra_set_source_arg(src, "unshot", unshot);
  return 0;
}

// A solution of an older version kept the emission of an area light in the colours
// of its entities: a restore takes it out again.
void rp_restored_emitter(Entity *e, Source *src) {
  if (!ks_rp_store().old_solution || !e->mesh) return;
  // Filled in by rp_init_area_light, which therefore has to run before this.
  const KtColour u = area_data(src).unshot;
  ks_ra_prim_get_offset(e->mesh);
  const Layout &l = ks_ra_model().layout;
  if (l.v_colour < 0 || l.verts < 0) return;
  KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    KtFloat *c = field<KtFloat>(v, l.v_colour);
    // Clamped at zero, so that taking the emission out cannot leave a negative colour.
    c[0] = std::max(0.0f, c[0] - u.r), c[1] = std::max(0.0f, c[1] - u.g), c[2] = std::max(0.0f, c[2] - u.b);
    v = word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
}

// The source kind an area light's emission mode asks for: plain, goniometric or sky.
KtStatus area_source_kind(KtGenericLight *light, KtNat32 *kind) {
  using GetArg = KtStatus (*)(KtAreaRenderData *, KtNat32, _data *);
  // The type data is reached through a callback the lighting module registers; without it the
  // light is refused.
  auto get = reinterpret_cast<GetArg>(KiCallBackGet(KI_CB_LIGHT_AREA_RENDER_DATA_GET_ARG));
  _data v = ki::data_none();
  if (!get || !light->render_data ||
      get(static_cast<KtAreaRenderData *>(light->render_data), KI_AREA_ARG_TYPE_DATA, &v) != 0 || !v.value.ptr)
    return kBad;
  switch (static_cast<const KtAreaTypeData *>(v.value.ptr)->kind) {
    case KI_AREA_TYPE_PLAIN: *kind = kSourceArea; return 0;
    case KI_AREA_TYPE_GONIOMETRIC: *kind = kSourceArea4; return 0;
    case KI_AREA_TYPE_SKY: *kind = kSourceArea5; return 0;
    default: return kBad;
  }
}

// Makes the area light's sources from the entities of its primitive; when the
// primitive is not in the scene its geometry is sorted in here on its own, so that
// it emits but neither blocks light nor is handed out with the solution.
KtStatus rp_associate_area_light(State &s, struct _KtShader *shader, KtPrim *light_prim, KtNat32 kind,
                                 Source **made, RestoreCursor *restoring) {
  *made = nullptr;
  Entity *first = nullptr, *last = nullptr;
  if (const KtStatus st = rp_light_prim_info(light_prim, &first, &last)) return st;
  auto new_source = [&](Source **out) -> KtStatus {
    *out = ks_ra_create_source(kind);
    return *out ? 0 : kNoMemory;
  };
  if (first) {
    // A restored mesh keeps the areas of its elements.
    KtFloat a = KtFloat(restoring ? rp_enti_area(first) : unmeshed_area(first));
    // The area divides the light's power later on, so zero is refused here.
    if (!(a > 0.0f)) return kFailed;
    // Converts the area in place; the source is given the converted value.
    KiUnitsSquareScale(&a);
    Source *src = nullptr;
    if (const KtStatus st = new_source(&src)) return st;
    if (const KtStatus st = rp_init_area_light(shader, first, src, a)) {
      ks_ra_delete_source(src);
      return st;
    }
    if (restoring) rp_restored_emitter(first, src);
    *made = src;
    return 0;
  }
  Lists own;
  KtPrim *group = s.scene.group;
  // The light's geometry is sorted as if at the top level, so no group lends it criteria or
  // becomes its parent; the old group is put back whatever the result.
  s.scene.group = nullptr;
  KtStatus st = rp_sort_prim_in(s, light_prim, own, restoring);
  s.scene.group = group;
  auto drop_lists = [&] {
    for (_pref *list : {own.direct_only, own.all_light, own.indirect_only, own.nothing, own.solution})
      if (list) KiPrimitiveReferenceDestroy(list, 0);
  };
  auto drop_entities = [&] {
    for (Entity *e = own.first; e;) {
      Entity *next = e->next;
      // Taken before the entity is freed, as the mesh is destroyed after it.
      KtPrim *mesh = e->mesh;
      ks_rp_deallocate_entity(s, e);
      if (mesh) KiPrimitiveDestroy(mesh);
      e = next;
    }
  };
  if (KI_FAILED(st) || !own.first) {
    drop_entities();
    drop_lists();
    // Geometry that gives no entity is not an error: the source stays null, and
    // ks_rp_light_to_source makes a general one instead.
    return KI_FAILED(st) ? st : 0;
  }
  double total = 0.0;
  for (Entity *e = own.first; e; e = e->next) total += restoring ? rp_enti_area(e) : unmeshed_area(e);
  KtFloat a = KtFloat(total);
  Source *src = nullptr;
  if (!(a > 0.0f))
    st = kFailed;
  else {
    KiUnitsSquareScale(&a);
    st = new_source(&src);
  }
  for (Entity *e = own.first; e && !KI_FAILED(st); e = e->next) {
    // The first entity carries the area of them all and sets the power. The rest are passed it
    // negated, which marks them as further ones: pieces of 2 and 3 are passed as 5 and -5.
    st = rp_init_area_light(shader, e, src, e == own.first ? a : -a);
    if (!KI_FAILED(st) && restoring) rp_restored_emitter(e, src);
  }
  if (KI_FAILED(st)) {
    if (src) ks_ra_delete_source(src);
    drop_entities();
    drop_lists();
    return st;
  }
  // The light's own meshes are the module's: they go with the expansions.
  for (Entity *e = own.first; e; e = e->next)
    if (e->mesh) s.scene.expansions = append(s.scene.expansions, e->mesh, &st);
  // Joined to the end of the scene's entity list, which must already be installed.
  Entity **end = &entity_list();
  while (*end) end = &(*end)->next;
  *end = own.first;
  drop_lists();
  *made = src;
  return st;
}

// A portal lets the light in through a primitive of the scene: the entities made from
// that primitive take it among their mesh's ancestors. A portal whose primitive made
// no entity lets nothing in.
KtStatus rp_attach_portal(struct _KtShader *shader) {
  void *prim = nullptr;
  Entity *first = nullptr, *last = nullptr;
  if (KiLightGetPrimitive(shader, &prim) != 0 || !prim ||
      rp_light_prim_info(static_cast<KtPrim *>(prim), &first, &last) != 0 || !first) {
    // The caller deletes the portal's source on this status, so the portal sends in no light.
    ki::diagnostic(kWarning, kDiagPortalOutside, kModule, "portal primitive must appear on active primitive list");
    return kPortalOutside;
  }
  for (Entity *e = first; e; e = e->next) {
    if (const KtStatus st = augment_ancestors(e->mesh, static_cast<KtPrim *>(prim))) return st;
    if (e == last) break;
  }
  return 0;
}

}  // namespace

KtStatus ks_rp_default_material(State &s) { return make_default_material(s); }

// Hands the lists over to the scene without freeing what the scene held, so an old scene must be
// deleted first. The nothing list has served its purpose by now and its nodes are freed. The Lists
// must not be discarded afterwards, as it still points at what the scene now owns.
void ks_rp_install_lists(State &s, Lists &l) {
  entity_list() = l.first;
  s.scene.direct_only = l.direct_only;
  s.scene.all_light = l.all_light;
  s.scene.indirect_only = l.indirect_only;
  s.scene.solution = l.solution;
  s.scene.exists = true;
  if (l.nothing) KiPrimitiveReferenceDestroy(l.nothing, 0);
}

void ks_rp_discard_lists(State &s, Lists &l) {
  for (_pref *list : {l.direct_only, l.all_light, l.indirect_only, l.nothing})
    if (list) KiPrimitiveReferenceDestroy(list, 0);
  // The entities go before their meshes, which freeing them reads.
  for (Entity *e = l.first; e;) {
    Entity *next = e->next;
    ks_rp_deallocate_entity(s, e);
    e = next;
  }
  if (l.solution) {
    _pref *n = l.solution;
    do {
      n = n->next;
      // The list mixes the module's copies with the application's own primitives; the flag picks
      // out the copies, which alone are destroyed.
      auto *prim = static_cast<KtPrim *>(n->datum);
      if (prim && (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RP_GENERATED)) KiPrimitiveDestroy(prim);
    } while (n != l.solution);
    KiPrimitiveReferenceDestroy(l.solution, 0);
  }
  l = Lists{};
}

KtStatus ks_rp_restore_enti(State &s, KtPrim *p, RestoreCursor &cursor, Lists &l) {
  return rp_sort_prim_in(s, p, l, &cursor);
}

// The lights of the light list become the primary sources, in ring order; an "eye"
// light cannot shoot.
KtStatus ks_rp_light_to_source(State &s, RestoreCursor *restoring) {
  // From here on each way out has to call KiLightShadingTerminate, early returns included.
  KtStatus st = KiLightShadingInitialise(7, nullptr);
  if (KI_FAILED(st)) return st;
  st = 0;
  bool made = false;
  if (KtShaderReference ring = KiLightListGet()) {
    KtShaderReference node = ring;
    do {
      // Stepping at the top lets the continue statements below skip a light and still move on,
      // since they go straight to the loop's test.
      node = node->next;
      auto *shader = static_cast<struct _KtShader *>(node->datum);
      KtNat32 class_id = 0, count = 0;
      const char *name = nullptr;
      const char **names = nullptr;
      if (!shader || KiShaderEnquire(shader, &class_id, &name, &count, &names) != 0) continue;
      KtGenericLight *light = KiLightAliasGetLight(shader);
      if (!light) continue;
      Source *src = nullptr;
      KtStatus r = 0;
      if (light->kind == KI_LIGHT_KIND_POSITIONAL) {
        if (name && std::strcmp(name, "eye") == 0) {
          ki::diagnostic(kWarning, kDiagNoLight, kModule, name);
          continue;
        }
        const bool portal = name && std::strcmp(name, "portal") == 0;
        src = light_source(shader, light, portal ? kSourcePortal : kSourcePoint, &r);
        // A portal without an entity loses its source; whether its status also ends the walk is
        // left to the KI_FAILED test below.
        if (src && portal && (r = rp_attach_portal(shader)) != 0) {
          ks_ra_delete_source(src);
          src = nullptr;
        }
      } else if (light->kind == KI_LIGHT_KIND_EXTENDED && light->family == KI_LIGHT_FAMILY_AREA) {
        // An area light shoots from the entities of its own geometry.
        void *prim = nullptr;
        KtNat32 kind = 0;
        // An area light without a primitive or with an unknown type ends the whole walk, whereas
        // lights of an unknown kind are skipped with a warning.
        if (KiLightGetPrimitive(shader, &prim) != 0 || !prim || (r = area_source_kind(light, &kind)) != 0) {
          KiLightShadingTerminate();
          return kBad;
        }
        r = rp_associate_area_light(s, shader, static_cast<KtPrim *>(prim), kind, &src, restoring);
        // No source and no failure means that the geometry made no entity, so the light is sampled
        // like other extended lights.
        if (!KI_FAILED(r) && !src) src = light_source(shader, light, kSourceGeneral, &r);
      } else if (light->kind == KI_LIGHT_KIND_EXTENDED) {
        // Extended lights are sampled as rings of light samples.
        src = light_source(shader, light, kSourceGeneral, &r);
      } else {
        ki::diagnostic(kWarning, kDiagNoLight, kModule, name);
        continue;
      }
      if (KI_FAILED(r)) {
        KiLightShadingTerminate();
        return r;
      }
      if (src) {
        if (const KtStatus b = ks_rp_build_src_list(src)) {
          KiLightShadingTerminate();
          return b;
        }
        made = true;
      }
    } while (node != ring);
  }
  KiLightShadingTerminate();
  // One source is enough for success; a scene without any is reported as a warning.
  if (made) return 0;
  ki::diagnostic(kWarning, kDiagNoSources, kModule);
  return kNoSourcesStatus;
}

KtStatus ks_rp_create_scene(State &s) {
  _pref *input = KiPrimitiveListGet();
  if (!input) return kBad;
  KtStatus st = ks_ra_reset_surfaces(s, KI_PROCESS_RADIOS_RESET);
  // The old scene goes before the new one is built, so a failure further down does not bring it
  // back.
  st |= ks_rp_delete_scene(s, true);
  if (KI_FAILED(st)) return st;
  if (const KtStatus m = make_default_material(s)) return m;
  // Light shaders are reset before any primitive is sorted, and one that fails ends the build
  // while there is still nothing to discard.
  if (KtShaderReference ring = KiLightListGet()) {
    KtShaderReference node = ring;
    do {
      node = node->next;
      if (node->datum) {
        const KtStatus r = KiShaderReset(static_cast<struct _KtShader *>(node->datum));
        if (KI_FAILED(r)) return r;
      }
    } while (node != ring);
  }
  // Held locally until the whole list has been sorted, so a failure can throw everything away
  // without touching the scene's lists.
  Lists l;
  s.scene.group = nullptr;
  _pref *node = input;
  do {
    node = node->next;
    st = rp_sort_prim_in(s, static_cast<KtPrim *>(node->datum), l);
    if (KI_FAILED(st)) break;
  } while (node != input);
  auto discard = [&] { ks_rp_discard_lists(s, l); };
  if (KI_FAILED(st)) {
    discard();
    return st;
  }
  // No primitive reached any occluder list, not even the one for those that block nothing, so
  // there is no scene to make.
  if (!l.direct_only && !l.all_light && !l.indirect_only && !l.nothing) {
    discard();
    return kBad;
  }
  // Installed before the lights are read, because they search the entity list and may add to it.
  ks_rp_install_lists(s, l);
  return st | ks_rp_light_to_source(s, nullptr);
}

}  // namespace rp
