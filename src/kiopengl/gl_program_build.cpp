// Building one program of a material: parsing, compiling in its language, and dropping
// the texts the compiler has taken.

#include "gl_program.h"
#include "kimemman.h"

namespace kiopengl {

KtStatus KsGLProgramBuild(GLProgram *program, struct _KtMaterial *material, struct _KtShader *extra_transparency,
                          struct _KtShader *selector, struct _KtShader *extra_texture_space) {
  if (!program) return 2;
  // What the parse answers does not decide the build: the compiler refuses what it cannot use.
  KsOpenGLProgramParseMaterial(material, extra_transparency, selector, extra_texture_space, program);
  KtStatus s = 0;
  if (program->language == kLanguageGLSL) s = ks_gl_glsl_compile(program);
  else if (program->language == kLanguageCg) s = ks_gl_cg_compile(program);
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
