// What the texture benchmarks share: a picture of random bytes, random texture
// coordinates inside the picture, and an anti-aliasing context whose footprint is a
// fixed square round the sample's (s, t).
#ifndef KI_BENCH_TEXTURE_H
#define KI_BENCH_TEXTURE_H

#include <cstdint>
#include <vector>

#include "ki_image.h"
#include "kishader.h"
#include "si_internal.h"

namespace kibench {

// The linear congruential step the benchmarks draw their numbers with.
inline std::uint32_t next_random(std::uint32_t *x) { return *x = *x * 1664525u + 1013904223u; }

// A width x height 24-bit image of random bytes (the caller destroys it).
inline KtImage *random_image(KtInt32 width, KtInt32 height, std::uint32_t *seed) {
  KtImage *image = KiImageCreate();
  image->width = width;
  image->height = height;
  image->depth = 24;
  KiImageAllocateData(image);
  auto *p = static_cast<KtNat8 *>(image->data);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height * 3; ++i)
    p[i] = static_cast<KtNat8>(next_random(seed) >> 24);
  return image;
}

// count numbers in [0.1, 0.9).
inline std::vector<float> random_coordinates(std::size_t count, std::uint32_t *seed) {
  std::vector<float> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(0.1f + 0.8f * static_cast<float>(next_random(seed) >> 8) / 16777216.0f);
  return out;
}

// Installs, as the eye context of the calling thread, a context whose footprint is the
// square of half side `half` round (s, t).
template <int HalfInverse> struct FixedFootprint {
  static KtStatus find(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
    thread_local KtSTRect rect;
    const KtShaderGlobals *g = KiShaderGetGlobals();
    constexpr KtFloat half = 1.0f / HalfInverse;
    rect = KtSTRect{g->s - half, g->s + half, g->t - half, g->t + half};
    *count = 1;
    *rectangles = &rect;
    return 0;
  }
  static void install() {
    KtAAContext *ctx = KiAAContextCreate();
    ctx->find_decomposed_st_area = find;
    KtAAState *s = ks_si_context()->aa_state;
    s->contexts[KI_AA_INDEX_EYE] = ctx;
    s->current_index = KI_AA_INDEX_EYE;
  }
};

}  // namespace kibench

#endif
