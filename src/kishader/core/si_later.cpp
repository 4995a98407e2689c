// Steps of the module's start-up, update and shut-down whose parts of the module
// (the rest of tone) are not built yet, and the calls the shading road
// makes into those parts. Each keeps its place and answers as the part does while it
// has nothing to do (no lights light anything, no ray is traced);
// where the context gives a field of that part a start value, the step sets it. A
// part that is built replaces its entries here.

#include "core/si_core.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "si_internal.h"

/* ---- start-up -------------------------------------------------------------------------------- */

KtStatus ks_si_init_shader_list(SiContext *) { return 0; }       // does nothing

/* ---- shut-down --------------------------------------------------------------------------------- */

KtStatus ks_si_term_shader_list(SiContext *) { return 0; }       // does nothing

/* ---- textures ------------------------------------------------------------------------------------- */

// A 2D texture-function cache holds nothing until two-dimensional texture spaces come.
void *ks_si_create_tf2d_cache(void) {
  void *cache = KiAllocate(sizeof(KtNat32));
  if (cache) *static_cast<KtNat32 *>(cache) = 0;
  return cache;
}

KtStatus ks_si_destroy_tf2d_cache(void *cache) {
  KiDeallocate(cache);
  return 0;
}

/* ---- the ray tracer's visibility test: nothing is hit ---------------------------------------------- */

void *ks_si_ray_trace_visibility(SiContext *, const KtPoint *, const KtVector *, KtDouble, KtDouble, void *) {
  return nullptr;
}
