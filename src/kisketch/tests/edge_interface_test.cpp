// The interface shaders of the edge-and-shading styles: which prototypes carry the
// sketch capability, the arguments with their uids, versions and limits, the style
// parameters a new instance hands its style, "anti aliasing", and the argument
// builders of "lines and colour fill" when memory runs out.

#include <algorithm>
#include <string>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_shader_checks.h"
#include "sk_edge.h"
#include "sk_internal.h"
#include "sk_test.h"

namespace {

using namespace sktest;

const char *const kEdgeShaders[] = {"lines and shadow", "cartoon", "ink print", "colour wash",
                                    "lines and colour fill"};

KtShaderProto *prototype(const char *name) { return KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name); }
const KtParamDef *argument(const char *shader, KtNat32 i) {
  KtCollection *c = kitest::collection(prototype(shader), "KSD:parameters");
  return c ? static_cast<const KtParamDef *>(kitest::element(c, i)) : nullptr;
}
KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
KcPluginStyle *style_of(KtShader *s) { return static_cast<KcPluginStyle *>(data_of(s)->uniforms[0].value.ptr); }

// Exactly the thirteen sketch styles' interface shaders carry capability 221, each
// with 16, 117, 221 in that order, registered in the module's order.
TEST_F(SketchTest, OnlyTheSketchStylesCarryTheSketchCapability) {
  const std::vector<std::string> named = {"hand drawn", "stipple",    "hatch",   "rough pencil", "oil painting",
                                          "lines and shadow", "contour", "soft pencil", "ink print", "cartoon",
                                          "mosaic",  "colour wash", "lines and colour fill"};
  KtShaderProto **all = nullptr;
  KtNat32 n = 0;
  ASSERT_EQ(KsShaderGetAllPrototypes(KI_SHADER_CLASS_INTERFACE, &all, &n), 0u);
  std::vector<std::string> carrying;
  for (KtNat32 i = 0; i < n; ++i) {
    const std::vector<KtNat32> caps = kitest::capabilities_of(all[i]);
    if (std::find(caps.begin(), caps.end(), KI_SKETCH_CAPABILITY) == caps.end()) continue;
    carrying.push_back(all[i]->header.name);
    EXPECT_EQ(caps, (std::vector<KtNat32>{16, 117, 221})) << carrying.back();
  }
  KiDeallocate(all);
  EXPECT_EQ(carrying, named);
  for (const char *name : kEdgeShaders) EXPECT_NE(prototype(name), nullptr) << name;
}

// Uid 49 plus the position; the version the argument came with; "lines and shadow"
// gained its first two in 0x07060300; "lines and colour fill" is 0x07050300 throughout.
TEST_F(SketchTest, TheEdgeShadersArgumentsCarryTheirUidsAndVersions) {
  struct Row {
    const char *shader;
    std::vector<std::string> names;
    std::vector<KtNat32> versions;
  } rows[] = {
      {"lines and shadow",
       {"fill colour", "use background", "line colour", "line width", "shadow colour", "anti aliasing"},
       {0x07060300, 0x07060300, 0x06050300, 0x06050300, 0x06050300, 0x07000300}},
      {"cartoon", {"line colour", "line width", "anti aliasing"}, {0x06050300, 0x06050300, 0x07000300}},
      {"ink print", {"ink colour", "gap width", "anti aliasing"}, {0x06050300, 0x06050300, 0x07000300}},
      {"colour wash",
       {"line width", "line colour", "mottling", "wash", "anti aliasing"},
       {0x06050300, 0x06050300, 0x06050300, 0x06050300, 0x07000300}},
      {"lines and colour fill",
       {"line colour", "line width", "anti aliasing", "solid lines", "line erosion scale", "post process lines",
        "stroke density", "stroke width", "stroke variance", "use object colours", "stroke length",
        "stroke length variance", "stroke angle", "stroke angle variance", "stroke transparency",
        "stroke use intensity", "stroke constant colours", "stroke curve", "stroke threshold", "stroke contrast"},
       std::vector<KtNat32>(20, 0x07050300)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.shader);
    KtShaderProto *p = prototype(r.shader);
    ASSERT_NE(p, nullptr);
    KtShader *s = KiInterfaceCreate(r.shader);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kitest::argument_names(s), r.names);
    EXPECT_EQ(kitest::flags_of(s), (std::vector<KtNat32>{0, 0, 4, 0x13, 0, 0, 0, 0, 0}));
    KiShaderDestroy(s);
    for (KtNat32 i = 0; i < r.names.size(); ++i) {
      const KtParamDef *d = argument(r.shader, i);
      ASSERT_NE(d, nullptr) << i;
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_UID), 49 + i) << r.names[i];
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_VERSION), r.versions[i]) << r.names[i];
    }
  }
  // In colour wash only the colour has a hint.
  for (KtNat32 i = 0; i < 4; ++i) EXPECT_EQ(argument("colour wash", i)->hint != nullptr, i == 1) << i;
}

// Limits of "lines and colour fill": the angle goes down to -360, its variance stops
// at 360, widths and lengths start at 0.01.
TEST_F(SketchTest, TheLinesAndColourFillLimitsHoldOnAnInstance) {
  struct Row {
    const char *argument;
    float value;
    bool accepted;
  } rows[] = {{"stroke angle", -360, true},          {"stroke angle", 360, true},
              {"stroke angle", -361, false},         {"stroke angle variance", 360, true},
              {"stroke angle variance", 361, false}, {"stroke width", 0.01f, true},
              {"stroke width", 0.005f, false},       {"stroke length", 0.005f, false},
              {"stroke density", 1e6f, true},        {"stroke transparency", 1.5f, false}};
  for (const Row &r : rows) {
    KtShader *s = KiInterfaceCreate("lines and colour fill");
    _data v = ki::data_float(r.value), back = ki::data_none();
    KiShaderSetArg(s, r.argument, &v);
    KiShaderGetArg(s, r.argument, &back);
    EXPECT_EQ(back.value.flt == r.value, r.accepted) << r.argument << " " << r.value;
    KiShaderDestroy(s);
  }
}

// What a new instance hands its style when its uniforms are made, by style parameter.
TEST_F(SketchTest, ANewEdgeInstanceHandsItsStyleTheDefaults) {
  struct Param {
    KtNat32 number;
    KtType type;
    float value;  // every component of a colour
  };
  struct Row {
    const char *shader;
    std::vector<Param> params;
  } rows[] = {
      {"lines and shadow",
       {{3, KI_TYPE_COLOUR, 1}, {4, KI_TYPE_BOOLEAN, 1}, {0, KI_TYPE_COLOUR, 0}, {1, KI_TYPE_FLOAT, 0.5f},
        {2, KI_TYPE_COLOUR, 0}}},
      {"cartoon", {{0, KI_TYPE_COLOUR, 0}, {1, KI_TYPE_FLOAT, 1}}},
      {"ink print", {{0, KI_TYPE_COLOUR, 0}, {1, KI_TYPE_FLOAT, 1}}},
      {"colour wash", {{0, KI_TYPE_FLOAT, 1}, {1, KI_TYPE_COLOUR, 0}, {2, KI_TYPE_FLOAT, 0.4f}, {3, KI_TYPE_FLOAT, 0.5f}}},
      {"lines and colour fill",
       {{1, KI_TYPE_FLOAT, 10},   {2, KI_TYPE_FLOAT, 1.2f},  {3, KI_TYPE_FLOAT, 8},     {4, KI_TYPE_FLOAT, -45},
        {5, KI_TYPE_BOOLEAN, 1},  {6, KI_TYPE_FLOAT, 0.2f},  {7, KI_TYPE_FLOAT, 18},    {8, KI_TYPE_FLOAT, 0.8f},
        {9, KI_TYPE_BOOLEAN, 1},  {10, KI_TYPE_BOOLEAN, 0},  {11, KI_TYPE_FLOAT, 1},    {12, KI_TYPE_FLOAT, 1},
        {13, KI_TYPE_FLOAT, 0.4f}, {14, KI_TYPE_FLOAT, 1},   {15, KI_TYPE_FLOAT, 1},    {16, KI_TYPE_BOOLEAN, 1},
        {17, KI_TYPE_BOOLEAN, 0}, {18, KI_TYPE_FLOAT, 1},    {20, KI_TYPE_COLOUR, 0}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.shader);
    KtShader *s = KiInterfaceCreate(r.shader);
    ASSERT_NE(s, nullptr);
    KcPluginStyle *style = style_of(s);
    ASSERT_NE(style, nullptr);
    // Every parameter first holds a value the defaults do not have.
    for (const Param &p : r.params) {
      _data v = ki::data_none();
      v.type = p.type;
      if (p.type == KI_TYPE_FLOAT) v.value.flt = 77;
      else if (p.type == KI_TYPE_COLOUR) v.value.colour = KtColour{7, 7, 7};
      else v.value.boolean = p.value ? 0 : 1;
      ASSERT_EQ(KiSketchStyleSetArg(style, p.number, &v), 0u) << p.number;
    }
    data_of(s)->uniforms[1].value.nat32 = 9;
    ASSERT_EQ(KiShaderReset(s), 0u);
    for (const Param &p : r.params) {
      _data v = ki::data_none();
      ASSERT_EQ(KiSketchStyleGetArg(style, p.number, &v), 0u) << p.number;
      EXPECT_EQ(v.type, p.type) << p.number;
      if (p.type == KI_TYPE_FLOAT) {
        EXPECT_EQ(v.value.flt, p.value) << p.number;
      } else if (p.type == KI_TYPE_COLOUR) {
        EXPECT_EQ(v.value.colour.r, p.value) << p.number;
        EXPECT_EQ(v.value.colour.g, p.value) << p.number;
        EXPECT_EQ(v.value.colour.b, p.value) << p.number;
      } else {
        EXPECT_EQ(v.value.boolean, KtBoolean(p.value)) << p.number;
      }
    }
    EXPECT_EQ(data_of(s)->uniforms[1].value.nat32, 0u);
    KiShaderDestroy(s);
  }
}

// A one-argument builder that cannot copy its limits or make their constraint leaves
// its slot as it was and tells it; so does a failure inside the argument's creation.
// No argument is built without its range.
TEST_F(SketchTest, AnArgumentBuilderWithoutMemoryLeavesItsSlot) {
  using Builder = KtStatus (*)(KtParamDef **);
  const Builder builders[] = {kisketch::ki_create_parameter_11, kisketch::ki_create_parameter_12,
                              kisketch::ki_create_parameter_13, kisketch::ki_create_parameter_14,
                              kisketch::ki_create_parameter_17, kisketch::ki_create_parameter_18,
                              kisketch::ki_create_parameter_19};
  auto *const untouched = reinterpret_cast<KtParamDef *>(0x10);
  for (Builder build : builders) {
    int failures = 0;
    for (std::uint64_t n = 1;; ++n) {
      KtParamDef *slot = untouched;
      ki::fault::arm(ki::fault::Site::allocate, n);
      const KtStatus s = build(&slot);
      const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
      ki::fault::disarm(ki::fault::Site::allocate);
      if (!injected) {
        ASSERT_EQ(s, 0u);
        ASSERT_NE(slot, untouched);
        EXPECT_NE(slot->range, nullptr);
        EXPECT_EQ(slot->hint, nullptr);
        KiParameterDestroy(slot);
        break;
      }
      ++failures;
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << n;
      EXPECT_EQ(slot, untouched) << n;
      if (slot != untouched) KiParameterDestroy(slot);
    }
    EXPECT_GE(failures, 3) << "the limits' two copies and their constraint";
  }
}

// Any allocation of the registration that fails registers nothing, and the commit
// reports it once (1251).
TEST(LinesAndColourFillRegistration, AnAllocationFailureRegistersNothing) {
  nptest::Kernel kernel;
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryPostprocess);
  KiInstallModule(KiEntrySketch);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  kitest::DiagnosticCapture capture;
  KtShaderProto *registered = prototype("lines and colour fill");
  ASSERT_NE(registered, nullptr);
  KiShaderPrototypeUnregister(registered);
  KiShaderPrototypeDestroyInstance(registered);
  kitest::expect_allocation_failures_register_nothing(capture, kisketch::kss_lines_and_colour_fill_inter,
                                                      KI_SHADER_CLASS_INTERFACE, "lines and colour fill");
  EXPECT_EQ(kitest::collection_size(prototype("lines and colour fill"), "KSD:parameters"), 20u);
  // What is registered is whole: every range and hint, a range's constraint included,
  // and the three capabilities. The database makes up for some of its own shortages;
  // a prototype missing any of these is not registered.
  const std::vector<KtNat32> ranged = {0, 1, 4, 6, 7, 8, 10, 11, 12, 13, 14, 17, 18, 19}, hinted = {0, 1, 6, 7, 10};
  KtShaderProto *p = prototype("lines and colour fill");
  KiShaderPrototypeUnregister(p);
  KiShaderPrototypeDestroyInstance(p);
  for (std::uint64_t n = 1;; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = kisketch::kss_lines_and_colour_fill_inter();
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    KtShaderProto *made = prototype("lines and colour fill");
    EXPECT_EQ(s == 0, made != nullptr) << "allocation " << n;
    if (made) {
      EXPECT_EQ(kitest::capabilities_of(made), (std::vector<KtNat32>{16, 117, 221})) << "allocation " << n;
      for (KtNat32 i = 0; i < 20; ++i) {
        const KtParamDef *d = argument("lines and colour fill", i);
        ASSERT_NE(d, nullptr) << "allocation " << n << ", argument " << i;
        const bool range = std::find(ranged.begin(), ranged.end(), i) != ranged.end();
        const bool hint = std::find(hinted.begin(), hinted.end(), i) != hinted.end();
        EXPECT_EQ(d->range != nullptr, range) << "allocation " << n << ", argument " << i;
        EXPECT_EQ(d->hint != nullptr, hint) << "allocation " << n << ", argument " << i;
      }
      KiShaderPrototypeUnregister(made);
      KiShaderPrototypeDestroyInstance(made);
    }
    if (!injected) {
      EXPECT_EQ(s, 0u);
      break;
    }
  }
}

}  // namespace
