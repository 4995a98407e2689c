// The procedural-render context of the material pass, the model transforms of nested
// primitives with GL's matrix stack and front face, the transparent primitives kept
// for the blended pass, and the shade context prepared for one vertex.

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gl_draw.h"
#include "ki_antialias.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_eval.h"
#include "ki_support.hpp"
#include "kishaddb.h"
#include "kishader.h"

namespace kiopengl {
namespace {

constexpr KtStatus kBad = 2;
// How far a diagonal entry of a transform's matrix may lie from 1 before push_model_transform asks
// GL to renormalise normals.
constexpr KtDouble kNormaliseTolerance = 1e-5;

// Push and pop both ask this first, so a primitive without the flag is no level for either and the
// two stay paired. A flagged primitive may still have an identity transform; it then counts in
// nesting but not in depth.
bool own_transform(const KtPrim *prim) { return prim && (prim->flags & KI_PRIM_FLAG_TRANSFORMED); }

// The primitive's transform when it is not an identity, else null.
KtTransform moving_transform(KtPrim *prim) {
  KtTransform t = KiPrimitiveGetTransform(prim);
  return t && KiTransformGetType(t) != 0 ? t : nullptr;
}

bool mirroring(KtTransform t) { return KiTransformGetType(t) & KI_TRANSFORM_FLAG_MIRRORED; }

// How many matrices the drawing may push on GL's modelview stack.
KtNat32 gl_push_limit() {
  const Vars *v = vars();
  // The context record's figure saves a query; without a record, or with no figure in it, GL is
  // asked.
  KtInt32 depth = v && v->current_gl_context ? v->current_gl_context->max_modelview_depth : 0;
  if (depth <= 0) {
    GLint d = 0;
    glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &d);
    depth = d;
  }
  // A stack no deeper than the reserve gives 0, not a negative number that the cast would turn
  // into a huge limit. With 0, push_model_transform takes its overflow path from the first level
  // on.
  return static_cast<KtNat32>(std::clamp<KtInt32>(depth - kModelviewReserve, 0, kMostNestedTransforms));
}

// Beyond GL's stack: the matrix of the level is the one GL held when the stack was
// full, followed by the transforms pushed since.
void load_overflow_matrix(const TransformStack &s) {
  // Loading replaces whatever matrix GL holds, so the result does not depend on which level was
  // loaded before. When depth is back at loaded_from the loop does not run and the base alone is
  // loaded.
  glLoadMatrixd(s.loaded_base);
  KtMatrix m;
  for (KtNat32 k = s.depth; k-- > s.loaded_from;) {
    if (KiTransformGetMatrix(s.pushed[k], m) == 0) glMultMatrixd(&m[0][0]);
  }
}

// The entries are copies made by calc_current_transform and owned by the stack, unlike those in
// pushed, which are never destroyed here. With computed 3 and keep 1, entries 2 and 1 are
// destroyed and entry 0 stays.
void drop_concatenation(TransformStack &s, KtNat32 keep) {
  while (s.computed > keep) {
    --s.computed;
    KiTransformDestroy(s.concatenated[s.computed]);
    s.concatenated[s.computed] = nullptr;
  }
}

struct _KtShader *texture_space_shader(const char *name) {
  if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TEXTURE_SPACE, name)) return nullptr;
  return KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, name);
}

// The memory comes from calloc, so it must go back through std::free. The clean-up code relies on
// the zeroing: members not yet filled read as null.
template <typename T> T *zeroed(size_t count = 1) { return static_cast<T *>(std::calloc(count, sizeof(T))); }

}  // namespace

// Levels 1 and 4 show no texture whatever the material holds. Otherwise each kind needs both its
// material flag and its setting: a material with just the decal flag shows nothing while decals
// are disabled, even if textures are enabled.
bool texture_shown(const _KtOpenGLMaterial *m, const Settings &s) {
  if (!m || s.shading_level == 1 || s.shading_level == 4) return false;
  return ((m->flags & kMatTextured) && s.textures_enabled) || ((m->flags & kMatDecal) && s.decals_enabled);
}

DrawState *draw_state() {
  Vars *v = vars();
  return v ? v->draw : nullptr;
}

KtStatus create_draw_state(Vars &v) {
  v.draw = new (std::nothrow) DrawState;
  return v.draw ? 0 : kNoDrawMemory;
}

KtStatus destroy_draw_state(Vars &v) {
  if (!v.draw) return 0;
  // This call and the next find the state through draw_state(), so they must run while v.draw is
  // still set; after the delete they would find nothing to release.
  free_transparent_prims();
  clear_model_transforms();
  const KtStatus s = v.draw->context ? destroy_proc_ren_context(v.draw->context) : 0;
  delete v.draw;
  v.draw = nullptr;
  return s;
}

/* ---- the procedural-render context ---------------------------------------------------- */

KtStatus texspace_init(_KtGLTexSpaceEntry *entry) {
  if (!entry) return kBad;
  entry->shader = nullptr;
  entry->kind = 0;
  entry->words[0] = entry->words[2] = 0;
  // Both shaders are requested before either is tested. If one fails, the other stays in the entry
  // until texspace_clear destroys it.
  entry->auto_axis = texture_space_shader("auto axis");
  entry->auto_plane = texture_space_shader("auto plane");
  if (!entry->auto_axis || !entry->auto_plane) return kNoDrawMemory;
  const _data local = ki::data_bool(0);
  KiShaderSetArg(entry->auto_plane, "local coordinates", &local);
  return 0;
}

KtStatus texspace_clear(_KtGLTexSpaceEntry *entry) {
  if (!entry) return kBad;
  if (entry->auto_axis) KiShaderDestroy(entry->auto_axis);
  if (entry->auto_plane) KiShaderDestroy(entry->auto_plane);
  // Nulling both pointers lets the entry be cleared again without destroying a shader twice.
  entry->auto_axis = entry->auto_plane = nullptr;
  entry->words[2] = 0;
  return 0;
}

// After a failure *out may hold a partly built context, which still has to go through
// destroy_proc_ren_context. It is null only when the context itself could not be allocated.
KtStatus create_proc_ren_context(_KtOpenGLProcRenContext **out) {
  if (!out) return kBad;
  auto *c = zeroed<_KtOpenGLProcRenContext>();
  *out = c;
  if (!c) return kNoDrawMemory;
  std::fill(std::begin(c->colour), std::end(c->colour), 1.0f);
  c->descriptors = zeroed<_KtGLTexCoordDescriptor *>(kTexSpaceSlots);
  c->spaces = zeroed<_KtGLTexSpaceEntry>(kTexSpaceSlots);
  if (!c->descriptors || !c->spaces) return kNoDrawMemory;
  KtStatus s = 0;
  // The loop goes on after a failure and gathers the status, so no entry is left untouched.
  // texspace_count stays 0 unless every slot was made.
  for (KtNat32 i = 0; i < kTexSpaceSlots; ++i) {
    if (!(c->descriptors[i] = zeroed<_KtGLTexCoordDescriptor>())) s |= kNoDrawMemory;
    s |= texspace_init(&c->spaces[i]);
  }
  if (s == 0) c->texspace_count = kTexSpaceSlots;
  return s;
}

// Accepts a context at any stage of create_proc_ren_context: either array may be missing, and a
// zeroed entry has no shaders to destroy. The descriptors are freed before the array that points
// at them.
KtStatus destroy_proc_ren_context(_KtOpenGLProcRenContext *c) {
  if (!c) return kBad;
  KtStatus s = 0;
  if (c->descriptors)
    for (KtNat32 i = 0; i < kTexSpaceSlots; ++i) std::free(c->descriptors[i]);
  std::free(c->descriptors);
  if (c->spaces)
    for (KtNat32 i = 0; i < kTexSpaceSlots; ++i) s |= texspace_clear(&c->spaces[i]);
  std::free(c->spaces);
  std::free(c);
  return s;
}

// Derives the lighting mode, the pass flags and the constant colour from the settings, the
// context's material, its requested flags and the lights in the draw state. Nothing is carried
// over from the previous pass, so it has to run again when one of these changes.
KtStatus reset_proc_ren_context(_KtOpenGLProcRenContext *c) {
  Vars *v = vars();
  DrawState *d = draw_state();
  if (!c || !v || !d) return kBad;
  const Settings &s = v->settings;
  const _KtOpenGLMaterial *m = c->material;
  const KtBitfield mflags = m ? m->flags : 0;
  const KtBitfield r = c->requested_flags;
  c->pass = 0;
  KtNat32 mode = 0;
  if (s.lighting_model != 0 && s.shading_level != 0 && d->lights_set) {
    mode = s.software_lighting;
    // Mode 1 shares the lights between GL and the processor, so it needs some of each. With no
    // processor lights it falls to 0; with processor lights but no GL lights it becomes 2. Another
    // setting is kept as it is.
    if (mode == 1) {
      if (d->processor_lights == 0)
        mode = 0;
      else if (d->gl_lights == 0)
        mode = 2;
    }
  }
  KtBitfield f = 0;
  // Normals are wanted with any lighting model, and without one at shading levels above 1 other
  // than 4.
  if (s.lighting_model != 0 || (s.shading_level > 1 && s.shading_level != 4)) f |= kPassNormals;
  // A shadow pass gets no colour, texture coordinate or processor lighting flags, though the
  // lighting mode is still recorded below.
  if (!d->shadow_pass) {
    bool plain = false;
    // The requests exclude one another in this order: with both 0x8 and 0x2 set, only
    // kPassRequested8 results and the material's base colour is not looked at.
    if (r & 0x8)
      f |= kPassRequested8;
    else if (r & 0x10)
      f |= kPassRequested10;
    else if (r & 0x2) {
      if (s.shading_level == 0)
        plain = true;
      else if (mflags & kMatBaseColour)
        f |= kPassPrimColours;
    }
    if (!plain && s.shading_level != 0) {
      if ((mflags & (kMatProceduralColour | kMatProceduralTransparency)) &&
          (s.shading_level == 5 || s.shading_level == 3) && s.draw_style != 2 && s.draw_style != 4)
        f |= kPassEvalColours;
      // Coordinates computed on the processor take precedence over those of the primitive, which
      // are used only if requested and if the material has a texture or decal.
      if (d->processor_texcoords)
        f |= kPassCpuTexCoords;
      else if ((r & 0x4) && (mflags & (kMatTextured | kMatDecal)))
        f |= kPassPrimTexCoords;
    }
    // Mode 1 cannot be kept when colours vary over the primitive. With one processor light and two
    // GL lights the mode is 1; once kPassPrimColours is set it becomes 2, and kPassCpuLighting
    // follows.
    if (mode == 1 && (f & (kPassPrimColours | kPassEvalColours | kPassRequested8 | kPassRequested10))) mode = 2;
    if (mode != 0) f |= kPassCpuLighting;
  }
  c->lighting_mode = mode;
  c->two_sided = (r & kPassTwoSided) ? 1 : 0;
  if (c->two_sided) f |= kPassTwoSided;
  c->pass_flags = f;
  c->inverse_model = nullptr;
  // The colour comes from the material pass being drawn, not from c->material. Its alpha is that
  // of the diffuse colour, not of the unlit one. White is used at shading level 0, without a pass,
  // or when a texture is shown.
  const auto *pass = static_cast<const _KtOpenGLMaterial *>(v->current_material_pass);
  if (pass && s.shading_level != 0 && !texture_shown(pass, s)) {
    std::copy(pass->unlit_colour, pass->unlit_colour + 3, c->colour);
    c->colour[3] = pass->diffuse[3];
  } else {
    std::fill(std::begin(c->colour), std::end(c->colour), 1.0f);
  }
  return 0;
}

/* ---- model transforms ------------------------------------------------------------------ */

KtStatus push_model_transform(KtPrim *prim, KtBoolean *normalise) {
  DrawState *d = draw_state();
  if (!d || !normalise) return kBad;
  // normalise is left unwritten here; pop_model_transform returns at the same test and does not
  // use it.
  if (!own_transform(prim)) return 0;
  TransformStack &s = d->transforms;
  KtTransform t = moving_transform(prim);
  // Tested before anything changes, so a push that returns kTooDeep has made no level and must not
  // be popped.
  if (t && s.depth >= kMostNestedTransforms) return kTooDeep;
  KtMatrix m;
  const bool have_matrix = t && KiTransformGetMatrix(t, m) == 0;
  ++s.nesting;
  // The second condition keeps GL's levels at the bottom: once one level has overflowed, nesting
  // runs ahead of gl_pushes and deeper levels overflow too. Pop relies on this to tell the two
  // kinds apart.
  const bool gl_room = s.gl_pushes < gl_push_limit() && s.nesting == s.gl_pushes + 1;
  if (gl_room) {
    glPushMatrix();
    ++s.gl_pushes;
    if (have_matrix) glMultMatrixd(&m[0][0]);
  } else if (s.nesting == s.gl_pushes + 1) {
    // Reached only by the first level that overflows. It saves the matrix GL holds and notes which
    // transforms that matrix already contains; deeper levels reuse both.
    glGetDoublev(GL_MODELVIEW_MATRIX, s.loaded_base);
    s.loaded_from = s.depth;
  }
  *normalise = 0;
  if (have_matrix) {
    // Only the diagonal is compared, so a rotation also asks for normalising: 30 degrees about z
    // gives 0.866 in two places, well outside the tolerance.
    for (KtInt32 i = 0; i < 3; ++i)
      if (std::fabs(m[i][i] - 1.0) > kNormaliseTolerance) *normalise = 1;
  }
  // Nested levels share one GL state. The count turns it on with the first level that needs it,
  // and pop turns it off with the last, so normalise must be handed back to pop unchanged.
  if (*normalise && s.normalise_count++ == 0) glEnable(GL_NORMALIZE);
  if (t) {
    s.pushed[s.depth++] = t;
    // Toggled, not set, because two nested mirrors cancel and the faces wind as before.
    if (mirroring(t)) s.mirrored = !s.mirrored;
  }
  if (!gl_room) load_overflow_matrix(s);
  return 0;
}

KtStatus pop_model_transform(KtPrim *prim, KtBoolean normalise) {
  DrawState *d = draw_state();
  if (!d) return kBad;
  if (!own_transform(prim)) return 0;
  TransformStack &s = d->transforms;
  if (s.nesting == 0) return kBad;
  // Must be read before nesting is decremented. Equal counts mean the top level lives on GL's
  // stack; otherwise it is an overflow level and has no GL matrix to pop.
  const bool gl_level = s.nesting == s.gl_pushes;
  if (gl_level) {
    glPopMatrix();
    --s.gl_pushes;
  }
  --s.nesting;
  if (normalise && s.normalise_count > 0 && --s.normalise_count == 0) glDisable(GL_NORMALIZE);
  // Read from the primitive again, not from the stack, so its transform must not change between
  // push and pop, or depth and mirrored would lose step.
  KtTransform t = moving_transform(prim);
  if (t && s.depth > 0) {
    // Keeps computed from exceeding depth, which calc_current_transform refuses. With depth and
    // computed both 3, entry 2 is destroyed; with computed 1 there is nothing to drop.
    if (s.computed == s.depth) drop_concatenation(s, s.computed - 1);
    --s.depth;
    s.pushed[s.depth] = nullptr;
    if (mirroring(t)) s.mirrored = !s.mirrored;
  }
  if (!gl_level) load_overflow_matrix(s);
  return 0;
}

KtStatus calc_current_transform() {
  DrawState *d = draw_state();
  if (!d) return kBad;
  TransformStack &s = d->transforms;
  if (s.computed > s.depth) return kBad;
  // Only missing entries are built, each from a copy of its own transform and the entry below.
  // With computed 1 and depth 3, entries 1 and 2 are made. If a copy fails, computed still counts
  // just the finished ones and a later call resumes there.
  for (; s.computed < s.depth; ++s.computed) {
    KtTransform entry = KiTransformCopy(s.pushed[s.computed]);
    if (!entry) return kNoDrawMemory;
    if (s.computed > 0) KiTransformConcatenate(entry, s.concatenated[s.computed - 1]);
    s.concatenated[s.computed] = entry;
  }
  return 0;
}

// The result belongs to the stack and lasts until its level is popped or the stack is cleared, so
// callers must not destroy it. Null means either no transform or a failure.
KtTransform current_transform() {
  DrawState *d = draw_state();
  if (!d || d->transforms.depth == 0 || calc_current_transform() != 0) return nullptr;
  return d->transforms.concatenated[d->transforms.depth - 1];
}

void clear_model_transforms() {
  DrawState *d = draw_state();
  if (!d) return;
  TransformStack &s = d->transforms;
  drop_concatenation(s, 0);
  std::fill(std::begin(s.pushed), std::end(s.pushed), nullptr);
  s.depth = s.nesting = s.gl_pushes = s.loaded_from = 0;
  if (Vars *v = vars(); v && v->shade_context) KiShadeContextClear(v->shade_context);
}

void set_vertex_orientation() {
  DrawState *d = draw_state();
  if (!d) return;
  const GLenum face = d->transforms.mirrored ? GL_CW : GL_CCW;
  // GL is called only on a change, so front_face must stay equal to GL's own state.
  if (face == d->transforms.front_face) return;
  glFrontFace(face);
  d->transforms.front_face = face;
}

/* ---- transparent primitives ------------------------------------------------------------ */

TransparentPrim *insert_transp_prim(TransparentPrim *head, TransparentPrim *record) {
  if (!record) return head;
  // The list runs from the largest key down, and a new record goes before those with an equal key.
  // Adding 5 to 9, 5, 2 puts it right after 9. The caller must keep the returned head.
  if (!head || head->key <= record->key) {
    record->next = head;
    return record;
  }
  TransparentPrim *at = head;
  while (at->next && at->next->key > record->key) at = at->next;
  record->next = at->next;
  at->next = record;
  return head;
}

void free_transparent_prims() {
  DrawState *d = draw_state();
  if (!d) return;
  while (TransparentPrim *r = d->transparent) {
    // The head moves on before the record is freed. The record owns its transform.
    d->transparent = r->next;
    if (r->transform) KiTransformDestroy(r->transform);
    std::free(r);
  }
}

/* ---- the shade context ----------------------------------------------------------------- */

KtStatus setup_shade_context(const KtPoint *point, const KtVector *normal, KtTransform transform, bool scale) {
  Vars *v = vars();
  DrawState *d = draw_state();
  if (!v || !d || !v->shade_context || !point) return kBad;
  KtShadeContext *sc = v->shade_context;
  KtPoint p = *point, pw = *point;
  KtVector n{0, 0, 1};
  if (normal) {
    n = *normal;
    KiShadeContextSetNg(sc, normal);
  } else {
    KiShadeContextGetNg(sc, &n);
  }
  // A copy, so the normal passed in and the one written are different objects.
  const KtVector given = n;
  // A pushed transform takes precedence, and the transform argument is then ignored. The shading
  // point stays in object space, scaled on request: (1, 2, 3) with scale 2 on each axis gives (2,
  // 4, 6), while the world point uses the unscaled input.
  if (KtTransform top = current_transform()) {
    KiTransformNormal(&n, point, &given, top);
    KiTransformPoint(&pw, point, top);
    if (scale && d->object_scale_set)
      p = {point->x * d->object_scale[0], point->y * d->object_scale[1], point->z * d->object_scale[2]};
  } else if (transform) {
    KiTransformPoint(&p, point, transform);
    KiTransformNormal(&n, point, &given, transform);
  }
  // The world point first: setting it also sets the shading point, which follows.
  KiShadeContextSetPw(sc, &pw);
  KiShadeContextSetP(sc, &p);
  KiShadeContextSetN(sc, &n);
  // Texture coordinates are the renderer's own, never derived from the point here.
  KiShadeContextSetTexValid(sc, 1);
  return 0;
}

KtStatus setup_local_aa_shade_context(const KtPoint *point, const KtVector *normal, KtTransform transform) {
  Vars *v = vars();
  DrawState *d = draw_state();
  if (!v || !d || !v->shade_context || !point) return kBad;
  KtShadeContext *sc = v->shade_context;
  KtPoint p = *point;
  // Unlike setup_shade_context, this scales first and then transforms the scaled point, uses no
  // pushed transform, and sets one point for both world and shading use.
  if (d->object_scale_set)
    p = {point->x * d->object_scale[0], point->y * d->object_scale[1], point->z * d->object_scale[2]};
  KtVector n{0, 0, 1};
  if (normal) {
    n = *normal;
    KiShadeContextSetNg(sc, normal);
  } else {
    KiShadeContextGetNg(sc, &n);
  }
  if (transform) {
    const KtPoint local = p;
    const KtVector given = n;
    KiTransformPoint(&p, &local, transform);
    KiTransformNormal(&n, &local, &given, transform);
  }
  KiShadeContextSetPw(sc, &p);
  KiShadeContextSetN(sc, &n);
  KiShadeContextSetTexValid(sc, 1);
  return 0;
}

KtStatus calc_solid_colour(const KtPoint *point, const KtVector *normal, KtColour *colour, KtFloat *opacity) {
  Vars *v = vars();
  if (!v || !colour || !opacity) return kBad;
  // Starts from the material's unlit values and lets the procedural shaders replace them. Without
  // a material pass the result is opaque white.
  const auto *m = static_cast<const _KtOpenGLMaterial *>(v->current_material_pass);
  if (!m) {
    *colour = {1, 1, 1};
    *opacity = 1;
    return 0;
  }
  *colour = {m->unlit_colour[0], m->unlit_colour[1], m->unlit_colour[2]};
  *opacity = m->unlit_colour[3];
  setup_shade_context(point, normal, nullptr, true);
  if (m->material && (m->flags & kMatProceduralColour)) KiShaderEvaluateColour(v->shade_context, m->material, colour);
  if (m->material && (m->flags & kMatProceduralTransparency)) {
    // The shader call needs somewhere to put the transmitted colour; only the opacity is passed
    // on.
    KtColour transmitted{0, 0, 0};
    KiShaderEvaluateTransparency(v->shade_context, m->material, &transmitted, opacity);
  }
  return 0;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLProcRenContextGetPass(_KtOpenGLProcRenContext *context, KtNat32 *pass) {
  if (!context || !pass) return 2;
  *pass = context->pass;
  return 0;
}

KI_API KtStatus KiOpenGLProcRenContextGetColour(_KtOpenGLProcRenContext *context, KtFloat *colour) {
  if (!context || !colour) return 2;
  std::copy(context->colour, context->colour + 4, colour);
  return 0;
}

KI_API KtStatus KiOpenGLProcRenContextQuery(_KtOpenGLProcRenContext *context, KtInt32 kind, _data *value) {
  if (!context || !value) return 2;
  switch (kind) {
    case 1: *value = ki::data_nat32(context->pass); return 0;
    case 2: {
      // The value points at the context's own four floats, not at a copy, so it must not outlive
      // the context. Kind 5 likewise hands out the context's own array.
      _data d = ki::data_ptr(context->colour);
      d.type = KI_TYPE_FLOAT_PTR;
      *value = d;
      return 0;
    }
    case 3: *value = ki::data_nat32(context->texcoord_sets); return 0;
    case 4: *value = ki::data_nat32(context->word13); return 0;
    case 5: *value = ki::data_ptr(context->descriptors); return 0;
    default: return kUnknownKind;
  }
}

KI_API KtStatus KiOpenGLProcRenContextSet(_KtOpenGLProcRenContext *context, KtInt32 kind, const _data *value) {
  if (!context || !value) return 2;
  if (kind != 1) return kUnknownKind;
  // Holds until reset_proc_ren_context sets it again from the requested flags.
  context->two_sided = value->value.nat32 ? 1 : 0;
  return 0;
}

KI_API KtStatus KiOpenGLProcRenEvalColour(_KtOpenGLProcRenContext *context, const KtPoint *point,
                                          const KtVector *normal, KtColour *colour, KtFloat *opacity) {
  if (!context || !point || !colour || !opacity) return 2;
  Vars *v = vars();
  // Tested before the environment is pushed, so that every path after the push reaches the pop.
  if (!v || !v->shade_context) return 2;
  KiShaderPushEnvironment();
  KiShaderGlobalsReset();
  KiShadeContextClear(v->shade_context);
  const KtVector up{0, 0, 1};
  // A normal is always passed on, since the shade context has just been cleared and
  // setup_shade_context would otherwise read its geometric normal back.
  const KtStatus s = calc_solid_colour(point, normal ? normal : &up, colour, opacity);
  KiShaderPopEnvironment();
  return s;
}
