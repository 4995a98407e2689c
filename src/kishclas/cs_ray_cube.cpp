// The "ray cube" background: four background shaders, one of which colours each
// sample by the kind of ray that produced it. Eye rays see the primary shader,
// reflected rays the reflected one, refracted rays and rays continued through
// transparent surfaces the refracted one, and every other ray (or a reflected or
// refracted ray whose own shader is missing) the secondary one.

#include "cs_internal.h"
#include "ki_shclas.hpp"
#include "ki_shader_frame.hpp"
#include "kishader.h"

namespace {

using namespace ki::shframe;

enum : KtNat32 { kPrimary = 0, kSecondary, kReflected, kRefracted };

KtShader *arg_shader(const KtShaderData *d, KtNat32 at) { return static_cast<KtShader *>(d->args[at].value.ptr); }

KtStatus ki_shader_function_ray_cube_background(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtShader *chosen = cs::ray_cube_choice(static_cast<const KtShaderData *>(data), g->sample_type);
  if (!chosen) {
    g->Cb = KtColour{0, 0, 0};
    return 0;
  }
  return KiShaderExecute(chosen);
}

// The shader is never up to date (the cached re-rendering makes its image again);
// the secondary and the primary shader are brought up to date.
KtStatus ki_uniforms_function_ray_cube_background(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  d->flags[KI_SHADER_FLAG_CHAIN] |= 0x2u;
  if (KtShader *s = arg_shader(d, kSecondary)) KiShaderReset(s);
  KtShader *primary = arg_shader(d, kPrimary);
  return primary ? KiShaderReset(primary) : 0;
}

// Every shader the samples may run is prepared for the image, each distinct one once.
KtStatus ki_prerender_function_ray_cube_background(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  KtShader *done[4] = {};
  int n = 0;
  KtStatus primary = 0;
  for (KtNat32 at : {kSecondary, kPrimary, kReflected, kRefracted}) {
    KtShader *s = arg_shader(d, at);
    bool seen = false;
    for (int i = 0; i < n; ++i) seen = seen || done[i] == s;
    KtStatus st = 0;
    if (s && !seen) {
      st = KiShaderPrerender(s);
      done[n++] = s;
    }
    if (at == kPrimary) primary = st;
  }
  return primary;
}

constexpr KtNat32 kBackgroundKind = 6;
inline constexpr KtNat32 kBackgrounds[] = {kBackgroundKind};

constexpr Param current(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_SHADER, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD60,
          .uid = uid, .choices = kBackgrounds};
}
constexpr Param older(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_SHADER, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD56, .uid = uid};
}

const Param kParams[] = {
    current("primary shader", 49),  current("secondary shader", 50), current("reflected shader", 51),
    current("refracted shader", 52), older("refracted shader", 56),   older("primary shader", 53),
    older("secondary shader", 54),   older("reflected shader", 55),
};
const History kHistories[] = {{kPrimary, 5}, {kSecondary, 6}, {kReflected, 7}, {kRefracted, 4}};
constexpr const char *kGlobals[] = {"Cb", "unitI", "sample_type"};

}  // namespace

KtShader *cs::ray_cube_choice(const KtShaderData *d, KtInt32 sample_type) {
  KtShader *base = arg_shader(d, sample_type == 0 || sample_type == 5 ? kPrimary : kSecondary);
  if (sample_type == 2 || sample_type == 3)
    if (KtShader *s = arg_shader(d, kRefracted)) return s;
  if (sample_type == 1)
    if (KtShader *s = arg_shader(d, kReflected)) return s;
  return base;
}

KtStatus kss_ray_cube_background(void) {
  return register_shader({.name = "ray cube",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_ray_cube_background,
                                    .full = ki_shader_function_ray_cube_background,
                                    .uniforms = ki_uniforms_function_ray_cube_background,
                                    .prerender = ki_prerender_function_ray_cube_background},
                          .capabilities = kBackgrounds});
}
