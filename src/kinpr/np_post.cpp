// Shared pieces of the module's post-process shaders.

#include "np_post.h"

#include "ki_kernel.h"
#include "ki_shpost.hpp"

namespace kinpr::post {

// Gives post-process shaders access to screen buffer pixels, the system status word and one
// registration path. A shader first calls frame_of, whose sub-image bounds are the absolute
// coordinates that the pixel functions take. A failed read gives black or zero and a failed write
// is not reported, so callers cannot tell either from a normal result. The hooks are one static
// object handed out by reference, so a replacement holds for later calls throughout the process.
Hooks &hooks() {
  static Hooks h{ks_sp_check_interrupt, ks_sp_progress};
  return h;
}

KtStatus status_word() { return KsSystemStatusGet(); }
void status_or(KtStatus bits) { KsSystemStatusOr(bits); }

bool frame_of(_KtScreenBuffer *sb, Frame &f) {
  if (!sb) return false;
  KtNat32 sub[4] = {0, 0, 0, 0};
  // The bounds come as x0, x1, y0, y1 and are inclusive: 10 to 19 gives a width of 10. An end
  // below its start means an empty sub-image, which must be refused here because the unsigned W
  // and H would otherwise wrap.
  if (KiScreenBufferGetSubImage(sb, sub) != 0 || sub[1] < sub[0] || sub[3] < sub[2]) return false;
  f.x0 = sub[0], f.x1 = sub[1], f.y0 = sub[2], f.y1 = sub[3];
  f.W = f.x1 - f.x0 + 1, f.H = f.y1 - f.y0 + 1;
  // Cleared first, so that alpha() and depth() never read a value left over from an earlier use of
  // f.
  f.contents = 0;
  KiScreenBufferCheckContents(sb, &f.contents);
  return true;
}

KtColour colour_at(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  if (KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v) != 0) return KtColour{0, 0, 0};
  return v.value.colour;
}

KtFloat float_at(_KtScreenBuffer *sb, KtScreenBufferVal plane, KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  if (KiScreenBufferGetPixel(sb, plane, x, y, &v) != 0) return 0;
  return v.value.flt;
}

void set_colour(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtColour c) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = c;
  KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v);
}

void set_float(_KtScreenBuffer *sb, KtScreenBufferVal plane, KtNat32 x, KtNat32 y, KtFloat f) {
  _data v = ki::data_float(f);
  KiScreenBufferSetPixel(sb, plane, x, y, &v);
}

namespace {
constexpr KtNat32 kCapabilities[] = {15};
}

KtStatus register_postprocess(const char *name, std::span<const ki::shframe::Param> params,
                              std::span<const char *const> globals, const ki::shframe::Roles &roles, KtInt32 mode,
                              std::span<const ki::shframe::Param> uniforms) {
  return ki::shframe::register_shader({.name = name,
                                       .class_id = KI_SHADER_CLASS_POSTPROCESS,
                                       .version = KI_VERSION_RAVD56,
                                       .params = params,
                                       .uniforms = uniforms,
                                       .globals = globals,
                                       .flags = {0, 0, 4, static_cast<KtNat32>(mode), 0, 0, 0, 0, 0},
                                       .mode = mode,
                                       .roles = roles,
                                       .capabilities = kCapabilities});
}

}  // namespace kinpr::post
