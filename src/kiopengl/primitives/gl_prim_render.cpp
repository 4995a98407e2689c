// Drawing a primitive object for every pass of its material: the working mesh made
// again when stale, the pass's GL state around it, and its arrays drawn directly,
// from a display list or from the object's own cache, whichever the settings allow.

#include <GL/gl.h>

#include <cstring>
#include <new>

#include "gl_internal.h"
#include "gl_extension_table.h"
#include "gl_lighting.h"
#include "gl_material.h"
#include "gl_prim_objects.h"
#include "gl_reflection.h"
#include "gl_texspace.h"
#include "ki_support.hpp"
#include "kiopengl.h"
#include "kiogldrv.h"

namespace kiopengl {
namespace {

constexpr KtStatus kBad = 2, kNoMemory = 6;
// Render flags: drawn with a borrowed material, a borrowed texture space, for an instance.
constexpr KtBitfield kBorrowedMaterial = 0x1, kBorrowedSpace = 0x2, kForInstance = 0x4;
constexpr KtBitfield kTexSpaceAutomatic = 0x10;
// Flags a pass is asked for, from what the primitive carries.
constexpr KtBitfield kRequestedAlways = 0x1, kRequestedColours = 0x2, kRequestedTexCoords = 0x4,
                     kRequestedReplace = 0x8, kRequestedIllumination = 0x10,
                     kRequestedSidedness = 0x80000000u;
constexpr KtBitfield kRequestedMirrorFront = 0x8000;
enum Caching { kImmediate = 0, kDisplayList = 1, kPersistent = 2 };
constexpr KtBitfield kRenderObjectScale = 0x80000000u;
constexpr KtBitfield kStippleLines = 0x1, kStippleOutlines = 0x2;
constexpr KtNat32 kCtlVertexOrientation = 0x20008u;

bool geometry_orientation() {
  _data on = ki::data_none();
  return !KiControlGet(kCtlVertexOrientation, &on) && on.value.boolean;
}

void texture_unit(KtNat32 unit) {
  if (multitexture()) KS_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

// The texture matrix of a unit scaled by the object's scale, or made the identity.
void scale_texture_matrix(KtNat32 unit, const KtFloat *scale) {
  if (unit > 0 && !multitexture()) return;
  texture_unit(unit);
  glMatrixMode(GL_TEXTURE);
  glScalef(scale[0], scale[1], scale[2]);
  glMatrixMode(GL_MODELVIEW);
  texture_unit(0);
}
void reset_texture_matrix(KtNat32 unit) {
  texture_unit(unit);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

// The module's cache of everything drawn immediately; marked all dirty before each use.
KcDataCache *scratch_cache() {
  const Vars *v = vars();
  return v ? v->data_cache : nullptr;
}

KtBitfield needed_mask(KtBitfield object_flags, KtBitfield pass) {
  KtBitfield m = (object_flags & (kObjIlluminationReplaces | kObjIlluminationAdds))
                     ? kDirtyPositions | kDirtyNormals | kDirtyIllumination | kDirtyFinal
                     : kDirtyPositions | kDirtyNormals;
  if (pass & (kPassPrimTexCoords | kPassCpuTexCoords)) m |= kDirtyTexCoords;
  if (pass & (kPassDerivsA | kPassDerivsB)) m |= kDirtyDPds | kDirtyDPdt;
  if (pass & kPassCpuLighting) m |= kDirtyLightA | kDirtyLightB | kDirtyLightC | kDirtyFinal;
  if (pass & (kPassPrimColours | kPassEvalColours)) m |= kDirtyColours;
  return m;
}

}  // namespace

KtStatus KcOpenGLPrim::DrawCached(int caching, KtBitfield needed, _KtOpenGLProcRenContext *context, KtBitfield pass) {
  KtStatus status = 0;
  if (caching == kPersistent) {
    DropDisplayList();
    if (!cache && !(cache = new (std::nothrow) KcDataCache)) return kNoMemory;
    if (needed & cache->dirty) status = RenderMesh(context, pass, cache);
    return status ? status : cache->ExportData(vertex_count, strip_count, pass);
  }
  KcDataCache *scratch = scratch_cache();
  if (!scratch) return kNoMemory;
  if (caching == kDisplayList) {
    DropCache();
    const Vars *v = vars();
    if (display_list && !(display_list->dirty & needed) && v && display_list->context_id == v->current_context_id &&
        ((display_list->dirty & kDirtyColours) || (pass & (kPassPrimColours | kPassEvalColours))))
      return display_list->Execute();
    DropDisplayList();
    display_list = new (std::nothrow) KcDisplayList;
    if (!display_list) return kBad;
    status = display_list->BeginCompile(GL_COMPILE_AND_EXECUTE);
    scratch->dirty = kDirtyAll;
    status |= RenderMesh(context, pass, scratch);
    display_list->dirty = scratch->dirty;
    if (!status) status = scratch->ExportData(vertex_count, strip_count, pass);
    display_list->EndCompile();
    return status;
  }
  scratch->dirty = kDirtyAll;
  status = RenderMesh(context, pass, scratch);
  return status ? status : scratch->ExportData(vertex_count, strip_count, pass);
}

KtStatus KcOpenGLPrim::Render(KtBitfield render_flags, _KtOpenGLMaterial *m, struct _KtShader *space) {
  const Vars *v = vars();
  DrawState *d = draw_state();
  if (!v || !d || !source) return kBad;
  const Settings &s = v->settings;
  if (m && m->change_count != material_changes) Invalidate(0x2);
  IsStateValid(false);
  KtStatus status = 0;
  if (invalid & kInvalidExpand)
    status = ExpandPrim((flags & (kObjIlluminationReplaces | kObjIlluminationAdds)) ? 0x8403 : 0x3);
  if (invalid & kInvalidTexSpace) {
    texture_space = KsGLPrimitiveGetTextureSpace(source);
    texture_space_flags = KSDeduceTexSpaceFlags(texture_space);
    invalid &= ~kInvalidTexSpace;
  }
  if (status || !working) return status;
  // Final colours made through another tone list (or none) are stale.
  if (toned_with != v->tone_list) {
    if (cache) cache->dirty |= kDirtyFinal;
    DropDisplayList();
    toned_with = v->tone_list;
  }
  flags = (source->flags & KI_PRIM_FLAG_SIDEDNESS) ? flags | kObjSidedness : flags & ~kObjSidedness;
  if (working_type == KI_PRIM_TYPE_POLY_LINE || working_type == KI_PRIM_TYPE_POLY_LINE_SET) {
    RenderPolyLines(m);
    return 0;
  }
  // Edges drawn as lines, built on the primitive when it may have them.
  bool edges = s.draw_style == 4;
  if (edges && !(source->flags & (KI_PRIM_FLAG_EDGES | KI_PRIM_FLAG_RP_GENERATED)) && s.outline_edge_connectivity)
    build_edges(source);
  // Outlines: stippled lines when the line options ask for them.
  bool stippled = false;
  if ((s.draw_style == 2 || s.draw_style == 4) && (s.line_options & kStippleOutlines)) {
    glLineStipple(v->line_stipple.factor, v->line_stipple.pattern);
    glEnable(GL_LINE_STIPPLE);
    stippled = true;
  }
  // The object's scale, for texture spaces generated by GL in object coordinates.
  if ((render_flags & kRenderObjectScale) && d->transforms.depth > 0) {
    KtTransformComponents parts{};
    if (KtTransform top = current_transform(); top && !KiTransformGetComponents(top, &parts)) {
      d->object_scale[0] = KtFloat(parts.scale_x), d->object_scale[1] = KtFloat(parts.scale_y),
      d->object_scale[2] = KtFloat(parts.scale_z);
      d->object_scale_set = true;
    }
  }
  PrimProps *record = props_of(source);
  const KtNat32 source_type = source->flags & KI_PRIM_TYPE_MASK;
  KtBitfield requested = kRequestedAlways;
  if (flags & kObjIlluminationAdds) requested |= kRequestedIllumination;
  if (flags & kObjIlluminationReplaces) requested |= kRequestedReplace;
  if (flags & kObjSidedness) requested |= kRequestedSidedness;
  if (flags & kObjTexCoords) requested |= kRequestedTexCoords;
  if (flags & kObjColours) requested |= kRequestedColours;
  // A mirror seen from its front is drawn in its reflection pass.
  if ((record && (record->flags & kTagMirrorFront)) || d->mirror_front) requested |= kRequestedMirrorFront;
  int caching = cache ? kPersistent : display_list ? kDisplayList
              : s.lighting_cache_mode == 1 ? kDisplayList
              : s.lighting_cache_mode == 3 ? kPersistent : kImmediate;
  if (((render_flags & kForInstance) && (render_flags & (kBorrowedMaterial | kBorrowedSpace))) ||
      ((flags & kObjSidedness) && (texture_space_flags & kTexSpaceAutomatic)))
    caching = kImmediate;
  // Without a material the object is drawn once in GL's current colour.
  const KtNat32 passes = m ? material_get_num_passes(m) : 1;
  if (passes > 1) caching = kImmediate;
  _KtOpenGLProcRenContext *context = d->context;
  const bool orient = geometry_orientation();
  KtTransform inverse = record ? static_cast<KtTransform>(record->expansion_transform) : nullptr;
  // A primitive of a class the application draws itself goes to the class's drawing.
  const auto draw_procedural = record && record->procedural_class
                                   ? reinterpret_cast<KtGLProceduralDraw>(record->procedural_class->slots[kProceduralDrawSlot])
                                   : nullptr;
  // Every pass is drawn, whatever an earlier one answered; the answers are ORed.
  for (KtNat32 pass = 0; pass < passes; ++pass) {
    KtBitfield p = kPassNormals;
    if (m) {
      p = requested;
      context = material_begin_pass(m, space, inverse, pass, &p);
      if (!context) p = kPassNormals;
    } else if (context) {
      context->requested_flags = requested;
      p = context->pass_flags;
    }
    const KtBitfield needed = needed_mask(flags, p) | (v->tone_list ? kDirtyFinal : 0);
    if (p & (kPassPrimTexCoords | kPassCpuTexCoords)) edges = false;
    int pass_caching = caching;
    if (context && lighting_needs_uncached(context->lighting_mode)) pass_caching = kImmediate;
    if (d->object_scale_set && !d->shadow_pass && context && context->spaces &&
        context->spaces[0].words[1] == kGenObjectLinear)
      scale_texture_matrix(pass, d->object_scale);
    if (d->shadow_pass) reset_texture_matrix(0);
    if (context && context->lighting_mode != 0) {
      glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
      glEnable(GL_COLOR_MATERIAL);
    } else if (p & kPassRequested8) {
      static const GLfloat black[4] = {0, 0, 0, 1};
      glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
      glEnable(GL_COLOR_MATERIAL);
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
    } else if (p & kPassRequested10) {
      glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
      glEnable(GL_COLOR_MATERIAL);
    }
    const bool two_sided = context && context->two_sided;
    if (two_sided) {
      glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 1);
      glDisable(GL_CULL_FACE);
    }
    if (orient) set_vertex_orientation();
    if (draw_procedural)
      status |= draw_procedural(source, record->procedural_data, p, context);
    else if (edges)
      status |= export_edges(source_type >= KI_PRIM_TYPE_POLYGON && source_type <= KI_PRIM_TYPE_MESH_2 ? source : working,
                             record, context);
    else
      status |= DrawCached(pass_caching, needed, context, p);
    if (two_sided) {
      glEnable(GL_CULL_FACE);
      glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 0);
    }
    if (m) status |= material_end_pass(m, pass);
  }
  if (m) material_changes = m->change_count;
  d->object_scale_set = false;
  if (stippled) glDisable(GL_LINE_STIPPLE);
  return status;
}

void KcOpenGLPrim::RenderPolyLines(_KtOpenGLMaterial *m) {
  // Through the switch cache, so that the next lit primitive turns lighting on again.
  switch_lighting(false);
  const Vars *v = vars();
  const bool outline = v && (v->settings.draw_style == 2 || v->settings.draw_style == 4) &&
                       v->settings.outline_single_pass != 0;
  if (outline) {
    glColor3f(v->settings.override_colour.r, v->settings.override_colour.g, v->settings.override_colour.b);
  } else if (m) {
    glColor4fv(m->unlit_colour);
  }
  const bool stippled = v && (v->settings.line_options & kStippleLines);
  if (stippled) {
    glLineStipple(v->line_stipple.factor, v->line_stipple.pattern);
    glEnable(GL_LINE_STIPPLE);
  }
  // A line width the primitive holds itself.
  KtNat32 width = 1;
  _data value = ki::data_none();
  if (working && KiContentsFindOffset(working->contents, KI_PRIM_PROPERTY_LINE_WIDTH) >= 0 &&
      KiPrimitiveGetProperty(working, KI_PRIM_PROPERTY_LINE_WIDTH, &value) == 0 && value.value.ptr)
    std::memcpy(&width, value.value.ptr, sizeof width);
  if (width != 1) glLineWidth(GLfloat(width));
  DrawRingsAsLines(!outline);
  if (width != 1) glLineWidth(1);
  if (stippled) glDisable(GL_LINE_STIPPLE);
}

}  // namespace kiopengl

KI_API KtStatus KsGLPrimitiveRender(kiopengl::KcOpenGLPrim *object, KtBitfield render_flags,
                                    struct _KtOpenGLMaterial *material, struct _KtShader *space) {
  return object ? object->Render(render_flags, material, space) : 0;
}
