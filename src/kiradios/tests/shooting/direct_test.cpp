// Direct light taken out of a settled solution and put back: which lights' share a
// removal takes, that putting back restores every colour exactly (clamped ones too),
// the shortcut of a solution holding nothing but the lights' own shots, what is
// refused, and the processes that walk the current primitive list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "ki_progress.h"
#include "ki_shadow.h"
#include "rp_scene.h"
#include "rp_solve.h"
#include "rp_lit_box.h"
#include "rp_test.h"

namespace {

using rpscene::P3;
using rptest::boolean;
using rptest::nat;

constexpr KtPrimFlag kOut = KI_PRIM_FLAG_DIRECT_REMOVED, kAreaOut = KI_PRIM_FLAG_AREA_DIRECT_REMOVED;

// Every top-level progress report of module 6 with its value while alive.
std::mutex g_lock;
std::vector<std::pair<KtNat32, double>> g_reports;
KtStatus record(KtNat32 id, _data *value) {
  std::lock_guard<std::mutex> hold(g_lock);
  if ((id >> 16) == KI_MODULE_RADIOSITY) g_reports.emplace_back(id, value && value->type == KI_TYPE_DOUBLE ? value->value.dbl : -1.0);
  return 0;
}
struct ProgressCapture {
  ProgressCapture() {
    g_reports.clear();
    _data on = ki::data_bool(1), mask = ki::data_bits(0xFFu);
    KsModuleProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_ENABLED, &on);
    KsModuleProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_MASK, &mask);
    KsCallBackSet(KI_CB_PROGRESS, ki::as_func(record));
  }
  ~ProgressCapture() { KsCallBackSet(KI_CB_PROGRESS, nullptr); }
  std::vector<std::pair<KtNat32, double>> reports() const {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_reports;
  }
};

class DirectTest : public rptest::LitBox {
 protected:
  static KtPrimFlag removed_flags(rp::Entity *e) { return KiPrimitiveGetFlags(e->mesh) & (kOut | kAreaOut); }
  static void set_remove_area(bool on) {
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT, boolean(on)), 0u);
  }
};

// Putting back gives each vertex exactly what removal took, also where removal had to
// stop at black, in both storage modes and with both kinds of light taken out.
TEST_F(DirectTest, RemoveThenReplaceRestoresEveryColourAClampedOneToo) {
  point_light({0.5f, 0.5f, 0.7f});
  area_light();
  for (bool midpoint : {false, true}) {
    SCOPED_TRACE(midpoint ? "mid-point mode" : "vertex mode");
    ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(midpoint)), 0u);
    set_remove_area(true);
    ASSERT_EQ(solve(5) & KI_STATUS_FAIL, 0u);
    rp::Entity *floor = entity_of(prims[0]);
    ASSERT_NE(floor, nullptr);
    // The brightest vertex keeps a tenth of its light: less than the direct share.
    auto colours = vertex_colours(floor);
    KtFloat *bright = *std::max_element(colours.begin(), colours.end(),
                                        [](const KtFloat *a, const KtFloat *b) { return a[0] < b[0]; });
    ASSERT_GT(bright[0], 0.0f);
    for (int k = 0; k < 3; ++k) bright[k] *= 0.1f;
    const std::vector<float> before = values(floor);

    ASSERT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
    EXPECT_EQ(removed_flags(floor), kOut | kAreaOut);
    EXPECT_EQ(bright[0], 0.0f) << "clamped at black";
    const std::vector<float> out = values(floor);
    double taken = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_GE(out[i], 0.0f);
      EXPECT_LE(out[i], before[i]);
      taken += before[i] - out[i];
    }
    EXPECT_GT(taken, 0.0);

    ASSERT_EQ(KiPrimitiveReplaceDirect(floor->mesh), 0u);
    EXPECT_EQ(removed_flags(floor), 0u);
    expect_equal(values(floor), before, 1e-6f);
  }
}

// A second removal takes out only what is still in: nothing once both kinds of
// light are out or while the area lights stay in by the criteria, the area lights'
// share once the criteria let it go too.
TEST_F(DirectTest, ASecondRemovalTakesOnlyWhatIsStillIn) {
  point_light({0.5f, 0.5f, 0.7f});
  area_light();
  ASSERT_EQ(solve(5) & KI_STATUS_FAIL, 0u);
  rp::Entity *floor = entity_of(prims[0]);
  ASSERT_NE(floor, nullptr);
  const std::vector<float> solved = values(floor);

  // Both at once, then nothing more.
  set_remove_area(true);
  ASSERT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), kOut | kAreaOut);
  const std::vector<float> both = values(floor);
  ASSERT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
  expect_equal(values(floor), both);
  ASSERT_EQ(KiPrimitiveReplaceDirect(floor->mesh), 0u);
  expect_equal(values(floor), solved, 1e-6f);

  // The point light alone while the criteria keep the area light in; a second
  // removal changes nothing.
  set_remove_area(false);
  ASSERT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), kOut);
  const std::vector<float> point = values(floor);
  ASSERT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
  expect_equal(values(floor), point);
  EXPECT_EQ(removed_flags(floor), kOut);

  // Let go of the area light too: the second removal ends where one of both did.
  set_remove_area(true);
  ASSERT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), kOut | kAreaOut);
  expect_equal(values(floor), both, 1e-6f);
  double area_share = 0;
  for (size_t i = 0; i < point.size(); ++i) area_share += point[i] - both[i];
  EXPECT_GT(area_share, 0.0) << "the area light lit the floor";
  ASSERT_EQ(KiPrimitiveReplaceDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), 0u);
  expect_equal(values(floor), solved, 1e-6f);
}

// Putting back where nothing was taken out answers 0 and changes nothing; a mesh
// without diffuse reflection keeps its colours but is marked.
TEST_F(DirectTest, NothingTakenNothingGivenAndUnreflectiveMeshesOnlyGetTheMark) {
  point_light({0.5f, 0.5f, 0.7f});
  ASSERT_EQ(solve(4) & KI_STATUS_FAIL, 0u);
  rp::Entity *floor = entity_of(prims[0]);
  const std::vector<float> solved = all_values();
  EXPECT_EQ(KiPrimitiveReplaceDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), 0u);
  expect_equal(all_values(), solved);

  KtFloat zero = 0.0f;
  const _data none = ki::data_ptr(&zero);
  ASSERT_EQ(KiPrimitiveSetProperty(floor->mesh, rp::kPrimDiffuseFactor, &none) & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), kOut);
  expect_equal(all_values(), solved);
  ASSERT_EQ(KiPrimitiveReplaceDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), 0u);
  expect_equal(all_values(), solved);
}

// With one shot per light and nothing bounced, removal leaves a lit surface black
// without tracing anything, and putting back gives the light back.
TEST_F(DirectTest, OnlyTheLightsOwnShotsLeaveBlack) {
  point_light({0.5f, 0.5f, 0.7f});
  ASSERT_EQ(solve(1) & KI_STATUS_FAIL, 0u);
  rp::Entity *floor = entity_of(prims[0]);
  const std::vector<float> solved = values(floor);
  ASSERT_GT(*std::max_element(solved.begin(), solved.end()), 0.0f);
  // The light moves below the floor: nothing but the shortcut can make the floor black.
  _data where = ki::data_none();
  where.type = KI_TYPE_POINT;
  where.value.point = KtPoint{0.5f, 0.5f, -5.0f};
  ASSERT_EQ(KiShaderSetArg(shaders[0], "location", &where) & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), kOut) << "no area primaries";
  for (float c : values(floor)) EXPECT_EQ(c, 0.0f);
  ASSERT_EQ(KiPrimitiveReplaceDirect(floor->mesh), 0u);
  expect_equal(values(floor), solved, 1e-6f);
}

// Removal and replacement work on a settled solution of the module's meshes only.
TEST_F(DirectTest, WhatIsRefused) {
  rp::State &s = state();
  // No lights: nothing to remove.
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH) & KI_STATUS_FAIL, 0u);
  rp::Entity *floor = entity_of(prims[0]);
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(KiPrimitiveRemoveDirect(floor->mesh), 0u);
  EXPECT_EQ(removed_flags(floor), 0u);
  EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_REMOVE_DIRECT), 0u);

  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  point_light({0.5f, 0.5f, 0.7f});
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH) & KI_STATUS_FAIL, 0u);
  floor = entity_of(prims[0]);
  // The lights are still to shoot.
  EXPECT_EQ(KiPrimitiveRemoveDirect(floor->mesh), rptest::kBad);
  EXPECT_EQ(KiPrimitiveReplaceDirect(floor->mesh), rptest::kBad);
  EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_REMOVE_DIRECT), rptest::kBad);
  EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_REPLACE_DIRECT), rptest::kBad);
  ASSERT_EQ(solve(3) & KI_STATUS_FAIL, 0u);
  floor = entity_of(prims[0]);
  const std::vector<float> solved = all_values();
  EXPECT_EQ(KiPrimitiveRemoveDirect(nullptr), rptest::kBad);
  EXPECT_EQ(KiPrimitiveRemoveDirect(prims[0]), rptest::kBad) << "the scene's own primitive";
  // While a step is shot.
  s.flags = rp::kShooting;
  EXPECT_EQ(KiPrimitiveRemoveDirect(floor->mesh), rptest::kBad);
  s.flags = rp::kUnderWay;
  expect_equal(all_values(), solved);
  EXPECT_FALSE(rp::rp_primary_lists_exist()) << "the lists live only while an operation runs";

  // The calls are the call-backs of the module.
  EXPECT_EQ(KiCallBackGet(KI_CB_RADIOS_PRIMITIVE_REMOVE_DIRECT), ki::as_func(KiPrimitiveRemoveDirect));
  EXPECT_EQ(KiCallBackGet(KI_CB_RADIOS_PRIMITIVE_REPLACE_DIRECT), ki::as_func(KiPrimitiveReplaceDirect));
}

// The processes walk the current list: surfaces that receive no radiosity are passed
// over but count for progress, and replacement restores the rest.
TEST_F(DirectTest, TheProcessesWalkTheCurrentListWithProgress) {
  point_light({0.5f, 0.5f, 0.7f});
  KtRadiosityRefinement *deaf = KiRadiosityRefinementCreate();
  ASSERT_EQ(rptest::set_criterion(deaf, KI_RP_CRIT_RECEIVE_RADIOSITY, boolean(0)), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prims[1], deaf), 0u);
  ASSERT_EQ(solve(4) & KI_STATUS_FAIL, 0u);
  const std::vector<float> solved = all_values();
  _pref *solution = KiRadiosityGetSolution();
  ASSERT_NE(solution, nullptr);
  const size_t n = rpscene::members(solution).size();
  ASSERT_EQ(n, 6u);
  ASSERT_EQ(KiPrimitiveListSet(solution), 0u);
  {
    ProgressCapture progress;
    ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_REMOVE_DIRECT), 0u);
    std::vector<double> values;
    bool begun = false, ended = false;
    for (const auto &[id, v] : progress.reports()) {
      if (id == (0x60000u | 2u << 8 | 0x2u | 0x1u)) begun = true;
      if (id == (0x60000u | 2u << 8 | 0x8u | 0x1u)) ended = true;
      if (id == (0x60000u | 2u << 8 | 0x4u | 0x1u)) values.push_back(v);
    }
    EXPECT_TRUE(begun);
    EXPECT_TRUE(ended);
    ASSERT_EQ(values.size(), n + 1) << "0 %, then one report per primitive";
    for (size_t i = 0; i <= n; ++i) EXPECT_NEAR(values[i], 100.0 * i / n, 1e-9);
  }
  EXPECT_EQ(KiPrimitiveListGet(), solution) << "the walked list is current again";
  for (rp::Entity *e : rpscene::entities())
    EXPECT_EQ(removed_flags(e), e->source == prims[1] ? 0u : kOut) << "the ceiling receives nothing";
  EXPECT_NE(all_values(), solved);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_REPLACE_DIRECT), 0u);
  for (rp::Entity *e : rpscene::entities()) EXPECT_EQ(removed_flags(e), 0u);
  expect_equal(all_values(), solved, 1e-6f);
  KiPrimitiveListSet(input);
  KiPrimitiveSetRadiosityRefinement(prims[1], nullptr);
  KiRadiosityRefinementDestroy(deaf);
}

// The light a receiver gets from a light whose shadows are filtered look-ups in its
// map is the same whatever was lit before it: the primary shot and the removal of
// the direct light ask for the same receivers in different orders, and the removal
// must take out what the shot put in. The receiver lies at the edge of a map whose
// left half is in shadow, where the filter's jitter decides how many of its samples
// fall on the lit side.
TEST_F(DirectTest, AReceiversLightDoesNotDependOnTheReceiversLitBeforeIt) {
  point_light({0.5f, 0.5f, 0.7f});
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH) & KI_STATUS_FAIL, 0u);
  rp::State &s = state();
  rp::Source *sun = rp::ks_ra_sources().list;
  ASSERT_NE(sun, nullptr);
  ASSERT_EQ(sun->kind, KtNat32{rp::kSourcePoint});
  ASSERT_EQ(rp::ks_ra_simulation_start(s, KI_PROCESS_RADIOS_REMOVE_DIRECT) & KI_STATUS_FAIL, 0u);
  // A spot map looking down from the light: depth 0 (blocked) left of its middle
  // column, nothing right of it; a filter 3 pixels wide of 3 x 3 samples, whose
  // left column falls on either side of the edge by its jitter.
  KtShadowMap map{};
  map.kind = KI_SHADOW_MAP_SPOT;
  map.valid = 1;
  map.resolution = map.requested_resolution = 256;
  map.view_direction = KtVector{0, 0, -1};
  map.screen_x = KtVector{0.5f, 0, 0};
  map.screen_y = KtVector{0, 0.5f, 0};
  std::vector<KtFloat> depths(256 * 256, 1e20f);
  for (size_t y = 0; y < 256; ++y) std::fill_n(depths.begin() + y * 256, 128, 0.0f);
  map.faces[0] = KtShadowFace{depths.data(), 0, 255, 0, 255, 1};
  KiLightShadowMapSetSampling(&map, 0.0f, 3, 1.5f, 0.0f);
  KtGenericLight *light = KiLightAliasGetLight(sun->light);
  ASSERT_NE(light, nullptr);
  light->shadows = sun->shadows = s.shadows = 1;
  light->approximate_method = nullptr;
  light->shadow_method = ki::as_func(KiLightEvaluateSoftShadow);
  auto lit = [&](KtFloat x) {
    const KtFloat at[3] = {x, 0.5f, 0.0f};
    rp::Receiver r{};
    r.shadows = 1;
    r.point = at;
    r.normal[2] = 1;
    KtColour E{0, 0, 0};
    bool got = false;
    EXPECT_EQ(rp::rp_irradiance(s, sun, r, &E, &got), 0u);
    return E.r;
  };
  const KtFloat edge = 0.5038f, unshadowed = lit(edge);
  light->shadow_map = &map;
  const KtFloat first = lit(edge);
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, unshadowed) << "in the penumbra";
  for (int before = 1; before <= 24; ++before) {
    for (int k = 0; k < before; ++k) lit(0.45f + 0.002f * k);
    EXPECT_EQ(lit(edge), first) << before << " receivers lit before";
  }
  light->shadow_map = nullptr;
  rp::ks_ra_simulation_end(s);
}

// In mid-point mode the removal takes each element's light from the point light's
// shot while the element's centre is where the shot found it, and asks the light
// again where the centre has moved since (as a later shot's refinement moves it): the
// colours are to the bit those of a removal that asks the light everywhere.
TEST_F(DirectTest, TheShotsLightTakesOutWhatAskingTheLightAgainTakes) {
  point_light({0.3f, 0.4f, 0.7f});
  area_light();
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "a centre moved after the shots" : "the centres as shot");
    auto removed = [&](bool kept) {
      EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
      EXPECT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(1)), 0u);
      EXPECT_EQ(solve(6) & KI_STATUS_FAIL, 0u);
      const std::vector<float> solved = all_values();
      if (moved) {
        rp::Entity *floor = entity_of(prims[0]);
        rp::ks_ra_prim_get_offset(floor->mesh);
        const KtInt32 centre = rp::ks_ra_model().layout.p_centre;
        EXPECT_GE(centre, 0) << "elements have centres in mid-point mode";
        if (centre >= 0) rp::field<KtFloat>(floor->first_element, centre)[0] += 0.05f;
      }
      if (!kept) rp::rp_direct_forget_all();
      EXPECT_EQ(KiPrimitiveListSet(KiRadiosityGetSolution()), 0u);
      EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_REMOVE_DIRECT), 0u);
      const std::vector<float> out = all_values();
      EXPECT_NE(out, solved) << "the point light's share is out";
      // The reset deletes the solution's meshes: their list must not stay current.
      EXPECT_EQ(KiPrimitiveListSet(input), 0u);
      return out;
    };
    const std::vector<float> kept = removed(true), asked = removed(false);
    ASSERT_EQ(kept.size(), asked.size());
    EXPECT_EQ(std::memcmp(kept.data(), asked.data(), kept.size() * sizeof(float)), 0);
  }
}

}  // namespace
