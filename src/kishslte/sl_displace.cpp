// The colour displacements: "colour displacement" (the colour shader of its argument)
// and "link to colour" (the colour shader of the material being shaded) bump a
// surface with the brightness of a colour taken as a height field. Neither moves the
// surface: they sample the colour at the shading point and at two nearby points and
// replace N by the normal of the height field the differences give.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kixform.h"
#include "sl_internal.h"

// Registers two displacement shaders that tilt the shading normal by the brightness slopes of a
// colour shader. Before shading, the uniforms functions store the view's pixel factor and, for
// "colour displacement", the height scale and what is known of the colour shader. The shading
// functions then choose a step, take three samples, either along s and t or along two tangents of
// N, and hand them to perturb, which writes the new N. Sampling overwrites the shared globals, so
// a SavedSample has to live around it. "Link to colour" has no colour argument and finds its
// shader through g->material at each call.
struct _view_config;  // the view module's record

namespace {

using namespace ki::shframe;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;

// Call-backs of the view module.
constexpr KtNat32 kCbViewGet = 0x9043Au, kCbViewGetResolution = 0x9041Du, kCbViewGetParameter = 0x90402u;
constexpr KtNat32 kViewProjection = 11, kViewExtent = 24;
using View = struct _view_config *;  // the view module's record
using ViewGetFunc = View (*)(void);
using ViewResolutionFunc = KtStatus (*)(View, KtNat32 *, KtNat32 *, KtDouble *);
using ViewParameterFunc = KtStatus (*)(View, KtNat32, _data *);

// The base step is used when view dependence is off or the view could not be read. The smaller
// number is the floor for divisors in per_unit and the texel step stored when a colour gives no
// resolution.
constexpr KtFloat kBaseStep = 0.001f, kSmallest = 0.000001f;

// The defaults are also the result of a failed read: read stays 0, and the shading functions then
// ignore factor and parallel and keep kBaseStep.
struct ViewFactors {
  KtFloat factor = 1;
  KtEnum parallel = 0;
  KtBoolean read = 0;
};

// The size of a pixel on the surface, per unit of distance from the eye for a
// perspective view, absolutely for a parallel one.
ViewFactors view_factors() {
  ViewFactors f;
  const auto view_get = ki::callback<ViewGetFunc>(kCbViewGet);
  const auto resolution = ki::callback<ViewResolutionFunc>(kCbViewGetResolution);
  const auto parameter = ki::callback<ViewParameterFunc>(kCbViewGetParameter);
  // All three call-backs are needed, so one that is missing ends the read before the view is asked
  // for anything.
  if (!view_get || !resolution || !parameter) return f;
  View view = view_get();
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1;
  const KtStatus s = resolution(view, &width, &height, &aspect);
  if (s & 2u) width = height = 800;
  _data extent = ki::data_none(), projection = ki::data_none();
  // The parameter's value is reached through value.ptr, so a null pointer counts as a failed read
  // just as a non-zero status does.
  if (s != 0 || parameter(view, kViewExtent, &extent) != 0 || !extent.value.ptr) return f;
  if (parameter(view, kViewProjection, &projection) != 0 || !projection.value.ptr) return f;
  const KtFloat d = *static_cast<const KtFloat *>(extent.value.ptr);
  KtInt32 p = 0;
  // Copied as a 32-bit integer: 2 takes the perspective branch below and 1 the parallel one. For
  // another number factor stays 1 and parallel 0, and the view still counts as read.
  std::memcpy(&p, projection.value.ptr, sizeof p);
  if (p == 2) {
    // The perspective branch divides by the longer side, raised to 1 if both are zero. An extent
    // of 0.8 over 800 by 600 pixels gives tan(0.001) * 1.8, about 0.0018 for each unit of
    // distance.
    KtNat32 m = std::max(width, height);
    if (m == 0) m = 1;
    f.factor = static_cast<KtFloat>(std::tan(static_cast<KtDouble>(d / static_cast<KtFloat>(m))) * 2 * 0.9);
  } else if (p == 1) {
    // The parallel branch divides by the shorter side, at least 1. An extent of 10 over 640 by 480
    // pixels gives 10 / 480 * 1.4, about 0.029, which view_step uses without the distance.
    const KtFloat m = std::max(static_cast<KtFloat>(std::min(width, height)), 1.0f);
    f.factor = static_cast<KtFloat>(static_cast<KtDouble>(d / m) * 1.4);
  }
  f.parallel = p == 1 ? 1 : 0;
  f.read = 1;
  return f;
}

// Compares the first seven characters, so a longer name that begins this way also matches; a null
// name does not.
bool is_wrapped(const char *name) { return name && std::strncmp(name, "wrapped", 7) == 0; }
// Needs the whole name, unlike is_wrapped, because only for these two names is a resolution asked
// for.
bool is_wrapped_image(const char *name) {
  return name && (std::strcmp(name, "wrapped image") == 0 || std::strcmp(name, "wrapped filtered image") == 0);
}

// The texel steps of a wrapped image colour, when it publishes its resolution.
bool texel_steps(KtShader *colour, KtFloat scale, KtFloat *ds, KtFloat *dt) {
  _data xr = ki::data_none(), yr = ki::data_none(), aspect = ki::data_none();
  KtBoolean x_found = 0, y_found = 0;
  // A query can succeed without finding its argument, so the status and the found flag are both
  // tested. On failure *ds and *dt are left as the caller set them.
  if (KiShaderGetPredefinedArg(colour, "wrapped x resolution", &xr, &x_found) != 0 ||
      KiShaderGetPredefinedArg(colour, "wrapped y resolution", &yr, &y_found) != 0 ||
      KiShaderGetArg(colour, "aspect ratio", &aspect) != 0 || !x_found || !y_found)
    return false;
  // A resolution of 0 counts as 1 to avoid dividing by zero. With scale 2, aspect ratio 1 and 512
  // texels across, *ds is 2 / 512, about 0.0039; the aspect ratio stretches the s step only.
  const KtInt32 x = xr.value.int32, y = yr.value.int32;
  *ds = aspect.value.flt * scale * (x != 0 ? 1.0f / static_cast<KtFloat>(x) : 1.0f);
  *dt = scale * (y != 0 ? 1.0f / static_cast<KtFloat>(y) : 1.0f);
  return true;
}

// The weights add up to 1, so a grey of 0.5 gives a height of 0.5 and white gives 1. Colours are
// not clamped, so brighter ones give greater heights.
KtFloat luminance(const KtColour &c) { return static_cast<KtFloat>(0.299 * c.r + 0.587 * c.g + 0.114 * c.b); }

KtVector operator*(KtFloat k, const KtVector &v) { return KtVector{k * v.x, k * v.y, k * v.z}; }
KtVector operator+(const KtVector &a, const KtVector &b) { return KtVector{a.x + b.x, a.y + b.y, a.z + b.z}; }
KtVector cross(const KtVector &a, const KtVector &b) {
  return KtVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Squares are summed in double, so the tiny step vectors used here do not underflow as they could
// in float.
KtDouble length(const KtVector &v) {
  return std::sqrt(static_cast<KtDouble>(v.x) * v.x + static_cast<KtDouble>(v.y) * v.y + static_cast<KtDouble>(v.z) * v.z);
}
KtVector normalised(const KtVector &v) {
  const KtDouble l = length(v);
  // A zero vector comes back as zero instead of being divided by its length.
  const KtDouble k = l > 0 ? 1.0 / l : 0.0;
  return KtVector{static_cast<KtFloat>(v.x * k), static_cast<KtFloat>(v.y * k), static_cast<KtFloat>(v.z * k)};
}

// The height field's samples and the step vectors between them.
struct Samples {
  // l[0] belongs to the shading point, l[1] to one step along U and l[2] to one step along V. U
  // and V have to be as long as the steps really sampled, or perturb gets the wrong slope.
  KtFloat l[3];
  KtVector U, V;
};

// One brightness of the colour shader with the given coordinates or point, in a pushed
// environment: by the shading mode's entry (the filtered sample in anti-aliased
// renders) or by the preview entry.
KtFloat sample(KtShaderGlobals *g, KtShader *colour, bool by_mode, KtFloat s, KtFloat t, const KtPoint *point) {
  KtFloat l = 0;
  // If the push fails nothing has been changed and there is nothing to pop, so the height is
  // simply 0.
  if (KiShaderPushEnvironment() != 0) return l;
  // All coordinates are set afresh for each sample, so one sample does not depend on where the one
  // before it left them.
  g->s = s;
  g->t = t;
  // Without a point, P stays where it is and only s and t select the sample, as texture_path
  // wants.
  if (point && g->P) *g->P = *point;
  if (by_mode) KiShaderExecute(colour);
  else KiShaderExecuteEntry(colour, KI_SHADER_ENTRY_PREVIEW, nullptr);
  // The result is read from Co while the pushed environment is still in place, then the pop
  // balances the push.
  l = luminance(g->Co);
  KiShaderPopEnvironment();
  return l;
}

Samples texture_path(KtShaderGlobals *g, KtShader *colour, KtFloat ds_step, KtFloat dt_step, bool by_mode) {
  Samples r{};
  // A step of ds_step in s moves the surface point by about ds_step * dPds, which makes U the
  // spatial counterpart of the texture step. A missing derivative gives a zero vector.
  r.U = ds_step * (g->dPds ? *g->dPds : KtVector{0, 0, 0});
  r.V = dt_step * (g->dPdt ? *g->dPdt : KtVector{0, 0, 0});
  // Kept in locals because sample overwrites g->s and g->t; reading them from g again would add
  // the second step to coordinates that are already shifted.
  const KtFloat s = g->s, t = g->t;
  r.l[0] = sample(g, colour, by_mode, s, t, nullptr);
  r.l[1] = sample(g, colour, by_mode, s + ds_step, t, nullptr);
  r.l[2] = sample(g, colour, by_mode, s, t + dt_step, nullptr);
  return r;
}

// Steps of d along two tangents at right angles to N; with view dependence on a
// transformed primitive the sample offsets are carried into the primitive's own space,
// where P lies (an offset whose inverse cannot be taken stays as it is).
Samples surface_path(KtShaderGlobals *g, KtShader *colour, KtFloat d, bool into_primitive, const KtPoint &at) {
  Samples r{};
  // N is copied and both tangents are built from that copy; N itself is not written until perturb.
  const KtVector n = *g->N;
  // Both forms are perpendicular to n. The first one vanishes when n lies along z, so the second
  // takes over there: n = (0, 0, 1) gives the tangent (-1, 0, 0) and the binormal (0, -1, 0).
  KtVector tangent = std::fabs(n.x) >= 0.001f || std::fabs(n.y) >= 0.001f ? KtVector{-n.y, n.x, 0} : KtVector{-n.z, 0, n.x};
  tangent = normalised(tangent);
  const KtVector binormal = cross(n, tangent);
  r.U = d * tangent;
  r.V = d * binormal;
  // The offsets move the sample point while U and V describe the step to perturb. They start equal
  // and differ only when a transform is applied.
  KtVector offset_u = r.U, offset_v = r.V;
  if (into_primitive) {
    if (KtTransform xf = KiPrimitiveGetTransform(static_cast<struct _prim *>(g->prim))) {
      KtVector v{};
      // v is taken over only on success, so a failed inverse leaves the untransformed offset and
      // the ratio further down becomes 1.
      if (KiTransformInverseVector(&v, &r.U, xf) == 0) offset_u = v;
      if (KiTransformInverseVector(&v, &r.V, xf) == 0) offset_v = v;
      // U keeps its direction but takes the length of the offset in the primitive's space. If d is
      // 0.001 and the primitive is scaled by 2, the offset is 0.0005 long, the ratio is 0.5 and U
      // is halved.
      r.U = static_cast<KtFloat>(length(offset_u) / d) * r.U;
      r.V = static_cast<KtFloat>(length(offset_v) / d) * r.V;
    }
  }
  const KtPoint pu{at.x + offset_u.x, at.y + offset_u.y, at.z + offset_u.z};
  const KtPoint pv{at.x + offset_v.x, at.y + offset_v.y, at.z + offset_v.z};
  // Here s and t stay the same and the point alone moves. The preview entry is used for all three
  // samples, so their differences come from position and not from a change of entry.
  r.l[0] = sample(g, colour, false, g->s, g->t, &at);
  r.l[1] = sample(g, colour, false, g->s, g->t, &pu);
  r.l[2] = sample(g, colour, false, g->s, g->t, &pv);
  return r;
}

// The normal of the height field a x l over the steps, on the side of N.
void perturb(KtShaderGlobals *g, const Samples &r, KtFloat a) {
  // This is a reference to the shading normal itself, so it must not be assigned before the last
  // use of the old normal.
  KtVector &n = *g->N;
  // The differences are scaled by a. With a = 0.01 and brightnesses 0.5, 0.6 and 0.5, du is 0.001
  // and dv is 0.
  const KtFloat du = a * r.l[1] - a * r.l[0], dv = a * r.l[2] - a * r.l[0];
  // Each step is lifted along N by its height difference. With N = (0, 0, 1), U = (0.001, 0, 0), V
  // = (0, 0.001, 0) and the du above, the new normal is about (-0.71, 0, 0.71), leaning away from
  // the brighter side.
  const KtVector A = r.U + du * n, B = r.V + dv * n;
  KtVector m = normalised(cross(A, B));
  // The cross product's sign depends on how U and V are ordered, and dPds and dPdt may be
  // left-handed with respect to N. Without the flip such surfaces would be shaded from the wrong
  // side.
  if (m.x * n.x + m.y * n.y + m.z * n.z < 0) m = KtVector{-m.x, -m.y, -m.z};
  n = m;
}

// What a sample changes besides Co, saved before the samples and put back after them.
struct SavedSample {
  // P is a pointer in the globals, so the point behind it is copied and not the pointer; a null P
  // gives a default point.
  explicit SavedSample(KtShaderGlobals *g) : g(g), s(g->s), t(g->t), ds(g->ds), dt(g->dt), P(g->P ? *g->P : KtPoint{}) {}
  ~SavedSample() {
    g->s = s, g->t = t, g->ds = ds, g->dt = dt;
    if (g->P) *g->P = P;
  }
  // A copy would put the globals back a second time when it is destroyed, so copying is ruled out.
  SavedSample(const SavedSample &) = delete;
  SavedSample &operator=(const SavedSample &) = delete;
  KtShaderGlobals *g;
  KtFloat s, t, ds, dt;
  KtPoint P;
};

// A parallel factor is already a size; a perspective one grows with distance, so 0.0018 at
// distance 10 gives a step of 0.018.
KtFloat view_step(KtFloat factor, bool parallel, KtFloat distance) { return parallel ? factor : distance * factor; }
// Turns a step into one per unit of the given increment: 0.01 with an increment of 0.5 gives 0.02.
// Increments below kSmallest, zero and negative ones included, are replaced by it.
KtFloat per_unit(KtFloat d, KtFloat step) { return d / (step < kSmallest ? kSmallest : step); }

/* ---- "colour displacement" ----------------------------------------------------------------------------------- */

enum ColourArg : KtNat32 { kColourShader, kAmplitude, kViewDependent };
// These are positions in kColourUniforms, so the order and types of the two have to change
// together.
enum ColourUniform : KtNat32 { kZero, kTextured, kTexelsKnown, kHeight, kTexelS, kTexelT, kFactor, kParallel, kViewRead };

KtStatus ki_shader_function_colour_displacement_displacement(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  auto *colour = static_cast<KtShader *>(d->args[kColourShader].value.ptr);
  // Without a colour shader or a normal N is left alone. The uniforms function skips the colour's
  // uniforms in the same null case, so this test also keeps them from being read unset.
  if (!colour || !g->N) return 0;
  const KtFloat a = d->uniforms[kHeight].value.flt;
  const bool view_dependent = d->args[kViewDependent].value.boolean != 0, read = d->uniforms[kViewRead].value.boolean;
  KtFloat step = kBaseStep;
  // A distance of 1e20 or more is not used for a step; the base step stays in force there.
  if (view_dependent && read && g->modI < 1e20f)
    step = view_step(d->uniforms[kFactor].value.flt, d->uniforms[kParallel].value.enumeration != 0, g->modI);
  Samples r{};
  {
    // The inner block ends the saved copy's life before perturb runs, so the globals are back in
    // place on both sampling paths.
    const SavedSample saved(g);
    if (d->uniforms[kTextured].value.boolean) {
      KtFloat ds_step = step, dt_step = step;
      if (view_dependent) ds_step = per_unit(step, g->ds), dt_step = per_unit(step, g->dt);
      const bool texels = d->uniforms[kTexelsKnown].value.boolean != 0;
      // Known texel steps replace both the fixed and the view-dependent ones, and the samples then
      // go through the shading mode's entry, since by_mode is the same flag.
      if (texels) ds_step = d->uniforms[kTexelS].value.flt, dt_step = d->uniforms[kTexelT].value.flt;
      r = texture_path(g, colour, ds_step, dt_step, texels);
    } else {
      // saved.P is passed because it keeps the unshifted point while sample writes to *g->P.
      r = surface_path(g, colour, step, view_dependent && read, saved.P);
    }
  }
  perturb(g, r, a);
  return 0;
}

// Shared by both shaders, whose uniforms hold the same three values at different positions, hence
// the index arguments.
void set_view_uniforms(KtShaderData *d, KtNat32 factor, KtNat32 parallel, KtNat32 read) {
  const ViewFactors f = view_factors();
  d->uniforms[factor].value.flt = f.factor;
  d->uniforms[parallel].value.enumeration = f.parallel;
  d->uniforms[read].value.boolean = f.read;
}

// What the colour shader is is found once per reset; the instance is never up to date,
// so the view and the colour shader are looked at again at the next one.
KtStatus ki_uniforms_function_colour_displacement_displacement(void *data) {
  KtShaderData *d = sl::data_of(data);
  set_view_uniforms(d, kFactor, kParallel, kViewRead);
  if (auto *colour = static_cast<KtShader *>(d->args[kColourShader].value.ptr)) {
    _data v = ki::data_none();
    // Only status bit 2 makes the scale fall back to 1; with another status the value in v is
    // used.
    const KtFloat scale = (KiShaderGetArg(colour, "scale", &v) & 2u) ? 1.0f : v.value.flt;
    // The colour's scale multiplies the amplitude, so scale 2 with amplitude 0.01 gives height
    // differences a factor of 0.02.
    d->uniforms[kHeight].value.flt = scale * d->args[kAmplitude].value.flt;
    const char *name = nullptr;
    if (KiShaderEnquire(colour, nullptr, &name, nullptr, nullptr) != 0) name = nullptr;
    KtNat32 w0 = 0;
    KiShaderGetFlags(colour, 0, &w0);
    // Decides between the two sampling paths: a first flag word of 1 is enough for s and t, while
    // 3 also needs a name beginning with "wrapped". All others are sampled by moving P.
    const bool textured = w0 == 1 || (w0 == 3 && is_wrapped(name));
    d->uniforms[kTextured].value.boolean = textured ? 1 : 0;
    if (textured) {
      KtFloat ds = kSmallest, dt = kSmallest;
      const bool known = is_wrapped_image(name) && texel_steps(colour, scale, &ds, &dt);
      // All three texel uniforms are written for a textured colour, so values from a colour shader
      // used earlier cannot linger.
      d->uniforms[kTexelS].value.flt = known ? ds : kSmallest;
      d->uniforms[kTexelT].value.flt = known ? dt : kSmallest;
      d->uniforms[kTexelsKnown].value.boolean = known ? 1 : 0;
    }
  }
  KsShaderDataMarkInvalid(d);
  return 0;
}

KtStatus ki_load_function_colour_displacement_displacement(void *data) {
  sl::data_of(data)->uniforms[kZero].value.vector = KtVector{0, 0, 0};
  return 0;
}
KtStatus ki_unload_function_colour_displacement_displacement(void *) { return 0; }

/* ---- "link to colour" ----------------------------------------------------------------------------------------- */

enum LinkArg : KtNat32 { kLinkAmplitude, kLinkViewDependent };
enum LinkUniform : KtNat32 { kLinkZero, kLinkFactor, kLinkParallel, kLinkViewRead };

KtStatus ki_shader_function_link_to_colour_displacement(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  auto *material = static_cast<KtMaterial *>(g->material);
  // The material can differ from one shading call to the next, so the colour shader is looked up
  // here and not kept in the uniforms.
  KtShader *colour = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr;
  if (!colour || !g->N) return 0;
  KtFloat scale = 1;
  _data v = ki::data_none();
  // A colour shader without a "scale" parameter is accepted with scale 1. One that has the
  // parameter but fails with status bit 2 when read leaves N unchanged.
  if (KiShaderParameterEnquire(colour, "scale", KI_SHADER_PARAM_QUERY_TYPE, &v) == 0) {
    if (KiShaderGetArg(colour, "scale", &v) & 2u) return 0;
    scale = v.value.flt;
  }
  const KtFloat a = scale * d->args[kLinkAmplitude].value.flt;
  const char *name = nullptr;
  // The name is needed for the choice of path below, so a failed query ends the call with N
  // unchanged.
  if (KiShaderEnquire(colour, nullptr, &name, nullptr, nullptr) != 0 || !name) return 0;
  KtNat32 w0 = 0;
  KiShaderGetFlags(colour, 0, &w0);
  const bool view_dependent = d->args[kLinkViewDependent].value.boolean != 0, read = d->uniforms[kLinkViewRead].value.boolean;
  KtFloat step = kBaseStep;
  if (view_dependent && read)
    step = view_step(d->uniforms[kLinkFactor].value.flt, d->uniforms[kLinkParallel].value.enumeration != 0, g->modI);
  Samples r{};
  {
    const SavedSample saved(g);
    // The same rule as kTextured in "colour displacement", worked out at each call because the
    // uniforms hold nothing about the colour shader.
    if (w0 == 1 || (w0 == 3 && is_wrapped(name))) {
      KtFloat ds_step = step, dt_step = step;
      if (view_dependent) ds_step = per_unit(step, g->ds), dt_step = per_unit(step, g->dt);
      bool by_mode = false;
      KtFloat ds = 0, dt = 0;
      // ds and dt are used only when texel_steps succeeds, and only then do the samples go through
      // the shading mode's entry.
      if (is_wrapped_image(name) && texel_steps(colour, scale, &ds, &dt)) ds_step = ds, dt_step = dt, by_mode = true;
      r = texture_path(g, colour, ds_step, dt_step, by_mode);
    } else {
      r = surface_path(g, colour, step, view_dependent && read, saved.P);
    }
  }
  perturb(g, r, a);
  return 0;
}

KtStatus ki_uniforms_function_link_to_colour_displacement(void *data) {
  KtShaderData *d = sl::data_of(data);
  // Only the view is recorded; the function receives no globals and so cannot reach the material's
  // colour shader.
  set_view_uniforms(d, kLinkFactor, kLinkParallel, kLinkViewRead);
  KsShaderDataMarkInvalid(d);
  return 0;
}
KtStatus ki_load_function_link_to_colour_displacement(void *data) {
  sl::data_of(data)->uniforms[kLinkZero].value.vector = KtVector{0, 0, 0};
  return 0;
}
KtStatus ki_unload_function_link_to_colour_displacement(void *) { return 0; }

/* ---- parameters ------------------------------------------------------------------------------------------------ */

constexpr KtNat32 kColourKinds[] = {sl::kColourKind};
constexpr Limits kNoneInForce = any_value();

// The row is the same for both shaders except for its uid, which is 50 in one list and 49 in the
// other.
constexpr Param amplitude(KtNat32 uid) {
  return Param{.name = "amplitude", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0.01),
               .version = KI_VERSION_RAVD76, .uid = uid, .range = kNoneInForce};
}
constexpr Param view_dependent(KtNat32 uid) {
  return Param{.name = "view dependent sampling", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(1),
               .version = KI_VERSION_RAVD76, .uid = uid};
}
// Uniform rows all carry the same name, so the code tells them apart by position alone.
constexpr Param unnamed(KtType type) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}

// Rows stand in the order of ColourArg, which the functions use to index d->args.
const Param kColourParams[] = {
    {.name = "colour shader", .type = KI_TYPE_SHADER, .flags = kOwn, .def = none(), .version = KI_VERSION_RAVD76,
     .uid = 49, .choices = kColourKinds},
    amplitude(50),
    view_dependent(51),
};
const Param kColourUniforms[] = {unnamed(KI_TYPE_VECTOR), unnamed(KI_TYPE_BOOLEAN), unnamed(KI_TYPE_BOOLEAN),
                                 unnamed(KI_TYPE_FLOAT),  unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),
                                 unnamed(KI_TYPE_FLOAT),  unnamed(KI_TYPE_ENUM),    unnamed(KI_TYPE_BOOLEAN)};
const Param kLinkParams[] = {amplitude(49), view_dependent(50)};
// Rows follow LinkUniform: vector, float, enumeration, boolean.
const Param kLinkUniforms[] = {unnamed(KI_TYPE_VECTOR), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_ENUM),
                               unnamed(KI_TYPE_BOOLEAN)};
// Both shaders list the globals they read or write here; a new use of a global in the shading
// functions belongs in this list too.
constexpr const char *kGlobals[] = {"Co", "P", "N", "s", "t", "dPds", "dPdt", "modI", "ds", "dt"};
constexpr KtNat32 kDisplacementCapabilities[] = {sl::kDisplacementKind};

}  // namespace

KtStatus kss_colour_displacement_displac(void) {
  // One function serves the preview and the full role, so both roles displace the normal in the
  // same way.
  return register_shader({.name = "colour displacement",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD76,
                          .params = kColourParams,
                          .uniforms = kColourUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_colour_displacement_displacement,
                                    .full = ki_shader_function_colour_displacement_displacement,
                                    .uniforms = ki_uniforms_function_colour_displacement_displacement,
                                    .load = ki_load_function_colour_displacement_displacement,
                                    .unload = ki_unload_function_colour_displacement_displacement},
                          .capabilities = kDisplacementCapabilities});
}

KtStatus kss_link_to_colour_displacement(void) {
  // Uses its own parameter and uniform tables but shares the globals and capability lists with
  // "colour displacement".
  return register_shader({.name = "link to colour",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD76,
                          .params = kLinkParams,
                          .uniforms = kLinkUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_link_to_colour_displacement,
                                    .full = ki_shader_function_link_to_colour_displacement,
                                    .uniforms = ki_uniforms_function_link_to_colour_displacement,
                                    .load = ki_load_function_link_to_colour_displacement,
                                    .unload = ki_unload_function_link_to_colour_displacement},
                          .capabilities = kDisplacementCapabilities});
}
