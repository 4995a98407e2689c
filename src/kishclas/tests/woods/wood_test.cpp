// The six solid wood colours: what their descriptors register (uniforms, flag words,
// entries, program texts, the argument list and its versions), how a failed
// registration is reported, what the uniforms entry makes of bad arguments and
// hands to its pattern, and that the shading entries write what the pattern writes.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cs_units.h"
#include "woods/cs_wood.h"
#include "db_internal.h"
#include "ki_glsl_check.h"
#include "ki_shclas.hpp"
#include "ki_shslte.hpp"

namespace {

// Registers the six colours, sets arguments on instances, resets them, and reads back the private
// uniforms, argument lists and shaded colours that result. Tests on the Wood fixture usually go
// through store(), then prepare(), then uniform(), in that order, because the reset fills the
// values they read. The WoodDescriptor tests build a bare library of their own instead, since they
// need to watch a registration fail. The pattern tests reach the live pattern object through a
// uniform, either to hook its set_arg by way of the globals g_set and g_set_arg, or to sample it
// beside the shading entries.
constexpr const char *kKinds[] = {"birch", "cherry", "maple", "oak", "pine", "wood"};
constexpr KtNat32 kV56 = KI_VERSION_RAVD56, kV60 = KI_VERSION_RAVD60, kV71 = KI_VERSION_RAVD71,
                  kV72 = KI_VERSION_RAVD72;
// What a refused KiShaderSetArg returns, compared as a whole status; the messages raised by a
// reset carry KI_STATUS_BAD_ARG instead.
constexpr KtStatus kRefused = KI_COND_BAD_ARG;
// prepare() keeps the messages of this module and drops the rest, so reports from elsewhere do not
// disturb the expected lists.
constexpr KtNat32 kArgumentModule = 5;

using cstest::data_of;

_data number(KtFloat v) { return ki::data_float(v); }
// Vectors, points and colours are all filled through the same three floats, so the type tag alone
// tells them apart. Starting from data_none() means no member is left unset.
_data triple(KtType type, KtFloat a, KtFloat b, KtFloat c) {
  _data d = ki::data_none();
  d.type = type;
  d.value.floats[0] = a;
  d.value.floats[1] = b;
  d.value.floats[2] = c;
  return d;
}

class Wood : public cstest::Units {
 protected:
  // Sets arguments with values outside their ranges stored (warning level 4).
  void store(KtShader *s, const char *name, const _data &v) {
    // The level is lowered just for the one call and then put back to 15, so that later calls in
    // the same test are not affected.
    _data level = ki::data_bits(4);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &level), 0u);
    // Only the failure bits are tested, so a status that is nonzero without being a failure is
    // accepted here.
    EXPECT_EQ(KiShaderSetArg(s, name, &v) & KI_STATUS_FAIL, 0u) << name;
    level = ki::data_bits(15);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &level), 0u);
  }
  // The messages of module 5 a reset raised, in order.
  std::vector<KtNat32> prepare(KtShader *s) {
    // Messages left by earlier calls are dropped first, so the result holds what this one reset
    // raised.
    lib.capture->clear();
    // A reset is expected to succeed even with bad arguments: it reports them and puts usable
    // values in their place.
    EXPECT_EQ(KiShaderReset(s), 0u);
    std::vector<KtNat32> messages;
    for (const auto &d : lib.capture->all())
      if (d.module == kArgumentModule) {
        EXPECT_EQ(d.status, KI_STATUS_BAD_ARG);
        // The messages carry no arguments, so their numbers and their order are all a test has to
        // go by.
        EXPECT_TRUE(d.args.empty());
        messages.push_back(d.number);
      }
    return messages;
  }
};

// Returns a reference into the instance's own data, so it shows the value of the latest reset. The
// index is one of the cs::wood positions.
const _data &uniform(KtShader *s, KtNat32 u) { return data_of(s)->uniforms[u]; }
KtFloat private_float(KtShader *s, KtNat32 u) { return uniform(s, u).value.flt; }

/* ---- the descriptor ---- */

TEST_F(Wood, EveryKindRegistersTheSameShape) {
  static const char *const kProgramNames[] = {"Param0", "Param1", "Param2", "Param3",
                                               "Param4", "Param5", "Param6", "Param7"};
  for (const char *kind : kKinds) {
    SCOPED_TRACE(kind);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, kind);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cstest::capabilities_of(p), (std::vector<KtNat32>{0}));
    KtCollection *u = cstest::collection(p, "KSD:uniforms");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(reinterpret_cast<KtNamedCollectable *>(u)->name, (std::string(kind) + "_uniforms").c_str());
    ASSERT_EQ(cstest::count(u), 18u);
    for (KtNat32 i = 0; i < 18; ++i) {
      const auto *d = static_cast<KtParamDef *>(cstest::element(u, i));
      // Uniforms from kParam0 on are the named program values, those before it are unnamed. With
      // 18 uniforms and eight names, the lookup below stays inside the table only while kParam0 is
      // at least 10: the last index is then 17 - 10 = 7.
      const bool program = i >= cs::wood::kParam0;
      EXPECT_STREQ(d->header.name, program ? kProgramNames[i - cs::wood::kParam0] : "Unnamed") << i;
      // The program values keep the 0x100 bit of the unnamed ones and add 0x200 and 0x400.
      EXPECT_EQ(d->flags, program ? 0x700u : 0x100u) << i;
      EXPECT_EQ(d->header.id, i);
      EXPECT_EQ(d->header.version, 0u);
    }
    KtShader *s = make(kind);
    EXPECT_EQ(kitest::native_entries(s), (std::vector<KtNat32>{2, 3, 4, 5, 6}));
    EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{2, 0, 4, 0x23, 0, 0, 0, 0, 0}));
    EXPECT_EQ(KiShaderReset(s), 0u);
    // The reset changes just the fifth word, from 0 to 1; all the others must stay as they were on
    // the fresh instance.
    EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{2, 0, 4, 0x23, 1, 0, 0, 0, 0}));
  }
}

// The colour "wood" and the displacement "wood" are different prototypes.
TEST_F(Wood, TheColourIsFoundByClassAndName) {
  KtShader *colour = make("wood");
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->prototype, KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "wood"));
  EXPECT_NE(colour->prototype, KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "wood"));
}

TEST_F(Wood, TheProgramTextsDecodeOnceAndNameTheirLibraries) {
  KtShader *s = make("oak");
  KtShaderProto *p = s->prototype;
  struct Row {
    KtNat32 kind;
    const char *plain;
  } rows[] = {{KI_SHADER_CODE_CG_SHADER, cs::wood::cg_text()}, {KI_SHADER_CODE_OPENGL2_SHADER, cs::wood::glsl_text()}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.kind);
    _data record = ki::data_none();
    // The type-specific entry holds a pointer to the library record itself, so the checks below
    // see the record change in place.
    ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, r.kind, &record), 0u);
    auto *lib_record = static_cast<KtShaderLibrary *>(record.value.ptr);
    ASSERT_NE(lib_record, nullptr);
    // Must be looked at before the first KsShaderGetSource: until then the record is marked as hex
    // and has no decoded text.
    EXPECT_EQ(lib_record->flags, KI_SHADER_LIBRARY_HEX_ENCODED);
    EXPECT_EQ(lib_record->text, nullptr);
    const char *first = nullptr, *second = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, r.kind, &first), 0u);
    ASSERT_EQ(KsShaderGetSource(s, r.kind, &second), 0u);
    ASSERT_NE(first, nullptr);
    // Compares addresses, not characters: the second request has to return the text already
    // decoded rather than decode it again.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, r.plain);
    // Decoding replaces the hex flag with the one for owned texts, which is what keeps a later
    // request from decoding plain text as hex.
    EXPECT_EQ(lib_record->flags, KI_SHADER_LIBRARY_OWNS_TEXTS);
    char **names = nullptr;
    ASSERT_EQ(KsShaderGetRealTimeLibUse(s, r.kind, &names), 0u);
    ASSERT_NE(names, nullptr);
    // The list ends with a null pointer, and its order is checked too: the wood library comes
    // before the noise library.
    EXPECT_STREQ(names[0], "KSD wood");
    EXPECT_STREQ(names[1], "KSD noise");
    EXPECT_EQ(names[2], nullptr);
  }
  const std::string cg = cs::wood::cg_text();
  // rfind with position 0 can match only at the very start, so this tests the prefix of the text.
  EXPECT_EQ(cg.rfind("\n   float2 Result;\n", 0), 0u) << cg;
  EXPECT_NE(cg.find("lerp(Param5, Param6, Result.x)"), std::string::npos);
}

// The stored texts are upper-case hex; a lower-case copy decodes to the same text.
TEST_F(Wood, LowerCaseHexDecodesAlike) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "pine");
  _data text = ki::data_none();
  ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_CG_SHADER, &text), 0u);
  auto *hex = static_cast<char *>(text.value.ptr);
  ASSERT_NE(hex, nullptr);
  std::string lower = hex;
  // Makes sure the stored text has letters to lower; with digits alone the test would pass without
  // trying anything.
  EXPECT_NE(lower.find_first_of("ABCDEF"), std::string::npos);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The vector gives a writable, terminated buffer that lives to the end of the test, past the
  // decoding that may still read it.
  std::vector<char> copy(lower.begin(), lower.end());
  copy.push_back('\0');
  _data lowered = ki::data_ptr(copy.data());
  // The text is replaced before the instance is made and before its source is first asked for,
  // because a decoded text is kept from then on.
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_CG_SHADER, &lowered), 0u);
  KtShader *s = make("pine");
  const char *decoded = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &decoded), 0u);
  EXPECT_STREQ(decoded, cs::wood::cg_text());
}

TEST_F(Wood, TheGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make("birch");
  const char *glsl = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  // The program text is a fragment, so the names it uses are declared here. The body given to
  // ksd_wood is no wood pattern; it has to match the call's signature and write both outputs.
  const std::string declarations =
      "uniform vec4 Param0, Param1;\nuniform vec3 Param2, Param3, Param4, Param5, Param6, Param7;\n"
      "varying vec3 P;\n"
      "void ksd_wood(vec3 p, vec4 a, vec4 b, vec3 c, vec3 d, vec3 e, out float ring, out float grain) {\n"
      "  ring = fract(length(p - d) * a.w); grain = b.x * e.x;\n}\n";
  EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 Co = vec3(0.0);\n", glsl, "gl_FragColor = vec4(Co, 1.0);\n"), "");
}

/* ---- a failed registration ---- */

TEST(WoodDescriptor, AFailureBeforeThePrototypeNamesNoShaderAndTheNextRegisters) {
  cstest::Library lib(false);
  // The dictionary is registered before the fault is armed, so that the allocation that fails
  // belongs to the birch descriptor.
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  lib.capture->clear();
  // Makes the first allocation from here on fail. It is disarmed right after the call, before the
  // results are looked at.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  const KtStatus s = kss_birch_colour();
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
  const auto commits = lib.capture->numbered(1251);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].module, 155u);
  // There is no prototype yet to take a class and name from, so the report has question marks in
  // both places.
  EXPECT_EQ(commits[0].strings, (std::vector<std::string>{"???", "???"}));
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "birch"), nullptr);
  // A different kind then registers normally, so the failed attempt left nothing behind that
  // blocks the next one.
  EXPECT_EQ(kss_cherry_colour(), 0u);
  EXPECT_NE(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "cherry"), nullptr);
}

// Every allocation of a kind's registration, constraints and the real-time records
// included, stops it whole; the dictionary's own definitions that the lists held
// survive every failure.
TEST(WoodDescriptor, AnAllocationFailureRegistersNothingAndLeavesTheDictionary) {
  cstest::Library lib(false);
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  // Birch and maple use the dictionary's own "ring fuzz in" and wood its "pattern scale", as later
  // tests show, so a clean-up that freed a shared definition would be caught by the loop at the
  // end.
  for (auto descriptor : {kss_birch_colour, kss_maple_colour, kss_wood_colour}) {
    const char *name = descriptor == kss_birch_colour ? "birch" : descriptor == kss_maple_colour ? "maple" : "wood";
    SCOPED_TRACE(name);
    cstest::expect_allocation_failures_register_nothing(lib, descriptor, KI_SHADER_CLASS_COLOUR, name);
  }
  for (KtNat32 uid : {KI_PARAM_RING_FUZZ_IN_ID, KI_PARAM_TRUNK_DIRECTION_ID, KI_PARAM_PATTERN_SCALE_ID}) {
    KtParamDef *d = nullptr;
    KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), uid, &d);
    ASSERT_NE(d, nullptr) << uid;
    // Reads the uid back through the definition, which takes more than the dictionary still having
    // an entry for it.
    EXPECT_EQ(cstest::enquire(d, KI_PARAM_QUERY_UID), uid);
  }
}

/* ---- arguments ---- */

TEST_F(Wood, RangesRefuseWhatTheyBound) {
  KtShader *s = make("birch");
  // A NaN compares false against both bounds, so a range check that only asks whether a value is
  // below or above them would let it through. The last row requires a refusal even though the
  // other two components are in range.
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN();
  // taken tells whether the set returns 0 or kRefused. The rows show gnarl going as high as 1e19
  // but not below zero, and a grain scale of exactly 0 being out of range.
  struct Row {
    const char *name;
    _data value;
    bool taken;
  } rows[] = {
      {"trunk direction", triple(KI_TYPE_VECTOR, 1e30f, -1e30f, 1e30f), true},
      {"trunk centre", triple(KI_TYPE_POINT, 1e30f, -1e30f, 1e30f), true},
      {"ring fuzz in", number(1.5f), false},
      {"ring fuzz in", number(0.05f), true},
      {"gnarl", number(1e19f), true},
      {"gnarl", number(-0.01f), false},
      {"grain scale", number(0), false},
      {"wood colour", triple(KI_TYPE_COLOUR, 0.5f, nan, 0.5f), false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(KiShaderSetArg(s, r.name, &r.value), r.taken ? 0u : kRefused);
  }
}

// The own "trunk centre" of the first version bounds nothing either.
TEST_F(Wood, EveryTrunkCentreAcceptsAnyValue) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "oak");
  KtCollection *list = cstest::collection(p, "KSD:parameters");
  const _data far = triple(KI_TYPE_POINT, 1e30f, -1e30f, 1e30f);
  // Positions in the complete list, which holds several definitions under this name. The name
  // assertion catches a list whose order has changed before the wrong range is tested.
  for (KtNat32 place : {1u, 14u, 17u}) {
    const auto *d = static_cast<KtParamDef *>(cstest::element(list, place));
    ASSERT_STREQ(d->header.name, "trunk centre");
    // Starts as false, so a check that returns 0 without writing an answer still fails the test.
    KtBoolean in_range = 0;
    EXPECT_EQ(KiParamConstraintCheckValue(d->range, &far, &in_range), 0u) << place;
    EXPECT_TRUE(in_range) << place;
  }
}

struct Expected {
  KtNat32 uid, version, flags;
};
// Gives the argument names one version shows, in list order. Predefined arguments are left out,
// which is why "shader private data" is absent here although named() finds it in every version.
std::vector<std::string> names_at(KtShaderProto *p, KtNat32 version) {
  KtCollection *c = nullptr;
  EXPECT_EQ(ks_db_proto_find_version_arg_list(p, version, &c), 0u) << std::hex << version;
  std::vector<std::string> out;
  for (KtNat32 i = 0, n = cstest::count(c); i < n; ++i) {
    const auto *d = static_cast<KtParamDef *>(cstest::element(c, i));
    if (!(d->flags & KI_PARAM_TYPE_PREDEF)) out.push_back(d->header.name);
  }
  return out;
}
// Searches the list of one version, predefined arguments included, and returns null when the name
// is not there; the tests use that to prove an argument was dropped.
const KtParamDef *named(KtShaderProto *p, KtNat32 version, const char *name) {
  KtCollection *c = nullptr;
  ks_db_proto_find_version_arg_list(p, version, &c);
  for (KtNat32 i = 0, n = cstest::count(c); i < n; ++i) {
    const auto *d = static_cast<KtParamDef *>(cstest::element(c, i));
    if (std::strcmp(d->header.name, name) == 0) return d;
  }
  return nullptr;
}

TEST_F(Wood, FourVersionsWithTheCurrentNamingThirteenArguments) {
  const std::vector<std::string> current = {"trunk direction", "trunk centre", "scale", "wood colour",
                                            "ring colour", "ring fuzz in", "ring fuzz out", "ring width",
                                            "gnarl", "grain", "ring fuzz grain", "grain colour", "grain scale"};
  std::vector<std::string> first = current;
  // The third argument is the only name that differs in the first version: it was "pattern scale"
  // where the current list has "scale".
  first[2] = "pattern scale";
  for (const char *kind : kKinds) {
    SCOPED_TRACE(kind);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, kind);
    EXPECT_EQ(KsShaderPrototypeGetLatestVersion(p), kV72);
    EXPECT_EQ(kitest::argument_names(make(kind)), current);
    EXPECT_EQ(names_at(p, kV72), current);
    EXPECT_EQ(names_at(p, kV56), first);
    for (KtNat32 v : {kV56, kV60, kV71, kV72})
      EXPECT_EQ(named(p, v, "shader private data") != nullptr, true) << std::hex << v;
    const KtParamDef *centre = named(p, kV72, "trunk centre");
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->header.id, KI_PARAM_TRUNK_CENTRE_DIM_ID);
    EXPECT_EQ(centre->flags, 145u);
    EXPECT_EQ(centre->header.version, kV72);
    const bool wood = std::strcmp(kind, "wood") == 0, maple = std::strcmp(kind, "maple") == 0;
    const KtParamDef *pattern_scale = named(p, kV60, "pattern scale");
    ASSERT_NE(pattern_scale, nullptr);
    // Only "wood" uses the dictionary's definition. The other kinds have a local one, whose id is
    // 62 for maple and 63 for the rest.
    EXPECT_EQ(pattern_scale->header.id, wood ? KI_PARAM_PATTERN_SCALE_ID : maple ? 62u : 63u);
    // Version 71 is where the change shows: "pattern scale" is still in version 60, and from here
    // "scale" under id 51 takes its place.
    EXPECT_EQ(named(p, kV71, "pattern scale"), nullptr);
    EXPECT_EQ(named(p, kV71, "scale")->header.id, 51u);
  }
  const KtParamDef *dictionary = named(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "wood"), kV60,
                                       "pattern scale");
  EXPECT_EQ(dictionary->default_value->value.flt, 0.01f);
  EXPECT_EQ(dictionary->flags, KI_PARAM_TYPE_STANDARD);
}

TEST_F(Wood, BirchRingsAreNarrowerInTheFirstVersion) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "birch");
  EXPECT_EQ(named(p, kV56, "ring width")->default_value->value.flt, 0.2f);
  // The 0.4 is also what a fresh birch is reset with, as the program values test shows, while a
  // bad ring width is replaced by 0.2.
  for (KtNat32 v : {kV60, kV71, kV72}) EXPECT_EQ(named(p, v, "ring width")->default_value->value.flt, 0.4f);
}

TEST_F(Wood, KindsKeepingTheStandardDefaultShareTheDictionaryDefinition) {
  KtParamDef *standard = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), KI_PARAM_RING_FUZZ_IN_ID, &standard);
  ASSERT_NE(standard, nullptr);
  const KtParamDef *birch = named(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "birch"), kV72, "ring fuzz in");
  const KtParamDef *maple = named(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "maple"), kV72, "ring fuzz in");
  // Compares pointers: these kinds must hold the dictionary's definition itself, not an equal
  // copy.
  EXPECT_EQ(birch, standard);
  EXPECT_EQ(maple, standard);
  // A kind of its own default takes a copy under its own uid, with the standard's range.
  const KtParamDef *cherry = named(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "cherry"), kV72, "ring fuzz in");
  ASSERT_NE(cherry, nullptr);
  EXPECT_EQ(cherry->header.id, 54u);
  EXPECT_EQ(cherry->flags, KI_PARAM_TYPE_LOCAL);
  // The copy has an id of its own but still records which standard argument it came from.
  EXPECT_EQ(cherry->standard_uid, KI_PARAM_RING_FUZZ_IN_ID);
  EXPECT_EQ(cherry->default_value->value.flt, 0.35f);
  EXPECT_EQ(cherry->range, standard->range);
}

/* ---- preparation ---- */

TEST_F(Wood, TheTrunkDirectionIsMadeUnitOrReplaced) {
  // The row {0, 0, 2} is divided by its length 2 and gives {0, 0, 1} without a message. The last
  // row has length 0.0005, which counts as too short. Dividing it would also give {1, 0, 0}, so
  // only message 1042 shows that it was replaced.
  struct Row {
    KtVector in;
    std::vector<KtNat32> messages;
    KtVector out;
  } rows[] = {
      {{0, 0, 0}, {1042}, {1, 0, 0}},
      {{0, 0, 2}, {}, {0, 0, 1}},
      {{0.0005f, 0, 0}, {1042}, {1, 0, 0}},
  };
  for (const Row &r : rows) {
    KtShader *s = make("oak");
    store(s, "trunk direction", triple(KI_TYPE_VECTOR, r.in.x, r.in.y, r.in.z));
    EXPECT_EQ(prepare(s), r.messages);
    const KtVector v = uniform(s, cs::wood::kParam2).value.vector;
    EXPECT_EQ(v.x, r.out.x);
    EXPECT_EQ(v.y, r.out.y);
    EXPECT_EQ(v.z, r.out.z);
    // The unit vector is kept twice, as a program value and as a private value, and both must
    // receive the corrected direction.
    const KtVector u = uniform(s, cs::wood::kUnitDirection).value.vector;
    EXPECT_EQ(u.x, r.out.x);
    EXPECT_EQ(u.z, r.out.z);
  }
}

// A direction whose length is not a number is not a short one: it is divided by that
// length like any other, with no report, and the pattern gets what comes out.
TEST_F(Wood, ATrunkDirectionOfNoLengthIsDividedThroughUnreported) {
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN();
  // One NaN component is enough to make the length NaN, and dividing by it spoils the other two as
  // well, since 0 / NaN is NaN. Trying it in x and in z shows the result does not depend on which
  // component is bad.
  for (const KtVector in : {KtVector{nan, 0, 0}, KtVector{0, 0, nan}}) {
    KtShader *s = make("oak");
    store(s, "trunk direction", triple(KI_TYPE_VECTOR, in.x, in.y, in.z));
    EXPECT_EQ(prepare(s), std::vector<KtNat32>{});
    const KtVector u = uniform(s, cs::wood::kUnitDirection).value.vector;
    EXPECT_TRUE(std::isnan(u.x) && std::isnan(u.y) && std::isnan(u.z));
    // Both entries still shade a point (nothing but the colour is spoilt).
    *g->P = KtPoint{0.3f, 0.2f, 0.1f};
    for (KtNat32 e : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      _data entry = ki::data_none();
      ASSERT_EQ(KiShaderGetEntry(s, e, &entry), 0u);
      EXPECT_EQ(reinterpret_cast<KtShaderExecuteFunc>(entry.value.func)(s->prototype, g, data_of(s)), 0u);
    }
  }
}

TEST_F(Wood, BadRingPartsAreReplacedInStepOrder) {
  // The rows fit a limit of 1 on the sum of the three parts. In the first, each part is in range
  // but 0.6 + 0.6 + 0.5 = 1.7, so a single message resets them all. In the second, fuzz in 1.5 is
  // bad by itself and becomes 0.3; then 0.3 + 0.3 + 0.9 = 1.5 is still too much and raises 1036
  // again. Birch's defaults, 0.3 + 0.3 + 0.4, just fit.
  struct Row {
    KtFloat in, out, width;
    std::vector<KtNat32> messages;
    KtFloat fuzz_in, fuzz_out, ring_width;
  } rows[] = {
      {0.6f, 0.6f, 0.5f, {1036}, 0.3f, 0.3f, 0.2f},
      {1.5f, 0.3f, 0.9f, {1036, 1036}, 0.3f, 0.3f, 0.2f},
      {0.3f, 0.3f, 1.5f, {1040}, 0.3f, 0.3f, 0.2f},
      {0.3f, 2.0f, 0.2f, {1036}, 0.3f, 0.3f, 0.2f},
  };
  for (const Row &r : rows) {
    KtShader *s = make("birch");
    store(s, "ring fuzz in", number(r.in));
    store(s, "ring fuzz out", number(r.out));
    store(s, "ring width", number(r.width));
    EXPECT_EQ(prepare(s), r.messages) << r.in << " " << r.out << " " << r.width;
    EXPECT_EQ(private_float(s, cs::wood::kFuzzIn), r.fuzz_in);
    EXPECT_EQ(private_float(s, cs::wood::kFuzzOut), r.fuzz_out);
    EXPECT_EQ(private_float(s, cs::wood::kWidth), r.ring_width);
  }
}

TEST_F(Wood, AGrainScaleAtTheMinimumPassesOnlyBirchAndWood) {
  // The value lies exactly on the minimum, so the test tells a check that admits the bound from
  // one that does not. Where it is refused, used is the kind's own replacement value; otherwise it
  // is the stored value unchanged.
  struct Row {
    const char *kind;
    bool refused;
    KtFloat used;
  } rows[] = {{"birch", false, 0.000001f}, {"wood", false, 0.000001f}, {"cherry", true, 1.0f},
              {"maple", true, 0.1f},       {"oak", true, 0.2f},        {"pine", true, 0.2f}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.kind);
    KtShader *s = make(r.kind);
    store(s, "grain scale", number(0.000001f));
    EXPECT_EQ(prepare(s), r.refused ? std::vector<KtNat32>{1038} : std::vector<KtNat32>{});
    EXPECT_EQ(private_float(s, cs::wood::kGrainScaleValue), r.used);
  }
}

TEST_F(Wood, EveryBadArgumentIsReportedAndReplaced) {
  KtShader *s = make("wood");
  store(s, "scale", number(0));
  store(s, "gnarl", number(-1));
  store(s, "grain", number(-1));
  store(s, "ring fuzz grain", number(-1));
  store(s, "grain scale", number(0));
  // The messages follow the steps of the reset, not the order of the calls above: 1038, the number
  // for grain scale, comes third although that argument was stored last. 1039 appears twice
  // because two of the arguments share it.
  EXPECT_EQ(prepare(s), (std::vector<KtNat32>{1043, 1037, 1038, 1039, 1039}));
  EXPECT_EQ(private_float(s, cs::wood::kScaleValue), 0.01f);
  EXPECT_EQ(private_float(s, cs::wood::kGnarlValue), 0.5f);
  EXPECT_EQ(private_float(s, cs::wood::kGrainScaleValue), 0.4f);
  EXPECT_EQ(private_float(s, cs::wood::kGrainValue), 0.0f);
  EXPECT_EQ(private_float(s, cs::wood::kFuzzGrain), 0.3f);
}

TEST_F(Wood, TheProgramValuesComeFromTheResetPattern) {
  KtShader *s = make("birch");
  EXPECT_EQ(prepare(s), std::vector<KtNat32>{});
  const KtHPoint p0 = uniform(s, cs::wood::kParam0).value.hpoint, p1 = uniform(s, cs::wood::kParam1).value.hpoint;
  EXPECT_EQ(p0.x, 0.07f);
  EXPECT_EQ(p0.y, 0.4f);
  EXPECT_EQ(p0.z, 0.1f);
  // Values passed on as given are compared exactly, while calculated ones use EXPECT_FLOAT_EQ,
  // which allows for rounding in the last places.
  EXPECT_FLOAT_EQ(p0.w, 200.0f);
  EXPECT_FLOAT_EQ(p1.x, 0.00025f);
  // The reciprocal of the value just checked: 1 / 0.00025 = 4000.
  EXPECT_FLOAT_EQ(uniform(s, cs::wood::kParam4).value.point.x, 4000.0f);
  // Ring width 0.4, fuzz 0.3 and 0.3: rise from 0.3 to 0.6, fall from 0.7.
  EXPECT_FLOAT_EQ(p1.y, 0.7f);
  EXPECT_FLOAT_EQ(p1.z, 0.3f);
  EXPECT_FLOAT_EQ(p1.w, 0.6f);
  const KtColour wood = uniform(s, cs::wood::kParam5).value.colour, ring = uniform(s, cs::wood::kParam6).value.colour;
  EXPECT_EQ(wood.r, 0.67f);
  EXPECT_EQ(ring.g, 0.37f);
  EXPECT_EQ(uniform(s, cs::wood::kParam7).value.colour.b, 0.03f);
}

/* ---- the pattern ---- */

std::vector<KtNat32> g_set;
// The function that recording_set_arg stands in for. It is a global because set_arg is a plain
// function pointer and cannot carry any state with it.
KtStatus (*g_set_arg)(void *, KtNat32, const _data *) = nullptr;
// Notes the index and passes the call on, so the pattern is still really configured while it is
// being watched.
KtStatus recording_set_arg(void *data, KtNat32 index, const _data *value) {
  g_set.push_back(index);
  return g_set_arg(data, index, value);
}

TEST_F(Wood, ThePatternIsConfiguredInItsOwnOrder) {
  KtShader *s = make("cherry");
  auto *p = static_cast<_KtPattern *>(uniform(s, cs::wood::kPatternObject).value.ptr);
  ASSERT_NE(p, nullptr);
  // The private data argument and the private uniform must name the same pattern object.
  EXPECT_EQ(data_of(s)->args[cs::wood::kPrivateData].value.ptr, p);
  // A pattern of another kind is made a wood again before anything else reaches it.
  _data granite = ki::data_none();
  granite.type = KI_TYPE_ENUM;
  granite.value.enumeration = KI_PATTERN_GRANITE;
  ASSERT_EQ(KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &granite), 0u);
  // Taken after the change to granite, so what is saved and hooked here is the function of the
  // granite pattern.
  g_set_arg = p->set_arg;
  p->set_arg = recording_set_arg;
  g_set.clear();
  EXPECT_EQ(prepare(s), std::vector<KtNat32>{});
  // Going back to wood must not send a single argument through the hooked granite function.
  EXPECT_TRUE(g_set.empty());
  EXPECT_EQ(p->kind, KI_PATTERN_WOOD);
  // Already a wood: every argument in order.
  g_set_arg = p->set_arg;
  // The change of kind has put another set_arg in the pattern, so it was saved afresh before being
  // hooked again. Had the recorder still been in place, it would now call itself without end.
  p->set_arg = recording_set_arg;
  const _data gnarl = number(0.5f);
  ASSERT_EQ(KiShaderSetArg(s, "gnarl", &gnarl), 0u);
  EXPECT_EQ(prepare(s), std::vector<KtNat32>{});
  // The order is deliberately checked as not ascending: 7 comes after 8 and 9, and 13 and 14 come
  // before 11 and 12.
  EXPECT_EQ(g_set, (std::vector<KtNat32>{2, 3, 4, 5, 6, 8, 9, 7, 10, 13, 14, 11, 12}));
  // Unhooks the recorder so that nothing done to the pattern after this test's checks goes through
  // it.
  p->set_arg = g_set_arg;
}

// The entries write what the pattern writes at the same point, on many threads.
struct Sampler {
  KtShader *shader;
  _KtPattern *pattern;
  KtShaderExecuteFunc entries[2];
  // Sets the y of the sampled points, 0.37 times the lane, so each thread works on different
  // points and a value leaking from one to another would show as a mismatch.
  KtFloat lane;
  KtShaderGlobals *main_globals;
  int mismatches = 0;
  // Set once the thread has a globals record other than the main one. Without it, a thread that
  // never got as far as sampling would pass with zero mismatches.
  bool globals = false;
};
void sample_along(Sampler *w, KtShaderGlobals *tg) {
  for (int i = 0; i < 200; ++i) {
    *tg->P = KtPoint{0.01f * i, 0.37f * w->lane, 0.05f * i};
    for (int e = 0; e < 2; ++e) {
      // Index 0 pairs the preview entry with point sampling, index 1 the full entry with area
      // sampling. Neither sampling call is handed a point, so P has to be set in this thread's
      // globals first.
      KtColour direct{};
      (e ? KiPatternSampleArea : KiPatternSamplePoint)(w->pattern, &direct);
      // An impossible colour goes in first, so an entry that returns 0 without writing Co is
      // counted as a mismatch.
      tg->Co = KtColour{-1, -1, -1};
      if (w->entries[e](w->shader->prototype, tg, KiShaderGetData(w->shader)) != 0) ++w->mismatches;
      // Compares the bytes, so even a difference in the last bit counts.
      if (std::memcmp(&direct, &tg->Co, sizeof direct) != 0) ++w->mismatches;
    }
  }
}
// A thread of its own module contexts, and so its own globals record.
void sample_on_thread(void *argument) {
  auto *w = static_cast<Sampler *>(argument);
  const bool copied = KiContextCopy() == 0;
  // The order matters: the copied context comes first, then this thread's globals, then their
  // reset. The clean-up below runs the other way round, globals before context.
  if (copied && KsThreadInitialiseShaderGlobals() == 0 && KiShaderGlobalsReset() == 0) {
    KtShaderGlobals *tg = KiShaderGetGlobals();
    if (tg && tg->P && tg != w->main_globals) {
      w->globals = true;
      sample_along(w, tg);
    }
    KsThreadTerminateShaderGlobals();
  }
  if (copied) KiContextDestroy();
}

// Four threads sample one instance at once, each with its own globals.
TEST_F(Wood, TheEntriesWriteWhatThePatternWrites) {
  KtShader *s = make("oak");
  // The one reset happens before any thread starts, so the threads share an instance that is
  // already prepared.
  ASSERT_EQ(KiShaderReset(s), 0u);
  _data entries[2];
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_PREVIEW, &entries[0]), 0u);
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &entries[1]), 0u);
  std::vector<Sampler> workers;
  for (int t = 0; t < 4; ++t)
    workers.push_back(Sampler{s, static_cast<_KtPattern *>(uniform(s, cs::wood::kPatternObject).value.ptr),
                              {reinterpret_cast<KtShaderExecuteFunc>(entries[0].value.func),
                               reinterpret_cast<KtShaderExecuteFunc>(entries[1].value.func)},
                              static_cast<KtFloat>(t), g});
  std::vector<KtThread> threads;
  // Each thread keeps the address of its Sampler. The vector is complete before this loop starts,
  // so it no longer grows and moves its elements.
  for (Sampler &w : workers) {
    threads.push_back(KiThreadCreate(sample_on_thread, &w, nullptr));
    ASSERT_NE(threads.back(), nullptr);
  }
  // All threads are joined before the counts are read, so the counters need no lock.
  for (KtThread t : threads) KiThreadJoin(t, nullptr);
  for (const Sampler &w : workers) {
    EXPECT_TRUE(w.globals) << w.lane;
    EXPECT_EQ(w.mismatches, 0) << w.lane;
  }
}

// Without its pattern an instance prepares its values and shades nothing.
TEST_F(Wood, WithoutAPatternTheEntriesLeaveCo) {
  KtShader *s = nullptr;
  // Fails the first allocation, then the second, and so on, until a creation succeeds but its
  // pattern is missing. Attempts that return no instance are passed over, and the bound of 200
  // ends the search if no such case exists.
  for (std::uint64_t n = 1; n < 200 && !s; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *made_now = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "pine");
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!made_now) continue;
    made.push_back(made_now);
    if (!uniform(made_now, cs::wood::kPatternObject).value.ptr) s = made_now;
  }
  ASSERT_NE(s, nullptr);
  KiShaderReset(s);
  // The colour is still prepared, so a missing pattern does not stop the reset from filling in the
  // program values.
  EXPECT_EQ(uniform(s, cs::wood::kParam5).value.colour.r, 0.92f);
  cstest::expect_entries_leave_co(s, g);
}

// Along a radius across the trunk axis the colour swings between the wood colour and
// the ring colour.
TEST_F(Wood, OakShowsRings) {
  KtShader *s = make("oak");
  // With gnarl and grain both at zero nothing disturbs the rings, so the colour along the line
  // comes from the ring profile alone.
  const _data no_gnarl = number(0), no_grain = number(0);
  ASSERT_EQ(KiShaderSetArg(s, "gnarl", &no_gnarl), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "grain", &no_grain), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour wood{0.57f, 0.29f, 0.12f}, ring{0.3f, 0.18f, 0.06f};
  int near_wood = 0, near_ring = 0, swings = 0;
  bool last_ring = false;
  // Steps of 0.001 take y from 0 to 0.399 while x and z stay fixed.
  for (int i = 0; i < 400; ++i) {
    *g->P = KtPoint{0.2f, 0.001f * i, 0};
    KiShaderExecuteEntry(s, KI_SHADER_ENTRY_PREVIEW, nullptr);
    // Red alone is enough to tell the colours apart: 0.57 and 0.3 lie 0.27 from each other, so the
    // two 0.03 bands cannot overlap.
    const KtFloat to_wood = std::fabs(g->Co.r - wood.r), to_ring = std::fabs(g->Co.r - ring.r);
    if (to_wood < 0.03f) ++near_wood;
    if (to_ring < 0.03f) ++near_ring;
    const bool is_ring = to_ring < to_wood;
    // The first sample has nothing before it to compare with, so it cannot count as a swing.
    if (i > 0 && is_ring != last_ring) ++swings;
    last_ring = is_ring;
  }
  // More than a tenth of the 400 samples must lie close to each colour, so a pattern that only
  // hovers between the two fails.
  EXPECT_GT(near_wood, 40);
  EXPECT_GT(near_ring, 40);
  // Each ring crossed gives one swing in and one out, so six swings amount to about three rings.
  EXPECT_GE(swings, 6);
}

}  // namespace
