// The "granite" colour: its registration, the bounds of its arguments, what its
// uniforms entry hands the pattern, the repeatability of a seed, the four mineral
// colours alone, and an instance whose pattern cannot become a granite.

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cs_units.h"
#include "db_internal.h"
#include "ki_shclas.hpp"
#include "ki_shslte.hpp"

namespace {

constexpr KtStatus kRefused = KI_COND_BAD_ARG;

using cstest::data_of;
// The pattern is in uniform 0, the only uniform this colour has. It is there after creation, but
// becomes a granite only with a reset.
_KtPattern *pattern_of(KtShader *s) { return static_cast<_KtPattern *>(data_of(s)->uniforms[0].value.ptr); }

class Granite : public cstest::Units {
 protected:
  // Hides the base class's make(), so the base version has to be named in full inside.
  KtShader *make() { return Units::make("granite"); }
  // Point samples along a line.
  std::vector<KtColour> samples(KtShader *s) {
    // Runs the point entry at 300 positions from (0, 0.7, 0.3) to about (3.89, -0.80, 0.3) and
    // collects Co. It changes g->P and g->Co, and the instance must have been reset before.
    std::vector<KtColour> out;
    for (int i = 0; i < 300; ++i) {
      *g->P = KtPoint{0.013f * i, 0.7f - 0.005f * i, 0.3f};
      KiShaderExecuteEntry(s, KI_SHADER_ENTRY_PREVIEW, nullptr);
      out.push_back(g->Co);
    }
    return out;
  }
};

// Sizes are compared first, so memcmp never reads past the shorter vector. The bytes must agree
// exactly, as the same seed has to give the same floats.
bool same(const std::vector<KtColour> &a, const std::vector<KtColour> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(KtColour)) == 0;
}
// Signed, so that the refused value -1 can be offered at all.
_data seed(KtInt32 v) { return ki::data_int32(v); }
_data enumeration(KtNat32 v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

TEST_F(Granite, RegistersAColourWithoutProgram) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "granite");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cstest::capabilities_of(p), (std::vector<KtNat32>{0}));
  EXPECT_EQ(KsShaderPrototypeGetLatestVersion(p), KI_VERSION_RAVD60);
  KtCollection *u = cstest::collection(p, "KSD:uniforms");
  ASSERT_EQ(cstest::count(u), 1u);
  const auto *slot = static_cast<KtParamDef *>(cstest::element(u, 0));
  EXPECT_STREQ(slot->header.name, "Unnamed");
  EXPECT_EQ(slot->flags, KI_PARAM_TYPE_UNIFORM);
  KtShader *s = make();
  EXPECT_EQ(kitest::native_entries(s), (std::vector<KtNat32>{2, 3, 4, 5, 6}));
  EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{0, 0, 4, 0x23, 0, 0, 0, 0, 0}));
  EXPECT_EQ(KiShaderReset(s), 0u);
  // The reset raises the fifth word from 0 to 1 and leaves the others alone.
  EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{0, 0, 4, 0x23, 1, 0, 0, 0, 0}));
  const char *text = nullptr;
  KsShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &text);
  // A colour without a program has no source text, and the pointer stays null.
  EXPECT_EQ(text, nullptr);
  const std::vector<std::string> current = {"scale", "type", "mineral 1 colour", "mineral 2 colour",
                                            "mineral 3 colour", "mineral 4 colour", "fragment softness",
                                            "fragment detail", "fragment size", "colour variation",
                                            "cracks", "colour noise", "colour noise scale", "random seed"};
  EXPECT_EQ(kitest::argument_names(s), current);
  KtCollection *first = nullptr;
  // The oldest list has as many arguments as the current one, but other definitions for the seed
  // and the scale, which stand at its end.
  ASSERT_EQ(ks_db_proto_find_version_arg_list(p, KI_VERSION_RAVD56, &first), 0u);
  ASSERT_EQ(cstest::count(first), 14u);
  EXPECT_EQ(static_cast<KtParamDef *>(cstest::element(first, 12))->header.id, 64u) << "the unbounded seed";
  EXPECT_EQ(static_cast<KtParamDef *>(cstest::element(first, 13))->header.id, 50u) << "the own scale";
}

TEST(GraniteDescriptor, AnAllocationFailureRegistersNothing) {
  cstest::Library lib(false);
  // Registered before any failure is injected, so that the failures strike the granite's own
  // registration.
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  cstest::expect_allocation_failures_register_nothing(lib, kss_granite_colour, KI_SHADER_CLASS_COLOUR, "granite");
}

TEST_F(Granite, RangesBoundTypeAndSeed) {
  KtShader *s = make();
  for (KtNat32 type = 0; type <= 4; ++type) {
    const _data v = enumeration(type);
    EXPECT_EQ(KiShaderSetArg(s, "type", &v), 0u) << type;
  }
  // One step outside the types 0 to 4, one below the lowest seed, and a large seed that must pass.
  const _data five = enumeration(5), below = seed(-1), big = seed(1000000);
  EXPECT_EQ(KiShaderSetArg(s, "type", &five), kRefused);
  EXPECT_EQ(KiShaderSetArg(s, "random seed", &below), kRefused);
  EXPECT_EQ(KiShaderSetArg(s, "random seed", &big), 0u);
}

// The pattern's handlers are plain function pointers and cannot carry state, so the record of
// calls and the saved originals are globals.
std::vector<KtNat32> g_calls;
KtStatus (*g_set_arg)(void *, KtNat32, const _data *) = nullptr;
KtStatus (*g_reset)(void *) = nullptr;
// Notes the index and passes the call on, so that the pattern still receives the value and can be
// asked for it afterwards.
KtStatus recording_set_arg(void *data, KtNat32 index, const _data *value) {
  g_calls.push_back(index);
  return g_set_arg(data, index, value);
}
// Lies outside the argument indices 18 to 31, so a reset cannot be mistaken for an argument in the
// record.
constexpr KtNat32 kResetMark = 1000;
KtStatus recording_reset(void *data) {
  g_calls.push_back(kResetMark);
  return g_reset(data);
}

TEST_F(Granite, ThePatternGetsEveryArgumentThenAReset) {
  KtShader *s = make();
  // The first reset turns the pattern into a granite. The handlers must be swapped after it, so
  // that those saved below are the granite's.
  ASSERT_EQ(KiShaderReset(s), 0u);
  _KtPattern *p = pattern_of(s);
  ASSERT_EQ(p->kind, KI_PATTERN_GRANITE);
  g_set_arg = p->set_arg;
  g_reset = p->reset;
  p->set_arg = recording_set_arg;
  p->reset = recording_reset;
  g_calls.clear();
  const _data cracks = ki::data_float(0.5f);
  ASSERT_EQ(KiShaderSetArg(s, "cracks", &cracks), 0u);
  EXPECT_EQ(KiShaderReset(s), 0u);
  std::vector<KtNat32> expected;
  // Only "cracks" was changed, yet all 14 arguments are handed over again, in order and before the
  // reset that makes use of them.
  for (KtNat32 i = 18; i <= 31; ++i) expected.push_back(i);
  expected.push_back(kResetMark);
  EXPECT_EQ(g_calls, expected);
  _data held = ki::data_none();
  // "cracks" is the eleventh argument, index 10 counted from 0, and the pattern's indices start at
  // 18, hence 28.
  ASSERT_EQ(KiPatternGetArg(p, 28, &held), 0u);
  EXPECT_EQ(held.value.flt, 0.5f);
  // Puts the granite's own handlers back before TearDown destroys the instance.
  p->set_arg = g_set_arg;
  p->reset = g_reset;
}

TEST_F(Granite, ASeedChangedAndBackRestoresTheSamples) {
  KtShader *s = make();
  ASSERT_EQ(KiShaderReset(s), 0u);
  const std::vector<KtColour> first = samples(s);
  // 29 is the default seed: `first` was sampled without setting one, and going back to 29 must
  // give the same samples.
  const _data other = seed(4), back = seed(29);
  ASSERT_EQ(KiShaderSetArg(s, "random seed", &other), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Shows that the seed has an effect; otherwise the equality after it would prove nothing.
  EXPECT_FALSE(same(samples(s), first));
  ASSERT_EQ(KiShaderSetArg(s, "random seed", &back), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_TRUE(same(samples(s), first));
  // Another instance with the defaults paints the same granite.
  KtShader *twin = make();
  ASSERT_EQ(KiShaderReset(twin), 0u);
  EXPECT_TRUE(same(samples(twin), first));
}

TEST_F(Granite, WithoutVariationCracksOrNoiseOnlyTheMineralsShow) {
  KtShader *s = make();
  for (const char *name : {"colour variation", "cracks", "colour noise"}) {
    const _data zero = ki::data_float(0);
    ASSERT_EQ(KiShaderSetArg(s, name, &zero), 0u) << name;
  }
  _data bright = ki::data_none();
  bright.type = KI_TYPE_COLOUR;
  // Red lies above 1 on purpose. It is accepted, and the samples show it limited to 1.0, the first
  // entry of the set below.
  bright.value.colour = KtColour{1.5f, 0.2f, 0.3f};
  ASSERT_EQ(KiShaderSetArg(s, "mineral 1 colour", &bright), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The altered first mineral and the defaults of the other three. The lookup compares floats
  // exactly, so any blend between minerals or leftover noise fails.
  const std::set<std::tuple<float, float, float>> minerals = {
      {1.0f, 0.2f, 0.3f}, {0.38f, 0.31f, 0.29f}, {0.06f, 0.07f, 0.07f}, {0.67f, 0.62f, 0.54f}};
  std::set<std::tuple<float, float, float>> seen;
  for (const KtColour &c : samples(s)) {
    const auto t = std::make_tuple(c.r, c.g, c.b);
    EXPECT_TRUE(minerals.count(t)) << c.r << " " << c.g << " " << c.b;
    seen.insert(t);
  }
  // A single colour over the whole line would satisfy the loop, so at least two minerals must turn
  // up.
  EXPECT_GE(seen.size(), 2u);
}

// The kind change finds no memory: the pattern is left without a granite, and the
// entries leave Co. (An injected failure does not mark the system status word as a
// real exhaustion does, so the reset's own status is not looked at here.)
TEST_F(Granite, NoMemoryForTheGraniteLeavesCoUntouched) {
  KtShader *s = nullptr;
  for (std::uint64_t n = 1; n < 50 && !s; ++n) {
    // A fresh instance for each n, since one whose reset succeeded is a granite already and would
    // not go through the kind change again.
    KtShader *fresh = make();
    ki::fault::arm(ki::fault::Site::allocate, n);
    KiShaderReset(fresh);
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    // Wanted is a pattern that exists but has no data. The injected count tells a failed
    // allocation from an n beyond the last one, where nothing failed.
    if (injected && pattern_of(fresh) && !pattern_of(fresh)->data) s = fresh;
  }
  ASSERT_NE(s, nullptr) << "no allocation of the kind change failed";
  // The pattern stays unusable: a further reset of it, now with memory available, still answers
  // failure.
  EXPECT_EQ(KiPatternReset(pattern_of(s)), KI_STATUS_FAIL);
  cstest::expect_entries_leave_co(s, g);
}

}  // namespace
