// libFuzzer target: the KSI reader on hostile bytes, through the image reader.
// With KI_KSI_SEEDS set to a folder, the first run writes seed files there with
// the KSI driver itself: rows of runs, vector records between blocks, primitives.

#include <string>

#include "ki_image_fuzz.hpp"
#include "kidrvksi.h"

namespace {

// Set before the first input and shared by the seed writer and every run.
_KtDriver *g_driver = nullptr;

void write_seed(const std::string &path, int kind) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  _data file = ki::data_ptr(f);
  KiDriverSetControl(g_driver, KI_CONTROL_DRIVER_FILE, &file);
  KiDriverDisplayBegin(g_driver);
  // Gives 5x3, 12x5 and 19x7 pixels, well inside the 64 that `row` holds.
  const KtInt32 w = 5 + 7 * kind, h = 3 + 2 * kind;
  KiDriverImageBegin(g_driver, 0, w - 1, 0, h - 1);
  unsigned char row[3 * 64];
  for (KtInt32 y = 0; y < h; ++y) {
    for (KtInt32 x = 0; x < w; ++x) {
      // Kind 0 keeps red constant, so a row of 5 is two runs, 2 pixels and then 3, split by blue.
      // In the other kinds red changes with each pixel and breaks the runs.
      row[3 * x] = static_cast<unsigned char>(kind == 0 ? 7 : x * 9);
      row[3 * x + 1] = static_cast<unsigned char>(y * 40);
      row[3 * x + 2] = static_cast<unsigned char>(x < w / 2 ? 0 : 200);
    }
    KiDriverScanRGBNat8(g_driver, y, row);
    // Drawn between two scan lines, so that the vector record lands amid the picture's rows.
    if (kind >= 1 && y == 1) {
      const KtNat8 red[3] = {255, 0, 0};
      const KtInt32 a[2] = {0, 0}, b[2] = {w - 1, h - 1};
      KiDriverColourRGBNat8(g_driver, red);
      KiDriverLine2(g_driver, a, b);
    }
    if (kind == 2 && y == 2) {
      KtInt32 circle[3] = {w / 2, h / 2, 2}, p0[2] = {0, 0}, p1[2] = {3, 1}, p2[2] = {1, 4};
      KtInt32 *one[1] = {circle}, *three[3] = {p0, p1, p2};
      KtImagePrimitivePoints c{}, p{};
      c.image = one;
      p.image = three;
      KiDriverImagePrimitive(g_driver, KI_IMAGE_PRIM_CIRCLE_FILL | KI_IMAGE_PRIM_IMAGE_POINTS, 0, &c);
      KiDriverImagePrimitive(g_driver, KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_IMAGE_POINTS, 3, &p);
    }
  }
  KiDriverImageEnd(g_driver);
  KiDriverDisplayEnd(g_driver);
  // The driver lets go of the file before it is closed, so it never holds a closed stream.
  file = ki::data_ptr(nullptr);
  KiDriverSetControl(g_driver, KI_CONTROL_DRIVER_FILE, &file);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Aborts if the driver is not found, so the pointer is not null afterwards.
  g_driver = kifuzz::start(KiEntryDriverKsi, "kidrvksi");
  if (const char *dir = std::getenv("KI_KSI_SEEDS"))
    for (int kind = 0; kind < 3; ++kind) write_seed(std::string(dir) + "/seed" + std::to_string(kind) + ".ksi", kind);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The .ksi suffix leads the image reader to this driver first; volatile keeps the pixel reads
  // from being dropped.
  volatile unsigned sum = kifuzz::read_input(g_driver, data, size, "fuzz.ksi");
  (void)sum;
  return 0;
}
