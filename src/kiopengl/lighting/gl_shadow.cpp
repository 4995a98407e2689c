// Depth maps of the lights. A map is drawn from the light's own view into the frame's
// drawable, depth only and casters only, then read back (8- or 16-bit depths) or
// copied into a depth texture; its planes take world points into the map.

#include "gl_shadow.h"


#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "ki_kernel.h"
#include "ki_numeric.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiogldrv.h"
#include "kishader.h"
#include "kixform.h"

namespace kiopengl {
namespace {

// A light of a kind that gets no map, or a state without a usable technique, reports this status.
constexpr KtStatus kCannotDraw = 0x100u;
constexpr KtStatus kBadTechnique = 0x102u;
constexpr KtStatus kBadRequest = 0x20000102u;
// One texel for each value a byte can hold, so a ramp lookup returns the byte that indexed it.
constexpr KtInt32 kRampTexels = 256;
constexpr KtInt32 kDefaultResolution = 256;
constexpr KtInt32 kDepthBitsItem = 5;
constexpr KtNat32 kPrimTransformProperty = 0x123;
constexpr KtNat32 kModuleWithSwitch = 133, kModuleSwitch = 0x850001u;
// BoundsGet starts from an inverted box of this size, so the first caster's box replaces both ends
// of each axis.
constexpr KtFloat kFar = 1e20f;
constexpr KtDouble kTolerance = 0.001;
constexpr KtEnum kOrthographic = 1, kPerspective = 2;

// Shared by the whole file: shadow_init_render picks the technique, draw_map and
// create_linear_z_ramp follow it, and shadow_delete_data resets it.
ShadowState g_state;

// Clip coordinates to [0, 1]; and clip depth to S = d, T = 256 d, Q = w.
constexpr KtMatrix kDepthMap = {{0.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0.5, 0}, {0.5, 0.5, 0.5, 1}};
// Points are row vectors, so each column gives one coordinate. A clip point with z = 0 and w = 1
// gets S = 0.5, T = 128 and Q = 1. T runs 256 times as fast as S, so its fraction carries the low
// byte of a 16-bit depth.
constexpr KtMatrix kZMap = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0.5, 128, 0, 0}, {0.5, 128, 0, 1}};

// create_shadow_map turns every other kind away. The spot and projector kinds get a perspective
// view, the other two an orthographic one.
bool is_mapped(KtInt32 kind) {
  return kind == kLightDistant || kind == kLightSpot || kind == kLightSun || kind == kLightProjector;
}
bool is_spot(KtInt32 kind) { return kind == kLightSpot || kind == kLightProjector; }
KtPoint point_of(const KtFloat (&p)[3]) { return KtPoint{p[0], p[1], p[2]}; }

// A nonzero status means there is no value to use, and the helpers below then fall back to their
// own defaults.
KtStatus arg(struct _KtShader *shader, const char *name, _data *out) {
  *out = ki::data_none();
  return KiShaderGetArg(shader, name, out);
}
KtPoint point_arg(struct _KtShader *shader, const char *name, KtPoint otherwise) {
  _data d;
  return arg(shader, name, &d) ? otherwise : d.value.point;
}
// The shader holds the full angle while the light record keeps half of it, so this halves it
// before map_matches compares the two.
KtFloat half_cone_of(struct _KtShader *shader) {
  _data d;
  return arg(shader, "cone angle", &d) ? 0 : d.value.flt / 2;
}
KtDouble distance(const KtPoint &a, const KtPoint &b) {
  const KtDouble x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

// The zeroed block has no texture and is not valid, so destroy_shadow_map can take it before
// anything was drawn. The light record holds the result, and shadow_map_destroy frees it.
ShadowMap *new_map() {
  auto *m = static_cast<ShadowMap *>(KiAllocate(sizeof(ShadowMap)));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  m->offscreen = -1;
  return m;
}

KtInt32 resolution_arg(struct _KtShader *light) {
  _data d;
  return arg(light, "shadow resolution", &d) ? 0 : d.value.int32;
}

// Whether the map still shows the light as its arguments are now.
bool map_matches(const _KtOpenGLCachedLight &l) {
  const ShadowMap *m = l.shadow_map;
  if (!m || !m->valid) return false;
  // Compares the size asked for, not map_size, which draw_map cuts to the drawable and to a power
  // of two. A request of 1000 may be drawn at 512 and would otherwise look changed at every check.
  if (resolution_arg(l.shader) != m->requested_resolution) return false;
  if (l.kind == kLightDistant || l.kind == kLightSun) {
    // Against the direction the light record holds now; a light without one keeps its map.
    KtFloat d[3];
    if (!towards_light(l.shader, d)) return true;
    return distance(point_of(d), point_of(l.direction)) < kTolerance;
  }
  if (is_spot(l.kind)) {
    // Missing arguments count as a light at (0, 0, 1) aimed at the origin.
    const KtPoint at = point_arg(l.shader, "location", KtPoint{0, 0, 1});
    const KtPoint to = point_arg(l.shader, "to", KtPoint{0, 0, 0});
    if (distance(at, point_of(l.position)) >= kTolerance || distance(to, point_of(l.aim)) >= kTolerance) return false;
    const KtDouble h = half_cone_of(l.shader), c = l.half_cone;
    // The tolerance grows with the angles: for two half cones near 0.5 the limit is 0.001 * (0.5 +
    // 1 + 0.5) = 0.002.
    return std::fabs(h - c) < kTolerance * (std::fabs(h) + 1 + std::fabs(c));
  }
  return true;
}

// The light's view: a perspective cone for spots, an orthographic frame of all the
// casters for distant lights.
KtView view_from_light(const _KtOpenGLCachedLight &l, KtInt32 size) {
  // The caller owns the view and must destroy it; null means it could not be created.
  KtView view = KiViewCreate();
  if (!view) return nullptr;
  KtVector up{0, 0, 1};
  // A sun's cached place is its direction, with its aim at the origin.
  const KtPoint position = point_of(l.position), aim = point_of(l.aim);
  const KtVector d{position.x - aim.x, position.y - aim.y, position.z - aim.z};
  // The cross product of the light's direction and up vanishes when they are parallel, which
  // leaves the view's roll undefined. For d = (0, 0, 5) all three terms are 0, so up becomes the y
  // axis.
  const KtDouble cx = d.y * up.z - d.z * up.y, cy = d.z * up.x - d.x * up.z, cz = d.x * up.y - d.y * up.x;
  if (std::sqrt(cx * cx + cy * cy + cz * cz) < kTolerance) up = {0, 1, 0};
  if (is_spot(l.kind)) {
    KiViewSetPinhole(view, &position, &aim, &up, kPerspective, 2 * l.half_cone);
  } else {
    KtFloat b[6];
    // Measures the current primitive list, so draw_map must make the casters' list current before
    // it asks for this view.
    KsOpenGLBoundsGet(b);
    const KtDouble gx = b[0] - b[1], gy = b[2] - b[3], gz = b[4] - b[5];
    // The diagonal is the box's greatest extent, so a frame of that width holds the casters from
    // any direction. A box of 2 by 2 by 1 gives 3.
    const auto g = static_cast<KtFloat>(std::sqrt(gx * gx + gy * gy + gz * gz));
    const KtPoint c{(b[0] + b[1]) / 2, (b[2] + b[3]) / 2, (b[4] + b[5]) / 2};
    const KtFloat n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Puts the eye 1.5 diagonals from the centre. The box reaches at most half a diagonal from
    // there, so one diagonal stays free in front of the eye. A direction of length 0 gives k = 0
    // instead of a division by zero.
    const KtFloat k = n > 0 ? 1.5f * g / n : 0;
    const KtPoint eye{c.x + d.x * k, c.y + d.y * k, c.z + d.z * k};
    KiViewSetPinhole(view, &eye, &c, &up, kOrthographic, g);
    KiViewAutoClipping(view);
  }
  KiViewSetResolution(view, size, size, 1.0);
  return view;
}

// Settings the map's own frame changes, put back after it.
struct SavedSettings {
  // A full copy is kept, but restore_after_map puts back just the fields that save_for_map
  // changes, so other settings altered during the map's frame survive it.
  Settings settings;
  KtShaderReference tone_list;
  bool module_switch_off = false;
  _data module_switch = ki::data_none();
};

SavedSettings save_for_map(Vars &v) {
  // The copy must come before the assignments below. A field newly changed here also needs its
  // line in restore_after_map, or the map's value leaks into the scene's frames.
  SavedSettings saved{v.settings, v.tone_list};
  Settings &s = v.settings;
  s.suppress_swap = 1;
  s.lighting_model = s.shading_level = s.draw_style = s.lighting_cache_mode = s.programs_enabled = 0;
  s.clip_planes_enabled = 0;
  v.tone_list = nullptr;
  // The flag is set only once the old value was read and the switch really turned off, so
  // restore_after_map does not write back a value that was never obtained.
  if (KiModuleIsInitialised(kModuleWithSwitch, 0) == 0 && KiControlGet(kModuleSwitch, &saved.module_switch) == 0) {
    _data off = ki::data_bool(0);
    saved.module_switch_off = KiControlSet(kModuleSwitch, &off) == 0;
  }
  return saved;
}

void restore_after_map(Vars &v, SavedSettings &saved) {
  Settings &s = v.settings;
  s.suppress_swap = saved.settings.suppress_swap;
  s.lighting_model = saved.settings.lighting_model;
  s.shading_level = saved.settings.shading_level;
  s.draw_style = saved.settings.draw_style;
  s.lighting_cache_mode = saved.settings.lighting_cache_mode;
  s.programs_enabled = saved.settings.programs_enabled;
  s.clip_planes_enabled = saved.settings.clip_planes_enabled;
  v.tone_list = saved.tone_list;
  if (saved.module_switch_off) KiControlSet(kModuleSwitch, &saved.module_switch);
}

// Computes m * p * map and transposes it, so plane i is column i of the product and coordinate i
// is the dot product of the point with that plane. The translation term x[3][0] lands in
// planes[3], the constant of S.
void set_planes(KtFloat (&planes)[16], const KtMatrix m, const KtMatrix p, const KtMatrix map) {
  KtMatrix pm, x;
  KiMatrixMultiply(pm, p, map);
  KiMatrixMultiply(x, m, pm);
  for (int i = 0; i < 4; ++i)
    for (int r = 0; r < 4; ++r) planes[i * 4 + r] = static_cast<KtFloat>(x[r][i]);
}

// The light matrix and the planes of the map from the light's view.
void set_matrices(ShadowMap &map, KtView view) {
  KtMatrix m, p;
  KiMatrixSetIdentity(m);
  KiMatrixSetIdentity(p);
  KiViewGetOpenGLMatrices(view, m, p);
  _data kind = ki::data_none();
  KiViewGetParameter(view, KI_VIEW_PARAM_PROJECTION, &kind);
  // For a perspective view the projection is built again from the viewing volume; an orthographic
  // one keeps the matrix the view returned.
  if (kind.value.ptr && *static_cast<const KtEnum *>(kind.value.ptr) == kPerspective) {
    KtEnum type = 0;
    KtDouble l = 0, r = 0, b = 0, t = 0, n = 0, f = 0;
    KiViewGetOpenGLViewingVolume(view, &type, &l, &r, &b, &t, &n, &f);
    std::memset(p, 0, sizeof p);
    p[0][0] = 2 * n / (r - l);
    p[1][1] = 2 * n / (t - b);
    p[2][0] = (r + l) / (r - l);
    p[2][1] = (t + b) / (t - b);
    // Maps the near plane to -1 and the far plane to 1 after the division by w = -z. With n = 1
    // and f = 3 the terms are -2 and -3: z = -1 gives -1 / 1, and z = -3 gives 3 / 3.
    p[2][2] = -(f + n) / (f - n);
    p[2][3] = -1;
    p[3][2] = -2 * f * n / (f - n);
  }
  KtMatrix lm;
  KiMatrixMultiply(lm, m, p);
  // The light matrix stops at clip coordinates; the two sets of planes below add the step into
  // texture space.
  std::memcpy(map.light_matrix, lm, sizeof map.light_matrix);
  set_planes(map.map_planes, m, p, kDepthMap);
  set_planes(map.ramp_planes, m, p, kZMap);
}

// Acts on the bound texture, so it must run after take_depth_picture, which leaves the map bound,
// and before draw_map unbinds it.
void set_map_texture_state(bool programs, KtInt32 technique) {
  // Nearest filtering matters for split depths: blending 0x00FF with 0x0100 byte by byte would mix
  // the low bytes FF and 00 into about 0x80, a depth far from both.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  // The fixed pipeline needs the texture unit to do the depth comparison. For programs the compare
  // mode keeps GL's default, none, so a lookup returns the stored depth.
  if (technique == kTechniqueDepthTexture && !programs) {
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE_ARB, GL_LUMINANCE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
  }
}

GLuint bound_new_texture() {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  return t;
}

// The depth picture of the drawn map into its texture; the status of the step.
KtStatus take_depth_picture(ShadowMap &map, KtInt32 size) {
  // The technique decides the path: the byte and combiner techniques read the depths back through
  // memory, while the depth texture is copied inside GL.
  const KtInt32 technique = g_state.technique;
  const auto n = static_cast<size_t>(size) * static_cast<size_t>(size);
  if (technique == kTechniqueByte || technique == kTechniqueCombiners) {
    // One byte for each texel, or two for 16-bit depths: a map of 512 by 512 takes 262144 or
    // 524288 bytes.
    const size_t bytes = technique == kTechniqueByte ? n : 2 * n;
    void *buffer = KiAllocate(static_cast<KtNat32>(bytes));
    if (!buffer) return KI_STATUS_NO_MEMORY;
    // Rows of the map are packed tightly: a row of an odd or small width would
    // otherwise be padded past the end of the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const bool bytes_only = technique == kTechniqueByte;
    glReadPixels(0, 0, size, size, GL_DEPTH_COMPONENT, bytes_only ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT, buffer);
    map.texture = bound_new_texture();
    if (bytes_only) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_INTENSITY8, size, size, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, buffer);
    } else {
      // Each 16-bit depth, low byte first, is luminance (low) and alpha (high).
      auto *words = static_cast<GLushort *>(buffer);
      auto *pairs = static_cast<GLubyte *>(buffer);
      for (size_t i = 0; i < n; ++i) {
        // The conversion runs in place. Pair i covers the same two bytes as word i, so the word is
        // read out before either byte is written. Depth 0x1234 becomes luminance 0x34 and alpha
        // 0x12 whatever the machine's byte order.
        const GLushort d = words[i];
        pairs[2 * i] = static_cast<GLubyte>(d & 0xFF);
        pairs[2 * i + 1] = static_cast<GLubyte>(d >> 8);
      }
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8_ALPHA8, size, size, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                   buffer);
    }
    KiDeallocate(buffer);
    return 0;
  }
  const GLuint texture = bound_new_texture();
  // The proxy target tests the size and format without allocating an image; GL reports a width of
  // 0 when it cannot take them.
  glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE,
               nullptr);
  GLint width = 0;
  glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  if (width != size) {
    glDeleteTextures(1, &texture);
    map.texture = 0;
    map.valid = 0;
    return KI_STATUS_FAIL;
  }
  map.texture = texture;
  // Copies from the lower left corner of the drawable, which is why draw_map moves the viewport
  // origin to 0 before it draws.
  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 0, 0, size, size, 0);
  return 0;
}

// Draws the map of a light whose record is ready, inside the map's own frame.
KtStatus draw_map(Vars &v, _KtOpenGLCachedLight &light, _pref *list, KtInt32 wanted, bool programs_asked) {
  // The caller must have attached a map record to the light. Statuses are ORed together, so a
  // failure in one step still shows after later steps succeed.
  ShadowMap &map = *light.shadow_map;
  _data bits = ki::data_none();
  KtStatus s = KsOpenGLContextSet();
  KiOGLDrvContextGetData(kDepthBitsItem, &bits);
  const auto depth_bits = static_cast<KtInt32>(bits.value.int32);
  s |= KsOpenGLStateSet();
  if (!g_state.enabled) return s | kCannotDraw;
  // The map's own frame runs without programs; whether the scene's frames read the
  // map through programs is what the caller asked for.
  const GLContext *c = v.current_gl_context;
  const bool programs = programs_asked && c && (c->cg_available || c->glsl_available);
  KtInt32 x = 0, y = 0, w = wanted, h = wanted;
  // The map is drawn inside the drawable and cannot be larger than it. A request of 1024 in a
  // drawable of 800 by 600 gives 600, which floor_pow2 lowers to 512.
  KtInt32 size = KiOGLDrvContextGetPosition(&x, &y, &w, &h) == 0 ? std::min({wanted, w, h}) : wanted;
  if (size <= 0) return s | KI_STATUS_FAIL;
  size = floor_pow2(size);
  map.map_size = size;
  // The list is global state, so every return after this point has to put the old one back.
  _pref *saved_list = KiPrimitiveListGet();
  KiPrimitiveListSet(list);
  KtView view = view_from_light(light, size);
  if (!view) {
    KiPrimitiveListSet(saved_list);
    return s | KI_STATUS_FAIL;
  }
  KtDouble near_distance = 1.0, far_distance = 1000.0;
  // Clipping distances can be read back only after the view is evaluated; the initial 1 and 1000
  // stand if the query sets nothing.
  KiViewAutoClipping(view);
  KiViewEvaluate(view);
  KiViewGetClipping(view, &near_distance, &far_distance);
  using ClippingHook = KtInt32 (*)(struct _KtShader *, KtView, KtDouble *, KtDouble *);
  const auto hook = reinterpret_cast<ClippingHook>(v.hooks.shadow_map);
  // A hook that returns 0 has the last word on the distances. Otherwise a spot whose near distance
  // is below 1 gets a tenth of the far one, for example 5 for a far distance of 50, because
  // perspective depth loses precision quickly as the near plane approaches the eye.
  if (hook && hook(light.shader, view, &near_distance, &far_distance) == 0)
    KiViewSetClipping(view, near_distance, far_distance);
  else if (is_spot(light.kind) && near_distance < 1.0)
    KiViewSetClipping(view, far_distance * 0.1, far_distance);
  const KtNat32 vx = v.settings.viewport_x, vy = v.settings.viewport_y;
  // The origin is 0 just for the call that sets the view, then the scene's values return.
  v.settings.viewport_x = v.settings.viewport_y = 0;
  s |= KiOpenGLViewSet(view);
  v.settings.viewport_x = vx, v.settings.viewport_y = vy;

  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_FLAT);
  glDisable(GL_NORMALIZE);
  glFrontFace(GL_CCW);
  glClear(GL_DEPTH_BUFFER_BIT);
  // With colour writes off the casters change the depth buffer alone; the mask is opened again
  // after the list is drawn.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDisable(GL_LIGHTING);
  // Set only while the casters are drawn, so code that reads shadow_state() can tell this pass
  // from the scene's.
  g_state.map_render = true;
  glEnable(GL_POLYGON_OFFSET_FILL);
  KtEnum type = 0;
  KtDouble l = 0, r = 0, b = 0, t = 0, n = near_distance, f = far_distance;
  KiViewGetOpenGLViewingVolume(view, &type, &l, &r, &b, &t, &n, &f);
  // Pushes the stored depths away from the light, so that rounding does not make a lit surface
  // shadow itself. It must be set before the list is drawn.
  glPolygonOffset(offset_factor(g_state.technique, n, f, size), offset_units(g_state.technique, depth_bits));
  const KtStatus drawn = KiOpenGLPrimitiveListRender(list);
  s |= drawn;
  glDisable(GL_POLYGON_OFFSET_FILL);
  g_state.map_render = false;
  glEnable(GL_LIGHTING);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

  // Must follow the drawing directly, while the depth buffer still holds the casters. If it fails,
  // the map stays invalid and the next request tries again.
  const KtStatus taken = take_depth_picture(map, size);
  s |= taken;
  if (!taken) {
    set_map_texture_state(programs, g_state.technique);
    // The texture name belongs to this context: destroy_shadow_map deletes it there, and
    // KiOpenGLShadowMapIsAvailable accepts the map only there.
    map.context_id = v.current_context_id;
    map.technique = g_state.technique;
    set_matrices(map, view);
    // A map missing casters that could not be drawn is made again at the next request.
    map.valid = drawn & KI_STATUS_FAIL ? 0 : 1;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  KiPrimitiveListSet(saved_list);
  KiViewDestroy(view);
  return s;
}

// Returns 0 without drawing when the light has no record, its map is still valid, or shadow mode 2
// finds the light's shadows off.
KtStatus create_shadow_map(struct _KtShader *shader, _pref *list) {
  Vars *vp = vars();
  if (!vp) return KI_STATUS_FAIL;
  Vars &v = *vp;
  // Lights the lighting keeps no record of (ambient ones) get no map and cost nothing.
  _KtOpenGLCachedLight *light = shadow_light(shader, true);
  if (!light) return 0;
  if (!is_mapped(light->kind)) return kCannotDraw;
  if (!light->shadow_map) {
    light->shadow_map = new_map();
    if (!light->shadow_map) return KI_STATUS_NO_MEMORY;
  } else {
    // A map stays until the light's invalidation, or its record's extraction finding it
    // moved, clears its valid flag.
    if (light->shadow_map->valid) return 0;
    // Releases just the texture; the record itself is filled again below.
    destroy_shadow_map(light->shadow_map);
  }
  ShadowMap &map = *light->shadow_map;
  // A light without the argument stores 0 here, which map_matches will find equal later, while the
  // drawing uses the default of 256.
  map.requested_resolution = map.map_size = resolution_arg(shader);
  _data d;
  map.shadows = arg(shader, "shadows", &d) ? 0 : d.value.boolean != 0;
  if (v.settings.shadow_mode == 2 && !map.shadows) return 0;
  const KtInt32 wanted = map.map_size ? map.map_size : kDefaultResolution;
  if (KsOpenGLImageBegin()) return KI_STATUS_FAIL;
  // Read before save_for_map sets it to 0, or draw_map would take every scene for one without
  // programs.
  const bool programs = v.settings.programs_enabled != 0;
  SavedSettings saved = save_for_map(v);
  KtStatus s = draw_map(v, *light, list, wanted, programs);
  // The frame ends before the settings return, so its end still runs under the map's own settings,
  // including the suppressed swap.
  s |= KiOpenGLImageEnd();
  restore_after_map(v, saved);
  if (!s) {
    // Programs read the new map's matrix and texture at their next pass.
    ++lighting().light_changes;
  }
  return s;
}

}  // namespace

ShadowState &shadow_state() { return g_state; }

// Depth texture support wins whatever was requested. Otherwise the request sets the order of
// preference: with combiners alone, request 1 falls back to them, but request 3 accepts bytes or
// nothing. A request outside 1 to 5 gives no technique.
KtInt32 choose_technique(KtBitfield caps, KtNat32 requested) {
  if (caps & kCapShadow) return kTechniqueDepthTexture;
  const bool combine = caps & kCapCombine, combiners = caps & kCapCombiners;
  switch (requested) {
    case 1: return combine ? kTechniqueByte : combiners ? kTechniqueCombiners : kTechniqueNone;
    case 2:
    case 4:
    case 5: return combiners ? kTechniqueCombiners : combine ? kTechniqueByte : kTechniqueNone;
    case 3: return combine ? kTechniqueByte : kTechniqueNone;
    default: return kTechniqueNone;
  }
}

KtInt32 used_depth() {
  const Vars *v = vars();
  if (!v || !v->current_gl_context) return kTechniqueNone;
  return choose_technique(v->current_gl_context->features, v->settings.shadow_depth_request);
}

// Without a context used_depth gives no technique, which disables shadows and makes draw_map
// return kCannotDraw.
KtStatus shadow_init_render() {
  g_state.technique = used_depth();
  g_state.enabled = g_state.technique != kTechniqueNone;
  return 0;
}

// The state is reset even if the deletion fails, so the old texture name is not used again.
KtStatus shadow_delete_data() {
  KtStatus s = g_state.ramp_texture ? delete_texture(g_state.ramp_texture, g_state.ramp_context) : 0;
  g_state = ShadowState{};
  return s;
}

KtStatus create_linear_z_ramp() {
  const Vars &v = *vars();
  // A ramp is reused only for the same technique in the same context; otherwise it is deleted in
  // the context that made it and built again.
  if (g_state.ramp_texture) {
    if (g_state.ramp_technique == g_state.technique && g_state.ramp_context == v.current_context_id) return 0;
    delete_texture(g_state.ramp_texture, g_state.ramp_context);
    g_state.ramp_texture = 0, g_state.ramp_context = 0, g_state.ramp_technique = 0;
  }
  const KtInt32 technique = g_state.technique;
  // GL compares depth textures itself, so there is no ramp to build and ramp_texture stays 0.
  if (technique == kTechniqueDepthTexture) {
    g_state.ramp_context = v.current_context_id;
    g_state.ramp_technique = technique;
    return 0;
  }
  if (technique != kTechniqueByte && technique != kTechniqueCombiners) return kBadTechnique;
  const bool one_d = technique == kTechniqueByte;
  const size_t bytes = one_d ? kRampTexels : 2u * kRampTexels * kRampTexels;
  auto *buffer = static_cast<GLubyte *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!buffer) return KI_STATUS_NO_MEMORY;
  GLuint t = 0;
  glGenTextures(1, &t);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (one_d) {
    // Texel i holds i, so a lookup at S = d returns the depth as a byte, the form the map stores:
    // d = 0.5 reads texel 128.
    for (KtInt32 i = 0; i < kRampTexels; ++i) buffer[i] = static_cast<GLubyte>(i);
    glBindTexture(GL_TEXTURE_1D, t);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_INTENSITY8, kRampTexels, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, buffer);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_1D, 0);
  } else {
    for (KtInt32 row = 0; row < kRampTexels; ++row)
      for (KtInt32 col = 0; col < kRampTexels; ++col) {
        // Low byte in luminance and high byte in alpha, the same layout take_depth_picture gives
        // the map, so the two can be compared channel by channel.
        buffer[(row * kRampTexels + col) * 2] = static_cast<GLubyte>(row);
        buffer[(row * kRampTexels + col) * 2 + 1] = static_cast<GLubyte>(col);
      }
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8_ALPHA8, kRampTexels, kRampTexels, 0, GL_LUMINANCE_ALPHA,
                 GL_UNSIGNED_BYTE, buffer);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    // T reaches 256, and repeating keeps its fraction. For depth 0x4080, d = 0.251953125: S
    // selects column 64 (0x40), and T = 64.5 wraps to 0.5 and selects row 128 (0x80).
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  g_state.ramp_texture = t;
  g_state.ramp_context = v.current_context_id;
  g_state.ramp_technique = technique;
  return KiDeallocate(buffer);
}

KtFloat offset_factor(KtInt32 technique, KtDouble near_distance, KtDouble far_distance, KtInt32 size) {
  if (technique == kTechniqueDepthTexture) return 1.0f;
  // Grows with the depth range that one texel has to cover, held between 1 and 8. A range of 500
  // over 256 texels gives about 3.9, and a range of 100 gives 0.78, raised to 1. The negated test
  // also sends NaN to 1.
  const KtDouble f = 2 * (far_distance - near_distance) / size;
  if (!(f >= 1)) return 1.0f;
  return static_cast<KtFloat>(f > 8 ? 8 : f);
}

KtFloat offset_units(KtInt32 technique, KtInt32 depth_bits) {
  if (technique == kTechniqueDepthTexture) return 4.0f;
  // One unit is the smallest step of the depth buffer, so this offsets by one step of the coarser
  // depth the map keeps. With a 24-bit buffer that is 2^8 = 256 units for 16-bit maps and 2^16 =
  // 65536 for 8-bit ones.
  return std::ldexp(1.0f, depth_bits - (technique == kTechniqueCombiners ? 16 : 8));
}

// Finds the highest set bit, so 600 gives 512 and 0 gives 0.
KtInt32 floor_pow2(KtInt32 size) {
  for (int bit = 29; bit >= 0; --bit)
    if (size & (1 << bit)) return 1 << bit;
  return 0;
}

// With make false this is a plain cache lookup, so asking about a map does not add a record for
// the light.
_KtOpenGLCachedLight *shadow_light(struct _KtShader *shader, bool make) {
  if (!shader) return nullptr;
  if (make) return get_cached_light(shader);
  GLCache *cache = lighting().cache;
  return cache ? static_cast<_KtOpenGLCachedLight *>(cache_find_element(cache, shader)) : nullptr;
}

bool shadow_map_valid(struct _KtOpenGLShadowMap *map) { return map && map->valid; }
void shadow_map_invalidate(struct _KtOpenGLShadowMap *map) {
  if (map) map->valid = 0;
}
KtInt32 shadow_map_resolution(struct _KtOpenGLShadowMap *map) { return map ? map->requested_resolution : 0; }
// With gl_only the record survives without its texture and can be drawn again; otherwise it is
// freed, and the caller must drop the pointer.
KtStatus shadow_map_destroy(struct _KtOpenGLShadowMap *map, bool gl_only) {
  if (!map) return 0;
  const KtStatus s = destroy_shadow_map(map);
  return gl_only ? s : s | KiDeallocate(map);
}

KtStatus destroy_shadow_map(ShadowMap *map) {
  if (!map) return 0;
  // Cleared before the texture test, so a map that holds no texture also stops counting as valid.
  map->valid = 0;
  if (!map->texture) return 0;
  // In the map's own context, which stays current when a frame is drawing in it. A
  // name that cannot be deleted there belongs to no context this map will draw in.
  const KtStatus s = delete_texture(map->texture, map->context_id > 0 ? map->context_id : -1);
  map->texture = 0;
  return s;
}

KtStatus shadow_set_depth(KtNat32 requested) {
  Vars *v = vars();
  if (!v) return KI_STATUS_BAD_ARG;
  if (requested < 1 || requested > 5) return kBadRequest;
  // Only stored here; shadow_init_render applies it when it next chooses the technique.
  v->settings.shadow_depth_request = requested;
  return 0;
}

// Returns the context's whole feature mask, not a list of depths; 0 means there is no context.
KtBitfield shadow_available_depths() {
  const Vars *v = vars();
  return v && v->current_gl_context ? v->current_gl_context->features : 0;
}

KtStatus KsOpenGLBoundsGet(KtFloat b[6]) {
  // The values are pairs of minimum and maximum for x, y and z. If no primitive casts a shadow,
  // each minimum stays above its maximum.
  for (int i = 0; i < 6; i += 2) b[i] = kFar, b[i + 1] = -kFar;
  _pref *list = KiPrimitiveListGet();
  if (!list) return 0;
  _pref *node = list;
  // The list may be a ring or end in null; the loop stops at either, after visiting the first node
  // once.
  do {
    auto *prim = static_cast<KtPrim *>(node->datum);
    KtBounds box;
    if (prim && KiPrimitiveGetShadowCast(prim) && KiPrimitiveGetBounds(prim, box) == 0) {
      if (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_TRANSFORMED) {
        _data t = ki::data_none();
        if (KiPrimitiveGetProperty(prim, kPrimTransformProperty, &t) == 0 && t.value.ptr) {
          KtBounds moved;
          // The result goes through a second box, so a failed transform leaves the untransformed
          // bounds in use.
          if (KiTransformBounds(moved, box, static_cast<KtTransform>(t.value.ptr)) == 0) std::memcpy(box, moved, sizeof box);
        }
      }
      for (int i = 0; i < 6; i += 2) {
        b[i] = std::min(b[i], box[i]);
        b[i + 1] = std::max(b[i + 1], box[i + 1]);
      }
    }
    node = node->next;
  } while (node && node != list);
  return 0;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLShadowMapCreate(struct _KtShader *light, struct _KtGenericReference *list) {
  if (!light || !list) return KI_STATUS_FAIL;
  return create_shadow_map(light, list);
}

KI_API KtStatus KiOpenGLLightListShadowMapCreate(struct _KtGenericReference *light_list,
                                                 struct _KtGenericReference *list) {
  if (!light_list || !list) return KI_STATUS_FAIL;
  KtStatus s = 0;
  _pref *node = light_list;
  do {
    // Each light gets a frame of its own, and one that fails does not stop the rest; the result
    // combines all their statuses.
    if (node->datum) s |= create_shadow_map(static_cast<struct _KtShader *>(node->datum), list);
    node = node->next;
  } while (node && node != light_list);
  return s;
}

// Asks whether a drawn map can be used in the current context, without checking it against the
// light's present arguments.
KI_API KtInt32 KiOpenGLShadowMapIsAvailable(struct _KtShader *light) {
  const Vars *v = vars();
  const _KtOpenGLCachedLight *l = shadow_light(light, false);
  return v && l && l->shadow_map && l->shadow_map->valid && l->shadow_map->context_id == v->current_context_id ? 1
                                                                                                             : 0;
}

// Asks whether the map still fits the light's arguments, whichever context holds its texture.
KI_API KtInt32 KiOpenGLShadowMapIsValid(struct _KtShader *light) {
  const _KtOpenGLCachedLight *l = shadow_light(light, false);
  return l && map_matches(*l) ? 1 : 0;
}
