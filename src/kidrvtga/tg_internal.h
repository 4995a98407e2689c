/*
 * tg_internal.h - what the parts of the TGA driver module share: its state
 * record. Not part of the call interface.
 */
#ifndef KI_TG_INTERNAL_H
#define KI_TG_INTERNAL_H

#include <cstdint>
#include <cstdio>

#include "ki_image.h"
#include "ki_image_file.hpp"
#include "kidriver.h"
#include "kidrvtga.h"

namespace tga {

constexpr KtNat32 kModule = KI_MODULE_DRIVER_TGA;
constexpr KtStatus kIoFailed = 0x40000002u;  // a field not written or not read
constexpr KtNat32 kWriteFailed = 827, kReadFailed = 828, kRowsMissing = 551, kUnsupported = 587;

// The 18 bytes at the start of a TGA file.
struct Header {
  KtNat8 id_length, map_type, image_type;
  KtNat16 map_first, map_length;
  KtNat8 map_entry_size;
  KtNat16 x_origin, y_origin, width, height;
  KtNat8 depth, descriptor;
};

enum class Decoder : KtNat8 { kNone, kMapped8, kColour16, kColour24, kColour32 };

struct State {
  FILE *in = nullptr;   // the file being read; standard input until a test names one
  FILE *out = nullptr;  // the output file; standard output while none is set
  _KtDriver *driver = nullptr;
  KtInt32 compression = KI_TGA_COMPRESSION_RLE;

  // Writing.
  bool begun = false;
  int64_t start = 0;  // file position of the header being written
  KtNat16 width = 0, height = 0;
  KtInt32 rows = 0;
  ki::imgfile::Block row_buffer;  // one encoded row

  // Reading: the header of the tested file and how its pixels are laid out.
  Header header{};
  bool tested = false;
  const KtImage *tested_image = nullptr;
  FILE *tested_file = nullptr;
  int64_t read_start = 0, pixel_start = 0;
  bool rle = false;
  Decoder decoder = Decoder::kNone;
  KtInt32 x_start = 0, x_step = 1, y_start = 0, y_step = 1;
};
State *state();
inline FILE *output_file(const State &s) { return s.out ? s.out : stdout; }

KtStatus ks_tg_input_test(KtImage *image);
KtStatus ks_tg_input_data(KtImage *image);

}  // namespace tga

#endif /* KI_TG_INTERNAL_H */
