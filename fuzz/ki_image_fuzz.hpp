// What the image readers' libFuzzer targets share: the kernel brought up once with
// the memory and driver modules and the module of the reader, diagnostics kept
// quiet, and one input read through the image reader from a memory stream.
#ifndef KI_IMAGE_FUZZ_HPP
#define KI_IMAGE_FUZZ_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kidriver.h"
#include "kimemman.h"
#include "kisystem.h"
#include "ki_support.hpp"

namespace kifuzz {

// Pictures larger than this are passed over: the readers bound what a file may
// ask for by its bytes, and the fuzzer's time is better spent on many small ones.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

inline KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

// The kernel with the memory and driver modules and then `entry`'s module.
inline _KtDriver *start(KtModuleEntry entry, const char *driver) {
  if (KI_FAILED(KiSystemInitialise())) std::abort();
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  if (KI_FAILED(KiSystemStart())) std::abort();
  _data mode = ki::data_bits(1);
  KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  KiInstallModule(entry);
  if (KI_FAILED(KiSystemStart())) std::abort();
  _KtDriver *d = KiDriverFindFromName(driver);
  if (!d) std::abort();
  return d;
}

// Every pixel byte read, so that the sanitizers see a read of what the decoder
// left undefined or out of bounds.
inline unsigned touch(const KtImage *image) {
  if (!image || !image->data) return 0;
  unsigned sum = 0;
  const auto *p = static_cast<const unsigned char *>(image->data);
  const size_t row = static_cast<size_t>(image->width) * static_cast<size_t>((image->depth + 7) / 8);
  for (KtInt32 y = 0; y < image->height; ++y)
    for (size_t x = 0; x < row; ++x) sum += p[static_cast<size_t>(y) * static_cast<size_t>(image->row_offset) + x];
  return sum;
}

// The input through the driver's input test (its size checked) and then through
// the image reader, named so that the suffix finds the driver first. Answers the
// pixel sum (to keep the reads).
inline unsigned read_input(_KtDriver *d, const uint8_t *data, size_t size, const char *name) {
  if (size == 0) return 0;
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f) return 0;
  KtImage *probe = KiImageCreate();
  probe->file = f;
  const KtStatus test = KiDriverInputTest(d, probe);
  const int64_t pixels = int64_t{probe->width} * probe->height;
  probe->file = nullptr;
  KiImageDestroy(probe);
  unsigned sum = 0;
  if (test == 0 && pixels <= kMaxPixels) {
    std::rewind(f);
    KtImage *image = KiImageReadFromFile(f, name);
    sum = touch(image);
    KiImageDestroy(image);
  }
  std::fclose(f);
  return sum;
}

}  // namespace kifuzz

#endif
