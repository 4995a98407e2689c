// A colour prototype "bench" of float arguments "argument 0", "argument 1", ... (all
// 0 by default), defined once in the benchmark program's kernel with the shader
// database started, and a shader of it.
#ifndef KI_BENCH_SHADER_H
#define KI_BENCH_SHADER_H

#include <cstring>
#include <string>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kishaddb.h"

namespace kibench {

// The shader; names gets the arguments' names.
inline KtShader *float_shader(int args, std::vector<std::string> &names) {
  kernel();
  KiInstallModule(KiEntryShaderDatabase);
  KiSystemStart();
  KtHistory *versions = KiHistoryCreate();
  auto *record = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
  char *name = static_cast<char *>(KiAllocate(8));
  std::memcpy(name, "bench", 6);
  KiHistoryElementInitialise(record, 1, name, 0x07000000u);
  KiHistoryAddElement(versions, record);
  KtCollection *parameters = KiCollectionCreate("parameters");
  const _data zero = ki::data_float(0.0f);
  for (int i = 0; i < args; ++i) {
    names.push_back("argument " + std::to_string(i));
    KtParamDef *d = nullptr;
    KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, 0, names.back().c_str(), &zero, 0x07000000u,
                      static_cast<KtNat32>(i + 1), &d);
    KiCollectionAddElement(parameters, d);
  }
  KiShaderPrototypeCommit(KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, versions, parameters, nullptr, nullptr));
  return KiShaderCreate(KI_SHADER_CLASS_COLOUR, "bench");
}

}  // namespace kibench

#endif
