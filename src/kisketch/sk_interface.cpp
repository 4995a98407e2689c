// The sketch interface shaders: each instance owns one style object from its load to
// its unload, hands its arguments to that object as numbered style parameters when
// its uniforms are made, and renders the style when it runs as a render style.

#include "sk_interface.hpp"
#include "sk_internal.h"

namespace kisketch {
namespace {

using namespace ki::shframe;
using namespace iface;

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
  return register_interface("hand drawn", kHandDrawnParams,
                            ki_uniforms_function_hand_drawn_interface, ki_load_function_hand_drawn_interface);
}
KtStatus kss_rough_pencil_interface() {
  return register_interface("rough pencil", kRoughPencilParams,
                            ki_uniforms_function_rough_pencil_interface, ki_load_function_rough_pencil_interface);
}
KtStatus kss_soft_pencil_interface() {
  return register_interface("soft pencil", kSoftPencilParams,
                            ki_uniforms_function_soft_pencil_interface, ki_load_function_soft_pencil_interface);
}

}  // namespace

void register_interfaces() {
  // The module's order; the other styles' shaders come with their styles.
  kss_hand_drawn_interface();
  kss_stipple_interface();
  kss_hatch_interface();
  kss_rough_pencil_interface();
  kss_oil_painting_interface();
  kss_lines_and_shadow_interface();
  kss_contour_interface();
  kss_soft_pencil_interface();
  kss_ink_print_interface();
  kss_cartoon_interface();
  kss_mosaic_interface();
  kss_colour_wash_interface();
  kss_lines_and_colour_fill_inter();
}

}  // namespace kisketch
