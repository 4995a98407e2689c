// Shader instances: creation, ids, reference counts, light records, copy, replace,
// compare, enquire, flag words, reset and the debug print.

#include <functional>
#include <set>
#include <string>

#include "inst_test.h"
#include "ki_fault.hpp"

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

// "size" (float 1.5) since 0x07000000, "detail" (int 7) new at 0x07030000, "width"
// redefined at 0x07050000 (float 2.5, then int 9).
struct Versioned {
  // The default values come before the definitions because members initialise in declaration order
  // and param is handed their addresses. Moving one below its param call would pass the address of
  // a value not yet set.
  _data size_default = fval(1.5f), detail_default = ival(7), w1_default = fval(2.5f), w2_default = ival(9);
  KtParamDef *size = param("size", V700, 1, 0, KI_TYPE_FLOAT, &size_default);
  KtParamDef *detail = param("detail", V703, 2, 0, KI_TYPE_INT32, &detail_default);
  // Both "width" definitions use id 3 but differ in version and type, so neither name nor id alone
  // tells them apart. The tests therefore look slots up by definition pointer.
  KtParamDef *width1 = param("width", V700, 3, 0, KI_TYPE_FLOAT, &w1_default);
  KtParamDef *width2 = param("width", V705, 3, 0, KI_TYPE_INT32, &w2_default);
  // This member has to stay last, since it consumes the four definition pointers. The history
  // entry ties width1 to width2 as successive forms of one argument, and the last list gives the
  // prototype its two versions, 0x07000000 and 0x07050000.
  KtShaderProto *p = insttest::define(KI_SHADER_CLASS_COLOUR, "versioned", {size, detail, width1, width2}, {},
                                      dbtest::histories({dbtest::history({width1, width2})}), nullptr, {},
                                      {{"versioned", V700}, {"versioned", V705}});
};

TEST_F(InstTest, CreateFillsTheDefaultsOfEveryVersionAndRunsLoad) {
  Versioned v;
  ASSERT_NE(v.p, nullptr);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "versioned");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->prototype, v.p);
  EXPECT_EQ(s->reference_count, 1u);
  // Nothing has switched the prototype back, so the instance starts at the later of its two
  // versions.
  EXPECT_EQ(s->arg_version, V705);
  EXPECT_EQ(s->unknown_data, nullptr);
  EXPECT_EQ(calls().load, 1);
  EXPECT_EQ(calls().load_data, s->data) << "load receives word 1";
  auto *d = static_cast<KtShaderData *>(s->data);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->shader, s);
  // The record has one slot per definition, not per name: size, detail and the two widths make 4,
  // although only three names exist.
  EXPECT_EQ(d->arg_count, 4u);
  EXPECT_EQ(stored(s, index_of(s, v.size)).value.flt, 1.5f);
  EXPECT_EQ(stored(s, index_of(s, v.detail)).value.int32, 7);
  // Both definitions of "width" hold their own default, the older one too.
  EXPECT_EQ(stored(s, index_of(s, v.width1)).type, static_cast<KtType>(KI_TYPE_FLOAT));
  EXPECT_EQ(stored(s, index_of(s, v.width1)).value.flt, 2.5f);
  EXPECT_EQ(stored(s, index_of(s, v.width2)).value.int32, 9);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s)) << "a fresh instance has not been reset";
  // The instance still has its single reference, so this one call takes the count to zero and runs
  // unload.
  EXPECT_EQ(__ShaderDestroy(s), 0u);
  EXPECT_EQ(calls().unload, 1);
}

TEST_F(InstTest, IdsStartAtOneAndNeverGoBack) {
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "plain", {}), nullptr);
  // The literal ids below hold only while these are the first instances made since the counter
  // started. Another create placed above them would shift all three expected numbers.
  KtShader *a = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader *b = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(KiShaderGetId(a), 1u);
  EXPECT_EQ(KiShaderGetId(b), 2u);
  // Destroying the first instance before the third is made is what gives a reused id a chance to
  // show: if ids were recycled, c could come back as 1 instead of 3.
  __ShaderDestroy(a);
  KtShader *c = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  EXPECT_EQ(KiShaderGetId(c), 3u) << "a destroyed id is not handed out again";
  EXPECT_EQ(KiShaderSetId(c, 77), 0u);
  EXPECT_EQ(KiShaderGetId(c), 77u);
  // The two functions answer null differently: the setter returns a status, 0x12, while the getter
  // returns an id, and 0 cannot be mistaken for a counted one because counting starts at 1.
  EXPECT_EQ(KiShaderSetId(nullptr, 1), 0x12u);
  EXPECT_EQ(KiShaderGetId(nullptr), 0u);
  __ShaderDestroy(b);
  __ShaderDestroy(c);
}

TEST_F(InstTest, IdsFromThreadsAreUnique) {
  // No counting methods: the threads share nothing but the module.
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "plain", {}, {.load = false, .unload = false, .uniforms = false}),
            nullptr);
  constexpr int kThreads = 4, kEach = 50;
  // Each thread appends to its own vector, so the ids need no lock. The main thread reads a vector
  // only after joining the thread that fills it.
  struct Work {
    std::vector<KtNat32> ids;
  } work[kThreads];
  KtThread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    threads[t] = KiThreadCreate(
        [](void *arg) {
          auto *w = static_cast<Work *>(arg);
          // The thread sets up its context before its first create and gives it up after its last
          // destroy, so the whole loop runs between the two calls.
          KiContextCopy();
          for (int i = 0; i < kEach; ++i) {
            KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
            // A failed create is skipped here rather than asserted in the worker. It still fails
            // the test, because that thread's vector then ends up shorter than 50.
            if (!s) continue;
            w->ids.push_back(KiShaderGetId(s));
            // Destroying at once, while other threads are creating, means that an id returned to
            // circulation could turn up again as a duplicate.
            __ShaderDestroy(s);
          }
          KiContextDestroy();
        },
        &work[t], nullptr);
    ASSERT_NE(threads[t], nullptr);
  }
  std::set<KtNat32> all;
  for (int t = 0; t < kThreads; ++t) {
    KiThreadJoin(threads[t], nullptr);
    EXPECT_EQ(work[t].ids.size(), static_cast<size_t>(kEach));
    all.insert(work[t].ids.begin(), work[t].ids.end());
  }
  // The set drops duplicates, so 4 threads with 50 ids each give 200 only if no two ids are equal.
  // A single clash would leave 199.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach)) << "every id handed out once";
}

TEST_F(InstTest, UnknownPrototypeGivesNullAndDiagnostic242) {
  // The capture has to exist before the call it observes. Tests that need a diagnostic from only
  // part of their run create it just ahead of that part.
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(__ShaderCreate(KI_SHADER_CLASS_COLOUR, "nowhere"), nullptr);
  const auto d = diags.numbered(242);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x12u);
  ASSERT_EQ(d[0].strings.size(), 1u);
  EXPECT_EQ(d[0].strings[0], "nowhere");
  ASSERT_EQ(d[0].args.size(), 2u);
  // The diagnostic carries two numeric arguments; the requested class is the second, and the first
  // is left unchecked.
  EXPECT_EQ(d[0].args[1].value.nat32, KI_SHADER_CLASS_COLOUR);
}

TEST_F(InstTest, ReferenceCountingDestroysAtOneToZero) {
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "plain", {}), nullptr);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KiShaderIncrementReferenceCount(s), 2u);
  EXPECT_EQ(KiShaderIncrementReferenceCount(s), 3u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(s), 2u);
  // This 0 is a status, not a remaining count: the call drops one of two references and leaves the
  // instance alive. KiShaderDecrementReferenceCount below returns the count itself, so its 0 does
  // mean that the instance is gone.
  EXPECT_EQ(__ShaderDestroy(s), 0u);
  EXPECT_EQ(calls().unload, 0) << "still one reference";
  // Reading the instance after a destroy is valid here only because one reference is left. After
  // the decrement that returns 0 it must not be touched.
  EXPECT_EQ(s->reference_count, 1u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(s), 0u);
  EXPECT_EQ(calls().unload, 1);
  EXPECT_EQ(KiShaderIncrementReferenceCount(nullptr), 0u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(nullptr), 0u);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(__ShaderDestroy(nullptr), 0x12u);
  EXPECT_TRUE(diags.has(244));
}

TEST_F(InstTest, LightInstancesKeepTheirDataInTheLightRecord) {
  _data def = fval(0.5f);
  KtParamDef *intensity = param("intensity", V700, 1, 0, KI_TYPE_FLOAT, &def);
  KtShaderProto *p = insttest::define(KI_SHADER_CLASS_LIGHT, "bulb", {intensity}, {}, nullptr, nullptr,
                                      [](KtShaderProto *proto) {
                                        // The three words are read in the order kind, family,
                                        // transfer mode. They are set from the define callback, so
                                        // the prototype already has them when the instance is
                                        // created.
                                        KtNat32 words[3] = {KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT,
                                                            KI_LIGHT_TRANSFER_GENERIC};
                                        const _data v = ki::data_ptr(words);
                                        EXPECT_EQ(KiShaderPrototypeSetArg(proto, "KSD:light data", nullptr, &v), 0u);
                                      });
  ASSERT_NE(p, nullptr);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_LIGHT, "bulb");
  ASSERT_NE(s, nullptr);
  // For a light the instance's data is a KtGenericLight, and the KtShaderData hangs one step
  // further down in its shader_data. A colour instance has the KtShaderData there directly, so
  // casting without regard to the class would read the wrong record.
  auto *light = static_cast<KtGenericLight *>(KiShaderGetData(s));
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->kind, KI_LIGHT_KIND_POSITIONAL);
  EXPECT_EQ(light->family, KI_LIGHT_FAMILY_POINT);
  EXPECT_EQ(light->transfer_mode, KI_LIGHT_TRANSFER_GENERIC);
  // The prototype's three words do not cover the shadow and fall-off fields, so these values come
  // from creation itself.
  EXPECT_EQ(light->shadow_kind, KI_LIGHT_SHADOW_MAP);
  EXPECT_EQ(light->shadow_transparency, KI_LIGHT_SHADOW_TRANSPARENCY_MODULE);
  EXPECT_EQ(light->fall_off, KI_LIGHT_FALL_OFF_NONE);
  EXPECT_EQ(calls().load_data, light) << "load receives the light record";
  auto *data = static_cast<KtShaderData *>(light->shader_data);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->shader, s);
  // This lookup hides the extra step of the light class and arrives at the same record as
  // following shader_data by hand.
  EXPECT_EQ(ks_db_shader_get_data_record(s), data);
  // Arguments, times and flags go through the light record.
  _data out = ki::data_none();
  EXPECT_EQ(__ShaderGetArg(s, "intensity", &out), 0u);
  EXPECT_EQ(out.value.flt, 0.5f);
  const _data two = fval(2.0f);
  EXPECT_EQ(__ShaderSetArg(s, "intensity", &two), 0u);
  // "intensity" is the only argument, so it sits in slot 0. Looking at the slot directly shows
  // that the set by name wrote into the record reached through the light.
  EXPECT_EQ(data->args[0].value.flt, 2.0f);
  EXPECT_EQ(__ShaderReset(s), 0u);
  EXPECT_TRUE(ks_db_shader_is_up_to_date(s));
  KtNat32 word = 5;
  EXPECT_EQ(KsShaderSetFlags(s, 2, &word), 0u);
  EXPECT_EQ(data->flags[2], 5u);
  EXPECT_EQ(__ShaderDestroy(s), 0u);  // the light record and its data go (leak checked)
}

// An owner with two shader-valued arguments: "deep" (flag 0x4000) and "shared".
struct Compound {
  KtParamDef *deep = param("deep", V700, 1, KI_PARAM_TYPE_COPY_SUBSHADER, KI_TYPE_SHADER);
  KtParamDef *shared = param("shared", V700, 2, 0, KI_TYPE_SHADER);
  // Declared ahead of kt, whose initialiser takes its address. The 0.25 differs from the leaf's
  // 0.0, which lets a test tell an owner's own value from one taken over from a sub-shader.
  _data kt_default = fval(0.25f);
  KtParamDef *kt = param("reflectance kt", V700, 3, KI_PARAM_TYPE_PREDEF, KI_TYPE_FLOAT, &kt_default);
  KtShaderProto *owner = nullptr;
  KtShaderProto *leaf = nullptr;
  // The parameter ends up in flag word 4 of the owner's defaults and the other eight words stay 0.
  // The leaf gets no flag defaults, so chaining and the other word 4 settings concern the owner
  // alone.
  explicit Compound(KtNat32 chain_flags = 0) {
    _data leaf_kt = fval(0.0f);
    leaf = insttest::define(KI_SHADER_CLASS_COLOUR, "leaf",
                            {param("reflectance kt", V700, 1, KI_PARAM_TYPE_PREDEF, KI_TYPE_FLOAT, &leaf_kt),
                             param("colour", V700, 2, 0, KI_TYPE_COLOUR)});
    owner = insttest::define(KI_SHADER_CLASS_COLOUR, "owner", {deep, shared, kt}, {}, nullptr, nullptr,
                             [chain_flags](KtShaderProto *proto) {
                               KtNat32 flags[9] = {};
                               flags[4] = chain_flags;
                               const _data v = ki::data_ptr(flags);
                               EXPECT_EQ(KiShaderPrototypeSetArg(proto, "KSD:default flags", nullptr, &v), 0u);
                             });
  }
};

TEST_F(InstTest, CopyDeepCopiesMarkedSubShadersAndSharesTheOthers) {
  Compound c(0x1200u);
  ASSERT_TRUE(c.owner && c.leaf);
  KtShader *owner = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "owner");
  KtShader *a = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf");
  KtShader *b = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf");
  ASSERT_TRUE(owner && a && b);
  const _data red = [] {
    _data d = ki::data_none();
    d.type = KI_TYPE_COLOUR;
    d.value.colour = {1, 0, 0};
    return d;
  }();
  // The colour is set before the copy is made, so that finding red in the new sub-shader proves
  // its values were carried over and not merely its prototype.
  ASSERT_EQ(__ShaderSetArg(a, "colour", &red), 0u);
  const _data va = shader_val(a), vb = shader_val(b);
  ASSERT_EQ(__ShaderSetArg(owner, "deep", &va), 0u);
  ASSERT_EQ(__ShaderSetArg(owner, "shared", &vb), 0u);
  KtNat32 word4 = 0x3412u;  // bits 8 to 15 travel with the copy, the others do not
  KsShaderSetFlags(owner, 4, &word4);

  // Three loads have already been counted for owner, a and b, so the copy is measured against this
  // saved figure.
  const int loads = calls().load;
  KtShader *copy = __ShaderCopy(owner);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->reference_count, 1u);
  EXPECT_NE(KiShaderGetId(copy), KiShaderGetId(owner));
  EXPECT_EQ(calls().load, loads + 2) << "the copy and its deep sub-shader were loaded";
  KtNat32 copied4 = 0;
  __ShaderGetFlags(copy, 4, &copied4);
  // The copy starts from the default 0x1200 and takes bits 8 to 15 of 0x3412. The result 0x3400
  // shows that those bits are replaced, since ORing them in would give 0x3600, and that the low
  // 0x12 stays behind.
  EXPECT_EQ(copied4, 0x3400u) << std::hex << copied4;

  _data deep = ki::data_none(), shared = ki::data_none();
  ASSERT_EQ(__ShaderGetArg(copy, "deep", &deep), 0u);
  ASSERT_EQ(__ShaderGetArg(copy, "shared", &shared), 0u);
  EXPECT_EQ(shared.value.ptr, b) << "shared, not copied";
  EXPECT_EQ(b->reference_count, 1u) << "sharing does not count";
  auto *sub = static_cast<KtShader *>(deep.value.ptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_NE(sub, a);
  EXPECT_EQ(sub->prototype, a->prototype);
  _data colour = ki::data_none();
  ASSERT_EQ(__ShaderGetArg(sub, "colour", &colour), 0u);
  EXPECT_EQ(colour.value.colour.r, 1.0f) << "the sub-shader's own values were copied";

  kitest::DiagnosticCapture diags;
  EXPECT_EQ(__ShaderCopy(nullptr), nullptr);
  EXPECT_TRUE(diags.has(246));
  // A copying argument holds the one reference to its sub-shader, which goes with its
  // owner; a sharing argument's stays its setter's.
  KiShaderIncrementReferenceCount(sub);
  // The extra references on sub and a keep both readable after their owners are destroyed. Each
  // count goes from 1 to 2 here, back to 1 with the owner, and to 0 with the test's own decrement.
  // Had an owner kept its reference, that decrement would return 1.
  KiShaderIncrementReferenceCount(a);
  __ShaderDestroy(copy);
  __ShaderDestroy(owner);
  EXPECT_EQ(KiShaderDecrementReferenceCount(sub), 0u) << "the copy's own sub-shader went with it";
  EXPECT_EQ(KiShaderDecrementReferenceCount(a), 0u) << "the sub-shader set into the owner went with it";
  EXPECT_EQ(b->reference_count, 1u);
  // The argument "shared" took no reference, so b still belongs to the test and has to be
  // destroyed separately.
  __ShaderDestroy(b);
}

// A sub-shader that cannot be copied leaves its argument of the copy empty; the
// arguments after it are still copied, and the copy is handed back with the report.
TEST_F(InstTest, ACopyWhoseSubShaderCannotBeCopiedStillTakesTheOtherArguments) {
  Compound c;
  ASSERT_TRUE(c.owner && c.leaf);
  KtShader *owner = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "owner");
  KtShader *a = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf");
  KtShader *b = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf");
  ASSERT_TRUE(owner && a && b);
  const _data va = shader_val(a), vb = shader_val(b), half = fval(0.5f);
  ASSERT_EQ(__ShaderSetArg(owner, "deep", &va), 0u);
  ASSERT_EQ(__ShaderSetArg(owner, "shared", &vb), 0u);
  KtBoolean set = 0;
  // "reflectance kt" is a predefined argument and is set through its own function. At 0.5 it
  // differs from the default 0.25, so reading 0.5 in the copy proves that it was copied.
  ASSERT_EQ(__ShaderSetPredefinedArg(owner, "reflectance kt", &half, &set), 0u);

  // The capture and the copy pointer are declared outside the inner block because they are checked
  // after the injected failure has ended. The fault object lives only inside it, so later reads
  // and destroys run undisturbed.
  kitest::DiagnosticCapture diags;
  KtShader *copy = nullptr;
  {
    // The copy's record comes first, then the one of its copy of "deep".
    ki::fault::Scope fail(ki::fault::Site::free_list, 2);
    copy = __ShaderCopy(owner);
  }
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(diags.has(250)) << "out of memory, reported";
  _data deep = ki::data_none(), shared = ki::data_none(), kt = ki::data_none();
  ASSERT_EQ(__ShaderGetArg(copy, "deep", &deep), 0u);
  ASSERT_EQ(__ShaderGetArg(copy, "shared", &shared), 0u);
  EXPECT_EQ(deep.value.ptr, nullptr);
  EXPECT_EQ(shared.value.ptr, b) << "the argument after it";
  ASSERT_EQ(__ShaderGetPredefinedArg(copy, "reflectance kt", &kt, &set), 0u);
  EXPECT_EQ(kt.value.flt, 0.5f) << "and the last one";
  __ShaderDestroy(copy);
  // Destroying the owner also releases a, which its "deep" argument holds, so only b is left to
  // destroy by hand.
  __ShaderDestroy(owner);
  __ShaderDestroy(b);
}

TEST_F(InstTest, ReplaceKeepsIdAndCountAndTakesTheNewDefaults) {
  _data one = fval(1.0f), two = fval(2.0f);
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "before", {param("k", V700, 1, 0, KI_TYPE_FLOAT, &one)}),
            nullptr);
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "after",
                             {param("k", V700, 1, 0, KI_TYPE_FLOAT, &two), param("m", V700, 2, 0, KI_TYPE_INT32)}),
            nullptr);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "before");
  ASSERT_NE(s, nullptr);
  const _data five = fval(5.0f);
  // With 5.0 set over the old default 1.0, a later reading of 2.0 shows that neither the set value
  // nor the old default outlives the replacement.
  ASSERT_EQ(__ShaderSetArg(s, "k", &five), 0u);
  // The second reference makes the check meaningful: a replacement that built its count anew would
  // leave 1, not 2.
  KiShaderIncrementReferenceCount(s);
  const KtNat32 id = KiShaderGetId(s);
  const KtNat32 time = KsShaderCurrentTime();
  EXPECT_EQ(__ShaderReplace(s, "after"), 0u);
  EXPECT_STREQ(s->prototype->header.name, "after");
  EXPECT_EQ(KiShaderGetId(s), id);
  EXPECT_EQ(s->reference_count, 2u);
  EXPECT_EQ(calls().unload, 1);
  // One load came from the create and one from the replacement, while the single unload belongs to
  // the old prototype.
  EXPECT_EQ(calls().load, 2);
  EXPECT_GT(KsShaderCurrentTime(), time) << "the shader time moved";
  _data k = ki::data_none();
  ASSERT_EQ(__ShaderGetArg(s, "k", &k), 0u);
  EXPECT_EQ(k.value.flt, 2.0f);
  EXPECT_EQ(static_cast<KtShaderData *>(s->data)->arg_count, 2u);

  kitest::DiagnosticCapture diags;
  EXPECT_EQ(__ShaderReplace(s, "missing"), 0x12u);
  EXPECT_TRUE(diags.has(632));
  EXPECT_STREQ(s->prototype->header.name, "after") << "a failed replace changes nothing";
  // A null name and an unknown name give the same status but different diagnostics, 1305 and 632.
  // A null instance gives a third, 631.
  EXPECT_EQ(__ShaderReplace(s, nullptr), 0x12u);
  EXPECT_TRUE(diags.has(1305));
  EXPECT_EQ(__ShaderReplace(nullptr, "after"), 0x12u);
  EXPECT_TRUE(diags.has(631));
  EXPECT_EQ(KiShaderDecrementReferenceCount(s), 1u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(s), 0u);
}

TEST_F(InstTest, CompareWithAndWithoutANameList) {
  std::vector<KtParamDef *> defs;
  std::vector<std::string> names;
  constexpr int kArgs = 40;  // more than any fixed list of 32 would hold
  for (int i = 0; i < kArgs; ++i) {
    names.push_back("a" + std::to_string(i));
    _data zero = fval(0.0f);
    defs.push_back(param(names.back().c_str(), V700, static_cast<KtNat32>(i + 1), 0, KI_TYPE_FLOAT, &zero));
  }
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "many", defs), nullptr);
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "other", {}), nullptr);
  KtShader *a = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "many");
  KtShader *b = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "many");
  KtShader *o = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "other");
  ASSERT_TRUE(a && b && o);
  // The count starts at 9 so that the expected 0 can only come from the call writing it.
  KtNat32 out = 9;
  const char **list = nullptr;
  EXPECT_EQ(__ShaderCompare(a, b, &out, nullptr), 0u);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(__ShaderCompare(a, b, &out, &list), 0u);
  EXPECT_EQ(out, 0u);

  const _data one = fval(1.0f);
  __ShaderSetArg(b, "a3", &one);
  EXPECT_EQ(__ShaderCompare(a, b, &out, nullptr), 0u);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(__ShaderCompare(a, b, &out, &list), 0u);
  // This has to be an ASSERT, because list[0] may be read only when the call has reported at least
  // one difference.
  ASSERT_EQ(out, 1u);
  EXPECT_STREQ(list[0], "a3");

  // "a3" already holds 1.0 and is set to it again, so all 40 arguments now differ from a's 0.0 and
  // the list has to name 40.
  for (int i = 0; i < kArgs; i += 1) __ShaderSetArg(b, names[i].c_str(), &one);
  EXPECT_EQ(__ShaderCompare(a, b, &out, &list), 0u);
  ASSERT_EQ(out, static_cast<KtNat32>(kArgs));
  for (int i = 0; i < kArgs; ++i) EXPECT_EQ(list[i], names[i]) << "in argument order";

  // Different prototypes differ; a name list cannot be given for them.
  EXPECT_EQ(__ShaderCompare(a, o, &out, nullptr), 0u);
  // The 1 is a plain "different" here and not a count of arguments: "many" has 40 and "other" has
  // none. There is no shared argument list to name differences from, so asking for names turns the
  // same comparison into an error.
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(__ShaderCompare(a, o, &out, &list), 0x12u);
  EXPECT_EQ(__ShaderCompare(a, nullptr, &out, nullptr), 0x12u);
  EXPECT_EQ(__ShaderCompare(a, b, nullptr, nullptr), 0x12u);
  for (KtShader *s : {a, b, o}) __ShaderDestroy(s);
}

TEST_F(InstTest, EnquireNamesTheVisibleArguments) {
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_TONE, "tone",
                             {param("gain", V700, 1), param("hidden", V700, 2, KI_PARAM_TYPE_PREDEF),
                              param("gamma", V700, 3)}),
            nullptr);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_TONE, "tone");
  ASSERT_NE(s, nullptr);
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  EXPECT_EQ(__ShaderEnquire(s, &cls, &name, &count, &names), 0u);
  EXPECT_EQ(cls, KI_SHADER_CLASS_TONE);
  EXPECT_STREQ(name, "tone");
  // Of the three definitions the predefined "hidden" is left out, and the names close up: "gamma"
  // is entry 1 although it was defined third.
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(names[0], "gain");
  EXPECT_STREQ(names[1], "gamma");
  kitest::DiagnosticCapture diags;
  // The four outputs still hold the results of the successful call, so the checks below show that
  // a refused call clears them and does not leave stale values.
  EXPECT_EQ(__ShaderEnquire(nullptr, &cls, &name, &count, &names), 0x12u);
  EXPECT_TRUE(diags.has(253));
  EXPECT_EQ(cls, 0u);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(names, nullptr);
  __ShaderDestroy(s);
}

TEST_F(InstTest, FlagWordsComeFromTheDefaultsAndAreBoundsChecked) {
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "flagged", {}, {}, nullptr, nullptr,
                             [](KtShaderProto *proto) {
                               // Each default is its index plus one, so a word read from the wrong
                               // position would show up as a wrong number.
                               KtNat32 flags[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
                               const _data v = ki::data_ptr(flags);
                               KiShaderPrototypeSetArg(proto, "KSD:default flags", nullptr, &v);
                             }),
            nullptr);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "flagged");
  ASSERT_NE(s, nullptr);
  for (KtNat32 i = 0; i < 9; ++i) {
    KtNat32 w = 0;
    EXPECT_EQ(__ShaderGetFlags(s, i, &w), 0u);
    EXPECT_EQ(w, i + 1);
  }
  KtNat32 w = 0xAB;
  // Word 8 is the last valid index of the nine, and index 9 below is the first one refused, for
  // reading and writing alike.
  EXPECT_EQ(KsShaderSetFlags(s, 8, &w), 0u);
  KtNat32 back = 0;
  __ShaderGetFlags(s, 8, &back);
  EXPECT_EQ(back, 0xABu);
  EXPECT_EQ(ks_db_texspace_required(s), 1) << "flag word 0 is 1";
  // A null instance counts as success with status 0, whereas a bad index gives 0x12. A caller
  // cannot conclude from the 0 that its word was filled in.
  EXPECT_EQ(__ShaderGetFlags(nullptr, 0, &w), 0u) << "a null instance does nothing";
  EXPECT_EQ(__ShaderGetFlags(s, 9, &w), 0x12u) << "past the nine words";
  EXPECT_EQ(KsShaderSetFlags(s, 9, &w), 0x12u);
  __ShaderDestroy(s);
}

TEST_F(InstTest, ResetRunsUniformsOnlyWhenOutOfDate) {
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "plain", {param("k", V700, 1)}), nullptr);
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "bare", {}, {.uniforms = false}), nullptr);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s));
  EXPECT_EQ(__ShaderReset(s), 0u);
  EXPECT_EQ(calls().uniforms, 1);
  EXPECT_TRUE(ks_db_shader_is_up_to_date(s));
  EXPECT_EQ(__ShaderReset(s), 0u);
  EXPECT_EQ(calls().uniforms, 1) << "up to date: nothing to do";
  const _data v = fval(3.0f);
  // Setting an argument is enough to make the instance out of date again, so the next reset has
  // work to do.
  ASSERT_EQ(__ShaderSetArg(s, "k", &v), 0u);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s));
  // A uniforms method that cannot finish marks the data invalid: the next reset runs it again.
  calls().uniforms_marks_invalid = true;
  // The reset returns 0 even though the data is left invalid. Whether an instance is ready has to
  // be asked separately and does not follow from the status.
  EXPECT_EQ(__ShaderReset(s), 0u);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s));
  calls().uniforms_marks_invalid = false;
  EXPECT_EQ(__ShaderReset(s), 0u);
  // The three runs are the first reset, the one that marked its data invalid, and its repetition.
  // The reset of the up-to-date instance added none.
  EXPECT_EQ(calls().uniforms, 3);
  EXPECT_TRUE(ks_db_shader_is_up_to_date(s));
  // A failed allocation inside it is reported, and the status word is given back.
  ASSERT_EQ(__ShaderSetArg(s, "k", &v), 0u);
  calls().uniforms_sets_no_memory = true;
  EXPECT_EQ(__ShaderReset(s), 0x20000006u);
  calls().uniforms_sets_no_memory = false;
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s));
  // Without a uniforms method the reset reports 0x12.
  KtShader *bare = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "bare");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(__ShaderReset(bare), 0x12u);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(__ShaderReset(nullptr), 0x12u);
  EXPECT_TRUE(diags.has(251));
  __ShaderDestroy(s);
  __ShaderDestroy(bare);
}

TEST_F(InstTest, ASubShaderLeadingBackToItsOwnerStopsTheResetWithARefusal) {
  Compound c(KI_SHADER_FLAG_CHAIN_RESET);
  ASSERT_TRUE(c.owner);
  // Both instances come from "owner" because only that prototype has shader-valued arguments and
  // the chaining flag, which a ring needs at each step.
  KtShader *a = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "owner");
  KtShader *b = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "owner");
  ASSERT_TRUE(a && b);
  const _data self = shader_val(a), va = shader_val(a), vb = shader_val(b), none = shader_val(nullptr);
  // The loop is built through "shared", which takes no reference. Through "deep" the instance
  // would hold a reference to itself.
  ASSERT_EQ(__ShaderSetArg(a, "shared", &self), 0u);
  EXPECT_EQ(__ShaderReset(a), KI_STATUS_BAD_ARG) << "its own sub-shader";
  // A ring of two.
  ASSERT_EQ(__ShaderSetArg(a, "shared", &vb), 0u);
  ASSERT_EQ(__ShaderSetArg(b, "shared", &va), 0u);
  // The walk goes from b to a and back to b, so the repeat is met only at the second step, unlike
  // the direct self-reference above.
  EXPECT_EQ(__ShaderReset(b), KI_STATUS_BAD_ARG);
  // Without the ring the reset goes through again.
  ASSERT_EQ(__ShaderSetArg(b, "shared", &none), 0u);
  // The chain now runs from a to b and ends there at the emptied argument.
  EXPECT_EQ(__ShaderReset(a), 0u);
  __ShaderSetArg(a, "shared", &none);
  __ShaderDestroy(a);
  __ShaderDestroy(b);
}

TEST_F(InstTest, ResetAggregatesSubShaderFlagsAndReflectanceKt) {
  // The chaining flag makes the owner's reset visit its sub-shaders. The extra 0x0300 lies in bits
  // 8 to 15 of word 4 and is there to be found unchanged afterwards.
  Compound c(KI_SHADER_FLAG_CHAIN_RESET | 0x0300u);
  ASSERT_TRUE(c.owner && c.leaf);
  KtShader *owner = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "owner");
  KtShader *a = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf");
  KtShader *b = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf");
  ASSERT_TRUE(owner && a && b);
  // The sub-shaders' words 1 and 0, and their "reflectance kt".
  KtNat32 w1a = 0x10, w1b = 0x20, w0a = 1, w0b = 2;
  KsShaderSetFlags(a, 1, &w1a);
  KsShaderSetFlags(b, 1, &w1b);
  KsShaderSetFlags(a, 0, &w0a);
  KsShaderSetFlags(b, 0, &w0b);
  const _data kta = fval(0.4f), ktb = fval(0.7f);
  KtBoolean set = 0;
  ASSERT_EQ(__ShaderSetPredefinedArg(a, "reflectance kt", &kta, &set), 0u);
  ASSERT_EQ(__ShaderSetPredefinedArg(b, "reflectance kt", &ktb, &set), 0u);
  EXPECT_EQ(set, 1);
  const _data va = shader_val(a), vb = shader_val(b);
  ASSERT_EQ(__ShaderSetArg(owner, "deep", &va), 0u);
  ASSERT_EQ(__ShaderSetArg(owner, "shared", &vb), 0u);
  KtNat32 own1 = 0x4 | 0x8;  // bit 0x4 survives the rebuild, 0x8 does not
  KsShaderSetFlags(owner, 1, &own1);

  EXPECT_EQ(__ShaderReset(owner), 0u);
  KtNat32 w = 0;
  __ShaderGetFlags(owner, 1, &w);
  // 0x10 and 0x20 come up from the sub-shaders and 0x4 is kept from the owner, which makes 0x34.
  // The owner's 0x8 is gone, so a caller cannot rely on arbitrary bits of word 1 lasting through a
  // reset.
  EXPECT_EQ(w, 0x10u | 0x20u | 0x4u);
  __ShaderGetFlags(owner, 0, &w);
  EXPECT_EQ(w, 3u) << "the sub-shaders' word 0, ORed";
  EXPECT_EQ(owner->requires_texture_space, 1) << "word 0 is 3";
  // The need for texture space is recorded on the prototype as well as on the instance, so one
  // instance's reset also changes state that lies outside it.
  EXPECT_EQ(owner->prototype->requires_texture_space, 1);
  __ShaderGetFlags(owner, 4, &w);
  EXPECT_EQ(w, KI_SHADER_FLAG_CHAIN_RESET | 0x0300u) << "word 4 keeps its bits 8 to 15";
  _data kt = ki::data_none();
  KtBoolean found = 0;
  ASSERT_EQ(__ShaderGetPredefinedArg(owner, "reflectance kt", &kt, &found), 0u);
  EXPECT_EQ(found, 1);
  // The owner began with its default 0.25 and the sub-shaders hold 0.4 and 0.7. The reset writes
  // 0.7 into the owner's own argument, and a later read finds it as set.
  EXPECT_FLOAT_EQ(kt.value.flt, 0.7f) << "the largest among the sub-shaders";
  EXPECT_TRUE(ks_db_shader_is_up_to_date(a)) << "sub-shaders are reset too";
  // One run each for the two leaves and the owner.
  EXPECT_EQ(calls().uniforms, 3);

  // A sub-shader reset after the owner makes the owner's reset run again.
  const _data red = [] {
    _data d = ki::data_none();
    d.type = KI_TYPE_COLOUR;
    d.value.colour = {1, 0, 0};
    return d;
  }();
  ASSERT_EQ(__ShaderSetArg(a, "colour", &red), 0u);
  EXPECT_EQ(__ShaderReset(owner), 0u);
  // Only a was changed, so the count goes from 3 to 5 through a and the owner. Leaf b is still up
  // to date and is not run again.
  EXPECT_EQ(calls().uniforms, 5) << "the sub-shader, then the owner";
  for (KtShader *s : {owner, b}) __ShaderDestroy(s);  // "deep" held the one reference to a
}

TEST_F(InstTest, ResetKeepsItsOwnKtWhenSubShadersHaveNone) {
  Compound c(KI_SHADER_FLAG_CHAIN_RESET);
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "nokt", {param("colour", V700, 1, 0, KI_TYPE_COLOUR)}),
            nullptr);
  KtShader *owner = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "owner");
  KtShader *sub = __ShaderCreate(KI_SHADER_CLASS_COLOUR, "nokt");
  ASSERT_TRUE(owner && sub);
  const _data v = shader_val(sub);
  ASSERT_EQ(__ShaderSetArg(owner, "deep", &v), 0u);
  EXPECT_EQ(__ShaderReset(owner), 0u);
  _data kt = ki::data_none();
  KtBoolean found = 0;
  __ShaderGetPredefinedArg(owner, "reflectance kt", &kt, &found);
  // "nokt" has no such argument at all. Treating that as 0 would have overwritten the 0.25, so a
  // missing value has to be told apart from a small one.
  EXPECT_FLOAT_EQ(kt.value.flt, 0.25f) << "its own default stays";
  __ShaderDestroy(owner);  // and sub with it
}

TEST_F(InstTest, DebugPrintsTheInstanceItsNameClassAndArguments) {
  _data gain = fval(2.0f);
  // Two flags are combined to show how the printed line joins them: "kidimension,kiscale", in an
  // order that does not follow the one written here.
  KtParamDef *scaled = param("scaled", V700, 2, KI_PARAM_TYPE_SCALE | KI_PARAM_TYPE_DIMENSION);
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_TONE, "tone",
                             {param("gain", V700, 1, 0, KI_TYPE_FLOAT, &gain), scaled,
                              param("hidden", V700, 3, KI_PARAM_TYPE_PREDEF)}),
            nullptr);
  KtShader *s = __ShaderCreate(KI_SHADER_CLASS_TONE, "tone");
  ASSERT_NE(s, nullptr);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(__ShaderDebug(s, 0x1 | 0x2 | 0x4 | 0x8), 0u);
  ASSERT_TRUE(diags.has(1350));
  EXPECT_EQ(diags.numbered(1350)[0].status, KI_STATUS_DEBUG);
  ASSERT_TRUE(diags.has(1353));
  EXPECT_EQ(diags.numbered(1353)[0].strings, std::vector<std::string>{"tone"});
  ASSERT_TRUE(diags.has(1352));
  EXPECT_EQ(diags.numbered(1352)[0].strings, std::vector<std::string>{"TONE"});
  EXPECT_TRUE(diags.has(1354));
  const auto lines = diags.numbered(1356);
  ASSERT_EQ(lines.size(), 2u) << "the predefined argument is not listed";
  // The strings of an argument line are read by position: 0 is the name, 1 the type and 3 the
  // flags. An argument without flags prints "0" there and not an empty string.
  EXPECT_EQ(lines[0].strings[0], "gain");
  EXPECT_EQ(lines[0].strings[1], "KtFloat");
  EXPECT_EQ(lines[0].strings[3], "0");
  EXPECT_EQ(lines[1].strings[3], "kidimension,kiscale");
  // Without this clear, the name record 1353 from the first print would still be in the capture
  // and break the check that it is absent.
  diags.clear();
  // Bit 0x4 alone gives one 1355 line for each of the two visible arguments and no name record.
  // With all four bits the argument lines arrived as 1356 instead.
  EXPECT_EQ(__ShaderDebug(s, 0x4), 0u);
  EXPECT_EQ(diags.numbered(1355).size(), 2u);
  EXPECT_FALSE(diags.has(1353));
  EXPECT_EQ(__ShaderDebug(nullptr, 0), 0x12u);
  __ShaderDestroy(s);
}

TEST_F(InstTest, CallBackTableHandsOutTheInnerFunctions) {
  // Each row pairs a call-back id with the function expected under it. The functions have
  // different signatures, so they are converted to one common pointer type and compared by
  // address.
  const struct {
    KtNat32 id;
    KtFunc f;
  } rows[] = {
      {0x9B0001, ki::as_func(KsShaderGetShaderData)},  {0x9B0408, ki::as_func(__ShaderGetFlags)},
      {0x9B0409, ki::as_func(__ShaderEnquire)},        {0x9B0410, ki::as_func(__ShaderReset)},
      {0x9B0411, ki::as_func(__ShaderCompare)},        {0x9B0412, ki::as_func(__ShaderCopy)},
      {0x9B0413, ki::as_func(__ShaderDestroy)},        {0x9B0414, ki::as_func(__ShaderReplace)},
      {0x9B0415, ki::as_func(__ShaderCreate)},         {0x9B0416, ki::as_func(__ShaderGetArgById)},
      {0x9B0417, ki::as_func(__ShaderSetArgById)},     {0x9B0418, ki::as_func(__ShaderGetArg)},
      {0x9B0419, ki::as_func(__ShaderSetArg)},         {0x9B041A, ki::as_func(__ShaderGetPredefinedArg)},
      {0x9B041B, ki::as_func(__ShaderSetPredefinedArg)}, {0x9B041C, ki::as_func(__ShaderSetColour)},
      {0x9B0428, ki::as_func(KiShaderGetId)},          {0x9B0429, ki::as_func(KiShaderSetId)},
      {0x9B042A, ki::as_func(KiShaderDecrementReferenceCount)},
      {0x9B042B, ki::as_func(KiShaderIncrementReferenceCount)},
      {0x9B0449, ki::as_func(__ShaderGetArgFlags)},    {0x9B044A, ki::as_func(__ShaderSetArgFlags)},
  };
  for (const auto &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.f) << std::hex << r.id;
}

}  // namespace

namespace {

// The adaptors are plain functions, so their counts live in globals. Those outlast a test and have
// to be zeroed before each measurement.
int g_adapted_700 = 0, g_adapted_705 = 0;
KtStatus adapt_700(void *) {
  ++g_adapted_700;
  return 0;
}
KtStatus adapt_705(void *) {
  ++g_adapted_705;
  return 0;
}

// A prototype of two versions, 0x07000000 and 0x07050000, with a counting adaptor
// for each and one float argument "k" (id 1, default 0.5), switched to its first
// version, and an instance of it made there.
struct Adapted {
  KtShaderProto *p = nullptr;
  KtShader *s = nullptr;
};
KtShaderProto *define_adapted(const char *name) {
  g_adapted_700 = g_adapted_705 = 0;
  _data def = fval(0.5f);
  return insttest::define(
      KI_SHADER_CLASS_COLOUR, name, {param("k", V700, 1, 0, KI_TYPE_FLOAT, &def)}, {}, nullptr, nullptr,
      [](KtShaderProto *) {
        // Registering an adaptor takes a function and the version it belongs to, in that order.
        // KiShaderSetEntry is given no prototype, so it is called from inside the define callback.
        for (auto [f, version] : {std::pair{&adapt_700, V700}, std::pair{&adapt_705, V705}}) {
          const _data entry[2] = {ki::data_func(f), ki::data_nat32(version)};
          EXPECT_EQ(KiShaderSetEntry(KI_SHADER_ENTRY_ADAPTOR, entry), 0u);
        }
      },
      {{name, V700}, {name, V705}});
}
Adapted adapted_at_first_version(const char *name) {
  Adapted a;
  a.p = define_adapted(name);
  // The switch comes before the create because a new instance takes the version its prototype is
  // at. If either the definition or the switch fails, s stays null, which callers check before
  // using it.
  if (!a.p || ks_db_proto_switch_version(a.p, V700) != 0) return a;
  a.s = __ShaderCreate(KI_SHADER_CLASS_COLOUR, name);
  return a;
}

TEST_F(InstTest, ArgumentsCatchUpWithThePrototypesVersionThroughItsAdaptors) {
  // An instance made while the prototype is at its first version, reset there.
  const auto [p, s] = adapted_at_first_version("adapted");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->arg_version, V700);
  ASSERT_EQ(__ShaderReset(s), 0u);
  EXPECT_EQ(g_adapted_700 + g_adapted_705, 2) << "not up to date, and not at the latest version: all adaptors";
  g_adapted_700 = g_adapted_705 = 0;
  ASSERT_EQ(__ShaderReset(s), 0u);
  ASSERT_TRUE(ks_db_shader_is_up_to_date(s));
  // The prototype moves on: the next access runs the adaptors from the new version.
  ASSERT_EQ(ks_db_proto_switch_version(p, V705), 0u);
  _data out = ki::data_none();
  // The switch concerned the prototype only. It is this read that brings the instance's
  // arg_version from 0x07000000 to 0x07050000, so even a get can modify an instance.
  ASSERT_EQ(__ShaderGetArg(s, "k", &out), 0u);
  EXPECT_EQ(out.value.flt, 0.5f);
  EXPECT_EQ(s->arg_version, V705);
  EXPECT_EQ(g_adapted_700, 0);
  // The counters were zeroed before the second reset, so these totals cover that reset as well as
  // the read: the first version's adaptor did not run at all and the later one ran once.
  EXPECT_EQ(g_adapted_705, 1);
  EXPECT_FALSE(ks_db_shader_is_up_to_date(s)) << "an adaptor that ran is a change";
  __ShaderDestroy(s);
}

// An instance with changes since its last reset, at a version older than the
// prototype's latest, runs the adaptors on every access by name or id; once the
// latest version is current, accesses run none.
TEST_F(InstTest, ChangedInstancesAtAnOlderVersionAdaptOnEveryAccess) {
  const auto [p, s] = adapted_at_first_version("adapted often");
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(ks_db_shader_is_up_to_date(s)) << "its defaults are changes";
  _data out = ki::data_none();
  const _data v = fval(0.25f);
  // The order of the rows matters for the value checked after the loop: the first get reads the
  // default 0.5, the set by name stores 0.25, and the get by id then reads 0.25 into out.
  const struct {
    const char *what;
    std::function<KtStatus()> access;
  } accesses[] = {
      {"get by name", [&] { return KiShaderGetArg(s, "k", &out); }},
      {"set by name", [&] { return KiShaderSetArg(s, "k", &v); }},
      {"get by id", [&] { return KiShaderGetArgById(s, 1, &out); }},
      {"set by id", [&] { return KiShaderSetArgById(s, 1, &v); }},
  };
  for (const auto &a : accesses) {
    SCOPED_TRACE(a.what);
    g_adapted_700 = g_adapted_705 = 0;
    EXPECT_EQ(a.access(), 0u);
    // Both adaptors run again for each access, so running them does not settle the instance while
    // its prototype stays at the older version. Adaptors have to tolerate being repeated.
    EXPECT_EQ(g_adapted_700, 1);
    EXPECT_EQ(g_adapted_705, 1);
  }
  EXPECT_EQ(out.value.flt, 0.25f);
  ASSERT_EQ(ks_db_proto_switch_version(p, V705), 0u);
  // This access takes up the version change outside the loop. Inside it, the first row would count
  // an adaptor run and fail the check for 0.
  EXPECT_EQ(KiShaderGetArg(s, "k", &out), 0u);  // catches up from 0x07050000 once
  for (const auto &a : accesses) {
    SCOPED_TRACE(a.what);
    g_adapted_700 = g_adapted_705 = 0;
    EXPECT_EQ(a.access(), 0u);
    // The sets in this loop change the instance too, yet no adaptor runs. Changes alone do not
    // trigger adapting once the latest version is current.
    EXPECT_EQ(g_adapted_700 + g_adapted_705, 0);
  }
  __ShaderDestroy(s);
}

}  // namespace
