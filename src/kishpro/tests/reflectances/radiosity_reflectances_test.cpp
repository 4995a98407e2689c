// The radiosity reflectances shading samples: "radiosity" from the arriving light and
// its ambient colour, "radiosity stepped false" painting luminance bands of the diffuse
// term (given here by a lighting oracle), its arguments put in order by its uniforms,
// the uniforms and colour tables its GPU programs read, an instance without its
// private block, and its GLSL program compiled.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "ki_lighting.h"
#include "ki_support.hpp"
#include "ki_shader_instance.h"
#include "ki_texture.h"
#include "po_test_kernel.h"

namespace {

constexpr KtNat32 kReflectance = KI_SHADER_CLASS_REFLECTANCE;
// The sum is 179, so a grey light of 1/179 in each channel has luminance 1; the middle term is the
// weight of green alone.
constexpr double kPhoto = 47.1 + 117.2 + 14.7;  // the luminance of white light

// A global because the oracle's signature has no place for a test's own data; `shade` writes it
// just before executing the shader.
KtColour g_diffuse{0, 0, 0};
KtStatus diffuse_oracle(struct _KtShadingModuleContext *, KtReflectanceClass *, KtColour *out) {
  *out = g_diffuse;
  return 0;
}

bool same(const KtColour &a, const KtColour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
// A tuple gives exact equality, printing by gtest and the ordering that std::set needs, none of
// which the comparisons here could get from a bare KtColour.
std::tuple<float, float, float> rgb(const KtColour &c) { return {c.r, c.g, c.b}; }
std::tuple<float, float, float, float> four(const KtHPoint &p) { return {p.x, p.y, p.z, p.w}; }

_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

// Instances of the two shaders on a kernel with the built-in shaders; the diffuse term
// of every sample is g_diffuse.
class RadiosityReflectances : public ::testing::Test {
 protected:
  // The oracle in place before the test is fetched before the new one is installed, since
  // afterwards it could no longer be asked for. A failed ASSERT leaves `oracle` null if it was not
  // yet created, which TearDown relies on.
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    oracle = KsLightingOracleCreate();
    ASSERT_NE(oracle, nullptr);
    oracle->function = diffuse_oracle;
    before = KsLightingOracleGet(KI_REFLCLASS_DIFFUSE);
    ASSERT_EQ(KsLightingOracleSet(KI_REFLCLASS_DIFFUSE, oracle), 0u);
  }
  // Shaders go first, while the kernel member still exists. The previous oracle is put back before
  // ours is destroyed, so the kernel is not left holding a destroyed one.
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
    if (oracle) {
      KsLightingOracleSet(KI_REFLCLASS_DIFFUSE, before);
      KsLightingOracleDestroy(oracle);
    }
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(kReflectance, name);
    EXPECT_NE(s, nullptr) << name;
    made.push_back(s);
    return s;
  }
  // A failed ASSERT here returns from this helper only; the test itself carries on with the
  // argument unset.
  static void set(KtShader *s, const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static _data arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  // Shades one sample of surface colour `co` lit by `diffuse`.
  KtColour shade(KtShader *s, KtColour diffuse, KtColour co = {1, 1, 1}) {
    // The reset runs the shader's uniforms, so arguments set since the last sample take effect in
    // this one.
    EXPECT_EQ(KiShaderReset(s), 0u);
    g_diffuse = diffuse;
    g->Co = co;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return g->Co;
  }
  // The grey incident light of luminance L (photometric units).
  static KtColour of_luminance(double L) {
    // All three channels get L / 179, so their weighted sum is L again: 0.5 becomes about 0.0028
    // per channel. Negative L gives negative light, which the defaults test uses.
    const auto v = static_cast<KtFloat>(L / kPhoto);
    return KtColour{v, v, v};
  }
  // Bands count from 1 here, as in the argument names, while a band index computed from a
  // luminance counts from 0.
  static KtColour band(KtShader *s, int i) { return arg(s, ("colour " + std::to_string(i)).c_str()).value.colour; }
  static KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }

  potest::Kernel kernel{{.interfaces = true}};
  KtShaderGlobals *g = nullptr;
  KtLightingOracle *oracle = nullptr, *before = nullptr;
  std::vector<KtShader *> made;
};

/* ---- radiosity ---------------------------------------------------------------------------------- */

TEST_F(RadiosityReflectances, RadiosityReflectsTheArrivingLightAndTheAmbientScaled) {
  KtShader *s = make("radiosity");
  struct Case {
    KtColour ci, ambient;
    KtFloat brightness;
    KtColour co, expected;
  };
  // Expected is (ci + ambient) * brightness * co per channel. In the last case red is (0.5 + 0.25)
  // * 0.5 * 1 = 0.375 and blue (0.25 + 0.25) * 0.5 * 2 = 0.5. The values are binary fractions or
  // give zero, so exact comparison holds.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 1, {0.5f, 0.6f, 0.7f}, {0, 0, 0}},
      {{0.5f, 1, 2}, {0.25f, 0, 0}, 0, {1, 1, 1}, {0, 0, 0}},
      {{0.5f, 1, 2}, {0, 0, 0}, 1, {0.5f, 0.5f, 0.25f}, {0.25f, 0.5f, 0.5f}},
      {{0.5f, 0, 0.25f}, {0.25f, 0.5f, 0.25f}, 0.5f, {1, 0.5f, 2}, {0.375f, 0.125f, 0.5f}},
  };
  for (const Case &c : cases) {
    set(s, "ambient", colour(c.ambient.r, c.ambient.g, c.ambient.b));
    set(s, "brightness", ki::data_float(c.brightness));
    ASSERT_EQ(KiShaderReset(s), 0u);
    // A mutable copy that lives for this pass of the loop only, so g->Ci must not be followed
    // after it.
    KtColour ci = c.ci;
    g->Ci = &ci;
    g->Co = c.co;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    EXPECT_EQ(rgb(g->Co), rgb(c.expected)) << c.brightness;
  }
  // Clears the pointer to the loop's dead local before the next execution. The last case's ambient
  // and brightness 0.5 still apply, which gives 0.25 * 0.5 = 0.125 in red.
  g->Ci = nullptr;
  g->Co = KtColour{1, 1, 1};
  KiShaderExecute(s);
  EXPECT_EQ(rgb(g->Co), std::make_tuple(0.125f, 0.25f, 0.125f)) << "no incoming light: the ambient alone";
  // One value below the colour's lower bound and one above the brightness's upper bound; the type
  // of each picks the argument it is offered to.
  for (_data refused : {colour(-0.1f, 0, 0), ki::data_float(1.5f)})
    EXPECT_NE(KiShaderSetArg(s, refused.type == KI_TYPE_COLOUR ? "ambient" : "brightness", &refused), 0u);
}

/* ---- radiosity stepped false ------------------------------------------------------------------- */

TEST_F(RadiosityReflectances, TheDefaultsPaintNineBandsFromBlueToRed) {
  KtShader *s = make("radiosity stepped false");
  const KtColour blue{0, 0, 1}, red{1, 0, 0}, green{0, 1, 0};
  struct Case {
    double L;
    KtColour expected;
  };
  // With nine bands over 0 to 1 the index is trunc(9 L): 0.05 gives 0.45, band 1; 0.5 gives 4.5,
  // band 5, which is green; 0.95 gives 8.55, band 9. At or beyond a bound the min or max colour is
  // painted instead.
  const Case cases[] = {{0, blue}, {-1, blue}, {1, red}, {3, red}, {0.5, green}, {0.05, band(s, 1)},
                        {0.95, band(s, 9)}, {1.5 / 9, band(s, 2)}};
  for (const Case &c : cases) EXPECT_EQ(rgb(shade(s, of_luminance(c.L))), rgb(c.expected)) << c.L;
  // The surface colour and "diffuse factor" take part unless the light is incident.
  EXPECT_EQ(rgb(shade(s, of_luminance(0.5), KtColour{0.1f, 0.1f, 0.1f})), rgb(band(s, 1)));
  set(s, "diffuse factor", ki::data_float(0.1f));
  // The factor 0.1 turns luminance 0.5 into 0.05, the same first band that the dark surface gave
  // above.
  EXPECT_EQ(rgb(shade(s, of_luminance(0.5))), rgb(band(s, 1)));
  set(s, "incident", ki::data_bool(1));
  // "diffuse factor" is still 0.1 here, so green shows that neither it nor the surface colour, not
  // even black, scales incident light.
  for (KtColour surface : {KtColour{0.1f, 0.1f, 0.1f}, KtColour{1, 0, 0}, KtColour{0, 0, 0}})
    EXPECT_EQ(rgb(shade(s, of_luminance(0.5), surface)), rgb(green)) << "incident light alone";
}

TEST_F(RadiosityReflectances, FewerStepsUseTheFirstColoursOnly) {
  KtShader *s = make("radiosity stepped false");
  set(s, "steps", ki::data_int32(3));
  std::set<std::tuple<float, float, float>> seen;
  // i stays within 1 to 299, strictly between the bounds, so the min and max colours cannot enter
  // the set.
  for (int i = 1; i < 300; ++i) seen.insert(rgb(shade(s, of_luminance(i / 300.0))));
  EXPECT_EQ(seen, (std::set{rgb(band(s, 1)), rgb(band(s, 2)), rgb(band(s, 3))}));
  // The nearest values on either side of the accepted 1 to 9.
  for (int refused : {0, 10}) {
    const _data v = ki::data_int32(refused);
    EXPECT_NE(KiShaderSetArg(s, "steps", &v), 0u) << refused;
  }
}

TEST_F(RadiosityReflectances, MinAboveMaxIsSwappedInTheArguments) {
  KtShader *s = make("radiosity stepped false");
  set(s, "min", ki::data_float(2));
  // The default "max" is 1, so "min" 2 is out of order until the reset writes the pair back
  // exchanged.
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(arg(s, "min").value.flt, 1.0f);
  EXPECT_EQ(arg(s, "max").value.flt, 2.0f);
  // Over the range 1 to 2 the index is trunc((1.5 - 1) * 9) = 4, the fifth band.
  EXPECT_EQ(rgb(shade(s, of_luminance(1.5))), rgb(band(s, 5)));
  // Equal bounds divide by nothing: every luminance is at or beyond one of them.
  set(s, "min", ki::data_float(2));
  EXPECT_EQ(rgb(shade(s, of_luminance(2.5))), std::make_tuple(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(rgb(shade(s, of_luminance(1.5))), std::make_tuple(0.0f, 0.0f, 1.0f));
}

TEST_F(RadiosityReflectances, LogarithmicBandsAreEqualStepsOfTheLogarithm) {
  KtShader *s = make("radiosity stepped false");
  set(s, "max", ki::data_float(99));
  set(s, "logarithmic", ki::data_bool(1));
  set(s, "incident", ki::data_bool(1));
  // "max" 99 makes 1 + L run from 1 to 100, so each band covers ln(100) / 9, about 0.51, of the
  // logarithm.
  const double step = std::log(100.0) / 9;
  for (int i = 0; i < 9; ++i) {
    // Just inside each boundary and half way between two.
    for (double at : {i + 0.02, i + 0.5, i + 0.98}) {
      // The inverse of ln(1 + L) / step, so `at` is the position in bands. The 0.02 margins keep
      // float rounding from moving a sample over a boundary.
      const double L = std::exp(at * step) - 1;
      EXPECT_EQ(rgb(shade(s, of_luminance(L))), rgb(band(s, i + 1))) << "L " << L;
    }
  }
  // Linear bands over the same range put these luminances elsewhere.
  set(s, "logarithmic", ki::data_bool(0));
  // 4.5 steps is ln(10), so L is 9: the fifth band logarithmically, but linearly 9 * 9 / 99 =
  // 0.82, still in the first.
  EXPECT_EQ(rgb(shade(s, of_luminance(std::exp(4.5 * step) - 1))), rgb(band(s, 1)));
}

// Where ln(1 + L) just below "max" rounds to ln(1 + "max") the band index reaches the
// number of bands: the sample takes the last band, not the colour after it.
TEST_F(RadiosityReflectances, JustBelowMaxIsTheLastBand) {
  KtShader *s = make("radiosity stepped false");
  set(s, "incident", ki::data_bool(1));
  set(s, "logarithmic", ki::data_bool(1));
  set(s, "steps", ki::data_int32(4));
  int reached = 0;
  // Whether the rounding occurs depends on the particular maximum, so this searches for some and
  // stops after five.
  for (KtFloat max = 500; max < 700 && reached < 5; max += 1) {
    set(s, "max", ki::data_float(max));
    // The greenest light whose luminance is the float just below "max".
    KtColour light{0, static_cast<KtFloat>(max / 117.2), 0};
    while (KiPhotoConvertToPhoto(&light) >= max) light.g = std::nextafter(light.g, 0.0f);
    const KtFloat L = KiPhotoConvertToPhoto(&light);
    const auto top = static_cast<KtFloat>(std::log(1.0 + max));
    const auto k = static_cast<KtFloat>(4 / double(top));
    // The band index recomputed with the same narrowing to float at each stage. Maxima where it
    // stays below 4 do not show the edge case and are skipped.
    if (std::trunc(double(k) * static_cast<KtFloat>(std::log(1.0 + L))) < 4) continue;
    ++reached;
    EXPECT_EQ(rgb(shade(s, light)), rgb(band(s, 4))) << "max " << max;
  }
  // Without this the test would pass even if the loop had skipped every maximum.
  EXPECT_GT(reached, 0) << "no maximum met the rounding";
}

TEST_F(RadiosityReflectances, TheGpuProgramsGetTheBandsAndTheirOwnInstancesTables) {
  KtShader *a = make("radiosity stepped false"), *b = make("radiosity stepped false");
  set(b, "colour 5", colour(0.5f, 0.25f, 0.125f));
  set(b, "steps", ki::data_int32(6));
  set(b, "logarithmic", ki::data_bool(1));
  set(b, "max", ki::data_float(3));
  // Each instance's uniforms run, the other's last.
  ASSERT_EQ(KiShaderReset(a), 0u);
  ASSERT_EQ(KiShaderReset(b), 0u);
  set(a, "incident", ki::data_bool(1));
  // Running a's uniforms again after b's means that a table shared by the instances would now hold
  // a's colours, and b's check of colour 5 would fail.
  ASSERT_EQ(KiShaderReset(a), 0u);
  struct Expected {
    KtShader *s;
    KtHPoint data_set1, min_max;
    KtColour colour5;
  };
  const auto top = static_cast<KtFloat>(std::log(4.0));
  // The last number of data_set1 is bands per unit: 9 / 1 for a, and 6 / ln(4), about 4.33, for
  // the logarithmic b. The last of min_max is the highest band index, 9 - 1 = 8 and 6 - 1 = 5.
  const Expected expected[] = {{a, {1, -1, 1, 9}, {0, 1, 0, 8}, {0, 1, 0}},
                               {b, {-1, 1, 1, static_cast<KtFloat>(6 / double(top))}, {0, 3, 0, 5},
                                {0.5f, 0.25f, 0.125f}}};
  const KtFloat *tables[2][2] = {};
  for (int n = 0; n < 2; ++n) {
    const Expected &e = expected[n];
    SCOPED_TRACE(n);
    const _data *u = data_of(e.s)->uniforms;
    const KtHPoint &d1 = u[5].value.hpoint, &mm = u[6].value.hpoint;
    EXPECT_EQ(four(d1), four(e.data_set1));
    EXPECT_EQ(four(mm), four(e.min_max));
    EXPECT_EQ(rgb(u[7].value.colour), std::make_tuple(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(rgb(u[8].value.colour), std::make_tuple(1.0f, 0.0f, 0.0f));
    // The Cg table: nine entries as a rectangle; the GLSL one sixteen, white after the nine.
    const struct {
      // Three floats to an entry: 9 * 3 = 27 and 16 * 3 = 48.
      KtNat32 slot, width, layout, floats;
    } kTables[] = {{3, 9, 4, 27}, {4, 16, 0, 48}};
    for (int t = 0; t < 2; ++t) {
      auto *info = static_cast<KtTextureInfo *>(u[kTables[t].slot].value.ptr);
      ASSERT_NE(info, nullptr) << t;
      _data v = ki::data_none();
      KiTextureInfoGet(info, 0, &v);
      const auto *table = static_cast<const KtFloat *>(v.value.ptr);
      ASSERT_NE(table, nullptr);
      tables[n][t] = table;
      // Colour 5 is the entry with index 4, so its floats start at 4 * 3 = 12.
      EXPECT_EQ(std::make_tuple(table[12], table[13], table[14]), rgb(e.colour5)) << "its own colour 5, table " << t;
      // Runs for the sixteen-entry table only, over its last seven entries; the other ends at
      // float 27.
      for (KtNat32 i = 27; i < kTables[t].floats; ++i) EXPECT_EQ(table[i], 1.0f) << i;
      const std::pair<KtNat32, KtNat32> words[] = {{1, kTables[t].width}, {2, 1}, {6, kTables[t].layout},
                                                   {5, 1},                  {9, 1}, {10, 1}};
      for (auto [key, value] : words) {
        KiTextureInfoGet(info, key, &v);
        EXPECT_EQ(v.value.nat32, value) << "table " << t << " key " << key;
      }
      KiTextureInfoGet(info, 14, &v);
      EXPECT_EQ(v.value.bits & 1u, 1u);
    }
  }
  // Different addresses show that each instance owns its storage, beyond the contents being right
  // at this moment.
  EXPECT_NE(tables[0][1], tables[1][1]);
  EXPECT_NE(tables[0][0], tables[1][0]);
  // Each shades with its own colours too.
  EXPECT_EQ(rgb(shade(a, of_luminance(0.5))), std::make_tuple(0.0f, 1.0f, 0.0f));
  // 4.5 / 6 of ln(4) gives L of about 1.83, whose index is trunc(4.5) = 4: b's own fifth colour.
  EXPECT_EQ(rgb(shade(b, of_luminance(std::exp(4.5 / 6 * top) - 1))), std::make_tuple(0.5f, 0.25f, 0.125f));
  EXPECT_EQ(arg(a, "reflectance kd").value.flt, 1.0f) << "the diffuse factor for the material queries";
}

TEST_F(RadiosityReflectances, WithoutItsPrivateBlockTheShaderLeavesTheSample) {
  KtShader *s = make("radiosity stepped false");
  KtShaderData *d = data_of(s);
  _data load = ki::data_none(), unload = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_LOAD, &load), 0u);
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNLOAD, &unload), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Establishes that a healthy instance has a table, so the null pointers checked at the end come
  // from the failed load.
  ASSERT_NE(d->uniforms[3].value.ptr, nullptr);
  // The instance loaded again while no memory is to be had.
  ASSERT_EQ(reinterpret_cast<KtShaderDataMethod>(unload.value.func)(d), 0u);
  {
    // The fault lasts until the closing brace, so the set and shade below allocate normally. The
    // load still reports success without its block.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    ASSERT_EQ(reinterpret_cast<KtShaderDataMethod>(load.value.func)(d), 0u);
  }
  EXPECT_EQ(d->uniforms[0].value.ptr, nullptr);
  EXPECT_EQ(d->flags[7], 0x40020u);
  set(s, "min colour", colour(0, 0.5f, 0.5f));
  const KtColour surface{0.3f, 0.2f, 0.1f};
  // Luminance 0 would paint "min colour" on a loaded instance, so getting the surface colour back
  // shows that Co was not written.
  EXPECT_TRUE(same(shade(s, of_luminance(0), surface), surface)) << "Co unchanged";
  EXPECT_EQ(rgb(d->uniforms[7].value.colour), std::make_tuple(0.0f, 0.5f, 0.5f)) << "the other uniforms follow";
  EXPECT_EQ(d->uniforms[3].value.ptr, nullptr) << "no table to describe";
  EXPECT_EQ(d->uniforms[4].value.ptr, nullptr);
}

TEST_F(RadiosityReflectances, TheGlslProgramCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make("radiosity stepped false");
  const char *glsl = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  // Declares the uniforms the program reads; a name changed in the shader's source but not here
  // turns up as a compile error.
  const std::string frame =
      "uniform vec4 data_set1;\n"
      "uniform vec4 MinMaxData;\n"
      "uniform vec3 MinColour;\n"
      "uniform vec3 MaxColour;\n"
      "uniform sampler1D ColoursLookUpTable;\n";
  // The source is compiled between locals it takes as given, Diffuse and Co, and a last line that
  // outputs Co; an empty string means no errors.
  EXPECT_EQ(kitest::glsl_errors(frame, "vec3 Diffuse = vec3(0.5);\nvec3 Co = vec3(1.0);\n", glsl,
                                "gl_FragColor = vec4(Co, 1.0);\n"),
            "");
}

}  // namespace
