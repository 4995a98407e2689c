// Lights: each light shader converted once (kind, colour, placement, cone and
// fall-off), the list of an image handed to OpenGL as far as its lights go, the rest
// lit per vertex here, and what cached vertex colours depend on.

#include "gl_lighting.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "gl_draw.h"
#include "gl_program.h"
#include "ki_light.h"
#include "ki_light_access.h"
#include "ki_lighting.h"
#include "ki_numeric.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"

namespace kiopengl {
namespace {

constexpr KtStatus kBad = 2;
constexpr KtDouble kDegrees = 0.017453292519943295;
constexpr KtFloat kShortest = 0.001f;
// Squared distances below this are taken as this, so that inverse fall-offs stay finite.
constexpr KtFloat kLeastSquaredDistance = 1e-12f;
constexpr KtFloat kHeadAmbient = 0.2f;
// KiInvalidate-style bits read by light_shader_invalidate. The shadow-objects bit has an effect
// only together with the shadow bit, and the counter bit works even for a shader that has no
// cached record.
constexpr KtBitfield kInvalidateCounter = 0x1, kInvalidateDelete = 0x2, kInvalidateShadow = 0x4,
                     kInvalidateShadowObjects = 0x80000000u;
constexpr KtNat32 kCalcStep = 8;

LightingState g_lighting;
ShadowMapCalls g_shadow_calls;

// The key is the shader's address itself, not a record, so a lookup needs no temporary record.
// Records are ordered by that address.
KtInt32 compare_light(const void *key, const void *element) {
  const void *a = key, *b = static_cast<const _KtOpenGLCachedLight *>(element)->shader;
  return a < b ? -1 : a > b ? 1 : 0;
}

KtStatus read(struct _KtShader *shader, const char *name, _data *out) {
  *out = ki::data_none();
  return KiShaderGetArg(shader, name, out);
}
// On failure p keeps what it held, so callers preset a default before reading.
KtStatus read_point(struct _KtShader *shader, const char *name, KtFloat *p) {
  _data d;
  const KtStatus s = read(shader, name, &d);
  if (!s) p[0] = d.value.point.x, p[1] = d.value.point.y, p[2] = d.value.point.z;
  return s;
}
// Integer arguments are converted, so a parameter declared as a whole number can be read by the
// same call. On failure *f keeps the caller's default.
KtStatus read_float(struct _KtShader *shader, const char *name, KtFloat *f) {
  _data d;
  const KtStatus s = read(shader, name, &d);
  if (!s) *f = d.type == KI_TYPE_INT32 ? KtFloat(d.value.int32) : d.value.flt;
  return s;
}

KtFloat dot(const KtFloat *a, const KtFloat *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The unit vector of a - b; (0, 0, -1) when the two points coincide.
void unit_between(const KtFloat *a, const KtFloat *b, KtFloat *out) {
  KtFloat d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const KtFloat n = std::sqrt(dot(d, d));
  if (!(n > 0)) {
    out[0] = out[1] = 0, out[2] = -1;
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = d[i] / n;
}

// Normalises v in place. A vector no longer than `least`, or one with a NaN length, is refused and
// left unchanged, and the caller chooses the substitute direction.
bool unit(KtFloat *v, KtFloat least) {
  const KtFloat n = std::sqrt(dot(v, v));
  if (!(n > least)) return false;
  for (int i = 0; i < 3; ++i) v[i] /= n;
  return true;
}

bool moved(const KtFloat *a, const KtFloat *b) {
  const KtFloat d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(dot(d, d)) >= kLightMoveTolerance;
}

// Without a validity callback a map counts as not valid, which turns off the shadow comparisons in
// extract_light_info.
bool map_valid(const _KtOpenGLCachedLight *l) {
  return l->shadow_map && g_shadow_calls.valid && g_shadow_calls.valid(l->shadow_map);
}
void invalidate_map(_KtOpenGLCachedLight *l) {
  if (l->shadow_map && g_shadow_calls.invalidate) g_shadow_calls.invalidate(l->shadow_map);
}

// The cached kind of a light-type number (ambient and unknown names: 0).
KtInt32 cached_kind(KtInt32 type) {
  static constexpr KtInt32 kKinds[] = {0, kLightEye, kLightDistant, kLightPoint, kLightSpot, kLightSun, kLightProjector};
  return type >= 0 && type < KtInt32(std::size(kKinds)) ? kKinds[type] : 0;
}

GLContext *gl_context() { return vars() ? vars()->current_gl_context : nullptr; }
KtInt32 gl_light_limit() {
  const GLContext *c = gl_context();
  // With no context the limit is 0, so no light can take an OpenGL number: KiOpenGLLightSet then
  // lights it per vertex, or drops it when software lighting is off.
  return c ? c->max_lights : 0;
}

// The light's colour: its light source's (scaled by its group) or its own.
KtStatus light_colour(struct _KtShader *shader, KtFloat *rgb) {
  // For a light that has a light source, the shader's own "colour" and "intensity" are not read. A
  // group argument that cannot be read simply leaves the colour unscaled by it.
  if (const KtGenericLight *source = KiLightAliasGetLight(shader)) {
    KtColour c = source->colour;
    if (source->group) {
      auto *group = static_cast<KtLightGroup *>(source->group);
      _data colour = ki::data_none(), scale = ki::data_none();
      if (!KiLightGroupGetArg(group, 1, &colour))
        c = {c.r * colour.value.colour.r, c.g * colour.value.colour.g, c.b * colour.value.colour.b};
      if (!KiLightGroupGetArg(group, 0, &scale)) c = {c.r * scale.value.flt, c.g * scale.value.flt, c.b * scale.value.flt};
    }
    rgb[0] = c.r, rgb[1] = c.g, rgb[2] = c.b;
    return 0;
  }
  _data colour;
  KtFloat intensity = 1;
  KtStatus s = read(shader, "colour", &colour);
  s |= read_float(shader, "intensity", &intensity);
  // rgb is written only when both reads succeed, so a failure never leaves a half-updated colour.
  if (s) return s;
  rgb[0] = colour.value.colour.r * intensity, rgb[1] = colour.value.colour.g * intensity,
  rgb[2] = colour.value.colour.b * intensity;
  return 0;
}

}  // namespace

// A directed light's record holds the direction its light travels (its first uniform);
// the direction towards the light is the reverse. Without a record `out` is left alone.
bool towards_light(struct _KtShader *shader, KtFloat *out) {
  const KtGenericLight *source = KiLightAliasGetLight(shader);
  _data d = ki::data_none();
  if (!source || KsShaderDataGetArg(static_cast<KtShaderData *>(source->shader_data), KI_SHADER_DATA_UNIFORM, 0, &d) ||
      d.type != KI_TYPE_VECTOR)
    return false;
  out[0] = -d.value.vector.x, out[1] = -d.value.vector.y, out[2] = -d.value.vector.z;
  return true;
}

namespace {

_KtOpenGLMaterial *current_material() { return static_cast<_KtOpenGLMaterial *>(vars()->current_material_pass); }

// The cache holds a single direction and does not check p: once filled, it is returned for
// whatever point is passed. calc_lighting therefore clears the flag before it returns.
const KtFloat *view_dir(const KtFloat *p) {
  if (!g_lighting.view_dir_cached) {
    const KtPoint at{p[0], p[1], p[2]};
    calc_view_dir(&at);
  }
  return g_lighting.view_dir;
}

// The light at `index` of the table becomes the one OpenGL holds as `number`.
void hold_in_gl(_KtOpenGLCachedLight *l, KtInt32 number) {
  // This uploads the parameters but does not enable the light. Either switch_light follows, or the
  // number was already enabled for another light.
  gl_light_set(l, number);
  l->has_gl_light = 1;
  l->gl_light = number;
}

KtStatus grow_table(Vars &v) {
  // Called before an entry is appended, so that light_table[light_count] exists. New slots are
  // null, and if memory runs out the table and its count stay as they were.
  if (v.light_count < v.light_table.size()) return 0;
  try {
    v.light_table.resize(v.light_table.size() + kLightTableStep, nullptr);
  } catch (const std::bad_alloc &) {
    return kNoDrawMemory;
  }
  return 0;
}

void publish_counts() {
  if (DrawState *d = draw_state()) {
    d->gl_lights = g_lighting.gl_count;
    d->processor_lights = g_lighting.processor_count;
    d->lights_set = vars()->light_count > 0;
  }
}

// Program lights: rebuilt when the lights a program can take, or the language, changed.
KtStatus set_program_lights(Vars &v, KtShaderReference list) {
  LightingState &L = g_lighting;
  KtShaderReference kept = nullptr;
  KtNat32 shadows = 0;
  // `kept` receives a reference that this function releases at its end. `used` is the same
  // reference under another name, not a second one.
  KtNat32 count = ks_gl_how_many_prog_lights(list, &kept, &shadows);
  KtShaderReference used = kept;
  // A list with no light that programs can use falls back on the head light. The change counter
  // moves only when the previous list was not already the head light's, so repeated calls do not
  // make colours stale.
  if (count == 0) {
    used = L.eye_light_reference;
    count = used ? ks_gl_how_many_prog_lights(used, &kept, &shadows) : 0;
    used = kept;
    if (L.program_list != L.eye_light_reference) ++L.light_changes;
    list = L.eye_light_reference;
  }
  bool changed = false;
  std::vector<void *> prototypes;
  if (used) {
    // Reference lists are rings, so the walk ends when it is back at its first node. Prototypes
    // are kept in list order, so the same kinds in a different order count as a change.
    KtShaderReference first = KiShaderReferenceGetNext(used), node = first;
    do {
      prototypes.push_back(KiShaderGetShaderPrototype(KiShaderReferenceGetShader(node)));
      node = KiShaderReferenceGetNext(node);
    } while (node && node != first);
  }
  if (prototypes != L.program_prototypes) changed = true;
  L.program_list = list;
  ProgramLights &P = program_lights();
  KtStatus s = 0;
  // The parsed parts depend on the number of lights, their prototypes and the shading language. A
  // change in any of them discards the parts before new ones are parsed.
  if (count != P.count || changed || v.program_language_in_use != L.program_language) {
    destroy_program_lights();
    L.program_prototypes = prototypes;
    L.program_language = v.program_language_in_use;
    if (count) {
      s = KsOpenGLProgramParseLights(used, &P.parts, count, &P.shadow_matrices, shadows, &P.flags);
      if (!s) P.count = count, P.shadow_count = shadows;
    }
    // The stamp moves even when there are no lights or parsing fails, because the old parts are
    // gone in either case.
    ++P.stamp;
  } else if (program_lights_take(used)) {
    // Lights of the same kinds in other shaders: programs read their values again.
    ++L.light_changes;
  }
  // Released last, because parsing and program_lights_take both read the list through `used`.
  if (kept) KiShaderReferenceDestroy(kept, 0);
  return s;
}

}  // namespace

LightingState &lighting() { return g_lighting; }
ShadowMapCalls &shadow_map_calls() { return g_shadow_calls; }

void destroy_lighting() {
  // The table borrows its pointers from this cache, so it is emptied below along with it. The
  // shadow callbacks in g_shadow_calls are kept.
  cache_destroy(g_lighting.cache);
  if (g_lighting.eye_light_reference) KiShaderReferenceDestroy(g_lighting.eye_light_reference, 0);
  g_lighting = LightingState{};
  if (Vars *v = vars()) {
    v->light_count = 0;
    std::fill(v->light_table.begin(), v->light_table.end(), nullptr);
  }
}

void free_calc_lights(_KtGLCalcLights *r) {
  // Frees the pair array but not r itself, which is left zeroed and can be filled again by
  // mark_calc_lights.
  if (!r) return;
  KiDeallocate(r->pairs);
  *r = _KtGLCalcLights{};
}

// For a light worked out per vertex, the flag alone matters, since calc_lighting and
// mark_calc_lights read it. For one held by OpenGL, the matching GL light is enabled or disabled
// too.
void switch_light(bool on, KtNat32 index) {
  Vars &v = *vars();
  if (index >= v.light_count || index >= v.light_table.size() || !v.light_table[index]) return;
  _KtOpenGLCachedLight *light = v.light_table[index];
  light->switched_on = on;
  if (!light->has_gl_light) return;
  const GLenum number = GL_LIGHT0 + static_cast<GLenum>(light->gl_light);
  on ? gl_calls().enable(number) : gl_calls().disable(number);
}

// Serves as the cache's delete callback, and get_cached_light also calls it directly for a record
// the cache did not take. The shadow map goes first because its pointer lives in the record.
KtStatus light_delete(void *element) {
  auto *l = static_cast<_KtOpenGLCachedLight *>(element);
  if (!l) return 0;
  if (l->shadow_map && g_shadow_calls.destroy) g_shadow_calls.destroy(l->shadow_map, false);
  return KiDeallocate(l);
}

// Fills a record from its shader. On failure up_to_date is not set, and get_cached_light tests
// that flag rather than the status. With `check`, old and new placement are compared to decide
// whether the shadow map still fits, so the record must hold earlier values.
KtStatus extract_light_info(struct _KtShader *shader, _KtOpenGLCachedLight *l, bool check) {
  if (!l || !shader) return kBad;
  check = check && map_valid(l);
  KiShaderReset(shader);
  l->shader = shader;
  KtNat32 class_id = 0;
  const char *name = nullptr;
  KtStatus s = KiShaderEnquire(shader, &class_id, &name, nullptr, nullptr);
  if (s) return s;
  const KtInt32 kind = cached_kind(light_type(name));
  KtFloat position[3] = {0, 0, 0}, aim[3] = {0, 0, 0}, half = 0;
  _data d;
  switch (kind) {
    case kLightEye: break;
    case kLightDistant:
      s |= read_point(shader, "location", position) | read_point(shader, "to", aim);
      // For distant lights `direction` points from the aim towards the light: a location of (0, 0,
      // 10) aimed at the origin gives (0, 0, 1). Spots and projectors use the opposite sense, from
      // the light to its aim, and gl_light_set and calc_lighting rely on the difference.
      unit_between(position, aim, l->direction);
      break;
    case kLightPoint:
      s |= read_point(shader, "location", position);
      // A point light must have a fall-off; for spots and projectors below it is optional, and a
      // failed read keeps the record's present value.
      if (!(s |= read(shader, "fall off", &d))) l->fall_off = KtInt32(d.value.enumeration);
      break;
    case kLightSpot:
    case kLightProjector: {
      s |= read_point(shader, "location", position) | read_point(shader, "to", aim);
      unit_between(aim, position, l->direction);
      KtFloat cone = 0;
      s |= read_float(shader, kind == kLightSpot ? "cone angle" : "angle", &cone);
      // The shader gives the full cone in degrees. A cone of 60 is stored as a half cone of 30 for
      // OpenGL's cutoff and as a cosine of about 0.866 for the test in calc_lighting.
      half = cone * 0.5f;
      l->cos_half_cone = KtFloat(std::cos(half * kDegrees));
      if (!read(shader, "fall off", &d)) l->fall_off = KtInt32(d.value.enumeration);
      l->beam_distribution = 1.0f;
      if (kind == kLightSpot) s |= read_float(shader, "beam distribution", &l->beam_distribution);
      break;
    }
    case kLightSun:
      // The sun's place is the direction towards it that its light record holds, aimed
      // at the origin.
      towards_light(shader, position);
      // If there is no usable light record, position is still zero, unit() refuses it and the
      // direction becomes (0, 0, -1).
      std::memcpy(l->direction, position, sizeof position);
      if (!unit(l->direction, 0)) l->direction[0] = l->direction[1] = 0, l->direction[2] = -1;
      break;
    default: return kBad;
  }
  if (s) return s;
  // Must run before the new placement is copied into the record, or there would be nothing to
  // compare. The cone tolerance is relative: from a half cone of 30, a change to 30.05 stays below
  // the threshold of about 0.061, while 30.1 invalidates the map.
  if (check && (moved(position, l->position) || moved(aim, l->aim) ||
                std::fabs(half - l->half_cone) >= kShortest * (std::fabs(half) + 1 + std::fabs(l->half_cone))))
    invalidate_map(l);
  // Validity is asked again because the step above may just have invalidated the map.
  if (check && map_valid(l) && kind != kLightPoint && kind != kLightEye && g_shadow_calls.resolution) {
    KtFloat resolution = 0;
    if (!read_float(shader, "shadow resolution", &resolution) &&
        KtInt32(resolution) != g_shadow_calls.resolution(l->shadow_map))
      invalidate_map(l);
  }
  l->kind = kind;
  std::memcpy(l->position, position, sizeof position);
  std::memcpy(l->aim, aim, sizeof aim);
  l->half_cone = half;
  if ((s = light_colour(shader, l->colour))) return s;
  // Intensity is the largest channel, so a colour of (2, 1, 0) gives intensity 2 and a normalised
  // colour of (1, 0.5, 0). When no channel is positive the intensity is 0 and the normalised
  // colour white, which avoids a division by zero.
  l->intensity = std::fmax(std::fmax(l->colour[0], l->colour[1]), l->colour[2]);
  if (l->intensity > 0) {
    for (int i = 0; i < 3; ++i) l->normalised_colour[i] = l->colour[i] / l->intensity;
  } else {
    l->intensity = 0;
    l->normalised_colour[0] = l->normalised_colour[1] = l->normalised_colour[2] = 1;
  }
  l->up_to_date = 1;
  // The light stays off until KiOpenGLLightSet puts it in the table. The raised change count tells
  // lighting_out_of_date that vertex colours made with the old values no longer hold.
  l->switched_on = 0;
  ++l->change_count;
  return 0;
}

// Finds, refreshes or creates the record for a shader, and returns null if the shader cannot be
// converted. The cache owns the result, so callers must not free it.
_KtOpenGLCachedLight *get_cached_light(struct _KtShader *shader) {
  if (!shader) return nullptr;
  LightingState &L = g_lighting;
  if (!L.cache && !(L.cache = cache_create(compare_light, light_delete))) return nullptr;
  if (auto *l = static_cast<_KtOpenGLCachedLight *>(cache_find_element(L.cache, shader))) {
    if (l->up_to_date) return l;
    // A stale record is refreshed in place, which keeps its address, its shadow map and its
    // running change count.
    extract_light_info(shader, l, true);
    if (l->up_to_date) return l;
    cache_delete_element(L.cache, shader);
    return nullptr;
  }
  auto *l = static_cast<_KtOpenGLCachedLight *>(KiAllocate(sizeof(_KtOpenGLCachedLight)));
  if (!l) return nullptr;
  std::memset(l, 0, sizeof *l);
  extract_light_info(shader, l, false);
  // A record that failed to convert or to enter the cache has no other owner, so it is freed here.
  if (!l->up_to_date || cache_add_element(L.cache, shader, l)) {
    light_delete(l);
    return nullptr;
  }
  return l;
}

// OpenGL transforms the position and spot direction by the modelview matrix current at the time of
// the call, so that matrix must be the intended one when lights are set.
KtStatus gl_light_set(const _KtOpenGLCachedLight *l, KtInt32 n) {
  const Vars &v = *vars();
  const GLenum light = GL_LIGHT0 + GLenum(n);
  static const GLfloat kNoAmbient[4] = {0, 0, 0, 1}, kDown[3] = {0, 0, -1};
  // A colour brighter than 1 is sent in its normalised form, which keeps the hue but loses the
  // extra brightness. With software lighting mode 1 such lights go to calc_lighting instead, which
  // uses the full colour.
  const KtFloat *c = l->intensity > 1.0f ? l->normalised_colour : l->colour;
  const GLfloat colour[4] = {c[0], c[1], c[2], 1};
  glLightfv(light, GL_AMBIENT, kNoAmbient);
  glLightfv(light, GL_DIFFUSE, colour);
  glLightfv(light, GL_SPECULAR, colour);
  GLfloat position[4] = {l->position[0], l->position[1], l->position[2], 1};
  const GLfloat *spot = kDown;
  // A cutoff of 180 means no cone in OpenGL, so lights other than spots and projectors shine in
  // every direction.
  GLfloat exponent = 0, cutoff = 180;
  switch (l->kind) {
    case kLightDistant:
    case kLightSun:
      // A fourth coordinate of 0 makes the light directional. OpenGL then expects the direction
      // towards the light, which is the sense stored for these two kinds.
      position[0] = l->direction[0], position[1] = l->direction[1], position[2] = l->direction[2], position[3] = 0;
      break;
    case kLightEye:
      // Projection type 1 has the head light shine along the view direction, as a directional
      // light; otherwise it sits at the eye.
      if (v.projection_type == 1)
        position[0] = -v.view_direction[0], position[1] = -v.view_direction[1], position[2] = -v.view_direction[2],
        position[3] = 0;
      else
        position[0] = v.eye[0], position[1] = v.eye[1], position[2] = v.eye[2];
      g_lighting.eye_in_gl = true;
      break;
    case kLightSpot:
    case kLightProjector:
      spot = l->direction;
      exponent = l->beam_distribution;
      cutoff = l->half_cone;
      break;
    default: break;
  }
  glLightfv(light, GL_POSITION, position);
  glLightfv(light, GL_SPOT_DIRECTION, spot);
  glLightf(light, GL_SPOT_EXPONENT, exponent);
  glLightf(light, GL_SPOT_CUTOFF, cutoff);
  // Rows are indexed by fall-off and hold the constant, linear and quadratic terms. At distance 3,
  // rows 2 to 5 give 1/4, 1/10, 1/3 and 1/9, while rows 0 and 1 give no fall-off. calc_lighting
  // has matching formulas, so change both together. A fall-off outside the table leaves the GL
  // light's attenuation untouched.
  static constexpr GLfloat kAttenuation[6][3] = {{1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 1}};
  if (l->fall_off >= 0 && l->fall_off <= 5) {
    glLightf(light, GL_CONSTANT_ATTENUATION, kAttenuation[l->fall_off][0]);
    glLightf(light, GL_LINEAR_ATTENUATION, kAttenuation[l->fall_off][1]);
    glLightf(light, GL_QUADRATIC_ATTENUATION, kAttenuation[l->fall_off][2]);
  }
  return 0;
}

// Marks the record stale without reading the shader; the next get_cached_light does that. A shader
// that was never cached is not an error.
KtStatus light_shader_invalidate(struct _KtShader *shader, KtBitfield flags) {
  LightingState &L = g_lighting;
  if (flags & kInvalidateCounter) ++L.light_changes;
  auto *l = L.cache ? static_cast<_KtOpenGLCachedLight *>(cache_find_element(L.cache, shader)) : nullptr;
  if (!l) return 0;
  l->up_to_date = 0;
  ++l->change_count;
  if (flags & kInvalidateShadow) {
    invalidate_map(l);
    // Here the map's destroy callback gets true, unlike in light_delete, and the record keeps its
    // map pointer.
    if ((flags & kInvalidateShadowObjects) && l->shadow_map && g_shadow_calls.destroy)
      g_shadow_calls.destroy(l->shadow_map, true);
  }
  if (flags & kInvalidateDelete) {
    // The image's table must not keep a record that goes.
    Vars &v = *vars();
    for (KtNat32 i = 0; i < v.light_count && i < v.light_table.size(); ++i)
      if (v.light_table[i] == l) v.light_table[i] = nullptr;
    return cache_delete_element(L.cache, shader);
  }
  return 0;
}

KtStatus calc_view_dir(const KtPoint *p) {
  const Vars &v = *vars();
  KtFloat d[3] = {v.eye[0] - p->x, v.eye[1] - p->y, v.eye[2] - p->z};
  // A point within 0.001 of the eye has no usable direction, so (0, 0, 1) stands in.
  if (!unit(d, kShortest)) d[0] = d[1] = 0, d[2] = 1;
  std::memcpy(g_lighting.view_dir, d, sizeof d);
  g_lighting.view_dir_cached = true;
  return 0;
}

// Lights one point and returns three separate sums: ambient plus emission in A, diffuse in D and
// specular in S. kCalcAllLights counts the switched-on lights in the table, kCalcProcessorLights
// leaves out those OpenGL holds, and other kinds add no light at all.
KtStatus calc_lighting(const KtPoint *point, const KtVector *normal, KtNat32 kind, bool two_sided, KtColour *A,
                       KtColour *D, KtColour *S) {
  const Vars &v = *vars();
  KtPoint P = *point;
  KtVector N = *normal;
  if (KtTransform t = current_transform()) {
    KiTransformNormal(&N, point, normal, t);
    KiTransformPoint(&P, point, t);
  }
  KtFloat p[3] = {P.x, P.y, P.z}, n[3] = {N.x, N.y, N.z};
  // Two-sided lighting turns the normal towards the viewer, so a back face is lit as if it were a
  // front face.
  if (two_sided && dot(n, view_dir(p)) < 0)
    for (KtFloat &c : n) c = -c;
  const _KtOpenGLMaterial *m = current_material();
  KtFloat a[3] = {0, 0, 0}, diffuse[3] = {0, 0, 0}, specular[3] = {0, 0, 0};
  const bool additive = draw_state() && draw_state()->additive_light;
  // In additive mode A stays zero. Otherwise emission counts for every kind, but scene ambient
  // only for kCalcAllLights.
  if (!additive && m) {
    for (int i = 0; i < 3; ++i)
      a[i] = (kind == kCalcAllLights ? v.ambient[i] * m->ambient_factor : 0) + m->emission[i];
  } else if (!additive && kind == kCalcAllLights) {
    std::memcpy(a, v.ambient, sizeof a);
  }
  const KtNat32 level = v.settings.shading_level;
  // At shading levels 1 and 4, S comes back as zero and the highlight work is skipped.
  const bool with_specular = level != 1 && level != 4;
  const KtFloat e = m ? m->raw_exponent : 0;
  KtFloat unit_scale = 1;
  if (kind == kCalcAllLights || kind == kCalcProcessorLights) {
    for (KtNat32 i = 0; i < v.light_count && i < v.light_table.size(); ++i) {
      const _KtOpenGLCachedLight *l = v.light_table[i];
      // Null entries are left behind when a light is invalidated with the delete flag. Lights
      // OpenGL holds are skipped for the processor kind, so that they are not counted twice.
      if (!l || !l->switched_on || (kind == kCalcProcessorLights && l->has_gl_light)) continue;
      KtFloat L[3];
      KtFloat spot = 1;
      switch (l->kind) {
        case kLightDistant:
        case kLightSun: std::memcpy(L, l->direction, sizeof L); break;
        case kLightEye: unit_between(v.eye, p, L); break;
        case kLightPoint: unit_between(l->position, p, L); break;
        case kLightSpot:
        case kLightProjector: {
          unit_between(l->position, p, L);
          // L points to the light and the stored direction points away from it, hence the minus
          // sign. The result is the cosine of the angle off the beam's axis: with a half cone of
          // 30 degrees the limit is 0.866, so a point 45 degrees off, at 0.707, gets nothing.
          const KtFloat s = -dot(L, l->direction);
          if (s < l->cos_half_cone) continue;
          spot = std::pow(s, l->beam_distribution);
          break;
        }
        default: continue;
      }
      const KtFloat d = dot(n, L);
      // A light behind the surface adds neither diffuse nor specular, so no highlight shows on the
      // unlit side.
      if (!(d > 0)) continue;
      KtFloat fall = 1;
      if (l->fall_off >= 2 && l->fall_off <= 5 && l->kind != kLightDistant && l->kind != kLightSun &&
          l->kind != kLightEye) {
        const KtFloat r[3] = {l->position[0] - p[0], l->position[1] - p[1], l->position[2] - p[2]};
        KtFloat q = dot(r, r);
        unit_scale = q;
        // Fall-off is measured on the squared distance after KiUnitsSquareScale has changed it in
        // place, not on the raw scene distance.
        KiUnitsSquareScale(&unit_scale);
        q = std::fmax(unit_scale, kLeastSquaredDistance);
        switch (l->fall_off) {
          case 2: fall = KtFloat(1 / (std::sqrt(q) + 1)); break;
          case 3: fall = 1 / (q + 1); break;
          case 4: fall = KtFloat(1 / KiSqrtFast(q)); break;
          default: fall = 1 / q; break;
        }
      }
      const KtFloat f = spot * fall;
      // The full colour is used, not the normalised one, so intensities above 1 keep their effect
      // here.
      for (int c = 0; c < 3; ++c) diffuse[c] += f * d * l->colour[c];
      if (!with_specular) continue;
      KtFloat sp = 0;
      if (l->kind == kLightEye) {
        // The head light sits at the eye, so the light and view directions coincide and the half
        // vector is L itself. The cosine already in d can be used directly.
        sp = std::pow(d, e);
      } else {
        const KtFloat *V = view_dir(p);
        KtFloat H[3] = {L[0] + V[0], L[1] + V[1], L[2] + V[2]};
        // When light and view directions are nearly opposite, their sum has almost no length and
        // there is no highlight.
        if (unit(H, kShortest)) {
          const KtFloat nh = dot(n, H);
          if (nh > 0) sp = std::pow(nh, e);
        }
      }
      for (int c = 0; c < 3; ++c) specular[c] += f * sp * l->colour[c];
    }
  }
  // Clears the one-point cache so that the next call works out the view direction for its own
  // point.
  g_lighting.view_dir_cached = false;
  if (with_specular && m) {
    for (int c = 0; c < 3; ++c) diffuse[c] *= m->diffuse_factor, specular[c] *= m->specular[c];
  }
  *A = {a[0], a[1], a[2]};
  *D = {diffuse[0], diffuse[1], diffuse[2]};
  *S = {specular[0], specular[1], specular[2]};
  return 0;
}

// Notes which lights went into a set of cached vertex colours, and at which change count. The
// filter must match the one in calc_lighting, or lighting_out_of_date would judge by the wrong
// lights. The array's capacity is kept between calls.
KtStatus mark_calc_lights(_KtGLCalcLights *r, KtNat32 kind) {
  if (!r) return kBad;
  r->count = 0;
  const Vars &v = *vars();
  if (kind != kCalcAllLights && kind != kCalcProcessorLights) return 0;
  for (KtNat32 i = 0; i < v.light_count && i < v.light_table.size(); ++i) {
    const _KtOpenGLCachedLight *l = v.light_table[i];
    if (!l || !l->switched_on || (kind == kCalcProcessorLights && l->has_gl_light)) continue;
    if (r->count == r->capacity) {
      const KtNat32 capacity = r->capacity + kCalcStep;
      auto *pairs = static_cast<CalcLightPair *>(KiAllocate(KtNat32(capacity * sizeof(CalcLightPair))));
      // On failure r still holds a consistent, shorter list, because the old array is replaced
      // only after the copy.
      if (!pairs) return kNoDrawMemory;
      if (r->count) std::memcpy(pairs, r->pairs, r->count * sizeof(CalcLightPair));
      KiDeallocate(r->pairs);
      r->pairs = pairs;
      r->capacity = capacity;
    }
    r->pairs[r->count++] = {l->shader, l->change_count};
  }
  return 0;
}

bool lighting_out_of_date(const _KtGLCalcLights *r) {
  const Vars *v = vars();
  // Cached colours are checked only in cache modes 1 and 3; other modes, or a missing record list,
  // report nothing out of date.
  if (!r || !v || (v->settings.lighting_cache_mode != 1 && v->settings.lighting_cache_mode != 3)) return false;
  // A different number of per-vertex lights settles the matter before any pair is compared.
  if (r->count != g_lighting.processor_count) return true;
  KtNat32 matched = 0;
  for (KtNat32 i = 0; i < v->light_count && i < v->light_table.size(); ++i) {
    const _KtOpenGLCachedLight *l = v->light_table[i];
    if (!l) continue;
    for (KtNat32 j = 0; j < r->count; ++j)
      if (r->pairs[j].shader == l->shader) {
        if (r->pairs[j].change_count != l->change_count) return true;
        ++matched;
      }
  }
  // Catches a light swapped for another with the count unchanged: if lights A and B were recorded
  // and the table now holds A and C, one match against two makes the colours stale.
  return matched != r->count;
}

// An eye light's share changes whenever the viewer moves, so colours that include it cannot be
// reused from one view to the next.
bool lighting_needs_uncached(KtNat32 mode) {
  return g_lighting.eye_on_processor || (g_lighting.eye_in_gl && mode == 2);
}

}  // namespace kiopengl

using namespace kiopengl;

// Appends a light to the table and decides who computes it: OpenGL under number n, or
// calc_lighting per vertex.
KI_API KtStatus KiOpenGLLightSet(struct _KtShader *shader, KtInt32 n) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  _KtOpenGLCachedLight *l = get_cached_light(shader);
  if (!l) return kBad;
  const KtInt32 limit = gl_light_limit();
  // A light beyond OpenGL's limit is dropped without an error when software lighting is off.
  if (n >= limit && v->software_lighting_in_effect == 0) return 0;
  if (const KtStatus s = grow_table(*v)) return s;
  v->light_table[v->light_count++] = l;
  v->lights_changed = false;
  // Records outlive an image, so an old flag could still be set.
  l->switched_on = 0;
  const KtNat32 sw = v->software_lighting_in_effect;
  // Mode 2 sends every light to the processor, and mode 1 those brighter than 1, which OpenGL
  // would get dimmed. In both, lights past the limit go there too: with a limit of 8, n = 8 is the
  // first.
  if (sw == 2 || (sw == 1 && l->intensity > 1.0f) || n >= limit) {
    ++g_lighting.processor_count;
    l->has_gl_light = 0;
  } else {
    hold_in_gl(l, n);
    ++g_lighting.gl_count;
  }
  // Must come after has_gl_light and gl_light are set, because switch_light reads them to decide
  // whether to enable a GL light.
  switch_light(true, v->light_count - 1);
  publish_counts();
  return 0;
}

// Rebuilds the lights from a list, or from KiLightListGet when given none. With programs in use
// the work goes to set_program_lights and the fixed-function table is left alone.
KI_API KtStatus KiOpenGLLightListSet(struct _KtGenericReference *list) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  LightingState &L = g_lighting;
  if (!list) list = KiLightListGet();
  // The GL calls below need a current context; outside an image the default one is selected first.
  if (!v->image_in_progress) {
    v->current_context_id = v->default_context_id;
    if (set_gl_context()) return kBad;
  }
  const KtInt32 limit = gl_light_limit();
  for (KtInt32 i = 0; i < limit; ++i) glDisable(GL_LIGHT0 + GLenum(i));
  // Made at the start; one the start could not make is tried again here, or the
  // frame would have no head light.
  if (!L.eye_light_reference && v->eye_light_shader) L.eye_light_reference = KiShaderReferenceCreate(v->eye_light_shader);
  if (v->programs_usable) return set_program_lights(*v, list);
  // Clears the flags while the old count still bounds the table. Resetting the count leaves old
  // pointers in the slots, so readers must stop at light_count.
  for (KtNat32 i = 0; i < v->light_count && i < v->light_table.size(); ++i)
    if (v->light_table[i]) v->light_table[i]->has_gl_light = 0, v->light_table[i]->switched_on = 0;
  v->light_count = 0;
  L.gl_count = L.processor_count = 0;
  L.eye_on_processor = L.eye_in_gl = false;
  // The setting is copied here, so a later change to it takes effect at the next list.
  v->software_lighting_in_effect = v->settings.software_lighting;
  publish_counts();
  KtStatus s = 0;
  switch (v->settings.lighting_model) {
    case 0: switch_lighting(false); return 0;
    case 2: break;
    default: {
      static const GLfloat kHead[4] = {kHeadAmbient, kHeadAmbient, kHeadAmbient, 1};
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, kHead);
      v->ambient[0] = v->ambient[1] = v->ambient[2] = kHeadAmbient;
      // Without an "eye" light prototype there is no head light: ambient alone lights.
      if (v->eye_light_shader) s = KiOpenGLLightSet(v->eye_light_shader, 0);
      switch_lighting(true);
      return s;
    }
  }
  v->ambient[0] = v->ambient[1] = v->ambient[2] = 0;
  KtShaderReference first = list ? KiShaderReferenceGetNext(list) : nullptr;
  // Whether this list lights the scene itself; one that does not gets the head light,
  // however often lights are set within the image.
  bool lit_by_list = false;
  for (KtShaderReference node = first; node;) {
    struct _KtShader *shader = KiShaderReferenceGetShader(node);
    KtNat32 class_id = 0;
    const char *name = nullptr;
    // A missing shader or a failed enquiry gives -1, which neither branch accepts, so the node is
    // passed over.
    const KtInt32 type = shader && !KiShaderEnquire(shader, &class_id, &name, nullptr, nullptr) ? light_type(name) : -1;
    if (type == 0) {  // ambient
      _data colour;
      KtFloat intensity = 1;
      if (!read(shader, "colour", &colour) && !read_float(shader, "intensity", &intensity)) {
        // Ambient lights are summed into the scene ambient and take no light number: two of 0.1
        // and 0.2 give 0.3. A list holding nothing else still counts as lit and gets no head
        // light.
        v->ambient[0] += colour.value.colour.r * intensity;
        v->ambient[1] += colour.value.colour.g * intensity;
        v->ambient[2] += colour.value.colour.b * intensity;
      }
      v->lights_changed = false;
      lit_by_list = true;
    } else if (cached_kind(type) != 0) {
      lit_by_list = true;
      const KtNat32 before = v->light_count;
      // The next free number is the count of lights OpenGL holds, since per-vertex lights use
      // none.
      s |= KiOpenGLLightSet(shader, KtInt32(L.gl_count));
      _KtOpenGLCachedLight *l = v->light_count > before ? v->light_table[v->light_count - 1] : nullptr;
      // An eye light computed per vertex would tie cached colours to the viewer, so it trades
      // places with the latest earlier light that OpenGL holds. With a limit of 8 and the eye
      // light ninth, number 7 passes to it and its former owner goes to calc_lighting.
      if (l && l->kind == kLightEye && !l->has_gl_light && v->software_lighting_in_effect != 0) {
        bool swapped = false;
        if (v->software_lighting_in_effect == 1 && l->intensity <= 1.0f) {
          for (KtNat32 i = v->light_count - 1; i-- > 0;) {
            _KtOpenGLCachedLight *other = v->light_table[i];
            if (!other || other->kind == kLightEye || !other->has_gl_light) continue;
            // The number is already enabled, so new parameters are enough. One light leaves OpenGL
            // as another enters, so both counts stay right.
            hold_in_gl(l, other->gl_light);
            other->has_gl_light = 0;
            swapped = true;
            break;
          }
        }
        if (!swapped) L.eye_on_processor = true;
      }
    }
    node = KiShaderReferenceGetNext(node);
    if (node == first) break;
  }
  // lights_changed is cleared whenever a light or ambient term is taken, so if it was set and is
  // still set here, nothing in the list could be used and the head light steps in.
  if ((v->lights_changed || !lit_by_list) && v->eye_light_shader) s |= KiOpenGLLightSet(v->eye_light_shader, 0);
  const GLfloat ambient[4] = {v->ambient[0], v->ambient[1], v->ambient[2], 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  switch_lighting(true);
  publish_counts();
  return s;
}

KI_API KtStatus KiOpenGLLightListAssign(struct _KtGenericReference *list) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  if (v->image_in_progress) return kBad;
  LightingState &L = g_lighting;
  if (!list) {
    L.assigned_list = nullptr;
    L.assigned_changed = false;
  } else if (list != L.assigned_list) {
    // Only the pointer is stored, without taking a reference. Assigning the same list again does
    // not raise the changed flag.
    L.assigned_list = list;
    L.assigned_changed = true;
  }
  return 0;
}

// A group's colour and scale are part of its lights' cached colours, so a change to the group must
// mark each of its lights stale.
KI_API KtStatus KiOpenGLLightGroupInvalidate(KtLightGroup *group, KtBitfield flags) {
  if (!vars() || !group || !flags) return 0;
  KtShaderReference first = KiLightGroupGetLights(group);
  if (!first) return 0;
  first = KiShaderReferenceGetNext(first);
  for (KtShaderReference node = first; node;) {
    light_shader_invalidate(KiShaderReferenceGetShader(node), flags);
    node = KiShaderReferenceGetNext(node);
    if (node == first) break;
  }
  return 0;
}

KI_API KtStatus KiOpenGLLightGroupReferenceInvalidate(struct _KtGenericReference *groups, KtBitfield flags) {
  if (!vars() || !groups || !flags) return 0;
  KtStatus s = 0;
  KtGenericReference first = KiGenericReferenceGetNext(groups);
  for (KtGenericReference node = first; node;) {
    // Statuses are combined, so one failing group does not stop the rest.
    s |= KiOpenGLLightGroupInvalidate(static_cast<KtLightGroup *>(KiGenericReferenceGetItem(node)), flags);
    node = KiGenericReferenceGetNext(node);
    if (node == first) break;
  }
  return s;
}

KI_API KtStatus KiOpenGLProcRenEvalLightingElements(struct _KtOpenGLProcRenContext *context, const KtPoint *point,
                                                    const KtVector *normal, KtColour *a, KtColour *b, KtColour *c) {
  // calc_lighting dereferences these without testing them, so they are checked here.
  if (!vars() || !context || !point || !normal || !a || !b || !c) return kBad;
  return calc_lighting(point, normal, context->lighting_mode, context->two_sided, a, b, c);
}

// The surface colour scales ambient and diffuse but not specular: with 0.2 ambient, 0.5 diffuse,
// 0.1 specular and a surface of 0.5, a channel comes to 0.45. On failure *out is not written.
KI_API KtStatus KiOpenGLProcRenEvalLighting(struct _KtOpenGLProcRenContext *context, const KtPoint *point,
                                            const KtVector *normal, const KtColour *surface, KtColour *out) {
  KtColour a, b, c;
  if (!surface || !out) return kBad;
  const KtStatus s = KiOpenGLProcRenEvalLightingElements(context, point, normal, &a, &b, &c);
  if (s) return s;
  *out = {(a.r + b.r) * surface->r + c.r, (a.g + b.g) * surface->g + c.g, (a.b + b.b) * surface->b + c.b};
  return 0;
}
