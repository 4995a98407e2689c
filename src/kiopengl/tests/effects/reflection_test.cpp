// Mirrors on Mesa: the reflection in a mirror's plane, the plane and point read from
// the mirror, and frames that show the mirrored scene only inside a mirror seen from
// its front, with the view's clipping given back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "frame_scene.h"
#include "gl_reflection.h"
#include "ki_shader_frame.hpp"

using namespace kiopengl;
using namespace framescene;

namespace {

// What the list hook saw of a frame with mirrors.
struct Seen {
  std::vector<KtPrim *> mirrors;
  std::vector<KtPrim *> reflecting;  // the mirror of each reflection drawn
  int reflections = 0;  // lists drawn under a mirror's stencil
  std::vector<unsigned char> first_reflection;
  int final_lists = 0;
  bool mirrors_skipped_in_final = true;
  KtDouble far_distance = 0;
};
Seen g_seen;

KtBitfield tags_of(KtPrim *p) {
  const PrimProps *r = props_of(p);
  return r ? r->flags : 0;
}

KtStatus watch_list(_pref *list) {
  const KtStatus s = default_plist_render(list);
  KtDouble near_distance = 0;
  KiViewGetClipping(KiViewGet(), &near_distance, &g_seen.far_distance);
  if (glIsEnabled(GL_STENCIL_TEST)) {
    for (KtPrim *m : g_seen.mirrors)
      if (tags_of(m) & kTagSkip) g_seen.reflecting.push_back(m);
    if (g_seen.reflections++ == 0) {
      g_seen.first_reflection.resize(3 * kSide * kSide);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, kSide, kSide, GL_RGB, GL_UNSIGNED_BYTE, g_seen.first_reflection.data());
    }
  } else {
    ++g_seen.final_lists;
    for (KtPrim *m : g_seen.mirrors) g_seen.mirrors_skipped_in_final &= (tags_of(m) & kTagSkip) != 0;
  }
  return s;
}

class Reflections : public FrameScene {
 protected:
  void SetUp() override {
    FrameScene::SetUp();
    g_seen = Seen{};
    vars()->settings.shadow_mode = 0;
    // A blue background, so that unlit (black) surfaces show against it.
    _data blue = ki::data_none();
    blue.type = KI_TYPE_COLOUR;
    blue.value.colour = KtColour{0, 0, 1};
    ASSERT_EQ(KiControlSet(KI_CTL_GL_BACKGROUND_COLOUR, &blue), 0u);
  }
  void TearDown() override {
    KiOpenGLReflectorListSet(nullptr);
    KiCallBackSet(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(default_plist_render));
    FrameScene::TearDown();
  }
  void look_from(KtFloat z) {
    const KtPoint from{0, 0, z}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, 2, 60.0), 0u);
  }
  // The first reflection's pixel where a world point is seen.
  Pixel reflected(P3 p) const {
    const std::array<KtInt32, 2> xy = seen_at(p);
    const size_t row = static_cast<size_t>(kSide - 1 - xy[1]);
    const unsigned char *px = g_seen.first_reflection.data() + 3 * (row * kSide + static_cast<size_t>(xy[0]));
    return {px[0], px[1], px[2]};
  }
};

TEST_F(Reflections, TheMirrorMatrixReflectsInThePlane) {
  struct Case {
    P3 point, normal;
  } const cases[] = {
      {{0, 0, 2}, {0, 0, 1}},
      {{1, 0, 0}, {std::sqrt(0.5f), std::sqrt(0.5f), 0}},
      {{0.5f, -1, 3}, {0.48f, -0.6f, 0.64f}},
  };
  for (const Case &c : cases) {
    const KtFloat p[3] = {c.point.x, c.point.y, c.point.z}, n[3] = {c.normal.x, c.normal.y, c.normal.z};
    KtFloat m[16];
    mirror_matrix(m, p, n);
    const auto apply = [&](const KtFloat x[3], KtFloat out[3]) {
      for (int r = 0; r < 3; ++r) out[r] = m[r] * x[0] + m[4 + r] * x[1] + m[8 + r] * x[2] + m[12 + r];
    };
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
    for (const P3 &x : {P3{0, 0, 0}, P3{1, 2, 3}, P3{-4, 0.5f, 7}}) {
      const KtFloat in[3] = {x.x, x.y, x.z};
      KtFloat once[3], twice[3];
      apply(in, once);
      apply(once, twice);
      // x - 2((x - P).n) n
      const KtFloat d = (in[0] - p[0]) * n[0] + (in[1] - p[1]) * n[1] + (in[2] - p[2]) * n[2];
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(once[k], in[k] - 2 * d * n[k], 1e-5f);
        EXPECT_NEAR(twice[k], in[k], 1e-5f) << "a reflection undoes itself";
      }
    }
    KtFloat fixed[3];
    apply(p, fixed);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fixed[k], p[k], 1e-5f) << "the plane stays";
  }
}

TEST_F(Reflections, AMirrorsPlaneAndPointComeFromItsFirstPolygon) {
  target();
  KtPrim *mirror = quad({{-1, -1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}, {-1, 1, 0.5f}});
  KtFloat plane[4] = {}, point[3] = {};
  ASSERT_EQ(mirror_plane(mirror, plane), 0u);
  ASSERT_EQ(mirror_point(mirror, point), 0u);
  const KtFloat length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
  ASSERT_GT(length, 0);
  EXPECT_NEAR(plane[2] / length, 1, 1e-5f) << "facing +z";
  EXPECT_NEAR((plane[2] * 0.5f + plane[3]) / length, 0, 1e-5f) << "through z = 0.5";
  EXPECT_EQ(point[0], -1.0f);
  EXPECT_EQ(point[2], 0.5f);
  EXPECT_EQ(mirror_plane(nullptr, plane), 0x20000012u);
  EXPECT_EQ(mirror_point(nullptr, point), 0x20000012u);
  KtPrim *empty = KiPrimitiveCreate(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  prims_.push_back(empty);
  EXPECT_EQ(mirror_plane(empty, plane), 0x20000012u) << "no polygon";
  EXPECT_EQ(mirror_point(empty, point), 0x20000012u);
}

// A mirror on the ground facing up, a smaller one above it facing down, and beside
// them the underside of the box's top, which is what the ground mirror shows.
TEST_F(Reflections, AMirrorSeenFromItsFrontShowsTheMirroredSceneInsideItsOutline) {
  struct Case {
    const char *what;
    KtFloat eye;
  } const cases[] = {{"from above", 10}, {"from below", -10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = Seen{};
    target();
    look_from(c.eye);
    const P3 down{0, 0, -1};
    KtPrim *ground = quad({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
    KtPrim *above =
        quad({{-0.9f, -0.9f, 0.5f}, {-0.9f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}, {-0.5f, -0.9f, 0.5f}}, down);
    KtPrim *box = quad({{0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {2.5f, 0.5f, 1}, {2.5f, -0.5f, 1}}, down);
    ASSERT_EQ(KiPrimitiveListSet(ring({ground, above, box})), 0u);
    _pref *mirrors = ring({ground, above});
    g_seen.mirrors = {ground, above};
    ASSERT_EQ(KiOpenGLReflectorListSet(mirrors), 0u);
    EXPECT_EQ(KiOpenGLReflectorListGet(), mirrors);
    ASSERT_EQ(KiCallBackSet(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(watch_list)), 0u);
    KtDouble near_before = 0, far_before = 0;
    ASSERT_EQ(KiViewGetClipping(KiViewGet(), &near_before, &far_before), 0u);

    EXPECT_EQ(KiOpenGLRender(), 0u);
    EXPECT_GT(g_seen.final_lists, 0) << "the scene itself is drawn";
    EXPECT_TRUE(g_seen.mirrors_skipped_in_final) << "mirrors are drawn once, before the scene";
    // The depth range is the scene's, widened on every side by 1.1 times its extent.
    EXPECT_NE(g_seen.far_distance, far_before);
    EXPECT_GE(g_seen.far_distance, std::fabs(c.eye) + 1.1);
    KtDouble near_after = 0, far_after = 0;
    ASSERT_EQ(KiViewGetClipping(KiViewGet(), &near_after, &far_after), 0u);
    EXPECT_EQ(near_after, near_before);
    EXPECT_EQ(far_after, far_before);
    for (KtPrim *m : {ground, above}) EXPECT_EQ(tags_of(m) & (kTagSkip | kTagMirror), kTagMirror);
    EXPECT_EQ(tags_of(box) & kTagMirror, 0u);
    EXPECT_EQ(vars()->render_flags, 0u);
    // Only the mirror facing the eye reflects, and it alone is left out of its reflection.
    EXPECT_EQ(g_seen.reflections, 1);
    ASSERT_FALSE(g_seen.reflecting.empty());
    EXPECT_EQ(g_seen.reflecting[0], c.eye > 0 ? ground : above);
    for (KtPrim *m : g_seen.reflecting) EXPECT_EQ(m, g_seen.reflecting[0]);
    if (c.eye < 0) continue;
    const Pixel nothing = reflected({-3, 3, 0});
    EXPECT_EQ(nothing, (Pixel{0, 0, 255})) << "the background";
    // Inside the ground mirror: the box's mirror image, and the other mirror's.
    EXPECT_NE(reflected({0.7f, 0, 0}), nothing) << "the box, mirrored";
    EXPECT_NE(reflected({-0.75f, -0.75f, 0}), nothing) << "the other mirror appears in it";
    // Outside its outline nothing, though the mirrored box lies behind there too.
    EXPECT_EQ(reflected({1.5f, 0, 0}), nothing);
    // The ground mirror is not in its own reflection.
    EXPECT_EQ(reflected({0.2f, 0.8f, 0}), nothing);
  }
}

// Mended: a frame asked for while another image is open leaves that image alone.
TEST_F(Reflections, AFrameThatCannotBeginLeavesTheOpenImageAlone) {
  target();
  look_from(10);
  KtPrim *mirror = quad({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  ASSERT_EQ(KiPrimitiveListSet(ring({mirror})), 0u);
  ASSERT_EQ(KiOpenGLReflectorListSet(ring({mirror})), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(watch_list)), 0u);
  KtDouble near_before = 0, far_before = 0;
  ASSERT_EQ(KiViewGetClipping(KiViewGet(), &near_before, &far_before), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_NE(KiOpenGLRender(), 0u);
  EXPECT_TRUE(vars()->image_in_progress) << "the open image stays open";
  EXPECT_EQ(g_seen.final_lists + g_seen.reflections, 0) << "nothing drawn";
  KtDouble near_after = 0, far_after = 0;
  ASSERT_EQ(KiViewGetClipping(KiViewGet(), &near_after, &far_after), 0u);
  EXPECT_EQ(far_after, far_before);
  EXPECT_EQ(KiOpenGLImageEnd(), 0u) << "its owner ends it";
  EXPECT_EQ(KiOpenGLRender(), 0u) << "and the next frame draws";
  EXPECT_GT(g_seen.final_lists, 0);
}

// A background of no known kind that does not vary over the image: OpenGL cannot draw it.
const ki::shframe::Shader kUnbakeable = {.name = "test even sky", .class_id = KI_SHADER_CLASS_BACKGROUND,
                                         .version = 0x07070300u};

TEST_F(Reflections, ABackgroundOpenGLCannotDrawStillShowsTheScene) {
  ASSERT_EQ(ki::shframe::register_shader(kUnbakeable), 0u);
  KtShader *sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "test even sky");
  ASSERT_NE(sky, nullptr);
  target();
  look_from(10);
  KtPrim *mirror = quad({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  ASSERT_EQ(KiPrimitiveListSet(ring({mirror})), 0u);
  ASSERT_EQ(KiOpenGLReflectorListSet(ring({mirror})), 0u);
  ASSERT_EQ(KiBackgroundSet(sky), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(watch_list)), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_seen.reflections, 1);
  EXPECT_GT(g_seen.final_lists, 0);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(sky);
}

// A mirror seen from its front is drawn in its reflection pass: its own colour with
// its reflection showing through by the mirror factor (0.5 by default), lit as the
// scene is (here by the head light, the light list being set again for the mirrors).
// The mirror is drawn over its reflection with the mirror factor's alpha, lit or
// unlit, and also when its material blends and it waits for the blended pass.
TEST_F(Reflections, TheReflectionShowsThroughAMirrorSeenFromItsFront) {
  struct Case {
    KtNat32 lighting_model;
    KtFloat coverage;  // below 1 the mirror's material blends
    const char *what;
  } cases[] = {
      {2, 1, "lit"},
      {0, 1, "unlit"},
      {2, 0.9f, "blended"},
      {0, 0.9f, "blended and unlit"},
  };
  target();
  look_from(10);
  const P3 down{0, 0, -1};
  KtPrim *mirror = quad({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  KtPrim *box = quad({{0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {2.5f, 0.5f, 1}, {2.5f, -0.5f, 1}}, down);
  ASSERT_EQ(KiPrimitiveListSet(ring({mirror, box})), 0u);
  _pref *mirrors = ring({mirror});
  const std::array<KtInt32, 2> on_box = seen_at({0.7f, 0, 0}), bare = seen_at({-0.5f, 0.5f, 0});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vars()->settings.lighting_model = c.lighting_model;
    vars()->settings.transparency_method = 2;
    KtMaterial *grey = KiMaterialCreate();
    ASSERT_NE(grey, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(grey, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    _data colour = ki::data_none();
    colour.type = KI_TYPE_COLOUR;
    colour.value.colour = KtColour{0.2f, 0.2f, 0.2f};
    ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(grey, KI_SHADER_CLASS_COLOUR), "colour", &colour), 0u);
    const bool blended = c.coverage < 1;
    if (blended) {
      ASSERT_EQ(KiMaterialSetShaderByPrototype(grey, KI_SHADER_CLASS_TRANSPARENCY, "plain coverage"), 0u);
      const _data coverage = ki::data_float(c.coverage);
      ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(grey, KI_SHADER_CLASS_TRANSPARENCY), "coverage", &coverage), 0u);
    }
    ASSERT_EQ(KiPrimitiveSetMaterial(mirror, grey), 0u);
    ASSERT_EQ(KiOpenGLReflectorListSet(nullptr), 0u);
    EXPECT_EQ(KiOpenGLRender(), 0u);
    const Pixel alone = pixel(bare[0], bare[1]);
    if (blended) {
      EXPECT_GT(alone[2], alone[0]) << "the background shows through the material";
    }
    ASSERT_EQ(KiOpenGLReflectorListSet(mirrors), 0u);
    EXPECT_EQ(KiOpenGLRender(), 0u);
    const Pixel through = pixel(on_box[0], on_box[1]), plain = pixel(bare[0], bare[1]);
    if (!blended) {
      for (int k = 0; k < 2; ++k) EXPECT_NEAR(plain[k], alone[k], 2) << "the grey mirror, drawn as without mirrors";
      EXPECT_NEAR(plain[2], alone[2] + 128, 3) << "with half of the blue background behind it";
    }
    // A grey mirror adds as much to every channel: what blue has beyond red is what
    // shows of the reflected background.
    EXPECT_NEAR(plain[2] - plain[0], 128, 3) << "half of the reflection shows";
    // The box's underside (unlit by the head light above, or white without lighting)
    // hides the background there.
    int shown = 0;
    for (int k = 0; k < 3; ++k) shown = std::max(shown, std::abs(through[k] - plain[k]));
    EXPECT_GT(shown, 100) << "the mirrored box shows through";
    KiPrimitiveSetMaterial(mirror, nullptr);
    KiMaterialDestroy(grey);
  }
  KiOpenGLReflectorListSet(nullptr);
}

}  // namespace

namespace {

// A mirror made of a group or an instance: its plane and point are those of its first
// member's first polygon where the member is drawn (the instance's transform on them),
// it reflects the scene as a plain mirror does, and the scene is drawn after it.
TEST_F(Reflections, AGroupOrAnInstanceMirrorsInTheFirstPolygonOfItsMembers) {
  struct Case {
    const char *what;
    bool instance;
  } const cases[] = {{"instance", true}, {"group", false}};
  target();
  look_from(10);
  const P3 down{0, 0, -1};
  KtPrim *box = quad({{0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {2.5f, 0.5f, 1}, {2.5f, -0.5f, 1}}, down);
  const std::array<KtInt32, 2> on_box = seen_at({0.7f, 0, 0}), bare = seen_at({-0.5f, 0.5f, 0});
  KtMaterial *grey = KiMaterialCreate();
  ASSERT_NE(grey, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(grey, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = KtColour{0.2f, 0.2f, 0.2f};
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(grey, KI_SHADER_CLASS_COLOUR), "colour", &colour), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = Seen{};
    // The instance lifts its member from z = -1 to the ground; the group's lies there.
    const KtFloat z = c.instance ? -1.0f : 0.0f;
    KtPrim *member = quad({{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}});
    ASSERT_EQ(KiPrimitiveSetMaterial(member, grey), 0u);
    _pref *members = KiPrimitiveReferenceCreate(member);
    KtPrim *mirror = c.instance ? KiPrimitiveCreateInstance(members) : KiPrimitiveCreateGroup(members);
    ASSERT_NE(mirror, nullptr);
    prims_.insert(prims_.begin(), mirror);  // it goes before its member
    if (c.instance) {
      KtTransform t = KiTransformCreate();
      const KtDoubleVector up{0, 0, 1};
      KiTransformTranslate(t, &up);
      ASSERT_EQ(KiPrimitiveSetTransform(mirror, t), 0u);
      KiTransformDestroy(t);
    }
    KtFloat plane[4] = {}, point[3] = {};
    ASSERT_EQ(mirror_plane(mirror, plane), 0u);
    ASSERT_EQ(mirror_point(mirror, point), 0u);
    const KtFloat length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    ASSERT_GT(length, 0);
    EXPECT_NEAR(plane[2] / length, 1, 1e-5f) << "facing +z";
    EXPECT_NEAR(plane[3] / length, 0, 1e-5f) << "through the ground";
    EXPECT_NEAR(point[2], 0, 1e-5f);

    ASSERT_EQ(KiPrimitiveListSet(ring({mirror, box})), 0u);
    g_seen.mirrors = {mirror};
    ASSERT_EQ(KiOpenGLReflectorListSet(ring({mirror})), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(watch_list)), 0u);
    EXPECT_EQ(KiOpenGLRender(), 0u);
    EXPECT_EQ(g_seen.reflections, 1);
    EXPECT_GT(g_seen.final_lists, 0) << "the scene itself is drawn";
    EXPECT_TRUE(g_seen.mirrors_skipped_in_final);
    const Pixel through = pixel(on_box[0], on_box[1]), plain = pixel(bare[0], bare[1]);
    EXPECT_NEAR(plain[2] - plain[0], 128, 3) << "half of the reflected background shows";
    int shown = 0;
    for (int k = 0; k < 3; ++k) shown = std::max(shown, std::abs(through[k] - plain[k]));
    EXPECT_GT(shown, 100) << "the mirrored box shows through";
    write_picture(c.instance ? "mirror_instance.ppm" : "mirror_group.ppm");
    KiOpenGLReflectorListSet(nullptr);
    KiCallBackSet(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(default_plist_render));
    KiPrimitiveListSet(nullptr);
  }
  for (KtPrim *p : prims_) KiPrimitiveSetMaterial(p, nullptr);
  KiMaterialDestroy(grey);
}

}  // namespace
