// A square picture of linear colours written display-encoded (gamma 2.2) as a PPM
// file into the directory KI_PICTURE_DIR names, for a picture check to read back;
// nothing is written without it.
#ifndef KI_PPM_PICTURE_H
#define KI_PPM_PICTURE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki_types.h"

namespace kitest {

template <int Side> struct PpmPicture {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(3 * Side * Side);
  void set(int x, int y, const KtColour &c) {
    const float v[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k)
      bytes[3 * (y * Side + x) + k] =
          static_cast<unsigned char>(std::lround(255 * std::pow(std::clamp(double(v[k]), 0.0, 1.0), 1 / 2.2)));
  }
  void write(const std::string &name) const {
    const char *dir = std::getenv("KI_PICTURE_DIR");
    if (!dir) return;
    if (FILE *f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", Side, Side);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
};

}  // namespace kitest

#endif  // KI_PPM_PICTURE_H
