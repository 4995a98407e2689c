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

// For the length of an expansion: a primitive with its own transform lends it to the
// module's expansion primitive and goes without it, and the faceter does not refine
// by the view. Both come back when the object goes.
class ExpansionSetting {
 public:
  ExpansionSetting(KtPrim *p, const Vars &v) : prim_(p), stand_in_(v.expansion_primitive) {
    if (stand_in_ && (p->flags & KI_PRIM_FLAG_TRANSFORMED)) {
      KiPrimitiveSetTransform(stand_in_, KiPrimitiveGetTransform(p));
      p->flags &= ~KI_PRIM_FLAG_TRANSFORMED;
      lent_ = true;
    }
    if (v.faceter_available && !KiControlGet(kCtlFacetViewDependent, &saved_)) {
      _data off = ki::data_bool(0);
      faceter_set_ = !KiControlSet(kCtlFacetViewDependent, &off);
    }
  }
  ~ExpansionSetting() {
    if (faceter_set_) KiControlSet(kCtlFacetViewDependent, &saved_);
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
  bool lent_ = false;
  bool faceter_set_ = false;
  _data saved_ = ki::data_none();
};

// The first primitive of the expansion; the rest go with their primitives.
KtPrim *first_of_expansion(KtPrim *p, KtContents *contents) {
  const ExpansionSetting setting(p, *vars());
  _pref *list = KiPrimitiveExpand(p, contents, kExpandFlags);
  if (!list) return nullptr;
  _pref *node = nullptr;
  list = KiPrimitiveReferenceRemove(list, &node);
  KtPrim *first = node ? KiPrimitiveReferenceGetPrim(node) : nullptr;
  if (node) KiPrimitiveReferenceDestroy(node, false);
  if (list) KiPrimitiveReferenceDestroy(list, true);
  return first;
}

}  // namespace

KtStatus KcOpenGLPrim::ExpandPrim(KtNat32 expansion_flags) {
  DestroyWorkingPrim();
  const Vars *v = vars();
  if (!v || !source) return kNoRecord;
  PrimProps *record = props_of(source);
  const Settings &s = v->settings;
  const KtNat32 type = source->flags & KI_PRIM_TYPE_MASK;
  KtStatus status = 0;
  // The class draws such a primitive itself: there is no mesh to make or count.
  const bool class_draws = record && record->procedural_class;
  if (class_draws) {
    working = source;
    working_type = source->flags & KI_PRIM_TYPE_MASK;
  } else {
    const bool lines = type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET;
    const bool polygonal = type >= KI_PRIM_TYPE_POLYGON && type <= KI_PRIM_TYPE_MESH_2;
    const bool composite = type == KI_PRIM_TYPE_GROUP || type == KI_PRIM_TYPE_INSTANCE || type == KI_PRIM_TYPE_PROCEDURAL;
    if ((lines && (s.primitive_options & kDrawPolyLines)) || polygonal || composite) {
      working = s.copy_primitives && s.draw_style != kDrawEdges ? KiPrimitiveCopy(source, nullptr) : source;
      if (composite) status |= kComposite;
    } else {
      working = first_of_expansion(source, expansion_contents(source, expansion_flags));
    }
  }
  if (working && !class_draws) {
    working_type = working->flags & KI_PRIM_TYPE_MASK;
    const bool lines = working_type == KI_PRIM_TYPE_POLY_LINE || working_type == KI_PRIM_TYPE_POLY_LINE_SET;
    if (lines) {
      status |= CountPolyLineVertices();
    } else {
      if (s.draw_style != kDrawEdges && !(source->flags & KI_PRIM_FLAG_RP_GENERATED)) {
        status |= KiPrimitiveTriangulate(working, KI_TRIANGULATE_POLYGON_COUNT);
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
