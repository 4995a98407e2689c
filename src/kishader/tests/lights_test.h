// A stand-in light shader for the lighting tests: its create-context method fills one
// sample with the light's colour at a distance kept in the record, and counts what
// runs; prototypes of each kind, the module's "eye" stand-in, and a running image.
#ifndef KI_LIGHTS_TEST_H
#define KI_LIGHTS_TEST_H

#include <cstring>

#include "shading_test.h"

namespace lighttest {

// What the stand-in's methods saw.
struct Probe {
  int creates = 0;
  int ends = 0;
  int prerenders = 0;
  int postrenders = 0;
};
Probe &probe();

// Words of the record's private area the stand-in reads.
enum : unsigned { kWordDistance = 0, kWordNoLight = 1, kWordStatus = 2 };

inline void set_distance(KtGenericLight *light, KtFloat d) { std::memcpy(&light->private_words[kWordDistance], &d, sizeof d); }
inline KtFloat distance(const KtGenericLight *light) {
  KtFloat d;
  std::memcpy(&d, &light->private_words[kWordDistance], sizeof d);
  return d;
}

// Registers the stand-in under the name with the kind, family and transfer mode.
void define_light(const char *name, KtNat32 kind, KtNat32 family, KtNat32 transfer = KI_LIGHT_TRANSFER_GENERIC,
                  const std::vector<shadetest::Arg> &args = {});
// Registers the positional stand-in as "eye" (class 0x50008), as the basic light
// shaders would.
void define_eye();

// The instances make_light made, destroyed by the fixture's tear-down.
std::vector<KtShader *> &made();
// An instance of the named stand-in with colour C at distance d.
KtShader *make_light(const char *name, KtColour colour, KtFloat d, KtInt32 fall_off = KI_LIGHT_FALL_OFF_NONE);
inline KtGenericLight *light_of(KtShader *shader) { return static_cast<KtGenericLight *>(KiShaderGetData(shader)); }

// A get-primitive method (18) that answers one fixed primitive, and that primitive.
KtStatus own_primitive(KtGenericLight *light, void **primitive);
void *own_primitive_value();

// The samples of a visible list, first to last.
std::vector<KtLightSample *> samples(KtLightSample *list);

// A shader reference list of the shaders, in order.
KtShaderReference list_of(std::initializer_list<KtShader *> shaders);

// A started kernel with the positional stand-in "lamp", the ambient "glow" and the
// extended "panel" registered; destroys what the test gives it to hold.
class LightsTest : public ::testing::Test {
 protected:
  shadetest::Kernel kernel;
  std::vector<KtShaderReference> lists;
  std::vector<KtLightGroupReference> group_lists;
  std::vector<KtLightGroup *> groups;

  void SetUp() override;
  void TearDown() override;
  KtShaderReference hold(KtShaderReference list) {
    lists.push_back(list);
    return list;
  }
  KtLightGroup *group(std::initializer_list<KtShader *> shaders);
  KtLightGroupReference hold_groups(std::initializer_list<KtLightGroup *> members);
  SiLightState &state() { return shadetest::context()->light; }
  KtLightGroup *fallback() { return state().default_group; }
  // Sets the point of the calling thread's globals.
  void at_point(KtPoint p, KtVector *normal);
  KtPoint point{0, 0, 0};
  KtVector normal{0, 0, 1};
};

}  // namespace lighttest

#endif
