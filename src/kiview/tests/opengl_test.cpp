// Projections against an independent implementation: the OpenGL utility library.
// gluPerspective and gluLookAt build their matrices through the OpenGL matrix calls,
// which this test answers itself (no OpenGL context is needed): it keeps the
// product they make. gluProject and gluUnProject are pure arithmetic.

#include <GL/glu.h>

#include "view_test.h"

namespace {

// Column-major OpenGL matrices read row by row are row-vector matrices: a call's
// matrix is applied before the ones already there.
double g_built[16];

// Every fifth element is on the diagonal, which makes the identity. The calls below accumulate, so
// this has to run before each matrix that is to be read on its own.
void built_reset() {
  for (int i = 0; i < 16; ++i) g_built[i] = i % 5 == 0 ? 1 : 0;
}

// Computes m times the product so far. The result goes to a local array first, because g_built is
// still being read while the sums are formed.
void built_apply_first(const double *m) {
  double out[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m[r * 4 + k] * g_built[k * 4 + c];
      out[r * 4 + c] = s;
    }
  std::memcpy(g_built, out, sizeof out);
}

void built_translate(double x, double y, double z) {
  // Read row by row, the translation is in the last row, elements 12 to 14, where a row vector
  // picks it up through its w of 1.
  const double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  built_apply_first(t);
}

}  // namespace

extern "C" {
// These carry the names and C linkage of the OpenGL calls, so the utility library's own calls
// arrive here. Double and float forms are both answered, and whichever it uses feeds the same
// product.
void glMultMatrixd(const GLdouble *m) { built_apply_first(m); }
void glMultMatrixf(const GLfloat *m) {
  double d[16];
  for (int i = 0; i < 16; ++i) d[i] = m[i];
  built_apply_first(d);
}
void glTranslated(GLdouble x, GLdouble y, GLdouble z) { built_translate(x, y, z); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { built_translate(x, y, z); }
}

namespace {

using namespace viewtest;

// The near and far distances are measured from the camera along its line of sight, as
// gluPerspective and the view's clipping both take them.
struct Camera {
  const char *name;
  std::array<float, 3> from, to, up;
  double angle;  // degrees across the image's shorter side
  KtNat32 width, height;
  double near_distance, far_distance;
};

// The first entry must stay the default camera: one test compares it with a view that it never
// sets up. The 300 x 500 entry is the one taller than wide and the only one to take the second
// branch of the angle conversion.
const Camera kCameras[] = {
    {"the default camera", {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, 90, 768, 576, 1, 1000},
    {"a wide lens", {3, -4, 2}, {0, 0.5f, 1}, {0, 0, 1}, 40, 640, 480, 0.5, 80},
    {"a tall image", {-2, 5, 7}, {1, 1, 0}, {0, 0, 1}, 60, 300, 500, 0.1, 50},
    {"a long lens, up along y", {10, 2, -3}, {0, 0, 0}, {0, 1, 0}, 10, 1024, 256, 5, 20},
};

// The utility library's matrices for a camera.
void glu_matrices(const Camera &c, double model[16], double projection[16]) {
  const double aspect = static_cast<double>(c.width) / c.height;
  const double half = c.angle * M_PI / 360;
  // gluPerspective wants the vertical angle. In a wide image the height is the shorter side and
  // the angle is used as it is. For 60 degrees at 300 x 500 the aspect is 0.6, so tan 30 / 0.6 =
  // 0.962 gives about 87.8 degrees.
  const double fovy = aspect >= 1 ? c.angle : 2 * std::atan(std::tan(half) / aspect) * 180 / M_PI;
  built_reset();
  gluLookAt(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], c.up[0], c.up[1], c.up[2]);
  std::memcpy(model, g_built, sizeof g_built);
  // Without a second reset the projection would be multiplied into the model matrix just copied
  // out.
  built_reset();
  gluPerspective(fovy, aspect, c.near_distance, c.far_distance);
  std::memcpy(projection, g_built, sizeof g_built);
}

// Returns void because the fatal assertions require it; a failed one leaves this function but not
// the test that called it. Evaluation comes last, once camera, resolution and clipping are all
// set.
void set_camera(const Camera &c) {
  const KtPoint from = {c.from[0], c.from[1], c.from[2]}, to = {c.to[0], c.to[1], c.to[2]};
  const KtVector up = {c.up[0], c.up[1], c.up[2]};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, c.angle), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, c.width, c.height, 1), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, c.near_distance, c.far_distance), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
}

// Points spread through the viewing volume of a camera.
std::vector<std::array<double, 3>> points_in_view(const Camera &c) {
  std::vector<std::array<double, 3>> out;
  const double d[3] = {c.to[0] - c.from[0], c.to[1] - c.from[1], c.to[2] - c.from[2]};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (double t : {0.2, 0.5, 1.0, 2.0})
    for (double a : {-0.3, 0.0, 0.25})
      for (double b : {-0.2, 0.1}) {
        // The extra 0.05 keeps the point beyond the near plane. For the long lens l is about
        // 10.63, so t = 2 reaches 5 + 2 x 5.63 x 0.9 + 0.05 = 15.2, still short of its far
        // distance of 20.
        const double reach = c.near_distance + t * (l - c.near_distance) * 0.9 + 0.05;
        std::array<double, 3> p;
        for (int i = 0; i < 3; ++i) p[i] = c.from[i] + reach * d[i] / l;
        // The sideways steps grow with the distance and the half angle, so the points spread out
        // as the viewing volume does. They follow the world axes, not the camera's.
        p[0] += a * reach * std::tan(c.angle * M_PI / 360);
        p[1] += b * reach * std::tan(c.angle * M_PI / 360);
        p[2] += (a - b) * 0.5 * reach * std::tan(c.angle * M_PI / 360);
        out.push_back(p);
      }
  return out;
}

TEST_F(ViewTest, TheDefaultOpenGLMatricesAreThoseOfTheUtilityLibrary) {
  double model[16], projection[16];
  glu_matrices(kCameras[0], model, projection);
  KtMatrix m, p;
  // No camera is set, so this reads the view as it starts. Its near distance is 1, so the
  // projection matches the library's without being divided.
  ASSERT_EQ(KiViewGetOpenGLMatrices(nullptr, m, p), 0u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(m[i / 4][i % 4], model[i], 1e-7) << "model " << i;
    EXPECT_NEAR(p[i / 4][i % 4], projection[i], 1e-7 * (1 + std::fabs(projection[i]))) << "projection " << i;
  }
}

TEST_F(ViewTest, PinholeProjectionsAgreeWithTheUtilityLibrary) {
  for (const Camera &c : kCameras) {
    SCOPED_TRACE(c.name);
    set_camera(c);
    double model[16], projection[16];
    glu_matrices(c, model, projection);
    KtMatrix m, p;
    ASSERT_EQ(KiViewGetOpenGLMatrices(nullptr, m, p), 0u);
    // The view's clip w is the distance over the near distance, the library's the
    // distance: the same frustum, divided by the near distance.
    for (int i = 0; i < 16; ++i) {
      // For the wide lens, with its near distance of 0.5, each entry is twice the library's. The
      // division by w cancels that factor, so the pixels and depths below agree without any
      // correction.
      const double expected = projection[i] / c.near_distance;
      EXPECT_NEAR(m[i / 4][i % 4], model[i], 1e-6) << "model " << i;
      EXPECT_NEAR(p[i / 4][i % 4], expected, 1e-6 * (1 + std::fabs(expected))) << "projection " << i;
    }
    const GLint viewport[4] = {0, 0, static_cast<GLint>(c.width), static_cast<GLint>(c.height)};
    for (const auto &q : points_in_view(c)) {
      GLdouble wx, wy, wz;
      ASSERT_EQ(gluProject(q[0], q[1], q[2], model, projection, viewport, &wx, &wy, &wz), GL_TRUE);
      const auto s = screen_of(q[0], q[1], q[2]);
      EXPECT_NEAR(s[0] * c.width, wx, 2e-3) << "pixel column";
      // The view measures y from the top as a fraction of the height, OpenGL counts rows from the
      // bottom: y = 0.2 in 480 rows is row 384.
      EXPECT_NEAR((1 - s[1]) * c.height, wy, 2e-3) << "pixel row from the bottom";
      EXPECT_NEAR(s[2], wz, 2e-5) << "depth";
    }
    // And back: screen points to the world.
    for (double x : {0.1, 0.5, 0.93})
      for (double y : {0.2, 0.5, 0.8})
        for (double z : {0.0, 0.5, 0.99}) {
          GLdouble ox, oy, oz;
          ASSERT_EQ(gluUnProject(x * c.width, (1 - y) * c.height, z, model, projection, viewport, &ox, &oy, &oz),
                    GL_TRUE);
          const KtHPoint h = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1};
          KtPoint w{};
          ASSERT_EQ(KiViewProjectScreenToWorld(&h, &w), 0u);
          // The view works on single-precision points here and a depth near 1 lies far from the
          // camera, so the allowed error grows with the size of the coordinates.
          const double scale = 1 + std::fabs(ox) + std::fabs(oy) + std::fabs(oz);
          EXPECT_NEAR(w.x, ox, 2e-4 * scale);
          EXPECT_NEAR(w.y, oy, 2e-4 * scale);
          EXPECT_NEAR(w.z, oz, 2e-4 * scale);
        }
  }
}

// Views the utility library has no camera for: their own OpenGL matrices, given to
// gluProject, land where the view projects.
TEST_F(ViewTest, OpenGLMatricesOfEveryKindProjectAsTheView) {
  // The setup is a closure because each kind of view is made by a different call with its own
  // arguments.
  struct Case {
    const char *name;
    std::function<void()> set;
  };
  const KtDoublePoint from = {2, -9, 1}, to = {0, 0, 0};
  // vpn is not parallel to the line from the eye to the target, which makes the view oblique. vpr
  // has a component of -0.1 along up, so the image axes are not at right angles either, which
  // makes it skewed.
  const KtDoubleVector up = {0, 0, 1}, vpn = {0.1, 1, 0}, vpr = {0.99, -0.1, -0.1};
  const Case cases[] = {
      {"orthographic",
       [] {
         const KtPoint f = pt(2, -9, 1), t = pt(0, 0, 0);
         const KtVector u = vec(0, 0, 1);
         KiViewSetPinhole(nullptr, &f, &t, &u, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 6);
       }},
      {"oblique", [&] { KiViewSetGeneral(nullptr, &from, &to, &up, 2, 1.2, &vpn, nullptr); }},
      {"skewed", [&] { KiViewSetGeneral(nullptr, &from, &to, &up, 2, 1.2, &vpn, &vpr); }},
      {"an opengl volume", [] { KiViewSetOpenGLViewingVolume(nullptr, 2, -0.3, 0.5, -0.2, 0.4, 0.5, 40); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    ASSERT_EQ(KiViewSetResolution(nullptr, 400, 300, 1), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    KtMatrix m, p;
    ASSERT_EQ(KiViewGetOpenGLMatrices(nullptr, m, p), 0u);
    const GLint viewport[4] = {0, 0, 400, 300};
    for (auto q : {std::array<double, 3>{0, 0, 0}, {0.5, 1, 0.3}, {-0.4, 2, -0.2}, {0.2, -3, 0.5}}) {
      GLdouble wx, wy, wz;
      // The view's matrices go in as they are: their rows, stored one after another, are the
      // columns OpenGL expects, so no transposition is needed.
      ASSERT_EQ(gluProject(q[0], q[1], q[2], &m[0][0], &p[0][0], viewport, &wx, &wy, &wz), GL_TRUE);
      const auto s = screen_of(q[0], q[1], q[2]);
      EXPECT_NEAR(s[0] * 400, wx, 2e-3);
      EXPECT_NEAR((1 - s[1]) * 300, wy, 2e-3);
      EXPECT_NEAR(s[2], wz, 2e-5);
    }
  }
}

}  // namespace
