// GLSL materials in passes: the program of the pass bound with its refreshed uniforms,
// samplers and the per-pass values; the uniforms debug file; and the override, which
// draws a material with the GLSL code of its own vertex and pipeline shaders.

#include <cstdio>
#include <cstring>
#include <vector>

#include "gl_draw.h"
#include "gl_program.h"
#include "ki_file.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"

namespace kiopengl {

namespace {

// Statuses are bit sets that the functions below OR together, so one returned value can carry
// several failures at once and only zero means success.
constexpr KtStatus kBad = 2, kNotSet = 0x100, kMissing = 0x20000012u, kNoProgramObject = 0x20000112u,
                   kNoMemory = 6, kSoftwareFailure = 0x20000102u;
constexpr KtNat32 kDiagOverride = 1380;
constexpr KtNat32 kGlslSource = 3;
constexpr KtBitfield kGlslMask = 0x400;
// Bits of the material's incomplete field: each one makes the next override pass parse that
// shader's attributes again.
constexpr KtBitfield kRedoVertex = 0x20, kRedoPipeline = 0x40;

// Open from the compile with the dump setting until the end of the first pass. While it is null,
// the output functions do nothing and still return 0, so callers need no test of their own.
FILE *g_uniforms = nullptr;
// False only between a dumping compile and the next GLSL pass, which closes the uniforms file and
// sets it true again.
bool g_first_pass_written = true;

// Gives null for a null material, for a material without a program table and for a pass at or
// beyond program_count, so one null test by the caller covers all three.
GLProgram *program_of(_KtOpenGLMaterial *m, KtNat32 pass) {
  auto **programs = m ? static_cast<GLProgram **>(m->programs) : nullptr;
  return programs && pass < m->program_count ? programs[pass] : nullptr;
}

std::vector<GLProgramShader *> parts_of(const GLProgramInfo *f) {
  return {f->colour, f->transparency, f->extra_transparency, f->selector, f->displacement, f->reflectance};
}

// An absent part counts as success, because a material need not have all of them.
KtStatus set_part(GLuint object, const GLProgramShader *part) {
  return part ? gl_glsl_program_set_attributes(object, part->attribute_count, part->attributes) : 0;
}

// The program must be in use already, since glUniform calls act on the current program. A name the
// linker dropped has location -1 and is skipped, which also keeps it out of the debug file. The
// count must be 1, 3 or 4, as no other size is sent to GL.
void uniform_floats(GLuint object, const char *name, const KtFloat *values, KtNat32 count) {
  const GLint location = KS_glGetUniformLocationARB(object, name);
  if (location == -1) return;
  if (count == 3) KS_glUniform3fvARB(location, 1, values);
  else if (count == 4) KS_glUniform4fvARB(location, 1, values);
  else if (count == 1) KS_glUniform1fvARB(location, 1, values);
  ks_glsl_debug_uniforms_output_array(name, values, count);
}

// The transpose is left to GL during the upload, so the debug file lists the sixteen values in
// their stored order whichever way they are sent.
void uniform_matrix(GLuint object, const char *name, const KtFloat *matrix, bool transpose) {
  const GLint location = KS_glGetUniformLocationARB(object, name);
  if (location == -1) return;
  KS_glUniformMatrix4fvARB(location, 1, transpose ? GL_TRUE : GL_FALSE, matrix);
  ks_glsl_debug_uniforms_output_array(name, matrix, 16);
}

// The values every pass of a GLSL program sets.
KtStatus set_pass_uniforms(GLProgram *p, KtNat32 *unit) {
  if (!glsl_usable()) return kSoftwareFailure;
  const Vars &v = *vars();
  const DrawState *d = draw_state();
  const _KtOpenGLProcRenContext *c = d ? d->context : nullptr;
  // Without a draw state or context the flags read as zero and the scale further down falls back
  // to 1, 1, 1, so the uniforms still get defined values.
  const KtBitfield pass_flags = c ? c->pass_flags : 0;
  const GLuint object = p->glsl_program;
  const KtBitfield features = p->fragment->features;
  uniform_floats(object, "eyePosition", v.eye, 3);
  if (features & kFeatureEyeVector) uniform_floats(object, "eyeVector", v.view_direction, 3);
  const bool scaled = d && d->object_scale_set;
  // The first component reports bit 0x40000000 of the pass flags, the second whether the object
  // has its own scale. Flags of 0x40000000 on an unscaled object give 1, 0, 0, 0.
  const KtFloat vert[4] = {(pass_flags & 0x40000000u) ? 1.0f : 0.0f, scaled ? 1.0f : 0.0f, 0, 0};
  uniform_floats(object, "VertParams", vert, 4);
  static constexpr KtFloat kUnit[3] = {1, 1, 1};
  uniform_floats(object, "NoLocalTrans", d ? d->object_scale : kUnit, 3);
  uniform_matrix(object, "TransViewMatrix", v.modelview, true);
  uniform_matrix(object, "InvViewMatrix", v.modelview_inverse, false);
  const KtFloat shadows = v.settings.shadow_mode != 0 ? 1.0f : 0.0f;
  uniform_floats(object, "AreShadowsOn", &shadows, 1);
  // The map takes the next unit after those the samplers used, so this function has to run after
  // all samplers are bound, with the same counter.
  if (features & kFeatureEnvironment) glsl_bind_environment_map(object, unit);
  const KtFloat prim[4] = {(pass_flags & 0x80000000u) ? 1.0f : 0.0f, 0, 0, 0};
  uniform_floats(object, "PrimParams", prim, 4);
  // A mirror seen in a mirror covers what lies behind it, as without programs.
  static constexpr KtFloat kOpaque = 1.0f;
  if (reflector_alpha()) uniform_floats(object, "reflectorAlpha", &kOpaque, 1);
  return 0;
}

KtStatus parse_override(struct _KtShader *shader, KtNat32 *count, GLProgramAttribute **attributes) {
  return KsOpenGLProgramParseAttributes(shader, nullptr, 0, kGlslMask, count, attributes);
}

void drop_attributes(GLProgramAttribute *attributes, KtNat32 count) {
  // The count is tested before it is lowered, so the unsigned index runs from count - 1 down to 0
  // without wrapping and a count of zero skips the loop. The elements are destroyed first because
  // the array that holds them is freed next.
  for (KtNat32 i = count; attributes && i-- > 0;) KsOpenGLProgramAttributeDestroy(&attributes[i]);
  if (attributes) KiDeallocate(attributes);
}

// The result starts at 0, so a status query that writes nothing counts as a failed compile.
bool compiled(GLhandleARB shader) {
  GLint ok = 0;
  KS_glCompileShaderARB(shader);
  KS_glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
  return ok != 0;
}

}  // namespace

// Hands out a reference so that the compile in the other source file can clear the flag directly.
bool &glsl_first_pass_written() { return g_first_pass_written; }

// A file that is already open is kept and reported as success. A second program compiled before
// any pass is drawn therefore adds its values to the same file. Failure to open returns kBad and
// leaves the other output functions idle.
KtStatus ks_glsl_debug_uniforms_output_begin() {
  if (g_uniforms) return 0;
  const std::string path = vars()->program_debug_prefix + "_UNIFORMS_GLSL.txt";
  g_uniforms = KiFileOpen(path.c_str(), KI_FILE_WRITE | KI_FILE_QUIET);
  return g_uniforms ? 0 : kBad;
}

KtStatus ks_glsl_debug_uniforms_output_end() {
  if (g_uniforms) KiFileClose(g_uniforms);
  g_uniforms = nullptr;
  return 0;
}

KtStatus ks_glsl_debug_uniforms_output_integer(const char *name, KtInt32 value, GLuint texture) {
  if (g_uniforms) std::fprintf(g_uniforms, "GLint %s = %d, tex id = %d;\n", name ? name : "", value,
                               static_cast<int>(texture));
  return 0;
}

KtStatus ks_glsl_debug_uniforms_output_array(const char *name, const KtFloat *values, KtNat32 count) {
  if (!g_uniforms) return 0;
  std::fprintf(g_uniforms, "GLfloat %s[%01u] = { ", name ? name : "", count);
  // The separator goes before each value except the first, so two values print as "a, b". A null
  // array prints empty braces.
  for (KtNat32 i = 0; values && i < count; ++i) std::fprintf(g_uniforms, i ? ", %f" : "%f", values[i]);
  std::fputs(" };\n", g_uniforms);
  return 0;
}

// Binds the map to unit *unit and advances the counter, even when the program has no
// EnvironmentMap uniform. With *unit at 3 the map lands on unit 3 and the caller goes on with 4.
// Layout 2 also needs the model-view matrix, sent as ViewMatrix; layouts 3 and 4 are 2D textures
// too, and the remaining values use a cube map.
KtStatus glsl_bind_environment_map(GLuint object, KtNat32 *unit) {
  const ProgramEnvironment &e = program_environment();
  const GLint location = KS_glGetUniformLocationARB(object, "EnvironmentMap");
  const KtNat32 u = (*unit)++;
  KS_glActiveTextureARB(GL_TEXTURE0_ARB + u);
  if (e.layout == 2) {
    glBindTexture(GL_TEXTURE_2D, e.texture);
    if (location != -1) KS_glUniform1iARB(location, static_cast<GLint>(u));
    uniform_matrix(object, "ViewMatrix", vars()->modelview, false);
  } else {
    glBindTexture(e.layout == 3 || e.layout == 4 ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, e.texture);
    if (location != -1) KS_glUniform1iARB(location, static_cast<GLint>(u));
  }
  ks_glsl_debug_uniforms_output_integer("EnvironmentMap", static_cast<KtInt32>(u), e.texture);
  uniform_matrix(object, "EnvironmentOrien", e.orientation, false);
  return 0;
}

KtNat32 ks_gl_glsl_material_num_pass(_KtOpenGLMaterial *m) { return m ? m->program_count : 0; }

// KsGLProgramBeginPass() runs first, and the program is looked up only afterwards. Then the
// program object is bound, changed values are uploaded, samplers get their units and the per-pass
// values follow. Without a program object or usable GLSL only the begin call and the render
// properties remain.
KtStatus ks_gl_glsl_material_begin_pass(_KtOpenGLMaterial *m, KtNat32 pass, KtTransform, struct _KtShader *space) {
  KtStatus s = KsGLProgramBeginPass(m, pass, kGlslMask, space);
  GLProgram *p = program_of(m, pass);
  if (!p) return s | kBad;
  if (p->glsl_program && glsl_usable()) {
    const GLuint object = p->glsl_program;
    GLProgramInfo *f = p->fragment;
    KS_glUseProgramObjectARB(object);
    const KtNat32 changes = light_change_count();
    // Uniform values stay in the program object between passes, so lights and shadow matrices are
    // sent again only when the global change count differs from the one this program last saw. The
    // stamp belongs to the program, so each program catches up at its own next pass.
    if (p->light_stamp != changes) {
      for (KtNat32 i = 0; f->lights && i < f->light_count; ++i) s |= set_part(object, f->lights[i]);
      s |= gl_glsl_program_set_attributes(object, p->vertex->shadow_matrix_count, p->vertex->shadow_matrices);
      p->light_stamp = changes;
    }
    // Each bit stands for a group of parts whose values changed: 0x1 colour, 0x2 both
    // transparencies and the selector, 0x4 displacement, 0x8 reflectance. A value of 0x5 resends
    // colour and displacement only. Clearing it afterwards keeps the next pass from repeating the
    // work.
    if (p->dirty) {
      if (p->dirty & 0x1) s |= set_part(object, f->colour);
      if (p->dirty & 0x2)
        for (const GLProgramShader *part : {f->transparency, f->extra_transparency, f->selector})
          s |= set_part(object, part);
      if (p->dirty & 0x4) s |= set_part(object, f->displacement);
      if (p->dirty & 0x8) s |= set_part(object, f->reflectance);
      p->dirty = 0;
    }
    // Library values have no dirty bit here, so they are sent on every pass.
    for (const GLLibraryNode *n = f->libraries; n; n = n->next)
      if (n->library) s |= gl_glsl_program_set_attributes(object, n->library->glsl_attribute_count,
                                                           n->library->glsl_attributes);
    // Texture bindings belong to the context, not to the program, so they are made anew for every
    // pass. One counter runs through lights, parts, libraries and the environment map to keep
    // units distinct: two light samplers take 0 and 1, a colour sampler 2, and the environment map
    // then gets 3.
    KtNat32 unit = 0;
    for (KtNat32 i = 0; f->lights && i < f->light_count; ++i)
      if (f->lights[i])
        glsl_bind_samplers_to_texture_units(object, f->lights[i]->attribute_count, f->lights[i]->attributes, &unit);
    for (GLProgramShader *part : parts_of(f))
      if (part) glsl_bind_samplers_to_texture_units(object, part->attribute_count, part->attributes, &unit);
    for (const GLLibraryNode *n = f->libraries; n; n = n->next)
      if (n->library)
        glsl_bind_samplers_to_texture_units(object, n->library->glsl_attribute_count, n->library->glsl_attributes,
                                            &unit);
    s |= set_pass_uniforms(p, &unit);
    // The file stays open through this point so that it also receives the per-pass values, which
    // are first set just above.
    if (!g_first_pass_written) {
      if (vars()->settings.program_debug_output) ks_glsl_debug_uniforms_output_end();
      g_first_pass_written = true;
    }
  }
  return s | KsGLProgramSetRenderProps(p);
}

// The program object is unbound before KsGLProgramEndPass() does its own clean-up.
KtStatus ks_gl_glsl_material_end_pass(_KtOpenGLMaterial *m, KtNat32 pass) {
  if (glsl_usable()) KS_glUseProgramObjectARB(0);
  return KsGLProgramEndPass(m, pass);
}

// Returns copies of both shaders' GLSL texts, which the caller releases with KiDeallocate(). Both
// outputs are cleared first, so they can be tested for null after any failure. Both texts are
// required: a missing shader, one of type "none" or one without GLSL source gives kNotSet.
KtStatus gl_glsl_make_shaders(KtMaterial *material, char **vertex, char **fragment) {
  if (vertex) *vertex = nullptr;
  if (fragment) *fragment = nullptr;
  if (!material) return kMissing;
  struct _KtShader *shaders[2] = {KiMaterialGetShader(material, KI_SHADER_CLASS_VERTEX),
                                  KiMaterialGetShader(material, KI_SHADER_CLASS_PIPELINE)};
  if (!shaders[0] || !shaders[1]) return kNotSet;
  const char *texts[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i)
    if (!shader_is_type(shaders[i], "none")) KsShaderGetSource(shaders[i], kGlslSource, &texts[i]);
  if (!texts[0] || !texts[1]) return kNotSet;
  char **out[2] = {vertex, fragment};
  for (int i = 0; i < 2; ++i) {
    // The extra byte is the terminator, which the copy below includes.
    const size_t n = std::strlen(texts[i]) + 1;
    *out[i] = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
    if (!*out[i]) {
      // If the second copy fails, the first is released too, so the caller gets both texts or
      // neither.
      if (i) KiDeallocate(*out[0]), *out[0] = nullptr;
      return kNoMemory;
    }
    std::memcpy(*out[i], texts[i], n);
  }
  return 0;
}

// The override's program must be in use when this is called, because the values go to the current
// program. The parsed attribute lists stay in the override, where a later pass can refresh them
// and gl_glsl_override_destroy() frees them.
KtStatus gl_glsl_set_uniforms(KtMaterial *material, GLSLOverride *o) {
  KtStatus s = (!o || !material || !o->program) ? kMissing : 0;
  if (!glsl_usable()) s |= kNotSet;
  if (s) return s;
  struct _KtShader *vertex = KiMaterialGetShader(material, KI_SHADER_CLASS_VERTEX);
  struct _KtShader *pipeline = KiMaterialGetShader(material, KI_SHADER_CLASS_PIPELINE);
  if (!vertex || !pipeline) return kNotSet;
  s = parse_override(vertex, &o->vertex_count, &o->vertex_attributes);
  s |= parse_override(pipeline, &o->pipeline_count, &o->pipeline_attributes);
  if (KI_FAILED(s)) return s;
  return gl_glsl_program_set_attributes(o->program, o->vertex_count, o->vertex_attributes) |
         gl_glsl_program_set_attributes(o->program, o->pipeline_count, o->pipeline_attributes);
}

// Looking up a location needs a linked program but not a bound one, so this may run after the
// program is unbound. A program that does not use E gets -1, which the upload checks for.
KtStatus gl_glsl_set_global_offsets(GLSLOverride *o) {
  if (!o || !o->program) return kMissing;
  if (!glsl_usable()) return kNotSet;
  o->eye_location = KS_glGetUniformLocationARB(o->program, "E");
  return 0;
}

KtStatus gl_glsl_set_global_parameters(GLSLOverride *o) {
  if (!o || !o->program) return kMissing;
  if (!glsl_usable()) return kNotSet;
  if (o->eye_location != -1) {
    const KtFloat *eye = vars()->eye;
    // The uniform takes four floats, so the eye is extended with w = 1 to make it a point.
    const KtFloat e[4] = {eye[0], eye[1], eye[2], 1.0f};
    KS_glUniform4fvARB(o->eye_location, 1, e);
  }
  return 0;
}

// Accepts null, so the caller need not check whether an earlier override existed. The GL object is
// deleted only while GLSL is usable; the attribute lists and the record are freed in either case.
KtStatus gl_glsl_override_destroy(GLSLOverride *o) {
  if (!o) return 0;
  if (o->program && glsl_usable()) KS_glDeleteObjectARB(o->program);
  drop_attributes(o->vertex_attributes, o->vertex_count);
  drop_attributes(o->pipeline_attributes, o->pipeline_count);
  return KiDeallocate(o);
}

// Gets both texts, compiles, links and validates them, and wraps the program in a new
// GLSLOverride. The pass callbacks are replaced only when all of that worked; on failure
// override_program is null and the callbacks are not touched after the setup call.
KtStatus ks_gl_glsl_material_override(KtMaterial *material, _KtOpenGLMaterial *m) {
  if (!m) return kBad;
  // The override made before goes first: setting the record up forgets it.
  auto *previous = static_cast<GLSLOverride *>(m->override_program);
  m->override_program = nullptr;
  gl_glsl_override_destroy(previous);
  program_material_setup(material, m);
  KtStatus status = 0;
  GLSLOverride *made = nullptr;
  if (glsl_usable()) {
    char *texts[2] = {nullptr, nullptr};
    status = gl_glsl_make_shaders(material, &texts[0], &texts[1]);
    GLhandleARB object = 0;
    if (status == 0) {
      object = KS_glCreateProgramObjectARB();
      if (!object) status |= kNoProgramObject;
    }
    GLhandleARB shaders[2] = {0, 0};
    const GLenum kinds[2] = {GL_VERTEX_SHADER_ARB, GL_FRAGMENT_SHADER_ARB};
    for (int i = 0; i < 2 && object; ++i) {
      shaders[i] = KS_glCreateShaderObjectARB(kinds[i]);
      KS_glAttachObjectARB(object, shaders[i]);
      const char *text = texts[i];
      KS_glShaderSourceARB(shaders[i], 1, &text, nullptr);
    }
    // GL copies the source strings when they are set, so the texts can be released before
    // compiling. This also frees them when no program object could be made.
    for (char *t : texts)
      if (t) KiDeallocate(t);
    if (object) {
      KtStatus built = 0;
      // Both shaders are compiled even if the first fails. Linking needs both to succeed, and
      // validation needs the link.
      for (GLhandleARB shader : shaders)
        if (!compiled(shader)) built |= kNotSet;
      GLint ok = 0;
      if (!built) {
        KS_glLinkProgramARB(object);
        KS_glGetObjectParameterivARB(object, GL_OBJECT_LINK_STATUS_ARB, &ok);
        if (!ok) built |= kNotSet;
      }
      if (!built) {
        KS_glValidateProgramARB(object);
        KS_glGetObjectParameterivARB(object, GL_OBJECT_VALIDATE_STATUS_ARB, &ok);
        if (!ok) built |= kNotSet;
      }
      // The program keeps what it linked; the shader objects are not needed again.
      for (GLhandleARB &shader : shaders)
        if (shader) KS_glDeleteObjectARB(shader), shader = 0;
      status |= built;
      if (built) {
        KS_glDeleteObjectARB(object);
        object = 0;
      }
    }
    // A failure to create the program object alone is returned without a diagnostic; other
    // failures in this branch are reported against the material.
    if (status && status != kNoProgramObject)
      ki::diagnostic(status, kDiagOverride, kModule, static_cast<const void *>(material));
    if (!status && object) {
      made = static_cast<GLSLOverride *>(KiAllocate(sizeof(GLSLOverride)));
      if (!made) {
        status |= kNoMemory;
        KS_glDeleteObjectARB(object);
      } else {
        *made = GLSLOverride{};
        made->program = object;
        // Marks the eye uniform as not looked up yet, so no upload is tried before
        // gl_glsl_set_global_offsets() has run.
        made->eye_location = -1;
      }
    }
  } else {
    status = kNotSet;
  }
  m->override_program = made;
  m->layer_count = 1;
  m->incomplete = 0;
  m->texture_space = nullptr;
  if (status || !made) return status ? status : kNotSet;
  m->num_passes = gl_glsl_override_num_pass;
  m->begin_pass = gl_glsl_override_begin_pass;
  m->end_pass = gl_glsl_override_end_pass;
  // The program is bound just for the attribute upload and released again, so no program stays
  // active outside a pass.
  KS_glUseProgramObjectARB(made->program);
  status = gl_glsl_set_uniforms(material, made);
  KS_glUseProgramObjectARB(0);
  return status | gl_glsl_set_global_offsets(made);
}

KtNat32 gl_glsl_override_num_pass(_KtOpenGLMaterial *) { return 1; }

// Binds the override program, refreshes the halves marked in the incomplete bits and sends the eye
// position. Without usable GLSL or an override it does nothing and returns 0.
KtStatus gl_glsl_override_begin_pass(_KtOpenGLMaterial *m, KtNat32, KtTransform, struct _KtShader *) {
  auto *o = m ? static_cast<GLSLOverride *>(m->override_program) : nullptr;
  if (!glsl_usable() || !o || !o->program) return 0;
  KS_glUseProgramObjectARB(o->program);
  KtStatus s = 0;
  KtMaterial *material = m->material;
  const struct {
    KtBitfield bit;
    KtNat32 class_id;
    KtNat32 *count;
    GLProgramAttribute **attributes;
  } halves[] = {{kRedoVertex, KI_SHADER_CLASS_VERTEX, &o->vertex_count, &o->vertex_attributes},
                {kRedoPipeline, KI_SHADER_CLASS_PIPELINE, &o->pipeline_count, &o->pipeline_attributes}};
  for (const auto &h : halves) {
    struct _KtShader *shader = material ? KiMaterialGetShader(material, h.class_id) : nullptr;
    // Only a marked half that still has its shader and an earlier attribute list is parsed again.
    // With incomplete at 0x40 the vertex half is skipped and the pipeline half is parsed and
    // uploaded.
    if (!(m->incomplete & h.bit) || !shader || !*h.attributes) continue;
    s |= parse_override(shader, h.count, h.attributes);
    s |= gl_glsl_program_set_attributes(o->program, *h.count, *h.attributes);
  }
  m->incomplete = 0;
  // The eye has no change bit, so it is sent on every pass.
  return s | gl_glsl_set_global_parameters(o);
}

KtStatus gl_glsl_override_end_pass(_KtOpenGLMaterial *, KtNat32) {
  if (glsl_usable()) KS_glUseProgramObjectARB(0);
  return 0;
}

}  // namespace kiopengl
