/*
 * Brings up the kernel modules the light tests need, then for each test loads the shader tables,
 * registers four light shaders and starts the primitive, light and scene units. The helpers that
 * make lights and studios pass them through keep, which records them in one static list. TearDown
 * walks that list and destroys what has no parent before it stops the units, in the reverse of
 * their starting order.
 */
#include "light_test.h"

#include "kiiomgr.h"
#include "kiksaio.h"

#include "kiobject.h"
#include "shading/sn_shader_desc.h"

namespace lighttest {

using namespace ki::shframe;

// Each start's status is or-ed in, so a failure at an early stage is not lost; SetUp reports it,
// as a constructor cannot hold a fatal assertion.
LightKernel::LightKernel() {
  // Geometry before transforms: the transforms module adds its property to the
  // geometry's contents.
  KiInstallModule(KiEntryMemory);
  status |= KiSystemStart();
  KiInstallModule(KiEntryGeometry);
  status |= KiSystemStart();
  KiInstallModule(KiEntryTransforms);
  status |= KiSystemStart();
  KiInstallModule(KiEntryObject);
  // The archive module holds the archive elements of the light tests; the object I/O
  // manager carries their object streams.
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(KiEntryIOManager);
  KiInstallModule(KiEntryShaderDatabase);
  status |= KiSystemStart();
  KiInstallModule(KiEntryShader);
  status |= KiSystemStart();
}

namespace {

constexpr Param p(const char *name, KtType type, KtNat32 uid, Value def = none()) {
  Param r;
  r.name = name;
  r.type = type;
  r.flags = KI_PARAM_TYPE_LOCAL;
  r.def = def;
  r.version = 0x07060300;
  r.uid = uid;
  return r;
}

constexpr Param kPoint[] = {p("intensity", KI_TYPE_FLOAT, 1, num(1)), p("colour", KI_TYPE_COLOUR, 2, rgb(1, 1, 1)),
                            p("location", KI_TYPE_POINT, 3), p("shadows", KI_TYPE_BOOLEAN, 4)};
// Serves both the spot and the distant light, so a distant light has a cone angle too. The ids
// count within one table only: 4 is the target here and the shadows in kPoint.
constexpr Param kAimed[] = {p("intensity", KI_TYPE_FLOAT, 1, num(1)), p("colour", KI_TYPE_COLOUR, 2, rgb(1, 1, 1)),
                            p("location", KI_TYPE_POINT, 3), p("to", KI_TYPE_POINT, 4),
                            p("cone angle", KI_TYPE_FLOAT, 5, num(30)), p("shadows", KI_TYPE_BOOLEAN, 6)};
constexpr Param kEye[] = {p("intensity", KI_TYPE_FLOAT, 1, num(1))};

void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
  KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
  ASSERT_NE(e, nullptr) << name;
  if (word) e->word = word;
  ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u) << name;
}

}  // namespace

void LightTest::SetUp() {
  ASSERT_EQ(kernel.status, 0u);
  ASSERT_EQ(units.status, 0u);
  ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
  ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
  ASSERT_EQ(register_shader({"point", 0x50008, 0x07060300, kPoint}), 0u);
  ASSERT_EQ(register_shader({"spot", 0x50008, 0x07060300, kAimed}), 0u);
  ASSERT_EQ(register_shader({"distant", 0x50008, 0x07060300, kAimed}), 0u);
  ASSERT_EQ(register_shader({"eye", 0x50008, 0x07060300, kEye}), 0u);
  ASSERT_EQ(kss_light_studio_interface(), 0u);
  ASSERT_EQ(kss_scene_interface(), 0u);
  ASSERT_EQ(kss_scenery_interface(), 0u);
  ASSERT_EQ(ks_sn_prim_initialise(), 0u);
  ASSERT_EQ(ks_sn_light_initialise(), 0u);
  ASSERT_EQ(ks_sn_scene_initialise(), 0u);
  (void)add;
}

// Static because the helpers are. It outlives each test, so TearDown must empty it or the next
// test would walk pointers to destroyed entities.
std::vector<_KtEntity *> LightTest::made;

void LightTest::TearDown() {
  // A test may have set a view that was a local of its body and is gone by now.
  ks_sn_light_view_set(nullptr);
  // Newest first, so a child made after its container is looked at while the container still
  // stands. Each entry's parent is read here, so a test that destroys an entity itself must first
  // take it out of the list.
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (!(*it)->parent) {
      EXPECT_EQ(ks_sn_entity_destroy(*it, 0), 0u);
    }
  made.clear();
  EXPECT_EQ(ks_sn_scene_terminate(), 0u);
  EXPECT_EQ(ks_sn_light_terminate(), 0u);
  EXPECT_EQ(ks_sn_prim_terminate(), 0u);
}

_data LightTest::get(_KtEntity *e, KtNat32 id, KtStatus expect) {
  _data v = ki::data_none();
  EXPECT_EQ(ks_sn_entity_get_variable(e, id, &v), expect) << std::hex << id;
  return v;
}

_data LightTest::dpoint(double x, double y, double z, KtType type) {
  _data v = ki::data_none();
  v.type = type;
  v.value.dpoint = {x, y, z};
  return v;
}

_data LightTest::bounds(float lo, float hi) {
  _data v = ki::data_none();
  v.type = KI_TYPE_BOUNDS;
  for (int i = 0; i < 6; i += 2) {
    v.value.floats[i] = lo;
    v.value.floats[i + 1] = hi;
  }
  return v;
}

_KtEntity *LightTest::light(const char *kind, const char *name, float intensity, KtPoint at, KtPoint to) {
  _KtShader *s = KiShaderCreate(0x50008, kind);
  EXPECT_NE(s, nullptr) << kind;
  if (!s) return nullptr;
  _data v = ki::data_float(intensity);
  KiShaderSetArg(s, "intensity", &v);
  v = ki::data_none();
  v.type = KI_TYPE_POINT;
  v.value.point = at;
  KiShaderSetArg(s, "location", &v);
  v.value.point = to;
  KtBoolean has = 0;
  // The point light's table has no target, so the shader is asked first; v still has the point
  // type set for the location.
  if (KsShaderHasArg(s, "to", &has) == 0 && has) KiShaderSetArg(s, "to", &v);
  _KtEntity *e = ks_sn_light_create(name, s);
  EXPECT_NE(e, nullptr);
  return keep(e);
}

_KtEntity *LightTest::studio(const char *name, _KtEntity *into) {
  // Kept before it is moved, so that a studio whose move fails is still in the list and TearDown
  // finds it without a parent.
  _KtEntity *s = keep(ks_sn_light_studio_create(name, nullptr));
  EXPECT_NE(s, nullptr);
  if (into) put(s, into);
  return s;
}

void LightTest::put(_KtEntity *child, _KtEntity *container) {
  ASSERT_EQ(ks_sn_entity_exchange(child, container, nullptr, 0x40030000u), 0u);
}

void *LightTest::shader_of(_KtEntity *e) { return ks_sn_shader_desc_get_shader(sn_get_light_data(e)->descriptor); }

float LightTest::arg(_KtEntity *light, const char *name) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(shader_of(light)), name, &v), 0u);
  return v.value.flt;
}

KtPoint LightTest::point_arg(_KtEntity *light, const char *name) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(shader_of(light)), name, &v), 0u);
  return v.value.point;
}

// The reference points at the last node of a ring, whose next is the first. For nodes a, b, c the
// list is c and the result a, b, c; a single node is its own next and is taken once.
std::vector<void *> LightTest::shaders(KtShaderReference list) {
  std::vector<void *> out;
  if (!list) return out;
  for (KtShaderReference n = list->next;; n = n->next) {
    out.push_back(n->datum);
    if (n == list) break;
  }
  return out;
}

float LightTest::compiled_intensity(void *shader) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(shader), "intensity", &v), 0u);
  return v.value.flt;
}

}  // namespace lighttest
