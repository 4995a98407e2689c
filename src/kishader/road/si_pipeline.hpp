// The calls a pipeline shader makes, inline for the module's own pipelines (which run
// them for every sample) and behind the public KiPipeline functions for the others.
#ifndef KI_SI_PIPELINE_HPP
#define KI_SI_PIPELINE_HPP

#include "kishaddb.h"
#include "si_internal.h"

inline SiContext *si_context_of(KtShaderGlobals *g) { return static_cast<SiContext *>(g->module_context); }

// Runs the surface's slot shader of a class, when the surface has one.
inline KtStatus si_run(KtShaderGlobals *g, int slot) {
  using ExecuteFunc = KtStatus (*)(KtShaderProto *, void *, void *);
  auto f = reinterpret_cast<ExecuteFunc>(g->execute[slot]);
  return f ? f(static_cast<KtShaderProto *>(g->prototypes[slot]), g, g->shader_data[slot]) : 0;
}

inline void si_scale(KtColour &c, KtFloat k) {
  c.r *= k;
  c.g *= k;
  c.b *= k;
}

inline void si_save_derivatives(const KtShaderGlobals *g, KtPipelineSaved *saved) {
  saved->dPds = *g->dPds;
  saved->dPdt = *g->dPdt;
  saved->ds = g->ds;
  saved->dt = g->dt;
  saved->orientation = g->derivative_orientation;
}

inline void si_restore_derivatives(KtShaderGlobals *g, const KtPipelineSaved *saved) {
  *g->dPds = saved->dPds;
  *g->dPdt = saved->dPdt;
  g->ds = saved->ds;
  g->dt = saved->dt;
  g->derivative_orientation = saved->orientation;
}

// A sample begins: the derivatives saved, the texture space not yet evaluated, the
// unperturbed normal given to the anti-aliasing context, the light samples cleared.
inline void si_pipeline_begin(KtShaderGlobals *g, KtPipelineSaved *saved, bool lighting) {
  SiContext *c = si_context_of(g);
  if (saved) si_save_derivatives(g, saved);
  g->texture_space_done = 0;
  if (g->N) ks_si_aa_set_pipeline_normal(c, g->N);
  if (lighting) ks_si_clear_light_samples(c);
}

inline KtStatus si_pipeline_end(KtShaderGlobals *g, const KtPipelineSaved *saved) {
  const KtStatus s = ks_si_shading_terminate_lights(si_context_of(g));
  if (saved) si_restore_derivatives(g, saved);
  return s;
}

inline bool si_has_transparency(const KtShaderGlobals *g) { return g->execute[kSlotTransparency] != nullptr; }

inline void si_initialise_transparency(KtShaderGlobals *g) {
  g->alpha = 1.0f;
  g->To = KtColour{0, 0, 0};
}

// The reflectance between the light points of the sample; with an added colour, the
// colour before it times the added colour is added to what it gives.
inline KtStatus si_execute_reflectance(KtShaderGlobals *g) {
  SiContext *c = si_context_of(g);
  ks_si_plug_in_light_point_begin(c);
  KtStatus s = 0;
  if (c->added_colour_black) {
    s = si_run(g, kSlotReflectance);
  } else {
    const KtColour kept{g->Co.r * c->added_colour.r, g->Co.g * c->added_colour.g, g->Co.b * c->added_colour.b};
    s = si_run(g, kSlotReflectance);
    g->Co.r += kept.r;
    g->Co.g += kept.g;
    g->Co.b += kept.b;
  }
  ks_si_plug_in_light_point_end(c);
  return s;
}

inline void si_texture_space_done(SiContext *c, KtShaderGlobals *g, struct _KtShader *space) {
  ks_si_derivatives_transform(space, g->transform, g->N, c, g->dPds, g->dPdt, &g->ds, &g->dt);
  g->texture_space_done = 1;
}

inline KtStatus si_execute_texture_space(KtShaderGlobals *g) {
  if (!g->execute[kSlotTextureSpace]) return 0;
  const KtStatus s = si_run(g, kSlotTextureSpace);
  si_texture_space_done(si_context_of(g), g, static_cast<struct _KtShader *>(g->texture_space_shader));
  return s;
}

// The material's texture space per sample, with the prototype and data it was bound with.
inline KtStatus si_execute_material_texture_space(KtShaderGlobals *g) {
  using ExecuteFunc = KtStatus (*)(KtShaderProto *, void *, void *);
  auto *m = static_cast<KtMaterial *>(g->material);
  if (!m || !m->texspace_per_sample || !m->texspace_function) return 0;
  auto *space = static_cast<struct _KtShader *>(g->texture_space_shader);
  auto *prototype = static_cast<KtShaderProto *>(g->prototypes[kSlotTextureSpace]);
  if (!prototype && m->texture_space) prototype = KsShaderPrototypeFromShader(m->texture_space);
  const KtStatus s = reinterpret_cast<ExecuteFunc>(m->texspace_function)(prototype, g, m->texspace_data);
  si_texture_space_done(si_context_of(g), g, space ? space : m->texture_space);
  return s;
}

inline KtStatus si_execute_foreground(KtShaderGlobals *g) {
  if (!g->execute[kSlotForeground]) return 0;
  const KtStatus s = si_run(g, kSlotForeground);
  if (!si_has_transparency(g) || g->alpha > 0.0f)
    si_scale(g->Co, static_cast<KtFloat>(si_context_of(g)->foreground_scale));
  return s;
}

#endif /* KI_SI_PIPELINE_HPP */
