// The six plank floor displacements ("wrapped wood floor", "wrapped maple floor",
// "wrapped birch floor", "wrapped cherry floor", "wrapped oak floor", "wrapped pine
// floor"): the relief of the floor colour of the same name, driven as a height source
// through the inner pair of cs_inner_bump.h in texture space. The wood stands at the
// grey of "wood height", the rings at that of "ring height", grooves and grain at 0;
// the planks' variation is held at 0 so that it does not reach the heights. The kinds
// differ only in their defaults and a few hints.

#include <array>

#include "cs_inner_bump.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::inner;
namespace sf = ki::shframe;
namespace unit = cs::unit;

// Places in the instance's argument list. pass_floor reads its values by these numbers and
// floor_params lists its rows in this order, so a new argument goes into both at the same place.
// The uids written in the rows follow the order too, as 49 plus the place: strips is place 8 and
// has uid 57.
enum Arg : KtNat32 {
  // Has to stand at the place prepare() reads through kAmplitudeArg. pass_floor leaves it out
  // because prepare() sets it on the relief shader, not on the colour.
  kAmplitude,
  kReplication,
  kPatternScale,
  kScale,
  kWoodHeight,
  kRingHeight,
  kPlankLength,
  kPlankWidth,
  kStrips,
  kOffset,
  kGrooveWidth,
  kRingFuzzIn,
  kRingFuzzOut,
  kRingWidth,
  kGnarl,
  kGrain,
  kRingFuzzGrain,
  kGrainScale,
  kArgCount
};

// Translates the displacement's arguments into the floor colour's, under the colour's names. The
// Passer remembers positions by call order, so the calls stay unconditional and in one order; a
// call that does not match its record still works, but goes by name. A record holds 24 names and
// 20 are used here; beyond 24 the record would be dropped and the whole list set by name at each
// preparation.
void pass_floor(Passer &to, const _data *a) {
  to("replication type", a[kReplication]);
  to("plank length", a[kPlankLength]);
  to("plank width", a[kPlankWidth]);
  to("strips", a[kStrips]);
  to("offset", a[kOffset]);
  to("groove width", a[kGrooveWidth]);
  to("groove colour", grey(0));
  to("plank variation", real(0));
  to("pattern scale", a[kPatternScale]);
  // Needed by the relief as well: its reset reads "scale" from the colour, which is why prepare()
  // fills and resets the colour first.
  to("scale", a[kScale]);
  // A height turns into a colour of three equal components, so a wood height of 0.5 arrives as
  // (0.5, 0.5, 0.5).
  to("wood colour", grey(a[kWoodHeight].value.flt));
  to("ring colour", grey(a[kRingHeight].value.flt));
  to("ring fuzz in", a[kRingFuzzIn]);
  to("ring fuzz out", a[kRingFuzzOut]);
  to("ring width", a[kRingWidth]);
  to("gnarl", a[kGnarl]);
  to("grain", a[kGrain]);
  to("ring fuzz grain", a[kRingFuzzGrain]);
  to("grain colour", grey(0));
  to("grain scale", a[kGrainScale]);
}

struct Interval {
  double lower, upper;
};
// A kind's defaults and hints; a "replication type" of 0 takes the dictionary's.
struct FloorKind {
  // The kinds' tables fill these fields by position. Many neighbours are plain doubles, so
  // exchanging two of them still compiles and silently gives each the other's default.
  KtNat32 replication;
  double pattern_scale, wood_height, ring_height;
  KtNat32 strips;
  double offset, groove_width;
  double fuzz_in;
  Interval fuzz_in_hint;
  double fuzz_out;
  Interval fuzz_out_hint;
  double ring_width, gnarl;
  Interval gnarl_hint;
  double grain;
  Interval grain_hint;
  double fuzz_grain, grain_scale;
};

// The version given to the rows defined here. register_inner() registers the shader under the same
// version and passes no histories, so each argument has just one definition.
constexpr KtNat32 V76 = KI_VERSION_RAVD76;
constexpr KtNat32 kLayouts[] = {KI_TEXTURE_SPACE_2D_SQUARES, KI_TEXTURE_SPACE_2D_HERRINGBONE,
                                KI_TEXTURE_SPACE_2D_FLOORBOARDS, KI_TEXTURE_SPACE_2D_LADDER};
// Paired with kLayouts by index; a layout added to one goes into the other at the same place.
constexpr const char *kLayoutNames[] = {"Squares", "Herringbone", "Floorboards", "Ladder"};

// From here on this name hides the one-argument real() of cs::inner within this namespace, so
// pass_floor, which calls real(0), has to stay above it. Without a hint argument the row has a
// range but no hint.
constexpr sf::Param real(const char *name, double def, KtNat32 uid, sf::Limits range,
                         sf::Limits hint = sf::no_limits()) {
  return unit::own(name, KI_TYPE_FLOAT, sf::num(def), V76, uid, range, hint);
}
constexpr sf::Limits hint_of(Interval i) { return sf::between(i.lower, i.upper); }
// A def of 0 becomes sf::none(), not the number 0: the wood kind's 1 is stored as its default,
// while pine's 0 leaves the dictionary's in place.
constexpr sf::Param replication(KtNat32 def) {
  sf::Param p = unit::standard_copy(KI_PARAM_REPLICATION_TYPE_ID, V76, 50, def ? sf::num(def) : sf::none());
  p.choices = kLayouts;
  p.value_names = kLayoutNames;
  return p;
}

// Builds a kind's rows at compile time. Where a row has two intervals, the first is the range and
// the second the hint: offset may run from 0 to 1, with 0 to 0.5 as its hint. Scale, plank length
// and plank width are standard rows, and the amplitude's default of 0.01 is fixed here, so these
// are the same in all six kinds.
constexpr std::array<sf::Param, kArgCount> floor_params(const FloorKind &k) {
  return {real("displacement amplitude", 0.01, 49, sf::at_least(0)),
          replication(k.replication),
          real("pattern scale", k.pattern_scale, 51, sf::at_least(1e-6), sf::between(0.001, 1)),
          unit::standard(KI_PARAM_SCALE_ID),
          real("wood height", k.wood_height, 53, sf::between(0, 1)),
          real("ring height", k.ring_height, 54, sf::between(0, 1)),
          unit::standard(KI_PARAM_PLANK_LENGTH_DIM_ID),
          unit::standard(KI_PARAM_PLANK_WIDTH_DIM_ID),
          unit::own("strips", KI_TYPE_NAT32, sf::num(k.strips), V76, 57, sf::between(1, 10), sf::between(1, 4)),
          real("offset", k.offset, 58, sf::between(0, 1), sf::between(0, 0.5)),
          real("groove width", k.groove_width, 59, sf::between(0, 0.5), sf::between(0, 0.02)),
          real("ring fuzz in", k.fuzz_in, 60, sf::between(0, 1), hint_of(k.fuzz_in_hint)),
          real("ring fuzz out", k.fuzz_out, 61, sf::between(0, 1), hint_of(k.fuzz_out_hint)),
          real("ring width", k.ring_width, 62, sf::between(0, 1), sf::between(0.1, 0.6)),
          real("gnarl", k.gnarl, 63, sf::at_least(0), hint_of(k.gnarl_hint)),
          real("grain", k.grain, 64, sf::at_least(0), hint_of(k.grain_hint)),
          real("ring fuzz grain", k.fuzz_grain, 65, sf::at_least(0), sf::between(0, 0.5)),
          real("grain scale", k.grain_scale, 66, sf::at_least(1e-6))};
}

constexpr Interval kUnit{0, 1}, kFromTenth{0.1, 1}, kToTwo{0, 2};
// Works as a marker because 0 is tested in replication(); it can therefore not serve as an
// explicit default layout.
constexpr KtNat32 kDictionary = 0;
// Read against FloorKind: replication 1, pattern scale 0.01, wood at 0.5, rings at 0.25, 4 strips,
// offset 0.5, groove width 0.02, and so on to a grain scale of 0.4.
constexpr auto kWoodParams =
    floor_params({1, 0.01, 0.5, 0.25, 4, 0.5, 0.02, 0.3, kUnit, 0.1, kUnit, 0.5, 0.5, kToTwo, 0, kToTwo, 0.3, 0.4});
constexpr auto kMapleParams = floor_params({kDictionary, 0.035, 0.5, 0.25, 1, 0.2, 0.004, 0.3, kFromTenth, 0.28,
                                            kFromTenth, 0.4, 0.04, {0, 0.2}, 0.4, kUnit, 0.2, 0.1});
// The one kind whose rings stand above the wood, at 0.5 against 0.25; in the other five the two
// values are the other way round.
constexpr auto kBirchParams = floor_params({kDictionary, 0.005, 0.25, 0.5, 1, 0.2, 0.004, 0.3, kFromTenth, 0.3,
                                            kFromTenth, 0.2, 0.07, kToTwo, 0.4, kToTwo, 0.1, 0.05});
constexpr auto kCherryParams =
    floor_params({1, 0.01, 0.5, 0.25, 4, 0, 0.005, 0.35, kUnit, 0.2, kUnit, 0.4, 0.03, kToTwo, 0.4, kToTwo, 0.2, 1});
constexpr auto kOakParams = floor_params(
    {1, 0.03, 0.5, 0.25, 4, 0, 0.012, 0.15, kUnit, 0.4, {1, 1}, 0.4, 0.3, kToTwo, 0.3, kToTwo, 0.5, 0.2});
constexpr auto kPineParams = floor_params({kDictionary, 0.03, 0.5, 0.25, 1, 0.2, 0.004, 0.4, kUnit, 0.1, kUnit, 0.4,
                                           0.2, kToTwo, 0.2, kToTwo, 0.1, 0.2});

// The name is that of the colour which load() creates, and true makes load() mark the instance's
// texture as wrapped. The kinds share pass_floor, but prepare() files the remembered positions
// under the object's address, so each kind keeps its own record.
constexpr InnerBump kWood{"wrapped wood floor", true, pass_floor}, kMaple{"wrapped maple floor", true, pass_floor},
    kBirch{"wrapped birch floor", true, pass_floor}, kCherry{"wrapped cherry floor", true, pass_floor},
    kOak{"wrapped oak floor", true, pass_floor}, kPine{"wrapped pine floor", true, pass_floor};

// A KtShaderDataMethod receives the instance data but no kind, so the kind is bound as a template
// argument, giving each floor its own pair of entries.
constexpr KtShaderDataMethod ki_load_function_wrapped_wood_floor_displacement = load_inner<kWood>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_wood_floor_displacement = prepare_inner<kWood>;
constexpr KtShaderDataMethod ki_load_function_wrapped_maple_floor_displacement = load_inner<kMaple>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_maple_floor_displacement = prepare_inner<kMaple>;
constexpr KtShaderDataMethod ki_load_function_wrapped_birch_floor_displacement = load_inner<kBirch>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_birch_floor_displacement = prepare_inner<kBirch>;
constexpr KtShaderDataMethod ki_load_function_wrapped_cherry_floor_displacement = load_inner<kCherry>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_cherry_floor_displacement = prepare_inner<kCherry>;
constexpr KtShaderDataMethod ki_load_function_wrapped_oak_floor_displacement = load_inner<kOak>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_oak_floor_displacement = prepare_inner<kOak>;
constexpr KtShaderDataMethod ki_load_function_wrapped_pine_floor_displacement = load_inner<kPine>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_pine_floor_displacement = prepare_inner<kPine>;

}  // namespace

KtStatus kss_wrapped_wood_floor_displace(void) {
  // The uniforms entry comes before the load entry. Both have the same type, so the compiler would
  // not notice an exchange. The colour's name can be used again because register_inner() registers
  // it in the displacement class.
  return register_inner("wrapped wood floor", kWoodParams, ki_uniforms_function_wrapped_wood_floor_displacement,
                        ki_load_function_wrapped_wood_floor_displacement);
}
KtStatus kss_wrapped_maple_floor_displac(void) {
  return register_inner("wrapped maple floor", kMapleParams, ki_uniforms_function_wrapped_maple_floor_displacement,
                        ki_load_function_wrapped_maple_floor_displacement);
}
KtStatus kss_wrapped_birch_floor_displac(void) {
  return register_inner("wrapped birch floor", kBirchParams, ki_uniforms_function_wrapped_birch_floor_displacement,
                        ki_load_function_wrapped_birch_floor_displacement);
}
KtStatus kss_wrapped_cherry_floor_displa(void) {
  return register_inner("wrapped cherry floor", kCherryParams, ki_uniforms_function_wrapped_cherry_floor_displacement,
                        ki_load_function_wrapped_cherry_floor_displacement);
}
KtStatus kss_wrapped_oak_floor_displacem(void) {
  return register_inner("wrapped oak floor", kOakParams, ki_uniforms_function_wrapped_oak_floor_displacement,
                        ki_load_function_wrapped_oak_floor_displacement);
}
KtStatus kss_wrapped_pine_floor_displace(void) {
  return register_inner("wrapped pine floor", kPineParams, ki_uniforms_function_wrapped_pine_floor_displacement,
                        ki_load_function_wrapped_pine_floor_displacement);
}
