// "granite" displacement: the relief of the granite colour, driven as a height source
// through the inner pair of cs_inner_bump.h. Each of the four minerals stands at the
// grey of its height; the colour's variation, cracks and noise raise or lower all
// three components alike, so they add relief of their own.

#include "cs_inner_bump.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::inner;
namespace sf = ki::shframe;
namespace unit = cs::unit;

// With the amplitude in front, each place is one higher than in the granite colour: cracks is 11
// here and 10 there. Values are therefore handed on by name, not by place.
enum Arg : KtNat32 {
  kAmplitude,
  kScale,
  kType,
  kMineral1,
  kMineral2,
  kMineral3,
  kMineral4,
  kSoftness,
  kDetail,
  kSize,
  kVariation,
  kCracks,
  kNoise,
  kNoiseScale,
  kSeed,
  kArgCount
};

// The colour's names differ from this shader's own for some arguments: "height noise" sets "colour
// noise", and a "mineral 1 height" of 0.45 sets "mineral 1 colour" to (0.45, 0.45, 0.45).
void pass_granite(Passer &to, const _data *a) {
  to("scale", a[kScale]);
  to("type", a[kType]);
  to("mineral 1 colour", grey(a[kMineral1].value.flt));
  to("mineral 2 colour", grey(a[kMineral2].value.flt));
  to("mineral 3 colour", grey(a[kMineral3].value.flt));
  to("mineral 4 colour", grey(a[kMineral4].value.flt));
  to("fragment softness", a[kSoftness]);
  to("fragment detail", a[kDetail]);
  to("fragment size", a[kSize]);
  to("colour variation", a[kVariation]);
  to("cracks", a[kCracks]);
  to("colour noise", a[kNoise]);
  to("colour noise scale", a[kNoiseScale]);
  to("random seed", a[kSeed]);
}

constexpr KtNat32 V76 = KI_VERSION_RAVD76;

constexpr sf::Param real(const char *name, double def, KtNat32 uid, sf::Limits range,
                         sf::Limits hint = sf::no_limits()) {
  return unit::own(name, KI_TYPE_FLOAT, sf::num(def), V76, uid, range, hint);
}
constexpr KtNat32 kTypes[] = {0, 1, 2, 3, 4};
// Paired by index with kTypes, so "Diamond" stands for type 2.
constexpr const char *kTypeNames[] = {"Sierra", "Bianco", "Diamond", "Azalea", "Auburn"};
constexpr sf::Param type() {
  sf::Param p = unit::choice("type", sf::num(0), V76, 51, kTypes);
  p.value_names = kTypeNames;
  return p;
}
// Stored as the seed's upper limit through at_least(), which enforces only the lower one, as in
// the colour.
constexpr double kLargestSeed = 10000000;

// Rows follow Arg. The default heights equal 0.6 times the mean of the colour's default mineral
// components: for mineral 2, (0.38 + 0.31 + 0.29) / 3 * 0.6 = 0.196.
constexpr sf::Param kParams[] = {
    real("displacement amplitude", 0.03, 49, sf::at_least(0)),
    unit::standard(KI_PARAM_SCALE_ID),
    type(),
    real("mineral 1 height", 0.45, 52, sf::between(0, 1)),
    real("mineral 2 height", 0.196, 53, sf::between(0, 1)),
    real("mineral 3 height", 0.04, 54, sf::between(0, 1)),
    real("mineral 4 height", 0.366, 55, sf::between(0, 1)),
    real("fragment softness", 0.5, 56, sf::between(0, 2), sf::between(0, 1)),
    real("fragment detail", 1, 57, sf::at_least(0), sf::between(0, 4)),
    real("fragment size", 0.8, 58, sf::between(0.001, 1), sf::between(0.25, 1)),
    real("height variation", 0.2, 59, sf::between(0, 1), sf::between(0, 0.3)),
    real("cracks", 0.08, 60, sf::between(0, 1), sf::between(0, 0.2)),
    real("height noise", 0.15, 61, sf::between(0, 1), sf::between(0, 0.3)),
    real("height noise scale", 1, 62, sf::at_least(1e-6), sf::between(1, 4)),
    unit::own("random seed", KI_TYPE_INT32, sf::num(29), V76, 63, sf::at_least(0, kLargestSeed)),
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kParams) == kArgCount);

// With false, load() leaves the texture flag as register_inner() set it, kTextureNone.
constexpr InnerBump kGranite{"granite", false, pass_granite};
constexpr KtShaderDataMethod ki_load_function_granite_displacement = load_inner<kGranite>;
constexpr KtShaderDataMethod ki_uniforms_function_granite_displacement = prepare_inner<kGranite>;

}  // namespace

KtStatus kss_granite_displacement(void) {
  // The uniforms entry goes before the load entry; their types are the same, so an exchange would
  // compile.
  return register_inner("granite", kParams, ki_uniforms_function_granite_displacement,
                        ki_load_function_granite_displacement);
}
