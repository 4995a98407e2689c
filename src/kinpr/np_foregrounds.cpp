// The two foregrounds. "two shaders" runs two other foregrounds one after the other on
// the same sample. "npr atmospheric" adds illustrative weather over a sample: an
// exponential fog whose thickness grows for rays looking up, shrinks for rays looking
// down and wavers with a noise over the picture, and two layers of flakes drawn over
// the picture, far ones first.
//
// The flakes of a layer sit in square cells over the picture; a slot of 127 says
// whether a cell holds one, and a table of jitter offsets, shared by every instance
// from the first load to the last unload, moves it within its cell.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "ki_noise.h"
#include "ki_numeric.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "kimemman.h"
#include "kishader.h"
#include "kiview.h"
#include "np_internal.h"
#include "np_shader_rows.h"

namespace kinpr {

Noise2Func g_noise2 = KiNoise2;

namespace {

using namespace ki::shframe;
using rows::own;
using rows::uniform;

constexpr KtNat32 kForegroundCapability[] = {5};

/* ---- "two shaders" ------------------------------------------------------------------------------------ */

enum : KtNat32 { kFirst = 0, kSecond, kTwoArgs };

// The "two shaders" instances whose step is running on this thread, outermost first.
// An instance met again inside its own step (set as one of its own shaders, directly
// or through another) does nothing there, instead of recursing without end; so does
// one nested deeper than any sensible chain of foregrounds.
constexpr KtNat32 kDeepest = 64;
struct Running {
  const void *data[kDeepest];
  KtNat32 depth = 0;
};
thread_local Running t_shading, t_resetting;

class Enter {
 public:
  Enter(Running &chain, const void *data) : chain_(chain) {
    entered_ = chain.depth < kDeepest;
    for (KtNat32 i = 0; entered_ && i < chain.depth; ++i) entered_ = chain.data[i] != data;
    if (entered_) chain.data[chain.depth++] = data;
  }
  ~Enter() {
    if (entered_) --chain_.depth;
  }
  Enter(const Enter &) = delete;
  Enter &operator=(const Enter &) = delete;
  bool reentered() const { return !entered_; }

 private:
  Running &chain_;
  bool entered_ = false;
};

KtShader *shader_arg(const KtShaderData *d, KtNat32 i) { return static_cast<KtShader *>(d->args[i].value.ptr); }

KtStatus two_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kTwoArgs) return 0;
  d->args[kFirst].value.ptr = nullptr;
  d->args[kSecond].value.ptr = nullptr;
  return 0;
}

KtStatus two_unload(void *) { return 0; }

KtStatus two_uniforms(void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!d || d->arg_count < kTwoArgs) return 0;
  const Enter here(t_resetting, d);
  if (here.reentered()) return 0;
  KtStatus status = 0;
  for (KtNat32 i : {kFirst, kSecond})
    if (KtShader *s = shader_arg(d, i)) status |= KiShaderReset(s);
  return status;
}

KtStatus two_shade(KtShaderProto *, void *, void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!d || d->arg_count < kTwoArgs) return 0;
  const Enter here(t_shading, d);
  if (here.reentered()) return 0;
  KtStatus status = 0;
  for (KtNat32 i : {kFirst, kSecond})
    if (KtShader *s = shader_arg(d, i)) status |= KiShaderExecute(s);
  return status;
}

const Param kTwoParams[] = {
    own("shader 1", KI_TYPE_SHADER, none(), 49),
    own("shader 2", KI_TYPE_SHADER, none(), 50),
};

/* ---- "npr atmospheric" -------------------------------------------------------------------------------- */

enum : KtNat32 {
  kFogHalf = 0, kFogMinHalf, kFogMax, kFogVertical, kFogNoise, kFogNoiseScale, kFogColour, kFogAmount,
  kSnowNear, kSnowFar, kFlakeSize, kFlakeDensity, kSnowNoise, kSnowNoiseScale, kFlakeColour, kSnowAmount,
  kAtmosphereArgs
};
enum : KtNat32 { kNearFrequency = 0, kFarFrequency, kFlakes, kViewDirection, kViewUp, kViewForward, kAtmosphereUniforms };

constexpr KtNat32 kJitterEntries = kSnowSlots + 1;  // slot q reads entries q and q + 1
constexpr std::int64_t kRowStride = 230;
constexpr KtDouble kSmallestScale = 0.0001;
constexpr KtFloat kSmallest = 0.001f;
constexpr KtFloat kCentreKeep = 0.4f, kRimGain = 0.6f;  // the colour below kept at a flake's centre; gained to its rim

// The instance's own record: its flakes and whether it holds a share of the table.
struct Atmosphere {
  KtSnowFlakes flakes;
  bool holds_table;
};

// The jitter table and its holders change only under the lock; the shading steps read
// the table's address alone.
std::mutex g_table_lock;
std::atomic<KtFloat *> g_indices{nullptr};
KtNat32 g_ncopies = 0;

bool hold_table() {
  const std::lock_guard hold(g_table_lock);
  if (g_ncopies) {
    ++g_ncopies;
    return true;
  }
  auto *t = static_cast<KtFloat *>(KiAllocate(kJitterEntries * sizeof(KtFloat)));
  if (!t) return false;  // no snow until a later load has the memory
  for (KtNat32 i = 0; i < kJitterEntries; ++i) t[i] = KiRandomFloat() - 0.5f;
  g_indices.store(t, std::memory_order_release);
  g_ncopies = 1;
  return true;
}

void release_table() {
  const std::lock_guard hold(g_table_lock);
  if (!g_ncopies || --g_ncopies) return;
  KiDeallocate(g_indices.exchange(nullptr, std::memory_order_acq_rel));
}

KtFloat frequency_of(KtFloat scale) {
  return std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? 1.0f : 1 / scale;
}

struct V {
  KtFloat x, y, z;
};
V of(const KtVector &v) { return {v.x, v.y, v.z}; }
KtVector to_vector(const V &v) { return {v.x, v.y, v.z}; }
KtFloat dot(const V &a, const V &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(const V &a, const V &b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V scaled(const V &v, KtFloat k) { return {v.x * k, v.y * k, v.z * k}; }
V sum(const V &a, const V &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
// The unit vector along v; the zero vector stays zero.
V unit(const V &v) {
  const KtFloat l = std::sqrt(dot(v, v));
  return l > 0 ? scaled(v, 1 / l) : V{0, 0, 0};
}

Atmosphere *atmosphere_of(const KtShaderData *d) { return static_cast<Atmosphere *>(d->uniforms[kFlakes].value.ptr); }

KtStatus atmosphere_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->uniform_count < kAtmosphereUniforms) return 0;
  d->uniforms[kFlakes].value.ptr = nullptr;
  void *block = KiAllocate(sizeof(Atmosphere));
  if (!block) return 0;  // no snow for this instance; the fog still works
  // Only an instance that can draw flakes takes a share of the table, so that the
  // table is freed by the unload of the last instance that holds it.
  auto *a = new (block) Atmosphere{};
  a->holds_table = hold_table();
  d->uniforms[kFlakes].value.ptr = a;
  return 0;
}

KtStatus atmosphere_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->uniform_count < kAtmosphereUniforms) return 0;
  if (Atmosphere *a = atmosphere_of(d)) {
    if (a->holds_table) release_table();
    KiDeallocate(a);
  }
  d->uniforms[kFlakes].value.ptr = nullptr;
  return 0;
}

KtStatus atmosphere_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kAtmosphereArgs || d->uniform_count < kAtmosphereUniforms) return 0;
  Atmosphere *a = atmosphere_of(d);
  if (!a) return 0;
  const auto arg = [d](KtNat32 i) -> const KtDataValue & { return d->args[i].value; };
  KtSnowFlakes &f = a->flakes;
  const KtFloat size = arg(kFlakeSize).flt, density = arg(kFlakeDensity).flt;
  f.radius_squared = size * size * 0.25f;
  f.jitter = 1 - size;
  d->uniforms[kNearFrequency].value.flt = frequency_of(arg(kSnowNear).flt);
  d->uniforms[kFarFrequency].value.flt = frequency_of(arg(kSnowFar).flt);
  // New draws at every step: the flakes move each time.
  for (KtNat8 &slot : f.occupied) slot = density > KiRandomFloat() ? 1 : 0;
  const KtColour &c = arg(kFlakeColour).colour;
  f.colour[0] = c.r, f.colour[1] = c.g, f.colour[2] = c.b;
  f.noise_amplitude_squared = arg(kSnowNoise).flt * arg(kSnowNoise).flt;
  f.noise_frequency = frequency_of(arg(kSnowNoiseScale).flt);
  return 0;
}

KtStatus atmosphere_prerender(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->uniform_count < kAtmosphereUniforms) return 0;
  KtPoint eye{0, 0, 0}, look{0, 0, -1};
  KtVector up{0, 1, 0};
  KtEnum projection = 0;
  KtDouble size = 0;
  const KtStatus status = KiViewGetPinhole(nullptr, &eye, &look, &up, &projection, &size);
  if (status != 0) return status;
  const V D = unit(V{look.x - eye.x, look.y - eye.y, look.z - eye.z}), U = unit(of(up));
  const V R = unit(cross(U, D));
  d->uniforms[kViewDirection].value.vector = to_vector(D);
  d->uniforms[kViewUp].value.vector = to_vector(U);
  d->uniforms[kViewForward].value.vector = to_vector(cross(R, U));
  return 0;
}

// The sample's position over the picture, 0 to 1 across and down (the middle of its
// pixel as a fraction of the image's width and height).
void image_position(const KtShaderGlobals *g, KtFloat *x, KtFloat *y) {
  *x = g->xi;
  *y = g->yi;
}

// The factor b of the fog's distance scale for a ray: 1 + variation x the sine of the
// ray's elevation in the vertical plane of the view, at least 0.001. A ray square to
// that plane has no elevation there and keeps 1.
KtFloat vertical_factor(const KtShaderData *d, const KtVector &ray, KtFloat variation) {
  const V I = of(ray), H = of(d->uniforms[kViewForward].value.vector), U = of(d->uniforms[kViewUp].value.vector);
  const V P = unit(sum(scaled(H, dot(H, I)), scaled(U, dot(U, I))));
  if (dot(P, P) == 0) return 1;
  const V c = cross(H, P);
  KtFloat s = std::sqrt(dot(c, c));
  if (dot(U, P) < 0) s = -s;
  const KtFloat b = 1 + variation * s;
  return b < kSmallest ? kSmallest : b;
}

void fog(KtShaderGlobals *g, const KtShaderData *d, KtFloat x, KtFloat y) {
  const auto arg = [d](KtNat32 i) -> const KtDataValue & { return d->args[i].value; };
  const KtFloat variation = arg(kFogVertical).flt, noise = arg(kFogNoise).flt;
  const KtFloat b = variation > kSmallest ? vertical_factor(d, g->unitI, variation) : 1;
  KtFloat m = 1;
  if (noise > kSmallest) {
    const KtDouble scale = arg(kFogNoiseScale).flt;
    m = 1 + noise * g_noise2(scale * x, scale * y);
    if (m < kSmallest) m = kSmallest;
  }
  const KtFloat h = std::fmax(arg(kFogMinHalf).flt, arg(kFogHalf).flt * b * m);
  const KtFloat distance = std::fmin(arg(kFogMax).flt, g->modI);
  const KtFloat k = 1 - (1 - std::exp(-distance / h)) * arg(kFogAmount).flt;
  const KtColour &F = arg(kFogColour).colour;
  if (k > kSmallest) {
    g->Co = KtColour{F.r + (g->Co.r - F.r) * k, F.g + (g->Co.g - F.g) * k, F.b + (g->Co.b - F.b) * k};
  } else {
    g->Co = F;
  }
}

KtStatus atmosphere_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->arg_count < kAtmosphereArgs || d->uniform_count < kAtmosphereUniforms) return 0;
  const KtFloat fog_amount = d->args[kFogAmount].value.flt, snow_amount = d->args[kSnowAmount].value.flt;
  const Atmosphere *a = atmosphere_of(d);
  const bool snow = snow_amount > 0 && a;
  if (!(fog_amount > 0) && !snow) return 0;
  // Only the fog's noise and the flakes are laid over the picture.
  KtFloat x = 0, y = 0;
  if (snow || d->args[kFogNoise].value.flt > kSmallest) image_position(g, &x, &y);
  if (fog_amount > 0) fog(g, d, x, y);
  if (snow) {
    snow_func(g->Co, &a->flakes, x, y, d->uniforms[kFarFrequency].value.flt, snow_amount);
    snow_func(g->Co, &a->flakes, x, y, d->uniforms[kNearFrequency].value.flt, snow_amount);
  }
  return 0;
}

// The cell of a coordinate: truncated towards zero, one less below zero.
KtDouble cell_of(KtFloat v) { return std::trunc(static_cast<KtDouble>(v)) - (v < 0 ? 1 : 0); }

// The position within its cell: fmod by 1, plus 1 below zero.
KtFloat within_cell(KtFloat v) {
  const KtDouble m = std::fmod(static_cast<KtDouble>(v), 1.0);
  return static_cast<KtFloat>(m < 0 ? m + 1 : m);
}

// (230 x row + column) modulo 127, as the non-negative remainder, so that cells left of
// or above the picture's corner read inside the slots too. Each part is reduced first
// (fmod is exact), so no product overflows.
KtNat32 slot_of(KtDouble column, KtDouble row) {
  const auto reduced = [](KtDouble v) { return static_cast<std::int64_t>(std::fmod(v, kSnowSlots)); };
  const std::int64_t q = (kRowStride * reduced(row) + reduced(column)) % std::int64_t(kSnowSlots);
  return static_cast<KtNat32>(q < 0 ? q + kSnowSlots : q);
}

const Param kAtmosphereParams[] = {
    own("fog half distance", KI_TYPE_FLOAT, num(1000.0), 49),
    own("fog min half distance", KI_TYPE_FLOAT, num(100.0), 50),
    own("fog max distance", KI_TYPE_FLOAT, num(10000.0), 51),
    own("fog vertical variation", KI_TYPE_FLOAT, num(0.5), 52),
    own("fog noise", KI_TYPE_FLOAT, num(0.1), 53),
    own("fog noise scale", KI_TYPE_FLOAT, num(1.0), 54),
    own("fog colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 55),
    own("fog amount", KI_TYPE_FLOAT, num(1.0), 56),
    own("snow near scale", KI_TYPE_FLOAT, num(0.1), 57),
    own("snow far scale", KI_TYPE_FLOAT, num(0.02), 58),
    own("snow flake size", KI_TYPE_FLOAT, num(0.4), 59),
    own("snow flake density", KI_TYPE_FLOAT, num(0.4), 60),
    own("snow noise amplitude", KI_TYPE_FLOAT, num(0.2), 61),
    own("snow noise scale", KI_TYPE_FLOAT, num(0.03), 62),
    own("snow flake colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 63),
    own("snow amount", KI_TYPE_FLOAT, num(1.0), 64),
};
const Param kAtmosphereUniformDefs[] = {
    uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_POINTER),
    uniform(KI_TYPE_VECTOR), uniform(KI_TYPE_VECTOR), uniform(KI_TYPE_VECTOR),
};
static_assert(sizeof kAtmosphereUniformDefs / sizeof kAtmosphereUniformDefs[0] == kAtmosphereUniforms);
constexpr const char *kAtmosphereGlobals[] = {"Co", "xi", "yi", "unitI", "modI"};

}  // namespace

void snow_func(KtColour &colour, const KtSnowFlakes *flakes, KtFloat x, KtFloat y, KtFloat frequency, KtFloat amount) {
  const KtFloat *table = g_indices.load(std::memory_order_acquire);
  if (!table || !flakes) return;
  const KtFloat gx = x * frequency, gy = y * frequency;
  if (!std::isfinite(gx) || !std::isfinite(gy)) return;  // no cell to find
  const KtNat32 slot = slot_of(cell_of(gx), cell_of(gy));
  if (!flakes->occupied[slot]) return;
  const KtFloat fx = within_cell(gx + table[slot] * flakes->jitter);
  const KtFloat fy = within_cell(gy + table[slot + 1] * flakes->jitter);
  const KtFloat q = (0.5f - fx) * (0.5f - fx) + (0.5f - fy) * (0.5f - fy);
  const KtFloat r2 = flakes->radius_squared;
  if (!(q < r2)) return;
  const KtFloat w = q + flakes->noise_amplitude_squared *
                            g_noise2(KtDouble(x) * flakes->noise_frequency, KtDouble(y) * flakes->noise_frequency);
  KtFloat keep = 0;
  if (w < 0) {
    keep = kCentreKeep;
  } else if (w < r2) {
    keep = 1 - (1 - (kCentreKeep + kRimGain * w / r2)) * amount;
  } else {
    return;
  }
  const KtFloat *F = flakes->colour;
  colour = KtColour{F[0] + (colour.r - F[0]) * keep, F[1] + (colour.g - F[1]) * keep, F[2] + (colour.b - F[2]) * keep};
}

const KtFloat *snow_jitter_table() { return g_indices.load(std::memory_order_acquire); }
KtNat32 snow_jitter_holders() {
  const std::lock_guard hold(g_table_lock);
  return g_ncopies;
}

KtStatus register_two_shaders() {
  return register_shader({.name = "two shaders",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kTwoParams,
                          .flags = {0, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = two_shade,
                                    .full = two_shade,
                                    .uniforms = two_uniforms,
                                    .load = two_load,
                                    .unload = two_unload},
                          .capabilities = kForegroundCapability});
}

KtStatus register_npr_atmospheric() {
  return register_shader({.name = "npr atmospheric",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kAtmosphereParams,
                          .uniforms = kAtmosphereUniformDefs,
                          .globals = kAtmosphereGlobals,
                          .flags = {3, 0, 4, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = atmosphere_shade,
                                    .full = atmosphere_shade,
                                    .uniforms = atmosphere_uniforms,
                                    .prerender = atmosphere_prerender,
                                    .load = atmosphere_load,
                                    .unload = atmosphere_unload},
                          .capabilities = kForegroundCapability});
}

}  // namespace kinpr
