// The teapot's 32 bicubic Bezier patches, each trimmed by the four sides of its
// parameter square, stitched in one run: every two sides that run through the same
// four control points end up companions, whichever way they run.

#include <array>
#include <cstring>

#include "connect_test.h"
#include "expand_test.h"

namespace {

#include "../../../kipatch/tests/data/teapot.inc"

using namespace sftest;

// A bicubic Bezier patch: 16 points, row by row, u fastest.
struct Bezier {
  double p[16][3];
};

void bernstein(double t, double b[4], double d[4]) {
  const double s = 1 - t;
  b[0] = s * s * s, b[1] = 3 * t * s * s, b[2] = 3 * t * t * s, b[3] = t * t * t;
  d[0] = -3 * s * s, d[1] = 3 * s * s - 6 * t * s, d[2] = 6 * t * s - 3 * t * t, d[3] = 3 * t * t;
}
void bezier_eval(const Bezier &z, const KtDouble *uv, double *p, double *du, double *dv) {
  double bu[4], du_[4], bv[4], dv_[4];
  bernstein(uv[0], bu, du_);
  bernstein(uv[1], bv, dv_);
  for (int k = 0; k < 3; ++k) {
    p[k] = du[k] = dv[k] = 0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        const double c = z.p[j * 4 + i][k];
        p[k] += bu[i] * bv[j] * c;
        du[k] += du_[i] * bv[j] * c;
        dv[k] += bu[i] * dv_[j] * c;
      }
  }
}
KtStatus bz_point(void *d, const KtDouble *uv, KtDouble *p) {
  double du[3], dv[3];
  bezier_eval(*static_cast<Bezier *>(d), uv, p, du, dv);
  return 0;
}
KtStatus bz_derivs(void *d, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  bezier_eval(*static_cast<Bezier *>(d), uv, p, du, dv);
  return 0;
}
KtStatus bz_normal(void *d, const KtDouble *uv, KtDouble *n) {
  double p[3], du[3], dv[3];
  bezier_eval(*static_cast<Bezier *>(d), uv, p, du, dv);
  n[0] = du[1] * dv[2] - du[2] * dv[1];
  n[1] = du[2] * dv[0] - du[0] * dv[2];
  n[2] = du[0] * dv[1] - du[1] * dv[0];
  return 0;
}
KtStatus bz_destroy(void *d) {
  delete static_cast<Bezier *>(d);
  return 0;
}

// The control points along each side of the square loop, in the loop's direction:
// v = 0 forward, u = 1 forward, v = 1 back, u = 0 back.
constexpr int kSides[4][4] = {{0, 1, 2, 3}, {3, 7, 11, 15}, {15, 14, 13, 12}, {12, 8, 4, 0}};

using Side = std::array<std::array<double, 3>, 4>;
Side side(int patch, int s) {
  Side out;
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c) out[k][c] = kTeapotPoints[kTeapotPatches[patch][kSides[s][k]]][c];
  return out;
}
bool collapsed(const Side &s) { return s[0] == s[1] && s[1] == s[2] && s[2] == s[3]; }

struct ConnectTeapot : Expand {
  void SetUp() override {
    start();
    bezier = KiSurfaceClassCreate();
    KiSurfaceClassSetName(bezier, "bezier");
    KiSurfaceClassSetCallBack(bezier, KI_SURF_CLASS_POINT, ki::as_func(bz_point));
    KiSurfaceClassSetCallBack(bezier, KI_SURF_CLASS_DERIVS, ki::as_func(bz_derivs));
    KiSurfaceClassSetCallBack(bezier, KI_SURF_CLASS_NORMAL, ki::as_func(bz_normal));
    KiSurfaceClassSetCallBack(bezier, KI_SURF_CLASS_DESTROY, ki::as_func(bz_destroy));
  }
  KtPrim *patch(int n) {
    auto *z = new Bezier{};
    KtFloat box[6] = {1e9f, -1e9f, 1e9f, -1e9f, 1e9f, -1e9f};
    for (int k = 0; k < 16; ++k)
      for (int c = 0; c < 3; ++c) {
        z->p[k][c] = kTeapotPoints[kTeapotPatches[n][k]][c];
        box[2 * c] = std::min(box[2 * c], KtFloat(z->p[k][c]));
        box[2 * c + 1] = std::max(box[2 * c + 1], KtFloat(z->p[k][c]));
      }
    KtPrim *p = KiPrimitiveCreateSurface(bezier, z);
    EXPECT_NE(p, nullptr);
    prims.push_back(p);
    set_range(p, 0, 1, 0, 1);
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, square_loop(seg, 0, 0, &sides[n])), 0u);
    EXPECT_EQ(KiPrimitiveSetBounds(p, box), 0u);
    return p;
  }
  // Whether any piece of a is a companion of any piece of b.
  static bool stitched(KtSfFaceEdge *a, KtSfFaceEdge *b) {
    auto all = [](KtSfFaceEdge *e) {
      std::vector<KtSfFaceEdge *> out;
      if (KtSfFaceEdge *q = ks_sf_first_piece(e))
        for (; q; q = q->next) out.push_back(q);
      else
        out.push_back(e);
      return out;
    };
    for (KtSfFaceEdge *x : all(a))
      for (KtSfFaceEdge *y : all(b))
        if (KsFaceEdgeIsCompanion(x, y)) return true;
    return false;
  }
  KtSurfaceClass *bezier = nullptr;
  std::vector<KtSfFaceEdge *> sides[32];
};

TEST_F(ConnectTeapot, BodyLidAndBottomStitchAlongTheirSharedSides) {
  std::vector<KtPrim *> all;
  for (int n = 0; n < 32; ++n) all.push_back(patch(n));
  _pref *list = KiPrimitiveListCreate(32, all.data());
  EXPECT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
  KiPrimitiveReferenceDestroy(list, 0);
  // Every two sides through the same control points: rim and body (0-11), lid (20-27)
  // and bottom (28-31), the handle's (12-15) and the spout's (16-19) own seams.
  int shared = 0;
  for (int a = 0; a < 32; ++a)
    for (int sa = 0; sa < 4; ++sa) {
      const Side one = side(a, sa);
      if (collapsed(one)) continue;
      Side back = one;
      std::reverse(back.begin(), back.end());
      for (int b = a; b < 32; ++b)
        for (int sb = 0; sb < 4; ++sb) {
          if (b == a && sb <= sa) continue;
          const Side other = side(b, sb);
          if (other != one && other != back) continue;
          ++shared;
          EXPECT_TRUE(stitched(sides[a][size_t(sa)], sides[b][size_t(sb)]))
              << "patch " << a << " side " << sa << ", patch " << b << " side " << sb;
        }
    }
  EXPECT_GE(shared, 40) << "the data hold the teapot's seams";
}

}  // namespace
