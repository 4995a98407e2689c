// The registration of the module's post-processes, "lowpass filter" kernels and
// "line integral convolution" passes.

#include <cmath>

#include "ki_fault.hpp"
#include "ki_shader_checks.h"
#include "np_internal.h"
#include "np_post_test.h"

namespace {

using nptest::PostTest;

using Registration = PostTest;

// Every post-process of the module: its arguments in order, its globals and mode.
struct Registered {
  const char *name;
  std::vector<const char *> args;
  // Globals the prototype must declare as used. The test asks for these by name and does not
  // object to further ones.
  std::vector<const char *> globals;
  // Expected as the fourth of the nine flags of an instance; the rest of the flags are the same
  // for all entries.
  KtNat32 mode;
};

TEST_F(Registration, PostProcessesCarryTheirArgumentsFlagsModeAndCapability) {
  const Registered table[] = {
      {"lowpass filter", {"cutoff frequency", "filter size"}, {"Co", "xf", "yf", "Fwidth", "Fheight"}, 33},
      {"line integral convolution",
       {"vector field", "object array", "integral length", "iterations"},
       {"Bi", "Bo"},
       35},
      {"pen",
       {"stroke count", "stroke variance", "stroke angle variance", "stroke length", "stroke length variance",
        "stroke width", "stroke angle", "stroke quality", "stroke subdivision", "stroke contrast",
        "stroke transparency", "stroke colour", "mask modelz", "count", "threshold", "curve", "seed",
        "background colour", "mask intensity", "use object colours", "constant colours", "constant intensity",
        "ignore alpha", "ignore z"},
       {"Bi", "Bo"},
       35},
      {"painting",
       {"mark size", "mark variation", "mark count", "mark seed", "mark transparency", "background", "use z"},
       {"Bi", "Bo"},
       35},
      {"random grid",
       {"size", "random amplitude", "random scale", "edge width", "smooth width", "edge colour",
        "edge transparency", "use alpha", "npr background", "background", "output alpha"},
       {"Bi", "Bo"},
       35},
      {"random stipple",
       {"dot count", "dot colour", "dot seed", "threshold", "curve", "highlight", "object colours", "background"},
       {"Bi", "Bo"},
       35},
  };
  for (const Registered &r : table) {
    SCOPED_TRACE(r.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_POSTPROCESS, r.name);
    ASSERT_NE(p, nullptr);
    KtCollection *params = kitest::collection(p, "KSD:parameters");
    // An assertion that stops the test, because the loop below indexes the collection by the
    // length of the expected list.
    ASSERT_EQ(kitest::count(params), r.args.size());
    EXPECT_EQ(std::string(params->header.name), std::string(r.name) + "_params");
    for (KtNat32 i = 0; i < r.args.size(); ++i) {
      const auto *d = static_cast<const KtParamDef *>(kitest::element(params, i));
      EXPECT_STREQ(d->header.name, r.args[i]);
      // Identifiers run on from 49 in the order of declaration: for the lowpass filter, 49 is the
      // cutoff and 50 the size. A reordered argument therefore fails here as well as by name.
      EXPECT_EQ(d->header.id, 49 + i);
      EXPECT_EQ(d->header.version, KI_VERSION_RAVD56);
    }
    for (const char *g : r.globals) EXPECT_TRUE(KiShaderGetGlobalUse(p, g)) << g;
    EXPECT_EQ(kitest::capabilities_of(p), std::vector<KtNat32>{15});
    KtShader *s = shader(r.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kitest::flags_of(s), (std::vector<KtNat32>{0, 0, 4, r.mode, 0, 0, 0, 0, 0}));
  }
  // A new grid or stipple starts without a paper background.
  for (auto [name, paper] : {std::pair{"random grid", "npr background"}, {"random stipple", "background"}}) {
    KtShader *s = shader(name);
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, paper, &v), 0u) << name;
    EXPECT_EQ(v.value.ptr, nullptr);
  }
}

// Drives the kernel shader through its entries without rendering. Entry 4 computes the kernel and
// leaves its size in Fwidth and Fheight; entry 2 then answers the weight at offset (xf, yf)
// through Co.
class Lowpass : public PostTest {
 protected:
  // The kernel as the engine reads it: n x n weights by offset.
  std::vector<float> kernel(KtShader *s, KtInt32 &n) {
    // Has to come first: the size read below and the weights looked up afterwards are results of
    // this step.
    run_uniforms(s);
    KtShaderGlobals *g = KiShaderGetGlobals();
    n = g->Fwidth;
    EXPECT_EQ(g->Fheight, n);
    std::vector<float> w;
    // Row by row, with offsets counted from n / 2 in whole numbers: -2 to 2 for a size of 5, -2 to
    // 1 for a size of 4.
    for (KtInt32 i = 0; i < n; ++i)
      for (KtInt32 j = 0; j < n; ++j) w.push_back(lookup(s, j - n / 2, i - n / 2));
    return w;
  }
  void run_uniforms(KtShader *s) { reinterpret_cast<KtStatus (*)(void *)>(entry(s, 4))(s->data); }
  float lookup(KtShader *s, KtInt32 xf, KtInt32 yf) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->xf = xf, g->yf = yf;
    // A marker: a step that did not write Co would answer -1 instead of a leftover weight from the
    // previous look-up.
    g->Co = KtColour{-1, -1, -1};
    reinterpret_cast<KtStatus (*)(KtShaderProto *, void *, void *)>(entry(s, 2))(s->prototype, g, s->data);
    EXPECT_EQ(g->Co.r, g->Co.g);
    EXPECT_EQ(g->Co.r, g->Co.b);
    return g->Co.r;
  }
};

TEST_F(Lowpass, KernelsAreNormalisedDiscsOfTheIdealFilter) {
  for (KtInt32 size : {5, 4, 7, 1}) {
    SCOPED_TRACE(size);
    KtShader *s = shader("lowpass filter");
    const float fc = 0.3f;
    arg_float(s, "cutoff frequency", fc);
    arg_int(s, "filter size", size);
    KtInt32 n = 0;
    const std::vector<float> w = kernel(s, n);
    ASSERT_EQ(n, size);
    double sum = 0;
    for (float v : w) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // Recompute every weight before normalising, relative to the first cell inside.
    const double half = n / 2 - (n % 2 == 0 ? 0.5 : 0.0), reach = (n - 1) / 2.0;
    std::vector<double> raw;
    double raw_sum = 0;
    for (KtInt32 i = 0; i < n; ++i)
      for (KtInt32 j = 0; j < n; ++j) {
        // The distance from the kernel's middle. For an even size that lies between cells: at n =
        // 4 the offsets are 1.5, 0.5, -0.5 and -1.5, so r is not 0 in any cell. The corners, at
        // about 2.12, lie beyond the reach of 1.5 and weigh 0.
        const double r = std::hypot(half - j, half - i);
        // The middle cell is a case of its own because fc / r would divide by 0. For fc = 0.3 it
        // weighs pi x 0.09 / 4, about 0.071, before normalising.
        const double v = r == 0 ? M_PI * fc * fc / 4 : r <= reach ? fc / r * std::cyl_bessel_j(1.0, 2 * M_PI * fc * r) : 0;
        raw.push_back(v);
        raw_sum += v;
      }
    for (size_t k = 0; k < w.size(); ++k) {
      EXPECT_NEAR(w[k], raw[k] / raw_sum, 1e-6) << k;
      // Cells outside the disc must be exactly 0, not merely within the tolerance.
      if (raw[k] == 0) {
        EXPECT_EQ(w[k], 0.0f) << "corner " << k;
      }
    }
    if (n % 2 == 1 && n > 1) {
      // Index of the middle cell, 2 x 5 + 2 = 12 for n = 5. Multiplying by raw_sum undoes the
      // normalising, so the weight can be compared as computed.
      const size_t centre = size_t(n / 2) * n + n / 2;
      EXPECT_NEAR(w[centre] * raw_sum, M_PI * fc * fc / 4, 1e-6) << "a quarter of the limit, not pi fc^2";
    }
    EXPECT_EQ(lookup(s, 0, n), 0.0f) << "outside the kernel";
    EXPECT_EQ(lookup(s, 0, -n), 0.0f);
  }
}

TEST_F(Lowpass, EveryCellIsItsFloatWeightOverTheFloatOfTheDoubleSum) {
  // Cutoffs where adding the weights as stored (floats) instead of as computed
  // (doubles) moves the normalised cells by one step of the float.
  for (const float fc : {0.06f, 0.09f, 0.17f}) {
    SCOPED_TRACE(fc);
    KtShader *s = shader("lowpass filter");
    arg_float(s, "cutoff frequency", fc);
    arg_int(s, "filter size", 3);
    KtInt32 n = 0;
    const std::vector<float> w = kernel(s, n);
    ASSERT_EQ(n, 3);
    // Two precisions side by side: the weights are rounded to float for storing, while the sum
    // adds the unrounded doubles and is rounded once, at the division.
    std::vector<float> stored;
    double sum = 0;
    for (KtInt32 i = 0; i < n; ++i)
      for (KtInt32 j = 0; j < n; ++j) {
        const double r = std::hypot(double(1 - j), double(1 - i));
        // Calls the module's own J1, since the comparison below is exact and another
        // implementation may differ in the last bits. With a reach of 1 the four corners, at about
        // 1.41, weigh 0.
        const double v = r == 0 ? M_PI * fc * fc * 0.25 : r <= 1 ? fc / r * ks_np_j1(2 * M_PI * fc * r) : 0;
        stored.push_back(static_cast<float>(v));
        sum += v;
      }
    // Exact equality, so the form of the calculation counts: a float divided by a float.
    // Multiplying by a reciprocal could round differently.
    for (size_t k = 0; k < w.size(); ++k) EXPECT_EQ(w[k], stored[k] / static_cast<float>(sum)) << k;
  }
}

TEST_F(Lowpass, ASizeBelowOneOrMissingMemoryGivesTheOneCellKernel) {
  KtShader *s = shader("lowpass filter");
  for (KtInt32 size : {0, -3}) {
    arg_int(s, "filter size", size);
    KtInt32 n = 0;
    EXPECT_EQ(kernel(s, n), std::vector<float>{1.0f});
    EXPECT_EQ(n, 1);
  }
  // A cutoff of 0 weighs every cell 0, with nothing divided by 0.
  arg_int(s, "filter size", 3);
  arg_float(s, "cutoff frequency", 0);
  {
    KtInt32 n = 0;
    // The sum is 0 here, so the division has to be left out; dividing would turn the nine cells
    // into NaN.
    EXPECT_EQ(kernel(s, n), std::vector<float>(9, 0.0f));
  }
  // Valid arguments again, which would give 25 cells. The single cell below can then come only
  // from the failed allocation.
  arg_float(s, "cutoff frequency", 0.5f);
  arg_int(s, "filter size", 5);
  {
    // Holds for this block: the first allocation made inside it fails, and the uniforms step has
    // to fall back to the one-cell kernel.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    KtInt32 n = 0;
    EXPECT_EQ(kernel(s, n), std::vector<float>{1.0f});
    EXPECT_EQ(n, 1);
  }
  // The fallback still gives a usable kernel, so the shortage has to be reported through the
  // status word. The mask leaves other bits in it out of the comparison.
  EXPECT_EQ(nptest::take_status_word() & kinpr::post::kNoMemory, kinpr::post::kNoMemory);
}

using ConvolutionPass = PostTest;

TEST_F(ConvolutionPass, SmearsAlongTheFieldAndKeepsTransparentPixels) {
  const KtNat32 W = 10, H = 4;
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA,
                    [](KtNat32 x, KtNat32) { return KtColour{float(x), 0.5f, 0}; },
                    [](KtNat32 x, KtNat32 y) { return x == 3 && y == 1 ? 0.0f : (x == 4 ? 1e-6f : 1.0f); });
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_ALL_PLANES);
  std::vector<KtFloat> field(2 * W * H);
  // Sets the x components; the y components stay 0 from the vector's construction, so the flow
  // runs along the rows.
  for (KtNat32 i = 0; i < W * H; ++i) field[2 * i] = 1;
  KtShader *s = shader("line integral convolution");
  arg_ptr(s, "vector field", field.data());
  // Far longer than the row, so each streamline runs to both borders and a smoothed pixel gets the
  // mean of 0 to 9, which is 4.5.
  arg_float(s, "integral length", 1e6f);
  run(s, bi, bo);
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      // Column 4, with an alpha of 1e-6, must be smoothed like the rest. The transparent pixel
      // keeps its own 3 but still counts for its neighbours: without it the mean in row 1 would be
      // 42 / 9, about 4.67.
      const KtColour c = colour(bo, x, y);
      if (x == 3 && y == 1)
        EXPECT_EQ(c.r, 3.0f) << "alpha 0 keeps its colour";
      else
        EXPECT_NEAR(c.r, 4.5f, 0.01f) << x << "," << y;
      EXPECT_NEAR(c.g, 0.5f, 1e-5f);
    }
  // Progress from the first row, ending at (H - 1) x 100 / H.
  EXPECT_EQ(progress, (std::vector<double>{0, 25, 50, 75}));
}

TEST_F(ConvolutionPass, NoFieldNoStepsOrAnInterruptLeaveTheirRows) {
  const KtNat32 W = 6, H = 5;
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [](KtNat32 x, KtNat32 y) { return KtColour{float(x), float(y), 1}; });
  const KtColour mark{9, 9, 9};
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [&](KtNat32, KtNat32) { return mark; });
  std::vector<KtFloat> field(2 * W * H, 1.0f);
  KtShader *s = shader("line integral convolution");
  // Run before "vector field" is set. The pass must not write at all then, which the mark in Bo
  // shows.
  run(s, bi, bo);
  EXPECT_TRUE(nptest::same(colour(bo, 2, 2), mark)) << "no field: Bo untouched";

  arg_ptr(s, "vector field", field.data());
  // Unlike a missing field, a field with no steps does write: each pixel of Bo gets its own colour
  // from Bi.
  arg_int(s, "iterations", 0);
  run(s, bi, bo);
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) EXPECT_TRUE(nptest::same(colour(bo, x, y), KtColour{float(x), float(y), 1}));

  // A freshly marked buffer, because the run before has overwritten bo and its rows could no
  // longer show whether they were written.
  auto *bo2 = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [&](KtNat32, KtNat32) { return mark; });
  arg_int(s, "iterations", 100);
  // The counter is reset since the earlier runs may have advanced it. The third check stops the
  // pass: rows 0 and 1 are done by then, row 2 and those after it are not.
  checks = 0, stop_at_check = 3;
  run(s, bi, bo2);
  EXPECT_FALSE(nptest::same(colour(bo2, 0, 1), mark)) << "rows before the interrupt are written";
  EXPECT_TRUE(nptest::same(colour(bo2, 0, 2), mark)) << "later rows keep their contents";
}

}  // namespace

namespace {

using RegistrationFailure = nptest::PostTest;

// Each allocation of a registration failing in turn: one that answers 0 has left a
// prototype, one that answers a failure none, and the run that fails nothing
// registers the shader again. A run whose failure came after the registration (in
// the look-up) gives its prototype back before the next run registers another.
TEST_F(RegistrationFailure, EachFailedAllocationRegistersNothing) {
  struct Entry {
    const char *name;
    KtStatus (*registration)();
  };
  for (const Entry e : {Entry{"pen", kinpr::register_pen}, {"lowpass filter", kinpr::register_lowpass_filter},
                        {"random grid", kinpr::register_random_grid},
                        {"line integral convolution", kinpr::register_line_integral_convolution},
                        {"painting", kinpr::register_painting}, {"random stipple", kinpr::register_random_stipple}}) {
    SCOPED_TRACE(e.name);
    KtShaderProto *old = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_POSTPROCESS, e.name);
    ASSERT_NE(old, nullptr);
    // The prototype already registered has to go first, or the look-up in the runs below would
    // find it and a refused registration would seem to have left one.
    ASSERT_EQ(KiShaderPrototypeUnregister(old), 0u);
    KiShaderPrototypeDestroyInstance(old);
    bool registered = false;
    int refused = 0;
    const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
      const KtStatus s = e.registration();
      // The look-up runs with the fault still armed and can itself meet the failing allocation.
      // That is why a prototype may exist in a run that counts as failed.
      KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_POSTPROCESS, e.name);
      const bool failed = ki::fault::injected(ki::fault::Site::allocate) > 0;
      if (s == 0u) {
        EXPECT_NE(p, nullptr);
      } else {
        EXPECT_EQ(p, nullptr) << "answered " << s;
      }
      if (p && failed) {
        // Returns the tables to the state before the run, so that the next one starts without a
        // prototype of this name.
        ASSERT_EQ(KiShaderPrototypeUnregister(p), 0u);
        KiShaderPrototypeDestroyInstance(p);
      } else if (p) {
        // Reached when nothing failed. This prototype stays, which leaves the shader registered
        // again after the test.
        registered = true;
      } else {
        ++refused;
      }
    });
    // Lower bounds, so that the test does not pass with an injection that misses the registration.
    EXPECT_GT(runs, 5u);
    EXPECT_GT(refused, 5);
    EXPECT_TRUE(registered);
  }
}

}  // namespace
