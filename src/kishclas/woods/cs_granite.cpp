// "granite" colour: a mosaic of fragments of four minerals with a per-fragment
// brightness variation, cracks along the fragment borders and a fine colour noise.
// Each instance owns a pattern object that becomes a granite pattern at its first
// preparation; the uniforms entry hands it every argument and resets it, and the
// shading entries sample it. No real-time program.

#include "cs_unit.h"
#include "ki_shclas.hpp"
#include "ki_support.hpp"

namespace {

using namespace cs::unit;

enum Arg : KtNat32 {
  kScale,
  kType,
  kMineral1,
  kMineral2,
  kMineral3,
  kMineral4,
  kSoftness,
  kDetail,
  kFragmentSize,
  kVariation,
  kCracks,
  kColourNoise,
  kNoiseScale,
  kSeed,
  kFirstSeed,
  kFirstScale,
};
enum Uniform : KtNat32 { kPatternObject };

// Pattern argument of the granite kind for each argument place 0 to 13: the
// pattern's arguments 18 to 31 are "type", "scale", then places 2 to 13 in order.
constexpr KtNat32 kPatType = 18, kPatScale = 19, kPatMineral1 = 20;
constexpr KtType kTypes[] = {KI_TYPE_FLOAT, KI_TYPE_ENUM,  KI_TYPE_COLOUR, KI_TYPE_COLOUR, KI_TYPE_COLOUR,
                             KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_FLOAT,  KI_TYPE_FLOAT,  KI_TYPE_FLOAT,
                             KI_TYPE_FLOAT,  KI_TYPE_FLOAT, KI_TYPE_FLOAT,  KI_TYPE_INT32};
static_assert(std::size(kTypes) == kSeed + 1);

_KtPattern *pattern_of(const KtShaderData *d) { return pattern_in(d, kPatternObject); }

KtStatus ki_load_function_granite_colour(void *data) {
  data_of(data)->uniforms[kPatternObject].value.ptr = KiPatternCreate();
  return 0;
}

KtStatus ki_unload_function_granite_colour(void *data) {
  KtShaderData *d = data_of(data);
  _KtPattern *p = pattern_of(d);
  d->uniforms[kPatternObject].value.ptr = nullptr;
  return p ? KiPatternDestroy(p) : 0;
}

// No argument is checked here: the ranges of the definitions keep the values within
// what the pattern accepts, and a value it refuses leaves its previous one.
KtStatus ki_uniforms_function_granite_colour(void *data) {
  KtShaderData *d = data_of(data);
  d->flags[kWordState] = kStatePrepared;
  _KtPattern *p = pattern_of(d);
  if (!p) return KI_STATUS_FAIL;
  _data kind = ki::data_none();
  kind.value.enumeration = KI_PATTERN_GRANITE;
  set_pattern_arg(p, KI_PATTERN_ARG_KIND, KI_TYPE_ENUM, kind);
  const _data *a = d->args;
  set_pattern_arg(p, kPatType, kTypes[kType], a[kType]);
  set_pattern_arg(p, kPatScale, kTypes[kScale], a[kScale]);
  for (KtNat32 place = kMineral1; place <= kSeed; ++place)
    set_pattern_arg(p, kPatMineral1 + (place - kMineral1), kTypes[place], a[place]);
  return KiPatternReset(p);
}

KtStatus prevki_shader_function_granite_colour(KtShaderProto *, void *globals, void *data) {
  _KtPattern *p = pattern_of(data_of(data));
  return p ? KiPatternSamplePoint(p, &globals_of(globals)->Co) : KI_STATUS_FAIL;
}

KtStatus fullki_shader_function_granite_colour(KtShaderProto *, void *globals, void *data) {
  _KtPattern *p = pattern_of(data_of(data));
  return p ? KiPatternSampleArea(p, &globals_of(globals)->Co) : KI_STATUS_FAIL;
}

/* ---- the descriptor ---- */

constexpr KtNat32 kFirst = KI_VERSION_RAVD56, kCurrent = KI_VERSION_RAVD60;
constexpr KtNat32 kTypeValues[] = {0, 1, 2, 3, 4};
// The seed's upper limit is not in force; it stores the largest seed the pattern uses.
constexpr double kSeedStoredUpper = 10000000;

constexpr sf::Param mineral(const char *name, float r, float g, float b, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, sf::rgb(r, g, b), kFirst, uid, sf::at_least(0), sf::between(0, 1));
}
constexpr sf::Param amount(const char *name, double def, KtNat32 uid, sf::Limits range, sf::Limits hint) {
  return own(name, KI_TYPE_FLOAT, sf::num(def), kFirst, uid, range, hint);
}

constexpr sf::Param kParams[] = {
    standard(KI_PARAM_SCALE_ID),
    choice("type", sf::num(0), kFirst, 51, kTypeValues),
    mineral("mineral 1 colour", 0.78f, 0.76f, 0.71f, 52),
    mineral("mineral 2 colour", 0.38f, 0.31f, 0.29f, 53),
    mineral("mineral 3 colour", 0.06f, 0.07f, 0.07f, 54),
    mineral("mineral 4 colour", 0.67f, 0.62f, 0.54f, 55),
    amount("fragment softness", 0.5, 56, sf::between(0, 2), sf::between(0, 1)),
    amount("fragment detail", 1, 57, sf::at_least(0), sf::between(0, 4)),
    amount("fragment size", 0.8, 58, sf::between(0.001, 1), sf::between(0.25, 1)),
    amount("colour variation", 0.2, 59, sf::between(0, 1), sf::between(0, 0.3)),
    amount("cracks", 0.08, 60, sf::between(0, 1), sf::between(0, 0.2)),
    amount("colour noise", 0.15, 61, sf::between(0, 1), sf::between(0, 0.3)),
    amount("colour noise scale", 1, 62, sf::at_least(1e-06), sf::between(1, 4)),
    own("random seed", KI_TYPE_INT32, sf::num(29), kCurrent, 63, sf::at_least(0, kSeedStoredUpper)),
    own("random seed", KI_TYPE_INT32, sf::num(29), kFirst, 64),
    amount("scale", 1, 50, sf::at_least(1e-06), sf::between(0.001, 1)),
};
static_assert(std::size(kParams) == kFirstScale + 1);
constexpr sf::History kHistories[] = {{kScale, kFirstScale}, {kSeed, kFirstSeed}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_POINTER)};
constexpr const char *kGlobals[] = {"Co"};
constexpr KtNat32 kCapabilities[] = {kColourCapability};

}  // namespace

KtStatus kss_granite_colour(void) {
  return sf::register_shader({.name = "granite",
                              .class_id = KI_SHADER_CLASS_COLOUR,
                              .version = kFirst,
                              .params = kParams,
                              .histories = kHistories,
                              .uniforms = kUniforms,
                              .globals = kGlobals,
                              .flags = sf::flags_with(kTextureNone, 0),
                              .roles = {.preview = prevki_shader_function_granite_colour,
                                        .full = fullki_shader_function_granite_colour,
                                        .uniforms = ki_uniforms_function_granite_colour,
                                        .load = ki_load_function_granite_colour,
                                        .unload = ki_unload_function_granite_colour},
                              .capabilities = kCapabilities});
}
