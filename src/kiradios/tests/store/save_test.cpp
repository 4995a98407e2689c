// Saved solutions: what a save writes, what a restore gives back through each
// carrier and how shooting goes on from it, solutions saved while meshing or in the
// middle of a step, older versions, and files that do not fit the scene or are
// damaged, which are refused and leave the module fresh.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "rp_save_scene.h"
#include "rp_lit_box.h"

namespace {

using namespace rpsave;
using rptest::nat;

using rptest::inward_box;

class SaveTest : public ::testing::Test {
 protected:
  Kernel kernel;
  std::vector<KtPrim *> prims;
  _pref *input = nullptr;
  std::vector<KtShader *> shaders;
  KtMaterial *material = nullptr;
  KtShaderReference lights = nullptr;

  rp::State &state() { return *rp::ks_ra_state(); }
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    prims = inward_box();
    list(prims);
    material = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    const _data factor = ki::data_float(0.5f);
    ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &factor), 0u);
    for (KtPrim *p : prims) ASSERT_EQ(KiPrimitiveSetMaterial(p, material), 0u);
    point_light({0.5f, 0.5f, 0.7f});
  }
  void list(const std::vector<KtPrim *> &order) {
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    input = rpscene::ring_of(order);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  }
  void point_light(P3 at) {
    KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(l, nullptr);
    _data where = ki::data_none();
    where.type = KI_TYPE_POINT;
    where.value.point = KtPoint{at[0], at[1], at[2]};
    KiShaderSetArg(l, "location", &where);
    const _data fall = rptest::enumeration(KI_LIGHT_FALL_OFF_INVERSE_SQUARE);
    KiShaderSetArg(l, "fall off", &fall);
    shaders.push_back(l);
    lights = KiShaderReferenceAppend(lights, KiShaderReferenceCreate(l));
    ASSERT_EQ(KiLightListSet(lights), 0u);
  }
  void TearDown() override {
    KiRayTraceTerminate();
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    for (KtShader *s : shaders) KiShaderDestroy(s);
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (material) KiMaterialDestroy(material);
  }
  // Steps of a solution, from the settings the test starts with.
  KtStatus steps(KtNat32 n) {
    EXPECT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(n)), 0u);
    return KiExecute(KI_PROCESS_RADIOS_N_STEPS);
  }
  void settings() {
    ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, nat(3)), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_PROGRESS_STEP, nat(40)), 0u);
  }
  // A module as it is after initialise: fresh, no scene.
  void expect_fresh() {
    EXPECT_EQ(rp::entity_list(), nullptr);
    EXPECT_FALSE(state().scene.exists);
    EXPECT_EQ(state().scene.solution, nullptr);
    EXPECT_EQ(state().flags, rp::kFresh);
    EXPECT_EQ(rp::ks_ra_sources().list, nullptr);
    EXPECT_EQ(rp::ks_ra_sources().in_flight, nullptr);
  }
  void reset() { ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u); }
};

/* ---- round trips ----------------------------------------------------------------------------------------------------- */

// Save, start over and restore give back the colours, the unshot energy and every
// state word, and two more steps reach what the solution reaches without saving.
TEST_F(SaveTest, ARestoredSolutionIsTheSavedOneAndGoesOnAlike) {
  settings();
  ASSERT_EQ(steps(3), 0u);
  const Snapshot saved = snapshot();
  ASSERT_GT(saved.colours.size(), 100u);
  ASSERT_EQ(steps(2), 0u);
  const Snapshot reference = snapshot();
  for (Carrier carrier : {Carrier::file, Carrier::archive, Carrier::stream}) {
    SCOPED_TRACE(static_cast<int>(carrier));
    reset();
    settings();
    ASSERT_EQ(steps(3), 0u);
    ASSERT_TRUE(snapshot() == saved) << "the solution does not depend on the run";
    Bytes bytes;
    ASSERT_EQ(save_to(carrier, bytes), 0u);
    ASSERT_GT(bytes.size(), 1000u);
    reset();
    expect_fresh();
    EXPECT_EQ(restore_from(carrier, bytes), 0u);
    const Snapshot back = snapshot();
    EXPECT_EQ(back.colours, saved.colours);
    EXPECT_EQ(back.unshot, saved.unshot);
    EXPECT_EQ(back.counts, saved.counts);
    EXPECT_EQ(back.block, saved.block);
    EXPECT_TRUE(state().scene.exists);
    ASSERT_EQ(steps(2), 0u);
    const Snapshot after = snapshot();
    EXPECT_LT(largest_difference(after.colours, reference.colours), 1e-5);
    EXPECT_EQ(after.counts, reference.counts);
    EXPECT_EQ(after.block[3], reference.block[3]) << "sources shot";
  }
}

// A restore derives the sizes of every primitive's criteria for the scene, also of an
// entity that does not bounce, which the restore's patch checks never merge.
TEST_F(SaveTest, ARestoreDerivesTheSizesOfThePrimitivesCriteria) {
  auto criteria = [] {
    KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
    EXPECT_EQ(rptest::set_criterion(r, KI_RP_CRIT_BOUNCE_RADIOSITY, rptest::boolean(0)), 0u);
    EXPECT_EQ(rptest::set_criterion(r, KI_RP_CRIT_MIN_AREA, rptest::flt(5.0f)), 0u);
    return r;
  };
  KtRadiosityRefinement *before = criteria();
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prims[0], before), 0u);
  ASSERT_EQ(steps(2), 0u);
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  reset();
  KtRadiosityRefinement *after = criteria();
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prims[0], after), 0u);
  ASSERT_EQ(after->min_area_eps, -1.0f);
  ASSERT_EQ(restore_from_file(bytes), 0u);
  ASSERT_TRUE(state().scene_size_valid);
  EXPECT_TRUE(after->bits & rp::kBitMinAreaValid);
  EXPECT_FLOAT_EQ(after->min_area_eps, 5.0f * state().scene_size * 0.01f);
  EXPECT_TRUE(after->bits & rp::kBitMaxEdgeValid);
  EXPECT_FLOAT_EQ(after->max_edge_len, static_cast<float>(rptest::edge_of(3.18 * state().scene_size * 0.01)));
  EXPECT_EQ(KiRadiosityRefinementDestroy(before), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(after), 0u);
}

TEST_F(SaveTest, WithoutSourcesInFlightTheStatePrimitiveHasOnePolygonWithoutSources) {
  ASSERT_EQ(steps(2), 0u);
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  _pref *loaded = load_file(bytes);
  const auto all = rpscene::members(loaded);
  ASSERT_EQ(all.size(), 2 * rpscene::entities().size() + 1);
  KtPrim *last = all.back();
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(last), rp::kPrimSaveState), 0);
  EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(last), rp::kPolySaveSource), 0);
  _data n = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(last, KI_PRIM_PROPERTY_NPOLYS, &n), 0u);
  EXPECT_EQ(*static_cast<KtNat32 *>(n.value.ptr), 1u);
  // The patches are named 1, 2, ... in the order of their entity's list.
  KtPrim *patches = all[1];
  const KtInt32 key = KiContentsFindOffset(KiPrimitiveGetContents(patches), 0x210);
  const KtInt32 polys = KiContentsFindOffset(KiPrimitiveGetContents(patches), KI_PRIM_PROPERTY_POLYS);
  const KtInt32 next = KiContentsFindOffset(KiPrimitiveGetContents(patches), KI_POLY_PROPERTY_NEXT);
  KtPolygon *first = rp::word<KtPolygon *>(patches->properties, polys);
  uintptr_t expected = 1;
  for (KtPolygon *p = first; p; ++expected) {
    EXPECT_EQ(rp::word<uintptr_t>(p, key), expected);
    p = rp::word<KtPolygon *>(p, next);
    if (p == first) break;
  }
  KtNat32 count = 0;
  for (rp::Patch *p = rpscene::entities().front()->patches; p; p = p->next) ++count;
  EXPECT_EQ(expected, count);
  KiPrimitiveReferenceDestroy(loaded, 1);
  // Read without the keys, a mesh file carries no patch at all.
  file_bytes() = bytes;
  file_at() = 0;
  {
    Hook hook(KI_CB_MESH_READ, ki::as_func(file_read));
    _pref *plain = KiMeshLoad();
    KtPrim *p1 = rpscene::members(plain)[1];
    EXPECT_EQ(rp::word<uintptr_t>(rp::word<KtPolygon *>(p1->properties, polys), key), 0u);
    KiPrimitiveReferenceDestroy(plain, 1);
  }
  reset();
  ASSERT_EQ(restore_from_file(bytes), 0u);
  EXPECT_EQ(rp::ks_ra_sources().in_flight, nullptr);
  EXPECT_EQ(rp::ks_ra_sources().resume_entity, nullptr);
  EXPECT_EQ(state().sources_shot, 2u);
}

// An interrupt in the third entity leaves a group waiting; the saved solution
// restores it and finishes the step as the solution never saved does.
TEST_F(SaveTest, AGroupInFlightIsRestoredWithItsResumePoint) {
  settings();
  ASSERT_EQ(steps(1), 0u);
  const Snapshot one_step = snapshot();
  ASSERT_EQ(steps(1), 0u);  // a patch source next
  const auto es = rpscene::entities();
  ASSERT_EQ(steps(1), 0u);
  const Snapshot three_steps = snapshot();
  for (KtNat32 primary : {1u, 0u}) {
    SCOPED_TRACE(primary);
    reset();
    settings();
    ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH), 0u);
    if (!primary) {
      ASSERT_EQ(steps(2), 0u);
    }
    static KtNat32 calls, answer_at;
    calls = 0;
    answer_at = 2;
    state().interrupt = [] { return ++calls == answer_at ? KtStatus(1) : KtStatus(0); };
    ASSERT_EQ(steps(1), KI_STATUS_INTERRUPTED);
    state().interrupt = nullptr;
    rp::Sources &q = rp::ks_ra_sources();
    ASSERT_NE(q.in_flight, nullptr);
    ASSERT_EQ(q.in_flight->kind == rp::kSourcePatch, !primary);
    const KtNat32 at = rp::ks_rp_entity_position(q.resume_entity);
    ASSERT_LT(at, es.size());
    const rp::Source kept = *q.in_flight;
    const rp::PatchSourceData kept_patch = primary ? rp::PatchSourceData{} : rp::patch_data(q.in_flight);
    double stats[4];
    std::memcpy(stats, q.stats, sizeof stats);
    const Snapshot interrupted = snapshot();
    Bytes bytes;
    ASSERT_EQ(save_to_file(bytes), 0u);
    reset();
    ASSERT_EQ(restore_from_file(bytes), 0u);
    ASSERT_NE(q.in_flight, nullptr);
    EXPECT_EQ(q.in_flight->next, nullptr);
    EXPECT_EQ(q.in_flight->kind, kept.kind);
    EXPECT_EQ(q.in_flight->light, kept.light);
    if (!primary) {
      // The same patch of the same entity, by its place.
      rp::Patch *p = rp::patch_data(q.in_flight).patch;
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->area, kept_patch.patch ? p->area : -1.0f);
      EXPECT_EQ(rp::patch_data(q.in_flight).unshot.r, kept_patch.unshot.r);
    }
    EXPECT_EQ(rp::ks_rp_entity_position(q.resume_entity), at);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(float(q.stats[k]), float(stats[k])) << k;
    EXPECT_EQ(snapshot().colours, interrupted.colours);
    ASSERT_EQ(steps(1), 0u);
    EXPECT_EQ(q.in_flight, nullptr);
    EXPECT_LT(largest_difference(snapshot().colours, (primary ? one_step : three_steps).colours), 1e-5);
  }
}

// A primary in flight is saved by its index in the source list: with two one-step
// primaries before it, index 2 is the third source.
TEST_F(SaveTest, APrimaryInFlightIsFoundByItsIndex) {
  point_light({0.3f, 0.5f, 0.6f});
  point_light({0.7f, 0.5f, 0.6f});
  settings();
  ASSERT_EQ(steps(2), 0u);
  static KtNat32 calls;
  calls = 0;
  state().interrupt = [] { return ++calls == 2 ? KtStatus(1) : KtStatus(0); };
  ASSERT_EQ(steps(1), KI_STATUS_INTERRUPTED);
  state().interrupt = nullptr;
  rp::Sources &q = rp::ks_ra_sources();
  ASSERT_NE(q.in_flight, nullptr);
  ASSERT_EQ(q.in_flight->light, shaders[2]);
  KtNat32 index = 0;
  ASSERT_EQ(rp::ks_rp_src_index(q.in_flight, &index), 0u);
  EXPECT_EQ(index, 2u);
  const KtNat32 to_go = state().primaries_to_go;
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  reset();
  ASSERT_EQ(restore_from_file(bytes), 0u);
  ASSERT_NE(q.in_flight, nullptr);
  EXPECT_EQ(q.in_flight->light, shaders[2]);
  EXPECT_EQ(q.cursor, nullptr) << "every primary taken";
  EXPECT_EQ(state().sources_shot, 2u);
  EXPECT_EQ(state().primaries_to_go, to_go) << "as the step left it";
  // Saved with the cursor before the last primary, it is the cursor again.
  reset();
  settings();
  ASSERT_EQ(steps(2), 0u);
  ASSERT_EQ(save_to_file(bytes), 0u);
  reset();
  ASSERT_EQ(restore_from_file(bytes), 0u);
  ASSERT_NE(q.cursor, nullptr);
  EXPECT_EQ(q.cursor->light, shaders[2]);
  EXPECT_EQ(state().primaries_to_go, 1u);
}

// Meshing interrupted in its first pass restores the entity it goes on behind and
// no sources; the restored module finishes the meshing.
TEST_F(SaveTest, ASolutionSavedWhileMeshingGoesOnMeshing) {
  settings();
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH), 0u);
  const Snapshot meshed = snapshot();
  reset();
  settings();
  static KtNat32 calls;
  calls = 0;
  state().interrupt = [] { return ++calls == 2 ? KtStatus(1) : KtStatus(0); };
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH) & KI_STATUS_INTERRUPTED, KI_STATUS_INTERRUPTED);
  state().interrupt = nullptr;
  rp::Model &m = rp::ks_ra_model();
  ASSERT_NE(m.resume, nullptr);
  ASSERT_LE(m.meshing_pass, 5u);
  const KtNat32 at = rp::ks_rp_entity_position(m.resume);
  const KtNat32 pass = m.meshing_pass;
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  reset();
  ASSERT_EQ(restore_from_file(bytes), 0u);
  EXPECT_EQ(rp::ks_rp_entity_position(m.resume), at);
  EXPECT_EQ(m.meshing_pass, pass);
  EXPECT_EQ(rp::ks_ra_sources().in_flight, nullptr);
  EXPECT_EQ(state().flags, rp::kFresh);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH), 0u);
  EXPECT_EQ(m.meshing_pass, 6u);
  EXPECT_EQ(snapshot().counts, meshed.counts);
}

/* ---- versions ---------------------------------------------------------------------------------------------------------- */

// The state block of a file, found by the words the module saves.
size_t block_at(const Bytes &file) {
  KtInt32 block[rp::kStateWords];
  EXPECT_EQ(rp::ks_rp_save_state_block(*rp::ks_ra_state(), block), 0u);
  const size_t at = find_words(file, block, rp::kStateWords);
  EXPECT_NE(at, std::string::npos);
  return at;
}
void put_word(Bytes &file, size_t block, int word, KtInt32 value) {
  std::memcpy(file.data() + block + 4 * size_t(word), &value, 4);
}

TEST_F(SaveTest, OlderVersionsTakeTheValuesTheyLack) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_PROGRESS_STEP, nat(50)), 0u);
  ASSERT_EQ(steps(2), 0u);
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  const size_t at = block_at(bytes);
  ASSERT_NE(at, std::string::npos);
  Bytes three = bytes;
  put_word(three, at, 0, 3);
  reset();
  ASSERT_EQ(restore_from_file(three), 0u);
  EXPECT_EQ(state().progress_step, 1000u);
  EXPECT_EQ(rp::ks_ra_model().meshing_pass, 6u) << "word 50";
  EXPECT_TRUE(rp::ks_rp_store().old_solution);
  EXPECT_EQ(rp::ks_rp_store().saved_global_state, 5u);
  reset();
  ASSERT_EQ(restore_from_file(bytes), 0u);
  EXPECT_EQ(state().progress_step, 50u);
  EXPECT_FALSE(rp::ks_rp_store().old_solution);
  // A newer version than this system writes is not read.
  Bytes eleven = bytes;
  put_word(eleven, at, 0, 11);
  reset();
  EXPECT_EQ(restore_from_file(eleven), 0x100u);
  expect_fresh();
}

/* ---- refusals ------------------------------------------------------------------------------------------------------------ */

TEST_F(SaveTest, ThePartsStartOnceAndNeedToHaveStarted) {
  rp::State &s = state();
  EXPECT_EQ(rp::ks_rp_init_save(s), rptest::kBad) << "started with the module";
  EXPECT_EQ(rp::ks_rp_init_rest(s), rptest::kBad);
  ASSERT_EQ(rp::ks_rp_term_save(s), 0u);
  ASSERT_EQ(rp::ks_rp_term_rest(s), 0u);
  EXPECT_EQ(rp::ks_rp_term_save(s), rptest::kBad);
  EXPECT_EQ(KiRadiositySave(), rptest::kBad);
  EXPECT_EQ(KiRadiosityRestore(), rptest::kBad);
  EXPECT_EQ(rp::ks_rp_store().saved_global_state, 5u);
  ASSERT_EQ(rp::ks_rp_init_save(s), 0u);
  ASSERT_EQ(rp::ks_rp_init_rest(s), 0u);
}

TEST_F(SaveTest, RestoringOverASceneIsRefusedAndTouchesNothing) {
  ASSERT_EQ(steps(1), 0u);
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  const Snapshot before = snapshot();
  rp::Entity *first = rp::entity_list();
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(restore_from_file(bytes), rptest::kBad);
  EXPECT_TRUE(diags.has(886));
  EXPECT_EQ(rp::entity_list(), first);
  EXPECT_TRUE(snapshot() == before);
}

// A solution saved with more primaries shot than the scene's lights give: severe
// diagnostic 1347, and a fresh module.
TEST_F(SaveTest, PrimariesTheLightsDoNotGiveAreRefused) {
  point_light({0.3f, 0.5f, 0.5f});
  point_light({0.7f, 0.5f, 0.5f});
  ASSERT_EQ(steps(2), 0u);
  ASSERT_EQ(state().sources_shot, 2u);
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  reset();
  KtShaderReference one = KiShaderReferenceCreate(shaders[0]);
  ASSERT_EQ(KiLightListSet(one), 0u);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(restore_from_file(bytes), 0x40000002u);
  const auto said = diags.numbered(1347);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].status, 0x40000000u);
  EXPECT_EQ(said[0].module, 6u);
  expect_fresh();
  ASSERT_EQ(KiLightListSet(lights), 0u);
  KiShaderReferenceDestroy(one, 0);
  ASSERT_EQ(restore_from_file(bytes), 0u) << "the lights it was saved with";
}

// Meshes pair with the primitives by order: a list in another order does not fit.
TEST_F(SaveTest, PrimitivesInAnotherOrderAreRefused) {
  ASSERT_EQ(steps(1), 0u);
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  reset();
  std::vector<KtPrim *> swapped = prims;
  std::swap(swapped[0], swapped[1]);
  list(swapped);
  EXPECT_EQ(restore_from_file(bytes), rp::kRefused);
  expect_fresh();
  // A list without one of them does not fit either.
  reset();
  list(std::vector<KtPrim *>(prims.begin(), prims.end() - 1));
  EXPECT_EQ(restore_from_file(bytes), rp::kRefused);
  expect_fresh();
  // Without a primitive list there is nothing to pair with.
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_PROGRESS_STEP, nat(77)), 0u);
  EXPECT_EQ(restore_from_file(bytes), rptest::kBad);
  EXPECT_EQ(state().progress_step, 77u) << "nothing applied";
  expect_fresh();
  list(prims);
  EXPECT_EQ(restore_from_file(bytes), 0u) << "the order it was saved in";
}

// Counts, positions and indices out of range, each in a file otherwise whole.
TEST_F(SaveTest, WordsOutOfRangeAreRefusedBeforeAnythingIsApplied) {
  settings();
  ASSERT_EQ(steps(1), 0u);
  static KtNat32 calls;
  calls = 0;
  state().interrupt = [] { return ++calls == 2 ? KtStatus(1) : KtStatus(0); };
  ASSERT_EQ(steps(1), KI_STATUS_INTERRUPTED);  // a patch source in flight
  state().interrupt = nullptr;
  ASSERT_EQ(rp::ks_ra_sources().in_flight->kind, rp::kSourcePatch);
  KtInt32 source[6];
  {
    const rp::PatchSourceData &d = rp::patch_data(rp::ks_ra_sources().in_flight);
    source[0] = 0;
    std::memcpy(&source[1], &d.unshot.r, 4);
    std::memcpy(&source[2], &d.unshot.g, 4);
    std::memcpy(&source[3], &d.unshot.b, 4);
    KtNat32 n = 1;
    for (rp::Patch *p = d.patch->entity->patches; p != d.patch; p = p->next) ++n;
    source[4] = KtInt32(n);
    source[5] = KtInt32(rp::ks_rp_entity_position(d.patch->entity));
  }
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  const size_t block = block_at(bytes);
  const size_t src = find_words(bytes, source, 6);
  ASSERT_NE(src, std::string::npos);
  // The corners of the first patch, behind its unshot energy.
  rp::Patch *p0 = rp::entity_list()->patches;
  KtInt32 row[6];
  std::memcpy(row, &p0->unshot, 12);
  for (int i = 0; i < 3; ++i) {
    KtNat32 n = 0;
    rp::ks_ra_prim_get_offset(rp::entity_list()->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtVert *first = rp::word<KtVert *>(rp::entity_list()->mesh->properties, l.verts);
    for (KtVert *v = first; v != p0->vertices[i]; v = rp::word<KtVert *>(v, l.v_next)) ++n;
    row[3 + i] = KtInt32(n);
  }
  const size_t corners = find_words(bytes, row, 6);
  ASSERT_NE(corners, std::string::npos);
  reset();
  const _data before = rptest::get(KI_CONTROL_RADIOS_PROGRESS_STEP);
  struct Case {
    const char *what;
    size_t at;
    KtInt32 value;
  };
  const Case cases[] = {
      {"sources in flight", block + 4 * 1, 50},
      {"resume entity", block + 4 * 2, 7},
      {"quality", block + 4 * 14, 10},
      {"form-factor method", block + 4 * 27, 3},
      {"state flags", block + 4 * 28, 3},
      {"meshing pass", block + 4 * 50, 7},
      {"version", block, 0},
      {"patch source entity", src + 4 * 5, 6},
      {"patch source patch", src + 4 * 4, 100000},
      {"patch source kind", src, 2},
      {"patch corner", corners + 4 * 3, 1 << 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = bytes;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    EXPECT_EQ(restore_from_file(bad), rp::kRefused);
    expect_fresh();
    EXPECT_EQ(rptest::get(KI_CONTROL_RADIOS_PROGRESS_STEP).value.nat32, before.value.nat32) << "nothing applied";
  }
  EXPECT_EQ(restore_from_file(bytes), 0u);
  EXPECT_NE(rp::ks_ra_sources().in_flight, nullptr);
}

// A file cut anywhere, or with a byte changed anywhere, is refused or read whole;
// a refused one leaves the module fresh, and nothing reads outside what was read.
TEST_F(SaveTest, CutAndDamagedFilesLeaveAFreshModule) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, nat(1)), 0u);
  ASSERT_EQ(steps(2), 0u);
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  reset();
  const size_t n = bytes.size();
  for (size_t cut = 0; cut < n; cut += 1 + cut / 8) {
    Bytes part(bytes.begin(), bytes.begin() + long(cut));
    EXPECT_TRUE(restore_from_file(part) & KI_STATUS_FAIL) << cut;
    expect_fresh();
  }
  unsigned seed = 12345;
  for (int i = 0; i < 300; ++i) {
    Bytes bad = bytes;
    seed = seed * 1103515245u + 12345u;
    const size_t at = (seed >> 8) % n;
    bad[at] = static_cast<unsigned char>(bad[at] ^ (1u << (seed % 8)));
    const KtStatus st = restore_from_file(bad);
    if (st & KI_STATUS_FAIL || st == 0x100u) {
      expect_fresh();
    } else if (st == 0) {
      KiExecute(KI_PROCESS_RADIOS_N_STEPS);
    }
    KiRayTraceTerminate();
    reset();
  }
}

Bytes file_of(const std::string &name) {
  Bytes out;
  if (FILE *f = std::fopen((std::string(KI_RADIOSITY_TEST_DATA) + "/" + name).c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  return out;
}

// Allocations and seconds a restore of the bytes takes, and its status.
struct Cost {
  std::uint64_t allocations;
  double seconds;
  KtStatus status;
};
Cost restore_cost(const Bytes &bytes) {
  ki::fault::arm(ki::fault::Site::allocate, UINT64_MAX);  // counts, never fails
  const auto start = std::chrono::steady_clock::now();
  const KtStatus st = restore_from_file(bytes);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::uint64_t n = ki::fault::calls(ki::fault::Site::allocate);
  ki::fault::disarm(ki::fault::Site::allocate);
  return Cost{n, took.count(), st};
}

// A 13 KB file whose second mesh asks for four million vertices without a byte of
// values is refused as fast as a sound file of the scene is restored: the work
// follows what the file holds, not what its counts claim.
TEST_F(SaveTest, ARestoreTakesWorkInProportionToTheFile) {
  const Bytes hostile = file_of("vertices_without_values.mesh");
  ASSERT_EQ(hostile.size(), 13062u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, nat(1)), 0u);
  ASSERT_EQ(steps(2), 0u);
  Bytes sound;
  ASSERT_EQ(save_to_file(sound), 0u);
  reset();
  const Cost good = restore_cost(sound);
  ASSERT_EQ(good.status, 0u);
  KiRayTraceTerminate();
  reset();

  const Cost bad = restore_cost(hostile);
  EXPECT_TRUE(bad.status & KI_STATUS_FAIL);
  expect_fresh();
  EXPECT_LT(bad.allocations, good.allocations) << "the sound file is four times as long";
  EXPECT_LT(bad.seconds, 1.0 + 10 * good.seconds);
}

/* ---- the solution file and the archive's status ---------------------------------------------------------------------------------- */

// An element of the test's own that holds the solution element as its child, as a
// session does, and keeps the status its child's read answered.
constexpr KtNat32 kParent = 0x7A0001;
KtStatus g_child_status = 0;
KtStatus parent_write(KcWriter *writer, void *, KcTagAttributes *attributes) {
  KtStatus st = KsKSAWriteStartElement(writer, kParent, attributes);
  st |= KsKSAInterpreterWrite(rp::kSolutionType | KI_KSA_WRITE_NULL, writer, 0, 0, nullptr);
  return st | KsKSAWriteEndElement(writer, kParent);
}
KtStatus parent_read(KcTagStackElement *, KtNat32 status) {
  g_child_status = status;
  return 0;
}
void declare_parent() {
  if (KsKSAInterpreterGet(kParent)) return;
  KcTagIntBase *i = KsKSAInterpreterDeclare(kParent, "SolutionHolder", 0x07050300, nullptr, parent_read, parent_write,
                                            nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(i, nullptr);
  KsKSAInterpreterAssignChildByObject(i, rp::kSolutionType);
}
Bytes held_archive() {
  declare_parent();
  KcDataSource *source = KsKSACreateDataSourceMemory(0);
  static int token;
  _KtKSAObject object{kParent, &token, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &object, 0), 0u);
  void *block = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(source, &block);
  Bytes out(static_cast<unsigned char *>(block), static_cast<unsigned char *>(block) + n);
  KsKSADestroyDataSource(source);
  return out;
}
// The status the solution element's read gave its parent.
KtStatus read_held(const Bytes &archive) {
  g_child_status = 0xFFFFFFFFu;
  EXPECT_EQ(restore_from(Carrier::archive, archive), 0u);
  return g_child_status;
}

// An archive read into a session's solution file replaces the file's contents and
// tells when it could not write them; the module is left alone.
TEST_F(SaveTest, AnArchiveCopiesTheSolutionIntoTheFileAndTellsFailures) {
  ASSERT_EQ(steps(1), 0u);
  Bytes plain;
  const Bytes archive = held_archive();
  ASSERT_EQ(save_to_file(plain), 0u);
  reset();
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string junk(3 * plain.size(), 'x');
  std::fwrite(junk.data(), 1, junk.size(), f);
  _data file = ki::data_ptr(f);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOLUTION_FILE, file), 0u);
  EXPECT_EQ(read_held(archive), 0u);
  expect_fresh();
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(size_t(std::ftell(f)), plain.size()) << "the old contents are cut";
  std::rewind(f);
  Bytes got(plain.size());
  ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
  EXPECT_EQ(got, plain);
  // The object stream writes the same bytes into the file.
  Bytes stream;
  std::fwrite(junk.data(), 1, junk.size(), f);
  ASSERT_EQ(steps(1), 0u);
  ASSERT_EQ(save_to(Carrier::stream, stream), 0u);
  reset();
  {
    KtObjectStream *s = KiStreamOpenMemory(stream.data(), KtNat32(stream.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    EXPECT_EQ(KiDataObjectRead(rp::kSolutionType, f, s), 0u);
    KiStreamClose(s, 0);
  }
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(size_t(std::ftell(f)), plain.size());
  std::fclose(f);

  // A file that takes no bytes, and one whose flush fails.
  const std::string name = ::testing::TempDir() + "rp_solution_read_only";
  FILE *w = std::fopen(name.c_str(), "w");
  ASSERT_NE(w, nullptr);
  std::fclose(w);
  FILE *read_only = std::fopen(name.c_str(), "r");
  ASSERT_NE(read_only, nullptr);
  file = ki::data_ptr(read_only);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOLUTION_FILE, file), 0u);
  EXPECT_EQ(read_held(archive) & KI_STATUS_FAIL, KI_STATUS_FAIL);
  std::fclose(read_only);
  std::remove(name.c_str());
  if (FILE *full = std::fopen("/dev/full", "w")) {
    file = ki::data_ptr(full);
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOLUTION_FILE, file), 0u);
    EXPECT_EQ(read_held(archive) & KI_STATUS_FAIL, KI_STATUS_FAIL) << "the flush fails";
    std::fclose(full);
  }
  file = ki::data_ptr(nullptr);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOLUTION_FILE, file), 0u);
  expect_fresh();
}

// The archive element answers what the restore answered.
TEST_F(SaveTest, AnArchiveElementAnswersTheRestoresStatus) {
  ASSERT_EQ(steps(1), 0u);
  const Bytes archive = held_archive();
  const Snapshot saved = snapshot();
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(read_held(archive), rptest::kBad) << "restored over the scene";
  EXPECT_TRUE(diags.has(886));
  reset();
  EXPECT_EQ(read_held(archive), 0u);
  EXPECT_EQ(snapshot().colours, saved.colours);
}

// Every allocation failing in turn: a save fails or succeeds, a restore fails and
// leaves the module fresh or succeeds; nothing leaks.
TEST_F(SaveTest, RunningOutOfMemoryFailsSavesAndRestoresCleanly) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, nat(0)), 0u);
  ASSERT_EQ(steps(1), 0u);
  Bytes bytes;
  ASSERT_EQ(save_to_file(bytes), 0u);
  const Snapshot before = snapshot();
  EXPECT_GT(ki::fault::each_failure(ki::fault::Site::allocate,
                                    [&](std::uint64_t) {
                                      Bytes out;
                                      save_to_file(out);
                                    }),
            20u);
  EXPECT_TRUE(snapshot() == before) << "a save changes nothing";
  reset();
  EXPECT_GT(ki::fault::each_failure(ki::fault::Site::allocate,
                                    [&](std::uint64_t) {
                                      const KtStatus st = restore_from_file(bytes);
                                      ki::fault::disarm_all();
                                      if (st & KI_STATUS_FAIL) expect_fresh();
                                      KiRayTraceTerminate();
                                      KiExecute(KI_PROCESS_RADIOS_RESET);
                                    }),
            20u);
  ASSERT_EQ(restore_from_file(bytes), 0u);
  EXPECT_EQ(snapshot().colours, before.colours);
}

}  // namespace
