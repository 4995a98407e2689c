// The rows a recording driver took from a render in float RGB, read back as pixels
// and written as a binary PPM for the picture checks.
#ifndef KI_PICTURE_ROWS_H
#define KI_PICTURE_ROWS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "ki_types.h"

namespace picture {

using Rows = std::map<KtInt32, std::vector<std::uint8_t>>;

// Pixel (x, y) of the rows; black where no row or pixel was taken.
inline KtColour pixel(const Rows &rows, KtInt32 x, KtInt32 y) {
  KtColour c{0, 0, 0};
  auto it = rows.find(y);
  if (it == rows.end() || it->second.size() < static_cast<size_t>(x + 1) * sizeof c) return c;
  std::memcpy(&c, it->second.data() + static_cast<size_t>(x) * sizeof c, sizeof c);
  return c;
}

// The w x h picture, each component clamped to [0, 1] and scaled to 255.
inline void write_ppm(const Rows &rows, KtInt32 w, KtInt32 h, const char *path) {
  FILE *f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (KtInt32 y = 0; y < h; ++y)
    for (KtInt32 x = 0; x < w; ++x) {
      const KtColour c = pixel(rows, x, y);
      for (KtFloat v : {c.r, c.g, c.b}) std::fputc(static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)), f);
    }
  std::fclose(f);
}

}  // namespace picture

#endif
