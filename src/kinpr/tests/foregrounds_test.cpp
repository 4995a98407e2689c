// The foregrounds: "npr atmospheric" (the fog's distance scale from the ray's elevation
// and the picture noise, the flakes' cells, slots, blend and shared jitter table) and
// "two shaders" (which shaders it runs and resets, in what order, and that it does not
// run itself again). The noise is a stand-in that answers a set value.

#include <cmath>
#include <set>
#include <vector>

#include "ki_fault.hpp"
#include "np_internal.h"
#include "np_shading.h"

namespace {

using namespace nptest;
using kinpr::KtSnowFlakes;

// The coordinates of one noise read, kept so that a test can check where the shading step sampled
// and how often.
struct NoiseCall {
  KtDouble x, y;
};
// The answer fake_noise gives at every position. It outlives a test, so SetUp puts it back to 0
// and empties the call list.
KtFloat g_noise_value = 0;
std::vector<NoiseCall> g_noise_calls;
KtFloat fake_noise(KtDouble x, KtDouble y) {
  g_noise_calls.push_back({x, y});
  return g_noise_value;
}

// Wraps a shader pointer as an argument of shader type. data_ptr makes a plain pointer value, so
// the type is overwritten afterwards. A null pointer is accepted and serves to unset an argument.
_data shader_value(KtShader *s) {
  _data v = ki::data_ptr(s);
  v.type = KI_TYPE_SHADER;
  return v;
}

// Used for the view and again in sample(), which divides by it; the two must agree for xi and yi
// to be positions in the same picture.
constexpr KtInt32 kWidth = 200, kHeight = 100;

class Foregrounds : public NprTest {
 protected:
  KtShaderGlobals *g = nullptr;
  void SetUp() override {
    NprTest::SetUp();
    // The noise hook is a global of the module. TearDown has to put KiNoise2 back, or the tests
    // that run later in this program would read the fake.
    kinpr::g_noise2 = fake_noise;
    g_noise_value = 0, g_noise_calls.clear();
    // Looking along -z, level, from the origin.
    view(kWidth, kHeight, KI_VIEW_PROJECTION_PERSPECTIVE, {0, 0, 0}, {0, 0, -1});
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    kinpr::g_noise2 = KiNoise2;
    NprTest::TearDown();
  }
  static void prerender(Instance &s) {
    if (KtFunc f = s.entry(11)) reinterpret_cast<KtStatus (*)(void *)>(f)(s.shader->data);
  }
  // The shading step on a sample of colour c seen along `ray` at `distance`, at pixel (x, y).
  KtColour sample(Instance &s, KtColour c, KtVector ray = {0, 0, -1}, KtFloat distance = 1000, KtInt32 x = 0,
                  KtInt32 y = 0) {
    // The sample goes in and comes out through the shared globals: the shading step reads Co,
    // unitI, modI, xi and yi and leaves its result in Co. All are written again on each call, so
    // one sample does not build on the one before. The half moves to the pixel's centre: x = 49
    // gives 49.5 / 200 = 0.2475.
    g->Co = c, g->unitI = ray, g->modI = distance;
    g->xi = (static_cast<KtFloat>(x) + 0.5f) / kWidth;
    g->yi = (static_cast<KtFloat>(y) + 0.5f) / kHeight;
    s.shade(*g);
    return g->Co;
  }
};

// An atmosphere with its uniforms and view prepared; snow off unless asked for.
struct Atmosphere : Instance {
  explicit Atmosphere(bool snow = false) : Instance(KI_SHADER_CLASS_FOREGROUND, "npr atmospheric") {
    if (!snow) set("snow amount", 0.0f);
  }
  // Uniform 2 holds the address of the flakes' record. The tests keep this pointer across
  // refresh() and read the new contents through it, so they rely on the step rewriting the record
  // in place.
  const KtSnowFlakes *flakes() const { return static_cast<const KtSnowFlakes *>(uniform(2).ptr); }
  // Runs the uniforms step first and then entry 11, which takes the view's vectors into uniforms 3
  // to 5. A changed argument needs refresh() again; a changed view needs entry 11 again.
  void ready() {
    refresh();
    if (KtFunc f = entry(11)) reinterpret_cast<KtStatus (*)(void *)>(f)(shader->data);
  }
};

constexpr KtColour kSurface{0.2f, 0.4f, 0.6f};
// Mixes linearly, k being the share of c that is kept: 1 gives c, 0 gives the fog. With c.r = 0.2,
// a fog of 1 and k = 0.5 the red is 1 + (0.2 - 1) x 0.5 = 0.6.
KtColour fogged(KtColour c, KtColour fog, double k) {
  return {KtFloat(fog.r + (c.r - fog.r) * k), KtFloat(fog.g + (c.g - fog.g) * k), KtFloat(fog.b + (c.b - fog.b) * k)};
}

TEST_F(Foregrounds, FogKeepsTheExponentialShareOfTheColourOverItsDistanceScale) {
  // Components picked so that the rays built from them have unit length: 0.5 squared plus 0.75 is
  // 1, and down completes the 0.04 along z in the same way.
  const KtFloat down = std::sqrt(1 - 0.04f * 0.04f), up30 = 0.5f, level30 = std::sqrt(0.75f);
  struct Arg {
    const char *name;
    KtFloat value;
  };
  struct Row {
    const char *what;
    std::vector<Arg> args;
    KtVector ray;
    KtFloat distance;
    // The share of the surface colour left, e^(-distance / scale). The numbers show the scale at
    // work: 1000 for a level ray, 100 at its minimum (50 / 100 = 0.5), and the distance cut at
    // 10000 (10000 / 5000 = 2).
    double keep;
  } rows[] = {
      {"a level ray 1000 away", {}, {0, 0, -1}, 1000, std::exp(-1.0)},
      // e^-10 of the colour is below the 0.001 that is still blended: the fog colour.
      {"beyond the maximum distance", {}, {0, 0, -1}, 20000, 0},
      {"beyond the maximum distance, as at it", {{"fog half distance", 5000}}, {0, 0, -1}, 20000, std::exp(-2.0)},
      {"half the fog", {{"fog amount", 0.5f}}, {0, 0, -1}, 1000, 1 - (1 - std::exp(-1.0)) * 0.5},
      {"a steep downward ray: b clamped, the scale at its minimum",
       {{"fog vertical variation", 2}}, {0, -down, -0.04f}, 50, std::exp(-0.5)},
      {"an upward ray thins the fog", {}, {0, up30, -level30}, 1000, std::exp(-1000.0 / 1250)},
      {"a ray square to the view's vertical plane keeps b = 1", {}, {1, 0, 0}, 1000, std::exp(-1.0)},
      {"the noise stretches the scale", {{"fog noise", 0.5f}}, {0, 0, -1}, 1000, std::exp(-1000.0 / 1200)},
      {"no fog", {{"fog amount", 0}}, {0, 0, -1}, 1000, 1},
  };
  // Matters just in the row that sets "fog noise" to 0.5, where the scale becomes 1000 x (1 + 0.5
  // x 0.4) = 1200. The other rows run with an amount of 0.
  g_noise_value = 0.4f;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Atmosphere s;
    // Set before the row's own arguments, so that the noise row can override it. A new instance
    // per row keeps one row's arguments out of the next.
    s.set("fog noise", 0.0f);
    for (const Arg &a : r.args) s.set(a.name, a.value);
    s.ready();
    const KtColour got = sample(s, kSurface, r.ray, r.distance);
    expect_colour(got, fogged(kSurface, {1, 1, 1}, r.keep), r.what, 2e-5f);
  }
  // Dense fog gives the fog colour itself.
  Atmosphere s;
  s.set("fog colour", colour(0.1f, 0.2f, 0.3f));
  // Some hundreds of scale lengths then lie within the 5000, so the share kept falls far below
  // 0.001 and the surface colour has to vanish altogether.
  s.set("fog half distance", 10.0f), s.set("fog min half distance", 10.0f);
  s.ready();
  expect_colour(sample(s, kSurface, {0, 0, -1}, 5000), {0.1f, 0.2f, 0.3f}, "k below 0.001");
}

TEST_F(Foregrounds, TheFogNoiseIsReadOverThePictureAtItsScale) {
  Atmosphere s;
  s.set("fog noise", 0.5f), s.set("fog noise scale", 4.0f);
  s.ready();
  // Cleared after ready(), so that the count of 1 below covers the shading step alone.
  g_noise_calls.clear();
  sample(s, kSurface, {0, 0, -1}, 1000, 49, 24);
  ASSERT_EQ(g_noise_calls.size(), 1u);
  // The division is done in float and the product in double, as sample() and the shader do it,
  // which is why the comparison can be this tight. The point is 4 x 0.2475 = 0.99 across and 4 x
  // 0.245 = 0.98 down.
  EXPECT_DOUBLE_EQ(g_noise_calls[0].x, 4.0 * (49.5f / kWidth));
  EXPECT_DOUBLE_EQ(g_noise_calls[0].y, 4.0 * (24.5f / kHeight));
  // A noise that would make the scale negative stops at 0.001 of it: the minimum holds.
  g_noise_value = -10;
  expect_colour(sample(s, kSurface, {0, 0, -1}, 50), fogged(kSurface, {1, 1, 1}, std::exp(-0.5)), "scale floor",
                2e-5f);
}

TEST_F(Foregrounds, PrerenderTakesTheViewsDirectionUpAndLevelForward) {
  const KtPoint from{0, 5, 10}, to{0, 0, 0};
  const KtVector up{0, 2, 0};
  // Replaces the view from SetUp. It has to happen before ready(), because entry 11 copies the
  // vectors at the time it runs.
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  Atmosphere s;
  s.ready();
  // The length of to - from = (0, -5, -10), by which the direction is divided. The level forward
  // is that direction without its part along up, made unit again: (0, 0, -10) becomes (0, 0, -1).
  const KtFloat l = std::sqrt(125.0f);
  const auto vec = [&](KtNat32 i) {
    const KtVector &v = s.uniform(i).vector;
    return KtColour{v.x, v.y, v.z};
  };
  expect_colour(vec(3), {0, -5 / l, -10 / l}, "direction");
  expect_colour(vec(4), {0, 1, 0}, "up, made unit");
  expect_colour(vec(5), {0, 0, -1}, "level forward");
}

TEST_F(Foregrounds, TheUniformsStepPreparesTheFlakes) {
  Atmosphere s(true);
  // The far scale gives 1 / 0.25 = 4 cells. A flake size of 0.6 gives the radius 0.3, squared
  // 0.09, and leaves 1 - 0.6 = 0.4 of the cell for the jitter. A noise scale of 0 falls back to
  // the frequency 1, as the near scale of 0 does to one cell.
  s.set("snow near scale", 0.0f), s.set("snow far scale", 0.25f), s.set("snow flake size", 0.6f);
  s.set("snow noise amplitude", 0.3f), s.set("snow noise scale", 0.0f);
  s.set("snow flake colour", colour(0.9f, 0.8f, 0.7f));
  s.set("snow flake density", 1.0f);
  s.ready();
  EXPECT_FLOAT_EQ(s.uniform(0).flt, 1.0f) << "a near scale of 0 gives one cell";
  EXPECT_FLOAT_EQ(s.uniform(1).flt, 4.0f);
  const KtSnowFlakes *f = s.flakes();
  ASSERT_NE(f, nullptr);
  EXPECT_FLOAT_EQ(f->radius_squared, 0.09f);
  EXPECT_FLOAT_EQ(f->jitter, 0.4f);
  EXPECT_FLOAT_EQ(f->noise_amplitude_squared, 0.09f);
  EXPECT_FLOAT_EQ(f->noise_frequency, 1.0f);
  EXPECT_FLOAT_EQ(f->colour[1], 0.8f);
  for (KtNat8 o : f->occupied) EXPECT_EQ(o, 1) << "density 1 fills every slot";
  s.set("snow flake density", 0.0f);
  s.refresh();
  for (KtNat8 o : f->occupied) EXPECT_EQ(o, 0) << "density 0 leaves every slot empty";
  // Each step draws again.
  s.set("snow flake density", 0.5f);
  s.refresh();
  // A copy, since the next refresh() overwrites the slots behind f. At density 0.5 two draws that
  // agree in all slots are too unlikely to matter.
  const std::vector<KtNat8> first(f->occupied, f->occupied + kinpr::kSnowSlots);
  s.refresh();
  EXPECT_NE(std::vector<KtNat8>(f->occupied, f->occupied + kinpr::kSnowSlots), first);
}

TEST_F(Foregrounds, EmptySlotsDrawNoFlakeAnywhere) {
  Atmosphere s(true);
  // With the fog amount at 0 the surface colour passes unchanged, so a difference in red can come
  // from a flake alone. That allows the exact comparison below.
  s.set("fog amount", 0.0f), s.set("snow flake density", 0.0f);
  s.ready();
  for (KtInt32 y = 0; y < kHeight; y += 3)
    for (KtInt32 x = 0; x < kWidth; x += 3)
      ASSERT_EQ(sample(s, kSurface, {0, 0, -1}, 1000, x, y).r, kSurface.r) << x << ", " << y;
  // With every slot full the picture shows flakes, some of them at 60 % flake colour.
  s.set("snow flake density", 1.0f), s.set("snow flake colour", colour(1, 1, 1));
  // The view has not changed, so the uniforms step is enough to fill the slots and take the new
  // colour.
  s.refresh();
  KtNat32 flaked = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) flaked += sample(s, kSurface, {0, 0, -1}, 1000, x, y).r != kSurface.r;
  EXPECT_GT(flaked, 0u);
}

// One cell over the picture, no jitter, the flake at the cell's middle.
KtSnowFlakes one_flake(std::initializer_list<KtNat32> occupied) {
  // The braces zero the whole record, so the slots not listed stay empty. The radius is 0.2 of a
  // cell, and the squared amplitude of 1 lets the noise value enter the squared distance unscaled.
  KtSnowFlakes f{};
  f.radius_squared = 0.04f, f.jitter = 0, f.noise_amplitude_squared = 1, f.noise_frequency = 1;
  f.colour[0] = f.colour[1] = f.colour[2] = 1;
  for (KtNat32 q : occupied) f.occupied[q] = 1;
  return f;
}

TEST_F(Foregrounds, AFlakeBlendsByItsNoisyDistanceFromTheMiddle) {
  Atmosphere s(true);  // holds the jitter table
  ASSERT_NE(kinpr::snow_jitter_table(), nullptr);
  // (230 x 0 + 0) mod 127: slot 0.
  const KtSnowFlakes f = one_flake({0});
  // The share kept is 0.4 + 0.6 x (d² + noise) / 0.04. At x = 0.6, d² is 0.01, and noise 0.01
  // makes 0.02 and a share of 0.7; noise 0.04 makes 0.05, past the rim. At x = 0.75, d² is 0.0625,
  // and even noise -1 does not bring the flake back: the radius is tested before the noise is
  // added.
  struct Row {
    const char *what;
    KtFloat x, y, noise, amount;
    KtFloat keep;  // of the colour below; -1: untouched
  } rows[] = {
      {"the middle, no noise", 0.5f, 0.5f, 0, 1, 0.4f},
      {"the middle, half the amount", 0.5f, 0.5f, 0, 0.5f, 0.7f},
      {"noise below zero: 0.4 whatever the amount", 0.5f, 0.5f, -1, 0.5f, 0.4f},
      {"half way to the rim", 0.6f, 0.5f, 0.01f, 1, 0.4f + 0.6f * 0.02f / 0.04f},
      {"noise pushes past the rim", 0.6f, 0.5f, 0.04f, 1, -1},
      {"outside the radius", 0.75f, 0.5f, -1, 1, -1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    g_noise_value = r.noise;
    KtColour c = kSurface;
    kinpr::snow_func(c, &f, r.x, r.y, 1, r.amount);
    const KtFloat keep = r.keep < 0 ? 1 : r.keep;
    expect_colour(c, fogged(kSurface, {1, 1, 1}, keep), r.what);
  }
}

TEST_F(Foregrounds, CellsLeftOfOrAboveTheCornerTakeTheNonNegativeRemainder) {
  Atmosphere s(true);
  g_noise_value = 0;
  // x = y = -0.5: row and column -1, 230 x -1 - 1 = -231, which is 23 modulo 127.
  struct Row {
    // The slot is (230 x row + column) mod 127, with a negative remainder raised by 127. So -230
    // gives 24, -1 gives 126, -127 gives 0, and row 2, column 1 gives 461 - 381 = 80. The points
    // lie in the middle of their cells, where an unjittered flake blends most.
    KtFloat x, y;
    KtNat32 slot;
  } rows[] = {{-0.5f, -0.5f, 23}, {0.5f, -0.5f, 24}, {-0.5f, 0.5f, 126}, {-126.5f, 0.5f, 0}, {1.5f, 2.5f, 80}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << ", " << r.y);
    const KtSnowFlakes hit = one_flake({r.slot});
    KtColour c = kSurface;
    kinpr::snow_func(c, &hit, r.x, r.y, 1, 1);
    EXPECT_NE(c.r, kSurface.r) << "the flake of slot " << r.slot;
    std::initializer_list<KtNat32> none{};
    KtSnowFlakes others = one_flake(none);
    // The opposite record: all slots full except the expected one. A look-up that landed in a
    // wrong slot would draw a flake here.
    for (KtNat32 q = 0; q < kinpr::kSnowSlots; ++q) others.occupied[q] = q != r.slot;
    c = kSurface;
    kinpr::snow_func(c, &others, r.x, r.y, 1, 1);
    EXPECT_EQ(c.r, kSurface.r) << "no other slot";
  }
}

TEST_F(Foregrounds, TheJitterTableLivesFromTheFirstLoadToTheLastUnload) {
  EXPECT_EQ(kinpr::snow_jitter_table(), nullptr);
  // Made with new so that each holder can be released at a chosen moment. The table must keep its
  // address while one of the two is left and go with the last.
  auto *a = new Atmosphere(true);
  const KtFloat *table = kinpr::snow_jitter_table();
  ASSERT_NE(table, nullptr);
  // The bound is inclusive: the table has one entry more than there are slots.
  for (KtNat32 i = 0; i <= kinpr::kSnowSlots; ++i) {
    EXPECT_GE(table[i], -0.5f);
    EXPECT_LT(table[i], 0.5f);
  }
  auto *b = new Atmosphere(true);
  EXPECT_EQ(kinpr::snow_jitter_holders(), 2u);
  EXPECT_EQ(kinpr::snow_jitter_table(), table) << "shared";
  delete a;
  EXPECT_EQ(kinpr::snow_jitter_table(), table);
  delete b;
  EXPECT_EQ(kinpr::snow_jitter_table(), nullptr);
  EXPECT_EQ(kinpr::snow_jitter_holders(), 0u);
}

TEST_F(Foregrounds, AnInstanceThatMissedTheTableDoesNotReleaseAnothersShare) {
  // Each allocation of a's creation fails in turn; b is made after it with memory.
  std::uint64_t runs = 0;
  // The n-th allocation fails in run n. The loop ends with the first run in which n lies beyond
  // the last allocation and nothing was injected.
  for (std::uint64_t n = 1;; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *a = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "npr atmospheric");
    // Read while the fault is still armed, and before b is made, so it tells about the creation of
    // a alone.
    const bool failed = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    KtShader *b = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "npr atmospheric");
    ASSERT_NE(b, nullptr);
    // a may be null, or it may exist without a share in the table. Destroying it in the second
    // case must leave the count at b's 1; a release too many would free the table b still uses.
    if (a) KiShaderDestroy(a);
    EXPECT_NE(kinpr::snow_jitter_table(), nullptr) << "b's table outlives a, run " << n;
    EXPECT_EQ(kinpr::snow_jitter_holders(), 1u) << n;
    KiShaderDestroy(b);
    EXPECT_EQ(kinpr::snow_jitter_table(), nullptr);
    EXPECT_EQ(kinpr::snow_jitter_holders(), 0u);
    if (!failed) break;
    ++runs;
  }
  // Without this the test would also pass if the injection did not reach the creation at all.
  EXPECT_GT(runs, 2u);
}

/* ---- "two shaders" ------------------------------------------------------------------------------------ */

// A fog of one colour that keeps e^-1 of what it covers.
struct Tint : Atmosphere {
  // With noise and vertical variation at 0 the scale stays at 1000, the distance sample() uses by
  // default, hence the e^-1.
  explicit Tint(KtColour c) {
    set("fog noise", 0.0f), set("fog vertical variation", 0.0f);
    set("fog colour", colour(c.r, c.g, c.b));
    ready();
  }
};

TEST_F(Foregrounds, TwoShadersRunsTheShadersThatAreSetInOrder) {
  const KtColour red{1, 0, 0}, blue{0, 0, 1};
  Tint first(red), second(blue);
  const double k = std::exp(-1.0);
  // The order shows in the result. Red starts at 0.2: red fog then blue gives about 0.71 and then
  // 0.26, while blue then red gives about 0.07 and then 0.66.
  struct Row {
    const char *what;
    KtShader *one, *two;
    KtColour want;
  } rows[] = {
      {"none set", nullptr, nullptr, kSurface},
      {"only the first", first.shader, nullptr, fogged(kSurface, red, k)},
      {"only the second", nullptr, second.shader, fogged(kSurface, blue, k)},
      {"both, first then second", first.shader, second.shader, fogged(fogged(kSurface, red, k), blue, k)},
      {"both, the other way", second.shader, first.shader, fogged(fogged(kSurface, blue, k), red, k)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Instance two(KI_SHADER_CLASS_FOREGROUND, "two shaders");
    EXPECT_EQ(two.data()->args[0].value.ptr, nullptr);
    if (r.one) two.set("shader 1", shader_value(r.one));
    if (r.two) two.set("shader 2", shader_value(r.two));
    two.refresh();
    expect_colour(sample(two, kSurface), r.want, r.what);
  }
}

TEST_F(Foregrounds, TwoShadersResetsItsShadersInItsUniformsStep) {
  Atmosphere inner(true);
  inner.ready();
  Instance two(KI_SHADER_CLASS_FOREGROUND, "two shaders");
  two.set("shader 2", shader_value(inner.shader));
  // Changed without a refresh of inner itself, so its uniform 0 can move to 1 / 0.5 = 2 cells only
  // through the step of two. "shader 1" is left unset, which that step has to pass over.
  inner.set("snow near scale", 0.5f);
  two.refresh();
  EXPECT_FLOAT_EQ(inner.uniform(0).flt, 2.0f) << "the second shader's uniforms step ran";
}

TEST_F(Foregrounds, TwoShadersMetAgainInsideItsOwnStepRunsNeitherShader) {
  const KtColour red{1, 0, 0};
  Tint fog(red);
  const KtColour once = fogged(kSurface, red, std::exp(-1.0));
  Instance a(KI_SHADER_CLASS_FOREGROUND, "two shaders"), b(KI_SHADER_CLASS_FOREGROUND, "two shaders");
  // a runs itself, then the fog: the inner run of a does nothing, so the fog is laid once.
  a.set("shader 1", shader_value(a.shader));
  a.set("shader 2", shader_value(fog.shader));
  // The uniforms step follows the same loop as the shading does, so that this call returns is part
  // of the test.
  a.refresh();
  // Red tells one fog from two: laid once it is about 0.71, laid twice about 0.89.
  expect_colour(sample(a, kSurface), once, "itself as its first shader");
  // Through another: a runs b, b runs a (nothing) and then the fog.
  a.set("shader 1", shader_value(b.shader));
  a.set("shader 2", shader_value(nullptr));
  b.set("shader 1", shader_value(a.shader));
  b.set("shader 2", shader_value(fog.shader));
  a.refresh();
  expect_colour(sample(a, kSurface), once, "through another");
  // Afterwards a runs again in full: its step is over.
  expect_colour(sample(a, kSurface), once, "a second sample");
  // a and b point at each other. The locals are destroyed in reverse order, b before a, so the
  // arguments are cleared while both still exist and neither is left with a pointer to a destroyed
  // shader.
  for (Instance *s : {&a, &b}) {
    s->set("shader 1", shader_value(nullptr));
    s->set("shader 2", shader_value(nullptr));
  }
}

}  // namespace
