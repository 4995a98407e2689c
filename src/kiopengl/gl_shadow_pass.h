// The passes of a frame with shadows: an ambient pass with the lights that have no
// usable map, one or two passes per mapped light that add its light where the map
// lets it reach, and a material pass that multiplies the surfaces' colours in.
#ifndef KI_GL_SHADOW_PASS_H
#define KI_GL_SHADOW_PASS_H

#include "gl_internal.h"

namespace kiopengl {

// The user data of the shadow multipass object; lives for one frame.
struct ShadowPasses {
  KtNat32 unshadowed_count;
  _KtOpenGLCachedLight **unshadowed;
  KtNat32 shadowed_count;
  _KtOpenGLCachedLight **shadowed;
  KtNat32 current_light;
  KtNat32 stencil_bit;
  KtNat32 saved_lighting_model;
  KtNat32 saved_lighting_cache_mode;
};

// The frame's multipass object, or null when the frame is drawn in one pass.
GLMultipass *shadow_setup();
void *shadow_mp_constructor();
KtStatus shadow_mp_destructor(void *data);

}  // namespace kiopengl

#endif
