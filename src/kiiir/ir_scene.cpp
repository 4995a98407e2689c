// The scene as it was cached and as it is now: the snapshot a cache render keeps, and
// the pre-conditions a regeneration needs (the same primitives, grouped and contracted
// as when cached).

#include "ir_internal.h"
#include "ki_support.hpp"
#include "kiview.h"

namespace ir {
namespace {

// Decides whether the data cached for an object can still serve the scene as it is now.
// scene_cache_begin keeps a snapshot of the scene in cached_state, with two grouping controls
// beside it. KsIIRCheckBasicPreConditions later takes a second, temporary snapshot, lets
// basic_preconditions compare the two, and then compares the views. When the regenerate flags skip
// the scene comparison, no second snapshot is made, and a material edit is checked on its light
// groups instead. A status of 0 means that the cache can be used.
constexpr KtNat32 kTagShare = 0x2000Au, kContract = 0x2000Bu;
constexpr KtNat32 kDiagCannotReuse = 1174;
constexpr KtStatus kReuseWarning = 0x20000002u;
constexpr KtBitfield kSkipSceneComparison = 0x1u;
// The low 26 bits. Both bits of kViewAspectsReused lie inside this mask, so a difference in them
// is asked for here and taken out again in same_view.
constexpr KtNat32 kViewAspects = 0x3FFFFFFu;
constexpr KtStatus kNoObject = 0x40000006u;
// Differences of the view a regeneration absorbs.
constexpr KtNat32 kViewAspectsReused = 0x02000000u | 0x00008000u;

KtStatus cannot_reuse(const char *what) { return ki::diagnostic(kReuseWarning, kDiagCannotReuse, kModule, what); }

// On a failed read *value stays as it was. scene_cache_begin ignores the result, so the object
// then keeps the setting it had before.
bool read_boolean(KtNat32 id, KtBoolean *value) {
  _data v = ki::data_none();
  if (KiControlGet(id, &v) != 0) return false;
  *value = v.value.boolean ? 1 : 0;
  return true;
}

// The view the cached snapshot holds.
KtStatus cached_view(const KtIIRObject *object, KtView *view) {
  *view = nullptr;
  if (!object->cached_state) return kBadArg;
  KtModelStateClass *k = KiModelStateGetClass(object->cached_state, KI_MODEL_STATE_VIEW);
  KtModelStateObject *o = k ? KiModelStateClassGetObject(k, 0) : nullptr;
  void *item = nullptr;
  // A snapshot without a view class, object or item ends as kBadArg, which same_view passes on
  // unchanged; it is not turned into kCacheAnew.
  if (!o || KiModelStateObjectGetItem(o, &item) != 0 || !item) return kBadArg;
  *view = static_cast<KtView>(item);
  return 0;
}

// 0 when the current view differs from the cached one at most in what a regeneration
// takes over.
KtStatus same_view(const KtIIRObject *object) {
  KtView cached = nullptr;
  if (const KtStatus s = cached_view(object, &cached)) return s;
  KtView now = KiViewGet();
  if (!now || KiViewEvaluate(now) != 0) return kCacheAnew;
  KtNat32 bits = 0;
  if (KiViewCompare(cached, now, kViewAspects, &bits) != 0) return kCacheAnew;
  // A difference of 0x8000 alone is masked to 0 and the cache stays usable; 0x8001 leaves 0x1 and
  // asks for a new cache.
  return bits & ~kViewAspectsReused ? kCacheAnew : 0;
}

// A material edit keeps the cached light groups: the groups now must be the same ones.
KtStatus same_light_groups(const KtIIRObject *object) {
  if (!object->cached_state) return kCacheAnew;
  KtModelState *now = KiModelStateCreate();
  if (!now) return kCacheAnew;
  // No full snapshot is needed here, since the light groups are the one class compared below.
  _data groups = ki::data_word(KI_TYPE_BITFIELD, KI_MODEL_STATE_STORE_LIGHT_GROUPS);
  _data structure = ki::data_word(KI_TYPE_ENUM, KI_MODEL_STATE_MODE_STRUCTURE), result = ki::data_none();
  KtStatus s = KiModelStateStore(now, KI_MODEL_STATE_MODE_ADDED, &groups);
  if (s == 0)
    s = KiModelStateCompare(object->cached_state, now, KI_MODEL_STATE_LIGHT_GROUPS, 0, &structure, &result);
  // The temporary state goes before the answer is judged, so that both outcomes release it.
  KiModelStateDestroy(now);
  const KtNat32 r = result.value.nat32;
  return s == 0 && (r == KI_MODEL_STATE_UNCHANGED || r == KI_MODEL_STATE_MODE_STRUCTURE) ? 0 : kCacheAnew;
}

}  // namespace

// The caller owns the returned state and must destroy it. On null, *status tells why: kNoMemory
// when no state could be made, kNoObject when the lighting controls could not be added, otherwise
// the status of the store.
KtModelState *scene_snapshot(KtStatus *status) {
  *status = kNoMemory;
  KtModelState *state = KiModelStateCreate();
  if (!state) return nullptr;
  // The controls that change lighting are kept with the scene.
  KtModelStateClass *controls = KiModelStateGetClass(state, KI_MODEL_STATE_CONTROLS);
  bool added = controls != nullptr;
  if (!controls) {
    // A class made here belongs to this function until KiModelStateAddClass takes it, so a failed
    // add destroys it by hand. A class found in the state is left to the state.
    controls = KiModelStateClassCreateInstance(state, KI_MODEL_STATE_CONTROLS);
    added = controls && KiModelStateAddClass(state, controls) == 0;
    if (controls && !added) KiModelStateClassDestroyInstance(controls);
  }
  // The id list ends with 0. The first failure clears `added` and ends the loop, and the object
  // that was not taken is destroyed at once.
  for (const KtNat32 *id = kLightingControls; added && *id; ++id) {
    KtModelStateObject *o = KiModelStateObjectCreateInstance(controls, *id);
    added = o && KiModelStateClassAddObject(controls, o) == 0;
    if (o && !added) KiModelStateObjectDestroyInstance(o);
  }
  if (!added) {
    KiModelStateDestroy(state);
    *status = kNoObject;
    return nullptr;
  }
  if ((*status = KiModelStateStore(state, KI_MODEL_STATE_MODE_FULL, nullptr)) != 0) {
    KiModelStateDestroy(state);
    return nullptr;
  }
  return state;
}

// Both old states are dropped before the new snapshot is tried, so after a failure the object has
// no cached scene and the later check cannot answer 0.
KtStatus scene_cache_begin(KtIIRObject *object) {
  if (!object) return kBadArg;
  if (object->cached_state) KiModelStateDestroy(object->cached_state);
  if (object->compared_state) KiModelStateDestroy(object->compared_state);
  object->cached_state = object->compared_state = nullptr;
  // The view is kept evaluated, as every later check evaluates the current one.
  if (KtView view = KiViewGet()) KiViewEvaluate(view);
  KtStatus s = 0;
  KtModelState *state = scene_snapshot(&s);
  if (!state) return s;
  object->cached_state = state;
  // These two are kept as plain values because basic_preconditions compares them itself, apart
  // from KiModelStateCompare.
  read_boolean(kContract, &object->contract_geometry);
  read_boolean(kTagShare, &object->primitive_tag_share);
  return 0;
}

KtStatus basic_preconditions(KtIIRObject *object, KtModelState *cached, KtModelState *now) {
  _data structure = ki::data_word(KI_TYPE_ENUM, KI_MODEL_STATE_MODE_STRUCTURE), result = ki::data_none();
  if (const KtStatus s = KiModelStateCompare(cached, now, KI_MODEL_STATE_GEOMETRY, 0, &structure, &result)) {
    cannot_reuse("Unknown");
    return s;
  }
  const bool primitives = result.value.nat32 != KI_MODEL_STATE_UNCHANGED;
  KtBoolean contract = 0, share = 0;
  const bool have = read_boolean(kContract, &contract) && read_boolean(kTagShare, &share);
  const bool share_differs = have && share != object->primitive_tag_share;
  const bool contract_differs = have && contract != object->contract_geometry;
  // An unreadable control prevents reuse as well: `have` is false, this return is not taken, and
  // with unchanged primitives the contraction control is the one named.
  if (have && !primitives && !share_differs && !contract_differs) return 0;
  return cannot_reuse(primitives      ? "Primitive list"
                      : share_differs ? "KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE"
                                      : "KI_CONTROL_CONTRACT_GEOMETRY");
}

}  // namespace ir

using namespace ir;

KI_API KtStatus KsIIRCheckBasicPreConditions(KtIIRObject *object) {
  if (!object) object = KiIIRObjectGet();
  if (!object) return kBadArg;
  const Context *c = context();
  const bool compare_scene = !c || !(c->regenerate_flags & kSkipSceneComparison);
  if (compare_scene) {
    KtStatus made = 0;
    KtModelState *now = scene_snapshot(&made);
    if (!now || !object->cached_state) {
      // The new snapshot may exist although the object has no cached one, so it is released before
      // leaving.
      if (now) KiModelStateDestroy(now);
      return kCacheAnew;
    }
    const KtStatus s = basic_preconditions(object, object->cached_state, now);
    KiModelStateDestroy(now);
    if (s) return s;
  }
  if (const KtStatus s = same_view(object)) return s;
  // `c` is not null here: compare_scene is false only when there is a context whose flags skip the
  // comparison.
  if (!compare_scene && material_edit_mode(c)) return same_light_groups(object);
  return 0;
}
