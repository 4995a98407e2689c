// A 4096 x 4096 RGB picture written as image files through the file drivers, each
// against its anchor in this binary: JPEG against libjpeg's own compression of
// the same pixels at quality 85 into the same kind of file, TGA and TIFF against
// a memcpy of as many bytes as the file holds, and the zlib codec against zlib's
// one-shot compression of the same pixels.

#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvjpg.h"
#include "kidrvtga.h"
#include "kidrvtif.h"

namespace {

constexpr KtInt32 kSide = 4096;
constexpr size_t kRow = size_t{kSide} * 3, kBytes = kRow * kSide;

// Smooth shading with a little grain, as rendered pictures have it.
const std::vector<KtNat8> &picture() {
  static const std::vector<KtNat8> p = [] {
    std::vector<KtNat8> v(kBytes);
    KtNat32 seed = 12345;
    for (KtInt32 y = 0; y < kSide; ++y)
      for (KtInt32 x = 0; x < kSide; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = static_cast<int>(seed >> 29);  // 0 to 7
        KtNat8 *q = v.data() + static_cast<size_t>(y) * kRow + 3 * static_cast<size_t>(x);
        q[0] = static_cast<KtNat8>((x >> 4) + grain);
        q[1] = static_cast<KtNat8>((y >> 4) + grain);
        q[2] = static_cast<KtNat8>(((x + y) >> 5) + grain);
      }
    return v;
  }();
  return p;
}

void modules() {
  kibench::kernel();
  static bool installed = false;
  if (installed) return;
  KiInstallModule(KiEntryDriver);
  KiSystemStart();
  _data mode = ki::data_bits(1);
  KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  KiInstallModule(KiEntryDriverTga);
  KiInstallModule(KiEntryDriverTif);
  KiInstallModule(KiEntryDriverJPG);
  KiSystemStart();
  installed = true;
}

// A file reused by every iteration (rewound), so that each writes the same pages.
FILE *scratch() {
  static FILE *f = std::tmpfile();
  std::rewind(f);
  return f;
}

// Writes the picture through the driver into the scratch file; the file's bytes.
long write_through(const char *name, KtInt32 compression = -1) {
  _KtDriver *d = KiDriverFindFromName(name);
  FILE *f = scratch();
  _data file = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
  if (compression >= 0) {
    _data c = ki::data_int32(compression);
    c.type = KI_TYPE_ENUM;
    KiDriverSetControl(d, KI_CONTROL_DRIVER_COMPRESSION, &c);
  }
  const KtNat8 *p = picture().data();
  KiDriverDisplayBegin(d);
  KiDriverImageBegin(d, 0, kSide - 1, 0, kSide - 1);
  for (KtInt32 y = 0; y < kSide; ++y) KiDriverScanRGBNat8(d, y, p + static_cast<size_t>(y) * kRow);
  KiDriverImageEnd(d);
  KiDriverDisplayEnd(d);
  return std::ftell(f);
}

template <int Format> void BM_DriverWrite(benchmark::State &state) {
  modules();
  const char *names[] = {"kidrvjpg", "kidrvtga", "kidrvtga", "kidrvtif", "kidrvtif"};
  const KtInt32 compression[] = {-1, KI_TGA_COMPRESSION_NONE, KI_TGA_COMPRESSION_RLE, KI_TIFF_COMPRESSION_NONE,
                                 KI_TIFF_COMPRESSION_PACKBITS};
  long bytes = 0;
  for (auto _ : state) bytes = write_through(names[Format], compression[Format]);
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK_TEMPLATE(BM_DriverWrite, 0)->Name("JpegThroughTheDriver")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DriverWrite, 1)->Name("TgaPlainThroughTheDriver")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DriverWrite, 2)->Name("TgaRunLengthThroughTheDriver")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DriverWrite, 3)->Name("TiffPlainThroughTheDriver")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DriverWrite, 4)->Name("TiffPackBitsThroughTheDriver")->Unit(benchmark::kMillisecond);

// The anchor of the JPEG write: libjpeg called directly, quality 85, same file.
void BM_LibjpegQuality85(benchmark::State &state) {
  const KtNat8 *p = picture().data();
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, scratch());
    c.image_width = c.image_height = kSide;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (KtInt32 y = 0; y < kSide; ++y) {
      JSAMPROW row = const_cast<JSAMPLE *>(p + static_cast<size_t>(y) * kRow);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_LibjpegQuality85)->Unit(benchmark::kMillisecond);

// The anchor of the TGA and TIFF writes: the bytes of a plain file copied once.
void BM_MemcpyOfTheFileBytes(benchmark::State &state) {
  const std::vector<KtNat8> &p = picture();
  std::vector<KtNat8> out(kBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), p.data(), kBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_MemcpyOfTheFileBytes)->Unit(benchmark::kMillisecond);

// The zlib codec on an image of the picture, against zlib on the same buffer.
void BM_ZlibCodec(benchmark::State &state) {
  modules();
  KtImage *image = KiImageCreate();
  image->width = image->height = kSide;
  KiImageAllocateData(image);
  std::memcpy(image->data, picture().data(), kBytes);
  KtImageEncodeFunc encode = nullptr;
  KiImageCodecGetCallBack(KI_IMAGE_CODEC_ZLIB, &encode, nullptr);
  KtNat32 length = 0;
  for (auto _ : state) {
    void *buffer = nullptr;
    encode(image, static_cast<KtNat32>(kBytes), &buffer, &length);
    KiDeallocate(buffer);
  }
  state.counters["compressed_bytes"] = length;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
  KiImageDestroy(image);
}
BENCHMARK(BM_ZlibCodec)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress(benchmark::State &state) {
  const std::vector<KtNat8> &p = picture();
  std::vector<Bytef> out(compressBound(kBytes));
  uLongf length = 0;
  for (auto _ : state) {
    length = out.size();
    compress(out.data(), &length, p.data(), kBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["compressed_bytes"] = static_cast<double>(length);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
