// Containers: the parts and the directory, every section, uniforms of every kind of
// value, the program API, and blocks that must not load.

#include <cmath>
#include <string>
#include <vector>

#include "ki_fault.hpp"
#include "ki_start_fault.h"
#include "vm_test.h"

namespace {

using namespace vmtest;
using kitest::vmasm::put32;
using kitest::vmasm::reals_value;
using kitest::vmasm::text_value;
using kitest::vmasm::Uniform;
using kitest::vmasm::word_value;
using kitest::vmasm::words_value;
namespace asmv = kitest::vmasm;

// ret 1 of an int constant.
Code constant(KtInt32 v) { return Code().op(kLdcI4, v).op(kRet, 1); }

// The starting point of most tests here, which change it before building. Ids follow the order of
// adding, 0 for "first" and 1 for "second", and the results 11 and 22 tell which of them ran.
Program two_functions() {
  Program p;
  p.add("first", constant(11), KI_TYPE_INT32);
  p.add("second", constant(22), KI_TYPE_INT32);
  return p;
}

// Invokes by name without arguments and expects status 0 and an int result. The checks do not stop
// the test, so a failed call still returns whatever the record holds.
KtInt32 run_int(KtByteCodeProgram *p, const char *name) {
  _data r = ki::data_none();
  EXPECT_EQ(KsByteCodeProgramInvoke(p, name, nullptr, 0, &r), 0u) << name;
  EXPECT_EQ(r.type, KtType{KI_TYPE_INT32});
  return r.value.int32;
}

class Container : public VmTest {};

TEST_F(Container, LoadsFromTheFirstProgramPart) {
  Program p = two_functions();
  // Places two parts of other kinds ahead of the program part, so the loader has to search the
  // parts instead of taking the first one.
  p.parts_before = {2, 7};
  const Bytes block = p.build();
  EXPECT_EQ(KsVirtualMachineGetBytecodeLength(block.data()), block.size());
  EXPECT_EQ(KsVirtualMachineGetBytecodeLength(nullptr), 0u);
  KtByteCodeProgram *prog = load(block);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(run_int(prog, "first"), 11);
  EXPECT_EQ(run_int(prog, "second"), 22);
  // Starts at a value that is no function's id, so the 1 below must have been written by the call.
  KtNat32 id = 9;
  EXPECT_EQ(KsByteCodeProgramGetFunctionID(prog, "second", &id), 0u);
  EXPECT_EQ(id, 1u);
  // 2 is the status for a name that is not found; looking up and invoking answer alike.
  EXPECT_EQ(KsByteCodeProgramGetFunctionID(prog, "third", &id), 2u);
  EXPECT_EQ(KsByteCodeProgramInvoke(prog, "third", nullptr, 0, nullptr), 2u);
}

TEST_F(Container, SectionsOneAndSevenMayBeEmpty) {
  Program p = two_functions();
  // The sections stay listed in the directory but have no content, unlike the omitted ones of the
  // next test.
  p.empty = {asmv::kImports, asmv::kNames};
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(prog->import_count, 0u);
  KtNat32 id = 0;
  // Without names every lookup by name fails, yet the functions themselves are loaded and can
  // still be run by id.
  EXPECT_EQ(KsByteCodeProgramGetFunctionID(prog, "first", &id), 2u) << "the functions have no names";
  EXPECT_FALSE(KsByteCodeProgramFunctionDefined(prog, "first"));
  _data r = ki::data_none();
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 1, nullptr, 0, &r), 0u);
  EXPECT_EQ(r.value.int32, 22);
  KtNat32 n = 0;
  char **list = nullptr;
  // The list has one entry for each function even when it has no name. Such an entry is null, so
  // here only the list itself has to be released.
  ASSERT_EQ(KsByteCodeProgramEnumerateFunctions(prog, &n, &list), 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(list[0], nullptr);
  KiDeallocate(list);
}

TEST_F(Container, TheRequiredSectionsMustBeListed) {
  for (std::uint8_t kind : {asmv::kImports, asmv::kCode, asmv::kNames, asmv::kReturnTypes}) {
    Program p = two_functions();
    p.omit = {kind};
    kitest::DiagnosticCapture diags;
    // A non-null start shows that a refused load writes null to the caller's pointer and does not
    // merely leave it alone.
    KtByteCodeProgram *prog = reinterpret_cast<KtByteCodeProgram *>(1);
    EXPECT_EQ(KsByteCodeProgramCreate(p.build().data(), &prog), kRefused) << int(kind);
    EXPECT_EQ(prog, nullptr);
    // Asserted before indexing: exactly one 1368 may be reported for each missing section.
    ASSERT_EQ(diags.numbered(1368).size(), 1u);
    EXPECT_EQ(diags.numbered(1368)[0].status, 0x40000000u);
    EXPECT_EQ(diags.numbered(1368)[0].module, 154u);
  }
  // The optional ones may be left out; without frame sizes nothing runs.
  Program p = two_functions();
  // The load succeeds and the function counts as defined, because that depends on neither the
  // data, the uniforms nor the frame sizes. Only the attempt to run it is refused.
  p.omit = {asmv::kData, asmv::kUniforms, asmv::kFrameSizes};
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  EXPECT_TRUE(KsByteCodeProgramFunctionDefined(prog, "first"));
  EXPECT_EQ(KsByteCodeProgramInvoke(prog, "first", nullptr, 0, nullptr), kRefused);
}

TEST_F(Container, ABodyOfLengthZeroIsDeclaredNotDefined) {
  Program p = two_functions();
  // The two questions differ for such a function. Asked by id, it is not defined, since it has no
  // body; asked by name, the answer is true because the name is known. An id past the last
  // function is simply not defined.
  p.functions[0].defined = false;
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  EXPECT_FALSE(KsByteCodeProgramFunctionDefinedByID(prog, 0));
  EXPECT_TRUE(KsByteCodeProgramFunctionDefinedByID(prog, 1));
  EXPECT_FALSE(KsByteCodeProgramFunctionDefinedByID(prog, 2));
  EXPECT_TRUE(KsByteCodeProgramFunctionDefined(prog, "first"));
  EXPECT_FALSE(KsByteCodeProgramFunctionDefined(prog, "other"));
  // Running it runs nothing and leaves the result alone.
  _data r = ki::data_int32(-5);
  // Status 0 with the result still -5: a declared function is no error to invoke, whereas id 2,
  // which does not exist, is refused.
  EXPECT_EQ(KsByteCodeProgramInvoke(prog, "first", nullptr, 0, &r), 0u);
  EXPECT_EQ(r.value.int32, -5);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 2, nullptr, 0, &r), kRefused);
}

TEST_F(Container, DataBlocksAreCopied) {
  Program p;
  // The empty block in the middle keeps its index, so the word is still block 2. Its bytes pointer
  // is null.
  p.blocks = {Bytes{'h', 'i', 0}, Bytes{}, Bytes{1, 2, 3, 4}};
  p.add("text", Code().op(kLdstr, 0).op(kRet, 1), KI_TYPE_POINTER);
  p.add("word", Code().op(kLdstr, 2).op(kLdiI4).op(kRet, 1), KI_TYPE_INT32);
  Bytes block = p.build();
  KtByteCodeProgram *prog = load(block);
  ASSERT_NE(prog, nullptr);
  // Wipes the source after the load. If the program still pointed into it, the text would come
  // back empty and the word as 0.
  std::fill(block.begin(), block.end(), 0);
  _data r = ki::data_none();
  ASSERT_EQ(KsByteCodeProgramInvoke(prog, "text", nullptr, 0, &r), 0u);
  EXPECT_STREQ(static_cast<const char *>(r.value.ptr), "hi");
  // The bytes 1, 2, 3, 4 are read as a little-endian word, so the first byte is the lowest.
  EXPECT_EQ(run_int(prog, "word"), 0x04030201);
  EXPECT_EQ(prog->block_count, 3u);
  EXPECT_EQ(prog->blocks[1].bytes, nullptr);
}

// Every kind of value: what the block stores and what the uniform holds.
TEST_F(Container, UniformValuesLoadByTheirType) {
  Program p = two_functions();
  // The values lie one after another, so a value read with the wrong size spoils the uniforms
  // after it. That is what the plain numbers "after colour" and "last" are there to catch. The
  // word 0xFFFFFFF6 is -10 as an int32.
  p.uniforms = {
      {"int", KI_TYPE_INT32, word_value(0xFFFFFFF6u)},
      {"tenth", KI_TYPE_FLOAT, reals_value({0.1})},
      {"colour", KI_TYPE_COLOUR, reals_value({0.25, 0.5, 0.75})},
      {"after colour", KI_TYPE_NAT32, word_value(77)},
      {"double", KI_TYPE_DOUBLE, reals_value({0.1})},
      {"hpoint", KI_TYPE_HPOINT, reals_value({1, 2, 3, 4})},
      {"bounds", KI_TYPE_BOUNDS, reals_value({1, 2, 3, 4, 5, 6})},
      {"complex", KI_TYPE_COMPLEX, reals_value({1.5, -2})},
      {"dpoint", KI_TYPE_DOUBLE_POINT, reals_value({0.1, 0.2, 0.3})},
      {"short", KI_TYPE_INT16, Bytes{0xFE, 0xFF}},
      {"byte", KI_TYPE_NAT8, Bytes{0xAB}},
      {"text", KI_TYPE_STRING, text_value("uniform")},
      {"empty text", KI_TYPE_STRING, text_value("")},
      {"ints", KI_TYPE_INT32_ARRAY, words_value({7, 8, 9})},
      {"reals", KI_TYPE_FLOAT_ARRAY, [] {
         // A real array is stored as a count word followed by its reals, here 2 and then 0.1 and
         // 0.2.
         Bytes b = word_value(2);
         Bytes r = reals_value({0.1, 0.2});
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }()},
      {"no ints", KI_TYPE_INT32_ARRAY, word_value(0)},
      {"pointers", KI_TYPE_POINTER_ARRAY, word_value(3)},
      {"records", KI_TYPE_DATA_ARRAY, word_value(2)},
      {"pointer", KI_TYPE_POINTER, Bytes{}},
      {"shader", KI_TYPE_SHADER, Bytes{}},
      {"data", KI_TYPE_DATA, Bytes{}},
      {"unknown", 60, Bytes{}},
      {"last", KI_TYPE_NAT32, word_value(5)},
  };
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  // Finds a uniform by name and returns a copy of its value record. Pointers inside the copy still
  // lead to the program's memory, so the program must stay loaded while they are read.
  auto u = [&](const char *name) {
    KtByteCodeVariable *v = nullptr;
    EXPECT_EQ(KsByteCodeProgramGetUniform(prog, name, &v), 0u) << name;
    return v ? v->value : ki::data_none();
  };
  // Answers 9 for a name that is not found, so a failed lookup cannot pass for either 0 or 1.
  auto owned = [&](const char *name) {
    KtByteCodeVariable *v = nullptr;
    KsByteCodeProgramGetUniform(prog, name, &v);
    return v ? v->owned : 9u;
  };
  EXPECT_EQ(u("int").value.int32, -10);
  EXPECT_EQ(u("tenth").value.flt, 0.1f) << "the nearest float";
  EXPECT_EQ(u("colour").value.colour.g, 0.5f);
  EXPECT_EQ(u("colour").value.colour.b, 0.75f);
  // Three reals of 8 bytes are stored even though the loaded components are floats. Reading 12
  // bytes would leave this number wrong.
  EXPECT_EQ(u("after colour").value.nat32, 77u) << "a colour takes 24 bytes";
  EXPECT_EQ(u("double").value.dbl, 0.1);
  EXPECT_EQ(u("hpoint").value.floats[3], 4.0f);
  EXPECT_EQ(u("bounds").value.floats[5], 6.0f);
  EXPECT_EQ(u("complex").value.complex.im, -2.0f);
  EXPECT_EQ(u("dpoint").value.doubles[2], 0.3);
  // The bytes FE FF are 0xFFFE, which is -2 once the sign is kept.
  EXPECT_EQ(u("short").value.int16, -2);
  EXPECT_EQ(u("byte").value.nat8, 0xABu);
  EXPECT_STREQ(u("text").value.string, "uniform");
  // An empty text loads as a null pointer, not as a string of length 0, so code that reads string
  // uniforms has to allow for null.
  EXPECT_EQ(u("empty text").value.string, nullptr);
  ASSERT_EQ(u("ints").value.array.count, 3u);
  EXPECT_EQ(static_cast<KtInt32 *>(u("ints").value.array.elements)[2], 9);
  EXPECT_EQ(static_cast<KtFloat *>(u("reals").value.array.elements)[1], 0.2f);
  EXPECT_EQ(u("no ints").value.array.elements, nullptr);
  // For arrays of pointers and of records the block stores only the count. The elements are made
  // by the load and start out null, or with type 0.
  ASSERT_EQ(u("pointers").value.array.count, 3u);
  EXPECT_EQ(static_cast<void **>(u("pointers").value.array.elements)[2], nullptr);
  EXPECT_EQ(static_cast<_data *>(u("records").value.array.elements)[1].type, 0u);
  EXPECT_EQ(u("pointer").value.ptr, nullptr);
  // The owned flag marks memory that the load made for the value: 1 for an array's elements, 0 for
  // a pointer or shader, which start with nothing to release.
  EXPECT_EQ(owned("pointer"), 0u);
  EXPECT_EQ(owned("shader"), 0u);
  EXPECT_EQ(owned("ints"), 1u);
  EXPECT_EQ(u("last").value.nat32, 5u) << "nothing of 28 and 60 is read";

  KtNat32 n = 0;
  char **list = nullptr;
  ASSERT_EQ(KsByteCodeProgramEnumerateUniforms(prog, &n, &list), 0u);
  ASSERT_EQ(n, p.uniforms.size()) << "the built-in variables are not listed";
  EXPECT_STREQ(list[0], "int");
  EXPECT_STREQ(list[n - 1], "last");
  // The caller releases each name and then the list; the other order would lose the names.
  for (KtNat32 k = 0; k < n; ++k) KiDeallocate(list[k]);
  KiDeallocate(list);
}

TEST_F(Container, TheBuiltInVariablesComeBeforeUniformsOfTheirName) {
  Program p = two_functions();
  // The first name equals a built-in's and the second only begins with it. Together with "$verte"
  // below they show that whole names are compared, not prefixes.
  p.uniforms = {{"$vertex", KI_TYPE_NAT32, word_value(1)}, {"$vertexes", KI_TYPE_NAT32, word_value(2)}};
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  KtNat32 id = 0;
  EXPECT_EQ(KsByteCodeProgramGetUniformID(prog, "$vertex", &id), 0u);
  // Built-in variables have ids from a range of their own, far from the uniforms' indices. The
  // uniform called "$vertex" still takes index 0, so "$vertexes" is 1.
  EXPECT_EQ(id, 0x1000002u);
  EXPECT_EQ(KsByteCodeProgramGetUniformID(prog, "$shader_globals", &id), 0u);
  EXPECT_EQ(id, 0x1000001u);
  EXPECT_EQ(KsByteCodeProgramGetUniformID(prog, "$vertexes", &id), 0u);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(KsByteCodeProgramGetUniformID(prog, "$verte", &id), 2u);
  KtByteCodeVariable *v = nullptr;
  ASSERT_EQ(KsByteCodeProgramGetUniformByID(prog, 0x1000002u, &v), 0u);
  char *name = nullptr;
  KtNat32 length = 0;
  ASSERT_EQ(KsByteCodeVariableGetName(v, &name, &length), 0u);
  EXPECT_STREQ(name, "$vertex");
  EXPECT_EQ(length, 7u);
  // The name handed out is a copy that belongs to the caller.
  KiDeallocate(name);
  EXPECT_EQ(v->owned, 0u);
  // There are two uniforms, so index 2 is the first one past the end. A bad id gives 0x20000012,
  // while an unknown name gives 2.
  EXPECT_EQ(KsByteCodeProgramGetUniformByID(prog, 2, &v), 0x20000012u);
  EXPECT_EQ(KsByteCodeProgramGetUniform(prog, "none", &v), 2u);
  // Renaming keeps a copy.
  ASSERT_EQ(KsByteCodeProgramGetUniformByID(prog, 1, &v), 0u);
  std::string renamed = "renamed";
  ASSERT_EQ(KsByteCodeVariableSetName(v, renamed.c_str()), 0u);
  // Changing the caller's string must not change the variable's name; the lookup below would fail
  // if only the pointer had been kept.
  renamed[0] = 'X';
  EXPECT_EQ(KsByteCodeProgramGetUniformID(prog, "renamed", &id), 0u);
  EXPECT_EQ(id, 1u);
}

// What a program loaded is released once: by a set of the variable, or with the
// program (the leak checker and the sanitizer see a release missed or made twice).
TEST_F(Container, OwnedDataIsReleasedOnce) {
  Program p = two_functions();
  p.uniforms = {{"ints", KI_TYPE_INT32_ARRAY, words_value({1, 2})},
                {"text", KI_TYPE_STRING, text_value("kept until set")},
                {"kept", KI_TYPE_FLOAT_ARRAY, words_value({})}};
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  KtByteCodeVariable *ints = nullptr, *text = nullptr;
  ASSERT_EQ(KsByteCodeProgramGetUniform(prog, "ints", &ints), 0u);
  ASSERT_EQ(KsByteCodeProgramGetUniform(prog, "text", &text), 0u);
  // An array on the stack: were the program ever to release it, the sanitizer would report it at
  // once.
  KtNat32 mine[3] = {4, 5, 6};
  _data value = ki::data_none();
  value.type = KI_TYPE_INT32_ARRAY;
  value.value.array = {3, mine};
  // This set releases the array that the load made and clears the owned flag. The flag is what
  // keeps the second set, and later the program's release, away from the caller's array.
  ASSERT_EQ(KsByteCodeVariableSetValue(ints, &value), 0u);
  EXPECT_EQ(ints->owned, 0u);
  ASSERT_EQ(KsByteCodeVariableSetValue(ints, &value), 0u) << "releases nothing: the array is the caller's";
  _data got = ki::data_none();
  ASSERT_EQ(KsByteCodeVariableGetValue(ints, &got), 0u);
  // The value is not copied deeply: the variable holds the caller's own element pointer, so that
  // array must outlive its use.
  EXPECT_EQ(got.value.array.elements, mine);
  // A value of another type is accepted, and the loaded text is released on the way.
  ASSERT_EQ(KsByteCodeVariableSetValue(text, &value), 0u);
  EXPECT_EQ(KsByteCodeVariableSetValue(nullptr, &value), 0x20000012u);
}

TEST_F(Container, AMissingImportNamesItselfAndFailsTheLoad) {
  Program p = two_functions();
  // The first import exists and the second does not, so the 1369 must name only the second. The
  // 1368 for the load as a whole comes after it and carries no strings.
  p.imports = {"hypot", "no such stub"};
  kitest::DiagnosticCapture diags;
  KtByteCodeProgram *prog = nullptr;
  EXPECT_EQ(KsByteCodeProgramCreate(p.build().data(), &prog), kRefused);
  ASSERT_EQ(diags.all().size(), 2u);
  EXPECT_EQ(diags.all()[0].number, 1369u);
  EXPECT_EQ(diags.all()[0].status, 0x40000000u);
  EXPECT_EQ(diags.all()[0].module, 154u);
  EXPECT_EQ(diags.all()[0].strings, std::vector<std::string>{"no such stub"});
  EXPECT_EQ(diags.all()[1].number, 1368u);
  EXPECT_TRUE(diags.all()[1].strings.empty());
  // Found, they bind to the registered stubs.
  p.imports = {"hypot", "strlen"};
  // The same description is built again, now with two imports that can be found. They are kept in
  // the order listed, so index 1 is strlen.
  prog = load(p);
  ASSERT_NE(prog, nullptr);
  ASSERT_EQ(prog->import_count, 2u);
  EXPECT_EQ(prog->imports[1], KsVirtualMachineFindStub("strlen"));
}

TEST_F(Container, AProgramIsReleasedWithEverythingItHolds) {
  Program p = two_functions();
  p.imports = {"strlen"};
  p.blocks = {Bytes{1, 2, 3}};
  p.uniforms = {{"ints", KI_TYPE_INT32_ARRAY, words_value({1, 2})}, {"text", KI_TYPE_STRING, text_value("t")}};
  // A switch with default 1 and the case 5, which also moves 1, so both ways lead to the ret in
  // record 1. Its case table is memory the program has to release as well.
  p.functions[1].code = Code().table({1, 5, 1}).op(kRet, 0);
  KtByteCodeProgram *prog = nullptr;
  // Created directly, because the test destroys the program itself and looks for leaks straight
  // afterwards.
  ASSERT_EQ(KsByteCodeProgramCreate(p.build().data(), &prog), 0u);
  EXPECT_EQ(KsByteCodeProgramDestroy(prog), 0u);
  EXPECT_EQ(KsByteCodeProgramDestroy(nullptr), 0x20000012u);
  EXPECT_FALSE(kitest::leaks_found()) << "the switch's case table went with it";
  void *block = KiAllocate(16);
  // A block from KiAllocate is released through this call, so nothing else frees it.
  EXPECT_EQ(KsByteCodeDestroy(block), 0u);
}

TEST_F(Container, ALoadThatRunsOutOfMemoryFailsCleanly) {
  Program p = two_functions();
  p.imports = {"strlen"};
  p.blocks = {Bytes{1, 2, 3}};
  p.uniforms = {{"ints", KI_TYPE_INT32_ARRAY, words_value({1, 2})}, {"text", KI_TYPE_STRING, text_value("t")}};
  p.functions[1].code = Code().table({1, 5, 1}).op(kRet, 0);
  const Bytes block = p.build();
  kitest::DiagnosticCapture diags;
  std::uint64_t failed = 0, lost_records = 0;
  // Repeats the load with a different allocation failing each time. The block is built beforehand,
  // so the failures fall within the create call and not in the test's own preparation.
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    KtByteCodeProgram *prog = nullptr;
    const KtStatus s = KsByteCodeProgramCreate(block.data(), &prog);
    // Tells whether this run really met a failure. A run without one has passed all the
    // allocations, and the load must then succeed.
    if (ki::fault::injected(ki::fault::Site::allocate)) {
      if (s == 0) {
        // A function whose records could not be made loads, and cannot run.
        ++lost_records;
        // Failing to allocate a function's records does not fail the load. Exactly which function
        // was hit depends on n, so either may be the one without records.
        const bool lost = !prog->functions[0].records || !prog->functions[1].records;
        EXPECT_TRUE(lost) << "allocation " << n;
        // Picks the function that lost its records: if function 0 still has them, it must be
        // function 1. Invoking it has to be refused, not crash on the null records.
        EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, prog->functions[0].records ? 1 : 0, nullptr, 0,
                                                      nullptr),
                  kRefused);
      } else {
        ++failed;
        EXPECT_EQ(s, kRefused) << "allocation " << n;
        // After a failed load there is no program, so nothing but the load itself could release
        // what it had already allocated. The leak check at the end covers this.
        EXPECT_EQ(prog, nullptr);
      }
    } else {
      EXPECT_EQ(s, 0u);
    }
    if (prog) KsByteCodeProgramDestroy(prog);
  });
  EXPECT_GT(failed, 10u);
  // One for each of the two functions. Every other failing allocation must refuse the whole load,
  // which the sum in the next check confirms.
  EXPECT_EQ(lost_records, 2u);
  EXPECT_EQ(runs, failed + lost_records);
  EXPECT_FALSE(kitest::leaks_found());
}

// Blocks that must not load: each fails with 1368 and 0x40000022.
TEST_F(Container, MalformedBlocksAreRefused) {
  // One way to spoil the two-function program. The flag says whether the load must also print the
  // opcode message, which only the unknown opcode does.
  struct Case {
    const char *what;
    std::function<void(Program &)> change;
    bool says_no_such_opcode = false;
  };
  // Moves count from the record that jumps. In a body of one record, jmp 1 lands on record 1, just
  // past the end; in a body of two, jmp_im 2 does the same. The program has two functions, so id 2
  // is the first one missing, and two_functions adds no blocks or uniforms, so index 0 is missing
  // already. Opcode 589 is 0x024D, written low byte first.
  const Case cases[] = {
      {"ncall of an import that is not there", [](Program &p) { p.functions[0].code = Code().op(kNcall, 1); }},
      {"ldstr of a missing block", [](Program &p) { p.functions[0].code = Code().op(kLdstr, 0).op(kRet, 1); }},
      {"lduniform of a missing uniform", [](Program &p) { p.functions[0].code = Code().op(kLduniform, 0); }},
      {"lduniform_v of a missing uniform", [](Program &p) { p.functions[0].code = Code().op(584, 3, 0); }},
      {"preplocall of a missing function", [](Program &p) { p.functions[0].code = Code().op(kPreplocall, 8, 2); }},
      {"ldntv past the native records", [](Program &p) { p.functions[0].code = Code().op(kLdntv, 512); }},
      {"jmp before the first record", [](Program &p) { p.functions[0].code = Code().op(kJmp, -1); }},
      {"jmp past the last record", [](Program &p) { p.functions[0].code = Code().op(kJmp, 1); }},
      {"jmp_im past the last record", [](Program &p) { p.functions[0].code = Code().op(kJmpIm, 2).op(kRet, 0); }},
      {"loop to nowhere", [](Program &p) { p.functions[0].code = Code().op(kLoop0, 5).op(kRet, 0); }},
      {"switch with a case to nowhere", [](Program &p) { p.functions[0].code = Code().table({1, 4, 9}).op(kRet, 0); }},
      {"switch with a default to nowhere", [](Program &p) { p.functions[0].code = Code().table({-1}).op(kRet, 0); }},
      {"switch without a default", [](Program &p) { p.functions[0].code = Code().table({}).op(kRet, 0); }},
      {"opcode 589", [](Program &p) { p.functions[0].code = Code().raw(Bytes{0x4D, 0x02}, 1); }, true},
      {"meta kind 1 carrying sqrt", [](Program &p) { p.functions[0].code = Code().meta_uniform(585, 0, 0); }},
      {"meta kind 2 carrying lduniform", [](Program &p) { p.functions[0].code = Code().meta_root(583); }},
      {"meta kind 2 with two records", [](Program &p) {
         // The builder counts the records itself; this overrides the count. The encoding fills
         // three records, so room for two is too little.
         Code c = Code().meta_root(585);
         c.records = 2;
         p.functions[0].code = c;
       }},
      {"more records than the body has", [](Program &p) { p.functions[0].code.records += 1; }},
      {"a record count that no body can hold", [](Program &p) { p.functions[0].code.records = 0x7FFFFFFF; }},
  };
  for (const Case &c : cases) {
    Program p = two_functions();
    c.change(p);
    kitest::DiagnosticCapture diags;
    KtByteCodeProgram *prog = nullptr;
    // Each capture is ended by GetCapturedStderr before the next case starts one, and so holds the
    // output of one load only.
    testing::internal::CaptureStderr();
    EXPECT_EQ(KsByteCodeProgramCreate(p.build().data(), &prog), kRefused) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(diags.has(1368)) << c.what;
    // Compares found with expected, so the message must be missing in all the other cases as well
    // as present in its own.
    EXPECT_EQ(said.find("No such opcode\n") != std::string::npos, c.says_no_such_opcode) << c.what << ": " << said;
    if (prog) KsByteCodeProgramDestroy(prog);
  }
}

// A block cut short anywhere, or whose offsets and counts reach past its end, is
// refused without a read outside it (the sanitizer watches the reads).
TEST_F(Container, ABlockIsReadOnlyInsideItsLength) {
  Program p = two_functions();
  p.imports = {"strlen"};
  p.blocks = {Bytes{1, 2, 3}};
  p.uniforms = {{"ints", KI_TYPE_INT32_ARRAY, words_value({1, 2})}, {"colour", KI_TYPE_COLOUR, reals_value({1, 2, 3})}};
  p.functions[1].code = Code().table({1, 5, 1}).op(kRet, 0);
  const Bytes whole = p.build();
  kitest::DiagnosticCapture diags;
  for (size_t n = 0; n < whole.size(); ++n) {
    // Exactly n bytes, the length word saying so (the first four always readable).
    Bytes cut(whole.begin(), whole.begin() + n);
    // The length word itself has to be readable before the block can be judged, so cuts at 0 to 3
    // bytes still get four bytes, with a length that says less.
    cut.resize(std::max<size_t>(n, 4));
    asmv::patch32(cut, 0, static_cast<KtNat32>(n));
    // A fresh copy made to size, so that a read past the end leaves the allocation and is noticed,
    // instead of landing in spare capacity.
    Bytes exact(cut.begin(), cut.end());
    KtByteCodeProgram *prog = nullptr;
    const KtStatus s = KsByteCodeProgramCreate(exact.data(), &prog);
    EXPECT_EQ(s, kRefused) << "cut at " << n;
    if (prog) KsByteCodeProgramDestroy(prog);
  }
  // Counts and offsets that point past the end.
  const auto &at = p.layout;
  struct Patch {
    const char *what;
    size_t offset;
    KtNat32 value;
  };
  // Each patch replaces one 32-bit word. Some values are picked to catch checks done in 32 bits:
  // 0xFFFFFFF0 plus a size of 32 wraps round to 16, and 0x20000000 times 8 wraps to 0, both of
  // which would look as if they fitted.
  const Patch patches[] = {
      {"program part's offset", 6, static_cast<KtNat32>(whole.size())},
      {"a section's size", at.directory + 1 + 5, static_cast<KtNat32>(whole.size())},
      {"a section's offset", at.directory + 1 + 1, 0xFFFFFFF0u},
      {"the data blocks' count", at.section[asmv::kData], 0x10000000u},
      {"a data block's size", at.section[asmv::kData] + 4, 0x1000u},
      {"the uniforms' count", at.section[asmv::kUniforms], 0x20000000u},
      {"a uniform name's length", at.section[asmv::kUniforms] + 4, 0x7FFFFFFFu},
      {"a function body's length", at.section[asmv::kCode] + 2 + 4, static_cast<KtNat32>(whole.size())},
      {"a function body's offset", at.section[asmv::kCode] + 2, static_cast<KtNat32>(whole.size() - 4)},
  };
  for (const Patch &patch : patches) {
    // Starts from the whole block each time, so a refusal is due to this one patch.
    Bytes b = whole;
    asmv::patch32(b, patch.offset, patch.value);
    KtByteCodeProgram *prog = nullptr;
    EXPECT_EQ(KsByteCodeProgramCreate(b.data(), &prog), kRefused) << patch.what;
    if (prog) KsByteCodeProgramDestroy(prog);
  }
  KtByteCodeProgram *prog = nullptr;
  EXPECT_EQ(KsByteCodeProgramCreate(nullptr, &prog), kRefused);
  // Without a place for the result the status is a different one from that of a null or malformed
  // block.
  EXPECT_EQ(KsByteCodeProgramCreate(whole.data(), nullptr), 0x20000012u);
  // The control case: unchanged, the block loads, so the refusals above come from the cuts and
  // patches.
  ASSERT_NE(load(whole), nullptr) << "and whole it loads";
}

}  // namespace
