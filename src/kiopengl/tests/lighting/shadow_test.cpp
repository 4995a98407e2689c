// Lights' depth maps on Mesa: the technique a context allows, the ramps, the map's
// size, clipping and polygon offset, what a map holds against its planes, and which
// lights get maps at all.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gl_internal.h"
#include "gl_program.h"
#include "gl_shadow.h"
#include "gl_test.h"
#include "ki_fault.hpp"
#include "ki_geom_entities.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "kigeops.h"
#include "kipoly.h"
#include "kishclas.h"
#include "mesh_helpers.h"

using namespace kiopengl;

namespace {

using gltest::P3;

// Takes the value by copy so that a test can pass a temporary, since KiControlSet wants an
// address.
KtStatus set(KtNat32 key, _data value) { return KiControlSet(key, &value); }
_data point(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{x, y, z};
  return d;
}
// Same device as set() for a shader argument. The status is returned, so a test that depends on
// the change can assert it while light() ignores it.
KtStatus setarg(KtShader *s, const char *name, _data v) { return KiShaderSetArg(s, name, &v); }

// The extension seam: the machine's answers, less the names listed.
std::vector<std::string> g_masked;
// Reads g_masked at the moment of the query, so a name has to be listed before the context asks
// for its extensions. Names not listed get the driver's own answer.
KtStatus masking_query(const char *name) {
  for (const std::string &m : g_masked)
    if (m == name) return KI_OGLDRV_NOT_FOUND;
  return KiOGLDrvExtensionQuery(name);
}

// What the hook saw while a map was drawn.
struct Seen {
  // Calls of the hook since SetUp. Tests compare it before and after a request to tell whether a
  // map was drawn or an existing one kept.
  int lists = 0;
  GLfloat factor = 0, units = 0;
  KtDouble near_distance = 0, far_distance = 0;
  KtPoint from{};
  // Starts at GL_TRUE, so a test that expects GL_FALSE also fails when the hook was never reached.
  GLboolean colour_writes = GL_TRUE;
};
Seen g_seen;
// Stands in for the list renderer while a map is drawn. The offset, clipping and colour mask are
// put back once the map is finished, so they have to be sampled here. The list is then passed to
// default_plist_render, because the map would otherwise stay empty.
KtStatus watch_map(_pref *list) {
  ++g_seen.lists;
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &g_seen.factor);
  glGetFloatv(GL_POLYGON_OFFSET_UNITS, &g_seen.units);
  KiViewGetClipping(KiOpenGLViewGet(), &g_seen.near_distance, &g_seen.far_distance);
  _data from = ki::data_none();
  // A failed or empty answer leaves the point as it was instead of reading through a null pointer.
  if (KiViewGetParameter(KiOpenGLViewGet(), KI_VIEW_PARAM_FROM, &from) == 0 && from.value.ptr)
    g_seen.from = *static_cast<const KtPoint *>(from.value.ptr);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  // The red channel alone is kept and stands for the whole mask.
  g_seen.colour_writes = mask[0];
  return default_plist_render(list);
}

// The clipping hook: leaves its distances and answers as told.
KtDouble g_hook_near = 0, g_hook_far = 0;
KtInt32 g_hook_answer = 1;
// Both distances are written whatever the answer is, so a test can tell whether the caller used
// them or went by the answer.
KtInt32 clipping_hook(KtShader *, KtView, KtDouble *near_distance, KtDouble *far_distance) {
  *near_distance = g_hook_near;
  *far_distance = g_hook_far;
  return g_hook_answer;
}

void install_mesh_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
  KiInstallModule(KiEntryClassicShaders);
}

// Fixture that owns what the tests make. A test calls target() first, then scene() and light(),
// then asks for a map. The vectors record each object for TearDown, so tests must not destroy a
// light, list, primitive or target themselves.
class ShadowMaps : public ::testing::Test {
 protected:
  ShadowMaps() : kernel_(install_mesh_modules) {}
  void SetUp() override {
    OD_NEED_EGL();
    ASSERT_EQ(kernel_.start_status, 0u);
    // The hook's record, the masked names and the hook's answer are globals and outlive a test, so
    // they are reset here. g_hook_near and g_hook_far are not, and the test that uses them sets
    // them.
    g_seen = Seen{};
    g_masked.clear();
    g_hook_answer = 1;
    set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
    // Each target its own context, so that a masked extension table is read afresh.
    set(KI_CTL_OGLDRV_SHARE, ki::data_bool(0));
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
  }
  // Runs even when SetUp or a test stopped at a fatal failure, so each loop works on whatever was
  // recorded up to then, possibly nothing.
  void TearDown() override {
    // The extension seam is global too; left in place it would go on answering for later tests.
    ks_gl_set_extension_driver(nullptr, nullptr);
    for (KtShader *s : shaders_) KiShaderDestroy(s);
    // Only the list goes here. Its items are shaders or primitives owned by shaders_ and prims_,
    // and the shaders have already been destroyed by the loop above.
    for (_pref *l : lists_) KiPrimitiveReferenceDestroy(l, false);
    for (KtPrim *p : prims_) KiPrimitiveDestroy(p);
    for (KtImage *i : targets_) {
      KiOGLDrvImageTerminate(i);
      KiImageDestroy(i);
    }
  }
  // A drawing target; made before the first map so that its context sees the mask.
  void target(KtInt32 w, KtInt32 h) {
    // Once installed the seam stays until TearDown. A later target() with an empty g_masked still
    // passes through masking_query, which then masks nothing.
    if (!g_masked.empty()) ks_gl_set_extension_driver(masking_query, nullptr);
    KtImage *i = KiImageCreate();
    i->width = w, i->height = h;
    ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvImageSetCurrent(i), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
    targets_.push_back(i);
  }
  // Makes a quad owned by prims_. With casts false it can still be put in a list, but is marked as
  // casting no shadow.
  KtPrim *quad(std::initializer_list<P3> corners, bool casts = true) {
    KtPrim *p = gltest::quad_of(corners);
    EXPECT_NE(p, nullptr);
    if (p) {
      prims_.push_back(p);
      KiPrimitiveSetShadowCast(p, casts);
    }
    return p;
  }
  // The ground, 8 x 8 at height 0, and the top of a box 1 x 1 at height 1.
  _pref *scene(bool box_casts = true) {
    // Together the two quads span -4 to 4 in x and y and 0 to 1 in z. The light from light()
    // shines along (-0.5, -0.25, -5), so over the height of 1 the box's shadow shifts by (-0.1,
    // -0.05) and covers x from -0.6 to 0.4 and y from -0.55 to 0.45.
    KtPrim *ground = quad({{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}});
    KtPrim *box = quad({{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}}, box_casts);
    return ring({ground, box});
  }
  // Takes void pointers so that one function builds both scenes and rings of lights; the cast
  // below only satisfies the signature. The returned head is owned by lists_, so a test that
  // appends to the list later must store the new head there.
  _pref *ring(std::initializer_list<void *> items) {
    _pref *list = nullptr;
    for (void *p : items) {
      auto *node = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(p));
      list = KiPrimitiveReferenceAppend(list, node);
    }
    lists_.push_back(list);
    return list;
  }
  // Makes a light at (0.5, 0.25, 5) aimed at the origin with shadows on. The statuses of setarg
  // are not checked, so a kind that refuses one of these arguments can be made as well.
  KtShader *light(const char *kind, KtInt32 resolution = 128) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(s, nullptr) << kind;
    if (!s) return nullptr;
    shaders_.push_back(s);
    setarg(s, "location", point(0.5f, 0.25f, 5));
    setarg(s, "to", point(0, 0, 0));
    setarg(s, "shadow resolution", ki::data_int32(resolution));
    setarg(s, "shadows", ki::data_bool(1));
    return s;
  }
  // Null means either that the light has no cached record or that its record has no map yet. The
  // map belongs to the record, so the pointer must not be used after the light is invalidated with
  // 0x2.
  const ShadowMap *map_of(KtShader *s) {
    const _KtOpenGLCachedLight *l = shadow_light(s, false);
    return l ? l->shadow_map : nullptr;
  }
  // Without this call g_seen stays at its starting values, so tests that count drawings call it
  // before the first map.
  void watch() { ASSERT_EQ(KiCallBackSet(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(watch_map)), 0u); }

  // The map's depths as floats in [0, 1], row 0 first.
  std::vector<float> depths(const ShadowMap &m) {
    const size_t n = static_cast<size_t>(m.map_size) * static_cast<size_t>(m.map_size);
    std::vector<float> out(n);
    // Texture names belong to a context, so the map's own one must be current before any GL call
    // here. It is released again before returning.
    EXPECT_EQ(KiOGLDrvContextMakeCurrent(m.context_id), 0u);
    // Sampled before the line below changes it, so that tests see the alignment the map's drawing
    // left behind.
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment_);
    glBindTexture(GL_TEXTURE_2D, m.texture);
    // Rows of one-byte or two-byte texels would be padded to four bytes at GL's default alignment,
    // and small maps would then overrun the buffers.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (m.technique == kTechniqueDepthTexture) {
      glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, out.data());
    } else if (m.technique == kTechniqueByte) {
      std::vector<GLubyte> b(n);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, b.data());
      for (size_t i = 0; i < n; ++i) out[i] = b[i] / 255.0f;
    } else {
      std::vector<GLubyte> b(2 * n);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, b.data());
      // Alpha is the high byte and luminance the low one. Alpha 128 with luminance 0 gives 32768 /
      // 65535, about 0.50001.
      for (size_t i = 0; i < n; ++i) out[i] = (b[2 * i + 1] * 256 + b[2 * i]) / 65535.0f;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    KiOGLDrvContextRelease();
    return out;
  }
  // Where a world point falls in the map and its depth from the light, by the planes.
  static void look_up(const ShadowMap &m, const P3 &p, float *s, float *t, float *r) {
    float c[4];
    for (int i = 0; i < 4; ++i) {
      const float *plane = m.map_planes + 4 * i;
      c[i] = plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
    }
    *s = c[0] / c[3], *t = c[1] / c[3], *r = c[2] / c[3];
  }

  gltest::SceneKernel kernel_;
  GLint pack_alignment_ = 0;  // in the map's context, as the map left it
  std::vector<KtShader *> shaders_;
  std::vector<_pref *> lists_;
  std::vector<KtPrim *> prims_;
  std::vector<KtImage *> targets_;
};

// kCapShadow wins over the request: asking for 3 still gives 5. Without it the request counts.
// Asked for 2, both other capabilities give 4 and kCapCombine alone gives 3. Asked for 3,
// kCapCombiners alone gives 0 and not its own technique. A request of 9 gives 0 even with both.
TEST(ShadowTechnique, TheContextsCapabilitiesChooseIt) {
  struct Case {
    KtBitfield caps;
    KtNat32 requested;
    KtInt32 technique;
  } cases[] = {
      {kCapShadow, 1, 5},          {kCapShadow, 3, 5},         {kCapShadow | kCapCombine, 4, 5},
      {kCapCombine, 1, 3},         {kCapCombiners, 1, 4},      {0, 1, 0},
      {kCapCombine | kCapCombiners, 2, 4}, {kCapCombine, 2, 3}, {kCapCombine, 5, 3},
      {kCapCombiners, 3, 0},       {kCapCombine, 3, 3},        {kCapCombine | kCapCombiners, 9, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(choose_technique(c.caps, c.requested), c.technique) << c.caps << " asked " << c.requested;
}

// For techniques 3 and 4 the factors fit 2 * (far - near) / size held between 1 and 8: 2000 / 512
// is 3.90625, 2000 / 128 is cut to 8 and 2000 / 4096 is raised to 1. The units fit the depth bits
// the map cannot hold: 24 bits against 8 give 2^16 = 65536, against 16 give 2^8 = 256. Technique 5
// has 1 and 4 throughout.
TEST(ShadowOffset, FactorAndUnitsFollowTheMapAndTheDepthBuffer) {
  struct Case {
    KtInt32 technique;
    KtDouble near_distance, far_distance;
    KtInt32 size, depth_bits;
    KtFloat factor, units;
  } cases[] = {
      {3, 1, 1001, 512, 24, 3.90625f, 65536}, {4, 1, 1001, 512, 24, 3.90625f, 256},
      {4, 1, 1001, 128, 24, 8, 256},          {4, 1, 1001, 4096, 24, 1, 256},
      {3, 1, 1, 64, 16, 1, 256},              {5, 1, 1001, 128, 24, 1, 4},
      {5, 1, 2, 4096, 16, 1, 4},
  };
  for (const Case &c : cases) {
    EXPECT_FLOAT_EQ(offset_factor(c.technique, c.near_distance, c.far_distance, c.size), c.factor) << c.size;
    EXPECT_FLOAT_EQ(offset_units(c.technique, c.depth_bits), c.units) << c.technique;
  }
  // Comparisons with a NaN are false, so the result depends on how the limits are applied; this
  // pins it to the lower one.
  EXPECT_FLOAT_EQ(offset_factor(3, 1, std::nan(""), 64), 1.0f) << "not a number is raised to 1";
  // Zero stays zero, and a power of two is its own floor.
  for (auto [size, floor] : {std::pair{0, 0}, {1, 1}, {500, 256}, {512, 512}, {700, 512}})
    EXPECT_EQ(floor_pow2(size), floor) << size;
}

// The requested technique is a setting that can be read and written at any time. What the context
// offers can only be read, and only has a value inside a frame.
TEST_F(ShadowMaps, ControlsAskAndRefuseTechniques) {
  target(64, 64);
  _data got = ki::data_none();
  EXPECT_EQ(set(KI_CTL_GL_SHADOW_DEPTH, ki::data_word(KI_TYPE_ENUM, 7)), 0x20000102u);
  ASSERT_EQ(KiControlGet(KI_CTL_GL_SHADOW_DEPTH, &got), 0u);
  EXPECT_EQ(got.value.nat32, 2u) << "a refused request leaves the old one";
  // This valid request for 3 is kept on purpose: the frame below must still choose the depth
  // texture, because the context's kCapShadow outranks it.
  EXPECT_EQ(set(KI_CTL_GL_SHADOW_DEPTH, ki::data_word(KI_TYPE_ENUM, 3)), 0u);
  // The capabilities come from the context, so writing them is refused.
  EXPECT_EQ(set(KI_CTL_GL_SHADOW_DEPTHS, ki::data_bits(1)), KI_STATUS_FAIL);
  ASSERT_EQ(KiControlGet(KI_CTL_GL_SHADOW_DEPTHS, &got), 0u);
  EXPECT_EQ(got.value.bits, 0u) << "no context record outside a frame";
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  ASSERT_EQ(KiControlGet(KI_CTL_GL_SHADOW_DEPTHS, &got), 0u);
  EXPECT_EQ(got.value.bits, vars()->current_gl_context->features);
  EXPECT_TRUE(got.value.bits & kCapShadow) << "Mesa has depth textures";
  EXPECT_EQ(shadow_state().technique, kTechniqueDepthTexture) << "whatever was asked";
  EXPECT_EQ(shadow_state().enabled, 1);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

// The technique is written straight into the shared state, over what the frame chose, to walk one
// context through each kind of ramp. The order matters, because each step checks what happened to
// the ramp of the step before.
TEST_F(ShadowMaps, RampsAreMadeOncePerTechniqueAndContext) {
  target(64, 64);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  ShadowState &st = shadow_state();
  st.technique = kTechniqueByte;
  ASSERT_EQ(create_linear_z_ramp(), 0u);
  const GLuint one_d = st.ramp_texture;
  ASSERT_NE(one_d, 0u);
  GLubyte ramp[256] = {};
  glBindTexture(GL_TEXTURE_1D, one_d);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_1D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, ramp);
  glBindTexture(GL_TEXTURE_1D, 0);
  // Steps of 51 touch 0, 51, 102, 153, 204 and 255, so both ends are checked. Each texel holds its
  // own index.
  for (int i = 0; i < 256; i += 51) EXPECT_EQ(ramp[i], i);
  ASSERT_EQ(create_linear_z_ramp(), 0u);
  EXPECT_EQ(st.ramp_texture, one_d) << "kept for the same technique";
  st.technique = kTechniqueCombiners;
  ASSERT_EQ(create_linear_z_ramp(), 0u);
  EXPECT_FALSE(glIsTexture(one_d)) << "the old ramp is deleted";
  // glGetString answers null when no context is current, which makes it a cheap test that deleting
  // the old ramp did not release the frame's context.
  ASSERT_NE(glGetString(GL_VERSION), nullptr) << "in the frame's own context, which stays current";
  std::vector<GLubyte> pairs(2 * 256 * 256);
  glBindTexture(GL_TEXTURE_2D, st.ramp_texture);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, pairs.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Row 7, column 200 is texel 1992, so its two bytes are at 3984 and 3985.
  EXPECT_EQ(pairs[(7 * 256 + 200) * 2], 7) << "luminance is the row";
  EXPECT_EQ(pairs[(7 * 256 + 200) * 2 + 1], 200) << "alpha the column";
  st.technique = kTechniqueDepthTexture;
  ASSERT_EQ(create_linear_z_ramp(), 0u);
  // Depth textures need no ramp: the name becomes 0 and the technique is still recorded, so the
  // state does not claim the old ramp.
  EXPECT_EQ(st.ramp_texture, 0u);
  EXPECT_EQ(st.ramp_technique, kTechniqueDepthTexture);
  // With no technique there is no ramp to make, and the call answers an error instead of quietly
  // succeeding.
  st.technique = kTechniqueNone;
  EXPECT_EQ(create_linear_z_ramp(), 0x102u);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

// Dropping a map's GL objects in the middle of a frame deletes its texture in the
// frame's context and leaves that context current for the rest of the frame.
TEST_F(ShadowMaps, AMapDestroyedInsideAFrameLeavesTheFramesContextCurrent) {
  target(256, 256);
  _pref *list = scene();
  KtShader *s = light("distant");
  ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
  const ShadowMap *m = map_of(s);
  ASSERT_NE(m, nullptr);
  // The name is copied because the invalidation sets the map's own field to 0.
  const GLuint texture = m->texture;
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  // The map was made before the frame. The glIsTexture checks below mean something only if its
  // context is the one the frame made current.
  ASSERT_EQ(m->context_id, id);
  ASSERT_TRUE(glIsTexture(texture));
  // These flags drop the GL objects but keep the light's record, so m may still be read
  // afterwards.
  ASSERT_EQ(light_shader_invalidate(s, 0x4 | 0x80000000u), 0u);
  ASSERT_NE(glGetString(GL_VERSION), nullptr) << "the frame still has its context";
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), id);
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_EQ(m->texture, 0u);
  EXPECT_EQ(m->valid, 0);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  // Made again at the next request.
  ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
  EXPECT_EQ(KiOpenGLShadowMapIsValid(s), 1);
  EXPECT_NE(map_of(s)->texture, 0u);
}

// A light without a single direction to look along is refused with 0x100 and gets no map. A null
// light or a null list is a plain failure.
TEST_F(ShadowMaps, OnlyDirectedLightsGetMaps) {
  target(256, 256);
  _pref *list = scene();
  KtShader *point = light("point"), *eye = light("eye"), *distant = light("distant");
  EXPECT_EQ(KiOpenGLShadowMapCreate(point, list), 0x100u);
  EXPECT_EQ(KiOpenGLShadowMapCreate(eye, list), 0x100u);
  EXPECT_EQ(KiOpenGLShadowMapCreate(light("ambient"), list), 0u) << "no cached light, nothing to do";
  EXPECT_EQ(map_of(point), nullptr);
  EXPECT_EQ(map_of(eye), nullptr);
  EXPECT_EQ(KiOpenGLShadowMapCreate(nullptr, list), KI_STATUS_FAIL);
  EXPECT_EQ(KiOpenGLShadowMapCreate(distant, nullptr), KI_STATUS_FAIL);
  // One failing light in a ring: the others still get their maps.
  _pref *lights = ring({point, distant});
  // The answer is still the failing light's 0x100, although the light after it in the ring got its
  // map.
  EXPECT_EQ(KiOpenGLLightListShadowMapCreate(lights, list), 0x100u);
  ASSERT_NE(map_of(distant), nullptr);
  EXPECT_EQ(map_of(distant)->valid, 1);
  EXPECT_EQ(KiOpenGLShadowMapIsValid(distant), 1);
  EXPECT_EQ(KiOpenGLShadowMapIsAvailable(point), 0);
  EXPECT_EQ(KiOpenGLLightListShadowMapCreate(nullptr, list), KI_STATUS_FAIL);
}

// The limit is the largest power of two in the window's shorter side: 500 gives 256, where 700
// would have given 512. A resolution of 0 takes that limit and 1000 is cut to it. Below it the
// request is rounded down, 300 to 256 and 100 to 64.
TEST_F(ShadowMaps, TheMapsSizeFollowsItsResolutionAndTheWindow) {
  target(700, 500);
  _pref *list = scene();
  struct Case {
    KtInt32 resolution, size;
  } cases[] = {{0, 256}, {1000, 256}, {300, 256}, {100, 64}};
  for (const Case &c : cases) {
    KtShader *s = light("distant", c.resolution);
    EXPECT_EQ(KiOpenGLShadowMapCreate(s, list), 0u) << c.resolution;
    ASSERT_NE(map_of(s), nullptr);
    EXPECT_EQ(map_of(s)->map_size, c.size) << c.resolution;
    // The record keeps the number asked for, not the rounded size.
    EXPECT_EQ(map_of(s)->requested_resolution, c.resolution);
  }
}

TEST_F(ShadowMaps, ADistantLightFramesItsCastersFromOneAndAHalfDiagonals) {
  target(256, 256);
  _pref *list = scene();
  KtPrim *far_away = quad({{40, 40, 0}, {41, 40, 0}, {41, 41, 0}, {40, 41, 0}}, false);
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(far_away));
  // Keeps lists_ pointing at the head that the append returned, since TearDown destroys the list
  // from there.
  lists_.back() = list;
  // The bounds are taken from the current primitive list, so the scene has to be current before
  // they are asked for.
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KtFloat b[6];
  KsOpenGLBoundsGet(b);
  EXPECT_FLOAT_EQ(b[0], -4) << "a primitive that casts no shadow is not framed";
  EXPECT_FLOAT_EQ(b[1], 4);
  EXPECT_FLOAT_EQ(b[4], 0);
  EXPECT_FLOAT_EQ(b[5], 1);
  // The list is taken off again so that the check further down can tell that drawing the map
  // restored null and did not leave its own list current.
  KiPrimitiveListSet(nullptr);
  watch();
  KtShader *s = light("distant");
  EXPECT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
  EXPECT_EQ(g_seen.lists, 1);
  EXPECT_EQ(g_seen.colour_writes, GL_FALSE) << "depth only";
  // g is the diagonal of the 8 x 8 x 1 bounds, about 11.36, and d the length of the light's
  // direction, about 5.03. The eye stands 1.5 * g from the bounds' centre (0, 0, 0.5) towards the
  // light, which puts x near 1.69 and z near 17.43.
  const double g = std::sqrt(8.0 * 8 + 8 * 8 + 1), d = std::sqrt(0.25 + 0.0625 + 25);
  EXPECT_NEAR(g_seen.from.x, 0.5 * 1.5 * g / d, 1e-3);
  EXPECT_NEAR(g_seen.from.z, 0.5 + 5 * 1.5 * g / d, 1e-3);
  EXPECT_FLOAT_EQ(g_seen.factor, 1.0f) << "technique 5";
  EXPECT_FLOAT_EQ(g_seen.units, 4.0f);
  EXPECT_EQ(KiPrimitiveListGet(), nullptr) << "the previous list is current again";
  EXPECT_EQ(vars()->settings.suppress_swap, 0u) << "the settings are put back";
  EXPECT_EQ(vars()->settings.lighting_model, 2u);
}

TEST_F(ShadowMaps, ASpotLightsNearDistanceIsATenthOfItsFar) {
  target(256, 256);
  _pref *list = scene();
  watch();
  ASSERT_EQ(KiCallBackSet(KI_CB_GL_SHADOW_MAP_HOOK, reinterpret_cast<KtFunc>(clipping_hook)), 0u);
  struct Case {
    KtInt32 answer;
    KtDouble near_distance;
  } cases[] = {{1, 20}, {0, 0.5}};
  for (const Case &c : cases) {
    // The hook leaves 0.5 and 200; only its answer of 0 makes them the view's.
    g_hook_near = 0.5, g_hook_far = 200, g_hook_answer = c.answer;
    // A new light for each case, because a valid map from the first would not be drawn again and
    // the hook would record nothing.
    KtShader *s = light("spot");
    setarg(s, "cone angle", ki::data_float(30));
    EXPECT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    EXPECT_NEAR(g_seen.near_distance, c.near_distance, 1e-9) << c.answer;
    EXPECT_NEAR(g_seen.far_distance, 200, 1e-9);
  }
}

TEST_F(ShadowMaps, AMapStaysValidUntilItsLightChanges) {
  target(256, 256);
  _pref *list = scene();
  watch();
  KtShader *s = light("spot");
  setarg(s, "cone angle", ki::data_float(30));
  ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
  EXPECT_EQ(KiOpenGLShadowMapIsAvailable(s), 1) << "made in the renderer's context";
  const KtInt32 id = vars()->current_context_id;
  // Pretends that another context is current by changing only the recorded id, which is put back
  // before the next request.
  vars()->current_context_id = id + 1;
  EXPECT_EQ(KiOpenGLShadowMapIsAvailable(s), 0) << "not in another context";
  vars()->current_context_id = id;
  ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
  EXPECT_EQ(g_seen.lists, 1) << "a valid map is not drawn again";
  struct Case {
    const char *name;
    _data value;
    KtInt32 valid;
  } cases[] = {
      {"cone angle", ki::data_float(30.01f), 1},    {"cone angle", ki::data_float(31), 0},
      {"location", point(0.5f, 0.25f, 5.0005f), 1}, {"to", point(0.1f, 0, 0), 0},
      {"shadow resolution", ki::data_int32(64), 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(setarg(s, c.name, c.value), 0u) << c.name;
    // The validity question looks at the light's present arguments, so it answers for the change
    // at once, before the renderer has been told.
    EXPECT_EQ(KiOpenGLShadowMapIsValid(s), c.valid) << c.name;
    // Until the renderer is told of the change the map stands; told, the light's
    // record is read again and a change beyond the tolerances has the map drawn again.
    int drawn = g_seen.lists;
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    EXPECT_EQ(g_seen.lists, drawn) << c.name;
    ASSERT_EQ(KiOpenGLShaderInvalidate(s, 0x1), 0u);
    drawn = g_seen.lists;
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    EXPECT_EQ(g_seen.lists, drawn + (c.valid ? 0 : 1)) << c.name;
    EXPECT_EQ(KiOpenGLShadowMapIsValid(s), 1) << c.name;
  }
  // A light without shadows gets no map drawn when maps are made every frame.
  KtShader *quiet = light("distant");
  setarg(quiet, "shadows", ki::data_bool(0));
  // With mode 2 a request for a light whose shadows are off succeeds and leaves a map record that
  // was never drawn, so its valid stays 0.
  ASSERT_EQ(set(KI_CTL_GL_SHADOW_MODE, ki::data_word(KI_TYPE_ENUM, 2)), 0u);
  const int drawn = g_seen.lists;
  EXPECT_EQ(KiOpenGLShadowMapCreate(quiet, list), 0u);
  EXPECT_EQ(g_seen.lists, drawn);
  ASSERT_NE(map_of(quiet), nullptr);
  EXPECT_EQ(map_of(quiet)->valid, 0);
}

// A directed light's map holds while the direction its light record holds stays
// within the tolerance of the one the map was drawn for; a sun is placed by its
// altitude and azimuth alone.
TEST_F(ShadowMaps, ADirectedLightsMapFollowsTheDirectionOfItsRecord) {
  target(256, 256);
  _pref *list = scene();
  struct Case {
    const char *kind, *name;
    _data near, far;
  } const cases[] = {
      {"sun", "altitude", ki::data_float(30.02f), ki::data_float(31)},
      {"sun", "azimuth", ki::data_float(120.02f), ki::data_float(121)},
      {"distant", "location", point(0.5f, 0.25f, 5.001f), point(0.5f, 0.5f, 5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name);
    KtShader *s = light(c.kind);
    if (!std::strcmp(c.kind, "sun")) {
      ASSERT_EQ(setarg(s, "altitude", ki::data_float(30)), 0u);
      ASSERT_EQ(setarg(s, "azimuth", ki::data_float(120)), 0u);
    }
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    EXPECT_EQ(KiOpenGLShadowMapIsValid(s), 1) << "just drawn";
    // The near change comes first and draws nothing, so the far one is still measured against the
    // direction the map was drawn for.
    ASSERT_EQ(setarg(s, c.name, c.near), 0u);
    KiShaderReset(s);
    EXPECT_EQ(KiOpenGLShadowMapIsValid(s), 1) << "within the tolerance";
    ASSERT_EQ(setarg(s, c.name, c.far), 0u);
    KiShaderReset(s);
    EXPECT_EQ(KiOpenGLShadowMapIsValid(s), 0) << "turned";
  }
}

// What the map cannot see by itself (casters moved, a light moved by its owner) is
// told by invalidating the light with 0x4, by any of the renderer's roads: the map
// is then stale and is drawn again.
TEST_F(ShadowMaps, EveryRoadOfALightsInvalidationReachesItsMap) {
  target(256, 256);
  _pref *list = scene();
  watch();
  KtShader *s = light("spot");
  setarg(s, "cone angle", ki::data_float(30));
  KtLightGroup *group = KiLightGroupCreate();
  ASSERT_NE(group, nullptr);
  // The reference serves only to hand the light to the group. It is destroyed straight after, and
  // the group roads below still have to find the light.
  KtShaderReference lights = KiShaderReferenceCreate(s);
  ASSERT_EQ(KiLightGroupAddLights(group, lights), 0u);
  KiShaderReferenceDestroy(lights, 0);
  KtLightGroupReference groups = KiLightGroupReferenceCreate(group);
  struct Road {
    const char *what;
    // Each lambda has a type of its own; std::function lets them share one table.
    std::function<KtStatus()> invalidate;
  } const roads[] = {
      {"shader", [&] { return KiOpenGLShaderInvalidate(s, 0x4); }},
      {"light kind", [&] { return KiOpenGLInvalidate(s, 3, 0x4); }},
      {"general", [&] { return KiOpenGLGeneralInvalidate(s, 3, 0x4); }},
      {"light group", [&] { return KiOpenGLInvalidate(group, 8, 0x4); }},
      {"group reference", [&] { return KiOpenGLInvalidate(groups, 9, 0x4); }},
  };
  for (const Road &r : roads) {
    SCOPED_TRACE(r.what);
    // Each road starts from a valid map, so the stale map seen afterwards can only come from that
    // road.
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    ASSERT_EQ(KiOpenGLShadowMapIsValid(s), 1);
    EXPECT_EQ(r.invalidate(), 0u);
    EXPECT_EQ(KiOpenGLShadowMapIsValid(s), 0);
    const int drawn = g_seen.lists;
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    EXPECT_EQ(g_seen.lists, drawn + 1) << "drawn again";
    EXPECT_EQ(KiOpenGLShadowMapIsValid(s), 1);
  }
  // Without the shadow bit the map stays.
  EXPECT_EQ(KiOpenGLInvalidate(s, 3, 0x1), 0u);
  EXPECT_EQ(KiOpenGLShadowMapIsValid(s), 1);
  // Deleting the light through the shader road drops its record and map.
  EXPECT_EQ(KiOpenGLShaderInvalidate(s, 0x2), 0u);
  EXPECT_EQ(map_of(s), nullptr);
  KiLightGroupReferenceDestroy(groups, 1);
}

// For each technique, projects known points with the map's planes and compares the depth stored
// there with the point's own. The bounds are wider for one byte, whose steps are 1/255: 1.5 steps
// in front and 5 behind, about 0.006 and 0.020.
TEST_F(ShadowMaps, TheMapHoldsTheDepthsItsPlanesLookUp) {
  struct Case {
    bool mask_shadow;
    KtBitfield force;  // capability bits put in the context record; 0 as the machine has them
    KtInt32 technique;
    float tolerance, behind;
  } cases[] = {
      {false, 0, kTechniqueDepthTexture, 0.001f, 0.01f},
      {true, 0, kTechniqueByte, 1.5f / 255, 5.0f / 255},
      {true, kCapCombiners, kTechniqueCombiners, 0.001f, 0.01f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.technique);
    g_masked.clear();
    if (c.mask_shadow) g_masked.push_back("GL_ARB_shadow");
    target(256, 256);
    if (c.force) {
      // The context's record exists only inside a frame, so an empty frame is opened to reach it.
      // Its features are replaced, not added to, which leaves kCapCombiners as the only capability
      // to choose from.
      ASSERT_EQ(KiOpenGLImageBegin(), 0u);
      vars()->current_gl_context->features = c.force;
      ASSERT_EQ(KiOpenGLImageEnd(), 0u);
    }
    _pref *list = scene();
    KtShader *s = light("distant");
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    const ShadowMap *m = map_of(s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->technique, c.technique);
    // The default resolution of light(), which is below the window's limit of 256.
    EXPECT_EQ(m->map_size, 128);
    const std::vector<float> d = depths(*m);
    // Picks the nearest texel. The clamp matters at the edges: s = 1 would give column 128 of a
    // map whose last is 127.
    const auto texel = [&](float s_, float t_) {
      const int x = std::clamp(static_cast<int>(s_ * m->map_size), 0, m->map_size - 1);
      const int y = std::clamp(static_cast<int>(t_ * m->map_size), 0, m->map_size - 1);
      return d[static_cast<size_t>(y) * m->map_size + x];
    };
    // Lit ground: the map holds the point's own depth.
    for (P3 p : {P3{2.5f, 2.5f, 0}, P3{-3, 1, 0}, P3{1, -3, 0}}) {
      float s_, t_, r;
      look_up(*m, p, &s_, &t_, &r);
      EXPECT_GT(s_, 0);
      EXPECT_LT(s_, 1);
      // The map lies behind the surface by its polygon offset, never in front of it.
      EXPECT_GE(texel(s_, t_), r - c.tolerance) << p.x << "," << p.y;
      EXPECT_LE(texel(s_, t_), r + c.behind) << p.x << "," << p.y;
    }
    // Ground in the box's shadow: the map holds the box, nearer the light.
    for (P3 p : {P3{-0.1f, -0.05f, 0}, P3{0.1f, 0.05f, 0}}) {
      float s_, t_, r;
      look_up(*m, p, &s_, &t_, &r);
      // The margin is wider than the largest tolerance, 1.5 / 255 or about 0.006, so a map that
      // held the ground here could not pass.
      EXPECT_LT(texel(s_, t_), r - 0.02f) << p.x << "," << p.y;
    }
    // The box's top itself is lit.
    float s_, t_, r;
    // The point lies within the box's top, which ends at 0.5, and the top must not shadow itself.
    look_up(*m, P3{0.3f, 0.3f, 1}, &s_, &t_, &r);
    EXPECT_GE(texel(s_, t_), r - c.tolerance);
    EXPECT_LE(texel(s_, t_), r + c.behind);
    if (c.technique != kTechniqueDepthTexture) {
      EXPECT_EQ(pack_alignment_, 1) << "rows are read back packed";
    }
  }
}

TEST_F(ShadowMaps, ATinyByteMapIsReadIntoItsOwnBuffer) {
  // Rows of two bytes are not padded to four: the read stays inside the four bytes.
  g_masked = {"GL_ARB_shadow"};
  target(64, 64);
  _pref *list = scene();
  KtShader *s = light("distant", 2);
  // Straight down: the view's up is y.
  setarg(s, "location", point(0, 0, 5));
  // The map is 2 x 2, four bytes in all. At an alignment of four the first row would take four
  // bytes and the second end at the sixth.
  ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
  const ShadowMap *m = map_of(s);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->technique, kTechniqueByte);
  EXPECT_EQ(m->map_size, 2);
  const std::vector<float> d = depths(*m);
  EXPECT_EQ(pack_alignment_, 1);
  EXPECT_EQ(d.size(), 4u);
}

// A program that samples the map as plain depth needs the comparison off, while fixed texturing
// needs it on. The mode is set on the map's texture, so each setting is tried with a light of its
// own.
TEST_F(ShadowMaps, MapsReadByProgramsCompareNothing) {
  target(256, 256);
  _pref *list = scene();
  for (const bool programs : {false, true}) {
    ASSERT_EQ(set(KI_CTL_GL_PROGRAMS, ki::data_bool(programs)), 0u);
    KtShader *s = light("distant");
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    const ShadowMap *m = map_of(s);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(KiOGLDrvContextMakeCurrent(m->context_id), 0u);
    // The entry for the map's context may be null, so it is tested before its flag is read.
    const bool glsl = vars()->gl_contexts[static_cast<size_t>(m->context_id)] &&
                      vars()->gl_contexts[static_cast<size_t>(m->context_id)]->glsl_available;
    glBindTexture(GL_TEXTURE_2D, m->texture);
    // GL_NONE is 0, so starting at -1 keeps a query that wrote nothing from passing as the right
    // answer.
    GLint mode = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, &mode);
    glBindTexture(GL_TEXTURE_2D, 0);
    KiOGLDrvContextRelease();
    // Without GLSL in the context the comparison stays on even when programs are asked for.
    EXPECT_EQ(mode, programs && glsl ? GL_NONE : GL_COMPARE_R_TO_TEXTURE_ARB) << programs;
    EXPECT_EQ(vars()->settings.programs_enabled, programs ? 1u : 0u) << "put back";
  }
}

TEST_F(ShadowMaps, FramesMakeTheMapsOfTheirLightsWhenAsked) {
  target(256, 256);
  _pref *list = scene();
  KtShader *s = light("distant");
  // The frame takes both its primitives and its lights from the current lists, so both are set
  // before rendering.
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  _pref *lights = ring({s});
  ASSERT_EQ(KiLightListSet(lights), 0u);
  ASSERT_EQ(set(KI_CTL_GL_SHADOW_MODE, ki::data_word(KI_TYPE_ENUM, 1)), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(map_of(s), nullptr) << "mode 1: maps only on request";
  ASSERT_EQ(set(KI_CTL_GL_SHADOW_MODE, ki::data_word(KI_TYPE_ENUM, 2)), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  ASSERT_NE(map_of(s), nullptr);
  EXPECT_EQ(map_of(s)->valid, 1);
  // The current lists are let go before TearDown destroys them.
  KiLightListSet(nullptr);
  KiPrimitiveListSet(nullptr);
}

TEST_F(ShadowMaps, AMapThatRunsOutOfMemoryIsLeftInvalidAndEverythingPutBack) {
  g_masked = {"GL_ARB_shadow"};  // technique 3: the read-back buffer is allocated too
  target(256, 256);
  _pref *list = scene();
  KtShader *s = light("distant");
  // Makes the light's cached record beforehand, so that the first allocation of the request below
  // is the one for the map's own record.
  ASSERT_NE(shadow_light(s, true), nullptr);
  {
    ki::fault::Scope no_record(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiOpenGLShadowMapCreate(s, list), KI_STATUS_NO_MEMORY);
  }
  EXPECT_EQ(map_of(s), nullptr);
  // Every allocation of the drawing in turn fails until one drawing needs none of them.
  KtStatus answer = 1;
  // Each round fails a later allocation than the one before. When a drawing makes fewer than nth
  // allocations nothing fails and the loop ends; the limit of 400 only keeps a drawing that never
  // succeeds from looping for ever.
  for (std::uint64_t nth = 1; answer != 0 && nth < 400; ++nth) {
    {
      // The fault is confined to the inner braces, so the checks after them allocate normally.
      ki::fault::Scope failing(ki::fault::Site::allocate, nth);
      answer = KiOpenGLShadowMapCreate(s, list);
    }
    const ShadowMap *m = map_of(s);
    // No map at all is accepted only when its record could not be allocated. There is then nothing
    // to read through m, so the round ends here.
    if (!m) {
      EXPECT_EQ(answer, KI_STATUS_NO_MEMORY) << "the record itself, " << nth;
      continue;
    }
    // A map whose drawing stopped half way must not count as valid, or later frames would light
    // with it.
    EXPECT_EQ(m->valid, answer == 0 ? 1 : 0) << nth << " answered " << std::hex << answer << std::dec;
    EXPECT_EQ(KiPrimitiveListGet(), nullptr) << nth;
    EXPECT_EQ(vars()->settings.suppress_swap, 0u) << nth;
    EXPECT_FALSE(vars()->image_in_progress) << nth;
    EXPECT_FALSE(shadow_state().map_render) << nth;
  }
  // Shows that the loop ended with a success and not at its limit.
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(map_of(s)->technique, kTechniqueByte);
}

TEST_F(ShadowMaps, WhatCastsNoShadowIsNotInTheMap) {
  target(256, 256);
  _pref *list = scene(false);
  KtShader *s = light("distant");
  ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
  const ShadowMap *m = map_of(s);
  ASSERT_NE(m, nullptr);
  const std::vector<float> d = depths(*m);
  // Under the box the map holds the ground's own depth.
  float s_, t_, r;
  // This point would lie in the box's shadow if the box cast one, so a map that wrongly held the
  // box would give a smaller depth here.
  look_up(*m, P3{0, 0, 0}, &s_, &t_, &r);
  const int x = static_cast<int>(s_ * m->map_size), y = static_cast<int>(t_ * m->map_size);
  EXPECT_NEAR(d[static_cast<size_t>(y) * m->map_size + x], r, 0.01f);
}

}  // namespace

namespace {

// A light's map lives on the light's cached record: the lighting's re-read of a moved
// light decides whether the map still serves, and the light's invalidation reaches it.
TEST_F(ShadowMaps, TheMapIsKeptOnTheCachedLight) {
  target(256, 256);
  _pref *list = scene();
  watch();
  struct Case {
    const char *what;
    KtFloat moved_by;
    bool still_valid;
  } const cases[] = {{"moved under the tolerance", 0.0009f, true}, {"moved by the tolerance", 0.0011f, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader *s = light("spot");
    setarg(s, "cone angle", ki::data_float(30));
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    _KtOpenGLCachedLight *l = get_cached_light(s);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(shadow_light(s, false), l);
    ASSERT_EQ(l->shadow_map, map_of(s));
    ASSERT_NE(l->shadow_map, nullptr);
    EXPECT_EQ(l->kind, kLightSpot);
    ASSERT_EQ(setarg(s, "location", point(0.5f, 0.25f, 5 + c.moved_by)), 0u);
    ASSERT_EQ(light_shader_invalidate(s, 0), 0u);
    // The same record must come back, read again in place. A new one would have lost the map that
    // hangs on it.
    ASSERT_EQ(get_cached_light(s), l);
    EXPECT_EQ(KiOpenGLShadowMapIsAvailable(s), c.still_valid ? 1 : 0);
    const int drawn = g_seen.lists;
    ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
    EXPECT_EQ(g_seen.lists, drawn + (c.still_valid ? 0 : 1));
    EXPECT_EQ(KiOpenGLShadowMapIsAvailable(s), 1);
    // Dropping the light's GL objects keeps the record; deleting the light drops both.
    const GLuint texture = l->shadow_map->texture;
    ASSERT_EQ(KiOGLDrvContextMakeCurrent(l->shadow_map->context_id), 0u);
    EXPECT_TRUE(glIsTexture(texture));
    ASSERT_EQ(light_shader_invalidate(s, 0x4 | 0x80000000u), 0u);
    EXPECT_FALSE(glIsTexture(texture));
    KiOGLDrvContextRelease();
    EXPECT_EQ(KiOpenGLShadowMapIsAvailable(s), 0);
    // Frees the record itself, so l must not be used from here on.
    ASSERT_EQ(light_shader_invalidate(s, 0x2), 0u);
    EXPECT_EQ(shadow_light(s, false), nullptr);
  }
}

}  // namespace

namespace {

// A program's shadow depth map is the map its light's cached record holds, once valid.
TEST_F(ShadowMaps, ProgramsTakeTheMapOfTheirLight) {
  target(256, 256);
  _pref *list = scene();
  KtShader *s = light("spot");
  setarg(s, "cone angle", ki::data_float(30));
  GLProgramShader *part = nullptr;
  // The parsed program is handed back through part and belongs to the test, which destroys it at
  // the end.
  ASSERT_EQ(KsOpenGLProgramParseShader(s, 0, kLanguageGLSL, &part), 0u);
  ASSERT_NE(part, nullptr);
  // Searches the attributes afresh at each call, because parsing them again may replace the array.
  // An attribute that is there but holds no pointer gives null; one that is missing altogether is
  // also reported as a failure.
  const auto depth_map = [&]() -> const GLTextureMap * {
    for (KtNat32 i = 0; i < part->attribute_count; ++i) {
      const GLProgramAttribute &a = part->attributes[i];
      if ((a.flags & kAttrGlobal) && a.kind == kGlobalShadowDepthMap)
        return a.value.type == KI_TYPE_POINTER ? static_cast<const GLTextureMap *>(a.value.value.ptr) : nullptr;
    }
    ADD_FAILURE() << "the spot light's program has no shadow depth map";
    return nullptr;
  };
  EXPECT_EQ(depth_map(), nullptr) << "no map yet";
  ASSERT_EQ(KiOpenGLShadowMapCreate(s, list), 0u);
  // The attributes are read again with the context current that the map's texture name belongs to.
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(map_of(s)->context_id), 0u);
  // The existing count and array are passed in and updated, so the part itself stays and depth_map
  // sees the new values through it.
  ASSERT_EQ(KsOpenGLProgramParseAttributes(s, part->name, part->index, 0, &part->attribute_count, &part->attributes),
            0u);
  const GLTextureMap *m = depth_map();
  ASSERT_NE(m, nullptr);
  // The same GL name shows that the program samples the light's own texture and not a copy.
  EXPECT_EQ(m->name, map_of(s)->texture);
  KsOpenGLProgramShaderDestroy(part);
  KiOGLDrvContextRelease();
}

}  // namespace
