// Final-gather class 1: a final-gather renderer gathers the light of the solution's
// meshes through an "area" light made from a group of their primitives. The class is
// registered with the pro shader library's registry when this module starts and
// removed when it ends; without the registry the part does nothing.

#include <new>

#include "ki_final_gather.h"
#include "ki_light.h"
#include "ki_lighting.h"
#include "kigeom.h"
#include "kiraycor.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kimemman.h"
#include "rp_gather.h"
#include "ki_support.hpp"

namespace rp {
namespace {

// Keeps an area light in each final-gather data record and answers the gather calls from it.
// Beginning copies the listed primitives, makes a group of the copy, gives it to the light and
// prepares the light. A sample call then lights a point, and the irradiance call weighs such
// samples into one colour. The begin call has to come first, since the others find the light
// through the record it stores, and the end call takes the light down again. Start-up and shutdown
// of the module share one flag that tells whether the class was created.
constexpr KtNat32 kGatherClass = 1;
constexpr KtNat32 kLightClass = 0x50008u;
constexpr KtEnum kShadowTypeArea = 2;
constexpr KtBitfield kEvaluateTwice = 0x1u;

// The arguments of the data record the class answers, and the light's names for them.
constexpr KtNat32 kArgList = 0, kArgRecord = 1, kArgFlags = 6;
struct LightArg {
  KtNat32 key;
  const char *name;
};
// Both argument calls translate keys through this table and answer kBad for a key outside it. Key
// 3, for example, becomes "max lod" on the light.
constexpr LightArg kLightArgs[] = {{2, "min lod"}, {3, "max lod"}, {4, "error bound"}};

const char *light_arg_name(KtNat32 key) {
  for (const LightArg &a : kLightArgs)
    if (a.key == key) return a.name;
  return nullptr;
}

// The result is null after a failed read, but it can also be null after a successful one, because
// a failed begin and a finished end both store null. Callers test status and pointer separately.
KtStatus record_of(KtFinalGatherData *data, GatherRecord **record) {
  *record = nullptr;
  _data v = ki::data_none();
  const KtStatus s = KiFinalGatherDataGetArg(data, kArgRecord, &v);
  if (s == 0) *record = static_cast<GatherRecord *>(v.value.ptr);
  return s;
}

KtStatus set_record(KtFinalGatherData *data, GatherRecord *record) {
  const _data v = ki::data_ptr(record);
  return KiFinalGatherDataSetArg(data, kArgRecord, &v);
}

KtStatus light_settings(KtShader *light, KtPrim *group) {
  const _data prim = ki::data_ptr(group), filtering = ki::data_bool(1),
              shadow_type = ki::data_word(KI_TYPE_ENUM, kShadowTypeArea), shadows = ki::data_bool(1);
  KtStatus s = KiShaderSetArg(light, "primitive", &prim);
  if (s == 0) s = KiShaderSetArg(light, "colour filtering", &filtering);
  if (s == 0) s = KiShaderSetArg(light, "shadow type", &shadow_type);
  if (s == 0) s = KiShaderSetArg(light, "shadows", &shadows);
  return s;
}

// The light made ready to illuminate; the first time its light record is set up too.
KtStatus prepare(KtShader *light, bool first) {
  // Statuses are or-ed, not tested, so the prerender call is made even when an earlier step
  // failed, and the failure still reaches the caller.
  KtStatus s = KiShaderReset(light);
  if (first)
    if (KtGenericLight *l = KiLightAliasGetLight(light)) s |= KiLightGenericLightInitialise(l);
  return s | KiShaderPrerender(light);
}

KtStatus unprepare(KtShader *light) { return KiRayTraceTerminate() | KiShaderPostrender(light); }

KtStatus release_light(KtShader *light) {
  _data prim = ki::data_none();
  // The gather record has no field for the group, so its pointer is read back from the light,
  // before the light is taken down. The light itself is left for the caller to destroy.
  KtStatus s = KiShaderGetArg(light, "primitive", &prim);
  s |= unprepare(light);
  if (prim.value.ptr) s |= KiPrimitiveDestroy(static_cast<KtPrim *>(prim.value.ptr));
  return s;
}

KtFloat light_float(KtShader *light, const char *name) {
  _data v = ki::data_none();
  return KiShaderGetArg(light, name, &v) == 0 ? v.value.flt : 0.0f;
}

KtStatus illuminate(GatherRecord *r, const KtPoint *point, const KtVector *normal, KtLightSample **out) {
  // The library call gets local copies, so the caller's const point and normal cannot be changed
  // through it.
  KtPoint p = *point;
  KtVector n = *normal;
  return KiLightIlluminatePoint(r->light, 1, nullptr, nullptr, &p, &n, light_float(r->light, "min lod"),
                                light_float(r->light, "max lod"), light_float(r->light, "error bound"), out);
}

}  // namespace

KtStatus rp_final_gather_begin(void *, KtNat32, KtFinalGatherData **slot) {
  if (!slot || !*slot) return kBad;
  KtFinalGatherData *data = *slot;
  KtShader *light = KiShaderCreate(kLightClass, "area");
  if (!light) return KI_STATUS_NO_MEMORY;
  auto *record = static_cast<GatherRecord *>(KiAllocate(sizeof(GatherRecord)));
  if (!record) {
    KiShaderDestroy(light);
    return KI_STATUS_NO_MEMORY;
  }
  _data list = ki::data_none();
  KtStatus s = KiFinalGatherDataGetArg(data, kArgList, &list);
  _pref *copy = s == 0 && list.value.ptr ? KiPrimitiveReferenceCopy(static_cast<_pref *>(list.value.ptr), 1) : nullptr;
  KtPrim *group = copy ? KiPrimitiveCreateGroup(copy) : nullptr;
  // Tells apart the two reasons for a missing copy: a null list is the caller's error and gives
  // kBad, while a list that could not be copied gives the memory status.
  if (s == 0 && !copy) s = list.value.ptr ? KI_STATUS_NO_MEMORY : kBad;
  if (s == 0 && !group) s = KI_STATUS_NO_MEMORY;
  if (s == 0) s = light_settings(light, group);
  if (s) {
    // Undoes whatever was made, the group before the list it was built from. Storing null
    // afterwards keeps a later end call from finding the freed record.
    if (group) KiPrimitiveDestroy(group);
    if (copy) KiPrimitiveReferenceDestroy(copy, 1);
    KiShaderDestroy(light);
    KiDeallocate(record);
    set_record(data, nullptr);
    return s;
  }
  *record = GatherRecord{0, light, copy};
  // The record is attached before the light is prepared. If preparing fails, the error is returned
  // but the record stays, and the end call still has to release it.
  s = set_record(data, record);
  return s | prepare(light, true);
}

KtStatus rp_final_gather_end(KtFinalGatherData *data) {
  if (!data) return kBad;
  GatherRecord *r = nullptr;
  KtStatus s = record_of(data, &r);
  if (!r) return s;
  if (r->light) {
    // The light must still exist here, because its group is read from it. The order is therefore
    // group, list copy, then the light.
    s |= release_light(r->light);
    if (r->list) s |= KiPrimitiveReferenceDestroy(r->list, 1);
    s |= KiShaderDestroy(r->light);
  }
  // Cleared before the memory is freed, so the data does not keep a dangling pointer and a second
  // end call finds no record.
  s |= set_record(data, nullptr);
  KiDeallocate(r);
  return s;
}

KtStatus rp_final_gather_samples(KtFinalGatherData *data, const KtPoint *point, const KtVector *normal,
                                 KtLightSample **out) {
  // Checked apart from the other arguments so that the result can be cleared before any other
  // error returns.
  if (!out) return kBad;
  *out = nullptr;
  if (!data || !point || !normal) return kBad;
  _data flags = ki::data_none();
  KtStatus s = KiFinalGatherDataGetArg(data, kArgFlags, &flags);
  GatherRecord *r = nullptr;
  if (s == 0) s = record_of(data, &r);
  if (s) return s;
  // No light counts as success with no samples, which rp_sample_sum turns into black.
  if (!r || !r->light) return 0;
  if (r->flags & kGatherChanged) {
    // An argument changed since the light was prepared: prepare it anew.
    s = unprepare(r->light);
    if (s == 0) s = prepare(r->light, false);
    if (s) return s;
    // Reached after both steps succeeded. After a failure the flag stays set, and the next call
    // tries again.
    r->flags &= ~kGatherChanged;
  }
  if (!(flags.value.bits & kEvaluateTwice)) return illuminate(r, point, normal, out);
  // Two passes: the second only when the first found light at all.
  s = illuminate(r, point, normal, out);
  if (!*out) return s;
  *out = nullptr;
  return illuminate(r, point, normal, out);
}

KtStatus rp_final_gather_irradiance(KtFinalGatherData *data, const KtPoint *point, const KtVector *normal,
                                    KtColour *colour, KtBoolean *received) {
  if (!colour || !received) return kBad;
  // From here on there is no early return, so the push is matched by the pop at the end.
  KtStatus s = KiShaderPushEnvironment();
  *colour = KtColour{0, 0, 0};
  *received = 0;
  KtLightSample *samples = nullptr;
  // Kept apart from s, so a failed push does not by itself discard the gathered colour.
  const KtStatus gathered = KiFinalGatherSamples(data, point, normal, &samples);
  s |= gathered;
  if (gathered == 0) {
    *colour = rp_sample_sum(samples);
    const State *st = ks_ra_state();
    // Ambient light counts as received: with no samples and an ambient of (0.1, 0, 0), the colour
    // is that ambient and received is 1.
    if (st && st->ambient) {
      const KtColour &a = ks_ra_globals().ambient;
      colour->r += a.r, colour->g += a.g, colour->b += a.b;
    }
    *received = colour->r > 0 || colour->g > 0 || colour->b > 0 ? 1 : 0;
  }
  return s | KiShaderPopEnvironment();
}

KtStatus rp_final_gather_data_get_arg(KtFinalGatherData *data, KtNat32 key, _data *value) {
  if (!data || !value) return kBad;
  const char *name = light_arg_name(key);
  if (!name) return kBad;
  GatherRecord *r = nullptr;
  const KtStatus s = record_of(data, &r);
  if (s || !r || !r->light) return s;
  return KiShaderGetArg(r->light, name, value);
}

KtStatus rp_final_gather_data_set_arg(KtFinalGatherData *data, KtNat32 key, const _data *value) {
  if (!data || !value) return kBad;
  const char *name = light_arg_name(key);
  if (!name) return kBad;
  GatherRecord *r = nullptr;
  KtStatus s = record_of(data, &r);
  if (s || !r || !r->light) return s;
  s = KiShaderSetArg(r->light, name, value);
  // Marks the light for the next sample call, so several changes in a row cost one new
  // preparation.
  r->flags |= kGatherChanged;
  return s;
}

KtColour rp_sample_sum(const KtLightSample *ring) {
  KtColour sum{0, 0, 0};
  if (!ring) return sum;
  const KtLightSample *at = ring;
  // Starts after the given sample and ends on it, so a ring of one is counted once. The links must
  // close into a ring or the loop does not end.
  do {
    at = at->next;
    // Samples from behind the surface add nothing: cosines 0.5 and -0.3 with reds 2 and 4 sum to
    // 1.
    const KtFloat w = at->cosine > 0 ? at->cosine : 0.0f;
    sum.r += w * at->colour.r, sum.g += w * at->colour.g, sum.b += w * at->colour.b;
  } while (at != ring);
  return sum;
}

/* ---- the part ------------------------------------------------------------------------------------------------ */

namespace {

struct Registry {
  KtStatus (*create)(KtNat32);
  KtStatus (*destroy)(KtNat32);
  KtStatus (*set_call_back)(KtNat32, KtNat32, KtFunc);
};

// The registry's calls, when the pro shader library runs.
bool registry(Registry *r) {
  r->create = reinterpret_cast<KtStatus (*)(KtNat32)>(KiCallBackGet(KI_CB_FINAL_GATHER_CLASS_CREATE));
  r->destroy = reinterpret_cast<KtStatus (*)(KtNat32)>(KiCallBackGet(KI_CB_FINAL_GATHER_CLASS_DESTROY));
  r->set_call_back =
      reinterpret_cast<KtStatus (*)(KtNat32, KtNat32, KtFunc)>(KiCallBackGet(KI_CB_FINAL_GATHER_CLASS_SET_CALL_BACK));
  // A partial set of calls is refused, so callers can use all three pointers without testing them.
  return r->create && r->destroy && r->set_call_back;
}

bool g_registered = false;

}  // namespace

KtStatus ks_rp_init_gather(State &) {
  Registry r{};
  if (!registry(&r)) return 0;
  if (const KtStatus s = r.create(kGatherClass)) return s;
  // Set before the slots are filled, so the class is still destroyed at shutdown if filling one
  // fails.
  g_registered = true;
  const struct {
    KtNat32 slot;
    KtFunc f;
  } slots[] = {
      {KI_FINAL_GATHER_SLOT_BEGIN, ki::as_func(rp_final_gather_begin)},
      {KI_FINAL_GATHER_SLOT_END, ki::as_func(rp_final_gather_end)},
      {KI_FINAL_GATHER_SLOT_SET_ARG, ki::as_func(rp_final_gather_data_set_arg)},
      {KI_FINAL_GATHER_SLOT_GET_ARG, ki::as_func(rp_final_gather_data_get_arg)},
      {KI_FINAL_GATHER_SLOT_SAMPLES, ki::as_func(rp_final_gather_samples)},
      {KI_FINAL_GATHER_SLOT_IRRADIANCE, ki::as_func(rp_final_gather_irradiance)},
  };
  KtStatus s = 0;
  for (const auto &c : slots) s |= r.set_call_back(kGatherClass, c.slot, c.f);
  return s;
}

KtStatus ks_rp_term_gather(State &) {
  if (!g_registered) return 0;
  g_registered = false;
  // Looked up afresh instead of kept from start-up; if the calls can no longer be found, shutdown
  // returns 0.
  Registry r{};
  return registry(&r) ? r.destroy(kGatherClass) : 0;
}

}  // namespace rp
