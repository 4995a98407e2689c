// Inside the classic shader library: the six wrapped plank floor colours ("wrapped
// birch floor" ... "wrapped wood floor"). Planks are laid out by a 2D texture space
// (squares, herringbone, floorboards or ladder) and painted by a wrapped-wood pattern
// bound to it; both are made at load and configured by the uniforms entry, which also
// fills the real-time program's uniforms and the instance's per-plank brightness
// table. The kinds share one argument list of 29 definitions in 4 histories and one
// code; a kind differs only in the values of its Kind table. Each kind's unit
// (cs_wrapped_<kind>_floor.cpp) holds that table and its named entries.
#ifndef KI_CS_FLOOR_H
#define KI_CS_FLOOR_H

#include <array>

#include "cs_unit.h"

namespace cs::floor {

namespace sf = ki::shframe;

// Argument places of the current version.
enum Arg : KtNat32 {
  kReplication,
  kPlankLength,
  kPlankWidth,
  kStrips,
  kOffset,
  kGrooveWidth,
  kGrooveColour,
  kPlankVariation,
  kPatternScale,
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
  kMaxS,
  kMaxT,
  kArgumentCount = 29
};

// The private uniforms every kind has at the start of its block.
enum Private : KtNat32 { kPatternObject, kTextureSpace, kGrooveInUse, kFuzzInUse, kFuzzOutUse, kWidthInUse };
// The program uniforms, counted from "Param0"; the block places them after the
// private ones (one more for a kind with an effective plank width).
enum Program : KtNat32 {
  kParam0,
  kParam1,
  kParam2,
  kParam3,
  kParam4,
  kParam5,
  kParam6,
  kParam7,
  kParam8,
  kParam9,
  kParam10,
  kReplParam0,
  kReplParam1,
  kReplParam2,
  kReplParam3,
  kReplParam4,
  kGLReplPattern,
  kCgTable,
  kGlslTable,
  kProgramCount
};

// The per-plank brightness factors the real-time programs read; all three equal.
constexpr KtNat32 kTableEntries = 1024, kCgTableWidth = 1000;

struct Triple {
  float r, g, b;
};
struct Range {
  double lower, upper;
};

// Everything in which the six kinds differ.
struct Kind {
  const char *name;
  bool own_replication;         // place 0 a copy under uid 49 with default 1
  KtNat32 replication;          // default of places 0 and 25
  KtNat32 strips;
  double offset, groove_width;
  Triple groove_colour;
  double variation;
  Range variation_hint;
  double pattern_scale;
  Triple wood_colour, ring_colour;
  double fuzz_in, fuzz_out, ring_width;
  Range fuzz_in_hint, fuzz_out_hint;
  double gnarl;
  Range gnarl_hint;
  double grain;
  Range grain_hint;
  double fuzz_grain;
  Triple grain_colour;
  double grain_scale;
  double first_length;          // place 26
  Range first_length_hint;
  double first_width;           // place 27
  Range first_width_hint;
  bool effective_width;         // a private uniform at 6: pl / strips for squares
  bool flags_at_preparation;    // flag word 0 set by the uniforms entry, not by load
};

// The 29 argument rows of a kind.
std::array<sf::Param, kArgumentCount> parameters(const Kind &k);

// The place of a program uniform in a kind's block.
constexpr KtNat32 uniform_of(const Kind &k, Program p) { return 6 + (k.effective_width ? 1 : 0) + p; }
constexpr KtNat32 kEffectiveWidth = 6;

// Shared entries.
KtStatus load(void *data, const Kind &k);
KtStatus unload(void *data, const Kind &k);
KtStatus prepare(void *data, const Kind &k);
KtStatus sample_point(void *globals, void *data);
KtStatus sample_area(void *globals, void *data);

KtStatus register_kind(const Kind &k, std::span<const sf::Param> params, const sf::Roles &roles);

// The instance's brightness table (null before its first preparation).
const KtColour *table_of(const KtShaderData *d, const Kind &k);

// The decoded program texts, for the tests.
const char *cg_text();
const char *glsl_text();
const char *cg_utility_text();
const char *glsl_utility_text();

}  // namespace cs::floor

#endif
