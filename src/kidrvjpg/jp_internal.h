/*
 * jp_internal.h - what the parts of the JPEG driver module share: its state, the
 * library's error manager that reports through the kernel and jumps back to the
 * operation, and the memory source and destination. Not part of the call
 * interface.
 */
#ifndef KI_JP_INTERNAL_H
#define KI_JP_INTERNAL_H

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "ki_image.h"
#include "kidriver.h"
#include "kidrvjpg.h"

namespace jpg {

constexpr KtNat32 kModule = KI_MODULE_DRIVER_JPG;
constexpr KtNat32 kLibraryMessage = 793;
constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtStatus kNoFile = 0x40000002u;  // also a side the format cannot hold
constexpr KtInt32 kMaxSide = 65535;

// The library's error manager: errors raise diagnostic 793 (unless quiet), destroy
// the library object and jump back to the operation that set `jump`. The library
// reads data that ends early to its end, the rows it lacks grey, with only a warning:
// `cut_short` notes it, and a reading that finds it fails.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool quiet;
  bool cut_short;
};
// Installs the manager into a library object's error field, reset for one operation.
jpeg_error_mgr *ks_jp_error_manager(ErrorManager *e, bool quiet);
// Ends a library operation with an error of the module's own text.
[[noreturn]] void ks_jp_fail(j_common_ptr c, const char *text);

// Decompression watches the scans: data made of endless scans is refused.
void ks_jp_limit_scans(j_decompress_ptr c, jpeg_progress_mgr *progress);

// The memory source over a block of data: its end reads as an end-of-image marker.
struct MemorySource {
  jpeg_source_mgr pub;
};
void ks_jp_memory_source(j_decompress_ptr c, MemorySource *source, const void *data, size_t size);

// The memory destination: a block of the kernel's allocator grown as it fills.
struct MemoryDestination {
  jpeg_destination_mgr pub;
  JOCTET *buffer;
  size_t size, used;
};
void ks_jp_memory_destination(j_compress_ptr c, MemoryDestination *destination);

struct State {
  FILE *out = nullptr;  // standard output while none is set
  _KtDriver *driver = nullptr;
  KtNat32 quality = 85, smoothing = 0;
  // The driver's output image: its compression object while one is open.
  ErrorManager error;
  jpeg_compress_struct compress;
  bool compressing = false;
};
State *state();
inline FILE *output_file(const State &s) { return s.out ? s.out : stdout; }

// The compression settings every JPEG of the module gets: RGB input of 3
// components, the library's defaults, the quality with baseline tables, the
// smoothing factor.
void ks_jp_settings(const State &s, j_compress_ptr c, KtInt32 width, KtInt32 height);
// The title as a comment marker when there is one.
void ks_jp_write_title(j_compress_ptr c);

// Chooses the output colours of data being read: greyscale or RGB; false for data
// of other colours (CMYK, YCCK), which would be misread.
bool ks_jp_colours_readable(j_decompress_ptr c);
// Spreads a greyscale row of the library's output over RGB pixels in place (the
// row has room for them); an RGB row stays as it is.
void ks_jp_to_rgb(JSAMPLE *row, JDIMENSION width, int components);

KtStatus ks_jp_input_test(KtImage *image);
KtStatus ks_jp_input_data(KtImage *image);

}  // namespace jpg

#endif /* KI_JP_INTERNAL_H */
