// Shader data records: creation from the prototype, access by kind, owned texts,
// argument flag addresses, change and reset times.

#include "inst_test.h"

namespace {

using dbtest::V700;
using insttest::fval;
using insttest::InstTest;
using insttest::param;

// Keeps the instances a test makes and destroys them in TearDown, which runs before the fixture's
// own members are destroyed.
class DataTest : public InstTest {
 protected:
  // The prototype is defined on the first call only, so a test can make several instances of it.
  // It has three arguments, two uniforms, nine flag words and a default mode, and the tests below
  // rely on these counts and values.
  KtShader *make() {
    if (!ks_db_find_shader_prototype(KI_SHADER_CLASS_COLOUR, "data")) {
      KtCollection *uniforms = dbtest::collection({param("u0", V700, 20, KI_PARAM_TYPE_UNIFORM, KI_TYPE_COLOUR),
                                                   param("u1", V700, 21, KI_PARAM_TYPE_UNIFORM, KI_TYPE_STRING)});
      EXPECT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "data",
                                 {param("a", V700, 1), param("b", V700, 2), param("c", V700, 3)}, {}, nullptr,
                                 uniforms,
                                 [](KtShaderProto *p) {
                                   // Each default equals its index, so a word stored in the wrong
                                   // place shows up. The array is gone when this function returns,
                                   // while the record is expected to hold the values long
                                   // afterwards.
                                   KtNat32 flags[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
                                   const _data f = ki::data_ptr(flags);
                                   KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &f);
                                   _data mode = ki::data_int32(6);
                                   KiShaderPrototypeSetArg(p, "KSD:default mode", nullptr, &mode);
                                 }),
                nullptr);
    }
    KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "data");
    EXPECT_NE(s, nullptr);
    // Recorded here so that TearDown releases the instance even when an assertion ends the test
    // early.
    made_.push_back(s);
    return s;
  }
  void TearDown() override {
    for (KtShader *s : made_) __ShaderDestroy(s);
  }
  std::vector<KtShader *> made_;
};

TEST_F(DataTest, ARecordIsBuiltFromItsPrototype) {
  KtShader *s = make();
  auto *d = static_cast<KtShaderData *>(s->data);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->arg_count, 3u);
  EXPECT_EQ(d->uniform_count, 2u);
  EXPECT_EQ(d->runtime_count, 0u);
  // With no run-time values there is no array at all: the pointer is null.
  EXPECT_EQ(d->runtime, nullptr);
  EXPECT_EQ(d->uniforms[0].type, static_cast<KtType>(KI_TYPE_COLOUR));
  EXPECT_EQ(d->uniforms[1].type, static_cast<KtType>(KI_TYPE_STRING));
  // The mode comes from the prototype's default, 6.
  EXPECT_EQ(KsShaderDataGetMode(d), 6);
  EXPECT_EQ(KsShaderDataGetShader(d), s);
  EXPECT_EQ(KsShaderDataGetShader(nullptr), nullptr);
  for (KtNat32 i = 0; i < 9; ++i) EXPECT_EQ(d->flags[i], i);
  for (KtNat32 i = 0; i < 3; ++i) EXPECT_EQ(d->arg_flags[i], 0u);
  // A shader without a light has its data record as word 1, through every accessor.
  EXPECT_EQ(KsShaderGetShaderData(s), d);
  EXPECT_EQ(KiShaderGetData(s), d);
  using Hook = void *(*)(KtShader *);
  // The hook comes from the callback table without its real type and has to be cast to its
  // signature before the call.
  auto hook = reinterpret_cast<Hook>(KiCallBackGet(KI_CB_SHADER_GET_SHADER_DATA));
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook(s), d);
}

TEST_F(DataTest, TimesSayWhetherTheInstanceIsUpToDate) {
  KtShader *s = make();
  KtShader *t = make();
  auto *d = static_cast<KtShaderData *>(s->data);
  // A fresh record starts with a reset time of 1, and the first reset brings it up to date.
  EXPECT_EQ(d->last_reset, 1u);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s)) << "a fresh record is not up to date";
  ASSERT_EQ(__ShaderReset(s), 0u);
  EXPECT_TRUE(ks_db_shader_is_up_to_date(s));
  // A reset stamps the instance with the current interface time of the context.
  EXPECT_EQ(ks_db_shader_get_last_reset(s), ks_db_get_interface_time(ks_db_context()));
  const _data v = fval(1.0f);
  ASSERT_EQ(__ShaderSetArg(s, "a", &v), 0u);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s)) << "after a change";
  const KtNat32 cs = ks_db_shader_get_last_change(s);
  ASSERT_EQ(__ShaderSetArg(t, "a", &v), 0u);
  const KtNat32 ct = ks_db_shader_get_last_change(t);
  // Both instances draw their change times from one clock in the context, so the times can be
  // compared between shaders. The clock then stands at the latest change, which is the one to t.
  EXPECT_GT(ct, cs) << "changes of different shaders get different, increasing times";
  EXPECT_EQ(ct, ks_db_get_interface_time(ks_db_context()));
  // This reset makes s up to date again. Without it the check after marking would hold anyway,
  // because of the earlier change.
  ASSERT_EQ(__ShaderReset(s), 0u);
  EXPECT_EQ(KsShaderDataMarkInvalid(d), 0u);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s));
  EXPECT_EQ(ks_db_shader_get_last_change(s), cs) << "marking invalid leaves the change time";
  EXPECT_EQ(KsShaderDataMarkInvalid(nullptr), 0x12u);
}

TEST_F(DataTest, AccessByKind) {
  KtShader *s = make();
  auto *d = static_cast<KtShaderData *>(s->data);
  // The 7 is put in beforehand so that a call that succeeds without writing can be told from one
  // that writes.
  _data out = fval(7.0f);
  EXPECT_EQ(KsShaderDataGetArg(d, KI_SHADER_DATA_RESERVED, 0, &out), 0x12u);
  EXPECT_EQ(KsShaderDataGetArg(d, 9, 0, &out), 0u);
  EXPECT_EQ(out.value.flt, 7.0f) << "kind 9 writes nothing";
  EXPECT_EQ(KsShaderDataSetArg(d, 9, 0, &out), 0u);
  // Flag words.
  ASSERT_EQ(KsShaderDataGetArg(d, KI_SHADER_DATA_FLAG, 3, &out), 0u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_BITFIELD));
  // Word 3 still has its default, which equals its index.
  EXPECT_EQ(out.value.bits, 3u);
  const _data bits = ki::data_bits(0x99);
  ASSERT_EQ(KsShaderDataSetArg(d, KI_SHADER_DATA_FLAG, 3, &bits), 0u);
  EXPECT_EQ(d->flags[3], 0x99u);
  // For this kind the index picks where the array starts: 0 gives all nine words, and 9 is refused
  // in the table below. The elements pointer leads into the record itself, so it is not a copy.
  ASSERT_EQ(KsShaderDataGetArg(d, KI_SHADER_DATA_FLAGS_ADDR, 0, &out), 0u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_BITFIELD_ARRAY));
  EXPECT_EQ(out.value.array.count, 9u);
  EXPECT_EQ(out.value.array.elements, &d->flags[0]);
  // Arguments and uniforms, and their addresses.
  const _data v = fval(0.5f);
  ASSERT_EQ(KsShaderDataSetArg(d, KI_SHADER_DATA_ARG, 2, &v), 0u);
  ASSERT_EQ(KsShaderDataGetArg(d, KI_SHADER_DATA_ARG, 2, &out), 0u);
  EXPECT_EQ(out.value.flt, 0.5f);
  ASSERT_EQ(KsShaderDataGetArg(d, KI_SHADER_DATA_ARG_ADDR, 2, &out), 0u);
  // The address kinds give pointers into the record too, here to its third and last argument.
  EXPECT_EQ(out.value.ptr, &d->args[2]);
  ASSERT_EQ(KsShaderDataGetArg(d, KI_SHADER_DATA_UNIFORM_ADDR, 1, &out), 0u);
  EXPECT_EQ(out.value.ptr, &d->uniforms[1]);
  // Out of range, unavailable and get-only kinds.
  const struct {
    KtNat32 kind, index;
    bool set;
  } refused[] = {{KI_SHADER_DATA_FLAG, 9, false},    {KI_SHADER_DATA_ARG, 3, false},
                 {KI_SHADER_DATA_UNIFORM, 2, false}, {KI_SHADER_DATA_RUNTIME, 0, false},
                 {KI_SHADER_DATA_FLAGS_ADDR, 9, false}, {KI_SHADER_DATA_ARG, 3, true},
                 {KI_SHADER_DATA_RUNTIME, 0, true},  {KI_SHADER_DATA_FLAGS_ADDR, 0, true},
                 {KI_SHADER_DATA_ARG_ADDR, 0, true}, {KI_SHADER_DATA_RESERVED, 0, true}};
  for (const auto &r : refused) {
    _data before = fval(-1.0f), x = before;
    EXPECT_EQ(r.set ? KsShaderDataSetArg(d, r.kind, r.index, &v) : KsShaderDataGetArg(d, r.kind, r.index, &x), 0x12u)
        << r.kind << " " << r.index << " " << r.set;
    // A refused get must leave the caller's value as it was, here -1.
    EXPECT_EQ(x.value.flt, -1.0f);
  }
}

TEST_F(DataTest, TextsInArgumentsAndUniformsAreOwned) {
  KtShader *s = make();
  auto *d = static_cast<KtShaderData *>(s->data);
  // The buffer is writable so that the test can change it after the calls and show that the record
  // has a text of its own.
  char text[8] = "mine";
  const _data v = ki::data_string(text);
  ASSERT_EQ(KsShaderDataSetArg(d, KI_SHADER_DATA_UNIFORM, 1, &v), 0u);
  ASSERT_EQ(KsShaderDataSetArg(d, KI_SHADER_DATA_ARG, 0, &v), 0u);
  text[0] = 'X';
  EXPECT_STREQ(d->uniforms[1].value.string, "mine");
  EXPECT_STREQ(d->args[0].value.string, "mine");
  EXPECT_NE(d->args[0].value.string, text);
  // A text replaced by another kind of value is freed (checked by the leak check).
  const _data f = fval(1.0f);
  ASSERT_EQ(KsShaderDataSetArg(d, KI_SHADER_DATA_ARG, 0, &f), 0u);
  // The record takes over the type of the value it is given, here replacing a string by a float.
  EXPECT_EQ(d->args[0].type, static_cast<KtType>(KI_TYPE_FLOAT));
}

TEST_F(DataTest, FlagAddressOfAnUnknownNameIsNull) {
  KtShader *s = make();
  auto *d = static_cast<KtShaderData *>(s->data);
  // "b" is the second argument, so its flags are in word 1.
  EXPECT_EQ(KsShaderDataGetArgFlagsAddr(d, "b"), &d->arg_flags[1]);
  EXPECT_EQ(KsShaderDataGetArgFlagsAddr(d, "nothing"), nullptr) << "not argument 0's word";
  EXPECT_EQ(KsShaderDataGetArgFlagsAddr(d, nullptr), nullptr);
  EXPECT_EQ(KsShaderDataGetArgFlagsAddr(nullptr, "b"), nullptr);
}

TEST_F(DataTest, SetShaderDataStoresWordOne) {
  KtShader *s = make();
  // This is the test's only pointer to the record while word 1 is null. It has to be put back
  // before TearDown destroys the shader.
  void *d = KsShaderGetShaderData(s);
  EXPECT_EQ(KsShaderSetShaderData(s, nullptr), 0u);
  EXPECT_EQ(KsShaderGetShaderData(s), nullptr);
  EXPECT_EQ(KsShaderSetShaderData(s, d), 0u);
  EXPECT_EQ(KsShaderGetShaderData(nullptr), nullptr);
  // A null shader is accepted here and answers 0, whereas marking a null record invalid answers
  // 0x12.
  EXPECT_EQ(KsShaderSetShaderData(nullptr, d), 0u);
}

}  // namespace
