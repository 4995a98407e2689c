// Shader arguments: set and get by name, id and predefined name; the type, range,
// hint and settable checks under the warning level; owned strings; on-set hooks and
// their roll-back; propagation across versions; linked arguments; flag words.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "inst_test.h"

namespace {

using dbtest::V700;
using dbtest::V703;
using dbtest::V705;
using insttest::calls;
using insttest::fval;
using insttest::index_of;
using insttest::InstTest;
using insttest::ival;
using insttest::param;
using insttest::shader_val;
using insttest::stored;
using insttest::warning_level;

// Fixture that owns the shaders of each test. A test describes its parameters, lets make() define
// a colour prototype from them and create an instance, then sets values through the public calls
// and compares them with what stored() reads straight from the instance by position. Tests that
// need a versions history define the prototype themselves, choose its version, and only then
// create the instance, which they must add to made_ so that TearDown destroys it.
class ArgTest : public InstTest {
 protected:
  // Uses EXPECT because the ASSERT macros return without a value and so can't stand in a function
  // that returns one. After a failed creation the code therefore goes on, and the null instance is
  // both recorded and handed to the caller. The order of defs matters to callers: stored(s, 1) in
  // the tests reads the value of the second definition.
  KtShader *make(const char *name, const std::vector<KtParamDef *> &defs, insttest::Methods m = {}) {
    EXPECT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, name, defs, m), nullptr);
    KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    EXPECT_NE(s, nullptr);
    made_.push_back(s);
    return s;
  }
  void TearDown() override {
    for (KtShader *s : made_) __ShaderDestroy(s);
  }
  // Instances that TearDown destroys. A test that calls __ShaderCreate itself pushes its instance
  // here as soon as the pointer has been checked.
  std::vector<KtShader *> made_;
};

TEST_F(ArgTest, SetAndGetByNameAndById) {
  _data def = fval(0.5f);
  KtShader *s = make("plain", {param("k", V700, 11, 0, KI_TYPE_FLOAT, &def), param("n", V700, 12, 0, KI_TYPE_INT32)});
  _data out = ki::data_none();
  ASSERT_EQ(__ShaderGetArg(s, "k", &out), 0u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_FLOAT));
  EXPECT_EQ(out.value.flt, 0.5f);
  // Both counters are sampled before the set, so that the checks further down measure the effect
  // of that one call: the change number has to grow, while the shader time has to advance by
  // exactly one.
  const KtNat32 change = ks_db_shader_get_last_change(s);
  const KtNat32 time = KsShaderCurrentTime();
  const _data v = fval(0.75f);
  ASSERT_EQ(__ShaderSetArg(s, "k", &v), 0u);
  ASSERT_EQ(__ShaderGetArg(s, "k", &out), 0u);
  EXPECT_EQ(out.value.flt, 0.75f);
  EXPECT_GT(ks_db_shader_get_last_change(s), change) << "a change is recorded";
  EXPECT_EQ(KsShaderCurrentTime(), time + 1) << "and the shader time advanced";
  // Id 12 belongs to "n", so the value written by id must come back both by id and by name: the
  // two ways of addressing share one stored value.
  const _data n = ival(42);
  ASSERT_EQ(__ShaderSetArgById(s, 12, &n), 0u);
  ASSERT_EQ(__ShaderGetArgById(s, 12, &out), 0u);
  EXPECT_EQ(out.value.int32, 42);
  ASSERT_EQ(__ShaderGetArg(s, "n", &out), 0u);
  EXPECT_EQ(out.value.int32, 42);

  // Unknown ids and names fail with a different diagnostic for get and for set. The strings of 256
  // name the argument first and then the shader.
  kitest::DiagnosticCapture diags;
  EXPECT_NE(__ShaderGetArgById(s, 99, &out), 0u);
  EXPECT_TRUE(diags.has(1244));
  EXPECT_NE(__ShaderSetArgById(s, 99, &n), 0u);
  EXPECT_TRUE(diags.has(1245));
  EXPECT_NE(__ShaderSetArg(s, "missing", &n), 0u);
  ASSERT_TRUE(diags.has(256));
  EXPECT_EQ(diags.numbered(256)[0].strings, (std::vector<std::string>{"missing", "plain"}));
  // Loaded with an integer beforehand, so that the checks below prove the failed get overwrote the
  // output with a null pointer value instead of leaving it alone.
  out = ival(1);
  EXPECT_NE(__ShaderGetArg(s, "missing", &out), 0u);
  EXPECT_TRUE(diags.has(257));
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_POINTER));
  EXPECT_EQ(out.value.ptr, nullptr);
}

// Table-driven: each row makes one call with a single null among its pointers and names the
// diagnostic it has to raise. The status 0x12 is expected twice, as the return value and inside
// the diagnostic.
TEST_F(ArgTest, NullArgumentsAreRefusedWithTheirDiagnostics) {
  KtShader *s = make("plain", {param("k", V700, 1)});
  const _data v = fval(1.0f);
  _data out = ki::data_none();
  KtNat32 flags = 0;
  KtBoolean b = 0;
  const struct {
    std::function<KtStatus()> call;
    KtNat32 diagnostic;
  } cases[] = {
      {[&] { return __ShaderSetArg(nullptr, "k", &v); }, 254},
      {[&] { return __ShaderSetArg(s, "k", nullptr); }, 1197},
      {[&] { return __ShaderSetArg(s, nullptr, &v); }, 1198},
      {[&] { return __ShaderGetArg(nullptr, "k", &out); }, 255},
      {[&] { return __ShaderGetArg(s, "k", nullptr); }, 1199},
      {[&] { return __ShaderGetArg(s, nullptr, &out); }, 1200},
      {[&] { return __ShaderGetArgById(nullptr, 1, &out); }, 1240},
      {[&] { return __ShaderGetArgById(s, 1, nullptr); }, 1241},
      {[&] { return __ShaderSetArgById(nullptr, 1, &v); }, 1242},
      {[&] { return __ShaderSetArgById(s, 1, nullptr); }, 1243},
      {[&] { return __ShaderSetPredefinedArg(nullptr, "k", &v, &b); }, 254},
      {[&] { return __ShaderGetPredefinedArg(s, nullptr, &out, &b); }, 1200},
      {[&] { return __ShaderGetArgFlags(nullptr, "k", &flags); }, 1418},
      {[&] { return __ShaderGetArgFlags(s, nullptr, &flags); }, 1419},
      {[&] { return __ShaderGetArgFlags(s, "k", nullptr); }, 1420},
      {[&] { return __ShaderSetArgFlags(nullptr, "k", 1); }, 1422},
      {[&] { return __ShaderSetArgFlags(s, nullptr, 1); }, 1423},
  };
  for (const auto &c : cases) {
    // A fresh capture for each row. The numbers 254 and 1200 occur in two rows each, for the plain
    // and the predefined calls, so a shared capture could let an earlier row's diagnostic satisfy
    // a later one.
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(c.call(), 0x12u) << c.diagnostic;
    ASSERT_TRUE(diags.has(c.diagnostic)) << c.diagnostic;
    EXPECT_EQ(diags.numbered(c.diagnostic)[0].status, 0x12u) << c.diagnostic;
  }
}

TEST_F(ArgTest, WrongTypesFollowTheTypePolicy) {
  KtShader *s = make("typed", {param("k", V700, 1, 0, KI_TYPE_FLOAT), param("sub", V700, 2, 0, KI_TYPE_SHADER)});
  KtShader *sub = make("leaf", {});
  // The default level refuses an integer for a float.
  {
    kitest::DiagnosticCapture diags;
    // No conversion between numbers takes place: the integer 3 is refused although a float could
    // hold it. The diagnostic's strings run offered type, argument, shader, wanted type.
    const _data i = ival(3);
    EXPECT_EQ(__ShaderSetArg(s, "k", &i), 0x12u);
    const auto d = diags.numbered(258);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].status, 0x12u);
    EXPECT_EQ(d[0].strings, (std::vector<std::string>{"KtInt32", "k", "typed", "KtFloat"}));
    EXPECT_EQ(stored(s, 0).type, static_cast<KtType>(KI_TYPE_FLOAT)) << "nothing stored";
  }
  // A generic pointer for a shader argument: converted or refused by policy.
  const struct {
    // Each row gives a warning level, the status the set returns and the status carried by
    // diagnostic 258. Level 0 converts silently, level 1 converts but reports 0x20000000, and
    // levels 2 and 3 refuse with 0x12.
    KtBitfield level;
    KtStatus result;
    KtStatus diagnostic_status;  // 0: no diagnostic 258
  } rows[] = {{0, 0, 0}, {1, 0, 0x20000000u}, {2, 0x12, 0x12}, {3, 0x12, 0x12}};
  for (const auto &r : rows) {
    warning_level(r.level);
    // Puts the slot back to a null shader before each row. Otherwise the pointer stored at level 0
    // or 1 would still be there at level 2 and hide whether the refused set had written anything.
    // It runs before the capture starts, so nothing it might report is counted for the row.
    const _data cleared = shader_val(nullptr);
    ks_db_shader_set_arg_direct(s, nullptr, 1, &cleared, false);
    kitest::DiagnosticCapture diags;
    const _data p = ki::data_ptr(sub);
    EXPECT_EQ(__ShaderSetArg(s, "sub", &p), r.result) << r.level;
    const auto d = diags.numbered(258);
    if (r.diagnostic_status) {
      ASSERT_EQ(d.size(), 1u) << r.level;
      EXPECT_EQ(d[0].status, r.diagnostic_status) << r.level;
      // The offered generic pointer and the wanted shader type, also once converted.
      ASSERT_EQ(d[0].args.size(), 6u) << r.level;
      EXPECT_EQ(d[0].args[0].value.int32, KI_TYPE_POINTER) << r.level;
      EXPECT_EQ(d[0].args[4].value.int32, KI_TYPE_SHADER) << r.level;
      EXPECT_EQ(d[0].strings, (std::vector<std::string>{KiTypeGetTypeName(KI_TYPE_POINTER), "sub", "typed",
                                                        KiTypeGetTypeName(KI_TYPE_SHADER)}))
          << r.level;
    } else {
      EXPECT_TRUE(d.empty()) << r.level;
    }
    // Checked for every row, so the assertion diagnostic must also be absent at levels 0, 1 and 3.
    EXPECT_EQ(diags.has(100), r.level == 2) << "policy 2 also asserts";
    const _data held = stored(s, 1);
    // After a refusal the slot still holds the null written at the top of the loop. After an
    // accepted set it holds the very pointer that was offered, now carrying the shader type.
    EXPECT_EQ(held.value.ptr, r.result ? nullptr : sub) << r.level;
    if (!r.result) {
      EXPECT_EQ(held.type, static_cast<KtType>(KI_TYPE_SHADER)) << "converted";
    }
  }
}

TEST_F(ArgTest, RangeAndHintConstraintsFollowTheirPolicies) {
  _data def = fval(0.5f);
  KtParamDef *k = param("k", V700, 1, 0, KI_TYPE_FLOAT, &def);
  // The hint 0 to 0.6 lies inside the range 0 to 1, which lets the two checks be told apart: 0.8
  // breaks the hint alone, while 2.0 breaks both.
  insttest::set_float_range(k, KI_PARAM_QUERY_RANGE, 0.0f, 1.0f);
  insttest::set_float_range(k, KI_PARAM_QUERY_HINT, 0.0f, 0.6f);
  KtShader *s = make("ranged", {k});
  const _data high = fval(2.0f), above_hint = fval(0.8f);
  {  // Default level: out of range refused, outside the hint accepted silently.
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(__ShaderSetArg(s, "k", &high), 0x12u);
    ASSERT_TRUE(diags.has(1193));
    EXPECT_EQ(diags.numbered(1193)[0].status, 0x12u);
    EXPECT_EQ(diags.numbered(1193)[0].strings, (std::vector<std::string>{"k", "ranged"}));
    EXPECT_EQ(stored(s, 0).value.flt, 0.5f);
    EXPECT_EQ(__ShaderSetArg(s, "k", &above_hint), 0u);
    EXPECT_FALSE(diags.has(1195));
    EXPECT_EQ(stored(s, 0).value.flt, 0.8f);
  }
  {  // Range policy 1: warned and stored; hint policy 3: reported, never refused.
    // The level packs one policy per two bits: type in bits 0 and 1, range in bits 2 and 3, hint
    // in bits 4 and 5. Here 3 + 4 + 48 = 55 gives type policy 3, range policy 1 and hint policy 3.
    warning_level(3 | (1 << 2) | (3 << 4));
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(__ShaderSetArg(s, "k", &high), 0u);
    ASSERT_TRUE(diags.has(1193));
    EXPECT_EQ(diags.numbered(1193)[0].status, 0x20000000u);
    EXPECT_EQ(stored(s, 0).value.flt, 2.0f);
    // The value 2.0 is also above the hint's 0.6, so the same call raises both diagnostics. The
    // hint's one carries 0x12, yet the set has returned 0 and stored the value.
    ASSERT_TRUE(diags.has(1195));
    EXPECT_EQ(diags.numbered(1195)[0].status, 0x12u);
  }
  {  // Range policy 0: no check at all.
    warning_level(3);
    kitest::DiagnosticCapture diags;
    // 5.0 lies outside the range and the hint, and with level 3 both of those policies are zero,
    // so neither check may leave a diagnostic.
    const _data higher = fval(5.0f);
    EXPECT_EQ(__ShaderSetArg(s, "k", &higher), 0u);
    EXPECT_TRUE(diags.all().empty());
  }
}

TEST_F(ArgTest, ShaderArgumentsOutsideTheirCapabilitiesGive1194) {
  KtParamDef *sub = param("sub", V700, 1, 0, KI_TYPE_SHADER);
  // The definition asks for a capability that "leaf" is created without. The value's type is
  // right, so the refusal below comes from the capability check, which has its own number, 1194,
  // apart from the 1193 of numeric ranges.
  insttest::set_capabilities(sub, {KI_SHADER_CAPABILITY_MARKER + 7});
  KtShader *s = make("picky", {sub});
  KtShader *leaf = make("leaf", {});
  kitest::DiagnosticCapture diags;
  const _data v = shader_val(leaf);
  EXPECT_EQ(__ShaderSetArg(s, "sub", &v), 0x12u);
  EXPECT_TRUE(diags.has(1194));
  EXPECT_FALSE(diags.has(1193));
  const _data none = shader_val(nullptr);
  EXPECT_EQ(__ShaderSetArg(s, "sub", &none), 0u) << "a null shader passes";
}

TEST_F(ArgTest, ArgumentsMarkedNotSettableAreRefused) {
  KtShader *s = make("sealed", {param("fixed", V700, 1, KI_PARAM_TYPE_NOT_SETTABLE)});
  kitest::DiagnosticCapture diags;
  // The type matches and no range is set, which leaves the not-settable mark as the reason for the
  // refusal. The slot keeps 0.0, its value from the start, as the definition gives no default.
  const _data v = fval(1.0f);
  EXPECT_EQ(__ShaderSetArg(s, "fixed", &v), 0x12u);
  ASSERT_TRUE(diags.has(1438));
  EXPECT_EQ(diags.numbered(1438)[0].strings, (std::vector<std::string>{"fixed", "sealed"}));
  EXPECT_EQ(stored(s, 0).value.flt, 0.0f);
}

TEST_F(ArgTest, StringsAreTheRecordsOwnCopies) {
  const _data def = ki::data_string("default");
  KtShader *s = make("texts", {param("label", V700, 1, 0, KI_TYPE_STRING, &def)});
  EXPECT_STREQ(stored(s, 0).value.string, "default");
  EXPECT_NE(stored(s, 0).value.string, def.value.string) << "the default was copied";
  // The set is made from a writable buffer that is then overwritten. Had the record kept the
  // caller's pointer, the get would return "XXXXX" instead of "first".
  char buffer[16];
  std::strcpy(buffer, "first");
  const _data v = ki::data_string(buffer);
  ASSERT_EQ(__ShaderSetArg(s, "label", &v), 0u);
  std::strcpy(buffer, "XXXXX");
  _data out = ki::data_none();
  ASSERT_EQ(__ShaderGetArg(s, "label", &out), 0u);
  EXPECT_STREQ(out.value.string, "first");
  // The get hands out the record's own pointer, not a copy, as the comparison with stored() below
  // shows. Setting an equal text from another address must leave that pointer unchanged, so a
  // pointer read earlier survives such a set.
  const char *held = out.value.string;
  const _data same = ki::data_string("first");
  ASSERT_EQ(__ShaderSetArg(s, "label", &same), 0u);
  EXPECT_EQ(stored(s, 0).value.string, held) << "an equal text keeps the stored copy";
  // A null text is a legal value: the old text goes, the slot holds a null pointer and its type
  // stays string.
  const _data none = ki::data_string(nullptr);
  ASSERT_EQ(__ShaderSetArg(s, "label", &none), 0u);
  EXPECT_EQ(stored(s, 0).type, static_cast<KtType>(KI_TYPE_STRING));
  EXPECT_EQ(stored(s, 0).value.string, nullptr);
  const _data last = ki::data_string("kept until destroyed");
  ASSERT_EQ(__ShaderSetArg(s, "label", &last), 0u);  // freed with the instance
}

TEST_F(ArgTest, AHookThatRefusesRollsTheValueBack) {
  const _data def = ki::data_string("old");
  _data k_def = fval(1.0f);
  KtShader *s = make("hooked", {param("label", V700, 1, 0, KI_TYPE_STRING, &def), param("k", V700, 2, 0,
                                                                                         KI_TYPE_FLOAT, &k_def)},
                     {.on_set = true});
  // The first set is accepted, which makes "new" the value to go back to. Rolling back to it, and
  // not to the default "old", shows that the value just before the refused set is the one
  // restored.
  const _data v = ki::data_string("new");
  ASSERT_EQ(__ShaderSetArg(s, "label", &v), 0u);
  EXPECT_EQ(calls().on_set, 1);
  EXPECT_STREQ(calls().seen_by_on_set.value.string, "new") << "the hook sees the new value";
  // From here on the hook answers every set with this status, and the set must return it
  // unchanged. The change number is read after the accepted set, so it must stay exactly the same
  // across the refused one.
  calls().on_set_result = 0x20000012u;
  const KtNat32 change = ks_db_shader_get_last_change(s);
  kitest::DiagnosticCapture diags;
  const _data refused = ki::data_string("refused");
  EXPECT_EQ(__ShaderSetArg(s, "label", &refused), 0x20000012u);
  EXPECT_STREQ(stored(s, 0).value.string, "new") << "rolled back";
  EXPECT_EQ(ks_db_shader_get_last_change(s), change) << "a refused set records no change";
  const auto d = diags.numbered(1417);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x20000012u);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"label", "hooked"}));
  // The prototype's hook serves its other arguments too, so "k" is refused as well. It was never
  // set before and therefore goes back to its default of 1.0.
  const _data f = fval(9.0f);
  EXPECT_EQ(__ShaderSetArg(s, "k", &f), 0x20000012u);
  EXPECT_EQ(stored(s, 1).value.flt, 1.0f);
}

// Returns a status used nowhere else among these hooks, so the result of the set tells which hook
// was asked.
KtStatus refusing_param_hook(void *) { return 0x20000002u; }

TEST_F(ArgTest, AParametersOwnHookWinsOverThePrototypes) {
  KtParamDef *k = param("k", V700, 1);
  // The hook is attached to the parameter definition itself, before the prototype is defined with
  // an on-set method of its own. With both present, the parameter's hook decides alone and the
  // method's call count stays at zero.
  const _data entry = ki::data_nat32(0), f = ki::data_func(refusing_param_hook);
  ASSERT_EQ(KiParameterSetArg(k, "KSD:param set arg", &entry, &f), 0u);
  KtShader *s = make("own hook", {k}, {.on_set = true});
  kitest::DiagnosticCapture diags;
  const _data v = fval(4.0f);
  EXPECT_EQ(__ShaderSetArg(s, "k", &v), 0x20000002u);
  EXPECT_EQ(calls().on_set, 0) << "the prototype's method was not asked";
  EXPECT_TRUE(diags.has(1417));
  EXPECT_EQ(stored(s, 0).value.flt, 0.0f);
}

// "width": a float at 0x07000000 and at 0x07030000, an integer at 0x07050000.
struct ThreeWidths {
  // The three definitions share the name and the id 3 and form one history in version order. The
  // prototype itself has versions at V700 and V705 only, so the definition of V703 falls between
  // them.
  KtParamDef *w1 = param("width", V700, 3, 0, KI_TYPE_FLOAT);
  KtParamDef *w2 = param("width", V703, 3, 0, KI_TYPE_FLOAT);
  KtParamDef *w3 = param("width", V705, 3, 0, KI_TYPE_INT32);
  // Has to stay after w1, w2 and w3: members are initialised in the order of their declaration,
  // and this one passes their pointers on.
  KtShaderProto *p = insttest::define(KI_SHADER_CLASS_COLOUR, "widths", {w1, w2, w3}, {},
                                      dbtest::histories({dbtest::history({w1, w2, w3})}), nullptr, {},
                                      {{"widths", V700}, {"widths", V705}});
};

TEST_F(ArgTest, ValuesPropagateForwardAndBackwardWhileTheTypeHolds) {
  ThreeWidths t;
  ASSERT_NE(t.p, nullptr);
  // Must come before the creation, because the instance takes its argument version from the
  // version the prototype is switched to at that moment.
  ASSERT_EQ(ks_db_proto_switch_version(t.p, V700), 0u);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "widths");
  ASSERT_NE(s, nullptr);
  made_.push_back(s);
  EXPECT_EQ(s->arg_version, V700);
  const _data v = fval(0.3f);
  ASSERT_EQ(__ShaderSetArg(s, "width", &v), 0u);
  // The name leads to w1, the definition for V700. The value 0.3 is carried on to w2, which is
  // also a float, and stops before w3, whose type differs.
  EXPECT_EQ(stored(s, index_of(s, t.w1)).value.flt, 0.3f);
  EXPECT_EQ(stored(s, index_of(s, t.w2)).value.flt, 0.3f) << "forward to the next float";
  EXPECT_EQ(stored(s, index_of(s, t.w3)).type, static_cast<KtType>(KI_TYPE_INT32)) << "stopped at the integer";
  // Backward only when asked for.
  const _data w = fval(0.6f);
  // The last argument asks for backward propagation. With false, 0.6 goes to w2 and w1 keeps 0.3;
  // with true, the same write reaches w1 as well. In neither case is the integer w3 touched.
  ASSERT_EQ(ks_db_shader_set_arg_direct(s, t.w2, index_of(s, t.w2), &w, false), 0u);
  EXPECT_EQ(stored(s, index_of(s, t.w1)).value.flt, 0.3f);
  ASSERT_EQ(ks_db_shader_set_arg_direct(s, t.w2, index_of(s, t.w2), &w, true), 0u);
  EXPECT_EQ(stored(s, index_of(s, t.w1)).value.flt, 0.6f);
  EXPECT_EQ(stored(s, index_of(s, t.w3)).type, static_cast<KtType>(KI_TYPE_INT32));
}

TEST_F(ArgTest, ANameOfANewerVersionIsSetThroughTheDefinitionOfTheInstancesVersion) {
  KtParamDef *old_name = param("oldname", V700, 7, 0, KI_TYPE_FLOAT);
  KtParamDef *new_name = param("newname", V705, 7, 0, KI_TYPE_FLOAT);
  KtShaderProto *p = insttest::define(KI_SHADER_CLASS_COLOUR, "renamed", {old_name, new_name}, {},
                                      dbtest::histories({dbtest::history({old_name, new_name})}), nullptr, {},
                                      {{"renamed", V700}, {"renamed", V705}});
  ASSERT_NE(p, nullptr);
  // At V700 the argument is called "oldname", so "newname" belongs to a version later than the
  // instance's. The two definitions are tied by the id 7 they share and by their common history,
  // and a value set under one name reads back under both.
  ASSERT_EQ(ks_db_proto_switch_version(p, V700), 0u);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "renamed");
  ASSERT_NE(s, nullptr);
  made_.push_back(s);
  const _data v = fval(0.9f);
  ASSERT_EQ(__ShaderSetArg(s, "newname", &v), 0u);
  _data out = ki::data_none();
  ASSERT_EQ(__ShaderGetArg(s, "oldname", &out), 0u);
  EXPECT_EQ(out.value.flt, 0.9f);
  ASSERT_EQ(__ShaderGetArg(s, "newname", &out), 0u) << "read from the latest version's definition";
  EXPECT_EQ(out.value.flt, 0.9f);
}

// The catch-up of an instance's versions follows the prototype's versions history as
// it is now: once its latest version is no longer the prototype's (here taken out of
// the history directly), the next read by name brings the instance's values across
// its versions again (a change is recorded), where before it read them in line.
TEST_F(ArgTest, AChangedVersionsHistoryIsCaughtUpAtTheNextReadByName) {
  KtParamDef *old_name = param("oldname", V700, 7, 0, KI_TYPE_FLOAT);
  KtParamDef *new_name = param("newname", V705, 7, 0, KI_TYPE_FLOAT);
  KtShaderProto *p = insttest::define(KI_SHADER_CLASS_COLOUR, "history", {old_name, new_name}, {},
                                      dbtest::histories({dbtest::history({old_name, new_name})}), nullptr, {},
                                      {{"history", V700}, {"history", V705}});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(ks_db_proto_switch_version(p, V705), 0u);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "history");
  ASSERT_NE(s, nullptr);
  made_.push_back(s);
  const _data v = fval(0.9f);
  ASSERT_EQ(__ShaderSetArg(s, "newname", &v), 0u);
  _data out = ki::data_none();
  // The first read shows that the set left the versions in line, the second that reading does not
  // itself record a change. Both are needed as the baseline for the read after the history is
  // altered.
  for (int read = 0; read < 2; ++read) {
    const KtNat32 before = ks_db_shader_get_last_change(s);
    ASSERT_EQ(__ShaderGetArg(s, "newname", &out), 0u);
    EXPECT_EQ(out.value.flt, 0.9f);
    EXPECT_EQ(ks_db_shader_get_last_change(s), before) << "nothing to catch up";
  }
  // The element is taken out but its pointer is kept, because it has to go back at the end of the
  // test. The change number is sampled after the removal, so any growth comes from the read by
  // name alone.
  void *latest = nullptr;
  ASSERT_EQ(KiHistoryGetLatestElement(p->versions, &latest), 0u);
  ASSERT_EQ(KiCollectionRemoveElement(p->versions, latest), 0u);
  const KtNat32 before = ks_db_shader_get_last_change(s);
  ASSERT_EQ(__ShaderGetArg(s, "newname", &out), 0u);
  EXPECT_GT(ks_db_shader_get_last_change(s), before) << "the values were brought across the versions";
  // Restores the versions history before the fixture destroys the instance.
  ASSERT_EQ(KiHistoryAddElement(p->versions, latest), 0u);
}

TEST_F(ArgTest, LinkedArgumentsFollow) {
  KtParamDef *a = param("a", V700, 1), *b = param("b", V700, 2);
  // The link is an argument on the definition of "a" that points to the definition of "b". It is
  // set before the prototype is defined, and "b" carries no link back.
  const _data link = ki::data_ptr(b);
  ASSERT_EQ(KiParameterSetArg(a, "KSD:linked param", nullptr, &link), 0u);
  KtShader *s = make("linked", {a, b});
  const _data v = fval(0.4f);
  ASSERT_EQ(__ShaderSetArg(s, "a", &v), 0u);
  EXPECT_EQ(stored(s, index_of(s, b)).value.flt, 0.4f);
  const _data w = fval(0.1f);
  // Setting "b" to 0.1 must leave "a" at the 0.4 it was given above.
  ASSERT_EQ(__ShaderSetArg(s, "b", &w), 0u);
  EXPECT_EQ(stored(s, index_of(s, a)).value.flt, 0.4f) << "the link goes one way";
}

TEST_F(ArgTest, PredefinedArgumentsAndColour) {
  KtShader *s = make("pre", {param("kt", V700, 1, KI_PARAM_TYPE_PREDEF), param("plain", V700, 2),
                             param("colour", V700, 3, 0, KI_TYPE_COLOUR)});
  const _data v = fval(0.2f);
  // Starts at 7, a value the calls do not produce here, so that a result of 0 or 1 proves the flag
  // was written. It is set to 7 again before the predefined get for the same reason.
  KtBoolean flag = 7;
  EXPECT_EQ(__ShaderSetPredefinedArg(s, "kt", &v, &flag), 0u);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(stored(s, 0).value.flt, 0.2f);
  // A name that exists but is not predefined counts as success: status 0, flag 0, and the slot
  // untouched. The caller has to read the flag to learn that nothing was stored.
  EXPECT_EQ(__ShaderSetPredefinedArg(s, "plain", &v, &flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(stored(s, 1).value.flt, 0.0f) << "not predefined: nothing stored";
  kitest::DiagnosticCapture diags;
  // Set and get differ for a name that does not exist: the set fails without a diagnostic, while
  // the get further down returns 0 with the flag cleared and the output's type reset to 0.
  EXPECT_NE(__ShaderSetPredefinedArg(s, "absent", &v, &flag), 0u);
  EXPECT_TRUE(diags.all().empty()) << "no diagnostic for a missing name";
  _data out = fval(3.0f);
  flag = 7;
  EXPECT_EQ(__ShaderGetPredefinedArg(s, "absent", &out, &flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(out.type, 0u);
  EXPECT_EQ(__ShaderGetPredefinedArg(s, "kt", &out, &flag), 0u);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(out.value.flt, 0.2f);
  // The call takes no argument name; the colour ends up in the third definition, the colour-typed
  // one.
  const KtColour c = {0.1f, 0.2f, 0.3f};
  EXPECT_EQ(__ShaderSetColour(s, &c), 0u);
  EXPECT_EQ(stored(s, 2).value.colour.b, 0.3f);
}

TEST_F(ArgTest, ArgumentFlagWords) {
  KtShader *s = make("flags", {param("a", V700, 1), param("b", V700, 2)});
  // The reset brings the instance up to date first, so that the later loss of that state can be
  // put down to the flag word alone.
  EXPECT_EQ(__ShaderReset(s), 0u);
  ASSERT_TRUE(ks_db_shader_is_up_to_date(s));
  EXPECT_EQ(__ShaderSetArgFlags(s, "b", 0x55), 0u);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s)) << "setting a flag word is a change";
  KtNat32 f = 0;
  EXPECT_EQ(__ShaderGetArgFlags(s, "b", &f), 0u);
  EXPECT_EQ(f, 0x55u);
  // Each argument has a word of its own: after 0x55 went to "b", the word of "a" still reads 0.
  EXPECT_EQ(__ShaderGetArgFlags(s, "a", &f), 0u);
  EXPECT_EQ(f, 0u);
  kitest::DiagnosticCapture diags;
  EXPECT_NE(__ShaderGetArgFlags(s, "c", &f), 0u);
  EXPECT_TRUE(diags.has(1421));
  EXPECT_NE(__ShaderSetArgFlags(s, "c", 1), 0u);
  EXPECT_TRUE(diags.has(1424));
}


// Names of every length, and names that differ only in one byte at its start, its
// end or its middle, each reach their own argument by name; a name given twice in a
// version reaches the definition the version's own name search finds; names that
// are not there fail as before.
TEST_F(ArgTest, EveryNameReachesItsOwnArgument) {
  const std::vector<std::string> names = {
      "a", "b", "ab", "ba", "abc", "acb", "abcd", "abce", "xbcd", "abcdefg", "abcdefh", "abcdefgh", "abcdefgi",
      "xbcdefgh", "argument 1", "argument 2", "argument 12", "argument 21", "0123456789abcdef",
      "0123456789abcdeg", "aaaaaaaaXaaaaaaaa", "aaaaaaaaYaaaaaaaa", "bbbbbbbbbbbbbbbbXbbbbbbbb",
      "bbbbbbbbbbbbbbbbYbbbbbbbb", "a rather long argument name, forty bytes", "a rather long argument name, forty byteZ",
      "twice"};
  std::vector<KtParamDef *> defs;
  std::vector<_data> defaults;
  // The reserve is required. param() receives the address of the element just added, and a growing
  // vector would move its elements and leave those pointers dangling. The extra place is for the
  // second "twice".
  defaults.reserve(names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) {
    defaults.push_back(fval(static_cast<KtFloat>(i)));
    // The default equals the position in names, so the value read back identifies the argument
    // that was reached: "ab" at position 2 must read 2.0.
    defs.push_back(param(names[i].c_str(), V700, static_cast<KtNat32>(i + 1), 0, KI_TYPE_FLOAT, &defaults.back()));
  }
  defaults.push_back(fval(-1.0f));
  // Repeats a name in the same version under another id and with a default of -1, which no other
  // argument has or is set to. Should a lookup land here, the value would show it.
  KtParamDef *second = param("twice", V700, 99, 0, KI_TYPE_FLOAT, &defaults.back());
  defs.push_back(second);
  KtShader *s = make("names", defs);
  const KtCollection *arguments = s->prototype->current->arguments;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // What the version's name index answers.
    const _data key = ki::data_string(names[i].c_str());
    void *found = nullptr;
    ASSERT_EQ(KiCollectionSearchBy(arguments, KI_COLLECTION_INDEX_NAME, &key, KI_COLLECTION_SEARCH_EXACT, nullptr,
                                   &found),
              0u);
    // The name index of the version serves as the reference, so the expected position is worked
    // out without the lookup under test. This also settles which of the two "twice" definitions
    // should be found.
    const KtNat32 at = index_of(s, static_cast<KtParamDef *>(found));
    EXPECT_EQ(KsShaderGetArgIndex(s, names[i].c_str()), at);
    _data out = ki::data_none();
    ASSERT_EQ(__ShaderGetArg(s, names[i].c_str(), &out), 0u);
    EXPECT_EQ(out.value.flt, static_cast<KtFloat>(i));
    // A copy of the name in a buffer of its own finds the same.
    const std::string copy = names[i];
    // The new values start at 100 and so lie above all the defaults, the highest of which is 26. A
    // value left over from the start can't pass for a stored one.
    const _data v = fval(100.0f + static_cast<KtFloat>(i));
    ASSERT_EQ(__ShaderSetArg(s, copy.c_str(), &v), 0u);
    EXPECT_EQ(stored(s, at).value.flt, 100.0f + static_cast<KtFloat>(i));
  }
  EXPECT_EQ(stored(s, index_of(s, second)).value.flt, -1.0f) << "the second definition of a name is not reached";

  kitest::DiagnosticCapture diags;
  for (const char *missing : {"", "c", "abcf", "abcdefgj", "argument", "argument 3", "aaaaaaaaZaaaaaaaa",
                              "a rather long argument name, forty bytez", "twice "}) {
    SCOPED_TRACE(missing);
    _data out = ki::data_none();
    EXPECT_NE(__ShaderGetArg(s, missing, &out), 0u);
    const _data v = fval(0.0f);
    EXPECT_NE(__ShaderSetArg(s, missing, &v), 0u);
    // Starts as 1 to prove that the query writes 0. Asking for an unknown name is no error here,
    // in contrast to the get and the set.
    KtBoolean has = 1;
    EXPECT_EQ(KsShaderHasArg(s, missing, &has), 0u);
    EXPECT_EQ(has, 0);
  }
  // Nine missing names, each tried once by set (256) and once by get (257). The exact totals also
  // show that KsShaderHasArg adds neither diagnostic.
  EXPECT_EQ(diags.numbered(256).size(), 9u);
  EXPECT_EQ(diags.numbered(257).size(), 9u);
}

// One buffer rewritten with name after name (as a caller's reused text is): each
// lookup answers the text the buffer holds now, never the argument an earlier text at
// the same address found, and a text that names no argument fails there as anywhere.
TEST_F(ArgTest, ABufferRewrittenWithAnotherNameReachesTheNewName) {
  const std::vector<std::string> names = {"argument 1", "argument 2", "argument 34", "abc",
                                          "abcdefgh", "abcdefgi", "0123456789abcdef", "a name of twenty bytes"};
  std::vector<KtParamDef *> defs;
  std::vector<_data> defaults;
  // Keeps the addresses given to param() valid, since the vector must not move its elements while
  // the definitions are being built.
  defaults.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    defaults.push_back(fval(static_cast<KtFloat>(i)));
    defs.push_back(param(names[i].c_str(), V700, static_cast<KtNat32>(i + 1), 0, KI_TYPE_FLOAT, &defaults.back()));
  }
  KtShader *s = make("reused", defs);
  char buffer[32] = {};
  kitest::DiagnosticCapture diags;
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      // The copy below brings no terminator, so the zeros supply it. They also wipe the tail of a
      // longer name used before: the buffer holds 32 bytes and the longest name has 22.
      std::memset(buffer, 0, sizeof buffer);
      std::memcpy(buffer, names[i].data(), names[i].size());
      _data out = ki::data_none();
      ASSERT_EQ(__ShaderGetArg(s, buffer, &out), 0u);
      // The value expected follows the sets of the round before. For position 3, round 0 reads the
      // default 3 and stores 13, then round 1 reads 13 and stores 23.
      EXPECT_EQ(out.value.flt, static_cast<KtFloat>(i + 10 * round));
      const _data v = fval(static_cast<KtFloat>(i + 10 * (round + 1)));
      ASSERT_EQ(__ShaderSetArg(s, buffer, &v), 0u);
      ASSERT_EQ(__ShaderGetArg(s, names[i].c_str(), &out), 0u);
      EXPECT_EQ(out.value.flt, v.value.flt);
      // The same bytes but one, and the name cut short, at the address just used.
      buffer[names[i].size() - 1] ^= 0x20;
      EXPECT_NE(__ShaderGetArg(s, buffer, &out), 0u);
      buffer[names[i].size() - 1] = '\0';
      EXPECT_NE(__ShaderGetArg(s, buffer, &out), 0u);
    }
  // Two failing reads for each name in each of two rounds: 4 times 8 names makes 32. The
  // successful reads must add none.
  EXPECT_EQ(diags.numbered(257).size(), 4 * names.size());
}

// Names are found in the versions the prototype has now: after its versions are
// built again (the tables of the old ones gone with them), the same names reach the
// same arguments, by get and by set.
TEST_F(ArgTest, NamesFoundAfterTheVersionsAreBuiltAgain) {
  _data a = fval(1.0f), b = fval(2.0f);
  KtShader *s = make("rebuilt", {param("alpha", V700, 1, 0, KI_TYPE_FLOAT, &a), param("beta", V700, 2, 0, KI_TYPE_FLOAT, &b)});
  _data out = ki::data_none();
  // Looks a name up before the first rebuild, so that the rounds below follow a lookup already
  // made against the old versions.
  ASSERT_EQ(__ShaderGetArg(s, "beta", &out), 0u);
  EXPECT_EQ(out.value.flt, 2.0f);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Run while the instance exists. Its values must outlive the rebuild: "beta" still reads 2.0
    // in both rounds, while "alpha" takes 3.0 and then 4.0.
    ASSERT_EQ(KiShaderPrototypeCreateInterfaces(s->prototype), 0u);
    ASSERT_EQ(__ShaderGetArg(s, "beta", &out), 0u);
    EXPECT_EQ(out.value.flt, 2.0f);
    const _data v = fval(3.0f + static_cast<KtFloat>(round));
    ASSERT_EQ(__ShaderSetArg(s, "alpha", &v), 0u);
    ASSERT_EQ(__ShaderGetArg(s, "alpha", &out), 0u);
    EXPECT_EQ(out.value.flt, v.value.flt);
  }
}

// The name comparison behind the lookup sees every byte of names of every length,
// whatever their buffers.
TEST(ArgNames, EqualOnlyWhenEveryByteIs) {
  for (size_t n = 0; n <= 40; ++n) {
    std::string a(n, 'a');
    // Steps of 7 through 26 letters give a, h, o, v, c and so on, with no letter repeated within
    // 26 places. A comparison that read from a wrong offset would therefore meet different bytes.
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + (i * 7) % 26);
    const std::string b = a;
    EXPECT_TRUE(db::same_name(a.c_str(), b.c_str(), n)) << n;
    for (size_t at = 0; at < n; ++at) {
      std::string c = a;
      // The letters are lower case, so flipping this bit yields the upper-case letter, a
      // difference of a single bit. Each position is tried in turn, which covers the first and
      // last byte as well as the places where a blockwise comparison passes from one block to the
      // next.
      c[at] = static_cast<char>(c[at] ^ 0x20);
      EXPECT_FALSE(db::same_name(a.c_str(), c.c_str(), n)) << n << " " << at;
    }
  }
}

#if defined(__SSE2__)
// The in-line measure of a name gives its length for every name that ends within the
// two aligned blocks from its start and declines longer ones, wherever the name lies:
// a name ending on the last byte of a page before an unreadable one is measured
// without a fault.
TEST(ArgNames, MeasuredInLineUpToTheEndOfItsPage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Two pages in one mapping, the second of which is then made unreadable. A read even one byte
  // past the first page stops the test with a fault instead of passing unnoticed.
  void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char *base = static_cast<char *>(map);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  for (size_t n = 0; n <= 40; ++n)
    for (size_t shift = 0; shift < 16; ++shift) {
      // The name ends `shift` bytes before the page's end, its terminator included.
      char *name = base + page - 1 - shift - n;
      // Filling the page with a non-zero byte leaves the name's terminator as the one zero in it,
      // so a zero found too early or too late can't give the right length by luck.
      std::memset(base, 'x', page);
      name[n] = '\0';
      // Longer than any name tried, so a measure that claimed success without writing a length
      // would be noticed.
      size_t measured = 1000;
      const bool in_line = db::measure_short_name(name, &measured);
      // The distance of the name from the aligned block it starts in. Two blocks cover 32 bytes,
      // so the terminator, at skip + n, has to lie below 32: n = 20 with shift 0 gives 11 + 20 =
      // 31 and is measured, while n = 32 gives 15 + 32 = 47 and is declined.
      const size_t skip = reinterpret_cast<std::uintptr_t>(name) & 15u;
      EXPECT_EQ(in_line, skip + n < 32) << n << " " << shift;
      if (in_line) {
        EXPECT_EQ(measured, n) << n << " " << shift;
      }
    }
  munmap(map, 2 * page);
}
#endif

// The first readers of a prototype's names on several threads at once all find
// their arguments (one table is kept, the others are given back).
TEST_F(ArgTest, FirstReadersOnSeveralThreadsAgree) {
  std::vector<KtParamDef *> defs;
  std::vector<std::string> names;
  // The names are complete before any c_str() is taken in the next loop. Adding to the vector
  // later could move the strings and make the earlier pointers invalid.
  for (int i = 0; i < 24; ++i) names.push_back("argument " + std::to_string(i));
  for (int i = 0; i < 24; ++i) defs.push_back(param(names[i].c_str(), V700, static_cast<KtNat32>(i + 1)));
  KtShader *s = make("shared names", defs);
  std::vector<KtNat32> expected;
  // The expected positions come from the definitions, not from names, so this test makes no lookup
  // by name before the threads start.
  for (KtParamDef *d : defs) expected.push_back(index_of(s, d));
  // Mismatches are counted in an atomic, as four threads may add to it at once, and judged after
  // the joins. The other data the threads share is not modified by the test while they run.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        for (int i = 0; i < 24; ++i)
          if (KsShaderGetArgIndex(s, names[i].c_str()) != expected[i]) ++wrong;
    });
  // The threads hold references to locals of this test, so they must have finished before the
  // count is read and those locals go away.
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
