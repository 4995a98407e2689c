// The samples of one layer: a record of 36 words per pixel, kept in the extra planes of
// the object's screen buffer (one plane per descriptor the layer's flags name) over
// the layer's region, and moved run by run through a staging buffer of ten samples.
#ifndef KI_IR_SAMPLES_H
#define KI_IR_SAMPLES_H

#include <array>

#include "ir_internal.h"
#include "kiscrbuf.h"

namespace ir {

constexpr KtNat32 kSampleWords = 36;
constexpr KtNat32 kSampleBytes = kSampleWords * 4;
constexpr KtNat32 kStagingSamples = 10;
constexpr KtNat32 kDescriptors = 17;
constexpr KtNat32 kSampleStagingBytes = kStagingSamples * kSampleBytes;  // a layer's staging buffer

using Sample = std::array<KtNat32, kSampleWords>;

// The built-in data descriptions of the sample's fields with their per-pixel strides,
// made once and shared by the layers of a context.
struct SampleDescriptions {
  KtInt32 id[kDescriptors] = {};
  KtNat32 stride[kDescriptors] = {};
  KtStatus make();
  void destroy();
};

class LayerSamples {
 public:
  LayerSamples(_KtScreenBuffer *sb, const SampleDescriptions *descriptions, KtNat32 flags)
      : sb_(sb), desc_(descriptions), flags_(flags) {}
  ~LayerSamples();
  KtStatus create();

  // The sample of a pixel to write; null when a flush failed (its status in *status).
  KtNat32 *write(KtInt32 x, KtInt32 y, KtStatus *status);
  // The cached sample of a pixel; *no_sample when the pixel has none (a cleared slot).
  // With `rewrite` the shaded colours of the loaded run are written back at its flush.
  KtNat32 *read(KtInt32 x, KtInt32 y, bool *no_sample, KtStatus *status, bool rewrite = false);
  // Writes the staged run to the planes.
  KtStatus flush();

  _KtScreenBufferRegion *region() const { return region_; }
  // Whether the staged run holds the pixel.
  bool holds(KtInt32 x, KtInt32 y) const {
    return count_ > 0 && y == row_ && x >= x0_ && x < x0_ + static_cast<KtInt32>(count_);
  }
  // Runs added to the region are also added to `other` where it lacks them.
  void also_mark(_KtScreenBufferRegion *other) { also_ = other; }
  KtInt32 plane(KtNat32 descriptor) const { return planes_[descriptor]; }

 private:
  KtStatus write_plane(KtNat32 d, KtNat32 count);
  KtStatus load(KtInt32 x, KtInt32 y);

  _KtScreenBuffer *sb_;
  const SampleDescriptions *desc_;
  KtNat32 flags_;
  _KtScreenBufferRegion *region_ = nullptr;
  _KtScreenBufferRegion *also_ = nullptr;
  KtInt32 planes_[kDescriptors] = {};
  KtInt32 next_index_ = 0;
  // The staged run: row, first x, the samples and whether they still need writing.
  KtInt32 row_ = 0, x0_ = 0;
  KtNat32 count_ = 0;
  bool dirty_ = false, loaded_ = false, rewrite_ = false;
  Sample fresh_{};  // the slot answered for a pixel without sample
  std::array<Sample, kStagingSamples> staged_{};
  std::array<unsigned char, kStagingSamples * kSampleBytes> packed_{};
};

}  // namespace ir

#endif
