// "horizon": a background painted as sky over ground, split at the true horizon of
// the view. Four colours (sky, horizon sky, horizon ground, ground) are blended by a
// sample's distance from the horizon line on the image plane, with an adjustable soft
// band around the line.
//
// The horizon of a render is worked out before the render from the view and kept in
// the instance's own record, so two renders (a preview and the main one) each keep
// theirs.

#include <cmath>

#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishader.h"
#include "kiview.h"
#include "shaders/sd_internal.hpp"
#include "shaders/sd_horizon.hpp"

namespace sd {
namespace {

using namespace ki::shframe;

constexpr KtNat32 kVersion = 0x07060300u;
// Positions in kParams. The first four are also the order in which horizon_shade passes the
// colours on.
enum : KtNat32 { kSky = 0, kHorizonSky, kHorizonGround, kGround, kBlend, kUp, kPosition };
enum : KtNat32 { kState = 0 };

using V3 = HorizonView::V3;
V3 sub(const V3 &a, const V3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 add(const V3 &a, const V3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 mul(const V3 &a, KtFloat s) { return {a[0] * s, a[1] * s, a[2] * s}; }
KtFloat dot(const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3 &a, const V3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
KtFloat norm(const V3 &a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged, which avoids dividing by zero.
V3 unit(const V3 &a) {
  const KtFloat l = norm(a);
  return l > 0 ? mul(a, 1 / l) : a;
}

// Gives null when the slot is missing or holds no state, and the callers test for that.
HorizonState *state_of(const KtShaderData *d) {
  return d && d->uniform_count > kState ? static_cast<HorizonState *>(d->uniforms[kState].value.ptr) : nullptr;
}

// The fraction is not clamped; horizon_frame chooses its ratios so that it stays within 0 to 1
// inside the window.
KtColour lerp(const KtColour &a, const KtColour &b, KtFloat f) {
  return KtColour{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// A failure only ever clears the flag, so one flag can be passed through several reads and tested
// once at the end.
V3 read3(KtNat32 id, bool *ok) {
  _data v = ki::data_none();
  if (KiViewParamGet(id, &v) != 0 || !v.value.ptr) {
    *ok = false;
    return {0, 0, 0};
  }
  const auto *f = static_cast<const KtFloat *>(v.value.ptr);
  return {f[0], f[1], f[2]};
}

}  // namespace

static bool finite3(const V3 &a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

// Works out once per view what each sample needs: a point on the horizon line, its direction, the
// side that is sky, and the ratios that turn a distance into a blend fraction. Views without a
// usable line are marked as all sky or all ground instead.
void horizon_frame(HorizonState *s, const HorizonView &v, KtFloat blend) {
  if (!finite3(v.vpn) || !finite3(v.eye) || !finite3(v.origin) || !finite3(v.right) || !finite3(v.down) ||
      !finite3(v.vup) || norm(v.vpn) == 0) {
    s->sky_only = true, s->ground_only = false;
    return;
  }
  s->vpn = v.vpn;
  s->projection = v.projection;
  // This cross product shrinks to nothing when the view runs along the up direction, where no
  // horizon line crosses the image.
  s->horizon = cross(s->up, v.vpn);
  s->sky_only = s->ground_only = false;
  if (norm(s->horizon) < 0.001f || v.projection == 1) {
    // The sign tells which way the view faces. With up (0, 0, 1) and a view direction of (0, 0,
    // -1) the product is -1 and the whole image is ground.
    if (dot(s->up, v.vpn) < 0) s->ground_only = true;
    else s->sky_only = true;
    return;
  }
  s->origin = v.origin, s->right = v.right, s->down = v.down;
  s->horizon = unit(s->horizon);
  // The part of up that lies across the view direction, so it points from the horizon line towards
  // the sky in the image.
  s->hup = unit(cross(v.vpn, s->horizon));
  const V3 w = unit(cross(v.vup, v.vpn));
  // A direction level with the ground, at right angles to both up and the view's sideways axis.
  // Followed from the eye to the image plane, it lands on the horizon. With the eye at 0, the view
  // along (0, 1, 0), both ups (0, 0, 1) and the plane at distance 1, the point is (0, 1, 0).
  const V3 g = cross(w, s->up);
  const KtFloat t = dot(sub(v.origin, v.eye), v.vpn) / dot(g, v.vpn);
  s->hp1 = add(v.eye, mul(g, t));
  s->max_sky = s->max_ground = s->band = 0;
  // The four corners of the window hold the greatest distances. Those above the line count as
  // positive and those below as negative, and starting from 0 leaves a side at 0 when no corner
  // lies on it.
  for (const V3 &c : {v.origin, add(v.origin, v.right), add(v.origin, v.down), add(add(v.origin, v.right), v.down)}) {
    const V3 to = sub(s->hp1, c);
    KtFloat d = norm(cross(s->horizon, to));
    if (dot(s->hup, to) > 0) d = -d;
    if (d > s->max_sky) s->max_sky = d;
    if (d < s->max_ground) s->max_ground = d;
  }
  // The band is the half width of the soft zone, so the blend is the percentage of the window's
  // extent that the whole zone takes up. A blend of 10 with corners at 1 and -1 gives 10 * 2 *
  // 0.005 = 0.1 on each side.
  if (blend > 0.001f) s->band = blend * (s->max_sky - s->max_ground) * 0.005f;
  // The test keeps the divisor above zero. The factor 1.1 puts the full sky colour a little beyond
  // the farthest corner: with a distance of 1 and a band of 0.1 the ratio is 1, and the corner
  // gets a fraction of 0.9.
  if (s->max_sky - s->band > 0.001f) s->sky_ratio = 1 / (1.1f * s->max_sky - s->band);
  if (s->max_ground + s->band < -0.001f) s->ground_ratio = 1 / (-1.1f * s->max_ground - s->band);
  if (s->band > 0.001f) s->band_ratio = 1 / (2 * s->band);
}

// Places the sample on the image plane, measures its distance from the horizon line and blends by
// it. The colours must come in the order sky, horizon sky, horizon ground, ground.
KtColour horizon_colour(const HorizonState &s, const KtColour colours[4], KtFloat x, KtFloat y) {
  const KtColour &SC = colours[0], &HS = colours[1], &HG = colours[2], &GC = colours[3];
  if (s.sky_only) return SC;
  if (s.ground_only) return GC;
  const V3 q = add(add(s.origin, mul(s.right, x)), mul(s.down, y));
  const V3 v = sub(s.hp1, q);
  // The horizon direction has length 1, so the length of this cross product is the plain distance
  // to the line.
  const KtFloat d = norm(cross(s.horizon, v));
  if (dot(s.hup, v) <= 0) {
    // Both sides begin at 0.5 on the line, so the colours meet there without a step, and reach 1
    // at the edge of the band. With a band of 0.1, a distance of 0.05 gives 5 * 0.05 + 0.5 = 0.75.
    // With a band of 0 this branch is never taken.
    if (d < s.band) return lerp(HG, HS, s.band_ratio * d + 0.5f);
    return lerp(HS, SC, (d - s.band) * s.sky_ratio);
  }
  if (d < s.band) return lerp(HS, HG, s.band_ratio * d + 0.5f);
  return lerp(HG, GC, (d - s.band) * s.ground_ratio);
}

namespace {

// The horizon of the current view, when a view is current; else what the state had.
void frame_from_view(const KtShaderData *d, HorizonState *s) {
  bool ok = true;
  HorizonView v{};
  v.vpn = read3(KI_VIEW_PARAM_VPN, &ok);
  _data projection = ki::data_none();
  // The projection alone may be missing: it does not clear the flag, and the initial value of v is
  // then used.
  if (KiViewParamGet(KI_VIEW_PARAM_PROJECTION, &projection) == 0 && projection.value.ptr)
    v.projection = *static_cast<const KtInt32 *>(projection.value.ptr);
  v.eye = read3(KI_VIEW_PARAM_FROM, &ok);
  v.origin = read3(KI_VIEW_PARAM_WINDOW_ORIGIN, &ok);
  v.vup = read3(KI_VIEW_PARAM_UP, &ok);
  _data xy = ki::data_none();
  if (KiViewParamGet(KI_VIEW_PARAM_WINDOW_XY, &xy) == 0 && xy.value.ptr) {
    const auto *f = static_cast<const KtFloat *>(xy.value.ptr);
    // One array carries both window edges, three floats for the one to the right and three for the
    // one down.
    v.right = {f[0], f[1], f[2]};
    v.down = {f[3], f[4], f[5]};
  } else {
    ok = false;
  }
  // Leaving here keeps the state and its framed mark as they were, so horizon_shade can still try
  // again if it was never framed.
  if (!ok) return;
  horizon_frame(s, v, d->args[kBlend].value.flt);
  s->framed = true;
}

}  // namespace

// Takes the up direction from the arguments, then frames the horizon, which depends on it.
KtStatus horizon_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  HorizonState *s = state_of(d);
  d->flags[4] = 2;
  if (!s) return 0;
  const KtVector u = d->args[kUp].value.vector;
  // An up vector with all parts below 0.0001 has no usable direction, so the z axis stands in for
  // it.
  if (std::fabs(u.x) < 0.0001f && std::fabs(u.y) < 0.0001f && std::fabs(u.z) < 0.0001f) s->up = {0, 0, 1};
  else s->up = unit(V3{u.x, u.y, u.z});
  // The up direction or blend may have changed, so the old frame no longer counts. If no view is
  // current now, the first sample will frame it.
  s->framed = false;
  // With word 4 at 2 the instance is never up to date, so this runs at every reset
  // before a render as well: the horizon follows the view there when one is current
  // (the renderers prerender only some backgrounds).
  frame_from_view(d, s);
  return 0;
}

KtStatus horizon_prerender(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (HorizonState *s = state_of(d)) frame_from_view(d, s);
  return 0;
}

KtStatus horizon_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  const HorizonState *s = state_of(d);
  const KtColour colours[4] = {d->args[kSky].value.colour, d->args[kHorizonSky].value.colour,
                               d->args[kHorizonGround].value.colour, d->args[kGround].value.colour};
  // When the state could not be allocated, the whole background gets the sky colour.
  if (!s) {
    g->Cb = colours[0];
    return 0;
  }
  // A thread's own copy of the instance, made for the render, frames the view at its
  // first sample (each thread has its copy, so this writes nothing another reads).
  if (!s->framed) frame_from_view(d, const_cast<HorizonState *>(s));
  g->Cb = horizon_colour(*s, colours, g->xi, g->yi);
  return 0;
}

namespace {

// The state starts as sky only, so a sample shaded before any view was framed gets the sky colour.
// A failed allocation leaves the slot null, which state_of passes on to its callers.
KtStatus horizon_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  auto *s = static_cast<HorizonState *>(KiAllocate(sizeof(HorizonState)));
  if (s) {
    *s = HorizonState{};
    s->up = {0, 0, 1};
    s->sky_only = true;
  }
  d->uniforms[kState] = ki::data_ptr(s);
  return 0;
}
KtStatus horizon_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (void *p = d->uniforms[kState].value.ptr) KiDeallocate(p);
  // Clearing the slot keeps the freed record from being used or freed again.
  d->uniforms[kState] = ki::data_ptr(nullptr);
  return 0;
}
KtStatus nothing(void *) { return 0; }

constexpr Param colour(const char *name, KtNat32 uid, float r, float g, float b) {
  Param p{.name = name, .type = KI_TYPE_COLOUR, .flags = KI_PARAM_TYPE_LOCAL, .def = rgb(r, g, b),
          .version = kVersion, .uid = uid, .range = at_least(0)};
  // The range lets a colour go above 1, while the hint gives the narrower span of usual values.
  p.hint = between(0, 1);
  return p;
}
constexpr Param blend_param() {
  Param p{.name = "horizon blend", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
          .version = kVersion, .uid = 53, .range = between(0, 100)};
  p.hint = between(0, 10);
  return p;
}
constexpr Param up_param() {
  // The default is the z axis; rgb serves here only to pack three numbers.
  Param p{.name = "horizon up", .type = KI_TYPE_VECTOR, .flags = KI_PARAM_TYPE_LOCAL, .def = rgb(0, 0, 1),
          .version = kVersion, .uid = 54, .range = any_value()};
  p.hint = between(-1, 1);
  return p;
}
const Param kParams[] = {
    colour("sky colour", 49, 0, 0, 1),
    colour("horizon sky colour", 50, 0.8f, 0.8f, 1),
    colour("horizon ground colour", 51, 0.6f, 1, 1),
    colour("ground colour", 52, 0.2f, 0.6f, 0.6f),
    blend_param(),
    up_param(),
    {.name = "horizon position", .type = KI_TYPE_FLOAT, .flags = 0x81u, .def = num(0), .version = kVersion,
     .uid = 55, .range = any_value()},
};
const Param kUniforms[] = {
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM}};
// horizon_shade writes the first of these and reads the other two, so the list must follow any
// change in what it uses.
constexpr const char *kGlobals[] = {"Cb", "xi", "yi"};
constexpr KtNat32 kCapabilities[] = {6};

}  // namespace
}  // namespace sd

void kss_horizon_background(void) {
  using namespace sd;
  register_shader({.name = "horizon",
                   .class_id = KI_SHADER_CLASS_BACKGROUND,
                   .version = kVersion,
                   .params = kParams,
                   .uniforms = kUniforms,
                   .globals = kGlobals,
                   .flags = {1, 0, 3, 0x23, 0, 0, 0, 0, 0},
                   .roles = {.preview = horizon_shade,
                             .full = horizon_shade,
                             .uniforms = horizon_uniforms,
                             .prerender = horizon_prerender,
                             .postrender = nothing,
                             .load = horizon_load,
                             .unload = horizon_unload},
                   .capabilities = kCapabilities});
}
