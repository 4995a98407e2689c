// Shooting light through radiosity scenes: form factors against analytic cases, the
// sample sets, the order sources are shot in, the energy books and the percentage
// done, the solution loop with its interruption and resumption, and an enclosure
// converging to its closed-form irradiance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiradios.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "rp_lit_box.h"
#include "rp_scene.h"
#include "rp_solve.h"
#include "rp_test.h"

namespace {

using rpscene::P3;
using rptest::boolean;
using rptest::flt;
using rptest::nat;
constexpr double kPi = 3.14159265358979323846;


// A mesh with a normal at every vertex.
KtPrim *mesh_with_normals(const std::vector<P3> &points, const std::vector<P3> &normals,
                          const std::vector<std::vector<KtNat32>> &polygons) {
  std::vector<KtNat32> counts, indices;
  for (const auto &p : polygons) {
    counts.push_back(KtNat32(p.size()));
    indices.insert(indices.end(), p.begin(), p.end());
  }
  KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(normals.data())};
  return KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(), 2, codes, values);
}

// The n-gon of radius R in the plane z = 0, facing +z.
KtPrim *disk(int n, double R) {
  std::vector<P3> pts;
  std::vector<KtNat32> ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    pts.push_back({float(R * std::cos(a)), float(R * std::sin(a)), 0.0f});
    ring.push_back(KtNat32(i));
  }
  return rpscene::mesh_of(pts, {ring});
}

// A sphere of radius r about the origin, its faces and normals turned inwards.
KtPrim *inward_sphere(int rings, int segments, double r) {
  std::vector<P3> pts, nrm;
  for (int i = 0; i <= rings; ++i) {
    const double t = kPi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double f = 2 * kPi * j / segments;
      const P3 d{float(std::sin(t) * std::cos(f)), float(std::sin(t) * std::sin(f)), float(std::cos(t))};
      pts.push_back({float(r * d[0]), float(r * d[1]), float(r * d[2])});
      nrm.push_back({-d[0], -d[1], -d[2]});
      if (i == 0 || i == rings) break;  // one vertex at each pole
    }
  }
  auto at = [&](int i, int j) -> KtNat32 {
    if (i == 0) return 0;
    if (i == rings) return KtNat32(pts.size() - 1);
    return KtNat32(1 + (i - 1) * segments + (j % segments));
  };
  std::vector<std::vector<KtNat32>> polys;
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      // Clockwise seen from outside: the face looks inwards.
      if (i == 0)
        polys.push_back({at(0, 0), at(1, j + 1), at(1, j)});
      else if (i == rings - 1)
        polys.push_back({at(i, j), at(i, j + 1), at(rings, 0)});
      else
        polys.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    }
  return mesh_with_normals(pts, nrm, polys);
}

class SolveTest : public ::testing::Test {
 protected:
  rpscene::Kernel kernel{true};
  std::vector<KtPrim *> prims;
  _pref *input = nullptr;
  std::vector<KtShader *> shaders;
  std::vector<KtMaterial *> materials;
  KtShaderReference lights = nullptr;

  rp::State &state() { return *rp::ks_ra_state(); }
  void use(std::vector<KtPrim *> p) {
    prims = std::move(p);
    input = rpscene::ring_of(prims);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  }
  // A matte material of diffuse factor k on every primitive.
  void matte(KtFloat k) {
    KtMaterial *m = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    const _data factor = ki::data_float(k);
    ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &factor), 0u);
    materials.push_back(m);
    for (KtPrim *p : prims) ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  }
  KtShader *point_light(P3 at, KtFloat intensity = 1.0f, const char *name = "point") {
    KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(l, nullptr);
    if (!l) return nullptr;
    _data where = ki::data_none();
    where.type = KI_TYPE_POINT;
    where.value.point = KtPoint{at[0], at[1], at[2]};
    KiShaderSetArg(l, "location", &where);
    const _data fall = rptest::enumeration(KI_LIGHT_FALL_OFF_INVERSE_SQUARE);
    KiShaderSetArg(l, "fall off", &fall);
    const _data level = ki::data_float(intensity);
    KiShaderSetArg(l, "intensity", &level);
    shaders.push_back(l);
    lights = KiShaderReferenceAppend(lights, KiShaderReferenceCreate(l));
    EXPECT_EQ(KiLightListSet(lights), 0u);
    return l;
  }
  // Ends the scene for another in the same test.
  void restart() {
    TearDown();
    prims.clear();
    materials.clear();
    shaders.clear();
    input = nullptr;
    lights = nullptr;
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
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
  }

  // Criteria for the form-factor method with the sample counts, in force while the
  // object lives.
  struct Method {
    rp::State &s;
    KtRadiosityRefinement c;
    KtRadiosityRefinement *before;
    Method(rp::State &st, KtEnum method, KtNat32 mn, KtNat32 mx) : s(st), c(*st.default_criteria), before(st.effective) {
      c.ff_accu = method;
      c.min_samples = mn;
      c.max_samples = mx;
      c.min_samples_index = rp::ks_rp_sort_sampling(mn);
      s.effective = &c;
    }
    ~Method() { s.effective = before; }
  };

  // A disk of n sides meshed without shadows, and patch sources of unit colour for
  // all its patches.
  rp::Source *disk_sources(int n, double R) {
    EXPECT_EQ(rptest::set(KI_CONTROL_RAD_SHADOWS, boolean(0)), 0u);
    use({disk(n, R)});
    point_light({0, 0, 5});
    EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH), 0u);
    return sources_of(state(), rpscene::entities().front());
  }
  // Patch sources of unit colour for every patch of the entity.
  static rp::Source *sources_of(rp::State &s, rp::Entity *e) {
    rp::Source *first = nullptr, **tail = &first;
    for (rp::Patch *p = e->patches; p; p = p->next) {
      rp::Source *src = rp::rp_patch_source(s, p, KtColour{1, 1, 1});
      *tail = src;
      tail = &src->next;
    }
    return first;
  }
  // Deletes patch sources without touching their patches.
  static void drop(rp::Source *group) {
    for (rp::Source *x = group; x; x = x->next) rp::patch_data(x).patch = nullptr;
    rp::ks_ra_delete_source(group);
  }
  static double irradiance(rp::State &s, rp::Source *group, P3 point, P3 normal, bool *got = nullptr) {
    rp::Receiver r{};
    r.point = point.data();
    std::copy(normal.begin(), normal.end(), r.normal);
    r.offset = -(normal[0] * point[0] + normal[1] * point[1] + normal[2] * point[2]);
    KtColour c{0, 0, 0};
    bool received = false;
    EXPECT_EQ(rp::rp_irradiance(s, group, r, &c, &received), 0u);
    if (got) *got = received;
    return c.r;
  }
};

/* ---- form factors --------------------------------------------------------------------------------- */

TEST_F(SolveTest, FormFactorsOfADiskAgainstTheClosedForm) {
  ASSERT_EQ(kernel.start_status, 0u);
  const double R = 1.0;
  rp::Source *group = disk_sources(256, R);
  rp::State &s = state();
  // The 256-gon holds cos(pi/256)^2 of the disk's form factor to first order.
  for (double h : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(testing::Message() << "h " << h);
    const double exact = R * R / (R * R + h * h);
    {
      Method m(s, 2, 4, 16);
      EXPECT_NEAR(irradiance(s, group, {0, 0, float(h)}, {0, 0, -1}) / exact, 1.0, 1e-4) << "analytic";
    }
    for (KtEnum method : {0, 1}) {
      Method m(s, method, 64, 64);
      EXPECT_NEAR(irradiance(s, group, {0, 0, float(h)}, {0, 0, -1}) / exact, 1.0, 0.02) << "method " << method;
    }
  }
  drop(group);
}

TEST_F(SolveTest, ReceiversFacingTheSameWayOrOnTheSourcePlaneGetNothing) {
  rp::Source *group = disk_sources(8, 1.0);
  rp::State &s = state();
  const double tilt = 0.9 * kPi / 180;  // within one degree of the source's normal
  for (KtEnum method : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "method " << method);
    Method m(s, method, 4, 16);
    bool got = true;
    EXPECT_EQ(irradiance(s, group, {0.2f, 0.1f, 1}, {float(std::sin(tilt)), 0, float(std::cos(tilt))}, &got), 0.0);
    EXPECT_FALSE(got);
    EXPECT_EQ(irradiance(s, group, {3, 0, 5e-6f}, {-1, 0, 0}, &got), 0.0) << "on the source plane";
    EXPECT_FALSE(got);
    EXPECT_GT(irradiance(s, group, {3, 0, 0.5f}, {-1, 0, 0}, &got), 0.0) << "beside it and above";
    EXPECT_TRUE(got);
  }
  drop(group);
}

// A face shoots to the front of its plane, whatever its vertex normals say; it
// gathers there too. A reflected instance keeps its faces' winding and mirrors their
// normals: gathering by the normals and shooting by the plane would pass the light of
// one side through to the other.
TEST_F(SolveTest, AFaceGathersOnTheSideItShootsFromWhateverItsNormalsSay) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_SHADOWS, boolean(0)), 0u);
  const std::vector<P3> up_winding{{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}};
  const std::vector<P3> down_winding{{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 1, 0.5f}, {1, 0, 0.5f}};
  const std::vector<P3> up(4, P3{0, 0, 1}), down(4, P3{0, 0, -1});
  struct Case {
    const char *what;
    const std::vector<P3> *points, *normals;
    bool lit;  // by the light above it
  } cases[] = {
      {"facing the light", &up_winding, &up, true},
      {"facing away", &down_winding, &down, false},
      {"winding away, normals towards the light", &down_winding, &up, false},
      {"winding towards the light, normals away", &up_winding, &down, true},
  };
  for (bool midpoints : {false, true})
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (midpoints ? ", mid-points" : ", vertices"));
      ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(midpoints)), 0u);
      use({mesh_with_normals(*c.points, *c.normals, {{0, 1, 2, 3}})});
      matte(0.5f);
      point_light({0.5f, 0.5f, 1.5f});
      ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(1)), 0u);
      ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS) & KI_STATUS_FAIL, 0u);
      rp::Entity *e = rpscene::entities().front();
      double unshot = 0;
      for (rp::Patch *p = e->patches; p; p = p->next) unshot += p->unshot.r;
      if (c.lit)
        EXPECT_GT(unshot, 0.0);
      else
        EXPECT_EQ(unshot, 0.0) << "light from behind its plane would be shot to its front";
      restart();
    }
}

TEST_F(SolveTest, NegativeSourcesSubtractUnderEveryMethod) {
  rp::Source *group = disk_sources(16, 1.0);
  rp::State &s = state();
  for (KtEnum method : {0, 1, 2}) {
    Method m(s, method, 9, 9);
    const double plus = irradiance(s, group, {0, 0, 1}, {0, 0, -1});
    for (rp::Source *x = group; x; x = x->next) x->negative = 1;
    EXPECT_NEAR(irradiance(s, group, {0, 0, 1}, {0, 0, -1}), -plus, 1e-6) << "method " << method;
    for (rp::Source *x = group; x; x = x->next) x->negative = 0;
  }
  drop(group);
}

TEST_F(SolveTest, SampleSetsAndTheRowForAWantedCount) {
  static constexpr KtNat32 kSizes[] = {1, 3, 4, 6, 9, 10, 15, 16, 21, 25, 28, 36, 45, 49, 55, 64};
  for (KtNat32 row = 0; row < rp::kSampleRows; ++row) {
    ASSERT_EQ(rp::rp_set_size(row), kSizes[row]);
    const KtFloat *b = rp::rp_set_samples(row);
    for (KtNat32 i = 0; i < kSizes[row]; ++i) {
      EXPECT_NEAR(b[3 * i] + b[3 * i + 1] + b[3 * i + 2], 1.0f, 1e-5f) << "row " << row << " sample " << i;
      for (int k = 0; k < 3; ++k) EXPECT_GT(b[3 * i + k], 0.0f);
    }
  }
  EXPECT_NEAR(rp::rp_set_samples(0)[0], 1.0f / 3, 1e-6f) << "one sample: the centroid";
  const struct {
    double wanted;
    KtNat32 row;
  } kRows[] = {{1, 0}, {2.4, 0}, {2.5, 1}, {59.9, 14}, {60, 15}, {200, 15}};
  for (const auto &c : kRows) EXPECT_EQ(rp::ks_rp_sort_sampling(c.wanted), c.row) << c.wanted;
}

TEST_F(SolveTest, SampleSetsThatCannotBeMadeFailTheModule) {
  // The sixteen sets are made when the module starts; without memory it does not.
  KiExecute(KI_PROCESS_RADIOS_RESET);
  EXPECT_EQ(rp::rp_build_sample_sets(), 0u);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 5);
    EXPECT_EQ(rp::rp_build_sample_sets(), 0x40000006u);
  }
  for (KtNat32 row = 0; row < rp::kSampleRows; ++row) EXPECT_EQ(rp::rp_set_size(row), 0u) << "nothing half made";
  EXPECT_EQ(rp::rp_build_sample_sets(), 0u);
}

/* ---- an enclosure ------------------------------------------------------------------------------------ */

// Light shot inside a closed sphere comes back until every vertex holds
// E_d / (1 - rho) with E_d the light's direct irradiance. Sampled at element centres
// the flat faces of the tessellation receive what the sphere would; sampled at their
// corners (the sphere's points) they would lose a few percent at every bounce.
TEST_F(SolveTest, AnEnclosureConvergesToItsClosedForm) {
  for (KtFloat rho : {0.3f, 0.5f, 0.8f}) {
    SCOPED_TRACE(testing::Message() << "rho " << rho);
    // Nothing inside a sphere casts a shadow (the quality preset sets shadows on).
    ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, nat(2)), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RAD_SHADOWS, boolean(0)), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(1)), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_CONVERGENCE, flt(99.5f)), 0u);
    const double r = 2.0;
    use({inward_sphere(16, 32, r)});
    matte(rho);
    point_light({0, 0, 0}, 3.0f);
    ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH), 0u);
    rp::State &s = state();
    const double phi = 4 * kPi * 3.0;
    EXPECT_NEAR(s.initial_unshot, 3 * phi, 1e-3 * phi) << "the three channels of the power";
    const KtStatus st = KiExecute(KI_PROCESS_RADIOS_CONVERGE);
    EXPECT_EQ(st & 0x40000000u, 0u);
    EXPECT_GE(s.percent_done, 99.5f);
    const double Ed = 3.0 / (r * r), want = Ed / (1 - rho);
    rp::Entity *e = rpscene::entities().front();
    rp::ks_ra_prim_get_offset(e->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
    double lo = 1e30, hi = 0;
    for (KtVert *v = first; v;) {
      const double E = rp::field<KtFloat>(v, l.v_colour)[0] / rho;
      lo = std::min(lo, E), hi = std::max(hi, E);
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    EXPECT_NEAR(lo / want, 1.0, 0.02);
    EXPECT_NEAR(hi / want, 1.0, 0.02);
    restart();
  }
}

// Inside a white sphere light goes round and round: converging to half done spends
// the work a solution may before it gets there, and the warning says what part of the
// light was shot, in how many shots, and what part is left.
TEST_F(SolveTest, SpentWorkSaysThePartOfTheLightShot) {
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, nat(2)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_SHADOWS, boolean(0)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_CONVERGENCE, flt(50.0f)), 0u);
  use({inward_sphere(16, 32, 2.0)});
  matte(0.95f);
  point_light({0, 0, 0}, 3.0f);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH), 0u);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_CONVERGE) & KI_STATUS_FAIL, 0u);
  rp::State &s = state();
  const auto said = diags.numbered(1468);
  ASSERT_EQ(said.size(), 1u) << "the budget is spent before half done (" << s.percent_done << " %)";
  ASSERT_EQ(said[0].args.size(), 3u);
  const double shot = said[0].args[0].value.dbl, left = said[0].args[2].value.dbl;
  EXPECT_EQ(said[0].args[1].value.nat32, s.sources_shot);
  EXPECT_GT(shot, s.percent_done) << "the light's own shot counts";
  EXPECT_LT(shot, 100.0);
  EXPECT_NEAR(shot + left, 100.0, 1e-9);
  // The part shot is the light of the shots against what the patches still hold.
  double held = 0;
  for (rp::Entity *e : rpscene::entities())
    for (rp::Patch *p = e->patches; p; p = p->next) held += double(p->area) * (p->unshot.r + p->unshot.g + p->unshot.b);
  EXPECT_NEAR(shot, std::round(1000.0 * s.light_shot / (s.light_shot + held)) / 10, 0.1);
}

}  // namespace

namespace {

/* ---- sources and their order ------------------------------------------------------------------------ */

using rptest::inward_box;

class BoxTest : public SolveTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    use(inward_box());
    matte(0.5f);
  }
  KtStatus mesh() { return KiExecute(KI_PROCESS_RADIOS_MESH); }
  // A two-sided square screen of half-width h, level at half height over the middle.
  void add_screen(KtFloat h) {
    KtPrim *screen = rpscene::quad({0.5f - h, 0.5f - h, 0.5f}, {2 * h, 0, 0}, {0, 2 * h, 0});
    KiPrimitiveSetFlags(screen, KiPrimitiveGetFlags(screen) | KI_PRIM_FLAG_SIDEDNESS);
    prims.push_back(screen);
    KiPrimitiveReferenceDestroy(input, 0);
    input = rpscene::ring_of(prims);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  }
  static std::vector<rp::Source *> chain(rp::Source *g) {
    std::vector<rp::Source *> out;
    for (; g; g = g->next) out.push_back(g);
    return out;
  }
  static std::vector<rp::Patch *> all_patches() {
    std::vector<rp::Patch *> out;
    for (rp::Entity *e : rpscene::entities())
      for (rp::Patch *p = e->patches; p; p = p->next) out.push_back(p);
    return out;
  }
  // Every vertex colour of every entity, in order.
  static std::vector<float> colours() {
    std::vector<float> out;
    for (rp::Entity *e : rpscene::entities()) {
      rp::ks_ra_prim_get_offset(e->mesh);
      const rp::Layout &l = rp::ks_ra_model().layout;
      KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
      for (KtVert *v = first; v;) {
        const KtFloat *c = rp::field<KtFloat>(v, l.v_colour);
        out.insert(out.end(), c, c + 3);
        v = rp::word<KtVert *>(v, l.v_next);
        if (v == first) break;
      }
    }
    return out;
  }
};

TEST_F(BoxTest, GroupsTakePrimariesFirstAndBrightPatchesOnceSomethingWasShot) {
  point_light({0.5f, 0.5f, 0.5f});
  point_light({0.3f, 0.5f, 0.5f});
  point_light({0.7f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  rp::Sources &q = rp::ks_ra_sources();
  EXPECT_EQ(s.primaries_to_go, 3u);
  EXPECT_EQ(s.steps_all_primaries, 3u);
  ASSERT_EQ(chain(q.list).size(), 3u);
  for (rp::Source *x : chain(q.list)) {
    EXPECT_EQ(x->kind, rp::kSourcePoint);
    EXPECT_EQ(rp::light_data(x).flags, rp::kPowerTotal);
    EXPECT_NEAR(rp::light_data(x).power, 3 * 4 * kPi, 1e-4);
  }
  EXPECT_EQ(q.cursor, q.list);

  // One primary shot on its own, then three to a step: the two left and the brightest patch.
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_SINGLE_STEP), 0u);
  EXPECT_EQ(s.sources_shot, 1u);
  EXPECT_EQ(q.cursor, q.list->next);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(3)), 0u);
  rp::Source *g = nullptr;
  ASSERT_EQ(rp::ks_ra_get_next_source(s, &g, KI_PROCESS_RADIOS_N_STEPS, 10), 0u);
  auto group = chain(g);
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group[0]->light, q.list->next->light);
  EXPECT_EQ(group[1]->light, q.list->next->next->light);
  EXPECT_EQ(group[2]->kind, rp::kSourcePatch);
  rp::Patch *bright = rp::patch_data(group[2]).patch;
  KtColour rho{0, 0, 0};
  rp::ks_rp_get_patch_colour(bright, &rho);
  EXPECT_FLOAT_EQ(rp::patch_data(group[2]).unshot.r, bright->unshot.r * rho.r);
  EXPECT_EQ(q.cursor, nullptr) << "every primary taken";
  rp::ks_ra_delete_source(g);
  EXPECT_EQ(bright->unshot.r, 0.0f) << "a patch counts as shot when its source goes";

  // Primaries only: no patch is ever handed out.
  for (KtNat32 per : {1u, 3u}) {
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(per)), 0u);
    g = nullptr;
    EXPECT_EQ(rp::ks_ra_get_next_source(s, &g, KI_PROCESS_RADIOS_PRIMARIES, 10), 0u);
    EXPECT_EQ(g, nullptr) << per << " per step";
  }
}

// The last primary taken, the next group comes from the patches under their own
// occluder arrangement; when the arrangement cannot be changed the group is empty and
// the failure is answered, not taken for a solution with nothing left to shoot.
TEST_F(BoxTest, APhaseChangeThatFailsIsAnswered) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  ASSERT_EQ(s.primaries_to_go, 1u);
  rp::ks_ra_sources().cursor = nullptr;  // every primary taken
  // Outside a simulation no arrangement is current, so ending it fails.
  ASSERT_EQ(rp::ks_ra_sources().visibility, 0u);
  rp::Source *g = reinterpret_cast<rp::Source *>(&s);
  EXPECT_EQ(rp::ks_ra_get_next_source(s, &g, KI_PROCESS_RADIOS_CONVERGE, 10), 0x40000082u);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(s.primaries_to_go, 0u);
}

TEST_F(BoxTest, OnTheFirstStepAGroupHoldsOnlyThePrimaries) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(3)), 0u);
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  rp::Source *g = nullptr;
  ASSERT_EQ(rp::ks_ra_get_next_source(s, &g, KI_PROCESS_RADIOS_N_STEPS, 10), 0u);
  ASSERT_EQ(chain(g).size(), 1u);
  EXPECT_EQ(g->kind, rp::kSourcePoint);
  rp::ks_ra_delete_source(g);
  // The loop's count of the primaries to go, once the group is shot; with no steps
  // left the output stays as it was.
  s.primaries_to_go = 0;
  rp::Source *const untouched = reinterpret_cast<rp::Source *>(&s);
  g = untouched;
  EXPECT_EQ(rp::ks_ra_get_next_source(s, &g, KI_PROCESS_RADIOS_N_STEPS, 0), 0u);
  EXPECT_EQ(g, untouched) << "no steps left";
}

TEST_F(BoxTest, TheBrightestPatchWinsAndTiesGoToTheFirstMet) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  auto patches = all_patches();
  ASSERT_GT(patches.size(), 6u);
  for (rp::Patch *p : patches) p->unshot = KtColour{0, 0, 0};
  kitest::DiagnosticCapture diags;
  rp::Patch **none = rp::rp_find_brightest(s, 1);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], nullptr);
  KiDeallocate(none);
  EXPECT_TRUE(diags.has(508)) << "nothing left to bounce";
  EXPECT_FLOAT_EQ(s.percent_done, 100.0f);

  rp::Patch *a = patches[3], *b = patches[patches.size() - 2];
  ASSERT_FLOAT_EQ(a->area, b->area);
  a->unshot = b->unshot = KtColour{1, 1, 1};
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(2)), 0u);
  rp::Patch **two = rp::rp_find_brightest(s, 2);
  EXPECT_EQ(two[0], a) << "met first";
  EXPECT_EQ(two[1], b);
  KiDeallocate(two);
  b->unshot = KtColour{1.5f, 1, 1};
  two = rp::rp_find_brightest(s, 2);
  EXPECT_EQ(two[0], b);
  EXPECT_EQ(two[1], a);
  KiDeallocate(two);
}

TEST_F(BoxTest, ProgressWeightsOfThePrimariesToShoot) {
  point_light({0.5f, 0.5f, 0.5f}, 1.0f, "spot");
  point_light({0.5f, 0.5f, 0.5f}, 1.0f, "point");
  point_light({0.5f, 0.5f, 0.5f}, 1.0f, "distant");
  point_light({0.5f, 0.5f, 0.5f}, 1.0f, "point");
  point_light({0.5f, 0.5f, 0.5f}, 1.0f, "point");
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  ASSERT_EQ(s.primaries_to_go, 5u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(3)), 0u);
  rp::SubProcess *list = nullptr;
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_N_STEPS, &list), 0u);
  const double w[3] = {0.4111, 0.6918, 0.6206}, sum = w[0] + w[1] + w[2];
  rp::SubProcess *r = list;
  for (double x : w) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 4u);
    EXPECT_NEAR(r->weight, x / sum, 1e-12);
    r = r->next;
  }
  EXPECT_EQ(r, list) << "three records";
  EXPECT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_N_STEPS, &list), 0u);

  // Converging with its target reached adds no record.
  s.primaries_to_go = 0;
  rp::ks_ra_sources().cursor = nullptr;
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_CONVERGENCE, flt(20)), 0u);
  s.percent_done = 20.0f;
  list = nullptr;
  EXPECT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_CONVERGE, &list), 0u);
  EXPECT_EQ(list, nullptr);
}

// After the meshing the converging record is weighted by the steps the mean
// reflectivity needs to close the gap to the target, against the primaries' weights.
TEST_F(BoxTest, TheConvergingWeightFollowsTheMeanReflectivity) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_CONVERGENCE, flt(60)), 0u);
  s.percent_done = 20.0f;
  rp::SubProcess *list = nullptr;
  ASSERT_EQ(rp::ks_rp_prgrs_subplist(s, KI_PROCESS_RADIOS_CONVERGE, &list), 0u);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, list);
  EXPECT_EQ(list->kind, 4u);
  EXPECT_EQ(list->next->kind, 5u);
  const double rho = rp::ks_ra_reflectivity().ratio;
  ASSERT_GT(rho, 0.0) << "evaluated for the weight";
  const double converging = std::log(1 - 0.4) / std::log(rho) * 1.2173 * 0.81116 * s.patches;
  EXPECT_NEAR(list->next->weight / list->weight, converging / 0.6918, 1e-6 * converging);
  EXPECT_NEAR(list->weight + list->next->weight, 1.0, 1e-12);
  EXPECT_EQ(rp::ks_rp_prgrs_clean(KI_PROCESS_RADIOS_CONVERGE, &list), 0u);
}

/* ---- the energy books --------------------------------------------------------------------------------- */

TEST_F(BoxTest, ThePercentageStaysZeroWithPrimariesLeftAndNeverFalls) {
  point_light({0.5f, 0.5f, 0.5f});
  point_light({0.4f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(1)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), 0u);
  EXPECT_EQ(s.sources_shot, 1u);
  EXPECT_EQ(s.percent_done, 0.0f) << "a primary is left";
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(2)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), 0u);
  EXPECT_EQ(s.sources_shot, 3u);
  const KtFloat p = s.percent_done;
  EXPECT_GT(p, 0.0f);
  EXPECT_LT(p, 100.0f);
  // A group that delivered nothing cannot take the percentage back.
  const double none[4] = {0, 0, 0, 0};
  ASSERT_EQ(rp::ks_rp_eval_percent_done(s, 0.0, none), 0u);
  EXPECT_GE(s.percent_done, p);
  ASSERT_EQ(rp::ks_rp_eval_percent_done(s, 1e-3, none), 0u);
  EXPECT_GE(s.percent_done, p);
}

// A closed box of white faces of diffuse factor 1 keeps every bounce's light: counted
// by what is absorbed, its solution would never come nearer to its target, and light
// sampled between close elements would come back stronger than it left. Its patches
// send on at most 0.95 of what they receive, no shot brings more back than it sent,
// and converging ends (on its target or on the work it may spend).
TEST_F(BoxTest, AWhiteEnclosureConvergesAndNoShotBringsBackMoreThanItSent) {
  for (KtPrim *p : prims) KiPrimitiveSetMaterial(p, nullptr);
  matte(1.0f);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(1)), 0u);
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  for (rp::Patch *p : all_patches()) {
    KtColour rho{0, 0, 0};
    ASSERT_EQ(rp::ks_rp_get_patch_colour(p, &rho), 0u);
    EXPECT_NEAR(std::max({rho.r, rho.g, rho.b}), 0.95f, 1e-6f) << "white of factor 1 sends on 0.95";
  }
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_PRIMARIES), 0u);
  auto unshot = [] {
    double a = 0;
    for (rp::Patch *p : all_patches()) a += (double(p->unshot.r) + p->unshot.g + p->unshot.b) * p->area;
    return a;
  };
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(1)), 0u);
  double before = unshot();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), 0u);
    const double after = unshot();
    EXPECT_LE(after, before * (1 + 1e-5)) << "shot " << i;
    before = after;
  }
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_CONVERGENCE, flt(50.0f)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_CONVERGE), 0u);
  _data done = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_PERCENT_DONE, &done), 0u);
  EXPECT_GE(done.value.flt, 50.0f);
}

TEST_F(BoxTest, MeanReflectivityAboveTheLimitIsScaledDown) {
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  const _data factor = ki::data_float(0.98f);
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &factor), 0u);
  const _data c = rptest::colour(1.0f, 0.5f, 0.25f);
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &c), 0u);
  materials.push_back(m);
  for (KtPrim *p : prims) ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  ASSERT_EQ(rp::ks_rp_eval_mean_reflectivity(state()), 0u);
  const KtColour mean = rp::ks_ra_reflectivity().mean;
  EXPECT_NEAR(mean.r, 0.95f, 1e-5f);
  EXPECT_NEAR(mean.g, 0.475f, 1e-5f);
  EXPECT_NEAR(mean.b, 0.2375f, 1e-5f);
  EXPECT_GT(rp::ks_ra_reflectivity().ratio, 0.0f);
  EXPECT_LT(rp::ks_ra_reflectivity().ratio, 0.95f);
}

/* ---- the loop ---------------------------------------------------------------------------------------------- */

TEST_F(BoxTest, AStepCountOfZeroShootsNothing) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(0)), 0u);
  EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), 0u) << "a process before meshing meshes first";
  EXPECT_EQ(rp::ks_ra_model().meshing_pass, 6u);
  EXPECT_EQ(state().sources_shot, 0u);
  for (float c : colours()) EXPECT_EQ(c, 0.0f);
}

TEST_F(BoxTest, WithoutLightsTheLoopRefuses) {
  kitest::DiagnosticCapture diags;
  ASSERT_EQ(mesh(), 0x20000010u) << "nothing can shoot";
  EXPECT_TRUE(diags.has(1317));
  rp::ks_ra_globals().light_count = 0;
  EXPECT_EQ(rp::ks_ra_iterate(state(), KI_PROCESS_RADIOS_N_STEPS, nullptr), 0x40000012u);
}

// An interrupt in the third of five entities keeps the group; the next run gathers
// the fourth and fifth with it and ends as a run that was never interrupted. An
// entity of diffuse factor 0 is passed over without a share of the step.
TEST_F(BoxTest, AnInterruptedStepResumesBehindTheLastEntityDone) {
  KtPrim *last = prims.back();
  prims.pop_back();
  KiPrimitiveDestroy(last);
  KiPrimitiveReferenceDestroy(input, 0);
  input = rpscene::ring_of(prims);
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  KtMaterial *black = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(black, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  const _data zero = ki::data_float(0.0f);
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(black, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &zero), 0u);
  materials.push_back(black);
  ASSERT_EQ(KiPrimitiveSetMaterial(prims[1], black), 0u);
  point_light({0.5f, 0.5f, 0.7f});
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, nat(9)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_PROGRESS_STEP, nat(10)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(1)), 0u);

  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), 0u);
  const auto whole = colours();
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET_SOLUTION), 0u);
  for (float c : colours()) ASSERT_EQ(c, 0.0f) << "the solution is cleared";

  rp::State &s = state();
  const auto es = rpscene::entities();
  ASSERT_EQ(es.size(), 5u);
  std::vector<KtNat32> verts;
  for (rp::Entity *e : es) {
    rp::ks_ra_prim_get_offset(e->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtNat32 n = 0;
    KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
    for (KtVert *v = first; v && n < 100000;) {
      ++n;
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    verts.push_back(n);
  }
  // Checks every 50 evaluations; the one that answers lies inside the third entity
  // (the second, black, is passed over).
  const KtNat32 before = verts[0];
  ASSERT_GE(verts[2], 50u);
  static KtNat32 calls, answer_at;
  calls = 0;
  answer_at = before / 50 + 1;
  s.interrupt = [] { return ++calls == answer_at ? KtStatus(1) : KtStatus(0); };
  EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), KI_STATUS_INTERRUPTED);
  s.interrupt = nullptr;
  rp::Sources &q = rp::ks_ra_sources();
  ASSERT_NE(q.in_flight, nullptr) << "the group waits";
  EXPECT_EQ(q.resume_entity, es[3]);
  EXPECT_EQ(s.sources_shot, 0u);
  EXPECT_NEAR(s.step_fraction, 2.0 / 5, 1e-6) << "the black entity adds no share";
  EXPECT_EQ(rp::ks_ra_model().interrupted_process, KI_PROCESS_RADIOS_N_STEPS);
  EXPECT_DOUBLE_EQ(rp::ks_ra_model().interrupted_percentage, 40.0) << "two of five entities reported";
  _data pending = rptest::get(KI_CONTROL_RADIOS_STEP_PENDING);
  (void)pending;
  for (size_t i = 0; i < es.size(); ++i) {
    // Nothing of the group on the fourth and fifth yet.
    if (i < 3) continue;
    rp::ks_ra_prim_get_offset(es[i]->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtVert *v = rp::word<KtVert *>(es[i]->mesh->properties, l.verts);
    EXPECT_EQ(rp::field<KtFloat>(v, l.v_colour)[0], 0.0f) << "entity " << i;
  }
  EXPECT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), 0u);
  EXPECT_EQ(q.in_flight, nullptr);
  EXPECT_EQ(s.sources_shot, 1u);
  EXPECT_DOUBLE_EQ(KsRadiosityInterruptionProgressGet(), 40.0) << "the rerun started at 40 %";
  EXPECT_EQ(rp::ks_ra_model().interrupted_process, 0u) << "finished: forgotten";
  const auto resumed = colours();
  ASSERT_EQ(resumed.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_FLOAT_EQ(resumed[i], whole[i]) << i;
}

TEST_F(BoxTest, AMaximumOfBouncesRetiresAPatchAfterItsShots) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_PRIMARIES), 0u);
  rp::State &s = state();
  EXPECT_EQ(s.sources_shot, 1u);
  const auto es = rpscene::entities();
  // Only the first patches of the floor and the ceiling may bounce.
  rp::Patch *floor = es[0]->patches, *ceiling = es[1]->patches;
  for (rp::Patch *p : all_patches())
    if (p != floor && p != ceiling) p->flags |= rp::kPatchNoBounce;
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MAX_BOUNCES, nat(2)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(6)), 0u);
  KiExecute(KI_PROCESS_RADIOS_N_STEPS);
  for (rp::Patch *p : {floor, ceiling}) {
    EXPECT_TRUE(p->flags & rp::kPatchNoBounce);
    EXPECT_EQ((p->flags & rp::kPatchBounceCounter) >> 8, 2u);
  }
  EXPECT_EQ(s.sources_shot, 5u) << "four patch shots, then nothing to bounce";
  EXPECT_FLOAT_EQ(s.percent_done, 100.0f);
}

}  // namespace

namespace {

/* ---- adaptive refinement ------------------------------------------------------------------------------ */

class RefineTest : public BoxTest {
 protected:
  struct Shape {
    size_t elements = 0;
    double area = 0, smallest_angle = 180;
  };
  // Checks that the entity's mesh is conforming (every side of every element an edge
  // record naming it, interior edges with an element on each side whose corners hold
  // both endpoints) and measures it.
  static Shape check(rp::Entity *e) {
    rp::ks_ra_prim_get_offset(e->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    Shape out;
    KtPolygon *first = e->first_element;
    for (KtPolygon *p = first; p;) {
      ++out.elements;
      KtVert *v[3];
      rp::poly_vertices(p, v);
      rp::Edge **slots = rp::poly_edges(p);
      for (int k = 0; k < 3; ++k) {
        rp::Edge *x = slots[k];
        EXPECT_NE(x, nullptr);
        if (!x) continue;
        const bool joins = (x->start == v[k] && x->end == v[(k + 1) % 3]) || (x->end == v[k] && x->start == v[(k + 1) % 3]);
        EXPECT_TRUE(joins) << "slot " << k << " names its side";
        EXPECT_TRUE(x->left == p || x->right == p) << "the edge names the element";
        for (KtPolygon *q : {x->left, x->right}) {
          if (!q || q == p) continue;
          KtVert *w[3];
          rp::poly_vertices(q, w);
          const bool a = std::find(w, w + 3, x->start) != w + 3, b = std::find(w, w + 3, x->end) != w + 3;
          EXPECT_TRUE(a && b) << "no hanging vertex";
        }
      }
      out.area += rp::word<KtFloat>(p, l.p_area);
      for (int k = 0; k < 3; ++k) {
        const KtFloat *a = rp::vert_point(v[k]), *b = rp::vert_point(v[(k + 1) % 3]), *c = rp::vert_point(v[(k + 2) % 3]);
        double u[3], w[3];
        for (int j = 0; j < 3; ++j) u[j] = double(b[j]) - a[j], w[j] = double(c[j]) - a[j];
        const double d = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
        const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]), lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        out.smallest_angle = std::min(out.smallest_angle, std::acos(std::clamp(d / (lu * lw), -1.0, 1.0)) * 180 / kPi);
      }
      p = rp::word<KtPolygon *>(p, l.p_next);
      if (p == first) break;
    }
    EXPECT_EQ(out.elements, e->element_count);
    return out;
  }
  // An element whose longest edge lies on the boundary, or one that shares its
  // longest edge with its neighbour.
  static KtPolygon *find(rp::Entity *e, bool boundary) {
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtPolygon *first = e->first_element;
    for (KtPolygon *p = first; p;) {
      rp::Edge *x = rp::poly_edges(p)[3];
      KtPolygon *n = x->left == p ? x->right : x->left;
      if (boundary ? !n : (n && rp::poly_edges(n)[3] == x)) return p;
      p = rp::word<KtPolygon *>(p, l.p_next);
      if (p == first) break;
    }
    return nullptr;
  }
};

TEST_F(RefineTest, BisectionsAtTheBoundaryAndAtASharedLongestEdge) {
  point_light({0.5f, 0.5f, 0.5f});
  for (bool midpoint : {false, true}) {
    SCOPED_TRACE(midpoint ? "mid-point mode" : "vertex mode");
    ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(midpoint)), 0u);
    ASSERT_EQ(rptest::set(KI_CONTROL_RAD_QUALITY, nat(2)), 0u);
    ASSERT_EQ(mesh(), 0u);
    rp::State &s = state();
    rp::Entity *e = rpscene::entities().front();
    rp::ks_ra_prim_get_offset(e->mesh);
    ASSERT_EQ(rp::ks_rp_ref_merge(s, e, nullptr, false), 0u);
    const Shape before = check(e);
    const KtNat32 all = s.elements;

    KtPolygon *edge_one = find(e, true);
    ASSERT_NE(edge_one, nullptr);
    KtNat32 count = 0;
    ASSERT_EQ(rp::ks_rp_rivara97(s, e, edge_one, nullptr, &count, midpoint), 0u);
    EXPECT_EQ(count, 1u) << "bisected alone";
    Shape after = check(e);
    EXPECT_EQ(after.elements, before.elements + 1);
    EXPECT_EQ(s.elements, all + 1);
    EXPECT_NEAR(after.area, before.area, 1e-5 * before.area);

    KtPolygon *pair = find(e, false);
    ASSERT_NE(pair, nullptr);
    rp::Edge *shared = rp::poly_edges(pair)[3];
    ASSERT_EQ(rp::ks_rp_rivara97(s, e, pair, nullptr, &count, midpoint), 0u);
    EXPECT_EQ(count, 2u) << "both sides of the shared edge";
    after = check(e);
    EXPECT_EQ(after.elements, before.elements + 3);
    EXPECT_NEAR(after.area, before.area, 1e-5 * before.area);
    if (midpoint) {
      const rp::Layout &l = rp::ks_ra_model().layout;
      EXPECT_FLOAT_EQ(rp::word<KtFloat>(shared->end, l.v_ifc), 0.25f) << "the new vertex has four elements";
    }
  }
}

TEST_F(RefineTest, SmallElementsAreLeftAloneAndTheFloorStopsDegenerateBisection) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  rp::Entity *e = rpscene::entities().front();
  rp::ks_ra_prim_get_offset(e->mesh);
  Method m(s, 0, 1, 1);
  const Shape before = check(e);
  m.c.min_area_eps = 10.0f;
  m.c.max_edge_len = 10.0f;
  KtNat32 count = 7;
  EXPECT_EQ(rp::ks_rp_rivara97(s, e, e->first_element, nullptr, &count, false), 0u);
  EXPECT_EQ(count, 0u) << "below the minimum area and the longest edge";
  EXPECT_EQ(check(e).elements, before.elements);

  // With no minimum area an element near a point keeps being bisected until the floor
  // of 1e-7 of the scene size stops it, long before its triangles degenerate.
  m.c.min_area_eps = 0.0f;
  m.c.max_edge_len = 1e-3f;
  const P3 at{0.3f, 0.3f, 0.0f};
  const rp::Layout &l = rp::ks_ra_model().layout;
  int calls = 0;
  for (; calls < 200; ++calls) {
    KtPolygon *hit = nullptr;
    double best = 1e30;
    KtPolygon *first = e->first_element;
    for (KtPolygon *p = first; p;) {
      KtVert *v[3];
      rp::poly_vertices(p, v);
      double c[2] = {0, 0};
      for (KtVert *x : v) c[0] += rp::vert_point(x)[0] / 3, c[1] += rp::vert_point(x)[1] / 3;
      const double d = std::hypot(c[0] - at[0], c[1] - at[1]);
      if (d < best) best = d, hit = p;
      p = rp::word<KtPolygon *>(p, l.p_next);
      if (p == first) break;
    }
    ASSERT_NE(hit, nullptr);
    ASSERT_EQ(rp::ks_rp_rivara97(s, e, hit, nullptr, &count, false), 0u);
    if (count == 0) break;
  }
  EXPECT_LT(calls, 200) << "the floor ends the bisection";
  const Shape after = check(e);
  EXPECT_NEAR(after.area, before.area, 1e-4 * before.area);
}

TEST_F(RefineTest, ThePerPrimitiveMaximumStopsThatEntityAndAnglesStayBounded) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  rp::Entity *e = rpscene::entities().front();
  rp::ks_ra_prim_get_offset(e->mesh);
  const rp::Layout &l = rp::ks_ra_model().layout;
  const Shape before = check(e);
  // One bright corner: every element touching it varies too much.
  KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    const KtFloat *p = rp::vert_point(v);
    const KtFloat c = (p[0] < 0.01f && p[1] < 0.01f) ? 1.0f : 0.01f;
    KtFloat *rgb = rp::field<KtFloat>(v, l.v_colour);
    rgb[0] = rgb[1] = rgb[2] = c;
    v = rp::word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
  Method m(s, 0, 1, 1);
  m.c.bits |= rp::kBitAdaptive;
  m.c.bits &= ~rp::kBitGlobal;
  m.c.setbits |= rp::kSetMaxElements;
  m.c.max_elts = e->element_count + 20;
  m.c.mesh_accu = 0.5f;
  EXPECT_TRUE(rp::rp_sort_local_specifics(s, e));
  ASSERT_EQ(rp::ks_rp_refine_mesh(s, e, nullptr, false), 0u);
  const Shape after = check(e);
  EXPECT_GE(e->element_count, m.c.max_elts) << "refined up to the maximum";
  EXPECT_LT(e->element_count, m.c.max_elts + 40) << "and stopped there";
  EXPECT_FALSE(rp::rp_sort_local_specifics(s, e));
  EXPECT_GE(after.smallest_angle, before.smallest_angle / 2);
  rp::Entity *other = rpscene::entities()[1];
  EXPECT_TRUE(rp::rp_sort_local_specifics(s, other)) << "the maximum is the entity's own";
}

// Refinement during the first shot: every vertex, those the refinement made as well,
// carries the point light's direct light exactly.
TEST_F(RefineTest, NewVerticesReceiveTheShotThatMadeThem) {
  point_light({0.5f, 0.5f, 0.15f});
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(1)), 0u);
  ASSERT_EQ(mesh(), 0u);
  rp::State &s = state();
  const KtNat32 before = s.elements;
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), 0u);
  EXPECT_GT(s.elements, before) << "the floor under the light was refined";
  rp::Entity *floor = rpscene::entities().front();
  check(floor);
  rp::ks_ra_prim_get_offset(floor->mesh);
  const rp::Layout &l = rp::ks_ra_model().layout;
  KtVert *first = rp::word<KtVert *>(floor->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    const KtFloat *p = rp::vert_point(v);
    const double d2 = (p[0] - 0.5) * (p[0] - 0.5) + (p[1] - 0.5) * (p[1] - 0.5) + 0.15 * 0.15;
    const double E = 0.15 / std::sqrt(d2) / d2;
    EXPECT_NEAR(rp::field<KtFloat>(v, l.v_colour)[0], 0.5 * E, 1e-4 * E) << p[0] << " " << p[1];
    v = rp::word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
}

}  // namespace

namespace {

/* ---- delivery to renderers ------------------------------------------------------------------------------ */

// The classes this file made, destroyed with the fixture.
std::vector<KtReflectanceClass *> g_made_classes;
KtReflectanceClass *reflectance_class(KtNat32 id) {
  if (KtReflectanceClass *c = KiReflectanceClassFindById(id)) return c;
  KtReflectanceClass *c = KiReflectanceClassCreate(id);
  if (c) g_made_classes.push_back(c);
  return c;
}

class DeliveryTest : public BoxTest {
 protected:
  void TearDown() override {
    for (KtReflectanceClass *c : g_made_classes) KiReflectanceClassDestroy(c);
    g_made_classes.clear();
    BoxTest::TearDown();
  }
  KtShaderGlobals g{};
  KtColour ci{0.2f, 0.4f, 0.6f};
  KtPoint pw{0, 0, 0};
  KtContribution run(KtNat32 cls, KtPrim *prim, KtPolygon *poly) {
    g.prim = prim;
    g.poly = poly;
    g.Ci = &ci;
    g.Pw = &pw;
    g.Co = KtColour{0, 0, 0};
    KtContribution c{0xDEAD, KtColour{9, 9, 9}};
    EXPECT_EQ(rp::rp_light_source_execute(rp::ks_rp_light_source(), &g, reflectance_class(cls), &c), 0u);
    return c;
  }
};

TEST_F(DeliveryTest, TheLightSourceTurnsVertexRadiosityBackIntoLight) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  ASSERT_NE(rp::ks_rp_light_source(), nullptr) << "made when the module started";
  rp::Entity *e = rpscene::entities().front();
  KtPrim *mesh = e->mesh;
  KtPolygon *poly = e->first_element;
  const KtFloat K = 0.5f;
  for (KtNat32 cls : {0u, 9u}) {
    const KtContribution c = run(cls, mesh, poly);
    EXPECT_EQ(c.mask, 0x47FFu) << cls;
    EXPECT_NEAR(c.colour.r, ci.r / K, 1e-6f);
    EXPECT_NEAR(c.colour.b, ci.b / K, 1e-6f);
  }
  for (KtNat32 cls : {1u, 2u}) {
    const KtContribution c = run(cls, mesh, poly);
    EXPECT_EQ(c.mask, 0u) << "class " << cls;
    EXPECT_EQ(c.colour.r, 0.0f);
  }
  KtContribution c = run(0, e->source, nullptr);
  EXPECT_EQ(c.mask, 0u) << "not a radiosity mesh";
  EXPECT_EQ(c.colour.g, 0.0f);

  // With ambient on the estimate is added.
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_AMBIENT, boolean(1)), 0u);
  rp::ks_ra_globals().ambient = KtColour{0.01f, 0.02f, 0.03f};
  c = run(0, mesh, poly);
  EXPECT_NEAR(c.colour.g, ci.g / K + 0.02f, 1e-6f);
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_AMBIENT, boolean(0)), 0u);

  // The flags word by the direct light taken out and the internal flag.
  const KtBitfield flags = KiPrimitiveGetFlags(mesh);
  const struct {
    KtBitfield extra, internal, want;
  } kWords[] = {{0, 0, 0x47FF},
                {0, 2, 0x7FF},
                {KI_PRIM_FLAG_DIRECT_REMOVED, 0, 0x4604},
                {KI_PRIM_FLAG_DIRECT_REMOVED, 2, 0x604},
                {KI_PRIM_FLAG_DIRECT_REMOVED | KI_PRIM_FLAG_AREA_DIRECT_REMOVED, 0, 0}};
  const KtBitfield internal = KiPrimitiveGetInternalFlags(mesh);
  for (const auto &w : kWords) {
    KiPrimitiveSetFlags(mesh, flags | w.extra);
    KiPrimitiveSetInternalFlags(mesh, internal | w.internal);
    EXPECT_EQ(run(0, mesh, poly).mask, w.want) << std::hex << w.extra << " " << w.internal;
  }
  KiPrimitiveSetFlags(mesh, flags);
  KiPrimitiveSetInternalFlags(mesh, internal);
}

TEST_F(DeliveryTest, HighlightsPaintPatchEdgesOrInteriors) {
  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(mesh(), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR, rptest::colour(0, 1, 0)), 0u);
  rp::Entity *e = rpscene::entities().front();
  KtPolygon *poly = e->first_element;
  rp::ks_ra_prim_get_offset(e->mesh);
  rp::Patch *p = rp::word<rp::Patch *>(poly, rp::ks_ra_model().layout.p_patch);
  ASSERT_NE(p, nullptr);
  const KtFloat *v[3] = {rp::vert_point(p->vertices[0]), rp::vert_point(p->vertices[1]), rp::vert_point(p->vertices[2])};
  auto mix = [&](double a, double b, double c) {
    return KtPoint{KtFloat(a * v[0][0] + b * v[1][0] + c * v[2][0]), KtFloat(a * v[0][1] + b * v[1][1] + c * v[2][1]),
                   KtFloat(a * v[0][2] + b * v[1][2] + c * v[2][2])};
  };
  const KtPoint edge = mix(0.5, 0.48, 0.02), middle = mix(0.34, 0.33, 0.33);
  const struct {
    KtBitfield flags;
    bool edge_painted, middle_painted;
  } kCases[] = {{0x5, true, false}, {0x6, false, true}, {0x7, true, true}, {0x9, false, false}, {0x1, false, false}};
  for (const auto &c : kCases) {
    ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS, rptest::bits(c.flags)), 0u);
    for (bool at_edge : {true, false}) {
      pw = at_edge ? edge : middle;
      const KtContribution got = run(0, e->mesh, poly);
      const bool painted = got.colour.r == 0 && got.colour.g == 1 && got.colour.b == 0;
      EXPECT_EQ(painted, at_edge ? c.edge_painted : c.middle_painted) << std::hex << c.flags << (at_edge ? " edge" : " middle");
      if (painted) {
        EXPECT_EQ(g.Co.r, 1.0f);
      }
    }
  }
  // Barycentric weights: never negative, at most 1, 0 for a degenerate triangle.
  const KtFloat a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, far[3] = {-3, -3, 0};
  EXPECT_NEAR(rp::eval_barycentric(a, a, b, c), 1.0, 1e-9);
  EXPECT_EQ(rp::eval_barycentric(far, a, b, c), 1.0);
  EXPECT_EQ(rp::eval_barycentric(a, a, b, b), 0.0);
}

/* ---- view dependence ------------------------------------------------------------------------------------- */

TEST_F(BoxTest, AVertexHiddenFromTheEyeOrOutsideTheViewIsNotSeen) {
  // A screen just above the floor's middle hides it from an eye near the lid.
  add_screen(0.2f);
  point_light({0.5f, 0.5f, 0.7f});
  ASSERT_EQ(mesh(), 0u);
  const KtPoint from{0.5f, 0.5f, 0.9f}, to{0.5f, 0.5f, 0.0f};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.01, 2.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  rp::State &s = state();
  rp::Entity *floor = rpscene::entities().front();
  rp::ks_ra_prim_get_offset(floor->mesh);
  KtVert *v = rp::word<KtVert *>(floor->mesh->properties, rp::ks_ra_model().layout.verts);
  auto at = [&](KtFloat x, KtFloat y, KtFloat z) {
    const KtFloat p[3] = {x, y, z};
    std::memcpy(rp::field<KtFloat>(v, rp::ks_ra_model().layout.v_point), p, sizeof p);
    return rp::ks_ra_vert_visible(floor, v);
  };
  ASSERT_EQ(rp::ks_rp_view_dependence(s), 0u);

  EXPECT_TRUE(at(0.02f, 0.5f, 0.0f)) << "in view and not hidden";
  EXPECT_FALSE(at(0.5f, 0.5f, 0.0f)) << "behind the screen";
  EXPECT_FALSE(at(0.5f, 0.5f, 1.5f)) << "behind the eye";
  // On the far plane: inside.
  KtHPoint corner{0.5f, 0.5f, 1.0f, 1.0f};
  KtPoint far{};
  ASSERT_EQ(KiViewProjectScreenToWorld(&corner, &far), 0u);
  KtHPoint h{};
  KiViewProjectWorldToScreen(&far, &h);
  EXPECT_NEAR(h.z / h.w, 1.0, 1e-5);
  rp::ViewRecord *record = rp::ks_ra_model().view;
  rp::ks_ra_model().view = nullptr;  // no ray: only the view volume decides
  EXPECT_TRUE(at(far.x, far.y, far.z)) << "z = w";
  rp::ks_ra_model().view = record;

  // A record that cannot be made leaves the one held.
  rp::ViewRecord *held = rp::ks_ra_model().view;
  ASSERT_NE(held, nullptr);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(rp::ks_rp_view_dependence(s), 0x40000002u) << "no record can be made";
  }
  EXPECT_EQ(rp::ks_ra_model().view, held);
  KiRayTraceTerminate();
}

// The light's shadows: the floor under a screen gets nothing from a light above it,
// the floor beside it gets the light in full.
TEST_F(BoxTest, OccludersCastShadowsOnTheSolution) {
  add_screen(0.1f);
  matte(0.5f);
  KtShader *lamp = point_light({0.5f, 0.5f, 0.8f});
  const _data on = ki::data_bool(1), traced = rptest::enumeration(KI_LIGHT_SHADOW_RAY_TRACED);
  ASSERT_EQ(KiShaderSetArg(lamp, "shadows", &on), 0u);
  ASSERT_EQ(KiShaderSetArg(lamp, "shadow type", &traced), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(1)), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_N_STEPS), 0u);
  EXPECT_EQ(KiPrimitiveListGet(), input) << "the scene's list is current again";

  rp::Entity *floor = rpscene::entities().front();
  rp::ks_ra_prim_get_offset(floor->mesh);
  const rp::Layout &l = rp::ks_ra_model().layout;
  int under = 0, beside = 0;
  KtVert *first = rp::word<KtVert *>(floor->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    const KtFloat *p = rp::vert_point(v);
    const KtFloat c = rp::field<KtFloat>(v, l.v_colour)[0];
    // The screen's shadow on the floor spans 0.5 +- 0.1 * 0.8 / 0.3.
    if (std::fabs(p[0] - 0.5f) < 0.25f && std::fabs(p[1] - 0.5f) < 0.25f) {
      EXPECT_EQ(c, 0.0f) << p[0] << " " << p[1];
      ++under;
    } else if (std::fabs(p[0] - 0.5f) > 0.3f || std::fabs(p[1] - 0.5f) > 0.3f) {
      const double d2 = (p[0] - 0.5) * (p[0] - 0.5) + (p[1] - 0.5) * (p[1] - 0.5) + 0.64;
      EXPECT_NEAR(c, 0.5 * 0.8 / std::sqrt(d2) / d2, 1e-4) << p[0] << " " << p[1];
      ++beside;
    }
    v = rp::word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
  EXPECT_GT(under, 0);
  EXPECT_GT(beside, 0);
}

}  // namespace

namespace {

// The shooting with a free-list record failing at each point in turn (the meshing's
// patches and elements among them): a process that shot nothing because memory ran
// out answers no-memory. Answering 0 with its primaries still to shoot, it was asked
// again for ever by its caller, which goes on while primaries are left.
TEST_F(BoxTest, AShootingThatRanOutOfMemoryAnswersNoMemoryAndShootsNothingSilently) {
  point_light({0.5f, 0.5f, 0.5f});
  point_light({0.3f, 0.5f, 0.5f});
  std::uint64_t silent = 0, short_of_memory = 0;
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t n) {
    if (KiExecute(KI_PROCESS_RADIOS_RESET) != 0 || KiExecute(KI_PROCESS_RADIOS_MESH) != 0) return;
    const KtNat32 before = state().primaries_to_go;
    const KtStatus s = KiExecute(KI_PROCESS_RADIOS_PRIMARIES);
    if ((s & 0xFFFFu) == KI_COND_NO_MEMORY) ++short_of_memory;
    if (s == 0 && before > 0 && state().primaries_to_go == before) {
      ++silent;
      ADD_FAILURE() << "failure " << n << ": the primaries answered 0 and shot nothing";
    }
  });
  EXPECT_GT(runs, 10u);
  EXPECT_GT(short_of_memory, 0u);
  EXPECT_EQ(silent, 0u);
}

// A step after the primaries, one source and three to a step, with each allocation of
// the step failing in turn (the brightest patches' arrays among them): a step that
// shot nothing because memory ran out answers no-memory. Answering 0, it was taken for
// a solution with nothing left to shoot, and the radiosity view, short of its target,
// asked for the next step for ever.
TEST_F(BoxTest, AStepAfterThePrimariesThatRanOutOfMemoryAnswersNoMemory) {
  point_light({0.5f, 0.5f, 0.5f});
  for (KtNat32 per_step : {1u, 3u}) {
    SCOPED_TRACE(testing::Message() << per_step << " sources a step");
    std::uint64_t short_of_memory = 0;
    const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
      ki::fault::disarm(ki::fault::Site::allocate);
      ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
      ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(per_step)), 0u);
      ASSERT_EQ(rptest::set(KI_CONTROL_RAD_NUM_STEPS, nat(1)), 0u);
      ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_MESH), 0u);
      ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_PRIMARIES), 0u);
      const KtNat32 shot = state().sources_shot;
      ki::fault::arm(ki::fault::Site::allocate, n);
      const KtStatus s = KiExecute(KI_PROCESS_RADIOS_N_STEPS);
      if ((s & 0xFFFFu) == KI_COND_NO_MEMORY) {
        ++short_of_memory;
      } else if (s == 0) {
        EXPECT_GT(state().sources_shot, shot) << "failure " << n << ": the step answered 0 and shot nothing";
      }
    });
    EXPECT_GT(runs, 0u);
    EXPECT_GT(short_of_memory, 0u);
  }
}

}  // namespace
