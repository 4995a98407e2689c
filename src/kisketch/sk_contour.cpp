// The contour style, pencil lines that follow the objects' shape (a first render
// records each pixel's stroke direction, a second over white is dotted and the dots
// smeared along those directions, the background laid under), and the mosaic style,
// the scene broken into tiles.

#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"
#include "sk_markstyles.h"

namespace kisketch {
namespace {

// The post-process module's render and post-process controls, which "Render &
// Postprocess" reads: held as they were before the style's second render and put
// back after it, so that a later run of that process is not the style's.
class ProcessControlsAside {
 public:
  ProcessControlsAside() {
    // Records which controls could be read, so that the destructor never writes back an empty
    // placeholder for one that could not.
    for (int i = 0; i < 2; ++i) read_[i] = KiControlGet(kIds[i], &saved_[i]) == 0;
  }
  ~ProcessControlsAside() {
    for (int i = 0; i < 2; ++i)
      if (read_[i]) KiControlSet(kIds[i], &saved_[i]);
  }
  ProcessControlsAside(const ProcessControlsAside &) = delete;
  ProcessControlsAside &operator=(const ProcessControlsAside &) = delete;

 private:
  static constexpr KtNat32 kIds[2] = {KI_CONTROL_POSTPROCESS_RENDER_PROCESS, KI_CONTROL_POSTPROCESS_PROCESS};
  _data saved_[2] = {ki::data_none(), ki::data_none()};
  bool read_[2] = {false, false};
};

}  // namespace

/* ---- contour ------------------------------------------------------------------------------- */

KcContour::~KcContour() { FreeField(); }

std::span<const ParamField> KcContour::fields() {
  table_[0] = {KI_TYPE_FLOAT, &line_length};
  table_[1] = {KI_TYPE_FLOAT, &line_density};
  table_[2] = {KI_TYPE_COLOUR, &line_colour};
  table_[3] = {KI_TYPE_BOOLEAN, &object_colours};
  return table_;
}

void KcContour::FreeField() {
  if (vector_field) KiDeallocate(vector_field);
  vector_field = nullptr;
}

// Allocates two floats per pixel, the stroke direction. An 800 by 600 view takes 960000 floats, or
// 3840000 bytes.
KtStatus KcContour::CreateScreenBuffer() {
  FreeField();
  KtNat32 W, H;
  sub_image_size(&W, &H);
  const size_t n = size_t(W) * H * 2;
  // The allocator takes a 32-bit size, so a larger field is refused here instead of being cut
  // short by the cast.
  if (n == 0 || n * sizeof(KtFloat) > 0xFFFFFFFFu) return kFail;
  vector_field = static_cast<KtFloat *>(KiAllocate(KtNat32(n * sizeof(KtFloat))));
  if (!vector_field) return kFail;
  // Pixels that the first render doesn't write keep this equal pair, a diagonal direction, so the
  // smear never reads uninitialised memory.
  for (size_t i = 0; i < n; ++i) vector_field[i] = 0.1f;
  return 0;
}

// The seed shader is handed the address of the field, so CreateScreenBuffer has to run first and
// the field must outlive the render. The local hold on the seed is dropped as soon as the
// materials have been replaced.
KtStatus KcContour::SaveShaders() {
  KtShader *seed = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "pencil seed");
  if (!seed) return kFail;
  set_args(seed, {{"vector field", ki::data_ptr(vector_field)}});
  const KtInt32 replaced = ReplaceMaterials(seed, nullptr, nullptr, nullptr, 1, 0);
  KiShaderDestroy(seed);
  return replaced ? 0 : kFail;
}

KtStatus KcContour::SetUpRender() {
  if (CreateScreenBuffer() != 0) return kFail;
  if (SaveShaders() != 0) {
    FreeField();
    return kFail;
  }
  return 0;
}

// Gives the objects their own materials back but leaves the field alone, since the smear still has
// to read it.
void KcContour::CleanUpRender() {
  RestoreShaders();
  RestoreMaterials();
}

KtShaderReference KcContour::SetUpPostProcess() {
  KtNat32 W, H;
  sub_image_size(&W, &H);
  KtShaderReference smear = single("line integral convolution",
                                   {{"vector field", ki::data_ptr(vector_field)},
                                    {"integral length", ki::data_float(30.0f * line_length)}});
  if (!smear) return nullptr;
  // Worked in double so that large views don't overflow. A 100 by 100 view gives 2000 dots at
  // density 0, 21000 at 0.5 and 40000 at 1; the 0.05 keeps some dots at the lowest setting.
  const double dots = double(W) * 4.0 * double(H) * (double(line_density) * 0.95 + 0.05);
  KtShaderReference stipple = single("random stipple", {{"dot count", ki::data_int32(mark_count(dots))},
                                                         {"dot colour", colour_of(line_colour)},
                                                         {"threshold", ki::data_float(1.01f)},
                                                         {"curve", ki::data_float(object_colours ? 4.0f : 1.0f)},
                                                         {"object colours", ki::data_bool(object_colours)}});
  if (!stipple) {
    KiShaderReferenceDestroy(smear, 1);
    return nullptr;
  }
  // The dots are laid first, then smeared.
  return KiShaderReferenceAppend(stipple, smear);
}

// The first render fills the field while the seed materials are in place. The second runs with the
// objects' own materials, and its image is what the dots and the smear work on.
KtStatus KcContour::Render(KtNat32 full) {
  InitialiseRender();
  if (SetUpRender() != 0) {
    TerminateRender();
    return kFail;
  }
  BackgroundAside background;
  // The scene's background is set aside for both renders and returned before CombineBackground,
  // which lays it under the finished lines.
  background.take();
  BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  KtStatus st = KiExecute(full == 1 ? kAbufferRender : kZbufferRender);
  EndPhase(KI_SKETCH_PHASE_PRIMARY);
  if (st != 0) report_status(st);
  // Runs whether or not the render succeeded, and before the second render, which would otherwise
  // draw the seed shader again.
  CleanUpRender();
  if (st != 0) {
    // The field goes on this path too: nothing of a failed render is kept.
    FreeField();
    background.restore();
    TerminateRender();
    return st;
  }

  KtShaderReference list = SetUpPostProcess();
  if (list) KiPostprocessListSet(list);
  KtShader *white = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (white) {
    set_args(white, {{"colour", colour_of(KtColour{1, 1, 1})}});
    KiBackgroundSet(white);
  }
  {
    // The block limits the life of this object: the two controls go back at its closing brace,
    // after the process has run.
    const ProcessControlsAside controls;
    set_control(KI_CONTROL_POSTPROCESS_RENDER_PROCESS,
                ki::data_word(KI_TYPE_ENUM, full == 1 ? kAbufferRender : kZbufferRender));
    set_control(KI_CONTROL_POSTPROCESS_PROCESS,
                ki::data_word(KI_TYPE_ENUM, full == 1 ? KI_PROCESS_POSTPROCESS_FULL : KI_PROCESS_POSTPROCESS_PREVIEW));
    BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    st = KiExecute(KI_PROCESS_POSTPROCESS_RENDER);
    EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  }
  if (st != 0) report_status(st);

  // The white background and the list are detached before they are destroyed. The field is freed
  // only now, because the smear shader in the list holds its address until the process has
  // finished.
  KiBackgroundSet(nullptr);
  if (white) KiShaderDestroy(white);
  KiPostprocessListSet(nullptr);
  if (list) KiShaderReferenceDestroy(list, 1);
  FreeField();
  background.restore();
  if (st == 0) {
    BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    st = CombineBackground();
    EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  }
  TerminateRender();
  return st;
}

/* ---- mosaic -------------------------------------------------------------------------------- */

std::span<const ParamField> KcMosaic::fields() {
  table_[0] = {KI_TYPE_COLOUR, &gap_colour};
  table_[1] = {KI_TYPE_FLOAT, &gap_width};
  table_[2] = {KI_TYPE_FLOAT, &tile_size};
  table_[3] = {KI_TYPE_FLOAT, &tile_shape};
  table_[4] = {KI_TYPE_BOOLEAN, &tile_background};
  table_[5] = {KI_TYPE_FLOAT, &gap_transparency};
  return table_;
}

KtShaderReference KcMosaic::CreateShaders() {
  // Sizes in points are turned into pixels by way of 72 points to the inch. With s at 1/144,
  // tile_size 0.5 gives 15 points or 30 pixels, and a gap_width of 2 gives 4 pixels.
  const double s = pixel_inches(*this);
  // The 5 added to the tile size keeps tiles from shrinking to nothing at tile_size 0. The "use
  // alpha" argument is the reverse of tile_background.
  return single("random grid", {{"size", ki::data_float(KtFloat((double(tile_size) * 20.0 + 5.0) / (s * 72.0)))},
                                {"random amplitude", ki::data_float(0.5f * tile_shape)},
                                {"random scale", ki::data_float(0.3f)},
                                {"edge width", ki::data_float(KtFloat(double(gap_width) / 72.0 / s))},
                                {"smooth width", ki::data_float(anti_alias ? 1.0f : 0.0f)},
                                {"edge colour", colour_of(gap_colour)},
                                {"use alpha", ki::data_bool(tile_background ? 0 : 1)},
                                {"background", colour_of(KtColour{1, 1, 1})},
                                {"output alpha", ki::data_bool(1)},
                                {"npr background", ki::data_ptr(nullptr)},
                                {"edge transparency", ki::data_float(gap_transparency)}});
}

// Runs one render and then the grid over its image, skipping the grid if the render fails. Only a
// full value of exactly 1 picks the A-buffer and full post-processing; others take the Z-buffer
// and preview pair.
KtStatus KcMosaic::Render(KtNat32 full) {
  InitialiseRender();
  KtShaderReference list = CreateShaders();
  if (!list) {
    TerminateRender();
    return kFail;
  }
  KtStatus st = KiPostprocessListSet(list);
  if (st == 0) {
    BeginPhase(KI_SKETCH_PHASE_PRIMARY);
    st = KiExecute(full == 1 ? kAbufferRender : kZbufferRender);
    EndPhase(KI_SKETCH_PHASE_PRIMARY);
    if (st == 0) {
      BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      st = KiExecute(full == 1 ? KI_PROCESS_POSTPROCESS_FULL : KI_PROCESS_POSTPROCESS_PREVIEW);
      EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    }
  }
  if (st != 0) report_status(st);
  // Reached on success and failure alike, so the list is always detached first and then destroyed.
  KiPostprocessListSet(nullptr);
  KiShaderReferenceDestroy(list, 1);
  TerminateRender();
  return st;
}

}  // namespace kisketch
