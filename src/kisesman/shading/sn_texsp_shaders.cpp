// The session manager's own texture spaces: "st layout" places, turns, scales and
// mirrors the s and t a surface already has (and publishes the same mapping as a 2D
// transform for the real-time renderer); "uv layout" makes s and t from the surface
// parameters u and v with the same kind of placement; "concatenate" runs a 3D-to-2D
// texture space and then a 2D-to-2D one on the coordinates the first produced.

#include <cmath>

#include "ki_param.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "kishader.h"
#include "ki_pipeline.h"
#include "kixform.h"
#include "shading/sn_shent.h"

namespace {

using namespace ki::shframe;

// Registers three texture spaces whose uniforms step turns the arguments into ready factors and
// whose shade step applies them to the coordinates of each sample. Both layouts share one slot
// scheme: L0 to L5 hold a 2 x 3 mapping, L6 and L7 the reciprocal scales, and L8 and L9 the mirror
// signs. placement() fills the mapping from the scales, and carry_derivatives() reads the signs,
// so the uniforms step has to run before shading. "concatenate" keeps no numbers, only the shader
// it chose, and leaves the mapping to the shaders it runs.
constexpr KtNat32 kTextureSpaceClass = 0x50005u;
constexpr KtNat32 kVersion = 0x05060300u, kVersionUnits = 0x07070300u;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kLength = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_SCALE | KI_PARAM_TYPE_DIMENSION;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kFlagWord5 = 5;
constexpr double kPi = 3.14159265358979323846;

// These values index d->args directly, so their order has to match kStLayoutParams entry for
// entry; kTransform2D, for example, is 12, the thirteenth entry there. The table's last entry, at
// 13, has no name here and is reached through kStLayoutHistories.
enum StArg : KtNat32 {
  kRotation, kSScale, kTScale, kSOffset, kTOffset, kSOrigin, kTOrigin, kSReflect, kTReflect, kOffsetCentre,
  kDecalMode, kUnitsScaleMode, kTransform2D
};
// Positions in kUvLayoutParams. The two layouts order their arguments differently, so an StArg
// value must not be used on uv layout data.
enum UvArg : KtNat32 { kAngle, kUScale, kVScale, kUOffset, kVOffset, kUReflect, kVReflect, kUvOffsetCentre };

// uid is separate from the argument's position and is distinct only within one shader: 54 is "s
// origin" in one layout and "u reflect" in the other.
constexpr Param float_arg(const char *name, KtNat32 uid, double def, KtBitfield flags = kOwn) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = flags, .def = num(def), .version = kVersion, .uid = uid,
               .range = any_value()};
}
constexpr Param angle_arg(const char *name) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0), .version = kVersion, .uid = 49,
               .range = between(-180, 180)};
}
constexpr Param bool_arg(const char *name, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = kVersion, .uid = uid};
}
constexpr KtNat32 kThreeModes[] = {0, 1, 2};
constexpr Param enum_arg(const char *name, KtNat32 uid, double def, KtNat32 version) {
  return Param{.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
               .choices = kThreeModes};
}
// The shaders' private values; the slots L0 to L10 below are their positions.
constexpr Param uniform(KtType type = KI_TYPE_FLOAT) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}

KtFloat f(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }
bool b(const KtShaderData *d, KtNat32 i) { return d->args[i].value.boolean != 0; }
// Returns a reference, so the same call reads and writes a slot. No bounds are checked; i has to
// stay below the number of uniforms the shader declares.
KtFloat &L(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.flt; }

// 1/x away from 0; +-10000 near it, a zero scale taking -10000.
KtFloat reciprocal(KtFloat x) {
  // The cutoff matches the cap, since 1 / 1e-4 is 10000, so the result grows without a jump as a
  // small scale shrinks. A scale of 0.00005 gives 10000 and not 20000.
  if (x >= 1e-4f || x <= -1e-4f) return 1.0f / x;
  return x > 0 ? 10000.0f : -10000.0f;
}

// The turn by -angle degrees, then the placement scaled by the two reciprocals.
void placement(KtShaderData *d, KtFloat angle, KtFloat s0, KtFloat t0) {
  // The angle is negated because the coordinates are turned, which turns the pattern the other
  // way. With 90 degrees, unit scales and no offset, L0 to L3 come to about 0, -1, 1, 0, so (s, t)
  // becomes (t, -s).
  const auto theta = static_cast<KtFloat>(-static_cast<KtDouble>(angle) * kPi / 180.0);
  L(d, 0) = std::cos(theta);
  L(d, 1) = std::sin(theta);
  L(d, 2) = -std::sin(theta);
  L(d, 3) = std::cos(theta);
  // The translation carries (s0, t0) to the origin. It has to be worked out while L0 to L3 are
  // still a pure rotation, because the loops below scale it together with them; taken afterwards
  // it would be scaled twice.
  L(d, 4) = -s0 * L(d, 0) - t0 * L(d, 2);
  L(d, 5) = -s0 * L(d, 1) - t0 * L(d, 3);
  // Even slots feed the first output coordinate and odd slots the second, so each gets its own
  // reciprocal. The caller must have set L6 and L7 already. With L6 at 0.5, from a scale of 2, an
  // input of 1 moves the output by 0.5.
  for (KtNat32 i : {0u, 2u, 4u}) L(d, i) *= L(d, 6);
  for (KtNat32 i : {1u, 3u, 5u}) L(d, i) *= L(d, 7);
}

// New derivative vectors from old ones by the 2 x 2 factors, their lengths stored and
// each direction that is not too short normalised with its sign, L8 or L9.
void carry_derivatives(KtShaderGlobals *g, const KtShaderData *d, KtFloat a, KtFloat bb, KtFloat c, KtFloat e,
                       const KtVector &p, const KtVector &q) {
  // Both results are built in locals before anything is stored, because st layout passes *g->dPds
  // and *g->dPdt themselves as p and q. Writing the first vector early would spoil the second. The
  // factors are passed by value, so overwriting g->ds and g->dt below cannot disturb them either.
  KtVector s{a * p.x + bb * q.x, a * p.y + bb * q.y, a * p.z + bb * q.z};
  KtVector t{c * p.x + e * q.x, c * p.y + e * q.y, c * p.z + e * q.z};
  g->ds = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
  g->dt = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
  const KtFloat l8 = d->uniforms[8].value.flt, l9 = d->uniforms[9].value.flt;
  // The length test guards the division. A vector shorter than 1e-5 is stored as it is, neither
  // normalised nor given its sign.
  if (g->ds >= 1e-5f) {
    const KtFloat k = l8 / g->ds;
    s = KtVector{s.x * k, s.y * k, s.z * k};
  }
  if (g->dt >= 1e-5f) {
    const KtFloat m = l9 / g->dt;
    t = KtVector{t.x * m, t.y * m, t.z * m};
  }
  *g->dPds = s;
  *g->dPdt = t;
}

/* ---- "st layout" ---------------------------------------------------------------------------------------------- */

KtStatus st_layout_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  d->flags[kFlagWord5] = 5;
  // The reciprocals come first because placement() multiplies by them.
  L(d, 6) = reciprocal(f(d, kSScale));
  L(d, 7) = reciprocal(f(d, kTScale));
  // The decal mode picks the base origin: mode 1 uses (0, 0), mode 2 the origin arguments, and
  // other values (0, -1). With that last origin, no rotation or offset and a t scale of 2, t
  // becomes (t + 1) / 2.
  KtFloat s0 = 0, t0 = -1;
  const KtEnum mode = d->args[kDecalMode].value.enumeration;
  if (mode == 1) s0 = t0 = 0;
  else if (mode == 2) s0 = f(d, kSOrigin), t0 = f(d, kTOrigin);
  KtFloat S = s0 + f(d, kSOffset), T = t0 + f(d, kTOffset);
  // The half is added to the origin here and to the translation after placement(), which makes
  // (0.5, 0.5) the fixed point of the turn and scale. In mode 1 with scale 2 and no offset or
  // rotation, L4 is -0.25 + 0.5 = 0.25, and s = 0.5 maps to 0.25 + 0.25 = 0.5.
  if (b(d, kOffsetCentre)) S += 0.5f, T += 0.5f;
  placement(d, f(d, kRotation), S, T);
  if (b(d, kOffsetCentre)) L(d, 4) += 0.5f, L(d, 5) += 0.5f;
  L(d, 8) = b(d, kSReflect) ? -1.0f : 1.0f;
  L(d, 9) = b(d, kTReflect) ? -1.0f : 1.0f;
  // The rotation has determinant 1, so this is in effect L6 times L7: scales of 2 and 4 give 0.125
  // and L10 = 8. Very large scales can bring it close to zero, and then 1 stands in to avoid the
  // division. Mirroring is left out, as L8 and L9 carry it.
  const KtFloat det = L(d, 0) * L(d, 3) - L(d, 1) * L(d, 2);
  L(d, 10) = std::fabs(det) < 1e-30f ? 1.0f : 1.0f / det;
  // The same mapping as a 2D transform, for the real-time renderer's texture matrix.
  if (auto *old = static_cast<KtTransform>(d->args[kTransform2D].value.ptr)) KiTransformDestroy(old);
  // Cleared before the new transform is built, so that a failure below leaves null and not a
  // pointer to the destroyed one, which the next run or the unload step would destroy again.
  d->args[kTransform2D].value.ptr = nullptr;
  const bool rs = b(d, kSReflect), rt = b(d, kTReflect);
  // A mirrored coordinate is 1 minus the mapped one, so its factors change sign and its
  // translation becomes 1 minus the old. With L0 = 1 and L4 = 0.25, s = 0.5 gives -0.5 + 0.75 =
  // 0.25, the same as 1 - 0.75 in the shade step.
  const KtDouble m0 = rs ? -L(d, 0) : L(d, 0), m4 = rs ? -L(d, 2) : L(d, 2), m12 = rs ? 1 - L(d, 4) : L(d, 4);
  const KtDouble m1 = rt ? -L(d, 1) : L(d, 1), m5 = rt ? -L(d, 3) : L(d, 3), m13 = rt ? 1 - L(d, 5) : L(d, 5);
  // Laid out for row vectors: the first row holds the factors of s, the second those of t, and the
  // last the translation.
  const KtMatrix m = {{m0, m1, 0, 0}, {m4, m5, 0, 0}, {0, 0, 1, 0}, {m12, m13, 0, 1}};
  KtTransform t = KiTransformDefine(m);
  if (!t) return KI_STATUS_FAIL;
  // Stored before the inversion, so the argument slot owns the transform even if inverting fails.
  // What the slot holds in the end is the inverse of the mapping the shade step applies.
  d->args[kTransform2D].value.ptr = t;
  return KiTransformInvert(t);
}

KtStatus st_layout_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  auto *d = static_cast<KtShaderData *>(data);
  // Copied first because both outputs need both old coordinates.
  const KtFloat s = g->s, t = g->t;
  KtFloat s2 = L(d, 0) * s + L(d, 2) * t + L(d, 4), t2 = L(d, 1) * s + L(d, 3) * t + L(d, 5);
  if (b(d, kSReflect)) s2 = 1 - s2;
  if (b(d, kTReflect)) t2 = 1 - t2;
  g->s = s2;
  g->t = t2;
  const KtFloat r = L(d, 10);
  // Derivatives by the new s and t need the inverse of the 2 x 2 mapping, hence the swapped slots,
  // the minus signs and the factor L10. Multiplying by the old ds and dt restores the lengths kept
  // apart from the vectors. With scales of 2 and 4 and no rotation, r * L3 = 8 * 0.25 = 2, so ds
  // doubles.
  carry_derivatives(g, d, r * L(d, 3) * g->ds, -r * L(d, 1) * g->dt, -r * L(d, 2) * g->ds, r * L(d, 0) * g->dt,
                    *g->dPds, *g->dPdt);
  return 0;
}

KtStatus st_layout_load(void *data) {
  // The uniforms step destroys whatever non-null pointer it finds in this slot, so the slot has to
  // start out null.
  static_cast<KtShaderData *>(data)->args[kTransform2D].value.ptr = nullptr;
  return 0;
}

KtStatus st_layout_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (auto *t = static_cast<KtTransform>(d->args[kTransform2D].value.ptr)) KiTransformDestroy(t);
  // Nulling the slot keeps a repeated unload from destroying the transform twice.
  d->args[kTransform2D].value.ptr = nullptr;
  return 0;
}

const Param kStLayoutParams[] = {
    angle_arg("rotation"),
    float_arg("s scale", 50, 1),
    float_arg("t scale", 51, 1),
    float_arg("s offset", 52, 0, kLength),
    float_arg("t offset", 53, 0, kLength),
    float_arg("s origin", 54, 0),
    float_arg("t origin", 55, 0),
    bool_arg("s reflect", 56),
    bool_arg("t reflect", 57),
    bool_arg("offset centre", 58),
    enum_arg("decal mode", 59, 0, kVersion),
    enum_arg("units scale mode", 60, 2, kVersionUnits),
    Param{.name = "texture transformation 2d", .type = KI_TYPE_POINTER, .flags = kPredefined, .def = none(),
          .version = kVersion, .uid = 12},
    enum_arg("units scale mode", 61, 0, kVersion),
};
// Pairs argument 11 with the entry at position 13, which has the same name but an earlier version
// and another default. Inserting a parameter ahead of either shifts these positions.
const History kStLayoutHistories[] = {{kUnitsScaleMode, 13}};
// Eleven entries, L0 to L10. uv layout declares ten, having no use for the reciprocal determinant.
const Param kStLayoutUniforms[] = {uniform(), uniform(), uniform(), uniform(), uniform(), uniform(),
                                   uniform(), uniform(), uniform(), uniform(), uniform()};
constexpr const char *kStGlobals[] = {"s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr KtNat32 kStCapabilities[] = {4, 250};

/* ---- "uv layout" ------------------------------------------------------------------------------------------------ */

KtStatus uv_layout_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  L(d, 6) = reciprocal(f(d, kUScale));
  L(d, 7) = reciprocal(f(d, kVScale));
  placement(d, f(d, kAngle), f(d, kUOffset), f(d, kVOffset));
  // The half is added only after the turn and scale, so the point at (u offset, v offset) lands on
  // 0.5 in both coordinates, mirrored or not.
  if (b(d, kUvOffsetCentre)) L(d, 4) += 0.5f, L(d, 5) += 0.5f;
  L(d, 8) = b(d, kUReflect) ? -1.0f : 1.0f;
  // The sign has to agree with uv_layout_map(), which applies 1 - t exactly when "v reflect" is
  // off.
  L(d, 9) = b(d, kVReflect) ? 1.0f : -1.0f;  // v is turned over unless reflected
  return 0;
}

// Shared by the preview and full roles, so both give the same s and t. It reads u and v and leaves
// them unchanged.
void uv_layout_map(KtShaderGlobals *g, KtShaderData *d) {
  KtFloat s = L(d, 0) * g->u + L(d, 2) * g->v + L(d, 4), t = L(d, 1) * g->u + L(d, 3) * g->v + L(d, 5);
  if (b(d, kUReflect)) s = 1 - s;
  if (!b(d, kVReflect)) t = 1 - t;
  g->s = s;
  g->t = t;
}

KtStatus prevki_shader_function_uv_layout_texture_space(KtShaderProto *, void *globals, void *data) {
  uv_layout_map(static_cast<KtShaderGlobals *>(globals), static_cast<KtShaderData *>(data));
  return 0;
}

// Does the preview role's mapping and then also fills ds, dt, dPds and dPdt, starting from the
// surface's u and v derivatives.
KtStatus fullki_shader_function_uv_layout_texture_space(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  auto *d = static_cast<KtShaderData *>(data);
  uv_layout_map(g, d);
  carry_derivatives(g, d, g->du * L(d, 0), g->dv * L(d, 2), g->du * L(d, 1), g->dv * L(d, 3), *g->dPdu, *g->dPdv);
  return 0;
}

const Param kUvLayoutParams[] = {
    angle_arg("angle"),         float_arg("u scale", 50, 1),  float_arg("v scale", 51, 1),
    float_arg("u offset", 52, 0), float_arg("v offset", 53, 0), bool_arg("u reflect", 54),
    bool_arg("v reflect", 55),  bool_arg("offset centre", 56),
};
const Param kUvLayoutUniforms[] = {uniform(), uniform(), uniform(), uniform(), uniform(),
                                   uniform(), uniform(), uniform(), uniform(), uniform()};
constexpr const char *kUvGlobals[] = {"s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt"};
constexpr KtNat32 kUvCapabilities[] = {4};

/* ---- "concatenate" ------------------------------------------------------------------------------------------------ */

enum ConcatArg : KtNat32 { k3Dto2D, k2Dto2D };

_KtShader *shader_arg(const KtShaderData *d, KtNat32 i) { return static_cast<_KtShader *>(d->args[i].value.ptr); }

// The 3D-to-2D space in use is the argument's or, without one, the default texture
// space; both spaces are reset with the wrapper.
KtStatus concatenate_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  _KtShader *first = shader_arg(d, k3Dto2D);
  // The default is looked up here and kept in the uniform, so a default changed later takes effect
  // only when this step runs again.
  if (!first) first = static_cast<_KtShader *>(ks_sn_texture_space_get_default());
  d->uniforms[0].type = KI_TYPE_SHADER;
  d->uniforms[0].value.ptr = first;
  // Statuses are merged with |=, so the second space is reset even when resetting the first
  // reports an error.
  KtStatus s = first ? KiShaderReset(first) : 0;
  if (_KtShader *second = shader_arg(d, k2Dto2D)) s |= KiShaderReset(second);
  return s;
}

// Each space runs with its class's steps on the wrapper's globals, the second on
// the coordinates and derivatives the first produced.
KtStatus concatenate_shade(KtShaderProto *, void *globals, void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  auto *g = static_cast<_KtShaderGlobals *>(globals);
  KtStatus s = KsShaderExecute(static_cast<_KtShader *>(d->uniforms[0].value.ptr), g, nullptr);
  // Without a "2D to 2D" shader, the first space's result stands. A failure in the first does not
  // stop the second; it only shows in the returned status.
  if (_KtShader *second = shader_arg(d, k2Dto2D)) s |= KsShaderExecute(second, g, nullptr);
  return s;
}

constexpr Param shader_param(const char *name, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_SHADER, .flags = kOwn, .def = none(), .version = kVersion, .uid = uid};
}
const Param kConcatenateParams[] = {shader_param("3D to 2D", 49), shader_param("2D to 2D", 50)};
const Param kConcatenateUniforms[] = {uniform(KI_TYPE_SHADER)};  // the 3D-to-2D space in use
constexpr KtNat32 kConcatenateCapabilities[] = {4};

}  // namespace

KtStatus kss_concatenate_texture_space(void) {
  // An existing registration counts as success, so calling this again is harmless.
  if (KsShaderExists(kTextureSpaceClass, "concatenate")) return 0;
  Shader s{"concatenate", kTextureSpaceClass, kVersion};
  s.params = kConcatenateParams;
  s.uniforms = kConcatenateUniforms;
  s.flags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0};
  // One function serves both roles, so previews carry derivatives as well, unlike uv layout.
  s.roles.preview = s.roles.full = concatenate_shade;
  s.roles.uniforms = concatenate_uniforms;
  s.capabilities = kConcatenateCapabilities;
  return register_shader(s);
}

KtStatus kss_st_layout_texture_space(void) {
  if (KsShaderExists(kTextureSpaceClass, "st layout")) return 0;  // registered once
  Shader s{"st layout", kTextureSpaceClass, kVersion};
  s.params = kStLayoutParams;
  s.histories = kStLayoutHistories;
  s.uniforms = kStLayoutUniforms;
  s.globals = kStGlobals;
  s.flags = {1, 0, 3, 0x23, 0, 0, 0, 0, 0};
  s.roles.preview = s.roles.full = st_layout_shade;
  s.roles.uniforms = st_layout_uniforms;
  // Only this shader sets load and unload steps, because only it owns an object, the 2D transform,
  // that must be released.
  s.roles.load = st_layout_load;
  s.roles.unload = st_layout_unload;
  s.capabilities = kStCapabilities;
  return register_shader(s);
}

KtStatus kss_uv_layout_texture_space(void) {
  if (KsShaderExists(kTextureSpaceClass, "uv layout")) return 0;
  Shader s{"uv layout", kTextureSpaceClass, kVersion};
  s.params = kUvLayoutParams;
  s.uniforms = kUvLayoutUniforms;
  s.globals = kUvGlobals;
  s.flags = {3, 0, 4, 0x23, 0, 1, 0, 0, 0};
  // The roles differ here: preview skips the derivative work and leaves ds, dt, dPds and dPdt as
  // they were.
  s.roles.preview = prevki_shader_function_uv_layout_texture_space;
  s.roles.full = fullki_shader_function_uv_layout_texture_space;
  s.roles.uniforms = uv_layout_uniforms;
  s.capabilities = kUvCapabilities;
  return register_shader(s);
}
