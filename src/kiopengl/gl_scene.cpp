// What a frame draws: the clear to the background, the lights and the primitive
// lists. Only the backgrounds of flat colours are drawn so far; any other is
// answered as one OpenGL cannot draw, and the buffers are cleared to the background
// colour instead.

#include <cstring>

#include "gl_internal.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kishader.h"

namespace kiopengl {
namespace {

constexpr KtStatus kCannotDraw = 0x100u;
constexpr KtNat32 kDrawBackground = 0x1, kClearDepth = 0x2;
constexpr KtNat32 kFlatQualities[] = {0, 3};

void clear_to(const KtColour &c, KtFloat alpha, GLbitfield mask) {
  glClearColor(c.r, c.g, c.b, alpha);
  glClear(mask | GL_COLOR_BUFFER_BIT);
}

KtStatus colour_arg(struct _KtShader *shader, const char *name, KtColour *out) {
  _data v = ki::data_none();
  const KtStatus s = KiShaderGetArg(shader, name, &v);
  if (!s) *out = v.value.colour;
  return s;
}

bool flat_quality(KtNat32 quality) {
  for (KtNat32 q : kFlatQualities)
    if (q == quality) return true;
  return false;
}

}  // namespace

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLBackgroundSet(struct _KtShader *shader) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  const Settings &set = v->settings;
  const GLbitfield mask = set.clear_mask & kClearDepth ? GL_DEPTH_BUFFER_BIT : 0;
  if (!(set.clear_mask & kDrawBackground)) {
    glClear(mask);
    return 0;
  }
  if (!shader) shader = KiBackgroundGet();
  constexpr KtFloat kOpaque = 1.0f;
  if (!shader) {
    clear_to(set.background_colour, kOpaque, mask);
    return 0;
  }
  KtNat32 class_id = 0;
  const char *name = nullptr;
  KtStatus s = KiShaderEnquire(shader, &class_id, &name, nullptr, nullptr);
  if (s) return s;
  KtColour colour = set.background_colour;
  switch (background_type(name)) {
    case 0:  // plain
      s = colour_arg(shader, "colour", &colour);
      clear_to(colour, kOpaque, mask);
      return s;
    case 1:  // graduated
    case 2:  // graduated three colour: the middle colour plays no part in the flat form
      if (flat_quality(set.background_quality)) {
        KtColour top{}, bottom{};
        s = colour_arg(shader, "top colour", &top) | colour_arg(shader, "bottom colour", &bottom);
        clear_to({(top.r + bottom.r) / 2, (top.g + bottom.g) / 2, (top.b + bottom.b) / 2}, kOpaque, mask);
        return s;
      }
      break;
    case 10:  // none
      clear_to({0, 0, 0}, kOpaque, mask);
      return 0;
    default: break;
  }
  clear_to(set.background_colour, kOpaque, mask);
  return kCannotDraw;
}
