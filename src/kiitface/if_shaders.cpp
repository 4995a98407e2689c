// The built-in shaders: the descriptor of every built-in shader prototype, called in
// a fixed order while the interfaces module starts, the dictionary of standard
// arguments first (every later descriptor looks standard arguments up in it). Each
// library adds its descriptors at their place in this table; the order is that of
// start-up, by runs of one class.

#include <array>

#include "ki_shslte.hpp"
#include "kiitface.h"

namespace {

using Descriptor = KtStatus (*)(void);

constexpr std::array kDescriptors = {
    // the dictionary of standard shader arguments
    kss_shader_arguments_dictionary,
    // backgrounds
    kss_none_background,
    // foregrounds
    kss_none_foreground,
    // colours
    kss_plain_colour,
    // displacements
    kss_none_displacement,
    // transparencies
    kss_none_transparency,
    kss_plain_transparency,
    kss_plain_coverage_transparency,
    // reflectances
    kss_constant_reflectance,
    // tones
    kss_none_tone,
    // interfaces
    kss_photorealistic_interface,
};

}  // namespace

KI_API KtStatus KiInitialiseShaders(void) {
  KtStatus s = 0;
  for (Descriptor d : kDescriptors) s = d();
  return s;
}
