// Tone shading: the tone list applied to the thread's Co followed by the clamp of
// vertex shades, its inverse, and the tone flags of the background and foreground
// layers computed at image start. The tone list and its inverse are installed by the
// tone-list calls; without them tone and clamp is the clamp alone.

#include "kishaddb.h"
#include "si_internal.h"

namespace {

constexpr KtNat32 kFlagToned = 0x2u;    // flag word 4: the layer's colour is tone-mapped
constexpr KtNat32 kFlagUntoned = 0x4u;  // flag word 4: the layer's colour is not

inline KtFloat clamped(KtFloat v, KtFloat top) { return v > top ? top : (v < 0.0f ? 0.0f : v); }

// A layer's tone flag by its mode (control 0x50011 or 0x50012) and shader.
KtInt32 layer_flag(KtEnum mode, KtShader *shader) {
  if (mode == 1) return 0;
  if (mode == 2 && shader) {
    KtNat32 w = 0;
    KiShaderGetFlags(shader, KI_SHADER_FLAG_CHAIN, &w);
    if (w & kFlagToned) return 1;
    return (w & kFlagUntoned) ? 0 : 1;
  }
  return 1;
}

}  // namespace

KtStatus ks_si_init_tone(SiContext *c) {
  if (!c) return 0;
  c->tone_list = c->inverse_tone_list = nullptr;
  c->background_scale = c->foreground_scale = 1.0;
  c->tone_background = c->tone_foreground = 2;
  c->tone_ignore_subimages = 0;
  return 0;
}

KtStatus ks_si_term_tone(SiContext *) { return 0; }

KtStatus ks_si_tone_and_clamp(SiContext *c) {
  KtShaderGlobals *g = c->globals;
  if (!g) return si::kBad;
  KtStatus s = 0;
  if (KtShaderReference last = c->tone_list) {
    KtShaderReference node = last;
    do {
      node = node->next;
      s = ks_si_shader_execute(c, static_cast<KtShader *>(node->datum), g);
    } while (node != last && !KI_FAILED(s));
    if (!KI_FAILED(s)) s = 0;
  }
  if (c->clamp_vertex_shade) {
    const auto top = static_cast<KtFloat>(c->clamp_vertex_max);
    g->Co = KtColour{clamped(g->Co.r, top), clamped(g->Co.g, top), clamped(g->Co.b, top)};
  }
  return s;
}

KtStatus ks_si_inverse_tone(SiContext *c) {
  KtShaderReference last = c->inverse_tone_list;
  if (!last) return 0;
  KtStatus s = 0;
  KtShaderReference node = last;
  do {
    node = node->next;
    s = KiShaderInverse(static_cast<KtShader *>(node->datum));
  } while (node != last);
  return s;
}

KtStatus ks_si_setup_tone(SiContext *c) {
  if (!c->tone_list) return 0;
  c->tone_setup[0] = layer_flag(c->tone_background, c->background);
  c->tone_setup[1] = layer_flag(c->tone_foreground, c->foreground);
  return 0;
}

KI_API KtStatus KiToneShade(void) {
  SiContext *c = ks_si_context();
  return c ? ks_si_tone_and_clamp(c) : si::kBad;
}

KI_API KtStatus KiInverseToneShade(void) {
  SiContext *c = ks_si_context();
  return c ? ks_si_inverse_tone(c) : si::kBad;
}
