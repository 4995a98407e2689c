// The shadow passes of a frame. Lights without a usable map light the scene in the
// ambient pass; each mapped light adds its light in passes of its own, cut by its
// map: compared through the depth ramp (one byte), with register combiners (two
// bytes, two passes and a stencil bit) or by OpenGL's depth comparison; the
// material pass multiplies the surfaces' colours into the lit picture.

#include "gl_shadow_pass.h"

#include <cstring>

#include "gl_draw.h"
#include "gl_lighting.h"
#include "gl_shadow.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kimemman.h"

namespace kiopengl {

namespace {

constexpr KtInt32 kShadowMultipassType = 2;
constexpr GLfloat kBlack[4] = {0, 0, 0, 0};

// The data pointer is the record that shadow_mp_constructor returned; the pass functions cast it
// back without a check, so no other type may be passed to them.
ShadowPasses *passes_of(void *data) { return static_cast<ShadowPasses *>(data); }

GLContext *context() { return vars()->current_gl_context; }

// Without multitexturing this does nothing, and the texture calls that follow fall on the single
// unit.
void select_unit(KtNat32 unit) {
  if (multitexture()) KS_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

bool has_arb_shadow() { return context() && context()->extensions && context()->extensions->hasARBShadow(); }

// With 8 stencil bits this is 1 << 7 = 128. It is 0 without a context or a stencil buffer.
KtNat32 top_stencil_bit() {
  const KtInt32 bits = context() ? context()->stencil_bits : 0;
  return bits > 0 ? 1u << (bits - 1) : 0u;
}

// A light with no GL light of its own only has its flag changed. GL_LIGHT0 + n names light n, as
// the GL constants are consecutive.
void switch_gl_light(_KtOpenGLCachedLight *light, bool on) {
  if (light->has_gl_light) {
    const GLenum name = GL_LIGHT0 + static_cast<GLenum>(light->gl_light);
    on ? glEnable(name) : glDisable(name);
  }
  light->switched_on = on ? 1 : 0;
}

// The light's map when it may be used in this context, else null.
ShadowMap *usable_map(const _KtOpenGLCachedLight *light) {
  // A map is tied to the context it was made in, so one made elsewhere counts as absent here and
  // its light falls among the unshadowed ones.
  ShadowMap *map = light ? light->shadow_map : nullptr;
  if (!map || !map->valid || map->context_id != vars()->current_context_id) return nullptr;
  return map;
}

ShadowMap *current_map(const ShadowPasses &p) {
  // After the last light has ended, current_light equals shadowed_count, so the index is checked
  // before the list is read.
  if (p.current_light >= p.shadowed_count) return nullptr;
  const _KtOpenGLCachedLight *l = p.shadowed[p.current_light];
  return l ? l->shadow_map : nullptr;
}

// Texture coordinates of the active unit from four eye planes, S, T, R and Q.
void generate_from(const KtFloat (&planes)[16]) {
  for (GLenum i = 0; i < 4; ++i) {
    glTexGeni(GL_S + i, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_S + i, GL_EYE_PLANE, planes + 4 * i);
    glEnable(GL_TEXTURE_GEN_S + i);
  }
}

void set_additive(bool on) {
  if (DrawState *d = draw_state()) d->additive_light = on;
}
void set_lighting_pass(bool on) {
  if (DrawState *d = draw_state()) d->lighting_pass = on;
}
void set_material_pass(bool on) {
  if (DrawState *d = draw_state()) d->material_pass = on;
}

// The ambient pass: the mapped lights off, the others on, lighting alone.
void begin_ambient(ShadowPasses &p) {
  // Leaves two settings changed for the passes that follow: the lighting flag stays up until
  // begin_material, and the lighting cache mode stays 0 until end_material puts the saved value
  // back. The three pass groups therefore have to run in order, and none may be left out.
  Vars &v = *vars();
  for (KtNat32 i = 0; i < p.shadowed_count; ++i) switch_gl_light(p.shadowed[i], false);
  for (KtNat32 i = 0; i < p.unshadowed_count; ++i) switch_gl_light(p.unshadowed[i], true);
  set_lighting_pass(true);
  p.saved_lighting_cache_mode = v.settings.lighting_cache_mode;
  v.settings.lighting_cache_mode = 0;
}

// After the ambient pass only the mapped lights add, each where it reaches.
void end_ambient(ShadowPasses &p, GLenum alpha_func, GLfloat alpha_ref) {
  p.current_light = 0;
  // The unmapped lights and the ambient light are already in the picture. Left on, they would be
  // added again in each light pass, since blending is now ONE, ONE: a picture value of 0.2 plus a
  // light's 0.5 gives 0.7.
  for (KtNat32 i = 0; i < p.unshadowed_count; ++i) switch_gl_light(p.unshadowed[i], false);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, kBlack);
  // The test cuts the shadowed fragments by the alpha that the light passes compute; the two
  // callers choose function and reference to match how their passes encode the comparison.
  glAlphaFunc(alpha_func, alpha_ref);
  glEnable(GL_ALPHA_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  set_additive(true);
}

void begin_light(ShadowPasses &p) {
  if (p.current_light < p.shadowed_count) switch_gl_light(p.shadowed[p.current_light], true);
}

// The light is switched off before the index moves on, as both use current_light. A technique with
// two passes per light must call this only after the second, or that pass would work with the next
// light's map.
void end_light(ShadowPasses &p) {
  if (p.current_light < p.shadowed_count) switch_gl_light(p.shadowed[p.current_light], false);
  ++p.current_light;
}

void texture_env_combine(GLenum rgb, GLenum alpha) {
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, rgb);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_ARB, alpha);
}

// Unit 1 then unit 0 back to plain modulated, untextured drawing.
void clear_units(bool compare_mode) {
  const bool arb_shadow = compare_mode && has_arb_shadow();
  // Unit 1 goes first so that unit 0 is the active one on return, as the code after this expects.
  for (KtNat32 unit : {1u, 0u}) {
    if (unit > 0 && !multitexture()) continue;
    select_unit(unit);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // The comparison mode belongs to the texture object and not to the unit, so it is cleared on
    // the texture still bound here.
    if (arb_shadow) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_NONE);
    for (GLenum i = 0; i < 4; ++i) glDisable(GL_TEXTURE_GEN_S + i);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_1D);
  }
}

void begin_material(ShadowPasses &p, bool combiners) {
  Vars &v = *vars();
  glDisable(GL_ALPHA_TEST);
  // The surfaces are drawn again at the depths they already have; LEQUAL lets equal depths
  // through, where LESS would reject them.
  glDepthFunc(GL_LEQUAL);
  if (combiners) glDisable(GL_STENCIL_TEST);
  clear_units(!combiners);
  if (combiners) glDisable(GL_REGISTER_COMBINERS_NV);
  // With model 0 the materials give their unlit colours, which is what has to be multiplied in:
  // shading is already in the picture and must not be applied twice. end_material restores the
  // saved model.
  p.saved_lighting_model = v.settings.lighting_model;
  v.settings.lighting_model = 0;
  set_lighting_pass(false);
  // The calls above changed GL directly, so the tracked state is invalidated before the switch
  // functions rely on it.
  KiOpenGLInvalidateState(1);
  switch_lighting(false);
  // GL's blending is on while the tracked state says off, so that materials leave it.
  switch_blending(false);
  // The result is source times destination plus nothing: a surface of 0.8 over a lit value of 0.5
  // leaves 0.4, and where no light fell the picture stays black.
  glBlendFunc(GL_DST_COLOR, GL_ZERO);
  glEnable(GL_BLEND);
  set_material_pass(true);
}

// Undoes begin_material and what begin_ambient and end_ambient left changed for the whole
// sequence: additive drawing, blending, the lighting model and the cache mode. Lighting is
// switched on again before the saved model returns.
void end_material(ShadowPasses &p, bool mark_texturing) {
  Vars &v = *vars();
  set_material_pass(false);
  switch_lighting(true);
  glDisable(GL_BLEND);
  set_additive(false);
  v.settings.lighting_model = p.saved_lighting_model;
  v.settings.lighting_cache_mode = p.saved_lighting_cache_mode;
  const KtInt32 units = context() && multitexture() ? context()->texture_units : 1;
  // Counts down so that unit 0 is reached last. The units are reset by direct GL calls, which the
  // tracked state does not see; with mark_texturing that part is flagged dirty, so that it is set
  // afresh.
  for (KtInt32 u = units - 1; u >= 0; --u) {
    select_unit(static_cast<KtNat32>(u));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
  }
  select_unit(0);
  if (mark_texturing) v.gl_state.dirty |= kDirtyTexturing;
}

// Pass functions, as the multipass object calls them.

KtStatus begin_ambient_pass(void *data, KtNat32) {
  ShadowPasses &p = *passes_of(data);
  set_additive(false);
  begin_ambient(p);
  return 0;
}
KtStatus end_ambient_pass(void *data, KtNat32) {
  // begin_light_pass makes alpha the fragment's depth minus the stored one plus one half, so less
  // than 0.5 means that the fragment lies nearer to the light than the stored depth.
  end_ambient(*passes_of(data), GL_LESS, 0.5f);
  return 0;
}
KtStatus nv_begin_ambient_pass(void *data, KtNat32) {
  begin_ambient(*passes_of(data));
  return 0;
}
KtStatus nv_end_ambient_pass(void *data, KtNat32) {
  // The combiners deliver stored minus fragment depth, clamped at 0, so anything above 0 is lit
  // and equal depths are not. The stencil test stays on for all the light passes, until
  // begin_material.
  end_ambient(*passes_of(data), GL_GREATER, 0.0f);
  glEnable(GL_STENCIL_TEST);
  return 0;
}

// One byte of depth: the map's stored depth against the fragment's through the ramp.
KtStatus begin_light_pass(void *data, KtNat32) {
  // Unit 0 looks up the fragment's own depth in the ramp, unit 1 the depth stored in the map. The
  // light's colour goes through both units unchanged; only alpha carries the comparison, and the
  // alpha test set by end_ambient_pass does the cutting.
  ShadowPasses &p = *passes_of(data);
  begin_light(p);
  glDepthFunc(GL_LEQUAL);
  const ShadowMap *map = current_map(p);
  const GLuint ramp = shadow_state().ramp_texture;
  select_unit(1);
  glBindTexture(GL_TEXTURE_2D, map ? map->texture : 0);
  glEnable(GL_TEXTURE_2D);
  if (map) generate_from(map->map_planes);
  select_unit(0);
  glBindTexture(GL_TEXTURE_1D, ramp);
  glEnable(GL_TEXTURE_1D);
  if (map) generate_from(map->ramp_planes);
  texture_env_combine(GL_REPLACE, GL_REPLACE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PRIMARY_COLOR_ARB);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_ARB, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_ARB, GL_SRC_ALPHA);
  select_unit(1);
  // ADD_SIGNED gives previous + (1 - map) - 0.5. A fragment at 0.3 under a stored 0.6 gets 0.2 and
  // is lit; one at 0.7 behind a stored 0.4 gets 0.8 and is cut. Equal depths give exactly 0.5,
  // which fails GL_LESS.
  texture_env_combine(GL_REPLACE, GL_ADD_SIGNED_ARB);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PREVIOUS_ARB);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_ARB, GL_PREVIOUS_ARB);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_ARB, GL_SRC_ALPHA);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA_ARB, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA_ARB, GL_ONE_MINUS_SRC_ALPHA);
  select_unit(0);
  return 0;
}
KtStatus end_light_pass(void *data, KtNat32) {
  end_light(*passes_of(data));
  return 0;
}

// OpenGL compares the depth texture; the result scales the light's colour.
KtStatus arb_shadow_begin_light_pass(void *data, KtNat32) {
  ShadowPasses &p = *passes_of(data);
  begin_light(p);
  glDepthFunc(GL_LEQUAL);
  // end_ambient_pass left the test at less than 0.5. A luminance texture has alpha 1, so opaque
  // fragments would all fail it; here shadow comes from the colour being scaled down to 0 and not
  // from rejected fragments.
  glDisable(GL_ALPHA_TEST);
  const ShadowMap *map = current_map(p);
  select_unit(0);
  glBindTexture(GL_TEXTURE_2D, map ? map->texture : 0);
  // As luminance the comparison result reaches red, green and blue alike, so modulation scales the
  // whole colour.
  glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE_ARB, GL_LUMINANCE);
  // The third generated coordinate, R, is what GL compares with the stored depth, so map_planes
  // must supply the fragment's depth there.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
  glEnable(GL_TEXTURE_2D);
  if (map) generate_from(map->map_planes);
  return 0;
}
KtStatus arb_shadow_end_light_pass(void *data, KtNat32) {
  end_light(*passes_of(data));
  return 0;
}

// The final combiner computes A * B + (1 - A) * C + D. Inverted zero makes A 1, so the colour is
// the lit primary colour alone. Alpha comes from spare0, and its unsigned mapping clamps a
// negative difference to 0, which the alpha test then rejects.
void final_combiner_lit_colour() {
  KS_glFinalCombinerInputNV(GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_RGB);
  KS_glFinalCombinerInputNV(GL_VARIABLE_B_NV, GL_PRIMARY_COLOR_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
  KS_glFinalCombinerInputNV(GL_VARIABLE_C_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
  KS_glFinalCombinerInputNV(GL_VARIABLE_D_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
  KS_glFinalCombinerInputNV(GL_VARIABLE_G_NV, GL_SPARE0_NV, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
}

// Two bytes of depth, first the high bytes: where the stored one exceeds the
// fragment's the light is added and the fragment marked in the light's stencil bit.
KtStatus nv_begin_8_pass(void *data, KtNat32) {
  ShadowPasses &p = *passes_of(data);
  begin_light(p);
  glDepthFunc(GL_LEQUAL);
  const ShadowMap *map = current_map(p);
  select_unit(0);
  glBindTexture(GL_TEXTURE_2D, map ? map->texture : 0);
  glEnable(GL_TEXTURE_2D);
  if (map) generate_from(map->map_planes);
  select_unit(1);
  glBindTexture(GL_TEXTURE_2D, shadow_state().ramp_texture);
  glEnable(GL_TEXTURE_2D);
  if (map) generate_from(map->ramp_planes);
  select_unit(0);
  KS_glCombinerParameteriNV(GL_NUM_GENERAL_COMBINERS_NV, 1);
  KS_glCombinerOutputNV(GL_COMBINER0_NV, GL_RGB, GL_DISCARD_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE,
                        GL_FALSE, GL_FALSE, GL_FALSE);
  // A and C are inverted zeros, thus 1, and the sum output is texture 0's alpha minus texture 1's:
  // stored minus fragment high byte. Stored 128 against 127 gives 1/255, just above 0, so the
  // fragment is lit; 127 against 128 is negative and is cut.
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_ALPHA);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_TEXTURE0_ARB, GL_SIGNED_IDENTITY_NV, GL_ALPHA);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_ALPHA);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_TEXTURE1_ARB, GL_SIGNED_NEGATE_NV, GL_ALPHA);
  KS_glCombinerOutputNV(GL_COMBINER0_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE,
                        GL_FALSE, GL_FALSE, GL_FALSE);
  final_combiner_lit_colour();
  glEnable(GL_REGISTER_COMBINERS_NV);
  if (p.stencil_bit == 0) {
    // Every bit has served a light: the buffer is cleared and the top bit used again.
    p.stencil_bit = top_stencil_bit();
    // glClear obeys the stencil mask, which still lets through just the last light's bit; without
    // opening it, the other bits would keep their old marks.
    glStencilMask(~0u);
    glClear(GL_STENCIL_BUFFER_BIT);
  }
  // GL tests alpha before stencil and depth, so only a fragment that was really lit reaches
  // REPLACE. The mask confines the write to this light's bit. Where the buffer was not cleared
  // above, the bit must already be 0 from before the passes.
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glStencilFunc(GL_ALWAYS, static_cast<GLint>(p.stencil_bit), p.stencil_bit);
  glStencilMask(p.stencil_bit);
  return 0;
}

// Then the low bytes where the high bytes are equal, on fragments not yet marked.
KtStatus nv_begin_16_pass(void *data, KtNat32) {
  // Sets neither light nor textures: nv_begin_8_pass has done so, and it has no end function, so
  // its light, map, ramp and blending are still in force. The two must follow each other directly.
  ShadowPasses &p = *passes_of(data);
  KS_glCombinerParameteriNV(GL_NUM_GENERAL_COMBINERS_NV, 2);
  // The colour half of the first stage takes stored minus fragment for the other channels; the
  // second stage picks the blue one, the low byte.
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_RGB);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_B_NV, GL_TEXTURE0_ARB, GL_SIGNED_IDENTITY_NV, GL_RGB);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_C_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_RGB);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_D_NV, GL_TEXTURE1_ARB, GL_SIGNED_NEGATE_NV, GL_RGB);
  KS_glCombinerOutputNV(GL_COMBINER0_NV, GL_RGB, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE,
                        GL_FALSE, GL_FALSE, GL_FALSE);
  // Alpha becomes fragment high byte + (1 - stored high byte) - 0.5, which is exactly 0.5 when the
  // two are equal. The second stage's mux output compares this value with one half to choose
  // between the low difference and zero.
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_ALPHA);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_TEXTURE1_ARB, GL_UNSIGNED_IDENTITY_NV,
                       GL_ALPHA);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_ALPHA);
  KS_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_TEXTURE0_ARB, GL_UNSIGNED_INVERT_NV, GL_ALPHA);
  KS_glCombinerOutputNV(GL_COMBINER0_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE,
                        GL_BIAS_BY_NEGATIVE_ONE_HALF_NV, GL_FALSE, GL_FALSE, GL_FALSE);
  KS_glCombinerOutputNV(GL_COMBINER1_NV, GL_RGB, GL_DISCARD_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE,
                        GL_FALSE, GL_FALSE, GL_FALSE);
  KS_glCombinerInputNV(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_ALPHA);
  KS_glCombinerInputNV(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_SPARE0_NV, GL_SIGNED_IDENTITY_NV, GL_BLUE);
  KS_glCombinerInputNV(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
  KS_glCombinerInputNV(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
  KS_glCombinerOutputNV(GL_COMBINER1_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE,
                        GL_FALSE, GL_FALSE, GL_TRUE);
  final_combiner_lit_colour();
  glEnable(GL_REGISTER_COMBINERS_NV);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  // Fragments marked by the first pass are skipped. Blending adds, so they would otherwise receive
  // the same light twice.
  glStencilFunc(GL_EQUAL, 0, p.stencil_bit);
  return 0;
}
KtStatus nv_end_16_pass(void *data, KtNat32) {
  ShadowPasses &p = *passes_of(data);
  end_light(p);
  // The next light takes the next lower bit: 128, then 64, down to 1. After that the value is 0,
  // which tells nv_begin_8_pass to clear the buffer and begin at the top again.
  p.stencil_bit >>= 1;
  return 0;
}

KtStatus begin_material_pass(void *data, KtNat32) {
  begin_material(*passes_of(data), false);
  return 0;
}
KtStatus end_material_pass(void *data, KtNat32) {
  end_material(*passes_of(data), true);
  return 0;
}
KtStatus nv_begin_material_pass(void *data, KtNat32) {
  begin_material(*passes_of(data), true);
  return 0;
}
KtStatus nv_end_material_pass(void *data, KtNat32) {
  end_material(*passes_of(data), false);
  return 0;
}

// A map drawn with another technique than the context's is of no use: it goes.
void drop_map(_KtOpenGLCachedLight *light) {
  // The field is cleared after the release, so that usable_map afterwards finds no map and the
  // light is counted as unshadowed.
  if (!light || !light->shadow_map) return;
  destroy_shadow_map(light->shadow_map);
  KiDeallocate(light->shadow_map);
  light->shadow_map = nullptr;
}

bool shadows_argument(struct _KtShader *light) {
  _data on = ki::data_none();
  return KiShaderGetArg(light, "shadows", &on) == 0 && on.value.boolean;
}

}  // namespace

// Sorts the lights in two walks: the first counts, the second fills lists of exactly that size.
// Both must judge a light alike, or the second would write past a list; this is why a map of the
// wrong technique is dropped in the first walk already.
void *shadow_mp_constructor() {
  Vars &v = *vars();
  auto *p = static_cast<ShadowPasses *>(KiAllocate(sizeof(ShadowPasses)));
  if (!p) return nullptr;
  *p = ShadowPasses{0, nullptr, 0, nullptr, 0, top_stencil_bit(), 0, 0};
  const KtInt32 technique = shadow_state().technique;
  for (KtNat32 i = 0; i < v.light_count; ++i) {
    _KtOpenGLCachedLight *light = v.light_table[i];
    if (!light) continue;
    ShadowMap *map = usable_map(light);
    if (map) {
      map->shadows = shadows_argument(light->shader) ? 1 : 0;
      if (map->technique != technique) {
        drop_map(light);
        map = nullptr;
      }
    }
    ++(map && map->shadows ? p->shadowed_count : p->unshadowed_count);
  }
  const auto array = [](KtNat32 count) {
    // An empty list is a null pointer without an allocation, so the check below calls null a
    // failure only where the count is not 0.
    return count ? static_cast<_KtOpenGLCachedLight **>(KiAllocate(count * sizeof(void *))) : nullptr;
  };
  p->unshadowed = array(p->unshadowed_count);
  p->shadowed = array(p->shadowed_count);
  if ((p->unshadowed_count && !p->unshadowed) || (p->shadowed_count && !p->shadowed)) {
    // Without its lists the record cannot place the lights: no shadow passes.
    shadow_mp_destructor(p);
    return nullptr;
  }
  KtNat32 shadowed = 0, unshadowed = 0;
  for (KtNat32 i = 0; i < v.light_count; ++i) {
    _KtOpenGLCachedLight *light = v.light_table[i];
    if (!light) continue;
    const ShadowMap *map = usable_map(light);
    if (map && map->shadows)
      p->shadowed[shadowed++] = light;
    else
      p->unshadowed[unshadowed++] = light;
  }
  return p;
}

// Frees the lists and the record but not the lights, which belong to the light table. Null lists
// are allowed, since the constructor calls this when an allocation has failed halfway.
KtStatus shadow_mp_destructor(void *data) {
  ShadowPasses *p = passes_of(data);
  if (!p) return kTooDeep;
  if (p->unshadowed) KiDeallocate(p->unshadowed);
  if (p->shadowed) KiDeallocate(p->shadowed);
  KiDeallocate(p);
  return 0;
}

GLMultipass *shadow_setup() {
  Vars &v = *vars();
  if (v.programs_usable) return nullptr;
  create_linear_z_ramp();
  GLMultipass *m = multipass_create(kShadowMultipassType, shadow_mp_constructor, shadow_mp_destructor);
  if (!m) return nullptr;
  const ShadowPasses *p = passes_of(m->data);
  if (!p || !p->shadowed_count) {
    // With no shadowed light there is nothing to cut, and a null result tells the caller that
    // there are no shadow passes.
    multipass_destroy(m);
    return nullptr;
  }
  const KtNat32 n = p->shadowed_count;
  KtStatus s = 0;
  switch (shadow_state().technique) {
    case kTechniqueByte:
    case kTechniqueDepthTexture: {
      const bool byte = shadow_state().technique == kTechniqueByte;
      s |= multipass_set_pass(m, 0, begin_ambient_pass, end_ambient_pass);
      // Pass k serves entry k - 1 of the shadowed list, as current_light starts at 0 and moves on
      // once per pass. Two lights make four passes: ambient 0, lights 1 and 2, material 3.
      for (KtNat32 k = 1; k <= n; ++k)
        s |= byte ? multipass_set_pass(m, k, begin_light_pass, end_light_pass)
                  : multipass_set_pass(m, k, arb_shadow_begin_light_pass, arb_shadow_end_light_pass);
      s |= multipass_set_pass(m, n + 1, begin_material_pass, end_material_pass);
      break;
    }
    case kTechniqueCombiners:
      s |= multipass_set_pass(m, 0, nv_begin_ambient_pass, nv_end_ambient_pass);
      // Two passes a light: with two lights, 1 and 2 serve the first, 3 and 4 the second, and the
      // material pass is number 5.
      for (KtNat32 k = 0; k < n; ++k) {
        s |= multipass_set_pass(m, 2 * k + 1, nv_begin_8_pass, nullptr);
        s |= multipass_set_pass(m, 2 * k + 2, nv_begin_16_pass, nv_end_16_pass);
      }
      s |= multipass_set_pass(m, 2 * n + 1, nv_begin_material_pass, nv_end_material_pass);
      break;
    default: break;
  }
  if (s) {
    // A pass table cut short would leave the lights' state half set: one plain pass.
    multipass_destroy(m);
    return nullptr;
  }
  return m;
}

}  // namespace kiopengl
