// libFuzzer target: the TGA reader on hostile bytes, through the image reader.
// Seeds: TGA files of ImageMagick's (plain, run-length, colour-mapped, either
// origin corner).

#include "ki_image_fuzz.hpp"
#include "kidrvtga.h"

namespace {
_KtDriver *g_driver = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_driver = kifuzz::start(KiEntryDriverTga, "kidrvtga");
  KsImageEnable32BPP(1);  // 32-bit files keep their alpha
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  volatile unsigned sum = kifuzz::read_input(g_driver, data, size, "fuzz.tga");
  (void)sum;
  return 0;
}
