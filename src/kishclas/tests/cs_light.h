// What the tests of the classic library's lights share: the light record of a light
// shader and the answers of its create-context and power methods.
#ifndef KI_CS_LIGHT_H
#define KI_CS_LIGHT_H

#include <gtest/gtest.h>

#include "kishader.h"
#include "kishaddb.h"

namespace cstest {

inline KtGenericLight *light_of(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }

// Whether the light gives a sample at a point with this normal (none: no normal); the
// sample is copied out when asked for.
inline bool light_sample(KtShader *s, KtPoint p, const KtVector *normal, KtLightSample *sample = nullptr) {
  using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);
  KtGenericLight *l = light_of(s);
  KtLightContext *ctx = &l->context;
  KiLightContextFill(l, nullptr, nullptr, &p, normal, 0, ctx);
  ctx->samples = &ctx->embedded_sample;
  KtLightSample &e = ctx->embedded_sample;
  e.next = &e;
  e.cosine = -7.0f;
  auto create = reinterpret_cast<CreateContext>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
  EXPECT_NE(create, nullptr);
  if (!create) return false;
  KtLightContext *variable = ctx;
  EXPECT_EQ(create(l, &variable), 0u);
  if (sample) *sample = e;
  return variable != nullptr;
}

// The light's power, and whether it is given per unit area (an irradiance).
inline KtColour light_power(KtShader *s, KtBoolean per_unit_area) {
  using Power = KtStatus (*)(KtGenericLight *, KtColour *, KtBoolean *);
  auto method = reinterpret_cast<Power>(KiLightGetMethod(light_of(s), KI_LIGHT_METHOD_POWER));
  KtColour c{-7.0f, -7.0f, -7.0f};
  KtBoolean flag = 9;
  EXPECT_NE(method, nullptr);
  if (!method) return c;
  EXPECT_EQ(method(light_of(s), &c, &flag), 0u);
  EXPECT_EQ(flag, per_unit_area);
  return c;
}

}  // namespace cstest

#endif
