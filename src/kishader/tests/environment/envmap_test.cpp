// Environment maps: building from faces, crosses, strips and single images, the
// stitched face borders, placement and orientation, the global map and stamps,
// lookups by direction and cone, layout detection, images and saving.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "environment/si_envmap.hpp"
#include "ki_environment.h"
#include "ki_fake_module.h"
#include "ki_image_tools.h"
#include "kigeom.h"
#include "kipoly.h"
#include "kiview.h"
#include "kixform.h"
#include "texture_test.h"

namespace {

using textest::make_image;
using textest::Texel;

constexpr double kPi = 3.14159265358979323846;

// The kernel is a member, so it has started before SetUp runs, and the framework builds a new
// fixture object for every test. Tests that need another set of modules stand outside this class
// and start their own kernel.
class EnvTest : public ::testing::Test {
 public:
  shadetest::Kernel kernel{shadetest::Modules{.transform = true, .images = true}};
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    // The TGA driver is installed after the kernel's first start, so the system is started a
    // second time before the test body runs. The saving tests depend on it, since they write names
    // ending in .tga. An ASSERT that fails here keeps the test body from running.
    KiInstallModule(KiEntryDriverTga);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  }
  // Mip-maps (true) or summed-area tables for the textures made from now on.
  static void use_mip_maps(bool mip) {
    // The low bit has the opposite sense of the argument: set means summed-area tables, clear
    // means mip-maps. The other bits of the mode are kept. Textures that already exist are not
    // touched, so a test calls this before it creates its map.
    SiContext *c = shadetest::context();
    c->antialiasing_mode = mip ? (c->antialiasing_mode & ~0x001u) : (c->antialiasing_mode | 0x001u);
  }
};

// The colour starts at -1, a value no expected result has, so a lookup that reports success
// without writing anything cannot pass for black. The tests that expect exactly (0, 0, 0) rely on
// this.
KtColour sample(KtEnvironment *e, KtVector d, double cone = 0.0, KtPoint p = {0, 0, 0}) {
  KtColour c{-1.0f, -1.0f, -1.0f};
  EXPECT_EQ(KiEnvironmentSample(&c, e, p, d, cone), 0u);
  return c;
}

// Six flat faces, face f of colour (40 f + 10, 2 f, 255 - f).
std::array<KtImage *, 6> flat_faces(int side, int depth = 24) {
  // The red channel names the face: face 4 holds 170, so a lookup that returns 170 / 255 has read
  // +Z. Blue stays between 250 and 255 on the six faces, which lets a test tell any blend of faces
  // from memory outside them.
  std::array<KtImage *, 6> faces{};
  for (int f = 0; f < 6; ++f)
    faces[f] = make_image(side, side, depth, [f](int, int, int c) { return c == 0 ? 40.0 * f + 10 : c == 1 ? 2.0 * f : 255.0 - f; });
  return faces;
}
void destroy(std::array<KtImage *, 6> &faces) {
  for (KtImage *&f : faces) {
    KiImageDestroy(f);
    // Clearing the entry leaves no dangling pointer in the caller's array, which outlives the
    // images.
    f = nullptr;
  }
}

// The cell side is the integer quotient of each dimension, and the two quotients must agree. 302 x
// 403 as a vertical cross gives 302 / 3 = 100 and 403 / 4 = 100 and is cut; 300 x 404 gives 100
// and 101 and is refused. A strip of 599 rows gives 599 / 6 = 99 against a width of 100.
TEST_F(EnvTest, CrossesAndStripsAreCutByIntegerCells) {
  struct Case {
    KtNat32 layout;
    int w, h;
    bool ok;
  };
  const Case cases[] = {{KI_ENV_LAYOUT_VCROSS, 300, 400, true},  {KI_ENV_LAYOUT_VCROSS, 302, 403, true},
                        {KI_ENV_LAYOUT_VCROSS, 300, 404, false}, {KI_ENV_LAYOUT_HCROSS, 400, 300, true},
                        {KI_ENV_LAYOUT_HCROSS, 400, 301, true},  {KI_ENV_LAYOUT_HCROSS, 400, 303, false},
                        {KI_ENV_LAYOUT_VSTRIP, 100, 600, true},  {KI_ENV_LAYOUT_VSTRIP, 100, 599, false}};
  // Each pixel tells its own position.
  const Texel where = [](int x, int y, int c) { return c == 0 ? x % 256 : c == 1 ? y % 256 : (x / 256) * 16 + y / 256; };
  for (const Case &k : cases) {
    KtImage *image = make_image(k.w, k.h, 24, where);
    // The array is deliberately left without initial values: the cut has to write the six entries
    // itself, on failure as well as on success, and both branches below look at them.
    KtImage *faces[6];
    const KtStatus s = ks_si_env_cut_faces(image, k.layout, faces);
    ASSERT_EQ(s == 0, k.ok) << k.layout << " " << k.w << "x" << k.h;
    if (k.ok) {
      // Every accepted case has cells of 100 pixels. In the 302 x 403 image the two columns and
      // three rows left over lie at the right and the bottom, and no face reads them.
      const int c = 100;
      // Where each face's pixel (r, q) comes from.
      auto from = [&](int f, int r, int q, int *x, int *y) {
        // Each pair is the column and row of the face's cell, counted from the top left. The two
        // crosses differ in where face 1 lies: below the centre column in the vertical one, at the
        // right end of the middle row in the horizontal one.
        static const int vcross[6][2] = {{1, 1}, {1, 3}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
        static const int hcross[6][2] = {{1, 1}, {3, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
        // The strip stores its cells in another order than the face numbers, so this gives the
        // cell row for each face. Faces 4 and 5 sit in rows 2 and 3 and are also turned by a
        // quarter, in opposite senses: pixel (0, 0) of face 4 comes from x = 0, y = 299, that of
        // face 5 from x = 99, y = 300.
        static const int vstrip[6] = {0, 1, 5, 4, 2, 3};
        if (k.layout == KI_ENV_LAYOUT_VCROSS) {
          // In the vertical cross the bottom cell is stored turned by half a turn, so both axes
          // run backwards: pixel (0, 0) of face 1 comes from x = 199, y = 399, the cell's last
          // pixel.
          if (f == 1) {
            *y = 4 * c - 1 - r;
            *x = 2 * c - 1 - q;
          } else {
            *x = vcross[f][0] * c + q;
            *y = vcross[f][1] * c + r;
          }
        } else if (k.layout == KI_ENV_LAYOUT_HCROSS) {
          *x = hcross[f][0] * c + q;
          *y = hcross[f][1] * c + r;
        } else if (f == 4) {
          *y = 3 * c - 1 - q;
          *x = r;
        } else if (f == 5) {
          *y = 3 * c + q;
          *x = c - 1 - r;
        } else {
          *x = q;
          *y = vstrip[f] * c + r;
        }
      };
      for (int f = 0; f < 6; ++f) {
        ASSERT_NE(faces[f], nullptr);
        EXPECT_EQ(faces[f]->width, c);
        EXPECT_EQ(faces[f]->height, c);
        // Steps of 33 visit 0, 33, 66 and 99, so the first and last row and column are among the
        // samples. A cell cut one pixel off, or a face turned the wrong way, shows up there
        // without comparing all 10,000 pixels.
        for (int r = 0; r < c; r += 33)
          for (int q = 0; q < c; q += 33) {
            int x, y;
            from(f, r, q, &x, &y);
            // Rows are stepped by row_offset bytes and not by width times 3, so the check holds
            // whatever the distance between rows is.
            const KtNat8 *p = static_cast<KtNat8 *>(faces[f]->data) + r * faces[f]->row_offset + q * 3;
            for (int ch = 0; ch < 3; ++ch)
              EXPECT_EQ(p[ch], where(x, y, ch)) << "layout " << k.layout << " face " << f << " (" << r << "," << q << ")";
          }
      }
      ks_si_env_destroy_faces(faces);
    } else {
      // A refused image leaves six null entries, so the caller has nothing to release after a
      // failure.
      for (KtImage *f : faces) EXPECT_EQ(f, nullptr);
    }
    KiImageDestroy(image);
  }
}

TEST_F(EnvTest, CubeFacesShareTheLargestPowerOfTwoSide) {
  for (bool mip : {true, false}) {
    use_mip_maps(mip);
    auto faces = flat_faces(100);
    // One face is swapped for a smaller one that is not square, to show that the side is chosen
    // for the cube as a whole. The largest side is 100, the next power of two is 128, and the 40 x
    // 70 face ends up in a texture of 128 like the other five.
    KiImageDestroy(faces[3]);
    faces[3] = make_image(40, 70, 24, [](int, int, int) { return 9.0; });
    KtEnvironment *e = KiEnvironmentCreateCube(faces.data());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->map_type, KI_ENV_LAYOUT_CUBE);
    EXPECT_EQ(e->resolution, 128u);
    for (const KtTexture *t : e->textures) EXPECT_EQ(t->size, 128u);
    // A face spans a quarter turn, so one texel of 128 covers about 0.0123 radians. This angle is
    // the cone below which lookups read single texels.
    EXPECT_FLOAT_EQ(e->point_angle, static_cast<float>(kPi / 2 / 128));
    EXPECT_EQ(KsEnvironmentMapGetKind(e), 1u);
    // The reported width is that of the images handed in, 100, while the map's own resolution
    // field holds the rounded side, 128.
    KtNat32 w = 0, h = 0;
    EXPECT_EQ(KsEnvironmentResolutionGet(e, &w, &h), 0u);
    EXPECT_EQ(w, 100u);
    // The starting value 9 is neither answer, so the check fails if the call leaves the flag
    // unwritten.
    KtBoolean hdri = 9;
    EXPECT_EQ(KsEnvironmentIsHDRI(e, &hdri), 0u);
    EXPECT_EQ(hdri, 0u);
    EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
    destroy(faces);
  }
  // The refusal is tried in the summed-area mode the loop ended with. The failed call leaves the
  // five remaining images with the caller, who destroys them just as after a successful creation.
  use_mip_maps(false);
  std::array<KtImage *, 6> partial = flat_faces(8);
  KiImageDestroy(partial[5]);
  partial[5] = nullptr;
  EXPECT_EQ(KiEnvironmentCreateCube(partial.data()), nullptr) << "a missing face";
  destroy(partial);
}

// Every border texel of every reduced level holds the texel of the neighbouring face
// that lies just across the edge, found from the cube's geometry; corners hold the
// mean of the two border texels beside them.
template <typename T>
void expect_stitched(KtEnvironment *e) {
  // The loop below starts at level 1, so a texture with too few levels would pass without
  // comparing anything; the assertion rules that out.
  const KtNat32 L = e->textures[0]->level_count;
  ASSERT_GT(L, 2u);
  auto texel = [&](int f, KtNat32 i, KtNat32 row, KtNat32 col) {
    const KtNat32 n = 1u << i;
    // A reduced level of side n is stored with a border of one texel all round, so a row has n + 2
    // texels of three channels. The interior is 1 to n in both directions; indices 0 and n + 1 are
    // the border.
    return static_cast<const T *>(e->textures[f]->levels[i]) + (row * (n + 2) + col) * 3;
  };
  // The point of face f at face coordinates (s, t) on the unit cube's planes.
  auto point_of = [](int f, double s, double t, double p[3]) {
    // Here s runs along the columns and t down the rows, both from 0 to 1 inside the face. Values
    // outside that range are allowed and are the point of the function: the result stays in the
    // face's plane but passes the cube's edge, so its direction falls on the neighbour.
    switch (f) {
      case 0: p[0] = 0.5; p[1] = 0.5 - s; p[2] = 0.5 - t; break;
      case 1: p[0] = -0.5; p[1] = s - 0.5; p[2] = 0.5 - t; break;
      case 2: p[1] = 0.5; p[0] = s - 0.5; p[2] = 0.5 - t; break;
      case 3: p[1] = -0.5; p[0] = 0.5 - s; p[2] = 0.5 - t; break;
      case 4: p[2] = 0.5; p[1] = 0.5 - s; p[0] = t - 0.5; break;
      default: p[2] = -0.5; p[1] = 0.5 - s; p[0] = 0.5 - t; break;
    }
  };
  for (KtNat32 i = 1; i < L; ++i) {
    const KtNat32 n = 1u << i;
    for (int f = 0; f < 6; ++f)
      for (KtNat32 row = 0; row < n + 2; ++row)
        for (KtNat32 col = 0; col < n + 2; ++col) {
          const bool border_row = row == 0 || row == n + 1, border_col = col == 0 || col == n + 1;
          if (!border_row && !border_col) continue;
          if (border_row && border_col) continue;  // corners below
          // Take face 0 at n = 2, row 1, column 0. Then s = -0.25 and t = 0.25, and the point is
          // (0.5, 0.75, 0.25). Its y is largest, so the neighbour is face 2; scaling by 0.5 / 0.75
          // gives gs = 0.83 and gt = 0.33, which is row 1, column 2 of that face.
          const double s = (col - 0.5) / n, t = (row - 0.5) / n;
          double p[3];
          point_of(f, s, t, p);
          KtVector d{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
          // The neighbouring face and texel the direction falls on.
          const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
          int g;
          double m;
          // Just outside an edge, away from the corners, one component is above 0.5, the face's
          // own is 0.5 and the third is below it. The largest is therefore unique here and the
          // order of the tests does not decide anything.
          if (ax >= ay && ax >= az) g = d.x > 0 ? 0 : 1, m = ax;
          else if (ay >= az) g = d.y > 0 ? 2 : 3, m = ay;
          else g = d.z > 0 ? 4 : 5, m = az;
          ASSERT_NE(g, f);
          // Scaling by 0.5 / m brings the point back onto the neighbour's plane. The factor is n /
          // (n + 1), which moves the coordinate along the edge by less than half a texel, so the
          // point stays in the row or column it started from and the match is exact.
          double q[3] = {d.x * 0.5 / m, d.y * 0.5 / m, d.z * 0.5 / m}, gs = 0, gt = 0;
          // These are the inverses of the cases in point_of, solved for s and t. The two tables
          // have to be changed together, or the expected texel is taken from the wrong place.
          switch (g) {
            case 0: gs = 0.5 - q[1]; gt = 0.5 - q[2]; break;
            case 1: gs = 0.5 + q[1]; gt = 0.5 - q[2]; break;
            case 2: gs = 0.5 + q[0]; gt = 0.5 - q[2]; break;
            case 3: gs = 0.5 - q[0]; gt = 0.5 - q[2]; break;
            case 4: gs = 0.5 - q[1]; gt = 0.5 + q[0]; break;
            default: gs = 0.5 - q[1]; gt = 0.5 - q[0]; break;
          }
          // Adding 1 steps over the neighbour's own border. The minimum keeps a coordinate that
          // rounds up to 1 in the last interior texel.
          const KtNat32 gcol = 1 + std::min<KtNat32>(n - 1, static_cast<KtNat32>(gs * n));
          const KtNat32 grow = 1 + std::min<KtNat32>(n - 1, static_cast<KtNat32>(gt * n));
          const T *got = texel(f, i, row, col), *want = texel(g, i, grow, gcol);
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(got[k], want[k]) << "level " << i << " face " << f << " (" << row << "," << col << ") from face "
                                       << g << " (" << grow << "," << gcol << ")";
        }
    for (int f = 0; f < 6; ++f) {
      const KtNat32 m = n + 1;
      // Each row holds three (row, column) pairs: the corner, then the two border texels next to
      // it. For the top right corner these are (0, m), (0, n) and (1, m). Those neighbours were
      // compared with the adjoining faces in the loop above, so the corner can be checked against
      // them.
      const KtNat32 corners[4][6] = {{0, 0, 0, 1, 1, 0}, {0, m, 0, n, 1, m}, {m, 0, n, 0, m, 1}, {m, m, n, m, m, n}};
      for (const auto &c : corners)
        for (int k = 0; k < 3; ++k) {
          const T a = texel(f, i, c[2], c[3])[k], b = texel(f, i, c[4], c[5])[k];
          // Integer texels take the mean rounded down, so 10 and 13 give 11; the sum is formed in
          // int and cannot overflow a byte. Float texels take the exact half, which is why both
          // branches can ask for equality.
          if constexpr (std::is_integral_v<T>)
            EXPECT_EQ(texel(f, i, c[0], c[1])[k], static_cast<T>((a + b) >> 1));
          else
            EXPECT_EQ(texel(f, i, c[0], c[1])[k], (a + b) * 0.5f);
        }
    }
  }
}

TEST_F(EnvTest, MipMapFaceBordersHoldTheNeighbouringFaces) {
  use_mip_maps(true);
  // Texels that differ everywhere, on every face.
  for (int depth : {24, 96}) {
    std::array<KtImage *, 6> faces{};
    for (int f = 0; f < 6; ++f)
      faces[f] = make_image(32, 32, depth, [f](int x, int y, int c) {
        // The modulus keeps values within 0 to 250, so the same pattern fits bytes and floats. The
        // product x * y and the face term f * 41 keep rows, columns and faces from looking alike,
        // so a border copied from the wrong place or in reverse order is noticed.
        return static_cast<double>((x * 7 + y * 13 + f * 41 + c * 5 + x * y) % 251);
      });
    KtEnvironment *e = KiEnvironmentCreateCube(faces.data());
    ASSERT_NE(e, nullptr);
    if (depth == 24)
      expect_stitched<KtNat8>(e);
    else
      expect_stitched<KtFloat>(e);
    KiEnvironmentDestroy(e);
    destroy(faces);
  }
}

TEST_F(EnvTest, FixedPlacementAndItsDegenerateSize) {
  auto faces = flat_faces(4);
  KtEnvironment *e = KiEnvironmentCreateFixedCube(faces.data(), KtPoint{1, 2, 3}, 4.0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KsEnvironmentMapGetKind(e), 0u);
  EXPECT_EQ(e->size, 4.0);
  EXPECT_EQ(e->inverse_size, 0.25f);
  // The bounds run as minimum and maximum for x, then y, then z. The size is the full edge: with
  // centre (1, 2, 3) and size 4 each axis reaches 2 either way, so x goes from -1 to 3.
  const float want[6] = {-1, 3, 0, 4, 1, 5};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(e->bounds[k], want[k]);
  // A size of zero is raised to 1e-6 so that its inverse stays finite, at 1e6. The bounds then lie
  // 1e-6 on each side of the centre, which is enough to keep them apart in single precision even
  // at z = 3.
  ks_si_env_place_fixed(e, KtPoint{1, 2, 3}, 0.0);
  EXPECT_EQ(e->size, 1e-6);
  EXPECT_EQ(e->inverse_size, 1e6f);
  EXPECT_EQ(e->bounds[0], static_cast<float>(1 - 1e-6));
  EXPECT_EQ(e->bounds[5], static_cast<float>(3 + 1e-6));
  KtPoint centre{};
  EXPECT_EQ(KsEnvironmentMapGetCentre(e, &centre), 0u);
  EXPECT_EQ(centre, (KtPoint{1, 2, 3}));
  EXPECT_EQ(KsEnvironmentMapGetCentre(e, nullptr), 18u);
  KiEnvironmentDestroy(e);
  destroy(faces);
}

// Applies the map's stored orientation to a vector. It is called after an orientation that really
// turns something, because the identity cases leave the pointer null.
KtVector through(KtEnvironment *e, KtVector v) {
  KtVector out{};
  EXPECT_EQ(KiTransformVector(&out, &v, e->orientation), 0u);
  return out;
}
void expect_near(const KtVector &a, const KtVector &b, double tol = 1e-5) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST_F(EnvTest, OrientationCarriesUpOntoZAndThenTwists) {
  auto faces = flat_faces(4);
  KtEnvironment *e = KiEnvironmentCreateCube(faces.data());
  ASSERT_NE(e, nullptr);
  struct Case {
    KtVector up;
    double twist;
    bool oriented;
  };
  // An up vector along +Z of any length, a twist as small as 1e-7 and a zero up vector all count
  // as no orientation: pointer and flag are both cleared. The order of the cases matters, since
  // the last one leaves the quarter twist in place for the check after the loop.
  for (const Case &c : {Case{{0, 0, 1}, 0.0, false}, Case{{0, 0, 5}, 1e-7, false}, Case{{0, 0, 0}, 0.0, false},
                        Case{{0, 0, 1}, 90.0, true}}) {
    EXPECT_EQ(ks_si_env_orient(e, c.up, c.twist), 0u);
    EXPECT_EQ(e->orientation != nullptr, c.oriented);
    EXPECT_EQ((e->flags & KI_ENV_ORIENTED) != 0, c.oriented);
  }
  expect_near(through(e, {1, 0, 0}), {0, 1, 0});  // a quarter twist about z
  // Up along -Z is opposite to the target, so there is no unique axis to turn about. The three
  // checks pin the choice: a half turn about x, which leaves x alone and negates y and z.
  ASSERT_EQ(ks_si_env_orient(e, {0, 0, -1}, 0.0), 0u);
  expect_near(through(e, {0, 1, 0}), {0, -1, 0});
  expect_near(through(e, {0, 0, -1}), {0, 0, 1});
  expect_near(through(e, {1, 0, 0}), {1, 0, 0});
  for (KtVector up : {KtVector{1, 0, 0}, KtVector{0, -2, 0}, KtVector{1, 2, 3}, KtVector{-1, 0.5f, -4}}) {
    ASSERT_EQ(ks_si_env_orient(e, up, 0.0), 0u);
    // The orientation is a pure rotation, so an up vector that is not of unit length keeps its
    // length: (1, 2, 3) lands on (0, 0, 3.74).
    const double m = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
    expect_near(through(e, up), {0, 0, static_cast<float>(m)});
  }
  // The orientation turns lookups: the face seen along the up direction is +Z's.
  ASSERT_EQ(ks_si_env_orient(e, {1, 0, 0}, 0.0), 0u);
  const KtColour up = sample(e, {1, 0, 0});
  EXPECT_FLOAT_EQ(up.r, (40 * 4 + 10) / 255.0f);
  struct _KtTransform *copy = nullptr;
  EXPECT_EQ(KsEnvironmentTransformGet(e, &copy), 0u);
  ASSERT_NE(copy, nullptr);
  // The transform handed out belongs to the caller and is released apart from the map, which is
  // destroyed after it.
  KiTransformDestroy(copy);
  KiEnvironmentDestroy(e);
  destroy(faces);
}

TEST_F(EnvTest, LayoutSixFollowsTheDetectionAndRefusesAnUndecidedOne) {
  auto faces = flat_faces(4);
  KtImage *image = make_image(8, 4, 24, [](int x, int, int) { return x * 10.0; });
  // The image's attribute settles what the detection answers. With 6 there is still no actual
  // layout to build from, so creation returns null; with 3 the same image becomes a
  // latitude-longitude map whose resolution is its width, 8.
  _data six = ki::data_nat32(6);
  ASSERT_EQ(KiImageSetAttribute(image, "EnvironmentLayout", &six), 0u);
  EXPECT_EQ(KiEnvironmentCreate(&image, KI_ENV_LAYOUT_AUTO), nullptr);
  _data three = ki::data_nat32(3);
  ASSERT_EQ(KiImageSetAttribute(image, "EnvironmentLayout", &three), 0u);
  KtEnvironment *e = KiEnvironmentCreate(&image, KI_ENV_LAYOUT_AUTO);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->map_type, KI_ENV_LAYOUT_LAT_LONG);
  EXPECT_EQ(e->resolution, 8u);
  KiEnvironmentDestroy(e);
  // Layout numbers outside the known ones are refused even though six good faces are supplied.
  EXPECT_EQ(KiEnvironmentCreate(faces.data(), 9), nullptr);
  EXPECT_EQ(KiEnvironmentCreate(faces.data(), 0), nullptr);
  KiImageDestroy(image);
  destroy(faces);
}

TEST_F(EnvTest, TheGlobalMapAndTheStampsBelongToTheModule) {
  auto faces = flat_faces(4);
  KtEnvironment *a = KiEnvironmentCreateCube(faces.data());
  KtEnvironment *b = KsEnvironmentCreate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(KiEnvironmentTimestampGet(a), KiEnvironmentTimestampGet(b));
  EXPECT_EQ(KiEnvironmentTimestampGet(nullptr), 0u);
  EXPECT_EQ(KiEnvironmentGet(), nullptr);
  // From here on a is the global map. The worker destroys it below, so this thread must not use
  // the pointer afterwards except to have compared it.
  EXPECT_EQ(KiEnvironmentSet(a), 0u);
  // Another thread sees the map and its destruction, and its stamps are new ones.
  std::set<KtNat32> stamps{KiEnvironmentTimestampGet(a), KiEnvironmentTimestampGet(b)};
  std::vector<KtNat32> theirs;
  shadetest::on_worker([&] {
    EXPECT_EQ(KiEnvironmentGet(), a);
    for (int k = 0; k < 20; ++k) {
      KtEnvironment *e = KsEnvironmentCreate();
      theirs.push_back(KiEnvironmentTimestampGet(e));
      KiEnvironmentDestroy(e);
    }
    EXPECT_EQ(KiEnvironmentDestroy(a), 0u);
  });
  EXPECT_EQ(KiEnvironmentGet(), nullptr);
  // insert reports false for a value already in the set, so this catches a stamp repeated within
  // the worker's twenty as well as one shared with a or b. The list is read after on_worker has
  // returned.
  for (KtNat32 s : theirs) EXPECT_TRUE(stamps.insert(s).second) << s;
  KtEnvironment *c = KsEnvironmentCreate();
  EXPECT_TRUE(stamps.insert(KiEnvironmentTimestampGet(c)).second);
  // Destroying c must not clear the global pointer, since c is not the map it refers to.
  // Destroying a above did clear it.
  KiEnvironmentSet(b);
  KiEnvironmentDestroy(c);
  EXPECT_EQ(KiEnvironmentGet(), b) << "destroying another map keeps the global one";
  KiEnvironmentDestroy(b);
  EXPECT_EQ(KiEnvironmentDestroy(nullptr), 0u);
  destroy(faces);
}

TEST_F(EnvTest, SingleImagesOfOneNameShareATexture) {
  // The name given to the image is what the texture cache goes by. Pixel values are 8 x + y, so
  // byte 3 of the image read back, the red of the second pixel in the first row, must be 8.
  KtImage *image = make_image(16, 16, 24, [](int x, int y, int) { return x * 8.0 + y; }, 0, "probe");
  KtEnvironment *a = KiEnvironmentCreateSphere(image);
  KtEnvironment *b = KiEnvironmentCreateSphere(image);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->textures[0], b->textures[0]);
  EXPECT_EQ(a->resolution, 16u);
  KiEnvironmentDestroy(a);
  KtImage *back = nullptr;
  ASSERT_EQ(KsEnvironmentCreateImages(b, 16, 16, &back), 0u) << "the texture outlives the first map";
  EXPECT_EQ(static_cast<KtNat8 *>(back->data)[3], 8);
  KiImageDestroy(back);
  KtEnvironment *c = KiEnvironmentCreateSphere(image);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->textures[0], b->textures[0]) << "still in the cache while b uses it";
  KiEnvironmentDestroy(c);
  // Detaching textures takes a texture out of the cache at its first release: the
  // next map of the image makes its own.
  shadetest::context()->detach_textures = 1;
  KtEnvironment *d = KiEnvironmentCreateSphere(image);
  ASSERT_NE(d, nullptr);
  // d still finds the shared texture, because the setting acts when a texture is released and not
  // when it is looked up. Destroying d is that first release; b keeps its own hold on the texture,
  // but e no longer finds it.
  EXPECT_EQ(d->textures[0], b->textures[0]);
  KiEnvironmentDestroy(d);
  KtEnvironment *e = KiEnvironmentCreateSphere(image);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->textures[0], b->textures[0]);
  KiEnvironmentDestroy(e);
  // The setting is put back before b lets go of the detached texture, so the rest of the test runs
  // with the normal cache.
  shadetest::context()->detach_textures = 0;
  KiEnvironmentDestroy(b);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiEnvironmentCreateLatitudeLongitude(nullptr), nullptr);
  EXPECT_TRUE(diags.has(KI_DIAG_ENV_FAILED));
  KiImageDestroy(image);
}

/* ---- lookups ------------------------------------------------------------------------------------------ */

TEST_F(EnvTest, CubeLookupsChooseTheFaceOfTheLargestComponent) {
  for (bool mip : {true, false}) {
    use_mip_maps(mip);
    auto faces = flat_faces(8);
    KtEnvironment *e = KiEnvironmentCreateCube(faces.data());
    ASSERT_NE(e, nullptr);
    // Several directions tie on purpose. (1, 1, 0.5) goes to face 0 and (0.5, 1, 1) to face 2, so
    // x wins over y and y over z. (0, 0, 3) shows that directions need not be normalized.
    const std::pair<KtVector, int> cases[] = {{{1, 1, 0.5f}, 0}, {{-1, 1, 1}, 1}, {{0.5f, 1, 1}, 2},
                                              {{0.5f, -1, 1}, 3}, {{0, 0, -1}, 5}, {{0, 0, 3}, 4}};
    for (const auto &[d, face] : cases) {
      // Wide cones of mip-maps read coarse levels, whose borders blend in the
      // neighbouring faces; summed-area rectangles stay on the face.
      for (double cone : {0.0, 0.3, 2.0}) {
        if (mip && cone > 0.0) continue;
        const KtColour c = sample(e, d, cone);
        EXPECT_NEAR(c.r, (40 * face + 10) / 255.0, 1e-5) << face << " cone " << cone << " mip " << mip;
        EXPECT_NEAR(c.b, (255 - face) / 255.0, 1e-5);
      }
    }
    for (KtVector bad : {KtVector{0, 0, 0}, KtVector{NAN, 1, 0}, KtVector{INFINITY, 0, 0}}) {
      const KtColour c = sample(e, bad);
      EXPECT_EQ(c, (KtColour{0, 0, 0})) << "no direction, no face";
    }
    KiEnvironmentDestroy(e);
    destroy(faces);
  }
  // Faces of one texel: every read stays inside the level, at every cone.
  for (bool mip : {true, false}) {
    use_mip_maps(mip);
    // With a single texel per face, positions near an edge are the ones most likely to index
    // outside the level. Any blend of real texels has a blue of at least 250 / 255 = 0.98, so a
    // value under 0.9 means something else was read.
    auto tiny = flat_faces(1);
    KtEnvironment *e = KiEnvironmentCreateCube(tiny.data());
    ASSERT_NE(e, nullptr);
    for (KtVector d : {KtVector{1, 0.99f, -0.99f}, KtVector{-1, -1, -1}, KtVector{0, 0, 1}})
      for (double cone : {0.0, 0.01, 1.0, 3.0}) {
        const KtColour c = sample(e, d, cone);
        EXPECT_GE(c.b, 0.9f) << d << " " << cone;
      }
    KiEnvironmentDestroy(e);
    destroy(tiny);
  }
  KtEnvironment *empty = KsEnvironmentCreate();
  EXPECT_EQ(sample(empty, {1, 0, 0}), (KtColour{0, 0, 0}));
  KiEnvironmentDestroy(empty);
}

TEST_F(EnvTest, FixedCubesAreSeenFromTheRaysOrigin) {
  auto faces = flat_faces(8);
  // The cube spans x from 9 to 11 and y and z from -1 to 1. From (10.9, 0, 0) looking up, the ray
  // leaves at (0.9, 0, 1) relative to the centre, so z is largest and +Z is read, although the
  // origin is close to the +X wall.
  KtEnvironment *e = KiEnvironmentCreateFixedCube(faces.data(), KtPoint{10, 0, 0}, 2.0);
  ASSERT_NE(e, nullptr);
  // From inside near +X, looking up: the ray leaves through +X's neighbour +Z.
  EXPECT_NEAR(sample(e, {0, 0, 1}, 0.0, {10.9f, 0, 0}).r, (40 * 4 + 10) / 255.0, 1e-5);
  // From outside, looking along -X at the cube: the ray enters through the +X plane
  // and sees the far side's inside (-X).
  EXPECT_NEAR(sample(e, {-1, 0, 0}, 0.0, {20, 0.1f, 0.1f}).r, (40 * 1 + 10) / 255.0, 1e-5);
  EXPECT_EQ(sample(e, {0, 1, 0}, 0.0, {20, 0, 0}), (KtColour{0, 0, 0})) << "a ray that misses the cube";
  KiEnvironmentDestroy(e);
  destroy(faces);
}

TEST_F(EnvTest, ConesChooseTheLevelAndBlendTheNextOne) {
  use_mip_maps(true);
  KtImage *image = make_image(64, 64, 96, [](int, int, int) { return 1.0; });
  KtEnvironment *e = KiEnvironmentCreateLatitudeLongitude(image);
  ASSERT_NE(e, nullptr);
  KtTexture *t = e->textures[0];
  // The levels are overwritten as floats below, so the stored kind has to be confirmed first.
  ASSERT_EQ(t->kind, KI_TEXTURE_KIND_MIPMAP_FLOAT);
  const KtNat32 L = t->level_count;
  ASSERT_EQ(L, 6u);
  // Every level holds its own number times 10, borders too.
  for (KtNat32 i = 0; i <= L; ++i) {
    // Levels 0 to 5 have sides 1 to 32 and carry a border of one texel. Level 6 is the full 64 x
    // 64 image without a border, so the loop runs one past the last reduced level and uses the
    // plain size there. Since each level holds ten times its number, a result divided by ten is
    // the level that was read.
    const std::size_t n = i < L ? (std::size_t{1} << i) + 2 : t->size;
    auto *p = static_cast<float *>(t->levels[i]);
    for (std::size_t k = 0; k < n * n * 3; ++k) p[k] = 10.0f * i;
  }
  const float pa = e->point_angle;
  EXPECT_FLOAT_EQ(pa, static_cast<float>(kPi / 2 / 64));
  const KtVector d{1, 0.2f, 0.1f};
  // Inverts the choice of level: a cone of a quarter turn belongs to level 0, and each halving
  // goes one level finer. Level 6 gives a quarter turn / 64, which is the point angle itself.
  auto at_level = [](double level) { return 1.5707964 / std::pow(2.0, level); };
  EXPECT_FLOAT_EQ(sample(e, d, pa).r, 60.0f) << "single texels";
  EXPECT_NEAR(sample(e, d, pa * 1.01).r, 60.0f - 10.0f * std::log2(1.01), 1e-3) << "just above: blends";
  EXPECT_FLOAT_EQ(sample(e, d, kPi / 2).r, 0.0f);
  EXPECT_FLOAT_EQ(sample(e, d, 3.0).r, 0.0f);
  // A level within 0.0004 of a whole number is read without blending; a blend would have given
  // 20.004. At 2.5 the result is midway between 20 and 30.
  EXPECT_FLOAT_EQ(sample(e, d, at_level(2.0004)).r, 20.0f);
  EXPECT_NEAR(sample(e, d, at_level(2.5)).r, 25.0f, 1e-3);
  // Another thread's cone never mixes with this one's level.
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) sample(e, d, at_level(4.5));
  });
  // The other thread's lookups should come out at 45. If the chosen level lived in state shared
  // between threads, some of these 2000 results would stray from 25.
  for (int k = 0; k < 2000; ++k) ASSERT_NEAR(sample(e, d, at_level(2.5)).r, 25.0f, 1e-3);
  // The flag has to be set before the join, because the other thread loops until it sees it.
  stop = true;
  other.join();
  KiEnvironmentDestroy(e);
  KiImageDestroy(image);
}

// Texel centres of lat-long, angular and cube-map images whose colours are the
// directions they stand for.
KtVector lat_long_direction(double s, double t) {
  // The image centre is +X. Moving right lowers the longitude, so +Y lies at s = 0.25: phi = 0.75
  // * 2 pi - pi = pi / 2. The top row, t = 0, is +Z.
  const double phi = (1.0 - s) * 2 * kPi - kPi, theta = (1.0 - t) * kPi - kPi / 2;
  return {static_cast<float>(std::cos(theta) * std::cos(phi)), static_cast<float>(std::cos(theta) * std::sin(phi)),
          static_cast<float>(std::sin(theta))};
}
KtVector angular_direction(double s, double t) {
  const double u = 0.5 - s, v = 0.5 - t, r = std::sqrt(u * u + v * v);
  // At the centre u / r would be 0 / 0, so the forward direction is returned directly.
  if (r < 1e-9) return {1, 0, 0};
  // The angle from +X grows evenly with the distance from the centre, reaching half a turn at r =
  // 0.5. At s = 0.25, t = 0.5 it is a quarter turn, which gives +Y. The minimum sends the corners
  // outside the circle to -X.
  const double a = std::min(r, 0.5) * 2 * kPi;
  return {static_cast<float>(std::cos(a)), static_cast<float>(u / r * std::sin(a)),
          static_cast<float>(v / r * std::sin(a))};
}

TEST_F(EnvTest, SingleImageLookupsInvertTheirProjections) {
  for (bool mip : {true, false}) {
    use_mip_maps(mip);
    const int W = 256, H = 128;
    KtImage *ll = make_image(W, H, 96, [&](int x, int y, int c) {
      const KtVector d = lat_long_direction((x + 0.5) / W, (y + 0.5) / H);
      return 0.5 + 0.5 * (c == 0 ? d.x : c == 1 ? d.y : d.z);
    });
    KtImage *an = make_image(W, W, 96, [&](int x, int y, int c) {
      const KtVector d = angular_direction((x + 0.5) / W, (y + 0.5) / W);
      return 0.5 + 0.5 * (c == 0 ? d.x : c == 1 ? d.y : d.z);
    });
    KtEnvironment *lat = KiEnvironmentCreateLatitudeLongitude(ll);
    KtEnvironment *ang = KiEnvironmentCreateAngular(an);
    ASSERT_NE(lat, nullptr);
    ASSERT_NE(ang, nullptr);
    EXPECT_EQ(lat->resolution, 256u);
    for (KtVector d : {KtVector{1, 0, 0}, KtVector{0.3f, -0.5f, 0.2f}, KtVector{-0.2f, 0.7f, -0.6f},
                       KtVector{0.1f, 0.1f, 0.95f}, KtVector{0.5f, 0.5f, 0.1f}}) {
      const double m = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // The lookup gets the direction as it is, while the expected colour is computed from the
      // unit vector, so the test also covers directions of other lengths.
      const KtVector u{static_cast<float>(d.x / m), static_cast<float>(d.y / m), static_cast<float>(d.z / m)};
      for (KtEnvironment *e : {lat, ang}) {
        const KtColour c = sample(e, d);
        // Colours hold 0.5 + 0.5 d (float tables keep no negative values).
        EXPECT_NEAR(c.r, 0.5 + 0.5 * u.x, 0.015) << "mip " << mip << " type " << e->map_type << " " << d;
        EXPECT_NEAR(c.g, 0.5 + 0.5 * u.y, 0.015) << "mip " << mip << " type " << e->map_type << " " << d;
        EXPECT_NEAR(c.b, 0.5 + 0.5 * u.z, 0.015) << "mip " << mip << " type " << e->map_type << " " << d;
      }
    }
    KiEnvironmentDestroy(lat);
    KiEnvironmentDestroy(ang);
    KiImageDestroy(ll);
    KiImageDestroy(an);
  }
}

// Eye rays of a parallel view look the environment up from the eye: each ray is
// followed to the sphere round the eye that holds the window, and the direction from
// the eye to where it leaves is the one looked up. Other views and other samples look
// along the ray as it is. The view answers its parameters through pointers to them.
TEST(BackgroundLookups, EyeRaysOfAParallelViewSeeTheEnvironmentFromTheEye) {
  shadetest::Kernel kernel{shadetest::Modules{.transform = true, .view = true, .images = true}};
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  SiContext *c = shadetest::context();
  c->antialiasing_mode |= 0x001u;  // summed-area tables
  const int W = 256, H = 128;
  KtImage *image = make_image(W, H, 96, [&](int x, int y, int k) {
    const KtVector d = lat_long_direction((x + 0.5) / W, (y + 0.5) / H);
    return 0.5 + 0.5 * (k == 0 ? d.x : k == 1 ? d.y : d.z);
  });
  KtEnvironment *map = KiEnvironmentCreateLatitudeLongitude(image);
  ASSERT_NE(map, nullptr);
  const KtPoint eye{0, 0, 10}, to{0, 0, 0};
  const KtVector up{0, 1, 0}, down{0, 0, -1};
  // A window 4 wide at 100 x 50 pixels: the sphere's radius is half its diagonal.
  const double rho = 4.0 * std::sqrt(5.0) * 0.5;
  const KtPoint off_axis{1.0f, 0.5f, 10.0f};
  // The ray starts 1 across and 0.5 up from the eye, so its squared distance from the axis is
  // 1.25. The sphere's squared radius is 5, hence it leaves at depth sqrt(5 - 1.25) = 1.94. The
  // direction looked up is about (0.45, 0.22, -0.87), well away from the ray's own (0, 0, -1).
  const double depth = std::sqrt(rho * rho - 1.25);
  const double m = std::sqrt(1.25 + depth * depth);
  const KtVector from_eye{static_cast<float>(1.0 / m), static_cast<float>(0.5 / m), static_cast<float>(-depth / m)};
  struct Case {
    const char *what;
    KtEnum projection;
    double dimension;
    KtInt32 sample_type;
    KtPoint origin;
    KtVector direction;
    // Set for the last case, whose ray starts 10 above the eye and runs sideways. The sphere's
    // radius is about 2.24, so the ray does not meet it and the result is black.
    bool black;
    KtVector looked_up;
  } cases[] = {
      {"an eye ray of a parallel view", KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0, 5, off_axis, down, false, from_eye},
      {"the same ray as a secondary ray", KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0, 0, off_axis, down, false, down},
      {"an eye ray of a perspective view", KI_VIEW_PROJECTION_PERSPECTIVE, 90.0, 5, off_axis, down, false, down},
      {"an eye ray that misses the sphere", KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0, 5, {0, 10, 10}, {1, 0, 0}, true, {}},
  };
  for (const Case &k : cases) {
    // The view is set up afresh and evaluated for each case, because the projection, the window
    // and the pixel counts together determine the sphere. A setting left over from the case before
    // would change its radius.
    ASSERT_EQ(KiViewSetPinhole(nullptr, &eye, &to, &up, k.projection, k.dimension), 0u) << k.what;
    ASSERT_EQ(KiViewSetResolution(nullptr, 100, 50, 1.0), 0u) << k.what;
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u) << k.what;
    c->globals->sample_type = k.sample_type;
    KtColour colour{-1, -1, -1};
    EXPECT_EQ(KsBackgroundSampleEnvironment(&colour, map, k.origin, k.direction, 0.0), 0u) << k.what;
    const KtVector u = k.looked_up;
    EXPECT_NEAR(colour.r, k.black ? 0.0 : 0.5 + 0.5 * u.x, 0.015) << k.what;
    EXPECT_NEAR(colour.g, k.black ? 0.0 : 0.5 + 0.5 * u.y, 0.015) << k.what;
    EXPECT_NEAR(colour.b, k.black ? 0.0 : 0.5 + 0.5 * u.z, 0.015) << k.what;
  }
  KiEnvironmentDestroy(map);
  KiImageDestroy(image);
}

// An 8-bit map whose pixel (x, y) is (x, y, 0): a lookup tells the texel it read.
TEST_F(EnvTest, SingleImageCoordinatesOfTheAxes) {
  use_mip_maps(false);
  const int N = 200;
  // Each texel stores its own centre as fractions of the image, so red and green read back as s
  // and t. One texel is 0.005 wide, and the tolerance of 0.006 allows a little more than that.
  KtImage *image = make_image(N, N, 96, [&](int x, int y, int c) { return c == 0 ? (x + 0.5) / N : c == 1 ? (y + 0.5) / N : 0.0; });
  KtEnvironment *lat = KiEnvironmentCreateLatitudeLongitude(image);
  KtEnvironment *ang = KiEnvironmentCreateAngular(image);
  struct Case {
    KtEnvironment *e;
    KtVector d;
    double s, t;  // negative: not checked
  };
  // Straight up in a latitude-longitude map is the whole top row, so s is left unchecked. In the
  // angular map exactly -X has no sideways part to pick a point on the rim, and the lookup answers
  // with the centre.
  const Case cases[] = {{lat, {1, 0, 0}, 0.5, 0.5},  {lat, {0, 0, 1}, -1, 0.0},  {ang, {1, 0, 0}, 0.5, 0.5},
                        {ang, {-1, 0, 0}, 0.5, 0.5}, {ang, {0, 1, 0}, 0.25, 0.5}};
  for (const Case &k : cases) {
    const KtColour c = sample(k.e, k.d);
    if (k.s >= 0) {
      EXPECT_NEAR(c.r, k.s, 0.006) << k.e->map_type << " " << k.d;
    }
    EXPECT_NEAR(c.g, k.t, 0.006) << k.e->map_type << " " << k.d;
  }
  KiEnvironmentDestroy(lat);
  KiEnvironmentDestroy(ang);
  KiImageDestroy(image);
}

/* ---- cubes rendered from the scene --------------------------------------------------------------------- */

// The view module, the scan-line renderer's row hook and the advanced renderer are
// stand-ins: each face's render delivers its rows through the hook. After the faces
// the shader globals come back first and the view last.
struct CubeRenderStandIns {
  static inline int pops = 0;
  static inline KtShaderGlobals *saved_at_pop = nullptr;
  static inline kitest::FakeModule *scan = nullptr;
  static void *push() {
    static int record;
    return &record;
  }
  static KtStatus pop() {
    ++pops;
    // Notes what the shader globals look like at the moment the view is popped. The test compares
    // this with the value from before the render, which is how the order of the two restorations
    // becomes visible.
    saved_at_pop = shadetest::context()->globals->saved;
    return 0;
  }
  static KtStatus done(void *) { return 0; }
  static KtStatus pinhole(void *, const KtPoint *, const KtPoint *, const KtVector *, KtEnum, KtDouble) { return 0; }
  static KtStatus clipping(void *, KtDouble *n, KtDouble *f) {
    *n = 0.1;
    *f = 10.0;
    return 0;
  }
  static KtStatus resolution(void *, KtNat32, KtNat32, KtDouble) { return 0; }
  static KtStatus render() {
    // The hook is looked up when the render runs, since it is the code being tested that installs
    // it in the scan-line module. A render without a hook fails, so the cube cannot succeed unless
    // the hook was in place for its faces.
    auto hook = reinterpret_cast<KtStatus (*)(KtInt32, void *)>(scan->callbacks[0xC0001u]);
    KtNat8 row[3] = {10, 20, 30};
    return hook ? hook(0, row) : KI_STATUS_FAIL;
  }
};

TEST(CubeRendering, TheShaderGlobalsComeBackBeforeTheView) {
  shadetest::Kernel kernel{shadetest::Modules{.transform = true, .images = true}};
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  using S = CubeRenderStandIns;
  kitest::FakeModule &view = kitest::make_fake(9, "kiview");
  kitest::FakeModule &scan = kitest::make_fake(12, "kirenstd");
  kitest::FakeModule &advanced = kitest::make_fake(32, "kirenadv");
  S::scan = &scan;
  // The counters are static and would carry over if the test were repeated in one process.
  S::pops = 0;
  view.callbacks[0x90439u] = ki::as_func(S::push);
  view.callbacks[0x90438u] = ki::as_func(S::pop);
  view.callbacks[0x90433u] = ki::as_func(S::pinhole);
  view.callbacks[0x90414u] = ki::as_func(S::done);
  view.callbacks[0x90416u] = ki::as_func(S::clipping);
  view.callbacks[0x9041Eu] = ki::as_func(S::resolution);
  _data format = ki::data_nat32(0xC0002u);
  format.type = KI_TYPE_ENUM;
  // This value is the state before the render. The final check expects to find it again, so
  // whatever format the cube render selects has to be undone.
  scan.controls[0xC000Fu] = format;
  advanced.on_execute = [](KtNat32 id) { return id == 0x200002u ? S::render() : KI_STATUS_BAD_ARG; };
  // The fakes have to be filled in and installed before the second start, and the render below
  // finds its callbacks through them.
  for (kitest::FakeModule *m : {&view, &scan, &advanced}) KiInstallModule(m->entry());
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  KtShaderGlobals *before = shadetest::context()->globals->saved;
  KtEnvironment *earlier = KsEnvironmentCreate();
  KtEnvironment *e = KiEnvironmentRenderInfiniteCube(1, KtPoint{0, 0, 0});
  ASSERT_NE(e, nullptr);
  KtEnvironment *later = KsEnvironmentCreate();
  // A rendered cube is one creation: it takes the one stamp between its neighbours'.
  EXPECT_EQ(KiEnvironmentTimestampGet(e), KiEnvironmentTimestampGet(earlier) + 1);
  EXPECT_EQ(KiEnvironmentTimestampGet(later), KiEnvironmentTimestampGet(e) + 1);
  KiEnvironmentDestroy(earlier);
  KiEnvironmentDestroy(later);
  // One push and pop surround the whole cube, not one pair for each of the six faces.
  EXPECT_EQ(S::pops, 1);
  EXPECT_EQ(S::saved_at_pop, before) << "the globals were put back before the view";
  EXPECT_EQ(scan.callbacks[0xC0001u], nullptr);
  EXPECT_EQ(scan.controls[0xC000Fu].value.nat32, 0xC0002u);
  KiEnvironmentDestroy(e);
  S::scan = nullptr;
}

/* ---- detection ------------------------------------------------------------------------------------------ */

TEST_F(EnvTest, LayoutsAreDetectedFromTheCornerCells) {
  // A vertical cross whose six corner cells are flat grey (within one step), the
  // given share of their pixels another colour.
  auto cross = [](int share_percent) {
    return make_image(600, 800, 24, [share_percent](int x, int y, int c) {
      const int col = x / 200, row = y / 200;
      // Outside the middle column and the second row, a 3 x 4 cross leaves six cells: columns 0
      // and 2 in rows 0, 2 and 3.
      const bool corner = col != 1 && row != 1;
      if (!corner) return static_cast<double>((x * 3 + y + c) % 256);
      if ((x + y * 7) % 100 >= 100 - share_percent) return 200.0;  // never the first pixel
      // Neighbouring pixels alternate between 50 and 51, so a comparison that demanded identical
      // pixels would reject the cross. The colour 200 above lies far outside that tolerance.
      return 50.0 + ((x + y) % 2);
    });
  };
  struct Case {
    KtImage *image;
    KtNat32 layout;
  };
  KtImage *angular = make_image(64, 64, 24, [](int x, int y, int) {
    // The picture fills a circle slightly larger than the one that touches the sides, 34 against
    // 32 pixels, and the corners beyond it are exactly black.
    const double dx = x - 32, dy = y - 32;
    return dx * dx + dy * dy > 34.0 * 34.0 ? 0.0 : (x * 5 + y) % 256;
  });
  // The first three cases bracket the share of stray pixels a corner may hold: at 15 percent the
  // cross is still recognized, at 25 percent it is not and the answer is 3, the same as for the
  // plain 64 x 32 image.
  const Case cases[] = {{cross(0), 5},
                        {cross(25), 3},
                        {cross(15), 5},
                        {make_image(800, 600, 24, [](int x, int y, int) { return x / 200 == 1 || y / 200 == 1 ? x % 256 : 7.0; }), 7},
                        {angular, 4},
                        {make_image(1, 1, 96, [](int, int, int) { return 0.5; }), 3},
                        {make_image(256, 1536, 24, [](int x, int y, int) { return (x + y) % 256; }), 8},
                        {make_image(64, 32, 8, [](int x, int, int) { return x; }), 3}};
  for (const Case &k : cases) {
    EXPECT_EQ(KiEnvironmentDetectMapType(k.image), k.layout) << k.image->width << "x" << k.image->height << " case " << (&k - cases);
    KiImageDestroy(k.image);
  }
  // The size has the proportions of a vertical cross, yet the attribute decides the answer.
  KtImage *any = make_image(600, 800, 24, [](int x, int, int) { return x % 256; });
  _data four = ki::data_nat32(4);
  ASSERT_EQ(KiImageSetAttribute(any, "EnvironmentLayout", &four), 0u);
  EXPECT_EQ(KiEnvironmentDetectMapType(any), 4u);
  KiImageDestroy(any);
  EXPECT_EQ(KiEnvironmentDetectMapType(nullptr), 0u);
}

/* ---- images and saving ---------------------------------------------------------------------------------- */

TEST_F(EnvTest, ASavedCubeIsACrossThatCutsBackIntoItsFaces) {
  use_mip_maps(false);
  std::array<KtImage *, 6> faces{};
  for (int f = 0; f < 6; ++f)
    faces[f] = make_image(64, 64, 24, [f](int x, int y, int c) { return static_cast<double>((x * 3 + y * 5 + f * 37 + c * 11) % 256); });
  KtEnvironment *e = KiEnvironmentCreateCube(faces.data());
  ASSERT_NE(e, nullptr);
  kitest::TempFile file("cube.tga");
  ASSERT_EQ(KiEnvironmentSave(e, file.c_str()), 0u);
  KtImage *cross = KiImageRead(file.c_str());
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(cross->width, 192);
  EXPECT_EQ(cross->height, 256);
  // The pixels of an image read from a file are used between this call and KiImageDataEnd, so the
  // cutting takes place inside that bracket.
  KiImageDataBegin(cross);
  KtImage *cut[6];
  ASSERT_EQ(ks_si_env_cut_faces(cross, KI_ENV_LAYOUT_VCROSS, cut), 0u);
  for (int f = 0; f < 6; ++f)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(static_cast<KtNat8 *>(cut[f]->data)[y * cut[f]->row_offset + x * 3 + c],
                    static_cast<KtNat8 *>(faces[f]->data)[y * faces[f]->row_offset + x * 3 + c])
              << "face " << f << " (" << x << "," << y << ")";
  ks_si_env_destroy_faces(cut);
  KiImageDataEnd(cross);
  KiImageDestroy(cross);
  // Another reader agrees on the size.
  if (std::system("command -v identify > /dev/null 2>&1") == 0) {
    const std::string cmd = "identify -format '%w %h' '" + file.path() + "' > '" + file.path() + ".txt'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FILE *f = std::fopen((file.path() + ".txt").c_str(), "r");
    int w = 0, h = 0;
    ASSERT_EQ(std::fscanf(f, "%d %d", &w, &h), 2);
    std::fclose(f);
    std::remove((file.path() + ".txt").c_str());
    EXPECT_EQ(w, 192);
    EXPECT_EQ(h, 256);
  }
  KiEnvironmentDestroy(e);
  destroy(faces);
}

TEST_F(EnvTest, SavingRefusesWhatItCannotWrite) {
  auto faces = flat_faces(4);
  KtEnvironment *e = KiEnvironmentCreateCube(faces.data());
  ASSERT_NE(e, nullptr);
  // No driver for the default extension: nothing is opened.
  const std::string dir = ::testing::TempDir();
  const std::string sky = dir + "/sky";
  // A file left by an earlier run would make the check below fail, so it is removed first.
  std::remove((sky + ".exr").c_str());
  EXPECT_EQ(KiEnvironmentSave(e, sky.c_str()), 2u);
  FILE *f = std::fopen((sky + ".exr").c_str(), "r");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
  // The extension is the one of the last path component.
  EXPECT_EQ(KiEnvironmentSave(e, (dir + "/a.tga.d/sky").c_str()), 2u);
  KtEnvironment *empty = KsEnvironmentCreate();
  EXPECT_EQ(KiEnvironmentSave(empty, (dir + "/empty.tga").c_str()), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiEnvironmentSave(nullptr, (dir + "/none.tga").c_str()), KI_STATUS_BAD_ARG);
  // A name longer than any fixed buffer is written as it is.
  const std::string deep = dir + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  std::filesystem::create_directories(deep);
  const std::string long_name = deep + "/" + std::string(200, 'n') + ".tga";
  EXPECT_EQ(KiEnvironmentSave(e, long_name.c_str()), 0u);
  f = std::fopen(long_name.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (f) std::fclose(f);
  // Removing the first of the two long directories takes the second one and the saved file with
  // it.
  std::filesystem::remove_all(dir + "/" + std::string(200, 'd'));
  KiEnvironmentDestroy(empty);
  KiEnvironmentDestroy(e);
  destroy(faces);
}

TEST_F(EnvTest, ALatLongImageOfAMapLooksUpItsColours) {
  use_mip_maps(false);
  std::array<KtImage *, 6> faces{};
  for (int f = 0; f < 6; ++f)
    faces[f] = make_image(32, 32, 96, [f](int x, int y, int c) { return c == 0 ? f / 5.0 : c == 1 ? x / 31.0 : y / 31.0; });
  KtEnvironment *cube = KiEnvironmentCreateCube(faces.data());
  ASSERT_NE(cube, nullptr);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KsEnvironmentCreateLatLongMap(cube, 0, 10), nullptr);
  EXPECT_TRUE(diags.has(KI_DIAG_ENV_LAT_LONG_SIZE));
  EXPECT_EQ(KsEnvironmentCreateLatLongMap(nullptr, 10, 10), nullptr) << "no global map";
  KtImage *ll = KsEnvironmentCreateLatLongMap(cube, 512, 256);
  ASSERT_NE(ll, nullptr);
  EXPECT_EQ(ll->format, KI_IMAGE_FORMAT_FLOAT);
  KtEnvironment *lat = KiEnvironmentCreateLatitudeLongitude(ll);
  ASSERT_NE(lat, nullptr);
  int checked = 0;
  // The six directions fall on six different faces, well away from the edges, where filtering
  // would mix two faces and upset the comparison.
  for (KtVector d : {KtVector{1, 0.1f, 0.2f}, KtVector{-0.3f, 1, 0.1f}, KtVector{0.2f, -0.1f, -1}, KtVector{-1, -0.2f, 0.3f},
                     KtVector{0.1f, 0.2f, 1}, KtVector{0.2f, -1, 0.3f}}) {
    const KtColour a = sample(cube, d), b = sample(lat, d);
    EXPECT_NEAR(a.r, b.r, 0.01) << d;
    EXPECT_NEAR(a.g, b.g, 0.04) << d;
    EXPECT_NEAR(a.b, b.b, 0.04) << d;
    ++checked;
  }
  EXPECT_EQ(checked, 6);
  KiEnvironmentDestroy(lat);
  KiImageDestroy(ll);
  KiEnvironmentDestroy(cube);
  destroy(faces);
}

/* ---- the curvature of the shaded surface ---------------------------------------------------------------- */

// A unit square in z = 0 whose vertex normals lean by `lean` radians either way
// along x: a polygon standing for a curved patch of angle 2 lean.
KtPrim *curved_square(double lean) {
  // Sine and cosine of the lean make normals of unit length. The vertices at x = 0 lean one way
  // and those at x = 1 the other, so the normal turns by 2 lean over a length of 1.
  const float sx = static_cast<float>(std::sin(lean)), cz = static_cast<float>(std::cos(lean));
  static const float kWorld[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float normals[12] = {-sx, 0, cz, sx, 0, cz, sx, 0, cz, -sx, 0, cz};
  // The codes and the values are parallel arrays: entry k of one describes entry k of the other,
  // with data for the four vertices in the same order.
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  const _data values[2] = {ki::data_ptr(const_cast<float *>(kWorld)), ki::data_ptr(const_cast<float *>(normals))};
  return KiPrimitiveCreatePolygon(4, 2, codes, values);
}

TEST(SurfaceCurvature, IsTheFootprintOverTheFacingTimesTheAnglePerUnitLength) {
  shadetest::Kernel kernel{shadetest::Modules{.polygons = true}};
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  SiContext *c = shadetest::context();
  KtShaderGlobals *g = c->globals;
  EXPECT_EQ(KiSurfaceCurvature(), 0.0f) << "nothing being shaded";
  c->rays = SiRayParameters{};
  c->rays.du[0] = 0.05;  // a pixel 0.05 across, parallel view
  c->rays.valid = 1;
  g->Ng = KtVector{0, 0, 1};
  struct Case {
    const char *what;
    double lean;
    KtVector eye;
    float expected;
  };
  const float kHalfSqrt2 = 0.70710678f;
  // The lean of 0.2 turns the normal by 0.4 over unit length, so a footprint of 0.05 gives 0.02
  // head on. At 45 degrees the facing is 0.707 and the result grows to 0.028. At grazing incidence
  // the facing is zero, and the answer is pi instead of a division by it.
  for (const Case &k : {Case{"flat normals: no curvature", 0.0, {0, 0, -1}, 0.0f},
                        Case{"an angle of 0.4 seen head on", 0.2, {0, 0, -1}, 0.05f * 0.4f},
                        Case{"seen at 45 degrees the footprint grows", 0.2, {kHalfSqrt2, 0, -kHalfSqrt2}, 0.05f * 0.4f / kHalfSqrt2},
                        Case{"grazing: the widest cone", 0.2, {1, 0, 0}, 3.1415927f}}) {
    KtPrim *prim = curved_square(k.lean);
    ASSERT_NE(prim, nullptr);
    _data v = ki::data_none();
    ASSERT_EQ(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v), 0u);
    g->prim = prim;
    // The property yields an array of polygon pointers, and the square has its one polygon in the
    // first entry.
    g->poly = *static_cast<KtPolygon **>(v.value.ptr);
    g->unitI = k.eye;
    EXPECT_NEAR(KiSurfaceCurvature(), k.expected, 1e-5) << k.what;
    // The globals are cleared before the primitive goes, so they do not point at a destroyed
    // polygon when the next case begins.
    g->prim = g->poly = nullptr;
    KiPrimitiveDestroy(prim);
  }
  // A cone wider than half a turn is cut to pi.
  c->rays.du[0] = 100.0;
  KtPrim *prim = curved_square(0.5);
  _data v = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v), 0u);
  g->prim = prim;
  g->poly = *static_cast<KtPolygon **>(v.value.ptr);
  g->unitI = KtVector{0, 0, -1};
  EXPECT_FLOAT_EQ(KiSurfaceCurvature(), 3.1415927f);
  g->prim = g->poly = nullptr;
  KiPrimitiveDestroy(prim);
}

}  // namespace
