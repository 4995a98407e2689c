// The texture cache's purge: done now, or left to a running ray tracer.
#include "ki_texture_cache.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

int g_can = 0, g_requests = 0;
KtInt32 can_purge() { return g_can; }
KtStatus request_purge() {
  ++g_requests;
  return 0;
}

TEST(TextureCache, PurgeNowOrLeftToTheRayTracer) {
  EXPECT_EQ(KiTextureCachePurge(), 0);  // the module down: nothing to purge
  Kernel kernel;
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_TEXTURE_CACHE_PURGE), ki::as_func(KiTextureCachePurge));
  EXPECT_EQ(KiTextureCachePurge(), 0);  // no ray tracer
  context()->can_purge_textures = ki::as_func(can_purge);
  context()->purge_textures = ki::as_func(request_purge);
  g_can = 0;  // its workers run: it is asked to purge later
  EXPECT_EQ(KiTextureCachePurge(), 0);
  EXPECT_EQ(g_requests, 1);
  g_can = 1;  // its workers are stopped: purged now
  EXPECT_EQ(KiTextureCachePurge(), 0);
  EXPECT_EQ(g_requests, 1);
  context()->can_purge_textures = context()->purge_textures = nullptr;
}

}  // namespace
