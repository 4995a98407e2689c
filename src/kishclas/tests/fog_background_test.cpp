// The classic backgrounds and foregrounds: the "environment" background's map and
// its refreshing, the "two planes" background's planes, screen positions and stored
// modes, the "fog light" glow of point and spot lights, and the "ground fog"
// transmission.

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "cs_internal.h"
#include "cs_test.h"
#include "ki_environment.h"
#include "ki_image.h"
#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_fault.hpp"
#include "ki_shader_frame.hpp"
#include "ki_shclas.hpp"
#include "ki_shslte.hpp"
#include "ki_shading_util.h"
#include "kiview.h"
#include "kixform.h"

inline bool operator==(const KtColour &a, const KtColour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator==(const KtVector &a, const KtVector &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

namespace {

using namespace ki::shframe;

// The classic library's kernel with images and views.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    KiInstallModule(KiEntryPhotometry);
    start_status = KiSystemStart();
  }
  ~Kernel() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

_data vec(KtType type, KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = type;
  d.value.vector = KtVector{x, y, z};
  return d;
}
_data shader_value(KtShader *s) {
  _data d = ki::data_ptr(s);
  d.type = KI_TYPE_SHADER;
  return d;
}
_data enum_value(KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}
// A background of the tests: its colour is (its tag, the sample's "xi", "yi").
KtStatus where_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Cb = KtColour{static_cast<KtShaderData *>(data)->args[0].value.flt, g->xi, g->yi};
  g->xi = g->yi = 0;  // the wrapper must not let this leak into the sample
  return 0;
}
const Param kWhere[] = {{.name = "tag", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
                         .version = KI_VERSION_RAVD56, .uid = 1}};
constexpr const char *kCb[] = {"Cb", "xi", "yi"};
constexpr KtNat32 kBackground[] = {6};

class Classic : public ::testing::Test {
 protected:
  Kernel lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtShader *> made;
  std::vector<KtImage *> images;
  KtShaderReference lights = nullptr;
  KtView view = nullptr;

  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(register_shader({.name = "where",
                               .class_id = KI_SHADER_CLASS_BACKGROUND,
                               .version = KI_VERSION_RAVD56,
                               .params = kWhere,
                               .globals = kCb,
                               .roles = {.preview = where_shade, .full = where_shade},
                               .capabilities = kBackground}),
              0u);
  }
  void TearDown() override {
    if (lights) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights, 0);
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
    for (KtImage *i : images) KiImageDestroy(i);
    if (view) {
      KiViewSet(nullptr);
      KiViewDestroy(view);
    }
  }
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  static void set(KtShader *s, const char *name, const _data &v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static void set_float(KtShader *s, const char *name, KtFloat f) { set(s, name, ki::data_float(f)); }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
  KtShader *where(KtFloat tag) {
    KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "where");
    set_float(s, "tag", tag);
    return s;
  }
  void use_lights(std::initializer_list<KtShader *> list) {
    for (KtShader *l : list) {
      KtShaderReference r = KiShaderReferenceCreate(l);
      lights = lights ? KiShaderReferenceAppend(lights, r) : r;
    }
    ASSERT_EQ(KiLightListSet(lights), 0u);
  }
  KtShader *light(const char *kind, KtPoint at, KtPoint to = {0, 0, 0}, KtFloat cone = 60) {
    KtShader *l = make(KI_SHADER_CLASS_LIGHT, kind);
    set(l, "location", vec(KI_TYPE_POINT, at.x, at.y, at.z));
    if (std::strcmp(kind, "point") != 0) set(l, "to", vec(KI_TYPE_POINT, to.x, to.y, to.z));
    if (std::strcmp(kind, "spot") == 0) set_float(l, "cone angle", cone);
    set(l, "scattering", ki::data_bool(1));
    EXPECT_EQ(KiShaderReset(l), 0u);
    return l;
  }
  // A 64 x 32 perspective view from the origin along +y, far clipping at `far`.
  void make_view(KtDouble far_distance = 100, KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE) {
    view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint from{0, 0, 0}, to{0, 1, 0};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, projection, 40.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view, 64, 32, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(view, 0.1, far_distance), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  KtColour shade_background(KtShader *s, KtPoint e, KtVector d) {
    g->E = e;
    g->unitI = d;
    g->Cb = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return g->Cb;
  }
  KtColour shade_foreground(KtShader *s, KtPoint e, KtVector d, KtFloat modI, KtColour co = {0, 0, 0},
                            KtPoint *pw = nullptr) {
    g->E = e;
    g->unitI = d;
    g->modI = modI;
    g->Co = co;
    g->Pw = pw;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return g->Co;
  }
};

/* ---- the prototypes ------------------------------------------------------------------------------------- */

bool within(const KtParamDef *d, KtNat32 key, KtFloat v) {
  _data value = ki::data_float(v);
  KtBoolean in = 0;
  EXPECT_EQ(KsParameterValueCheck(d, &value, key, &in), 0u);
  return in != 0;
}

// Each argument of the two backgrounds and the two foregrounds: name, type, index,
// version and kind flags in collection order, and the histories that pair them.
TEST_F(Classic, TheBackgroundAndForegroundArguments) {
  struct Row {
    const char *name;
    KtType type;
    KtNat32 uid, version;
  };
  constexpr KtNat32 v56 = KI_VERSION_RAVD56, v60 = KI_VERSION_RAVD60, v70 = KI_VERSION_RAVD70,
                    v66 = 0x6060300, v75 = KI_VERSION_RAVD75;
  struct Shader {
    KtNat32 class_id;
    const char *name;
    std::vector<Row> rows;
    std::vector<std::pair<KtNat32, KtNat32>> histories;  // the indices of each pair, newer first
  } shaders[] = {
      {KI_SHADER_CLASS_BACKGROUND,
       "environment",
       {{"intensity", KI_TYPE_FLOAT, 49, v60},
        {"angle", KI_TYPE_FLOAT, 51, v56},
        {"use global environment", KI_TYPE_BOOLEAN, 52, v75},
        {"environment", KI_TYPE_INTERFACE, 53, v75},
        {"intensity", KI_TYPE_FLOAT, 50, v56}},
       {{49, 50}}},
      {KI_SHADER_CLASS_BACKGROUND,
       "two planes",
       {{"back extrapolation", KI_TYPE_ENUM, 49, v70},
        {"front extrapolation", KI_TYPE_ENUM, 50, v70},
        {"back shader", KI_TYPE_SHADER, 51, v66},
        {"front shader", KI_TYPE_SHADER, 52, v66},
        {"distance", KI_TYPE_FLOAT, 53, v56},
        {"front shader", KI_TYPE_SHADER, 57, v56},
        {"back extrapolation", KI_TYPE_STRING, 54, v56},
        {"front extrapolation", KI_TYPE_STRING, 55, v56},
        {"back shader", KI_TYPE_SHADER, 56, v56}},
       {{49, 54}, {50, 55}, {51, 56}, {52, 57}}},
      {KI_SHADER_CLASS_FOREGROUND, "fog light", {{"fog density", KI_TYPE_FLOAT, 49, v56}}, {}},
      {KI_SHADER_CLASS_FOREGROUND,
       "ground fog",
       {{"fog distance", KI_TYPE_FLOAT, 49, v56},
        {"fog height", KI_TYPE_FLOAT, 50, v56},
        {"fog colour", KI_TYPE_COLOUR, 51, v56},
        {"ground point", KI_TYPE_POINT, 52, v56},
        {"ground normal", KI_TYPE_VECTOR, 53, v60},
        {"max density", KI_TYPE_FLOAT, 54, v56},
        {"ignore background", KI_TYPE_BOOLEAN, 55, v56},
        {"ground normal", KI_TYPE_VECTOR, 56, v56}},
       {{53, 56}}},
  };
  for (const Shader &sh : shaders) {
    SCOPED_TRACE(sh.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(sh.class_id, sh.name);
    ASSERT_NE(p, nullptr);
    KtCollection *params = cstest::collection(p, "KSD:parameters");
    ASSERT_EQ(cstest::count(params), sh.rows.size());
    for (KtNat32 i = 0; i < sh.rows.size(); ++i) {
      const auto *d = static_cast<const KtParamDef *>(cstest::element(params, i));
      ASSERT_NE(d, nullptr) << i;
      EXPECT_STREQ(d->header.name, sh.rows[i].name) << i;
      EXPECT_EQ(d->type, sh.rows[i].type) << i;
      EXPECT_EQ(d->header.id, sh.rows[i].uid) << i;
      EXPECT_EQ(d->header.version, sh.rows[i].version) << i;
      EXPECT_EQ(d->flags, KtBitfield{KI_PARAM_TYPE_LOCAL}) << i;
    }
    KtCollection *histories = cstest::collection(p, "KSD:histories");
    ASSERT_EQ(cstest::count(histories), sh.histories.size());
    for (KtNat32 i = 0; i < sh.histories.size(); ++i) {
      auto *h = static_cast<KtCollection *>(cstest::element(histories, i));
      EXPECT_EQ(cstest::enquire(static_cast<KtParamDef *>(cstest::element(h, 0)), KI_PARAM_QUERY_UID),
                sh.histories[i].first);
      EXPECT_EQ(cstest::enquire(static_cast<KtParamDef *>(cstest::element(h, 1)), KI_PARAM_QUERY_UID),
                sh.histories[i].second);
    }
  }

  // The background's "intensity": the dictionary's copy with its default and minimum,
  // shown from 0 to 1.
  KtShaderProto *environment = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_BACKGROUND, "environment");
  ASSERT_NE(environment, nullptr);
  const auto *intensity =
      static_cast<const KtParamDef *>(cstest::element(cstest::collection(environment, "KSD:parameters"), 0));
  EXPECT_EQ(intensity->standard_uid, KtNat32{KI_PARAM_LIGHT_INTENSITY_ID});
  ASSERT_NE(intensity->default_value, nullptr);
  EXPECT_EQ(intensity->default_value->value.flt, 1.0f);
  EXPECT_TRUE(within(intensity, KI_PARAM_QUERY_RANGE, 5.0f));
  EXPECT_FALSE(within(intensity, KI_PARAM_QUERY_RANGE, -0.5f));
  ASSERT_NE(intensity->hint, nullptr);
  EXPECT_TRUE(within(intensity, KI_PARAM_QUERY_HINT, 0.0f));
  EXPECT_TRUE(within(intensity, KI_PARAM_QUERY_HINT, 1.0f));
  EXPECT_FALSE(within(intensity, KI_PARAM_QUERY_HINT, 1.5f));

  // The two planes' "distance" has no default; an instance starts at 0.
  KtShaderProto *planes = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_BACKGROUND, "two planes");
  ASSERT_NE(planes, nullptr);
  const auto *distance =
      static_cast<const KtParamDef *>(cstest::element(cstest::collection(planes, "KSD:parameters"), 4));
  EXPECT_EQ(distance->default_value, nullptr);
  KtShader *bg = make(KI_SHADER_CLASS_BACKGROUND, "two planes");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(data(bg)->args[4].value.flt, 0.0f);
  EXPECT_TRUE(within(distance, KI_PARAM_QUERY_RANGE, 0.0f));
  EXPECT_FALSE(within(distance, KI_PARAM_QUERY_RANGE, -1.0f));
}

/* ---- environment background ------------------------------------------------------------------------------ */

TEST_F(Classic, EnvironmentBackgroundIntensityAndMaps) {
  KtShader *bg = make(KI_SHADER_CLASS_BACKGROUND, "environment");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(cstest::flags_of(bg), (std::vector<KtNat32>{3, 0, 4, 35, 16, 0, 0, 0, 0}));
  EXPECT_EQ(cstest::capabilities_of(KiShaderGetShaderPrototype(bg)), (std::vector<KtNat32>{6}));
  // Intensity 0 (and a negative one) leaves the background alone.
  for (KtFloat intensity : {0.0f, -2.0f}) {
    data(bg)->args[0].value.flt = intensity;
    KsShaderDataMarkInvalid(data(bg));
    ASSERT_EQ(KiShaderReset(bg), 0u);
    EXPECT_EQ(data(bg)->uniforms[0].value.flt, 0.0f);
    EXPECT_EQ(shade_background(bg, {0, 0, 0}, {0, 1, 0}), (KtColour{-1, -1, -1})) << intensity;
  }
  set_float(bg, "intensity", 0.5f);
  ASSERT_EQ(KiShaderReset(bg), 0u);
  EXPECT_EQ(shade_background(bg, {0, 0, 0}, {0, 1, 0}), (KtColour{0, 0, 0})) << "no global environment: black";
  set(bg, "use global environment", ki::data_bool(0));
  ASSERT_EQ(KiShaderReset(bg), 0u);
  EXPECT_EQ(shade_background(bg, {0, 0, 0}, {0, 1, 0}), (KtColour{0, 0, 0})) << "no environment argument: black";

  // An environment interface's map, scaled by the intensity.
  KtImage *image = KiImageCreate();
  images.push_back(image);
  image->width = image->height = 8;
  image->depth = 24;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  std::memset(image->data, 200, static_cast<size_t>(image->row_offset) * 8);
  KtShader *sphere = KiInterfaceCreate("sphere map");
  ASSERT_NE(sphere, nullptr);
  made.push_back(sphere);
  set(sphere, "image", ki::data_ptr(image));
  _data iface = ki::data_ptr(sphere);
  iface.type = KI_TYPE_INTERFACE;
  set(bg, "environment", iface);
  ASSERT_EQ(KiShaderReset(bg), 0u);
  void *first = data(bg)->uniforms[1].value.ptr;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(data(bg)->uniforms[2].value.nat32, KsShaderGetLastChangeTime(sphere));
  const KtColour c = shade_background(bg, {0, 0, 0}, {0, 1, 0});
  EXPECT_NEAR(c.r, 0.5f * 200.0f / 255.0f, 0.02f);
  EXPECT_FLOAT_EQ(c.r, c.g);
  // A reset without a change keeps the record; a change of the interface refreshes it.
  KsShaderDataMarkInvalid(data(bg));
  data(bg)->uniforms[2].value.nat32 = KsShaderGetLastChangeTime(sphere);
  data(bg)->uniforms[1].value.ptr = &first;  // a marker the refresh would replace
  ASSERT_EQ(KiShaderReset(bg), 0u);
  EXPECT_EQ(data(bg)->uniforms[1].value.ptr, &first) << "same stamp: the record stays";
  set(sphere, "image", ki::data_ptr(image));
  KsShaderDataMarkInvalid(data(bg));
  ASSERT_EQ(KiShaderReset(bg), 0u);
  EXPECT_EQ(data(bg)->uniforms[1].value.ptr, KiInterfaceGetEnvironment(sphere)) << "a new stamp refreshes";
  // Without the global environment an unchanged instance is not set up again ...
  data(bg)->uniforms[0].value.flt = 7;
  ASSERT_EQ(KiShaderReset(bg), 0u);
  EXPECT_EQ(data(bg)->uniforms[0].value.flt, 7.0f);
  // ... with it every reset runs the uniforms.
  set(bg, "use global environment", ki::data_bool(1));
  ASSERT_EQ(KiShaderReset(bg), 0u);
  data(bg)->uniforms[0].value.flt = 7;
  ASSERT_EQ(KiShaderReset(bg), 0u);
  EXPECT_EQ(data(bg)->uniforms[0].value.flt, 0.5f);
}

/* ---- two planes ------------------------------------------------------------------------------------------ */

TEST_F(Classic, TwoPlanesShowsTheFrontShaderAtTheRaysOwnScreenPosition) {
  make_view(100);
  KtShader *bg = make(KI_SHADER_CLASS_BACKGROUND, "two planes");
  ASSERT_NE(bg, nullptr);
  set(bg, "front shader", shader_value(where(1)));
  set(bg, "front extrapolation", enum_value(2));
  set_float(bg, "distance", 50);  // below the far clipping: no effect
  ASSERT_EQ(KiShaderReset(bg), 0u);
  ASSERT_EQ(KiShaderPrerender(bg), 0u);
  EXPECT_EQ(data(bg)->uniforms[7].value.flt, 100.0f) << "D = max(far, distance)";
  // A point ahead: the ray through it shows the front shader where the view puts it.
  for (KtPoint p : {KtPoint{0.1f, 1, 0.05f}, KtPoint{-0.2f, 1, -0.1f}, KtPoint{0, 1, 0}}) {
    KtHPoint h{};
    ASSERT_EQ(KiViewProjectWorldToScreen(&p, &h), 0u);
    const KtFloat l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    g->xi = g->yi = 77;
    const KtColour c = shade_background(bg, {0, 0, 0}, {p.x / l, p.y / l, p.z / l});
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_NEAR(c.g, h.x / h.w + 0.06f / 64, 1e-5f);
    EXPECT_NEAR(c.b, h.y / h.w + 0.06f / 32, 1e-5f);
    EXPECT_EQ(g->xi, 77) << "the inner shader's globals do not leak";
  }
  // Backwards without a back shader: black; with one, the back shader.
  EXPECT_EQ(shade_background(bg, {0, 0, 0}, {0, -1, 0}), (KtColour{0, 0, 0}));
  set(bg, "back shader", shader_value(where(2)));
  ASSERT_EQ(KiShaderReset(bg), 0u);
  EXPECT_EQ(shade_background(bg, {0, 0, 0}, {0.1f, -0.99f, 0}).r, 2.0f);
  // Parallel to the planes: tilted forwards, the front shader.
  EXPECT_EQ(shade_background(bg, {0, 0, 0}, {1, 0, 0}).r, 1.0f);
  // No front shader: black forwards.
  set(bg, "front shader", shader_value(nullptr));
  ASSERT_EQ(KiShaderReset(bg), 0u);
  EXPECT_EQ(shade_background(bg, {0, 0, 0}, {0, 1, 0}), (KtColour{0, 0, 0}));
  // A distance beyond the far clipping moves the planes.
  set_float(bg, "distance", 500);
  ASSERT_EQ(KiShaderPrerender(bg), 0u);
  EXPECT_EQ(data(bg)->uniforms[7].value.flt, 500.0f);
}

TEST_F(Classic, TwoPlanesInstancesKeepTheirOwnSetUp) {
  make_view(100);
  KtShader *near_bg = make(KI_SHADER_CLASS_BACKGROUND, "two planes");
  KtShader *far_bg = make(KI_SHADER_CLASS_BACKGROUND, "two planes");
  set_float(far_bg, "distance", 1000);
  ASSERT_EQ(KiShaderPrerender(near_bg), 0u);
  ASSERT_EQ(KiShaderPrerender(far_bg), 0u);
  EXPECT_EQ(data(near_bg)->uniforms[7].value.flt, 100.0f);
  EXPECT_EQ(data(far_bg)->uniforms[7].value.flt, 1000.0f);
}

TEST(TwoPlanes, ExtrapolationModes) {
  struct Row {
    KtInt32 mode;
    KtFloat in, out;
  } rows[] = {{1, 1.7f, 1.0f}, {2, 1.7f, 1.7f}, {0, 1.7f, 0.7f}, {1, -0.7f, 0.0f},
              {0, -0.7f, 0.3f}, {7, 1.7f, 0.7f}, {2, -0.7f, -0.7f}, {0, 0.25f, 0.25f}};
  for (const Row &r : rows) EXPECT_NEAR(cs::two_planes_extrapolate(r.mode, r.in), r.out, 1e-6f) << r.mode << " " << r.in;
}

TEST_F(Classic, TwoPlanesStoredModeWords) {
  KtShader *bg = make(KI_SHADER_CLASS_BACKGROUND, "two planes");
  _data entry[2] = {ki::data_none(), ki::data_nat32(KI_VERSION_RAVD56)};
  ASSERT_EQ(KiShaderGetEntry(bg, 16, entry), 0u);
  ASSERT_NE(entry[0].value.func, nullptr);
  auto adaptor = reinterpret_cast<KtShaderDataMethod>(entry[0].value.func);
  struct Row {
    const char *word;
    KtEnum mode;
  } rows[] = {{"smear", 1}, {"Smear", 0}, {"tile", 0}, {"none", 2}, {"smear ", 0}, {nullptr, 0}};
  for (const Row &r : rows) {
    KtShaderData *d = data(bg);
    d->args[0].value.enumeration = d->args[1].value.enumeration = 9;
    _data w = r.word ? ki::data_string(r.word) : ki::data_none();
    const _data keep6 = d->args[6], keep7 = d->args[7];
    d->args[6] = d->args[7] = w;
    EXPECT_EQ(adaptor(d), 0u);
    d->args[6] = keep6;
    d->args[7] = keep7;
    EXPECT_EQ(d->args[1].value.enumeration, r.mode) << (r.word ? r.word : "(none)");
    EXPECT_EQ(d->args[0].value.enumeration, r.mode) << (r.word ? r.word : "(none)");
  }
}

/* ---- fog light -------------------------------------------------------------------------------------------- */

// The glow of a point light of colour c at distance h from the ray line, integrated
// from 0 to s with the closest point at t0.
KtDouble point_glow(KtDouble rho, KtDouble c, KtDouble h, KtDouble t0, KtDouble s) {
  return rho * c * (std::atan((s - t0) / h) + std::atan(t0 / h)) / h;
}

TEST_F(Classic, FogLightPointAndSpotGlow) {
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "fog light");
  ASSERT_NE(fog, nullptr);
  EXPECT_EQ(cstest::flags_of(fog)[4], 6u);
  set_float(fog, "fog density", 0.5f);
  ASSERT_EQ(KiShaderReset(fog), 0u);
  // No lights at all: nothing added.
  ASSERT_EQ(KiShaderPrerender(fog), 0u);
  EXPECT_EQ(shade_foreground(fog, {0, 0, 0}, {1, 0, 0}, 100, {0.25f, 0, 0}), (KtColour{0.25f, 0, 0}));
  ASSERT_EQ(KiShaderPostrender(fog), 0u);

  KtShader *lamp = light("point", {0, 2, 0});
  KtShader *sun = light("distant", {0, 0, 5});
  use_lights({lamp, sun});
  const KtFloat c = KiLightAliasGetLight(lamp)->colour.r;
  ASSERT_GT(c, 0.0f);
  ASSERT_EQ(KiShaderPrerender(fog), 0u);
  // A long ray passing the lamp at h = 2: about rho C pi / h; the distant light adds nothing.
  KtColour co = shade_foreground(fog, {-1e4f, 0, 0}, {1, 0, 0}, 2e4f);
  EXPECT_NEAR(co.r, 0.5 * c * std::numbers::pi / 2, 1e-4 * c);
  co = shade_foreground(fog, {-3, 0, 0}, {1, 0, 0}, 5, {0.1f, 0.1f, 0.1f});
  EXPECT_NEAR(co.r, 0.1 + point_glow(0.5, c, 2, 3, 5), 1e-5);
  // Density 0 adds nothing; a ray through the light is left out, not NaN.
  set_float(fog, "fog density", 0);
  EXPECT_EQ(shade_foreground(fog, {-3, 0, 0}, {1, 0, 0}, 5), (KtColour{0, 0, 0}));
  set_float(fog, "fog density", 0.5f);
  EXPECT_EQ(shade_foreground(fog, {0, -3, 0}, {0, 1, 0}, 10), (KtColour{0, 0, 0}));
  ASSERT_EQ(KiShaderPostrender(fog), 0u);

  // A light of a group glows in its colour times the group's colour and intensity,
  // as they are when the image starts.
  KtLightGroup *group = KiLightGroupCreate();
  ASSERT_NE(group, nullptr);
  _data tint = ki::data_none();
  tint.type = KI_TYPE_COLOUR;
  tint.value.colour = KtColour{0.5f, 1, 0.25f};
  const _data twice = ki::data_float(2);
  ASSERT_EQ(KiLightGroupSetArg(group, 1, &tint), 0u);
  ASSERT_EQ(KiLightGroupSetArg(group, 0, &twice), 0u);
  KiLightAliasGetLight(lamp)->group = group;
  ASSERT_EQ(KiShaderPrerender(fog), 0u);
  const _data dim = ki::data_float(0.1f);
  ASSERT_EQ(KiLightGroupSetArg(group, 0, &dim), 0u);  // seen from the next image on
  co = shade_foreground(fog, {-3, 0, 0}, {1, 0, 0}, 5);
  const KtDouble glow = point_glow(0.5, c, 2, 3, 5);
  EXPECT_NEAR(co.r, glow * 0.5 * 2, 1e-5);
  EXPECT_NEAR(co.g, glow * 1 * 2, 1e-5);
  EXPECT_NEAR(co.b, glow * 0.25 * 2, 1e-5);
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
  KiLightAliasGetLight(lamp)->group = nullptr;
  EXPECT_EQ(KiLightGroupDestroy(group), 0u);
}

TEST_F(Classic, FogLightSpotCone) {
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "fog light");
  set_float(fog, "fog density", 1);
  KtShader *spot = light("spot", {0, 0, 10}, {0, 0, 0}, 60);
  KtShader *quiet = light("spot", {50, 0, 10}, {50, 0, 0}, 60);
  set(quiet, "scattering", ki::data_bool(0));  // cannot illuminate ray segments
  ASSERT_EQ(KiShaderReset(quiet), 0u);
  use_lights({spot, quiet});
  ASSERT_EQ(KiShaderPrerender(fog), 0u);
  const KtFloat c = KiLightAliasGetLight(spot)->colour.r;
  // Starting on the axis inside the cone, leaving it at t1 = 5 tan 30.
  const KtDouble t1 = 5 * std::tan(std::numbers::pi / 6);
  for (KtFloat s : {1.0f, 100.0f}) {
    const KtColour co = shade_foreground(fog, {0, 0, 5}, {1, 0, 0}, s);
    const KtDouble te = std::min<KtDouble>(t1, s);
    // apex at distance h = 5 from the ray line, closest at t0 = 0
    EXPECT_NEAR(co.r, c * (std::atan(te / 5) - std::atan(0.0)) / 5, 1e-4 * c) << s;
  }
  // A ray that misses the cone (beside it, and wholly behind the apex) adds nothing.
  EXPECT_EQ(shade_foreground(fog, {20, -50, 5}, {0, 1, 0}, 100), (KtColour{0, 0, 0}));
  EXPECT_EQ(shade_foreground(fog, {-50, 0, 12}, {1, 0, 0}, 100), (KtColour{0, 0, 0}));
  // Crossing the cone from outside: the glow of the part inside.
  const KtColour across = shade_foreground(fog, {-50, 0, 5}, {1, 0, 0}, 100);
  EXPECT_NEAR(across.r, c * (std::atan(t1 / 5) - std::atan(-t1 / 5)) / 5, 1e-4 * c);
  // The spot that does not scatter adds nothing even on its own axis.
  EXPECT_EQ(shade_foreground(fog, {40, 0, 5}, {1, 0, 0}, 5), (KtColour{0, 0, 0}));
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
}

// Every rendering thread prerenders and postrenders the instance: the lists live
// until the last of them is done.
TEST_F(Classic, FogLightListsOutliveAllButTheLastPostrender) {
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "fog light");
  use_lights({light("point", {0, 2, 0})});
  for (int thread = 0; thread < 3; ++thread) ASSERT_EQ(KiShaderPrerender(fog), 0u);
  const KtColour lit = shade_foreground(fog, {-3, 0, 0}, {1, 0, 0}, 5);
  ASSERT_GT(lit.r, 0.0f);
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
  EXPECT_EQ(shade_foreground(fog, {-3, 0, 0}, {1, 0, 0}, 5), lit) << "one thread still shades";
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
  EXPECT_EQ(data(fog)->uniforms[0].value.ptr, nullptr);
  EXPECT_EQ(KiShaderPostrender(fog), 0u) << "an extra postrender does nothing";
  // The next image builds its lists again.
  ASSERT_EQ(KiShaderPrerender(fog), 0u);
  EXPECT_EQ(shade_foreground(fog, {-3, 0, 0}, {1, 0, 0}, 5), lit);
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
}

/* ---- ground fog -------------------------------------------------------------------------------------------- */

TEST_F(Classic, GroundFogTransmission) {
  make_view(100);
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "ground fog");
  ASSERT_NE(fog, nullptr);
  set(fog, "fog colour", vec(KI_TYPE_COLOUR, 1, 1, 1));
  ASSERT_EQ(KiShaderReset(fog), 0u);
  EXPECT_EQ(cstest::flags_of(fog), (std::vector<KtNat32>{3, 0, 4, 35, 2, 1, 0, 0, 0}));
  EXPECT_EQ(data(fog)->uniforms[7].value.flt, 100000.0f) << "far clipping 100: the background distance is 100000";
  // Uniform fog: 1000 units at distance 1000 keep e^-1 of the colour.
  KtPoint p{1000, 0, 0};
  KtColour co = shade_foreground(fog, {0, 0, 0}, {1, 0, 0}, 1000, {0, 0, 0}, &p);
  EXPECT_NEAR(co.r, 1 - std::exp(-1.0), 1e-6);
  // Background samples beyond the background distance keep their colour, unless not ignored.
  EXPECT_EQ(shade_foreground(fog, {0, 0, 0}, {1, 0, 0}, 1e20f, {0, 0, 0}), (KtColour{0, 0, 0}));
  set(fog, "ignore background", ki::data_bool(0));
  ASSERT_EQ(KiShaderReset(fog), 0u);
  EXPECT_EQ(shade_foreground(fog, {0, 0, 0}, {1, 0, 0}, 1e20f, {0, 0, 0}), (KtColour{1, 1, 1}));
  // A maximum density of 0.5 lets at most half the fog in.
  set_float(fog, "max density", 0.5f);
  ASSERT_EQ(KiShaderReset(fog), 0u);
  co = shade_foreground(fog, {0, 0, 0}, {1, 0, 0}, 1e20f, {0, 0, 0});
  EXPECT_FLOAT_EQ(co.r, 0.5f);

  // Layered fog (height 10) with the eye above the ground.
  set_float(fog, "max density", 1);
  set_float(fog, "fog height", 10);
  ASSERT_EQ(KiShaderReset(fog), 0u);
  const KtColour grey{0.5f, 0.5f, 0.5f};
  KtPoint below{10, 0, -5};
  EXPECT_EQ(shade_foreground(fog, {0, 0, -1}, {0.7071f, 0, -0.7071f}, 5, grey, &below), grey) << "eye below, ray down";
  EXPECT_EQ(shade_foreground(fog, {0, 0, -10}, {0, 0, 1}, 5, grey, &below), grey) << "eye below, surface below";
  const KtColour down = shade_foreground(fog, {0, 0, 1}, {0, 0, -1}, 1e20f, grey);
  EXPECT_GT(down.r, 0.5f) << "fogged down to the ground only";
  EXPECT_LT(down.r, 0.51f);
  // A horizontal ray rises at 1e-6: the same as a ray of that slope.
  bool unchanged = false;
  const KtShaderData *d = data(fog);
  const KtFloat flat = cs::ground_fog_transmission(d, {0, 0, 1}, {1, 0, 0}, 500, nullptr, &unchanged);
  const KtFloat rising = cs::ground_fog_transmission(d, {0, 0, 1}, {1, 0, 1e-6f}, 500, nullptr, &unchanged);
  EXPECT_EQ(flat, rising);
  EXPECT_FALSE(unchanged);
  // A ground normal too short to give a direction means a horizontal ground.
  set(fog, "ground normal", vec(KI_TYPE_VECTOR, 0, 0, 0.0001f));
  ASSERT_EQ(KiShaderReset(fog), 0u);
  EXPECT_EQ(d->uniforms[2].value.vector, (KtVector{0, 0, 1}));
  co = shade_foreground(fog, {0, 0, 1}, {1, 0, 0}, 200, grey, &p);
  EXPECT_FALSE(std::isnan(co.r));
}

TEST_F(Classic, GroundFogVeryLongRayGivesTheFogColour) {
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "ground fog");
  set(fog, "fog colour", vec(KI_TYPE_COLOUR, 0.2f, 0.4f, 0.6f));
  set(fog, "ignore background", ki::data_bool(0));
  ASSERT_EQ(KiShaderReset(fog), 0u);
  EXPECT_EQ(shade_foreground(fog, {0, 0, 0}, {1, 0, 0}, 1e6f, {1, 1, 1}), (KtColour{0.2f, 0.4f, 0.6f}));
}

}  // namespace

namespace {

// A light record that cannot be allocated leaves that light out of the image.
TEST_F(Classic, FogLightWithoutMemoryLeavesTheLightOut) {
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "fog light");
  use_lights({light("point", {0, 2, 0}), light("spot", {0, 0, 10}, {0, 0, 0}, 60)});
  ASSERT_EQ(KiShaderPrerender(fog), 0u);
  const KtColour full = shade_foreground(fog, {-3, 0, 5}, {1, 0, 0}, 6);
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
  for (std::uint64_t n = 1;; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    ASSERT_EQ(KiShaderPrerender(fog), 0u);
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    const KtColour c = shade_foreground(fog, {-3, 0, 5}, {1, 0, 0}, 6);
    ASSERT_EQ(KiShaderPostrender(fog), 0u);
    if (!injected) {
      EXPECT_EQ(c, full);
      break;
    }
    EXPECT_GT(c.r, 0.0f) << "the other light still glows, allocation " << n;
    EXPECT_LT(c.r, full.r) << "allocation " << n;
  }
}

TEST_F(Classic, FogLightWithoutItsScratchValueAddsNoGlow) {
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "fog light");
  use_lights({light("point", {0, 2, 0})});
  {
    ki::fault::Scope fail(ki::fault::Site::free_list, 1);
    ASSERT_EQ(KiShaderPrerender(fog), 0u);
  }
  EXPECT_EQ(shade_foreground(fog, {-3, 0, 0}, {1, 0, 0}, 5), (KtColour{0, 0, 0}));
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
  ASSERT_EQ(KiShaderPrerender(fog), 0u);
  EXPECT_GT(shade_foreground(fog, {-3, 0, 0}, {1, 0, 0}, 5).r, 0.0f) << "the next image has it";
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
}

TEST(ClassicDescriptors, AnAllocationFailureRegistersNothing) {
  cstest::Library lib(false);
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  struct Row {
    KtStatus (*descriptor)(void);
    KtNat32 class_id;
    const char *name;
  } rows[] = {{kss_environment_background, KI_SHADER_CLASS_BACKGROUND, "environment"},
              {kss_two_planes_background, KI_SHADER_CLASS_BACKGROUND, "two planes"},
              {kss_fog_light_foreground, KI_SHADER_CLASS_FOREGROUND, "fog light"},
              {kss_ground_fog_foreground, KI_SHADER_CLASS_FOREGROUND, "ground fog"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    cstest::expect_allocation_failures_register_nothing(lib, r.descriptor, r.class_id, r.name);
  }
}

}  // namespace
