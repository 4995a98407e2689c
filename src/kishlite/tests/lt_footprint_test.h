// The lite library's pattern tests: the footprint of their own choosing
// (kitest::Footprint) and the GLSL text of an instance compiled with its helpers.
#ifndef KI_LT_FOOTPRINT_TEST_H
#define KI_LT_FOOTPRINT_TEST_H

#include <algorithm>
#include <string>
#include <vector>

#include "ki_antialias.h"
#include "ki_footprint.h"
#include "ki_glsl_check.h"
#include "ki_pipeline.h"
#include "lt_test.h"

namespace lttest {

using Footprint = kitest::Footprint;

// The GLSL text of an instance's shader with its helper functions, compiled inside
// `declarations`; the compiler's report, empty when it compiled.
inline std::string glsl_report(KtShader *s, const std::string &declarations, const std::string &prologue,
                               const std::string &epilogue) {
  const char *glsl = nullptr;
  if (KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl) != 0 || !glsl) return "no GLSL text";
  _data record = ki::data_none();
  KiShaderPrototypeGetEntryCode(KiShaderGetShaderPrototype(s), KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER,
                                &record);
  const auto *extras = static_cast<const KtShaderLibrary *>(record.value.ptr);
  const std::string helpers = extras && extras->text ? extras->text : "";
  return kitest::glsl_errors(declarations + helpers, prologue, glsl, epilogue);
}

}  // namespace lttest

#endif
