// The pixel pipeline of row writes: accumulation, the stencil test and its
// operations, alpha blending, the depth test, and the per-thread row buffers.

#include "ki_fault.hpp"
#include "sb_internal.h"
#include "sb_test.h"

using namespace sbtest;

namespace {

constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;

// Same number, other type: operations and functions are set as enum values, whereas references and
// masks are set as plain naturals.
_data code(KtNat32 value) {
  _data d = ki::data_nat32(value);
  d.type = KI_TYPE_ENUM;
  return d;
}

KtColour pixel(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v);
  return v.value.colour;
}

// Reads the float member, so it suits only the alpha and depth planes. The counter plane holds
// naturals and has its own reader below.
KtFloat scalar(_KtScreenBuffer *sb, KtScreenBufferVal plane, KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, plane, x, y, &v);
  return v.value.flt;
}

KtNat32 counter(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &v);
  return v.value.nat32;
}

// Returns nothing because ASSERT_EQ needs a void function. A failure here ends only the helper and
// is recorded, but the calling test goes on.
void fill_counter(_KtScreenBuffer *sb, KtNat32 value) {
  _data v = ki::data_nat32(value);
  ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COUNTER, &v), 0u);
}

// One RGB float row of a 1-pixel-wide buffer.
KtStatus write_rgb(_KtScreenBuffer *sb, KtFloat v) {
  // All three components are equal, so a test may look at whichever component it likes.
  const KtFloat row[3] = {v, v, v};
  return KiScreenBufferSetScanRGBFloat(sb, 0, row);
}

struct Stencil {
  KtNat32 function, pass, reference, mask;
};
// The reference is not used as given: it is ANDed with the mask first. 0x31 with mask 0x0F acts as
// 1.
void set_stencil(_KtScreenBuffer *sb, const Stencil &s) {
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNCTION, code(s.function)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP, code(s.pass)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_REFERENCE, ki::data_nat32(s.reference)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK, ki::data_nat32(s.mask)), 0u);
}

/* ---- accumulation -------------------------------------------------------------------------------- */

TEST(ScreenBufferPipeline, AccumulationOperations) {
  Kernel k;
  struct Row {
    const char *what;
    KtNat32 op;
    KtFloat weight;
    std::vector<KtFloat> samples;
    KtFloat result;
  } rows[] = {
      {"weighted, twice 1.0 at 0.5", KI_SCREEN_BUFFER_ACCUMULATE_WEIGHTED, 0.5f, {1, 1}, 1.0f},
      {"added", KI_SCREEN_BUFFER_ACCUMULATE_ADD, 0.5f, {0.25f, 0.5f}, 0.75f},
      // Without a counter the mean's n is the stencil reference (1) AND the mask.
      {"sample with n = 1", KI_SCREEN_BUFFER_ACCUMULATE_SAMPLE, 0.5f, {1, 1}, 0.75f},
      {"no operation: the weight", KI_SCREEN_BUFFER_OP_NONE, 0.25f, {1, 1}, 0.5f},
  };
  // Starting from 0, the weighted row goes 0.5, 1.0. Adding ignores the weight: 0.25, 0.75. The
  // sample row forms (old * n + new) / (n + 1) with n = 1, which gives 0.5 and then 0.75. With no
  // operation the weight applies: 0.25, 0.5.
  for (const Row &r : rows) {
    _KtScreenBuffer *sb = make_buffer(1, 1, KI_SCREEN_BUFFER_COLOUR);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, ki::data_float(r.weight)), 0u);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP, code(r.op)), 0u);
    for (KtFloat s : r.samples) ASSERT_EQ(write_rgb(sb, s), 0u) << r.what;
    EXPECT_FLOAT_EQ(pixel(sb, 0, 0).g, r.result) << r.what;
    KiScreenBufferDestroy(sb);
  }
}

TEST(ScreenBufferPipeline, EightBitRowsAccumulateWithTheWeight) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(1, 1, KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  // Set on purpose to an operation that 8-bit rows ignore. If it were obeyed, red would reach 2.0
  // and green 0.4.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP, code(KI_SCREEN_BUFFER_ACCUMULATE_ADD)), 0u);
  const KtNat8 row[3] = {255, 51, 0};
  ASSERT_EQ(KiScreenBufferSetScanRGBNat8(sb, 0, row), 0u);
  ASSERT_EQ(KiScreenBufferSetScanRGBNat8(sb, 0, row), 0u);
  const KtColour c = pixel(sb, 0, 0);
  EXPECT_FLOAT_EQ(c.r, 1.0f) << "the operation is not used: 2 x 0.5";
  // 51 / 255 is 0.2, and two writes at half weight add up to 0.2 again.
  EXPECT_FLOAT_EQ(c.g, 0.2f);
  KiScreenBufferDestroy(sb);
}

/* ---- stencil ----------------------------------------------------------------------------------------- */

TEST(ScreenBufferPipeline, StencilEqualWithIncrementPassesOnce) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(1, 1, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  fill_counter(sb, 1);
  // The counter starts at 1 and equals the reference, so the first write passes and raises it to
  // 2. The second write then compares 2 with 1 and fails. A failing pixel changes neither colour
  // nor counter.
  set_stencil(sb, {KI_SCREEN_BUFFER_STENCIL_EQUAL, KI_SCREEN_BUFFER_STENCIL_INCREMENT, 1, 255});
  ASSERT_EQ(write_rgb(sb, 0.5f), 0u);
  EXPECT_EQ(pixel(sb, 0, 0).r, 0.5f);
  EXPECT_EQ(counter(sb, 0, 0), 2u);
  ASSERT_EQ(write_rgb(sb, 0.9f), 0u);
  EXPECT_EQ(pixel(sb, 0, 0).r, 0.5f) << "the second write fails the test";
  EXPECT_EQ(counter(sb, 0, 0), 2u);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferPipeline, CounterKeepsARunningMean) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(1, 1, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  // With no function every pixel passes, so the counter goes up by one with each write and tells
  // how many samples the pixel holds.
  set_stencil(sb, {KI_SCREEN_BUFFER_OP_NONE, KI_SCREEN_BUFFER_STENCIL_INCREMENT, 1, 255});
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP, code(KI_SCREEN_BUFFER_ACCUMULATE_SAMPLE)), 0u);
  // The mean uses the counter as it stands before the increment. At the fourth sample n is 3, so
  // (0 * 3 + 4) / 4 = 1. Taking n after the increment would give 0.8.
  for (KtFloat s : {0.0f, 0.0f, 0.0f, 4.0f}) ASSERT_EQ(write_rgb(sb, s), 0u);
  EXPECT_FLOAT_EQ(pixel(sb, 0, 0).b, 1.0f);
  EXPECT_EQ(counter(sb, 0, 0), 4u);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferPipeline, StencilReferenceIsMaskedAndCountersWrap) {
  Kernel k;
  struct Row {
    const char *what;
    Stencil stencil;
    KtNat32 start;
    bool passes;
    KtNat32 after;
  } rows[] = {
      {"0x31 masked to 0x01 matches 1", {KI_SCREEN_BUFFER_STENCIL_EQUAL, KI_SCREEN_BUFFER_STENCIL_SET, 0x31, 0x0F}, 1, true, 0x01},
      {"0x31 masked does not match 0x31", {KI_SCREEN_BUFFER_STENCIL_EQUAL, KI_SCREEN_BUFFER_STENCIL_SET, 0x31, 0x0F}, 0x31, false, 0x31},
      {"set stores the masked reference", {KI_SCREEN_BUFFER_OP_NONE, KI_SCREEN_BUFFER_STENCIL_SET, 0x31, 0x0F}, 0x80, true, 0x01},
      {"255 increments to 0", {KI_SCREEN_BUFFER_OP_NONE, KI_SCREEN_BUFFER_STENCIL_INCREMENT, 1, 255}, 255, true, 0},
      {"never passes", {KI_SCREEN_BUFFER_STENCIL_NEVER, KI_SCREEN_BUFFER_STENCIL_INCREMENT, 1, 255}, 3, false, 3},
      {"no pass operation", {KI_SCREEN_BUFFER_OP_NONE, KI_SCREEN_BUFFER_OP_NONE, 1, 255}, 3, true, 3},
  };
  // Only the reference is masked, not the counter. A counter of 0x31 is compared whole with 0x01
  // and fails, although its low four bits agree.
  for (const Row &r : rows) {
    _KtScreenBuffer *sb = make_buffer(1, 1, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
    // The clear sets the counter directly, before the stencil is switched on, so each row starts
    // at exactly its own value.
    fill_counter(sb, r.start);
    set_stencil(sb, r.stencil);
    ASSERT_EQ(write_rgb(sb, 0.5f), 0u);
    // A rejected pixel keeps the 0 of the new colour plane.
    EXPECT_EQ(pixel(sb, 0, 0).r, r.passes ? 0.5f : 0.0f) << r.what;
    EXPECT_EQ(counter(sb, 0, 0), r.after) << r.what;
    KiScreenBufferDestroy(sb);
  }
}

/* ---- alpha and depth ---------------------------------------------------------------------------------- */

TEST(ScreenBufferPipeline, AlphaBlending) {
  Kernel k;
  struct Row {
    const char *what;
    bool accumulate, blend;
    KtFloat colour, alpha;  // after writing (0.8, a = 0.5) over (0.4, a = 0.75), weight 0.5
  } rows[] = {
      {"blend", false, true, 0.4f + (0.8f - 0.4f) * 0.5f, 1.0f},
      {"accumulate", true, false, 0.4f + 0.8f * 0.5f, 0.75f + 0.5f * 0.5f},
      {"both", true, true, 0.4f + (0.4f + (0.8f - 0.4f) * 0.5f) * 0.5f, 1.0f},
  };
  // Blending moves the stored 0.4 towards 0.8 by the incoming alpha 0.5, giving 0.6. Accumulating
  // adds half of 0.8, giving 0.8. With both, the blended 0.6 is what gets weighted and added: 0.4
  // + 0.3 = 0.7.
  for (const Row &r : rows) {
    _KtScreenBuffer *sb = make_buffer(1, 1, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
    const KtFloat start[4] = {0.4f, 0.4f, 0.4f, 0.75f}, in[4] = {0.8f, 0.8f, 0.8f, 0.5f};
    // Written while both switches are still off, so these values are stored as they are.
    ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(sb, 0, start), 0u);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(r.accumulate)), 0u);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, ki::data_bool(r.blend)), 0u);
    ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(sb, 0, in), 0u);
    EXPECT_FLOAT_EQ(pixel(sb, 0, 0).g, r.colour) << r.what;
    EXPECT_FLOAT_EQ(scalar(sb, KI_SCREEN_BUFFER_ALPHA, 0, 0), r.alpha) << r.what;
    KiScreenBufferDestroy(sb);
  }
}

TEST(ScreenBufferPipeline, DepthTestReadsButNeverWritesTheDepthPlane) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(3, 1, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, ki::data_bool(1)), 0u);
  // A freshly cleared depth plane takes every pixel.
  const KtFloat far[12] = {1, 1, 1, 1e30f, 1, 1, 1, 5, 1, 1, 1, 0};
  // Four floats a pixel: red, green, blue, depth. The first depth, 1e30, is greater than the
  // stored 1e20 and still passes, so a cleared plane is not compared like an ordinary depth.
  ASSERT_EQ(KiScreenBufferSetScanRGBZFloat(sb, 0, far), 0u);
  for (KtNat32 x = 0; x < 3; ++x) {
    EXPECT_EQ(pixel(sb, x, 0).r, 1.0f) << x;
    EXPECT_EQ(scalar(sb, KI_SCREEN_BUFFER_DEPTH, x, 0), 1.0e20f) << "unchanged";
  }
  // After a depth render only pixels whose incoming depth is not greater pass.
  for (KtNat32 x = 0; x < 3; ++x) {
    _data z = ki::data_float(2.0f);
    // Set pixel by pixel because a row written with the depth test on leaves the depth plane
    // alone.
    ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_DEPTH, x, 0, &z), 0u);
  }
  const KtFloat mixed[12] = {0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 2, 0.5f, 0.5f, 0.5f, 3};
  ASSERT_EQ(KiScreenBufferSetScanRGBZFloat(sb, 0, mixed), 0u);
  EXPECT_EQ(pixel(sb, 0, 0).r, 0.5f);
  EXPECT_EQ(pixel(sb, 1, 0).r, 0.5f) << "equal depth passes";
  EXPECT_EQ(pixel(sb, 2, 0).r, 1.0f);
  // With accumulation a passing pixel adds the weighted colour.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  // The depths are still 2, so the same two pixels pass again. Pixel 0 becomes 0.5 + 0.5 * 0.5 =
  // 0.75, and pixel 2 fails at depth 3 and stays at 1.
  ASSERT_EQ(KiScreenBufferSetScanRGBZFloat(sb, 0, mixed), 0u);
  EXPECT_FLOAT_EQ(pixel(sb, 0, 0).r, 0.75f);
  EXPECT_FLOAT_EQ(pixel(sb, 2, 0).r, 1.0f);
  for (KtNat32 x = 0; x < 3; ++x) EXPECT_EQ(scalar(sb, KI_SCREEN_BUFFER_DEPTH, x, 0), 2.0f);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferPipeline, ColourAlphaAndDepthRows) {
  Kernel k;
  struct Row {
    const char *what;
    bool accumulate, blend;
    KtFloat colour, alpha;  // pixel 0 after (0.8, a 0.5, z 1) over (0.4, a 0.75, depth 2), weight 0.5
  } rows[] = {
      {"depth test only", false, false, 0.8f, 0.5f},
      {"blending", false, true, 0.6f, 1.0f},
      {"accumulation", true, false, 0.8f, 0.5f},
      {"both", true, true, 0.4f + 0.6f * 0.5f, 1.0f},
  };
  // Unlike the RGBA rows above, accumulating here does not add up alpha: the incoming 0.5 replaces
  // 0.75, where the other test expects 1.0. Colour follows the same sums as there, so accumulation
  // alone gives 0.4 + 0.8 * 0.5 = 0.8.
  for (const Row &r : rows) {
    _KtScreenBuffer *sb = make_buffer(2, 1, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH);
    const KtFloat start[10] = {0.4f, 0.4f, 0.4f, 0.75f, 2, 0.4f, 0.4f, 0.4f, 0.75f, 2};
    // This row must go in before the depth test is switched on. Only then does its depth of 2
    // reach the plane, and the later row is tested against it.
    ASSERT_EQ(KiScreenBufferSetScanRGBAZFloat(sb, 0, start), 0u);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, ki::data_bool(1)), 0u);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(r.accumulate)), 0u);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, ki::data_bool(r.blend)), 0u);
    // Pixel 1 lies behind what is stored and is left alone.
    const KtFloat in[10] = {0.8f, 0.8f, 0.8f, 0.5f, 1, 0.8f, 0.8f, 0.8f, 0.5f, 9};
    ASSERT_EQ(KiScreenBufferSetScanRGBAZFloat(sb, 0, in), 0u);
    EXPECT_FLOAT_EQ(pixel(sb, 0, 0).g, r.colour) << r.what;
    EXPECT_FLOAT_EQ(scalar(sb, KI_SCREEN_BUFFER_ALPHA, 0, 0), r.alpha) << r.what;
    EXPECT_FLOAT_EQ(pixel(sb, 1, 0).g, 0.4f) << r.what;
    EXPECT_FLOAT_EQ(scalar(sb, KI_SCREEN_BUFFER_ALPHA, 1, 0), 0.75f) << r.what;
    // The row that passed came with depth 1, so a plane that was written would show 1 here.
    EXPECT_EQ(scalar(sb, KI_SCREEN_BUFFER_DEPTH, 0, 0), 2.0f) << r.what << ": depth is only read";
    KiScreenBufferDestroy(sb);
  }
}

/* ---- row buffers ----------------------------------------------------------------------------------------- */

TEST(ScreenBufferPipeline, RowBuffersAreReusedAndFourAtMost) {
  Kernel k;
  SbContext *c = ks_sb_context();
  ASSERT_NE(c, nullptr);
  int slots[5];
  KtFloat *buffers[5];
  for (int i = 0; i < 4; ++i) {
    // Slots are given out from the lowest free one, and the number is returned because release
    // takes the slot, not the pointer.
    buffers[i] = ks_sb_row_buffer(c, 100, &slots[i]);
    ASSERT_NE(buffers[i], nullptr) << i;
    EXPECT_EQ(slots[i], i);
  }
  EXPECT_EQ(ks_sb_row_buffer(c, 10, &slots[4]), nullptr) << "a fifth at once";
  // With all four slots in use the call returns null and sets the slot to -1, so there is nothing
  // to release.
  EXPECT_EQ(slots[4], -1);
  // Release only marks the slot as free and keeps its memory, which is why the next request gets
  // the same pointer back.
  ks_sb_row_release(c, 2);
  // The freed slot is big enough for twice the request: taken without allocating.
  {
    // While allocations fail, only a slot that already holds enough memory can answer, so success
    // proves the reuse.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sb_row_buffer(c, 200, &slots[4]), buffers[2]);
    EXPECT_EQ(slots[4], 2);
  }
  for (int i = 0; i < 4; ++i) ks_sb_row_release(c, i);
  // A pipeline write that cannot have its buffers fails and stores nothing.
  _KtScreenBuffer *sb = make_buffer(1000, 1, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  // Blending forces the row through the pipeline. A row of 1000 pixels is far more than the slots
  // were asked to hold above, so they have to grow and meet the failing allocation.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, ki::data_bool(1)), 0u);
  std::vector<KtFloat> row(4000, 0.5f);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiScreenBufferSetScanRGBAFloat(sb, 0, row.data()), kNoMemory);
  }
  // The last pixel is looked at, since a write that stopped partway would show here or in the
  // status.
  EXPECT_EQ(pixel(sb, 999, 0).r, 0.0f);
  // The same call succeeds once memory is back, so the failed one left the slots fit for use.
  EXPECT_EQ(KiScreenBufferSetScanRGBAFloat(sb, 0, row.data()), 0u);
  // Covers the failed write as well as the good one. A slot kept after an error would be lost to
  // later rows, and there are only four.
  for (const SbRowBuffer &b : c->rows) EXPECT_EQ(b.in_use, 0u) << "every buffer released";
  KiScreenBufferDestroy(sb);
}

}  // namespace
