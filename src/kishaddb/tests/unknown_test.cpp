// Unknown shaders and their placeholders: the record of a missing shader's class,
// version, name and arguments, shared by copies and freed with the last of them; the
// eleven placeholder prototypes "unknown" and the substitutes they shade with.

#include <string>
#include <vector>

#include "inst_test.h"
#include "ki_fault.hpp"
#include "ki_shunknown.hpp"

namespace {

using insttest::calls;
using insttest::InstTest;

// The version recorded for the missing shader, which KsUnknownShaderEnquire hands back. It differs
// from the versions of the placeholder prototypes themselves, 0x05060300 and 0x07000300 in the
// descriptor table below.
constexpr KtNat32 kV = 0x07050000u;

// The placeholder of a class, registered by its descriptor.
class UnknownTest : public InstTest {
 protected:
  // Only the colour placeholder is registered here, after the base fixture is up. A test that
  // creates a placeholder of another class has to call that class's descriptor first.
  void SetUp() override {
    InstTest::SetUp();
    ASSERT_EQ(kss_unknown_colour(), 0u);
  }
  // The caller destroys the result. A replacement passed in goes with the record, so a test must
  // not destroy it as well. A null result is reported as a failure but still returned, since
  // ASSERT macros cannot be used in a function that returns a value.
  static KtShader *unknown(const char *name = "gone", KtShader *replacement = nullptr) {
    KtShader *s = KsUnknownShaderCreate(KI_SHADER_CLASS_COLOUR, kV, name, replacement);
    EXPECT_NE(s, nullptr);
    return s;
  }
  // Copies the names into strings, so the list stays valid after the shader changes or is
  // destroyed. With a count of zero the names pointer is not read.
  static std::vector<std::string> names_of(KtShader *s) {
    KtNat32 count = 0;
    const char *const *names = nullptr;
    EXPECT_EQ(KsUnknownShaderEnquire(s, nullptr, nullptr, nullptr, &count, &names), 0u);
    return count ? std::vector<std::string>(names, names + count) : std::vector<std::string>{};
  }
  // Uniform 0 of a placeholder: the shader it shades with.
  static KtShader *substitute(KtShader *s) {
    _data v = ki::data_none();
    // The cast holds for placeholders whose data is a KtShaderData. The light placeholder keeps a
    // KtGenericLight instead, so this helper must not be used on it.
    EXPECT_EQ(KsShaderDataGetArg(static_cast<KtShaderData *>(KiShaderGetData(s)), KI_SHADER_DATA_UNIFORM, 0, &v), 0u);
    return static_cast<KtShader *>(v.value.ptr);
  }
  // A null shader or prototype gives a null name, which EXPECT_STREQ reports as a mismatch instead
  // of crashing.
  static const char *prototype_name(KtShader *s) { return s && s->prototype ? s->prototype->header.name : nullptr; }
};

// Setting a name that is already present replaces its value in place: weight is set to 1, then
// label, then weight to 2, and the list is still weight, label.
TEST_F(UnknownTest, ArgumentsKeepTheOrderTheyWereFirstSetInWithOneEntryEach) {
  KtShader *s = unknown();
  const _data one = ki::data_float(1), two = ki::data_float(2), empty = ki::data_string("");
  EXPECT_EQ(KsUnknownShaderSetArg(s, "weight", &one), 0u);
  EXPECT_EQ(KsUnknownShaderSetArg(s, "label", &empty), 0u);
  EXPECT_EQ(KsUnknownShaderSetArg(s, "weight", &two), 0u);
  EXPECT_EQ(names_of(s), (std::vector<std::string>{"weight", "label"}));
  _data v = ki::data_none();
  ASSERT_EQ(KsUnknownShaderGetArg(s, "weight", &v), 0u);
  EXPECT_EQ(v.value.flt, 2.0f) << "the second value";
  ASSERT_EQ(KsUnknownShaderGetArg(s, "label", &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(v.value.string, nullptr) << "an empty text is kept as none";
  // Status 2 is the answer for a name that has no entry.
  EXPECT_EQ(KsUnknownShaderGetArg(s, "never set", &v), 2u);
  // More names than a fixed table of fifty would hold.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(KsUnknownShaderSetArg(s, ("a" + std::to_string(i)).c_str(), &one), 0u);
  const auto names = names_of(s);
  // The two earlier names plus a0 to a59 make 62, and the last one set stands at the end.
  ASSERT_EQ(names.size(), 62u);
  EXPECT_EQ(names.back(), "a59");
  KtNat32 klass = 0, version = 0;
  const char *name = nullptr;
  // The count and the names are not wanted here, so null is passed for them, just as names_of
  // passes null for the other three.
  ASSERT_EQ(KsUnknownShaderEnquire(s, &klass, &version, &name, nullptr, nullptr), 0u);
  EXPECT_EQ(klass, KI_SHADER_CLASS_COLOUR);
  EXPECT_EQ(version, kV);
  EXPECT_STREQ(name, "gone");
  KiShaderDestroy(s);
}

TEST_F(UnknownTest, AnArrayIsKeptWithItsElements) {
  KtShader *s = unknown();
  KtFloat elements[3] = {1, 2, 3};
  _data array = ki::data_none();
  array.type = KI_TYPE_FLOAT_ARRAY;
  array.value.array = KtDataArray{3, elements};
  ASSERT_EQ(KsUnknownShaderSetArg(s, "weights", &array), 0u);
  elements[0] = 9;  // the caller's array changes or goes away
  _data v = ki::data_none();
  ASSERT_EQ(KsUnknownShaderGetArg(s, "weights", &v), 0u);
  // The record has to own its elements: the pointer differs from the caller's, and the first
  // element still reads 1 after the caller wrote 9 over it.
  ASSERT_NE(v.value.array.elements, static_cast<void *>(elements));
  EXPECT_EQ(static_cast<const KtFloat *>(v.value.array.elements)[0], 1.0f);
  KiShaderDestroy(s);
}

TEST_F(UnknownTest, NoRoomForAnArgumentLeavesTheListUnchanged) {
  const _data one = ki::data_float(1), text = ki::data_string("text");
  // Each allocation of the second set failed in turn, on a shader that holds one entry.
  std::uint64_t n = 1;
  // Each round takes a fresh shader and fails the allocation numbered n. The loop ends at the
  // first n beyond the allocations the second set makes: nothing is injected then and the set
  // succeeds. If it made two, rounds 1 and 2 would fail and round 3 would end the loop.
  for (;; ++n) {
    KtShader *s = unknown();
    ASSERT_EQ(KsUnknownShaderSetArg(s, "first", &one), 0u);
    // Armed only after the first entry is in, so n counts allocations of the second set alone.
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus st = KsUnknownShaderSetArg(s, "second", &text);
    // Read before disarming, because the result decides which outcome is expected and whether the
    // loop goes on.
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (injected) {
      EXPECT_EQ(st, 0x40000006u) << n;
      EXPECT_EQ(names_of(s), (std::vector<std::string>{"first"})) << n;
    } else {
      EXPECT_EQ(st, 0u);
      EXPECT_EQ(names_of(s), (std::vector<std::string>{"first", "second"}));
    }
    KiShaderDestroy(s);
    if (!injected) break;
  }
  // Shows that at least one allocation was really failed; otherwise the loop could stop in its
  // first round with the failure path never run.
  EXPECT_GT(n, 1u);
}

TEST_F(UnknownTest, ACopyAndTwoDestroysFreeTheRecordOnceWithItsReplacement) {
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "custom", {}), nullptr);
  KtShader *replacement = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "custom");
  ASSERT_NE(replacement, nullptr);
  // From here the record holds the replacement, so the test never destroys it directly. Its unload
  // count shows when it goes.
  KtShader *s = unknown("gone", replacement);
  const _data one = ki::data_float(1);
  ASSERT_EQ(KsUnknownShaderSetArg(s, "weight", &one), 0u);
  KtShader *copy = KiShaderCopy(s);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(KsShaderIsUnknown(copy));
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  EXPECT_EQ(calls().unload, 0) << "the copy still holds the record and its replacement";
  EXPECT_EQ(names_of(copy), (std::vector<std::string>{"weight"}));
  EXPECT_EQ(KiShaderDestroy(copy), 0u);
  EXPECT_EQ(calls().unload, 1) << "the replacement went with the record";
}

TEST_F(UnknownTest, OnlyAPrototypeNamedExactlyUnknownIsUnknown) {
  // One name is longer than "unknown" by a character and one shorter, so a comparison that accepts
  // a prefix either way would be caught.
  for (const char *name : {"unknown2", "unknow", "plain"})
    ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, name, {}), nullptr) << name;
  const struct {
    const char *name;
    KtBoolean unknown;
  } cases[] = {{"unknown", 1}, {"unknown2", 0}, {"unknow", 0}, {"plain", 0}};
  for (const auto &c : cases) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(KsShaderIsUnknown(s), c.unknown) << c.name;
    KiShaderDestroy(s);
  }
  kitest::DiagnosticCapture diags;
  // A null shader answers 0 and also raises diagnostic 100, so the capture has to be in place
  // before this call.
  EXPECT_EQ(KsShaderIsUnknown(nullptr), 0u);
  EXPECT_TRUE(diags.has(100)) << "the assertion diagnostic";
}

TEST_F(UnknownTest, EachPlaceholderShadesWithTheSimpleShaderOfItsClassMadeOnce) {
  ASSERT_EQ(kss_unknown_reflectance(), 0u);
  ASSERT_EQ(kss_unknown_background(), 0u);
  const struct {
    KtNat32 class_id;
    const char *substitute;
  } cases[] = {{KI_SHADER_CLASS_COLOUR, "plain"},
               {KI_SHADER_CLASS_REFLECTANCE, "plastic"},
               {KI_SHADER_CLASS_BACKGROUND, "none"}};
  // The simple shaders must be defined before the resets below, which create them by name.
  for (const auto &c : cases) ASSERT_NE(insttest::define(c.class_id, c.substitute, {}), nullptr);
  for (const auto &c : cases) {
    // Cleared for each class, so the load and unload counts of 1 below belong to this row's
    // substitute alone.
    calls() = {};
    KtShader *s = KsUnknownShaderCreate(c.class_id, kV, "gone", nullptr);
    ASSERT_NE(s, nullptr) << c.substitute;
    EXPECT_EQ(substitute(s), nullptr) << "none before the first reset";
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtShader *made = substitute(s);
    EXPECT_STREQ(prototype_name(made), c.substitute);
    // The second reset must find the substitute already in uniform 0; making another would change
    // the pointer and raise the load count to 2.
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(substitute(s), made) << "a later reset keeps the substitute";
    EXPECT_EQ(calls().load, 1) << c.substitute << ": made once";
    EXPECT_EQ(KiShaderDestroy(s), 0u);
    EXPECT_EQ(calls().unload, 1) << c.substitute << ": destroyed with its placeholder";
  }
}

TEST_F(UnknownTest, AReplacementInTheRecordDisplacesTheSubstitute) {
  // With "plain" defined, a substitute could be made, so the load count of 0 below shows that the
  // replacement prevented it.
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "plain", {}), nullptr);
  ASSERT_NE(insttest::define(KI_SHADER_CLASS_COLOUR, "custom", {}), nullptr);
  KtShader *replacement = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "custom");
  KtShader *s = unknown("gone", replacement);
  // Cleared after the replacement is created, so that its own load is not counted.
  calls() = {};
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(substitute(s), replacement);
  EXPECT_EQ(calls().load, 0) << "no plain shader is made";
  KiShaderDestroy(s);
}

TEST_F(UnknownTest, TheLightPlaceholderLightsWithAGreyOfPointThree) {
  ASSERT_EQ(kss_unknown_light(), 0u);
  KtShader *s = KsUnknownShaderCreate(KI_SHADER_CLASS_LIGHT, kV, "gone light", nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const auto *light = static_cast<const KtGenericLight *>(KiShaderGetData(s));
  ASSERT_NE(light, nullptr);
  EXPECT_FLOAT_EQ(light->colour.r, 0.3f);
  EXPECT_FLOAT_EQ(light->colour.g, 0.3f);
  EXPECT_FLOAT_EQ(light->colour.b, 0.3f);
  KiShaderDestroy(s);
}

TEST_F(UnknownTest, TheElevenDescriptorsMakeOnePlaceholderPerClass) {
  // Ten rows; the eleventh descriptor, for colour, has already run in SetUp.
  const struct {
    KtStatus (*descriptor)(void);
    KtNat32 class_id, version, capability;
  } cases[] = {{kss_unknown_reflectance, KI_SHADER_CLASS_REFLECTANCE, 0x05060300, 1},
               {kss_unknown_transparency, KI_SHADER_CLASS_TRANSPARENCY, 0x05060300, 2},
               {kss_unknown_displacement, KI_SHADER_CLASS_DISPLACEMENT, 0x05060300, 3},
               {kss_unknown_texture_space, KI_SHADER_CLASS_TEXTURE_SPACE, 0x05060300, 4},
               {kss_unknown_foreground, KI_SHADER_CLASS_FOREGROUND, 0x05060300, 5},
               {kss_unknown_background, KI_SHADER_CLASS_BACKGROUND, 0x05060300, 6},
               {kss_unknown_light, KI_SHADER_CLASS_LIGHT, 0x05060300, 7},
               {kss_unknown_tone, KI_SHADER_CLASS_TONE, 0x05060300, 11},
               {kss_unknown_postprocess, KI_SHADER_CLASS_POSTPROCESS, 0x05060300, 15},
               {kss_unknown_interface, KI_SHADER_CLASS_INTERFACE, 0x07000300, 16}};
  // The post-process class is the post-processing module's.
  ASSERT_EQ(KiShaderClassCreate(KI_SHADER_CLASS_POSTPROCESS, "postprocess"), 0u);
  for (const auto &c : cases) {
    ASSERT_EQ(c.descriptor(), 0u) << std::hex << c.class_id;
    KtShaderProto *p = KiShaderPrototypeFindFromName(c.class_id, "unknown");
    ASSERT_NE(p, nullptr) << std::hex << c.class_id;
    EXPECT_EQ(p->header.version, c.version);
    KtBoolean has = 0;
    // The capability query takes a shader, so a stack instance that has just the prototype stands
    // in for one. Nothing is created, and nothing needs destroying.
    dbtest::FakeShader instance{p, nullptr};
    EXPECT_EQ(KiShaderHasCapability(&instance, c.capability, &has), 0u);
    EXPECT_TRUE(has) << std::hex << c.class_id;
    const KtParamDef *record = KiShaderArgFindFromName(p, "shader data");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->header.id, 49u);
    EXPECT_EQ(record->type, KtType{KI_TYPE_POINTER});
  }
  const KtParamDef *kt = KiShaderArgFindFromName(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "unknown"),
                                                  "reflectance kt");
  ASSERT_NE(kt, nullptr);
  // Comparing the masked flags with the whole mask requires every bit of it to be set, where a
  // plain non-zero test would accept some of them.
  EXPECT_EQ(kt->flags & KI_PARAM_TYPE_PREDEF, KI_PARAM_TYPE_PREDEF);
  // Relies on the loop above having registered the post-process placeholder.
  KtShader *post = KsUnknownShaderCreate(KI_SHADER_CLASS_POSTPROCESS, kV, "gone", nullptr);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(KsShaderDataGetMode(static_cast<KtShaderData *>(KiShaderGetData(post))), 35);
  KiShaderDestroy(post);
}

}  // namespace
