// Bytecode shader methods through the real bytecode machine: a colour shader whose
// entries hold an assembled program, created, shaded, set and destroyed through the
// shader database, and the interpreter's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_fake_module.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "ki_vm_asm.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiplugin.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kivm.h"

namespace {

namespace sf = ki::shframe;
namespace va = kitest::vmasm;

constexpr KtNat32 kVersion = 0x07070000u;
constexpr unsigned kUniformValue = 584, kLdcFloat = 138, kStoreFloat = 220, kRet = 111;
constexpr KtNat32 kUnbound = 0xFFFFFFFFu, kBindingValue = 2, kProgramValue = 0;
constexpr float kDefault = 0.5f, kFullWrites = 0.75f, kPreviewWrites = 0.25f;

// Writes `value` into the program's uniform `uniform`.
va::Code store(unsigned uniform, float value) {
  return va::Code().op(kUniformValue, uniform, 0).real(kLdcFloat, value).op(kStoreFloat).op(kRet, 0);
}

struct ProgramShape {
  std::vector<std::string> uniforms;  // float uniforms, 0 first
  bool preview = false;               // the second function has code
  bool scatter = false;               // "$liscatter" exists
  const char *second = "$shader_preview";  // the second function's name
  bool named_preview_later = false;   // a "$shader_preview" with code after the numbered ones
  std::vector<va::Uniform> more = {};  // further uniforms, after the float ones
};

// A compiled plug-in program: the nine numbered methods first, then the named ones.
va::Bytes assemble(const ProgramShape &shape) {
  va::Program p;
  p.add("$shader_full", store(0, kFullWrites));
  if (shape.preview) p.add(shape.second, store(0, kPreviewWrites));
  else p.functions.push_back(va::Function{shape.second, 0, 64, va::Code(), false});
  for (const char *name : {"$load", "$uniforms", "$prerender", "$postrender", "$unload", "$inverse", "$autosetup",
                           "$initialise", "$terminate"})
    p.add(name, va::Code().op(kRet, 0));
  if (shape.named_preview_later) p.add("$shader_preview", store(0, kPreviewWrites));
  if (shape.scatter) p.add("$liscatter", store(0, kFullWrites));
  for (const std::string &u : shape.uniforms) p.uniforms.push_back({u, KI_TYPE_FLOAT, va::reals_value({0})});
  for (const va::Uniform &u : shape.more) p.uniforms.push_back(u);
  return p.build();
}

const sf::Param kParams[] = {
    {.name = "base colour", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = sf::num(kDefault),
     .version = kVersion, .uid = 12},
};

struct Adaptors : ::testing::Test, kitest::KernelUp {
  Adaptors() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    // The machine before the database: it ends after it, so that the prototypes'
    // containers are released through it.
    for (KtModuleEntry e : {KiEntryVirtualMachine, KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader,
                            KiEntryPlugIn})
      KiInstallModule(e);
    KiSystemStart();
    KiSystemUpdate();
  }

  // Registers a colour shader named `name` whose methods are the program of `shape`.
  KtShaderProto *define(const char *name, const ProgramShape &shape) {
    blocks.push_back(std::make_unique<va::Bytes>(assemble(shape)));
    const sf::Shader s = {.name = name, .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion, .params = kParams};
    if (sf::register_shader(s)) return nullptr;
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name);
    // One container for every entry; the prototype owns it through its initialise entry.
    const va::Bytes &block = *blocks.back();
    void *copy = KiAllocate(block.size());
    std::memcpy(copy, block.data(), block.size());
    const _data code = ki::data_ptr(copy);
    for (KtNat32 entry : {KI_SHADER_ENTRY_INITIALISE, KI_SHADER_ENTRY_TERMINATE, KI_SHADER_ENTRY_FULL,
                          KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_SET_ARG,
                          KI_SHADER_ENTRY_SCATTER})
      if (KiShaderPrototypeSetEntryCode(p, entry, KI_SHADER_CODE_KS_BYTECODE, &code)) return nullptr;
    return p;
  }

  static KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
  static void *runtime(KtShader *s, KtNat32 index) {
    _data v = ki::data_none();
    return KsShaderDataGetArg(data_of(s), KI_SHADER_DATA_RUNTIME, index, &v) ? nullptr : v.value.ptr;
  }
  static float variable(KtShader *s, const char *name) {
    KtByteCodeVariable *v = nullptr;
    auto *program = static_cast<KtByteCodeProgram *>(runtime(s, kProgramValue));
    return KsByteCodeProgramGetUniform(program, name, &v) ? -1.0f : v->value.value.flt;
  }
  static float argument(KtShader *s) {
    _data v = ki::data_none();
    return KiShaderGetArg(s, "base colour", &v) ? -1.0f : v.value.flt;
  }

  std::unique_ptr<kitest::DiagnosticCapture> capture;
  std::vector<std::unique_ptr<va::Bytes>> blocks;
};

TEST_F(Adaptors, AParameterBindsToTheFirstVariableNameTheProgramHas) {
  struct Case {
    const char *shader;
    std::vector<std::string> uniforms;
    const char *bound;
  };
  const Case cases[] = {
      {"all three", {"base_colour", "std12", "base_colour12"}, "base_colour12"},
      {"std and bare", {"base_colour", "std12"}, "std12"},
      {"bare", {"base_colour"}, "base_colour"},
  };
  for (const Case &c : cases) {
    ASSERT_NE(define(c.shader, {.uniforms = c.uniforms}), nullptr) << c.shader;
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, c.shader);
    ASSERT_NE(s, nullptr) << c.shader;
    for (const std::string &u : c.uniforms)
      EXPECT_EQ(variable(s, u.c_str()), u == c.bound ? kDefault : 0.0f) << c.shader << ": " << u;
    KiShaderDestroy(s);
  }
}

TEST_F(Adaptors, ShadingRunsTheProgramAndCopiesItsVariablesBack) {
  KtShaderProto *p = define("no preview", {.uniforms = {"base_colour12", "old_gloss13"}});
  ASSERT_NE(p, nullptr);
  // An obsolete definition among the parameters, as an older prototype's list holds it.
  _data list = ki::data_none(), initial = ki::data_float(kDefault);
  ASSERT_EQ(KiShaderPrototypeGetArg(p, "KSD:parameters", nullptr, &list), 0u);
  KtParamDef *obsolete = nullptr;
  ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE, KI_TYPE_FLOAT, 0, "old gloss", &initial,
                              kVersion, 13, &obsolete), 0u);
  ASSERT_EQ(KiCollectionAddElement(static_cast<KtCollection *>(list.value.ptr), obsolete), 0u);
  ASSERT_NE(define("with preview", {.uniforms = {"base_colour12"}, .preview = true}), nullptr);
  KtShader *plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "no preview");
  KtShader *previewed = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "with preview");
  ASSERT_TRUE(plain && previewed);

  // The obsolete parameter has no variable and is never written back.
  const auto *binding = static_cast<const KtNat32 *>(runtime(plain, kBindingValue));
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding[0], 2u);
  EXPECT_EQ(binding[2], 0u);
  EXPECT_EQ(binding[3], kUnbound);
  EXPECT_EQ(variable(plain, "old_gloss13"), 0.0f);

  // Preview without code of its own runs the full function.
  EXPECT_EQ(argument(plain), kDefault);
  EXPECT_EQ(KsShaderPerformExecution(plain, nullptr, KI_SHADER_ENTRY_PREVIEW), 0u);
  EXPECT_EQ(argument(plain), kFullWrites);

  EXPECT_EQ(KsShaderPerformExecution(previewed, nullptr, KI_SHADER_ENTRY_PREVIEW), 0u);
  EXPECT_EQ(argument(previewed), kPreviewWrites);
  EXPECT_EQ(KsShaderPerformExecution(previewed, nullptr, KI_SHADER_ENTRY_FULL), 0u);
  EXPECT_EQ(argument(previewed), kFullWrites);
  KiShaderDestroy(plain);
  KiShaderDestroy(previewed);
}

// Preview shading runs the program's second function when that has code, whatever
// its name, and else the first.
TEST_F(Adaptors, PreviewShadingRunsTheSecondFunctionWhenItHasCode) {
  struct Case {
    const char *shader;
    ProgramShape shape;
    float writes;
  };
  const Case cases[] = {
      {"second without code", {.uniforms = {"base_colour12"}, .second = "$spare", .named_preview_later = true},
       kFullWrites},
      {"second with code", {.uniforms = {"base_colour12"}, .preview = true, .second = "$spare"}, kPreviewWrites},
  };
  for (const Case &c : cases) {
    ASSERT_NE(define(c.shader, c.shape), nullptr) << c.shader;
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, c.shader);
    ASSERT_NE(s, nullptr) << c.shader;
    EXPECT_EQ(KsShaderPerformExecution(s, nullptr, KI_SHADER_ENTRY_PREVIEW), 0u) << c.shader;
    EXPECT_EQ(argument(s), c.writes) << c.shader;
    KiShaderDestroy(s);
  }
}

TEST_F(Adaptors, SettingAParameterReachesTheVariableAndLoadCopiesTheProgramBack) {
  ASSERT_NE(define("settable", {.uniforms = {"base_colour12"}}), nullptr);
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "settable");
  ASSERT_NE(s, nullptr);
  const _data quarter = ki::data_float(0.25f);
  ASSERT_EQ(KiShaderSetArg(s, "base colour", &quarter), 0u);
  EXPECT_EQ(argument(s), 0.25f);
  EXPECT_EQ(variable(s, "base_colour12"), 0.25f);

  // What the program holds wins at load.
  KtByteCodeVariable *v = nullptr;
  ASSERT_EQ(KsByteCodeProgramGetUniform(static_cast<KtByteCodeProgram *>(runtime(s, kProgramValue)),
                                        "base_colour12", &v), 0u);
  v->value.value.flt = 0.875f;
  ASSERT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_LOAD, nullptr), 0u);
  EXPECT_EQ(argument(s), 0.875f);
  KiShaderDestroy(s);
}

std::vector<KtNat32> flag_words(KtShaderData *data) {
  std::vector<KtNat32> words;
  for (KtNat32 k = 0; k < KI_SHADER_FLAG_WORDS; ++k) {
    _data v = ki::data_none();
    EXPECT_EQ(KsShaderDataGetArg(data, KI_SHADER_DATA_FLAG, k, &v), 0u);
    words.push_back(v.value.nat32);
  }
  return words;
}

// At load a program's "$flags" hands its integers to the shader's nine flag words; a
// "$flags" of another type hands nothing (its bytes are no words).
TEST_F(Adaptors, FlagsOfTheProgramReachTheShadersFlagWordsByValue) {
  va::Bytes bytes;
  va::put32(bytes, 3);
  for (std::uint8_t b : {1, 2, 3}) bytes.push_back(b);
  va::Bytes twelve;
  va::put32(twelve, 12);
  for (std::uint32_t k = 1; k <= 12; ++k) va::put32(twelve, k);
  struct Case {
    const char *shader;
    va::Uniform flags;
    std::vector<KtNat32> words;  // the first words after load; the others stay
  };
  const Case cases[] = {
      {"byte flags", {"$flags", KI_TYPE_NAT8_ARRAY, bytes}, {1, 2, 3}},
      {"twelve flags", {"$flags", KI_TYPE_NAT32_ARRAY, twelve}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"point flags", {"$flags", 31u, va::reals_value({1, 2, 3, 4})}, {}},
  };
  for (const Case &c : cases) {
    ASSERT_NE(define(c.shader, {.uniforms = {"base_colour12"}, .more = {c.flags}}), nullptr) << c.shader;
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, c.shader);
    ASSERT_NE(s, nullptr) << c.shader;
    std::vector<KtNat32> expected = flag_words(data_of(s));
    std::copy(c.words.begin(), c.words.end(), expected.begin());
    ASSERT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_LOAD, nullptr), 0u) << c.shader;
    EXPECT_EQ(flag_words(data_of(s)), expected) << c.shader;
    KiShaderDestroy(s);
  }
}

TEST_F(Adaptors, MethodsWithoutFunctionsAndUnknownKindsCallNothing) {
  ASSERT_NE(define("no scatter", {.uniforms = {"base_colour12"}}), nullptr);
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "no scatter");
  ASSERT_NE(s, nullptr);
  void *code = blocks.back()->data();
  KtNat32 flags = 0;
  KtVector in{}, out{};
  KtColour colour{};
  _data args[8] = {ki::data_ptr(nullptr), ki::data_ptr(data_of(s)), ki::data_ptr(nullptr), ki::data_nat32(0),
                   ki::data_ptr(&in), ki::data_ptr(&out), ki::data_ptr(&flags), ki::data_ptr(&colour)};
  _data result = ki::data_nat32(0);
  EXPECT_EQ(KiRunTimeInterpCallFunction(code, KI_RUNTIME_SCATTER, args, &result), 0u);
  EXPECT_EQ(argument(s), kDefault);

  for (KtNat32 kind : {KtNat32{KI_RUNTIME_ON_SET_ARG}, KtNat32{KI_RUNTIME_SCATTER_INTEGRAL + 1}, 0xFFFFFFFFu})
    EXPECT_EQ(KiRunTimeInterpCallFunction(code, kind, args, &result), KI_STATUS_BAD_ARG) << kind;
  EXPECT_EQ(KiRunTimeInterpCallFunction(nullptr, KI_RUNTIME_FULL, args, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(argument(s), kDefault);

  // The flag words: a word past the ninth is refused.
  KtNat32 word = 0x55u;
  _data flag[4] = {ki::data_ptr(data_of(s)), ki::data_bool(1), ki::data_nat32(8), ki::data_ptr(&word)};
  EXPECT_EQ(KiRunTimeInterpCallFunction(code, KI_RUNTIME_FLAG, flag, nullptr), 0u);
  word = 0;
  flag[1] = ki::data_bool(0);
  EXPECT_EQ(KiRunTimeInterpCallFunction(code, KI_RUNTIME_FLAG, flag, nullptr), 0u);
  EXPECT_EQ(word, 0x55u);
  flag[2] = ki::data_nat32(KI_SHADER_FLAG_WORDS);
  EXPECT_EQ(KiRunTimeInterpCallFunction(code, KI_RUNTIME_FLAG, flag, nullptr), KI_STATUS_BAD_ARG);
  KiShaderDestroy(s);
}

// How often the program's "$initialise" reached its native function.
int g_initialised = 0;
KtStatus seen_initialising(_data *, KtNat32, _data *result) {
  ++g_initialised;
  if (result) result->type = KI_TYPE_NULL;
  return 0;
}

// The initialise method takes every step whatever an earlier one answered: a binding or
// function table that cannot be made still lets the program's "$initialise" run, and
// the program then goes with every output null.
TEST_F(Adaptors, InitialiseRunsTheProgramsInitialiseEvenWhenATableCannotBeMade) {
  ASSERT_EQ(KsVirtualMachineRegisterStub("seen initialising", seen_initialising), 0u);
  va::Program p;
  p.imports = {"seen initialising"};
  p.add("$shader_full", va::Code().op(kRet, 0));
  p.add("$initialise", va::Code().op(476).op(475, 0).op(kRet, 0));
  p.uniforms.push_back({"base_colour12", KI_TYPE_FLOAT, va::reals_value({0})});
  const va::Bytes block = p.build();
  KtShaderProto *prototype = define("initialising", {});
  ASSERT_NE(prototype, nullptr);
  _data args[1] = {ki::data_ptr(prototype)};
  int failed_yet_initialised = 0;
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _data out[3] = {ki::data_ptr(&args), ki::data_ptr(&args), ki::data_ptr(&args)};
    const int before = g_initialised;
    const KtStatus s =
        KiRunTimeInterpCallFunction(const_cast<std::uint8_t *>(block.data()), KI_RUNTIME_INITIALISE, args, out);
    if (s == 0) {
      // A run the failure did not reach: release what it made as terminate does.
      KiDeallocate(out[1].value.ptr);
      KiDeallocate(out[2].value.ptr);
      KsByteCodeProgramDestroy(static_cast<KtByteCodeProgram *>(out[0].value.ptr));
      return;
    }
    for (const _data &o : out) EXPECT_EQ(o.value.ptr, nullptr) << std::hex << s;
    if (g_initialised > before) ++failed_yet_initialised;
  });
  EXPECT_GT(runs, 0u);
  EXPECT_GE(failed_yet_initialised, 2) << "the binding's table and the function table";
}

// Without the bytecode machine no program can be made.
struct NoMachine : ::testing::Test, kitest::KernelUp {
  NoMachine() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryPlugIn);
    KiSystemStart();
    KiSystemUpdate();
  }
};

TEST_F(NoMachine, ProgramsAreRefused) {
  const va::Bytes block = assemble({});
  _data args[1] = {ki::data_ptr(nullptr)};
  _data out[3] = {ki::data_ptr(&args), ki::data_ptr(&args), ki::data_ptr(&args)};
  EXPECT_EQ(KiRunTimeInterpCallFunction(const_cast<std::uint8_t *>(block.data()), KI_RUNTIME_INITIALISE, args, out),
            KI_STATUS_BAD_ARG);
}

}  // namespace
