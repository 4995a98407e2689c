// The interface shaders of the mark-making styles: "stipple", "hatch", "oil painting",
// "contour" and "mosaic". "stipple" and "hatch" share the dictionary's "object
// colours"; "contour" has its own copy of it, on by default.

#include "sk_interface.hpp"

namespace kisketch {
namespace iface {
namespace {

// The dictionary's "object colours" itself.
constexpr Param standard_object_colours() {
  // Gives just the source, version and dictionary id; name, type and default are not set here. The
  // shaders' own ids leave a gap in its place: "stipple" goes from 50 to 52 and "hatch" from 53 to
  // 55.
  return {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = KI_PARAM_SKETCH_OBJ_COL_ID};
}

/* ---- "stipple" ------------------------------------------------------------------------- */

const Param kStippleParams[] = {
    colour("dot colour", rgb(0, 0, 0), 49),
    own("dot count", KI_TYPE_FLOAT, num(0.8), 50, kUnit, kUnit),
    standard_object_colours(),
    anti_aliasing(52),
};
// The argument order is already the style's numbering here. Three feeds make N 3, so uniforms
// reads "anti aliasing" at argument 3; a row added before it needs a feed too, or that position no
// longer fits.
constexpr KtNat32 kStippleFeeds[] = {0, 1, 2};

// An entry takes just the instance data, so the style has a small function of its own to bind its
// factory for load and another to bind its feeds for uniforms.
KtStatus ki_load_function_stipple_interface(void *d) { return load(d, KiSketchStyleCreateStipple); }
KtStatus ki_uniforms_function_stipple_interface(void *d) { return uniforms(d, kStippleFeeds); }

/* ---- "hatch" --------------------------------------------------------------------------- */

const Param kHatchParams[] = {
    colour("line colour", rgb(0, 0, 0), 49),
    own("line width", KI_TYPE_FLOAT, num(1), 50, between(0.1, 20), between(0.5, 10)),
    own("wobbliness", KI_TYPE_FLOAT, num(0.2), 51, kUnit, kUnit),
    own("line length", KI_TYPE_FLOAT, num(0.2), 52, kUnit, kUnit),
    own("line density", KI_TYPE_FLOAT, num(0.8), 53, kUnit, kUnit),
    standard_object_colours(),
    anti_aliasing(55),
};
// Style parameter 0 is the width (argument 1), 1 the colour (argument 0).
constexpr KtNat32 kHatchFeeds[] = {1, 0, 2, 3, 4, 5};

// The factory's name differs from the shader's: "hatch" is rendered by a KcPenInk.
KtStatus ki_load_function_hatch_interface(void *d) { return load(d, KiSketchStyleCreatePenInk); }
// Six feeds put the quality at argument 6, after the dictionary row at argument 5, which goes to
// the style as parameter 5.
KtStatus ki_uniforms_function_hatch_interface(void *d) { return uniforms(d, kHatchFeeds); }

/* ---- "oil painting" -------------------------------------------------------------------- */

const Param kOilPaintingParams[] = {
    own("mark size", KI_TYPE_FLOAT, num(0.5), 49, kUnit, kUnit),
    own("mark count", KI_TYPE_FLOAT, num(0.5), 50, kUnit, kUnit),
    own("mark blend", KI_TYPE_FLOAT, num(0.3), 51, kUnit, kUnit),
    anti_aliasing(52),
};
// Size is parameter 0, count 1 and blend 2; the style has to keep these numbers, since uniforms
// passes it just a number and a value.
constexpr KtNat32 kOilPaintingFeeds[] = {0, 1, 2};

KtStatus ki_load_function_oil_painting_interface(void *d) { return load(d, KiSketchStyleCreateOilPainting); }
KtStatus ki_uniforms_function_oil_painting_interface(void *d) { return uniforms(d, kOilPaintingFeeds); }

/* ---- "contour" ------------------------------------------------------------------------- */

const Param kContourParams[] = {
    own("line length", KI_TYPE_FLOAT, num(0.5), 49, kUnit),
    own("line density", KI_TYPE_FLOAT, num(0.5), 50, kUnit),
    colour("line colour", rgb(0, 0, 0), 51),
    // An own copy of the dictionary's "object colours", on by default.
    {.source = Source::standard, .def = num(1), .version = KI_VERSION_RAVD65, .uid = KI_PARAM_SKETCH_OBJ_COL_ID,
     .own_uid = 52},
    anti_aliasing(53),
};
// The own copy of "object colours" is argument 3 and is fed like the other rows, which leaves
// "anti aliasing" at argument 4.
constexpr KtNat32 kContourFeeds[] = {0, 1, 2, 3};

KtStatus ki_load_function_contour_interface(void *d) { return load(d, KiSketchStyleCreateContour); }
KtStatus ki_uniforms_function_contour_interface(void *d) { return uniforms(d, kContourFeeds); }

/* ---- "mosaic" -------------------------------------------------------------------------- */

const Param kMosaicParams[] = {
    own("gap width", KI_TYPE_FLOAT, num(1.5), 49, between(0.1, 5)),
    colour("gap colour", rgb(0, 0, 0), 50),
    own("tile size", KI_TYPE_FLOAT, num(0.25), 51, kUnit),
    own("tile shape", KI_TYPE_FLOAT, num(0.5), 52, kUnit),
    own("gap transparency", KI_TYPE_FLOAT, num(0), 53, kUnit),
    own("tile background", KI_TYPE_BOOLEAN, num(0), 54),
    anti_aliasing(55),
};
// Parameters 0 and 1 are the colour and the width; 4 the tile background, 5 the gap
// transparency.
constexpr KtNat32 kMosaicFeeds[] = {1, 0, 2, 3, 5, 4};

KtStatus ki_load_function_mosaic_interface(void *d) { return load(d, KiSketchStyleCreateMosaic); }
// With the default rows, 1.5 from argument 0 reaches the style as parameter 1 and black from
// argument 1 as parameter 0. The last two feeds cross as well: argument 5 becomes parameter 4, and
// argument 4 becomes parameter 5.
KtStatus ki_uniforms_function_mosaic_interface(void *d) { return uniforms(d, kMosaicFeeds); }

}  // namespace
}  // namespace iface

// The registration functions stand outside iface and its unnamed namespace because
// register_interfaces, in another source file, calls them. The order of registration is fixed
// there, not by the order here.
KtStatus kss_stipple_interface() {
  return iface::register_interface("stipple", iface::kStippleParams, iface::ki_uniforms_function_stipple_interface,
                                   iface::ki_load_function_stipple_interface);
}
KtStatus kss_hatch_interface() {
  return iface::register_interface("hatch", iface::kHatchParams, iface::ki_uniforms_function_hatch_interface,
                                   iface::ki_load_function_hatch_interface);
}
KtStatus kss_oil_painting_interface() {
  return iface::register_interface("oil painting", iface::kOilPaintingParams,
                                   iface::ki_uniforms_function_oil_painting_interface,
                                   iface::ki_load_function_oil_painting_interface);
}
KtStatus kss_contour_interface() {
  return iface::register_interface("contour", iface::kContourParams, iface::ki_uniforms_function_contour_interface,
                                   iface::ki_load_function_contour_interface);
}
// Seven rows go with six feeds; if an instance had fewer than seven arguments, uniforms would
// return without feeding the style.
KtStatus kss_mosaic_interface() {
  return iface::register_interface("mosaic", iface::kMosaicParams, iface::ki_uniforms_function_mosaic_interface,
                                   iface::ki_load_function_mosaic_interface);
}

}  // namespace kisketch
