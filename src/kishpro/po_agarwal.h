// Inside the structured importance sampling: the per-thread controls and run state of
// module 76's context, the image reader, the growable arrays a run keeps its records
// in, and the steps the public entries share (region labelling, centre choice,
// release of results).
#ifndef KI_PO_AGARWAL_H
#define KI_PO_AGARWAL_H

#include <cstring>
#include <utility>

#include "ki_env_sampling.h"
#include "ki_types.h"
#include "kimemman.h"

struct _image;

namespace po {

constexpr KtStatus kAgwBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kAgwNoMemory = KI_STATUS_NO_MEMORY;           // 0x20000006
// A sample's distance before any centre was compared with it: 2^32.
constexpr KtFloat kAgwFar = 4294967296.0f;

/* The sampling part of module 76's context: the controls and the state of a run. */
struct AgarwalState {
  KtAgarwalControls controls;
  KtFloat total_metric;
  KtFloat luminance_sum;
  KtFloat *luminance;  // one per pixel, only while a run sorts them
  KtNat32 pixel_count;
};

KtStatus ks_po_agw_init(AgarwalState *state);
KtStatus ks_po_agw_term(AgarwalState *state);
/* The calling thread's controls, or null without module 76. */
AgarwalState *agarwal_state();
/* Saves and restores a thread's controls as they are, without the checks of
 * KsAgarwalControlsSet (the controls at module start have N = 0, which it refuses). */
KtStatus agarwal_controls_save(KtAgarwalControls *saved);
KtStatus agarwal_controls_restore(const KtAgarwalControls &saved);

/* Reads pixels of an image as colours: float RGB, or 1, 3 or 4 bytes packed
 * little-endian into red, green, blue. */
class Pixels {
 public:
  // Decodes the image when its pixels are not present; 0x40000012 for a null image,
  // one without pixels or one larger than 16-bit coordinates can hold.
  KtStatus open(struct _image *image);
  KtColour at(KtNat32 x, KtNat32 y) const;
  KtNat32 width() const { return width_; }
  KtNat32 height() const { return height_; }

 private:
  const unsigned char *bytes_ = nullptr;
  const KtFloat *floats_ = nullptr;
  KtNat32 width_ = 0, height_ = 0, pixel_bytes_ = 0, row_bytes_ = 0;
};

/* A growable array from the kernel's allocator. The elements are pointers or ids;
 * the records they point at are allocations of their own, so growth moves none. */
template <typename T> class Array {
 public:
  Array() = default;
  Array(const Array &) = delete;
  Array &operator=(const Array &) = delete;
  ~Array() { KiDeallocate(items_); }
  // False when memory runs out (the array is then as it was).
  bool push(T value) {
    if (size_ == capacity_ && !grow()) return false;
    items_[size_++] = value;
    return true;
  }
  T &operator[](KtNat32 i) { return items_[i]; }
  const T &operator[](KtNat32 i) const { return items_[i]; }
  KtNat32 size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T *begin() { return items_; }
  T *end() { return items_ + size_; }
  void clear() { size_ = 0; }
  // Keeps the first n elements.
  void truncate(KtNat32 n) {
    if (n < size_) size_ = n;
  }
  void swap(Array &other) {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  // Hands the elements out in a block of exactly their number (null when empty or
  // out of memory; the array keeps them then).
  T *release_exact() {
    if (size_ == 0) return nullptr;
    auto *out = static_cast<T *>(KiAllocate(static_cast<KtNat32>(size_ * sizeof(T))));
    if (!out) return nullptr;
    std::memcpy(out, items_, size_ * sizeof(T));
    clear();
    return out;
  }

 private:
  bool grow() {
    const KtNat32 capacity = capacity_ ? capacity_ * 2 : 16;
    if (capacity < capacity_ || capacity > 0xFFFFFFFFu / sizeof(T)) return false;
    auto *grown = static_cast<T *>(KiAllocate(static_cast<KtNat32>(capacity * sizeof(T))));
    if (!grown) return false;
    if (size_) std::memcpy(grown, items_, size_ * sizeof(T));
    KiDeallocate(items_);
    items_ = grown;
    capacity_ = capacity;
    return true;
  }
  T *items_ = nullptr;
  KtNat32 size_ = 0, capacity_ = 0;
};

using Regions = Array<KtConnectedComponent *>;
using Centres = Array<KtChosenSampleInfo *>;  // in order of choice (insertion index)

/* Labels the non-zero pixels of `labels` into 8-connected regions appended to
 * `regions`, ids from `first` taken from *next_id; afterwards each marked pixel holds
 * its live region's id. */
KtStatus po_find_image_components(const Pixels &pixels, const KtAgarwalControls &controls, KtNat32 *labels,
                                  Regions &regions, KtNat32 first, KtNat32 *next_id);
/* Chooses the centres of the live regions of `regions` (ids from `first`): appends
 * them to `centres` and the ids of regions with fewer than one net sample to
 * `deferred`. A centre record that cannot be made ORs 0x20000006 in and ends only its
 * region. */
KtStatus po_agarwal_choose_samples(const KtAgarwalControls &controls, Regions &regions, KtNat32 first,
                                   Centres &centres, Array<KtNat32> &deferred);
/* Compares a sample with every centre from the newest down: a nearer one (ties keep
 * the newer) becomes its centre. */
void po_assign_to_centres(const KtAgarwalControls &controls, KtSample *sample, const Centres &centres);
/* The whole run (Algorithms of the sampling); on success the regions of every
 * stratum in creation order and the centres in order of choice, with averages. */
KtStatus po_agarwal_image_sampling(const Pixels &pixels, Regions &output, Centres &centres);

/* Releases a region with its samples, a centre, and whole result arrays. */
void po_release_component(KtConnectedComponent *component);
void po_release_chosen(KtChosenSampleInfo *centre);
void po_release_array_of_components(KtConnectedComponent **components, KtNat32 count);
void po_release_array_of_chosen_samples(KtChosenSampleInfo **centres, KtNat32 count);
/* A new sample of pixel (x, y) {index -1, dist 2^32}, or null. */
KtSample *po_sample_create(KtNat32 x, KtNat32 y);

}  // namespace po

#endif
