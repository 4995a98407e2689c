/*
 * tf_internal.h - what the parts of the TIFF driver module share: its state
 * record, the directory being read and the LZW decoder. Not part of the call
 * interface.
 */
#ifndef KI_TF_INTERNAL_H
#define KI_TF_INTERNAL_H

#include <cstdint>
#include <cstdio>

#include "ki_image.h"
#include "ki_image_file.hpp"
#include "kidriver.h"
#include "kidrvtif.h"

namespace tif {

constexpr KtNat32 kModule = KI_MODULE_DRIVER_TIF;
constexpr KtStatus kFail = KI_STATUS_FAIL;

enum class Compression : KtNat8 { kNone, kPackBits, kLzw };
enum class Decoder : KtNat8 { kNone, kColour, kGrey, kMap };

// The tag fields of the directory being examined.
struct Directory {
  KtNat32 width = 0, length = 0;
  KtInt32 bits = 1;
  Compression compression = Compression::kNone;
  KtInt32 photometric = -1;  // unset
  KtInt32 orientation = 1;
  KtInt32 samples = 1;
  bool samples_given = false;
  int64_t rows_per_strip = -1;  // all rows
  KtInt32 planar = 1, predictor = 1;
  ki::imgfile::Block offsets, counts;  // KtNat32 each
  KtNat32 strips = 0, count_entries = 0;
  ki::imgfile::Block palette;          // 3 bytes an entry
  KtNat32 palette_entries = 0;
  // Resets every field; the tables' blocks stay for the next directory.
  void reset() {
    width = length = 0;
    bits = 1;
    compression = Compression::kNone;
    photometric = -1;
    orientation = 1;
    samples = 1;
    samples_given = false;
    rows_per_strip = -1;
    planar = predictor = 1;
    strips = count_entries = palette_entries = 0;
  }
  KtNat32 offset(KtNat32 strip) const { return reinterpret_cast<const KtNat32 *>(offsets.bytes())[strip]; }
  KtNat32 count(KtNat32 strip) const { return reinterpret_cast<const KtNat32 *>(counts.bytes())[strip]; }
};

struct State {
  FILE *out = nullptr;  // standard output while none is set
  FILE *in = nullptr;   // standard input until an input test names a file
  int64_t saved_out = 0, saved_in = 0;  // positions kept by push, 0 when none
  _KtDriver *driver = nullptr;
  KtInt32 compression = KI_TIFF_COMPRESSION_NONE;
  KtInt32 option = 0, lzw_input = 0;
  bool swap = false;  // reading a big-endian file

  // Writing: the image and where its strip arrays are in the file.
  bool begun = false;
  KtNat32 width = 0, height = 0;
  KtInt32 y0 = 0;
  int64_t offsets_at = 0, counts_at = 0;
  ki::imgfile::Block row_buffer;

  // Reading.
  Directory dir;
  bool tested = false;
  const KtImage *tested_image = nullptr;
  FILE *tested_file = nullptr;
  Decoder decoder = Decoder::kNone;
  bool rgba = false;
  KtInt32 x_start = 0, x_step = 1, y_start = 0, y_step = 1;
};
State *state();
inline FILE *output_file(const State &s) { return s.out ? s.out : stdout; }

KtStatus ks_tf_input_test(KtImage *image);
KtStatus ks_tf_input_data(KtImage *image);

/* ---- LZW (tf_lzw.cpp) ------------------------------------------------------------------------ */
// Decodes the rows of LZW strips in order, codes most significant bit first.
class LzwDecoder {
 public:
  LzwDecoder();
  ~LzwDecoder();
  LzwDecoder(const LzwDecoder &) = delete;
  LzwDecoder &operator=(const LzwDecoder &) = delete;
  bool ready() const { return table_ != nullptr; }
  // Takes a strip's bytes (the caller keeps them) for the rows that follow; 2 for
  // a strip of the old code order.
  KtStatus start_strip(const unsigned char *data, size_t size);
  // The next `n` bytes of the strip into `row`; 2 when the strip ends first or holds
  // a code beyond the next free entry.
  KtStatus read_row(unsigned char *row, size_t n);

 private:
  struct Entry {
    KtNat16 prefix;
    KtNat16 length;
    KtNat8 suffix, first;
  };
  int next_code();
  void reset();
  // Writes code's string; what the row has no room for waits in pending_.
  void emit(int code, unsigned char *row, size_t *at, size_t n);

  const unsigned char *data_ = nullptr;
  size_t size_ = 0, bit_ = 0;
  Entry *table_ = nullptr;
  unsigned char *scratch_ = nullptr;  // a string, written backwards
  unsigned char *pending_ = nullptr;
  size_t pending_at_ = 0, pending_end_ = 0;
  int width_ = 9, next_ = 258, previous_ = -1;
  bool ended_ = false;
};

}  // namespace tif

#endif /* KI_TF_INTERNAL_H */
