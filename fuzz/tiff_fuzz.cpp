// libFuzzer target: the TIFF reader on hostile bytes, through the image reader,
// with LZW reading allowed. Seeds: TIFF files of ImageMagick's and tiffcp's
// (plain, PackBits, LZW with and without differencing, both byte orders, several
// directories, greyscale, palette, alpha).

#include "ki_image_fuzz.hpp"
#include "kidrvtif.h"

namespace {
_KtDriver *g_driver = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_driver = kifuzz::start(KiEntryDriverTif, "kidrvtif");
  _data on = ki::data_int32(1);
  if (KI_FAILED(KiControlSet(KI_CONTROL_TIFF_LZW_INPUT, &on))) std::abort();
  KsImageEnable32BPP(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  volatile unsigned sum = kifuzz::read_input(g_driver, data, size, "fuzz.tif");
  (void)sum;
  return 0;
}
