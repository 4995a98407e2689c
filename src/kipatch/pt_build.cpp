// Meshes of bilinear or bicubic sub-patches over one control grid: the sub-patch
// counts a grid gives and the references each sub-patch holds into it.

#include <cstring>

#include "kimemman.h"
#include "pt_internal.h"

namespace {

using namespace pt;

// Only the first `made` entries are set, so a build that stops halfway can use this too. `cubic`
// must match the kind the entries were created as.
void destroy_subs(void **subs, KtNat32 made, bool cubic) {
  for (KtNat32 n = 0; n < made; ++n) {
    if (cubic)
      KsBiCubicPatchDestroy(static_cast<KtBiCubicPatch *>(subs[n]));
    else
      KsBiLinearPatchDestroy(static_cast<KtPatch *>(subs[n]));
  }
  KiDeallocate(subs);
}

}  // namespace

KtNat32 ks_pt_mesh_count(KtNat32 points, KtNat32 step, bool wrap, bool cubic) {
  if (!cubic) return wrap ? points : points - 1;
  // A wrapped direction starts a patch every `step` points: 12 points with step 3 give 4.
  if (wrap) return points / step;
  // Unwrapped, the first patch uses 4 points and each further one adds `step`: 10 points with step
  // 3 give 3 patches, while 9 points do not fit and give 0.
  if (points < 4 || (points - 4) % step) return 0;
  return (points - 4) / step + 1;
}

KtPatchMesh *ks_pt_build_mesh(bool cubic, bool rational, KtNat32 nu, KtNat32 u_step, bool u_wrap, KtNat32 nv,
                              KtNat32 v_step, bool v_wrap, KtDouble *grid) {
  const KtNat32 pu = ks_pt_mesh_count(nu, u_step, u_wrap, cubic), pv = ks_pt_mesh_count(nv, v_step, v_wrap, cubic);
  // The counts are narrowed to 16 bits for the mesh record below, so larger ones are refused.
  if (!pu || !pv || pu > 0xFFFFu || pv > 0xFFFFu || !grid) return nullptr;
  const KtNat32 side = cubic ? 4 : 2, d = rational ? 4 : 3;
  const KtNat16 flags = KtNat16(KI_PATCH_FLAG_SHARED_MESH | (rational ? KI_PATCH_FLAG_RATIONAL : 0));
  auto **subs = static_cast<void **>(KiAllocate(pu * pv * sizeof(void *)));
  if (!subs) return nullptr;
  KtNat32 made = 0;
  for (KtNat32 j = 0; j < pv; ++j)
    for (KtNat32 i = 0; i < pu; ++i) {
      auto **refs = static_cast<KtDouble **>(KiAllocate(side * side * sizeof(KtDouble *)));
      if (!refs) {
        destroy_subs(subs, made, cubic);
        return nullptr;
      }
      for (KtNat32 r = 0; r < side; ++r)
        for (KtNat32 c = 0; c < side; ++c) {
          // The remainder joins a wrapped grid to its start: with nu 12 and step 3, patch 3 uses
          // columns 9, 10, 11 and 0.
          const KtNat32 row = (j * (cubic ? v_step : 1) + r) % nv, col = (i * (cubic ? u_step : 1) + c) % nu;
          // Sub-patches point into the grid instead of copying it, so neighbours share border
          // points and the grid must outlive them.
          refs[r * side + c] = grid + std::size_t(row * nu + col) * d;
        }
      void *sub = cubic ? static_cast<void *>(KsBiCubicPatchCreate(flags, nullptr, nullptr, refs))
                        : static_cast<void *>(KsBiLinearPatchCreate(flags, refs));
      if (!sub) {
        KiDeallocate(refs);
        destroy_subs(subs, made, cubic);
        return nullptr;
      }
      subs[made++] = sub;
    }
  const KtDouble range[4] = {0, 1, 0, 1};
  KtPatchMesh *m = KsPatchMeshCreate(cubic ? KI_PATCH_KIND_BICUBIC : KI_PATCH_KIND_BILINEAR,
                                     rational ? KI_PATCH_FLAG_RATIONAL : 0, KtNat16(pu), KtNat16(pv), range, subs,
                                     grid);
  // On failure the grid is left alone; it still belongs to the caller.
  if (!m) destroy_subs(subs, made, cubic);
  return m;
}
