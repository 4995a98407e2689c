// Perturbed normals from height functions (over space and over s, t, also with the
// height in a bytecode program) against analytic and central-difference normals, and
// whether a material's shaders ask for samples inside polygons.

#include <cmath>
#include <vector>

#include "core/si_core.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

// Checks numerically how surface normals are perturbed by height callbacks, and when a primitive
// needs samples inside its polygons. NormalTest lays a flat frame in the context's shader globals
// with known pixel and texture steps, so KiCalculateNormal3D and KiCalculateNormal2D can be
// compared with closed formulas or with central_normal. The height callbacks receive their state
// through a data pointer, and Ramp uses it to expose the points probed. InteriorTest drives
// KiScanSampleMethod through material, shader flag and mode. RotatedNormalTest repeats the layout
// under a kernel with transforms, where the normal is rotated instead of shifted.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Non-fatal checks, so one failure still reports the other two components; what tells apart
// several calls in one test.
void expect_near(const KtVector &v, double x, double y, double z, double tolerance, const char *what) {
  EXPECT_NEAR(v.x, x, tolerance) << what;
  EXPECT_NEAR(v.y, y, tolerance) << what;
  EXPECT_NEAR(v.z, z, tolerance) << what;
}

// A smooth height field and its normal by central differences, as the surface z = f.
KtDouble field(KtDouble x, KtDouble y) { return 0.05 * std::sin(3.0 * x) * std::cos(2.0 * y); }
// The normal of z = f is (-fx, -fy, 1) divided by its length. The work stays in doubles until the
// final casts: the x slope is at most 0.15, so the field changes by at most 3e-6 across the 2e-5
// span, which float values would round too coarsely.
KtVector central_normal(KtDouble x, KtDouble y) {
  constexpr KtDouble e = 1e-5;
  const KtDouble fx = (field(x + e, y) - field(x - e, y)) / (2 * e);
  const KtDouble fy = (field(x, y + e) - field(x, y - e)) / (2 * e);
  const KtDouble l = std::sqrt(fx * fx + fy * fy + 1);
  return KtVector{static_cast<KtFloat>(-fx / l), static_cast<KtFloat>(-fy / l), static_cast<KtFloat>(1 / l)};
}
// Ignores z, so the solid and texture forms read the same surface when s = x and t = y.
KtFloat field_3d(const KtPoint *p, void *) { return static_cast<KtFloat>(field(p->x, p->y)); }
KtFloat field_2d(KtDouble s, KtDouble t, void *) { return static_cast<KtFloat>(field(s, t)); }

KtFloat constant_3d(const KtPoint *, void *) { return 0.25f; }
KtFloat constant_2d(KtDouble, KtDouble, void *) { return 0.25f; }

// A ramp k x that records where it was asked.
struct Ramp {
  KtDouble k;
  // In call order: the base point first, then one point per tangent.
  std::vector<KtPoint> asked;
};
// data must point to a live Ramp, because the call appends to it as well as reading k.
KtFloat ramp(const KtPoint *p, void *data) {
  auto *r = static_cast<Ramp *>(data);
  r->asked.push_back(*p);
  return static_cast<KtFloat>(r->k * p->x);
}

// A projection that keeps x and y (w = 1), over a 1000 by 1000 image.
KtStatus flat_projection(const KtPoint *p, KtHPoint *out) {
  *out = KtHPoint{p->x, p->y, p->z, 1.0f};
  return 0;
}
// The view parameters hold pointers, so this needs an address that outlives the set-up that stores
// it.
const KtNat32 kImageSide = 1000;

class NormalTest : public ShadingTest {
 protected:
  void SetUp() override {
    // If bit 2 is set the set-up ends here, before the context is touched.
    ASSERT_EQ(kernel.start_status & 2u, 0u);
    c = context();
    g = c->globals;
    // Has to come before the writes through N, dPds, dPdt and Pw, which are pointers in the
    // globals; Ng is held by value.
    ks_si_globals_own_storage(g);
    *g->N = KtVector{0, 0, 1};
    g->Ng = KtVector{0, 0, 1};
    *g->dPds = KtVector{1, 0, 0};
    *g->dPdt = KtVector{0, 1, 0};
    *g->Pw = KtPoint{0, 0, 0};
    // With unit dPds and dPdt along x and y, a step in s or t is the same step in x or y, so both
    // forms can share one expected normal.
    g->ds = g->dt = 1.0f;
    g->derivative_orientation = 0;
    g->reverse = 0;
    // Tests that need normals and texture coordinates in the vertex layout set entries 3 and 4
    // themselves.
    for (KtInt32 &o : g->vertex_offsets) o = -1;
    // One pixel is 0.05 across: solid steps of 0.001.
    c->per_pixel_direction = 0;
    c->rays.du[0] = 0.05;
    c->rays.du[1] = c->rays.du[2] = 0;
    // Texture steps of 1 span 1000 pixels: texture-space steps of 0.001.
    c->view_world_to_screen = ki::as_func(flat_projection);
    c->view_parameters[6] = &kImageSide;
    c->view_parameters[7] = &kImageSide;
  }
  SiContext *c = nullptr;
  KtShaderGlobals *g = nullptr;
};

// The two forms differ on a flat height: the texture form hands back N bit for bit, hence the
// exact comparison, while the solid form normalises. The length of (0.3, 0.4, 1.2) is sqrt(1.69) =
// 1.3.
TEST_F(NormalTest, AConstantHeightLeavesTheNormal) {
  KtVector out{};
  *g->N = KtVector{0.3f, 0.4f, 1.2f};
  ASSERT_EQ(KiCalculateNormal2D(&out, 0.5, 0.5, constant_2d, nullptr), 0u);
  EXPECT_EQ(out, (KtVector{0.3f, 0.4f, 1.2f})) << "both differences 0: N itself";
  ASSERT_EQ(KiCalculateNormal3D(&out, g->Pw, constant_3d, nullptr), 0u);
  expect_near(out, 0.3 / 1.3, 0.4 / 1.3, 1.2 / 1.3, 1e-6, "N normalised");
  *g->N = KtVector{0, 0, 2};
  ASSERT_EQ(KiCalculateNormal3D(&out, g->Pw, constant_3d, nullptr), 0u);
  expect_near(out, 0, 0, 1, 1e-6, "along z");
}

TEST_F(NormalTest, TheSolidFormTiltsAgainstARampAlongItsTangents) {
  // For k = 2 the expected normal is about (-0.894, 0, 0.447); the negative slope leans it the
  // other way, to (0.707, 0, 0.707).
  for (KtDouble k : {0.5, 2.0, -1.0}) {
    Ramp r{k, {}};
    KtVector out{};
    const KtPoint at{0, 0, 0};
    ASSERT_EQ(KiCalculateNormal3D(&out, &at, ramp, &r), 0u);
    const double l = std::sqrt(1 + k * k);
    expect_near(out, -k / l, 0, 1 / l, 1e-6, "(-k, 0, 1) / sqrt(1 + k^2)");
    // With N = (0, 0, 1) the tangents are a = (-1, 0, 0) and b = N x a = (0, -1, 0).
    ASSERT_EQ(r.asked.size(), 3u);
    EXPECT_EQ(r.asked[0], at);
    EXPECT_NEAR(r.asked[1].x, -0.001, 1e-9);
    EXPECT_EQ(r.asked[1].y, 0.0f);
    EXPECT_EQ(r.asked[2].x, 0.0f);
    EXPECT_NEAR(r.asked[2].y, -0.001, 1e-9);
  }
}

TEST_F(NormalTest, TheSolidStepIsAFiftiethOfAPixelWithinItsLimits) {
  struct Case {
    double pixel, step;
  };
  // 0.05 / 50 gives 0.001 directly; 1e-6 / 50 = 2e-8 is raised to the lower limit 1e-4, and 10 /
  // 50 = 0.2 is cut to the upper limit 0.01.
  for (const Case &k : {Case{0.05, 0.001}, Case{1e-6, 1e-4}, Case{10.0, 0.01}}) {
    c->rays.du[0] = k.pixel;
    Ramp r{1.0, {}};
    KtVector out{};
    const KtPoint at{0, 0, 0};
    ASSERT_EQ(KiCalculateNormal3D(&out, &at, ramp, &r), 0u);
    ASSERT_EQ(r.asked.size(), 3u);
    // The tolerance scales with the step because the cases span two orders of magnitude. The sign
    // is negative because the first tangent points along -x.
    EXPECT_NEAR(r.asked[1].x, -k.step, k.step * 1e-5) << k.pixel;
  }
  // Perspective: view parameter 26 times the ray's path length.
  c->per_pixel_direction = 1;
  // Times the path length 2.5 this makes a pixel of 0.025, and a fiftieth of that is the 0.0005
  // expected below.
  const KtFloat tangent = 0.01f;
  c->view_parameters[16] = &tangent;
  g->ray_path_length = 2.5f;
  Ramp r{1.0, {}};
  KtVector out{};
  const KtPoint at{0, 0, 0};
  ASSERT_EQ(KiCalculateNormal3D(&out, &at, ramp, &r), 0u);
  EXPECT_NEAR(r.asked[1].x, -0.0005, 1e-8);
}

// The functions probe one-sided steps of 0.001, which err by about half the step times the
// curvature. This field's curvature reaches 0.45, an error of up to about 2.3e-4, so a steeper
// field or a longer step would outgrow the 2e-4 tolerance.
TEST_F(NormalTest, BothFormsAgreeWithTheCentralDifferenceNormalOfASmoothField) {
  for (KtDouble x : {0.3, -0.7, 1.1})
    for (KtDouble y : {0.2, 0.9}) {
      const KtVector want = central_normal(x, y);
      KtVector solid{}, texture{};
      const KtPoint at{static_cast<KtFloat>(x), static_cast<KtFloat>(y), 0};
      *g->Pw = at;
      ASSERT_EQ(KiCalculateNormal3D(&solid, &at, field_3d, nullptr), 0u);
      ASSERT_EQ(KiCalculateNormal2D(&texture, x, y, field_2d, nullptr), 0u);
      expect_near(solid, want.x, want.y, want.z, 2e-4, "solid");
      expect_near(texture, want.x, want.y, want.z, 2e-4, "texture space");
    }
}

TEST_F(NormalTest, TheTextureFormCarriesAPerturbationAboutNgOverToN) {
  const KtVector want = central_normal(0.3, 0.2);
  KtVector out{};
  // Perturbed about Ng (the layout has normals and texture coordinates), carried over
  // to a shading normal close to Ng.
  g->vertex_offsets[3] = 12;
  g->vertex_offsets[4] = 24;
  // N becomes about (0.0995, 0, 0.995), under 6 degrees from Ng, where the perturbation is carried
  // over by addition; RotatedNormalTest covers a wide angle.
  const KtDouble tilt = 0.1, l = std::sqrt(1 + tilt * tilt);
  *g->N = KtVector{static_cast<KtFloat>(tilt / l), 0, static_cast<KtFloat>(1 / l)};
  ASSERT_EQ(KiCalculateNormal2D(&out, 0.3, 0.2, field_2d, nullptr), 0u);
  // The 0 and the 1 subtracted are Ng's x and z. The sum is no longer of unit length, so it is
  // normalised before comparing.
  const double nx = want.x - 0 + tilt / l, ny = want.y, nz = want.z - 1 + 1 / l;
  const double ln = std::sqrt(nx * nx + ny * ny + nz * nz);
  expect_near(out, nx / ln, ny / ln, nz / ln, 2e-4, "n - Ng + N");
}

TEST_F(NormalTest, BadArgumentsAndAMissingMachineFailCleanly) {
  // Nines are a marker no unit normal can hold, so the later comparisons show that a failed call
  // leaves the output alone.
  KtVector out{9, 9, 9};
  EXPECT_EQ(KiCalculateNormal3D(nullptr, g->Pw, constant_3d, nullptr), kBad);
  EXPECT_EQ(KiCalculateNormal3D(&out, g->Pw, nullptr, nullptr), kBad);
  EXPECT_EQ(KiCalculateNormal2D(&out, 0, 0, nullptr, nullptr), kBad);
  EXPECT_EQ(out, (KtVector{9, 9, 9}));
  // No bytecode machine in this kernel.
  ASSERT_EQ(c->invoke_bytecode_by_id, nullptr);
  // A missing machine has its own status, distinct from the bad-argument one, even though the
  // program pointer here is null.
  EXPECT_EQ(KiCalculateNormal3DBytecode(&out, g->Pw, nullptr, 1, nullptr), 0x20000102u);
  EXPECT_EQ(KiCalculateNormal2DBytecode(&out, 0, 0, nullptr, 1, nullptr), 0x20000102u);
  EXPECT_EQ(out, (KtVector{9, 9, 9}));
}

// A machine's invoke-by-id that answers the ramp 2 x (of the point) or 2 s.
std::vector<KtNat32> g_invoked;
// The argument count tells the forms apart: two means a point and the data pointer, three means s,
// t and the data pointer. Either way the pointer comes last. The program value is a marker that is
// compared and not dereferenced.
KtStatus fake_invoke(void *program, KtNat32 id, _data *args, KtNat32 count, _data *result) {
  g_invoked.push_back(id);
  EXPECT_EQ(program, reinterpret_cast<void *>(0x5150));
  const KtDouble x = count == 2 ? args[0].value.point.x : args[0].value.dbl;
  EXPECT_EQ(args[count - 1].type, KI_TYPE_POINTER);
  *result = ki::data_float(static_cast<KtFloat>(2.0 * x));
  return 0;
}

TEST_F(NormalTest, TheBytecodeFormsRunTheProgramsFunctionAsTheHeight) {
  c->invoke_bytecode_by_id = ki::as_func(fake_invoke);
  KtVector out{};
  const KtPoint at{0, 0, 0};
  // The record is global to the file, so calls from an earlier use must be dropped first.
  g_invoked.clear();
  ASSERT_EQ(KiCalculateNormal3DBytecode(&out, &at, reinterpret_cast<void *>(0x5150), 7, nullptr), 0u);
  const double l = std::sqrt(5.0);
  expect_near(out, -2 / l, 0, 1 / l, 1e-5, "solid");
  ASSERT_EQ(KiCalculateNormal2DBytecode(&out, 0, 0, reinterpret_cast<void *>(0x5150), 8, nullptr), 0u);
  expect_near(out, -2 / l, 0, 1 / l, 1e-4, "texture space");
  // Three calls per normal, the base height and two steps, with the function id passed through
  // unchanged.
  EXPECT_EQ(g_invoked, (std::vector<KtNat32>{7, 7, 7, 8, 8, 8}));
  c->invoke_bytecode_by_id = nullptr;
}

TEST_F(ShadingTest, TheImpulseCountIsAtMostAThousand) {
  ASSERT_EQ(kernel.start_status & 2u, 0u);
  // Tries both sides of the limit: 1001 is refused and leaves the count at 1, then 1000 is
  // accepted.
  _data v = ki::data_nat32(1001);
  EXPECT_EQ(KiControlSet(KI_CTL_SHADING_NUM_IMPULSES, &v), kBad);
  EXPECT_EQ(context()->num_impulses, 1u) << "unchanged";
  v = ki::data_nat32(1000);
  EXPECT_EQ(KiControlSet(KI_CTL_SHADING_NUM_IMPULSES, &v), 0u);
  EXPECT_EQ(context()->num_impulses, 1000u);
}

class InteriorTest : public ::testing::Test {
 protected:
  Kernel kernel{{.polygons = true}};
};

TEST_F(InteriorTest, SamplesFollowTheMaterialAndItsShadersUnderTheAntiAliasingMode) {
  ASSERT_EQ(kernel.start_status & 2u, 0u);
  define_default_shaders();
  _data none = ki::data_none();
  // An empty value retyped as a shader declares an argument that can hold another shader, with
  // none held by default.
  none.type = KI_TYPE_SHADER;
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "holder", nullptr, {{"inner", none}}));
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "leaf"));
  KtMaterial *m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  Quad q = make_quad(false, false, m);
  KtShader *leaf = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf");
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "holder"), 0u);
  KtShader *holder = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  _data held = none;
  held.value.ptr = leaf;
  ASSERT_EQ(KiShaderSetArg(holder, "inner", &held), 0u);
  // The flag goes on leaf and not on holder, so a result of 1 shows that the query followed
  // holder's argument.
  const KtNat32 interior = 1;
  ASSERT_EQ(KsShaderSetFlags(leaf, KI_SHADER_FLAG_CHAIN, &interior), 0u);
  // An ASSERT inside a lambda returns from the lambda only; the test body carries on after a
  // failure.
  auto set_mode = [](KtBitfield mode) {
    _data v = ki::data_bits(mode);
    ASSERT_EQ(KiControlSet(KI_CTL_SHADING_ANTIALIASING_MODE, &v) & 2u, 0u);
  };
  set_mode(0);
  EXPECT_EQ(KiScanSampleMethod(q.prim), 0) << "mode 0: no shader asks";
  m->requires_raytrace = 1;
  EXPECT_EQ(KiScanSampleMethod(q.prim), 1) << "a ray-traced material always does";
  m->requires_raytrace = 0;
  for (KtBitfield mode : {0x2u, 0x8u, 0x20u}) {
    set_mode(mode);
    EXPECT_EQ(KiScanSampleMethod(q.prim), 1) << "the held shader asks for its owner, mode " << mode;
  }
  set_mode(0x1);
  EXPECT_EQ(KiScanSampleMethod(q.prim), 0) << "a mode without the interior bits";
  set_mode(0x2);
  // The mode still has an interior bit here, so the drop to 0 comes from clearing leaf's flag
  // alone.
  const KtNat32 plain = 0;
  ASSERT_EQ(KsShaderSetFlags(leaf, KI_SHADER_FLAG_CHAIN, &plain), 0u);
  EXPECT_EQ(KiScanSampleMethod(q.prim), 0);
  EXPECT_EQ(KiScanSampleMethod(nullptr), 0);
  set_mode(0);
  // The primitive goes before the material it uses, and leaf goes last because the material's
  // colour shader holds it as an argument.
  KiPrimitiveDestroy(q.prim);
  KiMaterialDestroy(m);
  KiShaderDestroy(leaf);
}

}  // namespace

namespace {

// With the transforms module: a shading normal far from Ng takes the perturbation by
// the rotation that carries Ng onto it.
class RotatedNormalTest : public ::testing::Test {
 protected:
  Kernel kernel{{.transform = true}};
};

TEST_F(RotatedNormalTest, APerturbationAboutNgIsRotatedOntoAFarShadingNormal) {
  ASSERT_EQ(kernel.start_status & 2u, 0u);
  SiContext *c = context();
  // Shows that the transforms are present; the expected rotation depends on them.
  ASSERT_NE(c->identity_transform, nullptr);
  KtShaderGlobals *g = c->globals;
  ks_si_globals_own_storage(g);
  // Both the sine and the cosine of 45 degrees, so N has unit length.
  const double r = std::sqrt(0.5);
  *g->N = KtVector{static_cast<KtFloat>(r), 0, static_cast<KtFloat>(r)};  // 45 degrees from Ng about y
  g->Ng = KtVector{0, 0, 1};
  *g->dPds = KtVector{1, 0, 0};
  *g->dPdt = KtVector{0, 1, 0};
  *g->Pw = KtPoint{0.3f, 0.2f, 0};
  g->ds = g->dt = 1.0f;
  for (KtInt32 &o : g->vertex_offsets) o = -1;
  g->vertex_offsets[3] = 12;
  g->vertex_offsets[4] = 24;
  g->texture_space_done = 0;
  c->view_world_to_screen = ki::as_func(flat_projection);
  c->view_parameters[6] = &kImageSide;
  c->view_parameters[7] = &kImageSide;
  // About (-0.086, 0.030, 0.996), which the rotation takes to (0.644, 0.030, 0.765). Adding N - Ng
  // as for a near normal would give about (0.662, 0.032, 0.749), far enough off for the tolerance
  // to tell the two methods apart.
  const KtVector p = central_normal(0.3, 0.2);
  // The rotation about y taking (0, 0, 1) to (r, 0, r).
  const double want[3] = {r * p.x + r * p.z, p.y, -r * p.x + r * p.z};
  KtVector out{};
  ASSERT_EQ(KiCalculateNormal2D(&out, 0.3, 0.2, field_2d, nullptr), 0u);
  expect_near(out, want[0], want[1], want[2], 2e-4, "rotated onto N");
}

}  // namespace
