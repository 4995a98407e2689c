// The rows the module's shader descriptors are written with: an argument of its own,
// the standard "reflectance kd"/"kt" pair that reflectances carry last, and a uniform.
#ifndef KI_NP_SHADER_ROWS_H
#define KI_NP_SHADER_ROWS_H

#include "ki_shader_frame.hpp"

namespace kinpr::rows {

using ki::shframe::Param;
using ki::shframe::Value;

constexpr Param own(const char *name, KtType type, Value def, KtNat32 uid, KtNat32 version = KI_VERSION_RAVD56) {
  return {.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = version, .uid = uid};
}
constexpr Param predefined(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF,
          .def = ki::shframe::num(0), .version = KI_VERSION_RAVD56, .uid = uid};
}
constexpr Param uniform(KtType type) {
  return {.source = ki::shframe::Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}

}  // namespace kinpr::rows

#endif
