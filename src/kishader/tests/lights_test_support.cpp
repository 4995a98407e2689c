#include "lights_test.h"

namespace lighttest {

namespace {

// The status word is answered on both paths, so a test can pair a failing status with a filled
// sample or with no context at all.
KtStatus create_context(KtGenericLight *light, KtLightContext **context) {
  ++probe().creates;
  if (light->private_words[kWordNoLight]) {
    *context = nullptr;
    return light->private_words[kWordStatus];
  }
  KtLightSample *s = (*context)->samples;
  const KtFloat d = distance(light);
  s->colour = light->colour;
  s->distance = d;
  s->distance2 = d * d;
  // A distance of 4 gives a square of 16 and an inverse of 0.25; a distance of 0 gives an inverse
  // of 0 instead of a division by zero.
  s->inverse_distance = d > 0 ? 1.0f / d : 0.0f;
  s->direction = KtVector{0, 0, 1};
  s->cosine = 0.25f;  // what the light tells; a context without a normal gets 1
  return light->private_words[kWordStatus];
}

KtStatus end_context(KtLightContext *) {
  ++probe().ends;
  return 0;
}

KtStatus load(void *data) {
  auto *light = static_cast<KtGenericLight *>(data);
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_END_CONTEXT, ki::as_func(end_context));
  return 0;
}

KtStatus prerender(void *) {
  ++probe().prerenders;
  return 0;
}

KtStatus postrender(void *) {
  ++probe().postrenders;
  return 0;
}

}  // namespace

// The address of a static serves as the primitive: it is not null and stays the same for the whole
// run, and nothing here looks behind it.
void *own_primitive_value() {
  static int primitive;
  return &primitive;
}

KtStatus own_primitive(KtGenericLight *, void **primitive) {
  *primitive = own_primitive_value();
  return 0;
}

std::vector<KtShader *> &made() {
  static std::vector<KtShader *> shaders;
  return shaders;
}

Probe &probe() {
  static Probe p;
  return p;
}

// An ASSERT leaves only this function, so after a failure here the caller runs on with the failure
// recorded.
void define_light(const char *name, KtNat32 kind, KtNat32 family, KtNat32 transfer,
                  const std::vector<shadetest::Arg> &args) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_LIGHT, name, nullptr, args,
                                {{KI_SHADER_ENTRY_LOAD, ki::as_func(load)},
                                 {KI_SHADER_ENTRY_PRERENDER, ki::as_func(prerender)},
                                 {KI_SHADER_ENTRY_POSTRENDER, ki::as_func(postrender)}}));
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, name);
  ASSERT_NE(p, nullptr);
  // One pointer argument carries all three values, so their order in the array matters: kind,
  // family, transfer.
  KtNat32 words[3] = {kind, family, transfer};
  const _data v = ki::data_ptr(words);
  ASSERT_EQ(KiShaderPrototypeSetArg(p, "KSD:light data", nullptr, &v), 0u);
}

void define_eye() { define_light("eye", KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_EYE); }

KtShader *make_light(const char *name, KtColour colour, KtFloat d, KtInt32 fall_off) {
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
  EXPECT_NE(shader, nullptr) << name;
  if (!shader) return nullptr;
  made().push_back(shader);
  KtGenericLight *light = light_of(shader);
  light->colour = colour;
  light->fall_off = fall_off;
  set_distance(light, d);
  return shader;
}

// The list is a ring and its handle is the last sample, so the walk steps on before it collects:
// with A, B, C and the handle at C it gives A, B, C. The bound of 64 ends the walk on a ring that
// never comes back to the handle.
std::vector<KtLightSample *> samples(KtLightSample *list) {
  std::vector<KtLightSample *> out;
  if (!list) return out;
  KtLightSample *s = list;
  do {
    s = s->next;
    out.push_back(s);
  } while (s != list && out.size() < 64);
  return out;
}

KtShaderReference list_of(std::initializer_list<KtShader *> shaders) {
  KtShaderReference list = nullptr;
  for (KtShader *s : shaders) list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(s));
  return list;
}

void LightsTest::SetUp() {
  ASSERT_EQ(kernel.start_status, 0u);
  probe() = Probe{};
  made().clear();
  define_light("lamp", KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT);
  define_light("glow", KI_LIGHT_KIND_NON_POSITIONAL, KI_LIGHT_FAMILY_AMBIENT);
  define_light("panel", KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
}

// Goes from users to what they use: the current lists are unset first, then references and groups
// go, and the shaders they name go last.
void LightsTest::TearDown() {
  KiLightGroupListSet(nullptr);
  KiLightListSet(nullptr);
  for (KtLightGroupReference r : group_lists) KiLightGroupReferenceDestroy(r, 0);
  for (KtLightGroup *g : groups) KiLightGroupDestroy(g);
  for (KtShaderReference r : lists) KiShaderReferenceDestroy(r, 0);
  for (KtShader *s : made()) KiShaderDestroy(s);
  made().clear();
}

KtLightGroup *LightsTest::group(std::initializer_list<KtShader *> shaders) {
  KtLightGroup *g = KiLightGroupCreate();
  EXPECT_NE(g, nullptr);
  groups.push_back(g);
  // The member list only carries the shaders into the group, so it is destroyed here, while the
  // group stays until TearDown.
  KtShaderReference members = list_of(shaders);
  EXPECT_EQ(KiLightGroupAddLights(g, members), 0u);
  KiShaderReferenceDestroy(members, 0);
  return g;
}

KtLightGroupReference LightsTest::hold_groups(std::initializer_list<KtLightGroup *> members) {
  KtLightGroupReference list = nullptr;
  for (KtLightGroup *g : members) list = KiLightGroupReferenceAppend(list, KiLightGroupReferenceCreate(g));
  group_lists.push_back(list);
  return list;
}

void LightsTest::at_point(KtPoint p, KtVector *n) {
  // The address passed on is that of the fixture's own point, which outlives this call as the
  // parameter would not.
  point = p;
  KiShadingInitialisePoint(&point, n);
}

}  // namespace lighttest
