// Entry points: native methods by entry code, the accessor slots, external methods
// per code kind, the shade method's execution (natively and as bytecode), and the
// real-time program text with its one-time decoding.

#include <cstring>

#include "db_interp.h"
#include "db_test.h"
#include "ki_string.h"

namespace {

// One noted interpreter call. Only the raw pointer of each argument is kept, not its type tag, and
// no_result records whether the caller passed a null result.
struct InterpCall {
  void *code;
  KtNat32 kind;
  std::vector<void *> args;
  bool no_result;
};
// A global, because the interpreter is a plain function with no place for test state. It outlives
// a test, so a test that counts entries clears it first.
std::vector<InterpCall> g_interp_calls;

// The plug-in module's interpreter as the bytecode executors see it.
KtStatus record_interp(void *code, KtNat32 kind, _data *arguments, _data *result) {
  InterpCall c{code, kind, {}, result == nullptr};
  // Reads four arguments whatever the executor, so a caller must hand over an array of at least
  // four, even where the last one is null.
  for (int i = 0; i < 4; ++i) c.args.push_back(arguments[i].value.ptr);
  g_interp_calls.push_back(c);
  return 0;
}

using dbtest::DbTest;
using dbtest::FakeShader;
using dbtest::V700;

// Native methods that note their calls.
struct MethodCall {
  KtShaderProto *prototype;
  void *context;
  void *data;
};
std::vector<MethodCall> g_method_calls;
// Returns 5 rather than 0 so that a test can tell whether the caller passes the method's own
// status on.
KtStatus noted_method(KtShaderProto *p, void *context, void *data) {
  g_method_calls.push_back({p, context, data});
  return 5;
}
// Leaves no trace in g_method_calls. It serves as a second address distinct from noted_method, and
// an unchanged call count shows that this one ran instead.
KtStatus other_method(KtShaderProto *, void *, void *) { return 0; }

// Starts a definition and answers the prototype under definition.
KtShaderProto *begin(KtNat32 cls, const char *name) {
  EXPECT_EQ(KiShaderPrototypeCreate(cls, dbtest::names({{name, V700}}), nullptr, nullptr, nullptr), 0u);
  return KsShaderGetCurrentProto();
}

// Reads an entry back through a null shader, which stands for the prototype under definition, so
// it works only between begin and the commit. The type tag is checked because the value is then
// read as a function.
KtFunc entry(KtNat32 code) {
  _data out = ki::data_none();
  EXPECT_EQ(KiShaderGetEntry(nullptr, code, &out), 0u) << code;
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_FUNC)) << code;
  return out.value.func;
}

TEST_F(DbTest, NativeEntriesFillTheMethodSlots) {
  KtShaderProto *p = begin(KI_SHADER_CLASS_COLOUR, "methods");
  ASSERT_NE(p, nullptr);
  const _data f = ki::data_func(other_method);
  // Pairs an entry code with its slot as a pointer to member, so that one loop can both read the
  // named slot and build the expected table.
  struct Row {
    KtNat32 code;
    KtFunc KtShaderMethods::*slot;
  };
  const Row rows[] = {
      {4, &KtShaderMethods::uniforms},      {5, &KtShaderMethods::load},         {6, &KtShaderMethods::unload},
      {11, &KtShaderMethods::prerender},    {13, &KtShaderMethods::postrender},  {14, &KtShaderMethods::inverse},
      {15, &KtShaderMethods::autosetup},    {18, &KtShaderMethods::bounds},      {19, &KtShaderMethods::prescatter},
      {20, &KtShaderMethods::scatter},      {21, &KtShaderMethods::postscatter}, {22, &KtShaderMethods::on_set_arg},
      {23, &KtShaderMethods::scatter_integral},
  };
  for (const Row &r : rows) {
    // Taken afresh on each pass, since earlier rows have already filled their slots. For code 5
    // the expected table is this copy with load replaced, and the byte comparison then fails if
    // the set also touched a neighbour.
    const KtShaderMethods before = p->methods;
    EXPECT_EQ(KiShaderSetEntry(r.code, &f), 0u) << r.code;
    EXPECT_EQ(p->methods.*r.slot, f.value.func) << r.code;
    EXPECT_EQ(entry(r.code), f.value.func) << r.code;
    // Nothing else moved.
    KtShaderMethods expect = before;
    expect.*r.slot = f.value.func;
    EXPECT_EQ(std::memcmp(&expect, &p->methods, sizeof expect), 0) << r.code;
  }
  const KtShaderMethods before = p->methods;
  EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_VERSION, &f), 0u);
  EXPECT_EQ(std::memcmp(&before, &p->methods, sizeof before), 0) << "the version entry changes nothing";

  kitest::DiagnosticCapture diags;
  // Codes that have no readable entry here. Each fails with 0x12 and leaves two reports: 100, and
  // 228 with the code as its first argument. Clearing the capture on each pass is what lets the
  // count of exactly one hold per code.
  for (KtNat32 code : {7u, 8u, 9u, 10u, 12u, 17u, 24u, 145u, 151u, 153u}) {
    diags.clear();
    _data out = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(nullptr, code, &out), 0x12u) << code;
    auto d = diags.numbered(228);
    ASSERT_EQ(d.size(), 1u) << code;
    EXPECT_EQ(d[0].args[0].value.int32, static_cast<KtInt32>(code));
    EXPECT_TRUE(diags.has(100)) << "the accessor table refused it first";
  }
  // Ends the definition. The set of code 5 that succeeded in the loop now fails, because the call
  // has no prototype argument and nothing is current.
  KiShaderPrototypeCommit(0);
  diags.clear();
  EXPECT_EQ(KiShaderSetEntry(5, &f), 0x12u);
  EXPECT_TRUE(diags.has(227)) << "nothing under definition";
  _data out = ki::data_none();
  EXPECT_EQ(KiShaderGetEntry(nullptr, 5, &out), 0x12u);
  // By shader instead.
  FakeShader shader{p, nullptr};
  // A shader names its prototype itself, so the get needs no current definition. Slot 5 still
  // holds the function stored in the loop, which shows that the commit left it in place.
  EXPECT_EQ(KiShaderGetEntry(&shader, 5, &out), 0u);
  EXPECT_EQ(out.value.func, f.value.func);
}

// Filling an empty full or preview method is silent, while replacing one raises diagnostic 100.
// The replacement still returns 0 and takes effect, so the diagnostic is the one sign the caller
// gets.
TEST_F(DbTest, TheShadeEntriesAlsoSetTheExecutePair) {
  KtShaderProto *p = begin(KI_SHADER_CLASS_COLOUR, "shade");
  kitest::DiagnosticCapture diags;
  const _data a = ki::data_func(noted_method), b = ki::data_func(other_method);
  EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &a), 0u);
  EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &a), 0u);
  EXPECT_FALSE(diags.has(100));
  EXPECT_EQ(p->execute.full, a.value.func);
  EXPECT_EQ(p->execute.preview, a.value.func);
  EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &b), 0u);
  EXPECT_EQ(diags.numbered(100).size(), 1u) << "a second full method is reported";
  EXPECT_EQ(p->execute.full, b.value.func) << "and still set";
  EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &b), 0u);
  // The capture is not cleared between the two replacements, so the count is cumulative: one for
  // full plus one for preview.
  EXPECT_EQ(diags.numbered(100).size(), 2u);
  KiShaderPrototypeCommit(0);

  // The generic filter may replace its full method.
  diags.clear();
  begin(KI_SHADER_CLASS_FILTER, "generic filter");
  // The same pair of sets that raised diagnostic 100 on the colour shader above must stay silent
  // on this prototype.
  KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &a);
  KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &b);
  EXPECT_FALSE(diags.has(100));
  KiShaderPrototypeCommit(0);
}

TEST_F(DbTest, AdaptorEntriesGoToTheirVersion) {
  KtShaderProto *p = begin(KI_SHADER_CLASS_COLOUR, "adapted");
  // An adaptor entry is a pair: the function, then the version word it belongs to. A get uses the
  // same layout, with the second element as input that selects the version and the first as
  // output.
  _data pair[2] = {ki::data_func(other_method), ki::data_nat32(V700)};
  EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_ADAPTOR, pair), 0u);
  EXPECT_EQ(p->current->adaptor, ki::as_func(other_method));
  _data out[2] = {ki::data_none(), ki::data_nat32(V700)};
  EXPECT_EQ(KiShaderGetEntry(nullptr, KI_SHADER_ENTRY_ADAPTOR, out), 0u);
  EXPECT_EQ(out[0].value.func, ki::as_func(other_method));
  // The version word has to match exactly; there is no fallback to a near one. The status
  // 0x20000012 also sets this case apart from the plain 0x12 of a malformed argument.
  pair[1] = ki::data_nat32(0x07010000);
  EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_ADAPTOR, pair), 0x20000012u) << "no version of exactly that word";
  kitest::DiagnosticCapture diags;
  // The same number as the version that worked, but tagged as a signed integer. The tag is checked
  // as well as the value, so the pair is refused with a diagnostic.
  pair[1] = ki::data_int32(V700);
  EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_ADAPTOR, pair), 0x12u);
  EXPECT_TRUE(diags.has(100));
  // The bytecode adaptor, per version too; only code kind 1 has one.
  int handle = 0;
  _data ext[2] = {ki::data_ptr(&handle), ki::data_nat32(V700)};
  // Addresses the prototype directly instead of the current definition. The pair keeps its layout,
  // but holds an opaque pointer in place of a function.
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KS_BYTECODE, ext), 0u);
  EXPECT_EQ(p->current->external_adaptor, &handle);
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_CG_SHADER, ext), 0x12u);
  KiShaderPrototypeCommit(0);
}

TEST_F(DbTest, AccessorSlotsByEntryCode) {
  // Made outside any definition, so there is nothing to commit and the test must destroy it
  // itself.
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  _data out = ki::data_none();
  // Covers 53 codes less the two holes at 145 and 151, which leaves 51 slots, numbered 0 to 50.
  // Each hole shifts the codes after it down by one: 144 is slot 44, 146 is slot 45 and 152 is
  // slot 50.
  for (KtNat32 code = 100; code <= 152; ++code) {
    if (code == 145 || code == 151) continue;
    EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, code, KI_SHADER_CODE_NATIVE, &out), 0u) << code;
    EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_FUNC));
    EXPECT_EQ(out.value.func, nullptr) << "empty at creation";
  }
  const _data f = ki::data_func(other_method);
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, 146, KI_SHADER_CODE_NATIVE, &f), 0u);
  EXPECT_EQ(p->access[45], f.value.func) << "146 is slot 45";
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, 152, KI_SHADER_CODE_NATIVE, &f), 0u);
  EXPECT_EQ(p->access[50], f.value.func);
  EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, 152, KI_SHADER_CODE_NATIVE, &out), 0u);
  EXPECT_EQ(out.value.func, f.value.func);
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, 144, KI_SHADER_CODE_NATIVE, &f), 0u);
  EXPECT_EQ(p->access[44], f.value.func);
  kitest::DiagnosticCapture diags;
  // Called directly, the accessor helper answers a hole with 0x40000022 for either value of its
  // first argument. KiShaderGetEntry turned the same two codes into 0x12 in the earlier test.
  EXPECT_EQ(ks_db_access_entry(false, p, 145, &out), 0x40000022u);
  EXPECT_EQ(ks_db_access_entry(true, p, 151, &out), 0x40000022u);
  EXPECT_EQ(diags.numbered(100).size(), 2u);
  EXPECT_EQ(diags.numbered(100)[0].strings, std::vector<std::string>{"kishaddb/db_cache"});
  KiShaderPrototypeDestroyInstance(p);
}

TEST_F(DbTest, EntryCodeCallsCheckTheirArguments) {
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  kitest::DiagnosticCapture diags;
  _data v = ki::data_func(other_method);
  struct Row {
    KtStatus status;
    KtNat32 diagnostic;
  };
  // The calls run while this table is being initialised, in the order written, so the capture
  // above has to exist already. The loop afterwards only compares what they returned and reported.
  const Row rows[] = {
      {KiShaderPrototypeSetEntryCode(nullptr, 5, 0, &v), 1326},
      {KiShaderPrototypeSetEntryCode(p, 5, 0, nullptr), 1327},
      {KiShaderPrototypeGetEntryCode(nullptr, 5, 0, &v), 1329},
      {KiShaderPrototypeGetEntryCode(p, 5, 0, nullptr), 1330},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.status, 0x12u) << r.diagnostic;
    EXPECT_TRUE(diags.has(r.diagnostic)) << r.diagnostic;
  }
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, 5, 4, &v), 0x12u) << "no code kind 4";
  KiShaderPrototypeDestroyInstance(p);
}

TEST_F(DbTest, ExternalEntriesPerCodeKind) {
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  // Starts as a function value so that the checks below prove the get overwrote both the tag and
  // the pointer.
  _data out = ki::data_func(other_method);
  EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_CG_SHADER, &out), 0u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_POINTER));
  EXPECT_EQ(out.value.ptr, nullptr) << "no external methods yet";
  EXPECT_EQ(p->external_methods, nullptr) << "a get makes nothing";
  int text = 0, lib = 0;
  _data v = ki::data_ptr(&text);
  // The first set for a code kind creates that kind's record. The get for the other kind that
  // follows still finds none and answers a null pointer with success.
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_LOAD, KI_SHADER_CODE_CG_SHADER, &v), 0u);
  EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_OPENGL2_SHADER, &out), 0u);
  EXPECT_EQ(out.value.ptr, nullptr) << "another code kind has no record";
  v = ki::data_ptr(&lib);
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_BOUNDS, KI_SHADER_CODE_CG_SHADER, &v), 0u);
  FakeShader shader{p, nullptr};
  KtShaderExternalMethods *rec = KsShaderGetExternalMethods(&shader, KI_SHADER_CODE_CG_SHADER);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->header.kind, 0x1000u);
  EXPECT_EQ(rec->header.id, static_cast<KtNat32>(KI_SHADER_CODE_CG_SHADER));
  // Slot order 9, 7, 5, 11, 13, 19, 23, 20, 21, 14, 15, 10, 12, 2, 3, 8, 4, 6, 18, 22, 17.
  EXPECT_EQ(rec->slots[2], &text);
  EXPECT_EQ(rec->slots[18], &lib);
  // A slot number is the position in the order listed above, counted from 0. Entry 5 is third and
  // so slot 2, entry 17 is last and so slot 20, and entry 16 is not listed and gives -1.
  EXPECT_EQ(ks_db_external_slot(17), 20);
  EXPECT_EQ(ks_db_external_slot(16), -1);
  EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_LOAD, KI_SHADER_CODE_CG_SHADER, &out), 0u);
  EXPECT_EQ(out.value.ptr, &text);
  EXPECT_EQ(KsShaderGetExternalMethods(&shader, KI_SHADER_CODE_KS_BYTECODE), nullptr);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, 30, KI_SHADER_CODE_CG_SHADER, &v), 0x12u);
  ASSERT_TRUE(diags.has(1328));
  EXPECT_EQ(diags.numbered(1328)[0].args[0].value.int32, 30);
  // The version entry is accepted although it has no place in the slot order, unlike code 30,
  // which is refused with the code in the diagnostic.
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_VERSION, KI_SHADER_CODE_CG_SHADER, &v), 0u);
  rec->slots[2] = rec->slots[18] = nullptr;  // the test's handles are no texts to free
  KiShaderPrototypeDestroyInstance(p);
}

// The tests' programs are plain integers, so this destroyer counts its calls in the program
// itself. A value of 1 afterwards means destroyed exactly once.
KtStatus destroy_program(void *program) {
  *static_cast<int *>(program) += 1;
  return 0;
}
TEST(ShaderDatabaseEntries, BytecodeMethodsRunThroughTheInterpreter) {
  dbtest::Kernel k;
  kitest::FakeModule &vm = kitest::make_fake(154, "kivm");
  vm.has_callback = true;
  vm.callbacks[0x9A0002] = ki::as_func(destroy_program);
  KiInstallModule(vm.entry());
  KiSystemStart();
  dbtest::InterpScope interp(record_interp);
  g_interp_calls.clear();

  int full_program = 0, preview_program = 0;
  int context = 0, data = 0;
  // A colour shader: the plain executors, fourth argument 0.
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  // Written by hand because the instance is created without a class. The class matters to the
  // executors: a colour shader passes null as the fourth argument, a vertex shader passes on what
  // it was given.
  p->header.id = KI_SHADER_CLASS_COLOUR;
  _data v = ki::data_ptr(&full_program);
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_KS_BYTECODE, &v), 0u);
  // The same program goes into a second slot on purpose. The initialise entry is the one that
  // carries ownership, so destruction frees the program once even though two slots point to it.
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_KS_BYTECODE, &v), 0u);
  ASSERT_NE(p->execute.full, nullptr);
  FakeShader shader{p, &data};
  EXPECT_EQ(KsShaderPerformExecution(&shader, &context, KI_SHADER_ENTRY_FULL), 0u);
  ASSERT_EQ(g_interp_calls.size(), 1u);
  EXPECT_EQ(g_interp_calls[0].code, &full_program);
  EXPECT_EQ(g_interp_calls[0].kind, 0u) << "full";
  EXPECT_EQ(g_interp_calls[0].args, (std::vector<void *>{p, &context, &data, nullptr}));
  EXPECT_TRUE(g_interp_calls[0].no_result);
  // A vertex shader: the vertex executors pass their fourth argument on.
  KtShaderProto *vp = KiShaderPrototypeCreateInstance();
  vp->header.id = KI_SHADER_CLASS_VERTEX;
  v = ki::data_ptr(&preview_program);
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(vp, KI_SHADER_ENTRY_PREVIEW, KI_SHADER_CODE_KS_BYTECODE, &v), 0u);
  int extra = 0;
  // Called through the stored pointer because KsShaderPerformExecution has no parameter for a
  // fourth argument. The cast restores the four-argument type, which the call must match.
  reinterpret_cast<KtShaderVertexExecuteFunc>(vp->execute.preview)(vp, &context, &data, &extra);
  ASSERT_EQ(g_interp_calls.size(), 2u);
  EXPECT_EQ(g_interp_calls[1].code, &preview_program);
  EXPECT_EQ(g_interp_calls[1].kind, 1u) << "preview";
  EXPECT_EQ(g_interp_calls[1].args[3], &extra);
  // An executor whose program is missing reports it and runs nothing.
  kitest::DiagnosticCapture diags;
  v = ki::data_ptr(nullptr);
  // Setting a null program succeeds and still leaves an executor in the preview method. The
  // missing program therefore shows up when the method is called, not when it is set.
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_PREVIEW, KI_SHADER_CODE_KS_BYTECODE, &v), 0u);
  EXPECT_TRUE(KI_FAILED(reinterpret_cast<KtShaderExecuteFunc>(p->execute.preview)(p, &context, &data)));
  EXPECT_TRUE(diags.has(100));
  EXPECT_EQ(g_interp_calls.size(), 2u);
  // The program goes with the record that owns it.
  EXPECT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);
  EXPECT_EQ(full_program, 1) << "destroyed through the bytecode machine";
  KiShaderPrototypeDestroyInstance(vp);
  EXPECT_EQ(preview_program, 0) << "owned through the initialise entry only";
}

TEST_F(DbTest, NativeShadeMethodsRunWithThePrototypeContextAndData) {
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  // Stored straight into the execute pair, so this test depends on how methods are run and not on
  // how entries are set.
  p->execute.full = ki::as_func(noted_method);
  p->execute.preview = ki::as_func(other_method);
  int context = 0, data = 0;
  FakeShader shader{p, &data};
  g_method_calls.clear();
  EXPECT_EQ(KsShaderPerformExecution(&shader, &context, KI_SHADER_ENTRY_FULL), 0u) << "the method's 5 is not returned";
  ASSERT_EQ(g_method_calls.size(), 1u);
  EXPECT_EQ(g_method_calls[0].prototype, p);
  EXPECT_EQ(g_method_calls[0].context, &context);
  EXPECT_EQ(g_method_calls[0].data, &data);
  EXPECT_EQ(KsShaderPerformExecution(&shader, &context, KI_SHADER_ENTRY_PREVIEW), 0u);
  EXPECT_EQ(g_method_calls.size(), 1u) << "the preview method ran instead";
  // The same shader twice, with results checked at both index 0 and index 1, so that an
  // implementation filling just the first element would fail. The output arrays belong to the
  // caller and need one element per shader.
  void *shaders[2] = {&shader, &shader};
  KtShaderProto *protos[2];
  void *datas[2];
  KtShaderExecuteMethods *pairs[2];
  EXPECT_EQ(KsShaderGetComponents(shaders, 2, protos, datas, pairs), 0u);
  EXPECT_EQ(protos[1], p);
  EXPECT_EQ(datas[1], &data);
  EXPECT_EQ(pairs[0], &p->execute);
  EXPECT_EQ(KsShaderGetExecuteMethods(&shader), &p->execute);
  EXPECT_EQ(KsShaderGetMethods(&shader), &p->methods);
  EXPECT_EQ(KsShaderGetMethods(nullptr), nullptr);
  KiShaderPrototypeDestroyInstance(p);
}

// A real-time program record: its library record and texts made as an archive
// reader makes them (owned by the record when `owned`).
struct RealTime {
  // Declared before shader, since members are initialised in declaration order and shader takes
  // this pointer.
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  KtShaderLibrary *lib = nullptr;
  FakeShader shader{p, nullptr};

  RealTime(KtNat32 kind, const char *full, const char *text, KtNat32 flags, const char *preview = nullptr) {
    const bool owned = flags & KI_SHADER_LIBRARY_OWNS_TEXTS;
    // Copies a text only when the record is to own it, so that destruction has an allocated string
    // to free. Otherwise the literal itself is stored, and a null text stays null either way.
    auto own = [&](const char *t) { return owned && t ? KsStringNew(t) : const_cast<char *>(t); };
    _data v = ki::data_ptr(own(full));
    KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_FULL, kind, &v);
    v = ki::data_ptr(own(preview));
    KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_PREVIEW, kind, &v);
    lib = static_cast<KtShaderLibrary *>(KiAllocate(sizeof(KtShaderLibrary)));
    lib->text = own(text);
    // Room for two names and the null pointer that ends the list.
    lib->names = static_cast<char **>(KiAllocate(3 * sizeof(char *)));
    lib->names[0] = KsStringNew("noise");
    lib->names[1] = KsStringNew("light");
    lib->names[2] = nullptr;
    lib->flags = flags;
    v = ki::data_ptr(lib);
    // The library record goes in through the type-specific entry of the same code kind. From here
    // the prototype holds it, and lib is just a view for the tests, valid until the destructor
    // runs.
    KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &v);
  }
  ~RealTime() { KiShaderPrototypeDestroyInstance(p); }
};

TEST_F(DbTest, HexEncodedProgramTextIsDecodedOnce) {
  // "Hello" and "lib", not owned by the record (literals).
  RealTime rt(KI_SHADER_CODE_OPENGL2_SHADER, "48656C6c6f", "6c6962", KI_SHADER_LIBRARY_HEX_ENCODED, "plain preview");
  const char *text = nullptr;
  // The first request decodes the program and the library text together, as one flag covers both.
  // The digits are read in pairs in either case: 48 is H, 65 is e, 6C and 6c are both l, 6f is o.
  EXPECT_EQ(KsShaderGetSource(&rt.shader, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
  EXPECT_STREQ(text, "Hello");
  EXPECT_EQ(rt.lib->flags, KI_SHADER_LIBRARY_OWNS_TEXTS) << "decoded, and owned from now on";
  const char *again = nullptr;
  EXPECT_EQ(KsShaderGetSource(&rt.shader, KI_SHADER_CODE_OPENGL2_SHADER, &again), 0u);
  EXPECT_EQ(again, text) << "not decoded a second time";
  EXPECT_EQ(KsShaderGetSource(&rt.shader, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &text), 0u);
  EXPECT_STREQ(text, "lib");
  _data preview = ki::data_none();
  // The preview is not hex and keeps its wording. Its storage must change all the same: the
  // ownership flag now applies to it too, so the literal has to be replaced by a copy that can be
  // freed.
  KiShaderPrototypeGetEntryCode(rt.p, KI_SHADER_ENTRY_PREVIEW, KI_SHADER_CODE_OPENGL2_SHADER, &preview);
  EXPECT_STREQ(preview.value.string, "plain preview");
  char **names = nullptr;
  EXPECT_EQ(KsShaderGetRealTimeLibUse(&rt.shader, KI_SHADER_CODE_OPENGL2_SHADER, &names), 0u);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[1], "light");
  // The list was non-null before this call, so the null proves it was written. A real-time kind
  // without a record is a success with no names, whereas the bytecode kind is an invalid argument.
  EXPECT_EQ(KsShaderGetRealTimeLibUse(&rt.shader, KI_SHADER_CODE_CG_SHADER, &names), 0u);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(KsShaderGetRealTimeLibUse(&rt.shader, KI_SHADER_CODE_KS_BYTECODE, &names), 0x12u);
  // Destruction frees the decoded texts and the copied preview once (sanitised build).
}

TEST_F(DbTest, BadHexTextIsRefusedAndKept) {
  struct Row {
    const char *full;
    const char *text;
  };
  // A bad digit and an odd length, first in the program and then in the library text. In the last
  // two rows the program "41" is valid on its own but must not become "A", because decoding is all
  // or nothing.
  for (const Row &r : {Row{"4G41", "41"}, Row{"414", "41"}, Row{"41", "4"}, Row{"41", "zz"}}) {
    RealTime rt(KI_SHADER_CODE_CG_SHADER, r.full, r.text, KI_SHADER_LIBRARY_OWNS_TEXTS | KI_SHADER_LIBRARY_HEX_ENCODED);
    kitest::DiagnosticCapture diags;
    const char *text = nullptr;
    EXPECT_TRUE(KI_FAILED(KsShaderGetSource(&rt.shader, KI_SHADER_CODE_CG_SHADER, &text))) << r.full << " " << r.text;
    EXPECT_STREQ(text, r.full) << "the stored text is kept";
    EXPECT_EQ(rt.lib->flags, KI_SHADER_LIBRARY_OWNS_TEXTS | KI_SHADER_LIBRARY_HEX_ENCODED);
    EXPECT_STREQ(rt.lib->text, r.text);
    // The hex flag is still set after the failure, so asking for the library text fails as well
    // instead of handing out undecoded digits as a program.
    EXPECT_TRUE(KI_FAILED(KsShaderGetSource(&rt.shader, KI_SHADER_SOURCE_CG_LIBRARY, &text)));
  }
}

TEST_F(DbTest, PlainProgramTextIsReturnedAsStored) {
  RealTime rt(KI_SHADER_CODE_CG_SHADER, "void main() {}", "float lib;", KI_SHADER_LIBRARY_OWNS_TEXTS);
  const char *text = nullptr;
  EXPECT_EQ(KsShaderGetSource(&rt.shader, KI_SHADER_CODE_CG_SHADER, &text), 0u);
  EXPECT_STREQ(text, "void main() {}");
  EXPECT_EQ(KsShaderGetSource(&rt.shader, KI_SHADER_SOURCE_CG_LIBRARY, &text), 0u);
  EXPECT_STREQ(text, "float lib;");
  // The pointer still holds the library text from the previous call, so the null shows that the
  // output is reset when the record is absent.
  EXPECT_EQ(KsShaderGetSource(&rt.shader, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &text), 0u);
  EXPECT_EQ(text, nullptr) << "no record of that kind";
  EXPECT_EQ(KsShaderGetSource(&rt.shader, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(KsShaderGetSource(&rt.shader, 7, &text), 0x12u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(KsShaderGetSource(&rt.shader, KI_SHADER_CODE_CG_SHADER, nullptr), 0x12u);
}

}  // namespace
