// The pencil styles: wobbly tapered lines ("hand drawn"), eroded soft lines ("soft
// pencil") and strokes collected once and drawn several times with different wobble,
// accumulated and laid over the background or white ("rough pencil").

#include <vector>

#include "ki_material.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kinpr.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "sk_style.h"

namespace kisketch {
namespace {

// The value is narrowed from double to KtFloat here, so callers can do their sums in double and
// lose precision only once.
KtStatus set_float(KtNat32 id, double v) { return set_control(id, ki::data_float(KtFloat(v))); }
KtStatus set_bool(KtNat32 id, bool v) { return set_control(id, ki::data_bool(v ? 1 : 0)); }

// Null when the control can't be read. The pointer is only borrowed: callers edit or copy the
// material but don't destroy it.
KtMaterial *stroke_material() {
  _data v = ki::data_none();
  if (KiControlGet(KI_CTL_NPR_MATERIAL, &v) != 0) return nullptr;
  return static_cast<KtMaterial *>(v.value.ptr);
}

// A new shader of the class and name with its "colour" argument set.
KtShader *coloured(KtNat32 class_id, const char *name, const KtColour &c) {
  // The caller owns one reference to the result and must give it up, either through hand_over or
  // with KiShaderDestroy on a failure path.
  KtShader *s = KiShaderCreate(class_id, name);
  if (!s) return nullptr;
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = c;
  KiShaderSetArg(s, "colour", &v);
  return s;
}

// Puts the shader into the material and drops the style's own reference.
void hand_over(KtMaterial *m, KtShader *s) {
  // The material has to receive the shader before the reference is dropped. Callers set all shader
  // arguments beforehand and don't touch the pointer afterwards.
  KiMaterialSetShader(m, s);
  KiShaderDestroy(s);
}

// Stroke size from a width in pixels and the image width, on both z ends, and the
// minimum ribbon width.
void stroke_size(KtFloat pixels, KtNat32 image_width) {
  // The size is half the width as a fraction of the image: 2 pixels in an image 1000 wide give 2 /
  // 2000 = 0.001. A width of 0 counts as 1 to avoid dividing by zero.
  const KtFloat size = KtFloat(double(pixels) / (2.0 * double(image_width ? image_width : 1)));
  set_control(KI_CTL_NPR_NEAR_Z_SIZE, ki::data_float(size));
  set_control(KI_CTL_NPR_FAR_Z_SIZE, ki::data_float(size));
  set_control(KI_CTL_NPR_MIN_WIDTH, ki::data_double(0.5));
}

KtNat32 resolution_width() {
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(nullptr, &w, &h, &aspect);
  return w;
}

// Only the first noise varies between the styles. The second noise and the random part are written
// as well, with zero strength, so values left by an earlier render can't leak in.
void wobble(double scale1, double amplitude1, double interval) {
  set_float(KI_CTL_NPR_NOISE1_SCALE, scale1);
  set_float(KI_CTL_NPR_NOISE1_AMPLITUDE, amplitude1);
  set_float(KI_CTL_NPR_WOBBLE_INTERVAL, interval);
  set_float(KI_CTL_NPR_NOISE2_SCALE, 1.0);
  set_float(KI_CTL_NPR_NOISE2_AMPLITUDE, 0.0);
  set_float(KI_CTL_NPR_WOBBLE_RANDOM, 0.0);
}

// The one-pass render of hand drawn and soft pencil.
template <typename Style> KtStatus one_pass(Style &style, KtNat32 full) {
  // InitialiseRender and TerminateRender pair up on every path, while CleanUpRender runs only
  // after a successful SetUpRender. A failed KiExecute is reported but still ends its phase and
  // cleans up, and its status is what the caller gets.
  style.InitialiseRender();
  KtStatus st = style.SetUpRender();
  if (st == 0) {
    style.BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    st = KiExecute(full ? KI_PROCESS_NPR_FULL : KI_PROCESS_NPR_PREVIEW);
    if (st != 0) report_status(st);
    style.EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    style.CleanUpRender();
  }
  style.TerminateRender();
  // All the work was done in the supplementary phase, so the primary phase is opened just to
  // report 100 percent and closed again, even after a failure.
  style.BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  style.ProgressPercent(KI_SKETCH_PHASE_PRIMARY, 100.0);
  style.EndPhase(KI_SKETCH_PHASE_PRIMARY);
  return st;
}

}  // namespace

// Swaps a private copy of the stroke material into the control, so that a style can change shaders
// without touching the user's material. If the copy fails the control is left alone, and end()
// then does nothing because working is null.
KtStatus StrokeMaterial::begin() {
  saved = stroke_material();
  working = KiMaterialCopy(saved);
  if (!working) return kFail;
  set_control(KI_CTL_NPR_MATERIAL, ki::data_ptr(working));
  return 0;
}

void StrokeMaterial::end() {
  if (!working) return;
  // The control goes back to the saved material before the copy is destroyed, so it never points
  // at a dead material.
  set_control(KI_CTL_NPR_MATERIAL, ki::data_ptr(saved));
  KiMaterialDestroy(working);
  // Clearing both pointers makes a second call harmless; CleanUpRender and the style's destructor
  // both call end().
  working = saved = nullptr;
}

/* ---- hand drawn ---------------------------------------------------------------------------- */

std::span<const ParamField> KcHandDrawn::fields() {
  // The table holds the addresses of the members, so a value written through it lands directly in
  // this style. The returned span points into the object and is valid only as long as the object
  // lives.
  table_[0] = {KI_TYPE_FLOAT, &line_width};
  table_[1] = {KI_TYPE_COLOUR, &line_colour};
  table_[2] = {KI_TYPE_FLOAT, &wobbliness};
  table_[3] = {KI_TYPE_FLOAT, &curliness};
  table_[4] = {KI_TYPE_FLOAT, &tapering};
  return table_;
}

KtStatus KcHandDrawn::SetUpRender() {
  KtMaterial *m = stroke_material();
  KtShader *plain = m ? coloured(KI_SHADER_CLASS_COLOUR, "plain", line_colour) : nullptr;
  if (!plain) return kFail;
  hand_over(m, plain);
  const double S = GetModelSize(nullptr);
  // The clamp changes the parameter itself. It keeps the thinning factor set below at 0.001 or
  // more, so a fully tapered line doesn't reach zero width.
  if (tapering > 0.999f) tapering = 0.999f;
  stroke_size(ToPixels(line_width), resolution_width());
  set_bool(KI_CTL_NPR_WOBBLE, true);
  // Lengths scale with the model size S, so the wobble looks alike on small and large models.
  // Curliness 0 gives a noise scale of 3.15 S and curliness 1 gives 0.15 S; the 0.05 keeps it
  // above zero.
  wobble((1.0 - curliness + 0.05) * 3.0 * S, wobbliness * S / 50.0, S / 50.0 * 0.15);
  set_bool(KI_CTL_NPR_SKETCHY, true);
  set_float(KI_CTL_NPR_SKETCHY_THIN_MUL, 1.0 - double(tapering));
  return 0;
}

// Turns off the two switches so that later line renders aren't affected. Sizes and noise values
// stay as they were, since each SetUpRender writes its own.
void KcHandDrawn::CleanUpRender() {
  set_bool(KI_CTL_NPR_SKETCHY, false);
  set_bool(KI_CTL_NPR_WOBBLE, false);
}

KtStatus KcHandDrawn::Render(KtNat32 full) { return one_pass(*this, full); }

/* ---- soft pencil --------------------------------------------------------------------------- */

KcSoftPencil::~KcSoftPencil() { material.end(); }

std::span<const ParamField> KcSoftPencil::fields() {
  table_[0] = {KI_TYPE_FLOAT, &line_width};
  table_[1] = {KI_TYPE_COLOUR, &line_colour};
  table_[2] = {KI_TYPE_FLOAT, &bluriness};
  table_[3] = {KI_TYPE_FLOAT, &coverage};
  table_[4] = {KI_TYPE_FLOAT, &scale};
  return table_;
}

KtStatus KcSoftPencil::SetUpRender() {
  const double S = GetModelSize(nullptr);
  KtShader *plain = coloured(KI_SHADER_CLASS_COLOUR, "plain", line_colour);
  KtShader *eroded = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "eroded");
  // The material is swapped last, and only once both shaders exist. On failure no control has
  // changed, so destroying whichever shader was made is all the undoing needed.
  if (!plain || !eroded || material.begin() != 0) {
    if (plain) KiShaderDestroy(plain);
    if (eroded) KiShaderDestroy(eroded);
    return kFail;
  }
  hand_over(material.working, plain);
  // Coverage is mapped from 0..1 to 0.1..1.0, so the lowest setting still leaves some line. The
  // grain follows the model size: scale 0 gives S / 600 and scale 1 gives 0.035 S.
  const _data fuzz = ki::data_float(bluriness), cover = ki::data_float(coverage * 0.9f + 0.1f),
              grain = ki::data_float(KtFloat((double(scale) + 0.05) * S / 30.0));
  KiShaderSetArg(eroded, "fuzz", &fuzz);
  KiShaderSetArg(eroded, "coverage", &cover);
  KiShaderSetArg(eroded, "scale", &grain);
  hand_over(material.working, eroded);

  KtNat32 rect[4] = {0, 0, 0, 0};
  view_sub_image(rect);
  // The rectangle's limits are inclusive, hence the + 1: columns 0 to 639 make 640 pixels.
  stroke_size(ToPixels(line_width), rect[1] - rect[0] + 1);
  set_bool(KI_CTL_NPR_WOBBLE, true);
  // This style doesn't taper, so the switch is cleared in case something else left it on.
  set_bool(KI_CTL_NPR_SKETCHY, false);
  wobble(1.5 * S, S / 80.0, S / 100.0);
  return 0;
}

void KcSoftPencil::CleanUpRender() {
  material.end();
  set_bool(KI_CTL_NPR_WOBBLE, false);
}

KtStatus KcSoftPencil::Render(KtNat32 full) { return one_pass(*this, full); }

/* ---- rough pencil -------------------------------------------------------------------------- */

KcRoughSketch::~KcRoughSketch() { material.end(); }

std::span<const ParamField> KcRoughSketch::fields() {
  table_[0] = {KI_TYPE_FLOAT, &line_width};
  table_[1] = {KI_TYPE_COLOUR, &line_colour};
  table_[2] = {KI_TYPE_FLOAT, &line_count};
  table_[3] = {KI_TYPE_FLOAT, &wobbliness};
  table_[4] = {KI_TYPE_FLOAT, &curliness};
  return table_;
}

KtStatus KcRoughSketch::SetUpRender() {
  const double S = GetModelSize(nullptr);
  KtShader *plain = coloured(KI_SHADER_CLASS_COLOUR, "plain", line_colour);
  // As in the soft pencil, material.begin() comes last in the test, so the failure path has only
  // the shader to release.
  if (!plain || material.begin() != 0) {
    if (plain) KiShaderDestroy(plain);
    return kFail;
  }
  hand_over(material.working, plain);
  // The veil makes each stroke partly transparent, so overlapping passes build up darker lines. It
  // is optional: if it can't be created, the strokes are drawn without it.
  if (KtShader *veil = coloured(KI_SHADER_CLASS_TRANSPARENCY, "plain", KtColour{0.4f, 0.4f, 0.4f}))
    hand_over(material.working, veil);
  stroke_size(ToPixels(line_width), resolution_width());
  set_bool(KI_CTL_NPR_WOBBLE, true);
  wobble((1.0 - curliness + 0.05) * 3.0 * S, wobbliness * S / 40.0, S / 50.0 * 0.5);
  // RenderEdges moves the noise by this much between passes, which gives each pass a different
  // wobble of the same strokes.
  noise_offset_step = KtFloat(0.5 * S);
  return 0;
}

void KcRoughSketch::CleanUpRender() {
  material.end();
  set_bool(KI_CTL_NPR_WOBBLE, false);
  set_bool(KI_CTL_NPR_SKETCHY, false);
}

// Makes a colour and alpha buffer with the view's resolution and sub-image, so its rows match
// those of the current buffer. The caller owns the result. The steps are chained with &&, so the
// first failure stops the rest and the half-made buffer is destroyed.
_KtScreenBuffer *KcRoughSketch::CreateScreenBuffer() {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  if (!sb) return nullptr;
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  KtNat32 rect[4];
  bool ok = KiViewGetResolution(nullptr, &w, &h, &aspect) == 0 && view_sub_image(rect);
  if (ok) {
    const KtNat32 size[2] = {w, h};
    _data v = ki::data_ptr(size);
    ok = KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) == 0 &&
         KiScreenBufferSetSubImage(sb, rect) == 0 &&
         KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA) == 0;
  }
  if (!ok) {
    KiScreenBufferDestroy(sb);
    return nullptr;
  }
  return sb;
}

void KcRoughSketch::AccumulateRender(_KtScreenBuffer *current, KtFloat *row, _KtScreenBuffer *accumulation,
                                     KtFloat *acc_row, KtNat32 width, KtNat32 height, bool first_pass) {
  // The accumulation buffer holds nothing useful before the first pass, so that pass is copied
  // instead of blended.
  if (first_pass) {
    KiScreenBufferCopyContents(accumulation, current);
    return;
  }
  // Rows count from the top of each buffer's sub-image.
  for (KtNat32 y = 0; y < height; ++y) {
    if (KiScreenBufferGetScanRGBAFloat(current, y, row) != 0 || KiScreenBufferGetScanRGBAFloat(accumulation, y, acc_row) != 0)
      continue;
    for (KtNat32 x = 0; x < width; ++x) {
      const KtFloat *c = row + 4 * x;
      KtFloat *a = acc_row + 4 * x;
      // Colours are already multiplied by alpha, so the new pass is laid over the old by scaling
      // only the old. With a new value of 0.3 at alpha 0.5 over an old 0.5, the result is 0.5 *
      // 0.5 + 0.3 = 0.55. Alpha follows the same formula: 0.5 over 0.5 gives 0.75.
      const KtFloat keep = 1.0f - c[3];
      for (int k = 0; k < 4; ++k) a[k] = keep * a[k] + c[k];
    }
    KiScreenBufferSetScanRGBAFloat(accumulation, y, acc_row);
  }
}

void KcRoughSketch::AddInBackground(_KtScreenBuffer *accumulation, KtFloat *acc_row, _KtScreenBuffer *current,
                                    KtFloat *row, KtNat32 width, KtNat32 height) {
  KtShader *background = KiBackgroundGet();
  _KtScreenBuffer *bb = background ? CreateBackgroundBuffer(0, 0) : nullptr;
  std::vector<KtFloat> rgb;
  // If the background can't be rendered, its buffer is released at once and bb becomes null, which
  // makes the loop below fall back to white.
  if (bb && RenderBackground(background, bb) == 0) {
    rgb.resize(size_t(width) * 3);
  } else if (bb) {
    DestroyBackgroundBuffer(bb);
    bb = nullptr;
  }
  for (KtNat32 y = 0; y < height; ++y) {
    if (KiScreenBufferGetScanRGBAFloat(accumulation, y, acc_row) != 0) continue;
    // Decided per row: a background row that can't be read is replaced by white, and the others
    // keep the background.
    const bool over_background = bb && KiScreenBufferGetScanRGBFloat(bb, y, rgb.data()) == 0;
    for (KtNat32 x = 0; x < width; ++x) {
      const KtFloat *A = acc_row + 4 * x;
      KtFloat *out = row + 4 * x;
      const KtFloat clear = 1.0f - A[3];
      // The uncovered share is filled from below: a stroke value of 0.2 at alpha 0.5 over white
      // gives 0.5 * 1 + 0.2 = 0.7. Alpha is passed on unchanged, so it still tells how much the
      // strokes cover.
      for (int k = 0; k < 3; ++k) out[k] = clear * (over_background ? rgb[3 * x + k] : 1.0f) + A[k];
      out[3] = A[3];
    }
    KiScreenBufferSetScanRGBAFloat(current, y, row);
  }
  if (bb) DestroyBackgroundBuffer(bb);
}

// Collects the strokes once, then processes and renders a fresh copy of them for each pass,
// blending the passes into acc. The result is written to the current screen buffer by
// AddInBackground.
KtStatus KcRoughSketch::RenderEdges() {
  KtNat32 rect[4] = {0, 0, 0, 0};
  view_sub_image(rect);
  const KtNat32 W = rect[1] - rect[0] + 1, H = rect[3] - rect[2] + 1;
  _KtScreenBuffer *acc = CreateScreenBuffer();
  if (!acc) return kFail;
  auto *row = static_cast<KtFloat *>(KiAllocate(W * 4 * sizeof(KtFloat)));
  auto *acc_row = static_cast<KtFloat *>(KiAllocate(W * 4 * sizeof(KtFloat)));
  // With black behind them, the strokes pick up no background colour that would be added again in
  // every pass.
  KtShader *black = coloured(KI_SHADER_CLASS_BACKGROUND, "plain", KtColour{0, 0, 0});
  if (!row || !acc_row || !black) {
    if (row) KiDeallocate(row);
    if (acc_row) KiDeallocate(acc_row);
    if (black) KiShaderDestroy(black);
    KiScreenBufferDestroy(acc);
    return kFail;
  }
  KtShader *background = KiBackgroundGet();
  // The extra reference keeps the user's background alive while black takes its place; it is
  // dropped after the background has been set again.
  if (background) KiShaderIncrementReferenceCount(background);
  KiBackgroundSet(black);
  _KtScreenBuffer *current = KiScreenBufferGet();

  BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  KtStatus st = KiExecute(KI_PROCESS_NPR_COLLECT);
  EndPhase(KI_SKETCH_PHASE_PRIMARY);
  if (st != 0) {
    report_status(st);
  } else {
    _data edges = ki::data_none();
    KiControlGet(KI_CTL_NPR_EDGES, &edges);
    // Deep copies: every pass's processing replaces the strokes of the list it is given.
    _KtNPREdgeRef *kept = edges.value.ptr ? KiNPREdgeReferenceCopy(static_cast<_KtNPREdgeRef *>(edges.value.ptr), 1)
                                          : nullptr;
    // One pass is the minimum: line_count 0 gives 1, 0.5 gives int(2.5) + 1 = 3, and 1 gives 6.
    const int passes = int(5.0f * line_count) + 1;
    KtFloat offset = 0.0f;
    for (int pass = 0; pass < passes; ++pass) {
      _KtNPREdgeRef *copy = kept ? KiNPREdgeReferenceCopy(kept, 1) : nullptr;
      set_control(KI_CTL_NPR_EDGES, ki::data_ptr(copy));
      set_control(KI_CTL_NPR_NOISE_OFFSET, ki::data_float(offset));
      BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      st = KiExecute(KI_PROCESS_NPR_PROCESS);
      if (st == 0) st = KiExecute(KI_PROCESS_NPR_RENDER);
      EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      if (st != 0) report_status(st);
      offset += noise_offset_step;
      if (current) AccumulateRender(current, row, acc, acc_row, W, H, pass == 0);
      // The break comes after accumulating, so whatever a failing pass left in the current buffer
      // is still included.
      if (st != 0) break;
    }
    // The offset and the edge list are reset so that a later render starts without shifted noise
    // or these strokes.
    set_control(KI_CTL_NPR_NOISE_OFFSET, ki::data_float(0.0f));
    if (kept) KiNPREdgeReferenceDestroy(kept, 1);
    set_control(KI_CTL_NPR_EDGES, ki::data_ptr(nullptr));
  }
  // This must come before AddInBackground, which asks for the current background and would
  // otherwise find the black one.
  KiBackgroundSet(background);
  if (background) KiShaderDestroy(background);
  KiShaderDestroy(black);

  BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  if (current) AddInBackground(acc, acc_row, current, row, W, H);
  EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  KiScreenBufferDestroy(acc);
  KiDeallocate(row);
  KiDeallocate(acc_row);
  return st;
}

KtStatus KcRoughSketch::Render(KtNat32) {
  InitialiseRender();
  // A failed SetUpRender has changed no control, so CleanUpRender isn't needed, but
  // InitialiseRender still has to be matched by TerminateRender.
  if (SetUpRender() != 0) {
    TerminateRender();
    return kFail;
  }
  const KtStatus st = RenderEdges();
  CleanUpRender();
  TerminateRender();
  return st;
}

}  // namespace kisketch
