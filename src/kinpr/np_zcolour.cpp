// "z colour": a colour shader that colours a surface by its distance from the eye,
// from "near colour" at and below "near z" to "far colour" at and beyond "far z".
// The spans and the eye belong to the view current when the uniforms were last made.

#include <cmath>

#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "ki_shader_instance.h"
#include "kishader.h"
#include "kiview.h"
#include "np_internal.h"

namespace kinpr {
namespace {

using namespace ki::shframe;

// Blends linearly between two colours by the distance of a sample from the eye. z_colour_uniforms
// must run first: it stores the colour difference, the distance difference and the eye, so that
// z_colour_shade only measures the distance and scales. The shade step reads both the arguments
// and those uniforms, so a changed argument needs the uniforms made again. These indices must
// follow the order of kParams.
enum : KtNat32 { kNearColour = 0, kNearZ, kFarColour, kFarZ };
// Slots in the order of kUniforms, whose entries share one name and so are told apart by position
// alone.
enum : KtNat32 { kColourSpan = 0, kDistanceSpan, kEye };

KtStatus z_colour_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  // Testing the highest index of each array covers the lower ones too.
  if (!d || d->arg_count <= kFarZ || d->uniform_count <= kEye) return 0;
  const KtColour n = d->args[kNearColour].value.colour, f = d->args[kFarColour].value.colour;
  // Signed differences: from white to black each channel is -1, and adding a part of it darkens
  // the near colour.
  d->uniforms[kColourSpan].value.colour = KtColour{f.r - n.r, f.g - n.g, f.b - n.b};
  d->uniforms[kDistanceSpan].value.flt = d->args[kFarZ].value.flt - d->args[kNearZ].value.flt;
  // The world origin stands in when the view gives no eye position.
  KtPoint eye{0, 0, 0};
  _data v = ki::data_none();
  if (KiViewGetParameter(nullptr, KI_VIEW_PARAM_FROM, &v) == 0 && v.value.ptr) {
    const auto *e = static_cast<const KtFloat *>(v.value.ptr);
    eye = KtPoint{e[0], e[1], e[2]};
  }
  d->uniforms[kEye].value.point = eye;
  return 0;
}

KtStatus z_colour_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  // Without a world point or a full set of slots, Co keeps the colour it came with.
  if (!g || !d || !g->Pw || d->arg_count <= kFarZ || d->uniform_count <= kEye) return 0;
  const KtPoint &P = *g->Pw, &E = d->uniforms[kEye].value.point;
  const KtFloat dx = P.x - E.x, dy = P.y - E.y, dz = P.z - E.z;
  const KtFloat dist = std::sqrt(dx * dx + dy * dy + dz * dz);
  const KtFloat near_z = d->args[kNearZ].value.flt, far_z = d->args[kFarZ].value.flt;
  // Both ends are settled before the division. When near z is equal to or above far z, one of
  // these two tests catches every ordinary distance, so the blend is never reached with an empty
  // span.
  if (dist <= near_z) {
    g->Co = d->args[kNearColour].value.colour;
  } else if (dist >= far_z) {
    g->Co = d->args[kFarColour].value.colour;
  } else {
    const KtColour n = d->args[kNearColour].value.colour, span = d->uniforms[kColourSpan].value.colour;
    const KtFloat along = dist - near_z, whole = d->uniforms[kDistanceSpan].value.flt;
    // With near z 10, far z 30 and a distance of 15, this adds 5/20, a quarter of the colour span.
    g->Co = KtColour{n.r + span.r * along / whole, n.g + span.g * along / whole, n.b + span.b * along / whole};
  }
  return 0;
}

constexpr Param own(const char *name, KtType type, Value def, KtNat32 uid) {
  return {.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = KI_VERSION_RAVD56,
          .uid = uid};
}
// The order is the one the argument indices above rely on. By default the blend runs over
// distances 0 to 1000.
const Param kParams[] = {
    own("near colour", KI_TYPE_COLOUR, none(), 49),
    own("near z", KI_TYPE_FLOAT, num(0.0), 50),
    own("far colour", KI_TYPE_COLOUR, none(), 51),
    own("far z", KI_TYPE_FLOAT, num(1000.0), 52),
};
constexpr Param uniform(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
const Param kUniforms[] = {uniform(KI_TYPE_COLOUR), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_POINT)};
constexpr const char *kGlobals[] = {"Co", "Pw"};
constexpr KtNat32 kCapabilities[] = {0};

}  // namespace

KtStatus register_z_colour() {
  // Preview and full rendering share one shade function, so a change to it shows in both.
  return register_shader({.name = "z colour",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {2, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = z_colour_shade, .full = z_colour_shade, .uniforms = z_colour_uniforms},
                          .capabilities = kCapabilities});
}

}  // namespace kinpr
