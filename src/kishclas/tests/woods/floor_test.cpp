// The six wrapped plank floor colours: their argument lists, versions and histories,
// what the uniforms entry makes of their arguments (the texture space, the pattern,
// the program uniforms, the extents), the per-instance plank tables and their texture
// descriptions, the flag words, the shading entries and the program texts.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "woods/cs_floor.h"
#include "cs_units.h"
#include "db_internal.h"
#include "ki_glsl_check.h"
#include "ki_numeric.h"
#include "ki_shclas.hpp"
#include "ki_texture.h"

namespace {

// The names are the registered shader names. The tests pass them on as `kind`, and the helpers
// below derive from the text itself which kinds differ, so a renamed or added kind must still
// match those string tests.
constexpr const char *kKinds[] = {"wrapped birch floor", "wrapped cherry floor", "wrapped maple floor",
                                  "wrapped oak floor",   "wrapped pine floor",   "wrapped wood floor"};
// Module number that prepare() filters on. The expected message numbers 1033 and 1036 belong to
// this module.
constexpr KtNat32 kArgumentModule = 5;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;
// The oldest version that has an argument list; one less must find no argument at all.
constexpr KtNat32 kFirstVersion = KI_VERSION_RAVD56;

using cstest::data_of;
using namespace cs::floor;

// An exact match, because this kind has seven private uniforms instead of six, which shifts all
// its program uniforms by one place.
bool is_wood(const char *kind) { return std::strcmp(kind, "wrapped wood floor") == 0; }
// Cherry, oak and wood carry their own replication definition (id 49, default layout 1). Birch,
// maple and pine use id 10052 with default layout 3.
bool own_replication(const char *kind) {
  return std::strstr(kind, "cherry") || std::strstr(kind, "oak") || is_wood(kind);
}

class Floor : public cstest::Units {
 protected:
  // Sets an argument with the warning level at 4 and leaves the level at 15 afterwards, whatever
  // it was before. Only the failure bit is checked, so a value that merely draws a warning is
  // still stored. The ASSERTs end this helper, not the calling test.
  void store(KtShader *s, const char *name, const _data &v) {
    _data level = ki::data_bits(4);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &level), 0u);
    EXPECT_EQ(KiShaderSetArg(s, name, &v) & KI_STATUS_FAIL, 0u) << name;
    level = ki::data_bits(15);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &level), 0u);
  }
  void set(KtShader *s, const char *name, KtFloat v) { store(s, name, ki::data_float(v)); }
  void set_enum(KtShader *s, const char *name, KtNat32 v) { store(s, name, ki::data_word(KI_TYPE_ENUM, v)); }
  void set_nat(KtShader *s, const char *name, KtNat32 v) { store(s, name, ki::data_nat32(v)); }
  // The messages of module 5 a reset raised, in order.
  std::vector<KtNat32> prepare(KtShader *s) {
    // Messages raised while the arguments were being set must not count as messages of the reset.
    lib.capture->clear();
    // A reset that replaces a bad argument reports it but still has to answer 0, so this holds for
    // the refused rows as well.
    EXPECT_EQ(KiShaderReset(s), 0u);
    std::vector<KtNat32> messages;
    for (const auto &d : lib.capture->all())
      if (d.module == kArgumentModule) messages.push_back(d.number);
    return messages;
  }
};

// A program uniform of an instance of `kind`.
_data &program(KtShader *s, const char *kind, Program p) {
  // Private uniforms come first and the program uniforms follow them, so p is offset by 6, or by 7
  // for the wood floor. `kind` must be the name the instance was created with, otherwise a
  // neighbouring uniform is read.
  return data_of(s)->uniforms[6 + (is_wood(kind) ? 1 : 0) + p];
}
// A reference into the live uniforms: a later reset changes what it shows, so a test that compares
// across resets has to copy the value.
const KtHPoint &hpoint(KtShader *s, const char *kind, Program p) { return program(s, kind, p).value.hpoint; }
// Takes the index from the start of the uniforms without the offset of program(), so it fits the
// private uniforms only.
KtFloat private_float(KtShader *s, KtNat32 u) { return data_of(s)->uniforms[u].value.flt; }
// Reads the instance's argument array directly. Besides the values a caller set, it holds the
// extents kMaxS and kMaxT that the reset works out.
KtFloat arg_float(KtShader *s, KtNat32 a) { return data_of(s)->args[a].value.flt; }
// Null until the first reset, which creates the texture descriptions.
KtTextureInfo *record(KtShader *s, const char *kind, Program p) {
  return static_cast<KtTextureInfo *>(program(s, kind, p).value.ptr);
}
KtNat32 info_word(KtTextureInfo *info, KtNat32 key) {
  _data v = ki::data_none();
  EXPECT_EQ(KiTextureInfoGet(info, key, &v), 0u);
  return v.value.nat32;
}
// Key 0 of a description is its pixel pointer. That is the instance's own table and not a copy, so
// the result needs an earlier reset, shows the values of later ones and ends with the instance.
const KtColour *table(KtShader *s, const char *kind) {
  _data v = ki::data_none();
  KiTextureInfoGet(record(s, kind, kCgTable), 0, &v);
  return static_cast<const KtColour *>(v.value.ptr);
}

// Finds a definition by name in the argument list that one version sees. Null covers a failed
// lookup, a version without a list and a name that is not in it.
const KtParamDef *named(KtShaderProto *p, KtNat32 version, const char *name) {
  KtCollection *c = nullptr;
  if (ks_db_proto_find_version_arg_list(p, version, &c) != 0 || !c) return nullptr;
  for (KtNat32 i = 0, n = cstest::count(c); i < n; ++i) {
    const auto *d = static_cast<KtParamDef *>(cstest::element(c, i));
    if (std::strcmp(d->header.name, name) == 0) return d;
  }
  return nullptr;
}
KtNat32 arguments_at(KtShaderProto *p, KtNat32 version) {
  KtCollection *c = nullptr;
  EXPECT_EQ(ks_db_proto_find_version_arg_list(p, version, &c), 0u);
  return c ? cstest::count(c) : 0;
}

/* ---- parameters ---- */

TEST_F(Floor, EveryKindDeclaresTwentyNineDefinitionsWithFiveClones) {
  // Fetched from the standard dictionary so that place 9 can be compared with it by address below.
  KtParamDef *scale = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), KI_PARAM_SCALE_ID, &scale);
  ASSERT_NE(scale, nullptr);
  for (const char *kind : kKinds) {
    SCOPED_TRACE(kind);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, kind);
    ASSERT_NE(p, nullptr);
    KtCollection *list = cstest::collection(p, "KSD:parameters");
    // The list holds the definitions of all versions together, which is why it is longer than the
    // 23 arguments any one tested version sees.
    ASSERT_EQ(cstest::count(list), 29u);
    EXPECT_STREQ(reinterpret_cast<KtNamedCollectable *>(list)->name, (std::string(kind) + "_params").c_str());
    struct Clone {
      // `place` is the position in the parameter list and `standard` the expected standard_uid. In
      // place 0 the id depends on the kind while the standard uid does not, so an own replication
      // definition still refers to the standard one.
      KtNat32 place, uid, version, flags, standard;
    } clones[] = {{0, own_replication(kind) ? 49u : 10052u, KI_VERSION_RAVD65, 1, KI_PARAM_REPLICATION_TYPE_ID},
                  {1, 10074, KI_VERSION_RAVD72, 129, 10074},
                  {2, 10075, KI_VERSION_RAVD72, 129, 10075},
                  {23, 10049, KI_VERSION_RAVD65, 1, 10049},
                  {24, 10050, KI_VERSION_RAVD65, 1, 10050}};
    for (const Clone &c : clones) {
      const auto *d = static_cast<KtParamDef *>(cstest::element(list, c.place));
      EXPECT_EQ(d->header.id, c.uid) << c.place;
      EXPECT_EQ(d->header.version, c.version) << c.place;
      EXPECT_EQ(d->flags, c.flags) << c.place;
      EXPECT_EQ(d->standard_uid, c.standard) << c.place;
    }
    const auto *replication = static_cast<KtParamDef *>(cstest::element(list, 0));
    EXPECT_EQ(replication->default_value->value.enumeration, own_replication(kind) ? 1u : 3u);
    const auto *place9 = static_cast<KtParamDef *>(cstest::element(list, 9));
    // The same object as in the dictionary, not a clone: the kinds share the standard scale
    // definition, and its standard_uid is therefore 0 where the clones name their origin.
    EXPECT_EQ(place9, scale);
    EXPECT_EQ(place9->flags, 18u);
    EXPECT_EQ(place9->header.version, KI_VERSION_RAVD60);
    EXPECT_EQ(place9->standard_uid, 0u);
    // The older "plank length", id 72, which versions before 7.2 still find; its successor with id
    // 10074 stands at place 1.
    const auto *first_length = static_cast<KtParamDef *>(cstest::element(list, 26));
    EXPECT_EQ(first_length->header.id, 72u);
    if (!own_replication(kind)) {
      EXPECT_EQ(first_length->default_value->value.flt, 4.0f);
    }
  }
}

// Each version has 23 arguments but only 20 names are listed. The two extents and the private data
// pointer, which other tests read from the argument array, are not among the names.
TEST_F(Floor, FourVersionsOfTwentyThreeAndTheCurrentNamesTwenty) {
  const std::vector<std::string> current = {
      "replication type", "plank length", "plank width", "strips", "offset", "groove width", "groove colour",
      "plank variation", "pattern scale", "scale", "wood colour", "ring colour", "ring fuzz in", "ring fuzz out",
      "ring width", "gnarl", "grain", "ring fuzz grain", "grain colour", "grain scale"};
  for (const char *kind : kKinds) {
    SCOPED_TRACE(kind);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, kind);
    EXPECT_EQ(KsShaderPrototypeGetLatestVersion(p), KI_VERSION_RAVD72);
    for (KtNat32 v : {KI_VERSION_RAVD56, KI_VERSION_RAVD60, KI_VERSION_RAVD65, KI_VERSION_RAVD72})
      EXPECT_EQ(arguments_at(p, v), 23u) << std::hex << v;
    EXPECT_EQ(kitest::argument_names(make(kind)), current);
    // The histories at a version between 6.0 and 6.5, at 7.2, and before the first.
    struct Row {
      // Each row gives the ids a lookup by name must find at that version. At 0x06020300 the scale
      // is already the 6.0 definition 10001, while the replication type is still 71, as its
      // successor starts at 6.5, and the plank sizes are still 72 and 73, as theirs start at 7.2.
      KtNat32 version;
      KtNat32 replication, length, width, scale;
    } rows[] = {{0x06020300, 71, 72, 73, 10001},
                {KI_VERSION_RAVD72, own_replication(kind) ? 49u : 10052u, 10074, 10075, 10001},
                {KI_VERSION_RAVD56, 71, 72, 73, 74}};
    for (const Row &r : rows) {
      SCOPED_TRACE(r.version);
      EXPECT_EQ(named(p, r.version, "replication type")->header.id, r.replication);
      EXPECT_EQ(named(p, r.version, "plank length")->header.id, r.length);
      EXPECT_EQ(named(p, r.version, "plank width")->header.id, r.width);
      EXPECT_EQ(named(p, r.version, "scale")->header.id, r.scale);
    }
    // Below the first version the name must resolve to nothing rather than to the oldest
    // definition.
    EXPECT_EQ(named(p, kFirstVersion - 1, "plank length"), nullptr);
  }
}

TEST_F(Floor, RangesRefuseWhatTheyBound) {
  KtShader *s = make("wrapped birch floor");
  struct Row {
    const char *name;
    _data value;
    // True expects status 0 exactly, false expects kRefused exactly. The strips and layout rows
    // sit on both sides of each bound: 1 and 10 pass where 0 and 11 fail, and 1 and 4 pass where 0
    // and 5 fail.
    bool taken;
  } rows[] = {
      {"strips", ki::data_nat32(1), true},   {"strips", ki::data_nat32(10), true},
      {"strips", ki::data_nat32(0), false},  {"strips", ki::data_nat32(11), false},
      {"replication type", ki::data_word(KI_TYPE_ENUM, 1), true},
      {"replication type", ki::data_word(KI_TYPE_ENUM, 4), true},
      {"replication type", ki::data_word(KI_TYPE_ENUM, 0), false},
      {"replication type", ki::data_word(KI_TYPE_ENUM, 5), false},
      {"groove width", ki::data_float(0.6f), false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The text printed on failure reads the value as a whole number, so for the groove row it
    // shows the bits of the float.
    EXPECT_EQ(KiShaderSetArg(s, r.name, &r.value), r.taken ? 0u : kRefused) << r.value.value.nat32;
  }
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = KtColour{2, 2, 2};
  // Colour components above 1 are not refused. Only the failure bit is masked out, so a warning
  // would be accepted here.
  EXPECT_EQ(KiShaderSetArg(s, "wood colour", &colour) & KI_STATUS_FAIL, 0u);
  // The oak's "ring fuzz out" hint is the single value 1.
  const KtParamDef *out = named(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "wrapped oak floor"),
                                KI_VERSION_RAVD72, "ring fuzz out");
  ASSERT_NE(out, nullptr);
  const _data inside = ki::data_float(1), below = ki::data_float(0.4f);
  KtBoolean in = 0;
  ASSERT_EQ(KiParamConstraintCheckValue(out->hint, &inside, &in), 0u);
  EXPECT_TRUE(in);
  ASSERT_EQ(KiParamConstraintCheckValue(out->hint, &below, &in), 0u);
  EXPECT_FALSE(in);
}

/* ---- registration ---- */

TEST_F(Floor, UniformsFlagsAndLibraries) {
  for (const char *kind : kKinds) {
    SCOPED_TRACE(kind);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, kind);
    KtCollection *u = cstest::collection(p, "KSD:uniforms");
    // The wood floor has one private uniform more, and everything after the private ones is
    // counted from here.
    const KtNat32 privates = is_wood(kind) ? 7 : 6;
    ASSERT_EQ(cstest::count(u), privates + kProgramCount);
    auto flags_at = [&](KtNat32 i) { return static_cast<KtParamDef *>(cstest::element(u, i))->flags; };
    for (KtNat32 i = 0; i < privates; ++i) EXPECT_EQ(flags_at(i), 0x100u) << i;
    // 0x700 holds both the 0x200 and the 0x400 bit. The two tables below split them: the one for
    // Cg has 0x200 without 0x400 (0xB00), the one for GLSL 0x400 without 0x200 (0xD00).
    EXPECT_EQ(flags_at(privates + kParam0), 0x700u);
    EXPECT_EQ(flags_at(privates + kGLReplPattern), 0x2700u);
    EXPECT_EQ(flags_at(privates + kCgTable), 0xB00u);
    EXPECT_EQ(flags_at(privates + kGlslTable), 0xD00u);
    EXPECT_STREQ(static_cast<KtParamDef *>(cstest::element(u, privates + kGlslTable))->header.name,
                 "glsl_random_variation_LUT");
    KtShader *s = make(kind);
    const bool maple = std::strstr(kind, "maple") != nullptr;
    // A new maple instance starts with 3 in the first word where the others have 1. The reset
    // brings it to 1, so the second comparison is the same for every kind.
    EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{maple ? 3u : 1u, 0, 4, 0x23, 0, 0, 0, 0x620, 0}));
    // Argument and uniform hold the same pattern pointer from creation on, before any reset has
    // run.
    EXPECT_EQ(data_of(s)->args[kPrivateData].value.ptr, data_of(s)->uniforms[kPatternObject].value.ptr);
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{1, 0, 4, 0x23, 0, 0, 0, 0x620, 0}));
    for (KtNat32 code : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      // The library names come back as an array ended by a null pointer, hence the check of
      // names[3].
      char **names = nullptr;
      ASSERT_EQ(KsShaderGetRealTimeLibUse(s, code, &names), 0u);
      ASSERT_NE(names, nullptr);
      EXPECT_STREQ(names[0], "KSD replication");
      EXPECT_STREQ(names[1], "KSD wood floor");
      EXPECT_STREQ(names[2], "KSD noise");
      EXPECT_EQ(names[3], nullptr);
      const char *text = nullptr;
      ASSERT_EQ(KsShaderGetSource(s, code, &text), 0u);
      EXPECT_STREQ(text, code == KI_SHADER_CODE_CG_SHADER ? cg_text() : glsl_text());
    }
  }
}

/* ---- preparation ---- */

TEST_F(Floor, BirchDefaults) {
  const char *kind = "wrapped birch floor";
  KtShader *s = make(kind);
  EXPECT_EQ(prepare(s), std::vector<KtNat32>{});
  // With no arguments set, the groove width passes its bound and is used as it is, so no message
  // was raised above.
  EXPECT_EQ(private_float(s, kGrooveInUse), 0.004f);
  // The layout reaches the programs as a float, 3.0 for layout 3.
  EXPECT_EQ(program(s, kind, kGLReplPattern).value.flt, 3.0f);
  const KtHPoint r0 = hpoint(s, kind, kReplParam0);
  EXPECT_EQ(r0.x, 0.6f);
  EXPECT_EQ(r0.y, 0.3f);
  EXPECT_EQ(r0.z, 1.0f);
  EXPECT_EQ(r0.w, 0.2f);
  EXPECT_EQ(arg_float(s, kMaxS), 0.6f);
  EXPECT_EQ(arg_float(s, kMaxT), 0.6f);
  const KtColour *t = table(s, kind);
  ASSERT_NE(t, nullptr);
  // Without plank variation each factor is 1 - 0.8 x 0 x random = 1, so the table leaves the
  // colours as they are.
  for (KtNat32 i = 0; i < kTableEntries; ++i) ASSERT_EQ(t[i].r, 1.0f) << i;
  EXPECT_EQ(program(s, kind, kParam9).value.colour.r, 0.05f);
  EXPECT_EQ(program(s, kind, kParam7).value.colour.r, 0.67f);
  EXPECT_EQ(hpoint(s, kind, kParam0).x, 0.005f);
}

TEST_F(Floor, PlankVariationFillsTheTableAsThePatternDraws) {
  const char *kind = "wrapped birch floor";
  KtShader *s = make(kind);
  set(s, "plank variation", 0.5f);
  ASSERT_EQ(prepare(s), std::vector<KtNat32>{});
  const KtColour *t = table(s, kind);
  ASSERT_NE(t, nullptr);
  // The first draw after seeding with 5 is about 0.52484, and 1 - 0.8 x 0.5 x 0.52484 gives
  // 0.79006.
  EXPECT_FLOAT_EQ(t[0].r, 0.79006416f);
  // Keeps the values of the first fill, because the second reset writes into the same table and t
  // would show only the new ones.
  std::vector<KtFloat> first(kTableEntries);
  KtRandomGenerator r = KiRandomGeneratorCreate();
  ASSERT_NE(r, nullptr);
  // The expected factors come from a second generator with the seed 5, drawn once per entry in
  // table order. An extra or missing draw would shift every later plank.
  KiRandomGeneratorInitialise(5, r);
  for (KtNat32 i = 0; i < kTableEntries; ++i) {
    first[i] = t[i].r;
    // A draw lies between 0 and 1, so with variation 0.5 a factor lies between 1 - 0.4 = 0.6 and
    // 1.
    ASSERT_TRUE(t[i].r >= 0.6f && t[i].r <= 1.0f) << i;
    EXPECT_EQ(t[i].g, t[i].r);
    EXPECT_EQ(t[i].b, t[i].r);
    // The pattern's own factor of plank i (below 1000), to the last bit or one off.
    const KtFloat pattern = 1 - 0.8f * 0.5f * KiRandomGeneratorFloat(r);
    // Only the part that the 1000-wide table covers is compared with the pattern's formula; the
    // entries after it are held to the range and to repeatability alone.
    if (i < kCgTableWidth) {
      ASSERT_NEAR(t[i].r, pattern, 1.5e-7f) << i;
    }
  }
  KiRandomGeneratorDestroy(r);
  ASSERT_EQ(prepare(s), std::vector<KtNat32>{});
  // A second reset refills the table in place and seeds anew: the address and every factor stay.
  // If the random sequence went on instead, the planks would change at each reset.
  EXPECT_EQ(table(s, kind), t);
  for (KtNat32 i = 0; i < kTableEntries; ++i) ASSERT_EQ(t[i].r, first[i]) << i;
  EXPECT_FLOAT_EQ(hpoint(s, kind, kParam10).x, 0.8f);  // the mean factor 1 - 0.4 x variation
}

// The argument's own range lets 0.2 and -0.001 through, so it is the reset that rejects them,
// knowing the plank size. It then uses a share of the plank width, for birch 0.004 x 0.3 = 0.0012.
// For the wood floor in squares the factor is 0.15, the length 0.6 divided by 4 strips, and not
// the width 0.3. The last row is half the plank width of 0.3 and is kept.
TEST_F(Floor, GrooveWidthsOutOfBoundAreReplaced) {
  struct Row {
    const char *kind;
    KtNat32 replication, strips;
    KtFloat groove;
    bool refused;
    KtFloat used;
  } rows[] = {
      {"wrapped birch floor", 3, 1, 0.2f, true, 0.004f * 0.3f},
      {"wrapped wood floor", 1, 4, 0.2f, true, 0.02f * 0.15f},
      {"wrapped birch floor", 3, 1, -0.001f, true, 0.004f * 0.3f},
      {"wrapped birch floor", 3, 1, 0.15f, false, 0.15f},  // equal to the bound
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " " + std::to_string(r.groove));
    KtShader *s = make(r.kind);
    set_enum(s, "replication type", r.replication);
    set_nat(s, "strips", r.strips);
    set(s, "plank length", 0.6f);
    set(s, "plank width", 0.3f);
    set(s, "groove width", r.groove);
    // Exactly one message for a refused width, and none at all for an accepted one.
    EXPECT_EQ(prepare(s), r.refused ? std::vector<KtNat32>{1033} : std::vector<KtNat32>{});
    EXPECT_FLOAT_EQ(private_float(s, kGrooveInUse), r.used);
    // The replaced width must reach the programs as well as the private uniform, or the shaded and
    // the displayed grooves would differ.
    EXPECT_FLOAT_EQ(hpoint(s, r.kind, kReplParam1).x, r.used);
  }
}

// A groove width that is not a number is below no bound and above none: it is kept
// unreported, for the texture space and the programs alike.
TEST_F(Floor, AGrooveWidthOfNoNumberIsKeptUnreported) {
  const char *kind = "wrapped oak floor";
  KtShader *s = make(kind);
  set(s, "groove width", std::numeric_limits<KtFloat>::quiet_NaN());
  EXPECT_EQ(prepare(s), std::vector<KtNat32>{});
  // Checked with isnan because a NaN equals nothing, not even itself, so a comparison with
  // EXPECT_EQ would fail on the right value.
  EXPECT_TRUE(std::isnan(private_float(s, kGrooveInUse)));
  EXPECT_TRUE(std::isnan(hpoint(s, kind, kReplParam1).x));
}

// The rows differ in the two fuzz values only. 0.6 + 0.6 = 1.2 is refused and 0.5 + 0.5 = 1 is
// kept, both with ring width 0.5. A refusal replaces all three values together, the width
// included.
TEST_F(Floor, ExcessRingsTakeTheKindsDefaults) {
  struct Row {
    KtFloat in, out, width;
    bool refused;
  } rows[] = {{0.6f, 0.6f, 0.5f, true}, {0.5f, 0.5f, 0.5f, false}};
  for (const Row &r : rows) {
    KtShader *s = make("wrapped birch floor");
    set(s, "ring fuzz in", r.in);
    set(s, "ring fuzz out", r.out);
    set(s, "ring width", r.width);
    EXPECT_EQ(prepare(s), r.refused ? std::vector<KtNat32>{1036} : std::vector<KtNat32>{});
    EXPECT_EQ(private_float(s, kFuzzInUse), r.refused ? 0.3f : r.in);
    EXPECT_EQ(private_float(s, kFuzzOutUse), r.refused ? 0.3f : r.out);
    EXPECT_EQ(private_float(s, kWidthInUse), r.refused ? 0.2f : r.width);
    EXPECT_EQ(arg_float(s, kRingWidth), r.width);  // the argument stays as set
  }
}

// One instance goes through all the steps on purpose: the last one checks what an earlier layout
// left behind, so the order of the layouts matters.
TEST_F(Floor, LayoutsGiveTheirExtentsAndValues) {
  const char *kind = "wrapped pine floor";
  KtShader *s = make(kind);
  // Fetched once and used after every reset below, which relies on the resets changing this
  // texture space in place.
  KtTextureSpace2D *ts = static_cast<KtTextureSpace2D *>(data_of(s)->uniforms[kTextureSpace].value.ptr);
  // Reads a value back from the texture space, so that the program uniforms can be compared
  // exactly with what the transform itself works with.
  auto key = [&](KtNat32 k) {
    _data v = ki::data_none();
    KiTextureSpace2DGetArg(ts, k, &v);
    return v.value.flt;
  };
  // Squares on a new instance: no layout values yet.
  set_enum(s, "replication type", 1);
  ASSERT_EQ(prepare(s), std::vector<KtNat32>{});
  EXPECT_EQ(hpoint(s, kind, kReplParam3).x, 0.0f);
  EXPECT_EQ(arg_float(s, kMaxS), 1.2f);
  // Ladder 0.6 x 0.1, 3 strips.
  set_enum(s, "replication type", 4);
  set(s, "plank length", 0.6f);
  set(s, "plank width", 0.1f);
  set_nat(s, "strips", 3);
  ASSERT_EQ(prepare(s), std::vector<KtNat32>{});
  // Three strips of width 0.1 beside one plank of length 0.6 make 0.9 across; down the other way
  // the layout repeats after a single width.
  EXPECT_EQ(arg_float(s, kMaxS), 3 * 0.1f + 0.6f);
  EXPECT_EQ(arg_float(s, kMaxT), 0.1f);
  const KtHPoint ladder = hpoint(s, kind, kReplParam3);
  EXPECT_EQ(ladder.x, key(32));
  EXPECT_EQ(ladder.y, key(33));
  EXPECT_FLOAT_EQ(ladder.x, 0.9f);
  // Herringbone: both extents twice the length; its three values replace the ladder's.
  set_enum(s, "replication type", 2);
  set(s, "plank width", 0.2f);
  ASSERT_EQ(prepare(s), std::vector<KtNat32>{});
  EXPECT_EQ(arg_float(s, kMaxS), 1.2f);
  EXPECT_EQ(arg_float(s, kMaxT), 1.2f);
  // Copied by value, since the squares step compares with it after another reset.
  const KtHPoint herring = hpoint(s, kind, kReplParam3);
  EXPECT_EQ(herring.x, key(28));
  EXPECT_EQ(herring.z, key(30));
  // Squares keep what the herringbone left.
  set_enum(s, "replication type", 1);
  ASSERT_EQ(prepare(s), std::vector<KtNat32>{});
  // The squares do not write this uniform, so the herringbone's value is still there, whereas the
  // first check on a new instance found 0.
  EXPECT_EQ(hpoint(s, kind, kReplParam3).x, herring.x);
  EXPECT_EQ(hpoint(s, kind, kReplParam2).x, key(20));
  EXPECT_EQ(hpoint(s, kind, kReplParam4).y, key(25));
  EXPECT_EQ(hpoint(s, kind, kReplParam1).z, key(18));
}

/* ---- the plank tables ---- */

TEST_F(Floor, TheTwoDescriptionsPointAtTheInstancesTable) {
  const char *kind = "wrapped cherry floor";
  KtShader *s = make(kind);
  // Both descriptions are made by the reset, not at creation.
  EXPECT_EQ(record(s, kind, kCgTable), nullptr);
  EXPECT_EQ(record(s, kind, kGlslTable), nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtTextureInfo *cg = record(s, kind, kCgTable), *glsl = record(s, kind, kGlslTable);
  ASSERT_NE(cg, nullptr);
  ASSERT_NE(glsl, nullptr);
  struct Row {
    KtTextureInfo *info;
    // Two shapes over one buffer: the Cg description covers 1000 x 1 entries, the GLSL one 1024
    // with height 0, and their target words differ. The remaining words are the same for both.
    KtNat32 width, height, target;
  } rows[] = {{cg, 1000, 1, 4}, {glsl, 1024, 0, 0}};
  for (const Row &r : rows) {
    EXPECT_EQ(info_word(r.info, 1), r.width);
    EXPECT_EQ(info_word(r.info, 2), r.height);
    EXPECT_EQ(info_word(r.info, 6), r.target);
    EXPECT_EQ(info_word(r.info, 5), 1u);
    EXPECT_EQ(info_word(r.info, 14) & 1u, 1u);
    _data pixels = ki::data_none();
    KiTextureInfoGet(r.info, 0, &pixels);
    // The address must match, not just the contents: neither description may hold a copy, or a
    // refilled table would not reach it.
    EXPECT_EQ(pixels.value.ptr, table(s, kind));
  }
}

// Two instances of one kind keep their own factors; destroying them frees their
// tables and descriptions (the sanitizer build checks for leaks).
TEST_F(Floor, EveryInstanceHasItsOwnTable) {
  const char *kind = "wrapped birch floor";
  KtShader *plain = make(kind), *varied = make(kind);
  set(varied, "plank variation", 0.5f);
  ASSERT_EQ(KiShaderReset(plain), 0u);
  ASSERT_EQ(KiShaderReset(varied), 0u);
  // The plain instance is reset again after the varied one. If the two shared a table, this would
  // put 1 over the varied factors and the check of table(varied) would notice.
  ASSERT_EQ(KiShaderReset(plain), 0u);
  ASSERT_NE(table(plain, kind), table(varied, kind));
  EXPECT_EQ(table(plain, kind)[0].r, 1.0f);
  EXPECT_FLOAT_EQ(table(varied, kind)[0].r, 0.79006416f);
  KiShaderDestroy(varied);
  // TearDown destroys everything still in `made`. The destroyed instance was made last, so
  // removing the last entry keeps it from being destroyed twice.
  made.pop_back();
  EXPECT_EQ(table(plain, kind)[7].r, 1.0f);
}

// The entries of an instance that lost its pattern leave Co; a failed description
// leaves its uniform null without losing the table.
TEST_F(Floor, FailuresOnDemand) {
  KtShader *s = nullptr;
  // Lets the n-th allocation of a creation fail, for rising n, until an instance comes out whose
  // pattern is missing. A creation that fails altogether returns null and is passed over, which is
  // why make() with its non-null expectation is not used here.
  for (std::uint64_t n = 1; n < 400 && !s; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *now = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped oak floor");
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!now) continue;
    // Recorded before the pattern is looked at, so that the instances which turn out complete are
    // destroyed too.
    made.push_back(now);
    if (!data_of(now)->uniforms[kPatternObject].value.ptr) s = now;
  }
  ASSERT_NE(s, nullptr);
  // The status is not looked at; what counts is how the entries behave after a reset without a
  // pattern.
  KiShaderReset(s);
  cstest::expect_entries_leave_co(s, g);
  // Every allocation of a preparation failing in turn: nothing crashes or leaks.
  const char *kind = "wrapped oak floor";
  KtShader *t = make(kind);
  for (std::uint64_t n = 1; n < 12; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KiShaderReset(t);
    ki::fault::disarm(ki::fault::Site::allocate);
  }
  // With no failure armed, the same instance must recover completely, whatever the failed resets
  // left undone.
  ASSERT_EQ(KiShaderReset(t), 0u);
  EXPECT_NE(table(t, kind), nullptr);
}

/* ---- sampling ---- */

// The entries write the pattern's colours, and the grooves (groove colour) lie where
// the texture space puts the plank borders, for every layout.
TEST_F(Floor, EntriesPaintThePatternAndGroovesFollowTheLayout) {
  const char *kind = "wrapped oak floor";
  for (KtNat32 layout = 1; layout <= 4; ++layout) {
    SCOPED_TRACE(layout);
    KtShader *s = make(kind);
    set_enum(s, "replication type", layout);
    set(s, "plank length", 0.6f);
    set(s, "plank width", 0.15f);
    set_nat(s, "strips", 2);
    ASSERT_EQ(prepare(s), std::vector<KtNat32>{});
    auto *p = static_cast<_KtPattern *>(data_of(s)->uniforms[kPatternObject].value.ptr);
    auto *ts = static_cast<KtTextureSpace2D *>(data_of(s)->uniforms[kTextureSpace].value.ptr);
    const KtHPoint border = hpoint(s, kind, kReplParam4);
    int grooves = 0, mismatches = 0;
    for (int i = 0; i < 400; ++i) {
      // A slanted walk of 400 points to about s = 5.47 and t = 2.84, several times the 0.6 plank
      // length, so it crosses many planks in both directions.
      const KtFloat s0 = 0.0137f * i, t0 = 0.0071f * i + 0.003f;
      g->s = s0;
      g->t = t0;
      // The transform writes its result over its inputs, so it gets copies; g->s and g->t must
      // stay as they are for the pattern and the entries.
      KtFloat ss = s0, tt = t0;
      KiTextureSpace2DTransform(ts, &ss, &tt, nullptr, nullptr, nullptr, nullptr, nullptr);
      // After the transform ss and tt run from 0 to 1 within a plank, and border is the groove's
      // share on each side. With border.x at 0.1, for example, 0.05 and 0.95 are groove and 0.5 is
      // wood.
      const bool in_groove = ss < border.x || ss > 1 - border.x || tt < border.y || tt > 1 - border.y;
      KtColour direct{};
      KiPatternSamplePoint(p, &direct);
      // No colour of the pattern is negative, so an entry that wrote nothing would show up as a
      // mismatch.
      g->Co = KtColour{-1, -1, -1};
      KiShaderExecuteEntry(s, KI_SHADER_ENTRY_PREVIEW, nullptr);
      // Compared byte by byte: the entry has to hand on the pattern's colour unchanged, without
      // any tolerance.
      if (std::memcmp(&direct, &g->Co, sizeof direct) != 0) ++mismatches;
      // The oak's default groove colour, which this test leaves unset.
      const bool groove_colour = g->Co.r == 0.1f && g->Co.g == 0.05f && g->Co.b == 0.02f;
      if (in_groove) ++grooves;
      EXPECT_EQ(groove_colour, in_groove) << ss << " " << tt;
      // The full entry is held against area sampling only. The groove check above belongs to the
      // point sample, where a point is either groove or wood.
      KiPatternSampleArea(p, &direct);
      KiShaderExecuteEntry(s, KI_SHADER_ENTRY_FULL, nullptr);
      if (std::memcmp(&direct, &g->Co, sizeof direct) != 0) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    // Without this the test would also pass if the walk never met a groove.
    EXPECT_GT(grooves, 0);
  }
}

/* ---- program texts ---- */

TEST_F(Floor, TheGlslTextsCompile) {
  // The skip ends the whole test, including the comparison of the utility texts further down.
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  // Stands in for what surrounds the text in a real program. The library functions have just
  // enough body to assign their outputs, so the check covers names, types and signatures, not the
  // colours produced.
  const std::string declarations =
      "uniform vec4 Param0, Param1, Param2, Param3, Param4, Param10;\n"
      "uniform vec3 Param5, Param6, Param7, Param8, Param9;\n"
      "uniform vec4 ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4;\n"
      "const float GLReplPattern = 3.000000;\n"
      "uniform sampler1D glsl_random_variation_LUT;\n"
      "varying vec4 TexCoords;\n"
      "void ksd_repl_squares(inout vec2 st, out float i, vec4 a, vec4 b, vec4 c, vec4 d, vec4 e) { i = a.x; }\n"
      "void ksd_repl_herringbone(inout vec2 st, out float i, vec4 a, vec4 b, vec4 c, vec4 d, vec4 e) { i = b.x; }\n"
      "void ksd_repl_floorboards(inout vec2 st, out float i, vec4 a, vec4 b, vec4 c, vec4 d, vec4 e) { i = c.x; }\n"
      "void ksd_repl_ladder(inout vec2 st, out float i, vec4 a, vec4 b, vec4 c, vec4 d, vec4 e) { i = d.x; }\n"
      "vec3 ksd_floor_wood(vec3 p, vec4 a, vec4 b, vec4 c, vec4 d, vec4 e, vec3 f, vec3 g, vec3 h, vec3 k) {\n"
      "  return f * p.x;\n}\n" +
      std::string(glsl_utility_text());
  EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 Co = vec3(0.0);\n", glsl_text(),
                                "gl_FragColor = vec4(Co, 1.0);\n"),
            "");
  KtShader *s = make("wrapped maple floor");
  const char *utility = nullptr;
  // Code 101 selects the GLSL utility text and code 100 the Cg one.
  ASSERT_EQ(KsShaderGetSource(s, 101, &utility), 0u);
  EXPECT_STREQ(utility, glsl_utility_text());
  ASSERT_EQ(KsShaderGetSource(s, 100, &utility), 0u);
  EXPECT_STREQ(utility, cg_utility_text());
}

}  // namespace
