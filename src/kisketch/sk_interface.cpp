// The sketch interface shaders: each instance owns one style object from its load to
// its unload, hands its arguments to that object as numbered style parameters when
// its uniforms are made, and renders the style when it runs as a render style.

#include "ki_support.hpp"
#include "sk_interface_frame.h"

namespace kisketch::iface {
namespace {

constexpr KtNat32 kInterfaceKind = 16, kRenderStyle = 117;

}  // namespace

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

KtStatus shade(KtShaderProto *, void *, void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  if (KcPluginStyle *style = style_of(d)) KiSketchStyleRender(style, d->uniforms[kQualitySlot].value.nat32);
  return 0;
}

namespace {

constexpr Param uniform(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
const Param kUniforms[] = {uniform(KI_TYPE_POINTER), uniform(KI_TYPE_EXECUTE)};
constexpr KtNat32 kCapabilities[] = {kInterfaceKind, kRenderStyle, KI_SKETCH_CAPABILITY};
constexpr Flags kFlags = {0, 0, 4, 0x13, 0, 0, 0, 0, 0};

}  // namespace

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

KtStatus register_interface(const char *name, std::span<const Param> params, KtShaderDataMethod uniforms_entry,
                            KtShaderDataMethod load_entry) {
  return register_shader(interface(
      name, params, {.preview = shade, .full = shade, .uniforms = uniforms_entry, .load = load_entry, .unload = unload}));
}

namespace {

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
  return register_interface("hand drawn", kHandDrawnParams, ki_uniforms_function_hand_drawn_interface,
                            ki_load_function_hand_drawn_interface);
}
KtStatus kss_rough_pencil_interface() {
  return register_interface("rough pencil", kRoughPencilParams, ki_uniforms_function_rough_pencil_interface,
                            ki_load_function_rough_pencil_interface);
}
KtStatus kss_soft_pencil_interface() {
  return register_interface("soft pencil", kSoftPencilParams, ki_uniforms_function_soft_pencil_interface,
                            ki_load_function_soft_pencil_interface);
}

}  // namespace
}  // namespace kisketch::iface

namespace kisketch {

void register_interfaces() {
  // The module's order; the other styles' shaders come with their styles.
  iface::kss_hand_drawn_interface();
  kss_stipple_interface();
  kss_hatch_interface();
  iface::kss_rough_pencil_interface();
  kss_oil_painting_interface();
  kss_contour_interface();
  iface::kss_soft_pencil_interface();
  kss_mosaic_interface();
}

}  // namespace kisketch
