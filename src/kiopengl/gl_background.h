// What the frame keeps of its backgrounds: one texture per background shader and
// OpenGL context, and the drawing of a cached environment behind the scene.
#ifndef KI_GL_BACKGROUND_H
#define KI_GL_BACKGROUND_H

#include "gl_internal.h"

struct _KtEnvironment;

namespace kiopengl {

struct CachedEnvironment;

// One background shader's conversion in one OpenGL context.
struct GLBackground {
  struct _KtShader *shader;  // the cache key
  CachedEnvironment *environment;
  GLuint texture;
  KtNat32 width, height;  // of the picture
  KtFloat aspect;         // width / height; 1 until known
  KtInt32 context_id;
};

KtInt32 background_compare(const void *key, const void *element);
KtStatus background_delete(void *element);
// The cache, made on first use; null when there is no memory for it.
GLCache *background_cache();
KtStatus destroy_background_cache();
// Drops the conversion of a background shader (that of the shader a "two planes" or
// "ray cube" background wraps, in its place).
KtStatus background_shader_invalidate(struct _KtShader *shader, KtBitfield flags);
// How a scaled picture lies in the view: the scales of s and t, the offsets and whether
// the picture is clamped (else repeated).
struct ScaledFit {
  KtFloat ss, ts, xo, yo;
  bool clamp;
};
// Mode and quarter turn as the shader gives them; vw and vh the view's extents,
// exchanged for turns of 90 and 270; iw and ih the picture's; xo and yo the shader's
// offsets; the view's own width and height for mode 5.
ScaledFit scaled_fit(KtInt32 mode, KtInt32 rotation, KtFloat vw, KtFloat vh, KtFloat iw, KtFloat ih, KtFloat xo,
                     KtFloat yo, KtFloat view_width, KtFloat view_height);
// The texture coordinates of the window corners (1, 1), (-1, 1), (-1, -1), (1, -1).
void scaled_corners(const ScaledFit &fit, KtInt32 rotation, KtFloat (&st)[4][2]);
// Draws a cached environment behind the scene at a brightness; 2 for a kind it cannot draw.
KtStatus draw_environment_background(const CachedEnvironment *environment, KtFloat brightness);

}  // namespace kiopengl

#endif
