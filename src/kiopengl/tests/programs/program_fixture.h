// What the program tests on Mesa share: a small image of the machine's EGL device made
// current with the renderer's record of its context, and the program lights made from
// lights of named prototypes.
#ifndef KI_GL_PROGRAM_FIXTURE_H
#define KI_GL_PROGRAM_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "gl_program.h"
#include "gl_test.h"

namespace gltest {

// A 4 x 4 image made current; the context offers GLSL.
inline void open_program_image(KtImage **image) {
  *image = KiImageCreate();
  ASSERT_NE(*image, nullptr);
  (*image)->width = (*image)->height = 4;
  ASSERT_EQ(KiOGLDrvImageInitialise(*image, nullptr), 0u);
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  ASSERT_TRUE(kiopengl::vars()->current_gl_context->glsl_available);
}

inline void close_program_image(KtImage *image) {
  if (!image) return;
  KiOGLDrvContextRelease();
  KiOGLDrvImageTerminate(image);
  KiImageDestroy(image);
}

// The lights go into `made` and `*list` (the caller destroys both); the module's
// program lights are made from them.
inline void make_program_lights(const std::vector<const char *> &names, std::vector<KtShader *> &made,
                                KtShaderReference *list) {
  using namespace kiopengl;
  for (const char *n : names) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, n);
    ASSERT_NE(s, nullptr) << n;
    made.push_back(s);
    *list = KiShaderReferenceAppend(*list, KiShaderReferenceCreate(s));
  }
  KtShaderReference kept = nullptr;
  ProgramLights &l = program_lights();
  KtNat32 shadows = 0;
  l.count = ks_gl_how_many_prog_lights(*list, &kept, &shadows);
  l.shadow_count = shadows;
  ASSERT_EQ(KsOpenGLProgramParseLights(kept, &l.parts, l.count, &l.shadow_matrices, shadows, &l.flags), 0u);
  KiShaderReferenceDestroy(kept, 0);
}

}  // namespace gltest

#endif
