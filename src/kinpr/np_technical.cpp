// "technical": the warm-to-cool shading of technical illustration. A surface takes a
// warm tone where it faces the scene's point, spot and distant lights and a cool tone
// where it faces away, each tone a fixed colour plus a share of the surface colour,
// and a Phong highlight on top. How much a surface faces the lights is one number, the
// sum of the cosines towards them clamped to [-1, 1]; the lights' colours, intensities
// and shadows play no part. The uniforms step copies the lights' positions and aims.

#include <cmath>
#include <cstring>
#include <new>

#include "ki_lighting.h"
#include "ki_reflectance.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishader.h"
#include "np_internal.h"
#include "np_shader_rows.h"

namespace kinpr {
namespace {

using namespace ki::shframe;
using rows::own;
using rows::predefined;
using rows::uniform;

enum : KtNat32 {
  kCool = 0, kWarm, kCoolFactor, kWarmFactor, kDiffuse, kSpecular, kExponent, kKd, kKt, kTechnicalArgs
};

// Below this length a light's aim counts as none: the light shines all round.
constexpr KtFloat kNoAim = 1e-5f;

struct V {
  KtFloat x, y, z;
};
KtFloat dot(const V &a, const V &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KtFloat length(const V &v) { return std::sqrt(dot(v, v)); }
// The unit vector along v; the zero vector stays zero.
V unit(const V &v) {
  const KtFloat l = length(v);
  return l > 0 ? V{v.x / l, v.y / l, v.z / l} : V{0, 0, 0};
}
V of(const KtPoint &p) { return {p.x, p.y, p.z}; }
V of(const KtVector &p) { return {p.x, p.y, p.z}; }

bool read_point(KtShader *light, const char *name, V *out) {
  _data v = ki::data_none();
  if (KiShaderGetArg(light, name, &v) != 0) return false;
  *out = of(v.value.point);
  return true;
}

void prepend(KtTechnicalLight *&head, const V &position, const V &direction) {
  void *block = KiAllocate(sizeof(KtTechnicalLight));
  if (!block) return;  // this light is left out
  auto *r = new (block) KtTechnicalLight{};
  std::memcpy(r->position, &position, sizeof r->position);
  std::memcpy(r->direction, &direction, sizeof r->direction);
  r->next = head;
  head = r;
}

// The record of one light of the list, when it is a point, spot or distant light
// whose position (and, aimed, whose target) can be read.
void add_light(KtTechnicalLight *&head, KtShader *light) {
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  if (KiShaderEnquire(light, &cls, &name, &count, &names) != 0 || !name) return;
  const bool point = std::strcmp(name, "point") == 0;
  const bool aimed = std::strcmp(name, "spot") == 0 || std::strcmp(name, "distant") == 0;
  if (!point && !aimed) return;
  V from{0, 0, 0}, to{0, 0, 0};
  if (!read_point(light, "location", &from)) return;
  if (aimed && !read_point(light, "to", &to)) return;
  // An aimed light whose target is its position has no aim: it counts as a point light.
  const V aim = aimed ? unit(V{to.x - from.x, to.y - from.y, to.z - from.z}) : V{0, 0, 0};
  prepend(head, from, aim);
}

}  // namespace

void clean_up_lights(KtTechnicalLight *head) {
  while (head) {
    KtTechnicalLight *next = head->next;
    KiDeallocate(head);
    head = next;
  }
}

KtTechnicalLight *technical_lights(const _KtGenericReference *list) {
  KtTechnicalLight *head = nullptr;
  for (const _KtGenericReference *n = list; n;) {
    if (n->datum) add_light(head, static_cast<KtShader *>(n->datum));
    n = n->next;
    if (n == list) break;
  }
  return head;
}

namespace {

// The facing value f of a sample: the sum over the lights, clamped to [-1, 1].
KtFloat facing(const KtTechnicalLight *lights, const KtPoint &Pw, const KtVector &N) {
  if (!lights) return 0;
  const V P = of(Pw), n = of(N);
  KtFloat f = 0;
  for (const KtTechnicalLight *r = lights; r; r = r->next) {
    const V pos{r->position[0], r->position[1], r->position[2]};
    const V dir{r->direction[0], r->direction[1], r->direction[2]};
    // A sample at the light's position has no direction towards it and adds nothing.
    const V L = unit(V{pos.x - P.x, pos.y - P.y, pos.z - P.z});
    KtFloat d = dot(n, L);
    if (length(dir) >= kNoAim) d *= -dot(L, dir);
    f += d;
  }
  return f < -1 ? -1 : f > 1 ? 1 : f;
}

KtStatus technical_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (d && d->uniform_count >= 1) d->uniforms[0].value.ptr = nullptr;
  return 0;
}

KtStatus technical_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->uniform_count < 1) return 0;
  clean_up_lights(static_cast<KtTechnicalLight *>(d->uniforms[0].value.ptr));
  d->uniforms[0].value.ptr = nullptr;
  return 0;
}

KtStatus technical_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kTechnicalArgs || d->uniform_count < 1) return 0;
  d->args[kKd].value.flt = d->args[kDiffuse].value.flt;
  technical_unload(data);
  d->uniforms[0].value.ptr = technical_lights(KiLightListGet());
  return 0;
}

KtStatus technical_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->arg_count < kTechnicalArgs || d->uniform_count < 1) return 0;
  const auto a = [d](KtNat32 i) -> const KtDataValue & { return d->args[i].value; };
  KtColour P{0, 0, 0};
  KiPhongTerm(&P, a(kExponent).flt);
  const auto *lights = static_cast<const KtTechnicalLight *>(d->uniforms[0].value.ptr);
  const KtFloat f = g->Pw && g->N ? facing(lights, *g->Pw, *g->N) : 0;
  const KtFloat cool = (1 - f) * 0.5f, warm = 1 - cool;
  const KtFloat kd = a(kDiffuse).flt, kc = a(kCoolFactor).flt, kw = a(kWarmFactor).flt, ks = a(kSpecular).flt;
  const KtColour &C = a(kCool).colour, &W = a(kWarm).colour;
  const auto tone = [&](KtFloat surface, KtFloat c, KtFloat w, KtFloat p) {
    const KtFloat K = kd * surface;
    return (K * kc + c) * cool + (K * kw + w) * warm + p * ks;
  };
  g->Co = KtColour{tone(g->Co.r, C.r, W.r, P.r), tone(g->Co.g, C.g, W.g, P.g), tone(g->Co.b, C.b, W.b, P.b)};
  return 0;
}

const Param kTechnicalParams[] = {
    own("cool colour", KI_TYPE_COLOUR, rgb(0, 0, 0.45f), 49),
    own("warm colour", KI_TYPE_COLOUR, rgb(0.35f, 0.35f, 0), 50),
    own("cool factor", KI_TYPE_FLOAT, num(0.25), 51),
    own("warm factor", KI_TYPE_FLOAT, num(0.5), 52),
    own("diffuse factor", KI_TYPE_FLOAT, num(0.75), 53),
    own("specular factor", KI_TYPE_FLOAT, num(0.5), 54),
    own("exponent", KI_TYPE_FLOAT, num(10.0), 55),
    predefined("reflectance kd", 5),
    predefined("reflectance kt", 6),
};
const Param kLightRecords[] = {uniform(KI_TYPE_POINTER)};
constexpr const char *kTechnicalGlobals[] = {"Co", "Pw", "N"};
constexpr KtNat32 kReflectanceCapability[] = {1};

}  // namespace

KtStatus register_technical() {
  return register_shader({.name = "technical",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kTechnicalParams,
                          .uniforms = kLightRecords,
                          .globals = kTechnicalGlobals,
                          .flags = {3, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = technical_shade,
                                    .full = technical_shade,
                                    .uniforms = technical_uniforms,
                                    .load = technical_load,
                                    .unload = technical_unload},
                          .capabilities = kReflectanceCapability});
}

}  // namespace kinpr
