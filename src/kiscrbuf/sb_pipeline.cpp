// The pixel pipeline of row writes: accumulation with a weight or an operation,
// alpha blending, the depth test against the depth plane and the stencil test on
// the counter plane; the functions the pipeline installs; and the per-thread row
// buffers the combining works in.

#include <algorithm>

#include "kidriver.h"
#include "kimemman.h"
#include "sb_internal.h"

namespace {

using namespace sb;

/* ---- the installed functions -------------------------------------------------------------------- */

void accum_accum_op(KtFloat *stored, const KtFloat *incoming, KtDouble weight, KtNat8) {
  // The product and the sum are formed in double and rounded to float once per channel: 0.25 + 0.5
  // x 0.5 gives 0.5. As with the other two operations, only the three colour channels change.
  for (int k = 0; k < 3; ++k) stored[k] = static_cast<KtFloat>(stored[k] + incoming[k] * weight);
}

// Running mean, where n is the number of samples already in `stored`. With n = 3, stored 0.5 and
// incoming 0.9 the result is (3 x 0.5 + 0.9) / 4 = 0.6. With n = 0 the old value drops out and the
// first sample is taken as it is.
void accum_sample_op(KtFloat *stored, const KtFloat *incoming, KtDouble, KtNat8 n) {
  const KtFloat count = static_cast<KtFloat>(n), next = static_cast<KtFloat>(n + 1u);
  const KtFloat scale = 1.0f / next;
  for (int k = 0; k < 3; ++k) stored[k] = (count * stored[k] + incoming[k]) * scale;
}

// Plain sum; the weight and the counter are not used.
void accum_add_op(KtFloat *stored, const KtFloat *incoming, KtDouble, KtNat8) {
  for (int k = 0; k < 3; ++k) stored[k] += incoming[k];
}

// A false result makes write_rgb skip the pixel, both its colour and its counter.
bool stencil_fails(KtNat8, KtNat8) { return false; }
bool stencil_is_equal(KtNat8 counter, KtNat8 reference) { return counter == reference; }

KtNat8 stencil_set_op(KtNat8, KtNat8 reference) { return reference; }
// The counter is eight bits wide, so 255 goes on to 0.
KtNat8 stencil_inc_op(KtNat8 counter, KtNat8) { return static_cast<KtNat8>(counter + 1u); }

/* ---- combining -------------------------------------------------------------------------------------- */

constexpr KtFloat kDepthClear = KI_SCREEN_BUFFER_DEPTH_CLEAR;

// The reference value of the stencil stages: the reference AND the mask.
KtNat8 reference_of(const _KtScreenBuffer *sb) { return static_cast<KtNat8>(sb->stencil_reference & sb->stencil_mask); }

// With accumulation on but no operation installed, rows accumulate with the weight
// as every other row format and single pixels do.
SbAccumulateFunc accumulate_of(const _KtScreenBuffer *sb) {
  // Used by write_rgb alone; the other formats always add with the weight, whichever operation is
  // installed.
  return sb->accumulate_fn ? sb->accumulate_fn : accum_accum_op;
}

// Smaller values are nearer, and equal depths pass, so a later write at the same depth wins. A
// plane value of kDepthClear means nothing has been drawn there yet and lets any depth through.
bool depth_passes(const _KtScreenBuffer *sb, KtFloat stored, KtFloat incoming) {
  return !sb->depth_test || stored == kDepthClear || stored >= incoming;
}

// The row buffers a pipeline write holds, released whatever happens.
class Buffers {
 public:
  explicit Buffers(SbContext *c) : c_(c) {}
  ~Buffers() {
    // Gives back only the slots that were really taken, also when a later take() failed and the
    // write returns early.
    for (int i = 0; i < n_; ++i) ks_sb_row_release(c_, slots_[i]);
  }
  KtFloat *take(KtNat32 floats) {
    int slot = -1;
    KtFloat *b = ks_sb_row_buffer(c_, floats, &slot);
    // slots_ has room for three, which is what ks_sb_pipeline_write takes at most: colour, alpha
    // and depth. A fourth buffer needs a larger array.
    if (b) slots_[n_++] = slot;
    return b;
  }

 private:
  SbContext *c_;
  int slots_[3] = {-1, -1, -1};
  int n_ = 0;
};

KtStatus write_rgb(_KtScreenBuffer *sb, const SbSpan &s, const KtFloat *in, KtFloat *colour) {
  // Fetched once for the row, since the record's settings do not change inside it.
  const KtNat8 ref = reference_of(sb);
  const SbAccumulateFunc acc = accumulate_of(sb);
  const KtDouble w = sb->accumulate_weight;
  // The stencil needs the counter plane; when that is missing the row goes through the plain loop
  // below as if the test were off. Counters are changed directly in the plane, whereas colours go
  // to the row buffer and are stored by the caller.
  if (sb->stencil_test && ks_sb_has(sb, kCounter)) {
    KtNat8 *counter = static_cast<KtNat8 *>(sb->planes[kCounter].data) + s.pixel;
    for (KtNat32 i = 0; i < s.count; ++i) {
      // With no test function every pixel passes. A failing pixel keeps its stored colour and its
      // counter.
      if (sb->stencil_test_fn && !sb->stencil_test_fn(counter[i], ref)) continue;
      KtFloat *c = colour + 3 * i;
      if (sb->accumulate)
        acc(c, in + 3 * i, w, counter[i]);
      else
        std::copy(in + 3 * i, in + 3 * i + 3, c);
      // Must come after the accumulation, which reads the counter as the number of samples so far.
      // The first sample sees 0 and is taken whole, then the increment makes it 1 for the next.
      if (sb->stencil_pass_fn) counter[i] = sb->stencil_pass_fn(counter[i], ref);
    }
    return 0;
  }
  // Without counters the masked reference takes the place of the sample count, so the sample
  // operation weighs the old colour by that one number for the whole row.
  for (KtNat32 i = 0; i < s.count; ++i) {
    if (sb->accumulate)
      acc(colour + 3 * i, in + 3 * i, w, ref);
    else
      std::copy(in + 3 * i, in + 3 * i + 3, colour + 3 * i);
  }
  return 0;
}

void write_nat8(const _KtScreenBuffer *sb, const SbSpan &s, const KtNat8 *in, KtFloat *colour) {
  const KtFloat w = sb->accumulate_weight;
  // Always adds and never replaces: ks_sb_pipeline_applies sends this format here only when
  // accumulation is on.
  for (KtNat32 i = 0; i < 3 * s.count; ++i) colour[i] += KsColourNat8ToFloat(in[i]) * w;
}

// Blended colour: C + (incoming - C) x a.
void blend(const KtFloat *c, const KtFloat *in, KtFloat a, KtFloat *out) {
  // An alpha of 0 keeps the stored colour and 1 gives the incoming one: from 0.2 to 0.6 with a =
  // 0.5 gives 0.4. Each channel is read before it is written, so `out` may be the same array as
  // `c`.
  for (int k = 0; k < 3; ++k) out[k] = c[k] + (in[k] - c[k]) * a;
}

// RGBA and RGBAZ (with `stride` 4 or 5; `depth` null without a depth test).
void write_rgba(const _KtScreenBuffer *sb, const SbSpan &s, const KtFloat *in, size_t stride, KtFloat *colour,
                KtFloat *alpha, const KtFloat *depth) {
  const KtFloat w = sb->accumulate_weight;
  const bool acc = sb->accumulate, mix = sb->alpha_blend;
  for (KtNat32 i = 0; i < s.count; ++i) {
    const KtFloat *p = in + i * stride;
    KtFloat *c = colour + 3 * i;
    KtFloat &a = alpha[i];
    // For RGBAZ rows `depth` is given even while the depth test is off; depth_passes then accepts
    // each pixel. p[4] exists only with a stride of 5, which is why RGBA passes null.
    if (depth && !depth_passes(sb, depth[i], p[4])) continue;
    if (acc && mix) {
      // The blend goes to a temporary because the stored colour is needed again as the base of the
      // sum: c + blend x w.
      KtFloat b[3];
      blend(c, p, p[3], b);
      for (int k = 0; k < 3; ++k) c[k] += b[k] * w;
      // Coverage adds up and stops at 1. This sum uses the incoming alpha without the weight.
      a = std::min(1.0f, a + p[3]);
    } else if (acc) {
      for (int k = 0; k < 3; ++k) c[k] += p[k] * w;
      a = depth ? p[3] : a + p[3] * w;
    } else if (mix) {
      blend(c, p, p[3], c);
      a = std::min(1.0f, a + p[3]);
    } else {
      std::copy(p, p + 3, c);
      a = p[3];
    }
  }
}

void write_rgbz(const _KtScreenBuffer *sb, const SbSpan &s, const KtFloat *in, KtFloat *colour, const KtFloat *depth) {
  const KtFloat w = sb->accumulate_weight;
  for (KtNat32 i = 0; i < s.count; ++i) {
    const KtFloat *p = in + 4 * i;
    // Four floats per pixel here, so depth is p[3], where RGBAZ rows have it in p[4].
    if (!depth_passes(sb, depth[i], p[3])) continue;
    KtFloat *c = colour + 3 * i;
    // Accumulation or replacement; there is no alpha in this format and hence nothing to blend
    // with.
    for (int k = 0; k < 3; ++k) c[k] = sb->accumulate ? c[k] + p[k] * w : p[k];
  }
}

}  // namespace

/* ---- set-up ------------------------------------------------------------------------------------------- */

KtStatus ks_sb_setup_pipeline(_KtScreenBuffer *sb) {
  // Turns the operation codes into the function pointers used by the row loops, and so has to run
  // again after a code changes. An unknown code installs null and yields kUnknown, but the
  // remaining stages are still set up.
  KtStatus st = 0;
  switch (sb->accumulate_op) {
    case kOpNone: sb->accumulate_fn = nullptr; break;
    case KI_SCREEN_BUFFER_ACCUMULATE_WEIGHTED: sb->accumulate_fn = accum_accum_op; break;
    case KI_SCREEN_BUFFER_ACCUMULATE_SAMPLE: sb->accumulate_fn = accum_sample_op; break;
    case KI_SCREEN_BUFFER_ACCUMULATE_ADD: sb->accumulate_fn = accum_add_op; break;
    default: sb->accumulate_fn = nullptr; st = kUnknown; break;
  }
  switch (sb->stencil_pass_op) {
    case kOpNone: sb->stencil_pass_fn = nullptr; break;
    case KI_SCREEN_BUFFER_STENCIL_SET: sb->stencil_pass_fn = stencil_set_op; break;
    case KI_SCREEN_BUFFER_STENCIL_INCREMENT: sb->stencil_pass_fn = stencil_inc_op; break;
    default: sb->stencil_pass_fn = nullptr; st = kUnknown; break;
  }
  sb->stencil_fail_fn = nullptr;  // a failing pixel is left as it is
  switch (sb->stencil_function) {
    // kOpNone leaves no test function, which write_rgb treats as "passes"; the opposite,
    // STENCIL_NEVER, needs a function that refuses.
    case kOpNone: sb->stencil_test_fn = nullptr; break;
    case KI_SCREEN_BUFFER_STENCIL_NEVER: sb->stencil_test_fn = stencil_fails; break;
    case KI_SCREEN_BUFFER_STENCIL_EQUAL: sb->stencil_test_fn = stencil_is_equal; break;
    default: sb->stencil_test_fn = nullptr; st = kUnknown; break;
  }
  return st;
}

/* ---- row buffers --------------------------------------------------------------------------------------- */

KtFloat *ks_sb_row_buffer(SbContext *c, KtNat32 floats, int *slot) {
  *slot = -1;
  // The bound keeps the arithmetic within 32 bits: 0x1FFFFFFF floats are 0x7FFFFFFC bytes, and
  // twice that still fits.
  if (!c || floats > 0x1FFFFFFFu) return nullptr;
  const KtNat32 bytes = floats * static_cast<KtNat32>(sizeof(KtFloat));
  for (KtNat32 i = 0; i < kRowBuffers; ++i) {
    SbRowBuffer &b = c->rows[i];
    // Takes the first free buffer that is large enough, not the tightest. Contexts are per thread,
    // so in_use needs no lock.
    if (!b.in_use && b.buffer && b.capacity >= bytes) {
      b.in_use = 1;
      *slot = static_cast<int>(i);
      return static_cast<KtFloat *>(b.buffer);
    }
  }
  for (KtNat32 i = 0; i < kRowBuffers; ++i) {
    SbRowBuffer &b = c->rows[i];
    // No free buffer was large enough: the first free slot gets a larger one. A row of 640 RGB
    // pixels needs 1920 floats = 7680 bytes and is given 15360.
    if (b.in_use) continue;
    // Room for twice the request, so that a slightly longer row later fits too.
    const KtNat32 grown = bytes > 0x7FFFFFFFu ? bytes : 2 * bytes;
    void *fresh = KiAllocate(grown ? grown : 8u);
    // The old buffer is dropped only after the new one is in hand, so a failure leaves the slot as
    // it was.
    if (!fresh) return nullptr;
    KiDeallocate(b.buffer);
    b = SbRowBuffer{fresh, grown ? grown : 8u, 1};
    *slot = static_cast<int>(i);
    return static_cast<KtFloat *>(fresh);
  }
  // Every slot is in use; callers treat this like a lack of memory.
  return nullptr;
}

void ks_sb_row_release(SbContext *c, int slot) {
  // Only marks the slot free and keeps the memory for the next row. The slot of a failed request,
  // -1, is ignored.
  if (c && slot >= 0 && slot < static_cast<int>(kRowBuffers)) c->rows[slot].in_use = 0;
}

void ks_sb_row_buffers_free(SbContext *c) {
  for (SbRowBuffer &b : c->rows) {
    KiDeallocate(b.buffer);
    // Leaves empty slots, so the context can go on being used or be freed again.
    b = SbRowBuffer{nullptr, 0, 0};
  }
}

/* ---- pipeline writes -------------------------------------------------------------------------------------- */

bool ks_sb_pipeline_applies(const _KtScreenBuffer *sb, SbFormat f) {
  // Tells whether a row needs the read-combine-store path at all. The stencil counts for RGB rows
  // only, blending for formats with alpha and the depth test for formats with depth.
  if (sb->accumulate) return true;
  switch (f) {
    case SbFormat::kRGB: return sb->stencil_test != 0;
    case SbFormat::kRGBA: return sb->alpha_blend != 0;
    case SbFormat::kRGBZ: return sb->depth_test != 0;
    case SbFormat::kRGBAZ: return sb->alpha_blend || sb->depth_test;
    default: return false;
  }
}

KtStatus ks_sb_pipeline_write(_KtScreenBuffer *sb, SbFormat f, const SbSpan &s, const void *data) {
  SbContext *c = ks_sb_context();
  if (!c) return ki::diagnostic(kBad, kNoContext, kModule);
  // Declared before the first take, so that each return below releases the buffers.
  Buffers held(c);
  const KtNat32 n = s.count;
  KtFloat *colour = held.take(3 * n);
  if (!colour) return kNoMemory;
  const bool alpha = f == SbFormat::kRGBA || f == SbFormat::kRGBAZ;
  const bool depth = f == SbFormat::kRGBZ || f == SbFormat::kRGBAZ;
  KtFloat *a = alpha ? held.take(n) : nullptr;
  KtFloat *z = depth ? held.take(n) : nullptr;
  // All buffers are obtained before any plane is touched, so running out of memory changes no
  // pixel.
  if ((alpha && !a) || (depth && !z)) return kNoMemory;

  // The row is loaded as floats first because each combination needs the stored values, and
  // because skipped pixels must come back unchanged when the whole span is stored.
  ks_sb_load(sb->planes[kColour], s, colour, 3);
  if (a) ks_sb_load(sb->planes[kAlpha], s, a, 1);
  if (z) ks_sb_load(sb->planes[kDepth], s, z, 1);
  const auto *in = static_cast<const KtFloat *>(data);
  switch (f) {
    case SbFormat::kRGB: write_rgb(sb, s, in, colour); break;
    case SbFormat::kNat8: write_nat8(sb, s, static_cast<const KtNat8 *>(data), colour); break;
    case SbFormat::kRGBA: write_rgba(sb, s, in, 4, colour, a, nullptr); break;
    case SbFormat::kRGBZ: write_rgbz(sb, s, in, colour, z); break;
    case SbFormat::kRGBAZ: write_rgba(sb, s, in, 5, colour, a, z); break;
  }
  // The depth plane is only read: pipeline writes leave it as it is.
  ks_sb_store(sb->planes[kColour], s, colour, 3);
  if (a) ks_sb_store(sb->planes[kAlpha], s, a, 1);
  return 0;
}
