// Layer samples in screen-buffer planes, packed descriptor by descriptor.

#include <algorithm>
#include <cstring>

#include "ir_samples.h"
#include "ki_kernel.h"

namespace ir {
namespace {

// The words of the sample a descriptor holds, and the layer flags that ask for it.
struct Descriptor {
  // A descriptor gathers up to two ranges of sample words into one record; a count of 0 means the
  // second range is unused. The entry with mask 0x4 takes words 0 to 2 and 9 to 11, 24 bytes in a
  // row.
  KtNat32 mask;
  KtNat32 first[2], count[2];
};
// Index into kTable of the entry for words 30 to 32, so it must move along if the table is
// reordered.
constexpr KtNat32 kShadedDescriptor = 8;
// The position in the table is also the name SampleDescriptions::make() creates the data
// description from, and the index of the layer's plane. Entries 0 and 2, and 1 and 3, cover the
// same words.
constexpr Descriptor kTable[kDescriptors] = {
    {0x20, {12, 0}, {2, 0}},     {0x40, {14, 0}, {8, 0}},   {0x80, {12, 0}, {2, 0}},     {0x100, {14, 0}, {8, 0}},
    {0x4, {0, 9}, {3, 3}},       {0x8, {6, 0}, {3, 0}},     {0x2, {3, 0}, {3, 0}},       {0x4000, {22, 0}, {3, 0}},
    {0x20000, {30, 0}, {3, 0}},  {0x400, {25, 0}, {1, 0}},  {0x800, {26, 0}, {1, 0}},    {0x200, {27, 0}, {1, 0}},
    {0x1000, {28, 0}, {1, 0}},   {0x2000, {29, 0}, {1, 0}}, {0x8000, {33, 0}, {1, 0}},   {0x40000, {34, 0}, {1, 0}},
    {0x80000, {35, 0}, {1, 0}},
};

// A descriptor's words of one sample into (or out of) a record of the plane's stride;
// a record shorter than the words keeps their first bytes (the low byte of a flag).
void pack(const Descriptor &d, const Sample &s, unsigned char *record, KtNat32 stride) {
  unsigned char words[kSampleBytes];
  KtNat32 n = 0;
  for (int part = 0; part < 2; ++part) {
    std::memcpy(words + n, &s[d.first[part]], d.count[part] * 4);
    n += d.count[part] * 4;
  }
  // Clears the bytes behind the words when the record is wider than they are, so no leftovers go
  // into the plane.
  std::memset(record, 0, stride);
  std::memcpy(record, words, std::min(n, stride));
}

void unpack(const Descriptor &d, const unsigned char *record, KtNat32 stride, Sample &s) {
  // Starts from zero, so what a short record lacks reads as 0: of a 4-byte flag stored in 1 byte,
  // the other 3 bytes are 0.
  unsigned char words[kSampleBytes] = {};
  KtNat32 n = 0;
  for (int part = 0; part < 2; ++part) n += d.count[part] * 4;
  std::memcpy(words, record, std::min(n, stride));
  n = 0;
  for (int part = 0; part < 2; ++part) {
    std::memcpy(&s[d.first[part]], words + n, d.count[part] * 4);
    n += d.count[part] * 4;
  }
}

}  // namespace

KtStatus SampleDescriptions::make() {
  // A set first id means the descriptions exist. A failure below destroys them all and zeroes the
  // ids, so a later call starts afresh.
  if (id[0]) return 0;
  for (KtNat32 i = 0; i < kDescriptors; ++i) {
    id[i] = KiScreenBufferDataDescCreateFromName(static_cast<KtInt32>(i));
    KtInt32 count = 0, *names = nullptr, *counts = nullptr, *extras = nullptr;
    KtType *types = nullptr;
    if (id[i] <= 0 || KiScreenBufferDataDescEnquire(id[i], &count, &names, &types, &counts, &extras) != 0) {
      destroy();
      return kNoMemory;
    }
    KtNat32 bytes = 0;
    for (KtInt32 k = 0; k < count; ++k) bytes += KiTypeGetTypeSize(types[k]) * static_cast<KtNat32>(counts[k]);
    // The cap keeps a record within one sample's bytes, which bounds the space a staged run needs
    // in packed_.
    stride[i] = std::min(bytes, kSampleBytes);
  }
  return 0;
}

void SampleDescriptions::destroy() {
  for (KtNat32 i = 0; i < kDescriptors; ++i) {
    // The test for a positive id matters when make() gives up partway, as the later entries are
    // then unset or hold a failed result.
    if (id[i] > 0) KiScreenBufferDataDescDestroy(id[i]);
    id[i] = 0;
    stride[i] = 0;
  }
}

// Frees the planes and the region without flushing: a staged run that was not flushed before is
// lost.
LayerSamples::~LayerSamples() {
  for (KtInt32 p : planes_)
    if (p) KiScreenBufferPlaneDestroy(sb_, this, p);
  if (region_) KiScreenBufferRegionDestroy(region_);
}

// Must succeed before samples are written or read, because flush(), load() and read() use the
// region without testing it.
KtStatus LayerSamples::create() {
  region_ = KiScreenBufferRegionCreate();
  return region_ ? 0 : kNoMemory;
}

KtStatus LayerSamples::write_plane(KtNat32 d, KtNat32 count) {
  const KtNat32 stride = desc_->stride[d];
  // A plane is made when its descriptor is first written. Its id is kept once its data is
  // allocated, so a non-zero entry is a plane that can be read and written.
  if (!planes_[d]) {
    KtInt32 id = 0;
    KtStatus s = KiScreenBufferPlaneGetNextId(sb_, &id);
    if (s == 0) s = KiScreenBufferPlaneCreate(sb_, this, id, desc_->id[d]);
    if (s == 0) s = KiScreenBufferPlaneAllocateData(sb_, this, id);
    if (s) return s;
    planes_[d] = id;
  }
  for (KtNat32 i = 0; i < count; ++i) pack(kTable[d], staged_[i], packed_.data() + i * stride, stride);
  // The last column is included: 3 samples from column 4 on fill 4 to 6.
  return KiScreenBufferPlaneSetSpan(sb_, region_, planes_[d], desc_->id[d], row_, x0_,
                                    x0_ + static_cast<KtInt32>(count) - 1, packed_.data());
}

// The staged run goes into the region (new pixels only) and into every plane the
// layer's flags ask for.
KtStatus LayerSamples::flush() {
  if (rewrite_ && !dirty_ && count_ > 0) {
    // A run read for re-shading: only its shaded colours change.
    rewrite_ = false;
    return planes_[kShadedDescriptor] ? write_plane(kShadedDescriptor, count_) : 0;
  }
  // Unchanged samples cost no write. count_ is left as it is by a flush, so the run stays staged
  // and can still be read.
  if (!dirty_ || count_ == 0) return 0;
  dirty_ = false;
  const KtInt32 x1 = x0_ + static_cast<KtInt32>(count_) - 1;
  // A run that is already in the region keeps its place there; a new one starts at next_index_,
  // which then moves on by its length, from 0 to 10 after a run of ten.
  if (!KiScreenBufferRegionContainsSpan(region_, row_, x0_, x1)) {
    if (const KtStatus s = KiScreenBufferRegionAddSpan(region_, row_, x0_, x1, next_index_)) return s;
    next_index_ += static_cast<KtInt32>(count_);
  }
  if (also_ && !KiScreenBufferRegionContainsSpan(also_, row_, x0_, x1))
    if (const KtStatus s = KiScreenBufferRegionAddSpan(also_, row_, x0_, x1, 0)) return s;
  for (KtNat32 d = 0; d < kDescriptors; ++d)
    if (flags_ & kTable[d].mask)
      if (const KtStatus s = write_plane(d, count_)) return s;
  return 0;
}

KtNat32 *LayerSamples::write(KtInt32 x, KtInt32 y, KtStatus *status) {
  *status = 0;
  // With a run of 3 from column 5, columns 5 to 7 are within it, 8 continues it and 9 starts a new
  // one. A run that came from load() is not extended, so column 8 then starts a new one as well.
  const bool continues = count_ > 0 && !loaded_ && y == row_ && x == x0_ + static_cast<KtInt32>(count_);
  const bool within = count_ > 0 && y == row_ && x >= x0_ && x < x0_ + static_cast<KtInt32>(count_);
  if (within) {
    dirty_ = true;
    return staged_[x - x0_].data();
  }
  if (!continues || count_ == kStagingSamples) {
    // The staged run must reach the planes before its slots are reused; if that fails, the run is
    // kept and null is returned. A pointer handed out earlier refers to such a slot and is stale
    // once the run has moved.
    if ((*status = flush()) != 0) return nullptr;
    row_ = y;
    x0_ = x;
    count_ = 0;
    loaded_ = false;
  }
  Sample &s = staged_[count_++];
  // The slot may hold a sample of an earlier run, so words the caller does not set must read as 0.
  s.fill(0);
  dirty_ = true;
  return s.data();
}

// Loads the run of the region that holds (x, y), from x on, at most ten samples.
KtStatus LayerSamples::load(KtInt32 x, KtInt32 y) {
  KtInt32 x0 = 0, x1 = 0;
  if (KiScreenBufferRegionGetSpanByPixel(region_, x, y, &x0, &x1) != 0) return 2;
  // Reading from column 5 in a run that ends at 40 stops at 14, ten samples.
  const KtInt32 last = std::min(x1, x + static_cast<KtInt32>(kStagingSamples) - 1);
  row_ = y;
  x0_ = x;
  count_ = static_cast<KtNat32>(last - x + 1);
  loaded_ = true;
  // Words whose plane was not made stay 0, as the loop below skips those planes.
  for (KtNat32 i = 0; i < count_; ++i) staged_[i].fill(0);
  for (KtNat32 d = 0; d < kDescriptors; ++d) {
    if (!planes_[d]) continue;
    const KtNat32 stride = desc_->stride[d];
    if (const KtStatus s = KiScreenBufferPlaneGetSpan(sb_, region_, planes_[d], desc_->id[d], y, x, last, packed_.data()))
      return s;
    for (KtNat32 i = 0; i < count_; ++i) unpack(kTable[d], packed_.data() + i * stride, stride, staged_[i]);
  }
  return 0;
}

KtNat32 *LayerSamples::read(KtInt32 x, KtInt32 y, bool *no_sample, KtStatus *status, bool rewrite) {
  *status = 0;
  *no_sample = false;
  if (holds(x, y)) {
    // Once a staged run was asked for with rewrite, a later plain read does not take that back, so
    // its new colours still get written by flush().
    rewrite_ = rewrite_ || rewrite;
    return staged_[x - x0_].data();
  }
  // Comes before load(), which overwrites the staged samples.
  if ((*status = flush()) != 0) return nullptr;
  if (KiScreenBufferRegionContainsPixel(region_, x, y) && load(x, y) == 0) {
    rewrite_ = rewrite;
    return staged_[0].data();
  }
  // No sample here: a fresh slot, never what the buffer held before.
  *no_sample = true;
  // Gives up the staged run, including one that load() filled in part before failing, so the next
  // write() starts a new run.
  count_ = 0;
  fresh_.fill(0);
  return fresh_.data();
}

}  // namespace ir
