// The two steps of the module's start-up and shut-down that have nothing to do (the
// shader list's: they keep their places in the step tables), and the 2D
// texture-function caches of the per-thread tables. No two-dimensional texture space
// keeps state in its cache, so a cache is one cleared word, made for every index a
// thread's tables hold and destroyed with them.

#include "core/si_core.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "si_internal.h"

/* ---- start-up -------------------------------------------------------------------------------- */

KtStatus ks_si_init_shader_list(SiContext *) { return 0; }       // does nothing

/* ---- shut-down --------------------------------------------------------------------------------- */

KtStatus ks_si_term_shader_list(SiContext *) { return 0; }       // does nothing

/* ---- textures ------------------------------------------------------------------------------------- */

void *ks_si_create_tf2d_cache(void) {
  void *cache = KiAllocate(sizeof(KtNat32));
  if (cache) *static_cast<KtNat32 *>(cache) = 0;
  return cache;
}

KtStatus ks_si_destroy_tf2d_cache(void *cache) {
  KiDeallocate(cache);
  return 0;
}
