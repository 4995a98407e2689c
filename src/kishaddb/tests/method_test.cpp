// Shader method calls: the run-time table against the native one, what each method
// kind is handed and answers, the instance calls with their diagnostics, and the
// entry runner KiShaderExecuteEntry.

#include <string>
#include <vector>

#include "db_interp.h"
#include "db_test.h"

namespace {

using dbtest::DbTest;
using dbtest::V700;

using CallFn = KtStatus (*)(const KtShaderMethods *, const KtShaderExternalMethods *, void *);

// Native methods that note the data they were given.
struct Noted {
  // The method code that noted<Code> was instantiated with, which tells the test which method ran.
  KtNat32 code;
  void *data;
};
// Shared by all the native methods here and filled in call order. Tests clear it just before the
// calls they count, since creating a shader may already have run a load method.
std::vector<Noted> g_native;
// Not zero by default, so a test can tell a call that hands the native status on from one that
// drops it. The ExecuteEntry fixture sets it to 0 and restores it.
KtStatus g_native_status = 0x20000002;

// A method receives only its data and cannot tell which slot it was called through. One instance
// for each code gives each slot its own function and so makes a wrong dispatch visible.
template <KtNat32 Code> KtStatus noted(void *data) {
  g_native.push_back({Code, data});
  return g_native_status;
}

// One run-time call as the interpreter saw it.
struct Interp {
  void *code;
  KtNat32 kind;
  std::vector<_data> args;
  bool has_result;
  // A copy of the result value as it was before the recorder wrote to it, which shows how the
  // caller had prepared it.
  _data result_before;
};

// Records calls of the first `count` arguments; answers `status` and leaves `word` in
// the result when there is one.
struct Recorder {
  std::vector<Interp> calls;
  KtStatus status = 0;
  KtStatus word = 0;
  // Must not be more than the number of arguments the call under test passes, because the recorder
  // reads that many from the array. Tests set it to 8 for scatter, 5 for its integral, 3 for set
  // argument and 2 for the adaptor.
  KtNat32 count = 1;
  // Declared last, so the other members exist before the first call can arrive and outlive the
  // scope when it ends. The lambda holds the recorder's address, so a Recorder has to stay where
  // it was made.
  dbtest::InterpScope scope{[this](void *code, KtNat32 kind, _data *arguments, _data *result) {
    Interp i{code, kind, {}, result != nullptr, result ? *result : ki::data_none()};
    for (KtNat32 k = 0; k < count; ++k) i.args.push_back(arguments[k]);
    calls.push_back(i);
    // Only the value is written; the type stays as the caller set it.
    if (result) result->value.status = word;
    return status;
  }};
};

struct Row {
  const char *name;
  KtNat32 code;
  // A pointer to member, so one loop can fill and call a different slot for each row.
  KtFunc KtShaderMethods::*slot;
  KtFunc native;
  CallFn call;
  bool native_status;  // the native status is handed on (else 0)
  KtNat32 kind;
  // How the two statuses of a run-time call combine. kCall passes no result and answers the call's
  // status; kOr answers the call's status ORed with the result word; kElse answers the call's
  // status unless it is 0, and then the word.
  enum { kCall, kOr, kElse } rule;
  // The answer when neither table has the method. Only uniforms treats that as a failure, 0x12.
  KtStatus absent;
};

// The numbers after the name are the method code, which picks the slot, and further on the kind
// told to the interpreter. They are separate numberings: load is code 5 but kind 3.
const std::vector<Row> &rows() {
  using M = KtShaderMethods;
  using ki::as_func;
  static const std::vector<Row> r = {
      {"load", 5, &M::load, as_func(noted<5>), ks_db_call_load_func, false, 3, Row::kCall, 0},
      {"unload", 6, &M::unload, as_func(noted<6>), ks_db_call_unload_func, false, 4, Row::kCall, 0},
      {"uniforms", 4, &M::uniforms, as_func(noted<4>), ks_db_call_uniforms_func, false, 7, Row::kCall, 0x12},
      {"prerender", 11, &M::prerender, as_func(noted<11>), ks_db_call_prerender_func, false, 10, Row::kCall, 0},
      {"postrender", 13, &M::postrender, as_func(noted<13>), ks_db_call_postrender_func, false, 11, Row::kCall, 0},
      {"inverse", 14, &M::inverse, as_func(noted<14>), ks_db_call_inverse_func, false, 12, Row::kCall, 0},
      {"autosetup", 15, &M::autosetup, as_func(noted<15>), ks_db_call_autosetup_func, false, 13, Row::kCall, 0},
      {"bounds", 18, &M::bounds, as_func(noted<18>), ks_db_call_bounds_func, false, 14, Row::kCall, 0},
      {"prescatter", 19, &M::prescatter, as_func(noted<19>), ks_db_call_prescatter_func, true, 15, Row::kOr, 0},
      {"postscatter", 21, &M::postscatter, as_func(noted<21>), ks_db_call_postscatter_func, false, 17, Row::kOr, 0},
      {"on set arg", 22, &M::on_set_arg, as_func(noted<22>), ks_db_call_onsetarg_func, true, 18, Row::kElse, 0},
  };
  return r;
}

// An empty run-time table: the braces zero all slots, which means no method is present, and the
// header marks it as bytecode. Tests then put an address in the slots they need; the interpreter
// hook only compares it and never runs it.
KtShaderExternalMethods runtime_table() {
  KtShaderExternalMethods t{};
  t.header.kind = KI_SHADER_EXTERNAL_TAG;
  t.header.id = KI_SHADER_CODE_KS_BYTECODE;
  return t;
}

TEST_F(DbTest, NativeMethodsRunWhenPresentAndAreAbsentOtherwise) {
  int data = 0;
  for (const Row &r : rows()) {
    // A fresh, zeroed table for each row, so the first call really finds no method and the one
    // after it finds just this one.
    KtShaderMethods m{};
    EXPECT_EQ(r.call(&m, nullptr, &data), r.absent) << r.name << " absent";
    m.*r.slot = r.native;
    g_native.clear();
    // Most rows answer 0 although the native method returned 0x20000002. Only prescatter and on
    // set arg hand that status on.
    EXPECT_EQ(r.call(&m, nullptr, &data), r.native_status ? g_native_status : 0u) << r.name;
    ASSERT_EQ(g_native.size(), 1u) << r.name;
    EXPECT_EQ(g_native[0].code, r.code) << r.name;
    EXPECT_EQ(g_native[0].data, &data) << r.name;
  }
}

TEST_F(DbTest, TheRunTimeTableWinsOverTheNativeOne) {
  int data = 0, program = 0;
  Recorder rec;
  for (const Row &r : rows()) {
    KtShaderMethods m{};
    m.*r.slot = r.native;
    KtShaderExternalMethods table = runtime_table();
    // A table without this method: the native one runs.
    g_native.clear();
    r.call(&m, &table, &data);
    EXPECT_EQ(g_native.size(), 1u) << r.name << ": an empty run-time entry is an absent one";
    // The slot index is derived from the method code, not from the kind that the interpreter sees.
    table.slots[ks_db_external_slot(r.code)] = &program;
    struct Case {
      KtStatus status, word, expected;
    };
    // Two runs are enough to tell the three rules apart. With status 0x20000000 and word 0x4, kOr
    // gives 0x20000004 and the others 0x20000000; with status 0 and word 0x4, kCall gives 0 and
    // the others 0x4.
    const Case cases[] = {
        {0x20000000, 0x4, r.rule == Row::kOr ? 0x20000004u : 0x20000000u},
        {0, 0x4, r.rule == Row::kCall ? 0u : 0x4u},
    };
    for (const Case &c : cases) {
      rec.calls.clear();
      rec.status = c.status;
      rec.word = c.word;
      g_native.clear();
      EXPECT_EQ(r.call(&m, &table, &data), c.expected) << r.name << " status " << c.status;
      EXPECT_TRUE(g_native.empty()) << r.name << ": the native method must not run";
      ASSERT_EQ(rec.calls.size(), 1u) << r.name;
      const Interp &i = rec.calls[0];
      EXPECT_EQ(i.code, &program) << r.name;
      EXPECT_EQ(i.kind, r.kind) << r.name;
      EXPECT_EQ(i.args[0].type, static_cast<KtType>(KI_TYPE_POINTER)) << r.name;
      EXPECT_EQ(i.args[0].value.ptr, &data) << r.name;
      // Rows of rule kCall pass a null result. The others pass a status value that starts at 0, so
      // a program that writes nothing adds nothing.
      EXPECT_EQ(i.has_result, r.rule != Row::kCall) << r.name;
      if (i.has_result) {
        EXPECT_EQ(i.result_before.type, static_cast<KtType>(KI_TYPE_STATUS)) << r.name;
        EXPECT_EQ(i.result_before.value.status, 0u) << r.name;
      }
    }
  }
}

/* ---- scatter -------------------------------------------------------------------------------------------- */

struct ScatterSeen {
  // What the last native scatter or integral call was given. The input vector and the flags are
  // copies, so later writes by the method do not change them.
  void *globals, *data, *third;
  KtNat32 number;
  KtVector in;
  KtNat32 flags;
} g_scatter;

KtStatus native_scatter(void *globals, void *data, void *third, KtNat32 number, const KtVector *in, KtVector *out,
                        KtNat32 *flags, KtColour *colour) {
  // Noted before the outputs are written, because the flags are changed in place just below.
  g_scatter = {globals, data, third, number, *in, *flags};
  *out = {in->z, in->y, in->x};
  *flags |= 0x100;
  *colour = {0.25f, 0.5f, 0.75f};
  // The outputs are chosen to be easy to trace: the input's components in reverse order, one bit
  // added to the flags, and a colour with three different parts. For input 1 2 3 and flags 0x1
  // that is 3 2 1 and 0x101.
  return 0x20000002;
}

// Answers the x component plus the number, so the result proves that both arrived: x of 1 and
// number 4 give 5. The fields it has no input for are noted as null and 0.
KtStatus native_scatter_integral(void *globals, void *data, KtNat32 number, const KtVector *in, KtFloat *result) {
  g_scatter = {globals, data, nullptr, number, *in, 0};
  *result = in->x + static_cast<KtFloat>(number);
  return 0;
}

// Defines a prototype from a list of entries and looks it up again. The entries must be set
// between create and commit, while the definition is open. The statuses are gathered with OR, so a
// single check covers all the steps; callers assert that the pointer is not null.
KtShaderProto *define_with(KtNat32 cls, const char *name, const std::vector<std::pair<KtNat32, KtFunc>> &entries,
                           const std::vector<KtParamDef *> &params = {}) {
  KtStatus s = KiShaderPrototypeCreate(cls, dbtest::names({{name, V700}}), dbtest::collection(params), nullptr, nullptr);
  for (const auto &[code, f] : entries) {
    const _data v = ki::data_func(f);
    s |= KiShaderSetEntry(code, &v);
  }
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0u) << name;
  return ks_db_find_shader_prototype(cls, name);
}

TEST_F(DbTest, ScatterHandsOverItsRecordAndCopiesTheOutputsBack) {
  ASSERT_NE(define_with(KI_SHADER_CLASS_REFLECTANCE, "scatterer",
                        {{KI_SHADER_ENTRY_SCATTER, ki::as_func(native_scatter)},
                         {KI_SHADER_ENTRY_SCATTER_INTEGRAL, ki::as_func(native_scatter_integral)}}),
            nullptr);
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "scatterer");
  ASSERT_NE(shader, nullptr);
  int globals = 0, third = 0;
  const KtVector in{1, 2, 3};
  KtVector out{};
  KtNat32 flags = 0x1;
  KtColour colour{};
  EXPECT_EQ(KiShaderScatter(shader, &globals, &third, 7, &in, &out, &flags, &colour), 0x20000002u)
      << "the native scatter's status";
  EXPECT_EQ(g_scatter.globals, &globals);
  // The caller passes no data, so the method gets the data record of the shader instance.
  EXPECT_EQ(g_scatter.data, shader->data);
  EXPECT_EQ(g_scatter.third, &third);
  EXPECT_EQ(g_scatter.number, 7u);
  EXPECT_EQ(g_scatter.in.y, 2.0f);
  EXPECT_EQ(g_scatter.flags, 0x1u) << "the flags word is read";
  EXPECT_EQ(out.x, 3.0f);
  // 0x1 was read in and the method added 0x100, so the caller's word now holds 0x101.
  EXPECT_EQ(flags, 0x101u) << "and written back";
  EXPECT_EQ(colour.b, 0.75f);

  KtFloat result = 0;
  EXPECT_EQ(KiShaderScatterIntegral(shader, &globals, 4, &in, &result), 0u);
  EXPECT_EQ(g_scatter.data, shader->data);
  // The x component 1 plus the number 4.
  EXPECT_EQ(result, 5.0f);
  KiShaderDestroy(shader);
}

TEST_F(DbTest, RunTimeScatterGetsTypedValuesThatPointIntoTheRecord) {
  Recorder rec;
  // Scatter passes eight arguments and all of them are compared.
  rec.count = 8;
  rec.status = 0x20000000;
  rec.word = 0x8;
  int program = 0, globals = 0, data = 0, third = 0;
  KtShaderExternalMethods table = runtime_table();
  table.slots[ks_db_external_slot(KI_SHADER_ENTRY_SCATTER)] = &program;
  table.slots[ks_db_external_slot(KI_SHADER_ENTRY_SCATTER_INTEGRAL)] = &program;
  KtShaderMethods native{};
  // A native scatter is present as well. Had it run, the status would be 0x20000002 and not the
  // 0x20000008 that comes from ORing the recorder's two values.
  native.scatter = ki::as_func(native_scatter);
  KtShaderScatterRecord r{&globals, &data, &third, 9, {1, 2, 3}, {}, 0x2, {}};
  EXPECT_EQ(ks_db_call_scatter_func(&native, &table, &r), 0x20000008u) << "the call status OR the result word";
  ASSERT_EQ(rec.calls.size(), 1u);
  const Interp &i = rec.calls[0];
  EXPECT_EQ(i.kind, 16u);
  const KtType types[] = {11, 11, 11, 2, 8, 14, 16, 14};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(i.args[k].type, types[k]) << "argument " << k;
  EXPECT_EQ(i.args[0].value.ptr, &globals);
  EXPECT_EQ(i.args[1].value.ptr, &data);
  EXPECT_EQ(i.args[2].value.ptr, &third);
  EXPECT_EQ(i.args[3].value.nat32, 9u);
  // The input vector travels by value, while the three outputs below are pointers into r, so
  // whatever a run-time program writes there lands in the record.
  EXPECT_EQ(i.args[4].value.vector.z, 3.0f);
  EXPECT_EQ(i.args[5].value.ptr, &r.out);
  EXPECT_EQ(i.args[6].value.ptr, &r.flags);
  EXPECT_EQ(i.args[7].value.ptr, &r.colour);

  rec.calls.clear();
  // The integral passes only five arguments; a count left at 8 would read beyond them.
  rec.count = 5;
  KtShaderScatterIntegralRecord ri{&globals, &data, 3, {4, 5, 6}, 0};
  EXPECT_EQ(ks_db_call_scatter_integral_func(&native, &table, &ri), 0x20000008u);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].kind, 20u);
  const KtType integral_types[] = {11, 11, 2, 8, 14};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(rec.calls[0].args[k].type, integral_types[k]) << "argument " << k;
  EXPECT_EQ(rec.calls[0].args[4].value.ptr, &ri.result);
}

/* ---- initialise, terminate, set argument, adaptor -------------------------------------------------------- */

TEST_F(DbTest, RunTimeInitialiseTerminateSetArgAndAdaptor) {
  int program = 0, data = 0, a = 0, b = 0, c = 0;
  Recorder rec;
  rec.count = 1;
  KtShaderExternalMethods table = runtime_table();
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  // All three start out non-null, so a null afterwards shows that the call cleared them although
  // no method ran.
  void *first = &a, *second = &a, *third = &a;
  // Absent: nothing runs, the outputs are null.
  EXPECT_EQ(ks_db_call_initialise_func(&table, p, &first, &second, &third), 0u);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(ks_db_call_terminate_func(&table, &data), 0u);
  _data value = ki::data_float(0.5f);
  EXPECT_EQ(ks_db_call_set_arg_func(&table, &data, 3, &value), 0u);
  EXPECT_TRUE(rec.calls.empty());

  table.slots[ks_db_external_slot(KI_SHADER_ENTRY_INITIALISE)] = &program;
  table.slots[ks_db_external_slot(KI_SHADER_ENTRY_TERMINATE)] = &program;
  table.slots[ks_db_external_slot(KI_SHADER_ENTRY_SET_ARG)] = &program;
  {
    // Takes over from rec's hook while this block lasts. Initialise differs from the other kinds
    // in that it gets three result values, which become the three output pointers. After the block
    // rec sees the calls again, as the terminate check shows.
    dbtest::InterpScope initialise([&](void *, KtNat32 kind, _data *args, _data *out) -> KtStatus {
      EXPECT_EQ(kind, 2u);
      EXPECT_EQ(args[0].value.ptr, p);
      out[0] = ki::data_ptr(&a);
      out[1] = ki::data_ptr(&b);
      out[2] = ki::data_ptr(&c);
      return 0;
    });
    EXPECT_EQ(ks_db_call_initialise_func(&table, p, &first, &second, &third), 0u);
  }
  EXPECT_EQ(first, &a);
  EXPECT_EQ(second, &b);
  EXPECT_EQ(third, &c);

  rec.status = 0x20000002;
  EXPECT_EQ(ks_db_call_terminate_func(&table, &data), 0x20000002u);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].kind, 5u);
  EXPECT_EQ(rec.calls[0].args[0].value.ptr, &data);
  // Terminate passes no result value, so the call's own status, 0x20000002, is the whole answer.
  EXPECT_FALSE(rec.calls[0].has_result);

  rec.calls.clear();
  rec.count = 3;
  rec.status = 0;
  EXPECT_EQ(ks_db_call_set_arg_func(&table, &data, 3, &value), 0u);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].kind, 9u);
  EXPECT_EQ(rec.calls[0].args[0].value.ptr, &data);
  EXPECT_EQ(rec.calls[0].args[1].type, static_cast<KtType>(KI_TYPE_NAT32));
  EXPECT_EQ(rec.calls[0].args[1].value.nat32, 3u);
  // The index goes over as a value, but the argument's value is passed as a pointer to the
  // caller's own data.
  EXPECT_EQ(rec.calls[0].args[2].value.ptr, &value);

  // Adaptor: the run-time one wins; the native one alone runs with the data; neither
  // leaves "called" as it was.
  rec.calls.clear();
  rec.count = 2;
  rec.status = 0x20000002;
  g_native.clear();
  // Set to 1 by the call when an adaptor ran. It has to be reset before each case, since a call
  // that finds no adaptor leaves it alone.
  KtBoolean called = 0;
  EXPECT_EQ(ks_db_call_adaptor_func(ki::as_func(noted<16>), &program, &data, V700, &called), 0x20000002u);
  EXPECT_EQ(called, 1u);
  // The native adaptor would return the same status as the recorder, so it is the empty list here
  // and the recorded call below that show which one ran.
  EXPECT_TRUE(g_native.empty());
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].kind, 19u);
  EXPECT_EQ(rec.calls[0].args[1].value.nat32, V700);
  // The adaptor's result is prepared as a number, not as a status as for the methods in rows().
  EXPECT_EQ(rec.calls[0].result_before.type, static_cast<KtType>(KI_TYPE_NAT32));
  called = 0;
  EXPECT_EQ(ks_db_call_adaptor_func(ki::as_func(noted<16>), nullptr, &data, V700, &called), g_native_status);
  EXPECT_EQ(called, 1u);
  ASSERT_EQ(g_native.size(), 1u);
  EXPECT_EQ(g_native[0].data, &data);
  called = 0;
  EXPECT_EQ(ks_db_call_adaptor_func(nullptr, nullptr, &data, V700, &called), 0u);
  EXPECT_EQ(called, 0u);
  KiShaderPrototypeDestroyInstance(p);
}

/* ---- instance calls ---------------------------------------------------------------------------------------- */

TEST_F(DbTest, InstanceCallsRunTheMethodOnWordOne) {
  ASSERT_NE(define_with(KI_SHADER_CLASS_COLOUR, "render",
                        {{KI_SHADER_ENTRY_PRERENDER, ki::as_func(noted<11>)},
                         {KI_SHADER_ENTRY_POSTRENDER, ki::as_func(noted<13>)},
                         {KI_SHADER_ENTRY_INVERSE, ki::as_func(noted<14>)},
                         {KI_SHADER_ENTRY_PRESCATTER, ki::as_func(noted<19>)},
                         {KI_SHADER_ENTRY_POSTSCATTER, ki::as_func(noted<21>)}}),
            nullptr);
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "render");
  ASSERT_NE(shader, nullptr);
  // Cleared after the shader is made, so the five calls below are the only ones counted.
  g_native.clear();
  EXPECT_EQ(KiShaderPrerender(shader), 0u);
  EXPECT_EQ(KiShaderPostrender(shader), 0u);
  EXPECT_EQ(KiShaderInverse(shader), 0u);
  EXPECT_EQ(KiShaderPrescatter(shader), g_native_status) << "prescatter hands its status on";
  EXPECT_EQ(KiShaderPostscatter(shader), 0u);
  ASSERT_EQ(g_native.size(), 5u);
  // The methods receive the instance's data pointer, not the shader pointer that the caller
  // passed.
  for (const Noted &n : g_native) EXPECT_EQ(n.data, shader->data) << n.code;

  // An alias runs the prototype's method on the caller's data.
  int other = 0;
  g_native.clear();
  EXPECT_EQ(KiShaderAliasPrerender(shader, &other), 0u);
  EXPECT_EQ(KiShaderAliasPostrender(shader, &other), 0u);
  ASSERT_EQ(g_native.size(), 2u);
  EXPECT_EQ(g_native[0].data, &other);
  EXPECT_EQ(g_native[1].code, 13u);

  kitest::DiagnosticCapture diags;
  // An alias call needs both a shader and data. A null in either place is refused with 0x12 and
  // reported: 662 for prerender, 978 for postrender.
  EXPECT_EQ(KiShaderAliasPrerender(shader, nullptr), 0x12u);
  EXPECT_EQ(KiShaderAliasPostrender(nullptr, &other), 0x12u);
  // Asserted and not just expected, because the next step indexes the first report.
  ASSERT_TRUE(diags.has(662));
  EXPECT_EQ(diags.numbered(662)[0].args[0].value.ptr, shader) << "the shader pointer";
  EXPECT_TRUE(diags.has(978));
  KiShaderDestroy(shader);
}

TEST_F(DbTest, NullInstancesAreReportedByEachCall) {
  struct Case {
    const char *name;
    // The lambdas capture nothing, so they fit a plain function pointer and calls with different
    // argument lists can share one table.
    KtStatus (*call)();
    KtNat32 number;
    // The four scatter calls share diagnostic 1409, so its text tells them apart. It names the
    // public form even though the call is made through the "__" one; null here means the text is
    // not checked.
    const char *text;
  };
  const Case cases[] = {
      {"prerender", [] { return __ShaderPrerender(nullptr); }, 662, nullptr},
      {"postrender", [] { return KiShaderPostrender(nullptr); }, 978, nullptr},
      {"inverse", [] { return KiShaderInverse(nullptr); }, 989, nullptr},
      {"prescatter", [] { return __ShaderPrescatter(nullptr); }, 1409, "KiShaderPrescatter"},
      {"postscatter", [] { return __ShaderPostscatter(nullptr); }, 1409, "KiShaderPostscatter"},
      {"scatter",
       [] {
         KtNat32 flags = 0;
         return __ShaderScatter(nullptr, nullptr, nullptr, 0, nullptr, nullptr, &flags, nullptr);
       },
       1409, "KiShaderScatter"},
      {"scatter integral", [] { return __ShaderScatterIntegral(nullptr, nullptr, 0, nullptr, nullptr); }, 1409,
       "KiShaderScatterIntegral"},
  };
  for (const Case &c : cases) {
    // A new capture for each case, otherwise the rows sharing 1409 would find each other's reports
    // and the count of one would fail.
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(c.call(), 0x12u) << c.name;
    const auto found = diags.numbered(c.number);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].status, 0x12u) << c.name;
    EXPECT_EQ(found[0].args[0].value.ptr, nullptr) << c.name;
    if (c.text) {
      ASSERT_EQ(found[0].strings.size(), 1u) << c.name;
      EXPECT_EQ(found[0].strings[0], c.text);
    }
  }
}

TEST_F(DbTest, AMissingUniformsMethodFailsTheResetWhileMissingLoadAndUnloadDoNot) {
  ASSERT_NE(define_with(KI_SHADER_CLASS_COLOUR, "bare", {}), nullptr);
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "bare");
  ASSERT_NE(shader, nullptr) << "no load method: creation succeeds";
  // The prototype has no uniforms method, and that is the one method in rows() whose absence
  // answers 0x12. Creating and destroying need only load and unload, whose absence answers 0.
  EXPECT_EQ(KiShaderReset(shader), 0x12u);
  EXPECT_EQ(KiShaderDestroy(shader), 0u) << "no unload method";
}

/* ---- KiShaderExecuteEntry ------------------------------------------------------------------------------------ */

KtStatus *status_word() {
  // Asks the kernel for the address of its status word. The tests below read and write that word
  // itself, not a copy.
  _data d = ki::data_none();
  EXPECT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &d), 0u);
  return static_cast<KtStatus *>(d.value.ptr);
}

KtStatus raising_load(void *data) {
  g_native.push_back({5, data});
  // Raises a status through the shared word while the method itself returns 0, so a non-zero
  // answer from the caller can only have come from the word. The OR is atomic and keeps bits that
  // are already set.
  __atomic_fetch_or(status_word(), 0x4u, __ATOMIC_ACQ_REL);
  return 0;
}

struct ExecuteSeen {
  KtShaderProto *p;
  void *globals, *data, *extra;
  int calls;
} g_execute;

KtStatus preview(KtShaderProto *p, void *globals, void *data) {
  // The right side is built from the old count before the assignment, so the number of calls
  // survives while the other fields are replaced.
  g_execute = {p, globals, data, nullptr, g_execute.calls + 1};
  return 0x20000002;
}

// Takes one argument more than preview, and notes it so that a test can check what was passed
// there.
KtStatus vertex_full(KtShaderProto *p, void *globals, void *data, void *extra) {
  g_execute = {p, globals, data, extra, g_execute.calls + 1};
  return 0x20000002;
}

class ExecuteEntry : public DbTest {
 protected:
  // Makes a shader with a native method for a range of entries and two float arguments, then
  // clears the notes, since creating it has already run the load method. The native status is set
  // to 0 so the answers seen in these tests come from the entry runner itself.
  void SetUp() override {
    _data one = ki::data_float(1.0f), two = ki::data_float(2.0f);
    ASSERT_NE(define_with(KI_SHADER_CLASS_COLOUR, "entries",
                          {{KI_SHADER_ENTRY_LOAD, ki::as_func(noted<5>)},
                           {KI_SHADER_ENTRY_UNLOAD, ki::as_func(noted<6>)},
                           {KI_SHADER_ENTRY_BOUNDS, ki::as_func(noted<18>)},
                           {KI_SHADER_ENTRY_PRESCATTER, ki::as_func(noted<19>)},
                           {KI_SHADER_ENTRY_POSTSCATTER, ki::as_func(noted<21>)},
                           {KI_SHADER_ENTRY_ON_SET_ARG, ki::as_func(noted<22>)},
                           {KI_SHADER_ENTRY_PREVIEW, ki::as_func(preview)},
                           {KI_SHADER_ENTRY_SCATTER, ki::as_func(native_scatter)},
                           {KI_SHADER_ENTRY_SCATTER_INTEGRAL, ki::as_func(native_scatter_integral)}},
                          {dbtest::param("first", V700, 1, 0, KI_TYPE_FLOAT, &one),
                           dbtest::param("second", V700, 2, 0, KI_TYPE_FLOAT, &two)}),
              nullptr);
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "entries");
    ASSERT_NE(shader, nullptr);
    g_native.clear();
    g_native_status = 0;
  }
  void TearDown() override {
    if (shader) KiShaderDestroy(shader);
    // Restored for the tests outside this fixture, which rely on a non-zero status to see whether
    // it is handed on.
    g_native_status = 0x20000002;
  }
  KtShader *shader = nullptr;
};

TEST_F(ExecuteEntry, RunsTheMethodOfEachCode) {
  struct Case {
    KtNat32 code;
    KtNat32 method;  // the native method noted, 0 for none
    KtStatus expected;
  };
  // Code 4 is uniforms, which this prototype does not define, hence 0x12. Code 1 succeeds without
  // running any of the noting methods. The others run the method of the same code on the
  // instance's data.
  const Case cases[] = {{1, 0, 0},   {4, 0, 0x12}, {5, 5, 0},   {6, 6, 0},
                        {18, 18, 0}, {19, 19, 0},  {21, 21, 0}, {22, 22, 0}};
  for (const Case &c : cases) {
    g_native.clear();
    EXPECT_EQ(KiShaderExecuteEntry(shader, c.code, nullptr), c.expected) << c.code;
    if (c.method) {
      ASSERT_EQ(g_native.size(), 1u) << c.code;
      EXPECT_EQ(g_native[0].code, c.method);
      EXPECT_EQ(g_native[0].data, shader->data);
    } else {
      EXPECT_TRUE(g_native.empty()) << c.code;
    }
  }
  // The execute functions: the preview one here, with the data; the result is not used.
  g_execute = {};
  // preview returns 0x20000002, but the runner answers 0.
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_PREVIEW, nullptr), 0u);
  EXPECT_EQ(g_execute.calls, 1);
  EXPECT_EQ(g_execute.p, shader->prototype);
  EXPECT_EQ(g_execute.data, shader->data);
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_FULL, nullptr), 0u) << "no full execute function";
  // The count is still 1, so asking for a missing full function ran nothing, preview included.
  EXPECT_EQ(g_execute.calls, 1);
}

TEST_F(ExecuteEntry, CodesWithoutAnEntryAreRefused) {
  // Several of these are real method codes: 11, 13 and 14 are prerender, postrender and inverse,
  // which have calls of their own but cannot be reached through this one. The others include 0 and
  // a number far beyond the known codes.
  for (KtNat32 code : {0u, 11u, 13u, 14u, 15u, 16u, 17u, 24u, 100u}) {
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(KiShaderExecuteEntry(shader, code, nullptr), 0x12u) << code;
    EXPECT_TRUE(diags.has(100)) << code << ": reported through the assertion";
  }
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiShaderExecuteEntry(nullptr, 5, nullptr), 0x12u);
  EXPECT_TRUE(diags.has(100));
  EXPECT_TRUE(g_native.empty());
}

TEST_F(ExecuteEntry, VertexShadersGetAFourthArgumentOfZero) {
  ASSERT_NE(define_with(KI_SHADER_CLASS_VERTEX, "vertex", {{KI_SHADER_ENTRY_FULL, ki::as_func(vertex_full)}}),
            nullptr);
  KtShader *v = KiShaderCreate(KI_SHADER_CLASS_VERTEX, "vertex");
  ASSERT_NE(v, nullptr);
  int marker = 0;
  // The extra field starts as a non-null address, so the null checked below must have been passed
  // by the runner. The count starts at 0.
  g_execute = {nullptr, nullptr, nullptr, &marker, 0};
  EXPECT_EQ(KiShaderExecuteEntry(v, KI_SHADER_ENTRY_FULL, nullptr), 0x20000002u) << "the full entry's status";
  EXPECT_EQ(g_execute.calls, 1);
  EXPECT_EQ(g_execute.extra, nullptr);
  EXPECT_EQ(g_execute.data, v->data);
  KiShaderDestroy(v);
}

TEST_F(ExecuteEntry, APendingStatusWordIsAnsweredAndNothingRuns) {
  KtStatus *word = status_word();
  ASSERT_NE(word, nullptr);
  // Puts a status into the word before the call. The runner answers this 0x40 instead of running
  // load, and leaves the word as it found it.
  __atomic_store_n(word, 0x40u, __ATOMIC_RELEASE);
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_LOAD, nullptr), 0x40u);
  EXPECT_TRUE(g_native.empty());
  EXPECT_EQ(*word, 0x40u) << "the pending word stays for its owner";
  // Cleared by the test itself, because the runner does not do it and later calls would keep
  // finding a pending status.
  __atomic_store_n(word, 0u, __ATOMIC_RELEASE);
}

TEST_F(ExecuteEntry, AStatusRaisedWhileRunningIsOredInAndCleared) {
  shader->prototype->methods.load = ki::as_func(raising_load);
  // The method returned 0 and raised 0x4 in the word, so the answer is 0x4. A status raised during
  // the run is taken out of the word, unlike one that was pending before it.
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_LOAD, nullptr), 0x4u);
  EXPECT_EQ(g_native.size(), 1u);
  EXPECT_EQ(*status_word(), 0u);
  shader->prototype->methods.load = ki::as_func(noted<5>);
}

TEST_F(ExecuteEntry, ArgumentsByPositionAreBoundsChecked) {
  // The first value is the position, counted from 0, and the second is the argument's value:
  // filled by a get, read by a set.
  _data v[2] = {ki::data_nat32(1), ki::data_none()};
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_GET_ARG, v), 0u);
  EXPECT_EQ(v[1].type, static_cast<KtType>(KI_TYPE_FLOAT));
  EXPECT_EQ(v[1].value.flt, 2.0f) << "position 1 is \"second\", at its default";
  v[1] = ki::data_float(0.25f);
  g_native.clear();
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_SET_ARG, v), 0u);
  EXPECT_EQ(g_native.size(), 1u) << "the on-set-argument method ran";
  // Reads the argument back by name, which shows that position 1 and "second" are the same one.
  _data got = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(shader, "second", &got), 0u);
  EXPECT_EQ(got.value.flt, 0.25f);
  // With two arguments the valid positions are 0 and 1, so 2 is the first one past the end.
  // 0xFFFFFFFF would be -1 if it were taken as signed and would then pass a check of the upper
  // bound alone.
  for (KtNat32 position : {2u, 40u, 0xFFFFFFFFu}) {
    v[0] = ki::data_nat32(position);
    v[1] = ki::data_float(9.0f);
    EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_GET_ARG, v), 0x12u) << position;
    EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_SET_ARG, v), 0x12u) << position;
  }
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_GET_ARG, nullptr), 0x12u) << "no values";
}

TEST_F(ExecuteEntry, FlagWordsAreSetAndGot) {
  // The three values are the direction, 1 to set and 0 to get, then the index of the flag word,
  // then the flags themselves.
  _data v[3] = {ki::data_nat32(1), ki::data_nat32(3), ki::data_nat32(0x55)};
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_GET_SET_FLAG, v), 0u);
  v[0] = ki::data_nat32(0);
  // Emptied before the get, so the 0x55 found afterwards has to come from the shader.
  v[2] = ki::data_none();
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_GET_SET_FLAG, v), 0u);
  EXPECT_EQ(v[2].type, static_cast<KtType>(KI_TYPE_ENUM));
  EXPECT_EQ(v[2].value.enumeration, 0x55u);
  // One past the last valid index. The first value is still 0, so it is a get that is refused
  // here.
  v[1] = ki::data_nat32(KI_SHADER_FLAG_WORDS);
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_GET_SET_FLAG, v), 0x12u);
}

TEST_F(ExecuteEntry, TerminateThenInitialiseGivesAFreshDataRecord) {
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_TERMINATE, nullptr), 0u);
  // Terminate leaves the data pointer null, not dangling, so initialise can build a new record
  // from there.
  EXPECT_EQ(shader->data, nullptr);
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_INITIALISE, nullptr), 0u);
  auto *data = static_cast<KtShaderData *>(shader->data);
  ASSERT_NE(data, nullptr);
  // The new record points back to its shader and has room for both arguments, "first" and
  // "second".
  EXPECT_EQ(data->shader, shader);
  EXPECT_EQ(data->arg_count, 2u);
  // Initialise on a live record replaces it.
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_INITIALISE, nullptr), 0u);
  ASSERT_NE(shader->data, nullptr);
}

TEST_F(ExecuteEntry, ALightKeepsItsLightRecord) {
  ASSERT_NE(define_with(KI_SHADER_CLASS_LIGHT, "lamp", {}), nullptr);
  KtShader *light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "lamp");
  ASSERT_NE(light, nullptr);
  // For a light the data pointer leads to a light record, which in turn holds the shader data.
  // Neither initialise nor terminate may replace it, so both answer 0x20000102 and the pointer
  // must stay the same.
  void *record = light->data;
  EXPECT_EQ(KiShaderExecuteEntry(light, KI_SHADER_ENTRY_INITIALISE, nullptr), 0x20000102u);
  EXPECT_EQ(KiShaderExecuteEntry(light, KI_SHADER_ENTRY_TERMINATE, nullptr), 0x20000102u);
  EXPECT_EQ(light->data, record);
  EXPECT_NE(static_cast<KtGenericLight *>(light->data)->shader_data, nullptr);
  _data v[3] = {ki::data_nat32(1), ki::data_nat32(2), ki::data_nat32(7)};
  EXPECT_EQ(KiShaderExecuteEntry(light, KI_SHADER_ENTRY_GET_SET_FLAG, v), 0u) << "the light still works";
  EXPECT_EQ(KiShaderDestroy(light), 0u);
}

TEST_F(ExecuteEntry, ScatterEntriesReadAndWriteTheirValues) {
  int globals = 0, third = 0;
  KtNat32 number = 5, flags = 0x2;
  // The eight values follow the order of the native method's arguments: globals, data, third,
  // number, input, output, flags, colour. The number and the flags are passed by pointer and need
  // their own pointer types, so those are set separately. The output and the colour start empty
  // and are filled by the call.
  _data v[8] = {ki::data_ptr(&globals), ki::data_ptr(nullptr), ki::data_ptr(&third), ki::data_ptr(&number)};
  v[3].type = KI_TYPE_NAT32_PTR;
  v[4].type = KI_TYPE_VECTOR;
  v[4].value.vector = {1, 2, 3};
  v[6] = ki::data_ptr(&flags);
  v[6].type = KI_TYPE_ENUM_PTR;
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_SCATTER, v), 0x20000002u);
  EXPECT_EQ(g_scatter.data, shader->data) << "null data is the instance's";
  EXPECT_EQ(g_scatter.globals, &globals);
  EXPECT_EQ(g_scatter.number, 5u);
  EXPECT_EQ(g_scatter.flags, 0x2u);
  EXPECT_EQ(v[5].type, static_cast<KtType>(KI_TYPE_VECTOR));
  // The output is the input reversed, so its x is the input's z, 3.
  EXPECT_EQ(v[5].value.vector.x, 3.0f);
  // The flags come back through the caller's pointer, 0x2 with 0x100 added, and the value itself
  // still holds that same pointer.
  EXPECT_EQ(flags, 0x102u);
  EXPECT_EQ(v[6].type, static_cast<KtType>(KI_TYPE_ENUM_PTR));
  EXPECT_EQ(v[6].value.ptr, &flags);
  EXPECT_EQ(v[7].type, static_cast<KtType>(KI_TYPE_COLOUR));
  EXPECT_EQ(v[7].value.colour.g, 0.5f);

  // The integral has no third pointer and no flags: globals, data, number, input and result. Data
  // is given here, so it is used in place of the instance's own.
  _data w[5] = {ki::data_ptr(&globals), ki::data_ptr(&third), ki::data_ptr(&number)};
  w[2].type = KI_TYPE_NAT32_PTR;
  w[3].type = KI_TYPE_VECTOR;
  w[3].value.vector = {1, 0, 0};
  EXPECT_EQ(KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_SCATTER_INTEGRAL, w), 0u);
  EXPECT_EQ(g_scatter.data, &third) << "data given is used";
  EXPECT_EQ(w[4].type, static_cast<KtType>(KI_TYPE_FLOAT_PTR));
  ASSERT_NE(w[4].value.ptr, nullptr);
  // x of 1 plus number 5 gives 6. The result comes back as a pointer, so it must lead to storage
  // that lasts beyond the call.
  EXPECT_EQ(*static_cast<KtFloat *>(w[4].value.ptr), 6.0f) << "still readable after the call";
}

TEST_F(DbTest, MethodCallsAreReachedById) {
  struct Case {
    KtNat32 id;
    KtFunc function;
  };
  const Case cases[] = {
      {0x9B040B, ki::as_func(KiShaderInverse)},         {0x9B040C, ki::as_func(KiShaderAliasPostrender)},
      {0x9B040D, ki::as_func(KiShaderAliasPrerender)},  {0x9B040E, ki::as_func(KiShaderPostrender)},
      {0x9B040F, ki::as_func(__ShaderPrerender)},       {0x9B041D, ki::as_func(KiShaderExecuteEntry)},
      {0x9B044B, ki::as_func(__ShaderPrescatter)},      {0x9B044C, ki::as_func(__ShaderScatterIntegral)},
      {0x9B044D, ki::as_func(__ShaderScatter)},         {0x9B044E, ki::as_func(__ShaderPostscatter)},
      {0x9B0402, ki::as_func(KiDataDictionaryDestroy)}, {0x9B0403, ki::as_func(KiDataDictionaryAdd)},
      {0x9B0404, ki::as_func(KiDataDictionaryFindHistory)}, {0x9B0405, ki::as_func(KiDataDictionaryFindDefinition)},
      {0x9B0406, ki::as_func(KiDataDictionaryGet)},
  };
  // Several ids lead to the "__" form of a call, such as __ShaderPrerender for 0x9B040F, while
  // others lead to the public function itself. A table entry pointing to the wrong one of the two
  // would fail here, and the id is printed in hexadecimal.
  for (const Case &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
}

}  // namespace
