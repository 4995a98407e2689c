// libFuzzer target: the bytecode container loader on hostile bytes.
//
// The input is the block; a length word larger than the input is cut down to it (a
// caller's block holds as many bytes as its length says), a smaller one is kept, so
// that the loader must stay inside the length even with bytes after it. A block that
// loads is enumerated, looked into and destroyed, so that the leak checker sees what
// a load loses. Its functions are not run: bytecode addresses memory freely.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki_vm_asm.hpp"
#include "kimemman.h"
#include "kisystem.h"
#include "kivm.h"

namespace {

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, reinterpret_cast<KtFunc>(quiet));
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryVirtualMachine);
  return !KI_FAILED(KiSystemStart());
}

void release_names(KtNat32 n, char **names) {
  for (KtNat32 k = 0; k < n; ++k) KiDeallocate(names[k]);
  KiDeallocate(names);
}

void look_into(KtByteCodeProgram *p) {
  KtNat32 n = 0;
  char **names = nullptr;
  if (KsByteCodeProgramEnumerateFunctions(p, &n, &names) == 0) {
    for (KtNat32 k = 0; k < n; ++k) {
      KtNat32 id = 0;
      if (names[k]) KsByteCodeProgramGetFunctionID(p, names[k], &id);
      KsByteCodeProgramFunctionDefinedByID(p, k);
    }
    release_names(n, names);
  }
  if (KsByteCodeProgramEnumerateUniforms(p, &n, &names) == 0) {
    for (KtNat32 k = 0; k < n; ++k) {
      KtByteCodeVariable *v = nullptr;
      _data value;
      if (KsByteCodeProgramGetUniform(p, names[k], &v) == 0) KsByteCodeVariableGetValue(v, &value);
    }
    release_names(n, names);
  }
}

// Seeds: programs of every section, uniform kind and special encoding.
void write_seeds(const char *dir) {
  using namespace kitest::vmasm;
  std::vector<Program> programs(3);
  programs[0].imports = {"hypot", "strlen"};
  programs[0].blocks = {Bytes{'t', 'e', 'x', 't', 0}};
  programs[0].add("main", Code().op(117, 3).op(117, 4).op(247).op(111, 1), 1);
  programs[0].add("declared", Code()).defined = false;
  programs[1].uniforms = {{"f", 3, reals_value({0.5})},       {"c", 7, reals_value({1, 2, 3})},
                          {"s", 10, text_value("uniform")},    {"a", 23, words_value({1, 2, 3})},
                          {"p", 32, word_value(4)},            {"d", 30, word_value(2)}};
  programs[1].add("uniforms", Code().meta_uniform(583, 0, 0).meta_uniform(584, 1, 4).op(115).op(111, 1), 11);
  programs[2].add("switch", Code().op(117, 9).table({2, 9, 1}).op(111, 1).op(111, 1), 1);
  programs[2].add("roots", Code().real(138, 2).meta_root(585).debug(1, Bytes{1, 2, 3}).meta(7, Bytes{9}).op(111, 1), 3);
  programs[2].parts_before = {2};
  for (size_t k = 0; k < programs.size(); ++k) {
    const Bytes b = programs[k].build();
    const std::string path = std::string(dir) + "/seed" + std::to_string(k);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_VM_SEEDS"))
    if (start()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool up = KsVirtualMachineFindStub("hypot") ? true : start();
  if (!up || size < 4) return 0;
  std::vector<std::uint8_t> block(data, data + size);
  std::uint32_t length = 0;
  std::memcpy(&length, block.data(), 4);
  if (length > size) {
    length = static_cast<std::uint32_t>(size);
    std::memcpy(block.data(), &length, 4);
  }
  KtByteCodeProgram *p = nullptr;
  const KtStatus s = KsByteCodeProgramCreate(block.data(), &p);
  if (s == 0) {
    look_into(p);
    KsByteCodeProgramDestroy(p);
  } else if (s != 0x40000022u || p) {
    std::fprintf(stderr, "a refused block gave 0x%x\n", s);
    std::abort();
  }
  return 0;
}
