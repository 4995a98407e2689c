// The two "decal" shaders against child shaders of the tests that record each call
// (the shader, the texture coordinates and the pixel-polygon control it saw) and
// write fixed values: which children run, how their results are mixed, and that the
// decals hand back the coordinates, the control and the module context as they found
// them.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cs_internal.h"
#include "cs_test.h"
#include "ki_fault.hpp"
#include "ki_shader_frame.hpp"
#include "ki_shclas.hpp"
#include "ki_shslte.hpp"

namespace {

using namespace ki::shframe;

struct Call {
  int label;
  KtFloat s, t;
  KtBoolean control;
};
std::vector<Call> g_calls;

KtBoolean pixel_polygons() {
  _data v = ki::data_bool(9);
  EXPECT_EQ(KiControlGet(KI_CTL_SHADING_PIXEL_POLYGONS, &v), 0u);
  return v.value.boolean;
}

// Arguments of every stub: a label, a colour and an alpha (negative: not written).
enum : KtNat32 { kLabel = 0, kColour, kAlpha, kKt, kInnerShader };
const KtShaderData *stub(void *data) { return static_cast<const KtShaderData *>(data); }
KtShaderGlobals *globals(void *g) { return static_cast<KtShaderGlobals *>(g); }
void record(const KtShaderData *d, const KtShaderGlobals *g) {
  g_calls.push_back({static_cast<int>(d->args[kLabel].value.flt), g->s, g->t, pixel_polygons()});
}
KtStatus colour_stub(KtShaderProto *, void *gp, void *data) {
  const KtShaderData *d = stub(data);
  KtShaderGlobals *g = globals(gp);
  record(d, g);
  g->Co = d->args[kColour].value.colour;
  if (d->args[kAlpha].value.flt >= 0) g->alpha = d->args[kAlpha].value.flt;
  return 0;
}
KtStatus transparency_stub(KtShaderProto *, void *gp, void *data) {
  const KtShaderData *d = stub(data);
  KtShaderGlobals *g = globals(gp);
  record(d, g);
  g->To = d->args[kColour].value.colour;
  g->alpha = d->args[kAlpha].value.flt;
  return 0;
}
// A texture space: s and t from the colour's first two components.
KtStatus space_stub(KtShaderProto *, void *gp, void *data) {
  const KtShaderData *d = stub(data);
  KtShaderGlobals *g = globals(gp);
  record(d, g);
  g->s = d->args[kColour].value.colour.r;
  g->t = d->args[kColour].value.colour.g;
  return 0;
}
// A reflectance: the surface colour times its colour. With an "inner" shader it stands
// for a traced ray: it runs that shader at another point.
KtStatus reflectance_stub(KtShaderProto *, void *gp, void *data) {
  const KtShaderData *d = stub(data);
  KtShaderGlobals *g = globals(gp);
  record(d, g);
  const KtColour c = d->args[kColour].value.colour;
  g->Co = KtColour{g->Co.r * c.r, g->Co.g * c.g, g->Co.b * c.b};
  if (auto *inner = static_cast<KtShader *>(d->args[kInnerShader].value.ptr)) {
    const KtPoint here = *g->P;
    *g->P = KtPoint{here.x + 5, here.y, here.z};
    KiShaderExecute(inner);
    *g->P = here;
  }
  return 0;
}
// A displacement: the normal plus its colour.
KtStatus displacement_stub(KtShaderProto *, void *gp, void *data) {
  const KtShaderData *d = stub(data);
  KtShaderGlobals *g = globals(gp);
  record(d, g);
  const KtColour c = d->args[kColour].value.colour;
  *g->N = KtVector{g->N->x + c.r, g->N->y + c.g, g->N->z + c.b};
  return 0;
}

const Param kStubParams[] = {
    {.name = "label", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0), .version = KI_VERSION_RAVD56,
     .uid = 1},
    {.name = "colour", .type = KI_TYPE_COLOUR, .flags = KI_PARAM_TYPE_LOCAL, .def = rgb(0, 0, 0),
     .version = KI_VERSION_RAVD56, .uid = 2},
    {.name = "alpha", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(-1), .version = KI_VERSION_RAVD56,
     .uid = 3},
    {.name = "reflectance kt", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF,
     .def = num(0), .version = KI_VERSION_RAVD56, .uid = 4},
    {.name = "inner", .type = KI_TYPE_SHADER, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD56, .uid = 5},
};
constexpr const char *kStubGlobals[] = {"Co", "To", "alpha", "s", "t", "N"};
constexpr KtNat32 kCapColour[] = {0}, kCapReflectance[] = {1}, kCapTransparency[] = {2}, kCapDisplacement[] = {3},
                  kCapSpace[] = {4};

KtStatus register_stub(KtNat32 class_id, KtShaderExecuteFunc f, std::span<const KtNat32> capability) {
  return register_shader({.name = "stub",
                          .class_id = class_id,
                          .version = KI_VERSION_RAVD56,
                          .params = kStubParams,
                          .globals = kStubGlobals,
                          .roles = {.preview = f, .full = f},
                          .capabilities = capability});
}

void expect_colour(KtColour got, KtColour want, const std::string &what, KtFloat tolerance = 1e-6f) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}
std::vector<int> labels() {
  std::vector<int> out;
  for (const Call &c : g_calls) out.push_back(c.label);
  return out;
}
const Call *call_of(int label) {
  for (const Call &c : g_calls)
    if (c.label == label) return &c;
  return nullptr;
}
KtFloat kt_of(const KtShaderGlobals *g) {
  KtFloat kt = 0;
  std::memcpy(&kt, &g->glob_kt, sizeof kt);
  return kt;
}

// Labels of the children.
enum : int { kSpace = 1, kTransparency, kDecal, kBase, kSelector, kBaseRefl, kDecalRefl, kBaseDisp, kDecalDisp,
             kBaseTrans, kDecalTrans, kInner = 20 };

class Decal : public ::testing::Test {
 protected:
  cstest::Library lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtShader *> made;
  KtVector normal{0, 0, 1}, dPds{1, 0, 0}, dPdt{0, 1, 0};
  KtPoint point{1, 2, 3};

  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(register_stub(KI_SHADER_CLASS_COLOUR, colour_stub, kCapColour), 0u);
    ASSERT_EQ(register_stub(KI_SHADER_CLASS_TRANSPARENCY, transparency_stub, kCapTransparency), 0u);
    ASSERT_EQ(register_stub(KI_SHADER_CLASS_TEXTURE_SPACE, space_stub, kCapSpace), 0u);
    ASSERT_EQ(register_stub(KI_SHADER_CLASS_REFLECTANCE, reflectance_stub, kCapReflectance), 0u);
    ASSERT_EQ(register_stub(KI_SHADER_CLASS_DISPLACEMENT, displacement_stub, kCapDisplacement), 0u);
  }
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
  }
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.insert(made.begin(), s);  // destroyed after the decals that hold it
    return s;
  }
  KtShader *decal(KtNat32 class_id) {
    KtShader *s = KiShaderCreate(class_id, "decal");
    EXPECT_NE(s, nullptr);
    if (s) made.push_back(s);
    return s;
  }
  KtShader *child(KtNat32 class_id, int label, KtColour colour, KtFloat alpha = -1, KtFloat kt = 0) {
    KtShader *s = make(class_id, "stub");
    const _data l = ki::data_float(static_cast<KtFloat>(label)), a = ki::data_float(alpha), k = ki::data_float(kt);
    _data c = ki::data_none();
    c.type = KI_TYPE_COLOUR;
    c.value.colour = colour;
    EXPECT_EQ(KiShaderSetArg(s, "label", &l), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &c), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "alpha", &a), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "reflectance kt", &k), 0u);
    return s;
  }
  static KtStatus put(KtShader *decal, const char *name, KtShader *s) {
    _data d = ki::data_ptr(s);
    d.type = KI_TYPE_SHADER;
    return KiShaderSetArg(decal, name, &d);
  }
  // Runs a decal on a fresh sample and checks that it hands back the coordinates, the
  // control and the module context as they were.
  void shade(KtShader *s, KtBoolean control = 1) {
    ASSERT_EQ(KiShaderReset(s), 0u);
    g->N = &normal;
    g->P = &point;
    g->dPds = &dPds;
    g->dPdt = &dPdt;
    normal = KtVector{0, 0, 1};
    g->s = 0.1f;
    g->t = 0.2f;
    g->ds = 0.01f;
    g->dt = 0.02f;
    g->Co = KtColour{-1, -1, -1};
    g->To = KtColour{0, 0, 0};
    g->alpha = 1;
    _data v = ki::data_bool(control);
    ASSERT_EQ(KiControlSet(KI_CTL_SHADING_PIXEL_POLYGONS, &v), 0u);
    g_calls.clear();
    KiShaderExecute(s);
    EXPECT_EQ(g->s, 0.1f);
    EXPECT_EQ(g->t, 0.2f);
    EXPECT_EQ(g->ds, 0.01f);
    EXPECT_EQ(g->dt, 0.02f);
    EXPECT_EQ(pixel_polygons(), control);
    const cs::Context *c = cs::ks_cs_vars();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nesting, 0);
    EXPECT_EQ(c->decal_colour_save, nullptr);
  }
};

constexpr KtColour kDecalColour{0.8f, 0.4f, 0.2f}, kBaseColour{0.1f, 0.3f, 0.5f};

TEST_F(Decal, ThePrototypes) {
  for (KtNat32 n : {226u, 228u, 453u, 1251u}) { EXPECT_FALSE(lib.capture->has(n)) << "diagnostic " << n; }
  struct Case {
    KtNat32 class_id;
    std::vector<KtNat32> flags;
    KtNat32 params, histories, uniforms, capability;
    std::vector<const char *> globals;
  } cases[] = {{KI_SHADER_CLASS_COLOUR, {1, 3, 3, 35, 16, 0, 0, 0, 0}, 8, 4, 0, 0,
                {"Co", "To", "s", "t", "dPds", "dPdt", "alpha", "ds", "dt"}},
               {KI_SHADER_CLASS_REFLECTANCE, {3, 3, 4, 35, 16, 0, 0, 0, 0}, 25, 11, 4, 1,
                {"Co", "To", "P", "N", "s", "t", "dPds", "dPdt", "alpha", "ds", "dt", "inside_shadow", "glob_kt"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.class_id);
    KtShader *s = decal(c.class_id);
    ASSERT_NE(s, nullptr);
    KtShaderProto *p = KiShaderGetShaderPrototype(s);
    EXPECT_EQ(cstest::flags_of(s), c.flags);
    EXPECT_EQ(cstest::capabilities_of(p), std::vector<KtNat32>{c.capability});
    EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:parameters")), c.params);
    EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:histories")), c.histories);
    if (c.uniforms) { EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:uniforms")), c.uniforms); }
    for (const char *global : c.globals) { EXPECT_TRUE(KiShaderGetGlobalUse(p, global)) << global; }
    std::vector<KtNat32> set;
    for (KtNat32 e : {1u, 2u, 3u, 4u, 5u, 6u, 11u, 13u, 14u, 15u, 18u, 19u, 20u, 21u, 22u, 23u}) {
      _data d = ki::data_none();
      if (KiShaderGetEntry(s, e, &d) == 0 && d.value.func) set.push_back(e);
    }
    EXPECT_EQ(set, (std::vector<KtNat32>{2, 3, 4}));
  }
  // The shader-valued arguments take shaders of their capability, or none.
  KtShader *colour = decal(KI_SHADER_CLASS_COLOUR), *reflectance = decal(KI_SHADER_CLASS_REFLECTANCE);
  KtShader *plain = child(KI_SHADER_CLASS_COLOUR, 0, kBaseColour);
  KtShader *space = child(KI_SHADER_CLASS_TEXTURE_SPACE, 0, kBaseColour);
  EXPECT_NE(put(colour, "decal texture space", plain), 0u);
  EXPECT_EQ(put(colour, "decal texture space", space), 0u);
  EXPECT_EQ(put(colour, "decal texture space", nullptr), 0u);
  EXPECT_NE(put(reflectance, "selector", plain), 0u);
  EXPECT_EQ(put(reflectance, "base colour", plain), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(reflectance, "keep base texture space", &v), 0u);
  EXPECT_EQ(v.value.boolean, 1u);
  ASSERT_EQ(KiShaderGetArg(reflectance, "transparency mode", &v), 0u);
  EXPECT_EQ(v.value.enumeration, 2u);
}

TEST(DecalDescriptor, AnAllocationFailureRegistersNothing) {
  cstest::Library lib(false);
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  cstest::expect_allocation_failures_register_nothing(lib, kss_decal_colour, KI_SHADER_CLASS_COLOUR, "decal");
  cstest::expect_allocation_failures_register_nothing(lib, kss_decal_reflectance, KI_SHADER_CLASS_REFLECTANCE,
                                                      "decal");
}

// The colour decal: which children run, and the colour it leaves.
TEST_F(Decal, ColourDecalMixesByTheTransparency) {
  const KtColour B = kBaseColour, D = kDecalColour;
  struct Case {
    const char *what;
    bool transparency;
    KtFloat alpha;
    KtColour to;
    std::vector<int> runs;
    KtColour want;
  } cases[] = {
      {"no transparency: the decal colour", false, 0, {0, 0, 0}, {kSpace, kDecal}, D},
      {"alpha 0: the base colour", true, 0, {0, 0, 0}, {kSpace, kTransparency, kBase}, B},
      {"alpha 1, To 0: the decal colour", true, 1, {0, 0, 0}, {kSpace, kTransparency, kDecal}, D},
      {"alpha 1, To 1: base plus decal", true, 1, {1, 1, 1}, {kSpace, kTransparency, kDecal, kBase},
       {B.r + D.r, B.g + D.g, B.b + D.b}},
      {"alpha 0.25, To 0.5", true, 0.25f, {0.5f, 0.5f, 0.5f}, {kSpace, kTransparency, kDecal, kBase},
       {B.r * 0.75f + 0.25f * 0.5f * B.r + 0.25f * D.r, B.g * 0.75f + 0.25f * 0.5f * B.g + 0.25f * D.g,
        B.b * 0.75f + 0.25f * 0.5f * B.b + 0.25f * D.b}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader *s = decal(KI_SHADER_CLASS_COLOUR);
    ASSERT_EQ(put(s, "decal texture space", child(KI_SHADER_CLASS_TEXTURE_SPACE, kSpace, {0.7f, 0.9f, 0})), 0u);
    if (c.transparency) {
      ASSERT_EQ(put(s, "decal transparency", child(KI_SHADER_CLASS_TRANSPARENCY, kTransparency, c.to, c.alpha)), 0u);
    }
    ASSERT_EQ(put(s, "decal colour", child(KI_SHADER_CLASS_COLOUR, kDecal, D)), 0u);
    ASSERT_EQ(put(s, "base colour", child(KI_SHADER_CLASS_COLOUR, kBase, B)), 0u);
    shade(s);
    EXPECT_EQ(labels(), c.runs);
    expect_colour(g->Co, c.want, "Co");
    // The decal colour sees the decal's coordinates, the base the entry ones with the
    // control in force at entry; the texture space runs with the control off when a
    // transparency decides where the decal is.
    if (const Call *d = call_of(kDecal)) { EXPECT_EQ(d->s, 0.7f); }
    if (const Call *b = call_of(kBase)) {
      EXPECT_EQ(b->s, 0.1f);
      EXPECT_EQ(b->control, 1u);
    }
    EXPECT_EQ(call_of(kSpace)->control, c.transparency ? 0u : 1u);
  }
}

// A colour decal inside another's base: the inner one's base runs in the coordinates of
// the outermost decal's entry and with its control.
TEST_F(Decal, NestedColourDecalsShareTheOutermostEntry) {
  KtShader *outer = decal(KI_SHADER_CLASS_COLOUR), *inner = decal(KI_SHADER_CLASS_COLOUR);
  ASSERT_EQ(put(outer, "decal texture space", child(KI_SHADER_CLASS_TEXTURE_SPACE, kSpace, {0.7f, 0.9f, 0})), 0u);
  ASSERT_EQ(put(outer, "decal transparency", child(KI_SHADER_CLASS_TRANSPARENCY, kTransparency, {0, 0, 0}, 1)), 0u);
  ASSERT_EQ(put(outer, "decal colour", inner), 0u);
  ASSERT_EQ(put(inner, "decal transparency", child(KI_SHADER_CLASS_TRANSPARENCY, kTransparency + 20, {0, 0, 0}, 0)),
            0u);
  ASSERT_EQ(put(inner, "base colour", child(KI_SHADER_CLASS_COLOUR, kBase, kBaseColour)), 0u);
  shade(outer);
  ASSERT_NE(call_of(kBase), nullptr);
  EXPECT_EQ(call_of(kBase)->s, 0.1f) << "the outermost entry's s, not the decal space's 0.7";
  EXPECT_EQ(call_of(kBase)->t, 0.2f);
  EXPECT_EQ(call_of(kBase)->control, 1u);
  expect_colour(g->Co, kBaseColour, "the inner base, fully weighted");
}

// The texture coordinates in force at each signal of event 20.
std::vector<KtFloat> g_moves;
KtStatus coordinates_moved(void *, KtNat32, void *) {
  g_moves.push_back(KiShaderGetGlobals()->s);
  return 0;
}

// A nested decal that ran its base at the outermost entry hands its own entry
// coordinates back, and says so as every restore does.
TEST_F(Decal, AHandBackThatMovesTheCoordinatesIsSignalled) {
  KtEventHandler *h = KiEventHandlerCreate();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KiEventHandlerCallBackSet(h, KI_EVENT_TEXTURE_COORDINATES_RESET, coordinates_moved), 0u);
  ASSERT_EQ(KiEventHandlerRegister(h), 0u);
  KtShader *outer = decal(KI_SHADER_CLASS_COLOUR), *inner = decal(KI_SHADER_CLASS_COLOUR);
  ASSERT_EQ(put(outer, "decal texture space", child(KI_SHADER_CLASS_TEXTURE_SPACE, kSpace, {0.7f, 0.9f, 0})), 0u);
  ASSERT_EQ(put(outer, "decal transparency", child(KI_SHADER_CLASS_TRANSPARENCY, kTransparency, {0, 0, 0}, 1)), 0u);
  ASSERT_EQ(put(outer, "decal colour", inner), 0u);
  ASSERT_EQ(put(inner, "decal transparency", child(KI_SHADER_CLASS_TRANSPARENCY, kTransparency + kInner, {0, 0, 0}, 0)),
            0u);
  ASSERT_EQ(put(inner, "base colour", child(KI_SHADER_CLASS_COLOUR, kBase, kBaseColour)), 0u);
  g_moves.clear();
  shade(outer);
  // The decal space (0.7), the inner base at the outermost entry (0.1), the inner's own
  // entry handed back (0.7), then the outer's own restore.
  EXPECT_EQ(g_moves, (std::vector<KtFloat>{0.7f, 0.1f, 0.7f, 0.1f}));
  EXPECT_EQ(KiEventHandlerUnregister(h), 0u);
  KiEventHandlerDestroy(h);
}

// The reflectance decal: which children run, the colour and "glob_kt" it leaves.
TEST_F(Decal, ReflectanceDecalMixesByTheSelector) {
  const KtColour B = kBaseColour, D = kDecalColour, Rb{0.5f, 0.5f, 0.5f}, Rd{1, 0.5f, 0.25f};
  const KtFloat kt_base = 0.3f, kt_decal = 0.7f;
  auto times = [](KtColour a, KtColour b) { return KtColour{a.r * b.r, a.g * b.g, a.b * b.b}; };
  const KtColour S{B.r + 0.5f * (D.r - B.r), B.g + 0.5f * (D.g - B.g), B.b + 0.5f * (D.b - B.b)};
  const KtColour half{times(S, Rb).r + 0.5f * (times(S, Rd).r - times(S, Rb).r),
                      times(S, Rb).g + 0.5f * (times(S, Rd).g - times(S, Rb).g),
                      times(S, Rb).b + 0.5f * (times(S, Rd).b - times(S, Rb).b)};
  struct Case {
    const char *what;
    bool selector;
    KtFloat w;
    bool in_shadow;
    std::vector<int> runs;
    KtColour want;
    KtFloat kt;
  } cases[] = {
      {"no selector: the decal everywhere", false, 0, false, {kDecal, kDecalRefl}, times(D, Rd), kt_base},
      {"selector 0: the base alone", true, 0, false, {kSpace, kSelector, kBase, kBaseRefl}, times(B, Rb), kt_base},
      {"selector 1: the decal alone", true, 1, false, {kSpace, kSelector, kDecal, kDecalRefl}, times(D, Rd), kt_decal},
      {"selector 0.5: half and half", true, 0.5f, false, {kSpace, kSelector, kDecal, kBase, kDecalRefl, kBaseRefl},
       half, 0.5f * kt_decal + 0.5f * kt_base},
      {"in a shadow the reflectances without shaders of their own do not run", false, 0, true, {kDecal}, D, kt_base},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader *s = decal(KI_SHADER_CLASS_REFLECTANCE);
    if (c.selector) {
      ASSERT_EQ(put(s, "selector", child(KI_SHADER_CLASS_TRANSPARENCY, kSelector, {0, 0, 0}, c.w)), 0u);
      ASSERT_EQ(put(s, "decal texture space", child(KI_SHADER_CLASS_TEXTURE_SPACE, kSpace, {0.7f, 0.9f, 0})), 0u);
    }
    ASSERT_EQ(put(s, "decal colour", child(KI_SHADER_CLASS_COLOUR, kDecal, D)), 0u);
    ASSERT_EQ(put(s, "base colour", child(KI_SHADER_CLASS_COLOUR, kBase, B)), 0u);
    ASSERT_EQ(put(s, "decal reflectance", child(KI_SHADER_CLASS_REFLECTANCE, kDecalRefl, Rd, -1, kt_decal)), 0u);
    ASSERT_EQ(put(s, "base reflectance", child(KI_SHADER_CLASS_REFLECTANCE, kBaseRefl, Rb, -1, kt_base)), 0u);
    g->inside_shadow = c.in_shadow;
    shade(s);
    g->inside_shadow = 0;
    EXPECT_EQ(labels(), c.runs);
    expect_colour(g->Co, c.want, "Co");
    EXPECT_NEAR(kt_of(g), c.kt, 1e-6f);
    // The decal's children see the decal's coordinates, the base's the entry ones.
    for (int label : {kDecal, kDecalRefl})
      if (const Call *d = call_of(label); d && c.selector) { EXPECT_EQ(d->s, 0.7f) << label; }
    // (The base alone runs with the control the decal's texture space left.)
    for (int label : {kBase, kBaseRefl})
      if (const Call *b = call_of(label)) {
        EXPECT_EQ(b->s, 0.1f) << label;
        EXPECT_EQ(b->control, c.w > 0 ? 1u : 0u) << label;
      }
    if (const Call *sp = call_of(kSpace)) { EXPECT_EQ(sp->control, 0u); }
  }
}

// A decal inside a decal at the same point with "keep base texture space" evaluates
// its base in the outermost decal's entry coordinates; without it, in those in force.
TEST_F(Decal, NestedReflectanceDecalKeepsTheBaseCoordinates) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    KtShader *outer = decal(KI_SHADER_CLASS_REFLECTANCE), *inner = decal(KI_SHADER_CLASS_REFLECTANCE);
    ASSERT_EQ(put(outer, "selector", child(KI_SHADER_CLASS_TRANSPARENCY, kSelector, {0, 0, 0}, 1)), 0u);
    ASSERT_EQ(put(outer, "decal texture space", child(KI_SHADER_CLASS_TEXTURE_SPACE, kSpace, {0.7f, 0.9f, 0})), 0u);
    ASSERT_EQ(put(outer, "decal colour", child(KI_SHADER_CLASS_COLOUR, kDecal, kDecalColour)), 0u);
    ASSERT_EQ(put(outer, "decal reflectance", inner), 0u);
    ASSERT_EQ(put(inner, "selector", child(KI_SHADER_CLASS_TRANSPARENCY, kSelector + kInner, {0, 0, 0}, 0)), 0u);
    ASSERT_EQ(put(inner, "base colour", child(KI_SHADER_CLASS_COLOUR, kBase + kInner, kBaseColour)), 0u);
    ASSERT_EQ(put(inner, "base reflectance",
                  child(KI_SHADER_CLASS_REFLECTANCE, kBaseRefl + kInner, {0.5f, 0.5f, 0.5f}, -1, 0.25f)),
              0u);
    const _data k = ki::data_bool(keep);
    ASSERT_EQ(KiShaderSetArg(inner, "keep base texture space", &k), 0u);
    shade(outer);
    EXPECT_EQ(labels(), (std::vector<int>{kSpace, kSelector, kDecal, kSelector + kInner, kBase + kInner,
                                          kBaseRefl + kInner}));
    const Call *base = call_of(kBase + kInner);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->s, keep ? 0.1f : 0.7f);
    EXPECT_EQ(base->t, keep ? 0.2f : 0.9f);
    expect_colour(g->Co, KtColour{0.05f, 0.15f, 0.25f}, "the inner base's colour and reflectance");
    // The outer decal's reflectance is the inner decal, whose "reflectance kt" the reset
    // made the largest of its reflectances'.
    EXPECT_NEAR(kt_of(g), 0.25f, 1e-6f);
  }
}

// A decal reached at another point (through a traced ray) inside a decal starts a
// count of its own: its base is not taken back to the outer decal's entry coordinates,
// and the outer decal's place among the decals is handed back afterwards.
TEST_F(Decal, ADecalAtAnotherPointCountsOnItsOwn) {
  KtShader *outer = decal(KI_SHADER_CLASS_REFLECTANCE), *inner = decal(KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_EQ(put(outer, "selector", child(KI_SHADER_CLASS_TRANSPARENCY, kSelector, {0, 0, 0}, 1)), 0u);
  ASSERT_EQ(put(outer, "decal texture space", child(KI_SHADER_CLASS_TEXTURE_SPACE, kSpace, {0.7f, 0.9f, 0})), 0u);
  KtShader *ray = child(KI_SHADER_CLASS_REFLECTANCE, kDecalRefl, {1, 1, 1});
  ASSERT_EQ(put(ray, "inner", inner), 0u);
  ASSERT_EQ(put(outer, "decal reflectance", ray), 0u);
  ASSERT_EQ(put(inner, "selector", child(KI_SHADER_CLASS_TRANSPARENCY, kSelector + kInner, {0, 0, 0}, 0)), 0u);
  ASSERT_EQ(put(inner, "base colour", child(KI_SHADER_CLASS_COLOUR, kBase + kInner, kBaseColour)), 0u);
  shade(outer);
  EXPECT_EQ(labels(), (std::vector<int>{kSpace, kSelector, kDecalRefl, kSelector + kInner, kBase + kInner}));
  const Call *base = call_of(kBase + kInner);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->s, 0.7f) << "the coordinates in force there, not the outer decal's entry ones";
  const cs::Context *c = cs::ks_cs_vars();
  EXPECT_EQ(c->entry_point.x, point.x);
  EXPECT_EQ(c->entry_point.y, point.y);
  EXPECT_EQ(c->decal_reflectance_save, nullptr);
}

// The decal's transparency over what the base's left, by the transparency mode.
TEST_F(Decal, TransparencyModes) {
  const KtColour Tb{0.5f, 0.5f, 0.5f}, Td{0.2f, 0.4f, 0.6f};
  const KtFloat ab = 0.6f, ad = 0.8f, w = 0.5f;
  struct Case {
    KtNat32 mode;
    KtColour to;
    KtFloat alpha, weight;
  } cases[] = {
      // mix: To = k T + w Td, alpha = k a + w ad, weight alpha w (k = 1 - w)
      {1, {0.5f * Tb.r + w * Td.r, 0.5f * Tb.g + w * Td.g, 0.5f * Tb.b + w * Td.b}, 0.5f * ab + w * ad,
       (0.5f * ab + w * ad) * w},
      // filter: To = (w Td + k) T, weight w ad, alpha = a + (1 - a) weight
      {2, {(w * Td.r + 0.5f) * Tb.r, (w * Td.g + 0.5f) * Tb.g, (w * Td.b + 0.5f) * Tb.b}, ab + (1 - ab) * w * ad,
       w * ad},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    KtShader *s = decal(KI_SHADER_CLASS_REFLECTANCE);
    ASSERT_EQ(put(s, "selector", child(KI_SHADER_CLASS_TRANSPARENCY, kSelector, {0, 0, 0}, w)), 0u);
    ASSERT_EQ(put(s, "base transparency", child(KI_SHADER_CLASS_TRANSPARENCY, kBaseTrans, Tb, ab)), 0u);
    ASSERT_EQ(put(s, "decal transparency", child(KI_SHADER_CLASS_TRANSPARENCY, kDecalTrans, Td, ad)), 0u);
    ASSERT_EQ(put(s, "decal colour", child(KI_SHADER_CLASS_COLOUR, kDecal, kDecalColour)), 0u);
    ASSERT_EQ(put(s, "base colour", child(KI_SHADER_CLASS_COLOUR, kBase, kBaseColour)), 0u);
    _data mode = ki::data_none();
    mode.type = KI_TYPE_ENUM;
    mode.value.enumeration = c.mode;
    ASSERT_EQ(KiShaderSetArg(s, "transparency mode", &mode), 0u);
    shade(s);
    expect_colour(g->To, c.to, "To");
    EXPECT_NEAR(g->alpha, c.alpha, 1e-6f);
    const KtColour want{kBaseColour.r + c.weight * (kDecalColour.r - kBaseColour.r),
                        kBaseColour.g + c.weight * (kDecalColour.g - kBaseColour.g),
                        kBaseColour.b + c.weight * (kDecalColour.b - kBaseColour.b)};
    expect_colour(g->Co, want, "Co mixed by the weight");
  }
}

// Displacements run from the entry normal; the decal's is weighted.
TEST_F(Decal, DisplacementsAddToTheNormal) {
  KtShader *s = decal(KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_EQ(put(s, "selector", child(KI_SHADER_CLASS_TRANSPARENCY, kSelector, {0, 0, 0}, 0.5f)), 0u);
  ASSERT_EQ(put(s, "base displacement", child(KI_SHADER_CLASS_DISPLACEMENT, kBaseDisp, {1, 0, 0})), 0u);
  ASSERT_EQ(put(s, "decal displacement", child(KI_SHADER_CLASS_DISPLACEMENT, kDecalDisp, {0, 2, 0})), 0u);
  shade(s);
  // N = (0, 0, 1) + (1, 0, 0), normalised; then + 0.5 (0, 2, 0), normalised.
  const KtDouble r = 1 / std::sqrt(2.0);
  const KtDouble x = r, y = 1.0, z = r, l = std::sqrt(x * x + y * y + z * z);
  EXPECT_NEAR(normal.x, x / l, 1e-6);
  EXPECT_NEAR(normal.y, y / l, 1e-6);
  EXPECT_NEAR(normal.z, z / l, 1e-6);
}

// The uniforms: which reflectances have shader-valued arguments and their "reflectance
// kt", and the transparency bits of the decal.
TEST_F(Decal, ReflectanceDecalUniforms) {
  KtShader *s = decal(KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData *d = static_cast<const KtShaderData *>(KiShaderGetData(s));
  EXPECT_EQ(d->uniforms[0].value.boolean, 0u);
  EXPECT_EQ(d->uniforms[2].value.flt, 0.0f);
  KtShader *inner = decal(KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_EQ(put(s, "decal reflectance", inner), 0u);
  ASSERT_EQ(put(s, "base reflectance", child(KI_SHADER_CLASS_REFLECTANCE, kBaseRefl, {1, 1, 1}, -1, 0.4f)), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d->uniforms[0].value.boolean, 1u) << "a decal has shader-valued arguments";
  EXPECT_EQ(d->uniforms[1].value.boolean, 0u);
  EXPECT_FLOAT_EQ(d->uniforms[2].value.flt, 0.0f) << "the decal's hidden kt";
  EXPECT_FLOAT_EQ(d->uniforms[3].value.flt, 0.4f);
  // Bit 0x4 (a kt was found) is the decal's own; the reset makes the rest of word 1 the
  // children's.
  EXPECT_EQ(d->flags[1] & 0x4u, 0x4u) << "kt found";
}

}  // namespace
