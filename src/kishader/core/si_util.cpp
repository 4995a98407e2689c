// Small services of the shading module: prototype and shader accessors, the
// noise-perturbed index, smooth step, the integral of a rectangular wave, the
// per-thread shading random numbers, reflection, refraction, normal reversal inside
// solids and the clamping of a shading normal.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/si_core.h"
#include "kishaddb.h"
#include "si_internal.h"

namespace {

using NoiseFunc = KtFloat (*)(KtDouble, KtDouble);  // the 2D noise slot

constexpr KtFloat kSinTenthDegree = 0.0017453284f;       // sin 0.1 degree
constexpr KtFloat kTwiceSinTenthDegree = 0.0034906568f;
constexpr KtFloat kSinTenthDegreeSquared = 3.0461711e-6f;

inline KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A prototype enquiry's answer, or an empty one.
_data enquire(struct _KtShaderProto *prototype, KtNat32 key) {
  _data d = ki::data_none();
  if (prototype && KiShaderPrototypeEnquire(prototype, key, nullptr, &d) != 0) d = ki::data_none();
  return d;
}

// Integer part and fraction; outside the 32-bit range the integer part is 0.
void split(KtFloat x, KtFloat *whole, KtFloat *fraction) {
  if (!(x >= -2147483648.0f && x <= 2147483648.0f)) {
    *whole = 0.0f;
    *fraction = x;
    return;
  }
  *whole = std::floor(x);
  *fraction = x - *whole;
}

}  // namespace

/* ---- accessors ------------------------------------------------------------------------------ */

KtInt32 ks_si_shader_get_arg_count(struct _KtShader *shader) {
  KtShaderProto *p = shader ? KsShaderPrototypeFromShader(shader) : nullptr;
  return p ? static_cast<KtInt32>(KsShaderPrototypeGetCurrentArgCount(p)) : 0;
}

const char *ks_si_proto_get_name(struct _KtShaderProto *prototype) {
  return enquire(prototype, KI_SHADER_PROTO_QUERY_NAME).value.string;
}

const char *ks_si_shader_get_name(struct _KtShader *shader) {
  return shader ? ks_si_proto_get_name(shader->prototype) : nullptr;
}

KtNat32 ks_si_proto_get_class(struct _KtShaderProto *prototype) {
  return enquire(prototype, KI_SHADER_PROTO_QUERY_CLASS).value.nat32;
}

KtNat32 ks_si_shader_get_class(struct _KtShader *shader) {
  return shader ? ks_si_proto_get_class(shader->prototype) : 0;
}

KtNat32 ks_si_proto_get_current_version(struct _KtShaderProto *prototype) {
  return enquire(prototype, KI_SHADER_PROTO_QUERY_VERSION).value.nat32;
}

/* ---- patterns ----------------------------------------------------------------------------------- */

KtFloat ks_si_perturbed_index(KtFloat value, KtFloat s, KtFloat t, KtFloat scale, KtFloat amount) {
  SiContext *c = ks_si_context();
  auto noise = c ? reinterpret_cast<NoiseFunc>(c->noise.noise2) : nullptr;
  // Without a noise method the index is not moved.
  const KtFloat n = noise ? noise(s * scale, t * scale) : 0.5f;
  const KtFloat r = (n - 0.5f) * amount + value;
  if (!(r >= 0.0f)) return 0.0f;
  return r < 1.0f ? r : 1.0f;
}

KI_API KtFloat KiSmoothStep(KtDouble low, KtDouble high, KtDouble x) {
  if (low >= x) return 0.0f;
  if (x >= high) return 1.0f;
  const auto t = static_cast<KtFloat>((x - low) / (high - low));
  if (t <= 0.5f) return 2.0f * t * t;
  const KtFloat u = 1.0f - t;
  return 1.0f - 2.0f * u * u;
}

KI_API KtFloat KiRectWaveIntegration(KtFloat from, KtFloat to, KtFloat duty) {
  KtFloat n_from, f_from, n_to, f_to;
  split(from, &n_from, &f_from);
  split(to, &n_to, &f_to);
  if (n_from == n_to) {
    if (f_from > duty) return 0.0f;
    if (f_to > duty) return duty - f_from;
    return f_to - f_from;
  }
  const KtFloat head = duty > f_from ? duty - f_from : 0.0f;
  const KtFloat tail = duty > f_to ? f_to : duty;
  return head + tail + (n_to - n_from - 1.0f) * duty;
}

/* ---- shading random numbers -------------------------------------------------------------------------- */

KI_API KtStatus KiShadeRandomInitialise(KtNat32 seed) {
  SiContext *c = ks_si_context();
  if (!c) return si::kNotStarted;
  return KiRandomGeneratorInitialise(static_cast<KtInt32>(seed), c->shading_random);
}

KtStatus ks_si_random_start_context(SiContext *c, KtNat32 seed) {
  c->random_table_position = static_cast<KtInt32>(seed & (si::kRandomTableSize - 1));
  // The shading stream's seed is the scatter stream's mixed, so that the two streams
  // of one sample do not run in step.
  std::uint32_t h = seed ^ 0x43218765u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return KiRandomGeneratorInitialise(static_cast<KtInt32>(seed), c->scatter_random) |
         KiRandomGeneratorInitialise(static_cast<KtInt32>(h), c->shading_random);
}

KI_INNER KtNat32 ks_si_point_seed(const KtFloat *p, const KtFloat *n) {
  std::uint32_t h = 0x12345678u;
  for (const KtFloat *v : {p, n})
    for (int k = 0; k < 3; ++k) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &v[k], sizeof bits);
      h = (h ^ bits) * 0x9E3779B1u;
      h ^= h >> 15;
    }
  h *= 0x85EBCA77u;
  return h ^ (h >> 13);
}

KI_INNER KtStatus ks_si_random_start(KtNat32 seed) {
  SiContext *c = ks_si_context();
  if (!c) return si::kNotStarted;
  return ks_si_random_start_context(c, seed);
}

KI_API KtFloat KiShadeRandomFloat(void) {
  SiContext *c = ks_si_context();
  return c ? KiRandomGeneratorFloat(c->shading_random) : 0.0f;
}

KI_API KtDouble KiShadeRandomDouble(void) {
  SiContext *c = ks_si_context();
  return c ? KiRandomGeneratorDouble(c->shading_random) : 0.0;
}

/* ---- directions ------------------------------------------------------------------------------------- */

KI_API void KiReflect(KtVector *out, const KtVector *incident, const KtVector *normal) {
  const KtVector i = *incident, n = *normal;
  const KtFloat d = 2.0f * dot(i, n);
  *out = KtVector{i.x - d * n.x, i.y - d * n.y, i.z - d * n.z};
}

KI_API KtBoolean KiRefract(KtVector *out, const KtVector *incident, const KtVector *normal, KtDouble eta) {
  const KtVector i = *incident, n = *normal;
  const KtFloat c = dot(n, i);
  const bool entering = c <= 0.0f;
  const KtFloat cc = entering ? -c : c;
  const auto k = static_cast<KtFloat>(entering ? 1.0 / eta : eta);
  // d alone is formed in double precision (its sign decides total internal
  // reflection); the direction is formed in single, as every vector of the module.
  const KtDouble c2 = static_cast<KtDouble>(cc) * cc;
  const auto d = static_cast<KtFloat>(entering ? eta * eta - 1.0 + c2 : 1.0 / (eta * eta) - 1.0 + c2);
  if (d < 0.0f) return 0;  // total internal reflection
  const KtFloat root = std::sqrt(d);
  const KtFloat u = entering ? cc - root : root - cc;
  *out = KtVector{k * (i.x + u * n.x), k * (i.y + u * n.y), k * (i.z + u * n.z)};
  return 1;
}

KI_API void KiReverseNormals(void) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !g->inside_solid) return;
  if (KtVector *n = g->N) *n = KtVector{-n->x, -n->y, -n->z};
  g->Ng = KtVector{-g->Ng.x, -g->Ng.y, -g->Ng.z};
}

KI_API void KiClampNormal(KtVector *normal, const KtVector *incident, const KtVector *geometric_normal) {
  const KtVector n = *normal, i = *incident, ng = *geometric_normal;
  const KtFloat g = dot(ng, i);
  if (g >= 0.0f) return;  // the incident direction does not come from the front
  const KtFloat d = dot(ng, n);
  if (d <= g) return;
  const KtFloat a = dot(i, n);
  const KtFloat o = g - 2.0f * a * d;  // height above the surface of I reflected about N
  if (o >= kSinTenthDegree) return;
  const KtFloat q = a * a + g * g - 2.0f * d * g * a;
  // N along Ng (q = 0): no blend of the two tilts the normal, and the reflection is
  // above the surface already; the normal stays.
  if (!(q > 0.0f)) return;
  const KtFloat r = (d * g - a) * kTwiceSinTenthDegree;
  const KtFloat e = r * r + (kSinTenthDegreeSquared - g * g) * (-4.0f * q);
  KtFloat t = e > 0.0f ? std::sqrt(e) - r : -r;
  t = t / (2.0f * q);
  const KtFloat s = (kSinTenthDegree - a * t) / g - 1.0f;
  const KtVector m{s * ng.x + t * n.x, s * ng.y + t * n.y, s * ng.z + t * n.z};
  const KtDouble length = std::sqrt(static_cast<KtDouble>(m.x) * m.x + static_cast<KtDouble>(m.y) * m.y +
                                    static_cast<KtDouble>(m.z) * m.z);
  if (!(length > 0.0)) return;
  *normal = KtVector{static_cast<KtFloat>(m.x / length), static_cast<KtFloat>(m.y / length),
                     static_cast<KtFloat>(m.z / length)};
}
