// Small illustrative shaders: the backgrounds "buffered image" (pixels of a screen
// buffer) and "npr image" (a paper background), the transparency "edge" (a surface that
// fades out towards both ends of its t range), and the colour "npr blue marble" (a
// turbulent marble through a colour spline).

#include <cmath>

#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kinpr.h"
#include "kiscrbuf.h"
#include "kishader.h"
#include "np_internal.h"
#include "np_shader_rows.h"

namespace kinpr {
namespace {

using namespace ki::shframe;
using rows::own;
using rows::predefined;
using rows::uniform;

constexpr KtNat32 kBackgroundCapability[] = {6}, kTransparencyCapability[] = {2}, kColourCapability[] = {0};
// Both backgrounds share this list: their shade functions take the pixel position from xp and yp
// and either replace Cb or leave it as it arrived.
constexpr const char *kBackgroundGlobals[] = {"Cb", "xp", "yp"};
constexpr Flags kBackgroundFlags = {1, 0, 3, 35, 0, 0, 0, 0, 0}, kEdgeFlags = {1, 1, 3, 35, 0, 0, 0, 0, 0};

/* ---- "buffered image" ------------------------------------------------------------------------------- */

// Whether the buffer's planes hold the pixel: its whole size, or its sub-image when
// they were made for that only. A picture larger than the buffer asks for pixels
// outside it at every uncovered pixel, and a read there would raise a diagnostic each.
bool holds(_KtScreenBuffer *buffer, KtNat32 x, KtNat32 y) {
  // All three queries must succeed before a value is read. A failed one counts as "pixel not
  // held", so the caller keeps the background colour it already has.
  _data width = ki::data_none(), height = ki::data_none(), flags = ki::data_none();
  if (KiScreenBufferGetControl(buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &width) != 0 ||
      KiScreenBufferGetControl(buffer, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &height) != 0 ||
      KiScreenBufferGetControl(buffer, KI_CONTROL_SCREEN_BUFFER_FLAGS, &flags) != 0)
    return false;
  // Valid indices end one below the size: with a width of 640, x = 639 passes and x = 640 is
  // refused.
  if (x >= width.value.nat32 || y >= height.value.nat32) return false;
  // The rectangle is ordered first x, last x, first y, last y, and both ends belong to it. With
  // {10, 19, 0, 4}, columns 10 to 19 and rows 0 to 4 are held, which makes 10 by 5 pixels.
  if (!(flags.value.bits & KI_SCREEN_BUFFER_FLAG_SUB_IMAGE_ONLY)) return true;
  KtNat32 rect[4] = {0, 0, 0, 0};
  return KiScreenBufferGetSubImage(buffer, rect) == 0 && x >= rect[0] && x <= rect[1] && y >= rect[2] && y <= rect[3];
}

// A pixel outside the buffer, or no buffer, leaves the background colour as it was.
KtStatus buffered_image_shade(KtShaderProto *, void *globals, void *data) {
  // Every way out returns 0, so a pixel that cannot be read never stops the rendering; the only
  // visible effect of this function is a changed Cb.
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->arg_count < 1) return 0;
  auto *buffer = static_cast<_KtScreenBuffer *>(d->args[0].value.ptr);
  // The signs are tested before the casts because a negative position would turn into a huge
  // unsigned index. The null test comes first, so holds() is only called with a buffer.
  if (!buffer || g->xp < 0 || g->yp < 0 || !holds(buffer, KtNat32(g->xp), KtNat32(g->yp))) return 0;
  _data pixel = ki::data_none();
  // The pixel starts out as "none", and its colour member is read only after the call has
  // succeeded and marked the value as a colour.
  if (KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_COLOUR, KtNat32(g->xp), KtNat32(g->yp), &pixel) == 0 &&
      pixel.type == KI_TYPE_COLOUR)
    g->Cb = pixel.value.colour;
  return 0;
}
// Stands in for the steps that have no work to do. As the unload step of "npr image" it also means
// that unloading the shader does not destroy the background object its argument points to.
KtStatus nothing_to_prepare(void *) { return 0; }

const Param kBufferedImageParams[] = {own("buffer", KI_TYPE_POINTER, none(), 49)};

/* ---- "npr image" ------------------------------------------------------------------------------------ */

KtStatus npr_image_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->arg_count < 1 || !d->args[0].value.ptr) return 0;
  // The sample array starts with the current colour, so Cb keeps its value if the call writes
  // nothing. The result code is not needed: picture colour and default colour are both used as
  // they come.
  KtFloat rgb[3] = {g->Cb.r, g->Cb.g, g->Cb.b};
  KiNPRBackgroundSample(d->args[0].value.ptr, g->xp, g->yp, rgb);
  g->Cb = KtColour{rgb[0], rgb[1], rgb[2]};
  return 0;
}
// Clears the pointer argument at load, because an address is only meaningful once it has been set
// in the running program. Until then the null test in npr_image_shade leaves Cb alone.
KtStatus npr_image_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (d && d->arg_count >= 1) d->args[0].value.ptr = nullptr;
  return 0;
}

const Param kNprImageParams[] = {own("background", KI_TYPE_POINTER, none(), 49)};

/* ---- "edge" ----------------------------------------------------------------------------------------- */

enum : KtNat32 { kStep = 0, kEdgeLevel, kCentreLevel, kEdgeArgs };

KtStatus edge_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->arg_count < kEdgeArgs) return 0;
  // The step size is the width of the fading zone at each end, measured in t.
  const KtFloat step = d->args[kStep].value.flt, centre = d->args[kCentreLevel].value.flt;
  // This is the distance to the nearer end of the t range: t = 0.1 and t = 0.9 both give about
  // 0.1, which makes the fade symmetrical. It is at most 0.5, so a step size above 0.5 means that
  // the centre level is never fully reached.
  const KtFloat e = g->t < 0.5f ? g->t : 1 - g->t;
  // This branch also covers a step size of 0: every t from 0 to 1 then gets the centre level, and
  // KiSmoothStep is not called with an empty interval.
  if (e >= step) {
    g->alpha = centre;
    return 0;
  }
  // With the defaults (step 0.2, edge 0, centre 1), t = 0.1 lies halfway through the zone, so s is
  // 0.5 and alpha becomes 0 x 0.5 + 0.5 x 1 = 0.5.
  const KtDouble s = KiSmoothStep(0, step, e);
  g->alpha = KtFloat(KtDouble(d->args[kEdgeLevel].value.flt) * (1 - s) + s * KtDouble(centre));
  return 0;
}

const Param kEdgeParams[] = {own("step size", KI_TYPE_FLOAT, num(0.2), 49),
                             own("edge level", KI_TYPE_FLOAT, num(0.0), 50),
                             own("centre level", KI_TYPE_FLOAT, num(1.0), 51)};
constexpr const char *kEdgeGlobals[] = {"t", "alpha"};

/* ---- "npr blue marble" ------------------------------------------------------------------------------ */

enum : KtNat32 { kMarbleScale = 0, kMarbleDetail, kMarbleArgs };

// Entries 0 and 11 double as the flat colours below and above the spline's range in marble_shade,
// so editing them changes those areas too. The length 13 and the index 11 are written out there
// and must follow any change of the table's size.
constexpr KtColour kMarble[13] = {
    {0.5f, 0.5f, 0.7f},   {0.5f, 0.5f, 0.7f},   {0.4f, 0.4f, 0.6f}, {0.4f, 0.4f, 0.6f}, {0.4f, 0.4f, 0.6f},
    {0.5f, 0.5f, 0.7f},   {0.5f, 0.5f, 0.7f},   {0.3f, 0.3f, 0.52f}, {0.3f, 0.3f, 0.52f}, {0.2f, 0.2f, 0.4f},
    {0.2f, 0.2f, 0.4f},   {0.5f, 0.5f, 0.7f},   {0.2f, 0.2f, 0.4f},
};

KtStatus marble_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kMarbleArgs || d->uniform_count < 1) return 0;
  const KtFloat scale = d->args[kMarbleScale].value.flt;
  // Stores the reciprocal so that shading only multiplies: scale 2 gives 0.5. Scales closer to
  // zero than 0.0001, of either sign, get the fixed factor 10000 instead of a division by almost
  // nothing.
  d->uniforms[0].value.flt = std::fabs(scale) < 0.0001f ? 10000.0f : 1.0f / scale;
  return 0;
}

KtStatus marble_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  // Pw is a pointer and is tested like the others. The uniform count is checked too, because the
  // factor read next is made by marble_uniforms, which has to run first.
  if (!g || !d || !g->Pw || d->arg_count < kMarbleArgs || d->uniform_count < 1) return 0;
  const KtFloat k = d->uniforms[0].value.flt;
  const KtPoint p{g->Pw->x * k, g->Pw->y * k, g->Pw->z * k};
  // Moves the useful part of the turbulence, 0.375 to 0.625, onto 0 to 1 once multiplied by 4. A
  // turbulence of 0.5 gives v = 0.125 and a spline parameter of 0.5; values outside that part take
  // one of the flat end colours.
  const KtFloat v = KiTurbulence3(&p, KtNat32(d->args[kMarbleDetail].value.int32)) - 0.375f;
  if (v < 0) {
    g->Co = kMarble[0];
  } else if (4 * v > 1) {
    g->Co = kMarble[11];
  } else if (!KiSplineColour(&g->Co, 4 * v, 13, kMarble)) {
    // Pure red shows up clearly among the blues and marks a point where the spline could not be
    // evaluated.
    g->Co = KtColour{1, 0, 0};
  }
  return 0;
}

const Param kMarbleParams[] = {own("scale", KI_TYPE_FLOAT, num(1.0), 49), own("detail", KI_TYPE_INT32, num(3), 50)};
const Param kMarbleUniforms[] = {uniform(KI_TYPE_FLOAT)};
constexpr const char *kMarbleGlobals[] = {"Co", "Pw"};

}  // namespace

// The preview and full roles use the same function, so both give the same picture.
KtStatus register_buffered_image() {
  return register_shader({.name = "buffered image",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kBufferedImageParams,
                          .globals = kBackgroundGlobals,
                          .flags = kBackgroundFlags,
                          .roles = {.preview = buffered_image_shade,
                                    .full = buffered_image_shade,
                                    .uniforms = nothing_to_prepare},
                          .capabilities = kBackgroundCapability});
}

KtStatus register_npr_image() {
  return register_shader({.name = "npr image",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kNprImageParams,
                          .globals = kBackgroundGlobals,
                          .flags = kBackgroundFlags,
                          .roles = {.preview = npr_image_shade,
                                    .full = npr_image_shade,
                                    .uniforms = nothing_to_prepare,
                                    .load = npr_image_load,
                                    .unload = nothing_to_prepare},
                          .capabilities = kBackgroundCapability});
}

KtStatus register_edge() {
  return register_shader({.name = "edge",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kEdgeParams,
                          .globals = kEdgeGlobals,
                          .flags = kEdgeFlags,
                          .roles = {.preview = edge_shade, .full = edge_shade, .uniforms = nothing_to_prepare},
                          .capabilities = kTransparencyCapability});
}

KtStatus register_blue_marble() {
  return register_shader({.name = "npr blue marble",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kMarbleParams,
                          .uniforms = kMarbleUniforms,
                          .globals = kMarbleGlobals,
                          .flags = {2, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = marble_shade, .full = marble_shade, .uniforms = marble_uniforms},
                          .capabilities = kColourCapability});
}

}  // namespace kinpr
