// Light shader instances and what the tests of lights built on other lights ask of
// them: their records, arguments and the irradiance they give a receiver.
#ifndef KI_PO_LIGHT_SHADER_SUPPORT_H
#define KI_PO_LIGHT_SHADER_SUPPORT_H

#include <gtest/gtest.h>

#include <vector>

#include "area_test_support.h"
#include "ki_diag_capture.h"
#include "ki_shader_instance.h"

namespace lighttest {

using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);
using Power = KtStatus (*)(KtGenericLight *, KtColour *, KtBoolean *);
using Primitive = KtStatus (*)(KtGenericLight *, void **);
using ShadowMethod = KtStatus (*)(KtGenericLight *);
using IlluminatePoint = KtStatus (*)(KtGenericLight *, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat,
                                     KtFloat, KtFloat, KtLightSample **);

inline KtGenericLight *light(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
inline KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(light(s)->shader_data); }
inline void set(KtShader *s, const char *name, const _data &v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
inline _data shader_value(KtShader *s) {
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = s;
  return v;
}

// Whether diagnostic n of the pro library was raised (its first one checked: a
// warning whose first argument is `arg`).
inline bool raised(const kitest::DiagnosticCapture &capture, KtNat32 n, const void *arg) {
  const auto d = capture.numbered(n);
  if (d.empty()) return false;
  EXPECT_EQ(d[0].status, KI_STATUS_WARNING) << n;
  EXPECT_EQ(d[0].module, KI_MODULE_PRO_SHADERS) << n;
  EXPECT_TRUE(!d[0].args.empty() && d[0].args[0].value.ptr == arg) << n << ": its argument";
  return true;
}

// Gives `shader`'s shader-valued argument the shader `given`: an accepted one is
// stored, a refused one fails and leaves the value as it was.
inline void expect_accepts(KtShader *shader, const char *argument, KtShader *given, bool accepted) {
  _data before = ki::data_none();
  KiShaderGetArg(shader, argument, &before);
  const _data v = shader_value(given);
  const KtStatus s = KiShaderSetArg(shader, argument, &v);
  _data after = ki::data_none();
  KiShaderGetArg(shader, argument, &after);
  if (accepted) {
    EXPECT_EQ(s, 0u) << argument;
    EXPECT_EQ(after.value.ptr, given) << argument;
  } else {
    EXPECT_NE(s & KI_STATUS_FAIL, 0u) << argument;
    EXPECT_EQ(after.value.ptr, before.value.ptr) << argument << ": refused, the value stays";
  }
}

// The irradiance an upward receiver at P gets from the light, through the shading
// core's driver; *lit (when given) says whether any sample came. -1 without a driver.
inline double irradiance(KtShader *s, KtPoint P, bool *lit = nullptr) {
  KtGenericLight *l = light(s);
  EXPECT_EQ(KiLightGenericLightInitialise(l) & KI_STATUS_FAIL, 0u);
  auto illuminate = reinterpret_cast<IlluminatePoint>(KiLightGetMethod(l, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  if (!illuminate) return -1;
  KtVector N{0, 0, 1};
  KtLightSample *list = nullptr;
  illuminate(l, 0, nullptr, nullptr, &P, &N, 0, 0, 0, &list);
  if (lit) *lit = list != nullptr;
  double sum = 0;
  for (KtLightSample *x : areatest::listed(list)) sum += x->colour.g * x->cosine;
  return sum;
}

// The light shaders a test makes; those still holding render data end their render
// before all are destroyed.
struct Instances {
  std::vector<KtShader *> made;
  Instances() = default;
  Instances(const Instances &) = delete;
  ~Instances() {
    for (KtShader *s : made)
      if (light(s)->render_data) KiShaderPostrender(s);
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
};

}  // namespace lighttest

#endif
