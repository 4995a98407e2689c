// Bicubic patches under each basis, their Bezier-form bounds, and their stored forms:
// a caller's basis travels with its values, and stored input that disagrees with
// itself gives nothing.

#include <random>
#include <string>

#include "ki_diag_capture.h"
#include "pt_test.h"

namespace {

using namespace pttest;
using V = std::vector<double>;
using Bytes = std::vector<unsigned char>;

struct BiCubic : Running {};

const KtPatchFuncs &cubic() { return *KsBiCubicPatchFuncs(); }

// A wavy 4 x 4 grid; rational with every weight w when w is not 0.
V wavy(double w = 0) {
  V p;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const double xyz[3] = {i + 0.2 * j, j - 0.1 * i * i, std::sin(1.3 * i) * std::cos(0.7 * j) + 0.1 * i * j};
      for (double c : xyz) p.push_back(w ? c * w : c);
      if (w) p.push_back(w);
    }
  return p;
}

KtBiCubicPatch *bicubic(const V &points, const KtDouble *u = nullptr, const KtDouble *v = nullptr) {
  const bool rational = points.size() == 64;
  return KsBiCubicPatchCreate(rational ? KI_PATCH_FLAG_RATIONAL : 0, u, v, copy_of(points));
}

const KtDouble *basis(KtNat32 id) {
  const KtDouble *m = nullptr;
  EXPECT_EQ(KsGetCubicBasis(id, &m), 0u);
  return m;
}

Eval eval(const KtPatchFuncs &f, void *p, double u, double v) {
  Eval e{};
  const double uv[2] = {u, v};
  EXPECT_EQ(f.derivs2(p, uv, e.p, e.du, e.dv, e.duu, e.duv, e.dvv), 0u);
  return e;
}

void expect_near(const Eval &a, const Eval &b, double tol, const char *what) {
  const double *x[6] = {a.p, a.du, a.dv, a.duu, a.duv, a.dvv}, *y[6] = {b.p, b.du, b.dv, b.duu, b.duv, b.dvv};
  for (int n = 0; n < 6; ++n)
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(x[n][c], y[n][c], tol * (1 + std::fabs(x[n][c]))) << what << " " << n;
}

TEST_F(BiCubic, BezierBasesGiveTheBezierPatch) {
  const V points = wavy();
  KtBiCubicPatch *c = bicubic(points);
  KtBSplinePatch *b = KsBezierPatchCreate(0, 4, 4, copy_of(points));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(c->u_basis, basis(KI_CUBIC_BASIS_BEZIER)) << "no basis means Bezier";
  std::mt19937 rng(146);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int n = 0; n < 200; ++n) {
    const double u = unit(rng), v = unit(rng);
    expect_near(eval(cubic(), c, u, v), eval(*KsBezierPatchFuncs(), b, u, v), 1e-12, "Bezier");
  }
  KsBiCubicPatchDestroy(c);
  KsBezierPatchDestroy(b);
}

TEST_F(BiCubic, EachStandardBasisMeetsItsGeometry) {
  // Uniform B-spline: a grid in z = 0 stays in the plane.
  V flat = wavy();
  for (size_t n = 2; n < flat.size(); n += 3) flat[n] = 0;
  KtBiCubicPatch *b = bicubic(flat, basis(KI_CUBIC_BASIS_BSPLINE), basis(KI_CUBIC_BASIS_BSPLINE));
  for (double u : {0.0, 0.3, 1.0})
    for (double v : {0.0, 0.6, 1.0}) {
      const Eval e = eval(cubic(), b, u, v);
      EXPECT_EQ(e.p[2], 0);
      EXPECT_EQ(e.du[2], 0);
      EXPECT_EQ(e.dv[2], 0);
    }
  KsBiCubicPatchDestroy(b);
  // Hermite: at (0, 0) the point is G(0, 0) and Pu is G(1, 0), the tangent.
  const V g = wavy();
  KtBiCubicPatch *h = bicubic(g, basis(KI_CUBIC_BASIS_HERMITE), basis(KI_CUBIC_BASIS_HERMITE));
  const Eval e = eval(cubic(), h, 0, 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_DOUBLE_EQ(e.p[c], g[size_t(c)]);
    EXPECT_DOUBLE_EQ(e.du[c], g[size_t(3 + c)]);
    EXPECT_DOUBLE_EQ(e.dv[c], g[size_t(12 + c)]) << "Pv is G(0, 1)";
  }
  KsBiCubicPatchDestroy(h);
  // Catmull-Rom passes through G(1, 1) at (0, 0).
  KtBiCubicPatch *r = bicubic(g, basis(KI_CUBIC_BASIS_CATMULL_ROM), basis(KI_CUBIC_BASIS_CATMULL_ROM));
  const Eval at = eval(cubic(), r, 0, 0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at.p[c], g[size_t(15 + c)], 1e-14);
  KsBiCubicPatchDestroy(r);
  // Any other id gives Bezier.
  EXPECT_EQ(basis(7), basis(KI_CUBIC_BASIS_BEZIER));
  EXPECT_DOUBLE_EQ(basis(KI_CUBIC_BASIS_BSPLINE)[0], -0.16666666666666666);
  EXPECT_DOUBLE_EQ(basis(KI_CUBIC_BASIS_BSPLINE)[13], 0.6666666666666666);
}

// For the bases whose weights sum to 1 (not Hermite, whose tangents are vectors).
TEST_F(BiCubic, EqualWeightsGiveThePolynomialPatch) {
  for (KtNat32 id : {KI_CUBIC_BASIS_BEZIER, KI_CUBIC_BASIS_BSPLINE, KI_CUBIC_BASIS_CATMULL_ROM}) {
    KtBiCubicPatch *plain = bicubic(wavy(), basis(id), basis(KI_CUBIC_BASIS_BSPLINE));
    KtBiCubicPatch *weighted = bicubic(wavy(2), basis(id), basis(KI_CUBIC_BASIS_BSPLINE));
    for (double u : {0.0, 0.25, 0.8})
      for (double v : {0.1, 0.5, 1.0}) expect_near(eval(cubic(), plain, u, v), eval(cubic(), weighted, u, v), 1e-12, "w 2");
    KsBiCubicPatchDestroy(plain);
    KsBiCubicPatchDestroy(weighted);
  }
}

TEST_F(BiCubic, SecondDerivativesOfARationalPatchMatchDifferences) {
  V points = wavy(1);
  for (size_t n = 3; n < points.size(); n += 4) {
    const double w = 1 + 0.5 * std::sin(double(n));
    for (size_t c = n - 3; c <= n; ++c) points[c] *= w;
  }
  KtBiCubicPatch *p = bicubic(points, basis(KI_CUBIC_BASIS_CATMULL_ROM), basis(KI_CUBIC_BASIS_BEZIER));
  const double h = 1e-5, u = 0.4, v = 0.6;
  const Eval e = eval(cubic(), p, u, v), up = eval(cubic(), p, u + h, v), um = eval(cubic(), p, u - h, v);
  const Eval vp = eval(cubic(), p, u, v + h), vm = eval(cubic(), p, u, v - h);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(e.du[c], (up.p[c] - um.p[c]) / (2 * h), 1e-7);
    EXPECT_NEAR(e.dv[c], (vp.p[c] - vm.p[c]) / (2 * h), 1e-7);
    EXPECT_NEAR(e.duu[c], (up.du[c] - um.du[c]) / (2 * h), 1e-6);
    EXPECT_NEAR(e.duv[c], (vp.du[c] - vm.du[c]) / (2 * h), 1e-6);
    EXPECT_NEAR(e.dvv[c], (vp.dv[c] - vm.dv[c]) / (2 * h), 1e-6);
  }
  KsBiCubicPatchDestroy(p);
}

// The bounds of every basis hold the surface: the box is that of the Bezier form.
TEST_F(BiCubic, BoundsOfEveryBasisHoldSampledPoints) {
  const double ranges[][4] = {{0, 1, 0, 1}, {0.25, 0.5, 0.1, 0.9}};
  for (KtNat32 id : {KI_CUBIC_BASIS_BEZIER, KI_CUBIC_BASIS_BSPLINE, KI_CUBIC_BASIS_CATMULL_ROM, KI_CUBIC_BASIS_HERMITE})
    for (bool rational : {false, true}) {
      V points = rational ? wavy(1) : wavy();
      if (rational)
        for (size_t n = 0; n < points.size(); ++n) points[n] *= 1 + 0.3 * double((n / 4) % 3);
      KtBiCubicPatch *p = bicubic(points, basis(id), basis(id));
      for (const auto &r : ranges) {
        KtFloat box[6];
        ASSERT_EQ(cubic().bounds(p, r, box), 0u) << id;
        std::mt19937 rng(id);
        std::uniform_real_distribution<double> su(r[0], r[1]), sv(r[2], r[3]);
        for (int n = 0; n < 10000; ++n) {
          double q[3];
          const double uv[2] = {su(rng), sv(rng)};
          ASSERT_EQ(cubic().point(p, uv, q), 0u);
          for (int c = 0; c < 3; ++c) {
            ASSERT_GE(q[c], box[2 * c] - 1e-5) << "basis " << id << " rational " << rational << " axis " << c;
            ASSERT_LE(q[c], box[2 * c + 1] + 1e-5) << "basis " << id << " rational " << rational << " axis " << c;
          }
        }
      }
      KsBiCubicPatchDestroy(p);
    }
}

TEST_F(BiCubic, TheBezierFormAsABSplinePatchIsTheSameSurface) {
  KtBiCubicPatch *c = bicubic(wavy(), basis(KI_CUBIC_BASIS_HERMITE), basis(KI_CUBIC_BASIS_CATMULL_ROM));
  KtBSplinePatch *b = KsBSplineFromBicubic(c);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->order_u, 4);
  EXPECT_EQ(V(b->knots_v, b->knots_v + 8), (V{0, 0, 0, 0, 1, 1, 1, 1}));
  for (double u : {0.0, 0.35, 1.0})
    for (double v : {0.0, 0.7, 1.0}) expect_near(eval(cubic(), c, u, v), eval2(b, u, v), 1e-12, "converted");
  KsBSplinePatchDestroy(b);
  KsBiCubicPatchDestroy(c);
}

// A caller's matrix is referenced: the patch hands back the caller's pointer and
// evaluates with what the matrix holds at the time.
TEST_F(BiCubic, ACallersBasisIsReferencedAndFollowed) {
  V mine(basis(KI_CUBIC_BASIS_CATMULL_ROM), basis(KI_CUBIC_BASIS_CATMULL_ROM) + 16);
  KtBiCubicPatch *p = bicubic(wavy(), mine.data(), nullptr);
  const KtDouble *u = nullptr, *v = nullptr;
  ASSERT_EQ(KsBiCubicPatchGetBases(p, &u, &v), 0u);
  EXPECT_EQ(u, mine.data());
  EXPECT_EQ(v, basis(KI_CUBIC_BASIS_BEZIER));
  V changed = mine;
  changed[15] = 0.25;
  KtBiCubicPatch *fresh = bicubic(wavy(), changed.data(), nullptr);
  std::copy(changed.begin(), changed.end(), mine.begin());
  expect_near(eval(cubic(), fresh, 0.3, 0.3), eval(cubic(), p, 0.3, 0.3), 0, "after the caller's change");
  KsBiCubicPatchDestroy(fresh);
  KsBiCubicPatchDestroy(p);
}

/* ---- stored forms ---------------------------------------------------------------------------------------- */

// What a writer leaves for a bicubic patch: header words, points, the code word, values.
Bytes stream_of(KtNat32 kind, KtNat32 counts, KtNat32 points, KtNat32 codes, KtNat32 values) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  KtNat32 words[3] = {kind << 16, counts, codes};
  V mesh(points, 0.5);
  KtDataObjectArray a{points, KI_DATA_OBJECT_DOUBLE, mesh.data()};
  KtStatus st = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &words[0], s);
  st |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &words[1], s);
  st |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &a, s);
  st |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &words[2], s);
  for (KtNat32 n = 0; n < values; ++n) {
    KtDouble x = 0.125 * n;
    st |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &x, s);
  }
  EXPECT_EQ(st, 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

TEST_F(BiCubic, AStreamKeepsACallersBasisAndRefusesWhatDisagrees) {
  V mine(basis(KI_CUBIC_BASIS_HERMITE), basis(KI_CUBIC_BASIS_HERMITE) + 16);
  mine[0] = 2.5;
  KtBiCubicPatch *p = bicubic(wavy(), basis(KI_CUBIC_BASIS_CATMULL_ROM), mine.data());
  const Bytes bytes = stream_bytes(p, cubic().write);
  // Header words, 48 values, the code word (v 99, u 2) and 16 values.
  EXPECT_EQ(bytes.size(), stream_of(KI_PATCH_KIND_BICUBIC, 4u << 16 | 4u, 48, 99u << 16 | 2u, 16).size());
  auto *back = static_cast<KtBiCubicPatch *>(stream_read(bytes, cubic().read));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->u_basis, basis(KI_CUBIC_BASIS_CATMULL_ROM));
  EXPECT_EQ(back->v_basis, back->storage + 16);
  EXPECT_EQ(V(back->v_basis, back->v_basis + 16), mine);
  expect_near(eval(cubic(), p, 0.3, 0.7), eval(cubic(), back, 0.3, 0.7), 0, "read back");
  KsBiCubicPatchDestroy(back);
  KsBiCubicPatchDestroy(p);
  // Code 7 reads as Bezier; the values of code 99 follow the word.
  auto *seven = static_cast<KtBiCubicPatch *>(stream_read(stream_of(KI_PATCH_KIND_BICUBIC, 4u << 16 | 4u, 48, 7u << 16 | 99u, 16), cubic().read));
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->v_basis, basis(KI_CUBIC_BASIS_BEZIER));
  EXPECT_EQ(seven->u_basis[15], 0.125 * 15);
  KsBiCubicPatchDestroy(seven);
  const std::uint64_t before = kitest::free_list_items_in_use();
  const struct {
    const char *what;
    KtNat32 kind, counts, points, codes, values;
  } rows[] = {{"values cut short", KI_PATCH_KIND_BICUBIC, 4u << 16 | 4u, 48, 99u << 16 | 99u, 20},
              {"another kind", KI_PATCH_KIND_BILINEAR, 4u << 16 | 4u, 48, 0, 0},
              {"a 3 x 4 grid", KI_PATCH_KIND_BICUBIC, 4u << 16 | 3u, 36, 0, 0}};
  for (const auto &r : rows)
    EXPECT_EQ(stream_read(stream_of(r.kind, r.counts, r.points, r.codes, r.values), cubic().read), nullptr) << r.what;
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "no record is left behind";
}

/* ---- archives ------------------------------------------------------------------------------------------- */


TEST_F(BiCubic, AnArchiveKeepsTheBasesAndRefusesMissingParts) {
  V mine(16, 0.0);
  for (int n = 0; n < 16; ++n) mine[size_t(n)] = basis(KI_CUBIC_BASIS_BSPLINE)[n] * 1.5;
  KtBiCubicPatch *p = bicubic(wavy(1), mine.data(), basis(KI_CUBIC_BASIS_HERMITE));
  const std::string text = archive_text(KI_BICUBIC_PATCH_TAG, p);
  {
    _KtKSAObject in{};
    ASSERT_EQ(read_archive_text(text, &in), 0u);
    auto *back = static_cast<KtBiCubicPatch *>(in.data);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(V(back->u_basis, back->u_basis + 16), mine);
    EXPECT_EQ(back->v_basis, basis(KI_CUBIC_BASIS_HERMITE));
    expect_near(eval(cubic(), p, 0.6, 0.2), eval(cubic(), back, 0.6, 0.2), 0, "archive");
    KiKSAObjectDestroy(&in);
  }
  const std::uint64_t before = kitest::free_list_items_in_use();
  const std::string no_values = without_attribute(text, "u_basis");
  const std::string short_values = without_first_value(text, "u_basis");
  const std::string no_child = without_empty_elements(text, "Patch");
  ASSERT_NE(no_values, text);
  ASSERT_NE(short_values, text);
  ASSERT_NE(no_child, text);
  for (const std::string &t : {no_values, short_values, no_child}) {
    _KtKSAObject in{};
    read_archive_text(t, &in);
    EXPECT_EQ(in.data, nullptr) << t;
    KiKSAObjectDestroy(&in);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "no record is left behind";
  KsBiCubicPatchDestroy(p);
}

TEST_F(BiCubic, TheClassesAreNamedAndBezierPatchesAreStoredAsBSplines) {
  EXPECT_STREQ(KsSurfaceClassGetName(KsBiCubicPatchClass()), "ks:bicubic-patch");
  EXPECT_STREQ(KsSurfaceClassGetName(KsBezierPatchClass()), "ks:bezier-patch");
  EXPECT_EQ(KsBezierPatchFuncs()->tag, KtInt32(KI_BSPLINE_PATCH_TAG));
  EXPECT_EQ(KsBezierPatchFuncs()->bounds, nullptr);
  KtBSplinePatch *b = KsBezierPatchCreate(0, 3, 2, copy_of(grid(3, 2)));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(V(b->knots_u, b->knots_u + 6), (V{0, 0, 0, 1, 1, 1}));
  const Bytes bytes = stream_bytes(b, KsBezierPatchFuncs()->write);
  auto *back = static_cast<KtBSplinePatch *>(stream_read(bytes, funcs().read));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->order_v, 2);
  KsBSplinePatchDestroy(back);
  KsBezierPatchDestroy(b);
}

}  // namespace
