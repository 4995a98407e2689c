// The descriptors of the area goniometric and line goniometric lights and of the
// lighting-environment background as the start-up registers them: every definition's
// name, uid and version in order (stored arguments are found again by them), the
// histories of the arguments that changed form and the entries each one sets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki_shader_checks.h"
#include "kishader.h"
#include "kishslte.h"
#include "po_test_kernel.h"

namespace {

// Holds what one registered argument must answer to the name, uid and version enquiries. The name
// alone does not identify an argument, since several rows share one and differ in uid and version.
struct Definition {
  std::string name;
  KtNat32 uid, version;
};

// Describes what one registered shader is expected to hold. The rows of params are compared by
// position, so swapping two of them fails the test even when their contents are right.
struct Registered {
  KtNat32 class_id;
  const char *name;
  std::vector<Definition> params;
  KtNat32 histories, uniforms;
  std::vector<KtNat32> entries;  // the non-null native entries among the frame's
};

constexpr KtNat32 V56 = KI_VERSION_RAVD56, V60 = KI_VERSION_RAVD60, V75 = KI_VERSION_RAVD75;

// Uids need not rise along a list: in the line goniometric light 56 stands before 55, and in the
// area goniometric light 54 stands before 51. Keep the registration order here and do not sort.
const Registered kShaders[] = {
    {KI_SHADER_CLASS_LIGHT,
     "area goniometric",
     {{"area shader", 49, V75},
      {"goniometric shader", 50, V75},
      {"goniometric shader", 54, V56},
      {"area shader", 51, V60},
      {"goniometric shader", 52, V60},
      {"area shader", 53, V56}},
     2,
     1,
     {4, 5, 6, 11, 13}},
    {KI_SHADER_CLASS_LIGHT,
     "line goniometric",
     {{"goniometric shader", 49, V75},
      {"primitive", 50, V56},
      {"min lod", 51, V56},
      {"max lod", 52, V56},
      {"noise factor", 53, V56},
      {"error bound", 54, V56},
      {"goniometric shader", 56, V56},
      {"goniometric shader", 55, V60}},
     1,
     1,
     {4, 5, 6, 11, 13}},
    {KI_SHADER_CLASS_BACKGROUND, "lighting environment", {}, 0, 0, {2, 3, 4}},
};

TEST(BuiltLightsDescriptors, TheyRegisterAsTheStartUpDescribesThem) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  EXPECT_FALSE(kernel.capture->has(1251));
  // The found entries are collected in this order, so each list in kShaders has to follow it as
  // well.
  const std::vector<KtNat32> frame_entries = {1, 2, 3, 4, 5, 6, 11, 13, 14, 15, 18, 19, 20, 21, 22, 23};
  for (const Registered &r : kShaders) {
    SCOPED_TRACE(r.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(r.class_id, r.name);
    ASSERT_NE(p, nullptr);
    // A collection that is absent counts as 0, so the lighting environment's empty expectations
    // hold whether the prototype has an empty collection or none.
    const auto size = [&](const char *key) {
      KtCollection *c = kitest::collection(p, key);
      return c ? kitest::count(c) : 0u;
    };
    EXPECT_EQ(size("KSD:histories"), r.histories);
    EXPECT_EQ(size("KSD:uniforms"), r.uniforms);
    // This stops the test on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(size("KSD:parameters"), r.params.size());
    KtCollection *params = kitest::collection(p, "KSD:parameters");
    for (KtNat32 i = 0; i < r.params.size(); ++i) {
      const auto *d = static_cast<const KtParamDef *>(kitest::element(params, i));
      _data name = ki::data_none();
      KiParameterEnquire(d, KI_PARAM_QUERY_NAME, &name);
      // A null name is turned into an empty string, as building a std::string from null is
      // undefined.
      EXPECT_EQ(std::string(name.value.string ? name.value.string : ""), r.params[i].name) << i;
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_UID), r.params[i].uid) << i;
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_VERSION), r.params[i].version) << i;
    }
    KtShader *s = KiShaderCreate(r.class_id, r.name);
    ASSERT_NE(s, nullptr);
    std::vector<KtNat32> set;
    for (KtNat32 e : frame_entries) {
      _data d = ki::data_none();
      // An entry counts only if the query returns 0 and also yields a function; a successful query
      // with a null function is left out.
      if (KiShaderGetEntry(s, e, &d) == 0 && d.value.func) set.push_back(e);
    }
    EXPECT_EQ(set, r.entries);
    KiShaderDestroy(s);
  }
}

}  // namespace
