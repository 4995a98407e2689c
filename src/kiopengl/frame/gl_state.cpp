// The cache of OpenGL switches that change often: each is sent only when its value
// changes or its dirty bit says OpenGL may hold another value.

#include <cmath>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_lighting.h"
#include "gl_shadow.h"
#include "ki_kernel.h"
#include "ki_pipeline.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kishader.h"

namespace kiopengl {
namespace {

// Prepares OpenGL and the kernel's controls for an image, and spares OpenGL repeated switch calls.
// KsOpenGLStateSet marks the whole cache dirty before it sends the defaults, so its switches reach
// OpenGL whatever the cache remembers. Each switch function compares the request with the value in
// Vars::gl_state, sends it through g_calls if needed and clears its own dirty bit.
// KiOpenGLInvalidateState sets such bits again, so the next request is sent even if unchanged.
// Controls changed for the image are saved in Vars, where restore_image_controls finds them.
constexpr KtFloat kShininessTolerance = 0.001f;
constexpr KtBitfield kInvalidateRecord = 0x10, kInvalidateAll = 0x3, kInvalidateMaterial = 0x4,
                     kInvalidateLighting = 0x8;
// 0x3E0 covers colour material (0x20), shininess (0x40) and texturing (0x100); 0x9C covers
// blending (0x4), stipple (0x8) and alpha test (0x10). Neither holds the lighting or depth test
// bit.
constexpr KtBitfield kDirtyOnAll = 0x3E0, kDirtyOnMaterial = 0x9C;
constexpr KtNat32 kCtlFacetRefinement = 0xD0001u, kCtlFacetViewDependent = 0xD0002u;
constexpr KtNat32 kCtlGeometryOptions = 0x16000Eu;
constexpr KtBitfield kGeometryOptionCleared = 0x8;
constexpr GLfloat kAmbient[] = {0.2f, 0.2f, 0.2f, 1}, kDiffuse[] = {0.8f, 0.8f, 0.8f, 1}, kBlack[] = {0, 0, 0, 1};

GLCalls g_calls;

// Sends the switch when it changes or is dirty; `send` makes the OpenGL calls.
template <typename Send> void switch_to(bool &cached, KtBitfield bit, bool on, Send send) {
  GLState &s = vars()->gl_state;
  if (cached == on && !(s.dirty & bit)) return;
  send(on);
  cached = on;
  // The other switches stay dirty until their own next request.
  s.dirty &= ~bit;
}

void enable(GLenum cap, bool on) { on ? g_calls.enable(cap) : g_calls.disable(cap); }

// Installs the refinement of the faceting level for the image, keeping the faceter's own.
KtStatus install_refinement(Vars &v) {
  // A non-null pointer tells restore_image_controls that the faceter's controls were changed, so
  // it must not survive from the last image.
  v.active_refinement = nullptr;
  if (!v.faceter_available) return 0;
  const KtNat32 level = v.settings.faceting_level;
  // Levels other than 1 and 2 leave the faceter's controls untouched, and nothing is put back
  // later.
  v.active_refinement = level == 1 ? v.coarse_refinement : level == 2 ? v.fine_refinement : nullptr;
  if (!v.active_refinement) return 0;
  _data refinement = ki::data_none(), flag = ki::data_none();
  KtStatus s = KiControlGet(kCtlFacetRefinement, &refinement) | KiControlGet(kCtlFacetViewDependent, &flag);
  v.saved_facet_refinement = refinement.value.ptr;
  v.saved_facet_flag = flag.value.boolean;
  refinement = ki::data_ptr(v.active_refinement);
  flag = ki::data_bool(0);
  return s | KiControlSet(kCtlFacetRefinement, &refinement) | KiControlSet(kCtlFacetViewDependent, &flag);
}

// The geometry operators' option 0x8 is off for the image; without that module
// there is nothing to change.
KtStatus clear_geometry_option(Vars &v) {
  _data option = ki::data_none();
  v.geometry_option_saved = KiControlGet(kCtlGeometryOptions, &option) == 0;
  if (!v.geometry_option_saved) return 0;
  v.saved_geometry_option = option.value.bits;
  // Only the one bit goes, so 0xB becomes 0x3; the whole word read before is what gets restored.
  option = ki::data_bits(v.saved_geometry_option & ~kGeometryOptionCleared);
  return KiControlSet(kCtlGeometryOptions, &option);
}

void set_gl_defaults(Vars &v) {
  const KtNat32 quality = v.settings.texture_quality;
  // Any other quality leaves the hint as OpenGL has it.
  if (quality == 1 || quality == 3) glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  else if (quality == 2 || quality == 4 || quality == 5) glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
  glEnable(GL_CULL_FACE);
  switch_depth_test(true);
  const KtNat32 style = v.settings.draw_style;
  if (style == 2 || style == 4) {
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(1.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  } else {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  }
  glShadeModel(style == 1 ? GL_SMOOTH : GL_FLAT);
  v.settings.multisample ? glEnable(GL_MULTISAMPLE) : glDisable(GL_MULTISAMPLE);
  glDisable(GL_NORMALIZE);
  glFrontFace(GL_CCW);
  // The direct glFrontFace call bypasses this record of the last orientation sent, so the two are
  // brought into step here.
  if (DrawState *d = draw_state()) d->transforms.front_face = GL_CCW;
}

// What the last image left of its primitives, its lights and its shadow passes: a pass
// of this image reading it would light as that image did until its lights are set.
void reset_lights(Vars &v) {
  clear_model_transforms();
  if (DrawState *d = draw_state()) {
    d->object_scale_set = false;
    d->lights_set = false;
    d->gl_lights = d->processor_lights = 0;
    d->additive_light = d->lighting_pass = d->material_pass = false;
  }
  LightingState &L = lighting();
  L.gl_count = L.processor_count = 0;
  v.lights_changed = true;
  v.ambient[0] = v.ambient[1] = v.ambient[2] = 0;
  v.light_count = 0;
  // Shading level 0 turns processor lighting off whatever the setting asks.
  v.software_lighting_in_effect = v.settings.shading_level ? v.settings.software_lighting : 0;
  v.material_api_pass = 0;
}

void reset_material(Vars &v) {
  // Binding and enabling a texture act on the active unit, so unit 0 is selected first.
  if (v.current_gl_context && hasARBMultitexture()) KS_glActiveTextureARB(GL_TEXTURE0_ARB);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  // Must precede the glMaterialfv calls: while colour material is on, OpenGL takes the tracked
  // colours from the current colour and ignores values set here.
  switch_colour_material(false);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, kAmbient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kDiffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, kBlack);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, kBlack);
  switch_shininess(0);
}

}  // namespace

GLCalls &gl_calls() { return g_calls; }

void restore_image_controls() {
  Vars &v = *vars();
  if (v.geometry_option_saved) {
    _data option = ki::data_bits(v.saved_geometry_option);
    KiControlSet(kCtlGeometryOptions, &option);
    v.geometry_option_saved = false;
  }
  if (v.active_refinement) {
    _data refinement = ki::data_ptr(v.saved_facet_refinement), flag = ki::data_bool(v.saved_facet_flag);
    KiControlSet(kCtlFacetRefinement, &refinement);
    KiControlSet(kCtlFacetViewDependent, &flag);
  }
}

void switch_lighting(bool on) {
  switch_to(vars()->gl_state.lighting, kDirtyLighting, on, [](bool v) { enable(GL_LIGHTING, v); });
}
void switch_depth_test(bool on) {
  switch_to(vars()->gl_state.depth_test, kDirtyDepthTest, on, [](bool v) { enable(GL_DEPTH_TEST, v); });
}
void switch_blending(bool on) {
  switch_to(vars()->gl_state.blending, kDirtyBlending, on, [](bool v) {
    // The blend function is sent only along with switching on. Code that changes it while blending
    // is on must mark the bit dirty, or the next request for blending sends nothing.
    if (v) g_calls.blend_func(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    enable(GL_BLEND, v);
  });
}
void switch_polygon_stipple(bool on) {
  switch_to(vars()->gl_state.polygon_stipple, kDirtyStipple, on, [](bool v) { enable(GL_POLYGON_STIPPLE, v); });
}
void switch_alpha_test(bool on) {
  switch_to(vars()->gl_state.alpha_test, kDirtyAlphaTest, on, [](bool v) {
    // Fragments with an alpha of 0.5 or more pass.
    if (v) g_calls.alpha_func(GL_GEQUAL, 0.5f);
    enable(GL_ALPHA_TEST, v);
  });
}
void switch_colour_material(bool on) {
  switch_to(vars()->gl_state.colour_material, kDirtyColourMaterial, on,
            [](bool v) { enable(GL_COLOR_MATERIAL, v); });
}
void switch_texturing(bool on) {
  switch_to(vars()->gl_state.texturing, kDirtyTexturing, on, [](bool v) {
    // Switching on binds nothing; the caller chooses the texture.
    if (!v) g_calls.bind_texture(GL_TEXTURE_2D, 0);
    enable(GL_TEXTURE_2D, v);
  });
}
void switch_shininess(KtFloat value) {
  GLState &s = vars()->gl_state;
  // The comparison is with the value last sent, so small steps cannot add up unnoticed: after 10
  // is sent, 10.0008 is skipped, but 10.0016 then goes out.
  if (!(s.dirty & kDirtyShininess) && std::fabs(value - s.shininess) <= kShininessTolerance) return;
  g_calls.materialf(GL_FRONT_AND_BACK, GL_SHININESS, value);
  s.shininess = value;
  s.dirty &= ~kDirtyShininess;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLInvalidateState(KtBitfield flags) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  GLState &s = v->gl_state;
  // This request ends here and the other flags are not looked at, since every bit becomes dirty
  // anyway.
  if (flags & kInvalidateRecord) {
    destroy_gl_context(v->gl_contexts[0]);
    v->gl_contexts[0] = nullptr;
    if (--v->default_context_id > 0) v->default_context_id = -1;
    s.dirty = ~0u;
    return 0;
  }
  if (flags & kInvalidateAll) s.dirty |= kDirtyOnAll;
  if (flags & kInvalidateMaterial) s.dirty |= kDirtyOnMaterial;
  if (flags & kInvalidateLighting) s.dirty |= kDirtyLighting;
  return 0;
}

KI_API KtStatus KsOpenGLStateSet(void) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  // Kept apart from the combined status because the failure path may pop the environment only if
  // this push succeeded.
  const KtStatus pushed = KiShaderPushEnvironment();
  KtStatus s = pushed | KiShaderGlobalsReset();
  s |= install_refinement(*v);
  s |= clear_geometry_option(*v);
  // Must come before set_gl_defaults and reset_material, whose switches would otherwise send
  // nothing when the cached value already matches.
  v->gl_state.dirty = ~0u;
  v->interrupt_check = KiCallBackGet(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  // Only the interrupt's bit of the kernel's status word belongs to the image.
  if (v->interrupt_flag) *v->interrupt_flag &= ~kInterrupted;
  set_gl_defaults(*v);
  reset_lights(*v);
  v->saved_tone_list = KiToneListGet();
  const KtInt32 planes = v->current_gl_context ? v->current_gl_context->clip_planes : 0;
  for (KtInt32 i = 0; i < planes; ++i) glDisable(GL_CLIP_PLANE0 + static_cast<GLenum>(i));
  reset_material(*v);
  s |= shadow_init_render();
  // On success the environment stays pushed and the controls stay changed for the image; only a
  // failure undoes both here.
  if (!s) return 0;
  restore_image_controls();
  if (!pushed) KiShaderPopEnvironment();
  return s;
}
