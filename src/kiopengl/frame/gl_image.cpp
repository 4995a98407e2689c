// The bracket of every image, the whole frame and the hidden-line frame, the view,
// the capability query and the general invalidation entry.

#include <GL/glu.h>

#include <cmath>
#include <cstring>

#include "gl_background.h"
#include "gl_environment.h"
#include "gl_internal.h"
#include "gl_lighting.h"
#include "gl_material.h"
#include "gl_reflection.h"
#include "gl_shadow.h"
#include "ki_geom_lists.h"
#include "ki_kernel.h"
#include "ki_lighting.h"
#include "ki_numeric.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kiogldrv.h"
#include "kishader.h"

namespace kiopengl {
namespace {

// Opens an image, sets the scene up, draws the passes and closes the image again. Opening and
// closing go through the hooks in Vars, for which default_image_begin and default_image_end have
// the matching form; image_in_progress and current_gl_context carry the open image between the
// calls. A successful begin must be followed by an end, so both frame functions call
// KiOpenGLImageEnd even after a failed step and merge the statuses. Queries open a driver frame of
// their own and put the previous context back, and invalidation is a dispatch on the kind of
// object.
constexpr KtStatus kCannotDraw = 0x100u;
constexpr KtStatus kUnknownKind = 0x20000100u;
constexpr KtStatus kGLError = 0x20000000u;
constexpr KtNat32 kDiagGLError = 939;
constexpr KtDouble kSingularDeterminant = 0.001;
constexpr KtEnum kPerspective = 2;
constexpr KtNat32 kMostProgramLights = 6, kMostShadowedProgramLights = 3;
constexpr const char *kLegacyRenderers[] = {"PERMEDIA2", "GLINT R3", "PERMEDIA3"};

// Query kinds.
enum : KtInt32 {
  kQueryVendor = 1,
  kQueryRenderer,
  kQueryVersion,
  kQueryLanguages,
  kQueryProgramLights,
  kQueryShadowedLights,
  kQueryFeatures,
  kQueryDirectionalLight,
  kQueryClipPlanes
};

// Invalidation kinds.
enum : KtInt32 {
  kInvEnvironment = 1,
  kInvBackground,
  kInvLight,
  kInvToneList,
  kInvPrimitiveList,
  kInvPrimitive,
  kInvState,
  kInvLightGroup,
  kInvLightGroupReference,
  kInvMaterial,
  kInvMaterialRep
};

// Gives null when the view does not answer, so callers test the pointer and need no status.
template <typename T> const T *view_param(KtView view, KtNat32 id) {
  _data v = ki::data_none();
  if (KiViewGetParameter(view, id, &v) != 0) return nullptr;
  return static_cast<const T *>(v.value.ptr);
}

// Prefers the count kept with the context; without one it asks OpenGL and caps the answer at
// kMostClipPlanes.
KtInt32 clip_plane_count() {
  const Vars &v = *vars();
  if (v.current_gl_context) return v.current_gl_context->clip_planes;
  GLint n = 0;
  glGetIntegerv(GL_MAX_CLIP_PLANES, &n);
  return n < kMostClipPlanes ? n : kMostClipPlanes;
}

// Enables or disables the planes of the enabled slots.
void set_clipping(bool on) {
  const Vars &v = *vars();
  // With the setting off, neither enabling nor disabling touches OpenGL. Otherwise just the
  // switches change, and the equations loaded by set_clip_planes stay in place.
  if (!v.settings.clip_planes_enabled) return;
  const KtInt32 n = clip_plane_count();
  for (KtInt32 i = 0; i < n && i < kClipPlaneSlots; ++i)
    if (v.clip_planes[i].enabled) on ? glEnable(GL_CLIP_PLANE0 + i) : glDisable(GL_CLIP_PLANE0 + i);
}

KtStatus set_projection(KtView view, Vars &v) {
  KtEnum type = 0;
  KtDouble vol[6] = {};
  // The six values come in the order glFrustum and glOrtho take them: left, right, bottom, top,
  // near, far.
  const KtStatus s = KiViewGetOpenGLViewingVolume(view, &type, &vol[0], &vol[1], &vol[2], &vol[3], &vol[4], &vol[5]);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (type == kPerspective) glFrustum(vol[0], vol[1], vol[2], vol[3], vol[4], vol[5]);
  else glOrtho(vol[0], vol[1], vol[2], vol[3], vol[4], vol[5]);
  v.projection_type = static_cast<KtInt32>(type);
  return s;
}

KtStatus set_modelview(KtView view, Vars &v) {
  KtMatrix m, inverse;
  KiMatrixSetIdentity(m);
  const KtStatus s = KiViewGetOpenGLMatrices(view, m, nullptr);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // OpenGL reads the sixteen values column by column, so a row of m becomes a column of its matrix
  // and a translation sits in row 3. The float copies below keep this same memory order.
  glMultMatrixd(&m[0][0]);
  const KtDouble det = KiMatrixDeterminant(m);
  // A nearly singular matrix gets the identity as its inverse, which avoids dividing by a tiny
  // determinant. A uniform scale of 0.2 has determinant 0.008 and is inverted; one of 0.05 has
  // 0.000125 and is not.
  if (std::fabs(det) < kSingularDeterminant) KiMatrixSetIdentity(inverse);
  else KiMatrixInverse(m, det, inverse);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      v.modelview[r * 4 + c] = static_cast<KtFloat>(m[r][c]);
      v.modelview_inverse[r * 4 + c] = static_cast<KtFloat>(inverse[r][c]);
      // Keeps the upper 3 by 3 part of the inverse and fills the rest from the identity: element
      // 12 (row 3, column 0) becomes 0 and element 15 becomes 1, so no translation remains.
      v.inverse_rotation[r * 4 + c] = r < 3 && c < 3 ? static_cast<KtFloat>(inverse[r][c]) : (r == c ? 1.0f : 0.0f);
    }
  return s;
}

// The view's resolution as the viewport; 2 when it exceeds the context's largest.
KtStatus set_viewport(KtView view, Vars &v) {
  const KtNat32 *resolution = view_param<KtNat32>(view, KI_VIEW_PARAM_RESOLUTION);
  v.view_width = resolution ? resolution[0] : 0;
  v.view_height = resolution ? resolution[1] : 0;
  GLint limit[2] = {0, 0};
  if (v.current_gl_context) std::memcpy(limit, v.current_gl_context->max_viewport, sizeof limit);
  else glGetIntegerv(GL_MAX_VIEWPORT_DIMS, limit);
  // Too large a view returns before glViewport, so the former viewport and scissor stay in force
  // although view_width and view_height already hold the new size.
  if (v.view_width > static_cast<KtNat32>(limit[0]) || v.view_height > static_cast<KtNat32>(limit[1]))
    return KI_STATUS_FAIL;
  const auto x = static_cast<GLint>(v.settings.viewport_x), y = static_cast<GLint>(v.settings.viewport_y);
  const auto w = static_cast<GLsizei>(v.view_width), h = static_cast<GLsizei>(v.view_height);
  glViewport(x, y, w, h);
  // glClear ignores the viewport but obeys the scissor, so a shifted viewport needs the scissor to
  // keep a clear inside its rectangle.
  if (x || y) {
    glScissor(x, y, w, h);
    glEnable(GL_SCISSOR_TEST);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  return 0;
}

void set_clip_planes(Vars &v) {
  if (!v.settings.clip_planes_enabled) return;
  const KtInt32 n = clip_plane_count();
  for (KtInt32 i = 0; i < n && i < kClipPlaneSlots; ++i) {
    const GLenum plane = GL_CLIP_PLANE0 + static_cast<GLenum>(i);
    if (v.clip_planes[i].enabled) {
      glEnable(plane);
      // OpenGL transforms the equation by the inverse of the modelview matrix current at this
      // call. set_modelview must therefore have run before, and the plane is then given in the
      // coordinates that matrix maps from.
      glClipPlane(plane, v.clip_planes[i].plane);
    } else {
      // A slot emptied since the last view would otherwise go on clipping.
      glDisable(plane);
    }
  }
}

void set_eye(KtView view, Vars &v) {
  const KtPoint *from = view_param<KtPoint>(view, KI_VIEW_PARAM_FROM);
  const KtPoint *to = view_param<KtPoint>(view, KI_VIEW_PARAM_TO);
  // If either point is missing, the eye and direction of the previous view are kept.
  if (!from || !to) return;
  v.eye[0] = from->x, v.eye[1] = from->y, v.eye[2] = from->z;
  KtFloat d[3] = {to->x - from->x, to->y - from->y, to->z - from->z};
  const KtFloat length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // When both points coincide there is no direction to normalise, so the previous one stays.
  if (length > 0)
    for (int i = 0; i < 3; ++i) v.view_direction[i] = d[i] / length;
}

// The scene's passes, each drawing the whole primitive list.
KtStatus draw_scene_passes() {
  KtStatus s = 0;
  const KtNat32 passes = KiOpenGLSceneGetNumPasses();
  // A failure stops the next pass from starting, but within a pass all three calls run, so a pass
  // begun is also ended.
  for (KtNat32 pass = 0; pass < passes && !s; ++pass) {
    s |= KiOpenGLSceneBeginPass(pass);
    s |= KiOpenGLPrimitiveListRender(KiPrimitiveListGet());
    s |= KiOpenGLSceneEndPass(pass);
  }
  return s;
}

// View, background and lights of a frame; a background OpenGL cannot draw counts as drawn.
KtStatus set_scene() {
  KtStatus s = KiOpenGLViewSet(nullptr);
  if (s) return s;
  s = KiOpenGLBackgroundSet(KiBackgroundGet());
  if (s && s != kCannotDraw) return s;
  return KiOpenGLLightListSet(KiLightListGet());
}

// Decides by the shader's name, not its arguments: a light called "spot", "distant" or "sun"
// counts. A null object, a failed enquiry or another shader class gives false.
bool is_directional_light(void *object) {
  if (!object) return false;
  KtNat32 class_id = 0;
  const char *name = nullptr;
  if (KiShaderEnquire(static_cast<struct _KtShader *>(object), &class_id, &name, nullptr, nullptr) != 0) return false;
  if (class_id != KI_SHADER_CLASS_LIGHT || !name) return false;
  return !std::strcmp(name, "spot") || !std::strcmp(name, "distant") || !std::strcmp(name, "sun");
}

KtStatus answer_query(KtInt32 kind, void *object, _data *value) {
  const GLContext *c = vars()->current_gl_context;
  switch (kind) {
    case kQueryVendor: *value = ki::data_string(reinterpret_cast<const char *>(glGetString(GL_VENDOR))); return 0;
    case kQueryRenderer: *value = ki::data_string(reinterpret_cast<const char *>(glGetString(GL_RENDERER))); return 0;
    case kQueryVersion: *value = ki::data_string(reinterpret_cast<const char *>(glGetString(GL_VERSION))); return 0;
    // Bit 0x1 stands for Cg and 0x2 for GLSL, so a context with both answers 3 and no context
    // answers 0.
    case kQueryLanguages:
      *value = ki::data_bits((c && c->cg_available ? 0x1u : 0) | (c && c->glsl_available ? 0x2u : 0));
      return 0;
    case kQueryProgramLights: *value = ki::data_nat32(kMostProgramLights); return 0;
    case kQueryShadowedLights: *value = ki::data_nat32(kMostShadowedProgramLights); return 0;
    case kQueryFeatures: *value = ki::data_bits(c ? c->features : 0); return 0;
    case kQueryDirectionalLight: *value = ki::data_bool(is_directional_light(object)); return 0;
    case kQueryClipPlanes: *value = ki::data_nat32(c ? static_cast<KtNat32>(c->clip_planes) : 0); return 0;
    default: return KI_STATUS_FAIL;
  }
}

}  // namespace

bool is_legacy_renderer(const char *renderer) {
  if (!renderer) return false;
  // The whole string must match; a name with anything appended, such as "PERMEDIA3 X", is not
  // legacy.
  for (const char *name : kLegacyRenderers)
    if (!std::strcmp(renderer, name)) return true;
  return false;
}

void disable_clipping() { set_clipping(false); }
void enable_clipping() { set_clipping(true); }

KtStatus default_image_begin() {
  Vars &v = *vars();
  if (v.image_in_progress) return KI_STATUS_FAIL;
  KtStatus s = KsOpenGLImageBegin();
  // Nothing has been opened yet when this step fails, so there is nothing to close; the later
  // failures do need the cleanup below.
  if (s) return s;
  s = KsOpenGLContextSet();
  if (!s) s = KsOpenGLStateSet();
  if (s) {
    // The driver's frame was opened above: it is closed again, not left to the next image.
    v.image_in_progress = false;
    v.current_gl_context = nullptr;
    KiOGLDrvImageEnd();
  }
  return s;
}

KtStatus default_image_end() {
  Vars &v = *vars();
  if (!v.image_in_progress) return KI_STATUS_FAIL;
  // The blended primitives held back during the image are drawn first, while its state still
  // stands and before the buffers are swapped.
  KtStatus s = render_blended_prims();
  switch_blending(false);
  switch_polygon_stipple(false);
  switch_alpha_test(false);
  glBindTexture(GL_TEXTURE_2D, 0);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  restore_image_controls();
  if (!v.settings.suppress_swap) {
    if (v.annotations) s |= do_annotation();
    // Tested again after do_annotation, so a change of the setting made during it still holds the
    // swap back.
    if (!v.settings.suppress_swap) KiOGLDrvSwapBuffers();
  }
  // Read while the driver's frame is still open. An error is reported and joins the status, but
  // the closing steps below run all the same.
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    ki::diagnostic(kGLError, kDiagGLError, kModule, reinterpret_cast<const char *>(gluErrorString(error)));
    s |= kGLError;
  }
  v.current_material_pass = nullptr;
  s |= KiOGLDrvImageEnd();
  v.current_gl_context = nullptr;
  KiToneListSet(v.saved_tone_list);
  KiShaderPopEnvironment();
  v.image_in_progress = false;
  return s;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KsOpenGLImageBegin(void) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  const KtStatus s = KiOGLDrvImageBegin();
  if (s) return s;
  // Asked once and then remembered. It has to follow KiOGLDrvImageBegin, since glGetString needs a
  // current context.
  if (!v->renderer_checked) {
    v->legacy_renderer = is_legacy_renderer(reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    v->renderer_checked = true;
  }
  v->image_in_progress = true;
  return 0;
}

KI_API KtStatus KiOpenGLImageBegin(void) {
  Vars *v = vars();
  if (!v || !v->hooks.image_begin) return KI_STATUS_FAIL;
  // The hook is stored under another type and must really be a KtGLImageHook, because it is cast
  // back to that and called without arguments.
  return reinterpret_cast<KtGLImageHook>(v->hooks.image_begin)();
}

KI_API KtStatus KiOpenGLImageEnd(void) {
  Vars *v = vars();
  if (!v || !v->hooks.image_end) return KI_STATUS_FAIL;
  return reinterpret_cast<KtGLImageHook>(v->hooks.image_end)();
}

KI_API KtStatus KiOpenGLRender(void) {
  Vars *v = vars();
  if (!v || !v->initialised) return KI_STATUS_FAIL;
  // The maps' own answers do not stop the frame.
  if (v->settings.shadow_mode == 2) KiOpenGLLightListShadowMapCreate(KiLightListGet(), KiPrimitiveListGet());
  // With reflectors present the whole frame is handed over before any image is opened here, so
  // there is none to end on this path.
  if (v->reflector_list) return reflection_frame();
  const KtStatus begun = KiOpenGLImageBegin();
  if (begun) return begun;
  KtStatus s = set_scene();
  if (!s) s = KiOpenGLToneListSet(KiToneListGet());
  if (!s) s = draw_scene_passes();
  // Reached after any successful begin, whatever the steps above returned; skipping it would leave
  // image_in_progress set and make default_image_begin refuse the next image.
  return s | KiOpenGLImageEnd();
}

KI_API KtStatus KiOpenGLRenderHiddenLine(void) {
  Vars *v = vars();
  if (!v || !v->initialised) return KI_STATUS_FAIL;
  const KtStatus begun = KiOpenGLImageBegin();
  if (begun) return begun;
  KtStatus s = set_scene();
  if (!s) {
    Settings &set = v->settings;
    // The caller's settings are borrowed for the two renderings and must be put back before the
    // image ends.
    const KtNat32 shading = set.shading_level, style = set.draw_style, lighting = set.lighting_model,
                  offset = set.polygon_offset_mode;
    // Depth first, without colour, pushed back so that the lines win.
    set.shading_level = set.draw_style = set.lighting_model = 0;
    set.polygon_offset_mode = 1;
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    s |= KiOpenGLPrimitiveListRender(KiPrimitiveListGet());
    // Lighting stays at 0 for the lines too and is restored after them; the other three return to
    // the caller's values now, so the lines get the caller's own offset mode and not the one of
    // the depth pass.
    set.shading_level = shading, set.draw_style = style, set.polygon_offset_mode = offset;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    s |= KiOpenGLPrimitiveListRender(KiPrimitiveListGet());
    set.lighting_model = lighting;
  }
  return s | KiOpenGLImageEnd();
}

KI_API KtStatus KiOpenGLViewSet(KtView view) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  // Within an image the context is already current. Outside one, the default context is made
  // current first, because the calls below go straight to OpenGL.
  if (!v->image_in_progress) {
    v->current_context_id = v->default_context_id;
    if (set_gl_context()) return KI_STATUS_FAIL;
  }
  if (!view) view = KiViewGet();
  if (!view) return KI_STATUS_BAD_ARG;
  v->current_view = view;
  KtStatus s = KiViewEvaluate(view);
  if (s) return s;
  s = set_projection(view, *v) | set_modelview(view, *v);
  if (s) return s;
  // Its status is held back and returned last, so clip planes and eye are set even when the
  // resolution exceeds the limit.
  const KtStatus viewport = set_viewport(view, *v);
  set_clip_planes(*v);
  set_eye(view, *v);
  return viewport;
}

KI_API KtView KiOpenGLViewGet(void) { return vars() ? vars()->current_view : nullptr; }

KI_API KtStatus KiOpenGLQuery(KtInt32 kind, void *object, _data *value) {
  Vars *v = vars();
  if (!v || !value) return KI_STATUS_BAD_ARG;
  // A driver frame is opened around the question so that the glGetString calls have a context to
  // answer from.
  const KtStatus opened = KiOGLDrvImageBegin();
  if (opened) return opened;
  const KtInt32 previous_id = v->current_context_id;
  GLContext *const previous = v->current_gl_context;
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  // A negative id means the driver names no current context, and the default one is used instead.
  v->current_context_id = id < 0 ? v->default_context_id : id;
  KtStatus s = 0;
  // Without a context the value stays unwritten and the frame's close answers.
  if (set_gl_context() == 0) s = answer_query(kind, object, value);
  v->current_context_id = previous_id;
  v->current_gl_context = previous;
  // The extension table belongs to a context, so it has to go back together with
  // current_gl_context; otherwise an image in progress would continue with the queried context's
  // table.
  ks_gl_set_current_extensions(previous ? previous->extensions : nullptr);
  return s | KiOGLDrvImageEnd();
}

KI_API KtStatus KiOpenGLInvalidate(void *object, KtInt32 kind, KtBitfield flags) {
  switch (kind) {
    case kInvToneList: return KiOpenGLToneListInvalidate(object, flags);
    case kInvState: return KiOpenGLInvalidateState(flags);
    // A null list does nothing here, whereas KiOpenGLPrimitiveListInvalidate called directly takes
    // null to mean the current primitive list.
    case kInvPrimitiveList: return object ? KiOpenGLPrimitiveListInvalidate(static_cast<_pref *>(object), flags) : 0;
    case kInvPrimitive: return KiOpenGLPrimitiveInvalidate(static_cast<KtPrim *>(object), flags);
    case kInvEnvironment: return vars() ? environment_invalidate(static_cast<struct _KtEnvironment *>(object), flags) : KI_STATUS_FAIL;
    case kInvBackground:
      return vars() ? background_shader_invalidate(static_cast<struct _KtShader *>(object), flags) : KI_STATUS_FAIL;
    case kInvLight: return vars() ? light_shader_invalidate(static_cast<struct _KtShader *>(object), flags) : KI_STATUS_FAIL;
    case kInvLightGroup:
      return vars() ? KiOpenGLLightGroupInvalidate(static_cast<struct _KtLightGroup *>(object), flags) : KI_STATUS_FAIL;
    case kInvLightGroupReference:
      return vars() ? KiOpenGLLightGroupReferenceInvalidate(static_cast<_pref *>(object), flags) : KI_STATUS_FAIL;
    case kInvMaterial:
      return vars() ? KiOpenGLMaterialInvalidate(static_cast<struct _KtMaterial *>(object), flags) : KI_STATUS_FAIL;
    case kInvMaterialRep:
      return vars() ? KiOpenGLMaterialRepInvalidate(static_cast<struct _KtOpenGLMaterial *>(object), flags)
                    : KI_STATUS_FAIL;
    default: return kUnknownKind;
  }
}

KI_API KtStatus KiOpenGLGeneralInvalidate(void *object, KtInt32 kind, KtBitfield flags) {
  return KiOpenGLInvalidate(object, kind, flags);
}

KI_API KtStatus KiOpenGLShaderInvalidate(struct _KtShader *shader, KtBitfield flags) {
  if (!shader || !vars()) return KI_STATUS_FAIL;
  KtNat32 class_id = 0;
  if (KiShaderEnquire(shader, &class_id, nullptr, nullptr, nullptr) != 0) return KI_STATUS_FAIL;
  // Background and light shaders are the two classes with something to drop here; another class
  // fails.
  if (class_id == KI_SHADER_CLASS_BACKGROUND) return background_shader_invalidate(shader, flags);
  return class_id == KI_SHADER_CLASS_LIGHT ? light_shader_invalidate(shader, flags) : KI_STATUS_FAIL;
}
