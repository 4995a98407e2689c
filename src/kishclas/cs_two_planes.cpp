// The "two planes" background: two other backgrounds placed on planes normal to the
// viewing direction, the front one at a distance ahead of the eye and the back one as
// far behind it. A ray that hits nothing is continued to the plane it travels towards,
// the hit is projected back into the view, and the plane's background is run as if
// that screen position were shaded. Reflected and refracted rays so see the front
// picture ahead and the back picture behind the camera, placed as the view places
// them; outside the picture the screen coordinates repeat, clamp or stay.
//
// The set-up (the view's resolution, projection and planes) belongs to the instance:
// every rendering thread prerenders the instance, whose copies share its data, so the
// set-up is written under the instance's lock and only when it changed; a thread
// that shades has prerendered first, and so sees it complete.

#include <cmath>
#include <cstring>

#include "cs_internal.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "ki_shader_frame.hpp"
#include "ki_shclas.hpp"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"

namespace {

using namespace ki::shframe;

// Argument indices in the row order of kParams: five current arguments, then the older definitions
// that kHistories and the adaptor refer to.
enum : KtNat32 {
  kBackMode = 0, kFrontMode, kBackShader, kFrontShader, kDistance, kOlderFront, kOlderBackMode, kOlderFrontMode,
  kOlderBack
};
// Uniform indices in the row order of kUniforms. The lock comes first and is handled by load and
// unload; the rest is the stored form of Setup.
enum : KtNat32 {
  kULock = 0, kUWidth, kUHeight, kUPixelAspect, kUProjection, kUFront, kUBack, kUDistance, kUDisplaceX, kUDisplaceY
};

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtShader *shader_arg(const KtShaderData *d, KtNat32 at) { return static_cast<KtShader *>(d->args[at].value.ptr); }
KtThreadLock lock_of(const KtShaderData *d) { return static_cast<KtThreadLock>(d->uniforms[kULock].value.ptr); }

// Everything the shading needs to know of the view, gathered in one value so that it can be
// computed without the lock, compared and stored as a whole.
struct Setup {
  KtNat32 width, height;
  KtFloat pixel_aspect;
  KtInt32 projection;
  KtHPoint front, back;  // unit normal (x, y, z) and offset (w): normal . X + offset = 0
  // This distance is the one in effect, after the far clipping has been considered, and not the
  // plain argument. The displacements are fractions of the picture's width and height.
  KtFloat distance, displace_x, displace_y;
};

// The values are listed in the order of the members of Setup, which the initialisation depends on;
// read_setup, same and write_setup all need a new member added.
Setup read_setup(const KtShaderData *d) {
  const _data *u = d->uniforms;
  return {u[kUWidth].value.nat32,  u[kUHeight].value.nat32, u[kUPixelAspect].value.flt, u[kUProjection].value.int32,
          u[kUFront].value.hpoint, u[kUBack].value.hpoint,  u[kUDistance].value.flt,    u[kUDisplaceX].value.flt,
          u[kUDisplaceY].value.flt};
}

// The comparison is exact on purpose: any change of the view, however small, has to count. A NaN
// differs from itself, so a set-up holding one is stored again at every prerender.
bool same(const Setup &a, const Setup &b) {
  auto eq = [](const KtHPoint &p, const KtHPoint &q) { return p.x == q.x && p.y == q.y && p.z == q.z && p.w == q.w; };
  return a.width == b.width && a.height == b.height && a.pixel_aspect == b.pixel_aspect &&
         a.projection == b.projection && eq(a.front, b.front) && eq(a.back, b.back) && a.distance == b.distance &&
         a.displace_x == b.displace_x && a.displace_y == b.displace_y;
}

// The caller holds the instance's lock, as the uniforms are shared between threads.
void write_setup(KtShaderData *d, const Setup &s) {
  _data *u = d->uniforms;
  u[kUWidth].value.nat32 = s.width;
  u[kUHeight].value.nat32 = s.height;
  u[kUPixelAspect].value.flt = s.pixel_aspect;
  u[kUProjection].value.int32 = s.projection;
  u[kUFront].value.hpoint = s.front;
  u[kUBack].value.hpoint = s.back;
  u[kUDistance].value.flt = s.distance;
  u[kUDisplaceX].value.flt = s.displace_x;
  u[kUDisplaceY].value.flt = s.displace_y;
}

KtPoint view_point(KtNat32 id) {
  _data v = ki::data_none();
  // The view returns a pointer to its floats and not the point itself. If the request fails or
  // gives no pointer, the origin is used.
  if (KiViewGetParameter(nullptr, id, &v) != 0 || !v.value.ptr) return KtPoint{0, 0, 0};
  const auto *f = static_cast<const KtFloat *>(v.value.ptr);
  return KtPoint{f[0], f[1], f[2]};
}

// The set-up of the current view and the instance's distance.
Setup compute_setup(const KtShaderData *d) {
  Setup s{};
  KtDouble aspect = 1;
  // Without a resolution the size is 0, which the displacements below test for before they divide.
  if (KiViewGetResolution(nullptr, &s.width, &s.height, &aspect) != 0) s.width = s.height = 0;
  s.pixel_aspect = static_cast<KtFloat>(aspect);
  const KtPoint from = view_point(KI_VIEW_PARAM_FROM), to = view_point(KI_VIEW_PARAM_TO);
  _data p = ki::data_none();
  // The parameter arrives as a pointer to an enumeration; 2 is assumed when it cannot be had.
  s.projection = KiViewGetParameter(nullptr, KI_VIEW_PARAM_PROJECTION, &p) == 0 && p.value.ptr
                     ? static_cast<KtInt32>(*static_cast<const KtEnum *>(p.value.ptr))
                     : 2;
  // Both start at 0, so if the call sets nothing the distance argument alone decides below.
  KtDouble near_d = 0, far_d = 0;
  KiViewGetClipping(nullptr, &near_d, &far_d);
  // The vector from the eye to the point looked at, scaled to unit length; it is the normal of
  // both planes, up to its sign.
  const KtVector diff{to.x - from.x, to.y - from.y, to.z - from.z};
  const KtDouble inv = 1.0 / std::sqrt(static_cast<KtDouble>(diff.x) * diff.x + static_cast<KtDouble>(diff.y) * diff.y +
                                       static_cast<KtDouble>(diff.z) * diff.z);
  const KtVector nb{static_cast<KtFloat>(diff.x * inv), static_cast<KtFloat>(diff.y * inv),
                    static_cast<KtFloat>(diff.z * inv)};
  const KtFloat distance = d->args[kDistance].value.flt;
  // The planes are never nearer than the far clipping distance. A distance of 0 with far clipping
  // at 1000 gives 1000; a distance of 5000 stays 5000.
  const KtFloat D = std::max(static_cast<KtFloat>(far_d), distance);
  s.distance = D;
  // The eye's own position along the viewing direction, from which both offsets are measured.
  const KtFloat nbf = nb.x * from.x + nb.y * from.y + nb.z * from.z;
  // Both normals point back at the eye. With the eye at (0,0,5) looking at the origin and D = 100,
  // nb is (0,0,-1) and nbf is -5: the front plane gets normal (0,0,1) and offset 95, so it lies at
  // z = -95, and the back plane gets offset 105 and lies at z = 105.
  s.front = KtHPoint{-nb.x, -nb.y, -nb.z, nbf + D};
  s.back = KtHPoint{nb.x, nb.y, nb.z, D - nbf};
  // A shift of 0.06 of a pixel, for a width of 640 about 0.000094; a size of 0 gives no shift.
  s.displace_x = s.width ? 0.06f / static_cast<KtFloat>(s.width) : 0.0f;
  s.displace_y = s.height ? 0.06f / static_cast<KtFloat>(s.height) : 0.0f;
  return s;
}

}  // namespace

// Brings one screen coordinate, where 0 to 1 spans the picture, into the form the mode asks for.
// The shading applies it to each axis separately.
KtFloat cs::two_planes_extrapolate(KtInt32 mode, KtFloat c) {
  switch (mode) {
    case 1: return c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
    case 2: return c;
    default: {
      // Repeating keeps the distance above the next lower whole number: 1.25 becomes 0.25 and
      // -0.25 becomes 0.75, while exactly 1 becomes 0.
      KtFloat f = c - std::floor(c);
      if (f < 0.0f) f += 1.0f;
      return f;
    }
  }
}

namespace {

// Chooses a plane by the ray's direction, finds the hit, turns it into screen coordinates and runs
// that plane's background with them. Only Cb is meant to come out of it changed.
KtStatus ki_shader_function_two_planes_background(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const Setup s = read_setup(d);
  // The back plane's normal is also the viewing direction, which is why it serves below to tell
  // forward rays from backward ones.
  const KtVector nb{s.back.x, s.back.y, s.back.z};
  const KtVector nf{s.front.x, s.front.y, s.front.z};
  KtVector dir = g->unitI;
  const KtPoint e = g->E;
  auto dot = [](const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const KtVector ev{e.x, e.y, e.z};
  // The cosine between the ray and the viewing direction: negative for a ray going backwards,
  // positive for one going forwards.
  const KtFloat c = dot(dir, nb);
  KtFloat t = 0;
  KtShader *chosen = nullptr;
  KtInt32 mode = 0, sx = 1, sy = 1;
  if (c < 0.0f) {
    // Solves normal . (E + t dir) + offset = 0 for t. With the planes of the example in
    // compute_setup and a ray from (0,0,5) along (0,0,1), c is -1 and t = -(-5 + 105) / -1 = 100,
    // so the hit is at z = 105.
    t = -(dot(nb, ev) + s.back.w) / c;
    chosen = shader_arg(d, kBackShader);
    mode = d->args[kBackMode].value.enumeration;
    // For the back plane one axis is mirrored about the middle of the picture, which one depending
    // on the projection; a coordinate of 0.2 then becomes 0.8.
    if (s.projection == 1) sx = -1;
    else sy = -1;
  } else {
    if (!(c > 0.0f)) {
      // Parallel to the planes (or undefined): tilted forwards by about a degree.
      const KtDouble x = dir.x + 0.017455 * nb.x, y = dir.y + 0.017455 * nb.y, z = dir.z + 0.017455 * nb.z;
      // Scaled back to unit length. The tilt gives the ray a part of about 0.0175 along the
      // viewing direction, so the division below has a divisor other than zero and the hit lies
      // some 57 times the plane's distance away.
      const KtDouble l = std::sqrt(x * x + y * y + z * z);
      dir = KtVector{static_cast<KtFloat>(x / l), static_cast<KtFloat>(y / l), static_cast<KtFloat>(z / l)};
    }
    // The same solution for the front plane. The ray from (0,0,5) along (0,0,-1) gives t = -(5 +
    // 95) / -1 = 100, a hit at z = -95.
    t = -(dot(nf, ev) + s.front.w) / dot(nf, dir);
    chosen = shader_arg(d, kFrontShader);
    mode = d->args[kFrontMode].value.enumeration;
  }
  // A plane without a background shows black. This returns before the environment is pushed, so
  // there is nothing to pop.
  if (!chosen) {
    g->Cb = KtColour{0, 0, 0};
    return 0;
  }
  // The chosen background runs on changed globals; the push keeps the caller's values, which the
  // pop below brings back.
  KiShaderPushEnvironment();
  const KtPoint x{e.x + t * dir.x, e.y + t * dir.y, e.z + t * dir.z};
  // Starts as a valid point with w = 1, so a projection that writes nothing still leaves a divisor
  // that is not zero.
  KtHPoint h{0, 0, 0, 1};
  KiViewProjectWorldToScreen(&x, &h);
  // The projected point is homogeneous, and dividing by w gives the screen position.
  const KtFloat q = 1.0f / h.w;
  KtFloat u = sx < 0 ? 1.0f - q * h.x : q * h.x;
  KtFloat v = sy < 0 ? 1.0f - q * h.y : q * h.y;
  // The small shift is added after the mirroring and before the extrapolation, so repeat and clamp
  // apply to the shifted coordinate.
  u = cs::two_planes_extrapolate(mode, u + s.displace_x);
  v = cs::two_planes_extrapolate(mode, v + s.displace_y);
  g->xi = u;
  g->yi = v;
  // The pixel position is derived from the extrapolated coordinates, so that both describe the
  // same place: 0.5 in a width of 640 is pixel 320.
  g->xp = static_cast<KtInt32>(u * static_cast<KtFloat>(s.width));
  g->yp = static_cast<KtInt32>(v * static_cast<KtFloat>(s.height));
  KiShaderExecute(chosen);
  // The colour is carried past the pop by hand, because the pop would otherwise put back the Cb
  // from before the push.
  const KtColour cb = g->Cb;
  KiShaderPopEnvironment();
  g->Cb = cb;
  return 0;
}

// Computes the view's set-up, stores it if it differs, and then prerenders the two backgrounds.
// The status returned is that of the back one, or 0 when there is none.
KtStatus ki_prerender_function_two_planes_background(void *data) {
  KtShaderData *d = data_of(data);
  const Setup s = compute_setup(d);
  if (KtThreadLock lock = lock_of(d)) {
    // The computing is already done at this point, so the lock covers only the comparison and the
    // store. What the lock call writes into held is handed to the unlock.
    KtStatus held = 0;
    KiThreadDebugLock(lock, &held);
    // An unchanged set-up is not written again, because other threads may be shading from it and
    // read it without taking the lock.
    if (!same(read_setup(d), s)) write_setup(d, s);
    KiThreadDebugUnlock(lock, &held);
  }
  if (KtShader *front = shader_arg(d, kFrontShader)) KiShaderPrerender(front);
  KtShader *back = shader_arg(d, kBackShader);
  return back ? KiShaderPrerender(back) : 0;
}

KtStatus ki_uniforms_function_two_planes_background(void *data) {
  KtShaderData *d = data_of(data);
  d->flags[KI_SHADER_FLAG_CHAIN] = 0x12u;
  // The nested backgrounds are reset along with this shader; either of them may be absent.
  if (KtShader *front = shader_arg(d, kFrontShader)) KiShaderReset(front);
  if (KtShader *back = shader_arg(d, kBackShader)) KiShaderReset(back);
  return 0;
}

KtStatus ki_load_function_two_planes_background(void *data) {
  // If no lock can be made the uniform holds null, which prerender and unload both test for.
  data_of(data)->uniforms[kULock].value.ptr = KiThreadLockCreate();
  return 0;
}

KtStatus ki_unload_function_two_planes_background(void *data) {
  KtShaderData *d = data_of(data);
  if (KtThreadLock lock = lock_of(d)) KiThreadLockDestroy(lock);
  // Cleared so that the uniform does not keep a destroyed lock.
  d->uniforms[kULock].value.ptr = nullptr;
  return 0;
}

// A stored 5.6.3 mode word: exactly "smear" clamps, exactly "none" leaves the
// coordinate alone, anything else (a missing word too) repeats.
KtEnum mode_of_word(const _data &v) {
  // The type is tested before the value is read as a string, since the value can hold other kinds
  // of data.
  const char *w = v.type == KI_TYPE_STRING ? v.value.string : nullptr;
  if (w && std::strcmp(w, "smear") == 0) return 1;
  if (w && std::strcmp(w, "none") == 0) return 2;
  return 0;
}

// Translates the older word arguments into the current numeric modes: a stored "smear" for the
// back becomes back mode 1. It only reads the older rows, and overwrites both current modes.
KtStatus ki_adaptor_function_two_planes_background_56r(void *data) {
  KtShaderData *d = data_of(data);
  d->args[kBackMode].value.enumeration = mode_of_word(d->args[kOlderBackMode]);
  d->args[kFrontMode].value.enumeration = mode_of_word(d->args[kOlderFrontMode]);
  return 0;
}

constexpr KtNat32 kBackgroundKind = 6;
// Used twice: as the kinds accepted for the two nested shaders and as the capability this shader
// declares for itself.
inline constexpr KtNat32 kBackgrounds[] = {kBackgroundKind};
// The modes two_planes_extrapolate knows: 0 repeats, 1 clamps and 2 leaves the coordinate alone.
inline constexpr KtNat32 kModes[] = {0, 1, 2};

constexpr Param mode(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_ENUM, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
          .version = KI_VERSION_RAVD70, .uid = uid, .choices = kModes};
}
// Builds both the current and the older rows; only a current row restricts the argument to
// backgrounds, an older one has an empty list of choices.
constexpr Param shader(const char *name, KtNat32 uid, bool current) {
  return {.name = name, .type = KI_TYPE_SHADER, .flags = KI_PARAM_TYPE_LOCAL,
          .version = current ? 0x6060300u : KI_VERSION_RAVD56, .uid = uid,
          .choices = current ? std::span<const KtNat32>(kBackgrounds) : std::span<const KtNat32>()};
}
// The default "tile" is neither of the words mode_of_word looks for, so it becomes 0, the same as
// the default of the current modes.
constexpr Param word(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_STRING, .flags = KI_PARAM_TYPE_LOCAL, .def = text("tile"),
          .version = KI_VERSION_RAVD56, .uid = uid};
}

// The row order gives the argument indices. The older rows are not in the order of their uid: row
// 5 is the front shader with 57, and row 8 the back shader with 56.
const Param kParams[] = {
    mode("back extrapolation", 49),
    mode("front extrapolation", 50),
    shader("back shader", 51, true),
    shader("front shader", 52, true),
    // No default: a new instance's distance starts at 0, which the far clipping outgrows.
    {.name = "distance", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD56,
     .uid = 53, .range = at_least(0), .hint = at_least(0)},
    shader("front shader", 57, false),
    word("back extrapolation", 54),
    word("front extrapolation", 55),
    shader("back shader", 56, false),
};
// Pairs of a current argument and its older definition, by index; the distance has no older form
// and so is not listed.
const History kHistories[] = {
    {kBackMode, kOlderBackMode}, {kFrontMode, kOlderFrontMode}, {kBackShader, kOlderBack}, {kFrontShader, kOlderFront}};
constexpr Param unnamed(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
// The types follow the uniform indices and have to match the members used by read_setup and
// write_setup: the lock pointer, two sizes, the aspect, the projection, two planes and three
// floats.
const Param kUniforms[] = {
    unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_NAT32),  unnamed(KI_TYPE_NAT32), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_INT32),   unnamed(KI_TYPE_HPOINT), unnamed(KI_TYPE_HPOINT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),
};
// The globals the shading function touches: E and unitI are read, the others written. Using a
// further one there means adding it here.
constexpr const char *kGlobals[] = {"Cb", "E", "xi", "yi", "xp", "yp", "unitI"};
const Adaptor kAdaptors[] = {{ki_adaptor_function_two_planes_background_56r, KI_VERSION_RAVD56}};

}  // namespace

// Preview and full rendering share one shading function, so both give the same picture.
KtStatus kss_two_planes_background(void) {
  return register_shader({.name = "two planes",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_two_planes_background,
                                    .full = ki_shader_function_two_planes_background,
                                    .uniforms = ki_uniforms_function_two_planes_background,
                                    .prerender = ki_prerender_function_two_planes_background,
                                    .load = ki_load_function_two_planes_background,
                                    .unload = ki_unload_function_two_planes_background},
                          .capabilities = kBackgrounds,
                          .adaptors = kAdaptors});
}
