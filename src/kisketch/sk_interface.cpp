// The sketch interface shaders: each instance owns one style object from its load to
// its unload, hands its arguments to that object as numbered style parameters when
// its uniforms are made, and renders the style when it runs as a render style.

#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishaddb.h"
#include "sk_internal.h"

namespace kisketch {
namespace {

using namespace ki::shframe;

constexpr KtNat32 kStyleSlot = 0, kQualitySlot = 1;
constexpr KtNat32 kRenderFlagsWord = 6, kFullRender = 0x4u, kPreviewRender = 0x2u;
constexpr KtNat32 kInterfaceKind = 16, kRenderStyle = 117;

using Factory = KcPluginStyle *(*)(void);

KcPluginStyle *style_of(const KtShaderData *d) {
  return d && d->uniform_count > kQualitySlot ? static_cast<KcPluginStyle *>(d->uniforms[kStyleSlot].value.ptr)
                                              : nullptr;
}

KtStatus load(void *data, Factory make) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->uniform_count <= kQualitySlot) return 0;
  d->uniforms[kStyleSlot].value.ptr = make();
  return 0;
}

KtStatus unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (KcPluginStyle *style = style_of(d)) {
    KiSketchStyleDestroy(style);
    d->uniforms[kStyleSlot].value.ptr = nullptr;
  }
  // The instance is going: it can no longer be the current sketch style.
  if (d) forget_style(static_cast<KtShader *>(d->shader));
  return 0;
}

// Argument positions by style parameter number; the last argument is "anti aliasing".
template <std::size_t N> KtStatus uniforms(void *data, const KtNat32 (&feeds)[N]) {
  auto *d = static_cast<KtShaderData *>(data);
  KcPluginStyle *style = style_of(d);
  if (!style || d->arg_count <= N) return 0;
  for (KtNat32 number = 0; number < N; ++number) {
    _data v = d->args[feeds[number]];
    KiSketchStyleSetArg(style, number, &v);
  }
  const bool full = d->args[N].value.boolean != 0;
  d->uniforms[kQualitySlot].value.nat32 = full ? 1 : 0;
  KtNat32 &word = d->flags[kRenderFlagsWord];
  word = (word & ~(kFullRender | kPreviewRender)) | (full ? kFullRender : kPreviewRender);
  return 0;
}

KtStatus shade(KtShaderProto *, void *, void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  if (KcPluginStyle *style = style_of(d)) KiSketchStyleRender(style, d->uniforms[kQualitySlot].value.nat32);
  return 0;
}

constexpr Limits kColourRange = at_least(0), kUnit = between(0, 1);

constexpr Param own(const char *name, KtType type, Value def, KtNat32 uid, Limits range = {}, Limits hint = {},
                    KtNat32 version = KI_VERSION_RAVD65) {
  return {.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = version, .uid = uid,
          .range = range, .hint = hint};
}
constexpr Param colour(const char *name, Value def, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, def, uid, kColourRange, kUnit);
}
constexpr Param anti_aliasing(KtNat32 uid) {
  return own("anti aliasing", KI_TYPE_BOOLEAN, num(0), uid, {}, {}, KI_VERSION_RAVD70);
}
constexpr Param uniform(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
const Param kUniforms[] = {uniform(KI_TYPE_POINTER), uniform(KI_TYPE_EXECUTE)};
constexpr KtNat32 kCapabilities[] = {kInterfaceKind, kRenderStyle, KI_SKETCH_CAPABILITY};
constexpr Flags kFlags = {0, 0, 4, 0x13, 0, 0, 0, 0, 0};

Shader interface(const char *name, std::span<const Param> params, Roles roles) {
  return {.name = name,
          .class_id = KI_SHADER_CLASS_INTERFACE,
          .version = KI_VERSION_RAVD65,
          .params = params,
          .uniforms = kUniforms,
          .flags = kFlags,
          .roles = roles,
          .capabilities = kCapabilities};
}

/* ---- "hand drawn" ---------------------------------------------------------------------- */

const Param kHandDrawnParams[] = {
    colour("line colour", rgb(0, 0, 0), 49),
    own("line width", KI_TYPE_FLOAT, num(1), 50, between(0.1, 20), between(0.5, 10)),
    own("wobbliness", KI_TYPE_FLOAT, num(0.2), 51, kUnit, kUnit),
    own("curliness", KI_TYPE_FLOAT, num(0.5), 52, kUnit, kUnit),
    own("tapering", KI_TYPE_FLOAT, num(1), 53, kUnit, kUnit),
    anti_aliasing(54),
};
// Style parameter 0 is the width (argument 1), 1 the colour (argument 0).
constexpr KtNat32 kHandDrawnFeeds[] = {1, 0, 2, 3, 4};

KtStatus ki_load_function_hand_drawn_interface(void *d) { return load(d, KiSketchStyleCreateHandDrawn); }
KtStatus ki_uniforms_function_hand_drawn_interface(void *d) { return uniforms(d, kHandDrawnFeeds); }

/* ---- "rough pencil" -------------------------------------------------------------------- */

const Param kRoughPencilParams[] = {
    colour("line colour", rgb(0, 0, 0), 49),
    own("line width", KI_TYPE_FLOAT, num(0.3), 50, between(0.1, 20), between(0.5, 10)),
    own("line count", KI_TYPE_FLOAT, num(0.5), 51, kUnit, kUnit),
    own("wobbliness", KI_TYPE_FLOAT, num(0.2), 52, kUnit, kUnit),
    own("curliness", KI_TYPE_FLOAT, num(0.2), 53, kUnit, kUnit),
    anti_aliasing(54),
};
constexpr KtNat32 kRoughPencilFeeds[] = {1, 0, 2, 3, 4};

KtStatus ki_load_function_rough_pencil_interface(void *d) { return load(d, KiSketchStyleCreateRoughPencil); }
KtStatus ki_uniforms_function_rough_pencil_interface(void *d) { return uniforms(d, kRoughPencilFeeds); }

/* ---- "soft pencil" --------------------------------------------------------------------- */

const Param kSoftPencilParams[] = {
    own("line width", KI_TYPE_FLOAT, num(3), 49, between(0.1, 20)),
    colour("line colour", rgb(0.4f, 0.4f, 0.4f), 50),
    own("bluriness", KI_TYPE_FLOAT, num(0.5), 51, kUnit),
    own("coverage", KI_TYPE_FLOAT, num(0.5), 52, kUnit),
    own("scale", KI_TYPE_FLOAT, num(0.5), 53, kUnit),
    anti_aliasing(54),
};
constexpr KtNat32 kSoftPencilFeeds[] = {0, 1, 2, 3, 4};

KtStatus ki_load_function_soft_pencil_interface(void *d) { return load(d, KiSketchStyleCreateSoftPencil); }
KtStatus ki_uniforms_function_soft_pencil_interface(void *d) { return uniforms(d, kSoftPencilFeeds); }

KtStatus kss_hand_drawn_interface() {
  return register_shader(interface("hand drawn", kHandDrawnParams,
                                   {.preview = shade, .full = shade,
                                    .uniforms = ki_uniforms_function_hand_drawn_interface,
                                    .load = ki_load_function_hand_drawn_interface, .unload = unload}));
}
KtStatus kss_rough_pencil_interface() {
  return register_shader(interface("rough pencil", kRoughPencilParams,
                                   {.preview = shade, .full = shade,
                                    .uniforms = ki_uniforms_function_rough_pencil_interface,
                                    .load = ki_load_function_rough_pencil_interface, .unload = unload}));
}
KtStatus kss_soft_pencil_interface() {
  return register_shader(interface("soft pencil", kSoftPencilParams,
                                   {.preview = shade, .full = shade,
                                    .uniforms = ki_uniforms_function_soft_pencil_interface,
                                    .load = ki_load_function_soft_pencil_interface, .unload = unload}));
}

}  // namespace

void register_interfaces() {
  // The module's order; the other styles' shaders come with their styles.
  kss_hand_drawn_interface();
  kss_rough_pencil_interface();
  kss_soft_pencil_interface();
}

}  // namespace kisketch
