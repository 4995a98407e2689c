// Structured importance sampling of environment images, its outer parts: the default
// measures, the records and their releases, the per-thread controls, the image
// reader and the three public entries. The run itself is in po_agarwal_run.cpp.

#include <cmath>

#include "ki_image.h"
#include "po_agarwal.h"
#include "po_internal.h"

namespace po {
namespace {

constexpr KtDouble kHalfPi = 1.5707963267948966;
constexpr KtDouble kTwoPi = 6.283185307179586;
// The largest image side whose columns and rows 16-bit coordinates can name.
constexpr KtNat32 kMaxSide = 65536;
constexpr KtNat32 kDefaultCount = 100, kDefaultStrata = 5;

// The cosine of the latitude of row y's top edge (row 0 and row H at the poles).
KtDouble row_cosine(KtNat32 y, KtNat32 height) {
  const KtFloat h = static_cast<KtFloat>(height) * 0.5f;
  // The row maps to -1..1 and then to a latitude of -90..90 degrees. At height 4, row 1 gives (1 -
  // 2) / 2 = -0.5, which is -45 degrees and a cosine of about 0.707; row 2 is the equator and
  // gives 1.
  return std::cos(static_cast<KtDouble>((static_cast<KtFloat>(y) - h) / h) * kHalfPi);
}

// Both counts and the four measures are needed by a run. user_data may be null because the default
// metric then works without a cap, and post may be null because the averaging step tests it before
// the call.
bool controls_complete(const KtAgarwalControls &c) {
  return c.sample_count && c.strata_count && c.distance && c.metric && c.solid_angle && c.luminance;
}

void fill_defaults(KtAgarwalControls *c) {
  c->user_data = nullptr;
  c->sample_count = kDefaultCount;
  c->distance = KsImageSamplesDistance;
  c->luminance = KsImageSampleLuminance;
  c->solid_angle = KsImageSamplePanoramaAngle;
  c->metric = KsImageSampleAgarwalMetric;
  c->post = KsImageSamplePanoramaPost;
  c->strata_count = kDefaultStrata;
}

// Clears bytes, so it suits plain records alone: their pointers become null and their counts 0.
template <typename T> void zero(T *record) { std::memset(record, 0, sizeof *record); }

// The outputs of a sampling entry, zeroed first so that every failure leaves them so.
template <typename A, typename B> bool clear_outputs(A **a, KtNat32 *na, B **b, KtNat32 *nb) {
  // A null output pointer refuses the call before anything is written through the others.
  if (!a || !na || !b || !nb) return false;
  *a = nullptr;
  *b = nullptr;
  *na = *nb = 0;
  return true;
}

// The entries hand centres and deferred ids out newest first.
template <typename T> void reverse(T *a, KtNat32 n) {
  // j stays one past the upper partner, so counts of 0 and 1 swap nothing and n - 1 is not
  // computed for an empty array. With n = 5 the pairs are (0, 4) and (1, 3), and the middle stays.
  for (KtNat32 i = 0, j = n; i + 1 < j; ++i, --j) std::swap(a[i], a[j - 1]);
}

}  // namespace

/* ---- controls ------------------------------------------------------------------------------------ */

KtStatus ks_po_agw_init(AgarwalState *state) {
  if (!state) return kAgwBad;
  zero(state);
  fill_defaults(&state->controls);
  state->controls.sample_count = 0;  // no centre until a caller asks for some
  return 0;
}

// Nothing to free here: a run releases the luminance buffer it hangs on the state when it ends.
KtStatus ks_po_agw_term(AgarwalState *) { return 0; }

// Null when the thread has no context. Run's constructor dereferences the result, so whoever
// starts a run must test it first.
AgarwalState *agarwal_state() {
  Context *c = context();
  return c ? &c->agarwal : nullptr;
}

KtStatus agarwal_controls_save(KtAgarwalControls *saved) {
  AgarwalState *s = agarwal_state();
  if (!s || !saved) return kAgwBad;
  *saved = s->controls;
  return 0;
}

// Takes the record without the completeness test of KsAgarwalControlsSet, so that a saved initial
// state, whose sample_count is 0, can be put back.
KtStatus agarwal_controls_restore(const KtAgarwalControls &saved) {
  AgarwalState *s = agarwal_state();
  if (!s) return kAgwBad;
  s->controls = saved;
  return 0;
}

/* ---- the image reader ------------------------------------------------------------------------------ */

KtStatus Pixels::open(struct _image *image) {
  if (!image) return kAgwBad;
  // Decodes on first use. The reader keeps pointers into image->data and copies nothing, so the
  // image and its data must stay in place while the reader is used.
  if (!image->data) {
    if (const KtStatus s = KiImageDataDecode(image); KI_FAILED(s)) return s;
    // A decode that reports no failure may still leave no data, hence the second test.
    if (!image->data) return kAgwBad;
  }
  // Signs are tested before the casts, since a width of -1 would turn into 4294967295.
  if (image->width < 0 || image->height < 0) return kAgwBad;
  width_ = static_cast<KtNat32>(image->width);
  height_ = static_cast<KtNat32>(image->height);
  if (width_ > kMaxSide || height_ > kMaxSide) return kAgwBad;
  // Float images are read as three packed floats per pixel; row_offset plays no part for them. A
  // set floats_ is also what makes at() take the float path.
  if (image->format == KI_IMAGE_FORMAT_FLOAT) {
    floats_ = static_cast<const KtFloat *>(image->data);
    return 0;
  }
  bytes_ = static_cast<const unsigned char *>(image->data);
  pixel_bytes_ = image->depth == 8 ? 1 : image->depth == 24 ? 3 : 4;
  // A positive row_offset covers padded rows; otherwise rows are taken as packed. A 24-bit row of
  // 5 pixels is 15 bytes when packed, but 16 if row_offset says so.
  row_bytes_ = image->row_offset > 0 ? static_cast<KtNat32>(image->row_offset) : width_ * pixel_bytes_;
  return 0;
}

KtColour Pixels::at(KtNat32 x, KtNat32 y) const {
  // No range check here: x and y must lie inside the image. The products are widened to size_t
  // first so that large images do not wrap at 32 bits.
  if (floats_) {
    const KtFloat *p = floats_ + (static_cast<std::size_t>(y) * width_ + x) * 3;
    return KtColour{p[0], p[1], p[2]};
  }
  const unsigned char *p = bytes_ + static_cast<std::size_t>(y) * row_bytes_ + static_cast<std::size_t>(x) * pixel_bytes_;
  KtNat32 v = 0;
  // The lowest address becomes the lowest byte of v. Bytes 255, 128, 0 give v = 0x80FF and so the
  // channels 1.0, about 0.502 and 0. A fourth byte is loaded but not used.
  for (KtNat32 i = 0; i < pixel_bytes_; ++i) v |= static_cast<KtNat32>(p[i]) << (8 * i);
  auto channel = [v](int shift) { return static_cast<KtFloat>(static_cast<KtDouble>((v >> shift) & 255u) / 255.0); };
  return KtColour{channel(0), channel(8), channel(16)};
}

/* ---- records -------------------------------------------------------------------------------------- */

KtSample *po_sample_create(KtNat32 x, KtNat32 y) {
  // Record and coordinates are separate blocks, because KsSampleDestroy frees the coordinates and
  // leaves the record to its owner. A new sample has index -1 and distance kAgwFar, which marks it
  // as having no centre, so a nearer centre can claim it.
  auto *s = static_cast<KtSample *>(KiAllocate(sizeof(KtSample)));
  auto *xy = static_cast<KtNat16 *>(KiAllocate(2 * sizeof(KtNat16)));
  if (!s || !xy) {
    KiDeallocate(s);
    KiDeallocate(xy);
    return nullptr;
  }
  // The casts keep the value because Pixels::open limits sides to 65536, making 65535 the largest
  // coordinate.
  xy[0] = static_cast<KtNat16>(x);
  xy[1] = static_cast<KtNat16>(y);
  *s = KtSample{-1, kAgwFar, xy};
  return s;
}

// The component owns its samples. They go first, since KsConnectedComponentDestroy frees the
// pointer array and resets the count this loop needs.
void po_release_component(KtConnectedComponent *component) {
  if (!component) return;
  for (KtNat32 i = 0; i < component->sample_count; ++i) {
    KsSampleDestroy(component->samples[i]);
    KiDeallocate(component->samples[i]);
  }
  KsConnectedComponentDestroy(component);
  KiDeallocate(component);
}

// The centre's sample is left alone: it belongs to a component, so a centre's sample pointer is
// good only as long as that component lives.
void po_release_chosen(KtChosenSampleInfo *centre) {
  KsChosenSampleInfoDestroy(centre);
  KiDeallocate(centre);
}

void po_release_array_of_components(KtConnectedComponent **components, KtNat32 count) {
  if (!components) return;
  for (KtNat32 i = 0; i < count; ++i) po_release_component(components[i]);
  KiDeallocate(components);
}

void po_release_array_of_chosen_samples(KtChosenSampleInfo **centres, KtNat32 count) {
  if (!centres) return;
  for (KtNat32 i = 0; i < count; ++i) po_release_chosen(centres[i]);
  KiDeallocate(centres);
}

}  // namespace po

using namespace po;

/* ---- the default measures ------------------------------------------------------------------------ */

KI_API KtFloat KsImageSamplesDistance(const KtSample *a, const KtSample *b) {
  const KtDouble dx = static_cast<KtDouble>(b->coords[0]) - a->coords[0];
  const KtDouble dy = static_cast<KtDouble>(b->coords[1]) - a->coords[1];
  // The squared distance, without a root: comparing distances gives the same order. Pixels (1, 2)
  // and (4, 6) give 9 + 16 = 25. Choosing centres skips samples at distance 0, which here means
  // the centre's own pixel.
  return static_cast<KtFloat>(dx * dx + dy * dy);
}

KI_API KtFloat KsImageSampleLuminance(const KtColour *c, KtNat32, KtNat32, KtNat32, KtNat32) {
  // The weights add up to 1, so a colour of (1, 1, 1) has luminance 1.
  return static_cast<KtFloat>(0.299 * c->r + 0.587 * c->g + 0.114 * c->b);
}

KI_API KtFloat KsImageSamplePanoramaAngle(const KtColour *, KtNat32, KtNat32 y, KtNat32 width, KtNat32 height) {
  const KtFloat h = static_cast<KtFloat>(height) * 0.5f;
  return static_cast<KtFloat>(row_cosine(y, height) * kTwoPi / static_cast<KtDouble>(width)) / h;
}

KI_API KtFloat KsImageSampleAgarwalMetric(KtFloat luminance_sum, KtFloat solid_angle_sum, void *user_data) {
  // Without a cap the region's own solid angle counts whole.
  KtFloat m = solid_angle_sum;
  // user_data, when set, must point to one KtFloat, the largest solid angle that counts. With
  // luminance 10 and angle 16 the result is 10 * 2 = 20 without a cap and 10 * 1 = 10 with a cap
  // of 1.
  if (user_data) {
    const KtFloat cap = *static_cast<const KtFloat *>(user_data);
    if (cap < m) m = cap;
  }
  // Written as a negation so that a NaN angle also gives 0, as do zero and negative ones.
  if (!(m > 0)) return 0.0f;
  return static_cast<KtFloat>(luminance_sum * std::pow(static_cast<KtDouble>(m), 0.25));
}

KI_API KtStatus KsImageSamplePanoramaPost(KtColour *colour, KtNat32, KtNat32 y, KtNat32, KtNat32 height) {
  if (!colour) return kAgwBad;
  // Rows near the poles are dimmed; at height 4, row 1 is scaled by about 0.707. The run passes a
  // copy of the pixel, so the image keeps its colours.
  const KtFloat c = std::fabs(static_cast<KtFloat>(row_cosine(y, height)));
  colour->r *= c;
  colour->g *= c;
  colour->b *= c;
  return 0;
}

/* ---- records ---------------------------------------------------------------------------------------- */

KI_API KtStatus KsSampleInitialise(KtSample *sample) {
  // For fresh records: coords is overwritten, not freed. The start values differ from the -1 and
  // kAgwFar that po_sample_create gives the run's samples.
  if (!sample) return kAgwBad;
  *sample = KtSample{0, 0.0f, nullptr};
  return 0;
}

KI_API KtStatus KsSampleDestroy(KtSample *sample) {
  if (!sample) return kAgwBad;
  KiDeallocate(sample->coords);
  sample->coords = nullptr;
  return 0;
}

KI_API KtStatus KsConnectedComponentInitialise(KtConnectedComponent *component) {
  if (!component) return kAgwBad;
  zero(component);
  return 0;
}

// Frees the array of sample pointers but not the samples themselves, nor the record;
// po_release_component does the whole job.
KI_API KtStatus KsConnectedComponentDestroy(KtConnectedComponent *component) {
  if (!component) return kAgwBad;
  KiDeallocate(component->seed);
  KiDeallocate(component->samples);
  component->seed = nullptr;
  component->samples = nullptr;
  component->sample_count = 0;
  return 0;
}

KI_API KtStatus KsChosenSampleInfoInitialise(KtChosenSampleInfo *info) {
  if (!info) return kAgwBad;
  zero(info);
  return 0;
}

KI_API KtStatus KsChosenSampleInfoDestroy(KtChosenSampleInfo *info) {
  if (!info) return kAgwBad;
  KiDeallocate(info->average);
  info->average = nullptr;
  return 0;
}

/* ---- controls ----------------------------------------------------------------------------------------- */

KI_API KtStatus KsAgarwalControlsGet(KtAgarwalControls *controls) {
  AgarwalState *s = agarwal_state();
  if (!controls || !s) return kAgwBad;
  *controls = s->controls;
  return 0;
}

KI_API KtStatus KsAgarwalControlsSet(const KtAgarwalControls *controls) {
  AgarwalState *s = agarwal_state();
  // A refused record leaves the thread's controls as they were. A run reads these controls by
  // reference at each step, so a call-back that sets them changes the rest of that run.
  if (!controls || !s || !controls_complete(*controls)) return kAgwBad;
  s->controls = *controls;
  return 0;
}

// Fills the caller's record and leaves the thread's controls alone; they change when the record is
// passed to KsAgarwalControlsSet. The sample count here is 100, not the 0 of a new state.
KI_API KtStatus KsAgarwalControlsSetDefault(KtAgarwalControls *controls) {
  if (!controls || !agarwal_state()) return kAgwBad;
  fill_defaults(controls);
  return 0;
}

/* ---- entries ---------------------------------------------------------------------------------------------- */

KI_API KtStatus KsAgarwalImageSampling(struct _image *image, KtConnectedComponent ***components,
                                       KtNat32 *component_count, KtChosenSampleInfo ***centres,
                                       KtNat32 *centre_count) {
  if (!clear_outputs(components, component_count, centres, centre_count)) return kAgwBad;
  Pixels pixels;
  if (const KtStatus s = pixels.open(image)) return s;
  Regions output;
  Centres chosen;
  KtStatus s = po_agarwal_image_sampling(pixels, output, chosen);
  // A run without centres counts as a failure. That is the case with the initial sample_count of
  // 0: each region's share is 0, all are deferred, and none may become a centre.
  if (!KI_FAILED(s) && (output.empty() || chosen.empty())) s = kAgwBad;
  // The counts are read before release_exact gives the arrays away.
  const KtNat32 regions = output.size(), n = chosen.size();
  KtConnectedComponent **a = KI_FAILED(s) ? nullptr : output.release_exact();
  KtChosenSampleInfo **b = a ? chosen.release_exact() : nullptr;
  if (!a || !b) {
    // Whatever was built goes: the arrays handed out and what the run still holds.
    po_release_array_of_components(a, a ? regions : 0);
    for (KtConnectedComponent *r : output) po_release_component(r);
    for (KtChosenSampleInfo *c : chosen) po_release_chosen(c);
    return KI_FAILED(s) ? s : kAgwNoMemory;
  }
  // Each sample's index still counts in order of choice, so after this the centre of index i sits
  // at n - 1 - i: with 5 centres, index 0 is found at position 4.
  reverse(b, n);
  *components = a;
  *component_count = regions;
  *centres = b;
  *centre_count = n;
  return s;
}

KI_API KtStatus KsFindImageComponents(struct _image *image, KtNat32 *labels, KtConnectedComponent ***components,
                                      KtNat32 *component_count, KtNat32 first_id, KtNat32 *next_id) {
  if (!components || !component_count) return kAgwBad;
  *components = nullptr;
  *component_count = 0;
  AgarwalState *state = agarwal_state();
  // The next id must equal first_id because the record of an id is looked up at position id -
  // first_id.
  if (!labels || !next_id || !state || *next_id != first_id) return kAgwBad;
  Pixels pixels;
  if (const KtStatus s = pixels.open(image)) return s;
  Regions regions;
  const KtNat32 start = *next_id;
  const KtStatus s = po_find_image_components(pixels, state->controls, labels, regions, first_id, next_id);
  // Regions absorbed by others are counted too. A record is live when its id equals first_id plus
  // its position; otherwise its id names the region that took it over.
  const KtNat32 made = regions.size();
  KtConnectedComponent **out = KI_FAILED(s) ? nullptr : regions.release_exact();
  // With no labelled pixel, made is 0 and a null array is still a success.
  if (KI_FAILED(s) || (made && !out)) {
    for (KtConnectedComponent *r : regions) po_release_component(r);
    *next_id = start;
    return KI_FAILED(s) ? s : kAgwNoMemory;
  }
  *components = out;
  *component_count = made;
  return s;
}

KI_API KtStatus KsAgarwalChooseSamples(KtConnectedComponent **components, KtNat32 component_count,
                                       KtNat32 **deferred, KtNat32 *deferred_count, KtChosenSampleInfo ***centres,
                                       KtNat32 *centre_count, KtNat32 first_id) {
  if (!clear_outputs(deferred, deferred_count, centres, centre_count)) return kAgwBad;
  AgarwalState *state = agarwal_state();
  if (!state || (component_count && !components)) return kAgwBad;
  Regions regions;
  for (KtNat32 i = 0; i < component_count; ++i) {
    // The list borrows the caller's regions, so the failure paths below free centres and ids but
    // no region.
    KtConnectedComponent *r = components[i];
    if (!r) return kAgwBad;
    const bool live = r->id == first_id + i;
    // The choice starts from samples[0]. KsFindImageComponents returns regions without samples and
    // with a net share of 0, so the caller must fill in both before coming here.
    if (live && (!r->samples || r->sample_count == 0 || !r->samples[0])) return kAgwNoMemory;
    if (!regions.push(r)) return kAgwNoMemory;
  }
  Centres chosen;
  Array<KtNat32> later;
  KtStatus s = po_agarwal_choose_samples(state->controls, regions, first_id, chosen, later);
  if (!KI_FAILED(s) && later.empty()) s = kAgwBad;
  const KtNat32 n = chosen.size(), m = later.size();
  KtChosenSampleInfo **b = KI_FAILED(s) ? nullptr : chosen.release_exact();
  KtNat32 *ids = KI_FAILED(s) ? nullptr : later.release_exact();
  // Having no centres is allowed: net shares of 0.4 and 0.7 are both under 1, so two regions are
  // deferred and n is 0.
  if (KI_FAILED(s) || (n && !b) || !ids) {
    po_release_array_of_chosen_samples(b, b ? n : 0);
    for (KtChosenSampleInfo *c : chosen) po_release_chosen(c);
    KiDeallocate(ids);
    return KI_FAILED(s) ? s : kAgwNoMemory;
  }
  reverse(b, n);
  // Ids were deferred in ascending order, so 3, 5, 9 goes out as 9, 5, 3.
  reverse(ids, m);
  *centres = b;
  *centre_count = n;
  *deferred = ids;
  *deferred_count = m;
  return s;
}
