// Sources between steps: those of one light on either side of the cursor, sources
// put in at the cursor and taken out again; the overshoot record shot negatively,
// the minimum transfer ratio; the average radiosity and the counters as diagnostics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ki_diag_capture.h"
#include "rp_lit_box.h"

namespace {

using rptest::nat;

class SourcesTest : public rptest::LitBox {
 protected:
  static std::vector<rp::Source *> list() {
    std::vector<rp::Source *> out;
    for (rp::Source *x = rp::ks_ra_sources().list; x; x = x->next) out.push_back(x);
    return out;
  }
  static std::vector<rp::Source *> members(rp::SourceRef *ring) {
    std::vector<rp::Source *> out;
    if (!ring) return out;
    rp::SourceRef *r = ring;
    do {
      r = r->next;
      out.push_back(r->source);
    } while (r != ring);
    return out;
  }
  static rp::SourceRef *ring_of(const std::vector<rp::Source *> &sources) {
    rp::SourceRef *ring = nullptr;
    for (rp::Source *x : sources) ring = rp::ks_rp_append_sref(ring, rp::ks_rp_create_sref(x));
    return ring;
  }
  // A matte material of the given coverage, the rest of the light passing through.
  static KtMaterial *glass(KtFloat coverage) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "plain coverage"), 0u);
    const _data value = ki::data_float(coverage);
    EXPECT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY), "coverage", &value), 0u);
    return m;
  }
  // Two-sided primitives added to the box, and the scene meshed.
  void add_and_mesh(std::initializer_list<KtPrim *> more) {
    for (KtPrim *p : more) {
      KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_SIDEDNESS);
      prims.push_back(p);
    }
    KiPrimitiveReferenceDestroy(input, 0);
    input = rpscene::ring_of(prims);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH) & KI_STATUS_FAIL, 0u);
  }
  // Patch sources of unit colour for every patch of the ceiling.
  rp::Source *ceiling_sources() {
    rp::Source *group = nullptr, **tail = &group;
    for (rp::Patch *p = rpscene::entities()[1]->patches; p; p = p->next) {
      *tail = rp::rp_patch_source(state(), p, KtColour{1, 1, 1});
      tail = &(*tail)->next;
    }
    return group;
  }
  // Deletes patch sources without touching their patches.
  static void drop(rp::Source *group) {
    for (rp::Source *x = group; x; x = x->next) rp::patch_data(x).patch = nullptr;
    rp::ks_ra_delete_source(group);
  }
};

// A light's source takes its fields by name as its kind has them; a patch source,
// an unknown name and a value of another type change nothing.
TEST_F(SourcesTest, FieldsAreSetByNameAsTheKindHasThem) {
  static int light = 0;
  auto *shader = reinterpret_cast<struct _KtShader *>(&light);
  _data unshot = ki::data_none();
  unshot.type = KI_TYPE_COLOUR;
  unshot.value.colour = KtColour{0.25f, 0.5f, 0.75f};
  for (KtNat32 kind = 0; kind < rp::kSourceKinds; ++kind) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    rp::Entity first{}, second{};
    rp::Source *src = rp::ks_ra_create_source(kind);
    ASSERT_NE(src, nullptr);
    const bool lit = kind != rp::kSourcePatch, area = rp::is_area_kind(kind);
    rp::ks_ra_set_source_arg(src, "shadows", ki::data_nat32(0));
    rp::ks_ra_set_source_arg(src, "power", ki::data_float(2.0f));
    EXPECT_EQ(src->shadows, 1u) << "another type and another name leave it";
    rp::ks_ra_set_source_arg(src, "shadows", ki::data_bool(0));
    rp::ks_ra_set_source_arg(src, "shader", ki::data_ptr(shader));
    EXPECT_EQ(src->shadows, lit ? 0u : 1u);
    EXPECT_EQ(src->light, lit ? shader : nullptr);
    rp::ks_ra_set_source_arg(src, "geometry", ki::data_ptr(&first));
    rp::ks_ra_set_source_arg(src, "geometry", ki::data_ptr(&second));
    rp::ks_ra_set_source_arg(src, "unshot", unshot);
    if (area) {
      EXPECT_EQ(rp::area_data(src).entity, &first) << "the first entity given stays";
      EXPECT_EQ(rp::area_data(src).unshot.g, 0.5f);
      EXPECT_TRUE(first.flags & rp::kEntityEmitter);
      EXPECT_FALSE(second.flags & rp::kEntityEmitter);
      EXPECT_EQ(rp::area_data(src).area, 0.0f);
    } else if (lit) {
      EXPECT_EQ(rp::light_data(src).flags, 0u);
      EXPECT_EQ(rp::light_data(src).power, 0.0f);
    } else {
      EXPECT_EQ(rp::patch_data(src).patch, nullptr);
      EXPECT_EQ(rp::patch_data(src).unshot.r, 0.0f);
    }
    EXPECT_FALSE((first.flags | second.flags) & rp::kEntityEmitter && !area);
    rp::ks_ra_delete_source(src);
  }
}

TEST_F(SourcesTest, TheSourcesOfALightOnEitherSideOfTheCursor) {
  point_light({0.3f, 0.5f, 0.5f});
  point_light({0.7f, 0.5f, 0.5f});
  rp::SourceRef *unshot = nullptr, *shot = nullptr;
  // Lights, but no scene built from them yet.
  EXPECT_EQ(rp::ks_rp_source_from_shader(shaders[0], &unshot, &shot), 0x08000000u);
  EXPECT_EQ(unshot, nullptr);
  EXPECT_EQ(shot, nullptr);
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  EXPECT_EQ(rp::ks_rp_source_from_shader(shaders[0], &unshot, &shot), 0u);
  ASSERT_EQ(KiLightListSet(lights), 0u);

  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_SINGLE_STEP) & KI_STATUS_FAIL, 0u);
  const auto sources = list();
  ASSERT_EQ(sources.size(), 2u);
  ASSERT_EQ(rp::ks_ra_sources().cursor, sources[1]);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(rp::ks_rp_source_from_shader(shaders[i], &unshot, &shot), 0u);
    EXPECT_EQ(members(shot), i == 0 ? std::vector<rp::Source *>{sources[0]} : std::vector<rp::Source *>{});
    EXPECT_EQ(members(unshot), i == 1 ? std::vector<rp::Source *>{sources[1]} : std::vector<rp::Source *>{});
    rp::ks_rp_destroy_sref(shot, false);
    rp::ks_rp_destroy_sref(unshot, false);
  }
  EXPECT_EQ(list(), sources) << "the references leave the sources alone";
  // Only lights have sources.
  EXPECT_EQ(rp::ks_rp_source_from_shader(KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE), &unshot, &shot),
            0x12u);
}

// The controls that read running counts evaluate them when read: the primaries still
// to shoot are counted behind the cursor, and the maximum radiosity, which every shot
// makes out of date, is taken from the vertex colours again.
TEST_F(SourcesTest, ThePrimariesLeftAndTheMaximumRadiosityAreCountedWhenRead) {
  point_light({0.3f, 0.5f, 0.5f});
  point_light({0.7f, 0.5f, 0.5f});
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_SINGLE_STEP) & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(rp::ks_ra_sources().cursor, list()[1]);
  EXPECT_EQ(rptest::get(KI_CONTROL_RADIOS_NUM_PRIMARIES).value.nat32, 1u) << "one of the two shot";
  EXPECT_EQ(state().primaries_to_go, 1u) << "and stored";
  // While a step is shot, or one waits to be resumed, the stored count stands.
  state().primaries_to_go = 2;
  state().flags = rp::kShooting;
  EXPECT_EQ(rptest::get(KI_CONTROL_RADIOS_NUM_PRIMARIES).value.nat32, 2u);
  state().flags = rp::kUnderWay;
  ASSERT_FALSE(state().max_radiosity_valid) << "the shot made it out of date";
  KtColour average{1, 1, 1};
  ASSERT_EQ(KiMaterialGetAverageColour(material, &average), 0u);
  float top[3] = {0, 0, 0};
  for (rp::Entity *e : rpscene::entities())
    for (KtFloat *c : vertex_colours(e))
      top[0] = std::max(top[0], average.r * c[0]), top[1] = std::max(top[1], average.g * c[1]),
      top[2] = std::max(top[2], average.b * c[2]);
  ASSERT_GT(top[0], 0.0f);
  KtStatus st = 1;
  const KtColour max = rptest::get(KI_CONTROL_RADIOS_MAX_RADIOSITY, &st).value.colour;
  EXPECT_EQ(st, 0u);
  EXPECT_FLOAT_EQ(max.r, top[0]);
  EXPECT_FLOAT_EQ(max.g, top[1]);
  EXPECT_FLOAT_EQ(max.b, top[2]);
  EXPECT_TRUE(state().max_radiosity_valid);
}

TEST_F(SourcesTest, SourcesPutInAtTheCursorAreShotNextAndTakenOutAgain) {
  point_light({0.3f, 0.5f, 0.5f});
  point_light({0.7f, 0.5f, 0.5f});
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_SINGLE_STEP) & KI_STATUS_FAIL, 0u);
  rp::State &s = state();
  rp::Sources &q = rp::ks_ra_sources();
  const auto sources = list();
  const KtNat32 lights_before = rp::ks_ra_globals().light_count, to_go = s.primaries_to_go;
  rp::Source *a = rp::rp_copy_source(sources[0]), *b = rp::rp_copy_source(sources[0]);
  rp::SourceRef *ring = ring_of({a, b});
  rp::ks_rp_append_sources(ring);
  EXPECT_EQ(list(), (std::vector<rp::Source *>{sources[0], a, b, sources[1]}));
  EXPECT_EQ(q.cursor, a);
  EXPECT_EQ(rp::ks_ra_globals().light_count, lights_before + 2);
  EXPECT_EQ(s.primaries_to_go, to_go + 2);
  rp::Source *group = nullptr;
  ASSERT_EQ(rp::ks_ra_get_next_source(s, &group, KI_PROCESS_RADIOS_N_STEPS, 10), 0u);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->light, a->light);
  EXPECT_EQ(q.cursor, b) << "the first of them was taken";
  rp::ks_ra_delete_source(group);

  // Taking out the cursor's source moves the cursor on.
  rp::ks_rp_delete_sources(ring);
  rp::ks_rp_destroy_sref(ring, false);
  EXPECT_EQ(list(), sources);
  EXPECT_EQ(q.cursor, sources[1]);
  EXPECT_EQ(rp::ks_ra_globals().light_count, lights_before);

  // Without a cursor they go at the end and become the cursor.
  ASSERT_EQ(rp::ks_ra_get_next_source(s, &group, KI_PROCESS_RADIOS_N_STEPS, 10), 0u);
  rp::ks_ra_delete_source(group);
  ASSERT_EQ(q.cursor, nullptr);
  rp::Source *c = rp::rp_copy_source(sources[1]);
  ring = ring_of({c});
  rp::ks_rp_append_sources(ring);
  EXPECT_EQ(list(), (std::vector<rp::Source *>{sources[0], sources[1], c}));
  EXPECT_EQ(q.cursor, c);
  rp::ks_rp_delete_sources(ring);
  rp::ks_rp_destroy_sref(ring, false);
  EXPECT_EQ(q.cursor, nullptr);
  EXPECT_EQ(list(), sources);
}

// A patch that overshot is shot next with its colour subtracted, and freeing that
// source leaves the patch with nothing unshot.
TEST_F(SourcesTest, TheOvershootRecordIsShotNegativelyNext) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(solve(2) & KI_STATUS_FAIL, 0u);
  rp::State &s = state();
  rp::Sources &q = rp::ks_ra_sources();
  ASSERT_EQ(q.cursor, nullptr);
  rp::Patch *p = rpscene::entities()[2]->patches;
  p->unshot = KtColour{0.3f, 0.3f, 0.3f};
  q.overshoot_patch = p;
  q.overshoot_colour = KtColour{0.25f, 0.5f, 0.75f};
  rp::Source *group = nullptr;
  ASSERT_EQ(rp::ks_ra_get_next_source(s, &group, KI_PROCESS_RADIOS_N_STEPS, 10), 0u);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->kind, rp::kSourcePatch);
  EXPECT_EQ(group->negative, 1);
  EXPECT_EQ(rp::patch_data(group).patch, p);
  EXPECT_EQ(rp::patch_data(group).unshot.g, 0.5f);
  EXPECT_EQ(group->next, nullptr);
  rp::ks_ra_delete_source(group);
  EXPECT_EQ(p->unshot.r + p->unshot.g + p->unshot.b, 0.0f);
  q.overshoot_patch = nullptr;
}

// Near a patch source, within its size, a transfer below the minimum ratio is not
// taken; far from it, from another kind of source, or without a minimum, it is.
TEST_F(SourcesTest, TheMinimumTransferRatioKeepsNearTransfersOut) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH) & KI_STATUS_FAIL, 0u);
  rp::State &s = state();
  rp::Patch *p = rpscene::entities()[0]->patches;
  rp::Source *src = rp::rp_patch_source(s, p, KtColour{1, 1, 1});
  KtFloat centre[3] = {0, 0, 0};
  for (const KtVert *v : p->vertices)
    for (int k = 0; k < 3; ++k) centre[k] += rp::vert_point(v)[k] / 3;
  const KtFloat near[3] = {centre[0], centre[1], centre[2] + 0.01f}, far[3] = {centre[0], centre[1], 5.0f};
  rp::Receiver r{};
  r.normal[2] = -1;
  struct Case {
    KtFloat ratio;
    const KtFloat *at;
    bool patch;
    bool taken;
  } cases[] = {{0.5f, near, true, false}, {0.5f, far, true, true}, {0.0f, near, true, true},
               {0.5f, near, false, true}};
  for (const Case &c : cases) {
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, rptest::flt(c.ratio)), 0u);
    r.point = c.at;
    EXPECT_EQ(rp::rp_ratio_good(s, c.patch ? src : rp::ks_ra_sources().list, r, nullptr), c.taken)
        << c.ratio << (c.at == near ? " near" : " far") << (c.patch ? "" : ", a light");
  }
  rp::patch_data(src).patch = nullptr;
  rp::ks_ra_delete_source(src);
}

TEST_F(SourcesTest, AverageRadiosityAndTheCountersAsDiagnostics) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(solve(3) & KI_STATUS_FAIL, 0u);
  rp::State &s = state();
  // The mean of the elements' corner colours, weighted by area, and of their logarithms.
  double sum[3] = {0, 0, 0}, logs[3] = {0, 0, 0};
  KtNat32 edges = 0;
  for (rp::Entity *e : rpscene::entities()) {
    rp::ks_ra_prim_get_offset(e->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtPolygon *first = e->first_element;
    for (KtPolygon *p = first; p;) {
      KtVert *v[3];
      rp::poly_vertices(p, v);
      const double a = rp::word<KtFloat>(p, l.p_area);
      for (KtVert *x : v)
        for (int k = 0; k < 3; ++k) {
          const double c = rp::field<KtFloat>(x, l.v_colour)[k];
          sum[k] += a * c / 3;
          if (rp::field<KtFloat>(x, l.v_colour)[0] > 0 && rp::field<KtFloat>(x, l.v_colour)[1] > 0 &&
              rp::field<KtFloat>(x, l.v_colour)[2] > 0)
            logs[k] += a / 3 * std::log10(c);
        }
      p = rp::word<KtPolygon *>(p, l.p_next);
      if (p == first) break;
    }
    for (rp::Edge *x = e->edges->next;; x = x->next) {
      ++edges;
      if (x == e->edges) break;
    }
  }
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_DEBUG, rptest::boolean(1)), 0u);
  kitest::DiagnosticCapture diags;
  rp::ks_ra_compute_average_rad(s);
  const KtColour &avg = rp::ks_ra_globals().average, &lg = rp::ks_ra_average_log();
  const double area = s.total_element_area;
  EXPECT_NEAR(avg.r, sum[0] / area, 1e-5);
  EXPECT_NEAR(avg.b, sum[2] / area, 1e-5);
  EXPECT_NEAR(lg.g, logs[1] / area, 1e-4);
  const auto a = diags.numbered(370), b = diags.numbered(371);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(a[0].args.size(), 3u);
  EXPECT_EQ(a[0].args[1].type, KtType{KI_TYPE_DOUBLE});
  EXPECT_FLOAT_EQ(KtFloat(a[0].args[1].value.dbl), avg.g);
  EXPECT_FLOAT_EQ(KtFloat(b[0].args[2].value.dbl), lg.b);
  EXPECT_EQ(a[0].status, 0x10000000u);

  diags.clear();
  rp::ks_ra_output_counter(s);
  const auto rows = diags.numbered(368);
  ASSERT_EQ(rows.size(), 7u);
  const rp::Model &m = rp::ks_ra_model();
  const std::pair<const char *, KtNat32> expected[] = {
      {"Entity   : ", 6u},           {"Patch      : ", s.patches},      {"Element    : ", s.elements},
      {"Edge       : ", edges},       {"Vert       : ", m.vertices},     {"Vref       : ", m.vertex_refs},
      {"Rays       : ", m.visibility_rays}};
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].strings.size(), 1u);
    EXPECT_EQ(rows[i].strings[0], expected[i].first);
    ASSERT_EQ(rows[i].args.size(), 2u);
    EXPECT_EQ(rows[i].args[1].value.nat32, expected[i].second) << expected[i].first;
  }
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_DEBUG, rptest::boolean(0)), 0u);
}

// Patch light through a see-through screen: hard shadows block it, transparent
// shadows (the shading core's word, bit 0) let the screen's transmission through.
TEST_F(SourcesTest, TransparentShadowsLetPatchLightThroughAScreen) {
  KtPrim *screen = rpscene::quad({0.2f, 0.2f, 0.5f}, {0, 0.6f, 0}, {0.6f, 0, 0});
  KtMaterial *glass = SourcesTest::glass(0.25f);
  ASSERT_EQ(KiPrimitiveSetMaterial(screen, glass), 0u);
  add_and_mesh({screen});
  rp::State &s = state();
  rp::Source *group = ceiling_sources();
  const KtFloat centre[3] = {0.5f, 0.5f, 0.0f};
  rp::Receiver r{};
  r.shadows = 1;
  r.point = centre;
  r.normal[2] = 1;
  auto gathered = [&](bool shadows, KtNat32 word) {
    s.shadows = shadows;
    for (rp::Source *x = group; x; x = x->next) rp::patch_data(x).transparent = word;
    KtColour E{0, 0, 0};
    bool got = false;
    EXPECT_EQ(rp::ks_ra_simulation_start(s, KI_PROCESS_RADIOS_REMOVE_DIRECT) & KI_STATUS_FAIL, 0u);
    EXPECT_EQ(rp::rp_irradiance(s, group, r, &E, &got), 0u);
    rp::ks_ra_simulation_end(s);
    return double(E.g);
  };
  const double free = gathered(false, 0), hard = gathered(true, 0), through = gathered(true, 1);
  s.shadows = 1;
  EXPECT_GT(free, 0.0);
  EXPECT_LT(hard, 0.5 * free) << "the screen hides most of the ceiling";
  // Every ray the screen stops in the hard case passes three quarters of its light.
  EXPECT_NEAR(through, hard + 0.75 * (free - hard), 1e-3 * free);
  drop(group);
  KiExecute(KI_PROCESS_RADIOS_RESET);
  KiPrimitiveSetMaterial(screen, nullptr);
  KiMaterialDestroy(glass);
}

// A screen passing three quarters of the light over the whole view of the ceiling,
// and an opaque board below it hiding part of the ceiling: whatever the method and
// the sample count, the screen keeps three quarters of what reaches the receiver
// without it (every sample is filtered on its own; the board's samples pass nothing).
TEST_F(SourcesTest, AScreenPassesItsShareWhateverTheSampleCount) {
  KtPrim *screen = rpscene::quad({-1, -1, 0.5f}, {0, 3, 0}, {3, 0, 0});
  KtPrim *board = rpscene::quad({-1, -1, 0.25f}, {0, 3, 0}, {1.45f, 0, 0});
  KtMaterial *glass = SourcesTest::glass(0.25f);
  KtShader *cover = KiMaterialGetShader(glass, KI_SHADER_CLASS_TRANSPARENCY);
  ASSERT_EQ(KiPrimitiveSetMaterial(screen, glass), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(board, material), 0u);
  add_and_mesh({screen, board});
  rp::State &s = state();
  rp::Source *group = ceiling_sources();
  for (rp::Source *x = group; x; x = x->next) rp::patch_data(x).transparent = 1;
  const KtFloat centre[3] = {0.5f, 0.5f, 0.0f};
  rp::Receiver r{};
  r.shadows = 1;
  r.point = centre;
  r.normal[2] = 1;
  KtRadiosityRefinement c = *s.default_criteria;
  auto gathered = [&](bool shadows, KtFloat coverage) {
    const _data value = ki::data_float(coverage);
    EXPECT_EQ(KiShaderSetArg(cover, "coverage", &value), 0u);
    s.shadows = shadows;
    KtColour E{0, 0, 0};
    bool got = false;
    EXPECT_EQ(rp::ks_ra_simulation_start(s, KI_PROCESS_RADIOS_REMOVE_DIRECT) & KI_STATUS_FAIL, 0u);
    KtRadiosityRefinement *before = s.effective;
    s.effective = &c;
    EXPECT_EQ(rp::rp_irradiance(s, group, r, &E, &got), 0u);
    s.effective = before;
    rp::ks_ra_simulation_end(s);
    return E;
  };
  for (KtEnum method : {0, 1, 2})
    for (KtNat32 count : {1u, 9u, 16u, 64u}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", " << count << " samples");
      c.ff_accu = method;
      c.min_samples = c.max_samples = count;
      c.min_samples_index = rp::ks_rp_sort_sampling(count);
      const double free = gathered(false, 0.25f).g;
      const double clear = gathered(true, 0.0f).g;
      const KtColour through = gathered(true, 0.25f);
      ASSERT_GT(free, 0.0);
      if (count > 1) {
        EXPECT_LT(clear, 0.9 * free) << "the board hides part of the ceiling";
        EXPECT_GT(clear, 0.1 * free);
      }
      EXPECT_NEAR(through.g / clear, 0.75, 1e-3);
      EXPECT_NEAR(through.r, through.g, 1e-6);
      EXPECT_NEAR(through.b, through.g, 1e-6);
    }
  s.shadows = 1;
  drop(group);
  KiExecute(KI_PROCESS_RADIOS_RESET);
  KiPrimitiveSetMaterial(screen, nullptr);
  KiMaterialDestroy(glass);
}

// A patch that delivers more than it had (a second floor over the first receives the
// same light again) is retired and recorded; the next step shoots it back negatively
// and the record goes.
TEST_F(SourcesTest, APatchThatOvershootsIsRecordedAndShotBack) {
  prims.push_back(rpscene::quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  ASSERT_EQ(KiPrimitiveSetMaterial(prims.back(), material), 0u);
  KiPrimitiveReferenceDestroy(input, 0);
  input = rpscene::ring_of(prims);
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  point_light({0.5f, 0.5f, 0.9f});
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_SHADOWS, rptest::boolean(0)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_OVERSHOOT, rptest::flt(1.0f)), 0u);
  ASSERT_EQ(solve(2) & KI_STATUS_FAIL, 0u);
  rp::Sources &q = rp::ks_ra_sources();
  rp::Patch *over = q.overshoot_patch;
  ASSERT_NE(over, nullptr) << "the patch step overshot";
  EXPECT_EQ(over->entity, rpscene::entities()[1]) << "the ceiling was brightest";
  EXPECT_TRUE(over->flags & rp::kPatchNoBounce) << "retired";
  EXPECT_GT(q.overshoot_colour.r, 0.0f);
  const std::vector<float> before = values(rpscene::entities()[0]);
  ASSERT_EQ(solve(1) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(q.overshoot_patch, nullptr) << "shot back";
  const std::vector<float> after = values(rpscene::entities()[0]);
  double change = 0;
  for (size_t i = 0; i < after.size(); ++i) change += after[i] - before[i];
  EXPECT_LT(change, 0.0) << "the floor lost the ceiling's light again";
}

}  // namespace
