// The thirteen displacements over an inner colour (six solid woods, six plank floors,
// "granite"): their registration, the ranges of their arguments, what the preparation
// hands the inner colour, the relief they leave in N (and nothing else), inner
// shaders that could not be made, and a floor colour's plank table left alone.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "woods/cs_floor.h"
#include "cs_units.h"
#include "db_internal.h"
#include "ki_shclas.hpp"

namespace {

using cstest::data_of;

constexpr KtNat32 kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;
constexpr const char *kWoods[] = {"birch", "cherry", "maple", "oak", "pine", "wood"};
constexpr const char *kFloors[] = {"wrapped birch floor", "wrapped cherry floor", "wrapped wood floor",
                                   "wrapped maple floor", "wrapped oak floor",    "wrapped pine floor"};

// Where the program uniforms of a floor colour other than "wrapped wood floor" begin.
constexpr KtNat32 kFloorPrograms = 6;

bool is_floor(const std::string &name) { return name.rfind("wrapped", 0) == 0; }
std::vector<std::string> all_kinds() {
  std::vector<std::string> k(std::begin(kWoods), std::end(kWoods));
  k.insert(k.end(), std::begin(kFloors), std::end(kFloors));
  k.push_back("granite");
  return k;
}

_data word(KtType type, KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = type;
  return d;
}
_data grey(KtFloat level) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = KtColour{level, level, level};
  return v;
}

class InnerBumps : public cstest::Units {
 protected:
  KtShader *bump(const std::string &name) { return make(name.c_str(), kDisplacement); }
  static KtShader *inner(KtShader *s, KtNat32 slot) {
    return static_cast<KtShader *>(data_of(s)->uniforms[slot].value.ptr);
  }
  static _data arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  static void expect_grey(KtShader *s, const char *name, KtFloat level) {
    const KtColour c = arg(s, name).value.colour;
    EXPECT_EQ(c.r, level) << name;
    EXPECT_EQ(c.g, level) << name;
    EXPECT_EQ(c.b, level) << name;
  }
  static void set(KtShader *s, const char *name, const _data &v) {
    EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name;
  }
  // A sample at P = (s, t, 0) on a plane facing +z with unit derivatives.
  void place(KtFloat s, KtFloat t) {
    *g->P = KtPoint{s, t, 0};
    g->s = s, g->t = t;
    g->ds = g->dt = 1;
    g->modI = 1e20f;
    *g->dPds = KtVector{1, 0, 0};
    *g->dPdt = KtVector{0, 1, 0};
    *g->N = KtVector{0, 0, 1};
    g->Ng = KtVector{0, 0, 1};
  }
  KtVector shaded(KtShader *s, KtNat32 entry = KI_SHADER_ENTRY_PREVIEW) {
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return *g->N;
  }
};

bool tilted(const KtVector &n) { return std::fabs(n.x) > 1e-6f || std::fabs(n.y) > 1e-6f; }

/* ---- registration ---- */

// One version, 7.6; 12, 18 or 15 arguments in list order; two inner slots; the flag
// words, the capability and no globals of the frame; the floors' standard arguments
// the dictionary's own objects and their "replication type" a copy with its names.
TEST_F(InnerBumps, EachRegistersOneVersionWithItsArgumentsInOrder) {
  auto standard = [](KtNat32 uid) {
    KtParamDef *d = nullptr;
    KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), uid, &d);
    return d;
  };
  for (const std::string &name : all_kinds()) {
    SCOPED_TRACE(name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(kDisplacement, name.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KsShaderPrototypeGetLatestVersion(p), KI_VERSION_RAVD76);
    KtCollection *list = cstest::collection(p, "KSD:parameters");
    const KtNat32 want = name == "granite" ? 15u : is_floor(name) ? 18u : 12u;
    ASSERT_EQ(cstest::count(list), want);
    KtCollection *current = nullptr, *older = nullptr;
    ASSERT_EQ(ks_db_proto_find_version_arg_list(p, KI_VERSION_RAVD76, &current), 0u);
    EXPECT_EQ(cstest::count(current), want) << "the one version names them all";
    EXPECT_NE(ks_db_proto_find_version_arg_list(p, KI_VERSION_RAVD76 - 1, &older), 0u) << "no older version";
    EXPECT_EQ(std::string(static_cast<KtParamDef *>(cstest::element(list, 0))->header.name), "displacement amplitude");
    EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:uniforms")), 2u);
    EXPECT_EQ(cstest::flags_of(bump(name)),
              (std::vector<KtNat32>{is_floor(name) ? 1u : 0u, 0, 4, 35, 16, 0, 0, 0, 0}));
    EXPECT_EQ(cstest::capabilities_of(p), std::vector<KtNat32>{3});
    EXPECT_NE(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name.c_str()), nullptr) << "its colour";
    if (!is_floor(name)) continue;
    EXPECT_EQ(cstest::element(list, 3), standard(KI_PARAM_SCALE_ID));
    EXPECT_EQ(cstest::element(list, 6), standard(KI_PARAM_PLANK_LENGTH_DIM_ID));
    EXPECT_EQ(cstest::element(list, 7), standard(KI_PARAM_PLANK_WIDTH_DIM_ID));
    EXPECT_EQ(static_cast<KtParamDef *>(cstest::element(list, 6))->flags, 130u);
    const auto *replication = static_cast<KtParamDef *>(cstest::element(list, 1));
    EXPECT_EQ(replication->header.id, 50u);
    EXPECT_EQ(replication->flags, 1u);
    EXPECT_EQ(replication->standard_uid, KI_PARAM_REPLICATION_TYPE_ID);
    const bool dictionary_default = name.find("maple") != std::string::npos ||
                                    name.find("birch") != std::string::npos || name.find("pine") != std::string::npos;
    EXPECT_EQ(replication->default_value->value.enumeration, dictionary_default ? 3u : 1u);
  }
  EXPECT_NE(KiShaderPrototypeFindFromName(kDisplacement, "wood"),
            KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "wood"));
}

// The value names an instance reports for the enumerations.
TEST_F(InnerBumps, TheEnumerationsNameTheirValues) {
  const struct {
    const char *shader, *arg;
    std::vector<std::string> names;
  } cases[] = {{"granite", "type", {"Sierra", "Bianco", "Diamond", "Azalea", "Auburn"}},
               {"wrapped oak floor", "replication type", {"Squares", "Herringbone", "Floorboards", "Ladder"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shader);
    KtShaderProto *p = KiShaderPrototypeFindFromName(kDisplacement, c.shader);
    KtParamDef *d = KiShaderArgFindFromName(p, c.arg);
    ASSERT_NE(d, nullptr);
    _data names = ki::data_none();
    ASSERT_EQ(KiParameterEnquire(d, KI_PARAM_QUERY_ENUM_NAMES, &names), 0u);
    ASSERT_EQ(names.value.array.count, c.names.size());
    const auto *texts = static_cast<const char *const *>(names.value.array.elements);
    ASSERT_NE(texts, nullptr);
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_STREQ(texts[i], c.names[i].c_str()) << i;
  }
}

// Under the default warning level each range takes its bounds and refuses beyond.
TEST_F(InnerBumps, TheRangesTakeTheirBoundsAndRefuseBeyond) {
  KtShader *floor = bump("wrapped oak floor"), *wood = bump("oak"), *granite = bump("granite");
  const struct {
    KtShader *s;
    const char *name;
    _data value;
    bool taken;
  } rows[] = {
      {floor, "displacement amplitude", ki::data_float(0), true},
      {floor, "displacement amplitude", ki::data_float(1e30f), true},
      {floor, "displacement amplitude", ki::data_float(-0.001f), false},
      {floor, "wood height", ki::data_float(0), true},
      {floor, "wood height", ki::data_float(1), true},
      {floor, "wood height", ki::data_float(-0.001f), false},
      {floor, "ring height", ki::data_float(1.001f), false},
      {floor, "groove width", ki::data_float(0.5f), true},
      {floor, "groove width", ki::data_float(0.03f), true},
      {floor, "groove width", ki::data_float(0.51f), false},
      {floor, "strips", ki::data_nat32(1), true},
      {floor, "strips", ki::data_nat32(10), true},
      {floor, "strips", ki::data_nat32(0), false},
      {floor, "strips", ki::data_nat32(11), false},
      {floor, "replication type", word(KI_TYPE_ENUM, 4), true},
      {floor, "replication type", word(KI_TYPE_ENUM, 0), false},
      {floor, "replication type", word(KI_TYPE_ENUM, 5), false},
      {floor, "grain scale", ki::data_float(0), false},
      {floor, "pattern scale", ki::data_float(0), false},
      {wood, "displacement amplitude", ki::data_float(-0.001f), false},
      {wood, "ring displacement", ki::data_float(-1), true},
      {wood, "ring displacement", ki::data_float(1.001f), false},
      {wood, "ring displacement", ki::data_float(-1.001f), false},
      {granite, "mineral 2 height", ki::data_float(1.001f), false},
      {granite, "type", word(KI_TYPE_ENUM, 5), false},
      {granite, "random seed", ki::data_int32(-1), false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.value.value.flt));
    EXPECT_EQ(KiShaderSetArg(r.s, r.name, &r.value), r.taken ? 0u : kRefused);
  }
}

/* ---- preparation ---- */

// The inner colour holds the greys of the heights and the shader's other arguments;
// the "colour displacement" holds the colour and the amplitude.
TEST_F(InnerBumps, ThePreparationHandsTheInnerColourItsGreys) {
  const struct {
    float ring_displacement, ring_grey;
  } rings[] = {{0, 0.5f}, {-1, 0}, {1, 1}, {0.3f, 0.5f + 0.5f * 0.3f}};
  for (const char *kind : kWoods)
    for (const auto &r : rings) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(r.ring_displacement));
      KtShader *s = bump(kind);
      set(s, "ring displacement", ki::data_float(r.ring_displacement));
      set(s, "gnarl", ki::data_float(0.125f));
      ASSERT_EQ(KiShaderReset(s), 0u);
      KtShader *c = inner(s, 0);
      ASSERT_NE(c, nullptr);
      expect_grey(c, "wood colour", 0.5f);
      expect_grey(c, "ring colour", r.ring_grey);
      expect_grey(c, "grain colour", 0);
      EXPECT_EQ(arg(c, "gnarl").value.flt, 0.125f);
      EXPECT_EQ(arg(c, "scale").value.flt, arg(s, "scale").value.flt);
      KtShader *relief = inner(s, 1);
      EXPECT_EQ(arg(relief, "colour shader").value.ptr, c);
      EXPECT_EQ(arg(relief, "amplitude").value.flt, arg(s, "displacement amplitude").value.flt);
      EXPECT_EQ(arg(relief, "view dependent sampling").value.boolean, 1u);
    }
  for (const char *kind : kFloors) {
    SCOPED_TRACE(kind);
    KtShader *s = bump(kind);
    set(s, "wood height", ki::data_float(0.75f));
    set(s, "strips", ki::data_nat32(3));
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtShader *c = inner(s, 0);
    ASSERT_NE(c, nullptr);
    expect_grey(c, "wood colour", 0.75f);
    expect_grey(c, "ring colour", arg(s, "ring height").value.flt);
    expect_grey(c, "groove colour", 0);
    expect_grey(c, "grain colour", 0);
    EXPECT_EQ(arg(c, "plank variation").value.flt, 0);
    EXPECT_EQ(arg(c, "strips").value.nat32, 3u);
    KtNat32 texture = 0;
    ASSERT_EQ(KiShaderGetFlags(c, 0, &texture), 0u);
    EXPECT_EQ(texture, 1u) << "the floor colour is sampled in texture space";
    ASSERT_EQ(KiShaderGetFlags(s, 0, &texture), 0u);
    EXPECT_EQ(texture, 1u);
  }
  KtShader *s = bump("granite");
  const char *heights[] = {"mineral 1 height", "mineral 2 height", "mineral 3 height", "mineral 4 height"};
  for (int i = 0; i < 4; ++i) set(s, heights[i], ki::data_float(0.1f * static_cast<float>(i + 1)));
  set(s, "random seed", ki::data_int32(7));
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtShader *c = inner(s, 0);
  for (int i = 0; i < 4; ++i)
    expect_grey(c, ("mineral " + std::to_string(i + 1) + " colour").c_str(), 0.1f * static_cast<float>(i + 1));
  EXPECT_EQ(arg(c, "random seed").value.int32, 7);
  EXPECT_EQ(arg(c, "colour variation").value.flt, arg(s, "height variation").value.flt);
}

// The instance never counts as up to date: a second reset runs the preparation again
// (the inner colour is set anew), and a change reaches the inner colour at the next.
TEST_F(InnerBumps, EveryResetPassesTheArgumentsOn) {
  for (const char *kind : {"oak", "wrapped oak floor", "granite"}) {
    SCOPED_TRACE(kind);
    KtShader *s = bump(kind);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_LT(data_of(s)->last_reset, data_of(s)->last_change);
    KtShader *c = inner(s, 0);
    const KtNat32 first = data_of(c)->last_change;
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_GT(data_of(c)->last_change, first) << "prepared again";
    set(s, "scale", ki::data_float(2));
    EXPECT_NE(arg(c, "scale").value.flt, 2.0f);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(arg(c, "scale").value.flt, 2.0f);
  }
}

// The positions found for an inner colour hold for its prototype's current version
// only: after the colour's prototype goes back to an older version, a preparation
// still hands the colour its values under their names, and again once it is back.
TEST_F(InnerBumps, AnOlderInnerVersionStillGetsItsArguments) {
  KtShader *first = bump("oak");
  ASSERT_EQ(KiShaderReset(first), 0u);  // the positions of the latest version
  KtShaderProto *proto = KsShaderPrototypeFromShader(inner(first, 0));
  ASSERT_NE(proto, nullptr);
  const KtNat32 latest = KsShaderPrototypeGetCurrentVersion(proto);
  for (KtNat32 version : {KI_VERSION_RAVD60, latest}) {
    SCOPED_TRACE(std::to_string(version));
    _data v = word(KI_TYPE_ENUM, version);
    ASSERT_EQ(KiShaderPrototypeOverride(proto, KI_SHADER_PROTO_OVERRIDE_VERSION, &v), 0u);
    ASSERT_EQ(KsShaderPrototypeGetCurrentVersion(proto), version);
    KtShader *s = bump("oak");
    set(s, "gnarl", ki::data_float(0.375f));
    set(s, "ring displacement", ki::data_float(1));
    set(s, "scale", ki::data_float(2.5f));
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtShader *c = inner(s, 0);
    EXPECT_EQ(arg(c, "gnarl").value.flt, 0.375f);
    EXPECT_EQ(arg(c, "scale").value.flt, 2.5f);
    expect_grey(c, "ring colour", 1);
    expect_grey(c, "grain colour", 0);
  }
}

// A preparation journals every argument it hands on, each time it runs: also once the
// positions of the names are known (here through KiShaderExecuteEntry, which is not
// journalled itself, so the inner calls are the journal's own lines).
TEST_F(InnerBumps, EveryPreparationJournalsTheArgumentsItSets) {
  for (const char *kind : {"oak", "wrapped oak floor", "granite"}) {
    SCOPED_TRACE(kind);
    KtShader *s = bump(kind);
    ASSERT_EQ(KiShaderReset(s), 0u);  // the positions found
    const std::vector<std::string> lines = kitest::journalled([&] {
      for (int run = 0; run < 2; ++run) EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_UNIFORMS, nullptr), 0u);
    });
    const auto sets = std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
      return l.find("KiShaderSetArg ") != std::string::npos;
    });
    const auto resets = std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
      return l.find("KiShaderReset ") != std::string::npos;
    });
    // Per run: each inner colour argument, the three of the colour displacement, and
    // the two inner resets.
    const long colour_args = std::string(kind) == "granite" ? 14 : std::string(kind) == "oak" ? 13 : 20;
    EXPECT_EQ(sets, 2 * (colour_args + 3));
    EXPECT_EQ(resets, 2 * 2);
  }
}

/* ---- shading ---- */

// A sample's P stays bit for bit; the relief tilts N somewhere along a line and, with
// amplitude 0, nowhere; doubling the amplitude doubles the tilt.
TEST_F(InnerBumps, TheReliefTiltsNOnlyAndScalesWithTheAmplitude) {
  for (const std::string &name : all_kinds()) {
    SCOPED_TRACE(name);
    KtShader *s = bump(name), *deeper = bump(name), *flat = bump(name);
    const KtFloat a = arg(s, "displacement amplitude").value.flt;
    set(deeper, "displacement amplitude", ki::data_float(2 * a));
    set(flat, "displacement amplitude", ki::data_float(0));
    for (KtShader *x : {s, deeper, flat}) ASSERT_EQ(KiShaderReset(x), 0u);
    int tilts = 0;
    for (int i = 0; i < 60; ++i) {
      const KtFloat u = 0.0173f * static_cast<float>(i) + 0.003f, v = 0.0131f * static_cast<float>(i) + 0.41f;
      place(u, v);
      const KtPoint before = *g->P;
      const KtVector n = shaded(s);
      EXPECT_EQ(std::memcmp(g->P, &before, sizeof before), 0) << "P moved";
      place(u, v);
      const KtVector n2 = shaded(deeper);
      place(u, v);
      const KtVector n0 = shaded(flat);
      EXPECT_NEAR(n0.x, 0, 1e-6);
      EXPECT_NEAR(n0.y, 0, 1e-6);
      EXPECT_NEAR(n0.z, 1, 1e-6);
      if (!tilted(n)) continue;
      ++tilts;
      // N = normalise(-k dh/du, -k dh/dv, 1): the slopes double with k.
      EXPECT_NEAR(n2.x / n2.z, 2 * n.x / n.z, 1e-3 * (1 + std::fabs(n.x / n.z)));
      EXPECT_NEAR(n2.y / n2.z, 2 * n.y / n.z, 1e-3 * (1 + std::fabs(n.y / n.z)));
    }
    EXPECT_GT(tilts, 0);
  }
}

// "wood height" = "ring height" (and no grain) leaves a floor only its grooves: N is
// level wherever the floor colour shows no groove colour near the sample.
TEST_F(InnerBumps, EqualWoodAndRingHeightsLeaveOnlyTheGrooves) {
  KtShader *s = bump("wrapped oak floor");
  set(s, "ring height", ki::data_float(0.5f));
  set(s, "grain", ki::data_float(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtShader *colour = make("wrapped oak floor");
  const char *same[] = {"pattern scale", "scale", "plank length", "plank width", "offset", "groove width"};
  for (const char *name : same) set(colour, name, arg(s, name));
  set(colour, "replication type", arg(s, "replication type"));
  set(colour, "strips", arg(s, "strips"));
  set(colour, "groove colour", grey(0));
  set(colour, "wood colour", grey(1));
  set(colour, "ring colour", grey(1));
  set(colour, "grain", ki::data_float(0));
  ASSERT_EQ(KiShaderReset(colour), 0u);
  int grooves = 0, level = 0;
  for (int i = 0; i < 400; ++i) {
    const KtFloat u = 0.00731f * static_cast<float>(i), v = 0.00517f * static_cast<float>(i) + 0.02f;
    // Near a groove when the colour shows one within a step around the sample.
    bool near_groove = false;
    for (KtFloat du : {-0.004f, 0.0f, 0.004f})
      for (KtFloat dv : {-0.004f, 0.0f, 0.004f}) {
        place(u + du, v + dv);
        g->Co = KtColour{-1, -1, -1};
        KiShaderExecuteEntry(colour, KI_SHADER_ENTRY_PREVIEW, nullptr);
        near_groove |= g->Co.r < 0.5f;
      }
    place(u, v);
    const bool tilts = tilted(shaded(s));
    if (near_groove) ++grooves;
    if (!near_groove) {
      ++level;
      EXPECT_FALSE(tilts) << u << ", " << v;
    }
  }
  EXPECT_GT(grooves, 0);
  EXPECT_GT(level, 0);
}

// Amplitude and "scale" act through their product: the heights come from the pattern
// at P / scale and the relief is scaled by amplitude x scale, so a pattern twice as
// large sampled at 2P tilts N as much as the first at P (a relief scaled by the
// amplitude alone would tilt half as much).
TEST_F(InnerBumps, AmplitudeAndScaleActThroughTheirProduct) {
  for (const char *kind : {"oak", "granite"}) {
    SCOPED_TRACE(kind);
    KtShader *small = bump(kind), *large = bump(kind);
    const KtFloat scale = arg(small, "scale").value.flt;
    set(large, "scale", ki::data_float(2 * scale));
    for (KtShader *x : {small, large}) ASSERT_EQ(KiShaderReset(x), 0u);
    std::vector<double> ratios;
    for (int i = 0; i < 200; ++i) {
      const KtFloat u = 0.0173f * static_cast<float>(i) + 0.003f, v = 0.0131f * static_cast<float>(i) + 0.41f;
      place(u, v);
      const KtVector n = shaded(small);
      place(2 * u, 2 * v);
      const KtVector n2 = shaded(large);
      for (const auto &[a, b] : {std::pair{n.x / n.z, n2.x / n2.z}, std::pair{n.y / n.z, n2.y / n2.z}})
        if (std::fabs(a) > 1e-3f) ratios.push_back(b / a);
    }
    ASSERT_GT(ratios.size(), 20u);
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 0.1);
  }
}

// Granite with the four heights equal has one grey for every mineral: what relief is
// left comes from the height variation, the cracks and the noise, and without all
// three N stays level.
TEST_F(InnerBumps, GraniteWithEqualHeightsKeepsReliefFromVariationCracksAndNoise) {
  const struct {
    KtFloat variation, cracks, noise;
    bool relief;
  } rows[] = {{0, 0, 0, false}, {0.2f, 0, 0, true}, {0, 0.08f, 0, true}, {0, 0, 0.15f, true}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.variation) + " " + std::to_string(r.cracks) + " " + std::to_string(r.noise));
    KtShader *s = bump("granite");
    for (const char *h : {"mineral 1 height", "mineral 2 height", "mineral 3 height", "mineral 4 height"})
      set(s, h, ki::data_float(0.4f));
    set(s, "height variation", ki::data_float(r.variation));
    set(s, "cracks", ki::data_float(r.cracks));
    set(s, "height noise", ki::data_float(r.noise));
    ASSERT_EQ(KiShaderReset(s), 0u);
    int tilts = 0;
    for (int i = 0; i < 200; ++i) {
      place(0.0173f * static_cast<float>(i) + 0.003f, 0.0131f * static_cast<float>(i) + 0.41f);
      tilts += tilted(shaded(s));
    }
    if (r.relief)
      EXPECT_GT(tilts, 0);
    else
      EXPECT_EQ(tilts, 0);
  }
}

// Whatever the layout, the floor colour inside a floor displacement shows its grooves
// (black) at the (s, t) where a floor colour with the same layout arguments shows its
// own (here red), and nowhere else.
TEST_F(InnerBumps, AFloorAndItsColourPutTheirGroovesAtTheSameST) {
  const struct {
    const char *kind;
    KtNat32 replication, strips;
    KtFloat offset;
  } rows[] = {{"wrapped oak floor", 1, 1, 0.25f},   {"wrapped oak floor", 2, 3, 0.5f},
              {"wrapped maple floor", 3, 4, 0.1f}, {"wrapped maple floor", 4, 2, 0.7f},
              {"wrapped pine floor", 3, 1, 0.0f}};
  const char *layout[] = {"pattern scale", "scale", "plank length", "plank width", "groove width"};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " " + std::to_string(r.replication));
    KtShader *s = bump(r.kind);
    set(s, "replication type", word(KI_TYPE_ENUM, r.replication));
    set(s, "strips", ki::data_nat32(r.strips));
    set(s, "offset", ki::data_float(r.offset));
    set(s, "wood height", ki::data_float(0.8f));
    set(s, "ring height", ki::data_float(0.6f));
    set(s, "grain", ki::data_float(0));
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtShader *colour = make(r.kind);
    for (const char *name : layout) set(colour, name, arg(s, name));
    for (const char *name : {"replication type", "strips", "offset"}) set(colour, name, arg(s, name));
    _data red = grey(0);
    red.value.colour.r = 1;
    set(colour, "groove colour", red);
    set(colour, "wood colour", grey(1));
    set(colour, "ring colour", grey(1));
    set(colour, "grain", ki::data_float(0));
    set(colour, "plank variation", ki::data_float(0));
    ASSERT_EQ(KiShaderReset(colour), 0u);
    KtShader *inside = inner(s, 0);
    ASSERT_NE(inside, nullptr);
    int grooves = 0;
    for (int i = 0; i < 400; ++i) {
      const KtFloat u = 0.00731f * static_cast<float>(i), v = 0.00517f * static_cast<float>(i) + 0.02f;
      place(u, v);
      g->Co = KtColour{-1, -1, -1};
      KiShaderExecuteEntry(colour, KI_SHADER_ENTRY_PREVIEW, nullptr);
      const bool groove = g->Co.r > 0.5f && g->Co.g < 0.5f;
      place(u, v);
      g->Co = KtColour{-1, -1, -1};
      KiShaderExecuteEntry(inside, KI_SHADER_ENTRY_PREVIEW, nullptr);
      const bool groove_inside = g->Co.r < 0.3f;
      EXPECT_EQ(groove_inside, groove) << u << ", " << v;
      grooves += groove;
    }
    EXPECT_GT(grooves, 0);
  }
}

// The relief finds its floor colour marked for texture space (flag word 0 = 1, the
// maple floor's set by its own preparation) when it is reset: with amplitude 0 it
// gives the texture's own normal dPds x dPdt; a wood or granite keeps N's direction.
TEST_F(InnerBumps, TheFloorReliefSamplesInTextureSpace) {
  for (const std::string &name : all_kinds()) {
    SCOPED_TRACE(name);
    KtShader *s = bump(name);
    set(s, "displacement amplitude", ki::data_float(0));
    ASSERT_EQ(KiShaderReset(s), 0u);
    if (is_floor(name)) {
      KtNat32 texture = 0;
      ASSERT_EQ(KiShaderGetFlags(inner(s, 0), 0, &texture), 0u);
      EXPECT_EQ(texture, 1u);
    }
    place(0.3f, 0.4f);
    *g->N = KtVector{0, 0.6f, 0.8f};
    const KtVector n = shaded(s);
    const KtVector want = is_floor(name) ? KtVector{0, 0, 1} : KtVector{0, 0.6f, 0.8f};
    EXPECT_NEAR(n.x, want.x, 1e-6);
    EXPECT_NEAR(n.y, want.y, 1e-6);
    EXPECT_NEAR(n.z, want.z, 1e-6);
  }
}

// A copy owns an inner pair of its own: its relief points at its own colour, its
// changes stay out of the original's, and it shades on after the original is gone
// (the leak check sees both pairs go).
TEST_F(InnerBumps, ACopyOwnsItsOwnInnerPair) {
  for (const char *kind : {"oak", "wrapped oak floor", "granite"}) {
    SCOPED_TRACE(kind);
    KtShader *original = KiShaderCreate(kDisplacement, kind);
    ASSERT_NE(original, nullptr);
    ASSERT_EQ(KiShaderReset(original), 0u);
    KtShader *copy = KiShaderCopy(original);
    ASSERT_NE(copy, nullptr);
    made.push_back(copy);
    for (KtNat32 slot : {0u, 1u}) {
      ASSERT_NE(inner(copy, slot), nullptr);
      EXPECT_NE(inner(copy, slot), inner(original, slot));
    }
    set(copy, "scale", ki::data_float(3));
    ASSERT_EQ(KiShaderReset(copy), 0u);
    EXPECT_EQ(arg(inner(copy, 1), "colour shader").value.ptr, inner(copy, 0));
    EXPECT_EQ(arg(inner(copy, 0), "scale").value.flt, 3.0f);
    EXPECT_NE(arg(inner(original, 0), "scale").value.flt, 3.0f);
    int tilts = 0;
    std::vector<KtVector> before;
    for (int i = 0; i < 60; ++i) {
      place(0.0173f * static_cast<float>(i) + 0.003f, 0.0131f * static_cast<float>(i) + 0.41f);
      before.push_back(shaded(copy));
      tilts += tilted(before.back());
    }
    EXPECT_GT(tilts, 0);
    ASSERT_EQ(KiShaderDestroy(original), 0u);
    for (int i = 0; i < 60; ++i) {
      place(0.0173f * static_cast<float>(i) + 0.003f, 0.0131f * static_cast<float>(i) + 0.41f);
      const KtVector n = shaded(copy);
      EXPECT_EQ(std::memcmp(&n, &before[static_cast<size_t>(i)], sizeof n), 0) << i;
    }
  }
}

/* ---- failures and the floor colour's table ---- */

// An instance whose inner colour could not be made: the preparation only moves the
// stamp, shading leaves N, destroying it destroys what there is (the leak check sees
// the rest come back).
TEST_F(InnerBumps, WithoutItsInnerColourNStays) {
  KtShader *s = nullptr;
  for (std::uint64_t n = 1; n < 400 && !s; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *now = KiShaderCreate(kDisplacement, "granite");
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!now) continue;
    made.push_back(now);
    if (!inner(now, 0)) s = now;
  }
  ASSERT_NE(s, nullptr) << "no allocation left the instance without its inner colour";
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_LT(data_of(s)->last_reset, data_of(s)->last_change);
  place(0.3f, 0.4f);
  *g->N = KtVector{0, 0.6f, 0.8f};
  const KtVector n = shaded(s);
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.6f);
  EXPECT_EQ(n.z, 0.8f);
}

// Preparing a floor displacement (plank variation 0 inside) leaves the plank table of
// a floor colour of the same kind as its own variation made it.
TEST_F(InnerBumps, AFloorDisplacementLeavesTheFloorColoursTablesAlone) {
  KtShader *colour = make("wrapped birch floor");
  set(colour, "plank variation", ki::data_float(0.5f));
  ASSERT_EQ(KiShaderReset(colour), 0u);
  std::vector<KtFloat> saved;
  // The birch floor colour's table, as its Cg description points at it.
  auto table_of = [](KtShader *c) {
    _data pixels = ki::data_none();
    auto *info = static_cast<KtTextureInfo *>(data_of(c)->uniforms[kFloorPrograms + cs::floor::kCgTable].value.ptr);
    EXPECT_EQ(KiTextureInfoGet(info, 0, &pixels), 0u);
    return static_cast<const KtColour *>(pixels.value.ptr);
  };
  const KtColour *table = table_of(colour);
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 16; ++i) saved.push_back(table[i].r);
  KtShader *s = bump("wrapped birch floor");
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table[i].r, saved[i]) << i;
  EXPECT_NE(saved[0], 1.0f) << "the colour's own variation";
}

}  // namespace
