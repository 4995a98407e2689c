// The radiosity scene and its mesh: building the scene from the primitive list,
// the initial meshing of process 0x60005 and the invariants every mesh it makes
// keeps, the effective criteria, and the element, edge and patch operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_fake_module.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "ki_new_fault.h"
#include "ki_shading_util.h"
#include "kifacet.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kiradios.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "rp_mesh.h"
#include "rp_scene.h"
#include "rp_test.h"

namespace {

using rptest::boolean;
using rptest::flt;
using rptest::nat;
using rpscene::P3;
using rpscene::box;
using rpscene::entities;
using rpscene::members;
using rpscene::mesh_of;
using rpscene::quad;
using rpscene::ring_of;

using rpscene::Kernel;

// Every progress report of module 6 while alive.
std::mutex g_lock;
// The report ids in the order they arrive. The call-back is a plain function, so it can reach the
// list only as a global.
std::vector<KtNat32> g_codes;
// The module number is in the upper 16 bits: 0x60103 shifted right by 16 is 6. Answering 0 lets
// the process go on; a later test answers an interruption from the same call-back.
KtStatus record(KtNat32 id, _data *) {
  std::lock_guard<std::mutex> hold(g_lock);
  if ((id >> 16) == KI_MODULE_RADIOSITY) g_codes.push_back(id);
  return 0;
}
// Mask bit 0x1 passes only top-level reports.
struct ProgressCapture {
  // Starts with an empty list, so only one capture may be alive at a time. Reports are switched on
  // and the mask is set before the call-back goes in. The default mask has bit 0x1 set, so
  // sub-process reports are heard only with a mask such as 0xFE.
  explicit ProgressCapture(KtNat32 bits = 0xFFu) {
    g_codes.clear();
    _data on = ki::data_bool(1), mask = ki::data_bits(bits);
    KsModuleProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_ENABLED, &on);
    KsModuleProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_MASK, &mask);
    KsCallBackSet(KI_CB_PROGRESS, ki::as_func(record));
  }
  ~ProgressCapture() { KsCallBackSet(KI_CB_PROGRESS, nullptr); }
  std::vector<KtNat32> codes() const {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_codes;
  }
};

// Loads the offsets of this mesh first, so it works for any mesh whatever was read before. The
// next polygon is read after the call, so the call must leave the polygon in its ring.
template <class F>
void each_polygon(KtPrim *mesh, F &&f) {
  rp::ks_ra_prim_get_offset(mesh);
  const rp::Layout &l = rp::ks_ra_model().layout;
  KtPolygon *first = rp::word<KtPolygon *>(mesh->properties, l.polys);
  for (KtPolygon *p = first; p;) {
    f(p);
    p = rp::word<KtPolygon *>(p, l.p_next);
    if (p == first) break;
  }
}

// Stops at 100, so that a ring which never returns to its start fails the test instead of hanging
// it.
KtNat32 corner_count(KtPolygon *p) {
  auto *r = rp::word<KtVertexReference *>(p, rp::ks_ra_model().layout.p_vrefs);
  KtNat32 n = 0;
  for (KtVertexReference *x = r; x && n < 100;) {
    ++n;
    x = x->next;
    if (x == r) break;
  }
  return n;
}

// The invariants of every mesh the module makes: non-degenerate triangles whose
// areas sum to the source area, edge slots naming the triangle's sides with both
// elements on interior ones, slot 3 holding the longest side by the endpoint-sum
// rule, and in mid-point mode inverse face counts that are 1/incident count.
void expect_mesh_invariants(rp::Entity *e, double source_area, bool midpoint) {
  // One walk over the elements checks each by itself and also counts, per side and per vertex, how
  // many elements use it. The edge records and the inverse face counts are then checked against
  // those counts, so the expected values do not come from the module's own links.
  SCOPED_TRACE(testing::Message() << "entity " << e);
  const rp::Layout &l = rp::ks_ra_model().layout;
  double sum = 0;
  // The key is the pair of end vertices in address order, so the two elements at an edge, which
  // run along it in opposite directions, count under one key.
  std::map<std::pair<KtVert *, KtVert *>, int> sides;
  std::map<KtVert *, int> incident;
  KtNat32 count = 0;
  each_polygon(e->mesh, [&](KtPolygon *p) {
    ++count;
    // Leaves the function for this polygon only. The polygon was already counted, but its area is
    // missing, so the sum below fails as well.
    ASSERT_EQ(corner_count(p), 3u);
    KtVert *v[3];
    rp::poly_vertices(p, v);
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = double(rp::vert_point(v[1])[k]) - rp::vert_point(v[0])[k];
      b[k] = double(rp::vert_point(v[2])[k]) - rp::vert_point(v[0])[k];
    }
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // The length of the cross product of two sides, twice the area, taken in space because the
    // faces of the box lie in different planes. A right triangle with legs of 0.5 gives 0.25 and
    // an area of 0.125.
    const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    EXPECT_GT(len, 1e-15);
    EXPECT_NEAR(rp::word<KtFloat>(p, l.p_area), len / 2, 1e-6 * (1 + len));
    sum += len / 2;
    rp::Edge **slots = rp::poly_edges(p);
    for (int k = 0; k < 3; ++k) {
      KtVert *s = v[k], *t = v[(k + 1) % 3];
      ++sides[{std::min(s, t), std::max(s, t)}];
      ++incident[s];
      // A side may be in any of the first three slots, since this check must also hold for meshes
      // whose slots are not in ring order. What counts is that each side is found and that the
      // element is on the correct hand of it.
      bool named = false;
      for (int j = 0; j < 3; ++j) {
        rp::Edge *x = slots[j];
        if (!x || !((x->start == s && x->end == t) || (x->start == t && x->end == s))) continue;
        named = true;
        EXPECT_TRUE(x->start == s ? x->left == p : x->right == p) << "the element is on its side of the edge";
      }
      EXPECT_TRUE(named) << "side " << k << " has its edge in a slot";
    }
    double longest = 0;
    // Slot 3 repeats one of the three sides. Asking the module's own rule for it, and not only for
    // the greatest length, also fixes the choice between sides of equal length.
    EXPECT_EQ(slots[3], rp::ks_rp_longest_edge(slots, &longest));
    EXPECT_FLOAT_EQ(rp::word<KtFloat>(p, l.p_max_len), float(longest));
    EXPECT_NE(rp::word<rp::Patch *>(p, l.p_patch), nullptr);
  });
  EXPECT_EQ(count, e->element_count);
  EXPECT_NEAR(sum, source_area, 1e-5 * source_area);
  // Interior edges: both elements.
  for (rp::Edge *x = e->edges->next;; x = x->next) {
    const auto key = std::make_pair(std::min(x->start, x->end), std::max(x->start, x->end));
    if (sides[key] == 2) {
      EXPECT_NE(x->left, nullptr);
      EXPECT_NE(x->right, nullptr);
    }
    if (x == e->edges) break;
  }
  // Each element adds one to each of its corners, so a vertex shared by four elements must store
  // 0.25.
  if (midpoint) {
    for (auto [v, n] : incident) EXPECT_FLOAT_EQ(rp::word<KtFloat>(v, l.v_ifc), 1.0f / n) << n << " elements";
  }
}

// Tests hand over their primitives with use() and a light with light(), then run mesh(). The
// fixture owns what it is given and releases it in TearDown, so a test destroys only what it made
// besides.
class SceneTest : public ::testing::Test {
 protected:
  Kernel kernel;
  std::vector<KtPrim *> prims;
  _pref *input = nullptr;
  std::vector<KtShader *> shaders;
  KtShaderReference lights = nullptr;

  rp::State &state() { return *rp::ks_ra_state(); }
  // Takes over the primitives and keeps their order, which the tests rely on when they match
  // entities with sources by index.
  void use(std::vector<KtPrim *> p) {
    prims = std::move(p);
    input = ring_of(prims);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  }
  // One light to a scene: TearDown destroys the single list reference kept here.
  void light(const char *name) {
    KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    ASSERT_NE(l, nullptr) << name;
    shaders.push_back(l);
    lights = KiShaderReferenceCreate(l);
    ASSERT_EQ(KiLightListSet(lights), 0u);
  }
  KtStatus mesh() { return KiExecute(KI_PROCESS_RADIOS_MESH); }
  // The module lets go of the scene first, then the lists are taken from the kernel, and only then
  // are the references and the objects destroyed. A test that calls this itself must empty the
  // members afterwards, because the framework calls it once more at the end.
  void TearDown() override {
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    for (KtShader *s : shaders) KiShaderDestroy(s);
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  }
};

TEST_F(SceneTest, ABoxWithAPointLightBecomesSixMeshedEntitiesReportingOnlyMeshing) {
  // Should the kernel not have started, nothing below would mean anything.
  ASSERT_EQ(kernel.start_status, 0u);
  use(box());
  light("point");
  ProgressCapture progress;
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  const auto es = entities();
  ASSERT_EQ(es.size(), 6u);
  EXPECT_EQ(members(s.scene.all_light).size(), 6u) << "every face blocks all light";
  EXPECT_EQ(s.scene.direct_only, nullptr);
  EXPECT_EQ(s.scene.indirect_only, nullptr);
  const auto solution = members(KiRadiosityGetSolution());
  ASSERT_EQ(solution.size(), 6u);
  for (size_t i = 0; i < es.size(); ++i) {
    EXPECT_EQ(es[i]->source, prims[i]) << "in the order met";
    EXPECT_EQ(solution[i], es[i]->mesh);
    // The same mask stands on both sides, so the flag of a generated primitive must be set and the
    // type must be that of a mesh.
    EXPECT_EQ(KiPrimitiveGetFlags(es[i]->mesh) & (KI_PRIM_FLAG_RP_GENERATED | KI_PRIM_TYPE_MASK),
              KI_PRIM_FLAG_RP_GENERATED | KI_PRIM_TYPE_MESH);
    EXPECT_TRUE(es[i]->flags & rp::kEntityMeshed);
    EXPECT_NE(es[i]->first_element, nullptr);
    EXPECT_NE(es[i]->patches, nullptr);
    expect_mesh_invariants(es[i], 1.0, false);
  }
  // Two triangles a face would be the bare triangulation of the quads. More than twelve shows that
  // the refinement ran.
  EXPECT_GT(s.elements, 6u * 2);
  EXPECT_GE(s.elements, s.patches);
  EXPECT_EQ(s.bouncing_patches, s.patches);
  EXPECT_FLOAT_EQ(s.meshing_done, 100.0f);
  EXPECT_NEAR(s.total_element_area, 6.0, 1e-4);
  EXPECT_FLOAT_EQ(s.scene_size, 1.0f);
  const auto codes = progress.codes();
  ASSERT_FALSE(codes.empty());
  // In a code such as 0x60103 the digits are the module 6, the kind 01 and the event 03. The mask
  // picks out the kind, so a report of any other stage would show here.
  for (KtNat32 c : codes) EXPECT_EQ(c & 0xFF00u, 0x100u) << std::hex << c << " is of kind 1";
  EXPECT_EQ(codes.front(), 0x60103u) << "begin, top level";
  EXPECT_EQ(codes.back(), 0x60109u) << "end, top level";

  const KtNat32 elements = s.elements;
  const size_t reports = codes.size();
  // The entities are already marked as meshed, so a second run neither makes elements nor reports
  // anything, not even a beginning and an end.
  EXPECT_EQ(mesh(), 0u) << "run again";
  EXPECT_EQ(s.elements, elements) << "nothing happens";
  EXPECT_EQ(progress.codes().size(), reports);
}

TEST_F(SceneTest, MidPointModeKeepsInverseFaceCounts) {
  // The storage mode must be chosen before the scene is meshed, since the counts are kept as the
  // elements are made.
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(1)), 0u);
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  for (rp::Entity *e : entities()) expect_mesh_invariants(e, 1.0, true);
}

TEST_F(SceneTest, FinerQualityKeepsTheInvariants) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_QUALITY, nat(5)), 0u);
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  for (rp::Entity *e : entities()) expect_mesh_invariants(e, 1.0, false);
  // More than eight elements on each unit face on average, a higher bar than the plain run's two.
  // It shows that the quality control reached the refinement.
  EXPECT_GT(state().elements, 6u * 8);
}

TEST_F(SceneTest, OnlyAnEyeLightWarnsThatNothingShoots) {
  use(box());
  light("eye");
  kitest::DiagnosticCapture diags;
  const KtStatus st = mesh();
  // Compared with the mask itself, so both bits must be set and not just one of them.
  EXPECT_EQ(st & 0x20000010u, 0x20000010u) << std::hex << st;
  EXPECT_TRUE(diags.has(887));
  EXPECT_TRUE(diags.has(1317));
  EXPECT_EQ(entities().size(), 6u) << "the scene is built all the same";
}

TEST_F(SceneTest, PrimitivesThatReceiveNothingStayInTheSolutionAsThemselves) {
  // These criteria are given to the whole module, so no primitive of the box receives and no
  // entity is made.
  KtRadiosityRefinement *g = KiRadiosityRefinementCreate();
  ASSERT_EQ(rptest::set_criterion(g, KI_RP_CRIT_RECEIVE_RADIOSITY, boolean(0)), 0u);
  _data gp = ki::data_ptr(g);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_REFINEMENT, &gp), 0u);
  use(box());
  light("point");
  mesh();
  rp::State &s = state();
  EXPECT_TRUE(entities().empty());
  // With nothing to enclose, the box of the scene answers 2, a status of its own that is neither
  // success nor a failure bit.
  EXPECT_EQ(rp::ks_rp_scene_aabb(s), 2u) << "no entities";
  EXPECT_EQ(members(s.scene.solution), prims) << "each primitive by itself";
  EXPECT_EQ(members(s.scene.all_light), prims);
  // The module stops using the criteria before they are destroyed. The reset in TearDown would
  // otherwise run with the control still naming them.
  _data none = ki::data_ptr(nullptr);
  KiControlSet(KI_CONTROL_RADIOS_REFINEMENT, &none);
  KiRadiosityRefinementDestroy(g);
}

TEST_F(SceneTest, TheModuleBoxDecidesWhoTakesPart) {
  // Eight primitives take part: the six faces, a far quad, and a far quad with criteria of its
  // own.
  auto faces = box();
  faces.push_back(quad({5, 5, 5}, {1, 0, 0}, {0, 1, 0}));  // wholly outside
  faces.push_back(quad({6, 6, 6}, {1, 0, 0}, {0, 1, 0}));  // outside, but its criteria receive
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_EQ(rptest::set_criterion(r, KI_RP_CRIT_RECEIVE_RADIOSITY, boolean(1)), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(faces.back(), r), 0u);
  use(faces);
  light("point");
  _data bounds = ki::data_none();
  bounds.type = KI_TYPE_BOUNDS;
  // The order is minimum and maximum for each axis, x first. With x from -0.5 to 0.5 the face at x
  // = 0 is wholly inside, the face at x = 1 is outside, and the four others are cut at their
  // middle.
  const KtFloat b[6] = {-0.5f, 0.5f, -0.5f, 1.5f, -0.5f, 1.5f};  // x max cuts the box
  std::copy(b, b + 6, bounds.value.floats);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_BOUNDS, &bounds), 0u);
  ASSERT_EQ(mesh() & 0x40000000u, 0u);
  // The face at x = 1 and the first far quad lie beyond x max; the far quad with
  // criteria that receive takes part after all.
  const auto es = entities();
  // Five faces of the box and the last far quad. The face at index 5 and the quad at index 6 are
  // left out.
  ASSERT_EQ(es.size(), 6u);
  EXPECT_EQ(es.back()->source, prims.back()) << "receives after all";
  const auto solution = members(state().scene.solution);
  for (KtPrim *outside : {prims[5], prims[6]})
    EXPECT_EQ(std::count(solution.begin(), solution.end(), outside), 1) << "in the solution as itself";
  for (rp::Entity *e : es) {
    const bool inside = e->source == prims[4], far = e->source == prims[7];
    // The flag marks entities whose patches must later be tested against the box one by one. A
    // face wholly inside needs no test, and the far quad takes part by its own criteria, so
    // neither carries it.
    EXPECT_EQ((e->flags & rp::kEntityBoxTested) != 0, !inside && !far)
        << "faces crossing the box face are box-tested, " << (e->source == prims[4] ? "inside" : "crossing");
  }
  KiRadiosityRefinementDestroy(r);
}

TEST_F(SceneTest, AnEmptyListAndPrimitivesWithoutPolygonsBuildNothing) {
  EXPECT_EQ(mesh(), rptest::kBad) << "no primitive list";
  EXPECT_TRUE(entities().empty());
  // A primitive of mesh type with the usual contents but no polygon in it.
  KtPrim *empty = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), KI_PRIM_TYPE_MESH);
  ASSERT_NE(empty, nullptr);
  auto faces = box();
  faces.push_back(empty);
  use(faces);
  light("point");
  kitest::DiagnosticCapture diags;
  // Only the failure bit is looked at: leaving out the empty primitive raises a message, and the
  // rest of the scene is meshed.
  EXPECT_EQ(mesh() & 0x40000000u, 0u);
  EXPECT_TRUE(diags.has(1436));
  EXPECT_EQ(entities().size(), 6u);
  const auto solution = members(state().scene.solution);
  EXPECT_NE(std::find(solution.begin(), solution.end(), empty), solution.end());
}

TEST_F(SceneTest, DescendantsAndTheDefaultMaterial) {
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  // An address that cannot be real, so the checks below show that the call wrote its result.
  _pref *out = reinterpret_cast<_pref *>(1);
  EXPECT_EQ(KiPrimitiveGetRadiosityDescendants(prims[2], &out), 0u);
  ASSERT_NE(out, nullptr);
  // The descendant of a primitive is the mesh generated for it, not the primitive itself.
  EXPECT_EQ(members(out), std::vector<KtPrim *>{entities()[2]->mesh});
  // The caller owns the list it gets. As with the input list, 0 is passed, and the mesh in it
  // still belongs to the solution.
  KiPrimitiveReferenceDestroy(out, 0);
  // A primitive that took no part is no error: the call succeeds and writes an empty result over
  // the old pointer. A null primitive is refused.
  KtPrim *stranger = quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(KiPrimitiveGetRadiosityDescendants(stranger, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(KiPrimitiveGetRadiosityDescendants(nullptr, &out), rptest::kBad);
  KiPrimitiveDestroy(stranger);
  // The material's diffuse reflectance is on the mesh; the module's default material
  // is grey 0.7 under diffuse factor 0.7.
  rp::Entity *e = entities()[0];
  ASSERT_NE(e->material, nullptr);
  ASSERT_NE(state().scene.default_material, nullptr);
  EXPECT_NEAR(KiMaterialDiffuseReflectance(state().scene.default_material), 0.7f, 1e-6);
  _data d = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(e->mesh, rp::kPrimDiffuseFactor, &d), 0u);
  // The property is handed out as a pointer to the value, so it is read through that pointer.
  EXPECT_NEAR(*static_cast<KtFloat *>(d.value.ptr), KiMaterialDiffuseReflectance(e->material), 1e-6);
}

TEST_F(SceneTest, AMeshRebuiltBehindTheModuleResetsTheSolution) {
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  rp::Entity *e = entities()[0];
  // Someone else's polygon list.
  KtPolygon *other = rp::word<KtPolygon *>(e->first_element, rp::ks_ra_model().layout.p_next);
  _data v = ki::data_ptr(&other);
  ASSERT_EQ(KiPrimitiveSetProperty(e->mesh, KI_PRIM_PROPERTY_POLYS, &v), 0u);
  kitest::DiagnosticCapture diags;
  // The status is 2 and not a failure. The old solution is dropped, and meshing again is left to
  // the next call.
  EXPECT_EQ(mesh(), 2u);
  EXPECT_TRUE(diags.has(373));
  EXPECT_TRUE(entities().empty()) << "the solution was reset";
}

TEST_F(SceneTest, CleaningEveryEntityIsRefused) {
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  kitest::DiagnosticCapture diags;
  // The number passed is that of the entities to remove. Taking all of them would leave a solution
  // with nothing in it, so the call refuses before it touches any.
  EXPECT_EQ(rp::ks_rp_clean_bad_entities(state(), KtNat32(entities().size())), rptest::kBad);
  EXPECT_TRUE(diags.has(1319));
  EXPECT_EQ(entities().size(), 6u) << "nothing removed";
}

TEST_F(SceneTest, AnInterruptBetweenEntitiesResumesBehindTheResumeEntity) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_PROGRESS_STEP, nat(10)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_QUALITY, nat(5)), 0u);
  use(box());
  light("point");
  rp::State &s = state();
  // The check is a lambda without captures, so its counter has to be static. It is set to 0 by
  // hand because a static keeps its value when the test is repeated in one process.
  static int calls;
  calls = 0;
  // The check is made after each entity, so the second answer stops the run with some faces meshed
  // and others not.
  s.interrupt = [] { return ++calls == 2 ? KtStatus(1) : KtStatus(0); };
  const KtStatus first = KiExecute(KI_PROCESS_RADIOS_MESH);
  EXPECT_TRUE(first & KI_STATUS_INTERRUPTED) << std::hex << first;
  rp::Entity *resume = rp::ks_ra_model().resume;
  ASSERT_NE(resume, nullptr);
  // What each entity held when the run stopped. Entities up to the resume entity must still hold
  // exactly that after the second run.
  std::vector<KtNat32> counts;
  for (rp::Entity *e : entities()) counts.push_back(e->element_count);
  s.interrupt = nullptr;
  EXPECT_EQ(mesh(), 0u);
  size_t i = 0;
  bool behind = false;
  for (rp::Entity *e : entities()) {
    if (!behind) {
      EXPECT_EQ(e->element_count, counts[i]) << "entity " << i << " is not meshed again";
    }
    // Set after the comparison, so the resume entity itself still counts as finished. The entities
    // behind it are free to change.
    behind |= e == resume;
    EXPECT_TRUE(e->flags & rp::kEntityMeshed);
    expect_mesh_invariants(e, 1.0, false);
    ++i;
  }
  // A finished run must forget the resume entity, or a later meshing would skip the entities in
  // front of it.
  EXPECT_EQ(rp::ks_ra_model().resume, nullptr);
}

// An interruption the progress call-back answers ends the run like one the interrupt
// check answers: behind the entity just meshed, where the next call continues.
KtStatus interrupt_second_report(KtNat32 id, _data *) {
  // The counter outlives the test, so an id of 0, which no report of the module has, sets it back.
  // Of the reports with id 0x60105 only the second is answered with an interruption; each other
  // report gets 0.
  static int reports;
  if (id == 0) reports = 0;
  return id == 0x60105u && ++reports == 2 ? KI_STATUS_INTERRUPTED : 0;
}

TEST_F(SceneTest, AnInterruptAnsweredByTheProgressReportResumesBehindTheEntity) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_PROGRESS_STEP, nat(10)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_QUALITY, nat(5)), 0u);
  use(box());
  light("point");
  ProgressCapture progress;
  // Called directly to start the count again, before it is put in as the call-back.
  interrupt_second_report(0, nullptr);
  // The capture above is made only to switch the reports on; its own call-back is replaced here.
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(interrupt_second_report));
  const KtStatus first = KiExecute(KI_PROCESS_RADIOS_MESH);
  KsCallBackSet(KI_CB_PROGRESS, nullptr);
  EXPECT_TRUE(first & KI_STATUS_INTERRUPTED) << std::hex << first;
  const std::vector<rp::Entity *> all = entities();
  // At least one entity must lie behind the resume entity, or the second run would have nothing
  // left to mesh.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(rp::ks_ra_model().resume, all[1]) << "the entity meshed when the report answered";
  std::vector<KtNat32> counts;
  for (rp::Entity *e : all) counts.push_back(e->element_count);
  EXPECT_EQ(mesh(), 0u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(all[i]->element_count, counts[i]) << "entity " << i << " is not meshed again";
  for (rp::Entity *e : all) {
    EXPECT_TRUE(e->flags & rp::kEntityMeshed);
    expect_mesh_invariants(e, 1.0, false);
  }
  EXPECT_EQ(rp::ks_ra_model().resume, nullptr);
}

TEST_F(SceneTest, AnInterruptAfterTheLastEntityFinishesAtTheNextCall) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_PROGRESS_STEP, nat(10)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_QUALITY, nat(5)), 0u);
  use(box());
  light("point");
  rp::State &s = state();
  static int calls;
  calls = 0;
  // The sixth check comes after the sixth and last entity, so the run is stopped when the meshing
  // itself is complete but not yet closed.
  s.interrupt = [] { return ++calls == 6 ? KtStatus(1) : KtStatus(0); };
  EXPECT_TRUE(mesh() & KI_STATUS_INTERRUPTED);
  ASSERT_EQ(calls, 6) << "one check after each entity";
  EXPECT_EQ(rp::ks_ra_model().resume, entities().back());
  s.interrupt = nullptr;
  const KtNat32 elements = s.elements;
  // The resume entity is the last one, so no entity is left behind it. The call only closes the
  // run: the pass goes to 6, the value of a finished mesh, and the progress to 100.
  EXPECT_EQ(mesh(), 0u);
  EXPECT_EQ(s.elements, elements) << "not meshed again";
  EXPECT_EQ(rp::ks_ra_model().meshing_pass, 6u);
  EXPECT_FLOAT_EQ(s.meshing_done, 100.0f);
}

TEST_F(SceneTest, AFailedTriangulationIsReportedAndRemovedAtTheEnd) {
  auto faces = box();
  // A quad whose corners were moved onto one line afterwards: no element can be made.
  KtPrim *flat = quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  ASSERT_NE(flat, nullptr);
  {
    // The offsets are asked of this primitive's own contents. The layout in the module's model is
    // that of the last mesh it looked at and need not fit.
    const KtInt32 verts = KiContentsFindOffset(flat->contents, KI_PRIM_PROPERTY_VERTS);
    const KtInt32 world = KiContentsFindOffset(flat->contents, KI_VERT_PROPERTY_WORLD);
    const KtInt32 next = KiContentsFindOffset(flat->contents, KI_VERT_PROPERTY_NEXT);
    KtVert *first = rp::word<KtVert *>(flat->properties, verts);
    float x = 0;
    for (KtVert *v = first; v;) {
      // The corners become (0, 0, 0), (1, 0, 0), (2, 0, 0) and (3, 0, 0), so any three of them
      // span no area.
      const P3 p{x, 0, 0};
      std::memcpy(rp::field<KtFloat>(v, world), p.data(), sizeof p);
      x += 1;
      v = rp::word<KtVert *>(v, next);
      if (v == first) break;
    }
  }
  // Put between the good faces, so that the run has to go on behind it and the removal has to
  // close a gap in the middle of the entities.
  faces.insert(faces.begin() + 2, flat);
  use(faces);
  light("point");
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(mesh() & 0x40000000u, 0u);
  EXPECT_TRUE(diags.has(1318));
  const auto es = entities();
  ASSERT_EQ(es.size(), 6u) << "the others are meshed";
  for (rp::Entity *e : es) {
    EXPECT_NE(e->source, prims[2]);
    expect_mesh_invariants(e, 1.0, false);
  }
  const auto solution = members(state().scene.solution);
  EXPECT_NE(std::find(solution.begin(), solution.end(), prims[2]), solution.end()) << "in the solution as itself";
  // The count kept in the model must follow the removal, not only the list.
  EXPECT_EQ(rp::ks_ra_model().entity_count, 6u);
}

// Each allocation of the meshing failing in turn, the memory module's and the standard
// library's: the meshing fails (a triangulation short of memory with the want of
// memory) or meshes every entity as without the failure. A triangulation that ran out
// of memory, in the triangulator or in one of the module's hooks, was passed over as
// one that cannot be made, and the solution went on without that face.
TEST_F(SceneTest, AMeshingShortOfMemoryAnswersItOrMeshesEveryEntity) {
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  // The element count of an undisturbed run. Any later run that claims success must reach the same
  // number.
  const KtNat32 elements = state().elements;
  // Gives two kinds of allocation one shape: make the nth request fail, tell whether the run got
  // that far, and switch the failing off.
  struct Shortage {
    const char *what;
    std::function<void(std::uint64_t)> arm;
    std::function<bool(std::uint64_t)> reached;
    std::function<void()> disarm;
  } shortages[] = {
      {"memory module", [](std::uint64_t n) { ki::fault::arm(ki::fault::Site::allocate, n); },
       [](std::uint64_t) { return ki::fault::injected(ki::fault::Site::allocate) > 0; },
       [] { ki::fault::disarm(ki::fault::Site::allocate); }},
      {"operator new", [](std::uint64_t n) { kitest::fail_new_at(n); },
       [](std::uint64_t n) { return kitest::new_calls() >= n; }, [] { kitest::fail_new_at(0); }},
  };
  for (const Shortage &f : shortages) {
    std::uint64_t short_of_memory = 0;
    // The failing request moves one further each round. The loop ends with the first run that
    // never gets to its nth request, so by then each request has failed once.
    for (std::uint64_t n = 1;; ++n) {
      // Done before the fault is armed, so that the requests counted belong to the meshing and not
      // to the clearing away of the last run.
      ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
      f.arm(n);
      const KtStatus st = mesh();
      const bool reached = f.reached(n);
      // Switched off before anything is checked, because the checks and the test framework
      // allocate memory too. Whether the fault was reached has to be read before this.
      f.disarm();
      if (!reached) break;
      // The condition may be made of several bits, so the status must contain them all.
      if ((st & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) ++short_of_memory;
      // A failure is a fair answer and leaves nothing to compare. A run that reports success,
      // though, must have meshed all six faces in full.
      if (KI_FAILED(st)) continue;
      const auto es = entities();
      EXPECT_EQ(es.size(), 6u) << f.what << " " << n;
      for (rp::Entity *e : es) EXPECT_TRUE(e->flags & rp::kEntityMeshed) << f.what << " " << n;
      EXPECT_EQ(state().elements, elements) << f.what << " " << n;
    }
    // If no run had reported the shortage, the loop would have shown nothing about it.
    EXPECT_GT(short_of_memory, 0u) << f.what;
  }
}

// Both cases turn off part of the refinement in the global criteria. What is left is the
// triangulation of the quads: six faces with two patches each.
TEST_F(SceneTest, WithoutMeshBitsAndWithoutBounceOnlyTheDefaultRefinementRuns) {
  struct Case {
    const char *what;
    KtNat32 criterion;
    _data value;
  } cases[] = {{"no mesh bits", KI_RP_CRIT_MESH_BITS, rptest::bits(0)},
               {"no bounce", KI_RP_CRIT_BOUNCE_RADIOSITY, boolean(0)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtRadiosityRefinement *g = KiRadiosityRefinementCreate();
    ASSERT_EQ(rptest::set_criterion(g, c.criterion, c.value), 0u);
    _data gp = ki::data_ptr(g);
    ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_REFINEMENT, &gp), 0u);
    use(box());
    light("point");
    ASSERT_EQ(mesh(), 0u);
    rp::State &s = state();
    // The patch count is the same in both cases. Without mesh bits there is also just one element
    // to a patch; without bounce the patches exist but none of them is counted as bouncing.
    EXPECT_EQ(s.patches, 12u) << "two triangles a face";
    if (c.criterion == KI_RP_CRIT_MESH_BITS) {
      EXPECT_EQ(s.elements, 12u) << "no element refinement";
      EXPECT_EQ(s.bouncing_patches, 12u);
    } else {
      EXPECT_EQ(s.bouncing_patches, 0u);
      for (rp::Entity *e : entities()) EXPECT_TRUE(e->flags & rp::kEntityNoBounce);
    }
    for (rp::Entity *e : entities()) expect_mesh_invariants(e, 1.0, false);
    // The control lets go of the criteria before they are destroyed, so the next case starts
    // without them.
    _data none = ki::data_ptr(nullptr);
    KiControlSet(KI_CONTROL_RADIOS_REFINEMENT, &none);
    KiRadiosityRefinementDestroy(g);
    // The fixture holds one scene, so it is cleared away by hand before the next case. The members
    // are emptied afterwards, or the framework's own TearDown would destroy the same objects
    // again.
    TearDown();
    lights = nullptr;
    shaders.clear();
    input = nullptr;
    prims.clear();
  }
}

// Patches form a list that ends in a null pointer, unlike the elements, vertices and edges, which
// are rings.
KtNat32 patch_count(const rp::Entity *e) {
  KtNat32 n = 0;
  for (const rp::Patch *p = e->patches; p; p = p->next) ++n;
  return n;
}

// The vertex flags of the entity's mesh: how many are visible, and how many there are.
std::pair<KtNat32, KtNat32> visible_vertices(rp::Entity *e) {
  // Gives the visible vertices first and then the total. The offsets are loaded for this mesh on
  // each call, as an earlier one may have been for another entity.
  const rp::Layout &l = rp::ks_ra_model().layout;
  rp::ks_ra_prim_get_offset(e->mesh);
  KtNat32 seen = 0, all = 0;
  KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    ++all;
    // Bit 0 of the flags means visible; the other bits are left out of the count.
    seen += rp::word<KtNat32>(v, l.v_flags) & 1u;
    v = rp::word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
  return {seen, all};
}

// From inside the box, just below its lid, looking down at the floor through a narrow
// view: only the middle of the floor is seen; none of the floor's corners is in view.
// Elements smaller than the patches.
void look_at_the_floor() {
  // A failed ASSERT here leaves this helper only, and the calling test goes on. The finer element
  // limit makes sure that an element stage has work to do, so a missing stage can be told from one
  // that found nothing to split.
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MAX_ELT_AREA, flt(0.5f)), 0u);
  const KtPoint from{0.5f, 0.5f, 0.9f}, to{0.5f, 0.5f, 0.0f};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 64, 64, 1), 0u);
  // The floor is 0.9 away from the eye, well between the two clipping distances.
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.01, 2.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
}

TEST_F(SceneTest, ViewDependenceSpendsElementsOnlyWhereTheyAreSeen) {
  look_at_the_floor();
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_VIEW_DEPENDENT, boolean(1)), 0u);
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  const auto es = entities();
  ASSERT_EQ(es.size(), 6u);
  // The record keeps the view the meshes were made under, here with the eye at height 0.9.
  ASSERT_NE(rp::ks_ra_model().view, nullptr) << "the run made a view record";
  EXPECT_FLOAT_EQ(rp::ks_ra_model().view->eye[2], 0.9f);
  // Visibility is decided by rays, so a count of zero would mean that no vertex was judged.
  EXPECT_GT(rp::ks_ra_model().visibility_rays, 0u);
  for (size_t i = 0; i < es.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "face " << i);
    rp::Entity *e = es[i];
    EXPECT_TRUE(e->flags & rp::kEntityMeshed);
    expect_mesh_invariants(e, 1.0, false);
    const auto [seen, all] = visible_vertices(e);
    // The first face of the box is the floor, the only one in the picture.
    if (i == 0) {
      // The floor's corners are out of view; its patch splits made the visible vertices,
      // and its element stage ran all the same.
      EXPECT_TRUE(e->flags & rp::kEntityVisible);
      EXPECT_GT(seen, 0u);
      EXPECT_LT(seen, all) << "the corners stay hidden";
      EXPECT_GT(e->element_count, patch_count(e)) << "elements below the patches";
    } else {
      EXPECT_FALSE(e->flags & rp::kEntityVisible);
      EXPECT_EQ(seen, 0u);
      // Patches are still made for a face out of view, because it takes part in the exchange of
      // light. Only the element stage is left out, so each patch stays a single element.
      EXPECT_EQ(e->element_count, patch_count(e)) << "no element stage for what is not seen";
    }
  }
}

// The count of visibility rays starts again at every reset; a reset that keeps the
// meshes keeps the view record they were made under, one that discards them frees it.
TEST_F(SceneTest, EveryResetStartsTheRayCountAgain) {
  look_at_the_floor();
  use(box());
  light("point");
  // The first of the three keeps the meshes, the others do not. Each round begins with the full
  // reset and sets the controls again, so it does not depend on what the reset before it kept.
  for (KtNat32 reset : {KI_PROCESS_RADIOS_RESET_SOLUTION, KI_PROCESS_RADIOS_RESET_KEEP_RESULT, KI_PROCESS_RADIOS_RESET}) {
    SCOPED_TRACE(testing::Message() << std::hex << reset);
    ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MAX_ELT_AREA, flt(0.5f)), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RAD_VIEW_DEPENDENT, boolean(1)), 0u);
    // Shadows are on by default, so switching them off makes it visible whether a reset keeps the
    // controls or puts them back.
    ASSERT_EQ(rptest::set(KI_CONTROL_RAD_SHADOWS, boolean(0)), 0u);
    ASSERT_EQ(mesh(), 0u);
    ASSERT_GT(rp::ks_ra_model().visibility_rays, 0u);
    ASSERT_EQ(KiExecute(reset), 0u);
    EXPECT_EQ(rp::ks_ra_model().visibility_rays, 0u);
    // What is kept goes together: the view record and the two controls survive a reset of the
    // solution alone, and all three are gone or back at their defaults after either of the others.
    const bool kept = reset == KI_PROCESS_RADIOS_RESET_SOLUTION;
    EXPECT_EQ(rp::ks_ra_model().view != nullptr, kept);
    EXPECT_EQ(rptest::get(KI_CONTROL_RAD_VIEW_DEPENDENT).value.boolean, kept ? 1u : 0u);
    EXPECT_EQ(rptest::get(KI_CONTROL_RAD_SHADOWS).value.boolean, kept ? 0u : 1u);
  }
}

// A vertex the refinement makes later is judged as the meshing's were: hidden where
// the view does not see it.
TEST_F(SceneTest, AVertexMadeLaterIsHiddenWhereTheViewDoesNotSeeIt) {
  look_at_the_floor();
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_VIEW_DEPENDENT, boolean(1)), 0u);
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  rp::Entity *floor = entities()[0];
  const rp::Layout &l = rp::ks_ra_model().layout;
  // Makes a vertex on the floor as a later split would and gives its flags. Should none be made,
  // the answer is 7, which agrees with none of the expected values.
  auto flags_of_new = [&](P3 at) {
    KtVert *v = rp::ks_ra_create_vert(state(), floor, at.data(), nullptr);
    EXPECT_NE(v, nullptr);
    // Loaded again before the flags are read, in case making the vertex left the layout at another
    // mesh.
    rp::ks_ra_prim_get_offset(floor->mesh);
    return v ? rp::word<KtNat32>(v, l.v_flags) : 7u;
  };
  EXPECT_EQ(flags_of_new({0.5f, 0.5f, 0}), 1u) << "in the middle of the view";
  EXPECT_EQ(flags_of_new({0.02f, 0.02f, 0}), 0u) << "in a corner out of view";
  // The same corner point as before, now visible. With the control off, no vertex is judged by the
  // view, although a view is still set.
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_VIEW_DEPENDENT, boolean(0)), 0u);
  EXPECT_EQ(flags_of_new({0.02f, 0.02f, 0}), 1u) << "without view dependence";
  // The vertices were judged outside a meshing run, so the test ends the ray tracing itself.
  KiRayTraceTerminate();
}

TEST_F(SceneTest, WithoutViewDependenceEveryVertexIsVisible) {
  look_at_the_floor();
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  // The view is set up but the control is off, so the run neither keeps a view record nor traces a
  // ray.
  EXPECT_EQ(rp::ks_ra_model().view, nullptr);
  EXPECT_EQ(rp::ks_ra_model().visibility_rays, 0u);
  for (rp::Entity *e : entities()) {
    EXPECT_TRUE(e->flags & rp::kEntityVisible);
    const auto [seen, all] = visible_vertices(e);
    EXPECT_EQ(seen, all);
    EXPECT_GT(e->element_count, patch_count(e));
  }
}

// The visibility pass sets and clears bit 0 of each vertex's flags and keeps the
// others, with and without the test (the view looks at the floor's middle only).
TEST_F(SceneTest, TheVisibilityPassKeepsTheOtherVertexFlags) {
  look_at_the_floor();
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_VIEW_DEPENDENT, boolean(1)), 0u);
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  rp::Entity *floor = entities()[0];
  const rp::Layout &l = rp::ks_ra_model().layout;
  // The pass without the test comes first and makes every vertex visible. The pass with it must
  // then clear the bit again where the view does not reach, so both setting and clearing are seen.
  for (const bool test : {false, true}) {
    SCOPED_TRACE(test);
    rp::ks_ra_prim_get_offset(floor->mesh);
    KtVert *first = rp::word<KtVert *>(floor->mesh->properties, l.verts);
    for (KtVert *v = first; v;) {
      // Bit 0x100 is put on each vertex as a marker, to show whether the pass writes the whole
      // word or its own bit only.
      rp::set_word<KtNat32>(v, l.v_flags, rp::word<KtNat32>(v, l.v_flags) | 0x100u);
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    // The answer is 1 both times, as the middle of the floor is seen even when its corners are
    // not.
    EXPECT_EQ(rp::ks_rp_entity_visibility(floor, test), 1u);
    const auto [seen, all] = visible_vertices(floor);
    if (test) EXPECT_LT(seen, all);
    else EXPECT_EQ(seen, all);
    for (KtVert *v = first; v;) {
      // Without bit 0 exactly the marker must be left: nothing was lost and nothing added.
      EXPECT_EQ(rp::word<KtNat32>(v, l.v_flags) & ~1u, 0x100u);
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
  }
  KiRayTraceTerminate();
}

TEST(ViewPlaneTest, ThroughThreePoints) {
  struct Case {
    P3 a, b, c;
    bool proper;
    // The unit normal and the offset d of n.x + d = 0. The second case has sides (0, 3, 0) and (3,
    // 0, 0) from its first point, whose cross product is (0, 0, -9). That gives the normal (0, 0,
    // -1), and at z = 2 the offset must be 2.
    std::array<float, 4> plane;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true, {0, 0, 1, 0}},
      {{0, 0, 2}, {0, 3, 2}, {3, 0, 2}, true, {0, 0, -1, 2}},
      {{1, 1, 1}, {2, 2, 2}, {4, 4, 4}, false, {}},
      {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, false, {}},
  };
  for (const Case &c : cases) {
    // Filled with 9, which is in none of the expected planes, so a value that was not written is
    // noticed.
    KtFloat out[4] = {9, 9, 9, 9};
    const KtStatus st = rp::plane_from_3points(c.a.data(), c.b.data(), c.c.data(), out);
    if (!c.proper) {
      // Three points on one line, or two that coincide, have no plane, and the call fails instead
      // of dividing by a zero length.
      EXPECT_EQ(st, 0x40000002u);
      continue;
    }
    ASSERT_EQ(st, 0u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], c.plane[k], 1e-6) << k;
  }
}

TEST_F(SceneTest, TransformedMeshesAreExpandedAndTwoSidedOnesDuplicated) {
  auto faces = box();
  KtTransform move = KiTransformCreate();
  // The face at index 0 is the one at z = 0, so after the move its vertices must be at z = 0.5.
  const KtDoubleVector offset{0, 0, 0.5};
  ASSERT_EQ(KiTransformTranslate(move, &offset), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(faces[0], move), 0u);
  ASSERT_TRUE(KiPrimitiveGetFlags(faces[0]) & KI_PRIM_FLAG_TRANSFORMED);
  ASSERT_EQ(KiPrimitiveSetSidedness(faces[1], 1), 0u);
  KtRadiosityRefinement *g = KiRadiosityRefinementCreate();
  // The criterion is given to the whole scene, but only the face at index 1 is two-sided as a
  // primitive. Both are needed for a second side, which is why the next face is still meshed once.
  ASSERT_EQ(rptest::set_criterion(g, KI_RP_CRIT_DOUBLE_SIDED, boolean(1)), 0u);
  _data gp = ki::data_ptr(g);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_REFINEMENT, &gp), 0u);
  use(faces);
  light("point");
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  const auto es = entities();
  ASSERT_EQ(es.size(), 6u);
  // The transformed face is expanded: its mesh is where the transform put it, and the
  // expansion stays with the scene; the others are copied from themselves.
  const auto expansions = members(s.scene.expansions);
  ASSERT_EQ(expansions.size(), 1u);
  const auto occluders = members(s.scene.all_light);
  // The occluder must be where the mesh is. With the untransformed primitive in its place, rays
  // would meet the face at its old position.
  EXPECT_EQ(occluders[0], expansions[0]);
  EXPECT_EQ(occluders[2], prims[2]) << "untransformed: the primitive itself";
  rp::ks_ra_prim_get_offset(es[0]->mesh);
  KtVert *v = rp::word<KtVert *>(es[0]->mesh->properties, rp::ks_ra_model().layout.verts);
  EXPECT_FLOAT_EQ(rp::vert_point(v)[2], 0.5f) << "moved by the transform";
  // Two-sided and double sided: both sides are meshed.
  expect_mesh_invariants(es[1], 2.0, false);
  expect_mesh_invariants(es[2], 1.0, false);
  // Reset by hand so that the list of expansions can be checked while the fixture is still alive.
  EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
  EXPECT_EQ(s.scene.expansions, nullptr) << "destroyed with the scene";
  _data none = ki::data_ptr(nullptr);
  KiControlSet(KI_CONTROL_RADIOS_REFINEMENT, &none);
  KiRadiosityRefinementDestroy(g);
  KiTransformDestroy(move);
}

/* ---- effective criteria ---------------------------------------------------------------------------------------- */

class CriteriaTest : public SceneTest {
 protected:
  // No scene is built for these tests. The size is given as 100, so one percent of the scene is an
  // area of 1, and it is marked as valid so that it is taken as it stands. The default criteria
  // then get the sizes derived from it.
  void SetUp() override {
    state().scene_size = 100.0f;
    state().scene_size_valid = true;
    ASSERT_EQ(rp::ks_rp_ref_validate_global(state(), state().default_criteria), 0u);
  }
};

TEST_F(CriteriaTest, WithoutGlobalOrPrimitiveCriteriaTheDefaultsAreTakenByteForByte) {
  rp::State &s = state();
  ASSERT_EQ(rp::ks_rp_ref_merge(s, nullptr, nullptr, true), 0u);
  KtRadiosityRefinement expected = *s.default_criteria;
  // The reference count belongs to the object and not to the criteria, so it is made equal before
  // the bytes are compared.
  expected.ref_count = s.effective->ref_count;
  EXPECT_EQ(std::memcmp(&expected, s.effective, sizeof expected), 0);
  // Criteria with nothing set count as none.
  KtRadiosityRefinement *empty = KiRadiosityRefinementCreate();
  // Normally counted while a scene is built. Without a scene the test sets it, so that the merge
  // looks at the primitive's criteria, and sets it back afterwards.
  s.primitives_with_criteria = 1;
  ASSERT_EQ(rp::ks_rp_ref_merge(s, nullptr, empty, true), 0u);
  EXPECT_EQ(std::memcmp(&expected, s.effective, sizeof expected), 0);
  s.primitives_with_criteria = 0;
  KiRadiosityRefinementDestroy(empty);
}

TEST_F(CriteriaTest, MaximumElementsOfAPrimitiveAgainstTheSceneBudget) {
  rp::State &s = state();
  ASSERT_EQ(rptest::set_criterion(s.default_criteria, KI_RP_CRIT_MAX_ELEMENTS, nat(10000)), 0u);
  KtRadiosityRefinement *p = KiRadiosityRefinementCreate();
  ASSERT_EQ(rptest::set_criterion(p, KI_RP_CRIT_MAX_ELEMENTS, nat(500)), 0u);
  rp::Entity e{};
  s.primitives_with_criteria = 1;
  struct Case {
    KtNat32 made, max_elts;
    bool global;
  } cases[] = {{9800, 10000, true}, {10000, 1, false}, {0, 500, false}};
  // The scene may have 10000 elements and the primitive asks for 500. With 9800 made, only 200 are
  // left, so the scene's limit applies and the global bit is set. With 10000 made, nothing is
  // left, and the primitive gets the smallest limit, 1. With none made, its own 500 stands.
  for (const Case &c : cases) {
    s.elements = c.made;
    ASSERT_EQ(rp::ks_rp_ref_merge(s, &e, p, true), 0u);
    EXPECT_EQ(s.effective->max_elts, c.max_elts) << c.made << " made";
    EXPECT_EQ((s.effective->bits & rp::kBitGlobal) != 0, c.global) << c.made << " made";
  }
  s.elements = 0;
  s.primitives_with_criteria = 0;
  KiRadiosityRefinementDestroy(p);
}

TEST_F(CriteriaTest, AreaConflictsBetweenLevels) {
  rp::State &s = state();
  s.primitives_with_criteria = 1;
  // An absolute global minimum area over a primitive's that does not say.
  KtRadiosityRefinement *g = KiRadiosityRefinementCreate(), *p = KiRadiosityRefinementCreate();
  // The global minimum is an absolute area of 0.5, while the primitive's minimum of 2 does not say
  // how it is meant. The global value wins, and a message tells of the conflict.
  ASSERT_EQ(rptest::set_criterion(g, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  ASSERT_EQ(rptest::set_criterion(g, KI_RP_CRIT_MIN_AREA, flt(0.5f)), 0u);
  ASSERT_EQ(rptest::set_criterion(p, KI_RP_CRIT_MIN_AREA, flt(2.0f)), 0u);
  s.global_criteria = g;
  {
    kitest::DiagnosticCapture diags;
    ASSERT_EQ(rp::ks_rp_ref_merge(s, nullptr, p, true), 0u);
    EXPECT_FLOAT_EQ(s.effective->min_area, 0.5f);
    EXPECT_FLOAT_EQ(s.effective->min_area_eps, 0.5f) << "absolute: the area itself";
    EXPECT_TRUE(diags.has(1428));
  }
  // Taken out of the state before the next part, which is about a primitive's criteria alone.
  s.global_criteria = nullptr;
  // Absolute size on without a maximum area.
  KtRadiosityRefinement *a = KiRadiosityRefinementCreate();
  // An absolute size says how to read an area, and here no maximum area is given. The criterion
  // that is missing is named in the message, and the default's length is used.
  ASSERT_EQ(rptest::set_criterion(a, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  {
    kitest::DiagnosticCapture diags;
    ASSERT_EQ(rp::ks_rp_ref_merge(s, nullptr, a, true), 0u);
    ASSERT_TRUE(diags.has(1425));
    // The criterion's name is the last string of the message. There may be several messages with
    // this number, so one that names it is enough.
    bool named = false;
    for (const auto &d : diags.numbered(1425)) named |= !d.strings.empty() && d.strings.back() == "KI_RP_CRIT_MAX_AREA";
    EXPECT_TRUE(named);
    EXPECT_FLOAT_EQ(s.effective->max_edge_len, s.default_criteria->max_edge_len) << "the default's stays";
  }
  s.primitives_with_criteria = 0;
  for (KtRadiosityRefinement *r : {g, p, a}) KiRadiosityRefinementDestroy(r);
}

TEST_F(CriteriaTest, MinimumAboveMaximumAreaExchangesTheSizes) {
  KtRadiosityRefinement r = *state().default_criteria;
  // The three sizes are marked as set.
  r.setbits |= rp::kSetMinArea | rp::kSetMaxArea | rp::kSetMaxEltArea;
  // As triangle areas: minimum 4, element 2, maximum 1.
  r.min_area_eps = 4.0f;
  // The minimum is kept as an area, the two maxima as the side length that belongs to an area.
  // Hence the conversion before the call and again in the checks.
  r.max_elt_edge_len = float(rptest::edge_of(2.0));
  r.max_edge_len = float(rptest::edge_of(1.0));
  rp::rp_order_areas(&r);
  // Minimum and maximum change places, 4 against 1, each in its own form. The element size of 2
  // lies between them and stays.
  EXPECT_NEAR(r.min_area_eps, 1.0f, 1e-5);
  EXPECT_NEAR(r.max_edge_len, rptest::edge_of(4.0), 1e-5);
  EXPECT_NEAR(r.max_elt_edge_len, rptest::edge_of(2.0), 1e-5);
}

TEST_F(SceneTest, ASecondSceneOfAnotherSizeGetsItsOwnSizes) {
  use(box());
  light("point");
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  // The default criteria hold lengths derived from the size of the first scene. If they were not
  // worked out again, the second scene would be meshed with the first one's lengths.
  const float first = s.default_criteria->max_edge_len;
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
  // The same box, four times as large a face.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  // Two quads with sides of 2, so a face has an area of 4 instead of 1. A length that follows the
  // square root of the area must double.
  prims = {quad({0, 0, 0}, {0, 2, 0}, {2, 0, 0}), quad({0, 0, 2}, {2, 0, 0}, {0, 2, 0})};
  input = ring_of(prims);
  KiPrimitiveListSet(input);
  ASSERT_EQ(mesh(), 0u);
  EXPECT_FLOAT_EQ(s.scene_size, 4.0f);
  EXPECT_NEAR(s.default_criteria->max_edge_len, first * 2.0f, 1e-5) << "derived from the new scene size";
}

/* ---- elements, edges and patches ---------------------------------------------------------------------------------- */

class ElementTest : public SceneTest {
 protected:
  // Both are taken from a scene meshed in the usual way, so a test starts with refined elements,
  // edges and patches and not with the bare triangles it passed in.
  rp::Entity *entity = nullptr;
  KtPrim *m = nullptr;
  // One entity on a mesh of the given triangles, each made an element.
  void make(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &tris) {
    KtPrim *source = mesh_of(points, tris);
    prims.push_back(source);
    use({source});
    light("point");
    ASSERT_EQ(mesh(), 0u);
    entity = entities()[0];
    m = entity->mesh;
  }
};

TEST_F(ElementTest, OppositeTrianglesShareAnEdgeAndAThirdGetsItsOwn) {
  rp::State &s = state();
  const std::vector<P3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  make(pts, {{0, 1, 2}});
  // A second entity on the same mesh with no edges yet. The edges made below are found in its own
  // list and do not mix with those of the meshed entity.
  rp::Entity e{};
  e.mesh = m;
  rp::ks_ra_prim_get_offset(m);
  KtVert *v[4] = {};
  for (size_t i = 0; i < 4; ++i) v[i] = KiVertexCreate(m);
  for (size_t i = 0; i < 4; ++i)
    std::memcpy(rp::field<KtFloat>(v[i], rp::ks_ra_model().layout.v_point), pts[i].data(), sizeof(P3));
  // The corners are 1, 3, 2 here, then 0, 1, 2 and 1, 2, 0. The first two run along the side
  // between 1 and 2 in opposite directions, as neighbours do. The third runs along it in the same
  // direction as the second.
  KtPolygon *t1 = rp::ks_rp_create_poly(s, &e, nullptr, v[1], v[3], v[2], nullptr, nullptr, nullptr);
  KtPolygon *t2 = rp::ks_rp_create_poly(s, &e, nullptr, v[0], v[1], v[2], nullptr, nullptr, nullptr);
  KtPolygon *t3 = rp::ks_rp_create_poly(s, &e, nullptr, v[1], v[2], v[0], nullptr, nullptr, nullptr);
  ASSERT_TRUE(t1 && t2 && t3);
  ASSERT_EQ(rp::rp_poly_init_edges(&e, t1), 0u);
  ASSERT_EQ(rp::rp_poly_init_edges(&e, t2), 0u);
  // The last side of the first triangle, from corner 2 back to corner 1. That triangle made the
  // record, so the record runs its way and has it on the left.
  rp::Edge *shared = rp::poly_edges(t1)[2];  // 2 -> 1
  EXPECT_EQ(rp::poly_edges(t2)[1], shared) << "listed the other way: the same record";
  EXPECT_EQ(shared->left, t1);
  EXPECT_EQ(shared->right, t2);
  ASSERT_EQ(rp::rp_poly_init_edges(&e, t3), 0u);
  // A record has room for two elements. With both places taken, the third triangle gets a new
  // record for the same two vertices instead of pushing one out.
  EXPECT_NE(rp::poly_edges(t3)[0], shared) << "the side is taken on both hands";
  EXPECT_EQ(rp::poly_edges(t3)[0]->left, t3);
  // This entity is a local the scene does not know, so its edges are released here.
  rp::ks_rp_destroy_edge(&e);
}

TEST_F(ElementTest, EqualSidesAreDecidedByTheirEndpointSums) {
  make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  rp::ks_ra_prim_get_offset(m);
  const rp::Layout &l = rp::ks_ra_model().layout;
  KtVert *v[3];
  for (KtVert *&x : v) x = KiVertexCreate(m);
  const float h = std::sqrt(3.0f) / 2;
  // A triangle with three equal sides, up to the rounding of the height to float.
  const P3 pts[3] = {{0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}};
  for (int i = 0; i < 3; ++i) std::memcpy(rp::field<KtFloat>(v[i], l.v_point), pts[i].data(), sizeof(P3));
  // Records made by hand, in no entity's list. The functions asked here need only the end
  // vertices.
  rp::Edge e01{nullptr, nullptr, v[0], v[1], nullptr, 0}, e12{nullptr, nullptr, v[1], v[2], nullptr, 1},
      e20{nullptr, nullptr, v[2], v[0], nullptr, 2};
  // Sums: (1, 0), (1.5, h), (0.5, h): x decides, whatever the tiny differences in length.
  rp::Edge *slots[3] = {&e01, &e12, &e20};
  const double l01 = rp::rp_edge_eval_length(&e01), l12 = rp::rp_edge_eval_length(&e12);
  // Rounding may make the two lengths differ in their last bits, and then the length alone
  // decides. The sums are asked for directly below, so the rule is tested in either case.
  if (l01 == l12) {
    EXPECT_EQ(rp::ks_rp_longest_edge(slots, nullptr), &e12);
  }
  EXPECT_TRUE(rp::edge_vsum_metric(&e12, &e01));
  EXPECT_FALSE(rp::edge_vsum_metric(&e20, &e12));
  EXPECT_TRUE(rp::edge_vsum_metric(&e01, &e01)) << "a tie goes to the first";
  // Equal x sums: y decides.
  rp::Edge a{nullptr, nullptr, v[0], v[1], nullptr, 0}, b{nullptr, nullptr, v[1], v[0], nullptr, 1};
  EXPECT_TRUE(rp::edge_vsum_metric(&a, &b));
}

TEST_F(ElementTest, TheInverseFaceCountArithmetic) {
  // The stored value is one over the number of faces, and 0 stands for a vertex without any.
  // Adding a face turns 1/n into 1/(n + 1): 0.2 is five faces, and six give 0.16666667.
  EXPECT_EQ(rp::ifc_add(0.0f), 1.0f);
  EXPECT_EQ(rp::ifc_add(1.0f), 0.5f);
  EXPECT_EQ(rp::ifc_add(0.5f), 0.33333334f);
  EXPECT_EQ(rp::ifc_add(0.2f), 0.16666667f);
  // The other way round, 1/3 becomes 1/2. With a single face the value stays at 1, as one over
  // zero faces has no value.
  EXPECT_EQ(rp::ifc_remove(0.33333334f), 0.5f);
  EXPECT_EQ(rp::ifc_remove(1.0f), 1.0f) << "removing from one leaves one";
}

TEST_F(ElementTest, PatchesBelowTheMinimumAreaAndOutsideTheBoundsDoNotBounce) {
  make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  rp::State &s = state();
  rp::Entity *e = entity;
  KtPolygon *t = e->first_element;
  rp::Patch *p = rp::word<rp::Patch *>(t, rp::ks_ra_model().layout.p_patch);
  ASSERT_NE(p, nullptr);
  const KtNat32 bouncing = s.bouncing_patches;
  const KtFloat area = p->area;
  // Below the minimum patch area: it never bounces and is not counted.
  s.effective->min_pat_area_eps = area * 2;
  rp::ks_rp_patch_new_poly(s, p, t, 0);
  EXPECT_TRUE(p->flags & rp::kPatchNoBounce);
  EXPECT_EQ(s.bouncing_patches, bouncing - 1);
  // The count follows the change of the flag and not the call, so a second refresh with nothing
  // changed must leave it alone. The same is asked again for the way back.
  rp::ks_rp_patch_new_poly(s, p, t, 0);
  EXPECT_EQ(s.bouncing_patches, bouncing - 1) << "counted once";
  s.effective->min_pat_area_eps = area / 2;
  rp::ks_rp_patch_new_poly(s, p, t, 0);
  EXPECT_FALSE(p->flags & rp::kPatchNoBounce) << "grown above it";
  EXPECT_EQ(s.bouncing_patches, bouncing);
  rp::ks_rp_patch_new_poly(s, p, t, 0);
  EXPECT_EQ(s.bouncing_patches, bouncing) << "counted once";
  // A patch over the unit triangle itself.
  const rp::Layout &l = rp::ks_ra_model().layout;
  // Filled in by hand with an entity and three corners only, so the numbers in the cases are those
  // of a triangle with known sides.
  rp::Patch whole{};
  whole.entity = e;
  const P3 corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    whole.vertices[i] = KiVertexCreate(m);
    std::memcpy(rp::field<KtFloat>(whole.vertices[i], l.v_point), corners[i].data(), sizeof(P3));
  }
  p = &whole;
  // The triangle-box test: touching a face stays inside, strictly outside does not.
  e->flags |= rp::kEntityBoxTested;
  struct Case {
    KtFloat box[6];
    int outside;
  } cases[] = {{{1, 2, -1, 1, -1, 1}, 0},   {{1.0001f, 2, -1, 1, -1, 1}, 1}, {{0.5f, 2, 0.5f, 2, -1, 1}, 0},
               {{0.6f, 2, 0.6f, 2, -1, 1}, 1}, {{-1, 1, -1, 1, 0, 1}, 0},     {{-1, 1, -1, 1, 0.001f, 1}, 1},
               {{0.2f, 0.3f, 0.2f, 0.3f, -1, 1}, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(rp::rp_patch_outside_box(c.box, p), c.outside)
        << c.box[0] << " " << c.box[1] << " " << c.box[2] << " " << c.box[3] << " " << c.box[4];
  // Without the flag the entity is known to need no test. The same box that was outside before now
  // answers 0.
  e->flags &= ~rp::kEntityBoxTested;
  EXPECT_EQ(rp::rp_patch_outside_box(cases[1].box, p), 0) << "only box-tested entities";
}

TEST_F(ElementTest, ASecondColourRequestHitsTheCache) {
  make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  rp::Patch *p = entity->patches;
  // Values no colour can have, so the range checks show that the call wrote its result.
  KtColour c{-1, -1, -1}, d{-1, -1, -1};
  EXPECT_EQ(rp::ks_rp_get_patch_colour(p, &c), 0u);
  ASSERT_TRUE(p->flags & rp::kPatchColourCached);
  EXPECT_GE(c.r, 0.0f);
  EXPECT_LE(c.r, 1.0f);
  // The cached value is replaced by one the material did not give. If the next request returns it,
  // the colour was read and not evaluated again.
  p->colour = KtColour{0.25f, 0.5f, 0.75f};
  EXPECT_EQ(rp::ks_rp_get_patch_colour(p, &d), 0u);
  EXPECT_EQ(d.g, 0.5f) << "from the cache";
  // The patch may have changed with the element, so its colour must be evaluated afresh at the
  // next request.
  rp::ks_rp_patch_new_poly(state(), p, entity->first_element, 0);
  EXPECT_FALSE(p->flags & rp::kPatchColourCached) << "refreshing drops it";
}

}  // namespace

namespace {

// Every side of the element has its edge in slots 0 to 2, with the element on its hand.
void expect_sides_named(KtPolygon *p) {
  // The checks for one element alone. It serves where part of the mesh is in the middle of a
  // change and the whole would not pass.
  KtVert *v[3];
  rp::poly_vertices(p, v);
  rp::Edge **slots = rp::poly_edges(p);
  for (int k = 0; k < 3; ++k) {
    KtVert *s = v[k], *t = v[(k + 1) % 3];
    bool named = false;
    for (int j = 0; j < 3; ++j) {
      rp::Edge *x = slots[j];
      if (x && ((x->start == s && x->end == t) || (x->start == t && x->end == s)))
        named = x->start == s ? x->left == p : x->right == p;
    }
    EXPECT_TRUE(named) << "side " << k;
  }
}

TEST_F(ElementTest, ASplitIsAtTheMidPointAndABridgeGivesBothHalvesTheMeanArea) {
  make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  rp::State &s = state();
  rp::ks_ra_prim_get_offset(m);
  const rp::Layout &l = rp::ks_ra_model().layout;
  KtPolygon *t = entity->first_element;
  KtVert *v[3];
  rp::poly_vertices(t, v);
  const double area = rp::word<KtFloat>(t, l.p_area);
  // The neighbour across the first side, and its reference at the side's end.
  rp::Edge *side = nullptr;
  // The side from corner 0 to corner 1, in either direction. It may lie on the outline, and then
  // there is no neighbour to split along with the element.
  for (int j = 0; j < 3; ++j) {
    rp::Edge *x = rp::poly_edges(t)[j];
    if ((x->start == v[0] && x->end == v[1]) || (x->start == v[1] && x->end == v[0])) side = x;
  }
  ASSERT_NE(side, nullptr);
  KtPolygon *other = side->left == t ? side->right : side->left;
  KtVertexReference *link = nullptr;
  if (other) {
    auto *first = rp::word<KtVertexReference *>(other, l.p_vrefs);
    // The neighbour runs along the side the other way, from corner 1 to corner 0. The new vertex
    // must follow corner 1 in its ring, so that is the reference handed over.
    for (KtVertexReference *x = first;; x = x->next) {
      if (x->datum == v[1]) link = x;
      if (x->next == first) break;
    }
    ASSERT_NE(link, nullptr);
  }
  // The split finds the entity whose edges it must divide through the model, as it is given only
  // the mesh. It is taken back at the end of the test.
  rp::ks_ra_model().current = entity;
  auto *r = rp::word<KtVertexReference *>(t, l.p_vrefs);
  // The fraction of 0.25 is there to show that it has no effect.
  KtVert *mid = rp::ks_rp_facet_edge_split_vtx(m, t, r, other, link, 0.25);
  ASSERT_NE(mid, nullptr);
  for (int k = 0; k < 3; ++k)
    EXPECT_FLOAT_EQ(rp::vert_point(mid)[k], 0.5f * (rp::vert_point(v[0])[k] + rp::vert_point(v[1])[k]))
        << "0.5 and 0.5, not the fraction asked for";
  EXPECT_EQ(r->next->datum, mid);
  if (other) {
    EXPECT_EQ(link->next->datum, mid) << "in the neighbour too";
  }
  // Bridge from the new vertex to the opposite corner.
  KtVertexReference *a = r->next, *b = a->next->next;
  ASSERT_EQ(b->datum, v[2]);
  const KtNat32 elements = s.elements;
  KtPolygon *n = rp::ks_rp_poly_insert_bridge(s, entity, t, a, b, false);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(s.elements, elements + 1);
  // Bisecting at the middle gives two halves of equal area. Storing the mean in both keeps
  // rounding from making one of them look larger.
  EXPECT_FLOAT_EQ(rp::word<KtFloat>(t, l.p_area), rp::word<KtFloat>(n, l.p_area)) << "the mean of both";
  EXPECT_NEAR(rp::word<KtFloat>(t, l.p_area) + rp::word<KtFloat>(n, l.p_area), area, 1e-6);
  EXPECT_EQ(rp::word<rp::Patch *>(n, l.p_patch), rp::word<rp::Patch *>(t, l.p_patch));
  EXPECT_EQ(corner_count(t), 3u);
  EXPECT_EQ(corner_count(n), 3u);
  // Only the two halves are checked. The neighbour, if there is one, still has four corners, so
  // the invariants of the whole mesh do not hold at this point.
  expect_sides_named(t);
  expect_sides_named(n);
  rp::ks_ra_model().current = nullptr;
}

}  // namespace

namespace {

// Twice the signed area of the triangle o, a, b seen from +z; its sign tells on which hand of the
// line from o to a the point b lies.
double cross2(const KtFloat *o, const KtFloat *a, const KtFloat *b) {
  return double(a[0] - o[0]) * (b[1] - o[1]) - double(a[1] - o[1]) * (b[0] - o[0]);
}

TEST_F(ElementTest, ADiagonalSwapInMidPointModeKeepsTheInverseFaceCounts) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(1)), 0u);
  make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  rp::ks_ra_prim_get_offset(m);
  const rp::Layout &l = rp::ks_ra_model().layout;
  // An interior edge whose two triangles make a convex quadrilateral.
  rp::Edge *e = nullptr;
  KtVertexReference *a = nullptr, *b = nullptr;
  // Starts behind the head of the edge ring and ends after the head, or as soon as a pair is
  // found.
  for (rp::Edge *x = entity->edges->next; !e; x = x->next) {
    if (x->left && x->right) {
      // The reference to a vertex in an element's ring, or null if the element does not have that
      // vertex.
      auto at = [&](KtPolygon *p, KtVert *v) {
        auto *first = rp::word<KtVertexReference *>(p, l.p_vrefs);
        for (KtVertexReference *r = first;; r = r->next) {
          if (r->datum == v) return r;
          if (r->next == first) return static_cast<KtVertexReference *>(nullptr);
        }
      };
      // The left element runs from the edge's start to its end and the right one back again. The
      // references are therefore those at the start and at the end, and two steps on from each is
      // the opposite corner.
      KtVertexReference *ra = at(x->left, x->start), *rb = at(x->right, x->end);
      if (ra && rb) {
        const KtFloat *B = rp::vert_point(x->start), *C = rp::vert_point(x->end);
        const KtFloat *P = rp::vert_point(static_cast<KtVert *>(ra->next->next->datum));
        const KtFloat *Q = rp::vert_point(static_cast<KtVert *>(rb->next->next->datum));
        // P and Q must lie on opposite sides of the old diagonal, and its ends on opposite sides
        // of the new one. If the second failed, a swap would make an element lying outside the
        // pair.
        if (cross2(B, C, P) * cross2(B, C, Q) < 0 && cross2(P, Q, B) * cross2(P, Q, C) < 0) {
          e = x;
          a = ra;
          b = rb;
        }
      }
    }
    if (x == entity->edges) break;
  }
  ASSERT_NE(e, nullptr) << "the mesh has a convex pair";
  // The order matters below: the first two are the ends of the old diagonal, the last two those of
  // the new one.
  KtVert *ends[4] = {e->start, e->end, static_cast<KtVert *>(a->next->next->datum),
                     static_cast<KtVert *>(b->next->next->datum)};
  float before[4];
  for (int i = 0; i < 4; ++i) before[i] = rp::word<KtFloat>(ends[i], l.v_ifc);
  KtPolygon *p = e->left, *q = e->right;
  ASSERT_EQ(rp::ks_rp_poly_edge_swap(entity, p, a, q, b, true), 0u);
  // The expected value is worked out with the module's own arithmetic from the value before, so
  // the comparison can be exact.
  EXPECT_EQ(rp::ifc_remove(before[0]), rp::word<KtFloat>(ends[0], l.v_ifc)) << "the old diagonal's ends lose one";
  EXPECT_EQ(rp::ifc_remove(before[1]), rp::word<KtFloat>(ends[1], l.v_ifc));
  EXPECT_EQ(rp::ifc_add(before[2]), rp::word<KtFloat>(ends[2], l.v_ifc)) << "the new diagonal's ends gain one";
  EXPECT_EQ(rp::ifc_add(before[3]), rp::word<KtFloat>(ends[3], l.v_ifc));
  // The record is used again for the new diagonal. It runs from the left element's far corner to
  // the right element's, the opposite direction to the one rp_swap_edge gives.
  EXPECT_EQ(e->start, ends[2]);
  EXPECT_EQ(e->end, ends[3]);
  // The source is the triangle with legs of 1, so the area is 0.5. The same check also counts the
  // elements at each vertex afresh, which would show a wrong count at vertices beyond the four.
  expect_mesh_invariants(entity, 0.5, true);
}

}  // namespace

namespace {

TEST_F(ElementTest, VerticesEdgesOfATriangleAndEnergyBookkeeping) {
  make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  rp::State &s = state();
  rp::ks_ra_prim_get_offset(m);
  const rp::Layout &l = rp::ks_ra_model().layout;
  // The ring's first two vertices, noted before the insertion. The new vertex must go between
  // them, so the head of the ring stays the same.
  KtVert *first = rp::word<KtVert *>(m->properties, l.verts);
  KtVert *second = rp::word<KtVert *>(first, l.v_next);
  const KtFloat at[3] = {0.25f, 0.25f, 0};
  KtVert *v = rp::ks_ra_create_vert(s, entity, at, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(rp::word<KtVert *>(first, l.v_next), v) << "right after the first vertex";
  EXPECT_EQ(rp::word<KtVert *>(v, l.v_next), second);
  EXPECT_EQ(rp::vert_point(v)[0], 0.25f);
  // The unshot light of a new vertex must start at zero, or the energy sums would gain something
  // that was never received.
  EXPECT_EQ(rp::field<KtFloat>(v, l.v_delta_rad)[1], 0.0f);
  // The edges of an element, found in the ring.
  KtPolygon *t = entity->first_element;
  KtVert *c[3];
  rp::poly_vertices(t, c);
  rp::Edge *e01, *e12, *e20;
  // The three results are the sides 0-1, 1-2 and 2-0 in that order. They are compared with the
  // slots as sets, and the first one is then checked by its ends.
  rp::ks_rp_vert_find_edges(entity, c[0], c[1], c[2], &e01, &e12, &e20);
  rp::Edge **slots = rp::poly_edges(t);
  EXPECT_EQ(std::set<rp::Edge *>({e01, e12, e20}), std::set<rp::Edge *>({slots[0], slots[1], slots[2]}));
  EXPECT_TRUE((e01->start == c[0] && e01->end == c[1]) || (e01->start == c[1] && e01->end == c[0]));
  // One element's unshot energy: a third of its vertices' sum, weighted into its patch.
  for (KtVert *x : c) {
    const KtFloat unshot[3] = {0.3f, 0.6f, 0.9f};
    std::memcpy(rp::field<KtFloat>(x, l.v_delta_rad), unshot, sizeof unshot);
  }
  rp::Patch *p = rp::word<rp::Patch *>(t, l.p_patch);
  // The patch starts with nothing, so what it holds afterwards came from this one element. The
  // reflectance is marked as cached, so that 0.5 is used and no shader is asked.
  p->unshot = KtColour{0, 0, 0};
  p->colour = KtColour{0.5f, 0.5f, 0.5f};
  p->flags |= rp::kPatchColourCached;
  double stats[4] = {0, 0, 0, 0};
  ASSERT_EQ(rp::ks_rp_patch_energy_stats(s, entity, t, 1.0, stats), 0u);
  // The element's share of its patch. The patch gathers light per area, so each element counts by
  // that share.
  const double area = rp::word<KtFloat>(t, l.p_area), w = area / p->area;
  EXPECT_NEAR(p->unshot.g, 0.6 * 1.00000002 * w, 1e-6);
  // The three channels add up to 1.8, taken over the element's area. The third entry is the same
  // after the reflectance of 0.5.
  EXPECT_NEAR(stats[0], 1.8 * area, 1e-6) << "a bouncing patch";
  EXPECT_NEAR(stats[2], 1.8 * area * 0.5, 1e-6);
  EXPECT_EQ(stats[1], 0.0);
  // Spectra.
  KtColour lg;
  // The logarithm of 100 is 2 and that of 0.1 is -1. Zero has none: its channel is set to 0, and
  // the answer is false to say that a value was replaced.
  EXPECT_FALSE(rp::ks_ra_log10_spectrum(&lg, KtColour{100, 0, 0.1f}));
  EXPECT_FLOAT_EQ(lg.r, 2.0f);
  EXPECT_EQ(lg.g, 0.0f);
  EXPECT_FLOAT_EQ(lg.b, -1.0f);
  // The largest of the three even when all are negative, so the search must not start from 0.
  EXPECT_EQ(rp::ks_ra_max_spectral_value(KtColour{-5, -3, -4}), -3.0f);
  // The delta array grows by 25 entries while small, zeroed.
  const KtInt32 capacity = s.delta.capacity;
  // Takes every free entry up to the last and then one more, at index capacity. That last request
  // has to enlarge the array.
  for (KtInt32 i = s.delta.last + 1; i <= capacity; ++i) EXPECT_EQ(rp::ks_ra_delta_take(s), i);
  EXPECT_EQ(s.delta.capacity, capacity + 25);
  EXPECT_EQ(s.delta.entries[capacity].r, 0.0f);
}

}  // namespace

/* ---- sub-processes and their progress ---- */

std::vector<std::pair<KtNat32, double>> records(rp::SubProcess *list) {
  // Copies the kind and weight of each record in ring order. A null list gives no records;
  // otherwise the walk ends when it is back at the first.
  std::vector<std::pair<KtNat32, double>> out;
  if (!list) return out;
  rp::SubProcess *r = list;
  do {
    out.emplace_back(r->kind, r->weight);
    r = r->next;
  } while (r != list);
  return out;
}

// In mid-point mode an element that received nothing in the shot still takes its
// patch's reflectance, so the patch's colour is evaluated and cached there as for
// any other element, and the statistics gain nothing.
TEST_F(ElementTest, AMidPointElementThatReceivedNothingStillEvaluatesItsPatchColour) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(1)), 0u);
  make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  rp::State &s = state();
  ASSERT_TRUE(s.midpoints);
  rp::ks_ra_prim_get_offset(m);
  const rp::Layout &l = rp::ks_ra_model().layout;
  ASSERT_GE(l.p_delta, 0);
  KtPolygon *t = entity->first_element;
  // In this mode the light of a shot is kept per element, in an entry of the delta array that the
  // element names by index. The entry is set to black, the case of an element that received
  // nothing.
  const KtInt32 at = rp::ks_ra_delta_take(s);
  ASSERT_GE(at, 0);
  s.delta.entries[at] = KtColour{0, 0, 0};
  rp::set_word<KtNat32>(t, l.p_delta, KtNat32(at));
  rp::Patch *p = rp::word<rp::Patch *>(t, l.p_patch);
  ASSERT_NE(p, nullptr);
  // Without this a colour cached during the meshing would make the check below pass by itself.
  p->flags &= ~rp::kPatchColourCached;
  p->unshot = KtColour{0, 0, 0};
  double stats[4] = {0, 0, 0, 0};
  ASSERT_EQ(rp::ks_rp_patch_energy_stats(s, entity, t, 1.0, stats), 0u);
  EXPECT_TRUE(p->flags & rp::kPatchColourCached) << "the reflectance is taken for every element";
  for (double x : stats) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(p->unshot.r + p->unshot.g + p->unshot.b, 0.0f);
}

TEST_F(SceneTest, SubProcessListsAreWeightedAndNormalised) {
  rp::State &s = state();
  rp::Model &m = rp::ks_ra_model();
  ProgressCapture progress;
  rp::SubProcess *list = nullptr;

  // A finished mesh, four steps without primaries: four of a quarter under a parent.
  m.meshing_pass = 6;
  s.step_count = 4;
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_N_STEPS, &list), 0u);
  auto got = records(list);
  // With the meshing finished it gets no record, and the four steps share the whole evenly.
  ASSERT_EQ(got.size(), 4u);
  for (auto [kind, w] : got) {
    EXPECT_EQ(kind, 4u);
    EXPECT_DOUBLE_EQ(w, 0.25);
  }
  EXPECT_TRUE(m.parent_open);
  EXPECT_EQ(progress.codes(), (std::vector<KtNat32>{0x60603u, 0x60605u})) << "parent begun at 0, top level";
  ASSERT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_N_STEPS, &list), 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_FALSE(m.parent_open);
  EXPECT_EQ(progress.codes().back(), 0x60609u) << "parent ended";

  // Before meshing the meshing record comes first, weighing 1 against 1.2173 a step.
  m.meshing_pass = 1;
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_N_STEPS, &list), 0u);
  got = records(list);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].first, 1u);
  // The sum is 5.8692. The meshing gets about 0.170 of the whole and each step about 0.207, so the
  // five weights add up to 1.
  const double sum = 1 + 4 * 1.2173;
  EXPECT_DOUBLE_EQ(got[0].second, 1 / sum);
  EXPECT_DOUBLE_EQ(got[1].second, 1.2173 / sum);
  ASSERT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_N_STEPS, &list), 0u);

  // Interrupted at 40 % and run again: the weights shrink to the 60 % left and the
  // parent starts at 40.
  m.meshing_pass = 6;
  // Stands for a run of the same process that was stopped. The rest of the bar belongs to the new
  // run: a quarter becomes 0.15, and four of them fill the last 60 percent.
  m.interrupted_process = KI_PROCESS_RADIOS_N_STEPS;
  m.interrupted_percentage = 40.0;
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_N_STEPS, &list), 0u);
  for (auto [kind, w] : records(list)) EXPECT_DOUBLE_EQ(w, 0.25 * 0.6);
  EXPECT_DOUBLE_EQ(m.interruption_progress, 40.0);
  ASSERT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_N_STEPS, &list), 0u);

  // Another process forgets the interruption; a single record opens no parent.
  const size_t before = progress.codes().size();
  m.meshing_pass = 1;
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_SINGLE_STEP, &list), 0u);
  EXPECT_EQ(records(list), (std::vector<std::pair<KtNat32, double>>{{1u, 1.0}}));
  // The stop belonged to the process with several steps. Asking for another one clears it, so a
  // later run of either starts at 0.
  EXPECT_EQ(m.interrupted_process, 0u);
  EXPECT_FALSE(m.parent_open);
  EXPECT_EQ(progress.codes().size(), before);
  ASSERT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_SINGLE_STEP, &list), 0u);

  // Converging at the target adds no converging record; below it one follows the meshing.
  s.convergence = 20.0f;
  s.percent_done = 20.0f;
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_CONVERGE, &list), 0u);
  EXPECT_EQ(records(list).size(), 1u);
  ASSERT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_CONVERGE, &list), 0u);
  s.percent_done = 15.0f;
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_CONVERGE, &list), 0u);
  got = records(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, 5u);
  // Five percent are still to go, each weighing 20 steps of 1.2173, which makes 121.73 against 1
  // for the meshing, or about 0.992 of the whole.
  EXPECT_NEAR(got[1].second, 5 * 20 * 1.2173 / (1 + 5 * 20 * 1.2173), 1e-12);
  ASSERT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_CONVERGE, &list), 0u);
  // Put back to the value before any meshing, as no scene was built in this test.
  m.meshing_pass = 0;

  // Refused and record-less processes.
  for (KtNat32 p : {0x60000u, 0x60008u, 0x6000Cu}) {
    EXPECT_EQ(rp::ks_rp_prgrs_subplist(s, p, &list), 0x40000022u) << std::hex << p;
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(rp::ks_rp_prgrs_clean(p, &list), 0x40000022u) << std::hex << p;
  }
  // Known processes that need no list: a null list is the right result here and not a failure, and
  // clearing it away is allowed.
  for (KtNat32 p : {KI_PROCESS_RADIOS_MESH, KI_PROCESS_RADIOS_REMOVE_DIRECT}) {
    EXPECT_EQ(rp::ks_rp_prgrs_subplist(s, p, &list), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(rp::ks_rp_prgrs_clean(p, &list), 0u);
  }
}

TEST_F(SceneTest, MeshingAsASubProcessReportsUnderItsParent) {
  use(box());
  light("point");
  rp::State &s = state();
  // Done by hand as far as the meshing, which is then called directly so that it can be given its
  // place in a list.
  ASSERT_EQ(rp::ks_rp_create_scene(s), 0u);
  ASSERT_EQ(rp::ks_rp_scene_aabb(s), 0u);
  ASSERT_EQ(rp::ks_rp_ref_validate_global(s, s.default_criteria), 0u);
  s.step_count = 2;
  rp::SubProcess *list = nullptr;
  // Without bit 0x1, so that reports from below the top level are let through as well.
  ProgressCapture progress(0xFEu);
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_N_STEPS, &list), 0u);
  // A second pointer into the ring. The meshing moves it on to the next record, while the list
  // itself keeps its head for the clearing away.
  rp::SubProcess *slot = list;
  ASSERT_EQ(rp::ks_rp_initial_meshing(s, &slot), 0u);
  EXPECT_EQ(slot, list->next) << "the slot moved on to the first step";
  ASSERT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_N_STEPS, &list), 0u);
  const auto codes = progress.codes();
  ASSERT_GE(codes.size(), 6u);
  EXPECT_EQ(codes[0], 0x60603u) << "the parent";
  EXPECT_EQ(codes[1], 0x60605u);
  EXPECT_EQ(codes[2], 0x60102u) << "meshing begins under the parent";
  EXPECT_EQ(codes[3], 0x60110u) << "with its weight";
  // The meshing ends before its parent does, and clearing the list away is what ends the parent.
  EXPECT_EQ(codes[codes.size() - 2], 0x60109u);
  EXPECT_EQ(codes.back(), 0x60609u);
  for (rp::Entity *e : entities()) EXPECT_TRUE(e->flags & rp::kEntityMeshed);
}

/* ---- materials, later passes, failing hooks and splits ---- */

TEST_F(SceneTest, EntitiesWithoutAMaterialAreLitWithTheDefault) {
  auto faces = box();
  // Face 0 has no material at all, face 1 one of its own, face 2 a fresh one; the
  // others keep the one they were made with.
  KtMaterial *none = nullptr;
  // The property holds a pointer, so the address of a null pointer is passed and not a null value.
  const _data cleared = ki::data_ptr(&none);
  ASSERT_EQ(KiPrimitiveSetProperty(faces[0], KI_PRIM_PROPERTY_MATERIAL, &cleared), 0u);
  ASSERT_EQ(KiPrimitiveGetMaterial(faces[0]), nullptr);
  KtMaterial *own = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(own, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  // A factor of 0.4 differs from the default's 0.7, so the stored value shows which material a
  // face was lit with.
  const _data factor = ki::data_float(0.4f);
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(own, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &factor), 0u);
  // No shaders were set in this one. It is still the face's own material, so it must be used and
  // must not be replaced by the default.
  KtMaterial *fresh = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetMaterial(faces[1], own), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(faces[2], fresh), 0u);
  use(faces);
  light("point");
  ASSERT_EQ(mesh(), 0u);
  const auto es = entities();
  ASSERT_EQ(es.size(), 6u);
  KtMaterial *fallback = state().scene.default_material;
  ASSERT_NE(fallback, nullptr);
  auto diffuse = [](rp::Entity *e) {
    _data d = ki::data_none();
    EXPECT_EQ(KiPrimitiveGetProperty(e->mesh, rp::kPrimDiffuseFactor, &d), 0u);
    // Minus one stands for a property that was not set and can match no expected factor.
    return d.value.ptr ? *static_cast<KtFloat *>(d.value.ptr) : -1.0f;
  };
  for (size_t i = 0; i < es.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "face " << i);
    KtMaterial *expected = i == 0 ? fallback : i == 1 ? own : i == 2 ? fresh : KiPrimitiveGetMaterial(faces[i]);
    EXPECT_EQ(es[i]->material, expected);
    // Whatever its material, an entity must have both shaders, as the meshing takes its colour and
    // its reflectance from them.
    EXPECT_NE(KiMaterialGetShader(es[i]->material, KI_SHADER_CLASS_COLOUR), nullptr);
    EXPECT_NE(KiMaterialGetShader(es[i]->material, KI_SHADER_CLASS_REFLECTANCE), nullptr);
    EXPECT_NEAR(diffuse(es[i]), i == 0 ? 0.7f : i == 1 ? 0.4f : KiMaterialDiffuseReflectance(expected), 1e-6);
  }
  // The scene, whose entities point at these two materials, is cleared away before the materials
  // are destroyed. The members are then emptied for the framework's own TearDown.
  TearDown();
  prims.clear();
  input = nullptr;
  lights = nullptr;
  shaders.clear();
  KiMaterialDestroy(own);
  KiMaterialDestroy(fresh);
}

// The scene built and its criteria validated, not meshed.
void build_only(rp::State &s) {
  // The order is fixed: the box needs the entities, and the default criteria take their lengths
  // from the size of the scene. Tests use it to set the pass before the first meshing runs.
  ASSERT_EQ(rp::ks_rp_create_scene(s), 0u);
  ASSERT_EQ(rp::ks_rp_scene_aabb(s), 0u);
  ASSERT_EQ(rp::ks_rp_ref_validate_global(s, s.default_criteria), 0u);
}

TEST_F(SceneTest, LaterPassesOfARestoredSolutionMeshLess) {
  use(box());
  light("point");
  rp::State &s = state();
  rp::Model &m = rp::ks_ra_model();
  build_only(s);
  const auto es = entities();
  ASSERT_EQ(es.size(), 6u);
  // Pass 2 interrupted behind the second entity: the first two take pass 3 (the
  // default patch refinement, then elements), the rest pass 2 (patches by length).
  m.meshing_pass = 2;
  m.resume = es[1];
  // The run goes once round the entities. Those behind the resume entity still belong to the pass
  // that was stopped, the others to the next one.
  ASSERT_EQ(rp::ks_rp_initial_meshing(s), 0u);
  EXPECT_EQ(m.meshing_pass, 6u);
  EXPECT_EQ(m.meshing_state, 2u);
  EXPECT_FLOAT_EQ(s.meshing_done, 100.0f);
  for (size_t i = 0; i < es.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "entity " << i);
    EXPECT_TRUE(es[i]->flags & rp::kEntityMeshed);
    expect_mesh_invariants(es[i], 1.0, false);
    if (i < 2)
      EXPECT_EQ(patch_count(es[i]), 2u) << "no patch refinement at pass 3";
    else
      EXPECT_GT(patch_count(es[i]), 2u) << "patches by edge length at pass 2";
  }
}

TEST_F(SceneTest, APassBeyondEveryRefinementLeavesTheMeshAsItIs) {
  use(box());
  light("point");
  rp::State &s = state();
  rp::Model &m = rp::ks_ra_model();
  build_only(s);
  const auto es = entities();
  // Behind the last entity at pass 4: pass 5 over all, which no refinement takes.
  m.meshing_pass = 4;
  // With the last entity as the resume entity none is left at pass 4, so all six are at pass 5.
  m.resume = es.back();
  ASSERT_EQ(rp::ks_rp_initial_meshing(s), 0u);
  EXPECT_EQ(m.meshing_pass, 6u);
  for (rp::Entity *e : es) {
    // The flag says that the run is done with the entity, not that it has elements. The source
    // stays as it was copied, without patches.
    EXPECT_TRUE(e->flags & rp::kEntityMeshed);
    EXPECT_EQ(e->patches, nullptr) << "nothing was triangulated";
  }
  EXPECT_EQ(s.elements, 0u);
}

// Free-list items fail from the nth request on while armed.
KtFreeListAllocateFunc g_real_item = nullptr;
std::uint64_t g_item_fails_at = 0, g_item_calls = 0;
void *failing_item(KtFreeList list) {
  // The request is counted only while a failure is armed. From the nth on each one fails, so
  // trying again does not help the code under test.
  if (g_item_fails_at && ++g_item_calls >= g_item_fails_at) return nullptr;
  return g_real_item(list);
}
struct FailItems {
  // The real function is read before it is replaced, since requests that may succeed are passed on
  // to it.
  explicit FailItems(std::uint64_t nth) {
    g_real_item = reinterpret_cast<KtFreeListAllocateFunc>(KiCallBackGet(KI_CB_FREELIST_ALLOCATE));
    g_item_fails_at = nth;
    g_item_calls = 0;
    KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(failing_item));
  }
  // The allocator goes back first, so from here on items are made as usual even if the test leaves
  // early.
  ~FailItems() {
    KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(g_real_item));
    g_item_fails_at = 0;
  }
};

TEST_F(SceneTest, HookSetsThatCannotBeMadeEndTheRunAndLeaveNothing) {
  use(box());
  light("point");
  rp::State &s = state();
  build_only(s);
  // The first items a run takes are its four call-back sets.
  for (std::uint64_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(testing::Message() << "set " << n);
    KtStatus st;
    {
      // The failing ends with this block, so the checks and the next round have a working
      // allocator.
      FailItems fail(n);
      st = rp::ks_rp_initial_meshing(s);
    }
    // The status is the one for want of memory, and no entity is marked as meshed. A half-made run
    // would otherwise be taken for a finished one.
    EXPECT_EQ(st, 0x40000006u);
    for (rp::Entity *e : entities()) EXPECT_FALSE(e->flags & rp::kEntityMeshed);
    EXPECT_EQ(s.elements, 0u);
    // The model's current entity must be cleared on this way out too, because the split reads its
    // entity from there.
    EXPECT_EQ(rp::ks_ra_model().current, nullptr);
  }
  // The same scene is used again without a reset, which shows that the failed runs left nothing in
  // the way.
  ASSERT_EQ(rp::ks_rp_initial_meshing(s), 0u) << "the next run meshes";
  for (rp::Entity *e : entities()) EXPECT_TRUE(e->flags & rp::kEntityMeshed);
}

TEST_F(ElementTest, AFailedSplitTakesTheVertexOutOfBothRingsAgain) {
  make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  const rp::Layout &l = rp::ks_ra_model().layout;
  rp::ks_ra_prim_get_offset(m);
  // An element whose first side has a neighbour, and the neighbour's reference there.
  KtPolygon *t = nullptr, *other = nullptr;
  KtVertexReference *link = nullptr;
  int slot = -1;
  each_polygon(m, [&](KtPolygon *p) {
    // The walk cannot be stopped from inside, so once an element is found the remaining ones are
    // skipped.
    if (t) return;
    KtVert *v[3];
    rp::poly_vertices(p, v);
    for (int j = 0; j < 3; ++j) {
      rp::Edge *x = rp::poly_edges(p)[j];
      if (!((x->start == v[0] && x->end == v[1]) || (x->start == v[1] && x->end == v[0]))) continue;
      KtPolygon *o = x->left == p ? x->right : x->left;
      // The side is on the outline and has no neighbour, so the next element is tried.
      if (!o) return;
      auto *first = rp::word<KtVertexReference *>(o, l.p_vrefs);
      for (KtVertexReference *y = first;; y = y->next) {
        // The neighbour's ring has the side in the opposite direction, so the new vertex would go
        // in after corner 1.
        if (y->datum == v[1]) link = y;
        if (y->next == first) break;
      }
      t = p;
      other = o;
      slot = j;
    }
  });
  ASSERT_NE(t, nullptr);
  ASSERT_NE(link, nullptr);
  auto count_vertices = [&] {
    KtNat32 n = 0;
    KtVert *first = rp::word<KtVert *>(m->properties, l.verts);
    for (KtVert *v = first; v;) {
      ++n;
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    return n;
  };
  // The ring and the counter in the model are kept separately, so both are noted and both must
  // come back.
  const KtNat32 vertices = count_vertices(), counted = rp::ks_ra_model().vertices;
  auto *r = rp::word<KtVertexReference *>(t, l.p_vrefs);
  KtVertexReference *after_r = r->next, *after_link = link->next;
  // The edge records cannot be split when the side has none: the split fails after
  // its vertex went into both elements.
  rp::Edge **slots = rp::poly_edges(t);
  // All four slots are saved, because the longest side is named twice, in its own place and in
  // slot 3. The loop below clears it in both.
  rp::Edge *saved[4] = {slots[0], slots[1], slots[2], slots[3]};
  rp::Edge *side = slots[slot];
  for (int j = 0; j < 4; ++j)
    if (slots[j] == side) slots[j] = nullptr;
  rp::ks_ra_model().current = entity;
  // Null is the failure answer. By now the vertex has gone into the mesh and into both rings, so
  // everything has to be undone in each of the three places.
  EXPECT_EQ(rp::ks_rp_facet_edge_split_vtx(m, t, r, other, link, 0.5), nullptr);
  rp::ks_ra_model().current = nullptr;
  // The slots are put back before the mesh is checked, as it was the test that emptied them and
  // not the split.
  std::copy(std::begin(saved), std::end(saved), slots);
  EXPECT_EQ(r->next, after_r) << "out of the element's ring";
  EXPECT_EQ(link->next, after_link) << "out of the neighbour's ring";
  EXPECT_EQ(corner_count(t), 3u);
  EXPECT_EQ(corner_count(other), 3u);
  EXPECT_EQ(count_vertices(), vertices) << "the vertex is gone from the mesh";
  EXPECT_EQ(rp::ks_ra_model().vertices, counted);
  expect_mesh_invariants(entity, 1.0, false);
}

// The surfaces module as far as the scene build needs it: its expansion of a surface
// primitive gives a unit quad, and notes the faceter controls it was called under.
KtPrim *g_surface_made = nullptr;
_data g_seen_view = {}, g_seen_share = {};
// Reads the two controls at the moment of the call, since the build changes them only for its own
// duration. The primitive and the contents it is handed are not looked at.
_pref *expand_surface(KtPrim *, KtContents *, KtNat32) {
  KiControlGet(0xD0002, &g_seen_view);
  KiControlGet(0xD0004, &g_seen_share);
  g_surface_made = quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  return KiPrimitiveReferenceCreate(g_surface_made);
}

TEST_F(SceneTest, SurfacesAreFacettedWithTheFaceterControlsOfTheBuildOnly) {
  kitest::FakeModule &surfaces = kitest::make_fake(14, "kisurf");
  surfaces.callbacks[0xE0001] = ki::as_func(expand_surface);
  ASSERT_EQ(KiInstallModule(surfaces.entry()), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  ASSERT_EQ(KiSystemUpdate(), 0u);
  // Both controls get values that differ from those the build uses, so that the change during the
  // build and the way back can each be seen.
  _data view = ki::data_bool(1), share = ki::data_bits(0x10000);
  ASSERT_EQ(KiControlSet(0xD0002, &view), 0u);
  ASSERT_EQ(KiControlSet(0xD0004, &share), 0u);
  KtPrim *mesh_like = quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  // Takes its contents from an ordinary quad, which is needed for nothing else. It has no
  // polygons, so any elements must come from the expansion.
  KtPrim *surface = KiPrimitiveCreate(KiPrimitiveGetContents(mesh_like), KI_PRIM_TYPE_SURFACE);
  KiPrimitiveDestroy(mesh_like);
  ASSERT_NE(surface, nullptr);
  auto faces = box();
  faces.push_back(surface);
  use(faces);
  light("point");
  g_surface_made = nullptr;
  ASSERT_EQ(mesh(), 0u);
  ASSERT_NE(g_surface_made, nullptr) << "the surface was expanded";
  EXPECT_EQ(g_seen_view.value.boolean, 0) << "facetted without view dependence";
  EXPECT_EQ(g_seen_share.value.bits, 0x3F0000u) << "and with every share mode";
  _data now = ki::data_none();
  ASSERT_EQ(KiControlGet(0xD0002, &now), 0u);
  EXPECT_EQ(now.value.boolean, 1) << "put back";
  ASSERT_EQ(KiControlGet(0xD0004, &now), 0u);
  EXPECT_EQ(now.value.bits, 0x10000u);
  const auto es = entities();
  ASSERT_EQ(es.size(), 7u);
  // The surface was added last, and entities keep the order of the list. Its source is the surface
  // itself and not the quad made for it.
  rp::Entity *e = es.back();
  EXPECT_EQ(e->source, surface);
  EXPECT_TRUE(e->flags & rp::kEntitySmooth) << "a surface is smooth";
  EXPECT_TRUE(e->flags & rp::kEntityMeshed);
  expect_mesh_invariants(e, 1.0, false);
  TearDown();
  prims.clear();
  input = nullptr;
  lights = nullptr;
  shaders.clear();
}
