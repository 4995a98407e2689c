// The shading sections of the scene script: materials made once and bound to every
// primitive, shaders with the arguments that differ from their defaults, the value
// lines of each type, lights with their geometry, light groups, and the scene's
// background and foreground.

#include "ge_test.h"
#include "ki_collection.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "ki_param.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_shading_util.h"
#include "ki_string.h"
#include "kishader.h"

namespace {

using namespace getest;

constexpr KtNat32 kColour = 0x50001u, kDisplacement = 0x50004u, kLight = 0x50008u, kBackground = 0x50007u,
                  kForeground = 0x50006u, kUnknownClass = 0x5000Bu;

struct Arg {
  const char *name;
  _data fallback;
};

KtStatus uniforms(void *) { return 0; }

// Registers a prototype of the class with the arguments and their defaults.
bool define(KtNat32 klass, const char *name, const std::vector<Arg> &args = {}) {
  static KtNat32 uid = 7000;
  constexpr KtNat32 kVersion = 0x07000000u;
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, klass, KsStringNew(name), kVersion);
  KiHistoryAddElement(names, r);
  KtCollection *params = nullptr;
  if (!args.empty()) {
    params = KiCollectionCreate("arguments");
    for (const Arg &a : args) {
      KtParamDef *d = nullptr;
      EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, a.fallback.type, 0, a.name, &a.fallback, kVersion, ++uid, &d),
                0u)
          << a.name;
      KiCollectionAddElement(params, d);
    }
  }
  KtStatus s = KiShaderPrototypeCreate(klass, names, params, nullptr, nullptr);
  _data u = ki::data_func(uniforms);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  return KiShaderPrototypeCommit(s) == 0;
}

_data typed(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}
_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = typed(KI_TYPE_COLOUR);
  d.value.colour = {r, g, b};
  return d;
}

void select(KtBitfield bits) {
  _data d = ki::data_bits(bits);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOOUT_SELECTION, &d), 0u);
}

// What a run writes with the selection.
std::string script(KtBitfield selection, KtStatus *status = nullptr) {
  select(selection);
  Capture c;
  const KtStatus s = run();
  if (status) *status = s;
  return c.text();
}

class ShadingScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    ASSERT_TRUE(define(kColour, "brick",
                       {{"file", ki::data_string("")}, {"mortar", ki::data_float(0.5f)}, {"tint", colour(1, 1, 1)}}));
    ASSERT_TRUE(define(kDisplacement, "bumps", {{"depth", ki::data_float(1)}}));
    ASSERT_TRUE(define(kLight, "area", {{"primitive", ki::data_ptr(nullptr)}, {"intensity", ki::data_float(1)}}));
    ASSERT_TRUE(define(kLight, "spot", {{"intensity", ki::data_float(1)}}));
    ASSERT_TRUE(define(kBackground, "sky"));
    ASSERT_TRUE(define(kForeground, "haze", {{"density", ki::data_float(0)}}));
    ASSERT_TRUE(define(kUnknownClass, "oddity"));
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    for (_pref *l : lists) KiPrimitiveReferenceDestroy(l, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  }
  KtPrim *square() {
    KtPrim *p = polygon({{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}});
    EXPECT_NE(p, nullptr);
    prims.push_back(p);
    return p;
  }
  _pref *input(const std::vector<KtPrim *> &members) {
    _pref *l = list_of(members);
    lists.push_back(l);
    EXPECT_EQ(KiPrimitiveListSet(l), 0u);
    return l;
  }
  KtShader *shader(KtNat32 klass, const char *name) {
    KtShader *s = KiShaderCreate(klass, name);
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
  Kernel k{{KiEntryShaderDatabase, KiEntryShader, KiEntryView}};
  std::vector<KtPrim *> prims;
  std::vector<_pref *> lists;
};

// A material shared by two primitives is created once and bound to both; only the
// arguments that differ from their defaults get set lines; a shader at its defaults
// gets its create line alone.
TEST_F(ShadingScript, MaterialsAreCreatedOnceAndBoundToEachPrimitive) {
  KtPrim *a = square(), *b = square(), *plain = square();
  KtMaterial *m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  KtShader *brick = shader(kColour, "brick"), *bumps = shader(kDisplacement, "bumps");
  const std::string long_file(3000, 'w');
  _data file = ki::data_string(long_file.c_str()), mortar = ki::data_float(0.5f);
  ASSERT_EQ(KiShaderSetArg(brick, "file", &file), 0u);
  ASSERT_EQ(KiShaderSetArg(brick, "mortar", &mortar), 0u);  // its default
  ASSERT_EQ(KiMaterialSetShader(m, brick), 0u);
  ASSERT_EQ(KiMaterialSetShader(m, bumps), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(a, m), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(b, m), 0u);
  input({a, b, plain});

  const std::string geometry = script(0);
  KtStatus status = 1;
  const std::string got = script(KI_GEOOUT_SELECT_MATERIALS, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(got.substr(0, geometry.size()), geometry);
  const std::string M = name(m), B = name(brick), D = name(bumps);
  expect_lines(got.substr(geometry.size()),
               "\n\n#\n# Create Materials\n#\n\n\n" +
                   M + " = KiMaterialCreate\n" +
                   B + " = KiShaderCreate KI_SHADER_CLASS_COLOUR \"brick\"\n"
                   "KiDataSetString adv \"" + long_file + "\"\n"
                   "KiShaderSetArg " + B + " \"file\" adv\n"
                   "KiMaterialSetShader " + M + " " + B + "\n" +
                   D + " = KiShaderCreate KI_SHADER_CLASS_DISPLACEMENT \"bumps\"\n"
                   "KiMaterialSetShader " + M + " " + D + "\n"
                   "\n"
                   "\n\n#\n# Connect materials to geometry.\n#\n\n\n"
                   "KiPrimitiveSetMaterial " + name(a) + " " + M + "\n"
                   "KiPrimitiveSetMaterial " + name(b) + " " + M + "\n");
  KiPrimitiveSetMaterial(a, nullptr);
  KiPrimitiveSetMaterial(b, nullptr);
  KiMaterialDestroy(m);
  KiShaderDestroy(brick);
  KiShaderDestroy(bumps);
}

}  // namespace
