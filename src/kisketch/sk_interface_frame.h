// What the sketch interface shaders share: the entries that make, feed, render and
// destroy an instance's style object, the argument rows and the prototype frame.
#ifndef KI_SK_INTERFACE_FRAME_H
#define KI_SK_INTERFACE_FRAME_H

#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "sk_internal.h"

namespace kisketch::iface {

using namespace ki::shframe;

constexpr KtNat32 kStyleSlot = 0, kQualitySlot = 1;
constexpr KtNat32 kRenderFlagsWord = 6, kFullRender = 0x4u, kPreviewRender = 0x2u;

using Factory = KcPluginStyle *(*)(void);

KcPluginStyle *style_of(const KtShaderData *d);
// The entries: load makes the style (null when the factory fails), unload destroys
// it, shade renders it with the instance's quality.
KtStatus load(void *data, Factory make);
KtStatus unload(void *data);
KtStatus shade(KtShaderProto *, void *, void *data);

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

// The prototype of one sketch interface shader; every role but the four entries is none.
Shader interface(const char *name, std::span<const Param> params, Roles roles);
// Registers the shader with its entries.
KtStatus register_interface(const char *name, std::span<const Param> params, KtShaderDataMethod uniforms_entry,
                            KtShaderDataMethod load_entry);

}  // namespace kisketch::iface

#endif
