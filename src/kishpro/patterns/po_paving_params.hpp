// The arguments the paving colour and the paving displacement share: the pattern's
// scale, shape, corner smoothing, slab and mortar sizes and offset open both tables
// at the same uids, so that equal values give both shaders the same slabs.
#ifndef KI_PO_PAVING_PARAMS_HPP
#define KI_PO_PAVING_PARAMS_HPP

#include "po_shaders.hpp"

namespace po::paving {

constexpr KtNat32 kPatternVersion = KI_VERSION_RAVD76;

// The standard scale under the shader's own uid, bounded from 0 rather than the
// standard's least scale.
constexpr shaders::Param pattern_scale() {
  shaders::Param p = shaders::standard(KI_PARAM_SCALE_ID, shaders::num(1.0), 49, kPatternVersion);
  p.range = shaders::at_least(0);
  return p;
}

}  // namespace po::paving

// The first six arguments of both paving shaders.
#define KI_PAVING_PATTERN_ARGUMENTS                                                                           \
  po::paving::pattern_scale(),                                                                               \
      own("shape variation", KI_TYPE_FLOAT, num(0.6), 50, paving::kPatternVersion, at_least(0), between(0, 1)), \
      own("paving smoothness", KI_TYPE_FLOAT, num(0.0), 51, paving::kPatternVersion, between(0, 1)),          \
      own("slab size", KI_TYPE_FLOAT, num(0.27), 52, paving::kPatternVersion, at_least(0), {}, kOwnDimension), \
      own("mortar size", KI_TYPE_FLOAT, num(0.03), 53, paving::kPatternVersion, at_least(0), {}, kOwnDimension), \
      own("pattern offset", KI_TYPE_VECTOR, rgb(0, 0, 0), 54, paving::kPatternVersion, any_value())

#endif
