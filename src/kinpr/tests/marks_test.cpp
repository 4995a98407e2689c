// "painting", "random grid" and "random stipple": where their marks fall, what covers
// what, and the runs that must leave the output alone.

#include <cmath>
#include <cstdlib>

#include "ki_fault.hpp"
#include "np_post_test.h"

namespace {

using nptest::PostTest;
using nptest::same;

// Runs three post-process shaders over small in-memory buffers and checks the output pixel by
// pixel. Each test fills an input with buffer(), sets arguments by name on one shader instance,
// calls run() and compares colours through same(). The expected picture is worked out in the test,
// by replaying the random draws or from grid arithmetic; where positions are not predicted, the
// test counts pixels and limits which colours may appear where. Arguments stay on the instance
// between runs, so a later run in a test builds on the settings made before it.
const KtNat32 kPlanes = KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH;

// Gives every pixel of these pictures its own colour, so an output colour tells which input pixel
// it was taken from: (16, 8) gives 0.25, 0.125, 0.5. The fixed blue of 0.5 keeps it apart from
// white paper.
KtColour position_colour(KtNat32 x, KtNat32 y) { return KtColour{x / 64.0f, y / 64.0f, 0.5f}; }

using Painting = PostTest;

TEST_F(Painting, MarksHaveTheirRadiusAndTheNearestOrLatestWins) {
  const KtNat32 W = 40, H = 30;
  // Only the depths 0 to 4 occur, so among 25 marks some must tie and the rule for equal depths is
  // put to use.
  auto depth_of = [](KtNat32 x, KtNat32 y) { return static_cast<KtFloat>((x * 7 + y * 3) % 5); };
  auto *bi = buffer(W, H, kPlanes, position_colour, nullptr, depth_of);
  KtShader *s = shader("painting");
  arg_int(s, "mark count", 25);
  arg_int(s, "mark seed", 5);
  arg_float(s, "mark size", 5.7f);
  for (bool use_z : {true, false}) {
    SCOPED_TRACE(use_z);
    arg_bool(s, "use z", use_z);
    auto *bo = buffer(W, H, kPlanes);
    run(s, bi, bo);
    // Replay the draws: centre x, centre y, radius (variation 0: always 5).
    struct Mark {
      KtNat32 x, y;
      KtFloat z;
    };
    std::vector<Mark> marks;
    srand48(5);
    // Scales the 31-bit range of lrand48 to a fraction, so a draw of 0.5 puts a mark at column 20
    // of 40. The replay matches only while the seed, the scaling and the number of draws for each
    // mark agree with the shader's.
    auto draw = [] { return static_cast<float>(lrand48()) * 0x1p-31f; };
    for (int i = 0; i < 25; ++i) {
      // Declarators are initialised from left to right, so x takes the first draw and y the
      // second.
      const auto x = static_cast<KtNat32>(W * draw()), y = static_cast<KtNat32>(H * draw());
      // The third draw belongs to the radius. Its value does not matter here, but leaving it out
      // would shift every later mark.
      draw();
      marks.push_back({x, y, depth_of(x, y)});
    }
    int checked = 0;
    for (KtNat32 y = 0; y < H; ++y)
      for (KtNat32 x = 0; x < W; ++x) {
        // Pixels plainly inside or outside every disc of radius 5.
        const Mark *winner = nullptr;
        bool unsure = false;
        for (const Mark &m : marks) {
          const double d = std::hypot(double(x) - m.x, double(y) - m.y);
          // Pixels near a rim are skipped, so the test does not depend on how the shader rounds
          // its discs: distance 4 counts as inside, 5 is skipped, 6 counts as outside. One close
          // rim is enough to skip a pixel, even under another mark.
          if (std::fabs(d - 5) < 0.8) unsure = true;
          // With "use z" the smallest depth wins, and "<=" hands a tie to the later mark. Without
          // it each covering mark replaces the one before, so the last drawn wins.
          if (d < 5 && (!winner || !use_z || m.z <= winner->z)) winner = &m;
        }
        if (unsure) continue;
        ++checked;
        const KtColour want = winner ? position_colour(winner->x, winner->y) : KtColour{1, 1, 1};
        ASSERT_TRUE(same(colour(bo, x, y), want)) << x << "," << y;
      }
    // Guards against a loop that passes because nearly everything was skipped: more than 400 of
    // the 1200 pixels must have been compared.
    EXPECT_GT(checked, int(W * H / 3));
  }
}

TEST_F(Painting, RadiusZeroSetsTheCentreAndMissingDepthOrMemoryAreHandled) {
  const KtNat32 W = 20, H = 20;
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [](KtNat32, KtNat32) { return KtColour{0, 0, 0}; });
  KtShader *s = shader("painting");
  // A size below 1 comes down to radius 0, so the single mark must blacken exactly one pixel.
  arg_float(s, "mark size", 0.9f);
  arg_int(s, "mark count", 1);
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR);
  run(s, bi, bo);  // "use z" over an input without depth: depth 0
  int black = 0;
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) black += colour(bo, x, y).r == 0;
  EXPECT_EQ(black, 1);
  // Two runs of one shader give the same picture.
  arg_int(s, "mark count", 50);
  arg_float(s, "mark size", 3);
  auto *again = buffer(W, H, KI_SCREEN_BUFFER_COLOUR);
  // The second run must start its random sequence afresh, or the marks in the two buffers would
  // fall in different places.
  run(s, bi, bo), run(s, bi, again);
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) ASSERT_TRUE(same(colour(bo, x, y), colour(again, x, y)));
  // Without memory for its buffers Bo stays as it was and the failure is reported.
  auto *kept = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [](KtNat32, KtNat32) { return KtColour{9, 9, 9}; });
  // Fails the first allocation in one round and the second in the next. Both buffers exist before
  // the scope opens, so the failure falls within the run.
  for (std::uint64_t nth : {1u, 2u}) {
    ki::fault::Scope fail(ki::fault::Site::allocate, nth);
    run(s, bi, kept);
    // Reading the status word also clears it, so the second round cannot pass on the failure
    // reported by the first.
    EXPECT_EQ(nptest::take_status_word() & kinpr::post::kNoMemory, kinpr::post::kNoMemory);
    EXPECT_TRUE(same(colour(kept, 3, 3), KtColour{9, 9, 9}));
  }
}

using RandomGrid = PostTest;

TEST_F(RandomGrid, ZeroWidthBordersAndCellsOfTheirGridPointsColour) {
  const KtNat32 W = 40, H = 30;
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, position_colour);
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  KtShader *s = shader("random grid");
  arg_float(s, "random amplitude", 0);
  arg_float(s, "edge width", 0);
  arg_float(s, "smooth width", 0);
  arg_colour(s, "edge colour", KtColour{1, 0, 1});
  run(s, bi, bo);
  // Grid points at 10 i + 20 and 10 j + 15; borders halfway between.
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      // Columns 5, 15, 25 and 35 lie midway between grid columns 0, 10, 20, 30 and 40, and rows 0,
      // 10 and 20 midway between grid rows -5, 5, 15 and 25. With both widths zero only these
      // pixels take the edge colour.
      const bool border = x % 10 == 5 || y % 10 == 0;
      // Column 36 belongs to grid column 40, which is outside the picture, so its colour is
      // expected from column 39. Row 23 belongs to grid row 25; no row reaches the clamp.
      const KtNat32 gx = std::min<KtNat32>(W - 1, 10 * ((x + 5) / 10)), gy = std::min<KtNat32>(H - 1, 10 * (y / 10) + 5);
      const KtColour c = colour(bo, x, y);
      const KtColour want = border ? KtColour{1, 0, 1} : position_colour(gx, gy);
      ASSERT_TRUE(same(c, want)) << x << "," << y << ": " << c.r << " " << c.g << " " << c.b;
    }
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(RandomGrid, TransparentCellsShowTheBackgroundAndNoSizeLeavesBoAlone) {
  const KtNat32 W = 40, H = 30;
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, position_colour,
                    [](KtNat32, KtNat32) { return 0.0f; });
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA,
                    [](KtNat32, KtNat32) { return KtColour{9, 9, 9}; });
  KtShader *s = shader("random grid");
  for (float size : {0.0f, -4.0f}) {
    arg_float(s, "size", size);
    run(s, bi, bo);
    EXPECT_TRUE(same(colour(bo, 7, 7), KtColour{9, 9, 9}));
  }
  // A one-row picture reports its progress without dividing by zero.
  auto *row_in = buffer(W, 1, KI_SCREEN_BUFFER_COLOUR, position_colour);
  auto *row_out = buffer(W, 1, KI_SCREEN_BUFFER_COLOUR);
  arg_float(s, "size", 10);
  // The list collects reports from every run of the test, so it is emptied to leave only those of
  // the one-row run.
  progress.clear();
  run(s, row_in, row_out);
  EXPECT_EQ(progress, std::vector<double>{0});
  arg_bool(s, "use alpha", true);
  arg_bool(s, "output alpha", true);
  arg_colour(s, "background", KtColour{0.1f, 0.2f, 0.3f});
  run(s, bi, bo);
  for (KtNat32 y = 0; y < H; y += 3)
    for (KtNat32 x = 0; x < W; x += 3) {
      ASSERT_TRUE(same(colour(bo, x, y), KtColour{0.1f, 0.2f, 0.3f}));
      ASSERT_EQ(alpha(bo, x, y), 0.0f);
    }
}

using RandomStipple = PostTest;

TEST_F(RandomStipple, DotsFallOnlyBelowTheThresholdOnOpaquePixels) {
  const KtNat32 W = 50, H = 20;
  // Grey levels rising with x; the left fifth transparent.
  auto grey = [](KtNat32 x, KtNat32) { return KtColour{x / 49.0f, x / 49.0f, x / 49.0f}; };
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, grey,
                    [](KtNat32 x, KtNat32) { return x < 10 ? 0.0f : 1.0f; });
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  KtShader *s = shader("random stipple");
  arg_int(s, "dot count", 5000);
  arg_float(s, "threshold", 0.5f);
  arg_colour(s, "dot colour", KtColour{1, 0, 0});
  arg_colour(s, "highlight", KtColour{0, 1, 0});
  run(s, bi, bo);
  int dots = 0;
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      const KtColour c = colour(bo, x, y);
      if (same(c, KtColour{1, 0, 0})) {
        ++dots;
        // Column 24 has grey 0.49 and may be dotted, column 25 has 0.51 and may not.
        EXPECT_LT(x / 49.0f, 0.5f) << x;
        EXPECT_GE(x, 10u) << "alpha 0 keeps the paper";
      } else {
        ASSERT_TRUE(same(c, KtColour{0, x < 10 ? 0.0f : 1.0f, 0})) << x << "," << y;
      }
    }
  // Columns 10 to 24 over 20 rows leave 300 pixels open to dots, and over a third of them must be
  // hit.
  EXPECT_GT(dots, 100);
  EXPECT_FALSE(progress.empty());
}

TEST_F(RandomStipple, WhiteCanBeDottedAboveNinetyNineAndPaperComesFromTheBackground) {
  const KtNat32 W = 30, H = 30;
  auto *bi = buffer(W, H, KI_SCREEN_BUFFER_COLOUR, [](KtNat32, KtNat32) { return KtColour{1, 1, 1}; });
  auto *bo = buffer(W, H, KI_SCREEN_BUFFER_COLOUR);
  KtShader *s = shader("random stipple");
  arg_int(s, "dot count", 20000);
  arg_float(s, "threshold", 1.0f);
  arg_colour(s, "highlight", KtColour{0, 0, 1});
  run(s, bi, bo);  // no alpha plane: opaque, paper = highlight
  int dots = 0, paper = 0;
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      const KtColour c = colour(bo, x, y);
      dots += same(c, KtColour{0, 0, 0}), paper += same(c, KtColour{0, 0, 1});
    }
  EXPECT_GT(dots, 0);
  // Every pixel is either pure dot or pure paper; a blend of the two would be missing from the
  // sum.
  EXPECT_EQ(dots + paper, int(W * H));
  arg_float(s, "threshold", 0.99f);
  // The output still holds the dots of the first run, so this run must also lay fresh paper over
  // them.
  run(s, bi, bo);
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) ASSERT_TRUE(same(colour(bo, x, y), KtColour{0, 0, 1}));
}

}  // namespace
