// Building one program of a material: parsing, compiling in its language, and dropping
// the texts the compiler has taken.

#include <cstring>
#include <string>

#include "gl_program.h"
#include "gl_reflection.h"
#include "ki_file.h"
#include "kimemman.h"

namespace kiopengl {

void write_program_dump(const char *suffix_a, const char *text_a, const char *suffix_b, const char *text_b) {
  const std::string &prefix = vars()->program_debug_prefix;
  FILE *a = KiFileOpen((prefix + suffix_a).c_str(), KI_FILE_WRITE | KI_FILE_QUIET);
  FILE *b = KiFileOpen((prefix + suffix_b).c_str(), KI_FILE_WRITE | KI_FILE_QUIET);
  if (a && b) {
    if (text_a) KiFileWrite(a, text_a, 1, static_cast<KtNat32>(std::strlen(text_a)));
    if (text_b) KiFileWrite(b, text_b, 1, static_cast<KtNat32>(std::strlen(text_b)));
  }
  if (a) KiFileClose(a);
  if (b) KiFileClose(b);
}

bool reflector_alpha() {
  const Vars *v = vars();
  return v && (v->render_flags & kRenderStencilOnly) != 0;
}

KtStatus KsGLProgramBuild(GLProgram *program, struct _KtMaterial *material, struct _KtShader *extra_transparency,
                          struct _KtShader *selector, struct _KtShader *extra_texture_space) {
  if (!program) return 2;
  // What the parse answers does not decide the build: the compiler refuses what it cannot use.
  KsOpenGLProgramParseMaterial(material, extra_transparency, selector, extra_texture_space, program);
  KtStatus s = 0;
  // The texts follow the reflector bit as it is now; a program drawn under the other
  // value is built again (KsOpenGLProgramIsValid).
  if (program->fragment && reflector_alpha()) program->fragment->replacements |= kBuiltReflectorAlpha;
  if (program->language == kLanguageGLSL) s = ks_gl_glsl_compile(program);
  else if (program->language == kLanguageCg) s = ks_gl_cg_compile(program);
  if (vars()->settings.program_debug_output && program->fragment && program->vertex)
    write_program_dump("_FRAG_CG.txt", program->fragment->source, "_VERT_CG.txt", program->vertex->source);
  for (GLProgramInfo *half : {program->vertex, program->fragment}) {
    if (!half) continue;
    if (half->source) KiDeallocate(half->source);
    half->source = nullptr;
    half->capacity = half->length = half->position = 0;
  }
  program->dirty = 0;
  return s;
}

}  // namespace kiopengl
