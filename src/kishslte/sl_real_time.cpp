// The "real time shaded" interface: the render style of real-time OpenGL views. Its
// quality arguments stand for controls of the OpenGL renderer, which the session
// manager reads into them when it makes the style; for a render the style sets those
// controls from its arguments, runs the renderer's frame and puts back every control
// it changed. A control that already means what its argument says keeps its value,
// so that a style made from the controls changes nothing.

#include "ki_support.hpp"
#include "sl_style.h"

namespace {

using namespace ki::shframe;
using sl::style::read;
using sl::style::typed;
using sl::style::write;

constexpr KtNat32 kProcessOpenGLFrame = 0x6F0001u;
constexpr KtNat32 kCbSetGlobalStatus = 0x8C0404u;  // KsInterfaceSetGlobalStatus
using SetGlobalStatus = void (*)(KtStatus);
// Capability codes after the kind: the render-style class of interfaces, and
// real-time OpenGL rendering, by which the session manager sends a view to OpenGL.
constexpr KtNat32 kRenderStyle = 117, kRealTimeOpenGL = 212;

enum Arg : KtNat32 {
  kTextures, kTextureQuality, kTransparency, kTransparencyQuality, kColourQuality, kBackgroundQuality,
  kFacetingQuality, kPrecompileGeometry, kSaveModelMemory, kGuaranteeFrameRate, kFrameRate, kLighting, kShadows,
  kShadowDepth, kArgCount
};

// Controls of the OpenGL renderer the arguments stand for, in the order of their
// uniform slots (after the changed-controls word).
enum Control : KtNat32 {
  kCacheMode, kFaceting, kLightingModel, kShadingLevel, kTransparencyMethod, kTextureQualityLevel, kBackground,
  kTexturesOn, kControlCount
};
constexpr KtNat32 kControlIds[kControlCount] = {0x6F0001u, 0x6F0003u, 0x6F0004u, 0x6F0005u,
                                                0x6F0006u, 0x6F0007u, 0x6F0010u, 0x6F000Cu};
constexpr KtNat32 kChangedSlot = 0, kFirstBeforeSlot = 1;

struct Instance {
  KtShaderData *d;
  bool on(Arg a) const { return d->args[a].value.boolean != 0; }
  KtNat32 word(Arg a) const { return d->args[a].value.enumeration; }
  _data &slot(KtNat32 s) const { return d->uniforms[s]; }
};

// The value a control takes for the arguments, given the value it holds: the held
// value when it already means the same (the session manager's reading of it), else
// the plainest value that does.
KtNat32 target(const Instance &in, Control c, KtNat32 held) {
  switch (c) {
    case kCacheMode: {
      // display lists 1, nothing kept 2, the persistent cache 3, neither switch 0
      const bool precompile = in.on(kPrecompileGeometry), save = in.on(kSaveModelMemory);
      return precompile ? (save ? 1 : 3) : (save ? 2 : (held == 1 || held == 2 || held == 3 ? 0 : held));
    }
    case kFaceting: {
      static constexpr KtNat32 kLevel[] = {1, 2, 0};
      const KtNat32 q = in.word(kFacetingQuality);
      const KtNat32 now = held == 1 ? 0 : held == 2 ? 1 : held == 0 ? 2 : 3;
      return q < 3 && q != now ? kLevel[q] : held;
    }
    case kLightingModel: return in.on(kLighting) ? held : 0;
    case kShadingLevel: {
      static constexpr KtNat32 kLevel[] = {0, 1, 2, 5};
      const KtNat32 q = in.word(kColourQuality);
      const KtNat32 now = held == 0 ? 0 : (held == 1 || held == 4) ? 1 : held == 2 ? 2 : (held == 3 || held == 5) ? 3 : 4;
      return q < 4 && q != now ? kLevel[q] : held;
    }
    case kTransparencyMethod: {
      if (!in.on(kTransparency)) return 0;
      static constexpr KtNat32 kMethod[] = {4, 2, 5};
      const KtNat32 q = in.word(kTransparencyQuality);
      const KtNat32 now = (held == 1 || held == 4) ? 0 : held == 2 ? 1 : (held == 3 || held == 5) ? 2 : 3;
      return q < 3 && q != now ? kMethod[q] : held;
    }
    case kTextureQualityLevel: {
      const KtNat32 q = in.word(kTextureQuality);
      return q == 0 ? 1 : held == 1 ? 2 : held;
    }
    case kBackground: {
      static constexpr KtNat32 kLevel[] = {0, 1, 4};
      const KtNat32 q = in.word(kBackgroundQuality);
      const KtNat32 now = (held == 0 || held == 3) ? 0 : held == 1 ? 1 : 2;
      return q < 3 && q != now ? kLevel[q] : held;
    }
    case kTexturesOn: return in.on(kTextures) ? 1 : 0;
    default: return held;
  }
}

KtType type_of(Control c) { return c == kTexturesOn ? KI_TYPE_BOOLEAN : KI_TYPE_ENUM; }

KtStatus ki_uniforms_function_real_time_shaded_interface(void *) { return 0; }

KtStatus ki_prerender_function_real_time_shaded_interface(void *data) {
  const Instance in{sl::data_of(data)};
  KtBitfield changed = 0;
  for (KtNat32 i = 0; i < kControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    _data v = ki::data_none();
    if (!read(kControlIds[c], v)) continue;  // a renderer without the control is left alone
    const KtNat32 held = c == kTexturesOn ? (v.value.boolean != 0) : v.value.nat32;
    in.slot(kFirstBeforeSlot + c).value.nat32 = v.value.nat32;
    const KtNat32 wanted = target(in, c, held);
    if (wanted != held && write(kControlIds[c], typed(type_of(c), wanted)) == 0) changed |= 1u << c;
  }
  in.slot(kChangedSlot).value.bits = changed;
  return 0;
}

KtStatus ki_shader_function_real_time_shaded_interface(KtShaderProto *, void *, void *) {
  const KtStatus s = KiExecute(kProcessOpenGLFrame);
  if (s != 0)
    if (auto report = ki::callback<SetGlobalStatus>(kCbSetGlobalStatus)) report(s);
  return 0;
}

KtStatus ki_postrender_function_real_time_shaded_interface(void *data) {
  const Instance in{sl::data_of(data)};
  const KtBitfield changed = in.slot(kChangedSlot).value.bits;
  for (KtNat32 i = 0; i < kControlCount; ++i)
    if (changed & (1u << i))
      write(kControlIds[i], typed(type_of(static_cast<Control>(i)), in.slot(kFirstBeforeSlot + i).value.nat32));
  in.slot(kChangedSlot).value.bits = 0;
  return 0;
}

constexpr KtType B = KI_TYPE_BOOLEAN, E = KI_TYPE_ENUM;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kTwo[] = {0, 1}, kThree[] = {0, 1, 2}, kFour[] = {0, 1, 2, 3};

constexpr Param own(const char *name, KtType type, double def, KtNat32 uid, std::span<const KtNat32> choices = {}) {
  return Param{.name = name, .type = type, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD70, .uid = uid,
               .choices = choices};
}
const Param kRealTimeParams[] = {
    own("textures", B, 1, 49),
    own("texture quality", E, 0, 50, kTwo),
    own("transparency", B, 1, 51),
    own("transparency quality", E, 0, 52, kThree),
    own("colour quality", E, 3, 53, kFour),
    own("background quality", E, 2, 54, kThree),
    own("faceting quality", E, 0, 55, kThree),
    own("precompile geometry", B, 0, 56),
    own("save model memory", B, 0, 57),
    own("guarantee frame rate", B, 0, 58),
    {.name = "frame rate", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(10), .version = KI_VERSION_RAVD70,
     .uid = 59, .range = at_least(0)},
    own("lighting", B, 1, 60),
    own("shadows", E, 0, 61, kThree),
    own("shadow depth", E, 1, 62, kTwo),
};
static_assert(std::size(kRealTimeParams) == kArgCount);

constexpr Param slot(KtType type) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM,
               .def = num(0)};
}
const Param kRealTimeUniforms[] = {slot(KI_TYPE_BITFIELD), slot(KI_TYPE_NAT32), slot(KI_TYPE_NAT32),
                                   slot(KI_TYPE_NAT32),    slot(KI_TYPE_NAT32), slot(KI_TYPE_NAT32),
                                   slot(KI_TYPE_NAT32),    slot(KI_TYPE_NAT32), slot(KI_TYPE_NAT32)};
static_assert(std::size(kRealTimeUniforms) == kFirstBeforeSlot + kControlCount);

constexpr KtNat32 kRealTimeCapabilities[] = {sl::kInterfaceKind, kRenderStyle, kRealTimeOpenGL};

}  // namespace

KtStatus kss_real_time_shaded_interface(void) {
  return register_shader({.name = "real time shaded",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = KI_VERSION_RAVD70,
                          .params = kRealTimeParams,
                          .uniforms = kRealTimeUniforms,
                          .roles = {.preview = ki_shader_function_real_time_shaded_interface,
                                    .full = ki_shader_function_real_time_shaded_interface,
                                    .uniforms = ki_uniforms_function_real_time_shaded_interface,
                                    .prerender = ki_prerender_function_real_time_shaded_interface,
                                    .postrender = ki_postrender_function_real_time_shaded_interface},
                          .capabilities = kRealTimeCapabilities});
}
