// The "simple shaded" interface: a render style that runs the standard scan-line
// renderer with flat, Gouraud or Phong shading.

#include "ki_support.hpp"
#include "sl_internal.h"

namespace {

using namespace ki::shframe;

// One of these three is passed to KiExecute for each run of the shader, chosen from the two
// smoothing arguments.
constexpr KtNat32 kProcessFlat = 0xC0001u, kProcessGouraud = 0xC0002u, kProcessPhong = 0xC0003u;
constexpr KtNat32 kCbSetGlobalStatus = 0x8C0404u;  // KsInterfaceSetGlobalStatus
using SetGlobalStatus = void (*)(KtStatus);
// Capability codes after the kind: the render-style class of interfaces, and the
// mark the session manager looks for in a shaded style.
constexpr KtNat32 kRenderStyle = 117, kShadedStyle = 217;

// Positions in args, which follow the row order of kSimpleShadedParams; moving a row there means
// changing these values too.
enum : KtNat32 { kUseSmoothing = 0, kSmoothingEffect = 1 };

// Serves both the preview and the full role. "smoothing effect" is consulted only when "use
// smoothing" is on, so off with effect 1 still renders flat, while on gives Gouraud for 0 and
// Phong for any other value.
KtStatus ki_shader_function_simple_shaded_interface(KtShaderProto *, void *, void *data) {
  const KtShaderData *d = sl::data_of(data);
  const KtNat32 process = !d->args[kUseSmoothing].value.boolean                ? kProcessFlat
                          : d->args[kSmoothingEffect].value.enumeration == 0 ? kProcessGouraud
                                                                              : kProcessPhong;
  const KtStatus s = KiExecute(process);
  // A non-zero status leaves through the host's callback, if the host supplies one; the return
  // value stays 0 either way.
  if (s != 0)
    if (auto report = ki::callback<SetGlobalStatus>(kCbSetGlobalStatus)) report(s);
  return 0;
}
// The definition below declares no uniforms, so there is nothing to derive here, and the two
// render hooks need no set-up or clean-up.
KtStatus ki_uniforms_function_simple_shaded_interface(void *) { return 0; }
KtStatus ki_prerender_function_simple_shaded_interface(void *) { return 0; }
KtStatus ki_postrender_function_simple_shaded_interface(void *) { return 0; }

// The values offered for "smoothing effect": 0 leads to Gouraud and 1 to Phong.
constexpr KtNat32 kSmoothingEffects[] = {0, 1};
const Param kSimpleShadedParams[] = {
    {.name = "use smoothing", .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
     .version = KI_VERSION_RAVD70, .uid = 49},
    {.name = "smoothing effect", .type = KI_TYPE_ENUM, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
     .version = KI_VERSION_RAVD70, .uid = 50, .choices = kSmoothingEffects},
};
constexpr KtNat32 kSimpleShadedCapabilities[] = {sl::kInterfaceKind, kRenderStyle, kShadedStyle};

}  // namespace

// Leaves the registration status to the caller.
KtStatus kss_simple_shaded_interface(void) {
  return register_shader({.name = "simple shaded",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = KI_VERSION_RAVD70,
                          .params = kSimpleShadedParams,
                          .roles = {.preview = ki_shader_function_simple_shaded_interface,
                                    .full = ki_shader_function_simple_shaded_interface,
                                    .uniforms = ki_uniforms_function_simple_shaded_interface,
                                    .prerender = ki_prerender_function_simple_shaded_interface,
                                    .postrender = ki_postrender_function_simple_shaded_interface},
                          .capabilities = kSimpleShadedCapabilities});
}
