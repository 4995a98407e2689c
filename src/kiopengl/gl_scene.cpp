// The lights a frame gives OpenGL. No light is given to OpenGL yet.

#include <cstring>

#include "gl_internal.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kishader.h"

namespace kiopengl {

void switch_light(bool on, KtNat32 index) {
  Vars &v = *vars();
  if (index >= v.light_count || index >= v.light_table.size()) return;
  LightRecord &light = v.light_table[index];
  if (light.gl_light < 0) return;
  const GLenum number = GL_LIGHT0 + static_cast<GLenum>(light.gl_light);
  on ? gl_calls().enable(number) : gl_calls().disable(number);
  light.on = on;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLLightListSet(struct _KtGenericReference *) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  v->light_count = 0;
  return 0;
}
