// libFuzzer target: the JPEG reader on hostile bytes, through the image reader
// (the library's file source) and through KiDriverJPGDecompress (the module's
// memory source) into an image of the size the header gives. Seeds: JPEG files
// of ImageMagick's and cjpeg's (baseline, progressive, arithmetic, greyscale,
// restart markers, sub-sampling).

#include "ki_image_fuzz.hpp"
#include "kidrvjpg.h"

namespace {
_KtDriver *g_driver = nullptr;

unsigned decompress(const uint8_t *data, size_t size) {
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f) return 0;
  KtImage *image = KiImageCreate();
  image->file = f;
  unsigned sum = 0;
  if (KiDriverInputTest(g_driver, image) == 0 && int64_t{image->width} * image->height <= kifuzz::kMaxPixels) {
    image->file = nullptr;
    if (KiDriverJPGDecompress(data, static_cast<KtNat32>(size), image) == 0) sum = kifuzz::touch(image);
  }
  image->file = nullptr;
  KiImageDestroy(image);
  std::fclose(f);
  return sum;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_driver = kifuzz::start(KiEntryDriverJPG, "kidrvjpg");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  volatile unsigned sum = kifuzz::read_input(g_driver, data, size, "fuzz.jpg") + decompress(data, size);
  (void)sum;
  return 0;
}
