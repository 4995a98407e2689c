// The "light scattering" foreground: the light that spot and projector lights scatter
// towards the eye from a uniform fog along the pixel's view ray, and the dimming of
// the visible surface behind the fog. For each light that takes part the view ray is
// clipped to the light's cone, to the sphere beyond which the light's fall-off makes
// it negligible, to a maximum depth and to the visible surface; the in-scattered light
// is integrated along what remains with a trapezoid rule over samples evenly spaced in
// the light's perspective depth, weighted by a phase function, a turbulent density,
// the light's shadows and exponential attenuation, and intervals whose ends differ too
// much are subdivided.
//
// Settings are the instance's own: the uniforms entry writes them, range-limited, into
// the instance's uniforms (1/samples among them), and shading reads them from there.
// The working state is per thread and per instance: the module context holds a short
// list of states, one for each instance prerendered (its lights, bounds and the
// pre-sized march record), and a worker's copy of the context takes copies of them
// with march records of its own, so shading neither locks nor allocates.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_kernel.h"
#include "ki_light.h"
#include "ki_noise.h"
#include "ki_shader_frame.hpp"
#include "ki_shpro_media.hpp"
#include "ki_support.hpp"
#include "ki_geom_expand.h"
#include "kimemman.h"
#include "kishader.h"
#include "kishpro.h"
#include "kishslte.h"
#include "kiview.h"
#include "po_internal.h"

namespace {

using namespace ki::shframe;

// Carries each instance from its arguments to fog light added to the pixel colour. The uniforms
// entry has to run before prerender, because the march record is sized from the sample count and
// level it writes. Prerender files a state under the instance's data pointer; shading looks it up
// in the calling thread's record, dims the surface colour, then clips and marches the view ray for
// one light after another. All lights of a state share one march record, so a march has to leave
// its slots unused for the next. Postrender and unload remove the state again.
enum : KtNat32 {
  kModel = 0, kDensity, kSamples, kThreshold, kLevel, kMaxDepth, kFalloff, kSource, kSurface, kVolume, kEccentricity,
  kOctaves, kAmplitude, kScale, kGain, kBounds, kBoundsVolume, kOlderModel
};
// Positions of the derived settings, which have to agree with the types listed in kUniforms. The
// first twelve follow the arguments shifted down by one, because the model is stored last:
// kDensity is argument 1 but uniform 0.
enum : KtNat32 {
  kUDensity = 0, kUSamples, kUThreshold, kULevel, kUMaxDepth, kUFalloff, kUSource, kUSurface, kUVolume,
  kUEccentricity, kUOctaves, kUAmplitude, kUInvSamples, kUInvScale, kUUnused14, kUUnused15, kUBias, kUModel
};

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

// One sample on the ray. A length of zero or more marks the slot as used, and the refinement
// passes rely on that sign alone to find the samples. The index is the slot's own place in the
// array and stays fixed, since bisection computes midpoints from it.
struct Slot {
  KtColour colour;
  KtFloat visibility;
  KtFloat length;    // to the next used sample; -1 unused
  KtFloat q;         // distance from the entry point
  KtFloat fraction;  // depth fraction
  KtInt32 index;
};

// Working memory for one light's march, allocated once and reused. Slots are kept in ray order
// with gaps between the initial samples, so a refined sample has a place waiting and nothing is
// moved or allocated while shading.
struct March {
  KtNat32 count;
  Slot *slots;
  // The sample just in front of the visible surface. When the samples don't pass the surface it is
  // parked at q = 1e20, so that no used slot compares as lying beyond it.
  Slot end;
  KtFloat t0, t1;
  KtPoint entry, exit;
  KtVector direction;
  KtFloat length;
  // Homogeneous w of the two ends as seen from the light; q_of turns even depth fractions into
  // distances with them.
  KtFloat w_entry, w_exit;
  // Absolute limits per channel, recomputed before a refinement pass as a fraction of the sum so
  // far.
  KtColour thresholds;
  KtColour sum;
  KtFloat *fractions;
  KtNat32 fraction_count;
};

// A snapshot of the light's arguments taken at prerender. The shader pointer is borrowed; freeing
// the record leaves the light alone.
struct ScatterLight {
  KtInt32 kind;  // 0 spot, 1 projector
  KtShader *light;
  KtColour colour;
  KtFloat intensity;
  KtPoint location, to;
  // back_axis is the unit vector from the target to the light, and axis is its opposite. The cone
  // test uses the first, the view depths the second.
  KtVector back_axis, axis, up;
  // slope is the cone's radius per unit of distance from the light, radius the same at the target.
  // view_angle is the full angle in degrees, as the argument gives it.
  KtFloat slope, radius, throw_distance, falloff_radius, view_angle;
  ScatterLight *next;
};

// The state of one instance on one thread.
struct State {
  // The key for looking the state up, compared by address. It also gives a worker the uniforms for
  // sizing its own march record.
  const KtShaderData *instance;
  ScatterLight *lights;
  // Ordered as minimum then maximum for x, y and z in turn; read just when bounds is set.
  KtFloat box[6];
  KtBoolean bounds;
  March *march;
  // the pixel being shaded
  KtPoint eye;
  KtVector view;
  KtFloat surface;
  State *next;
};

// The record in a context's light-scattering field: the master's counts the loaded
// instances; a thread's copy starts with no states.
struct Record {
  KtInt32 users;
  State *states;
};

// The link is read before the node is freed, because it lives inside that node.
void destroy_lights(ScatterLight *l) {
  while (l) {
    ScatterLight *next = l->next;
    KiDeallocate(l);
    l = next;
  }
}

void destroy_march(March *m) {
  if (!m) return;
  KiDeallocate(m->slots);
  KiDeallocate(m->fractions);
  KiDeallocate(m);
}

void destroy_state(State *s) {
  destroy_lights(s->lights);
  destroy_march(s->march);
  KiDeallocate(s);
}

void destroy_states(Record *r) {
  for (State *s = r->states; s;) {
    State *next = s->next;
    destroy_state(s);
    s = next;
  }
  r->states = nullptr;
}

// Declared ahead because copying a state builds a new march record before the definition appears.
March *make_march(KtInt32 samples, KtInt32 level, KtFloat inverse);

// A copy of a state for another thread: the same lights and bounds, a march record of
// its own. False when out of memory (nothing is left behind).
bool copy_state(const State &from, State **out) {
  auto *s = static_cast<State *>(KiAllocate(sizeof(State)));
  if (!s) return false;
  *s = from;
  // The structure copy above also copied the source's pointers. They are cleared before anything
  // can fail, since destroy_state would otherwise free the lights and march record of the other
  // thread's state.
  s->lights = nullptr;
  s->next = nullptr;
  s->march = nullptr;
  ScatterLight **tail = &s->lights;
  for (const ScatterLight *l = from.lights; l; l = l->next) {
    auto *c = static_cast<ScatterLight *>(KiAllocate(sizeof(ScatterLight)));
    if (!c) {
      destroy_state(s);
      return false;
    }
    *c = *l;
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  }
  // The march record is rebuilt from the uniforms rather than copied, as its contents are scratch
  // between marches. A source without one gives a copy without one, which shading skips.
  if (from.march) {
    const _data *u = from.instance->uniforms;
    s->march = make_march(u[kUSamples].value.int32, u[kULevel].value.int32, u[kUInvSamples].value.flt);
    if (!s->march) {
      destroy_state(s);
      return false;
    }
  }
  *out = s;
  return true;
}

// A worker's copy of the context: the shading core prerenders the instances on the
// main or render thread only, so the worker takes copies of the states made there,
// each with a march record of its own.
KtStatus po_lgtsc_mt_copy(void *source, void **out) {
  *out = nullptr;
  if (!source) return 0;
  auto *r = static_cast<Record *>(KiAllocate(sizeof(Record)));
  if (!r) return 2;
  // A worker's copy is not counted by load and unload; it lives until the delete callback frees
  // it.
  r->users = 0;
  r->states = nullptr;
  State **tail = &r->states;
  for (const State *s = static_cast<const Record *>(source)->states; s; s = s->next) {
    State *c = nullptr;
    if (!copy_state(*s, &c)) {
      // A failure halfway frees the states copied so far and leaves *out null, so the worker gets
      // either a complete record or none.
      destroy_states(r);
      KiDeallocate(r);
      return 2;
    }
    *tail = c;
    tail = &c->next;
  }
  *out = r;
  return 0;
}

KtStatus po_lgtsc_mt_delete(void *data) {
  if (!data) return 0;
  auto *r = static_cast<Record *>(data);
  destroy_states(r);
  KiDeallocate(r);
  return 0;
}

Record *record() {
  void **field = po::ks_po_vars_get_lg_data();
  return field ? static_cast<Record *>(*field) : nullptr;
}

// Accepts a null record, so callers can pass the result of record() straight in and test a single
// pointer.
State *find_state(Record *r, const KtShaderData *d) {
  for (State *s = r ? r->states : nullptr; s; s = s->next)
    if (s->instance == d) return s;
  return nullptr;
}

// Walks the links rather than the states, so removing the first state needs no special case. An
// instance without a state is left as it is; the record itself must not be null.
void drop_state(Record *r, const KtShaderData *d) {
  for (State **at = &r->states; *at; at = &(*at)->next)
    if ((*at)->instance == d) {
      State *s = *at;
      *at = s->next;
      destroy_state(s);
      return;
    }
}

/* ---- the entries ------------------------------------------------------------------------------------------ */

KtStatus ki_load_function_light_scattering_foreground(void *) {
  void **field = po::ks_po_vars_get_lg_data();
  if (!field) return 0;
  // The first instance loaded creates the record and later ones add to its count. If the
  // allocation fails, load still returns 0 and the other entries find no record and do nothing.
  if (auto *r = static_cast<Record *>(*field)) {
    ++r->users;
  } else {
    r = static_cast<Record *>(KiAllocate(sizeof(Record)));
    if (!r) return 0;
    r->users = 1;
    r->states = nullptr;
    *field = r;
  }
  po::ks_po_vars_set_mt_callback(po_lgtsc_mt_copy, po_lgtsc_mt_delete);
  return 0;
}

KtStatus ki_unload_function_light_scattering_foreground(void *data) {
  void **field = po::ks_po_vars_get_lg_data();
  auto *r = field ? static_cast<Record *>(*field) : nullptr;
  if (!r) return 0;
  // The instance's own state goes first, whatever the count, because its key is about to stop
  // being valid. The record goes with the last user, and clearing the field lets a later load
  // start afresh.
  drop_state(r, data_of(data));
  if (--r->users <= 0) {
    destroy_states(r);
    KiDeallocate(r);
    *field = nullptr;
  }
  return 0;
}

KtStatus ki_uniforms_function_light_scattering_foreground(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  d->flags[KI_SHADER_FLAG_CHAIN] = 6;
  const KtInt32 samples = a[kSamples].value.int32;
  // Keeps the count between 3 and 10000: 1 becomes 3 and 20000 becomes 10000. Shading refuses
  // anything below 3, and the upper limit bounds the slot array.
  u[kUSamples].value.int32 = samples <= 2 ? 3 : std::min(samples, 10000);
  u[kUInvSamples].value.flt = 1.0f / static_cast<KtFloat>(u[kUSamples].value.int32);
  const KtFloat threshold = a[kThreshold].value.flt;
  // The argument is a percentage and the uniform a fraction: the default 20 becomes 0.2, and
  // anything above 100 becomes 1.
  u[kUThreshold].value.flt = threshold < 0 ? 0.0f : (threshold > 100 ? 1.0f : threshold / 100.0f);
  // The level is a power of two in the slot count, so this limit matters for memory and overflow:
  // at most 10000 * 1024 + 1 = 10240001 slots.
  u[kULevel].value.int32 = std::clamp(a[kLevel].value.int32, 0, 10);
  auto non_negative = [](KtFloat v) { return v < 0 ? 0.0f : v; };
  u[kUMaxDepth].value.flt = non_negative(a[kMaxDepth].value.flt);
  u[kUDensity].value.flt = non_negative(a[kDensity].value.flt);
  u[kUAmplitude].value.flt = non_negative(a[kAmplitude].value.flt);
  u[kUSurface].value.flt = non_negative(a[kSurface].value.flt);
  u[kUSource].value.flt = non_negative(a[kSource].value.flt);
  u[kUVolume].value.flt = non_negative(a[kVolume].value.flt);
  u[kUFalloff].value.flt = non_negative(a[kFalloff].value.flt);
  const KtDouble g = a[kEccentricity].value.flt;
  // Kept just inside -1 and 1, because the fourth phase model divides by 1 - g * g.
  u[kUEccentricity].value.flt =
      g < -0.999999 ? -0.999999f : (g > 0.999999 ? 0.999999f : static_cast<KtFloat>(g));
  const KtFloat scale = a[kScale].value.flt;
  // Scales under 0.0001, zero included, share the inverse 10000, which avoids dividing by zero.
  u[kUInvScale].value.flt = scale >= 0.0001f ? 1.0f / scale : 10000.0f;
  const KtDouble gain = a[kGain].value.flt;
  // A higher gain gives a lower bias: the default gain 0.5 becomes 0.25. Negative gains take 0.5,
  // the value at which shading skips the remapping.
  u[kUBias].value.flt = gain > 1 ? 0.001f : (gain < 0 ? 0.5f : static_cast<KtFloat>((1 - gain) * 0.5));
  const KtInt32 octaves = a[kOctaves].value.int32;
  u[kUOctaves].value.int32 = octaves <= 0 ? 1 : std::min(octaves, 25);
  u[kUModel].value.int32 = static_cast<KtInt32>(a[kModel].value.enumeration);
  return 0;
}

// Finds the distance at which the light has faded to the threshold by asking the light's own
// inverse fall-off for threshold / brightness; with threshold 0.001 and brightness 2 that is
// 0.0005. A light without fall-off, or without the inverse method, gets 1e20, which shading treats
// as no limit.
KtFloat fall_off_radius(KtShader *shader, KtFloat brightness, KtFloat threshold) {
  const KtGenericLight *light = KiLightAliasGetLight(shader);
  if (!light || light->fall_off == KI_LIGHT_FALL_OFF_NONE) return 1e20f;
  using Inverse = KtDouble (*)(KtInt32, void *, KtDouble);
  auto inverse = reinterpret_cast<Inverse>(KiLightGetMethod(light, KI_LIGHT_METHOD_INVERSE_FALL_OFF));
  if (!inverse) return 1e20f;
  return static_cast<KtFloat>(inverse(light->fall_off, KiLightGetFallOffData(light), threshold / brightness));
}

// The value starts as none instead of uninitialised memory, as the status of the query is not
// checked.
_data arg(KtShader *s, const char *name) {
  _data v = ki::data_none();
  KiShaderGetArg(s, name, &v);
  return v;
}

ScatterLight *make_light(KtShader *shader, KtInt32 kind, KtFloat falloff_threshold) {
  auto *l = static_cast<ScatterLight *>(KiAllocate(sizeof(ScatterLight)));
  if (!l) return nullptr;
  std::memset(l, 0, sizeof *l);
  l->kind = kind;
  l->light = shader;
  l->colour = arg(shader, "colour").value.colour;
  l->intensity = arg(shader, "intensity").value.flt;
  l->location = arg(shader, "location").value.point;
  l->to = arg(shader, "to").value.point;
  const KtVector back{l->location.x - l->to.x, l->location.y - l->to.y, l->location.z - l->to.z};
  const KtFloat len2 = back.x * back.x + back.y * back.y + back.z * back.z;
  const KtDouble inv = 1.0 / std::sqrt(static_cast<KtDouble>(len2));
  l->back_axis = KtVector{static_cast<KtFloat>(back.x * inv), static_cast<KtFloat>(back.y * inv),
                          static_cast<KtFloat>(back.z * inv)};
  l->axis = KtVector{-l->back_axis.x, -l->back_axis.y, -l->back_axis.z};
  l->throw_distance = std::sqrt(len2);
  const KtFloat angle = arg(shader, kind == 0 ? "cone angle" : "angle").value.flt;
  l->view_angle = angle;
  // Half the full angle, converted to radians: a 60 degree cone gives tan 30 = 0.577.
  KtDouble k = std::tan(angle * 0.5 * 0.017453292519943295);
  // Widens a projector's cone by the square root of 2, the ratio of a square's half diagonal to
  // its half side, so the cone also takes in the corners: at 90 degrees the slope is 1.414 instead
  // of 1.
  if (kind == 1) k *= 1.4142135623730951;
  l->slope = static_cast<KtFloat>(k);
  l->radius = l->slope * l->throw_distance;
  if (kind == 1) {
    // The up vector must not be parallel to the axis, or the light's view has no defined roll. A
    // spot takes z unless it points almost straight along z, where it takes x.
    l->up = arg(shader, "up").value.vector;
  } else if (std::fabs(l->axis.x) < 0.001f && std::fabs(l->axis.y) < 0.001f) {
    l->up = KtVector{1, 0, 0};
  } else {
    l->up = KtVector{0, 0, 1};
  }
  // The brightest channel is used, so the radius reaches as far as the channel that stays visible
  // longest.
  const KtFloat brightness = l->intensity * std::max({l->colour.r, l->colour.g, l->colour.b});
  l->falloff_radius = fall_off_radius(shader, brightness, falloff_threshold);
  return l;
}

March *make_march(KtInt32 samples, KtInt32 level, KtFloat inverse) {
  auto *m = static_cast<March *>(KiAllocate(sizeof(March)));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  // Leaves 2^level - 1 free slots between neighbouring initial samples, enough to halve an
  // interval level times. With 10 samples and level 2 there are 41 slots and the initial samples
  // sit at 0, 4, 8 and so on to 40.
  m->count = static_cast<KtNat32>(samples) * (1u << level) + 1;
  m->slots = static_cast<Slot *>(KiAllocate(m->count * static_cast<KtNat32>(sizeof(Slot))));
  m->fraction_count = static_cast<KtNat32>(samples) + 1;
  m->fractions = static_cast<KtFloat *>(KiAllocate(m->fraction_count * static_cast<KtNat32>(sizeof(KtFloat))));
  if (!m->slots || !m->fractions) {
    destroy_march(m);
    return nullptr;
  }
  // Gives all slots the unused length -1 and their fixed index. march_light expects this condition
  // on entry and restores it before it returns.
  for (KtNat32 i = 0; i < m->count; ++i) m->slots[i] = Slot{{0, 0, 0}, 0, -1, 0, -1, static_cast<KtInt32>(i)};
  m->end = Slot{{0, 0, 0}, 0, -1, 0, -1, 0};
  for (KtNat32 i = 0; i < m->fraction_count; ++i) m->fractions[i] = static_cast<KtFloat>(i) * inverse;
  return m;
}

KtStatus ki_prerender_function_light_scattering_foreground(void *data) {
  KtShaderData *d = data_of(data);
  Record *r = record();
  if (!r) return 0;
  // An instance prerendered twice loses its earlier state, so there is one state for it and its
  // lights are not collected again on top of the old ones.
  drop_state(r, d);
  auto *s = static_cast<State *>(KiAllocate(sizeof(State)));
  if (!s) return 0;
  std::memset(s, 0, sizeof *s);
  s->instance = d;
  s->next = r->states;
  r->states = s;
  const KtFloat threshold = d->uniforms[kUFalloff].value.flt;
  if (KtShaderReference list = KiLightListGet()) {
    // The light list is circular and its handle is taken as the last node: the walk steps first
    // and stops after handling the handle itself, so a list of one light is visited once.
    KtGenericReference n = list;
    do {
      n = n->next;
      auto *shader = static_cast<KtShader *>(n->datum);
      const char *name = nullptr;
      if (!shader || KiShaderEnquire(shader, nullptr, &name, nullptr, nullptr) != 0 || !name) continue;
      // Lights are recognised by exact shader name. Those of another kind, and those with
      // "scattering" off, stay out of the state and cost nothing per pixel.
      const KtInt32 kind = std::strcmp(name, "spot") == 0 ? 0 : (std::strcmp(name, "projector") == 0 ? 1 : -1);
      if (kind < 0 || !arg(shader, "scattering").value.boolean) continue;
      // A light that can't be allocated is left out and the rest still scatter.
      if (ScatterLight *l = make_light(shader, kind, threshold)) {
        l->next = s->lights;
        s->lights = l;
      }
    } while (n != list);
  }
  s->bounds = d->args[kBounds].value.boolean;
  if (s->bounds == 1) {
    const KtFloat *b = d->args[kBoundsVolume].value.floats;
    // A volume with a maximum below its minimum on some axis, such as x from 5 to 2, is replaced
    // by the bounds of the scene. Equal limits are accepted as they are.
    if (b[1] - b[0] >= 0 && b[3] - b[2] >= 0 && b[5] - b[4] >= 0) {
      std::memcpy(s->box, b, sizeof s->box);
    } else {
      KtFloat scene[6] = {};
      KiBoundsGet(scene);
      std::memcpy(s->box, scene, sizeof s->box);
    }
  }
  s->march = make_march(d->uniforms[kUSamples].value.int32, d->uniforms[kULevel].value.int32,
                        d->uniforms[kUInvSamples].value.flt);
  return 0;
}

// Removes the state from the calling thread's record; workers' copies go through the delete
// callback instead.
KtStatus ki_postrender_function_light_scattering_foreground(void *data) {
  if (Record *r = record()) drop_state(r, data_of(data));
  return 0;
}

// A 5.6.3 model word: the whole text, case-sensitive.
KtStatus ki_adaptor_function_light_scattering_foreground_56r(void *data) {
  KtShaderData *d = data_of(data);
  // Set first, so that text matching none of the names, or no text at all, means isotropic. "Mie
  // murky" becomes 3, but "mie murky" stays 0.
  d->args[kModel].value.enumeration = 0;
  const _data &w = d->args[kOlderModel];
  if (w.type != KI_TYPE_STRING || !w.value.string) return 0;
  constexpr const char *kNames[] = {"isotropic", "Rayleigh", "Mie hazy", "Mie murky", "Henyey-Greenstein"};
  for (KtEnum i = 0; i < 5; ++i)
    if (std::strcmp(w.value.string, kNames[i]) == 0) d->args[kModel].value.enumeration = i;
  return 0;
}

/* ---- shading ---------------------------------------------------------------------------------------------- */

KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KtVector minus(const KtPoint &a, const KtPoint &b) { return KtVector{a.x - b.x, a.y - b.y, a.z - b.z}; }
KtPoint at(const KtPoint &p, KtFloat t, const KtVector &d) { return KtPoint{p.x + t * d.x, p.y + t * d.y, p.z + t * d.z}; }
KtColour trapezoid(const KtColour &a, const KtColour &b, KtFloat length) {
  const auto h = static_cast<KtFloat>(static_cast<KtDouble>(length) * 0.5);
  return KtColour{(a.r + b.r) * h, (a.g + b.g) * h, (a.b + b.b) * h};
}
void add(KtColour &to, const KtColour &c) {
  to.r += c.r;
  to.g += c.g;
  to.b += c.b;
}
// Whether x lies at or beyond the plane through the light's location, on the side the axis points
// to. Called with back_axis, this means level with the light or behind it.
bool behind(const KtPoint &x, const KtVector &axis, const KtPoint &location) {
  return static_cast<KtDouble>(dot(axis, KtVector{x.x, x.y, x.z})) -
             dot(axis, KtVector{location.x, location.y, location.z}) >=
         0.0;
}

// The part [t0, t1] of the view ray inside the light's cone; false when none.
bool cone_segment(const ScatterLight &l, const KtPoint &e, const KtVector &D, KtFloat *t0, KtFloat *t1) {
  const KtVector &A = l.back_axis;
  // The cone's radius shrinks from l.radius at the target to zero at the light. With radius 2 and
  // throw distance 4, k is 0.5 and the radius halfway is 1.
  const KtFloat k = l.radius / l.throw_distance;
  const KtVector V = minus(e, l.to);
  const KtFloat ad = dot(A, D), av = dot(A, V);
  // Splitting the ray into parts along and across the axis gives a quadratic in t: the squared
  // distance from the axis equals the squared cone radius, (h - k * ad * t)^2, at that depth.
  const KtVector Dp{D.x - A.x * ad, D.y - A.y * ad, D.z - A.z * ad};
  const KtVector Vp{V.x - A.x * av, V.y - A.y * av, V.z - A.z * av};
  const KtFloat h = l.radius - k * av;
  const KtFloat a = dot(Dp, Dp) - (k * ad) * (k * ad);
  const KtFloat b = 2.0f * (dot(Dp, Vp) + k * ad * h);
  const KtFloat c = dot(Vp, Vp) - h * h;
  const KtFloat disc = b * b - 4.0f * a * c;
  // Written as a negated comparison so that a discriminant that is not a number is refused too.
  // The test on a guards the divisions by 2a.
  if (!(disc >= 0.0f) || a == 0.0f) return false;
  const KtFloat root = std::sqrt(disc);
  KtFloat tn = (-b - root) / (2.0f * a), tf = (root - b) / (2.0f * a);
  if (tn > tf) std::swap(tn, tf);
  // The quadratic also describes the mirrored cone behind the light. Roots on that side are
  // discarded: two of them mean no segment, one leaves m as the single real crossing.
  const bool n = behind(at(e, tn, D), A, l.location), f = behind(at(e, tf, D), A, l.location);
  if (n && f) return false;
  const bool one = n || f;
  const KtFloat m = n ? tf : tn;
  bool inside = false;
  // Whether the eye itself is in the beam decides whether the segment starts at 0 or at a
  // crossing.
  if (!behind(e, A, l.location)) {
    const KtVector el = minus(e, l.location);
    const KtFloat along = dot(A, el);
    const KtVector off{el.x - A.x * along, el.y - A.y * along, el.z - A.z * along};
    inside = (l.slope * along) * (l.slope * along) > dot(off, off);
  }
  // Take a light 4 units from its target with radius 2, and an eye at the target looking sideways:
  // the roots are -2 and 2, the eye is inside, and the segment is 0 to 2. Where a ray stays in the
  // cone for good the end is 1e20, which the caller cuts to the maximum depth.
  if (inside && !one && tn < 0.0f) {
    *t0 = 0;
    *t1 = tf;
  } else if (inside && one && m < 0.0f) {
    *t0 = 0;
    *t1 = 1e20f;
  } else if (inside && one && m > 0.0f) {
    *t0 = 0;
    *t1 = m;
  } else if (!inside && one && m > 0.0f) {
    *t0 = m;
    *t1 = 1e20f;
  } else if (!inside && !one && tn > 0.0f && tf > 0.0f) {
    *t0 = tn;
    *t1 = tf;
  } else {
    return false;
  }
  return true;
}

struct Shading {
  const KtShaderData *d;
  State *state;
  March *m;
  const ScatterLight *light;
  // Set per light: s0 is the distance along the ray to the point closest to the light, s1 the
  // squared distance between the two there. Together they give the distance to the light at any t
  // without a new vector.
  KtFloat s0, s1;
  KtInt32 model;
  KtFloat g, density, amplitude, bias, inv_scale, source, volume;
  KtInt32 octaves;
};

}  // namespace

// Takes the squared cosine between ray and light direction, and e, whose sign tells whether the
// light is still ahead. Models 1 to 3 are scaled to 1 at c2 = 1. In models 2 and 3 the constant
// for negative e is the formula's value at c2 = 0 (0.1 / 1.1 and 0.025 / 1.025), so the curve has
// no jump there. For model 4 with g = 0.5 the result is 1 at c2 = 1 and about 0.089 at c2 = 0.
KtFloat po::light_scattering_phase(KtInt32 model, KtFloat g, KtFloat c2, KtFloat e) {
  switch (model) {
    case 1: return (c2 + 1.0f) * 0.5f;
    case 2: return e < 0.0f ? 0.09090909f : (c2 * c2 + 0.1f) / 1.1f;
    case 3: {
      if (e < 0.0f) return 0.024390243f;
      const KtFloat c4 = c2 * c2, c8 = c4 * c4;
      return (c8 + 0.025f) / 1.025f;
    }
    case 4: {
      const KtFloat n = g > 0.0f ? -(g - 1.0f) * (g - 1.0f) * (g - 1.0f) : -(-1.0f - g) * (-1.0f - g) * (-1.0f - g);
      const KtFloat g2 = 1.0f - g * g;
      const auto scale = static_cast<KtFloat>(n / g2);
      return static_cast<KtFloat>(scale * g2 / std::pow(1.0 + g * g - 2.0 * g * std::sqrt(c2), 1.5));
    }
    default: return 1.0f;
  }
}

namespace {

// The in-scattered light at P, a distance t along the view ray.
void shade_point(const Shading &sh, const KtPoint &p, KtFloat t, KtColour *colour, KtFloat *visibility) {
  *colour = KtColour{0, 0, 0};
  *visibility = 0;
  const State &st = *sh.state;
  // Points outside the box return black and unlit before the environment is pushed, so the push
  // and pop below stay paired.
  if (st.bounds && !(p.x >= st.box[0] && p.x <= st.box[1] && p.y >= st.box[2] && p.y <= st.box[3] &&
                     p.z >= st.box[4] && p.z <= st.box[5]))
    return;
  KiShaderPushEnvironment();
  KtPoint point = p;
  KtLightSample *samples = nullptr;
  KiLightIlluminatePoint(sh.light->light, 1, nullptr, nullptr, &point, nullptr, 0, 1.0f, 1.0f, &samples);
  // The sample list is circular and its handle points at the last one, so next is the first. A
  // point with no sample or no transmission stays black.
  const KtLightSample *first = samples ? samples->next : nullptr;
  if (first && first->transmission > 0.0f) {
    KtColour c = first->colour;
    *visibility = first->transmission;
    const KtDouble dt = static_cast<KtDouble>(t) - sh.s0;
    // Pythagoras from the closest point: with s0 = 3, s1 = 4 and t = 0 the squared distance to the
    // light is 4 + 9 = 13, and the squared cosine below is 9 / 13 = 0.69.
    const auto d2 = static_cast<KtFloat>(sh.s1 + dt * dt);
    const KtFloat e = sh.s0 - t;
    // At the light itself the distance is zero and the cosine undefined, so 1 is used instead of
    // dividing by zero.
    const KtFloat c2 = d2 > 0.0f ? e * e / d2 : 1.0f;
    const KtFloat phase = po::light_scattering_phase(sh.model, sh.g, c2, e);
    KtFloat factor = 1.0f;
    // With amplitude 0 the fog is uniform and no noise is evaluated. Otherwise the noise value
    // times the amplitude replaces the factor 1 instead of being added to it.
    if (sh.amplitude != 0.0f) {
      const KtPoint x{(st.eye.x + t * st.view.x) * sh.inv_scale, (st.eye.y + t * st.view.y) * sh.inv_scale,
                      (st.eye.z + t * st.view.z) * sh.inv_scale};
      const KtFloat T = KiTurbulence3(&x, static_cast<KtNat32>(sh.octaves));
      const KtFloat b = sh.bias;
      KtFloat v = T;
      if (b != 0.5f) v = T < 0.5f ? T / ((1.0f / b - 2.0f) * (1.0f - T) + 1.0f) : T / ((1.0f - b - 2.0f) * (1.0f - T) + 1.0f);
      factor = v * sh.amplitude;
    }
    const KtFloat k = factor * sh.density;
    if (sh.source > 0.0f) {
      // Dims the light on its way from the source to the point, over the distance sqrt(d2). The
      // volume term below covers the way from the point to the eye, over t: with attenuation 1,
      // density 0.01 and t = 100 it is exp(-1) = 0.37.
      const KtFloat f = std::exp(-sh.source * std::sqrt(d2) * sh.density);
      c = KtColour{c.r * f, c.g * f, c.b * f};
    }
    const KtFloat vol = sh.volume > 0.0f ? std::exp(-sh.volume * t * sh.density) : 1.0f;
    const KtFloat w = phase * k * vol;
    *colour = KtColour{c.r * w, c.g * w, c.b * w};
  }
  KiShaderPopEnvironment();
}

// Converts an even fraction of the light's perspective depth to a distance from the entry point.
// Fractions 0 and 1 give 0 and the full length. With w 1 at the entry and 3 at the exit, fraction
// 0.5 lands at a quarter of the length, so samples crowd towards the end nearer the light.
KtFloat q_of(const March &m, KtFloat f) {
  return f * m.w_entry / (m.w_exit - (m.w_exit - m.w_entry) * f) * m.length;
}

// Fills in colour and visibility alone; q, fraction and length are the caller's to set. Adding t0
// turns the distance from the entry into the distance from the eye that the attenuation needs.
void sample_into(const Shading &sh, Slot &slot, KtFloat q) {
  const March &m = *sh.m;
  shade_point(sh, at(m.entry, q, m.direction), m.t0 + q, &slot.colour, &slot.visibility);
}

// Colour differences are weighted by the interval's length, so a large step over a tiny interval
// is accepted. Visibility is compared without the length, which makes shadow edges split however
// short the interval.
bool differs(const Shading &sh, const Slot &a, const Slot &b, KtFloat length) {
  const KtColour &t = sh.m->thresholds;
  return std::fabs(a.colour.r - b.colour.r) * length > t.r || std::fabs(a.colour.g - b.colour.g) * length > t.g ||
         std::fabs(a.colour.b - b.colour.b) * length > t.b || std::fabs(a.visibility - b.visibility) > 0.1f;
}

void subdivide(const Shading &sh, Slot &a, Slot &b, KtInt32 budget, KtColour &sum) {
  March &m = *sh.m;
  // An interval reaching past the surface is integrated to the surface sample instead of b, while
  // b still supplies the index and fraction for finding the midpoint.
  const bool past = b.q > m.end.q;
  const Slot &partner = past ? m.end : b;
  const KtFloat length = past ? m.end.q - a.q : a.length;
  // Ends the recursion when the budget is spent or no free slot lies between the two.
  if (budget == 0 || b.index - a.index <= 1) {
    add(sum, trapezoid(a.colour, partner.colour, length));
    return;
  }
  // The slot halfway between the two, such as 2 between 0 and 4. The sample is placed at the
  // midpoint in depth fraction, not in distance, to keep the light's perspective spacing.
  Slot &mid = m.slots[(a.index + b.index) / 2];
  const KtFloat fm = (a.fraction + b.fraction) * 0.5f;
  const KtFloat qm = q_of(m, fm);
  // A midpoint behind the surface is not sampled; the interval is closed with one trapezoid up to
  // the surface sample.
  if (qm >= m.end.q) {
    add(sum, trapezoid(a.colour, partner.colour, length));
    return;
  }
  sample_into(sh, mid, qm);
  mid.q = qm;
  mid.fraction = fm;
  // The two new lengths add up to the old one, and the midpoint's length marks it as used, so
  // later passes and the final sum find it.
  mid.length = b.q - qm;
  a.length = qm - a.q;
  // Each half adds itself to the sum once, either as a trapezoid here or through the recursion.
  if (differs(sh, a, mid, a.length)) subdivide(sh, a, mid, budget - 1, sum);
  else add(sum, trapezoid(a.colour, mid.colour, a.length));
  const bool before_end = b.q < m.end.q;
  const Slot &partner2 = before_end ? b : m.end;
  const KtFloat length2 = before_end ? mid.length : m.end.q - qm;
  if (differs(sh, mid, partner2, length2)) subdivide(sh, mid, b, budget - 1, sum);
  else add(sum, trapezoid(mid.colour, partner2.colour, length2));
}

// The in-scattered light of one light along [t0, t1] of the view ray.
KtColour march_light(Shading &sh, KtFloat t0, KtFloat t1) {
  March &m = *sh.m;
  const State &st = *sh.state;
  const ScatterLight &l = *sh.light;
  const KtPoint &e = st.eye;
  const KtVector &D = st.view;
  m.t0 = t0;
  m.t1 = t1;
  m.entry = at(e, t0, D);
  m.exit = at(e, t1, D);
  // The light's own perspective view, which spaces the samples.
  KiViewPush();
  KiViewSetPinhole(nullptr, &l.location, &l.to, &l.up, KI_VIEW_PROJECTION_PERSPECTIVE, l.view_angle);
  KiViewSetResolution(nullptr, 256, 256, 1.0);
  const KtFloat de = dot(minus(m.entry, l.location), l.axis), dx = dot(minus(m.exit, l.location), l.axis);
  const KtFloat lo = std::min({1e20f, de, dx}), hi = std::max({-1e20f, de, dx});
  // Widens the clipping range by a thousandth of the depth span, at least 0.001, so both ends lie
  // inside it: depths 2 and 12 give 1.99 to 12.01. It also keeps the range from being empty when
  // the ray runs square to the axis.
  const KtFloat margin = std::max((hi - lo) * 0.001f, 0.001f);
  KiViewSetClipping(nullptr, lo - margin, hi + margin);
  KiViewEvaluate(nullptr);
  const KtVector span = minus(m.exit, m.entry);
  m.length = std::sqrt(dot(span, span));
  // A segment of zero length gets a zero direction instead of a division by zero.
  const KtFloat inv = m.length > 0.0f ? 1.0f / m.length : 0.0f;
  m.direction = KtVector{span.x * inv, span.y * inv, span.z * inv};
  KtHPoint he{0, 0, 0, 1}, hx{0, 0, 0, 1};
  KiViewProjectWorldToScreen(&m.entry, &he);
  KiViewProjectWorldToScreen(&m.exit, &hx);
  m.w_entry = he.w;
  m.w_exit = hx.w;
  m.thresholds = KtColour{0, 0, 0};
  m.sum = KtColour{0, 0, 0};
  const KtInt32 level = sh.d->uniforms[kULevel].value.int32;
  const KtInt32 samples = sh.d->uniforms[kUSamples].value.int32;
  const KtInt32 step = 1 << level;
  const KtFloat surface = st.surface;

  Slot previous{{0, 0, 0}, 0, 0, 0, 0, 0};
  sample_into(sh, previous, 0);
  KtInt32 processed = 0;
  Slot current{};
  for (KtInt32 i = 1; i <= samples; ++i) {
    const KtFloat f = m.fractions[i];
    const KtFloat q = q_of(m, f);
    sample_into(sh, current, q);
    current.q = q;
    current.fraction = f;
    // A sample is stored one turn late, once the next one is known and its length can be set. The
    // stride leaves the slots between free for refinement.
    Slot &slot = m.slots[(i - 1) * step];
    slot.colour = previous.colour;
    slot.visibility = previous.visibility;
    slot.q = previous.q;
    slot.fraction = previous.fraction;
    slot.length = q - previous.q;
    processed = i;
    // An interval counts here when it ends in front of the surface. The first one that doesn't
    // ends the loop, so at most one sample is taken beyond it, and its share is settled after the
    // loop.
    const bool before_surface = surface > q + t0;
    if (before_surface) add(m.sum, trapezoid(previous.colour, current.colour, q - previous.q));
    previous = current;
    if (!before_surface) break;
  }
  Slot &last = m.slots[processed * step];
  last.colour = previous.colour;
  last.visibility = previous.visibility;
  last.q = previous.q;
  last.fraction = previous.fraction;
  last.length = 0;
  const Slot &back = m.slots[(processed - 1) * step];
  // The last sample lies behind the surface, so an extra one is taken 1e-6 in front of it, and the
  // open interval is integrated to there.
  if (last.q + t0 > surface) {
    const KtFloat qs = surface - 1e-6f - t0;
    sample_into(sh, m.end, qs);
    m.end.q = qs;
    m.end.length = 0;
    m.end.fraction = -1;
    add(m.sum, trapezoid(back.colour, m.end.colour, qs - back.q));
  } else {
    m.end = Slot{{0, 0, 0}, 1, -1, 1e20f, -1, 0};
    // A sample exactly on the surface stopped the loop before its interval was added, so it is
    // added here.
    if (last.q + t0 == surface) add(m.sum, trapezoid(back.colour, last.colour, back.length));
  }
  // Slots past this one were not touched, so the passes and the reset below stop here.
  const KtNat32 used_end = static_cast<KtNat32>(processed * step);

  // Refinement passes.
  const KtFloat fraction = sh.d->uniforms[kUThreshold].value.flt;
  for (KtInt32 pass = 1; pass <= level; ++pass) {
    // The budget falls with the passes: at level 2 the first may halve an interval twice, the
    // second once.
    const KtInt32 budget = level - pass + 1;
    // Thresholds follow the latest estimate: with a fraction of 0.2 and a sum of 0.5 in one
    // channel, the limit is 0.1. A dark channel has a limit of 0, so any difference in it refines.
    m.thresholds = KtColour{fraction * m.sum.r, fraction * m.sum.g, fraction * m.sum.b};
    KtColour pass_sum{0, 0, 0};
    bool refined = false;
    Slot *prev = &m.slots[0];
    for (KtNat32 i = 1; i <= used_end; ++i) {
      Slot &s = m.slots[i];
      if (s.length < 0.0f) continue;
      const bool at_end = s.q >= m.end.q;
      const Slot &partner = at_end ? m.end : s;
      const KtFloat length = at_end ? m.end.q - prev->q : prev->length;
      if (differs(sh, *prev, partner, length)) {
        // Slots filled in here lie before i, so this pass does not visit them again; the next one
        // compares them with their neighbours.
        subdivide(sh, *prev, s, budget, pass_sum);
        refined = true;
      } else {
        add(pass_sum, trapezoid(prev->colour, partner.colour, length));
      }
      prev = &s;
      if (at_end) break;
    }
    // The pass has integrated the whole segment again, so its sum replaces the old estimate
    // instead of adding to it.
    m.sum = pass_sum;
    if (!refined) break;
  }

  // The final sum, returning every slot to unused.
  KtColour total{0, 0, 0};
  Slot *prev = &m.slots[0];
  bool ended = false;
  for (KtNat32 i = 1; i <= used_end && !ended; ++i) {
    Slot &s = m.slots[i];
    if (s.length < 0.0f) continue;
    if (s.q >= m.end.q) {
      add(total, trapezoid(prev->colour, m.end.colour, m.end.q - prev->q));
      ended = true;
    } else {
      add(total, trapezoid(prev->colour, s.colour, prev->length));
    }
    prev = &s;
  }
  // Returns the slots to the unused state make_march set up. A length left at zero or more would
  // be taken for a sample of the next light or pixel.
  for (KtNat32 i = 0; i <= used_end; ++i) {
    Slot &s = m.slots[i];
    s.colour = KtColour{0, 0, 0};
    s.q = 0;
    s.length = -1;
    s.fraction = 0;
  }
  KiViewPop();
  return total;
}

KtStatus ki_shader_function_light_scattering_foreground(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const _data *u = d->uniforms;
  // Uniforms that the uniforms entry has not yet filled in fail this test, as it writes at least
  // 3.
  if (u[kUSamples].value.int32 < 3) return 0;
  State *st = find_state(record(), d);
  const KtFloat density = u[kUDensity].value.flt, surface_att = u[kUSurface].value.flt;
  const KtFloat modI = g->modI;
  // The surface is dimmed before the state is looked for, so fog darkens it even when no light
  // scatters. It also comes before the lights are added, so their scattered light is not dimmed by
  // this term.
  if (surface_att > 0.0f) {
    const KtFloat f = std::exp(-surface_att * modI * density);
    g->Co = KtColour{g->Co.r * f, g->Co.g * f, g->Co.b * f};
  }
  // A prerender that ran out of memory leaves no state or no march record; the pixel then keeps
  // its dimmed colour.
  if (!st || !st->march || !st->lights) return 0;
  st->eye = g->E;
  st->view = g->unitI;
  st->surface = modI;
  Shading sh{d,
             st,
             st->march,
             nullptr,
             0,
             0,
             u[kUModel].value.int32,
             u[kUEccentricity].value.flt,
             density,
             u[kUAmplitude].value.flt,
             u[kUBias].value.flt,
             u[kUInvScale].value.flt,
             u[kUSource].value.flt,
             u[kUVolume].value.flt,
             u[kUOctaves].value.int32};
  const KtFloat max_depth = u[kUMaxDepth].value.flt;
  const KtPoint e = g->E;
  const KtVector D = g->unitI;
  for (const ScatterLight *l = st->lights; l; l = l->next) {
    KtFloat t0 = 0, t1 = 0;
    if (!cone_segment(*l, e, D, &t0, &t1)) continue;
    // Also brings the open end 1e20 of an unbounded cone segment down to a finite depth.
    t1 = std::min(t1, max_depth);
    if (t0 > max_depth) continue;
    const KtFloat r = l->falloff_radius;
    if (r < 1e10f) {
      const KtVector O = minus(l->location, e);
      const auto r2 = static_cast<KtFloat>(static_cast<KtDouble>(r) * r);
      const KtFloat o2 = dot(O, O), od = dot(O, D);
      // With the eye outside the fall-off sphere and the light behind it or abreast, the ray can't
      // enter the sphere.
      if (r2 <= o2 && od < 1e-6f) continue;
      const KtFloat q = r2 - o2 + od * od;
      if (q < 1e-6f) continue;
      // The ray crosses the sphere at od minus and plus the root. For a light 10 ahead on the ray
      // with radius 4, that is 6 and 14.
      const KtFloat near_t = od - std::sqrt(q), far_t = od + std::sqrt(q);
      if (near_t > t1 || t0 > far_t) continue;
      t0 = std::max(t0, near_t);
      t1 = std::min(t1, far_t);
    }
    // Both ends move inward by 1e-6 so the samples don't fall exactly on the cone or the sphere.
    // On a segment shorter than that they cross over, which the swap below undoes.
    t0 = static_cast<KtFloat>(static_cast<KtDouble>(t0) + 1e-6);
    t1 = static_cast<KtFloat>(static_cast<KtDouble>(t1) - 1e-6);
    if (t0 > t1) std::swap(t0, t1);
    // The visible surface hides the whole segment. A surface inside the segment is left to
    // march_light.
    if (modI < t0) continue;
    sh.light = l;
    const KtVector toward = minus(l->location, e);
    sh.s0 = dot(toward, D);
    const KtPoint closest = at(e, sh.s0, D);
    const KtVector off = minus(closest, l->location);
    sh.s1 = dot(off, off);
    add(g->Co, march_light(sh, t0, t1));
  }
  return 0;
}

constexpr KtNat32 kForegroundKind = 5;
inline constexpr KtNat32 kForegrounds[] = {kForegroundKind};
inline constexpr KtNat32 kModels[] = {0, 1, 2, 3, 4};

constexpr Param fl(const char *name, KtNat32 uid, double def, Limits range, Limits hint = {}) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def),
          .version = KI_VERSION_RAVD56, .uid = uid, .range = range, .hint = hint};
}
constexpr Param in(const char *name, KtNat32 uid, double def, Limits range, Limits hint = {}) {
  return {.name = name, .type = KI_TYPE_INT32, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def),
          .version = KI_VERSION_RAVD56, .uid = uid, .range = range, .hint = hint};
}

// Rows follow the argument enum, not the ids: the older text model has id 50 but comes last. It
// shares its name with the first row, and the adaptor turns its text into that row's number.
const Param kParams[] = {
    {.name = "scattering model", .type = KI_TYPE_ENUM, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
     .version = KI_VERSION_RAVD70, .uid = 49, .choices = kModels},
    fl("fog density", 51, 0.01, at_least(0), between(0, 0.1)),
    in("samples", 52, 10, at_least(1), between(5, 30)),
    fl("AA threshold", 53, 20.0, at_least(0), between(0, 50)),
    in("AA level", 54, 2, between(0, 10), between(0, 3)),
    fl("max depth", 55, 1000.0, at_least(0)),
    fl("falloff threshold", 56, 0.001, between(0, 1)),
    fl("source attenuation", 57, 0.0, between(0, 2)),
    fl("surface attenuation", 58, 0.0, between(0, 2)),
    fl("volume attenuation", 59, 0.0, between(0, 2)),
    fl("eccentricity", 60, 0.0, between(-1, 1)),
    in("noise octaves", 61, 2, between(1, 6)),
    fl("noise amplitude", 62, 0.0, between(0, 100)),
    fl("noise scale", 63, 1.0, at_least(0)),
    fl("noise gain", 64, 0.5, between(0, 1)),
    {.name = "bounds", .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
     .version = KI_VERSION_RAVD56, .uid = 65},
    {.name = "bounds volume", .type = KI_TYPE_BOUNDS, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD56,
     .uid = 66},
    {.name = "scattering model", .type = KI_TYPE_STRING, .flags = KI_PARAM_TYPE_LOCAL, .def = text("isotropic"),
     .version = KI_VERSION_RAVD56, .uid = 50},
};
const History kHistories[] = {{kModel, kOlderModel}};
constexpr Param unnamed(KtType type) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
// Types by position, matching the uniform enum. The boolean and the bounds are positions 14 and
// 15, which no code here reads; removing them would shift the bias and the model.
const Param kUniforms[] = {
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_INT32),   unnamed(KI_TYPE_FLOAT),  unnamed(KI_TYPE_INT32),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),  unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_INT32),  unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_BOOLEAN), unnamed(KI_TYPE_BOUNDS),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_INT32),
};
constexpr const char *kGlobals[] = {"Co", "E", "unitI", "modI"};
const Adaptor kAdaptors[] = {{ki_adaptor_function_light_scattering_foreground_56r, KI_VERSION_RAVD56}};

}  // namespace

// Reports the slots allocated for the instance on the calling thread, or 0 when it has no state or
// no march record.
KtNat32 po::light_scattering_slot_count(const void *instance) {
  const State *s = find_state(record(), static_cast<const KtShaderData *>(instance));
  return s && s->march ? s->march->count : 0;
}

// Writes the box just when it returns true; otherwise the caller's array is left as it was.
bool po::light_scattering_box(const void *instance, KtFloat box[6]) {
  const State *s = find_state(record(), static_cast<const KtShaderData *>(instance));
  if (!s || !s->bounds) return false;
  std::memcpy(box, s->box, sizeof s->box);
  return true;
}

// Preview and full rendering share one shading function, so both give the same fog.
KtStatus kss_light_scattering_foreground(void) {
  return register_shader({.name = "light scattering",
                          .class_id = KI_SHADER_CLASS_FOREGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_light_scattering_foreground,
                                    .full = ki_shader_function_light_scattering_foreground,
                                    .uniforms = ki_uniforms_function_light_scattering_foreground,
                                    .prerender = ki_prerender_function_light_scattering_foreground,
                                    .postrender = ki_postrender_function_light_scattering_foreground,
                                    .load = ki_load_function_light_scattering_foreground,
                                    .unload = ki_unload_function_light_scattering_foreground},
                          .capabilities = kForegrounds,
                          .adaptors = kAdaptors});
}
