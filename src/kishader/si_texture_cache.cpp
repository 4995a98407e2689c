// The texture cache's purge. No texture records are made yet, so the cache's lists
// are empty and a purge finds nothing to free; the ray tracer's hooks decide when.
#include "ki_kernel.h"
#include "ki_texture_cache.h"
#include "si_internal.h"

extern "C" KI_API KtStatus KsTextureCachePurge(void) { return 0; }

extern "C" KI_API KtStatus KiTextureCachePurge(void) {
  const SiContext *c = KiModuleIsInitialised(KI_MODULE_SHADER, 0) == 0 ? ks_si_context() : nullptr;
  if (c && c->can_purge_textures) {
    auto can_purge = reinterpret_cast<KtInt32 (*)(void)>(c->can_purge_textures);
    if (can_purge() == 0) {
      if (c->purge_textures) reinterpret_cast<KtStatus (*)(void)>(c->purge_textures)();
      return 0;
    }
  }
  return KsTextureCachePurge();
}
