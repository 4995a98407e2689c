// The solid wood colours' shared part: the argument list every kind builds from its
// defaults, the uniform block, the program texts and the entries. Each instance owns
// a wood pattern object that does the software shading; the uniforms entry checks
// the arguments, hands them to the pattern and reads back what the real-time program
// needs.

#include "woods/cs_wood.h"

#include <cmath>

#include "ki_support.hpp"

namespace cs::wood {
namespace {

using namespace cs::unit;

// kFirst dates the private row, the thirteen own definitions at places 16 to 28 and the registered
// class. The copies at places 3 to 12 carry kStandard, as does the "pattern scale" copy, while
// scale and trunk centre at places 2 and 1 have later versions of their own.
constexpr KtNat32 kFirst = KI_VERSION_RAVD56, kStandard = KI_VERSION_RAVD60, kScaleVersion = KI_VERSION_RAVD71,
                  kCentreVersion = KI_VERSION_RAVD72;
// Lower range limit of the "pattern scale" and "grain scale" rows. It is the same figure as
// kMinimum, which the uniforms entry tests against, so the two belong together when one changes.
constexpr double kLeastScale = 1e-06;

constexpr sf::Value triple(const Triple &t) { return sf::rgb(t.r, t.g, t.b); }

// A place 3 to 12 or 15: the dictionary's definition where the kind keeps its
// default, else a copy with the kind's default under the kind's uid.
sf::Param standard_or_copy(const Defaults &k, KtNat32 place, KtNat32 standard_uid, KtNat32 copy_uid,
                           sf::Value def) {
  // The kind's default is dropped when the bit is set. Oak marks place 4, so its ring colour row
  // is the dictionary's; maple does not, so it gets a copy with uid 53 and its own colour.
  return (k.standard & bit(place)) ? standard(standard_uid) : standard_copy(standard_uid, kStandard, copy_uid, def);
}

// Own definitions of the first version (places 16 to 28): uids 64 to 76.
constexpr sf::Limits kColourRange = sf::at_least(0), kColourHint = sf::between(0, 1);
sf::Param first(const char *name, KtType type, sf::Value def, KtNat32 uid, sf::Limits range,
                sf::Limits hint = sf::no_limits()) {
  return own(name, type, def, kFirst, uid, range, hint);
}
sf::Limits between(const Range &r) { return sf::between(r.lower, r.upper); }

// Pattern argument indices of the wood kind, and the derived values read back.
enum PatternArg : KtNat32 {
  // The indices count up from 2 without gaps, so kPatGrainScale is 14; a new entry in the middle
  // would shift those after it. From 80 on they name values that are only read back, never set
  // here.
  kPatScale = 2,
  kPatCentre,
  kPatDirection,
  kPatWoodColour,
  kPatRingColour,
  kPatRingWidth,
  kPatFuzzIn,
  kPatFuzzOut,
  kPatGnarl,
  kPatGrain,
  kPatFuzzGrain,
  kPatGrainColour,
  kPatGrainScale,
  kPatInverseScale = 80,
  kPatGrainProduct,
  kPatFallStart,
  kPatRiseStart,
  kPatRiseEnd,
  kPatInverseGrainProduct = 90
};

// Messages of the uniforms entry.
enum Message : KtNat32 {
  // Shared by three cases: ring fuzz in out of range, ring fuzz out out of range, and the ring's
  // parts together exceeding 1.
  kBadFuzz = 1036,
  kBadGnarl = 1037,
  kBadGrainScale = 1038,
  // Reported for "grain" and for "ring fuzz grain" alike.
  kBadGrain = 1039,
  kBadRingWidth = 1040,
  kPatternRefused = 1041,
  kShortTrunk = 1042,
  kBadScale = 1043
};

constexpr float kMinimum = 0.000001f;
constexpr double kShortestTrunk = 0.001;

// Each row lists the places that hold one parameter, the current one first: {2, 15, 18} ties scale
// to both "pattern scale" rows. Place 13, the private data, has no history. The rows must agree
// with the order built by parameters().
const sf::History kHistories[] = {{0, 16},  {1, 14, 17}, {2, 15, 18}, {3, 19},  {4, 20},  {5, 21},  {6, 22},
                                  {7, 23},  {8, 24},     {9, 25},     {10, 26}, {11, 27}, {12, 28}};
// "pattern scale" at 14 and "trunk centre" at 15.
const sf::History kSwappedHistories[] = {{0, 16},  {1, 15, 17}, {2, 14, 18}, {3, 19},  {4, 20},  {5, 21},  {6, 22},
                                         {7, 23},  {8, 24},     {9, 25},     {10, 26}, {11, 27}, {12, 28}};

// The order must follow the Uniform enum, since the entries address the block by those indices:
// the pattern pointer, the unit direction and eight checked floats without names, then the eight
// the program reads by name.
constexpr sf::Param kUniforms[] = {
    unnamed(KI_TYPE_POINTER),          unnamed(KI_TYPE_VECTOR),           unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),            unnamed(KI_TYPE_FLOAT),            unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),            unnamed(KI_TYPE_FLOAT),            unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),            program_uniform("Param0", KI_TYPE_HPOINT),
    program_uniform("Param1", KI_TYPE_HPOINT), program_uniform("Param2", KI_TYPE_VECTOR),
    program_uniform("Param3", KI_TYPE_VECTOR), program_uniform("Param4", KI_TYPE_POINT),
    program_uniform("Param5", KI_TYPE_COLOUR), program_uniform("Param6", KI_TYPE_COLOUR),
    program_uniform("Param7", KI_TYPE_COLOUR),
};
// Catches a row added to the table or the enum alone, but not two rows in the wrong order.
static_assert(std::size(kUniforms) == kUniformCount);

// The program: ksd_wood (library "KSD wood") gives the two mix factors, wood towards
// ring colour, then towards grain colour.
#define KI_CS_WOOD_TEXT(V2, MIX)                                         \
  "\n"                                                                   \
  "   " V2 " Result;\n"                                                  \
  "   ksd_wood(P, Param0, Param1, Param2, Param3, Param4, Result.x, Result.y);\n" \
  "   Co = " MIX "(Param5, Param6, Result.x);\n"                         \
  "   Co = " MIX "(Co, Param7, Result.y);\n"
// Param5, Param6 and Param7 are the wood, ring and grain colours. Result.x = 0 keeps the wood
// colour and 1 gives the ring colour; Result.y then mixes that result towards the grain colour, so
// grain lies over the rings.
constexpr char kCgPlain[] = KI_CS_WOOD_TEXT("float2", "lerp");
constexpr char kGlslPlain[] = KI_CS_WOOD_TEXT("vec2", "mix");
#undef KI_CS_WOOD_TEXT
// Static storage keeps the text alive for the pointer that register_kind takes from c_str().
constexpr auto cgki_shader_function_wood_family = sf::hex(kCgPlain);
constexpr auto openglki_shader_function_wood_family = sf::hex(kGlslPlain);

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KSD wood", "KSD noise"};
constexpr KtNat32 kCapabilities[] = {kColourCapability};

_KtPattern *pattern_of(const KtShaderData *d) { return pattern_in(d, kPatternObject); }

// A float argument, its replacement when `bad`.
KtFloat checked(KtFloat value, bool bad, KtNat32 message, KtFloat replacement) {
  if (!bad) return value;
  complain(message);
  return replacement;
}
// Both ends are accepted, so exactly 0 and exactly 1 pass. A NaN compares false twice and counts
// as inside.
bool outside_unit(KtFloat v) { return v < 0.0f || v > 1.0f; }

// The unit trunk direction; a direction shorter than 0.001 becomes (1, 0, 0). A length
// that is not a number is no short direction: it is divided through like any other.
KtVector unit_direction(const KtVector &v) {
  const KtFloat sum = v.x * v.x + v.y * v.y + v.z * v.z;
  const double length = std::sqrt(static_cast<double>(sum));
  if (length < kShortestTrunk) {
    complain(kShortTrunk);
    return {1, 0, 0};
  }
  // For (0, 3, 4) the sum is 25, the length 5 and the inverse 0.2, which gives (0, 0.6, 0.8). For
  // (0.0005, 0, 0) the length is under the limit, so the test above has already returned the x
  // axis.
  const double inverse = 1.0 / length;
  return {static_cast<KtFloat>(v.x * inverse), static_cast<KtFloat>(v.y * inverse), static_cast<KtFloat>(v.z * inverse)};
}

// Steps 2 to 11: the checked values into the private uniforms.
void check_arguments(const _data *a, _data *u, const Replacements &r) {
  // Results go only to the private uniforms; the caller's arguments are const and keep their bad
  // values. Later steps must therefore read u, not a, for anything checked here.
  u[kUnitDirection].value.vector = unit_direction(a[kTrunkDirection].value.vector);
  const KtFloat scale = a[kScale].value.flt;
  u[kScaleValue].value.flt = checked(scale, scale < kMinimum, kBadScale, r.scale);
  const KtFloat out = a[kRingFuzzOut].value.flt, in = a[kRingFuzzIn].value.flt, width = a[kRingWidth].value.flt;
  u[kFuzzOut].value.flt = checked(out, outside_unit(out), kBadFuzz, r.fuzz_out);
  u[kFuzzIn].value.flt = checked(in, outside_unit(in), kBadFuzz, r.fuzz_in);
  u[kWidth].value.flt = checked(width, outside_unit(width), kBadRingWidth, r.ring_width);
  // Each value can be in range while the ring as a whole is too wide, so this runs on the values
  // already checked. With fuzz in 0.8, fuzz out 0.6 and width 0.5 the sum is 0.7 + 0.5 = 1.2, and
  // all three are replaced together; oak's set gives 0.275 + 0.4 = 0.675.
  if ((u[kFuzzIn].value.flt + u[kFuzzOut].value.flt) * 0.5f + u[kWidth].value.flt > 1.0f) {
    complain(kBadFuzz);
    u[kFuzzIn].value.flt = r.balance_in;
    u[kFuzzOut].value.flt = r.balance_out;
    u[kWidth].value.flt = r.balance_width;
  }
  const KtFloat gnarl = a[kGnarl].value.flt;
  u[kGnarlValue].value.flt = checked(gnarl, gnarl < 0.0f, kBadGnarl, r.gnarl);
  const KtFloat gs = a[kGrainScale].value.flt;
  // The kinds differ only at the limit itself: a grain scale of exactly kMinimum is refused for
  // maple, oak and pine but kept for "wood".
  const bool small = r.grain_scale_inclusive ? gs <= kMinimum : gs < kMinimum;
  u[kGrainScaleValue].value.flt = checked(gs, small, kBadGrainScale, r.grain_scale);
  const KtFloat grain = a[kGrain].value.flt, fuzz_grain = a[kRingFuzzGrain].value.flt;
  u[kGrainValue].value.flt = checked(grain, grain < 0.0f, kBadGrain, r.grain);
  u[kFuzzGrain].value.flt = checked(fuzz_grain, fuzz_grain < 0.0f, kBadGrain, r.fuzz_grain);
}

// Step 12: the pattern's arguments, in the order the pattern derives its values.
void configure(_KtPattern *p, const _data *a, const _data *u) {
  _data kind = ki::data_none();
  kind.value.enumeration = KI_PATTERN_WOOD;
  // The kind goes first because the indices used below are those of the wood kind. set_pattern_arg
  // stamps the type on a copy, so the slots in a and u need no type of their own.
  set_pattern_arg(p, KI_PATTERN_ARG_KIND, KI_TYPE_ENUM, kind);
  set_pattern_arg(p, kPatScale, KI_TYPE_FLOAT, u[kScaleValue]);
  // The centre and the three colours come straight from the arguments, as no check applies to
  // them.
  set_pattern_arg(p, kPatCentre, KI_TYPE_POINT, a[kTrunkCentre]);
  set_pattern_arg(p, kPatDirection, KI_TYPE_VECTOR, u[kUnitDirection]);
  set_pattern_arg(p, kPatWoodColour, KI_TYPE_COLOUR, a[kWoodColour]);
  set_pattern_arg(p, kPatRingColour, KI_TYPE_COLOUR, a[kRingColour]);
  set_pattern_arg(p, kPatFuzzIn, KI_TYPE_FLOAT, u[kFuzzIn]);
  set_pattern_arg(p, kPatFuzzOut, KI_TYPE_FLOAT, u[kFuzzOut]);
  set_pattern_arg(p, kPatRingWidth, KI_TYPE_FLOAT, u[kWidth]);
  set_pattern_arg(p, kPatGnarl, KI_TYPE_FLOAT, u[kGnarlValue]);
  set_pattern_arg(p, kPatGrainColour, KI_TYPE_COLOUR, a[kGrainColour]);
  set_pattern_arg(p, kPatGrainScale, KI_TYPE_FLOAT, u[kGrainScaleValue]);
  set_pattern_arg(p, kPatGrain, KI_TYPE_FLOAT, u[kGrainValue]);
  set_pattern_arg(p, kPatFuzzGrain, KI_TYPE_FLOAT, u[kFuzzGrain]);
}

_data read_back(_KtPattern *p, KtNat32 index) {
  _data v = ki::data_none();
  KiPatternGetArg(p, index, &v);
  return v;
}
KtFloat read_float(_KtPattern *p, KtNat32 index) { return read_back(p, index).value.flt; }

// Step 14: what the program needs of the reset pattern.
void read_program_values(_KtPattern *p, _data *u) {
  KtHPoint &p0 = u[kParam0].value.hpoint;
  KtHPoint &p1 = u[kParam1].value.hpoint;
  p0.x = read_float(p, kPatGnarl);
  p0.y = read_float(p, kPatGrain);
  p0.z = read_float(p, kPatFuzzGrain);
  // Centre goes to Param3 and direction to Param2, the reverse of their argument order. Param3 is
  // declared a vector, hence the vector member for a point.
  u[kParam3].value.vector = read_back(p, kPatCentre).value.vector;
  u[kParam2].value.vector = read_back(p, kPatDirection).value.vector;
  p0.w = read_float(p, kPatInverseScale);
  p1.x = read_float(p, kPatGrainProduct);
  p1.y = read_float(p, kPatFallStart);
  p1.z = read_float(p, kPatRiseStart);
  p1.w = read_float(p, kPatRiseEnd);
  // Only x carries a value; y and z are filler for the point type.
  u[kParam4].value.point = {read_float(p, kPatInverseGrainProduct), 0, 0};
}

}  // namespace

std::array<sf::Param, kArgumentCount> parameters(const Defaults &k) {
  const sf::Param centre = standard(KI_PARAM_TRUNK_CENTRE_ID);
  // The standard bit for "pattern scale" is 15 in every kind, even where pattern_scale_first puts
  // the row at place 14.
  const sf::Param pattern_scale =
      standard_or_copy(k, 15, KI_PARAM_PATTERN_SCALE_ID, k.pattern_scale_uid, sf::num(k.scale));
  // Rows must stand in Arg order. Copies at places 3 to 12 have uid 49 + place, and the first
  // version's rows 48 + place. Those later rows use the kind's defaults even where a standard bit
  // is set, so such a default still matters: "wood" marks fuzz in as standard, yet its 0.3 appears
  // at place 21. Ring width has a separate default there.
  return {
      standard(KI_PARAM_TRUNK_DIRECTION_ID),
      standard(KI_PARAM_TRUNK_CENTRE_DIM_ID, kCentreVersion),
      standard_copy(KI_PARAM_SCALE_ID, kScaleVersion, 51, sf::num(k.scale)),
      standard_or_copy(k, 3, KI_PARAM_WOOD_COLOUR_ID, 52, triple(k.wood_colour)),
      standard_or_copy(k, 4, KI_PARAM_RING_COLOUR_ID, 53, triple(k.ring_colour)),
      standard_or_copy(k, 5, KI_PARAM_RING_FUZZ_IN_ID, 54, sf::num(k.fuzz_in)),
      standard_or_copy(k, 6, KI_PARAM_RING_FUZZ_OUT_ID, 55, sf::num(k.fuzz_out)),
      standard_or_copy(k, 7, KI_PARAM_RING_WIDTH_ID, 56, sf::num(k.ring_width)),
      standard_or_copy(k, 8, KI_PARAM_GNARL_ID, 57, sf::num(k.gnarl)),
      standard_or_copy(k, 9, KI_PARAM_GRAIN_ID, 58, sf::num(k.grain)),
      standard_or_copy(k, 10, KI_PARAM_RING_FUZZ_GRAIN_ID, 59, sf::num(k.fuzz_grain)),
      standard_or_copy(k, 11, KI_PARAM_GRAIN_COLOUR_ID, 60, triple(k.grain_colour)),
      standard_or_copy(k, 12, KI_PARAM_GRAIN_SCALE_ID, 61, sf::num(k.grain_scale)),
      private_data("shader private data", kFirst, 10),
      k.pattern_scale_first ? pattern_scale : centre,
      k.pattern_scale_first ? centre : pattern_scale,
      first("trunk direction", KI_TYPE_VECTOR, sf::rgb(1, 0, 0), 64, sf::between(-1, 1)),
      first("trunk centre", KI_TYPE_POINT, sf::rgb(0, 0, 0), 65, sf::any_value()),
      first("pattern scale", KI_TYPE_FLOAT, sf::num(k.scale), 66, sf::at_least(kLeastScale)),
      first("wood colour", KI_TYPE_COLOUR, triple(k.wood_colour), 67, kColourRange, kColourHint),
      first("ring colour", KI_TYPE_COLOUR, triple(k.ring_colour), 68, kColourRange, kColourHint),
      first("ring fuzz in", KI_TYPE_FLOAT, sf::num(k.fuzz_in), 69, sf::between(0, 1), between(k.fuzz_hint)),
      first("ring fuzz out", KI_TYPE_FLOAT, sf::num(k.fuzz_out), 70, sf::between(0, 1), between(k.fuzz_hint)),
      first("ring width", KI_TYPE_FLOAT, sf::num(k.first_ring_width), 71, sf::between(0, 1), sf::between(0.1, 0.6)),
      first("gnarl", KI_TYPE_FLOAT, sf::num(k.gnarl), 72, sf::at_least(0), sf::between(0, 2)),
      first("grain", KI_TYPE_FLOAT, sf::num(k.grain), 73, sf::at_least(0), sf::between(0, 2)),
      first("ring fuzz grain", KI_TYPE_FLOAT, sf::num(k.fuzz_grain), 74, sf::at_least(0), between(k.fuzz_grain_hint)),
      first("grain colour", KI_TYPE_COLOUR, triple(k.grain_colour), 75, kColourRange, kColourHint),
      first("grain scale", KI_TYPE_FLOAT, sf::num(k.grain_scale), 76, sf::at_least(kLeastScale)),
  };
}

KtStatus load(void *data) {
  KtShaderData *d = data_of(data);
  _KtPattern *p = KiPatternCreate();
  // The instance owns the pattern until unload. The same pointer goes in two slots, but the
  // entries here find it through the uniform. A null result is stored as it is and load still
  // returns 0; the sample entries then report failure.
  d->uniforms[kPatternObject].value.ptr = p;
  d->args[kPrivateData].value.ptr = p;
  return 0;
}

KtStatus unload(void *data) {
  KtShaderData *d = data_of(data);
  // Taken before the slots are cleared, since pattern_of reads one of them. With both cleared, a
  // second unload finds null and returns 0 instead of destroying the pattern twice.
  _KtPattern *p = pattern_of(d);
  d->uniforms[kPatternObject].value.ptr = nullptr;
  d->args[kPrivateData].value.ptr = nullptr;
  return p ? KiPatternDestroy(p) : 0;
}

// Bad arguments are never fatal: each is reported and replaced, and the entry goes
// on. An instance whose pattern could not be made checks its arguments but has no
// pattern to configure.
KtStatus prepare(void *data, const Replacements &r) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  d->flags[kWordState] = kStatePrepared;
  // Must come before configure, which passes on the checked values in u.
  check_arguments(a, u, r);
  if (_KtPattern *p = pattern_of(d)) {
    configure(p, a, u);
    // The reset follows all the arguments and precedes the read back. A refusal is reported only,
    // and the entry still returns 0.
    if (KiPatternReset(p) != 0) complain(kPatternRefused);
    read_program_values(p, u);
  }
  // Outside the pattern branch, so the colours are set even for an instance without a pattern,
  // while Param0 to Param4 are left untouched there.
  u[kParam5].value.colour = a[kWoodColour].value.colour;
  u[kParam6].value.colour = a[kRingColour].value.colour;
  u[kParam7].value.colour = a[kGrainColour].value.colour;
  return 0;
}

KtStatus sample_point(void *globals, void *data) {
  // The pattern writes its colour directly into the Co global. Without a pattern Co is left alone
  // and the status is KI_STATUS_FAIL.
  _KtPattern *p = pattern_of(data_of(data));
  return p ? KiPatternSamplePoint(p, &globals_of(globals)->Co) : KI_STATUS_FAIL;
}

KtStatus sample_area(void *globals, void *data) {
  _KtPattern *p = pattern_of(data_of(data));
  return p ? KiPatternSampleArea(p, &globals_of(globals)->Co) : KI_STATUS_FAIL;
}

// `swapped` must equal the pattern_scale_first that built `params`. Otherwise the histories would
// tie trunk centre to "pattern scale" at places 14 and 15.
KtStatus register_kind(const char *name, std::span<const sf::Param> params, const sf::Roles &roles, bool swapped) {
  return sf::register_shader({.name = name,
                              .class_id = KI_SHADER_CLASS_COLOUR,
                              .version = kFirst,
                              .params = params,
                              .histories = swapped ? std::span<const sf::History>(kSwappedHistories)
                                                   : std::span<const sf::History>(kHistories),
                              .uniforms = kUniforms,
                              .globals = kGlobals,
                              .flags = sf::flags_with(kTextureSolid, 0),
                              .roles = roles,
                              .cg = cgki_shader_function_wood_family.c_str(),
                              .glsl = openglki_shader_function_wood_family.c_str(),
                              .gpu_libraries = kLibraries,
                              .capabilities = kCapabilities});
}

// Returns the plain literal, the same one the registered hex form is made from.
const char *cg_text() { return kCgPlain; }
const char *glsl_text() { return kGlslPlain; }

}  // namespace cs::wood
