// GLSL programs on the ARB shader objects: compiling and linking the generated texts,
// uploading attribute values as uniforms, binding samplers to texture units and
// validating the result.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gl_program.h"
#include "ki_file.h"

namespace kiopengl {

namespace {

constexpr KtStatus kNotSet = 0x100, kNotBuilt = 0x102, kNoProgramObject = 0x20000112;

// One placeholder texture is shared by all samplers without a map. The context id is kept with it
// because a texture name means something only in the context that made it, or in those sharing
// with it.
GLuint g_dummy_texture = 0;
KtInt32 g_dummy_context = 0;

// The value starts at 0, so a query that writes nothing reads as failure for a status and as empty
// for a log length.
GLint status_of(GLhandleARB object, GLenum name) {
  GLint v = 0;
  KS_glGetObjectParameterivARB(object, name, &v);
  return v;
}

std::string info_log(GLhandleARB object) {
  // GL counts the terminator in the length, so a length of 1 is still an empty log.
  const GLint length = status_of(object, GL_OBJECT_INFO_LOG_LENGTH_ARB);
  if (length <= 1) return {};
  std::vector<char> b(static_cast<size_t>(length) + 10, 0);
  KS_glGetInfoLogARB(object, length, nullptr, b.data());
  return b.data();
}

// Clearing the handle makes a second call harmless and lets callers pass handles that were never
// created.
void delete_object(GLhandleARB *object) {
  if (*object) KS_glDeleteObjectARB(*object);
  *object = 0;
}

// The parts whose uniforms a program sets, in that order.
std::vector<GLProgramShader *> parts_of(const GLProgramInfo *f) {
  return {f->colour, f->transparency, f->extra_transparency, f->selector, f->displacement, f->reflectance};
}

// With the dump setting, a log longer than its terminator is added to the file.
void append_log(GLhandleARB object, const char *suffix, const char *heading) {
  if (!vars()->settings.program_debug_output) return;
  const std::string log = info_log(object);
  if (log.empty()) return;
  FILE *f = KiFileOpen((vars()->program_debug_prefix + suffix).c_str(), KI_FILE_APPEND | KI_FILE_QUIET);
  if (!f) return;
  std::fprintf(f, "--- %s ---\n%s\n\n", heading, log.c_str());
  KiFileClose(f);
}

}  // namespace

// The ARB entry points are usable only with a current context that has all three extensions. A
// missing context or extension table gives false, so callers can ask at any time.
bool glsl_usable() {
  const GLContext *c = vars()->current_gl_context;
  return c && c->glsl_available && c->extensions && c->extensions->hasARBShaderObjects() &&
         c->extensions->hasARBVertexShader() && c->extensions->hasARBFragmentShader();
}

// Only 2D samplers have a placeholder; other targets get 0, which unbinds the target. If the
// context has changed since the texture was made, the old one is released under its own context id
// and a new one is created here.
GLuint glsl_get_dummy_texture(GLenum target) {
  if (target != GL_TEXTURE_2D) return 0;
  const KtInt32 context = vars()->current_context_id;
  if (g_dummy_texture && g_dummy_context != context) {
    delete_texture(g_dummy_texture, g_dummy_context);
    g_dummy_texture = 0;
  }
  if (!g_dummy_texture) {
    glGenTextures(1, &g_dummy_texture);
    glBindTexture(GL_TEXTURE_2D, g_dummy_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_dummy_context = context;
  }
  return g_dummy_texture;
}

// Drops the name without any GL call, whereas delete_dummy_texture() releases the texture first.
void forget_dummy_texture() { g_dummy_texture = 0, g_dummy_context = 0; }

void delete_dummy_texture() {
  if (g_dummy_texture) delete_texture(g_dummy_texture, g_dummy_context);
  forget_dummy_texture();
}

// Uploads one value to the program, which must be in use. Literal attributes are refused with
// kNotSet, while a uniform the linker removed as unused is no error and returns 0.
KtStatus gl_glsl_program_set_attribute(GLuint program, const GLProgramAttribute *attribute) {
  if (!glsl_usable() || !program || !attribute || (attribute->flags & kAttrLiteral)) return kNotSet;
  const GLint location = KS_glGetUniformLocationARB(program, attribute->name);
  if (location == -1) return 0;
  // An environment map is a sampler, so its uniform is a texture unit, set when the samplers are
  // bound.
  if (attribute->kind == kGlobalEnvironmentMap) return 0;
  if (attribute->kind == kGlobalShadowMatrix) {
    // Row after row as stored: GL takes the rows as columns, the transpose the
    // vertex text's column vectors need. A light without a valid map: the identity.
    GLfloat m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (const KtDouble *d = shadow_matrix_of(attribute))
      for (int i = 0; i < 16; ++i) m[i] = static_cast<GLfloat>(d[i]);
    KS_glUniformMatrix4fvARB(location, 1, GL_FALSE, m);
    ks_glsl_debug_uniforms_output_array(attribute->name, m, 16);
    return 0;
  }
  const GLfloat *f = attribute->value.value.floats;
  KtNat32 count = 0;
  // The three-component types share one upload. A type not listed, such as the pointer of a
  // texture attribute, leaves the count at 0 and is neither sent nor written to the debug file.
  switch (attribute->value.type) {
    case KI_TYPE_FLOAT: KS_glUniform1fvARB(location, 1, f), count = 1; break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: KS_glUniform3fvARB(location, 1, f), count = 3; break;
    case KI_TYPE_HPOINT: KS_glUniform4fvARB(location, 1, f), count = 4; break;
    default: break;
  }
  if (count) ks_glsl_debug_uniforms_output_array(attribute->name, f, count);
  return 0;
}

// One refused attribute does not stop the rest: its status is OR-ed into the result and the
// remaining values are still uploaded.
KtStatus gl_glsl_program_set_attributes(GLuint program, KtNat32 count, const GLProgramAttribute *attributes) {
  KtStatus s = 0;
  for (KtNat32 i = 0; attributes && i < count; ++i) s |= gl_glsl_program_set_attribute(program, &attributes[i]);
  return s;
}

// Gives each sampler the next unit from *unit, binds its texture there and stores the unit number
// in the uniform. Callers pass the same counter through successive lists so that no two samplers
// share a unit.
KtStatus glsl_bind_samplers_to_texture_units(GLuint program, KtNat32 count, const GLProgramAttribute *attributes,
                                             KtNat32 *unit) {
  for (KtNat32 i = 0; attributes && i < count; ++i) {
    const GLProgramAttribute &a = attributes[i];
    if (a.kind == kGlobalEnvironmentMap && (a.flags & kAttrGlobal)) {
      const ProgramEnvironment &e = program_environment();
      const GLint location = KS_glGetUniformLocationARB(program, a.name);
      // Unlike the ordinary samplers below, an environment map takes a unit even when its uniform
      // is not in the program.
      const KtNat32 u = (*unit)++;
      KS_glActiveTextureARB(GL_TEXTURE0_ARB + u);
      if (e.texture) glBindTexture(e.layout == 1 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, e.texture);
      else glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
      if (location != -1) KS_glUniform1iARB(location, static_cast<GLint>(u));
      ks_glsl_debug_uniforms_output_integer(a.name, static_cast<KtInt32>(u), e.texture);
      continue;
    }
    if (!(a.flags & kAttrTexture)) continue;
    const GLint location = KS_glGetUniformLocationARB(program, a.name);
    // Skipping before the counter moves means that unused samplers cost no texture unit.
    if (location == -1) continue;
    const GLenum target = a.type == kAttrSampler1D ? GL_TEXTURE_1D : a.type == kAttrSampler3D ? GL_TEXTURE_3D
                                                                                             : GL_TEXTURE_2D;
    const KtNat32 u = (*unit)++;
    KS_glActiveTextureARB(GL_TEXTURE0_ARB + u);
    const auto *map = a.value.type == KI_TYPE_POINTER ? static_cast<const GLTextureMap *>(a.value.value.ptr) : nullptr;
    GLuint texture = 0;
    if (map) {
      glBindTexture(target, texture = map->name);
      if (map->depth_texture) {
        // Depth is returned as a plain luminance value with comparison off, so the shader reads
        // the stored depth itself and not the result of a shadow test.
        glTexParameteri(target, GL_DEPTH_TEXTURE_MODE_ARB, GL_LUMINANCE);
        glTexParameteri(target, GL_TEXTURE_COMPARE_MODE_ARB, GL_NONE);
      }
    } else {
      glBindTexture(target, texture = glsl_get_dummy_texture(target));
    }
    // The uniform holds the unit index, not the texture name: texture 57 on unit 2 is passed as 2.
    KS_glUniform1iARB(location, static_cast<GLint>(u));
    ks_glsl_debug_uniforms_output_integer(a.name, static_cast<KtInt32>(u), texture);
  }
  return 0;
}

// Builds the texts, compiles and links them, loads all uniforms and samplers, and validates last.
// The program object is stored in the record only after a successful link, and is taken out again
// if validation rejects it.
KtStatus ks_gl_glsl_compile(GLProgram *program) {
  if (!program || !program->fragment || !program->vertex) return 2;
  if (const KtStatus s = ks_gl_program_glsl_source_build(program)) return s;
  const bool dump = vars()->settings.program_debug_output != 0;
  // The texts are written before the GLSL test, so a dump exists even where the context cannot
  // compile them.
  if (dump) write_program_dump("_VERT_GLSL.txt", program->vertex->source, "_FRAG_GLSL.txt", program->fragment->source);
  if (!glsl_usable()) return kNoProgramObject;
  GLhandleARB object = KS_glCreateProgramObjectARB();
  if (!object) return kNoProgramObject;
  GLhandleARB shaders[2] = {0, 0};
  const GLenum kinds[2] = {GL_VERTEX_SHADER_ARB, GL_FRAGMENT_SHADER_ARB};
  const char *texts[2] = {program->vertex->source, program->fragment->source};
  // Failures are collected instead of returned at once, so the other shader is still compiled and
  // the logs of every step can be written. Any bit set here ends in kNotBuilt after the objects
  // are deleted.
  KtStatus s = 0;
  for (int i = 0; i < 2; ++i) {
    if (!texts[i]) {
      s |= kNotSet;
      continue;
    }
    shaders[i] = KS_glCreateShaderObjectARB(kinds[i]);
    KS_glAttachObjectARB(object, shaders[i]);
    KS_glShaderSourceARB(shaders[i], 1, &texts[i], nullptr);
  }
  const char *logs[2][2] = {{"_VCOMPILE_GLSL.txt", "Vertex Compilation Log"},
                            {"_FCOMPILE_GLSL.txt", "Fragment Compilation Log"}};
  for (int i = 0; i < 2; ++i) {
    if (!shaders[i]) continue;
    KS_glCompileShaderARB(shaders[i]);
    if (!status_of(shaders[i], GL_OBJECT_COMPILE_STATUS_ARB)) s |= kNotSet;
    append_log(shaders[i], logs[i][0], logs[i][1]);
  }
  KS_glLinkProgramARB(object);
  if (!status_of(object, GL_OBJECT_LINK_STATUS_ARB)) s |= kNotSet;
  append_log(object, "_COMPILE_GLSL.txt", "Compiler Log");
  // The program keeps what it linked; the shader objects are not needed again.
  for (GLhandleARB &shader : shaders) delete_object(&shader);
  if (s) {
    delete_object(&object);
    return kNotBuilt;
  }
  program->glsl_program = object;
  program->glsl_vertex = program->glsl_fragment = 0;
  // Uniform uploads act on the program in use, so it has to be bound before the first value is
  // set.
  KS_glUseProgramObjectARB(object);
  GLProgramInfo *f = program->fragment;
  KtStatus uniforms = 0;
  for (KtNat32 i = 0; i < f->light_count; ++i)
    if (f->lights[i]) uniforms |= gl_glsl_program_set_attributes(object, f->lights[i]->attribute_count, f->lights[i]->attributes);
  if (dump) {
    // The light values have been sent by now, so a newly opened file begins with the parts. It
    // stays open after this function, and the first pass closes it.
    ks_glsl_debug_uniforms_output_begin();
    glsl_first_pass_written() = false;
  }
  for (GLProgramShader *p : parts_of(f))
    if (p) uniforms |= gl_glsl_program_set_attributes(object, p->attribute_count, p->attributes);
  for (const GLLibraryNode *n = f->libraries; n; n = n->next)
    if (n->library)
      uniforms |= gl_glsl_program_set_attributes(object, n->library->glsl_attribute_count, n->library->glsl_attributes);
  // Samplers get their units before validation because GL validates against the current state, and
  // samplers of different types on the same unit make it fail. The order matches that of the pass:
  // lights, parts, libraries, environment map.
  KtNat32 unit = 0;
  for (KtNat32 i = 0; i < f->light_count; ++i)
    if (f->lights[i]) glsl_bind_samplers_to_texture_units(object, f->lights[i]->attribute_count, f->lights[i]->attributes, &unit);
  for (GLProgramShader *p : parts_of(f))
    if (p) glsl_bind_samplers_to_texture_units(object, p->attribute_count, p->attributes, &unit);
  for (const GLLibraryNode *n = f->libraries; n; n = n->next)
    if (n->library)
      glsl_bind_samplers_to_texture_units(object, n->library->glsl_attribute_count, n->library->glsl_attributes, &unit);
  if (f->features & kFeatureEnvironment) glsl_bind_environment_map(object, &unit);
  KS_glUseProgramObjectARB(0);
  KS_glValidateProgramARB(object);
  const bool valid = status_of(object, GL_OBJECT_VALIDATE_STATUS_ARB) != 0;
  const std::string log = info_log(object);
  if (log.empty()) return uniforms;
  const bool software = log.find("run in software") != std::string::npos;
  // A driver may accept a program and note in the log that it will run in software. Such a program
  // is kept only with allow_software_glsl set; with the setting at 0 it is deleted and kNotBuilt
  // is returned.
  if ((valid && !software) || (valid && vars()->settings.allow_software_glsl)) return uniforms;
  delete_object(&object);
  // With the handle at zero, the begin-pass code skips its GLSL branch for this program.
  program->glsl_program = 0;
  return uniforms | kNotBuilt;
}

}  // namespace kiopengl
