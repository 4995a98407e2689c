// "wrapped circular anisotropic" and "wrapped woven anisotropic": their registration,
// the circular one's cells and circles (the radial direction the terms get, the ring
// noise of corners and of points on a circle, the neighbours that win with overlap,
// cells of no size), and the woven one's two families of threads mixed by the bias
// (which families are lit, and the mix beyond [0, 1]).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki_anisotropic.h"
#include "ki_lighting.h"
#include "ki_reflectance.h"
#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "ki_shpro.hpp"
#include "ki_shslte.hpp"
#include "ki_support.hpp"
#include "po_test_kernel.h"
#include "reflectance_checks.h"

namespace {

constexpr KtNat32 kReflectance = KI_SHADER_CLASS_REFLECTANCE;
constexpr const char *kCircular = "wrapped circular anisotropic", *kWoven = "wrapped woven anisotropic";

// The terms as lighting oracles: each call is recorded with the direction it was
// given, and the light depends on that direction (grooves across x or across y).
struct Call {
  KtNat32 id;
  KtVector direction;
};
std::vector<Call> g_calls;
KtColour g_across_x{1, 0, 0}, g_across_y{0, 0, 1};

KtStatus oracle(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
  const auto *d = static_cast<const KtAnisotropicData *>(KiReflectanceClassGetData(cls));
  g_calls.push_back({KiReflectanceClassGetId(cls), *d->direction});
  const bool across_x = std::fabs(d->direction->x) >= std::fabs(d->direction->y);
  *out = across_x ? g_across_x : g_across_y;
  return 0;
}

class Grooved : public potest::ReflectanceTest {
 protected:
  void SetUp() override {
    ReflectanceTest::SetUp();
    g->N = &normal;
    g->dPds = &dpds;
    g->dPdt = &dpdt;
    g->ds = g->dt = 1;
  }
  KtColour shade(KtShader *s, KtFloat ss, KtFloat tt) {
    EXPECT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    g_calls.clear();
    dpds = KtVector{1, 0, 0};
    dpdt = KtVector{0, 1, 0};
    g->Co = KtColour{1, 1, 1};
    g->s = ss;
    g->t = tt;
    potest::run_entry(s, KI_SHADER_ENTRY_FULL, g);
    return g->Co;
  }

  potest::Oracles terms{oracle, {KI_REFLCLASS_ANISOTROPIC_DIFFUSE, KI_REFLCLASS_ANISOTROPIC_SPECULAR}};
  KtVector normal{0, 0, 1}, dpds{1, 0, 0}, dpdt{0, 1, 0};
};

TEST_F(Grooved, BothRegisterAsTheLibraryDescribesThem) {
  const std::vector<KtNat32> flags = {1, 0, 3, 35, 0, 0, 0, 0, 0}, entries = {2, 3, 4, 5, 6};
  potest::expect_registered(
      {kCircular, flags, entries, true, {"Co", "s", "t", "dPds", "dPdt", "ds", "dt", "specular_power"}, 21, 4, 9});
  potest::expect_registered({kWoven, flags, entries, true, {"Co", "s", "t", "dPds", "dPdt", "specular_power"}, 19, 5, 6});
}

TEST(GroovedDescriptors, AnAllocationFailureRegistersNoPrototype) {
  potest::expect_descriptors_fail_cleanly(
      {{kss_wrapped_circular_anisotropi, kCircular}, {kss_wrapped_woven_anisotropic_r, kWoven}});
}

/* ---- circular ----------------------------------------------------------------------------- */

TEST_F(Grooved, TheCellsAndCirclesOfTheUniforms) {
  KtShader *s = make(kCircular);
  struct Case {
    KtFloat overlap, width, height;
    KtFloat per_width, per_height, radius2, rings;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1, 0.25f, 100},          // inscribed circles; 1 / 0.01 rings per cell
      {1, 1, 0.5f, 2.5f, 5, 1.5625f, 50},   // radius 1.25 cells; the smaller side counts
      {0.5f, 0, 1, 1e6f, 1.75f, 0.765625f, 0},
  };
  for (const Case &c : cases) {
    set(s, "overlap area", c.overlap);
    set(s, "width", c.width);
    set(s, "height", c.height);
    ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    const _data *u = data_of(s)->uniforms;
    EXPECT_FLOAT_EQ(u[3].value.flt, c.per_width) << c.overlap;
    EXPECT_FLOAT_EQ(u[4].value.flt, c.per_height) << c.overlap;
    EXPECT_FLOAT_EQ(u[6].value.flt, c.radius2) << c.overlap;
    EXPECT_FLOAT_EQ(u[7].value.flt, c.rings) << c.overlap;
    EXPECT_FLOAT_EQ(u[8].value.flt, c.rings * 0.1f) << c.overlap;
  }
}

TEST_F(Grooved, TheGroovesRunAroundTheNearestCircleCentre) {
  KtShader *s = make(kCircular);
  struct Case {
    KtFloat overlap, s, t;
    KtFloat dx, dy;  // the expected radial direction, unnormalised
  };
  const Case cases[] = {
      {0, 0.3f, 0.6f, -0.2f, 0.1f},     // inside its own cell's circle
      {0, 1.05f, 2.05f, -0.45f, -0.45f},  // a corner: from its own centre
      {1, 0.2f, 0.2f, 0, -1},          // with overlap the +t neighbour wins over its own circle
      {1, 0.2f, 0.44f, -1, -0.4f},      // and the +s, +t one first of all
  };
  for (const Case &c : cases) {
    set(s, "overlap area", c.overlap);
    shade(s, c.s, c.t);
    ASSERT_EQ(g_calls.size(), 2u);
    const double l = std::hypot(c.dx, c.dy);
    for (const Call &call : g_calls) {
      EXPECT_NEAR(call.direction.x, c.dx / l, 1e-5) << c.s << " " << c.t;
      EXPECT_NEAR(call.direction.y, c.dy / l, 1e-5) << c.s << " " << c.t;
    }
  }
}

TEST_F(Grooved, CornersAndPointsOnACircleTakeTheConstantRingNoise) {
  KtShader *s = make(kCircular);
  set(s, "scratches", 1);
  set(s, "scratches variation", 1);
  // The same light whichever way the grooves run: only the ring noise differs.
  const KtColour x = g_across_x, y = g_across_y;
  g_across_x = g_across_y = KtColour{1, 1, 1};
  const KtColour corner = shade(s, 0.05f, 0.05f);
  const KtColour other_corner = shade(s, 3.97f, 1.02f);
  EXPECT_FLOAT_EQ(corner.r, other_corner.r);
  // Exactly on the circle (0.5 from the centre along t) is outside it.
  const KtColour on = shade(s, 0.5f, 0.0f);
  EXPECT_FLOAT_EQ(on.r, corner.r);
  const KtColour inside = shade(s, 0.5f, 0.01f);
  EXPECT_NE(inside.r, corner.r);
  g_across_x = x;
  g_across_y = y;
}

/* ---- woven -------------------------------------------------------------------------------- */

TEST_F(Grooved, TheBiasChoosesAndMixesTheFamiliesOfThreads) {
  KtShader *s = make(kWoven);
  set(s, "threads", 0);
  set(s, "threads variation", 0);
  set(s, "ambient factor", 0);
  set(s, "diffuse factor", 1);
  set(s, "specular factor", 0);
  struct Case {
    KtFloat bias;
    size_t calls;
    KtFloat red, blue;  // across x (threads along t) and across y (threads along s)
  };
  const Case cases[] = {{0, 2, 1, 0}, {1, 2, 0, 1}, {0.25f, 4, 0.75f, 0.25f}, {2, 4, -1, 2}, {-0.5f, 4, 1.5f, -0.5f}};
  for (const Case &c : cases) {
    // The older definition allowed biases up to 6: set the value as stored.
    ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    data_of(s)->args[7].value.flt = c.bias;
    const KtColour co = shade(s, 0.3f, 0.7f);
    EXPECT_EQ(g_calls.size(), c.calls) << c.bias;
    EXPECT_FLOAT_EQ(co.r, c.red) << c.bias;
    EXPECT_FLOAT_EQ(co.b, c.blue) << c.bias;
  }
  // With threads noise the families' noise is mixed the same way: at bias 0 only the
  // threads along t count, so moving t within a thread's noise period changes F.
  set(s, "threads", 1);
  data_of(s)->args[7].value.flt = 0;
  const KtColour a = shade(s, 0.3f, 0.7f);
  const KtColour b = shade(s, 0.3f + 0.5f * 0.006f, 0.7f);
  EXPECT_NE(a.r, b.r);
}

}  // namespace
