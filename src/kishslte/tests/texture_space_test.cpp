// The library's texture spaces and wrapped images: what each registers, the
// coordinates each gives, the 2D texture spaces the layouts and images keep, and
// the pictures the wrapped images sample.

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ki_fault.hpp"
#include "ki_new_fault.h"
#include "ki_image.h"
#include "ki_texture.h"
#include "kidriver.h"
#include "kixform.h"
#include "sl_test.h"

// Runs the library's texture space and wrapped image shaders on globals set by hand and compares
// what they write with values worked out for known points. The fixture starts the library, points
// the shader globals at its own points and vectors, and destroys the shaders and images a test has
// made. A test typically sets arguments, resets the shader so that they take effect, shades, and
// reads the coordinates, spreads, derivatives or colour back from the globals. The wrapped image
// tests extend the same fixture with small generated pictures of known texel values, and the last
// one repeats resets while single allocations fail. The operators at global scope let the
// GoogleTest macros compare and print the library's structs.
inline bool operator==(const KtVector &a, const KtVector &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator==(const KtColour &a, const KtColour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline std::ostream &operator<<(std::ostream &o, const KtVector &v) {
  return o << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
inline std::ostream &operator<<(std::ostream &o, const KtPoint &v) {
  return o << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
inline std::ostream &operator<<(std::ostream &o, const KtColour &c) {
  return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

namespace {

// The library with the modules images and transforms need.
struct TextureLibrary : kitest::KernelUp {
  // The memory module is installed and started by itself before the others go in, and a second
  // start brings up the rest. The second status is kept in a member because a fatal ASSERT cannot
  // be used in a constructor; SetUp checks it instead.
  TextureLibrary() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

class TextureSpaces : public ::testing::Test {
 protected:
  // Declared before g, since members are initialised in order and g's initialiser calls into the
  // started library. It is also destroyed last, after TearDown has released the shaders and
  // images.
  TextureLibrary lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  // The globals hold the addresses of these members, so a test moves the shaded point or turns the
  // normal by plain assignment to P, Pw or N, without touching g again.
  KtPoint P{}, Pw{};
  KtVector N{0, 0, 1}, dPdu{1, 0, 0}, dPdv{0, 1, 0};
  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_NE(g, nullptr);
    g->P = &P;
    g->Pw = &Pw;
    g->N = &N;
    g->dPdu = &dPdu;
    g->dPdv = &dPdv;
    // These two point at storage inside the globals, so a shader can write through them or replace
    // the pointers. Tests read the result through the pointers for that reason. SetUp runs once
    // per test, so later shades in one test start from what the earlier ones left.
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
  }
  // Shaders go before images, because a wrapped image shader has been handed a bare pointer to its
  // picture. The pixel data is freed by its own call before the image that holds it.
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
    for (KtImage *i : images) {
      KiImageDeallocateData(i);
      KiImageDestroy(i);
    }
  }
  // A created shader belongs to the fixture from here on. A test that destroys one itself must
  // also take it out of made, or TearDown would destroy it a second time.
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  KtShader *space(const char *name) { return make(KI_SHADER_CLASS_TEXTURE_SPACE, name); }
  // The shader's own shading function, without the core's derivative step after it.
  void shade(KtShader *s) {
    _data f = ki::data_none();
    ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_PREVIEW, &f), 0u);
    ASSERT_NE(f.value.func, nullptr);
    reinterpret_cast<KtShaderExecuteFunc>(f.value.func)(KiShaderGetShaderPrototype(s), g, KiShaderGetData(s));
  }
  static void set_float(KtShader *s, const char *arg, float v) {
    const _data d = ki::data_float(v);
    ASSERT_EQ(KiShaderSetArg(s, arg, &d), 0u) << arg;
  }
  // An 8-bit RGB picture whose channel c of texel (x, y) is value(x, y, c).
  template <typename F> KtImage *picture(int width, int height, F value) {
    KtImage *image = KiImageCreate();
    image->width = width;
    image->height = height;
    image->depth = 24;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    auto *base = static_cast<unsigned char *>(image->data);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          base[static_cast<size_t>(y) * image->row_offset + 3 * static_cast<size_t>(x) + c] =
              static_cast<unsigned char>(value(x, y, c));
    images.push_back(image);
    return image;
  }
  std::vector<KtShader *> made;
  std::vector<KtImage *> images;
};

TEST_F(TextureSpaces, FixedPlanesProjectThePoint) {
  // Worked for P = (1, 2, 3). The x plane at scale 2 gives s = y / 2 = 1 and t = -z / 2 = -1.5;
  // the y plane takes s from -x, the z plane takes s from x and t from -y. The scale goes into ds
  // and dt, while dPds and dPdt stay unit directions.
  struct Case {
    const char *name;
    float scale, s, t, ds;
    KtVector dPds, dPdt;
  } cases[] = {
      {"x plane", 2, 1, -1.5f, 2, {0, 1, 0}, {0, 0, -1}},
      {"x plane", 0, 2, -3, 1, {0, 1, 0}, {0, 0, -1}},  // a scale of exactly 0 counts as 1
      {"y plane", 2, -0.5f, -1.5f, 2, {-1, 0, 0}, {0, 0, -1}},
      {"z plane", 2, 0.5f, -1, 2, {1, 0, 0}, {0, -1, 0}},
  };
  P = KtPoint{1, 2, 3};
  for (const Case &c : cases) {
    KtShader *s = space(c.name);
    set_float(s, "scale", c.scale);
    // The reset stands between setting an argument and shading, so that the shader works with the
    // new value. The later tests keep the same order.
    ASSERT_EQ(KiShaderReset(s), 0u);
    shade(s);
    EXPECT_FLOAT_EQ(g->s, c.s) << c.name << " " << c.scale;
    EXPECT_FLOAT_EQ(g->t, c.t) << c.name << " " << c.scale;
    EXPECT_FLOAT_EQ(g->ds, c.ds) << c.name;
    EXPECT_FLOAT_EQ(g->dt, c.ds) << c.name;
    EXPECT_EQ(*g->dPds, c.dPds) << c.name;
    EXPECT_EQ(*g->dPdt, c.dPdt) << c.name;
  }
}

TEST_F(TextureSpaces, AutoAxisTakesTheFaceOfTheLargestComponent) {
  // Worked for the world point (1, 2, 3) at scale 2. The normal (-3, 1, 0) picks x by magnitude,
  // and its negative sign turns s round: -2 / 2 = -1. For (0, 0, -1) it is t that changes sign,
  // from -1 to 1.
  struct Case {
    KtVector n;
    float s, t;
  } cases[] = {
      {{1, 1, 0}, -0.5f, -1.5f},  // a tie of x and y goes to y
      {{1, 0, 1}, 0.5f, -1},      // ties with z go to z
      {{0, 1, 1}, 0.5f, -1},
      {{1, 1, 1}, 0.5f, -1},
      {{0, 0, -1}, 0.5f, 1},
      {{-3, 1, 0}, -1, -1.5f},
  };
  KtShader *s = space("auto axis");
  set_float(s, "scale", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  Pw = KtPoint{1, 2, 3};
  P = KtPoint{9, 9, 9};  // the world point is the one used
  for (const Case &c : cases) {
    N = c.n;
    shade(s);
    EXPECT_FLOAT_EQ(g->s, c.s) << c.n;
    EXPECT_FLOAT_EQ(g->t, c.t) << c.n;
    EXPECT_FLOAT_EQ(g->ds, 2.0f);
  }
  N = KtVector{0, 0, -1};
  shade(s);
  EXPECT_EQ(*g->dPdt, (KtVector{0, 1, 0}));
  KtNat32 word = 0;
  KiShaderGetFlags(s, 5, &word);
  EXPECT_EQ(word, 1u) << "its derivatives are world vectors";
}

TEST_F(TextureSpaces, ArbitraryPlaneProjectsOntoItsPlane) {
  // sltest::colour fills three floats; only the type tag has to change for the value to be
  // accepted as a vector argument.
  const auto vec = [](float x, float y, float z) {
    _data v = sltest::colour(x, y, z);
    v.type = KI_TYPE_VECTOR;
    return v;
  };
  // The coordinates are dot products with P = (1, 2, 3) over the scale. In the third row S = (-1,
  // 0, 0) gives s = -1 and T = (0, 0, -1) gives t = -3. In the fifth row scale 2 gives s = 1 / 2
  // and t = -2 / 2; the tiny aspect ratio does not enter, so dt equals ds.
  struct Case {
    KtVector normal, up;
    float scale, aspect;
    KtVector S, T;
    float s, t, ds, dt;
  } cases[] = {
      {{0, 0, 1}, {0, 1, 0}, 1, 1, {1, 0, 0}, {0, -1, 0}, 1, -2, 1, 1},          // the defaults: "z plane"
      {{0, 0, 1}, {0, 0, 1}, 1, 1, {-1, 0, 0}, {0, 1, 0}, -1, 2, 1, 1},          // up along the normal
      {{0, 1, 0}, {0, 1, 0}, 1, 1, {-1, 0, 0}, {0, 0, -1}, -1, -3, 1, 1},
      {{0, 0, 0}, {0, 1, 0}, 1, 1, {1, 0, 0}, {0, -1, 0}, 1, -2, 1, 1},          // a zero normal is z
      {{0, 0, 1}, {0, 1, 0}, 2, 0.0005f, {1, 0, 0}, {0, -1, 0}, 0.5f, -1, 2, 2}, // aspect taken as 1
      {{0, 0, 1}, {0, 1, 0}, 0, 1, {1, 0, 0}, {0, -1, 0}, 1, -2, 1, 1},          // scale 0 counts as 1
  };
  P = KtPoint{1, 2, 3};
  KtShader *s = space("arbitrary plane");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.normal);
    _data n = vec(c.normal.x, c.normal.y, c.normal.z), up = vec(c.up.x, c.up.y, c.up.z);
    ASSERT_EQ(KiShaderSetArg(s, "normal vector", &n), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "up", &up), 0u);
    set_float(s, "scale", c.scale);
    set_float(s, "aspect ratio", c.aspect);
    ASSERT_EQ(KiShaderReset(s), 0u);
    shade(s);
    EXPECT_EQ(*g->dPds, c.S);
    EXPECT_EQ(*g->dPdt, c.T);
    EXPECT_FLOAT_EQ(g->s, c.s);
    EXPECT_FLOAT_EQ(g->t, c.t);
    EXPECT_FLOAT_EQ(g->ds, c.ds);
    EXPECT_FLOAT_EQ(g->dt, c.dt);
  }
  // The origin is where s and t are 0.
  _data origin = sltest::colour(1, 2, 0);
  origin.type = KI_TYPE_POINT;
  ASSERT_EQ(KiShaderSetArg(s, "origin", &origin), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  shade(s);
  EXPECT_FLOAT_EQ(g->s, 0);
  EXPECT_FLOAT_EQ(g->t, 0);
}

TEST_F(TextureSpaces, LocalAutoAxisWorksInThePrimitivesCoordinates) {
  KtShader *s = space("local auto axis");
  set_float(s, "scale", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  P = KtPoint{1, 2, 3};
  // Were the world point used, the y face would give s = -9 / 2 = -4.5 instead of -0.5.
  Pw = KtPoint{9, 9, 9};  // the primitive's own point is the one used
  g->prim = nullptr;      // no transform: the normal as given
  N = KtVector{1, 1, 0};
  shade(s);
  EXPECT_FLOAT_EQ(g->s, -0.5f);
  EXPECT_FLOAT_EQ(g->t, -1.5f);
  // The pointers themselves are compared, not the values behind them: a shader that swaps in a
  // local normal or point while it works has to put the fixture's addresses back.
  EXPECT_EQ(g->N, &N) << "the globals are left as they were";
  EXPECT_EQ(g->Pw, &Pw);
  // Starts at 1 so that the expected 0 shows the call has written the word.
  KtNat32 word = 1;
  KiShaderGetFlags(s, 5, &word);
  EXPECT_EQ(word, 0u) << "the core carries its derivatives into the world";
}

TEST_F(TextureSpaces, AutoPlaneProjectsOntoTheFacesPlane) {
  const auto vec = [](float x, float y, float z) {
    _data v = sltest::colour(x, y, z);
    v.type = KI_TYPE_VECTOR;
    return v;
  };
  // Worked for Pw = (1, 2, 3). A normal along x with up along z gives s = y = 2 and t = -z = -3.
  // In the row with scale 0 the coordinates are divided by a floor of 1e-6, so s = 2 / 1e-6 = 2e6,
  // while ds and dt still report the 0 itself. A zero normal gives s = t = 0 and finite
  // derivatives.
  struct Case {
    KtVector up, axis, ng;
    float scale;
    float s, t, ds, dt;
  } cases[] = {
      {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, 1, 2, -3, 1, 1},          // as "x plane" maps the world point
      {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}, 1, 1, -2, 1, 1},          // along the up: the axis, as "z plane"
      {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, 1, -1, -3, 1, 1},         // the axis along the up falls back to z
      {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1, 1, -2, 1, 1},          // no up: z
      {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, 0, 2e6f, -3e6f, 0, 0},    // below the range
      {{0, 0, 1}, {0, 1, 0}, {0, 0, 0}, 1, 0, 0, 1, 1},           // no normal: no NaN
  };
  KtShader *s = space("auto plane");
  Pw = KtPoint{1, 2, 3};
  P = KtPoint{9, 9, 9};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ng);
    _data up = vec(c.up.x, c.up.y, c.up.z), axis = vec(c.axis.x, c.axis.y, c.axis.z);
    ASSERT_EQ(KiShaderSetArg(s, "world up", &up), 0u);
    // Argument 0 is the scale. Writing the slot directly gets a 0 past the checks of
    // KiShaderSetArg, but it does not mark the instance as changed, which is why another argument
    // is set afterwards.
    if (c.scale > 0)
      set_float(s, "scale", c.scale);
    else
      static_cast<KtShaderData *>(KiShaderGetData(s))->args[0].value.flt = c.scale;  // beyond what a set accepts
    ASSERT_EQ(KiShaderSetArg(s, "axis direction", &axis), 0u);  // after the scale: the instance has changed
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    // Ng is held by value in the globals, unlike N, so it is assigned through g.
    g->Ng = c.ng;
    shade(s);
    EXPECT_FLOAT_EQ(g->s, c.s);
    EXPECT_FLOAT_EQ(g->t, c.t);
    EXPECT_FLOAT_EQ(g->ds, c.ds);
    EXPECT_FLOAT_EQ(g->dt, c.dt);
    EXPECT_TRUE(std::isfinite(g->dPds->x) && std::isfinite(g->dPdt->z));
  }
  // Its matrix is the identity between load and unload.
  const auto *m = static_cast<const KtFloat *>(static_cast<KtShaderData *>(KiShaderGetData(s))->uniforms[2].value.ptr);
  ASSERT_NE(m, nullptr);
  // The nine floats form a 3 by 3 matrix, whose diagonal sits at indices 0, 4 and 8, the multiples
  // of 4.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], i % 4 == 0 ? 1.0f : 0.0f) << i;
  // In local coordinates the primitive's own point is used.
  const _data on = ki::data_bool(1);
  ASSERT_EQ(KiShaderSetArg(s, "local coordinates", &on), 0u);
  set_float(s, "scale", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  g->prim = nullptr;
  g->Ng = KtVector{1, 0, 0};
  // P = (9, 9, 9) now gives s = 9 and t = -9; the world point (1, 2, 3) would still give 2 and -3.
  shade(s);
  EXPECT_FLOAT_EQ(g->s, 9);
  EXPECT_FLOAT_EQ(g->t, -9);
}

TEST_F(TextureSpaces, CylindricalRunsAroundTheAxis) {
  constexpr float kTwoPi = 2 * 3.1415927f;
  // At radius 0, s is the fraction of a turn from +x, so (0, 1, 2) gives 0.25, and ds is 2 pi
  // times the distance from the axis, taken as at least 0.001. At radius 2 the fraction is scaled
  // by distance over radius: the same point gives 0.25 * 1 / 2 = 0.125, a point twice as far out
  // gives 0.25, and ds is 2 * 2 pi for both. With a scale of 2 along the axis, t is -z / 2.
  struct Case {
    float radius;
    KtPoint p;
    float s, t, ds;
  } cases[] = {
      {0, {0, 1, 2}, 0.25f, -1, kTwoPi},
      {0, {-1, 0, 2}, 0.5f, -1, kTwoPi},
      {0, {0, -1, 2}, 0.75f, -1, kTwoPi},
      {0, {1, 0, 2}, (kTwoPi - 0.001f) / kTwoPi, -1, kTwoPi},  // the seam's own half-plane
      {0, {0, 0, 5}, 0.75f, -2.5f, kTwoPi * 0.001f},            // on the axis
      {2, {0, 1, 2}, 0.125f, -1, 2 * kTwoPi},                   // arc length at radius 2
      {2, {0, 2, 2}, 0.25f, -1, 2 * kTwoPi},
  };
  KtShader *s = space("cylindrical");
  set_float(s, "scale along axis", 2);
  for (const Case &c : cases) {
    set_float(s, "radius", c.radius);
    ASSERT_EQ(KiShaderReset(s), 0u);
    P = c.p;
    shade(s);
    EXPECT_NEAR(g->s, c.s, 1e-5f) << c.p << " radius " << c.radius;
    EXPECT_NEAR(g->t, c.t, 1e-5f) << c.p;
    EXPECT_NEAR(g->ds, c.ds, 1e-4f) << c.p;
    EXPECT_FLOAT_EQ(g->dt, 2.0f);
    EXPECT_TRUE(std::isfinite(g->dPds->x) && std::isfinite(g->dPds->y) && std::isfinite(g->dPds->z)) << c.p;
  }
  // A zero axis falls back to z, an origin on the axis to a perpendicular direction.
  const _data zero = sltest::colour(0, 0, 0);
  _data axis = zero;
  axis.type = KI_TYPE_VECTOR;
  ASSERT_EQ(KiShaderSetArg(s, "axis direction", &axis), 0u);
  _data origin = zero;
  origin.type = KI_TYPE_POINT;
  // The point (0, 0, 3) lies on the z axis that the zero axis falls back to, so it has no part
  // perpendicular to the axis from which a reference direction could be taken.
  origin.value.point = KtPoint{0, 0, 3};
  ASSERT_EQ(KiShaderSetArg(s, "origin", &origin), 0u);
  set_float(s, "radius", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  _data r = ki::data_none(), q = ki::data_none();
  KsShaderGetUniformDataById(s, 6, &r);
  KsShaderGetUniformDataById(s, 7, &q);
  EXPECT_EQ(r.value.vector, (KtVector{-1, 0, 0}));
  EXPECT_EQ(q.value.vector, (KtVector{0, -1, 0}));
}

TEST_F(TextureSpaces, SphericalRunsFromPoleToPole) {
  constexpr float kTwoPi = 2 * 3.1415927f;
  KtShader *s = space("spherical");
  set_float(s, "longitude scale", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // With a longitude scale of 2, t is minus the angle from the -U pole over 2 pi. The equator is
  // pi / 2 away, giving -0.25, and the +U pole is pi away, giving -0.5. At the centre the angle is
  // held at 0.001, so t stays just below 0.
  P = KtPoint{0, 1, 0};  // on the equator
  shade(s);
  EXPECT_NEAR(g->s, 0.25f, 1e-6f);
  EXPECT_NEAR(g->t, -0.25f, 1e-6f);
  EXPECT_NEAR(g->ds, kTwoPi, 1e-5f);
  EXPECT_NEAR(g->dt, kTwoPi, 1e-5f);
  P = KtPoint{0, 0, 1};  // the +U pole
  shade(s);
  EXPECT_NEAR(g->s, 0.75f, 1e-6f);
  EXPECT_NEAR(g->t, -0.5f, 1e-6f);
  // At the pole the circle of latitude shrinks to nothing, so ds is a fixed 1 and the derivatives
  // are fixed unit vectors.
  EXPECT_EQ(g->ds, 1.0f);
  EXPECT_EQ(*g->dPds, (KtVector{0, 1, 0}));
  EXPECT_EQ(*g->dPdt, (KtVector{0, 0, 1}));
  P = KtPoint{0, 0, 0};  // the centre
  shade(s);
  EXPECT_NEAR(g->t, -0.001f / kTwoPi, 1e-7f);
  // An origin at the centre: R falls back to a direction perpendicular to the axis.
  _data origin = ki::data_none();
  origin.type = KI_TYPE_POINT;
  ASSERT_EQ(KiShaderSetArg(s, "origin", &origin), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  _data u = ki::data_none(), r = ki::data_none(), q = ki::data_none();
  KsShaderGetUniformDataById(s, 4, &u);
  KsShaderGetUniformDataById(s, 5, &r);
  KsShaderGetUniformDataById(s, 6, &q);
  EXPECT_EQ(r.value.vector, (KtVector{-1, 0, 0}));
  EXPECT_EQ(q.value.vector, (KtVector{0, -1, 0}));
  EXPECT_EQ(u.value.vector, (KtVector{0, 0, 1}));
}

TEST_F(TextureSpaces, UvScalesTheSurfaceParameters) {
  KtShader *s = space("uv");
  set_float(s, "u scale", 2);
  set_float(s, "v scale", 4);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // v is turned over before scaling: t = (1 - 0.25) / 4 = 0.1875, and s = 0.5 / 2 = 0.25. The
  // spreads are multiplied instead, ds = 0.1 * 2 and dt = 0.2 * 4. A scale of 0 then acts as 1,
  // leaving s = 0.5 and t = 1 - 0.25 = 0.75.
  g->u = 0.5f, g->v = 0.25f, g->du = 0.1f, g->dv = 0.2f;
  shade(s);
  EXPECT_FLOAT_EQ(g->s, 0.25f);
  EXPECT_FLOAT_EQ(g->t, 0.1875f);
  EXPECT_FLOAT_EQ(g->ds, 0.2f);
  EXPECT_FLOAT_EQ(g->dt, 0.8f);
  EXPECT_EQ(*g->dPdt, (KtVector{0, -1, 0}));
  set_float(s, "u scale", 0);
  set_float(s, "v scale", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  shade(s);
  EXPECT_FLOAT_EQ(g->s, 0.5f);
  EXPECT_FLOAT_EQ(g->t, 0.75f);
  EXPECT_FLOAT_EQ(g->ds, 0.1f);
}

TEST_F(TextureSpaces, LayoutMapsThroughTheInverseOfItsTransform) {
  // The incoming coordinates pass through the inverse, so a scale divides and an offset is
  // subtracted: 0.5 / 2 = 0.25 and 0.75 - 0.5 = 0.25. Rotating by 90 degrees takes (0, 1) to (1,
  // 0).
  struct Case {
    float rotation, s_scale, s_offset;
    float s_in, t_in, s_out, t_out;
  } cases[] = {
      {0, 2, 0, 0.5f, 0.5f, 0.25f, 0.5f},  // s halved, t kept
      {0, 1, 0.5f, 0.75f, 0.5f, 0.25f, 0.5f},
      {0, 0, 0, 0.3f, 0.7f, 0.3f, 0.7f},   // a singular transform leaves s and t
      {90, 1, 0, 0, 1, 1, 0},
  };
  KtShader *s = space("layout");
  for (const Case &c : cases) {
    set_float(s, "rotation", c.rotation);
    set_float(s, "s scale", c.s_scale);
    set_float(s, "s offset", c.s_offset);
    ASSERT_EQ(KiShaderReset(s), 0u);
    // A layout rewrites the coordinates it finds in the globals instead of deriving them from a
    // point, so the input has to be laid down again for each case, or one case would start from
    // the result of the one before.
    g->s = c.s_in, g->t = c.t_in, g->ds = g->dt = 1;
    *g->dPds = KtVector{1, 0, 0};
    *g->dPdt = KtVector{0, 1, 0};
    shade(s);
    EXPECT_NEAR(g->s, c.s_out, 1e-6f) << c.rotation << " " << c.s_scale << " " << c.s_offset;
    EXPECT_NEAR(g->t, c.t_out, 1e-6f) << c.rotation << " " << c.s_scale << " " << c.s_offset;
  }
  // Every reset replaces the space and the published transform.
  _data a = ki::data_none(), b = ki::data_none();
  KsShaderGetUniformDataById(s, 0, &a);
  KtBoolean found = 0;
  _data t1 = ki::data_none(), t2 = ki::data_none();
  KiShaderGetPredefinedArg(s, "texture transformation 2d", &t1, &found);
  EXPECT_TRUE(found);
  EXPECT_NE(t1.value.ptr, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KsShaderGetUniformDataById(s, 0, &b);
  KiShaderGetPredefinedArg(s, "texture transformation 2d", &t2, &found);
  // A new object may land at the address of the one it replaces, so the pointers are checked for
  // null and not against each other.
  EXPECT_NE(a.value.ptr, nullptr);
  EXPECT_NE(b.value.ptr, nullptr);
  EXPECT_NE(t2.value.ptr, nullptr);
  KtNat32 word = 0;
  KiShaderGetFlags(s, 5, &word);
  EXPECT_EQ(word, 5u);
}

TEST_F(TextureSpaces, TransformationUsesTheGivenTransform) {
  KtShader *s = space("transformation");
  KtTransform t = KiTransformCreate();
  KiTransformScale(t, 4, 2, 1);
  const _data v = ki::data_ptr(t);
  ASSERT_EQ(KiShaderSetArg(s, "transformation", &v), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  g->s = 1, g->t = 1, g->ds = g->dt = 1;
  shade(s);
  EXPECT_FLOAT_EQ(g->s, 0.25f);
  EXPECT_FLOAT_EQ(g->t, 0.5f);
  // The shader still refers to the transform, so it is destroyed first. made holds just this
  // shader, and clearing it keeps TearDown from destroying the shader again.
  KiShaderDestroy(s);
  made.clear();
  KiTransformDestroy(t);
}

TEST_F(TextureSpaces, NoneMarksItsInstance) {
  KtShader *s = space("none");
  ASSERT_EQ(KiShaderReset(s), 0u);
  g->s = 0.3f, g->t = 0.4f;
  shade(s);
  EXPECT_EQ(g->s, 0.3f);
  EXPECT_EQ(g->t, 0.4f);
  KtNat32 word = 0;
  KiShaderGetFlags(s, 5, &word);
  EXPECT_EQ(word, 8u);
}

class WrappedImage : public TextureSpaces {
 protected:
  KtShader *wrapped(KtImage *image, const char *name = "wrapped image") {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, name);
    const _data v = ki::data_ptr(image);
    EXPECT_EQ(KiShaderSetArg(s, "image", &v), 0u);
    return s;
  }
  // Goes through KiShaderExecute, not shade. The shader may scale and wrap s and t while it
  // samples, so both are compared exactly with what was put in: they have to be saved and put
  // back, not recomputed.
  KtColour preview_at(KtShader *s, float sc, float tc) {
    g->s = sc, g->t = tc;
    KiShaderExecute(s);
    EXPECT_EQ(g->s, sc) << "s restored";
    EXPECT_EQ(g->t, tc) << "t restored";
    return g->Co;
  }
  static _data predefined(KtShader *s, const char *name) {
    _data v = ki::data_none();
    KtBoolean found = 0;
    EXPECT_EQ(KiShaderGetPredefinedArg(s, name, &v, &found), 0u);
    EXPECT_TRUE(found) << name;
    return v;
  }
};

// Neighbouring texels differ by roughly 160, so a sample that bleeds into the next texel or picks
// the wrong one stands out. The values fit a byte up to an 8 by 8 picture: the largest is at x =
// 6, y = 7, c = 2, with 180 + 6 + 6 + 56 = 248.
int checker(int x, int y, int c) { return ((x + y) % 2 ? 180 : 20) + 3 * c + x + 8 * y; }

TEST_F(WrappedImage, PreviewTakesTheTexelAtEachCentre) {
  KtShader *s = wrapped(picture(8, 8, checker));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const KtColour c = preview_at(s, (x + 0.5f) / 8, (y + 0.5f) / 8);
      EXPECT_FLOAT_EQ(c.r * 255, checker(x, y, 0)) << x << " " << y;
      EXPECT_FLOAT_EQ(c.b * 255, checker(x, y, 2)) << x << " " << y;
    }
  // Scale 2: one copy spans 2 units, and s = 3 samples what s = 1 does.
  set_float(s, "scale", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // At scale 2, s = 1.1 falls at 0.55 of the picture and 3.1 at 1.55, which wraps to 0.55 again.
  // The later sample halves s and t while the scale stays 2, so it falls at 0.275, in another
  // texel.
  const KtColour at1 = preview_at(s, 1.1f, 0.3f), at3 = preview_at(s, 3.1f, 0.3f);
  EXPECT_EQ(at1, at3);
  const KtColour half = preview_at(s, 1.1f / 2, 0.3f / 2);
  KiShaderReset(s);
  EXPECT_NE(half, at1);
  EXPECT_EQ(predefined(s, "wrapped x resolution").value.int32, 8);
}

TEST_F(WrappedImage, PublishesTheResolutionAndIsBlackWithoutAPicture) {
  KtShader *s = wrapped(picture(640, 480, [](int, int, int) { return 90; }));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(predefined(s, "wrapped x resolution").value.int32, 640);
  EXPECT_EQ(predefined(s, "wrapped y resolution").value.int32, 480);
  EXPECT_NE(predefined(s, "texture map ptr").value.ptr, nullptr);
  KtShader *none = make(KI_SHADER_CLASS_COLOUR, "wrapped image");
  ASSERT_EQ(KiShaderReset(none), 0u);
  EXPECT_EQ(predefined(none, "wrapped x resolution").value.int32, 0);
  EXPECT_EQ(predefined(none, "wrapped y resolution").value.int32, 0);
  EXPECT_EQ(predefined(none, "texture map ptr").value.ptr, nullptr);
  // Starts white, so the black result must have been written by the shader.
  g->Co = KtColour{1, 1, 1};
  EXPECT_EQ(preview_at(none, 0.5f, 0.5f), (KtColour{0, 0, 0}));
  // A file that cannot be read gives no picture either, and its name is kept.
  const _data file = ki::data_string("/nonexistent/picture.tga");
  ASSERT_EQ(KiShaderSetArg(none, "file name", &file), 0u);
  ASSERT_EQ(KiShaderReset(none), 0u);
  EXPECT_EQ(predefined(none, "wrapped x resolution").value.int32, 0);
  EXPECT_STREQ(predefined(none, "shader image file").value.string, "/nonexistent/picture.tga");
}

TEST_F(WrappedImage, AnImageWinsOverAFileName) {
  KtShader *s = wrapped(picture(4, 4, checker));
  const _data file = ki::data_string("/nonexistent/picture.tga");
  ASSERT_EQ(KiShaderSetArg(s, "file name", &file), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(predefined(s, "wrapped x resolution").value.int32, 4);
  const _data f = predefined(s, "shader image file");
  EXPECT_TRUE(f.value.string == nullptr || f.value.string[0] == 0);
  EXPECT_EQ(predefined(s, "shader image ptr").value.ptr, images.back());
}

TEST_F(WrappedImage, SoftnessScalesTheFootprint) {
  // The factor is 1 / softness, with two special ranges: below 0.001 it is 0, and close to 1 it is
  // exactly 1. For 1.00005 the plain reciprocal would be about 0.99995, which EXPECT_FLOAT_EQ
  // would not accept as 1.
  struct Case {
    float softness, factor;
  } cases[] = {{0.0009f, 0}, {0.001f, 1000}, {1.00005f, 1}, {2, 0.5f}};
  KtShader *s = wrapped(picture(4, 4, checker));
  for (const Case &c : cases) {
    set_float(s, "softness", c.softness);
    ASSERT_EQ(KiShaderReset(s), 0u);
    _data r = ki::data_none();
    ASSERT_EQ(KsShaderGetUniformDataById(s, 1, &r), 0u);
    EXPECT_FLOAT_EQ(r.value.flt, c.factor) << c.softness;
  }
}

TEST_F(WrappedImage, FullShadingRestoresTheFootprint) {
  KtShader *s = wrapped(picture(8, 8, checker));
  set_float(s, "scale", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  _data full = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &full), 0u);
  ASSERT_NE(full.value.func, nullptr);
  g->s = 0.3f, g->t = 0.6f, g->ds = 0.01f, g->dt = 0.02f;
  *g->dPds = KtVector{1, 0, 0};
  *g->dPdt = KtVector{0, 1, 0};
  // The full entry is called directly, so nothing but the shader itself can have put back the
  // coordinates, spreads and derivatives checked below. The colour is that of texel (1, 2), since
  // 0.15 * 8 = 1.2 and 0.3 * 8 = 2.4, with a red value of 180 + 1 + 16 = 197.
  reinterpret_cast<KtShaderExecuteFunc>(full.value.func)(KiShaderGetShaderPrototype(s), g, KiShaderGetData(s));
  EXPECT_EQ(g->s, 0.3f);
  EXPECT_EQ(g->t, 0.6f);
  EXPECT_EQ(g->ds, 0.01f);
  EXPECT_EQ(g->dt, 0.02f);
  EXPECT_EQ(*g->dPds, (KtVector{1, 0, 0}));
  EXPECT_EQ(*g->dPdt, (KtVector{0, 1, 0}));
  // The texel at (0.15, 0.3) of the picture: (1, 2).
  EXPECT_FLOAT_EQ(g->Co.r * 255, checker(1, 2, 0));
}

TEST_F(WrappedImage, FilterColourKeepsOnlyItsPart) {
  KtShader *s = wrapped(picture(4, 4, checker), "wrapped filtered image");
  const _data red = sltest::colour(1, 0, 0);
  ASSERT_EQ(KiShaderSetArg(s, "filter colour", &red), 0u);
  set_float(s, "aspect ratio", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour c = preview_at(s, 0.1f, 0.1f);
  // The smallest red value of the picture is 20, so red stays above 0 wherever the sample falls.
  EXPECT_GT(c.r, 0.0f);
  EXPECT_EQ(c.g, 0.0f);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_FLOAT_EQ(predefined(s, "texture map max s").value.flt, 2.0f);
  EXPECT_FLOAT_EQ(predefined(s, "texture map max t").value.flt, 1.0f);
  _data u = ki::data_none();
  ASSERT_EQ(KsShaderGetUniformDataById(s, 4, &u), 0u);
  EXPECT_EQ(u.value.colour, (KtColour{1, 0, 0}));
}

// Zeroes the word in place through the pointer the control hands out, so that a condition raised
// by one failed attempt is not still standing at the next.
void clear_status_word() {
  _data word = ki::data_none();
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 && word.value.ptr) *static_cast<KtStatus *>(word.value.ptr) = 0;
}

// The two ways an allocation fails: the memory module's, and the standard library's
// operator new (ki_new_fault.cpp), each the nth call from now and that one only.
struct Shortage {
  // arm counts from the call, with 1 meaning the very next allocation. reached tells whether that
  // allocation was asked for, and has to be read before disarm.
  const char *what;
  void (*arm)(std::uint64_t n);
  bool (*reached)(std::uint64_t n);
  void (*disarm)();
};
const Shortage kShortages[] = {
    {"memory module", [](std::uint64_t n) { ki::fault::arm(ki::fault::Site::allocate, n); },
     [](std::uint64_t) { return ki::fault::injected(ki::fault::Site::allocate) > 0; },
     [] { ki::fault::disarm(ki::fault::Site::allocate); }},
    {"operator new", [](std::uint64_t n) { kitest::fail_new_at(n); },
     [](std::uint64_t n) { return kitest::new_calls() >= n; }, [] { kitest::fail_new_at(0); }},
};

// Each allocation of a wrapped image's reset failing in turn: the reset answers the
// want of memory, or the shader samples as without the failure, the name of an unread
// file kept.
TEST_F(WrappedImage, AResetShortOfMemoryAnswersItOrSamplesAsWithout) {
  const _data file = ki::data_string("/nonexistent/picture.tga");
  struct Case {
    const char *name;
    bool image;
  } cases[] = {{"wrapped image", true}, {"wrapped filtered image", true}, {"wrapped image", false}};
  // With a scale of 2 one copy spans 0 to 2, so the last pair lies outside the first copy in both
  // directions and makes the samples depend on wrapping too.
  const std::pair<float, float> at[] = {{0.1f, 0.1f}, {1.3f, 0.45f}, {-0.7f, 2.2f}};
  for (const Case &c : cases) {
    KtShader *s = c.image ? wrapped(picture(8, 8, checker), c.name) : make(KI_SHADER_CLASS_COLOUR, c.name);
    if (!c.image) {
      ASSERT_EQ(KiShaderSetArg(s, "file name", &file), 0u);
    }
    set_float(s, "scale", 2);
    const auto samples = [&] {
      std::vector<KtColour> out;
      for (auto [sc, tc] : at) out.push_back(preview_at(s, sc, tc));
      return out;
    };
    const auto kept_name = [&] {
      const char *name = predefined(s, "shader image file").value.string;
      // Copied into a std::string, because later resets may replace the string the shader
      // publishes.
      return std::string(name ? name : "");
    };
    ASSERT_EQ(KiShaderReset(s), 0u);
    const std::vector<KtColour> want = samples();
    const std::string name = kept_name();
    int answered = 0;
    for (const Shortage &f : kShortages) {
      // Moves the failure one allocation further each time. If a reset makes k allocations,
      // attempts 1 to k each lose one, and attempt k + 1 finds nothing to fail and ends the loop.
      for (std::uint64_t n = 1;; ++n) {
        clear_status_word();
        set_float(s, "scale", 2);  // a changed argument: the reset runs the uniforms again
        // Armed right before the reset and disarmed right after it, so the setting of the
        // argument, the sampling and the GoogleTest checks neither use up the count nor meet the
        // failure.
        f.arm(n);
        const KtStatus st = KiShaderReset(s);
        const bool reached = f.reached(n);
        f.disarm();
        if (!reached) break;
        // The bits of the condition must be set together; a status with just some of them goes on
        // to the checks below and fails the first. After an answered shortage the shader is not
        // sampled, and the next attempt resets it afresh.
        if ((st & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) {
          ++answered;
          continue;
        }
        EXPECT_EQ(st, 0u) << c.name << ", " << f.what << " " << n;
        EXPECT_EQ(samples(), want) << c.name << ", " << f.what << " " << n;
        EXPECT_EQ(kept_name(), name) << c.name << ", " << f.what << " " << n;
      }
    }
    clear_status_word();
    // At least one failure per case has to be reported, otherwise the loop could pass without a
    // shortage ever being answered.
    EXPECT_GT(answered, 0) << c.name;
  }
}

}  // namespace
