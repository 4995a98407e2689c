/*
 * Defines shader prototypes whose native methods count their calls in one shared Calls object, and
 * builds the constraints that tests put on parameters. A test may first set the switches in
 * calls(), then calls define, which creates a prototype, attaches the chosen counters and commits
 * it. Later work on instances reaches the counters through the method slots, and the test reads
 * the totals back. The InstTest fixture resets the shared object before each test, so tests cannot
 * run in parallel within one process.
 */
#include "inst_test.h"

namespace insttest {

Calls &calls() {
  static Calls c;
  return c;
}

KtStatus count_load(void *data) {
  ++calls().load;
  calls().load_data = data;
  return 0;
}

KtStatus count_unload(void *) {
  ++calls().unload;
  return 0;
}

KtStatus count_uniforms(void *data) {
  ++calls().uniforms;
  // Only the tests of non-light shaders ask for this: their data is the data record.
  if (calls().uniforms_marks_invalid) KsShaderDataMarkInvalid(static_cast<KtShaderData *>(data));
  // The method still returns 0, so the failed allocation is visible only in the system status
  // word.
  if (calls().uniforms_sets_no_memory) KsSystemStatusOr(KI_STATUS_NO_MEMORY);
  return 0;
}

KtStatus count_on_set(void *data) {
  ++calls().on_set;
  auto *d = static_cast<KtShaderData *>(data);
  // Copied by value, so it shows argument 0 as it stood at this call even if the argument changes
  // later.
  if (d && d->arg_count) calls().seen_by_on_set = d->args[0];
  return calls().on_set_result;
}

KtShaderProto *define(KtNat32 class_id, const char *name, const std::vector<KtParamDef *> &parameters,
                      Methods methods, KtCollection *histories, KtCollection *uniforms,
                      const std::function<void(KtShaderProto *)> &setup,
                      std::vector<std::pair<const char *, KtNat32>> names) {
  if (names.empty()) names = {{name, dbtest::V700}};
  KtStatus s = KiShaderPrototypeCreate(class_id, dbtest::names(names), dbtest::collection(parameters), histories,
                                       uniforms);
  auto entry = [&](KtNat32 code, KtStatus (*f)(void *)) {
    const _data v = ki::data_func(f);
    // Statuses accumulate, so a failed step does not stop the definition but reaches the commit
    // below.
    s |= KiShaderSetEntry(code, &v);
  };
  if (methods.load) entry(KI_SHADER_ENTRY_LOAD, count_load);
  if (methods.unload) entry(KI_SHADER_ENTRY_UNLOAD, count_unload);
  if (methods.uniforms) entry(KI_SHADER_ENTRY_UNIFORMS, count_uniforms);
  if (methods.on_set) entry(KI_SHADER_ENTRY_ON_SET_ARG, count_on_set);
  // Runs after the standard entries are set, so it can replace them.
  if (setup) setup(KsShaderGetCurrentProto());
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0u) << name;
  // Looks up the last name in the list: for names "a" and "b" it finds "b". The name parameter is
  // then used just in the failure message.
  return ks_db_find_shader_prototype(class_id, names.back().first);
}

namespace {

template <typename T> T *owned(std::initializer_list<T> values) {
  T *a = static_cast<T *>(KiAllocate(static_cast<KtNat32>(values.size() * sizeof(T))));
  std::copy(values.begin(), values.end(), a);
  return a;
}

void attach(KtParamDef *d, KtNat32 key, KtParamConstraint *c) {
  ASSERT_NE(c, nullptr);
  const _data v = ki::data_ptr(c);
  EXPECT_EQ(KiParameterOverride(d, key, &v), 0u);  // the definition is its one holder
}

}  // namespace

void set_float_range(KtParamDef *d, KtNat32 key, KtFloat lo, KtFloat hi) {
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_RANGE);
  ASSERT_NE(c, nullptr);
  _data count = ki::data_nat32(1), limits = ki::data_ptr(owned<KtFloat>({lo, hi}));
  // One inclusion flag for each of the two limits. The generic pointer tag is replaced on the next
  // line to mark the array as booleans.
  _data flags = ki::data_ptr(owned<KtBoolean>({1, 1}));
  flags.type = KI_TYPE_BOOLEAN_PTR;
  _data *args[3] = {&count, &limits, &flags};
  ASSERT_EQ(KiParamConstraintModify(c, args), 0u);
  attach(d, key, c);
}

void set_capabilities(KtParamDef *d, std::initializer_list<KtNat32> capabilities) {
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_SHADER, KI_CONSTRAINT_SHADER);
  ASSERT_NE(c, nullptr);
  _data count = ki::data_nat32(static_cast<KtNat32>(capabilities.size()));
  _data values = ki::data_ptr(owned<KtNat32>(capabilities));
  _data *args[3] = {&count, &values, nullptr};
  ASSERT_EQ(KiParamConstraintModify(c, args), 0u);
  attach(d, KI_PARAM_QUERY_RANGE, c);
}

_data stored(const KtShader *shader, KtNat32 index) {
  _data v = ki::data_none();
  EXPECT_EQ(ks_db_shader_get_arg_direct(shader, index, &v), 0u) << index;
  return v;
}

KtNat32 index_of(const KtShader *shader, const KtParamDef *d) {
  const KtInt32 i = ks_db_proto_arg_get_idx(shader->prototype, d);
  EXPECT_GE(i, 0);
  // The failure is already recorded, so 0 lets the test go on; casting -1 would give the index
  // 4294967295.
  return i < 0 ? 0 : static_cast<KtNat32>(i);
}

void warning_level(KtBitfield level) {
  _data v = ki::data_bits(level);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &v), 0u);
}

}  // namespace insttest
