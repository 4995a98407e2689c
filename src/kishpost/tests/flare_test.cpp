// "lens flares": the presets a fresh instance and a named lens load, the adaptor of
// first-version instances, the flare state derived from the parameters, and the
// drawing pass over the screen buffer.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ki_shader_checks.h"
#include "ki_string.h"
#include "kimemman.h"
#include "pp_test.h"
#include "sp_flare.h"
#include "sp_internal.h"
#include "sp_lights.h"

namespace pptest {
namespace {

using sp::_KtFlare;
// Compares exactly, without a tolerance, because an untouched picture has to come back with
// identical values. A NaN in either picture counts as a difference.
bool same(const std::vector<KtColour> &a, const std::vector<KtColour> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
  return true;
}
// The centre pixel is (24, 16), at index 16 * 48 + 24 = 792 of a picture read back row by row.
constexpr KtNat32 kW = 48, kH = 32;

// Instances are checked through their argument array, so the bare numbers after args in the tests
// are parameter positions. draw_one() and run() both detach the list again after executing, which
// leaves no instance current between two passes.
class LensFlares : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    _data on = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on), 0u);
  }
  KtShader *flares() {
    KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "lens flares");
    EXPECT_NE(s, nullptr);
    return s;
  }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  // Argument 34 carries the pointer to the flare state. A copied instance still has its source's
  // pointer here until it is reset.
  static _KtFlare *state(KtShader *s) { return static_cast<_KtFlare *>(data(s)->args[34].value.ptr); }
  // The value is built as a number and retagged as an enum before it is set. A failed ASSERT in
  // these setters leaves only the setter, so the test itself carries on.
  static void set_enum(KtShader *s, const char *name, KtNat32 v) {
    _data d = ki::data_nat32(v);
    d.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static void set_count(KtShader *s, const char *name, KtNat32 v) {
    const _data d = ki::data_nat32(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static void set_real(KtShader *s, const char *name, KtFloat v) {
    const _data d = ki::data_float(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static void set_flag(KtShader *s, const char *name, bool v) {
    const _data d = ki::data_bool(v ? 1 : 0);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  // One bright pixel at (sx, sy) on grey; the picture after the flare pass.
  std::vector<KtColour> draw_one(KtShader *s, KtNat32 sx, KtNat32 sy, KtNat32 process) {
    // A new buffer is made for each call, so results of several instances can be compared without
    // one flare adding to another. The source value of 500 stands far above the grey of 0.1.
    _KtScreenBuffer *sb = current(kW, kH, [&](KtNat32 x, KtNat32 y) {
      return x == sx && y == sy ? KtColour{500, 500, 500} : KtColour{0.1f, 0.1f, 0.1f};
    });
    EXPECT_EQ(KiPostprocessListSet(list({s})), 0u);
    EXPECT_EQ(KiExecute(process) & KI_STATUS_FAIL, 0u);
    KiPostprocessListSet(nullptr);
    return pixels(sb);
  }
  // Returns the status unchecked. Callers mask it with KI_STATUS_FAIL, so only a failure counts
  // and other status bits are let through.
  KtStatus run(KtShader *s, KtNat32 process = KI_PROCESS_POSTPROCESS_FULL) {
    EXPECT_EQ(KiPostprocessListSet(list({s})), 0u);
    const KtStatus st = KiExecute(process);
    KiPostprocessListSet(nullptr);
    return st;
  }
};

/* ---- presets and the shader ------------------------------------------------------------------------ */

TEST_F(LensFlares, AFreshInstanceLoadsTheStandardPresetAndTurnsCustom) {
  // Before its first reset the instance is marked as fresh. The reset writes the preset's values
  // into the arguments and turns the lens to custom, so both the argument and the state have to
  // show the change.
  KtShader *s = flares();
  KtShaderData *d = data(s);
  EXPECT_EQ(state(s)->params.lens, sp::kLensFresh);
  EXPECT_TRUE(d->flags[KI_SHADER_FLAG_CHAIN] & 0x200u);
  sp::_KtFlareParams record;
  std::memcpy(&record, &state(s)->params, sizeof record);  // any layout; overwritten below
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d->args[0].value.nat32, sp::kLensCustom);
  EXPECT_EQ(state(s)->params.lens, sp::kLensCustom);
  EXPECT_FLOAT_EQ(d->args[1].value.flt, 50.0f);
  EXPECT_FLOAT_EQ(d->args[5].value.flt, 8.0f);
  EXPECT_EQ(d->args[10].value.nat32, 6u);
  EXPECT_EQ(d->args[25].value.nat32, 1u);
  // The change is reported by the uniforms bridge itself.
  _KtFlare *fresh = nullptr;
  ASSERT_EQ(sp::ks_sp_flare_load(&fresh, nullptr), 0u);
  sp::_KtFlareParams defaults = state(s)->params;
  // Lens 0 names a preset again, so the bridge has to load it, report the change and turn the
  // record to custom, all without a shader instance.
  defaults.lens = 0;
  KtBoolean changed = 0;
  EXPECT_EQ(sp::ks_sp_flare_uniforms(&defaults, fresh, &changed), 0u);
  EXPECT_TRUE(changed);
  EXPECT_EQ(defaults.lens, sp::kLensCustom);
  // This state was loaded by the test and belongs to no instance, so it is unloaded here.
  sp::ks_sp_flare_unload(fresh);
}

// The preset has to reach both the state and the arguments, since later resets start from the
// arguments.
TEST_F(LensFlares, ANamedLensLoadsEveryValueOfItsPreset) {
  KtShader *s = flares();
  set_enum(s, "lens", 7);  // star4
  ASSERT_EQ(KiShaderReset(s), 0u);
  const sp::_KtFlareParams &p = state(s)->params;
  EXPECT_EQ(p.rays_type, 2u);
  EXPECT_EQ(p.rays_count, 2u);
  EXPECT_FLOAT_EQ(p.rays_contrast, 0.2f);
  EXPECT_FLOAT_EQ(p.rays_factor, 1.5f);
  EXPECT_FLOAT_EQ(p.rays_range, 2.0f);
  // From "spark", which "star4" was made from.
  EXPECT_FLOAT_EQ(p.glow_radius, 3.0f);
  EXPECT_FLOAT_EQ(p.rotation, 30.0f);
  EXPECT_EQ(p.halo_shape, 0u);
  EXPECT_EQ(data(s)->args[17].value.nat32, 2u);
  EXPECT_EQ(data(s)->args[19].value.nat32, 2u);
  EXPECT_EQ(data(s)->args[0].value.nat32, sp::kLensCustom) << "the preset was itself edited";
  // Editing a value keeps the others.
  set_real(s, "glow radius", 4.0f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(state(s)->params.glow_radius, 4.0f);
  EXPECT_EQ(state(s)->params.rays_type, 2u);
}

// The first version's strings are held to their names.
TEST_F(LensFlares, TheFirstVersionsStringsTakeOnlyTheirNames) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_POSTPROCESS, "lens flares");
  ASSERT_NE(p, nullptr);
  KtCollection *params = kitest::collection(p, "KSD:parameters");
  struct Case {
    KtNat32 position;
    const char *in, *out;
  };
  // Each row pairs an accepted name with a near miss for the same parameter: an added space, a
  // name that is not on the list, a shortened form, a different case, a synonym or an empty
  // string.
  const Case cases[] = {{35, "lens105", "lens 105"}, {35, "custom", "polygon105"}, {36, "arc polygon", "arc"},
                        {38, "none", "None"},        {40, "semi-regular", "semi"},   {41, "circle", "disc"},
                        {43, "polygon", ""}};
  for (const Case &c : cases) {
    const auto *d = static_cast<const KtParamDef *>(kitest::element(params, c.position));
    ASSERT_NE(d, nullptr) << c.position;
    ASSERT_NE(d->range, nullptr) << c.position;
    for (const auto &[text, want] : {std::pair{c.in, true}, std::pair{c.out, false}}) {
      const _data v = ki::data_string(text);
      KtBoolean in = 0;
      // A value outside the range is not an error: the call still answers 0 and gives its verdict
      // in the last argument.
      EXPECT_EQ(KsParameterValueCheck(d, &v, KI_PARAM_QUERY_RANGE, &in), 0u) << c.position << " " << text;
      EXPECT_EQ(in != 0, want) << c.position << " " << text;
    }
  }
}

TEST_F(LensFlares, LensNamesAndTheFirstVersionAdaptor) {
  // Custom is 101, far from the low numbers of the named lenses, so 9 and 100 in between have to
  // come out as invalid.
  EXPECT_STREQ(sp::sp_lens_type_get_name(9), "invalid");
  EXPECT_STREQ(sp::sp_lens_type_get_name(100), "invalid");
  EXPECT_STREQ(sp::sp_lens_type_get_name(101), "custom");
  EXPECT_STREQ(sp::sp_lens_type_get_name(3), "lens105");
  KtShader *s = flares();
  _data adaptor[2] = {ki::data_none(), ki::data_nat32(0x05060300u)};  // the function, then the version
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, adaptor), 0u);
  ASSERT_NE(adaptor[0].value.func, nullptr);
  auto run_adaptor = reinterpret_cast<KtStatus (*)(void *)>(adaptor[0].value.func);
  KtShaderData *d = data(s);
  // The old text is freed and the new one allocated, so the argument goes on holding a string that
  // can be freed the same way. A literal put there directly could not be.
  auto put = [&](KtNat32 i, const char *text) {
    KiDeallocate(d->args[i].value.string);
    d->args[i].value.string = KsStringNew(text);
  };
  struct Case {
    const char *lens, *rays;
    KtNat32 lens_value, rays_value;
  };
  // Unknown names do not make the adaptor fail: they give lens 0 and rays type 1. The same
  // instance is adapted three times, so each run also has to overwrite the numbers left by the one
  // before.
  for (const Case &c : {Case{"lens105", "regular", 3, 2}, Case{"no such lens", "no such rays", 0, 1},
                        Case{"custom", "semi-regular", 101, 4}}) {
    put(35, c.lens);
    put(40, c.rays);
    put(36, "arc polygon");
    EXPECT_EQ(run_adaptor(d), 0u);
    EXPECT_EQ(d->args[0].value.nat32, c.lens_value) << c.lens;
    EXPECT_EQ(d->args[17].value.nat32, c.rays_value) << c.rays;
    EXPECT_EQ(d->args[6].value.nat32, 3u);
  }
}

TEST_F(LensFlares, ACopyHasAStateOfItsOwnThatOutlivesItsSource) {
  // Created directly because the test destroys it halfway through. The copy goes into the
  // fixture's shaders instead.
  KtShader *source = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "lens flares");
  ASSERT_NE(source, nullptr);
  set_count(source, "ghosts", 5);
  ASSERT_EQ(KiShaderReset(source), 0u);
  KtShader *copy = KiShaderCopy(source);
  ASSERT_NE(copy, nullptr);
  shaders.push_back(copy);
  // Kept as an address to compare with only. Once the source is destroyed it must not be
  // dereferenced.
  _KtFlare *from = state(source);
  KiShaderDestroy(source);  // the copy took its pointer with the other arguments
  // The reset gives the copy its own state, built from the copied arguments, which is how the
  // count of 5 survives the source.
  ASSERT_EQ(KiShaderReset(copy), 0u);
  ASSERT_NE(state(copy), nullptr);
  EXPECT_NE(state(copy), from);
  EXPECT_EQ(state(copy)->ghosts.count, 5u);
  _KtScreenBuffer *sb = current(8, 8, [](KtNat32 x, KtNat32 y) {
    return x == 3 && y == 3 ? KtColour{500, 500, 500} : KtColour{0, 0, 0};
  });
  // Drawing proves the new state usable: the black pixel to the right of the source has to gain
  // some light.
  EXPECT_EQ(run(copy) & KI_STATUS_FAIL, 0u);
  EXPECT_GT(pixel(sb, 4, 3).r, 0.0f);
}

TEST_F(LensFlares, AMissingPresetIsReportedAndKeepsTheParameters) {
  KtShader *s = flares();
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The purge follows the reset, because the reset itself needs the standard preset.
  sp::ks_sp_cam_purge();
  _KtFlare *f = state(s);
  sp::_KtFlareParams record = f->params;
  // Only the local record asks for lens 5. With the presets gone, the bridge has to answer with an
  // error, leave the flag unset and name the lens in the diagnostic.
  record.lens = 5;
  KtBoolean changed = 0;
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(sp::ks_sp_flare_uniforms(&record, f, &changed), KI_STATUS_BAD_ARG);
  EXPECT_FALSE(changed);
  ASSERT_TRUE(capture.has(848));
  EXPECT_EQ(capture.numbered(848)[0].strings, std::vector<std::string>{"polygon35"});
}

/* ---- flare state --------------------------------------------------------------------------------------- */

TEST_F(LensFlares, TheDefaultsGiveTheGlowProfileAndFallOffs) {
  KtShader *s = flares();
  ASSERT_EQ(KiShaderReset(s), 0u);
  const _KtFlare &f = *state(s);
  EXPECT_EQ(f.iris.blade_count, 6u);
  EXPECT_NEAR(f.glow.k2, 4.0 / 3, 1e-6);
  EXPECT_NEAR(f.glow.k1, 1.0, 1e-6);
  EXPECT_NEAR(f.glow.fall_off[0], 1.5, 1e-6);
  EXPECT_NEAR(f.glow.fall_off[1], 4.5, 1e-5);
  EXPECT_NEAR(f.glow.fall_off[2], 2.8333333, 1e-5);
  EXPECT_EQ(f.glow.table_size, sp::kGlowTableSize);
  EXPECT_GT(f.glow.extent, 0.0f);
  EXPECT_EQ(f.rays.shape, 1);
  EXPECT_EQ(f.ghosts.count, 1u);
  EXPECT_FLOAT_EQ(f.ghosts.ghosts[0].position, 0.75f);
  EXPECT_FLOAT_EQ(f.ghosts.ghosts[0].radius, 7.0f) << "one ghost has the maximum radius";
}

// Rays can be turned off by a zero range or by type 0. Either way the shape becomes 0, and the
// zero range must not be reported as a bad value.
TEST_F(LensFlares, RaysOffWithoutADiagnostic) {
  for (int k = 0; k < 2; ++k) {
    KtShader *s = flares();
    if (k == 0) set_real(s, "rays range", 0.0f);
    else set_enum(s, "rays type", 0);
    kitest::DiagnosticCapture capture;
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(state(s)->rays.shape, 0) << k;
    EXPECT_FALSE(capture.has(845));
    EXPECT_FALSE(capture.has(846));
  }
}

TEST_F(LensFlares, GhostChainsFollowTheCountAndTheSeed) {
  KtShader *none = flares();
  set_count(none, "ghosts", 0);
  ASSERT_EQ(KiShaderReset(none), 0u);
  EXPECT_EQ(state(none)->ghosts.shape, 0);

  KtShader *five = flares();
  set_count(five, "ghosts", 5);
  ASSERT_EQ(KiShaderReset(five), 0u);
  const sp::_KtFlareGhosts &g = state(five)->ghosts;
  ASSERT_EQ(g.count, 5u);
  // The first ghost of a chain has a fixed place and uses no random draws, so the comparison below
  // starts at ghost 1.
  EXPECT_FLOAT_EQ(g.ghosts[0].position, -0.3f);
  EXPECT_GT(g.ghosts[4].position, -1.0f);
  EXPECT_LE(g.ghosts[4].position, 0.0f);
  // The kernel's generator is the 48-bit one: the same draws as lrand48 after srand48(17).
  srand48(17);
  // The factor is 2 to the power -31, which brings the 31-bit result of lrand48 into the range
  // from 0 up to, but not including, 1.
  auto u = [] { return lrand48() * 4.656612873e-10; };
  for (KtNat32 i = 1; i < 5; ++i) {
    double position;
    // Every fourth ghost lies on the negative side. The others start at 0.2 and may reach farther
    // as i grows: a draw of 0.5 puts ghost 2 at 0.5 * 0.6 * 2 / 5 + 0.2 = 0.32.
    if (i % 4 != 0) {
      position = u() * 0.6 * i / 5 + 0.2;
    } else {
      position = -u();
    }
    // Each ghost takes six draws, the position first. Without skipping the other five, every
    // position after ghost 1 would be compared with the wrong draw.
    for (int k = 0; k < 5; ++k) u();  // enlargement, three colour channels, brightness
    EXPECT_NEAR(g.ghosts[i].position, position, 1e-6) << i;
  }
  // The radii are mapped onto the configured range.
  KtFloat lo = 1e9f, hi = -1e9f;
  for (KtNat32 i = 0; i < 5; ++i) lo = std::fmin(lo, g.ghosts[i].radius), hi = std::fmax(hi, g.ghosts[i].radius);
  // The smallest and largest radii of the chain land exactly on the ends of the range, whatever
  // was drawn.
  EXPECT_FLOAT_EQ(lo, 1.0f);
  EXPECT_FLOAT_EQ(hi, 7.0f);
  // Equal parameters, equal chains.
  KtShader *again = flares();
  set_count(again, "ghosts", 5);
  ASSERT_EQ(KiShaderReset(again), 0u);
  // Compared exactly: the chain is seeded anew for each instance, so draws made in between must
  // not shift it.
  for (KtNat32 i = 0; i < 5; ++i) {
    EXPECT_EQ(state(again)->ghosts.ghosts[i].position, g.ghosts[i].position);
    EXPECT_EQ(state(again)->ghosts.ghosts[i].radius, g.ghosts[i].radius);
  }
}

TEST_F(LensFlares, ASizeRangeBeyondOneHundredFailsAndKeepsTheShapes) {
  KtShader *s = flares();
  ASSERT_EQ(KiShaderReset(s), 0u);
  _KtFlare *f = state(s);
  const KtFloat slope = f->iris.size_slope, ray_slope = f->ray_shape.size_slope;
  // Written straight into the state, so the conversion is tested by itself, without the argument
  // handling. The slopes saved above show that a refused value leaves both the iris and the ray
  // shape as they were.
  f->params.size_range = 150.0f;
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(sp::convert_all_params(f, sp::context()), KI_STATUS_BAD_ARG);
  ASSERT_TRUE(capture.has(846));
  EXPECT_EQ(capture.numbered(846)[0].strings, (std::vector<std::string>{"Lens flares", "size range"}));
  EXPECT_EQ(f->iris.size_slope, slope);
  EXPECT_EQ(f->ray_shape.size_slope, ray_slope);
}

/* ---- drawing -------------------------------------------------------------------------------------------- */

// The entries draw over the buffer in "Bi" alone: run outside a list, where "Bi" is
// not bound, they leave the current buffer as it is and still answer 0.
TEST_F(LensFlares, OutsideARunTheEntriesDrawNothingIntoTheCurrentBuffer) {
  _KtScreenBuffer *sb = current(kW, kH, [](KtNat32 x, KtNat32 y) {
    return x == 20 && y == 12 ? KtColour{500, 500, 500} : KtColour{0.1f, 0.1f, 0.1f};
  });
  const auto before = pixels(sb);
  KtShader *s = flares();
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
  // This is the address of the global's slot, not the buffer: a null slot means that no buffer is
  // bound.
  auto *bi = static_cast<void **>(KiShaderFindGlobalAddress("Bi"));
  ASSERT_NE(bi, nullptr);
  ASSERT_EQ(*bi, nullptr);
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u) << entry;
    EXPECT_TRUE(same(pixels(sb), before)) << entry;
  }
}

TEST_F(LensFlares, AnImageWithoutBrightPixelsStaysAsItWas) {
  // Red reaches 0.47 and green 0.62, but blue is 9 everywhere, so a single channel above 1 is not
  // enough to start a flare.
  _KtScreenBuffer *sb = current(kW, kH, [](KtNat32 x, KtNat32 y) { return KtColour{0.01f * x, 0.02f * y, 9.0f}; });
  const auto before = pixels(sb);
  KtShader *s = flares();
  EXPECT_EQ(run(s) & KI_STATUS_FAIL, 0u);
  EXPECT_TRUE(same(pixels(sb), before));
}

// With the source at the centre, one ghost and five must give the same picture. The off-centre
// pair at (8, 8) is the counter-check that the two instances really differ.
TEST_F(LensFlares, ASourceAtTheCentreDrawsGlowHaloAndRaysButNoGhosts) {
  KtShader *plain = flares();
  KtShader *ghosts = flares();
  set_count(ghosts, "ghosts", 5);
  const auto with_one = draw_one(plain, kW / 2, kH / 2, KI_PROCESS_POSTPROCESS_FULL);
  const auto with_five = draw_one(ghosts, kW / 2, kH / 2, KI_PROCESS_POSTPROCESS_FULL);
  EXPECT_TRUE(same(with_one, with_five)) << "ghosts of a source at the centre are not drawn";
  // The glow lightens the neighbours, the more the nearer.
  const KtColour near = with_one[(kH / 2) * kW + kW / 2 + 1], far = with_one[(kH / 2) * kW + kW / 2 + 6];
  EXPECT_GT(near.r, far.r);
  EXPECT_GT(far.r, 0.1f);
  const auto off_centre = draw_one(ghosts, 8, 8, KI_PROCESS_POSTPROCESS_FULL);
  const auto off_centre_one = draw_one(plain, 8, 8, KI_PROCESS_POSTPROCESS_FULL);
  EXPECT_FALSE(same(off_centre, off_centre_one)) << "off the centre the ghosts show";
  // Without glow, halo and rays a centre source leaves the picture as it was.
  KtShader *bare = flares();
  set_enum(bare, "glow shape", 0);
  set_enum(bare, "halo shape", 0);
  set_enum(bare, "rays type", 0);
  const auto nothing = draw_one(bare, kW / 2, kH / 2, KI_PROCESS_POSTPROCESS_PREVIEW);
  for (KtNat32 i = 0; i < nothing.size(); ++i) {
    // The source pixel holds 500 itself, so it is left out. The instance still has its default
    // ghost, which a centred source does not draw.
    if (i == (kH / 2) * kW + kW / 2) continue;
    ASSERT_FLOAT_EQ(nothing[i].r, 0.1f) << i;
  }
}

TEST_F(LensFlares, ClampColourAndCheckDepth) {
  KtShader *clamped = flares();
  KtShader *open = flares();
  set_flag(open, "clamp colour", false);
  set_real(clamped, "intensity", 50.0f);
  set_real(open, "intensity", 50.0f);
  const auto a = draw_one(clamped, 20, 12, KI_PROCESS_POSTPROCESS_FULL);
  const auto b = draw_one(open, 20, 12, KI_PROCESS_POSTPROCESS_FULL);
  // The right-hand neighbour of the source at (20, 12), index 597. An intensity of 50 pushes it
  // past 1, so the clamped picture must hold exactly 1 there and the open one more.
  const KtColour an = a[12 * kW + 21], bn = b[12 * kW + 21];
  EXPECT_FLOAT_EQ(an.r, 1.0f);
  EXPECT_GT(bn.r, 1.0f);

  // With a depth plane: the source at depth 10; the left half nearer (5), the right farther (20).
  KtShader *depth = flares();
  set_flag(depth, "check depth", true);
  _KtScreenBuffer *sb = current(kW, kH, [](KtNat32 x, KtNat32 y) {
    return x == 24 && y == 16 ? KtColour{500, 500, 500} : KtColour{0.1f, 0.1f, 0.1f};
  }, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
  for (KtNat32 y = 0; y < kH; ++y)
    for (KtNat32 x = 0; x < kW; ++x) {
      // The plane is filled after the buffer is made and before the pass runs. The pixels checked
      // below both lie two columns from the source, so only their depths of 5 and 20 against its
      // 10 can explain why one is lit and the other not.
      const _data z = ki::data_float(x == 24 && y == 16 ? 10.0f : (x < 24 ? 5.0f : 20.0f));
      ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_DEPTH, x, y, &z), 0u);
    }
  EXPECT_EQ(run(depth) & KI_STATUS_FAIL, 0u);
  EXPECT_FLOAT_EQ(pixel(sb, 22, 16).r, 0.1f) << "nearer than the source: unlit";
  EXPECT_GT(pixel(sb, 26, 16).r, 0.1f) << "farther than the source: lit";
}

}  // namespace
}  // namespace pptest
