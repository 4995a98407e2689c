// What the shaders with lookup tables share: a private random generator that draws
// the same numbers as the system generator seeded alike, the lock around every
// table that instances share, and the texture descriptions through which the
// real-time programs read a table.
#ifndef KI_LT_LOOKUP_H
#define KI_LT_LOOKUP_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ki_texture.h"
#include "ki_types.h"

namespace lt {

// The 48-bit linear congruential generator of the POSIX drand48 family (multiplier
// 0x5DEECE66D, addend 11, state seed x 65536 + 0x330E). A shader that needs a fixed
// table draws it from a generator of its own: reseeding the system generator would
// restart every other user's sequence, and a thread drawing in between would change
// the table.
class Lcg48 {
 public:
  explicit constexpr Lcg48(KtNat32 seed) : state_((std::uint64_t{seed} << 16) | kLowWord) {}
  // The upper 31 bits of the next state, as a single-precision fraction of 2^31.
  constexpr KtFloat next_float() {
    state_ = (kMultiplier * state_ + kAddend) & kMask;
    return static_cast<KtFloat>(static_cast<KtInt32>(state_ >> kDroppedBits)) * kUnit;
  }

 private:
  static constexpr std::uint64_t kMultiplier = 0x5DEECE66Dull, kAddend = 11, kMask = (1ull << 48) - 1,
                                 kLowWord = 0x330E;
  static constexpr int kDroppedBits = 17;
  static constexpr KtFloat kUnit = 1.0f / 2147483648.0f;
  std::uint64_t state_;
};

// A uniform flag: the program generator writes the value into the texts as a
// literal (a bond or tile kind the texts branch on).
constexpr KtBitfield kProgramLiteralFlag = 0x2000u;

// The helpers of the brick shaders' real-time texts: the cell of a coordinate, its
// fractional part (Cg), and a brick's table value perturbed by noise, read from texel
// i / 4 (channel i mod 4) at that texel's lower corner, which nearest filtering takes
// as the texel itself; the rectangle's second coordinate, 1, clamps to its one row.
#define KI_LT_BRICK_HELPERS_CG                                                                                 \
  "float brick_fl(float x) { return x < 0.0 ? ceil(x) - 1.0 : floor(x); }\n"                                  \
  "float brick_frac(float x) { return x < 0.0 ? 1.0 + fmod(x, 1.0) : fmod(x, 1.0); }\n"                       \
  "float cg_perturbed_index(float index, float2 st, float frequency, float amplitude, samplerRECT lut) {\n"     \
  "  float4 texel = texRECT(lut, float2(floor(index * 0.25), 1.0));\n"                                  \
  "  float channel = fmod(index, 4.0);\n"                                                                     \
  "  float value = channel < 0.5 ? texel.x : (channel < 1.5 ? texel.y : (channel < 2.5 ? texel.z : texel.w));\n" \
  "  return value + ksd_snoise2(st * frequency) * amplitude;\n"                                               \
  "}\n"
#define KI_LT_BRICK_HELPERS_GLSL                                                                               \
  "float brick_fl(float x) { return x < 0.0 ? ceil(x) - 1.0 : floor(x); }\n"                                  \
  "float glsl_perturbed_index(float index, vec2 st, float frequency, float amplitude, sampler2D lut) {\n"      \
  "  vec4 texel = texture2D(lut, vec2(floor(index * 0.25) * 0.03125, 0.0));\n"                        \
  "  float channel = mod(index, 4.0) - 4.0 * sign(clamp(-index, 0.0, 1.0));\n"                                \
  "  float value = channel < 0.5 ? texel.x : (channel < 1.5 ? texel.y : (channel < 2.5 ? texel.z : texel.w));\n" \
  "  return value + ksd_snoise2(st * frequency) * amplitude;\n"                                               \
  "}\n"

// The first N results of a generator seeded with `seed`, at compile time.
template <std::size_t N> constexpr std::array<KtFloat, N> seeded_values(KtNat32 seed) {
  Lcg48 generator(seed);
  std::array<KtFloat, N> out{};
  for (KtFloat &v : out) v = generator.next_float();
  return out;
}
// The seed of the lookup tables of the brick and tile shaders, so that the texts and
// the pattern objects give a brick or tile index the same value.
constexpr KtNat32 kTableSeed = 23;

// Held around every build, count and release of a table the library's instances
// share, so that loads and unloads on different threads neither lose a count nor
// free a table twice.
std::mutex &table_lock();

// A texture description of a lookup table for the real-time programs: nearest
// filtering, clamped in s and t, no mip-maps, not held to the configured size limit.
// A height or component type of kKeepDefault is left as KiTextureInfoCreate sets it.
constexpr KtNat32 kKeepDefault = ~0u;
constexpr KtNat32 kFormatRGB = 0, kFormatRGBA = 1;
constexpr KtNat32 kComponentFloat = 1;
constexpr KtNat32 kTarget1D = 0, kTarget2D = 1, kTargetRectangle = 4;
struct LookupTexture {
  const void *pixels;
  KtNat32 width, height, format, component, target;
};
// Null when there is no memory for it.
KtTextureInfo *lookup_texture(const LookupTexture &t);
// Destroys a description without freeing the table it points at; null is refused
// quietly.
KtStatus release_lookup_texture(KtTextureInfo *info);

// The colour of a turbulence value t, counted from the start of the window, along a
// spline of 13 controls (the marbles): control 0 below the window, control 11 above
// it (4t > 1), the spline at 4t inside, or (1, 0, 0) when the spline fails.
constexpr KtNat32 kSplineControls = 13;
KtColour window_colour(KtFloat t, const KtColour *controls);

// The per-brick table the "wrapped textured brick" instances share: null while no
// instance is loaded (or none could have it allocated).
const KtFloat *textured_brick_table();

}  // namespace lt

#endif  // KI_LT_LOOKUP_H
