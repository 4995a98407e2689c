// The cache of OpenGL switches that change often: each is sent only when its value
// changes or its dirty bit says OpenGL may hold another value.

#include <cmath>

#include "gl_internal.h"

namespace kiopengl {
namespace {

// Keeps a copy of some OpenGL settings in the module's gl_state and skips calls that would send a
// value again. The on/off switches share switch_to, which compares, sends, stores the value and
// clears that setting's dirty bit; shininess does the same with a tolerance.
// KiOpenGLInvalidateState only sets dirty bits or drops a record, so code that changes one of
// these settings directly must mark it dirty, or the next switch may be skipped.
constexpr KtFloat kShininessTolerance = 0.001f;
constexpr KtBitfield kInvalidateRecord = 0x10, kInvalidateAll = 0x3, kInvalidateMaterial = 0x4,
                     kInvalidateLighting = 0x8;
constexpr KtBitfield kDirtyOnAll = 0x3E0, kDirtyOnMaterial = 0x9C;

GLCalls g_calls;

// Sends the switch when it changes or is dirty; `send` makes the OpenGL calls.
template <typename Send> void switch_to(bool &cached, KtBitfield bit, bool on, Send send) {
  GLState &s = vars()->gl_state;
  if (cached == on && !(s.dirty & bit)) return;
  send(on);
  cached = on;
  s.dirty &= ~bit;
}

void enable(GLenum cap, bool on) { on ? g_calls.enable(cap) : g_calls.disable(cap); }

}  // namespace

GLCalls &gl_calls() { return g_calls; }

void switch_lighting(bool on) {
  switch_to(vars()->gl_state.lighting, kDirtyLighting, on, [](bool v) { enable(GL_LIGHTING, v); });
}
void switch_depth_test(bool on) {
  switch_to(vars()->gl_state.depth_test, kDirtyDepthTest, on, [](bool v) { enable(GL_DEPTH_TEST, v); });
}
void switch_blending(bool on) {
  switch_to(vars()->gl_state.blending, kDirtyBlending, on, [](bool v) {
    // Sent only along with a switch-on that gets past the cache, so code that sets another blend
    // function must mark kDirtyBlending before relying on this one.
    if (v) g_calls.blend_func(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    enable(GL_BLEND, v);
  });
}
void switch_polygon_stipple(bool on) {
  switch_to(vars()->gl_state.polygon_stipple, kDirtyStipple, on, [](bool v) { enable(GL_POLYGON_STIPPLE, v); });
}
void switch_alpha_test(bool on) {
  switch_to(vars()->gl_state.alpha_test, kDirtyAlphaTest, on, [](bool v) {
    if (v) g_calls.alpha_func(GL_GEQUAL, 0.5f);
    enable(GL_ALPHA_TEST, v);
  });
}
void switch_colour_material(bool on) {
  switch_to(vars()->gl_state.colour_material, kDirtyColourMaterial, on,
            [](bool v) { enable(GL_COLOR_MATERIAL, v); });
}
void switch_texturing(bool on) {
  switch_to(vars()->gl_state.texturing, kDirtyTexturing, on, [](bool v) {
    if (!v) g_calls.bind_texture(GL_TEXTURE_2D, 0);
    enable(GL_TEXTURE_2D, v);
  });
}
void switch_shininess(KtFloat value) {
  GLState &s = vars()->gl_state;
  // The comparison is with the value last sent, so small steps cannot add up unnoticed: after 10
  // is sent, 10.0009 is skipped but 10.0018 goes out.
  if (!(s.dirty & kDirtyShininess) && std::fabs(value - s.shininess) <= kShininessTolerance) return;
  g_calls.materialf(GL_FRONT_AND_BACK, GL_SHININESS, value);
  s.shininess = value;
  s.dirty &= ~kDirtyShininess;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLInvalidateState(KtBitfield flags) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  GLState &s = v->gl_state;
  // Returns before the other flags are looked at; nothing is lost, as every dirty bit is set here.
  if (flags & kInvalidateRecord) {
    destroy_gl_context(v->gl_contexts[0]);
    v->gl_contexts[0] = nullptr;
    if (--v->default_context_id > 0) v->default_context_id = -1;
    s.dirty = ~0u;
    return 0;
  }
  if (flags & kInvalidateAll) s.dirty |= kDirtyOnAll;
  if (flags & kInvalidateMaterial) s.dirty |= kDirtyOnMaterial;
  if (flags & kInvalidateLighting) s.dirty |= kDirtyLighting;
  return 0;
}
