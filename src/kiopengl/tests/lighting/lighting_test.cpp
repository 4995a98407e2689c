// Lights on OpenGL and on the processor: which lights GL holds, what it is given,
// what the processor computes, and when converted lights and their shadow maps go
// stale.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "draw_fixture.h"
#include "gl_lighting.h"
#include "ki_light_access.h"
#include "ki_lighting.h"
#include "ki_shader_calls.h"
#include "ki_fault.hpp"
#include "kiogldrv.h"
#include "kishclas.h"

namespace {

using namespace kiopengl;
using gltest::fall_off;
using gltest::point_data;

_data colour_data(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = {r, g, b};
  return d;
}

using Args = std::vector<std::pair<const char *, _data>>;

// The fixture stands in for a frame in progress: it makes the current context's GL state ready and
// sets image_in_progress by hand, so a test can convert a light list without beginning an image.
// Tests append lights to list_ and convert them with set().
class Lighting : public gltest::DrawFixture {
 protected:
  explicit Lighting(const std::function<void()> &before = {}) : DrawFixture(before) {}
  void SetUp() override {
    DrawFixture::SetUp();
    Vars &v = *vars();
    saved_ = v.settings;
    // The context id has to be in place before set_gl_context(), and current_gl_context is read
    // for its light limit after that call has succeeded.
    v.current_context_id = KiOGLDrvContextGetCurrentID();
    ASSERT_EQ(set_gl_context(), 0u);
    v.image_in_progress = true;
    limit_ = v.current_gl_context->max_lights;
    // OpenGL promises at least eight lights, so the tests that set max_lights to 8 lower the limit
    // or leave it, and do not claim slots that GL lacks.
    ASSERT_GE(limit_, 8);
    // The viewer stands at z = 10 above the origin. The two-sided and eye light tests depend on
    // this: a normal of (0, 0, -1) at the origin faces away from it.
    v.eye[0] = v.eye[1] = 0, v.eye[2] = 10;
  }
  void TearDown() override {
    Vars &v = *vars();
    v.settings = saved_;
    v.image_in_progress = false;
    shadow_map_calls() = ShadowMapCalls{};
    // Converted lights keep pointers to their shaders, so they are dropped while the shaders in
    // list_ still exist.
    destroy_lighting();
    if (list_) KiShaderReferenceDestroy(list_, 1);
    DrawFixture::TearDown();
  }
  // A light appended to the test's list.
  KtShader *light(const char *name, const Args &args = {}) {
    // Lights are appended in call order, and those that enter light_table keep that order, so
    // at(i) is the i-th such light. Ambient lights take no entry and do not count. Nothing is
    // converted until set() runs.
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr);
    for (const auto &a : args) EXPECT_EQ(KiShaderSetArg(s, a.first, &a.second), 0u) << name << " " << a.first;
    list_ = KiShaderReferenceAppend(list_, KiShaderReferenceCreate(s));
    return s;
  }
  // The point light stands at (x, 0, 5), so different x values give distinct lights. An intensity
  // above 1 matters to set(1), which then puts the light on the processor even when GL has room.
  KtShader *point(KtFloat x, KtFloat intensity = 1) {
    return light("point", {{"location", point_data(x, 0, 5)}, {"intensity", ki::data_float(intensity)}});
  }
  // The index is not checked against light_count, and an entry can be null after its light has
  // been deleted from the cache.
  static const _KtOpenGLCachedLight *at(KtNat32 i) { return vars()->light_table[i]; }
  // The mode decides who lights: 0 uses GL alone, 1 uses GL first and the processor for what GL
  // does not take, 2 uses the processor for everything. Calling it again converts the whole list
  // anew under the new mode.
  KtStatus set(KtNat32 software) {
    vars()->settings.software_lighting = software;
    return KiOpenGLLightListSet(list_);
  }

  Settings saved_;
  KtInt32 limit_ = 0;
  KtShaderReference list_ = nullptr;
};

TEST_F(Lighting, NineLightsOnEightGLLightsGoToTheProcessorOnlyWithSoftwareLighting) {
  limit_ = 8;
  // The limit is fixed at eight so that the ninth light is one too many even on a machine whose GL
  // offers more.
  vars()->current_gl_context->max_lights = 8;
  for (int i = 0; i < 9; ++i) point(KtFloat(i));
  struct Case {
    // Nine lights under each mode: 0 drops the ninth from the table, 1 keeps it for the processor
    // (8 + 1), 2 gives GL none (0 + 9). The cases share one list, so each call must also undo the
    // counts and GL lights of the one before.
    KtNat32 software, table, gl, processor;
  } const cases[] = {{0, 8, 8, 0}, {1, 9, 8, 1}, {2, 9, 0, 9}};
  for (const Case &c : cases) {
    ASSERT_EQ(set(c.software), 0u);
    EXPECT_EQ(vars()->light_count, c.table) << c.software;
    EXPECT_EQ(lighting().gl_count, c.gl) << c.software;
    EXPECT_EQ(lighting().processor_count, c.processor) << c.software;
    EXPECT_EQ(draw_state()->gl_lights, c.gl);
    EXPECT_EQ(draw_state()->processor_lights, c.processor);
    for (KtNat32 i = 0; i < c.table; ++i) {
      EXPECT_TRUE(at(i)->switched_on);
      EXPECT_EQ(at(i)->has_gl_light != 0, i < c.gl) << c.software << " light " << i;
      if (at(i)->has_gl_light) {
        EXPECT_TRUE(glIsEnabled(GL_LIGHT0 + i));
      }
    }
    // This applies to the last case, where GL_LIGHT0 was on from the case before and must now be
    // off. With eight lights in use, GL_LIGHT0 + 8 might not be a light GL knows, so it is not
    // asked for.
    if (c.gl < 8) {
      EXPECT_FALSE(glIsEnabled(GL_LIGHT0 + c.gl));
    }
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  }
}

TEST_F(Lighting, BrightLightsAndAnEyeLightAfterAFullGLShareTheSlots) {
  vars()->current_gl_context->max_lights = 8;
  point(0, 1.5f);  // on the processor, GL light 0 stays free
  // These eight lights fill GL slots 0 to 7 from table entries 1 to 8, one behind their own index
  // because the bright light took entry 0 without a slot. The eye light then comes tenth, as entry
  // 9.
  for (int i = 1; i <= 8; ++i) point(KtFloat(i));
  KtShader *eye = light("eye");
  ASSERT_EQ(set(1), 0u);
  ASSERT_EQ(vars()->light_count, 10u);
  EXPECT_FALSE(at(0)->has_gl_light);
  EXPECT_EQ(at(1)->gl_light, 0);
  EXPECT_EQ(at(8)->gl_light, 7);
  // The eye light found GL full and took the latest non-eye light's slot.
  EXPECT_EQ(at(9)->shader, eye);
  EXPECT_TRUE(at(9)->has_gl_light);
  EXPECT_EQ(at(9)->gl_light, 7);
  EXPECT_FALSE(at(8)->has_gl_light);
  EXPECT_FALSE(lighting().eye_on_processor);
  EXPECT_TRUE(lighting().eye_in_gl);
  // With everything on the processor the eye light stays there, and drawing goes uncached.
  ASSERT_EQ(set(2), 0u);
  EXPECT_TRUE(lighting().eye_on_processor);
  EXPECT_TRUE(lighting_needs_uncached(2));
}

TEST_F(Lighting, AmbientLightsAloneAreSummedAndNoLightsAtAllGiveTheHeadLight) {
  light("ambient", {{"colour", colour_data(0.1f, 0.2f, 0.3f)}, {"intensity", ki::data_float(1)}});
  light("ambient", {{"colour", colour_data(1, 1, 1)}, {"intensity", ki::data_float(0.25f)}});
  ASSERT_EQ(set(0), 0u);
  EXPECT_EQ(vars()->light_count, 0u);
  GLfloat ambient[4];
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
  // Each ambient light adds its colour times its intensity: red is 0.1 * 1 + 1 * 0.25 = 0.35, and
  // likewise 0.2 + 0.25 and 0.3 + 0.25. The sum goes to GL's light model, so no table entry or GL
  // light is used.
  EXPECT_NEAR(ambient[0], 0.35f, 1e-6);
  EXPECT_NEAR(ambient[1], 0.45f, 1e-6);
  EXPECT_NEAR(ambient[2], 0.55f, 1e-6);
  EXPECT_FALSE(glIsEnabled(GL_LIGHT0));

  // With no light list the kernel's default (one eye light) is in force; a new image.
  vars()->lights_changed = true;
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  ASSERT_EQ(KiOpenGLLightListSet(nullptr), 0u);
  ASSERT_EQ(vars()->light_count, 1u);
  EXPECT_EQ(at(0)->shader, vars()->eye_light_shader);
  EXPECT_EQ(at(0)->gl_light, 0);
  EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
  // Mended: set again within the same image (as mirrors do), it still has the head light.
  ASSERT_EQ(KiOpenGLLightListSet(nullptr), 0u);
  ASSERT_EQ(vars()->light_count, 1u);
  EXPECT_EQ(at(0)->shader, vars()->eye_light_shader);
  EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
  // Lighting model 1: the head light over an ambient of 0.2, whatever the list holds.
  vars()->settings.lighting_model = 1;
  point(1);
  ASSERT_EQ(KiOpenGLLightListSet(list_), 0u);
  ASSERT_EQ(vars()->light_count, 1u);
  EXPECT_EQ(at(0)->kind, kLightEye);
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
  // The list still holds the two ambient lights, which would have summed to 0.35; reading 0.2
  // shows that they are passed over along with the point light.
  EXPECT_FLOAT_EQ(ambient[0], 0.2f);
  // Lighting model 0 switches lighting off.
  vars()->settings.lighting_model = 0;
  ASSERT_EQ(KiOpenGLLightListSet(list_), 0u);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
}

// Lights of the classic library beside the basic ones.
class ClassicLighting : public Lighting {
 protected:
  ClassicLighting() : Lighting([] { KiInstallModule(KiEntryClassicShaders); }) {}
};

// A sun stands where its light record says it is, by its altitude and azimuth, aimed at
// the origin: GL takes it as a direction, and the processor lights by it.
TEST_F(ClassicLighting, ASunShinesFromTheDirectionItsRecordHolds) {
  // GL transforms a light's position by the modelview matrix when it is set and returns it in eye
  // coordinates. With the identity loaded, the values read back can be compared directly with
  // world directions.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const KtFloat c30 = std::sqrt(3.0f) / 2;
  struct Case {
    KtFloat altitude, azimuth;
    KtFloat towards[3];
  } const cases[] = {{90, 0, {0, 0, 1}}, {30, 90, {c30, 0, 0.5f}}, {30, 180, {0, -c30, 0.5f}}, {-30, 0, {0, c30, -0.5f}}};
  const KtPoint origin{0, 0, 0};
  const KtVector up{0, 0, 1};
  for (const Case &c : cases) {
    // Each case starts with an empty list and cache. Without this the new sun would be appended
    // after the old one and at(0) would still be the earlier case; clearing list_ also keeps
    // light() and TearDown from using a destroyed list.
    if (list_) KiShaderReferenceDestroy(list_, 1);
    list_ = nullptr;
    destroy_lighting();
    light("sun", {{"altitude", ki::data_float(c.altitude)}, {"azimuth", ki::data_float(c.azimuth)}});
    ASSERT_EQ(set(0), 0u) << c.altitude << " " << c.azimuth;
    const _KtOpenGLCachedLight *sun = at(0);
    ASSERT_EQ(sun->kind, kLightSun);
    GLfloat f[4];
    glGetLightfv(GL_LIGHT0, GL_POSITION, f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(sun->position[i], c.towards[i], 1e-5) << c.altitude << " " << c.azimuth << " axis " << i;
      EXPECT_NEAR(sun->direction[i], c.towards[i], 1e-5) << c.altitude << " " << c.azimuth << " axis " << i;
      EXPECT_EQ(sun->aim[i], 0);
      EXPECT_NEAR(f[i], c.towards[i], 1e-5) << c.altitude << " " << c.azimuth << " axis " << i;
    }
    EXPECT_EQ(f[3], 0) << "a direction, not a place";
    EXPECT_GT(sun->colour[0], 0);
    ASSERT_EQ(set(2), 0u);
    KtColour a, d, s;
    ASSERT_EQ(calc_lighting(&origin, &up, kCalcAllLights, false, &a, &d, &s), 0u);
    // With the normal straight up, the diffuse part is the direction's z times the light's colour:
    // half the colour at an altitude of 30, and 0 at -30, where the product is negative and is cut
    // off.
    EXPECT_NEAR(d.r, std::fmax(c.towards[2], 0.0f) * at(0)->colour[0], 1e-5) << c.altitude << " " << c.azimuth;
  }
}

TEST_F(Lighting, EachKindIsGivenToGLWithItsPlacementConeAndFallOff) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  light("spot", {{"location", point_data(0, 0, 4)},
                 {"to", point_data(0, 0, 0)},
                 {"cone angle", ki::data_float(60)},
                 {"beam distribution", ki::data_float(3)},
                 {"colour", colour_data(1, 0.5f, 0.25f)},
                 {"intensity", ki::data_float(2)}});
  light("distant", {{"location", point_data(0, 3, 0)}, {"to", point_data(0, 0, 0)}});
  light("distant", {{"location", point_data(1, 1, 1)}, {"to", point_data(1, 1, 1)}});  // no direction
  ASSERT_EQ(set(0), 0u);
  ASSERT_EQ(vars()->light_count, 3u);
  const _KtOpenGLCachedLight *spot = at(0);
  EXPECT_EQ(spot->kind, kLightSpot);
  // The shader gives the full cone of 60 degrees, while the record and GL's cutoff hold half of
  // it, measured from the axis: 30, whose cosine is 0.8660254.
  EXPECT_FLOAT_EQ(spot->half_cone, 30);
  EXPECT_NEAR(spot->cos_half_cone, 0.8660254f, 1e-6);
  EXPECT_FLOAT_EQ(spot->intensity, 2);
  GLfloat f[4];
  glGetLightfv(GL_LIGHT0, GL_SPOT_CUTOFF, f);
  EXPECT_FLOAT_EQ(f[0], 30);
  glGetLightfv(GL_LIGHT0, GL_SPOT_EXPONENT, f);
  EXPECT_FLOAT_EQ(f[0], 3);
  glGetLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, f);
  EXPECT_FLOAT_EQ(f[2], -1);
  glGetLightfv(GL_LIGHT0, GL_DIFFUSE, f);  // brighter than 1: the normalised colour
  EXPECT_FLOAT_EQ(f[0], 1);
  EXPECT_FLOAT_EQ(f[1], 0.5f);
  EXPECT_FLOAT_EQ(f[2], 0.25f);
  // The distant light at (0, 3, 0) aimed at the origin becomes the unit direction (0, 1, 0)
  // towards the light; the distance of 3 is gone, and the fourth component of 0 tells GL it is a
  // direction.
  glGetLightfv(GL_LIGHT1, GL_POSITION, f);
  EXPECT_FLOAT_EQ(f[1], 1);
  EXPECT_FLOAT_EQ(f[3], 0);
  // Location and target coincide here, so there is no vector to normalise; the record falls back
  // to (0, 0, -1) instead of dividing by a zero length.
  const KtFloat *d = at(2)->direction;
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], -1);

  // Fall-offs as GL attenuations (constant, linear, quadratic).
  struct Case {
    KtNat32 fall_off;
    GLfloat k[3];
  } const cases[] = {{0, {1, 0, 0}}, {1, {1, 0, 0}}, {2, {1, 1, 0}}, {3, {1, 0, 1}}, {4, {0, 1, 0}}, {5, {0, 0, 1}}};
  for (const Case &c : cases) {
    // The record is filled by hand and passed straight to GL light 2, so this part tests the
    // attenuation terms without the shader reading or the cache.
    _KtOpenGLCachedLight l{};
    l.kind = kLightPoint;
    l.fall_off = KtInt32(c.fall_off);
    gl_light_set(&l, 2);
    const GLenum which[3] = {GL_CONSTANT_ATTENUATION, GL_LINEAR_ATTENUATION, GL_QUADRATIC_ATTENUATION};
    for (int i = 0; i < 3; ++i) {
      glGetLightfv(GL_LIGHT2, which[i], f);
      EXPECT_EQ(f[0], c.k[i]) << "fall off " << c.fall_off << " term " << i;
    }
  }
}

TEST_F(Lighting, AShaderThatIsNoLightIsRefusedAndTheWalkGoesOn) {
  KtShader *ambient = light("ambient");
  // Setting an ambient light singly is refused with status 2, the same as a null shader. In the
  // list it comes first, yet the point light after it is still converted, which gives the count of
  // 1.
  EXPECT_EQ(KiOpenGLLightSet(ambient, 0), 2u);
  EXPECT_EQ(KiOpenGLLightSet(nullptr, 0), 2u);
  point(0);
  ASSERT_EQ(set(0), 0u);
  EXPECT_EQ(vars()->light_count, 1u);
}

// Lights the processor evaluates, against the closed forms.
TEST_F(Lighting, TheProcessorLightsAVertexAsGLWould) {
  vars()->settings.shading_level = 1;  // no specular
  // Model 2 lights by the list itself, unlike 1, which puts the head light in its place, and 0,
  // which turns lighting off.
  vars()->settings.lighting_model = 2;
  const KtPoint origin{0, 0, 0};
  const KtVector up{0, 0, 1};
  struct Case {
    const char *what;
    const char *kind;
    Args args;
    // Worked values at the origin with normal +z: the distant light lies along (1.732, 0, 1), of
    // length 2, so its cosine is 1 / 2. At distance 2, fall-off 3 gives 1 / (1 + 4) and 2 gives 1
    // / (1 + 2). The first spot has the vertex on its axis, where the beam exponent changes
    // nothing; the second aims along +x, 90 degrees from the vertex and outside its half cone of
    // 30.
    KtFloat expected;
  } const cases[] = {
      {"distant at 60 degrees", "distant", {{"location", point_data(std::sqrt(3.0f), 0, 1)}, {"to", point_data(0, 0, 0)}},
       0.5f},
      {"point at 2, fall-off 3", "point", {{"location", point_data(0, 0, 2)}, {"fall off", fall_off(3)}}, 1.0f / 5},
      {"point at 2, fall-off 2", "point", {{"location", point_data(0, 0, 2)}, {"fall off", fall_off(2)}}, 1.0f / 3},
      {"point at 2, fall-off 4", "point", {{"location", point_data(0, 0, 2)}, {"fall off", fall_off(4)}}, 0.5f},
      {"point at 2, fall-off 5", "point", {{"location", point_data(0, 0, 2)}, {"fall off", fall_off(5)}}, 0.25f},
      {"spot inside its cone", "spot",
       {{"location", point_data(0, 0, 2)}, {"to", point_data(0, 0, 0)}, {"cone angle", ki::data_float(60)},
        {"beam distribution", ki::data_float(2)}, {"fall off", fall_off(1)}},
       1.0f},
      {"spot outside its cone", "spot",
       {{"location", point_data(0, 0, 2)}, {"to", point_data(5, 0, 2)}, {"cone angle", ki::data_float(60)},
        {"fall off", fall_off(1)}},
       0.0f},
      {"light behind the surface", "distant", {{"location", point_data(0, 0, -1)}, {"to", point_data(0, 0, 0)}}, 0.0f},
  };
  for (const Case &c : cases) {
    if (list_) KiShaderReferenceDestroy(list_, 1);
    list_ = nullptr;
    destroy_lighting();
    light(c.kind, c.args);
    ASSERT_EQ(set(2), 0u) << c.what;
    KtColour a, d, s;
    ASSERT_EQ(calc_lighting(&origin, &up, kCalcAllLights, false, &a, &d, &s), 0u);
    EXPECT_NEAR(d.r, c.expected, 1e-5) << c.what;
    EXPECT_EQ(s.r, 0) << c.what;
    // GL holds none of them: the processor-lit kind sees the same.
    ASSERT_EQ(calc_lighting(&origin, &up, kCalcProcessorLights, false, &a, &d, &s), 0u);
    EXPECT_NEAR(d.r, c.expected, 1e-5) << c.what;
    // The colours still hold the previous result, so a zero here also shows that calc_lighting()
    // overwrites its outputs when no lights are chosen.
    ASSERT_EQ(calc_lighting(&origin, &up, kCalcNone, false, &a, &d, &s), 0u);
    EXPECT_EQ(d.r, 0) << c.what;
  }
}

TEST_F(Lighting, ALightOnTheVertexItselfStaysFinite) {
  // Fall-offs 4 and 5 have no constant term, so a distance of 0 would divide by zero. The
  // direction to the light has no length either, and the spot's axis is missing as well because
  // its target is its own location.
  for (KtNat32 fall : {4u, 5u}) {
    if (list_) KiShaderReferenceDestroy(list_, 1);
    list_ = nullptr;
    destroy_lighting();
    light("point", {{"location", point_data(0, 0, 0)}, {"fall off", fall_off(fall)}});
    light("spot", {{"location", point_data(0, 0, 0)}, {"to", point_data(0, 0, 0)}, {"fall off", fall_off(fall)}});
    ASSERT_EQ(set(2), 0u);
    const KtPoint origin{0, 0, 0};
    const KtVector up{0, 0, 1};
    KtColour a, d, s;
    ASSERT_EQ(calc_lighting(&origin, &up, kCalcAllLights, true, &a, &d, &s), 0u);
    for (KtFloat x : {d.r, d.g, d.b, s.r, s.g, s.b}) EXPECT_TRUE(std::isfinite(x)) << "fall off " << fall;
  }
}

TEST_F(Lighting, TwoSidedLightingTurnsTheNormalToTheViewerAndNoLightIsNegative) {
  light("distant", {{"location", point_data(0, 0, 1)}, {"to", point_data(0, 0, 0)}});
  ASSERT_EQ(set(2), 0u);
  const KtPoint origin{0, 0, 0};
  const KtVector down{0, 0, -1};
  KtColour a, d, s;
  // The light comes from +z and the normal points to -z, so the cosine is -1 and the one-sided
  // result is 0. With two-sided lighting the normal is turned towards the viewer at z = 10, and
  // the cosine becomes 1.
  calc_lighting(&origin, &down, kCalcAllLights, false, &a, &d, &s);
  EXPECT_EQ(d.r, 0);
  calc_lighting(&origin, &down, kCalcAllLights, true, &a, &d, &s);
  EXPECT_NEAR(d.r, 1, 1e-6);
  // An eye light behind a one-sided surface gives no light, not a negative one.
  destroy_lighting();
  KiShaderReferenceDestroy(list_, 1);
  list_ = nullptr;
  light("eye");
  ASSERT_EQ(set(2), 0u);
  calc_lighting(&origin, &down, kCalcAllLights, false, &a, &d, &s);
  EXPECT_EQ(d.r, 0);
  EXPECT_EQ(s.r, 0);
  calc_lighting(&origin, &down, kCalcAllLights, true, &a, &d, &s);
  EXPECT_NEAR(d.r, 1, 1e-6);
}

// A shadow map stand-in: its validity and resolution.
struct FakeMap {
  bool valid = true;
  KtInt32 resolution = 256;
  int destroyed_gl = 0;
};
// Turns the pointer the test stored in a light's shadow_map back into the FakeMap it came from.
// Such a pointer is valid for the callbacks below but not as a real shadow map.
FakeMap *fake(struct _KtOpenGLShadowMap *m) { return reinterpret_cast<FakeMap *>(m); }

TEST_F(Lighting, ALightMovedByTheToleranceInvalidatesItsShadowMap) {
  ShadowMapCalls &calls = shadow_map_calls();
  calls.valid = [](struct _KtOpenGLShadowMap *m) { return fake(m)->valid; };
  calls.invalidate = [](struct _KtOpenGLShadowMap *m) { fake(m)->valid = false; };
  calls.resolution = [](struct _KtOpenGLShadowMap *m) { return fake(m)->resolution; };
  calls.destroy = [](struct _KtOpenGLShadowMap *m, bool gl_only) {
    if (gl_only) ++fake(m)->destroyed_gl;
    return KtStatus(0);
  };
  struct Case {
    const char *what;
    // The two distances lie on either side of 0.001: a move from 4 to 4.0009 keeps the map, one to
    // 4.0011 does not. In the third case the light stays put, but the map's 512 differs from the
    // shader's 256.
    KtFloat moved_by;
    KtInt32 resolution;
    bool still_valid;
  } const cases[] = {{"moved under the tolerance", 0.0009f, 256, true},
                     {"moved by the tolerance", 0.0011f, 256, false},
                     {"another resolution", 0, 512, false}};
  for (const Case &c : cases) {
    if (list_) KiShaderReferenceDestroy(list_, 1);
    list_ = nullptr;
    destroy_lighting();
    KtShader *s = light("spot", {{"location", point_data(0, 0, 4)}, {"to", point_data(0, 0, 0)},
                                 {"shadow resolution", ki::data_int32(256)}});
    _KtOpenGLCachedLight *l = get_cached_light(s);
    ASSERT_NE(l, nullptr);
    FakeMap map;
    map.resolution = c.resolution;
    l->shadow_map = reinterpret_cast<struct _KtOpenGLShadowMap *>(&map);
    const _data to = point_data(0, 0, 4 + c.moved_by);
    KiShaderSetArg(s, "location", &to);
    ASSERT_EQ(light_shader_invalidate(s, 0), 0u);  // not up to date: read again at the next use
    // The same record must come back, updated in place. The old placement is then still there to
    // compare with the new one, and the map stays attached to its light.
    ASSERT_EQ(get_cached_light(s), l);
    EXPECT_EQ(map.valid, c.still_valid) << c.what;
    // With these flags even the map that survived the small move becomes invalid, and its GL part
    // is destroyed. The count of exactly 1 shows that reading the light again did not destroy it
    // earlier.
    light_shader_invalidate(s, 0x4 | 0x80000000u);
    EXPECT_FALSE(map.valid);
    EXPECT_EQ(map.destroyed_gl, 1);
    // The map is a local of this pass, so the light must let go of it before the
    // destroy_lighting() of the next pass or of TearDown could follow the pointer.
    l->shadow_map = nullptr;
  }
}

TEST_F(Lighting, CachedResultsFollowTheProcessorLitLights) {
  vars()->settings.lighting_cache_mode = 3;
  KtShader *s = point(0);
  point(1);
  ASSERT_EQ(set(2), 0u);
  _KtGLCalcLights record;
  ASSERT_EQ(mark_calc_lights(&record, kCalcAllLights), 0u);
  EXPECT_EQ(record.count, 2u);
  EXPECT_FALSE(lighting_out_of_date(&record));
  EXPECT_FALSE(lighting_out_of_date(nullptr));
  // A converted light read again counts as a change.
  light_shader_invalidate(s, 0x1);
  get_cached_light(s);
  EXPECT_TRUE(lighting_out_of_date(&record));
  // In mode 0 the same outdated record is reported as current, so the answer depends on the
  // setting as well as on the lights.
  vars()->settings.lighting_cache_mode = 0;
  EXPECT_FALSE(lighting_out_of_date(&record));
  vars()->settings.lighting_cache_mode = 3;
  ASSERT_EQ(set(2), 0u);  // the next image switches the light on again
  ASSERT_EQ(mark_calc_lights(&record, kCalcAllLights), 0u);
  EXPECT_FALSE(lighting_out_of_date(&record));
  // One light fewer on the processor.
  point(2, 1.5f);
  // In mode 1 the two points of intensity 1 go to GL and the new one of 1.5 goes to the processor,
  // so the record of processor-lit lights shrinks from two entries to one.
  ASSERT_EQ(set(1), 0u);
  ASSERT_EQ(mark_calc_lights(&record, kCalcProcessorLights), 0u);
  EXPECT_EQ(record.count, 1u);
  EXPECT_FALSE(lighting_out_of_date(&record));
  // Deleting a converted light takes it out of the image's table too.
  light_shader_invalidate(s, 0x2);
  // The slot is set to null and the table is not closed up, so code that walks light_table during
  // an image must expect gaps.
  EXPECT_EQ(vars()->light_table[0], nullptr);
  free_calc_lights(&record);
}

TEST_F(Lighting, AssigningALightListIsRefusedDuringAnImage) {
  point(0);
  EXPECT_EQ(KiOpenGLLightListAssign(list_), 2u);
  vars()->image_in_progress = false;
  EXPECT_EQ(KiOpenGLLightListAssign(list_), 0u);
  EXPECT_TRUE(lighting().assigned_changed);
  // Assigning null withdraws the waiting list: the changed mark and the pointer are both cleared,
  // so no assigned pointer to list_ is left when TearDown destroys it.
  EXPECT_EQ(KiOpenGLLightListAssign(nullptr), 0u);
  EXPECT_FALSE(lighting().assigned_changed);
  EXPECT_EQ(lighting().assigned_list, nullptr);
  vars()->image_in_progress = true;
}

TEST_F(Lighting, AGroupsLightsAreInvalidatedThroughTheGroup) {
  KtShader *s = point(0);
  ASSERT_NE(get_cached_light(s), nullptr);
  KtLightGroup *group = KiLightGroupCreate();
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(KiLightGroupAddLights(group, list_), 0u);
  KtLightGroupReference groups = KiLightGroupReferenceCreate(group);
  // Flag 0 marks the group's lights as stale but keeps their records, so the cache still counts 1;
  // flag 0x2 removes the record and leaves 0.
  EXPECT_EQ(KiOpenGLLightGroupReferenceInvalidate(groups, 0), 0u);
  EXPECT_EQ(lighting().cache->count, 1u);
  EXPECT_EQ(KiOpenGLLightGroupReferenceInvalidate(groups, 0x2), 0u);
  EXPECT_EQ(lighting().cache->count, 0u);
  KiLightGroupReferenceDestroy(groups, 1);
}

// Out of memory, a light is not converted or its dependencies not recorded; the next
// try, with memory back, works.
TEST_F(Lighting, WithoutMemoryALightIsLeftOutAndTheNextTryWorks) {
  KtShader *s = point(0);
  // Here at is the number of the allocation that fails, hiding the fixture's at(). Lighting is
  // destroyed on each pass so that the cache is allocated again and the counting starts from the
  // same place.
  for (int at : {1, 2}) {  // the cache, then the light's record
    destroy_lighting();
    ki::fault::arm(ki::fault::Site::allocate, at);
    EXPECT_EQ(KiOpenGLLightSet(s, 0), 2u) << at;
    ki::fault::disarm(ki::fault::Site::allocate);
    EXPECT_EQ(vars()->light_count, 0u);
  }
  // Nothing is reset between the last failure and this call, so success shows that a failed
  // conversion leaves no half-made record in the way.
  EXPECT_EQ(KiOpenGLLightSet(s, 0), 0u);
  EXPECT_EQ(vars()->light_count, 1u);
  _KtGLCalcLights record;
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(mark_calc_lights(&record, kCalcAllLights), 0x20000006u);
  ki::fault::disarm(ki::fault::Site::allocate);
  // After the failure the count is 0, so the record does not claim lights it could not store, and
  // the same record can be marked again.
  EXPECT_EQ(record.count, 0u);
  EXPECT_EQ(mark_calc_lights(&record, kCalcAllLights), 0u);
  EXPECT_EQ(record.count, 1u);
  free_calc_lights(&record);
}

}  // namespace
