// A colour shader whose methods are bytecode, for tests and benchmarks: its full
// method copies its colour variable into the globals' Co, as the native "plain"
// does; the other methods return at once. The shader's one argument, "colour" of uid
// 49 (white unless set), binds the program's variable "colour49".
#ifndef KI_BYTECODE_COLOUR_HPP
#define KI_BYTECODE_COLOUR_HPP

#include <cstring>

#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "ki_vm_asm.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"

namespace kitest {

inline vmasm::Bytes bytecode_colour_program() {
  namespace va = vmasm;
  constexpr unsigned kGlobalField = 505, kAddToPointer = 502, kUniformValue = 584, kLoadFloat = 152,
                     kStoreFloat = 220, kRet = 111;
  constexpr unsigned kFieldCo = 1;  // the globals' field numbers of the machine
  va::Code full;
  for (unsigned k = 0; k < 3; ++k)
    full.op(kGlobalField, kFieldCo).op(kAddToPointer, 4 * k).op(kUniformValue, 0, 4 * k).op(kLoadFloat).op(kStoreFloat);
  full.op(kRet, 0);
  va::Program p;
  p.add("$shader_full", full);
  p.functions.push_back(va::Function{"$shader_preview", 0, 64, va::Code(), false});
  for (const char *name : {"$load", "$uniforms", "$prerender", "$postrender", "$unload", "$inverse", "$autosetup",
                           "$initialise", "$terminate"})
    p.add(name, va::Code().op(kRet, 0));
  p.uniforms.push_back({"colour49", KI_TYPE_COLOUR, va::reals_value({0, 0, 0})});
  return p.build();
}

// Registers the colour shader `name` of version 0x07070000 with the program as the
// code of its bytecode entries, one copy that the prototype owns through its
// initialise entry; null when it cannot be made.
inline KtShaderProto *define_bytecode_colour(const char *name) {
  namespace sf = ki::shframe;
  constexpr KtNat32 kVersion = 0x07070000u;
  static const sf::Param params[] = {{.name = "colour", .type = KI_TYPE_COLOUR, .flags = KI_PARAM_TYPE_LOCAL,
                                      .def = sf::rgb(1, 1, 1), .version = kVersion, .uid = 49}};
  const sf::Shader s = {.name = name, .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion, .params = params};
  if (sf::register_shader(s)) return nullptr;
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name);
  const vmasm::Bytes block = bytecode_colour_program();
  void *copy = p ? KiAllocate(static_cast<KtNat32>(block.size())) : nullptr;
  if (!copy) return nullptr;
  std::memcpy(copy, block.data(), block.size());
  const _data code = ki::data_ptr(copy);
  if (KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_KS_BYTECODE, &code)) {
    KiDeallocate(copy);
    return nullptr;
  }
  for (KtNat32 entry : {KI_SHADER_ENTRY_TERMINATE, KI_SHADER_ENTRY_FULL, KI_SHADER_ENTRY_PREVIEW,
                        KI_SHADER_ENTRY_SET_ARG})
    if (KiShaderPrototypeSetEntryCode(p, entry, KI_SHADER_CODE_KS_BYTECODE, &code)) return nullptr;
  return p;
}

}  // namespace kitest

#endif  // KI_BYTECODE_COLOUR_HPP
