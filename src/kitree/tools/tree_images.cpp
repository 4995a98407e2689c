// Draws the nine tree images of the built-in kinds and writes them through the KSI
// driver into the folder named on the command line:
//
//     kitree_images FOLDER
//
// Each image is a silhouette on black: a trunk and a crown of the kind's shape, the
// crown broken by gaps between its branches. Black is the mask the tree-mask shaders
// read (a texel black in all three bytes is see-through), so every drawn pixel keeps
// at least one component above zero. The gaps come from a hash of the pixel's cell,
// so every build draws the same trees.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ki_image.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvksi.h"
#include "kimemman.h"

namespace {

constexpr int kSide = 128;

enum class Crown { round, tall, cone, layered, wide };

struct Kind {
  const char *file;
  Crown crown;
  float width, height;   // of the crown, as fractions of the image
  float trunk;           // the trunk's width, as a fraction
  KtNat8 leaf[3], bark[3];
  float gaps;            // share of the crown left open between branches
};

constexpr Kind kKinds[] = {
    {"birch", Crown::tall, 0.55f, 0.70f, 0.05f, {96, 150, 60}, {220, 220, 205}, 0.30f},
    {"chestnut", Crown::round, 0.90f, 0.70f, 0.09f, {50, 110, 35}, {90, 60, 35}, 0.20f},
    {"hc_nut", Crown::round, 0.85f, 0.75f, 0.08f, {45, 100, 40}, {85, 60, 40}, 0.18f},
    {"lime", Crown::tall, 0.70f, 0.75f, 0.07f, {110, 160, 60}, {95, 75, 50}, 0.22f},
    {"conifer", Crown::cone, 0.60f, 0.85f, 0.05f, {30, 80, 45}, {80, 55, 35}, 0.15f},
    {"sapling", Crown::round, 0.45f, 0.45f, 0.03f, {120, 180, 70}, {110, 85, 55}, 0.35f},
    {"beech", Crown::wide, 0.95f, 0.65f, 0.08f, {70, 120, 40}, {120, 115, 105}, 0.20f},
    {"sycamore", Crown::round, 0.90f, 0.72f, 0.09f, {60, 125, 45}, {100, 80, 60}, 0.22f},
    {"xmastree", Crown::layered, 0.70f, 0.85f, 0.05f, {25, 95, 40}, {75, 50, 30}, 0.10f},
};

// A hash of a cell of the image in [0, 1): the same gaps on every build.
float cell_noise(int cx, int cy) {
  std::uint32_t h = static_cast<std::uint32_t>(cx) * 0x8DA6B343u ^ static_cast<std::uint32_t>(cy) * 0xD8163841u;
  h ^= h >> 13;
  h *= 0x85EBCA6Bu;
  h ^= h >> 16;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return static_cast<float>(h >> 8) / 16777216.0f;
}

// Whether (x, y), with x across from -0.5 to 0.5 and y up from 0 to 1, is in the crown.
bool in_crown(const Kind &k, float x, float y) {
  const float base = 1.0f - k.height, half = k.width / 2;
  if (y < base || y > 1.0f) return false;
  const float h = (y - base) / k.height;  // 0 at the crown's foot, 1 at its top
  switch (k.crown) {
    case Crown::round:
    case Crown::wide: {
      const float cx = x / half, cy = 2 * h - 1;
      return cx * cx + cy * cy * (k.crown == Crown::wide ? 1.4f : 1.0f) <= 1.0f;
    }
    case Crown::tall: {
      const float cx = x / half, cy = 2 * h - 1;
      return cx * cx * 1.2f + cy * cy <= 1.0f;
    }
    case Crown::cone: return std::fabs(x) <= half * (1 - h);
    case Crown::layered: {
      // Three stacked cones, each one's foot wider than the top of the one below.
      const float tier = std::fmod(h * 3, 1.0f), level = std::floor(h * 3);
      return std::fabs(x) <= half * (1 - tier * 0.6f) * (1 - level * 0.25f);
    }
  }
  return false;
}

// Gaps between branches: cells of the crown left open at random.
bool open_cell(const Kind &k, int px, int py) {
  constexpr int kCell = 5;
  return cell_noise(px / kCell, py / kCell) < k.gaps;
}

void draw(const Kind &k, KtImage *image) {
  auto *pixels = static_cast<KtNat8 *>(image->data);
  for (int py = 0; py < kSide; ++py)
    for (int px = 0; px < kSide; ++px) {
      const float x = (px + 0.5f) / kSide - 0.5f, y = 1.0f - (py + 0.5f) / kSide;
      const KtNat8 *c = nullptr;
      if (in_crown(k, x, y) && !open_cell(k, px, py))
        c = k.leaf;
      else if (std::fabs(x) <= k.trunk / 2 && y <= 1.0f - k.height * 0.5f)
        c = k.bark;
      KtNat8 *out = pixels + py * image->row_offset + px * 3;
      for (int i = 0; i < 3; ++i) out[i] = c ? c[i] : 0;
      // Light from the left: the right side of the crown is darker.
      if (c == k.leaf && x > 0)
        for (int i = 0; i < 3; ++i) out[i] = static_cast<KtNat8>(std::max(1, out[i] * 3 / 4));
    }
}

bool write(const Kind &k, const std::string &folder, _KtDriver *driver) {
  KtImage *image = KiImageCreate();
  if (!image) return false;
  image->width = kSide;
  image->height = kSide;
  image->depth = 24;
  bool ok = KiImageAllocateData(image) == 0;
  if (ok) draw(k, image);
  const std::string path = folder + "/" + k.file + ".ksi";
  FILE *f = ok ? std::fopen(path.c_str(), "wb") : nullptr;
  if (f) {
    _data file = ki::data_ptr(f);
    ok = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &file) == 0 && KiDriverCopyImage(driver, image) == 0;
    _data none = ki::data_ptr(nullptr);
    KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &none);
    ok = std::fclose(f) == 0 && ok;
  } else {
    ok = false;
  }
  KiImageDestroy(image);
  if (!ok) std::fprintf(stderr, "kitree_images: %s could not be written\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kitree_images FOLDER\n");
    return 2;
  }
  KiSystemInitialise();
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  KiSystemStart();
  _data mode = ki::data_bits(1);
  KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  KiInstallModule(KiEntryDriverKsi);
  KiSystemStart();
  _KtDriver *driver = KiDriverFindFromName("kidrvksi");
  bool ok = driver != nullptr;
  if (!driver) std::fprintf(stderr, "kitree_images: no KSI driver\n");
  for (const Kind &k : kKinds) ok = ok && write(k, argv[1], driver);
  KiSystemTerminate();
  return ok ? 0 : 1;
}
