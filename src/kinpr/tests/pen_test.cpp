// "pen": where strokes may seed and reach, depth masking, clipping at the edges, the
// draw order of the random sequence, and the runs that draw nothing.

#include <cmath>
#include <cstdlib>
#include <set>

#include "ki_fault.hpp"
#include "np_post_test.h"

namespace {

using nptest::PostTest;

constexpr KtNat32 W = 64, H = 48;
const KtColour kBlack{0, 0, 0}, kWhite{1, 1, 1};

class Pen : public PostTest {
 protected:
  KtShader *pen = nullptr;
  void SetUp() override {
    PostTest::SetUp();
    pen = shader("pen");
    ASSERT_NE(pen, nullptr);
    arg_int(pen, "count", 3000);
    arg_bool(pen, "use object colours", false);
  }
  // The inked pixels (alpha above 0) of a run over bi.
  std::set<std::pair<KtNat32, KtNat32>> inked(_KtScreenBuffer *bi) {
    auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
    run(pen, bi, bo);
    std::set<std::pair<KtNat32, KtNat32>> s;
    for (KtNat32 y = 0; y < H; ++y)
      for (KtNat32 x = 0; x < W; ++x)
        if (alpha(bo, x, y) > 0) s.insert({x, y});
    return s;
  }
  static bool any_in(const std::set<std::pair<KtNat32, KtNat32>> &s, KtNat32 x0, KtNat32 x1) {
    for (auto [x, y] : s)
      if (x >= x0 && x <= x1) return true;
    return false;
  }
};

TEST_F(Pen, RunsWithoutStrokesGiveTheBackgroundWithAlphaZero) {
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [](KtNat32, KtNat32) { return KtColour{0, 0, 0}; });
  arg_colour(pen, "background colour", KtColour{0.2f, 0.4f, 0.6f});
  struct Case {
    const char *arg;
    KtInt32 value;
  };
  for (const Case c : {Case{"count", 0}, {"count", -5}, {"stroke count", 0}, {"stroke count", -2},
                       {"stroke subdivision", 0}, {"stroke subdivision", -1}}) {
    SCOPED_TRACE(std::string(c.arg) + " " + std::to_string(c.value));
    arg_int(pen, "count", 3000), arg_int(pen, "stroke count", 1), arg_int(pen, "stroke subdivision", 20);
    arg_int(pen, c.arg, c.value);
    progress.clear();
    auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA,
                      [](KtNat32, KtNat32) { return KtColour{9, 9, 9}; });
    run(pen, bi, bo);
    for (KtNat32 y = 0; y < H; y += 5)
      for (KtNat32 x = 0; x < W; x += 3) {
        ASSERT_TRUE(nptest::same(colour(bo, x, y), KtColour{0.2f, 0.4f, 0.6f}));
        ASSERT_EQ(alpha(bo, x, y), 0.0f);
      }
    if (std::string(c.arg) == "stroke subdivision") {
      EXPECT_FALSE(progress.empty()) << "the stroke loop still runs";
    }
  }
}

TEST_F(Pen, OnlyDarkOpaqueSeedsGetStrokes) {
  // Left third black, middle white, right third black but transparent.
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA,
                    [](KtNat32 x, KtNat32) { return x < 20 || x >= 44 ? KtColour{0, 0, 0} : KtColour{1, 1, 1}; },
                    [](KtNat32 x, KtNat32) { return x >= 44 ? 0.0f : 1.0f; });
  const auto s = inked(bi);
  EXPECT_TRUE(any_in(s, 0, 19));
  // Strokes are at most 10 x 1.2 pixels long plus the pen: nothing reaches x = 34.
  EXPECT_FALSE(any_in(s, 34, W - 1));
  // Without an alpha plane every pixel is opaque: the right third seeds too.
  auto *opaque = buffer(W, H, KI_SCREEN_BUFFER_COLOUR,
                        [](KtNat32 x, KtNat32) { return x < 20 || x >= 44 ? KtColour{0, 0, 0} : KtColour{1, 1, 1}; });
  EXPECT_TRUE(any_in(inked(opaque), 44, W - 1));
}

TEST_F(Pen, DepthMasksStrokesFromNearerSurfaces) {
  // A white (never seeding) near surface on the left, a black far one on the right.
  auto colour_of = [](KtNat32 x, KtNat32) { return x < 32 ? KtColour{1, 1, 1} : KtColour{0, 0, 0}; };
  auto depth_of = [](KtNat32 x, KtNat32) { return x < 32 ? 1.0f : 10.0f; };
  auto *with_z = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH, colour_of, nullptr, depth_of);
  auto *no_z = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, colour_of);
  arg_float(pen, "stroke angle", 0);  // horizontal strokes, across the border
  EXPECT_FALSE(any_in(inked(with_z), 0, 31)) << "mask modelz: no ink on the nearer surface";
  EXPECT_TRUE(any_in(inked(no_z), 0, 31)) << "without depth the strokes spill";
  arg_bool(pen, "ignore z", true);
  EXPECT_TRUE(any_in(inked(with_z), 0, 31)) << "ignore z";
  arg_bool(pen, "ignore z", false);
  arg_bool(pen, "mask modelz", false);
  EXPECT_TRUE(any_in(inked(with_z), 0, 31)) << "own stroke depths do not hold back far strokes from near pixels";

  // With own stroke depths, strokes of the near surface stop far strokes, not the
  // reverse: a near black left half keeps only its own (object-coloured) ink.
  auto *both = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH,
                      [](KtNat32 x, KtNat32) { return x < 32 ? KtColour{0, 0, 0.2f} : KtColour{0.2f, 0, 0}; },
                      nullptr, depth_of);
  arg_bool(pen, "use object colours", true);
  arg_bool(pen, "constant colours", false);
  arg_bool(pen, "mask intensity", false);
  arg_int(pen, "count", 20000);
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  run(pen, both, bo);
  int near_red = 0, far_blue = 0;
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 24; x < 40; ++x) {
      const KtColour c = colour(bo, x, y);
      if (x < 30 && c.r > c.b + 0.05f) ++near_red;
      if (x >= 34 && c.b > c.r + 0.05f) ++far_blue;
    }
  EXPECT_EQ(near_red, 0) << "far strokes never cover near strokes";
  EXPECT_GT(far_blue, 0) << "near strokes do cover far pixels";
}

TEST_F(Pen, StrokesClipAtEveryEdge) {
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [](KtNat32, KtNat32) { return KtColour{0, 0, 0}; });
  arg_int(pen, "count", 4000);
  const auto s = inked(bi);
  bool top = false, bottom = false, left = false, right = false;
  for (auto [x, y] : s) top |= y == 0, bottom |= y == H - 1, left |= x == 0, right |= x == W - 1;
  EXPECT_TRUE(top && bottom && left && right);
}

// The draws in the order of one run: four per template, then x and y per stroke and,
// over a black input with the default threshold, the two draws of every survivor.
TEST_F(Pen, AFixedSeedReplaysTheSameDrawsAndPicture) {
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [](KtNat32, KtNat32) { return KtColour{0, 0, 0}; });
  arg_int(pen, "seed", 77);
  arg_int(pen, "count", 40);
  arg_int(pen, "stroke count", 3);
  arg_float(pen, "stroke width", 2);
  const auto first = inked(bi), second = inked(bi);
  EXPECT_EQ(first, second);
  srand48(77);
  auto draw = [] { return static_cast<float>(lrand48()) * 0x1p-31f; };
  for (int i = 0; i < 3 * 4; ++i) draw();
  for (int i = 0; i < 40; ++i) {
    const auto x = static_cast<KtNat32>(static_cast<float>(W) * draw());
    const auto y = static_cast<KtNat32>(static_cast<float>(H) * draw());
    draw(), draw();
    EXPECT_TRUE(first.count({x, y})) << "stroke " << i << " seeded at " << x << "," << y;
  }
  arg_int(pen, "seed", 78);
  EXPECT_NE(inked(bi), first);
  // Angles beyond 0 ... 180 fold back by whole half turns: the same strokes.
  arg_float(pen, "stroke angle variance", 0);
  arg_float(pen, "stroke angle", 30);
  const auto folded = inked(bi);
  for (float angle : {210.0f, 570.0f, -150.0f}) {
    arg_float(pen, "stroke angle", angle);
    EXPECT_EQ(inked(bi), folded) << angle;
  }
  arg_float(pen, "stroke angle", 120);
  EXPECT_NE(inked(bi), folded);
  // A quality below 1 counts as 1.
  arg_int(pen, "stroke quality", 1);
  const auto coarse = inked(bi);
  EXPECT_FALSE(coarse.empty());
  for (KtInt32 q : {0, -3}) {
    arg_int(pen, "stroke quality", q);
    EXPECT_EQ(inked(bi), coarse) << q;
  }
}

TEST_F(Pen, MissingMemoryIsReportedAndLeavesTheOutputOrTheBackground) {
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [](KtNat32, KtNat32) { return KtColour{0, 0, 0}; });
  const KtColour mark{9, 9, 9};
  enum class Seen { kept, inked, background };
  struct Case {
    std::uint64_t nth;  // allocation of the run that fails
    Seen seen;
    bool reported;
  };
  // Output, intensity, colour, scan line, template array, then mask and coverage.
  for (const Case c : {Case{1, Seen::kept, true}, {2, Seen::inked, true}, {3, Seen::kept, true},
                       {4, Seen::kept, true}, {5, Seen::background, false}, {6, Seen::background, false},
                       {7, Seen::background, false}}) {
    SCOPED_TRACE(c.nth);
    auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, [&](KtNat32, KtNat32) { return mark; });
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, c.nth);
      run(pen, bi, bo);
    }
    EXPECT_EQ((nptest::take_status_word() & kinpr::post::kNoMemory) != 0, c.reported);
    bool kept = true, ink = false;
    for (KtNat32 y = 0; y < H; ++y)
      for (KtNat32 x = 0; x < W; ++x) kept &= nptest::same(colour(bo, x, y), mark), ink |= alpha(bo, x, y) > 0;
    EXPECT_EQ(kept, c.seen == Seen::kept);
    if (c.seen != Seen::kept) {
      EXPECT_EQ(ink, c.seen == Seen::inked);
    }
  }
  // A status word already set stops the run before it starts.
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, [&](KtNat32, KtNat32) { return mark; });
  KsSystemStatusOr(0x20000000u);
  run(pen, bi, bo);
  nptest::take_status_word();
  EXPECT_TRUE(nptest::same(colour(bo, 1, 1), mark));
}

}  // namespace
