// "snow": two layers of flakes over the image plane, a far layer of small cells and a
// near layer of large ones drawn over it. The plane is cut into square cells; a cell
// holds a flake when the presence flag of its slot says so, placed with the offsets
// of its slot and given an edge roughened by noise. Inside a flake the colour is 60 %
// flake colour at the middle, fading with the squared distance to the colour below
// at the edge.
//
// The offsets come from the seed of the first instance loaded while no other is, and
// every instance loaded after it shares them; the presence flags are each instance's
// own, from its own seed. Both are drawn from private generators, so that the tables
// stay the same whatever else draws from the system's generator meanwhile, and the
// shared table and its count change only under the library's table lock.

#include <cmath>
#include <cstdint>
#include <mutex>

#include "ki_noise.h"
#include "kimemman.h"
#include "lt_layers.h"
#include "lt_lookup.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kNearScale, kFarScale, kFlakeSize, kDensity, kNoiseAmplitude, kNoiseScale, kFlakeColour,
                     kSeed, kSeed56 };
enum Uniform : KtNat32 { kNearFrequency, kFarFrequency, kFlakes };

constexpr KtNat32 kSlots = 127;           // cell slots with a presence flag each
constexpr KtNat32 kOffsets = kSlots + 1;  // slot q reads offsets q and q + 1
constexpr KtInt32 kRowStride = 230;       // slot = (230 x row + column) mod 127
constexpr KtNat32 kFlagSeed = 0x4A0000u;  // ORed into the seed of the presence flags
constexpr KtDouble kSmallestScale = 0.0001;
// The seed's bounds are stored but restrict nothing.
constexpr sf::Limits kOpenSeedBounds{true, -10000000, 10000000, false, false};
constexpr KtFloat kCoreShare = 0.4f, kEdgeShare = 0.6f;  // the colour below kept at the middle; gained to the edge

// The fields the shading reads, then whether the instance holds a share of the
// offsets: an instance whose load found no memory for them holds none, and must not
// give back the share of one that a later load made.
struct Flakes {
  KtFloat r2, jitter, edge, noise_frequency;
  KtColour colour;
  std::uint8_t present[kSlots];
  bool holds_offsets;
};

// The offsets all loaded instances share and how many hold them, under table_lock().
KtFloat *indices = nullptr;
KtNat32 ncopies = 0;

KtFloat frequency_of(KtFloat scale) {
  return std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? 1.0f : 1 / scale;
}

// A share of the offsets; false when they could not be allocated.
bool share_offsets(KtInt32 seed) {
  const std::lock_guard hold(table_lock());
  if (ncopies) {
    ++ncopies;
    return true;
  }
  auto *t = static_cast<KtFloat *>(KiAllocate(kOffsets * sizeof(KtFloat)));
  if (!t) return false;  // no snow until a later first load has memory for it
  Lcg48 generator(static_cast<KtNat32>(seed));
  for (KtNat32 i = 0; i < kOffsets; ++i) t[i] = generator.next_float() - 0.5f;
  indices = t;
  ncopies = 1;
  return true;
}

void release_offsets() {
  const std::lock_guard hold(table_lock());
  if (!ncopies || --ncopies) return;
  KiDeallocate(indices);
  indices = nullptr;
}

KtStatus ki_load_function_snow_foreground(void *data) {
  KtShaderData *d = data_of(data);
  const bool share = share_offsets(d->args[kSeed].value.int32);
  auto *f = static_cast<Flakes *>(KiAllocate(sizeof(Flakes)));
  d->uniforms[kFlakes].value.ptr = f;
  if (f) f->holds_offsets = share;
  else if (share) release_offsets();  // an instance without flakes draws nothing
  return 0;
}

KtStatus ki_unload_function_snow_foreground(void *data) {
  KtShaderData *d = data_of(data);
  if (auto *f = static_cast<Flakes *>(d->uniforms[kFlakes].value.ptr)) {
    if (f->holds_offsets) release_offsets();
    KiDeallocate(f);
  }
  d->uniforms[kFlakes].value.ptr = nullptr;
  return 0;
}

KtStatus ki_uniforms_function_snow_foreground(void *data) {
  KtShaderData *d = data_of(data);
  mark_layer(d);
  auto *f = static_cast<Flakes *>(d->uniforms[kFlakes].value.ptr);
  if (!f) return 0;
  const _data *a = d->args;
  const KtFloat size = a[kFlakeSize].value.flt, density = a[kDensity].value.flt;
  f->r2 = size * (size * 0.25f);
  f->jitter = 1 - size;
  d->uniforms[kNearFrequency].value.flt = frequency_of(a[kNearScale].value.flt);
  d->uniforms[kFarFrequency].value.flt = frequency_of(a[kFarScale].value.flt);
  Lcg48 generator(static_cast<KtNat32>(a[kSeed].value.int32) | kFlagSeed);
  for (std::uint8_t &p : f->present) p = density > generator.next_float();
  f->colour = a[kFlakeColour].value.colour;
  f->edge = a[kNoiseAmplitude].value.flt * a[kNoiseAmplitude].value.flt;
  f->noise_frequency = frequency_of(a[kNoiseScale].value.flt);
  return 0;
}

// The cell of a coordinate: truncated toward zero, one less below zero.
KtDouble cell_of(KtFloat v) { return std::trunc(static_cast<KtDouble>(v)) - (v < 0 ? 1 : 0); }

// The position of v within its cell: fmod(v, 1), plus 1 below zero.
KtFloat within_cell(KtFloat v) {
  const KtDouble m = std::fmod(static_cast<KtDouble>(v), 1.0);
  return static_cast<KtFloat>(v < 0 ? m + 1 : m);
}

// The slot of a cell, (230 x row + column) folded into 0 ... 126 by a Euclidean
// remainder, so that cells left of or above the origin read inside the tables too.
// Each part is reduced first (fmod is exact), so that no sum overflows.
KtNat32 slot_of(KtDouble column, KtDouble row) {
  const auto reduced = [](KtDouble v) { return static_cast<std::int64_t>(std::fmod(v, kSlots)); };
  const std::int64_t q = (kRowStride * reduced(row) + reduced(column)) % kSlots;
  return static_cast<KtNat32>(q < 0 ? q + kSlots : q);
}

void snow_layer(KtColour &c, const Flakes &f, KtDouble x, KtDouble y, KtDouble k) {
  const KtFloat *table = indices;
  if (!table) return;
  const KtFloat gx = static_cast<KtFloat>(x * k), gy = static_cast<KtFloat>(k * y);
  if (!std::isfinite(gx) || !std::isfinite(gy)) return;  // no cell to find
  const KtNat32 q = slot_of(cell_of(gx), cell_of(gy));
  if (!f.present[q]) return;
  const KtFloat fx = within_cell(gx + f.jitter * table[q]), fy = within_cell(gy + f.jitter * table[q + 1]);
  const KtFloat d2 = (0.5f - fx) * (0.5f - fx) + (0.5f - fy) * (0.5f - fy);
  if (!(d2 < f.r2)) return;
  const KtFloat w = KiNoise2(f.noise_frequency * x, f.noise_frequency * y) * f.edge + d2;
  KtFloat keep = kCoreShare;
  if (w >= 0) {
    if (!(w < f.r2)) return;
    keep = kEdgeShare * w / f.r2 + kCoreShare;
  }
  const KtColour &F = f.colour;
  c = KtColour{F.r + (c.r - F.r) * keep, F.g + (c.g - F.g) * keep, F.b + (c.b - F.b) * keep};
}

KtStatus ki_shader_function_snow_foreground(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const auto *f = static_cast<const Flakes *>(d->uniforms[kFlakes].value.ptr);
  if (!f) return 0;
  const ViewFraction at = view_fraction(g);
  snow_layer(g->Co, *f, at.x, at.y, d->uniforms[kFarFrequency].value.flt);
  snow_layer(g->Co, *f, at.x, at.y, d->uniforms[kNearFrequency].value.flt);
  return 0;
}

constexpr sf::Param kParams[] = {
    own("near scale", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 49, sf::at_least(0)),
    own("far scale", KI_TYPE_FLOAT, sf::num(0.02), KI_VERSION_RAVD56, 50, sf::at_least(0)),
    own("flake size", KI_TYPE_FLOAT, sf::num(0.4), KI_VERSION_RAVD56, 51, sf::at_least(0), sf::between(0, 10)),
    own("flake density", KI_TYPE_FLOAT, sf::num(0.4), KI_VERSION_RAVD56, 52, sf::between(0, 1)),
    own("noise amplitude", KI_TYPE_FLOAT, sf::num(0.2), KI_VERSION_RAVD56, 53, sf::between(0, 1)),
    own("noise scale", KI_TYPE_FLOAT, sf::num(0.03), KI_VERSION_RAVD56, 54, sf::at_least(0), sf::between(0, 5)),
    own("flake colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 55, sf::at_least(0), sf::between(0, 1)),
    own("random seed", KI_TYPE_INT32, sf::num(0), KI_VERSION_RAVD60, 56, kOpenSeedBounds),
    own("random seed", KI_TYPE_INT32, sf::num(0), KI_VERSION_RAVD56, 57),
};
constexpr sf::History kHistories[] = {{kSeed, kSeed56}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_POINTER)};
static_assert(std::size(kUniforms) == kFlakes + 1);

constexpr const char *kGlobals[] = {"Co", "xi", "yi"};
constexpr KtNat32 kCapabilities[] = {kForegroundKind};

}  // namespace

KtStatus kss_snow_foreground(void) {
  return register_shader({.name = "snow",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {1, 0, 3, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_snow_foreground,
                                    .full = ki_shader_function_snow_foreground,
                                    .uniforms = ki_uniforms_function_snow_foreground,
                                    .load = ki_load_function_snow_foreground,
                                    .unload = ki_unload_function_snow_foreground},
                          .capabilities = kCapabilities});
}
