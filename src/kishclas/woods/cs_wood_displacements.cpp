// The six solid wood displacements ("birch", "cherry", "maple", "oak", "pine", "wood"):
// the relief of the wood colour of the same name, driven as a height source through
// the inner pair of cs_inner_bump.h. The body of the wood stands at the grey 0.5, the
// rings at 0.5 + 0.5 x "ring displacement" (raised for a positive value, sunk for a
// negative one, flat at 0), the grain at 0. A kind differs from the others only in its
// defaults and in which standard arguments it takes as they are rather than copies
// with defaults of its own.

#include <array>

#include "cs_inner_bump.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::inner;
namespace sf = ki::shframe;
namespace unit = cs::unit;

enum Arg : KtNat32 {
  kAmplitude,
  kTrunkDirection,
  kTrunkCentre,
  kScale,
  kRingDisplacement,
  kRingFuzzIn,
  kRingFuzzOut,
  kRingWidth,
  kGnarl,
  kGrain,
  kRingFuzzGrain,
  kGrainScale,
  kArgCount
};

// The grey of the wood's body; the rings sit d x this above or below it.
constexpr KtFloat kBodyGrey = 0.5f;

void pass_wood(Passer &to, const _data *a) {
  to("trunk direction", a[kTrunkDirection]);
  to("trunk centre", a[kTrunkCentre]);
  to("scale", a[kScale]);
  to("wood colour", grey(kBodyGrey));
  to("ring colour", grey(kBodyGrey + kBodyGrey * a[kRingDisplacement].value.flt));
  to("ring fuzz in", a[kRingFuzzIn]);
  to("ring fuzz out", a[kRingFuzzOut]);
  to("ring width", a[kRingWidth]);
  to("gnarl", a[kGnarl]);
  to("grain", a[kGrain]);
  to("ring fuzz grain", a[kRingFuzzGrain]);
  to("grain colour", grey(0));
  to("grain scale", a[kGrainScale]);
}

// A kind's defaults of the arguments it holds copies of, and the arguments (bits by
// position 5 to 11) it takes from the dictionary as they are, with the dictionary's
// defaults.
struct WoodKind {
  double amplitude, scale, ring_displacement;
  double fuzz_in, fuzz_out, ring_width, gnarl, grain, fuzz_grain, grain_scale;
  KtNat32 as_is;
};
constexpr KtNat32 bit(KtNat32 position) { return 1u << position; }

constexpr KtNat32 V76 = KI_VERSION_RAVD76;
constexpr KtNat32 kFirstOwnUid = 49;

constexpr sf::Param standard_or_copy(const WoodKind &k, KtNat32 position, KtNat32 uid, double def) {
  if (k.as_is & bit(position)) return unit::standard(uid);
  return unit::standard_copy(uid, V76, kFirstOwnUid + position, sf::num(def));
}

constexpr std::array<sf::Param, kArgCount> wood_params(const WoodKind &k) {
  return {unit::own("displacement amplitude", KI_TYPE_FLOAT, sf::num(k.amplitude), V76, 49, sf::at_least(0)),
          unit::standard(KI_PARAM_TRUNK_DIRECTION_ID),
          unit::standard(KI_PARAM_TRUNK_CENTRE_DIM_ID),
          unit::standard_copy(KI_PARAM_SCALE_ID, V76, 52, sf::num(k.scale)),
          unit::own("ring displacement", KI_TYPE_FLOAT, sf::num(k.ring_displacement), V76, 53, sf::between(-1, 1)),
          standard_or_copy(k, kRingFuzzIn, KI_PARAM_RING_FUZZ_IN_ID, k.fuzz_in),
          standard_or_copy(k, kRingFuzzOut, KI_PARAM_RING_FUZZ_OUT_ID, k.fuzz_out),
          standard_or_copy(k, kRingWidth, KI_PARAM_RING_WIDTH_ID, k.ring_width),
          standard_or_copy(k, kGnarl, KI_PARAM_GNARL_ID, k.gnarl),
          standard_or_copy(k, kGrain, KI_PARAM_GRAIN_ID, k.grain),
          standard_or_copy(k, kRingFuzzGrain, KI_PARAM_RING_FUZZ_GRAIN_ID, k.fuzz_grain),
          standard_or_copy(k, kGrainScale, KI_PARAM_GRAIN_SCALE_ID, k.grain_scale)};
}

// The kinds' tables; a default of an argument taken as it is (0 below) is the
// dictionary's.
constexpr auto kWoodParams = wood_params({0.2, 0.01, 0.5, 0, 0.1, 0.5, 0.5, 0, 0.3, 0.4, bit(kRingFuzzIn)});
constexpr auto kMapleParams = wood_params(
    {0.2, 0.035, -0.5, 0, 0.28, 0, 0.04, 0, 0.2, 0.1, bit(kRingFuzzIn) | bit(kRingWidth) | bit(kGrain)});
constexpr auto kBirchParams = wood_params({0.3, 0.005, -0.5, 0, 0.3, 0, 0.07, 0, 0.1, 0,
                                           bit(kRingFuzzIn) | bit(kRingWidth) | bit(kGrain) | bit(kGrainScale)});
constexpr auto kCherryParams = wood_params(
    {0.3, 0.01, -0.5, 0.35, 0.2, 0, 0.03, 0, 0, 1, bit(kRingWidth) | bit(kGrain) | bit(kRingFuzzGrain)});
constexpr auto kOakParams = wood_params({0.2, 0.03, -0.5, 0.15, 0.4, 0, 0.3, 0.3, 0.5, 0.2, bit(kRingWidth)});
constexpr auto kPineParams =
    wood_params({0.2, 0.03, 0.5, 0.4, 0, 0, 0.2, 0.2, 0.1, 0.2, bit(kRingFuzzOut) | bit(kRingWidth)});

constexpr InnerBump kWood{"wood", false, pass_wood}, kMaple{"maple", false, pass_wood},
    kBirch{"birch", false, pass_wood}, kCherry{"cherry", false, pass_wood}, kOak{"oak", false, pass_wood},
    kPine{"pine", false, pass_wood};

constexpr KtShaderDataMethod ki_load_function_wood_displacement = load_inner<kWood>;
constexpr KtShaderDataMethod ki_uniforms_function_wood_displacement = prepare_inner<kWood>;
constexpr KtShaderDataMethod ki_load_function_maple_displacement = load_inner<kMaple>;
constexpr KtShaderDataMethod ki_uniforms_function_maple_displacement = prepare_inner<kMaple>;
constexpr KtShaderDataMethod ki_load_function_birch_displacement = load_inner<kBirch>;
constexpr KtShaderDataMethod ki_uniforms_function_birch_displacement = prepare_inner<kBirch>;
constexpr KtShaderDataMethod ki_load_function_cherry_displacement = load_inner<kCherry>;
constexpr KtShaderDataMethod ki_uniforms_function_cherry_displacement = prepare_inner<kCherry>;
constexpr KtShaderDataMethod ki_load_function_oak_displacement = load_inner<kOak>;
constexpr KtShaderDataMethod ki_uniforms_function_oak_displacement = prepare_inner<kOak>;
constexpr KtShaderDataMethod ki_load_function_pine_displacement = load_inner<kPine>;
constexpr KtShaderDataMethod ki_uniforms_function_pine_displacement = prepare_inner<kPine>;

}  // namespace

KtStatus kss_wood_displacement(void) {
  return register_inner("wood", kWoodParams, ki_uniforms_function_wood_displacement,
                        ki_load_function_wood_displacement);
}
KtStatus kss_maple_displacement(void) {
  return register_inner("maple", kMapleParams, ki_uniforms_function_maple_displacement,
                        ki_load_function_maple_displacement);
}
KtStatus kss_birch_displacement(void) {
  return register_inner("birch", kBirchParams, ki_uniforms_function_birch_displacement,
                        ki_load_function_birch_displacement);
}
KtStatus kss_cherry_displacement(void) {
  return register_inner("cherry", kCherryParams, ki_uniforms_function_cherry_displacement,
                        ki_load_function_cherry_displacement);
}
KtStatus kss_oak_displacement(void) {
  return register_inner("oak", kOakParams, ki_uniforms_function_oak_displacement,
                        ki_load_function_oak_displacement);
}
KtStatus kss_pine_displacement(void) {
  return register_inner("pine", kPineParams, ki_uniforms_function_pine_displacement,
                        ki_load_function_pine_displacement);
}
