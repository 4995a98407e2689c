// Saved solutions with an area light: the geometry of a light that the scene does
// not hold takes the last saved meshes, and a solution of an older version gives
// back the emission its emitters' colours held.

#include "ki_diag_capture.h"
#include "rp_save_scene.h"

namespace {

using namespace rpsave;
using rpscene::entities;
using rpscene::members;

class AreaSaveTest : public ::testing::Test {
 protected:
  Kernel kernel{true};
  std::vector<KtPrim *> prims;
  KtPrim *panel = nullptr;
  _pref *input = nullptr;
  KtShader *shader = nullptr;
  KtShaderReference lights = nullptr;

  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    prims = rpscene::box();
    input = rpscene::ring_of(prims);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    // A panel under the ceiling that only the light holds.
    panel = rpscene::quad({0.25f, 0.25f, 0.9f}, {0.5f, 0, 0}, {0, 0.5f, 0});
    shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "area");
    ASSERT_NE(shader, nullptr);
    const _data g = ki::data_ptr(panel);
    ASSERT_EQ(KiShaderSetArg(shader, "primitive", &g), 0u);
    lights = KiShaderReferenceCreate(shader);
    ASSERT_EQ(KiLightListSet(lights), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, rptest::nat(1)), 0u);
  }
  void TearDown() override {
    KiRayTraceTerminate();
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    if (shader) KiShaderDestroy(shader);
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (panel) KiPrimitiveDestroy(panel);
  }
  static std::vector<float> colours_of(rp::Entity *e) {
    std::vector<float> out;
    rp::ks_ra_prim_get_offset(e->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
    for (KtVert *v = first; v;) {
      const KtFloat *c = rp::field<KtFloat>(v, l.v_colour);
      out.insert(out.end(), c, c + 3);
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    return out;
  }
};

TEST_F(AreaSaveTest, TheLightsOwnGeometryTakesTheLastSavedMeshes) {
  rptest::set(KI_CONTROL_RAD_NUM_STEPS, rptest::nat(2));
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS) & KI_STATUS_FAIL, 0u);
  const Snapshot saved = snapshot();
  const float area = rp::area_data(rp::ks_ra_sources().list).area;
  const KtColour unshot = rp::area_data(rp::ks_ra_sources().list).unshot;
  const std::vector<float> emitter = colours_of(entities().back());
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  KtInt32 block[rp::kStateWords];
  ASSERT_EQ(rp::ks_rp_save_state_block(*rp::ks_ra_state(), block), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
  ASSERT_EQ(restore_from_file(bytes) & KI_STATUS_FAIL, 0u);
  const auto es = entities();
  ASSERT_EQ(es.size(), 7u);
  rp::Entity *own = es.back();
  EXPECT_EQ(own->source, panel);
  EXPECT_TRUE(own->flags & rp::kEntityEmitter);
  rp::Source *src = rp::ks_ra_sources().list;
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(rp::area_data(src).entity, own);
  EXPECT_NEAR(rp::area_data(src).area, area, 1e-6 * area) << "the area of its elements";
  const auto solution = members(rp::ks_ra_state()->scene.solution);
  EXPECT_EQ(std::count(solution.begin(), solution.end(), own->mesh), 0) << "not handed out";
  EXPECT_EQ(snapshot().colours, saved.colours);
  EXPECT_EQ(snapshot().unshot, saved.unshot);
  const Snapshot back = snapshot();
  // Right behind the primaries (as many shot as they need) the percentage starts
  // again from 0; every other word is the saved one.
  ASSERT_EQ(saved.block[3], saved.block[4]);
  for (size_t i = 0; i < back.block.size(); ++i) {
    if (i != 36 && i != 37) {
      EXPECT_EQ(back.block[i], saved.block[i]) << "word " << i;
    }
  }
  EXPECT_EQ(rp::ks_ra_state()->percent_done, 0.0f);

  // Solutions of older versions counted an area light as one step per entity it
  // lay on (versions 5 and 6) or per patch (up to 4).
  KtNat32 patches = 0;
  for (rp::Patch *p = own->patches; p; p = p->next) ++patches;
  ASSERT_GT(patches, 1u);
  EXPECT_EQ(rp::rp_its_per_src_at_save(src, 7), 1u);
  EXPECT_EQ(rp::rp_its_per_src_at_save(src, 6), 1u);
  EXPECT_EQ(rp::rp_its_per_src_at_save(src, 4), patches);
  EXPECT_EQ(rp::rp_its_per_src_at_save(nullptr, 10), 0u);
  // Such a solution saved after one step cannot have shot the light, which took a
  // step for each patch: severe diagnostic 1310, for the cursor (with the light where
  // the cursor stands then, none behind the only light) and for a primary in flight
  // at step 1 (with the light whose steps it splits).
  {
    rp::State &s = *rp::ks_ra_state();
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(rp::ks_rp_restore_src_ptrs(s, 4, 1, patches + 1), 0x40000002u);
    const KtInt32 in_flight[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(rp::ks_rp_restore_source(s, in_flight, 4, nullptr), nullptr);
    const auto said = diags.numbered(1310);
    ASSERT_EQ(said.size(), 2u);
    for (const kitest::Diagnostic &d : said) {
      EXPECT_EQ(d.status, 0x40000000u);
      EXPECT_EQ(d.module, 6u);
      ASSERT_EQ(d.args.size(), 1u);
    }
    EXPECT_EQ(said[0].args[0].value.ptr, nullptr);
    EXPECT_EQ(said[1].args[0].value.ptr, static_cast<void *>(shader));
  }

  // A solution of version 9 held the light's emission in its emitters' colours.
  const size_t at = find_words(bytes, block, rp::kStateWords);
  ASSERT_NE(at, std::string::npos);
  Bytes nine = bytes;
  const KtInt32 version = 9;
  std::memcpy(nine.data() + at, &version, 4);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
  ASSERT_EQ(restore_from_file(nine) & KI_STATUS_FAIL, 0u);
  EXPECT_TRUE(rp::ks_rp_store().old_solution);
  const std::vector<float> lowered = colours_of(entities().back());
  ASSERT_EQ(lowered.size(), emitter.size());
  const float u[3] = {unshot.r, unshot.g, unshot.b};
  for (size_t i = 0; i < lowered.size(); ++i) EXPECT_FLOAT_EQ(lowered[i], std::max(0.0f, emitter[i] - u[i % 3])) << i;
}

}  // namespace
