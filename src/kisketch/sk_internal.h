// What the module's files share.
#ifndef KI_SK_INTERNAL_H
#define KI_SK_INTERNAL_H

#include "sk_style.h"

namespace kisketch {

// Registers the sketch interface shaders, in the module's order.
void register_interfaces();
// Clears the current sketch style when it is the shader given (it is being unloaded).
void forget_style(struct _KtShader *style);

// The interface shaders of the mark-making styles.
KtStatus kss_stipple_interface();
KtStatus kss_hatch_interface();
KtStatus kss_oil_painting_interface();
KtStatus kss_contour_interface();
KtStatus kss_mosaic_interface();

// The edge-and-shading styles' interface shaders.
KtStatus kss_lines_and_shadow_interface();
KtStatus kss_cartoon_interface();
KtStatus kss_ink_print_interface();
KtStatus kss_colour_wash_interface();
KtStatus kss_lines_and_colour_fill_inter();

}  // namespace kisketch

#endif
