// The light-pass list of the light file. A render that runs a pass per light fills it
// beforehand; the progress hook then labels each advanced-renderer pass with its
// light's name and weighs it by its share. The list owns its entries, not the lights;
// render workers report progress too, so every use takes the list's lock.

#include "lights/sn_light_passes.h"

#include "sn_internal.h"

#include <mutex>

namespace {

struct LightPasses {
  KtSnLightPass *entries = nullptr;
  KtNat32 count = 0;
  KtNat32 capacity = 0;
  KtNat32 cursor = 0;
  KtDouble scale = 1.0;
};
LightPasses g_passes;
std::mutex g_passes_lock;

constexpr KtNat32 kGrowth = 8;

}  // namespace

void ks_sn_light_passes_reset(KtDouble scale) {
  const std::lock_guard<std::mutex> hold(g_passes_lock);
  g_passes.count = g_passes.cursor = 0;
  g_passes.scale = scale;
}

KtStatus ks_sn_light_passes_append(_KtEntity *light, KtNat32 count, KtDouble weight) {
  if (!light || count == 0) return kSnBad;
  const std::lock_guard<std::mutex> hold(g_passes_lock);
  LightPasses &p = g_passes;
  if (p.count == p.capacity) {
    const KtNat32 grown = p.capacity + kGrowth;
    auto *entries = static_cast<KtSnLightPass *>(KiReallocate(p.entries, grown * sizeof(KtSnLightPass)));
    if (!entries) return kSnNoMemory;
    p.entries = entries;
    p.capacity = grown;
  }
  p.entries[p.count++] = KtSnLightPass{light, count, weight};
  return 0;
}

bool ks_sn_light_passes_take(_KtEntity **light, KtDouble *weight) {
  const std::lock_guard<std::mutex> hold(g_passes_lock);
  LightPasses &p = g_passes;
  if (p.cursor >= p.count) return false;
  KtSnLightPass &e = p.entries[p.cursor];
  *light = e.light;
  *weight = p.scale * e.weight;
  if (--e.remaining == 0) ++p.cursor;
  return true;
}

void ks_sn_light_passes_release(void) {
  const std::lock_guard<std::mutex> hold(g_passes_lock);
  KiDeallocate(g_passes.entries);
  g_passes = LightPasses{};
}
