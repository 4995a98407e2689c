// "wrapped brick formation" laying its bonds (read back through face shaders that
// paint their local coordinates and selector), the per-brick selectors of the face
// copies, the user's shaders left alone, loops refused; "wrapped paint splat" over its
// input, near and from afar.

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "ki_footprint.h"
#include "ki_noise.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishslte.h"
#include "po_test_kernel.h"

namespace {

// Shades one point at a time and judges the shaders by the colour left in the globals' Co. For the
// bricks, bricks() builds a formation over two registered face shaders and resets it, and at()
// sets s and t, runs it and returns Co: red and green then hold the place on the face, blue the
// selector or the end mark. The splat tests instead point Ci at a colour of their own and look for
// how much of it comes through. Fixture, shaders and tests share the one globals block g.
constexpr KtNat32 kColourClass = KI_SHADER_CLASS_COLOUR;
// Outside 0 to 1, the range the selectors are tested to keep, so blue equal to 7 can't be mistaken
// for a side face.
constexpr KtFloat kEndMark = 7;

// As a tuple a whole colour goes through one EXPECT_EQ, which compares exactly and prints all
// three values on failure.
std::tuple<float, float, float> rgb(const KtColour &c) { return {c.r, c.g, c.b}; }
_data shader(KtShader *s) {
  _data d = ki::data_none();
  d.type = KI_TYPE_SHADER;
  d.value.ptr = s;
  return d;
}
_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

// Face shaders that paint what they were given: local s, local t and the selector (the
// end shader, without a selector, marks its third component).
KtStatus side_face(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // args[0] is the selector because it is the one parameter the side shader is registered with.
  g->Co = KtColour{g->s, g->t, static_cast<KtShaderData *>(data)->args[0].value.flt};
  return 0;
}
KtStatus end_face(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = KtColour{g->s, g->t, kEndMark};
  return 0;
}
const ki::shframe::Param kSelectorParams[] = {{.name = "selector", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL,
                                               .def = ki::shframe::num(0), .version = KI_VERSION_RAVD75, .uid = 49}};
constexpr const char *kFaceGlobals[] = {"Co", "s", "t"};
constexpr KtNat32 kColourCapability[] = {0};
// The same function serves as preview and full role, so a face paints alike whichever of them is
// run. Without the selector the parameter list is an empty span.
KtStatus register_face(const char *name, KtShaderExecuteFunc f, bool selector) {
  return ki::shframe::register_shader(
      {.name = name,
       .class_id = kColourClass,
       .version = KI_VERSION_RAVD75,
       .params = selector ? std::span<const ki::shframe::Param>(kSelectorParams) : std::span<const ki::shframe::Param>(),
       .globals = kFaceGlobals,
       .roles = {.preview = f, .full = f},
       .capabilities = kColourCapability});
}

class BricksAndSplats : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for every test, so the faces are registered again with each
  // new kernel. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(register_face("test side", side_face, true), 0u);
    ASSERT_EQ(register_face("test end", end_face, false), 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    // Tests leave Ci pointing at a local colour that is gone by now, so it is cleared before any
    // shader is destroyed.
    g->Ci = nullptr;
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(kColourClass, name);
    EXPECT_NE(s, nullptr) << name;
    // A failed creation is not recorded, so TearDown has no null to destroy.
    if (s) made.push_back(s);
    return s;
  }
  // The ASSERT leaves only this helper: after a refused argument the test is marked failed but
  // goes on.
  static void set(KtShader *s, const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  // Also leaves the new side shader in the member side, so after several calls side belongs to the
  // last formation built.
  KtShader *bricks(KtInt32 bond) {
    KtShader *b = make("wrapped brick formation");
    set(b, "brick side shader", shader(side = make("test side")));
    set(b, "brick end shader", shader(make("test end")));
    set(b, "bond", ki::data_word(KI_TYPE_ENUM, static_cast<KtNat32>(bond)));
    EXPECT_EQ(KiShaderReset(b), 0u);
    return b;
  }
  KtColour at(KtShader *s, KtFloat ss, KtFloat tt) {
    g->s = ss;
    g->t = tt;
    // No face paints -1, so a shader that returns without writing Co shows up in the comparisons.
    g->Co = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecute(s), 0u);
    EXPECT_EQ(std::make_tuple(g->s, g->t), std::make_tuple(ss, tt)) << "the caller's coordinates come back";
    return g->Co;
  }

  // First of the members, so it is built before them and destroyed after them; TearDown destroys
  // the shaders while it still exists.
  potest::Kernel kernel{{.interfaces = true}};
  KtShaderGlobals *g = nullptr;
  KtShader *side = nullptr;
  std::vector<KtShader *> made;
};

/* ---- brick formation ---------------------------------------------------------------------------- */

TEST_F(BricksAndSplats, AlternatingBondsMirrorTheirFacesForNegativeS) {
  KtShader *b = bricks(3);  // width 1, depth 0.7: pairs of 1.7; course height 0.5
  // For s = 1.35 the side takes the first 1, leaving 0.35 of the end's 0.7: local 0.5. Below zero
  // the pair is mirrored, the end coming first: -1.2 is 0.5 past the end's 0.7, so it lies on the
  // side at -0.5.
  const struct {
    KtFloat s;
    bool end;
    KtFloat local;
  } cases[] = {{0.25f, false, 0.25f}, {0.5f, false, 0.5f},    {1.35f, true, 0.5f},    {1.0f, true, 0.0f},
               {1.69f, true, 0.9857f}, {-0.35f, true, -0.5f}, {-0.01f, true, -0.0143f}, {-1.2f, false, -0.5f},
               {-0.71f, false, -0.01f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.s);
    const KtColour out = at(b, c.s, 0.25f);  // course 0: no half shift
    EXPECT_EQ(out.b == kEndMark, c.end);
    EXPECT_NEAR(out.r, c.local, 1e-3);
    EXPECT_NEAR(out.g, 0.5f, 1e-6) << "local t across the course";
  }
}

TEST_F(BricksAndSplats, CoursesShiftStackOrShowEndsByBond) {
  // At s = 0.25 the running bond gives 0.25 on even courses and 0.25 + 0.5 = 0.75 on odd ones. In
  // bond 2 the end courses are 0, 5 and 10, and the half shift is expected on all three, even or
  // odd: 0.35 / 0.7 + 0.5 = 1, which wraps to 0.
  KtShader *running = bricks(1), *stacked = bricks(5), *headers = bricks(2);
  for (int k = 0; k < 11; ++k) {
    SCOPED_TRACE(k);
    const KtFloat t = 0.5f * static_cast<KtFloat>(k) + 0.25f;
    EXPECT_NEAR(at(running, 0.25f, t).r, k % 2 ? 0.75f : 0.25f, 1e-6) << "half a brick on odd courses";
    EXPECT_NEAR(at(stacked, 0.25f, t).r, 0.25f, 1e-6);
    const KtColour h = at(headers, 0.35f, t);
    EXPECT_EQ(h.b == kEndMark, k % 5 == 0) << "ends every fifth course";
    if (k % 5 == 0) {
      EXPECT_NEAR(h.r, 0.0f, 1e-5) << "0.35 / 0.7 + 0.5";
    }
  }
}

TEST_F(BricksAndSplats, EachBrickGivesItsFaceShaderASelectorOfItsOwn) {
  KtShader *b = bricks(5);
  // Both points lie in the brick from s = 0 to 1 and t = 0 to 0.5, far enough apart that a
  // selector varying within a brick would show.
  const KtFloat same_a = at(b, 0.2f, 0.25f).b, same_b = at(b, 0.8f, 0.4f).b;
  EXPECT_EQ(same_a, same_b) << "one brick, one selector";
  EXPECT_NE(at(b, 1.2f, 0.25f).b, same_a) << "the next brick along";
  EXPECT_NE(at(b, 0.2f, 0.75f).b, same_a) << "the brick above";
  for (KtFloat s : {0.2f, 3.7f, -2.1f}) {
    const KtColour c = at(b, s, 0.1f);
    EXPECT_GE(c.b, 0.0f);
    EXPECT_LE(c.b, 1.0f);
  }
  // Below t = 0: negative local t and the seed moved by 48.392.
  const KtColour below = at(b, 0.2f, -0.25f);
  EXPECT_NEAR(below.g, -0.5f, 1e-6);
  // t = -0.25 counts as course 1, so the seed is 11.7 * 0.5 + 48.392 = 54.242. The course from 0.5
  // to 1 is number 1 too, and only the added offset keeps the two apart.
  EXPECT_EQ(below.b, std::clamp(KiNoise2(0.0, 1 * 11.7f * 0.5f + 48.392f), 0.0f, 1.0f));
  EXPECT_NE(below.b, at(b, 0.2f, 0.75f).b) << "the same course number above 0";

  // The user's shader is never touched: only the instance's copy is.
  _data selector = ki::data_none();
  // Still the default 0 after all the shading above, so the selectors were written somewhere other
  // than the user's instance.
  ASSERT_EQ(KiShaderGetArg(side, "selector", &selector), 0u);
  EXPECT_EQ(selector.value.flt, 0.0f);
}

TEST_F(BricksAndSplats, AFaceWithoutAShaderIsBlackAndLoopsAreRefused) {
  KtShader *b = make("wrapped brick formation");
  set(b, "bond", ki::data_word(KI_TYPE_ENUM, 3));
  set(b, "brick end shader", shader(make("test end")));
  ASSERT_EQ(KiShaderReset(b), 0u);
  // Black is written, not skipped: at() had put -1 into Co. The end face at s = 1.35 goes on
  // working without its partner.
  EXPECT_EQ(rgb(at(b, 0.5f, 0.25f)), std::make_tuple(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(at(b, 1.35f, 0.25f).b, kEndMark);

  KtShader *layered = make("layered");
  set(layered, "base shader", shader(b));
  // layered already holds b, so taking layered as a face of b would close a loop of two.
  const _data back = shader(layered);
  EXPECT_NE(KiShaderSetArg(b, "brick side shader", &back), 0u);
  _data held = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(b, "brick side shader", &held), 0u);
  EXPECT_EQ(held.value.ptr, nullptr) << "the old value stays";
  const _data none = shader(nullptr);
  set(layered, "base shader", none);
}

// With scale 2 the point (0.5, 0.5) becomes (0.25, 0.25), and 0.25 / 0.5 gives local t 0.5.
// Undivided, t = 0.5 would be the foot of the next course, with local t 0.
TEST_F(BricksAndSplats, TheScaleDividesTheCoordinates) {
  KtShader *b = bricks(5);
  set(b, "scale", ki::data_float(2));
  ASSERT_EQ(KiShaderReset(b), 0u);
  EXPECT_NEAR(at(b, 0.5f, 0.5f).r, 0.25f, 1e-6);
  EXPECT_NEAR(at(b, 0.5f, 0.5f).g, 0.5f, 1e-6);
}

/* ---- paint splat -------------------------------------------------------------------------------- */

TEST_F(BricksAndSplats, WithoutDensityNoSplatIsLaid) {
  KtShader *s = make("wrapped paint splat");
  set(s, "density", ki::data_float(0));
  set(s, "colour 1", colour(1, 0, 0));
  set(s, "colour 2", colour(0, 0, 1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const auto *d = static_cast<KtShaderData *>(s->data);
  // A density of 0 leaves these two at 1e-5 rather than 0.
  EXPECT_EQ(d->uniforms[6].value.flt, 1e-5f);
  EXPECT_EQ(d->uniforms[7].value.flt, 1e-5f);
  KtColour in{0.3f, 0.6f, 0.9f};
  g->Ci = &in;
  for (KtFloat s0 = 0; s0 < 2; s0 += 0.137f) {
    g->s = s0;
    // t runs from 1 down to about -0.92, so points on both sides of 0 are covered.
    g->t = 1 - s0;
    g->Co = KtColour{-1, -1, -1};
    ASSERT_EQ(KiShaderExecute(s), 0u);
    EXPECT_EQ(rgb(g->Co), rgb(in)) << s0;
  }
}

TEST_F(BricksAndSplats, SplatsCoverPartOfTheSurfaceInTheirColours) {
  KtShader *s = make("wrapped paint splat");
  set(s, "scale", ki::data_float(1));
  set(s, "density", ki::data_float(0.4f));
  set(s, "colour 1", colour(1, 0, 0));
  set(s, "colour 2", colour(1, 1, 0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtColour in{0, 0, 1};
  g->Ci = &in;
  int painted = 0, samples = 0;
  for (KtFloat s0 = 0; s0 < 5; s0 += 0.05f)
    for (KtFloat t0 = 0; t0 < 5; t0 += 0.05f, ++samples) {
      g->s = s0;
      g->t = t0;
      ASSERT_EQ(KiShaderExecute(s), 0u);
      // Both paints have red 1 and blue 0, so any mix of them does too, and blue tells input from
      // paint. Blue must be exactly 0 or 1, which leaves no room for a soft edge.
      if (g->Co.b == 1.0f) {
        EXPECT_EQ(rgb(g->Co), rgb(in));
        // The loop's increment still counts this point in samples.
        continue;
      }
      ++painted;
      EXPECT_EQ(g->Co.r, 1.0f) << "between colour 1 and colour 2";
      EXPECT_EQ(g->Co.b, 0.0f);
    }
  // Of about 10,000 points, more than 500 and fewer than 9,000 must be painted.
  EXPECT_GT(painted, samples / 20);
  EXPECT_LT(painted, samples * 9 / 10);
}

TEST_F(BricksAndSplats, FromAfarTheInputBlendsTowardsTheAveragePaint) {
  KtShader *s = make("wrapped paint splat");
  set(s, "colour 1", colour(1, 0, 0));
  set(s, "colour 2", colour(0, 1, 0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const auto *d = static_cast<KtShaderData *>(s->data);
  const KtFloat F = d->uniforms[5].value.flt, coverage = d->uniforms[4].value.flt;
  // 0.5 * 0.02 / (1.1 * 0.2) is 1 / 22, so F is about 22.
  EXPECT_NEAR(F, 1 / (0.5 * 0.02 / (1.1 * 0.2)), 1e-2);
  EXPECT_NEAR(coverage, std::pow((0.18 + 0.22) / 2, 2) * M_PI / 4, 1e-6);
  KtColour in{0, 0, 1};
  g->Ci = &in;
  _data full = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &full), 0u);
  // Called directly with prototype, globals and instance data, so that it is the full role that
  // runs.
  const auto shade_full = reinterpret_cast<KtShaderExecuteFunc>(full.value.func);
  // Red and green average to (0.5, 0.5, 0). At a coverage of about 0.0314 this gives (0.0157,
  // 0.0157, 0.9686) over the blue input, and 4 and 9 cells must give the same: the blend is
  // complete by 4.
  const KtColour expected{0.5f * coverage, 0.5f * coverage, 1 - coverage};
  for (KtFloat cells : {4.0f, 9.0f}) {
    SCOPED_TRACE(cells);
    const kitest::Footprint footprint;
    kitest::Footprint::box(0, cells / F, 0, 0.5f / F);
    g->s = 0.3f;
    g->t = 0.4f;
    ASSERT_EQ(shade_full(s->prototype, g, s->data), 0u);
    EXPECT_NEAR(g->Co.r, expected.r, 1e-6);
    EXPECT_NEAR(g->Co.g, expected.g, 1e-6);
    EXPECT_NEAR(g->Co.b, expected.b, 1e-6);
  }
}

// set() itself checks the acceptance, since it asserts that the assignment succeeds. The density
// of 0 then makes the layer hand its input on, so the colour must come through unchanged.
TEST_F(BricksAndSplats, PaintSplatIsAcceptedAsALayer) {
  KtShader *layered = make("layered"), *splat = make("wrapped paint splat");
  set(splat, "density", ki::data_float(0));
  set(layered, "layer 2 shader", shader(splat));
  KtColour in{0.2f, 0.4f, 0.6f};
  g->Ci = &in;
  ASSERT_EQ(KiShaderReset(layered), 0u);
  ASSERT_EQ(KiShaderExecute(layered), 0u);
  EXPECT_EQ(rgb(g->Co), std::make_tuple(0.2f, 0.4f, 0.6f));
  set(layered, "layer 2 shader", shader(nullptr));
}

}  // namespace
