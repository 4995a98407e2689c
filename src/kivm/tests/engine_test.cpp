// The engine: arguments and results, calls between functions and to stubs, the
// local heap, the shader globals, halt, the guards that stop a run, nested runs and
// threads.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ki_fault.hpp"
#include "kishader.h"
#include "vm_test.h"

namespace {

using namespace vmtest;

/* ---- stubs of the tests ---------------------------------------------------------------------- */

std::vector<_data> g_seen;             // the arguments of the last call of "record"
std::vector<KtNat8 *> g_heap_tops;     // "probe": the local heap's top at each call
// A test sets this before it invokes a program that imports either stub. SetUp does not reset it,
// so until then it still points to what an earlier test left.
KtByteCodeProgram *g_program = nullptr;  // what "nested" and "destroy" work on
// The two stubs put the inner status here and return 0 themselves. The run around them therefore
// goes on, and the test can read the inner outcome once everything has ended.
KtStatus g_nested_status = 0, g_destroy_status = 0;

KtStatus record(_data *args, KtNat32 count, _data *result) {
  // The records are copied, so the test can look at them after the run whatever the machine does
  // with its own argument records.
  g_seen.assign(args, args + count);
  // The null type says that there is no value, so the call leaves the caller's operand stack as it
  // was.
  result->type = KI_TYPE_NULL;
  return 0;
}
KtStatus probe(_data *, KtNat32, _data *result) {
  // The top is read through the context of the running thread, as a raw address. Tests compare it
  // with the top of another call, since the address itself differs from run to run.
  g_heap_tops.push_back(context()->heap_top);
  result->type = KI_TYPE_NULL;
  return 0;
}
// Runs function (int argument 0) of the program with the int argument 1; hands its
// value back.
KtStatus nested(_data *args, KtNat32, _data *result) {
  const KtNat32 function = args[0].value.nat32;
  _data arg = ki::data_int32(args[1].value.int32);
  // When the inner run is refused, r keeps what data_none gave it and is still handed back as an
  // int. The outer code thus finds one more slot on its stack whether the inner run succeeded or
  // not, and can pop it blindly, as "guarded" does.
  _data r = ki::data_none();
  g_nested_status = KsByteCodeProgramInvokeFunctionByID(g_program, function, &arg, 1, &r);
  result->type = KI_TYPE_INT32;
  result->value.int32 = r.value.int32;
  return 0;
}
KtStatus destroy(_data *, KtNat32, _data *result) {
  // Called from bytecode of the same program, so the attempt comes while that program is running.
  g_destroy_status = KsByteCodeProgramDestroy(g_program);
  result->type = KI_TYPE_NULL;
  return 0;
}
// The code fixes only the bits; the return type given to Program::add decides how they are read.
// With v = -4 an int32 function gives -4 and a nat32 function gives 0xFFFFFFFC.
Code constant_code(KtInt32 v) { return Code().op(kLdcI4, v).op(kRet, 1); }

// Forgets to say that it has no value: the machine's record still says none.
KtStatus silent(_data *, KtNat32, _data *) { return 0; }

// Registers the stubs by name, so that a test's program can list them in its imports and reach
// them by their index there: with imports = {"record", "silent"}, ncall 0 is record and ncall 1 is
// silent.
class Engine : public VmTest {
 protected:
  // The base is set up first, then the stubs, before the body of a test loads a program that
  // imports them. A failed ASSERT here makes the test framework skip that body.
  void SetUp() override {
    VmTest::SetUp();
    const std::pair<const char *, KtVMStub> stubs[] = {
        {"record", record}, {"probe", probe}, {"nested", nested}, {"destroy", destroy}, {"silent", silent}};
    for (auto [name, stub] : stubs) ASSERT_EQ(KsVirtualMachineRegisterStub(name, stub), 0u);
    g_seen.clear();
    g_heap_tops.clear();
  }
  // The arguments are taken by value, so whatever a run writes into their records is lost with the
  // copy; a test that wants to see such a write calls the API itself. The status is checked with
  // EXPECT, so after a wrong one the caller still gets r, which began as data_none.
  _data invoke(KtByteCodeProgram *p, const char *name, std::vector<_data> args = {}, KtStatus expect = 0) {
    _data r = ki::data_none();
    EXPECT_EQ(KsByteCodeProgramInvoke(p, name, args.data(), static_cast<KtNat32>(args.size()), &r), expect) << name;
    return r;
  }
};

TEST_F(Engine, ArgumentsAreLaidOutByTheirSize) {
  // (double a, int32 b, nat8 c, float d): a at the base, d at + 8, b at + 16, c at + 20.
  Program p;
  // ldargs pushes the address of an offset in the argument area and the ldi after it replaces that
  // address by the value there. Each function reads one argument, so a wrong offset shows up under
  // the name of the argument it hit.
  p.add("a", Code().op(kLdargs, 0).op(kLdiD).op(kRet, 1), KI_TYPE_DOUBLE);
  p.add("b", Code().op(kLdargs, 16).op(kLdiI4).op(kRet, 1), KI_TYPE_INT32);
  p.add("c", Code().op(kLdargs, 20).op(147).op(kRet, 1), KI_TYPE_INT32);
  // The float is read as 4 bytes but takes 8 in the area: it starts at 8 and the int32 after it at
  // 16. The order in the area is by size, not by position in the call, where the float comes last.
  p.add("d", Code().op(kLdargs, 8).op(kLdiR8).op(kRet, 1), KI_TYPE_FLOAT);
  p.add("first int", Code().op(kLdargs, 0).op(kLdiI4).op(kRet, 1), KI_TYPE_INT32);
  // An array's slot holds the address of its elements, so it takes one load for the address and a
  // second for element 0.
  p.add("array", Code().op(kLdargs, 0).op(kLdiPtr).op(kLdiI4).op(kRet, 1), KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  _data c = ki::data_none();
  c.type = KI_TYPE_NAT8;
  // 200 has the top bit of the byte set. It comes back as 200 because the load widens without a
  // sign; with one it would be -56.
  c.value.nat8 = 200;
  const std::vector<_data> args = {ki::data_double(2.5), ki::data_int32(-7), c, ki::data_float(0.25f)};
  EXPECT_EQ(invoke(prog, "a", args).value.dbl, 2.5);
  EXPECT_EQ(invoke(prog, "b", args).value.int32, -7);
  EXPECT_EQ(invoke(prog, "c", args).value.int32, 200);
  EXPECT_EQ(invoke(prog, "d", args).value.flt, 0.25f);
  // A point pointer, a KtData and codes above 50 are skipped; a function is refused.
  _data point = ki::data_none(), data = ki::data_none(), shader = ki::data_none();
  point.type = KI_TYPE_POINT_PTR;
  data.type = KI_TYPE_DATA;
  shader.type = KI_TYPE_SHADER;
  // The three arguments in front take no room in the area, so the int32 lies at offset 0, where
  // "first int" reads it.
  EXPECT_EQ(invoke(prog, "first int", {point, data, shader, ki::data_int32(41)}).value.int32, 41);
  _data r = ki::data_int32(99);
  // The int32 in front would be acceptable by itself. The function behind it is enough to refuse
  // the whole call before anything runs, which the untouched 99 in r shows.
  std::vector<_data> with_func = {ki::data_int32(1), ki::data_func(record)};
  EXPECT_EQ(KsByteCodeProgramInvoke(prog, "first int", with_func.data(), 2, &r), 0x40000100u);
  EXPECT_EQ(r.value.int32, 99) << "not run, nothing written";
  expect_idle();
  // An array hands its elements; null arguments with a count are refused.
  KtInt32 elements[2] = {31, 32};
  _data array = ki::data_none();
  array.type = KI_TYPE_INT32_ARRAY;
  array.value.array = {2, elements};
  EXPECT_EQ(invoke(prog, "array", {array}).value.int32, 31);
  EXPECT_EQ(KsByteCodeProgramInvoke(prog, "a", nullptr, 1, &r), 0x20000012u);
}

// The argument slot of a colour holds the address of the caller's own record. Each 232 stores a
// float there and moves the address on by 4, so three of them fill r, g and b. The record starts
// as 1, 1, 1 so that a component left out would show, and the values stored are exact in binary,
// so plain equality will do.
TEST_F(Engine, AColourIsWrittenInTheCallersRecord) {
  Code c;
  c.op(kLdargs, 0).op(kLdiPtr).real(232, 0.5).real(232, 0.25).real(232, 0.125).op(kRet, 0);
  KtByteCodeProgram *prog = load(single(c));
  ASSERT_NE(prog, nullptr);
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = {1, 1, 1};
  ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 0, &colour, 1, nullptr), 0u);
  EXPECT_EQ(colour.value.colour.r, 0.5f);
  EXPECT_EQ(colour.value.colour.g, 0.25f);
  EXPECT_EQ(colour.value.colour.b, 0.125f);
}

TEST_F(Engine, TheResultIsWrittenByTheReturnType) {
  Program p;
  p.add("int", constant_code(-4), KI_TYPE_INT32);
  p.add("nat", constant_code(-4), KI_TYPE_NAT32);
  p.add("boolean", constant_code(1), KI_TYPE_BOOLEAN);
  // A pointer goes in and comes back typed as a function. The address of a local variable is used
  // because its upper half may be non-zero, so a result cut to 32 bits could be noticed.
  p.add("function", Code().op(kLdargs, 0).op(kLdiPtr).op(kRet, 1), KI_TYPE_FUNC);
  p.add("nothing", Code().op(kRet, 0), KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(invoke(prog, "int").type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(invoke(prog, "nat").value.nat32, 0xFFFFFFFCu);
  // 55 differs from the 1 the function returns, so a written result could not be mistaken for the
  // untouched record. The call still succeeds: the run is fine, just its value is not passed on.
  _data r = ki::data_int32(55);
  ASSERT_EQ(KsByteCodeProgramInvoke(prog, "boolean", nullptr, 0, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_INT32}) << "a boolean result is not written";
  EXPECT_EQ(r.value.int32, 55);
  int marker = 0;
  r = invoke(prog, "function", {ki::data_ptr(&marker)});
  EXPECT_EQ(r.type, KtType{KI_TYPE_FUNC});
  EXPECT_EQ(reinterpret_cast<void *>(r.value.func), &marker) << "all 8 bytes";
  r = ki::data_int32(55);
  ASSERT_EQ(KsByteCodeProgramInvoke(prog, "nothing", nullptr, 0, &r), 0u);
  EXPECT_EQ(r.value.int32, 55) << "an empty stack gives no value";
  ASSERT_EQ(KsByteCodeProgramInvoke(prog, "int", nullptr, 0, nullptr), 0u) << "no result record";
}

// main pushes 7, calls f with 5; f hands back its argument + 1 (ret 1) or nothing
// (ret 0); main adds what is on top.
TEST_F(Engine, CalledFunctionsHandBackTheirTopOrNothing) {
  Program p;
  Code main1;
  // The operands of preplocall are the size of the argument area in bytes and the index of the
  // function, in the order of Program::add. The 7 waits on main's stack while "plus one" turns 5
  // into 6, and add_i makes 13 of the two.
  main1.op(kLdcI4, 7).op(kPreplocall, 16, 1).op(kPushargI4, 5).op(kLocall).op(kAddI).op(kRet, 1);
  p.add("main ret 1", main1, KI_TYPE_INT32);
  p.add("plus one", Code().op(kLdargs, 0).op(kLdiI4).op(243, 1).op(kRet, 1), KI_TYPE_INT32);
  Code main0;
  // The callee leaves 100 on its own stack, but ret 0 drops it, so main's 7 is on top again after
  // the call.
  main0.op(kLdcI4, 7).op(kPreplocall, 16, 3).op(kPushargI4, 5).op(kLocall).op(kRet, 1);
  p.add("main ret 0", main0, KI_TYPE_INT32);
  p.add("nothing back", Code().op(kLdcI4, 100).op(kRet, 0), KI_TYPE_INT32);
  Code by_stack;
  // The constant 1 is the index of "plus one", not an argument; the argument is the 20 pushed
  // afterwards, which gives 21.
  by_stack.op(kLdcI4, 1).op(kPreplocallS).op(kPushargI4, 20).op(kLocall).op(kRet, 1);
  p.add("by the stack", by_stack, KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(invoke(prog, "main ret 1").value.int32, 13);
  EXPECT_EQ(invoke(prog, "main ret 0").value.int32, 7) << "ret 0 pushes nothing on the caller's stack";
  EXPECT_EQ(invoke(prog, "by the stack").value.int32, 21) << "preplocall_s takes the function from T";
  expect_idle();
}

// probe runs three times: in main before the call, in the callee after its localloc, and in main
// after the return. The middle top is exactly 100 above the first, so the block is not rounded up,
// and the last equals the first although the callee never gives its block back itself.
TEST_F(Engine, ReturnsPutTheLocalHeapBack) {
  Program p;
  p.imports = {"probe"};
  Code main;
  main.op(kPrepNcall).op(kNcall, 0);
  main.op(kPreplocall, 8, 1).op(kLocall);
  main.op(kPrepNcall).op(kNcall, 0).op(kRet, 0);
  p.add("main", main);
  Code f;
  // The 4-byte stores at offsets 0 and 96 touch both ends of the block, as 96 + 4 = 100. The
  // second comes after the native call, so the block has to stay usable across it. 226 keeps the
  // address on the stack, hence the pops.
  f.op(kLocalloc, 100).op(kLdlocal, 0).op(226, 0x5A5A).op(kPop);
  f.op(kPrepNcall).op(kNcall, 0).op(kLdlocal, 96).op(226, 1).op(kPop).op(kRet, 0);
  p.add("localloc", f);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  invoke(prog, "main");
  ASSERT_EQ(g_heap_tops.size(), 3u);
  EXPECT_EQ(g_heap_tops[1], g_heap_tops[0] + 100) << "inside the call";
  EXPECT_EQ(g_heap_tops[2], g_heap_tops[0]) << "after its return";
  expect_idle();
}

TEST_F(Engine, HaltEndsTheWholeRunWithoutAValue) {
  Program p;
  Code main;
  main.op(kLdcI4, 1).op(kPreplocall, 16, 1).op(kLocall).op(kRet, 1);
  p.add("main", main, KI_TYPE_INT32);
  // The halt comes with a call open, 64 bytes of local heap taken and values on both stacks.
  // Neither ret is reached: the status is 0, r keeps its -1, and the machine must still end up
  // idle.
  p.add("stops", Code().op(kLocalloc, 64).op(kLdcI4, 2).op(kHalt).op(kRet, 1), KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  _data r = ki::data_int32(-1);
  EXPECT_EQ(KsByteCodeProgramInvoke(prog, "main", nullptr, 0, &r), 0u);
  EXPECT_EQ(r.value.int32, -1);
  expect_idle();
}

// The globals and the vertex reach the machine as uniforms with fixed ids that hold pointers. They
// are set before the first invoke, and both objects have to live until the last one, since the
// functions hand back addresses inside them or read through them.
TEST_F(Engine, TheShaderGlobalsAndTheVertex) {
  Program p;
  p.add("globals", Code().op(kLdshadglob, 52).op(kRet, 1), KI_TYPE_POINTER);
  p.add("Co", Code().op(kLdshadglob, 1).op(kRet, 1), KI_TYPE_POINTER);
  // ldshadglob pushes the address of a member, so the value takes one more load. "Co" leaves that
  // load out and gets the address itself.
  p.add("sample_type", Code().op(kLdshadglob, 49).op(kLdiI4).op(kRet, 1), KI_TYPE_INT32);
  p.add("at 336", Code().op(kLdshadglob, 50).op(kRet, 1), KI_TYPE_POINTER);
  p.add("vertex", Code().op(kLdvert).op(kRet, 1), KI_TYPE_POINTER);
  p.add("self", Code().op(587).op(kRet, 1), KI_TYPE_POINTER);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  KtShaderGlobals globals{};
  globals.sample_type = 5;
  int vertex = 0;
  KtByteCodeVariable *v = nullptr;
  ASSERT_EQ(KsByteCodeProgramGetUniformByID(prog, KI_BYTECODE_SHADER_GLOBALS_ID, &v), 0u);
  _data d = ki::data_ptr(&globals);
  ASSERT_EQ(KsByteCodeVariableSetValue(v, &d), 0u);
  ASSERT_EQ(KsByteCodeProgramGetUniformByID(prog, KI_BYTECODE_VERTEX_ID, &v), 0u);
  // d can be used again at once: the globals' variable goes on giving the first pointer, as the
  // invocations below check.
  d = ki::data_ptr(&vertex);
  ASSERT_EQ(KsByteCodeVariableSetValue(v, &d), 0u);
  EXPECT_EQ(invoke(prog, "globals").value.ptr, &globals) << "an index above 51 is the globals themselves";
  EXPECT_EQ(invoke(prog, "Co").value.ptr, &globals.Co);
  EXPECT_EQ(invoke(prog, "sample_type").value.int32, 5);
  EXPECT_EQ(invoke(prog, "at 336").value.ptr, &globals.unnamed_word);
  EXPECT_EQ(invoke(prog, "vertex").value.ptr, &vertex);
  EXPECT_EQ(invoke(prog, "self").value.ptr, prog);
}

TEST_F(Engine, NativeCallsTypeTheirArguments) {
  Program p;
  p.imports = {"record", "silent"};
  Code c;
  c.op(kLdcI4, 9);  // a marker
  c.op(kPrepNcall);
  // These take their value from the operand; those on the next two lines take theirs from the
  // stack. The type in the record follows from the opcode, so -1 pushed by 477 arrives as the byte
  // 0xFF with type 45, and 0xFFFF pushed by 481 as a nat16 with type 34.
  c.op(477, -1).op(478, -2).op(481, 0xFFFF).op(479, -3).op(482, 7).real(483, 0.5).real(kPushnargD, 0.25);
  c.op(kLdargs, 0).op(kLdiPtr).op(kPushnargSp).op(kLdargs, 0).op(kLdiPtr).op(494);
  // The value on the stack is an int32 and is cut to the size of the argument: 300 - 256 = 44 as a
  // byte, while -4 fits an int16 unchanged.
  c.op(kLdcI4, 300).op(488).op(kLdcI4, -4).op(486);
  c.op(kNcall, 0);  // record: nothing back
  c.op(kNcall, 1);  // silent: nothing back either
  c.op(kLdntv, 2).op(kRet, 1);
  p.add("main", c, KI_TYPE_POINTER);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  int marker = 0;
  _data r = invoke(prog, "main", {ki::data_ptr(&marker)});
  // This has to be an ASSERT, because the loop and the checks below index up to 10.
  ASSERT_EQ(g_seen.size(), 11u);
  const KtType types[] = {45, 33, 34, 1, 2, 3, 4, 11, 22, 45, 33};
  for (size_t k = 0; k < 11; ++k) EXPECT_EQ(g_seen[k].type, types[k]) << k;
  EXPECT_EQ(g_seen[0].value.nat8, 0xFFu);
  EXPECT_EQ(g_seen[1].value.int16, -2);
  EXPECT_EQ(g_seen[2].value.nat16, 0xFFFFu);
  EXPECT_EQ(g_seen[3].value.int32, -3);
  EXPECT_EQ(g_seen[5].value.flt, 0.5f);
  EXPECT_EQ(g_seen[6].value.dbl, 0.25);
  EXPECT_EQ(g_seen[7].value.ptr, &marker);
  EXPECT_EQ(reinterpret_cast<void *>(g_seen[8].value.func), &marker);
  EXPECT_EQ(g_seen[9].value.nat8, 44u) << "300 as a byte";
  EXPECT_EQ(g_seen[10].value.int16, -4);
  EXPECT_EQ(r.value.ptr, &context()->native[2]) << "ldntv: the record itself";
}

TEST_F(Engine, TheLibrarysHypotAndRewind) {
  Program p;
  p.imports = {"hypot", "rewind"};
  Code h;
  h.op(kPrepNcall).real(kPushnargD, 3).real(kPushnargD, 4).op(kNcall, 0).op(kRet, 1);
  p.add("hypot", h, KI_TYPE_DOUBLE);
  Code w;
  // 12 is pushed before the call. rewind returns void, so nothing may land on top of it and ret 1
  // hands the 12 back.
  w.op(kLdcI4, 12).op(kPrepNcall).op(kLdargs, 0).op(kLdiPtr).op(kPushnargSp).op(kNcall, 1).op(kRet, 1);
  p.add("rewind", w, KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(invoke(prog, "hypot").value.dbl, 5.0);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Moves the file position to 3, so that a position of 0 afterwards is the work of rewind.
  std::fputs("abc", f);
  EXPECT_EQ(invoke(prog, "rewind", {ki::data_ptr(f)}).value.int32, 12) << "rewind pushes nothing";
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

// A stub that runs bytecode: the run nests and the outer one goes on.
TEST_F(Engine, AStubMayRunBytecode) {
  Program p;
  p.imports = {"nested"};
  Code outer;
  outer.op(kLdcI4, 1000);
  outer.op(kPreplocall, 16, 2);  // a preparation waiting while the stub runs
  // The operands are the index of "inner" and its argument: the stub runs 41 + 1 and its 42 is
  // pushed as the value of the call. pushargs_i4 then moves it into the call of "twice" that was
  // prepared before the stub ran, which gives 84, and add_i adds the 1000 from the bottom. A
  // nested run that disturbed the outer stack or the waiting preparation would spoil the sum.
  outer.op(kPrepNcall).op(kPushnargI4, 1).op(kPushnargI4, 41).op(kNcall, 0);
  outer.op(kPushargSi4).op(kLocall).op(kAddI).op(kRet, 1);
  p.add("outer", outer, KI_TYPE_INT32);
  p.add("inner", Code().op(kLdargs, 0).op(kLdiI4).op(243, 1).op(kRet, 1), KI_TYPE_INT32);
  p.add("twice", Code().op(kLdargs, 0).op(kLdiI4).op(kDup).op(kAddI).op(kRet, 1), KI_TYPE_INT32);
  p.add("fails", Code().op(kLdcI4, 1).op(kLdcI4, 0).op(274).op(kRet, 1), KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  g_program = prog;
  EXPECT_EQ(invoke(prog, "outer").value.int32, 1000 + 84) << "(41 + 1) twice";
  EXPECT_EQ(g_nested_status, 0u);
  expect_idle();
  // A guard in the nested run stops that run only.
  Code guarded;
  // Function 3 divides by zero, so the nested run is refused. The outer one goes on, pops the
  // stub's int and returns the 5 below it.
  guarded.op(kLdcI4, 5).op(kPrepNcall).op(kPushnargI4, 3).op(kPushnargI4, 0).op(kNcall, 0).op(kPop).op(kRet, 1);
  // The copy keeps the indices of the four functions already there and puts "guarded" behind them
  // as function 4.
  Program q = p;
  q.add("guarded", guarded, KI_TYPE_INT32);
  KtByteCodeProgram *prog2 = load(q);
  ASSERT_NE(prog2, nullptr);
  g_program = prog2;
  EXPECT_EQ(invoke(prog2, "guarded").value.int32, 5);
  EXPECT_EQ(g_nested_status, kRefused);
  expect_idle();
}

TEST_F(Engine, ARunningProgramCannotBeDestroyed) {
  Program p;
  p.imports = {"destroy"};
  // After the refused destroy the same run still has to push and return 3, so the program must be
  // left whole.
  p.add("main", Code().op(kPrepNcall).op(kNcall, 0).op(kLdcI4, 3).op(kRet, 1), KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  g_program = prog;
  EXPECT_EQ(invoke(prog, "main").value.int32, 3);
  EXPECT_EQ(g_destroy_status, kRefused);
}

// Each guard stops its run with 0x40000022 and leaves the machine idle.
TEST_F(Engine, GuardsStopTheRun) {
  // Holds a function that fills a Program rather than a Code, since some of the cases need a
  // second function. Function 0 is the one that is run.
  struct Guard {
    const char *what;
    std::function<void(Program &)> make;
  };
  // The inner lambda captures the Code by value, because it is called long after the argument of
  // main_only is gone.
  auto main_only = [](Code c) { return [c](Program &p) { p.add("main", c, KI_TYPE_INT32); }; };
  // The argument of Code is the depth of its operand stack: two slots, so the third push is the
  // one that stops.
  Code deep(2);
  deep.op(kLdcI4, 1).op(kLdcI4, 2).op(kLdcI4, 3).op(kRet, 1);
  Code natives;
  // The counter makes the push at record 2 run 513 times: 102 takes one off the counter and jumps
  // out to the ret at 0, otherwise the jmp goes back to the push. A run that let all of them pass
  // would reach ret 0 and end with status 0.
  natives.op(kPrepNcall).op(93, 513);                       // counter 0 = 513
  natives.op(kPushnargI4, 1).op(102, 2).op(kJmp, -2).op(kRet, 0);
  const Guard guards[] = {
      {"past the operand stack's depth", main_only(deep)},
      {"below the operand stack", main_only(Code().op(kLdcI4, 1).op(kAddI).op(kRet, 1))},
      {"ret 1 of an empty stack in a called function",
       [](Program &p) {
         p.add("main", Code().op(kPreplocall, 8, 1).op(kLocall).op(kRet, 1), KI_TYPE_INT32);
         p.add("empty", Code().op(kRet, 1));
       }},
      {"the machine stack", main_only(Code().op(kPreplocall, 0x7FFFFFF0, 0).op(kRet, 0))},
      {"endless recursion",
       [](Program &p) { p.add("main", Code().op(kPreplocall, 64, 0).op(kLocall).op(kRet, 0), KI_TYPE_INT32); }},
      {"the local heap", main_only(Code().op(kLocalloc, 0x200000).op(kRet, 0))},
      {"a negative local block", main_only(Code().op(kLocalloc, -8).op(kRet, 0))},
      {"513 native arguments", main_only(natives)},
      {"div_i by zero", main_only(Code().op(kLdcI4, 1).op(kLdcI4, 0).op(274).op(kRet, 1))},
      {"INT_MIN by -1", main_only(Code().op(kLdcI4, INT32_MIN).op(kLdcI4, -1).op(274).op(kRet, 1))},
      {"div_u by zero", main_only(Code().op(kLdcI4, 1).op(kLdcI4, 0).op(276).op(kRet, 1))},
      {"rem_i by zero", main_only(Code().op(kLdcI4, 1).op(kLdcI4, 0).op(291).op(kRet, 1))},
      {"rem_u by zero", main_only(Code().op(kLdcI4, 1).op(kLdcI4, 0).op(292).op(kRet, 1))},
      {"rand by zero", main_only(Code().op(kLdcI4, 0).op(392).op(kRet, 1))},
      {"a call with nothing prepared", main_only(Code().op(kLocall).op(kRet, 0))},
      {"an argument with nothing prepared", main_only(Code().op(kPushargI4, 1).op(kRet, 0))},
      {"preplocall_s of a function out of range",
       main_only(Code().op(kLdcI4, 9).op(kPreplocallS).op(kLocall).op(kRet, 0))},
      {"a call of a function without code",
       [](Program &p) {
         p.add("main", Code().op(kPreplocall, 8, 1).op(kLocall).op(kRet, 0), KI_TYPE_INT32);
         p.add("declared", Code());
         // The program still loads, as the ASSERT below demands; it is the call that stops the
         // run.
         p.functions.back().defined = false;
       }},
      {"arguments past the prepared area",
       [](Program &p) {
         p.add("main", Code().op(kPreplocall, 4, 1).real(461, 1.0).op(kLocall).op(kRet, 0), KI_TYPE_INT32);
         p.add("f", Code().op(kRet, 0));
       }},
      {"an earlier preparation is dropped by a new one",
       [](Program &p) {
         // The first preparation names a function that exists. Had it survived the failed
         // preplocall_s, locall would run f and the status would be 0.
         p.add("main", Code().op(kPreplocall, 8, 1).op(kLdcI4, 9).op(kPreplocallS).op(kLocall).op(kRet, 0),
               KI_TYPE_INT32);
         p.add("f", Code().op(kRet, 0));
       }},
      {"running past the last record", main_only(Code().op(kLdcI4, 1))},
  };
  for (const Guard &g : guards) {
    Program p;
    g.make(p);
    KtByteCodeProgram *prog = load(p);
    ASSERT_NE(prog, nullptr) << g.what;
    _data r = ki::data_int32(-1);
    // r starts as -1 and has to keep it: a stopped run writes no value.
    EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 0, nullptr, 0, &r), kRefused) << g.what;
    EXPECT_EQ(r.value.int32, -1) << g.what;
    expect_idle(g.what);
  }
}

/* ---- the render's interrupt ------------------------------------------------------------------ */

// The current image driver's interrupt check, as a fake driver module gives it: it
// counts its calls and says yes from call `g_yes_from` on.
int g_checks = 0, g_yes_from = 0;
// The count goes up first, whatever the answer. With g_yes_from = 2 the first call says 0 and
// later ones 1; with 0 the second test fails, so the answer stays no.
KtStatus check_interrupt() { return ++g_checks >= g_yes_from && g_yes_from > 0 ? 1 : 0; }

class Interrupt : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    kitest::FakeModule &driver = kitest::make_fake(26, "kidriver");
    driver.callbacks[0x1A001Au] = ki::as_func(check_interrupt);
    KiInstallModule(driver.entry());
    KiSystemStart();
    // Done last, so that calls made while the system starts are not counted.
    g_checks = g_yes_from = 0;
  }
  // A loop whose counter gives `jumps` taken jumps in all (its jump back and the last
  // test's jump out), then 7.
  static Code loop(KtInt32 jumps) { return Code().op(93, jumps).op(kLoop0, 2).op(kJmp, -1).op(kLdcI4, 7).op(kRet, 1); }
};

// The check is asked once every vm::kPollJumps taken jumps, so a loop that is not
// interrupted runs to its end at nearly full speed, and a yes ends the run with 0x40
// at the next of those, the machine put back and the status word told.
TEST_F(Interrupt, ALoopAsksTheDriverEverySoManyJumps) {
  Program p;
  for (KtInt32 jumps : {vm::kPollJumps - 1, vm::kPollJumps, 3 * vm::kPollJumps + 5})
    p.add("loop" + std::to_string(jumps), loop(jumps), KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  // One jump short of the interval asks nothing, the interval itself asks once, three intervals
  // and 5 ask three times. The count starts anew with each run: carried over, the third run would
  // begin at kPollJumps - 1 and ask four times.
  const int asked[] = {0, 1, 3};
  for (KtNat32 f = 0; f < 3; ++f) {
    g_checks = 0;
    _data r = ki::data_none();
    EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, f, nullptr, 0, &r), 0u) << f;
    EXPECT_EQ(r.value.int32, 7) << f;
    EXPECT_EQ(g_checks, asked[f]) << f;
    expect_idle();
  }
  EXPECT_EQ(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0u);

  g_checks = 0;
  // The first question, after kPollJumps jumps, is answered no and the second yes, so the run ends
  // two thirds through the loop and never asks a third time.
  g_yes_from = 2;
  _data r = ki::data_int32(-1);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 2, nullptr, 0, &r), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(r.value.int32, -1) << "no value";
  EXPECT_EQ(g_checks, 2);
  EXPECT_NE(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0u);
  expect_idle();
}

// A jump to itself, directly or by its record's index, and a jump back inside a called
// function all end; so does a run a stub nests, and the run around it.
TEST_F(Interrupt, EndlessProgramsEndAtTheInterrupt) {
  Program p;
  p.imports = {"nested"};
  p.add("to itself", Code().op(kJmp, 0).op(kRet, 0), KI_TYPE_INT32);
  // jmp_im takes the index of a record and not a distance: 1 is the jump's own index, after the
  // ldc at 0.
  p.add("to its index", Code().op(kLdcI4, 1).op(kJmpIm, 1).op(kRet, 1), KI_TYPE_INT32);
  p.add("in a call", Code().op(kPreplocall, 16, 0).op(kLocall).op(kRet, 1), KI_TYPE_INT32);
  Code outer;
  // The nested run of function 0 uses up the first question. The stub returns 0 all the same, so
  // the outer run reaches its own endless jump and ends at the second.
  outer.op(kPrepNcall).op(kPushnargI4, 0).op(kPushnargI4, 0).op(kNcall, 0).op(kJmp, 0).op(kRet, 1);
  p.add("around a nested run", outer, KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  g_program = prog;
  for (KtNat32 f = 0; f < 4; ++f) {
    g_checks = 0;
    g_yes_from = 1;
    g_nested_status = 0;
    _data r = ki::data_int32(-1);
    EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, f, nullptr, 0, &r), KI_STATUS_INTERRUPTED) << f;
    EXPECT_EQ(r.value.int32, -1) << f;
    expect_idle();
  }
  EXPECT_EQ(g_nested_status, KI_STATUS_INTERRUPTED) << "the nested run stopped first";
  EXPECT_EQ(g_checks, 2) << "then the run around it";
}

TEST_F(Engine, AFrameThatCannotBeMadeStopsTheRun) {
  Program p;
  p.add("main", Code().op(kPreplocall, 8, 1).op(kLocall).op(kLdcI4, 4).op(kRet, 1), KI_TYPE_INT32);
  p.add("f", Code().op(kRet, 0));
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  // Returned frames wait in this free list. It is emptied before each run, so that the call has to
  // allocate its frame and the allocation can be made to fail.
  KiFreeListPurge(context()->frames);
  std::uint64_t stopped = 0;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    _data r = ki::data_int32(-1);
    const KtStatus s = KsByteCodeProgramInvokeFunctionByID(prog, 0, nullptr, 0, &r);
    // A pass in which the failure struck must report it and leave r alone; a pass it did not reach
    // must run to its end and give 4.
    if (ki::fault::injected(ki::fault::Site::allocate)) {
      ++stopped;
      EXPECT_EQ(s, 0x20000006u) << "allocation " << n;
      EXPECT_EQ(r.value.int32, -1);
    } else {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(r.value.int32, 4);
    }
    expect_idle();
    KiFreeListPurge(context()->frames);
  });
  // Without this the test would pass even if no allocation had ever failed.
  EXPECT_GE(stopped, 1u);
}

// Two threads run the same program at once, each on its own copy of the context, and
// get what one thread gets.
TEST_F(Engine, TwoThreadsRunAtOnce) {
  Program p;
  p.imports = {"hypot"};
  // The counter runs down from the argument, so k is added from n to 1. The expected sum below
  // adds in the same order, because floating-point addition in another order can round differently
  // and the results are compared exactly.
  Code sum;  // the sum over k of hypot(k, 1), k from 1 to the argument
  sum.op(kLdcI4, 0).op(427);                                    // 0, 1: 0.0
  sum.op(kLdargs, 0).op(kLdiI4).op(90).op(kPop);                 // 2-5: counter 0 = n
  sum.op(96).op(427).op(kPrepNcall).op(kPushnargSd);             // 6-9: k as a double
  sum.real(kPushnargD, 1).op(kNcall, 0).op(250);                 // 10-12: + hypot(k, 1)
  sum.op(kLoop0, 2).op(kJmp, -8);                                // 13, 14
  sum.op(kRet, 1);                                               // 15
  p.add("sum", sum, KI_TYPE_DOUBLE);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  _data n = ki::data_int32(2000);
  _data alone = ki::data_none();
  ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 0, &n, 1, &alone), 0u);
  double expected = 0;
  for (int k = 2000; k >= 1; --k) expected += std::hypot(static_cast<double>(k), 1.0);
  EXPECT_EQ(alone.value.dbl, expected);

  // Carries what a thread needs and what it found. copied starts as 1, so a thread that never got
  // as far as the copy does not look like a success.
  struct Worker {
    KtByteCodeProgram *prog;
    std::atomic<int> *ready;
    double results[50];
    KtStatus copied;
  };
  std::atomic<int> ready{0};
  Worker workers[2] = {{prog, &ready, {}, 1}, {prog, &ready, {}, 1}};
  KtThread threads[2];
  for (Worker &w : workers) {
    threads[&w - workers] = KiThreadCreate(
        [](void *a) {
          auto *w = static_cast<Worker *>(a);
          // Comes before the first invoke, so that the thread has a context of its own to run on;
          // KiContextDestroy gives it up after the last.
          w->copied = KiContextCopy();
          w->ready->fetch_add(1);
          // Waits until both threads have their context, so that the two series of runs really
          // overlap.
          while (w->ready->load() < 2) {
          }
          for (double &r : w->results) {
            _data arg = ki::data_int32(2000), out = ki::data_none();
            KsByteCodeProgramInvokeFunctionByID(w->prog, 0, &arg, 1, &out);
            r = out.value.dbl;
          }
          KiContextDestroy();
        },
        &w, nullptr);
    ASSERT_NE(threads[&w - workers], nullptr);
  }
  // The workers and the ready counter live on this stack, so both threads have to end before the
  // results are read and the test returns.
  for (KtThread t : threads) KiThreadJoin(t, nullptr);
  for (const Worker &w : workers) {
    EXPECT_EQ(w.copied, 0u);
    for (double r : w.results) EXPECT_EQ(r, expected);
  }
  expect_idle();
}

}  // namespace
