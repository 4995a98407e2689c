// Materials of an "environment" reflectance: the scene's environment, as its cached
// texture, reflected through GL's texture-coordinate generation over the material's
// fixed-function colours; a cube map by reflection vectors, the 2-D layouts as a
// sphere map.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "gl_draw.h"
#include "gl_environment.h"
#include "gl_material.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kishader.h"

namespace kiopengl {

namespace {

constexpr KtStatus kBad = 2;

// A missing shader and a failed query both give the fallback, so callers need no null check. The
// value is read as a float without looking at its type.
KtFloat float_arg(struct _KtShader *shader, const char *name, KtFloat otherwise) {
  _data d = ki::data_none();
  return shader && KiShaderGetArg(shader, name, &d) == 0 ? d.value.flt : otherwise;
}

void set_fixed_function_material(const _KtOpenGLMaterial *m) {
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m->ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m->diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m->specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m->emission);
  switch_shininess(m->shininess);
}

// What both layouts do first. Answers the environment to draw, or null when the pass
// draws none.
CachedEnvironment *begin_common(const _KtOpenGLMaterial *m) {
  const DrawState *d = draw_state();
  // The lighting pass sets the material colours and nothing else. The null answer makes cube_begin
  // and sphere_begin return before they touch any texture state, and end_common answers false in
  // the same pass, so begin and end stay matched.
  if (d && d->lighting_pass) {
    // The light passes draw the lighting alone.
    set_fixed_function_material(m);
    return nullptr;
  }
  const KtFloat f = m->mirror_factor;
  // In the material pass the mirror factor travels as the primary colour, because
  // set_texture_environment chooses GL_MODULATE there. A factor of 0.5 over a texel of 0.6 yields
  // 0.3, which the ONE, ONE blend adds to what the framebuffer holds.
  if (d && d->material_pass) {
    // Added onto the lit scene.
    glColor4f(f, f, f, 1);
    glBlendFunc(GL_ONE, GL_ONE);
  } else {
    set_fixed_function_material(m);
  }
  return get_current_environment();
}

// The texture's share of the colour: m x environment added to the lit colour.
void set_texture_environment(const _KtOpenGLMaterial *m) {
  const DrawState *d = draw_state();
  if (d && d->material_pass) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    return;
  }
  // The general combiner writes texture times constant into spare0. The final combiner computes
  // A*B + (1-A)*C + D, and with A and B zero that leaves primary plus spare0. With a texel of 0.5,
  // a factor of 0.4 and a lit colour of 0.3 the result is 0.2 + 0.3 = 0.5.
  if (hasNVRegisterCombiners()) {
    const KtFloat f = m->mirror_factor;
    const GLfloat constant[4] = {f, f, f, 1};
    KS_glCombinerParameterfvNV(GL_CONSTANT_COLOR0_NV, constant);
    KS_glCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_A_NV, GL_TEXTURE0_ARB, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
    KS_glCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_B_NV, GL_CONSTANT_COLOR0_NV, GL_UNSIGNED_IDENTITY_NV,
                         GL_RGB);
    KS_glCombinerOutputNV(GL_COMBINER0_NV, GL_RGB, GL_SPARE0_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE,
                          GL_FALSE, GL_FALSE, GL_FALSE);
    KS_glFinalCombinerInputNV(GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
    KS_glFinalCombinerInputNV(GL_VARIABLE_B_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
    KS_glFinalCombinerInputNV(GL_VARIABLE_C_NV, GL_PRIMARY_COLOR_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
    KS_glFinalCombinerInputNV(GL_VARIABLE_D_NV, GL_SPARE0_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
    glEnable(GL_REGISTER_COMBINERS_NV);
    return;
  }
  // GL_ADD is a legal mode only where the extension is present, hence the test. On this path the
  // mirror factor does not enter the sum.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, hasARBTextureEnvAdd() ? GL_ADD : GL_MODULATE);
}

KtStatus cube_begin(const _KtOpenGLMaterial *m) {
  const CachedEnvironment *e = begin_common(m);
  if (!e) return 0;
  switch_texturing(false);
  glEnable(GL_TEXTURE_CUBE_MAP_ARB);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, e->texture);
  set_texture_environment(m);
  // A cube map is addressed by a three-component vector, so R is generated along with S and T; the
  // sphere map needs only two coordinates.
  for (GLenum c : {GL_S, GL_T, GL_R}) glTexGeni(c, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP_ARB);
  for (GLenum g : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R}) glEnable(g);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  // Eye-space reflections into the world, then into the environment's frame.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // GL multiplies on the right, so the matrix given last acts first: a reflection vector meets
  // inverse_rotation and then orientation. Swapping the two calls would turn the reflections
  // wrongly as soon as neither is the identity.
  glMultMatrixf(e->orientation);
  glMultMatrixf(vars()->inverse_rotation);
  // The texture matrix stays loaded, but the matrix mode goes back to modelview so that later
  // matrix calls do not land on the texture stack.
  glMatrixMode(GL_MODELVIEW);
  return 0;
}

KtStatus sphere_begin(const _KtOpenGLMaterial *m) {
  const CachedEnvironment *e = begin_common(m);
  if (!e) return 0;
  switch_texturing(true);
  glBindTexture(GL_TEXTURE_2D, e->texture);
  set_texture_environment(m);
  for (GLenum c : {GL_S, GL_T}) glTexGeni(c, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  for (GLenum g : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T}) glEnable(g);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // Flips the generated t coordinate: 0.25 becomes -0.25, which under repeat wrapping addresses
  // 0.75.
  glScalef(1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  return 0;
}

// What both layouts undo; false when the pass drew no environment.
bool end_common() {
  const DrawState *d = draw_state();
  if (d && d->lighting_pass) return false;
  // Replaces the additive blend that begin_common set for this pass with one that multiplies
  // incoming colours by the framebuffer's.
  if (d && d->material_pass) glBlendFunc(GL_DST_COLOR, GL_ZERO);
  if (hasNVRegisterCombiners()) glDisable(GL_REGISTER_COMBINERS_NV);
  return true;
}

}  // namespace

KtStatus env_material_convert(struct _KtMaterial *material, _KtOpenGLMaterial *m) {
  if (!m) return kBad;
  // What the record holds from before goes first: its defaults forget it.
  KtStatus s = material_reset(m);
  s |= material_setup_default(m);
  m->layers = mat_props_setup_default();
  if (!m->layers) return s | KI_STATUS_NO_MEMORY;
  m->material = material;
  KiMaterialReset(material);
  struct _KtShader *reflectance = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  KtColour a{1, 1, 1};
  KiMaterialGetAverageColour(material, &a);
  // Only the three colour components are written, so the alpha from material_setup_default
  // survives. An average red of 0.5 with a diffuse factor of 0.6 gives a diffuse red of 0.3.
  const auto scaled = [&a](KtFloat (&c)[4], KtFloat k) { c[0] = k * a.r, c[1] = k * a.g, c[2] = k * a.b; };
  m->ambient_factor = float_arg(reflectance, "ambient factor", 0);
  m->diffuse_factor = float_arg(reflectance, "diffuse factor", 0);
  m->specular_factor = float_arg(reflectance, "specular factor", 0);
  scaled(m->ambient, m->ambient_factor);
  scaled(m->diffuse, m->diffuse_factor);
  scaled(m->specular, m->specular_factor);
  // The fallback is the value the defaults have just put in the record, so this has to follow
  // material_setup_default.
  m->mirror_factor = float_arg(reflectance, "environment factor", m->mirror_factor);
  const KtFloat roughness = float_arg(reflectance, "roughness", 0);
  // The exponent is the reciprocal of the roughness: 0.05 gives 20. Zero takes 128 instead of
  // dividing, and 0.005 gives a raw 200 that is kept while shininess is clamped to 128, the most
  // GL accepts.
  m->raw_exponent = roughness == 0 ? 128 : 1 / roughness;
  m->shininess = std::clamp(m->raw_exponent, 1.0f, 128.0f);
  m->flags |= kMatTextured;
  m->num_passes = gl_env_material_num_pass;
  m->begin_pass = gl_env_material_begin_pass;
  m->end_pass = gl_env_material_end_pass;
  m->layer_count = 1;
  m->texture_space = KsGLMaterialGetTextureSpace(material);
  return s;
}

KtNat32 gl_env_material_num_pass(_KtOpenGLMaterial *) { return 1; }

KtStatus gl_env_material_begin_pass(_KtOpenGLMaterial *m, KtNat32, KtTransform, struct _KtShader *) {
  if (!m) return kBad;
  KtStatus s = 0;
  // With no environment, or a layout outside both cases, no drawing state is set here, yet the
  // material is still recorded as current and the context reset below.
  if (const CachedEnvironment *e = get_current_environment()) {
    if (e->layout == kLayoutCube) s = cube_begin(m);
    else if (e->layout >= kLayoutSphere && e->layout <= kLayoutAngular) s = sphere_begin(m);
  }
  vars()->current_material_pass = m;
  return s | reset_proc_ren_context(draw_state()->context);
}

KtStatus gl_env_material_end_pass(_KtOpenGLMaterial *, KtNat32) {
  // The environment is looked up again rather than remembered, so it must not change between begin
  // and end: the layout found here decides which of the enables are undone.
  const CachedEnvironment *e = get_current_environment();
  if (!e) return 0;
  if (e->layout == kLayoutCube) {
    if (!end_common()) return 0;
    for (GLenum g : {GLenum(GL_TEXTURE_GEN_S), GLenum(GL_TEXTURE_GEN_T), GLenum(GL_TEXTURE_GEN_R),
                     GLenum(GL_TEXTURE_CUBE_MAP_ARB)})
      glDisable(g);
  } else if (e->layout >= kLayoutSphere && e->layout <= kLayoutAngular) {
    if (!end_common()) return 0;
    for (GLenum g : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T}) glDisable(g);
    switch_texturing(false);
  }
  return 0;
}

}  // namespace kiopengl
