// Inside the classic shader library: the six solid wood colours ("birch", "cherry",
// "maple", "oak", "pine", "wood"). They share one argument list of 29 definitions in
// 13 parameter histories, one uniform block, one real-time program and the same
// entries; a kind differs only in its defaults (Defaults) and in the values its
// uniforms entry puts in place of bad arguments (Replacements). Each kind's unit
// (cs_<kind>_colour.cpp) holds its two tables and its named entries, which call the
// shared ones below.
#ifndef KI_CS_WOOD_H
#define KI_CS_WOOD_H

#include <array>

#include "cs_unit.h"

namespace cs::wood {

namespace sf = ki::shframe;

// Argument places of the current version (the first 14 of the list).
enum Arg : KtNat32 {
  kTrunkDirection,
  kTrunkCentre,
  kScale,
  kWoodColour,
  kRingColour,
  kRingFuzzIn,
  kRingFuzzOut,
  kRingWidth,
  kGnarl,
  kGrain,
  kRingFuzzGrain,
  kGrainColour,
  kGrainScale,
  kPrivateData,
  kArgumentCount = 29
};
// The uniform block: private values, then the program's "Param0" to "Param7".
enum Uniform : KtNat32 {
  kPatternObject,
  kUnitDirection,
  kFuzzIn,
  kFuzzOut,
  kWidth,
  kGnarlValue,
  kGrainScaleValue,
  kGrainValue,
  kFuzzGrain,
  kScaleValue,
  kParam0,
  kParam1,
  kParam2,
  kParam3,
  kParam4,
  kParam5,
  kParam6,
  kParam7,
  kUniformCount
};

struct Triple {
  float r, g, b;
};
struct Range {
  double lower, upper;
};

// A kind's defaults; `standard` marks (bit per place 3 to 12, and 15 for "pattern
// scale") where the default is the dictionary's, so that place is the dictionary's
// definition itself rather than a copy.
struct Defaults {
  const char *name;
  double scale;
  Triple wood_colour, ring_colour;
  double fuzz_in, fuzz_out, ring_width, gnarl, grain, fuzz_grain;
  Triple grain_colour;
  double grain_scale;
  double first_ring_width;  // the own definition of the first version
  Range fuzz_hint, fuzz_grain_hint;
  KtNat32 standard;         // bits (1 << place)
  KtNat32 pattern_scale_uid;
  bool pattern_scale_first; // "pattern scale" at place 14 and "trunk centre" at 15
};
constexpr KtNat32 bit(KtNat32 place) { return 1u << place; }

// What the uniforms entry puts in place of an argument it refuses.
struct Replacements {
  float scale, fuzz_out, fuzz_in, ring_width;
  float balance_in, balance_out, balance_width;  // when the ring's parts exceed it
  float gnarl, grain_scale;
  bool grain_scale_inclusive;                    // refused when at most the minimum, not below it
  float grain, fuzz_grain;
};

// The 29 argument rows of a kind.
std::array<sf::Param, kArgumentCount> parameters(const Defaults &k);

// Shared entries.
KtStatus load(void *data);
KtStatus unload(void *data);
KtStatus prepare(void *data, const Replacements &r);
KtStatus sample_point(void *globals, void *data);
KtStatus sample_area(void *globals, void *data);

// Registers a kind from its rows and its entries; `swapped` for the kinds with
// "pattern scale" at place 14.
KtStatus register_kind(const char *name, std::span<const sf::Param> params, const sf::Roles &roles, bool swapped);

// The decoded program texts, for the tests and the benchmarks.
const char *cg_text();
const char *glsl_text();

}  // namespace cs::wood

#endif
