// What the sketch interface shaders share: the instance's style object and quality
// in its uniforms, the four entries, the argument rows and the prototype's shape.
#ifndef KI_SK_INTERFACE_HPP
#define KI_SK_INTERFACE_HPP

#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishaddb.h"
#include "sk_internal.h"

namespace kisketch::iface {

using namespace ki::shframe;

// Positions in an instance's uniforms; they must follow the order of kUniforms, with the pointer
// row first and the execute row second.
constexpr KtNat32 kStyleSlot = 0, kQualitySlot = 1;
constexpr KtNat32 kRenderFlagsWord = 6, kFullRender = 0x4u, kPreviewRender = 0x2u;
constexpr KtNat32 kInterfaceKind = 16, kRenderStyle = 117;

using Factory = KcPluginStyle *(*)(void);

// Asks for both slots, not just the style's, so a caller that gets a style back may use the
// quality slot without another count check.
inline KcPluginStyle *style_of(const KtShaderData *d) {
  return d && d->uniform_count > kQualitySlot ? static_cast<KcPluginStyle *>(d->uniforms[kStyleSlot].value.ptr)
                                              : nullptr;
}

// A null from the factory is stored as it is; uniforms, shade and unload then find no style and
// leave out their style calls.
inline KtStatus load(void *data, Factory make) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->uniform_count <= kQualitySlot) return 0;
  d->uniforms[kStyleSlot].value.ptr = make();
  return 0;
}

inline KtStatus unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (KcPluginStyle *style = style_of(d)) {
    KiSketchStyleDestroy(style);
    // Emptied so that a later entry on the same data finds no style instead of a destroyed one.
    d->uniforms[kStyleSlot].value.ptr = nullptr;
  }
  // The instance is going: it can no longer be the current sketch style.
  if (d) forget_style(static_cast<KtShader *>(d->shader));
  return 0;
}

// "anti aliasing": the render's quality (uniform 1) and the interface render flags.
inline void set_quality(KtShaderData *d, bool full) {
  // The uniform is what shade later hands to the render.
  d->uniforms[kQualitySlot].value.nat32 = full ? 1 : 0;
  // Both bits are cleared before one is set, so exactly one of them stands and the other bits keep
  // their values: 0x3 with `full` on becomes 0x5.
  KtNat32 &word = d->flags[kRenderFlagsWord];
  word = (word & ~(kFullRender | kPreviewRender)) | (full ? kFullRender : kPreviewRender);
}

// Argument positions by style parameter number; the last argument is "anti aliasing".
template <std::size_t N> KtStatus uniforms(void *data, const KtNat32 (&feeds)[N]) {
  auto *d = static_cast<KtShaderData *>(data);
  KcPluginStyle *style = style_of(d);
  // N feeds plus the quality argument need N + 1 arguments. "hand drawn" has five feeds, so six
  // arguments are needed and "anti aliasing" is argument 5.
  if (!style || d->arg_count <= N) return 0;
  for (KtNat32 number = 0; number < N; ++number) {
    _data v = d->args[feeds[number]];
    KiSketchStyleSetArg(style, number, &v);
  }
  set_quality(d, d->args[N].value.boolean != 0);
  return 0;
}

// Serves as both the preview and the full entry; the quality comes from the uniform that
// set_quality wrote, not from which entry was called.
inline KtStatus shade(KtShaderProto *, void *, void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  if (KcPluginStyle *style = style_of(d)) KiSketchStyleRender(style, d->uniforms[kQualitySlot].value.nat32);
  return 0;
}

inline constexpr Limits kColourRange = at_least(0), kUnit = between(0, 1);

constexpr Param own(const char *name, KtType type, Value def, KtNat32 uid, Limits range = {}, Limits hint = {},
                    KtNat32 version = KI_VERSION_RAVD65) {
  return {.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = version, .uid = uid,
          .range = range, .hint = hint};
}
constexpr Param colour(const char *name, Value def, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, def, uid, kColourRange, kUnit);
}
// Must be the last row of a shader's parameters, because uniforms reads it at the position right
// after the feeds.
constexpr Param anti_aliasing(KtNat32 uid) {
  return own("anti aliasing", KI_TYPE_BOOLEAN, num(0), uid, {}, {}, KI_VERSION_RAVD70);
}
constexpr Param uniform(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
inline const Param kUniforms[] = {uniform(KI_TYPE_POINTER), uniform(KI_TYPE_EXECUTE)};
inline constexpr KtNat32 kCapabilities[] = {kInterfaceKind, kRenderStyle, KI_SKETCH_CAPABILITY};
inline constexpr Flags kFlags = {0, 0, 4, 0x13, 0, 0, 0, 0, 0};

inline Shader interface(const char *name, std::span<const Param> params, Roles roles) {
  return {.name = name,
          .class_id = KI_SHADER_CLASS_INTERFACE,
          .version = KI_VERSION_RAVD65,
          .params = params,
          .uniforms = kUniforms,
          .flags = kFlags,
          .roles = roles,
          .capabilities = kCapabilities};
}

// Registers a sketch interface shader with the four entries.
inline KtStatus register_interface(const char *name, std::span<const Param> params, KtShaderDataMethod uniforms_entry,
                                   KtShaderDataMethod load_entry) {
  return register_shader(interface(
      name, params, {.preview = shade, .full = shade, .uniforms = uniforms_entry, .load = load_entry, .unload = unload}));
}

}  // namespace kisketch::iface

#endif
