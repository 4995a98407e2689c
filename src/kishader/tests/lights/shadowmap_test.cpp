// Shadow maps made from a stand-in depth pass: the view module, the scan-line
// renderer's row hook and the advanced renderer's depth pass are fakes that record
// the views set up and deliver synthetic rows, so the crops, the shrunk buffers,
// validation and the failures of the pass can be checked exactly.

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "ki_fault.hpp"
#include "ki_light_eval.h"
#include "kipoly.h"
#include "lights_test.h"

namespace {

using kitest::FakeModule;
using lighttest::LightsTest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
// The depth of a pixel where the pass saw nothing. The crop of a face covers the pixels whose
// depth differs from this.
constexpr KtFloat kEmpty = 1e20f;

using Depth = std::function<KtFloat(int face, int x, int y)>;

// One view set up for a pass.
struct Pinhole {
  // The members follow the arguments of the pinhole call-back. In these tests projection 2 comes
  // with a full cone angle in degrees as the dimension, and projection 1 with a width in scene
  // units.
  KtPoint eye, target;
  KtVector up;
  KtEnum projection;
  KtDouble dimension;
};

class ShadowMapTest : public LightsTest {
 protected:
  // The call-backs installed in the fake modules are static functions and get no pointer to the
  // test, so they find the running fixture here. It is set in SetUp and null outside a test.
  static ShadowMapTest *&current() {
    static ShadowMapTest *t = nullptr;
    return t;
  }

  // A module's number is the upper part of its call numbers: 9 gives 0x90439, 12 gives 0xC0001 and
  // 32 gives 0x200003. The numbers here and the keys used in SetUp have to agree.
  FakeModule &view = kitest::make_fake(9, "kiview");
  FakeModule &scan = kitest::make_fake(12, "kirenstd");
  FakeModule &advanced = kitest::make_fake(32, "kirenadv");

  // What the pass sees at each pixel. A test that does not replace it gets a pass that sees
  // nothing.
  Depth depth = [](int, int, int) { return kEmpty; };
  std::vector<Pinhole> pinholes;
  KtNat32 resolution = 0;
  // Comparing pushes with pops shows that the view was put back, on failing paths too.
  int passes = 0, pushes = 0, pops = 0;
  bool push_refused = false;  // the view module has no copy of the current view to push
  int extra_rows = 0;      // rows the pass delivers beyond the face
  KtInt32 row_offset = 0;  // added to every row number
  KtDouble near_clip = 0.5, far_clip = 40.0;
  bool clipping_set = false;

  static void *push() {
    // A refused push is not counted, so pushes and pops still balance when there was nothing to
    // pop.
    if (current()->push_refused) return nullptr;
    ++current()->pushes;
    // Serves only as a non-null address that reports success.
    static int view_record;
    return &view_record;
  }
  static KtStatus pop() {
    ++current()->pops;
    return 0;
  }
  static KtStatus set_resolution(void *, KtNat32 w, KtNat32 h, KtDouble aspect) {
    EXPECT_EQ(w, h);
    EXPECT_EQ(aspect, 1.0);
    current()->resolution = w;
    return 0;
  }
  static KtStatus pinhole(void *, const KtPoint *from, const KtPoint *to, const KtVector *up, KtEnum projection,
                          KtDouble dimension) {
    current()->pinholes.push_back(Pinhole{*from, *to, *up, projection, dimension});
    return 0;
  }
  static KtStatus auto_clipping(void *) {
    // The near and far values stay as they are, so get_clipping then returns 0.5 and 40 as if
    // automatic clipping had chosen them.
    current()->clipping_set = false;
    return 0;
  }
  static KtStatus set_clipping(void *, KtDouble n, KtDouble f) {
    current()->clipping_set = true;
    current()->near_clip = n;
    current()->far_clip = f;
    return 0;
  }
  static KtStatus get_clipping(void *, KtDouble *n, KtDouble *f) {
    *n = current()->near_clip;
    *f = current()->far_clip;
    return 0;
  }

  // The depth pass: every row of the face, top to bottom, through the row hook.
  KtStatus run_pass() {
    // The face number is the count of passes since the test began, not since the map began. After
    // one spot map the next pass in the same test is face 1, and a depth function that looks for
    // face 0 finds nothing there.
    const int face = passes++;
    // Looked up for each pass, because the code under test installs the hook before rendering and
    // removes it afterwards. Without a hook the pass fails.
    auto hook = reinterpret_cast<KtStatus (*)(KtInt32, void *)>(scan.callbacks[0xC0001u]);
    if (!hook) return KI_STATUS_FAIL;
    // The row is as wide as the last resolution set on the view, so that call has to come before
    // the pass.
    std::vector<KtFloat> row(resolution);
    // With resolution 4, extra_rows of 1 delivers rows 0 to 4 and extra_rows of -1 stops after row
    // 2.
    for (KtInt32 y = 0; y < static_cast<KtInt32>(resolution) + extra_rows; ++y) {
      for (KtNat32 x = 0; x < resolution; ++x) row[x] = depth(face, static_cast<int>(x), y);
      // A status other than 0 from the hook ends the pass at once and becomes the pass's own
      // result, which is how a refused row reaches the map's creator.
      if (const KtStatus s = hook(y + row_offset, row.data())) return s;
    }
    return 0;
  }

  void SetUp() override {
    LightsTest::SetUp();
    // Set before the modules are installed and started, since any call-back reached from there on
    // would use it.
    current() = this;
    view.callbacks[0x90439u] = ki::as_func(push);
    view.callbacks[0x90438u] = ki::as_func(pop);
    view.callbacks[0x9041Eu] = ki::as_func(set_resolution);
    view.callbacks[0x90433u] = ki::as_func(pinhole);
    view.callbacks[0x90414u] = ki::as_func(auto_clipping);
    view.callbacks[0x90417u] = ki::as_func(set_clipping);
    view.callbacks[0x90416u] = ki::as_func(get_clipping);
    // Only this call number runs the depth pass. Any other request to the fake renderer is
    // refused, so a wrong call shows up as a failure.
    advanced.on_execute = [this](KtNat32 id) { return id == 0x200003u ? run_pass() : KI_STATUS_BAD_ARG; };
    KiInstallModule(KiEntryPolygons);  // the area light's primitive
    for (FakeModule *m : {&view, &scan, &advanced}) KiInstallModule(m->entry());
    // Only the bits of KI_STATUS_FAIL are tested, so other bits in the start status do not stop
    // the test.
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  }
  void TearDown() override {
    // Cleared before the base class shuts down, so the view call-backs must not be reached during
    // that shutdown: they would follow a null pointer.
    current() = nullptr;
    LightsTest::TearDown();
  }

  // A spot map looking down -z from (0, 0, 10).
  KtStatus spot(KtInt32 res, KtFloat cone, KtShadowMap **map) {
    const KtPoint p{0, 0, 10};
    const KtVector d{0, 0, -1}, up{1, 0, 0};
    return KiLightSpotShadowMapCreate(res, &p, &d, &up, cone, map);
  }
};

// Depth inside a rectangle of one face, empty elsewhere.
Depth rectangle(int face, int x0, int x1, int y0, int y1) {
  // The depth names its pixel: (3, 5) gives 503, and the value is unique while x stays below 100.
  // A crop shifted by one pixel therefore shows wrong values. Pixel (0, 0) gives 0, which is data
  // and not the empty value.
  return [=](int f, int x, int y) {
    return f == face && x >= x0 && x <= x1 && y >= y0 && y <= y1 ? static_cast<KtFloat>(x + 100 * y) : kEmpty;
  };
}

// Both ends of the crop are inclusive. Its values are checked against the formula in rectangle(),
// so the depth function of the test has to use the same one.
void expect_crop(const KtShadowFace &f, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1, const char *what) {
  EXPECT_TRUE(f.has_data) << what;
  EXPECT_EQ(f.x0, x0) << what;
  EXPECT_EQ(f.x1, x1) << what;
  EXPECT_EQ(f.y0, y0) << what;
  EXPECT_EQ(f.y1, y1) << what;
  ASSERT_NE(f.data, nullptr) << what;
  // Row-major over the crop: the values the pass delivered there.
  const KtInt32 w = x1 - x0 + 1;
  for (KtInt32 y = y0; y <= y1; ++y)
    for (KtInt32 x = x0; x <= x1; ++x)
      EXPECT_EQ(f.data[(y - y0) * w + (x - x0)], static_cast<KtFloat>(x + 100 * y)) << what << " " << x << "," << y;
}

void expect_empty(const KtShadowFace &f, const char *what) {
  EXPECT_FALSE(f.has_data) << what;
  // The OR is 0 only if all four bounds are 0. A crop of the single pixel (0, 0) has the same
  // bounds, so has_data is what tells the two apart.
  EXPECT_EQ(f.x0 | f.x1 | f.y0 | f.y1, 0) << what;
}

TEST_F(ShadowMapTest, SpotMapKeepsTheCropOfWhatThePassSaw) {
  depth = rectangle(0, 3, 6, 5, 9);
  KtShadowMap *map = nullptr;
  ASSERT_EQ(spot(16, 60.0f, &map), 0u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->valid, 1);
  EXPECT_EQ(map->kind, KI_SHADOW_MAP_SPOT);
  EXPECT_EQ(resolution, 16u);
  expect_crop(map->faces[0], 3, 6, 5, 9, "spot");
  // A spot map renders one view into face 0. The record has the other faces all the same, and they
  // must read as empty.
  for (int f = 1; f < KI_SHADOW_MAP_FACES; ++f) expect_empty(map->faces[f], "unused face");
  ASSERT_EQ(pinholes.size(), 1u);
  EXPECT_EQ(pinholes[0].projection, 2u);
  EXPECT_EQ(pinholes[0].dimension, 60.0);
  // The target is one unit from the eye along the light's direction: z = 10 - 1 = 9.
  EXPECT_EQ(pinholes[0].target, (KtPoint{0, 0, 9}));
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(pops, 1);
  EXPECT_EQ(scan.callbacks[0xC0001u], nullptr) << "the row hook is removed afterwards";
  EXPECT_FALSE(clipping_set) << "near = far = 0 clips automatically";
  // Screen axes scaled by 0.5 / tan(30 degrees).
  const KtFloat k = static_cast<KtFloat>(0.5 / std::tan(30.0 * 3.14159265358979323846 / 180.0));
  EXPECT_NEAR(std::hypot(map->screen_x.x, map->screen_x.y, map->screen_x.z), k, 1e-5);
  KiLightShadowMapDestroy(map);
}

TEST_F(ShadowMapTest, APassThatSeesNothingGivesAnInvalidMapWithoutData) {
  KtShadowMap *map = nullptr;
  // Seeing nothing is not a failure: the status is 0 and a record is returned, but it is not
  // valid.
  ASSERT_EQ(spot(8, 45.0f, &map), 0u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->valid, 0);
  EXPECT_EQ(map->faces[0].data, nullptr);
  expect_empty(map->faces[0], "nothing seen");
  // Starts at 0 so that the 1 expected below must be written by the call. An invalid map casts no
  // shadow, and 1 lets all the light through.
  KtFloat shadow = 0;
  const KtPoint p{0, 0, 0};
  const KtVector l{0, 0, 1}, n{0, 0, 1};
  EXPECT_EQ(KiLightPointToPointSoftShadow(map, &p, &l, &n, 10.0f, &shadow), 0u);
  EXPECT_EQ(shadow, 1.0f);
  KiLightShadowMapDestroy(map);
}

// A depth pass renders without lights and puts the list it found back afterwards.
// When that list cannot be set again (a light no group list takes), the pass reports
// it and leaves no light in force, not the module's default eye light.
TEST_F(ShadowMapTest, APassPutsTheLightListBackOrLeavesNoLight) {
  lighttest::define_eye();
  ASSERT_EQ(KiSystemUpdate(), 0u);
  // The default list must exist, or the check at the end could not tell an empty list from a
  // missing default.
  ASSERT_NE(state().default_list, nullptr);
  KtShader *lamp = lighttest::make_light("lamp", KtColour{1, 1, 1}, 2.0f);
  KtShaderReference good = hold(lighttest::list_of({lamp}));
  ASSERT_EQ(KiLightListSet(good), 0u);
  kitest::DiagnosticCapture capture;
  KtShadowMap *map = nullptr;
  ASSERT_EQ(spot(8, 45.0f, &map), 0u);
  KiLightShadowMapDestroy(map);
  // The very same list is in force again, not a copy of it.
  EXPECT_EQ(KiLightListGet(), good);
  EXPECT_EQ(state().count, 1u);
  EXPECT_TRUE(capture.numbered(KI_DIAG_SHADOW_LIGHT_LIST).empty());

  lighttest::define_light("odd", KI_LIGHT_KIND_NON_POSITIONAL, KI_LIGHT_FAMILY_POINT);
  KtShader *odd = lighttest::make_light("odd", KtColour{1, 1, 1}, 0.0f);
  KiLightListSet(hold(lighttest::list_of({lamp, odd})));
  // Drops whatever setting the odd list may have reported by itself, so the count below covers the
  // pass alone.
  capture.clear();
  ASSERT_EQ(spot(8, 45.0f, &map), 0u);
  KiLightShadowMapDestroy(map);
  ASSERT_EQ(capture.numbered(KI_DIAG_SHADOW_LIGHT_LIST).size(), 1u);
  EXPECT_EQ(capture.numbered(KI_DIAG_SHADOW_LIGHT_LIST)[0].status, 0x20000002u);
  EXPECT_EQ(state().list, nullptr) << "an empty list, not the default one";
  EXPECT_EQ(state().count, 0u);
}

TEST_F(ShadowMapTest, ResolutionIsCappedWhileValidationComparesTheRequest) {
  // One pixel near the far corner: the pass is rendered at 8192.
  depth = [](int, int x, int y) { return x == 8000 && y == 8100 ? 5.0f : kEmpty; };
  KtShadowMap *map = nullptr;
  // Both arguments are out of range: the resolution is cut from 10000 to 8192 and the cone from
  // 200 to 179 degrees for rendering. The record keeps the values asked for, because those are
  // what a light compares later.
  ASSERT_EQ(spot(10000, 200.0f, &map), 0u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(resolution, 8192u);
  EXPECT_EQ(map->resolution, 8192);
  EXPECT_EQ(map->requested_resolution, 10000);
  ASSERT_EQ(pinholes.size(), 1u);
  EXPECT_EQ(pinholes[0].dimension, 179.0) << "the cone is rendered at 179 degrees";
  EXPECT_EQ(map->view_size, 200.0f) << "but stored as asked";
  EXPECT_EQ(map->faces[0].x0, 8000);
  EXPECT_EQ(map->faces[0].y1, 8100);
  EXPECT_EQ(map->faces[0].data[0], 5.0f);
  const KtPoint p{0, 0, 10};
  const KtVector d{0, 0, -1}, up{1, 0, 0};
  // The request itself matches, and resolution 0 matches whatever the map has. The values really
  // rendered, 179 degrees and 8192, do not match, since a light repeats its request and not the
  // limits. Comparing with the limits would rebuild such a map on every check.
  struct Case {
    KtInt32 resolution;
    KtFloat cone;
    KtInt32 valid;
  } cases[] = {{10000, 200.0f, 1}, {0, 200.0f, 1}, {10000, 179.0f, 0}, {8192, 200.0f, 0}};
  for (const Case &c : cases) {
    // Validation can clear the flag but does not set it, so each case has to start from a valid
    // map.
    map->valid = 1;
    EXPECT_EQ(KiLightSpotShadowMapValidate(map, c.resolution, &p, &d, &up, c.cone), 0u);
    EXPECT_EQ(map->valid, c.valid) << c.resolution << " " << c.cone;
  }
  // An invalid map stays invalid; a changed position invalidates.
  map->valid = 0;
  KiLightSpotShadowMapValidate(map, 10000, &p, &d, &up, 200.0f);
  EXPECT_EQ(map->valid, 0);
  map->valid = 1;
  const KtPoint moved{0, 0, 11};
  KiLightSpotShadowMapValidate(map, 10000, &moved, &d, &up, 200.0f);
  EXPECT_EQ(map->valid, 0);
  EXPECT_EQ(KiLightSpotShadowMapValidate(nullptr, 1, &p, &d, &up, 1.0f), 0u);
  KiLightShadowMapDestroy(map);
}

TEST_F(ShadowMapTest, OrthographicMapIsFittedToTheSceneAcrossTheView) {
  const KtFloat box[6] = {-2, 2, -1, 1, 0, 1};  // x, y, z ranges
  ASSERT_EQ(KiShadowBoundsSet(box), 0u);
  depth = rectangle(0, 0, 3, 1, 2);
  // The x of 5 is off the middle of the box on purpose. The fit moves the eye to the centre of the
  // x range -2 to 2 and keeps its height of 10.
  const KtPoint p{5, 0, 10};
  const KtVector d{0, 0, -1}, up{1, 0, 0};
  KtShadowMap *map = nullptr;
  // A width of 1e20 asks for a fit. Looking along z the box measures 4 in x and 2 in y, and the
  // larger of the two becomes the width.
  ASSERT_EQ(KiLightOrthoShadowMapCreate(8, &p, &d, &up, 1e20f, &map), 0u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->kind, KI_SHADOW_MAP_ORTHO);
  EXPECT_EQ(map->ortho_width, 4.0f) << "the box is 4 wide across the view";
  EXPECT_EQ(map->eye, (KtPoint{0, 0, 10})) << "centred on the box";
  EXPECT_EQ(map->ortho_near, 0.5f) << "read back from automatic clipping";
  ASSERT_EQ(pinholes.size(), 1u);
  EXPECT_EQ(pinholes[0].projection, 1u);
  EXPECT_EQ(pinholes[0].dimension, 4.0);
  expect_crop(map->faces[0], 0, 3, 1, 2, "ortho");
  map->valid = 1;
  // Validation takes no width argument, so what it compares has to be the width asked for and not
  // the fitted 4.
  KiLightOrthoShadowMapValidate(map, 8, &p, &d, &up);
  EXPECT_EQ(map->valid, 1) << "a light asking for a fitted map compares width 1e20";
  KiLightShadowMapDestroy(map);

  // Width 0, or a box without extent across the view, fails with 2.
  EXPECT_EQ(KiLightOrthoShadowMapCreate(8, &p, &d, &up, 0.0f, &map), 2u);
  EXPECT_EQ(map, nullptr);
  // The box has depth along z but none in x or y, so a view along z has nothing to fit a width to.
  const KtFloat flat[6] = {0, 0, 0, 0, -1, 1};
  ASSERT_EQ(KiShadowBoundsSet(flat), 0u);
  EXPECT_EQ(KiLightOrthoShadowMapCreate(8, &p, &d, &up, 1e20f, &map), 2u);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(pushes, pops);
  // Withdraws the bounds set by this test. With none set, asking for them returns 2 as well.
  KiShadowBoundsReset();
  KtFloat out[6];
  EXPECT_EQ(KiShadowBoundsGet(out), 2u);
}

TEST_F(ShadowMapTest, OmniMapCropsEveryFaceAndPacksThemInOrder) {
  // Face 0 empty; face 2 a block; face 4 only its pixel (0, 0); face 5 the whole face.
  depth = [](int f, int x, int y) {
    const KtFloat v = static_cast<KtFloat>(x + 100 * y);
    // Two pixels, x = 1 and x = 2 in row 3. Together with the single pixel of face 4 and the 16 of
    // face 5, the map has 19 depths to keep.
    if (f == 2) return x >= 1 && x <= 2 && y >= 3 && y <= 3 ? v : kEmpty;
    if (f == 4) return x == 0 && y == 0 ? v : kEmpty;
    if (f == 5) return v;
    return kEmpty;
  };
  const KtPoint p{1, 2, 3};
  KtShadowMap *map = nullptr;
  ASSERT_EQ(KiLightOmniShadowMapCreate(4, &p, &map), 0u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->valid, 1);
  ASSERT_EQ(pinholes.size(), 6u);
  // The order of the faces is part of the map's layout: plus and minus x, then y, then z. A lookup
  // that picks a face by direction has to use the same order.
  const KtVector axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const Pinhole &h = pinholes[static_cast<size_t>(f)];
    EXPECT_EQ(h.eye, p);
    EXPECT_EQ(h.target, (KtPoint{p.x + axes[f].x, p.y + axes[f].y, p.z + axes[f].z})) << f;
    // The up vector is z for the four sideways faces. For the last two z would be parallel to the
    // view direction and give no screen axes, so x is used.
    EXPECT_EQ(h.up, f < 4 ? (KtVector{0, 0, 1}) : (KtVector{1, 0, 0})) << f;
    // Six square views of 90 degrees meet at their edges and cover every direction once.
    EXPECT_EQ(h.dimension, 90.0);
  }
  expect_empty(map->faces[0], "face 0");
  EXPECT_EQ(map->faces[0].data, map->faces[2].data) << "face 0's pointer is the start of the buffer";
  expect_crop(map->faces[2], 1, 2, 3, 3, "face 2");
  expect_crop(map->faces[4], 0, 0, 0, 0, "face 4, only (0, 0)");
  expect_crop(map->faces[5], 0, 3, 0, 3, "face 5, whole");
  // Empty faces take no room in the shared buffer. Face 4 starts after the 2 depths of face 2, and
  // face 5 after the single depth of face 4, at offset 3.
  EXPECT_EQ(map->faces[4].data, map->faces[2].data + 2);
  EXPECT_EQ(map->faces[5].data, map->faces[4].data + 1);
  KiLightOmniShadowMapValidate(map, 4, &p);
  EXPECT_EQ(map->valid, 1);
  // Only z differs, by 0.5, and that is enough to make the map invalid.
  const KtPoint q{1, 2, 3.5f};
  KiLightOmniShadowMapValidate(map, 4, &q);
  EXPECT_EQ(map->valid, 0);
  KiLightShadowMapDestroy(map);
}

TEST_F(ShadowMapTest, APassDeliveringOtherRowsFailsTheMap) {
  depth = rectangle(0, 0, 1, 0, 1);
  // The face has rows 0 to 3. One extra row delivers row 4, an offset of 3 delivers row 4 as its
  // second row, and an offset of -1 begins with row -1. Storing any of these would write outside
  // the depth buffer.
  struct Case {
    const char *what;
    int extra;
    KtInt32 offset;
  } cases[] = {{"a row too many", 1, 0}, {"rows below the face", 0, 3}, {"a negative row", 0, -1}};
  for (const Case &c : cases) {
    extra_rows = c.extra;
    row_offset = c.offset;
    // A non-null pointer that is not a map and is not followed. It shows that the failing call
    // itself writes null.
    KtShadowMap *map = reinterpret_cast<KtShadowMap *>(this);
    EXPECT_NE(spot(4, 30.0f, &map), 0u) << c.what;
    EXPECT_EQ(map, nullptr) << c.what;
  }
  EXPECT_EQ(pushes, pops);
  EXPECT_EQ(scan.callbacks[0xC0001u], nullptr);
  // A pass that stops short leaves the face unfilled: a failure as well.
  extra_rows = -1;
  row_offset = 0;
  KtShadowMap *map = nullptr;
  EXPECT_NE(spot(4, 30.0f, &map), 0u);
  EXPECT_EQ(map, nullptr);
}

// A view that cannot be pushed (no memory for the copy) fails every kind of map
// before its pass: nothing is set on the view being rendered, which would otherwise
// take the map's resolution and pinhole.
TEST_F(ShadowMapTest, AViewThatCannotBePushedFailsTheMapAndLeavesTheRenderedViewAlone) {
  depth = rectangle(0, 0, 1, 0, 1);
  push_refused = true;
  const KtPoint p{0, 0, 10};
  const KtVector d{0, 0, -1}, up{1, 0, 0};
  // All three kinds go through the same checks. The orthographic one gets a width of 4, so it
  // needs no scene bounds and fails for the push and not for the fit.
  const std::function<KtStatus(KtShadowMap **)> kinds[] = {
      [&](KtShadowMap **m) { return spot(8, 30.0f, m); },
      [&](KtShadowMap **m) { return KiLightOmniShadowMapCreate(8, &p, m); },
      [&](KtShadowMap **m) { return KiLightOrthoShadowMapCreate(8, &p, &d, &up, 4.0f, m); },
  };
  for (const auto &create : kinds) {
    KtShadowMap *map = reinterpret_cast<KtShadowMap *>(this);
    EXPECT_EQ(create(&map), kNoMemory);
    EXPECT_EQ(map, nullptr);
  }
  EXPECT_EQ(resolution, 0u) << "no resolution set on the rendered view";
  EXPECT_TRUE(pinholes.empty());
  EXPECT_EQ(passes, 0);
  // A push that failed must not be followed by a pop, which would take away a view that somebody
  // else had pushed.
  EXPECT_EQ(pops, 0);
  EXPECT_EQ(scan.callbacks[0xC0001u], nullptr);
}

TEST_F(ShadowMapTest, RecordsThatCannotBeAllocatedGiveNoMemory) {
  depth = rectangle(0, 0, 1, 0, 1);
  KtShadowMap *map = nullptr;
  const KtPoint p{0, 0, 0};
  {
    // The number picks which allocation fails, counted from the start of the scope: the first is
    // the map record, the second in the block below is the depth buffer.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(spot(4, 30.0f, &map), kNoMemory) << "the record";
  }
  EXPECT_EQ(map, nullptr);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 2);
    EXPECT_EQ(KiLightOmniShadowMapCreate(4, &p, &map), kNoMemory) << "the depth buffer";
  }
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(pushes, pops);
  // Every allocation of a spot map failed in turn: never a map and status 0.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    KtShadowMap *m = nullptr;
    const KtStatus s = spot(4, 30.0f, &m);
    // The count tells whether this run really met a failure. A run that needs fewer than n
    // allocations may succeed, so it is not judged.
    if (ki::fault::injected(ki::fault::Site::allocate) > 0) {
      EXPECT_NE(s, 0u) << n;
      EXPECT_EQ(m, nullptr) << n;
    }
    // The map is null after a failure, which the destroy call accepts, so one line serves both
    // outcomes.
    KiLightShadowMapDestroy(m);
  });
  EXPECT_GE(runs, 2u);
  EXPECT_EQ(KiLightAreaShadowMapCreate(4, nullptr, &map), kBad);
}

TEST_F(ShadowMapTest, LightShadowsRunTheLightsMethodsWhenTheMapIsNotValid) {
  // Static because the methods are plain functions that cannot capture locals. They are reset on
  // the next line, as statics keep their values if the test is run again in the same process.
  static int created, destroyed;
  created = destroyed = 0;
  struct Methods {
    static KtStatus create(KtGenericLight *light) {
      ++created;
      // The map comes from KiAllocate because KiLightShadowMapDestroy releases it. Zeroing it
      // leaves every face without data, and only the valid flag is set.
      light->shadow_map = KiAllocate(sizeof(KtShadowMap));
      std::memset(light->shadow_map, 0, sizeof(KtShadowMap));
      static_cast<KtShadowMap *>(light->shadow_map)->valid = 1;
      return 0;
    }
    static KtStatus destroy(KtGenericLight *light) {
      ++destroyed;
      // The first call comes before any map exists and passes null on, which the destroy function
      // accepts.
      KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
      light->shadow_map = nullptr;
      return 0;
    }
  };
  KtShader *a = lighttest::make_light("lamp", KtColour{1, 1, 1}, 2.0f);
  KtShader *b = lighttest::make_light("lamp", KtColour{1, 1, 1}, 2.0f);
  for (KtShader *s : {a, b}) {
    KtGenericLight *l = lighttest::light_of(s);
    KiLightSetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(Methods::create));
    KiLightSetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(Methods::destroy));
  }
  KtShaderReference list = hold(lighttest::list_of({a, b}));
  EXPECT_EQ(KiLightListCreateShadows(list), 0u);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(destroyed, 2) << "the destroy method runs before each creation";
  EXPECT_EQ(KiLightListCreateShadows(list), 0u);
  EXPECT_EQ(created, 2) << "valid maps are kept";
  // Only the map of b is made invalid, so exactly one more creation is expected: the count goes
  // from 2 to 3.
  KiLightShadowMapSetValid(static_cast<KtShadowMap *>(lighttest::light_of(b)->shadow_map), 0);
  EXPECT_EQ(KiLightCreateShadow(b), 0u);
  EXPECT_EQ(created, 3);
  // A face without data has no picture.
  EXPECT_EQ(KiShadowMapToImage(a, 0), nullptr);
  EXPECT_EQ(KiShadowMapToImage(a, 7), nullptr);
  EXPECT_EQ(KiLightListDestroyShadows(list), 0u);
  EXPECT_EQ(lighttest::light_of(a)->shadow_map, nullptr);
  EXPECT_EQ(lighttest::light_of(b)->shadow_map, nullptr);
  EXPECT_EQ(KiLightCreateShadow(nullptr), 0u);
  EXPECT_EQ(KiLightListCreateShadows(nullptr), 0u);
}

// With contraction on, the primitives of the render list that had no retained
// expansion before the maps are contracted after them; one retained before keeps its
// expansion. When the block that holds them cannot be had, none is contracted.
TEST_F(ShadowMapTest, PrimitivesRetainedWhileTheMapsAreMadeAreContractedAfter) {
  // The light method receives only the light, so the primitives it is to mark reach it through
  // this static pointer.
  static std::vector<KtPrim *> *retain_now;
  struct Methods {
    static KtStatus create(KtGenericLight *) {
      // The passes leave each primitive with a retained expansion.
      for (KtPrim *p : *retain_now) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_RETAINED);
      return 0;
    }
    static KtStatus destroy(KtGenericLight *) { return 0; }
  };
  KtShader *lamp = lighttest::make_light("lamp", KtColour{1, 1, 1}, 2.0f);
  KtGenericLight *l = lighttest::light_of(lamp);
  KiLightSetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(Methods::create));
  KiLightSetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(Methods::destroy));
  KtShaderReference list = hold(lighttest::list_of({lamp}));
  std::vector<KtPrim *> prims = {KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON),
                                 KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON),
                                 KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON)};
  retain_now = &prims;
  _data on = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_CONTRACT_GEOMETRY, &on), 0u);
  ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data())), 0u);
  auto retained = [](KtPrim *p) { return (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_RETAINED) != 0; };
  // Without a failure, primitives 0 and 2 lose the retained flag again. With the block refused
  // they keep it, hence the comparison with fail. Primitive 1 is retained in both rounds.
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "no block" : "held");
    for (KtPrim *p : prims) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_RETAINED);
    // Primitive 1 is marked before the maps are made, so it must not be taken for one that the
    // passes left behind.
    KiPrimitiveSetFlags(prims[1], KiPrimitiveGetFlags(prims[1]) | KI_PRIM_FLAG_RETAINED);
    KiLightShadowMapSetValid(static_cast<KtShadowMap *>(l->shadow_map), 0);
    // The first allocation inside the call is the one that fails. The call still returns 0,
    // because going without contraction costs memory but does not spoil the shadows.
    if (fail) ki::fault::arm(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiLightListCreateShadows(list), 0u);
    // Disarmed before the checks, so that an armed failure cannot strike an allocation outside the
    // call under test.
    ki::fault::disarm_all();
    EXPECT_EQ(retained(prims[0]), fail);
    EXPECT_TRUE(retained(prims[1])) << "retained before the maps";
    EXPECT_EQ(retained(prims[2]), fail);
  }
  for (KtPrim *p : prims) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_RETAINED);
  // The render list still names these primitives, so it is emptied before they are destroyed.
  KiPrimitiveListSet(nullptr);
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
}

TEST_F(ShadowMapTest, LightViewUtilities) {
  KtVector x{}, y{};
  const KtVector d{0, 0, -1}, up{1, 0, 0};
  ASSERT_EQ(KiLightCalculateScreen(&d, &up, &x, &y), 0u);
  // Screen x is the cross product of direction and up: (0, 0, -1) x (1, 0, 0) = (0, -1, 0). Screen
  // y is the direction crossed with that, (-1, 0, 0), so it points against up and rows count
  // downwards.
  EXPECT_EQ(x, (KtVector{0, -1, 0}));
  EXPECT_EQ(y, (KtVector{-1, 0, 0}));
  KtVector u{};
  KiLightCalculateUpVector(&d, &u);
  // A direction along z takes x as its up vector and one along x takes z. These are the same
  // choices the faces of an omni map make.
  EXPECT_EQ(u, (KtVector{1, 0, 0}));
  const KtVector side{1, 0, 0};
  KiLightCalculateUpVector(&side, &u);
  EXPECT_EQ(u, (KtVector{0, 0, 1}));
  EXPECT_EQ(KiLightDistantShadowMapCreate(), 0u);
  EXPECT_EQ(KiLightDistantShadowMapValidate(), 0u);
  // Starts at 7, so the 0 below shows that a null map is reported as not valid and that the output
  // is not left untouched.
  KtInt32 valid = 7;
  EXPECT_EQ(KiLightShadowMapGetValid(nullptr, &valid), 0u);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(KiLightShadowMapDestroy(nullptr), 0u);
}


TEST_F(ShadowMapTest, AreaMapLooksOutOfTheCentreOfItsPrimitive) {
  shadetest::Quad quad = shadetest::make_quad(false, false);
  ASSERT_NE(quad.prim, nullptr);
  // Casting is switched on beforehand so that the check after the passes can tell whether the
  // primitive's own setting was put back.
  KiPrimitiveSetShadowCast(quad.prim, 1);
  // Face 5 looks along minus z. The other five see nothing, which shows that an area map uses the
  // six views of an omni map.
  depth = rectangle(5, 1, 2, 0, 3);
  KtShadowMap *map = nullptr;
  const KtStatus s = KiLightAreaShadowMapCreate(4, quad.prim, &map);
  ASSERT_EQ(s, 0u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->kind, KI_SHADOW_MAP_AREA);
  EXPECT_EQ(map->valid, 1);
  EXPECT_EQ(map->eye, (KtPoint{0.5f, 0.5f, 0})) << "the mean of the polygon's corners";
  EXPECT_EQ(map->position, map->eye);
  EXPECT_EQ(map->area_primitive, quad.prim);
  EXPECT_FLOAT_EQ(map->total_area, 1.0f);
  EXPECT_EQ(map->single_primitive, 1);
  ASSERT_EQ(pinholes.size(), 6u);
  EXPECT_EQ(pinholes[0].eye, (KtPoint{0.5f, 0.5f, 0}));
  for (int f = 0; f < 5; ++f) expect_empty(map->faces[f], "area face");
  expect_crop(map->faces[5], 1, 2, 0, 3, "area face 5");
  EXPECT_EQ(KiPrimitiveGetShadowCast(quad.prim), 1) << "the primitive casts shadows again";
  map->valid = 1;
  KiLightAreaShadowMapValidate(map, 4, quad.prim);
  EXPECT_EQ(map->valid, 1);
  // The primitive is part of what validation compares, so a light that has lost its primitive
  // cannot go on using the map.
  KiLightAreaShadowMapValidate(map, 4, nullptr);
  EXPECT_EQ(map->valid, 0);
  KiLightShadowMapDestroy(map);
  // The map record cannot be had: no memory, and no map.
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiLightAreaShadowMapCreate(4, quad.prim, &map), kNoMemory);
  }
  EXPECT_EQ(map, nullptr);
  KiPrimitiveDestroy(quad.prim);
}

// A poly-line of bare vertices, without polygons: the map looks out of the middle of
// its bounds, and its render expansion, which makes no quads of it, leaves it to stand
// for itself (no area), instead of the map being refused as if memory ran out.
TEST_F(ShadowMapTest, AnAreaMapOfAPolyLineWithoutPolygonsLooksOutOfItsBoundsMiddle) {
  KtPrim *line = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLY_LINE), KI_PRIM_TYPE_POLY_LINE);
  ASSERT_NE(line, nullptr);
  // The mean of these vertices is (4/3, 2/3, 1), while the middle of their bounds is (1, 1, 1).
  // The expected eye can therefore only come from the bounds.
  const KtFloat world[3][3] = {{0, 0, 1}, {2, 0, 1}, {2, 2, 1}};
  std::vector<KtVert *> verts;
  for (const auto &w : world) {
    KtVert *v = KiVertexCreate(line);
    ASSERT_NE(v, nullptr);
    _data d = ki::data_ptr(w);
    // The property takes a pointer to floats, so the general pointer type set by data_ptr is
    // replaced.
    d.type = KI_TYPE_FLOAT_PTR;
    ASSERT_EQ(KiVertexSetProperty(line, v, KI_VERT_PROPERTY_WORLD, &d), 0u);
    verts.push_back(v);
  }
  // Runs once all vertices exist, since each link passes the address of an element of verts, which
  // a later push_back could move. The last vertex links back to the first: index (2 + 1) % 3 = 0.
  for (size_t i = 0; i < verts.size(); ++i) {
    _data next = ki::data_ptr(&verts[(i + 1) % verts.size()]);
    ASSERT_EQ(KiVertexSetProperty(line, verts[i], KI_VERT_PROPERTY_NEXT, &next), 0u);
  }
  _data first = ki::data_ptr(&verts[0]);
  ASSERT_EQ(KiPrimitiveSetProperty(line, KI_PRIM_PROPERTY_VERTS, &first), 0u);
  // Low and high per axis, so z is flat at 1. The bounds are set by hand because the map takes its
  // eye from them.
  const KtFloat box[6] = {0, 2, 0, 2, 1, 1};
  ASSERT_EQ(KiPrimitiveSetBounds(line, box), 0u);
  KtShadowMap *map = nullptr;
  ASSERT_EQ(KiLightAreaShadowMapCreate(4, line, &map), 0u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->kind, KI_SHADOW_MAP_AREA);
  EXPECT_EQ(map->eye, (KtPoint{1, 1, 1})) << "the middle of the bounds";
  EXPECT_EQ(map->area_primitive, line);
  EXPECT_EQ(map->total_area, 0.0f);
  EXPECT_EQ(map->single_primitive, 1);
  ASSERT_EQ(pinholes.size(), 6u);
  KiLightShadowMapDestroy(map);
  KiPrimitiveDestroy(line);
}

}  // namespace
