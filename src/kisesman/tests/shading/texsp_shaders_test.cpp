// The session manager's texture spaces "st layout" and "uv layout": the coordinates
// and derivatives each gives, and the 2D transform "st layout" publishes.

#include <gtest/gtest.h>

#include <cmath>

#include "ki_fake_module.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kixform.h"
#include "shading/sn_shent.h"

namespace {

// Starts a kernel for each test, creates layout shaders by name and runs their entry functions
// directly on the shared shader globals, then compares the coordinates and derivatives left there.
// A test sets arguments, resets the shader so that its derived values are worked out, fills the
// input coordinates and only then shades. Shading overwrites the globals in place, so inputs it
// has changed must be filled again before the next run.
struct LayoutKernel : kitest::KernelUp {
  LayoutKernel() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    // Memory is started alone before the other modules are installed. Only this second start's
    // status is kept, and SetUp checks its failure bits.
    status = KiSystemStart();
  }
  KtStatus status = 0;
};

class Layouts : public ::testing::Test {
 protected:
  LayoutKernel kernel;
  // Members are initialised in declaration order, so kernel must stay above g: the globals are
  // asked for once the modules are running.
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtVector dPdu{1, 0, 0}, dPdv{0, 1, 0};
  // TearDown destroys these while the kernel member is still alive, so tests need not free what
  // make() returns.
  std::vector<KtShader *> made;
  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(kss_st_layout_texture_space(), 0u);
    ASSERT_EQ(kss_uv_layout_texture_space(), 0u);
    ASSERT_EQ(kss_st_layout_texture_space(), 0u) << "registered once";
    // at() writes through dPds and dPdt, so they must point at storage first. The u and v tangents
    // point at the fixture's own vectors.
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
    g->dPdu = &dPdu;
    g->dPdv = &dPdv;
  }
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  // A failed ASSERT here returns from this helper only; the test that called it carries on.
  static void set(KtShader *s, const char *arg, _data v) { ASSERT_EQ(KiShaderSetArg(s, arg, &v), 0u) << arg; }
  static _data enumeration(KtNat32 v) {
    _data d = ki::data_none();
    d.type = KI_TYPE_ENUM;
    d.value.enumeration = v;
    return d;
  }
  void shade(KtShader *s, KtNat32 entry) {
    _data f = ki::data_none();
    ASSERT_EQ(KiShaderGetEntry(s, entry, &f), 0u);
    ASSERT_NE(f.value.func, nullptr);
    reinterpret_cast<KtShaderExecuteFunc>(f.value.func)(KiShaderGetShaderPrototype(s), g, KiShaderGetData(s));
  }
  // Restores unit tangents and lengths of 1. A test that wants other lengths must set ds and dt
  // after this call.
  void at(float s, float t) {
    g->s = s, g->t = t, g->ds = g->dt = 1;
    *g->dPds = KtVector{1, 0, 0};
    *g->dPdt = KtVector{0, 1, 0};
  }
  static float uniform(KtShader *s, KtNat32 i) {
    _data u = ki::data_none();
    EXPECT_EQ(KsShaderGetUniformDataById(s, i, &u), 0u);
    return u.value.flt;
  }
};

// The layouts' private values are the database's unnamed uniforms, one per slot.
TEST_F(Layouts, TheUniformsAreUnnamedSlots) {
  const struct {
    const char *name;
    KtNat32 count;
  } rows[] = {{"st layout", 11}, {"uv layout", 10}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(0x50005, row.name);
    ASSERT_NE(p, nullptr);
    _data list = ki::data_none();
    ASSERT_EQ(KiShaderPrototypeGetArg(p, "KSD:uniforms", nullptr, &list), 0u);
    auto *c = static_cast<const KtCollection *>(list.value.ptr);
    ASSERT_NE(c, nullptr);
    KtNat32 n = 0;
    ASSERT_EQ(KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n), 0u);
    ASSERT_EQ(n, row.count);
    for (KtNat32 i = 0; i < n; ++i) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e), 0u);
      EXPECT_STREQ(static_cast<const KtParamDef *>(e)->header.name, "Unnamed") << i;
    }
  }
}

TEST_F(Layouts, StLayoutPlacesByDecalMode) {
  struct Case {
    KtNat32 decal;
    float s_origin, s_in, t_in, s_out, t_out;
  } cases[] = {
      {0, 0, 0.3f, 0.4f, 0.3f, 1.4f},    // the base point (0, -1) shifts t by one
      {1, 0, 0.3f, 0.4f, 0.3f, 0.4f},    // (0, 0): the coordinates as they are
      {2, 0.25f, 0.25f, 0.4f, 0, 0.4f},  // the s origin lands on 0
  };
  KtShader *s = make("st layout");
  for (const Case &c : cases) {
    set(s, "decal mode", enumeration(c.decal));
    set(s, "s origin", ki::data_float(c.s_origin));
    // The arguments set above take effect through the reset, so each row resets the one shared
    // shader before shading.
    ASSERT_EQ(KiShaderReset(s), 0u);
    at(c.s_in, c.t_in);
    shade(s, KI_SHADER_ENTRY_PREVIEW);
    EXPECT_NEAR(g->s, c.s_out, 1e-6f) << c.decal;
    EXPECT_NEAR(g->t, c.t_out, 1e-6f) << c.decal;
    EXPECT_NEAR(g->ds, 1, 1e-6f);
  }
  KtNat32 word = 0;
  KiShaderGetFlags(s, 5, &word);
  EXPECT_EQ(word, 5u);
}

TEST_F(Layouts, ScaleReciprocalsStayFinite) {
  struct Case {
    // The reciprocal is held within 10000 either way: 1 / 5e-5 would be 20000 and becomes 10000.
    // Zero goes to the negative limit, while 2 gives a plain 0.5.
    float scale, reciprocal;
  } cases[] = {{0, -10000}, {5e-5f, 10000}, {-5e-5f, -10000}, {2, 0.5f}, {-4, -0.25f}};
  KtShader *s = make("st layout");
  for (const Case &c : cases) {
    set(s, "s scale", ki::data_float(c.scale));
    ASSERT_EQ(KiShaderReset(s), 0u);
    // Slot 6 holds the reciprocal of "s scale"; the slots have no names, so it is read by index.
    EXPECT_FLOAT_EQ(uniform(s, 6), c.reciprocal) << c.scale;
  }
}

TEST_F(Layouts, StLayoutReflectsAndPublishesItsTransform) {
  KtShader *s = make("st layout");
  set(s, "decal mode", enumeration(1));
  set(s, "s reflect", ki::data_bool(1));
  set(s, "s scale", ki::data_float(2));
  ASSERT_EQ(KiShaderReset(s), 0u);
  at(0.5f, 0.25f);
  shade(s, KI_SHADER_ENTRY_FULL);
  EXPECT_FLOAT_EQ(g->s, 0.75f);  // 1 - 0.5 / 2
  EXPECT_FLOAT_EQ(g->t, 0.25f);
  // ds is the length covered by one unit of the new s, so a scale of 2 doubles it. It stays
  // positive; the reflection shows in the direction of dPds instead.
  EXPECT_FLOAT_EQ(g->ds, 2.0f);
  EXPECT_FLOAT_EQ(g->dPds->x, -1.0f) << "dPds reversed";
  // The published transform is the inverse of the mapping: it takes s' back to s.
  _data t = ki::data_none();
  KtBoolean found = 0;
  ASSERT_EQ(KiShaderGetPredefinedArg(s, "texture transformation 2d", &t, &found), 0u);
  ASSERT_TRUE(found);
  ASSERT_NE(t.value.ptr, nullptr);
  // With s' = 1 - s / 2, the way back is s = 2 * (1 - 0.75) = 0.5; t was not changed.
  KtPoint p{0.75f, 0.25f, 0}, q{};
  KiTransformPoint(&q, &p, static_cast<KtTransform>(t.value.ptr));
  EXPECT_NEAR(q.x, 0.5f, 1e-6f);
  EXPECT_NEAR(q.y, 0.25f, 1e-6f);
  // A second reset replaces it.
  ASSERT_EQ(KiShaderReset(s), 0u);
}

TEST_F(Layouts, ShortDerivativesStayUnnormalised) {
  KtShader *s = make("st layout");
  set(s, "decal mode", enumeration(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  at(0, 0);
  // Set after at(), which puts both lengths back to 1. The unit tangent times 1e-6 is too short to
  // normalise, so dPds keeps that length.
  g->ds = g->dt = 1e-6f;
  shade(s, KI_SHADER_ENTRY_FULL);
  EXPECT_FLOAT_EQ(g->ds, 1e-6f);
  EXPECT_FLOAT_EQ(g->dPds->x, 1e-6f);
}

// A short ds leaves dPds as it is but not dPdt, which is normalised with its own sign.
TEST_F(Layouts, EachDerivativeIsNormalisedOnItsOwn) {
  struct Case {
    const char *layout;
    float ds, dt;          // st layout: the lengths in; uv layout: du and dv
    KtVector dPds, dPdt;   // out
  };
  // Each tangent is multiplied by its length, then normalised if long enough: 2 gives (2, 0, 0)
  // and so (1, 0, 0), while 1e-6 stays as it is. In "uv layout" the reversal of dPdt comes with
  // the normalising, so dv = 2 gives y = -1 but dv = 1e-6 gives +1e-6.
  const Case cases[] = {{"st layout", 1e-6f, 2, {1e-6f, 0, 0}, {0, 1, 0}},
                        {"st layout", 2, 1e-6f, {1, 0, 0}, {0, 1e-6f, 0}},
                        {"uv layout", 1e-6f, 2, {1e-6f, 0, 0}, {0, -1, 0}},
                        {"uv layout", 2, 1e-6f, {1, 0, 0}, {0, 1e-6f, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.ds) + " " + std::to_string(c.dt));
    KtShader *s = make(c.layout);
    set(s, std::string(c.layout) == "st layout" ? "decal mode" : "angle",
        std::string(c.layout) == "st layout" ? enumeration(1) : ki::data_float(0));
    ASSERT_EQ(KiShaderReset(s), 0u);
    at(0, 0);
    g->ds = c.ds, g->dt = c.dt;
    // Both sets of inputs are filled, so one loop serves the layout that reads s and t and the one
    // that reads u and v.
    g->u = g->v = 0, g->du = c.ds, g->dv = c.dt;
    shade(s, KI_SHADER_ENTRY_FULL);
    EXPECT_FLOAT_EQ(g->dPds->x, c.dPds.x);
    EXPECT_FLOAT_EQ(g->dPds->y, c.dPds.y);
    EXPECT_FLOAT_EQ(g->dPdt->x, c.dPdt.x);
    EXPECT_FLOAT_EQ(g->dPdt->y, c.dPdt.y);
  }
}

TEST_F(Layouts, UvLayoutTurnsVOver) {
  KtShader *s = make("uv layout");
  ASSERT_EQ(KiShaderReset(s), 0u);
  // By default t = 1 - v, so 0.125 becomes 0.875, and s is u unchanged. As t falls while v rises,
  // dPdt points against dPdv.
  g->u = 0.25f, g->v = 0.125f, g->du = 0.5f, g->dv = 0.25f;
  shade(s, KI_SHADER_ENTRY_FULL);
  EXPECT_FLOAT_EQ(g->s, 0.25f);
  EXPECT_FLOAT_EQ(g->t, 0.875f);
  EXPECT_FLOAT_EQ(g->ds, 0.5f);
  EXPECT_FLOAT_EQ(g->dt, 0.25f);
  EXPECT_FLOAT_EQ(g->dPdt->y, -1.0f) << "dPdt reversed";
  set(s, "v reflect", ki::data_bool(1));
  set(s, "u scale", ki::data_float(0.5f));
  // Reflecting v cancels the default turn, so t = v = 0.125, and s = 0.25 / 0.5 = 0.5. The results
  // went to s and t, so u and v still hold their inputs for this second run.
  ASSERT_EQ(KiShaderReset(s), 0u);
  shade(s, KI_SHADER_ENTRY_PREVIEW);
  EXPECT_FLOAT_EQ(g->s, 0.5f);
  EXPECT_FLOAT_EQ(g->t, 0.125f);
}

}  // namespace
