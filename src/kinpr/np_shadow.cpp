// The two "shadow" shaders. The reflectance paints a surface with "fill colour" (or the
// background) where the scene's shadow-casting lights reach it and with "shadow
// colour" where they do not; the transparency keeps a surface only where it is in
// shadow. Each uniforms step picks the shadow-casting lights of "light list" once and
// weighs them by intensity; a sample sums the weighted visibility of the chosen lights.

#include <cmath>
#include <cstring>
#include <new>

#include "ki_freelist.h"
#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kishader.h"
#include "np_internal.h"
#include "np_shader_rows.h"

namespace kinpr {

// Turns the lights of an argument list into a circular list of weighted records and mixes or masks
// a surface by how much of that weight reaches the sample. For both shaders, load clears the
// uniform slot, the uniforms step frees the old list and stores a new one, shading only walks it,
// and unload frees it. Load has to run before the uniforms step, which frees whatever pointer the
// slot holds. Every visibility query goes through the replaceable function pointer g_illuminate,
// shared by both shaders.
ShadowIlluminateFunc g_illuminate = KiLightIlluminatePoint;

namespace {

using namespace ki::shframe;
using rows::own;
using rows::predefined;
using rows::uniform;

// A zero vector comes back unchanged, which avoids a division by zero; its dot product with
// anything is then 0. For example (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
KtVector unit(KtVector v) {
  const KtFloat l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 ? KtVector{v.x / l, v.y / l, v.z / l} : v;
}
KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The value in v may be used only when this returns true. The argument's type is not checked: the
// caller picks the union member that fits the name it asks for.
bool read(KtShader *light, const char *name, _data *v) {
  *v = ki::data_none();
  return KiShaderGetArg(light, name, v) == 0;
}

// The light's "shadows" switch, read as true; false when it cannot be read.
bool casts_shadows(KtShader *light) {
  _data v;
  return read(light, "shadows", &v) && v.value.boolean != 0;
}

// With "use normal": a light whose beam (from "location" towards "to") runs along
// `normal` is left out; one whose position or target cannot be read stays.
bool shines_along(KtShader *light, const KtVector &normal) {
  _data from, to;
  if (!read(light, "location", &from) || !read(light, "to", &to)) return false;
  const KtPoint &f = from.value.point, &t = to.value.point;
  // Only a strictly positive cosine counts. With normal (0, 0, 1), a light at (0, 0, 10) aimed at
  // the origin gives -1 and stays, while one at (0, 0, -10) gives 1 and is left out. A beam at
  // right angles, or a target equal to the position, gives 0 and stays.
  return dot(unit(KtVector{t.x - f.x, t.y - f.y, t.z - f.z}), normal) > 0;
}

// The light's "intensity"; false when it cannot be read (the light is then left out).
bool intensity_of(KtShader *light, KtFloat *out) {
  _data v;
  if (!read(light, "intensity", &v)) return false;
  *out = v.value.flt;
  return true;
}

// Links `r` into the circle after the head and makes it the head.
template <class Record> void push(Record *&head, Record *r) {
  if (head) {
    // Must come before head->next is overwritten, or the link to the oldest record would be lost.
    r->next = head->next;
    head->next = r;
  } else {
    // A lone record points at itself, so walks that stop on returning to the head need no null
    // test.
    r->next = r;
  }
  head = r;
}

// Frees every record after the given one, then the given one.
template <class Record> void destroy_circle(Record *head) {
  if (!head) return;
  Record *r = head->next;
  // The head's address marks the end of the walk, so it is freed last; a one-record circle skips
  // the loop.
  while (r != head) {
    Record *next = r->next;
    KiDeallocate(r);
    r = next;
  }
  KiDeallocate(head);
}

// Divides the weights by their sum. A sum that is not positive leaves nothing to weigh
// by: the list is emptied, as if no light had been chosen.
template <class Record> void normalise(Record *&head, KtDouble total) {
  if (!head) return;
  // Written as a negated test so that a NaN total also empties the list, as zero and negative
  // totals do.
  if (!(total > 0)) {
    destroy_circle(head);
    head = nullptr;
    return;
  }
  Record *r = head;
  do {
    // Intensities 3 and 1 give a total of 4 and weights 0.75 and 0.25.
    r->weight = KtFloat(r->weight / total);
    r = r->next;
  } while (r != head);
}

// Returns null when memory runs out, and the callers then skip that light. Records are released
// with KiDeallocate without a destructor call, so a record type must not own anything that needs
// one.
template <class Record> Record *make_record() {
  void *block = KiAllocate(sizeof(Record));
  return block ? new (block) Record{} : nullptr;
}

// The visibility of the light's first sample at the shaded point; false when the
// light gives no sample.
bool visibility(KtShader *light, KtShaderGlobals *g, KtFloat *v) {
  // The primitive is asked only when there is one; without it the flag passed on is 0.
  const KtBoolean receives = g->prim ? KiPrimitiveGetShadowReceive(static_cast<KtPrim *>(g->prim)) : 0;
  KtLightSample *samples = nullptr;
  g_illuminate(light, receives, g->prim, g->poly, g->Pw, g->N, 0.0f, 1.0f, 0.1f, &samples);
  if (!samples) return false;
  // The list is held by its last sample.
  *v = samples->next ? samples->next->transmission : samples->transmission;
  return true;
}

// Accepts both a circular list and one that ends in null, and skips entries without a datum. An
// empty list visits nothing.
template <class Node> void each_light(KtShaderReference list, Node &&visit) {
  if (!list) return;
  KtShaderReference n = list;
  do {
    if (n->datum) visit(static_cast<KtShader *>(n->datum));
    n = n->next;
  } while (n && n != list);
}

/* ---- the reflectance ---------------------------------------------------------------------------------- */

enum : KtNat32 {
  // These values index the argument array, so their order must match the rows of
  // kReflectanceParams. kReflArgs is 9 and leaves out the two predefined rows at the end, which
  // this code does not read.
  kFill = 0, kBackgroundShader, kShadowColour, kBlend, kClamp, kBackground, kReflList, kReflNormal, kReflUseNormal,
  kReflArgs
};

}  // namespace

void destroy_light_list(KtShadowLight *head) { destroy_circle(head); }
void destroy_light_list(KtShadowLightWeight *head) { destroy_circle(head); }

namespace {

bool named(const char *name, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

KtStatus reflectance_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kReflArgs || d->uniform_count < 1) return 0;
  // The first uniforms step frees what this slot holds, so it must start as null.
  d->uniforms[0].value.ptr = nullptr;
  d->args[kBackground].value.ptr = nullptr;
  d->args[kReflList].value.ptr = nullptr;
  return 0;
}

KtStatus reflectance_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->uniform_count < 1) return 0;
  destroy_light_list(static_cast<KtShadowLight *>(d->uniforms[0].value.ptr));
  // Cleared after freeing so that a repeated unload, or the uniforms step that calls this one,
  // finds an empty list instead of freed records.
  d->uniforms[0].value.ptr = nullptr;
  return 0;
}

KtStatus reflectance_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kReflArgs || d->uniform_count < 1) return 0;
  reflectance_unload(data);
  const bool use_normal = d->args[kReflUseNormal].value.boolean != 0;
  const KtVector normal = d->args[kReflNormal].value.vector;
  KtShadowLight *head = nullptr;
  KtDouble total = 0;
  // A return inside the lambda skips just the current light; the walk goes on with the next.
  each_light(static_cast<KtShaderReference>(d->args[kReflList].value.ptr), [&](KtShader *light) {
    KtNat32 cls = 0, count = 0;
    const char *name = nullptr;
    const char **names = nullptr;
    if (KiShaderEnquire(light, &cls, &name, &count, &names) != 0 || !name) return;
    if (named(name, {"ambient", "eye", "area goniometric", "area sky", "line goniometric"})) return;
    if (!casts_shadows(light)) return;
    const bool directed = named(name, {"spot", "projector", "distant", "goniometric"});
    // A light with any other name that gets this far keeps both flags unset, so its visibility is
    // not scaled by an angle when shading.
    const bool located = directed || std::strcmp(name, "point") == 0;
    // Only directed lights are tested against the normal; a point light stays whatever "use
    // normal" says.
    if (directed && use_normal && shines_along(light, normal)) return;
    KtFloat intensity = 0;
    if (!intensity_of(light, &intensity)) return;
    KtShadowLight *r = make_record<KtShadowLight>();
    if (!r) return;
    r->light = light;
    r->weight = intensity;
    _data v;
    if (located && read(light, "location", &v)) {
      std::memcpy(r->location, &v.value.point, sizeof r->location);
      r->has_location = 1;
    }
    if (directed && read(light, "to", &v)) {
      const KtPoint &t = v.value.point;
      // Position minus target, so the vector points back towards the light and its dot product
      // with a surface normal is positive where the surface faces the light.
      const KtVector dir = unit(KtVector{r->location[0] - t.x, r->location[1] - t.y, r->location[2] - t.z});
      std::memcpy(r->direction, &dir, sizeof r->direction);
      r->has_direction = 1;
    }
    push(head, r);
    // Added only once the record is in the list, so the total covers exactly the weights that will
    // be divided by it.
    total += intensity;
  });
  normalise(head, total);
  d->uniforms[0].value.ptr = head;
  return 0;
}

KtStatus reflectance_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->arg_count < kReflArgs || d->uniform_count < 1) return 0;
  const auto *head = static_cast<const KtShadowLight *>(d->uniforms[0].value.ptr);
  // These defaults give the plain fill colour when there are no chosen lights or the sample lacks
  // a position or normal.
  KtFloat lit = 1, unlit = 0;
  if (head && g->Pw && g->N) {
    const KtFloat blend = d->args[kBlend].value.flt, clamp = d->args[kClamp].value.flt;
    const KtVector &N = *g->N;
    lit = 0;
    const KtShadowLight *r = head;
    do {
      KtFloat v = 0;
      // A light that gives no sample adds nothing to lit, so its share of the weight counts as
      // shadow.
      if (visibility(r->light, g, &v)) {
        // A stored direction takes precedence over the position, so a directed light uses one
        // angle for all points, while a point light's is worked out per sample.
        if (r->has_direction) {
          v *= KiSmoothStep(0, blend, N.x * r->direction[0] + N.y * r->direction[1] + N.z * r->direction[2]);
        } else if (r->has_location) {
          const KtPoint &P = *g->Pw;
          const KtVector to = unit(KtVector{r->location[0] - P.x, r->location[1] - P.y, r->location[2] - P.z});
          v *= KiSmoothStep(0, blend, dot(N, to));
        }
        // The clamp acts on the angle-scaled visibility before weighting: with a clamp of 0.05, a
        // value of 0.04 drops to 0 however strong the light is.
        if (v < clamp) v = 0;
        lit += v * r->weight;
      }
      r = r->next;
    } while (r != head);
    // The weights add up to about 1, and rounding can carry the sum slightly above it; without the
    // cap unlit would turn negative.
    if (lit > 1) {
      lit = 1;
      unlit = 0;
    } else {
      unlit = 1 - lit;
    }
  }
  KtColour fill = d->args[kFill].value.colour;
  // When a background shader is set, its result in g->Cb replaces "fill colour" entirely.
  if (auto *bg = static_cast<KtShader *>(d->args[kBackgroundShader].value.ptr)) {
    KiShaderExecute(bg);
    fill = g->Cb;
  }
  const KtColour &s = d->args[kShadowColour].value.colour;
  // With weights 0.75 and 0.25 and only the second light fully visible, lit is 0.25, so the result
  // is a quarter fill and three quarters shadow colour.
  g->Co = KtColour{lit * fill.r + unlit * s.r, lit * fill.g + unlit * s.g, lit * fill.b + unlit * s.b};
  return 0;
}

constexpr Param with_limits(Param p, Limits range, Limits hint) {
  p.range = range;
  p.hint = hint;
  return p;
}
const Param kReflectanceParams[] = {
    with_limits(own("fill colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 49, KI_VERSION_RAVD76), at_least(0),
                between(0, 1)),
    own("bg shader", KI_TYPE_SHADER, none(), 50, KI_VERSION_RAVD76),
    own("shadow colour", KI_TYPE_COLOUR, rgb(0, 0, 0), 51),
    own("shadow blend", KI_TYPE_FLOAT, num(0.1), 52),
    own("shadow clamp", KI_TYPE_FLOAT, num(0.0), 53),
    own("background", KI_TYPE_POINTER, none(), 54),
    own("light list", KI_TYPE_POINTER, none(), 55),
    own("normal", KI_TYPE_VECTOR, rgb(0, 0, 1), 56),
    own("use normal", KI_TYPE_BOOLEAN, num(0), 57),
    predefined("reflectance kd", 5),
    predefined("reflectance kt", 6),
};
// Both shaders use this one pointer slot, but the reflectance keeps KtShadowLight records in it
// and the transparency KtShadowLightWeight records, so each unload must cast to its own type.
const Param kWeightedList[] = {uniform(KI_TYPE_POINTER)};
constexpr const char *kReflectanceGlobals[] = {"Co", "Cb", "Pw", "N"};
constexpr KtNat32 kReflectanceCapability[] = {1};

/* ---- the transparency --------------------------------------------------------------------------------- */

enum : KtNat32 { kTransList = 0, kTransNormal, kTransUseNormal, kTransArgs };

KtStatus transparency_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kTransArgs || d->uniform_count < 1) return 0;
  d->args[kTransList].value.ptr = nullptr;
  d->uniforms[0].value.ptr = nullptr;
  return 0;
}

KtStatus transparency_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->uniform_count < 1) return 0;
  destroy_light_list(static_cast<KtShadowLightWeight *>(d->uniforms[0].value.ptr));
  d->uniforms[0].value.ptr = nullptr;
  return 0;
}

// Unlike the reflectance, lights are not filtered by name, and "use normal" applies to any light
// whose "location" and "to" can be read. Only light and weight are stored, since shading here uses
// no angle.
KtStatus transparency_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kTransArgs || d->uniform_count < 1) return 0;
  transparency_unload(data);
  const bool use_normal = d->args[kTransUseNormal].value.boolean != 0;
  const KtVector normal = d->args[kTransNormal].value.vector;
  KtShadowLightWeight *head = nullptr;
  KtDouble total = 0;
  each_light(static_cast<KtShaderReference>(d->args[kTransList].value.ptr), [&](KtShader *light) {
    if (!casts_shadows(light)) return;
    if (use_normal && shines_along(light, normal)) return;
    KtFloat intensity = 0;
    if (!intensity_of(light, &intensity)) return;
    KtShadowLightWeight *r = make_record<KtShadowLightWeight>();
    if (!r) return;
    r->light = light;
    r->weight = intensity;
    push(head, r);
    total += intensity;
  });
  normalise(head, total);
  d->uniforms[0].value.ptr = head;
  return 0;
}

KtStatus transparency_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->uniform_count < 1) return 0;
  const auto *head = static_cast<const KtShadowLightWeight *>(d->uniforms[0].value.ptr);
  // With no chosen lights nothing can be in shadow, so the surface vanishes; the reflectance falls
  // back to its fill colour in the same case.
  if (!head || !g->Pw) {
    g->alpha = 0;
    return 0;
  }
  KtFloat lit = 0;
  const KtShadowLightWeight *r = head;
  do {
    KtFloat v = 0;
    if (visibility(r->light, g, &v)) lit += r->weight * v;
    r = r->next;
  } while (r != head);
  // Opacity is the unlit share: if lights weighing 0.75 are blocked and 0.25 reach the point,
  // alpha is 0.75. A sum rounded above 1 gives 0, not a negative alpha.
  g->alpha = lit > 1 ? 0 : 1 - lit;
  return 0;
}

const Param kTransparencyParams[] = {
    own("light list", KI_TYPE_POINTER, none(), 49),
    own("normal", KI_TYPE_VECTOR, rgb(0, 0, 1), 50),
    own("use normal", KI_TYPE_BOOLEAN, num(0), 51),
};
constexpr const char *kTransparencyGlobals[] = {"Pw", "N", "alpha"};
constexpr KtNat32 kTransparencyCapability[] = {2};

}  // namespace

KtStatus register_shadow_reflectance() {
  return register_shader({.name = "shadow",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kReflectanceParams,
                          .uniforms = kWeightedList,
                          .globals = kReflectanceGlobals,
                          .flags = {3, 0, 4, 35, 16, 1, 0, 0, 0},
                          .roles = {.preview = reflectance_shade,
                                    .full = reflectance_shade,
                                    .uniforms = reflectance_uniforms,
                                    .load = reflectance_load,
                                    .unload = reflectance_unload},
                          .capabilities = kReflectanceCapability});
}

// Registered under the same name as the reflectance; the class id tells the two apart. Preview and
// full rendering share one shade function.
KtStatus register_shadow_transparency() {
  return register_shader({.name = "shadow",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kTransparencyParams,
                          .uniforms = kWeightedList,
                          .globals = kTransparencyGlobals,
                          .flags = {3, 1, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = transparency_shade,
                                    .full = transparency_shade,
                                    .uniforms = transparency_uniforms,
                                    .load = transparency_load,
                                    .unload = transparency_unload},
                          .capabilities = kTransparencyCapability});
}

}  // namespace kinpr
