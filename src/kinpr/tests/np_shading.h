// Running the module's shaders one sample at a time: an instance with arguments set,
// its uniforms step, and its shading step on given shader globals. The lighting terms
// can come from oracles that answer a fixed diffuse and Phong colour and record the
// exponents they were asked with.
#ifndef KI_NP_SHADING_H
#define KI_NP_SHADING_H

#include <vector>

#include "ki_lighting.h"
#include "ki_reflectance.h"
#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "np_test.h"

namespace nptest {

inline _data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data c = ki::data_none();
  c.type = KI_TYPE_COLOUR;
  c.value.colour = KtColour{r, g, b};
  return c;
}
inline _data triple(KtType type, KtFloat x, KtFloat y, KtFloat z) {
  _data c = colour(x, y, z);
  c.type = type;
  return c;
}
inline _data boolean(bool v) {
  _data b = ki::data_none();
  b.type = KI_TYPE_BOOLEAN;
  b.value.boolean = v ? 1 : 0;
  return b;
}
inline _data pointer(void *p) {
  _data d = ki::data_ptr(p);
  d.type = KI_TYPE_POINTER;
  return d;
}

inline void expect_colour(KtColour got, KtColour want, const char *what, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

// One instance of a registered shader.
struct Instance {
  KtShader *shader = nullptr;
  Instance(KtNat32 cls, const char *name) : shader(KiShaderCreate(cls, name)) { EXPECT_NE(shader, nullptr) << name; }
  ~Instance() {
    if (shader) KiShaderDestroy(shader);
  }
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;
  KtShaderData *data() const { return static_cast<KtShaderData *>(shader->data); }
  void set(const char *name, const _data &v) { EXPECT_EQ(KiShaderSetArg(shader, name, &v), 0u) << name; }
  void set(const char *name, KtFloat v) { set(name, ki::data_float(v)); }
  KtFunc entry(KtNat32 slot) const {
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(shader, slot, &f), 0u) << slot;
    return f.value.func;
  }
  // The uniforms step.
  void refresh() {
    if (KtFunc f = entry(4)) reinterpret_cast<KtStatus (*)(void *)>(f)(shader->data);
  }
  // The shading step on `g`.
  void shade(KtShaderGlobals &g) {
    if (KtFunc f = entry(2))
      reinterpret_cast<KtStatus (*)(KtShaderProto *, void *, void *)>(f)(shader->prototype, &g, shader->data);
  }
  const KtDataValue &uniform(KtNat32 i) const { return data()->uniforms[i].value; }
};

// The diffuse and Phong terms answer fixed colours; what was asked is recorded.
struct FixedLighting {
  static inline KtColour diffuse{0, 0, 0}, phong{0, 0, 0};
  static inline std::vector<KtNat32> classes;
  static inline std::vector<KtDouble> powers;
  static inline std::vector<KtFloat> integer_powers;
  KtLightingOracle *oracle = KsLightingOracleCreate();
  FixedLighting() {
    EXPECT_NE(oracle, nullptr);
    oracle->function = answer;
    for (KtNat32 id : {KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_PHONG}) EXPECT_EQ(KsLightingOracleSet(id, oracle), 0u);
    KtNat32 kinds = 0;
    KiLightShadingInitialise(0, &kinds);
    classes.clear(), powers.clear(), integer_powers.clear();
  }
  ~FixedLighting() {
    KiLightShadingTerminate();
    for (KtNat32 id : {KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_PHONG}) KsLightingOracleSet(id, nullptr);
    KsLightingOracleDestroy(oracle);
  }
  static KtStatus answer(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
    const KtNat32 id = KiReflectanceClassGetId(cls);
    classes.push_back(id);
    const auto *power = static_cast<const KtDouble *>(KiReflectanceClassGetData(cls));
    powers.push_back(power ? *power : -1);
    integer_powers.push_back(KiShaderGetGlobals()->phong_power);
    *out = id == KI_REFLCLASS_PHONG ? phong : diffuse;
    return 0;
  }
};

}  // namespace nptest

#endif
