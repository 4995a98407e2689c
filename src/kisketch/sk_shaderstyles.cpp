// The styles that draw with a post-process list over a render without background:
// "pen" dots for stipple, "pen" hatching for pen and ink, and "render depth" then
// "pen" paint marks for oil painting. The rendered background is laid underneath.

#include <cmath>
#include <limits>
#include <vector>

#include "ki_support.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"
#include "sk_markstyles.h"

namespace kisketch {

_data colour_of(const KtColour &c) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = c;
  return v;
}

// The values live in the caller's braced list, which lasts until the full call expression ends, so
// their addresses are good for the whole loop.
void set_args(KtShader *s, std::initializer_list<Arg> args) {
  for (const Arg &a : args) KiShaderSetArg(s, a.name, &a.value);
}

// One post-process shader of the name in a one-node list, or null.
KtShaderReference single(const char *name, std::initializer_list<Arg> args) {
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
  if (!s) return nullptr;
  set_args(s, args);
  KtShaderReference list = KiShaderReferenceAppend(nullptr, KiShaderReferenceCreate(s));
  if (!list) KiShaderDestroy(s);
  return list;
}

KtInt32 quality(const KcPluginStyle &style) { return style.anti_alias ? 4 : 1; }

// Converting a double that doesn't fit into an integer is undefined in C++, so huge products are
// clamped first: 3e9 becomes 2147483647. Values in range lose their fraction, so 2.9 becomes 2.
KtInt32 mark_count(double product) {
  constexpr double kMax = std::numeric_limits<KtInt32>::max(), kMin = std::numeric_limits<KtInt32>::min();
  // NaN has to be caught first, because both comparisons below are false for it and it would reach
  // the cast.
  if (std::isnan(product)) return 0;
  if (product >= kMax) return std::numeric_limits<KtInt32>::max();
  if (product <= kMin) return std::numeric_limits<KtInt32>::min();
  return KtInt32(product);
}

// Averages the pixel's width and height, given in millimetres, and converts to inches: 0.254 by
// 0.254 gives 0.01. With both sizes zero it assumes 72 pixels per inch.
double pixel_inches(const KcPluginStyle &style) {
  if (style.pixel_width == 0.0f && style.pixel_height == 0.0f) return 1.0 / 72.0;
  return (double(style.pixel_width) + style.pixel_height) * 0.5 / 25.4;
}

// On failure both sizes are 0, which makes the mark counts computed from them 0 too. The
// rectangle's limits are inclusive, hence the + 1.
void sub_image_size(KtNat32 *width, KtNat32 *height) {
  KtNat32 rect[4];
  if (!view_sub_image(rect)) {
    *width = *height = 0;
    return;
  }
  *width = rect[1] - rect[0] + 1;
  *height = rect[3] - rect[2] + 1;
}

// Clears the background for the render while holding a reference of its own. The reference must be
// taken before the background is set to null, or the shader could be freed in between.
void BackgroundAside::take() {
  saved = KiBackgroundGet();
  if (saved) KiShaderIncrementReferenceCount(saved);
  KiBackgroundSet(nullptr);
  // A separate flag is needed because saved may rightly be null, when there was no background to
  // begin with.
  held = true;
}

void BackgroundAside::restore() {
  // Makes a second call harmless, so the reference taken in take() is dropped only once.
  if (!held) return;
  held = false;
  KiBackgroundSet(saved);
  if (saved) KiShaderDestroy(saved);
  saved = nullptr;
}

// Lays the rendered background under the picture in the current screen buffer. No background
// counts as success and leaves the picture as it is. Every path after the buffer is created
// destroys it again.
KtStatus combine_background(KcPluginStyle &style) {
  KtShader *background = KiBackgroundGet();
  if (!background) return 0;
  _KtScreenBuffer *bb = style.CreateBackgroundBuffer(0, 0);
  if (!bb) return kFail;
  if (const KtStatus r = style.RenderBackground(background, bb); r != 0) {
    style.DestroyBackgroundBuffer(bb);
    return r;
  }
  KtNat32 rect[4];
  _KtScreenBuffer *current = KiScreenBufferGet();
  if (!current || !view_sub_image(rect)) {
    style.DestroyBackgroundBuffer(bb);
    return kFail;
  }
  // Both buffers must cover the same region, because the loop below reads row y from each and
  // pairs them pixel by pixel.
  KiScreenBufferSetSubImage(current, rect);
  const KtNat32 W = rect[1] - rect[0] + 1, H = rect[3] - rect[2] + 1;
  auto *row = static_cast<KtFloat *>(KiAllocate(W * 4 * sizeof(KtFloat)));
  auto *under = static_cast<KtFloat *>(KiAllocate(W * 3 * sizeof(KtFloat)));
  KtStatus st = 0;
  if (!row || !under) {
    st = kFail;
  } else {
    for (KtNat32 y = 0; y < H; ++y) {
      if (KiScreenBufferGetScanRGBAFloat(current, y, row) != 0 || KiScreenBufferGetScanRGBFloat(bb, y, under) != 0)
        continue;
      for (KtNat32 x = 0; x < W; ++x) {
        KtFloat *p = row + 4 * x;
        // Colours are already multiplied by alpha, so only the uncovered share of the background
        // is added: 0.2 at alpha 0.75 over 0.8 gives 0.2 + 0.25 * 0.8 = 0.4. Alpha itself isn't
        // changed.
        const KtFloat clear = 1.0f - p[3];
        for (int k = 0; k < 3; ++k) p[k] += clear * under[3 * x + k];
      }
      KiScreenBufferSetScanRGBAFloat(current, y, row);
    }
  }
  if (row) KiDeallocate(row);
  if (under) KiDeallocate(under);
  style.DestroyBackgroundBuffer(bb);
  return st;
}

// Renders without a background, runs the style's post-process list over the result and then puts
// the background underneath. Each step runs only if the one before succeeded, while the undoing at
// the end happens either way.
KtStatus KcDrawRender::Render(KtNat32 full) {
  InitialiseRender();
  BackgroundAside background;
  // Set aside before the render so that empty pixels stay uncovered; otherwise the marks would be
  // drawn over the background as well.
  background.take();
  KtShaderReference list = CreateShaders();
  if (!list) {
    background.restore();
    TerminateRender();
    return kFail;
  }
  // The caller's list is remembered so that it can be put back once this style's own list has been
  // used.
  void *saved_list = KiPostprocessListGet();
  KtStatus st = KiPostprocessListSet(list);
  if (st == 0) {
    BeginPhase(KI_SKETCH_PHASE_PRIMARY);
    // A full render uses the A-buffer renderer and a preview the Z-buffer one; the post-process
    // below follows the same choice.
    st = KiExecute(full ? kAbufferRender : kZbufferRender);
    EndPhase(KI_SKETCH_PHASE_PRIMARY);
    if (st == 0) {
      BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      st = KiExecute(full ? KI_PROCESS_POSTPROCESS_FULL : KI_PROCESS_POSTPROCESS_PREVIEW);
      EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    }
  }
  if (st != 0) report_status(st);
  // Restored before the combining step, since combine_background looks up the current background
  // and would find none while it is set aside.
  background.restore();
  if (st == 0) {
    BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    st = CombineBackground();
    EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  }
  // The old list is installed before this one is destroyed, so the renderer isn't left holding a
  // freed list.
  KiPostprocessListSet(saved_list);
  KiShaderReferenceDestroy(list, 1);
  TerminateRender();
  return st;
}

/* ---- stipple ------------------------------------------------------------------------------- */

std::span<const ParamField> KcStipple::fields() {
  table_[0] = {KI_TYPE_COLOUR, &dot_colour};
  table_[1] = {KI_TYPE_FLOAT, &dot_count};
  table_[2] = {KI_TYPE_BOOLEAN, &object_colours};
  return table_;
}

KtShaderReference KcStipple::CreateShaders() {
  KtNat32 W, H;
  sub_image_size(&W, &H);
  // The dots grow with the image area, and the 0.05 leaves some even at dot_count 0: 100 by 100
  // pixels give 2000 dots at 0 and 42000 at 1. Working in double keeps large images from
  // overflowing an integer.
  const double count = double(W) * 4.0 * double(H) * (double(dot_count) + 0.05);
  return single("pen", {{"count", ki::data_int32(mark_count(count))},
                        {"stroke colour", colour_of(dot_colour)},
                        {"stroke length", ki::data_float(1.0f)},
                        {"stroke width", ki::data_float(1.0f)},
                        {"stroke quality", ki::data_int32(quality(*this))},
                        {"threshold", ki::data_float(0.9f)},
                        {"curve", ki::data_float(1.0f)},
                        {"background colour", colour_of(KtColour{0, 0, 0})},
                        {"use object colours", ki::data_bool(object_colours)},
                        {"ignore z", ki::data_bool(1)}});
}

/* ---- pen and ink --------------------------------------------------------------------------- */

std::span<const ParamField> KcPenInk::fields() {
  table_[0] = {KI_TYPE_FLOAT, &line_width};
  table_[1] = {KI_TYPE_COLOUR, &line_colour};
  table_[2] = {KI_TYPE_FLOAT, &wobbliness};
  table_[3] = {KI_TYPE_FLOAT, &line_length};
  table_[4] = {KI_TYPE_FLOAT, &line_density};
  table_[5] = {KI_TYPE_BOOLEAN, &object_colours};
  return table_;
}

KtShaderReference KcPenInk::CreateShaders() {
  const double s = pixel_inches(*this);
  KtNat32 W, H;
  sub_image_size(&W, &H);
  // For 100 by 100 pixels and a density of 0.5 this is 3000 * 0.51 = 1530 strokes; the 0.01 keeps
  // a few at density 0.
  const double count = double(W) * 0.3 * double(H) * (double(line_density) + 0.01);
  // Length and width are given in units of 1/72 inch and turned into pixels, so the hatching keeps
  // its printed size at any resolution. A line_length of 1 is 30 units, which is 30 pixels at 72
  // per inch and 60 at 144. Wobbliness drives three variances at once; at 1 the angle varies by 90
  // degrees.
  return single("pen", {{"stroke count", ki::data_int32(10)},
                        {"stroke variance", ki::data_float(wobbliness)},
                        {"stroke angle variance", ki::data_float(90.0f * wobbliness)},
                        {"stroke length", ki::data_float(KtFloat((double(line_length) * 25.0 + 5.0) / (s * 72.0)))},
                        {"stroke length variance", ki::data_float(wobbliness * 0.8f)},
                        {"stroke width", ki::data_float(KtFloat(double(line_width) / 72.0 / s))},
                        {"stroke angle", ki::data_float(-45.0f)},
                        {"stroke contrast", ki::data_float(1.0f)},
                        {"stroke transparency", ki::data_float(0.0f)},
                        {"stroke colour", colour_of(line_colour)},
                        {"stroke quality", ki::data_int32(quality(*this))},
                        {"mask modelz", ki::data_bool(0)},
                        {"count", ki::data_int32(mark_count(count))},
                        {"threshold", ki::data_float(1.0f)},
                        {"curve", ki::data_float(1.0f)},
                        {"background colour", colour_of(KtColour{0, 0, 0})},
                        {"mask intensity", ki::data_bool(1)},
                        {"use object colours", ki::data_bool(object_colours)},
                        {"constant colours", ki::data_bool(0)},
                        {"ignore z", ki::data_bool(1)}});
}

/* ---- oil painting -------------------------------------------------------------------------- */

std::span<const ParamField> KcOilPainting::fields() {
  table_[0] = {KI_TYPE_FLOAT, &mark_size};
  table_[1] = {KI_TYPE_FLOAT, &mark_count};
  table_[2] = {KI_TYPE_FLOAT, &mark_blend};
  return table_;
}

// Builds a list of two nodes and returns it to the caller, who owns both. If the second can't be
// made, the first is released and the result is null.
KtShaderReference KcOilPainting::CreateShaders() {
  KtNat32 W, H;
  sub_image_size(&W, &H);
  // For 100 by 100 pixels and mark_count 0.5 this gives 0.51 * 0.5 * 10000 = 2550 marks.
  const double count = (double(mark_count) + 0.01) * 0.5 * double(W) * double(H);
  // The member mark_count hides the function of the same name, so the call has to be qualified
  // with kisketch::. Sizes have a fixed minimum: mark_size 0 gives marks 5 long and 1 wide, and 1
  // gives 15 by 11. Transparency stops at 0.95 for a mark_blend of 1, so the marks don't vanish.
  KtShaderReference pen =
      single("pen", {{"count", ki::data_int32(kisketch::mark_count(count))},
                     {"stroke count", ki::data_int32(10)},
                     {"stroke angle", ki::data_float(-45.0f)},
                     {"stroke angle variance", ki::data_float(45.0f)},
                     {"stroke variance", ki::data_float(0.5f)},
                     {"stroke length", ki::data_float(mark_size * 10.0f + 5.0f)},
                     {"stroke length variance", ki::data_float(0.5f)},
                     {"stroke width", ki::data_float(mark_size * 10.0f + 1.0f)},
                     {"stroke contrast", ki::data_float(1.0f)},
                     {"stroke transparency", ki::data_float(mark_blend * 0.95f)},
                     {"background colour", colour_of(KtColour{0, 0, 0})},
                     {"stroke quality", ki::data_int32(quality(*this))},
                     {"mask modelz", ki::data_bool(0)},
                     {"mask intensity", ki::data_bool(0)},
                     {"use object colours", ki::data_bool(1)},
                     {"constant colours", ki::data_bool(0)},
                     {"curve", ki::data_float(1000.0f)},
                     {"threshold", ki::data_float(1.001f)},
                     {"ignore alpha", ki::data_bool(1)}});
  if (!pen) return nullptr;
  KtShaderReference depth = single("render depth", {});
  if (!depth) {
    KiShaderReferenceDestroy(pen, 1);
    return nullptr;
  }
  // The depth is rendered before the strokes are drawn.
  return KiShaderReferenceAppend(depth, pen);
}

}  // namespace kisketch
