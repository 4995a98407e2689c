// The working mesh of a primitive object: the primitive itself, a private copy, or
// the first primitive of its expansion into polygons, triangulated and turned into
// triangle strips where GL gains by it, then counted.

#include <GL/gl.h>


#include "gl_internal.h"
#include "gl_prim_objects.h"
#include "ki_geom_entities.h"
#include "ki_geom_expand.h"
#include "ki_support.hpp"
#include "kigeops.h"
#include "kixform.h"

namespace kiopengl {
namespace {

constexpr KtStatus kNoRecord = 2;
constexpr KtStatus kComposite = 0x20000102u;
constexpr KtNat32 kExpandFlags = 14;
constexpr KtNat32 kDrawEdges = 4, kPlainCacheMode = 2;
constexpr KtBitfield kDrawPolyLines = 0x1;
// Expansion flags that ask for curvatures.
constexpr KtNat32 kExpandGaussian = 0x100, kExpandMean = 0x200, kExpandAbsolute = 0x400;

bool has(KtContents *c, KtNat32 code) { return c && KiContentsFindOffset(c, code) >= 0; }

// What the expansion of the primitive carries: the mesh, its material, and the
// vertex data the source has or the expansion flags ask for.
KtContents *expansion_contents(KtPrim *p, KtNat32 expansion_flags) {
  KtNat32 codes[16] = {KI_PRIM_PROPERTY_POLYS, KI_PRIM_PROPERTY_VERTS, KI_POLY_PROPERTY_VREFS,
                       KI_POLY_PROPERTY_NEXT,  KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL,
                       KI_VERT_PROPERTY_NEXT,  KI_PRIM_PROPERTY_MATERIAL};
  KtNat32 n = 8;
  for (KtNat32 code : {KI_VERT_PROPERTY_COLOUR, KI_VERT_PROPERTY_TEXCOORDS})
    if (has(p->contents, code)) codes[n++] = code;
  if ((p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE)
    for (KtNat32 code : {KI_VERT_PROPERTY_PARAMETRICCOORDS, KI_VERT_PROPERTY_PARAMETRICCHANGE,
                         KI_VERT_PROPERTY_PARAMETRICDERIVS})
      codes[n++] = code;
  if (expansion_flags & kExpandGaussian) codes[n++] = KI_VERT_PROPERTY_GAUSSIAN_CURVATURE;
  if (expansion_flags & kExpandMean) codes[n++] = KI_VERT_PROPERTY_MEAN_CURVATURE;
  if (expansion_flags & kExpandAbsolute) codes[n++] = KI_VERT_PROPERTY_ABSOLUTE_CURVATURE;
  return KiContentsMatch(n, codes);
}

constexpr KtNat32 kCtlFacetViewDependent = 0xD0002u;

typedef struct _KtFacetRefinement *(*KtGetRefinement)(KtPrim *);
typedef KtStatus (*KtSetRefinement)(KtPrim *, struct _KtFacetRefinement *);

// For the length of an expansion: a primitive with its own transform lends it to the
// module's expansion primitive and goes without it, the faceter does not refine by
// the view, and (when asked) the primitive's facet refinement moves to the expansion
// primitive too. Everything comes back when the object goes.
class ExpansionSetting {
 public:
  ExpansionSetting(KtPrim *p, const Vars &v, bool lend, bool move_refinement)
      : prim_(p), stand_in_(v.expansion_primitive), faceter_(v.faceter) {
    if (lend && stand_in_ && (p->flags & KI_PRIM_FLAG_TRANSFORMED)) {
      KiPrimitiveSetTransform(stand_in_, KiPrimitiveGetTransform(p));
      p->flags &= ~KI_PRIM_FLAG_TRANSFORMED;
      lent_ = true;
    }
    if (!v.faceter_available) return;
    if (move_refinement && stand_in_ && faceter_.primitive_get && faceter_.primitive_set) {
      refinement_ = reinterpret_cast<KtGetRefinement>(faceter_.primitive_get)(p);
      // The expansion primitive holds it first, so that it outlives being taken off.
      if (refinement_ && reinterpret_cast<KtSetRefinement>(faceter_.primitive_set)(stand_in_, refinement_) == 0)
        reinterpret_cast<KtSetRefinement>(faceter_.primitive_set)(p, nullptr);
      else
        refinement_ = nullptr;
    }
    if (!KiControlGet(kCtlFacetViewDependent, &saved_)) {
      _data off = ki::data_bool(0);
      faceter_set_ = !KiControlSet(kCtlFacetViewDependent, &off);
    }
  }
  ~ExpansionSetting() {
    if (faceter_set_) KiControlSet(kCtlFacetViewDependent, &saved_);
    if (refinement_) {
      reinterpret_cast<KtSetRefinement>(faceter_.primitive_set)(prim_, refinement_);
      reinterpret_cast<KtSetRefinement>(faceter_.primitive_set)(stand_in_, nullptr);
    }
    if (lent_) {
      prim_->flags |= KI_PRIM_FLAG_TRANSFORMED;
      KiPrimitiveSetTransform(stand_in_, nullptr);
    }
  }
  ExpansionSetting(const ExpansionSetting &) = delete;
  ExpansionSetting &operator=(const ExpansionSetting &) = delete;

 private:
  KtPrim *prim_;
  KtPrim *stand_in_;
  const FaceterCalls &faceter_;
  bool lent_ = false;
  bool faceter_set_ = false;
  struct _KtFacetRefinement *refinement_ = nullptr;
  _data saved_ = ki::data_none();
};

// The first primitive of the expansion; the rest go with their primitives. A
// primitive expanded in place of another (a wrapper's child) comes out where it is
// in the scene, its transform applied.
KtPrim *first_of_expansion(KtPrim *p, KtContents *contents, bool lend) {
  const ExpansionSetting setting(p, *vars(), lend, true);
  _pref *list = KiPrimitiveExpand(p, contents, kExpandFlags);
  if (!list) return nullptr;
  _pref *node = nullptr;
  list = KiPrimitiveReferenceRemove(list, &node);
  KtPrim *first = node ? KiPrimitiveReferenceGetPrim(node) : nullptr;
  if (node) KiPrimitiveReferenceDestroy(node, false);
  if (list) KiPrimitiveReferenceDestroy(list, true);
  return first;
}

bool is_lines(KtNat32 type) { return type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET; }
bool is_polygonal(KtNat32 type) { return type >= KI_PRIM_TYPE_POLYGON && type <= KI_PRIM_TYPE_MESH_2; }

// The one child a wrapper's record holds, or null.
KtPrim *wrapped_child(const PrimProps *r) {
  return r && (r->expansion_state & kWrapper) && r->expansion ? KiPrimitiveReferenceGetPrim(r->expansion) : nullptr;
}

// Polygons are triangulated and stripped by the geometry operators; without them they
// are drawn as they are, as GL polygons, and the user is told once.
constexpr KtNat32 kDiagNoTriangulation = 1467;
constexpr KtStatus kNoTriangulation = KI_STATUS_WARNING;

bool can_triangulate(Vars &v) {
  if (!(KiModuleIsInitialised(KI_MODULE_GEOPS, 0) & KI_STATUS_FAIL)) return true;
  if (!v.told_untriangulated) ki::diagnostic(kNoTriangulation, kDiagNoTriangulation, kModule);
  v.told_untriangulated = true;
  return false;
}

constexpr KtNat32 kProceduralExpandFlags = 10;

}  // namespace

KtStatus release_expansion(PrimProps &r) {
  // Children kept from the contraction go with it now.
  if (_pref *kept = r.procedural_children) {
    _pref *node = kept;
    do {
      node = node->next;
      if (KtPrim *child = KiPrimitiveReferenceGetPrim(node)) child->flags |= KI_PRIM_FLAG_TEMPORARY;
    } while (node != kept);
    KiPrimitiveReferenceDestroy(kept, false);
  }
  r.procedural_children = nullptr;
  const KtStatus s = r.expansion ? KiPrimitiveReferenceContract(r.expansion) : 0;
  r.expansion = nullptr;
  r.expansion_count = 0;
  r.expansion_state &= ~kExpanded;
  return s;
}

KtStatus prim_expand(KtPrim *prim) {
  const Vars *v = vars();
  PrimProps *r = props_of(prim);
  if (!v || !r) return kNoRecord;
  const auto interrupted = [r] {
    if (!check_interrupt()) return KtStatus{0};
    release_expansion(*r);
    return kInterrupted;
  };
  if ((r->expansion_state & kExpanded) || r->procedural_class) return interrupted();
  const KtNat32 type = prim->flags & KI_PRIM_TYPE_MASK;
  if ((is_lines(type) && (v->settings.primitive_options & kDrawPolyLines)) || is_polygonal(type)) {
    if (const KtStatus s = interrupted()) return s;
    r->expansion_state |= kExpanded;
    return 0;
  }
  const KtNat32 level =
      type == KI_PRIM_TYPE_PROCEDURAL && (prim->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL) ? kProceduralExpandFlags
                                                                                        : kExpandFlags;
  {
    const ExpansionSetting setting(prim, *v, true, false);
    r->expansion = KiPrimitiveExpand(prim, expansion_contents(prim, 0), level);
  }
  if (const KtStatus s = interrupted()) return s;
  r->expansion_state |= kExpanded;
  return 0;
}

KtStatus KcOpenGLPrim::ExpandPrim(KtNat32 expansion_flags) {
  DestroyWorkingPrim();
  Vars *v = vars();
  if (!v || !source) return kNoRecord;
  PrimProps *record = props_of(source);
  const Settings &s = v->settings;
  KtStatus status = 0;
  // The class draws such a primitive itself: there is no mesh to make or count.
  const bool class_draws = record && record->procedural_class;
  if (class_draws) {
    working = source;
    working_type = source->flags & KI_PRIM_TYPE_MASK;
  } else if (KtPrim *child = wrapped_child(record)) {
    // A wrapper draws its child where it is in the scene: the child itself when it
    // needs no transform, else its expansion. The child stays its expansion's.
    const KtNat32 type = child->flags & KI_PRIM_TYPE_MASK;
    if (((is_lines(type) && (s.primitive_options & kDrawPolyLines)) || is_polygonal(type)) &&
        !(child->flags & KI_PRIM_FLAG_TRANSFORMED))
      working = borrowed = child;
    else
      working = first_of_expansion(child, expansion_contents(child, expansion_flags), false);
    const KtBitfield carried = record->vertex_data;
    flags |= (carried & kCarriesNormals ? kObjNormals : 0) | (carried & kCarriesTexCoords ? kObjTexCoords : 0) |
             (carried & kCarriesColours ? kObjColours : 0) | kObjWorld;
  } else {
    const KtNat32 type = source->flags & KI_PRIM_TYPE_MASK;
    const bool composite = type == KI_PRIM_TYPE_GROUP || type == KI_PRIM_TYPE_INSTANCE || type == KI_PRIM_TYPE_PROCEDURAL;
    if ((is_lines(type) && (s.primitive_options & kDrawPolyLines)) || is_polygonal(type) || composite) {
      working = s.copy_primitives && s.draw_style != kDrawEdges ? KiPrimitiveCopy(source, nullptr) : source;
      if (composite) status |= kComposite;
    } else {
      working = first_of_expansion(source, expansion_contents(source, expansion_flags), true);
    }
  }
  if (working && !class_draws) {
    working_type = working->flags & KI_PRIM_TYPE_MASK;
    if (is_lines(working_type)) {
      status |= CountPolyLineVertices();
    } else {
      if (s.draw_style != kDrawEdges && !(source->flags & KI_PRIM_FLAG_RP_GENERATED) && can_triangulate(*v)) {
        status |= KiPrimitiveTriangulate(working, KI_TRIANGULATE_NONE);
        if (!status && s.lighting_cache_mode != kPlainCacheMode && has(working->contents, KI_VERT_PROPERTY_NORMAL))
          status |= KiPrimitiveTriMesh(working);
      }
      status |= CountMeshVertices();
    }
  }
  if (status) {
    invalid |= kInvalidExpand;
  } else {
    if (record && !(source->flags & KI_PRIM_FLAG_TRANSFORMED) && !(record->flags & kPropsTransformSet)) {
      KtTransform t = KiPrimitiveGetTransform(source);
      if (t && KiTransformGetType(t) != 0) {
        KtTransform inverse = KiTransformCopy(t);
        if (inverse && KiTransformInvert(inverse) == 0 && KiTransformGetType(inverse) != 0) {
          record->expansion_transform = inverse;
          record->flags |= kPropsTransformSet;
        } else if (inverse) {
          KiTransformDestroy(inverse);
        }
      }
    }
    RecordSettings();
    invalid &= ~kInvalidExpand;
  }
  if (check_interrupt()) status |= kInterrupted;
  return status;
}

}  // namespace kiopengl
