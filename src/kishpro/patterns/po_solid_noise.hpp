// What the shaders coloured or shaped by solid turbulence share: the dictionary's
// "scale" as they take it, the octave weights their GPU programs get, and the GPU
// function libraries those programs call.
#ifndef KI_PO_SOLID_NOISE_HPP
#define KI_PO_SOLID_NOISE_HPP

#include "po_shaders.hpp"

namespace po::shaders {

/* The dictionary's "scale" itself while it is of RAVD60 or later; else a copy of
 * that version marked with the standard uid. */
constexpr Param standard_scale() {
  return {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = KI_PARAM_SCALE_ID};
}

/* A GPU program sums at most four octaves of turbulence, weighted by the row of the
 * octave count (more octaves take the four-octave row). */
constexpr KtHPoint gpu_octave_weights(KtNat32 octaves) {
  switch (octaves) {
    case 1: return {1.0f, 0.0f, 0.0f, 0.0f};
    case 2: return {0.66f, 0.33f, 0.0f, 0.0f};
    case 3: return {0.571f, 0.286f, 0.143f, 0.0f};
    default: return {0.533f, 0.267f, 0.133f, 0.067f};
  }
}

inline constexpr const char *kTurbulenceLibraries[] = {"KSD turbulence", "KSD noise"};

}  // namespace po::shaders

#endif
