// View configs: the camera of a session view, either a view of its own or a code that
// follows another view of the system (frozen into a private copy on request), the
// fit, clip and project action the view update uses, and the view's interface shader
// through a borrowing descriptor.

#include <cmath>

#include "kiksaio.h"
#include "sn_entities.h"
#include "shaders/sn_shade_args.h"
#include "sn_persist.h"
#include "ki_journal.h"
#include "kiview.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "sn_persist.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_session_record.h"
#include "sessions/sn_session.h"

namespace {

// Each config resolves its `view` word, a handle or a small code, into the `in_use` view that the
// entity slots work on. `init_use_view` does that resolving, and setting, copying, updating and
// reading the view go through it, so a code can lead to another view over time. The fit action
// then changes `in_use` directly and reports a change only when the view's count has moved. Stream
// and archive readers build a config first and hand the view over through `set_view`. Configs
// share one free list and one fallback view, both kept in `g_unit`.
constexpr KtNat32 kType = 23, kListId = 0x170034u, kTag = 0x170026u;
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr uintptr_t kPrivate = 24;         // the private copy
// The low three bits of a code pick the source, and these two bits say how it is held. Code 2 uses
// the view from `KiViewGet` itself, code 10 (0x8 + 2) a copy renewed when that view changes, and
// code 18 (0x10 + 2) a copy taken once. Both bits together make 24, which is `kPrivate`, so codes
// that still have a source are the ones below it.
constexpr uintptr_t kTrack = 0x8, kFreeze = 0x10;
constexpr KtNat32 kFitAuto = 0x1, kFitBounds = 0x2, kOrtho = 0x4, kFixedNear = 0x20;
// These bits live in `int_flags`, which is neither saved nor copied. The first means `in_use` is a
// tracking copy this config must destroy, the second that the next fit action must fit even when
// it is not asked to.
constexpr KtNat32 kOwned = 0x1, kFitPending = 0x2;
constexpr KtNat32 kFitAction = 0x1708001u;
constexpr KtNat32 kViewChanged = 302;
constexpr KtNat32 kSessionViewVar = 0xC0880Bu, kSessionViewView = 0xB00027u;
constexpr KtNat32 kGroup = 123;
// What an update reports to the entity model: failed, or brought up to date.
constexpr KtInt32 kUpdateFailed = 0x1, kUpdateDone = 0x4;

// Up to three views belong to a config: the handle in `view`, `private_copy`, and `in_use` while
// `kOwned` is set. Without `kOwned`, `in_use` merely points at one of the other two or at a
// followed view, and must not be destroyed through that pointer.
struct Config {
  KtSnShaderDesc *desc;
  uintptr_t view;  // a view handle (owned) or a code
  KtView in_use;
  KtView private_copy;
  // Only compared with the current source to notice a switch to another view, and not
  // dereferenced, so it may outlive the view it names.
  KtView last_source;
  KtFloat near_clip;
  // The count last seen, either of the source just copied or of the view in use after an
  // evaluation. Tracking and the fit action both compare against it.
  KtNat32 change_count;
  KtNat32 view_flags;
  KtNat32 int_flags;
  // Archive sub-elements that no reader took, released in `free_config`.
  void *unknown;
};

struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  KtView default_view = nullptr;  // made on first need when the application has none
  bool up = false;
};
Unit g_unit;

// Handles and codes share one word, so every use of `view` must pass this test first. `as_view`
// gives null for a code, which lets callers write a single `if` for "owns a handle".
bool is_code(uintptr_t v) { return v < kSnUseViewCodes; }
KtView as_view(uintptr_t v) { return is_code(v) ? nullptr : reinterpret_cast<KtView>(v); }

// The application's default view wins and is looked up afresh on each call. The unit's own one is
// made at most once, shared by all configs and destroyed in `ks_sn_vwcfg_terminate`.
KtView default_view() {
  if (KtApplContext *a = ks_sn_appl(); a && a->default_view) return static_cast<KtView>(a->default_view);
  if (!g_unit.default_view) g_unit.default_view = KiViewCreate();
  return g_unit.default_view;
}

// The count is the first word of the view's record. No view, no record or a failed query gives 0,
// which is never above a stored count and so does not by itself cause a new copy.
KtNat32 change_count_of(KtView v) {
  _data d = ki::data_none();
  if (!v || KI_FAILED(KiViewGetParameter(v, KI_VIEW_PARAM_RECORD, &d)) || !d.value.ptr) return 0;
  return static_cast<KtNat32>(*static_cast<const KtInt32 *>(d.value.ptr));
}

// A view that answers without a value reports projection 0 and success, which matches neither of
// the two values, 1 and 2, that the fit action sets.
KtStatus projection_of(KtView v, KtEnum *out) {
  _data d = ki::data_none();
  const KtStatus s = KiViewGetParameter(v, KI_VIEW_PARAM_PROJECTION, &d);
  if (KI_FAILED(s)) return s;
  *out = d.value.ptr ? *static_cast<const KtEnum *>(d.value.ptr) : 0;
  return 0;
}

// Destroys `in_use` only when it is a tracking copy. The pointer is cleared in either case, so
// `use` has to store the new view after calling this.
void drop_owned(Config *c) {
  if ((c->int_flags & kOwned) && c->in_use) KiViewDestroy(c->in_use);
  c->int_flags &= ~kOwned;
  c->in_use = nullptr;
}

// The source of a code below 24; null when there is none (the default view stands in).
// For the current session view's view a failed step keeps the view in use.
KtView source_of(uintptr_t code, bool *keep) {
  *keep = false;
  // The track and freeze bits are masked off here, so codes 2, 10 and 18 all reach `KiViewGet`.
  // Sources 4 to 7 have no view and return null without asking to keep the old one.
  switch (code & 0x7) {
    case 0: {
      KtSnSession *session = ks_sn_session_from_entity(nullptr);
      return session ? static_cast<KtView>(ks_sn_session_get_use_view(session)) : nullptr;
    }
    case 1: {
      _KtEntity *session = ks_sn_session_current();
      _data v = ki::data_none(), w = ki::data_none();
      if (!session || KI_FAILED(ks_sn_entity_get_variable(session, kSessionViewVar, &v)) || !v.value.ptr ||
          KI_FAILED(ks_sn_entity_get_variable(static_cast<_KtEntity *>(v.value.ptr), kSessionViewView, &w)) ||
          !w.value.ptr) {
        *keep = true;
        return nullptr;
      }
      return static_cast<KtView>(w.value.ptr);
    }
    case 2: return KiViewGet();
    case 3: return default_view();
    default: return nullptr;
  }
}

// Passing the view already in use leaves it and its `kOwned` bit alone. Any other view first
// releases the old tracking copy.
KtStatus use(Config *c, KtView view, bool owned) {
  if (view != c->in_use) drop_owned(c);
  c->in_use = view;
  if (owned) c->int_flags |= kOwned;
  return 0;
}

// Resolves `view` into `in_use` and gives the descriptor that view's shader. It may rewrite `view`
// (a freeze code becomes 24) and may make copies, so callers must read `c->view` and `c->in_use`
// again afterwards.
KtStatus init_use_view(Config *c) {
  if (!is_code(c->view)) {
    use(c, as_view(c->view), false);
  } else {
    bool frozen = false, fallback = false;
    KtView source = nullptr;
    if (c->view < kPrivate) {
      bool keep = false;
      source = source_of(c->view, &keep);
      if (keep) {
        c->view &= ~kTrack;
      } else {
        // Freezing happens once: the code turns into 24 here, and the block below copies the
        // source into `private_copy`. Later calls see 24 and no longer look at the source, so code
        // 18 stays at the view `KiViewGet` returned at that moment.
        if (c->view & kFreeze) {
          c->view = kPrivate;
          frozen = true;
        }
      }
      // The code itself is left alone, so the next call looks for the source again and leaves the
      // fallback copy as soon as there is one.
      if (!keep && !source && c->view < kPrivate) {
        fallback = true;  // no source: a copy of the default view, as for code 24
      } else if (!keep && c->view < kPrivate) {
        if (c->view & kTrack) {
          // Counts come from one rising counter: a source evaluated after the copy
          // was taken counts above it.
          KiViewEvaluate(source);
          const KtNat32 count = change_count_of(source);
          // Say the source counts 10 when copied and evaluating the copy takes it to 12, which
          // `config_update` stores. The source's 10 then causes no new copy, so a fit made on the
          // copy survives. Once the source changes and evaluates to 13, it is copied again.
          if (source != c->last_source || count > c->change_count || !c->in_use) {
            c->last_source = source;
            KtView copy = KiViewCopy(source);
            if (!copy) return kSnNoMemory;
            use(c, copy, true);
            c->change_count = count;
          }
        } else {
          // The source itself is used here, not a copy, so a fit, clip or projection action on
          // this config changes the view it follows.
          use(c, source, false);
        }
      }
    }
    if (c->view == kPrivate || fallback) {
      // An existing private copy is kept unless a freeze has just found a source to replace it.
      // With neither a copy nor a source, the default view is copied.
      if ((frozen && source) || !c->private_copy) {
        KtView from = frozen && source ? source : default_view();
        KtView copy = from ? KiViewCopy(from) : nullptr;
        if (!copy) return kSnNoMemory;
        if (c->private_copy) {
          // `in_use` may be the very view about to be destroyed. Clearing it first keeps `use`
          // from comparing against a dead pointer.
          if (c->in_use == c->private_copy) c->in_use = nullptr;
          KiViewDestroy(c->private_copy);
        }
        c->private_copy = copy;
      }
      use(c, c->private_copy, false);
    }
  }
  void *shader = c->in_use ? KiViewGetInterface(c->in_use) : nullptr;
  // The descriptor is touched only when the shader differs, so resolving an unchanged view again
  // leaves it alone.
  if (!shader || shader == ks_sn_shader_desc_get_shader(c->desc)) return 0;
  return ks_sn_shader_desc_set_shader(c->desc, shader);
}

// From the moment `c->view` is assigned the config owns a handle passed in, even if a later step
// fails. Callers that want to keep the handle must put 0 back in `c->view` before freeing the
// config.
KtStatus set_view(Config *c, uintptr_t view) {
  if (view == c->view) return 0;
  // The old handle goes before the new one is resolved, and `in_use` is cleared first if it was
  // that handle. `private_copy` is left in place, so a later switch to code 24 finds it again.
  if (KtView old = as_view(c->view)) {
    if (c->in_use == old) c->in_use = nullptr;
    KiViewDestroy(old);
  }
  drop_owned(c);
  c->view = view;
  // Forgetting the source and its count makes a tracking code take a fresh copy on the next
  // resolve.
  c->last_source = nullptr;
  c->change_count = 0;
  if (c->view_flags & kFitAuto) c->int_flags |= kFitPending;
  KtStatus s = init_use_view(c);
  if (KI_FAILED(s)) return s;
  if (!c->in_use) return 0;
  s = KiViewEvaluate(c->in_use);
  if (KI_FAILED(s)) return s;
  KtEnum projection = 0;
  s = projection_of(c->in_use, &projection);
  if (KI_FAILED(s)) return s;
  // The ortho flag follows the new view's projection, so a later projection action does not turn
  // the view back to what the previous one had.
  if (projection == 1)
    c->view_flags |= kOrtho;
  else
    c->view_flags &= ~kOrtho;
  return 0;
}

Config *make_config() {
  // Only the descriptor is filled in here. The other fields stay as `sn_zalloc` returned them, and
  // `view` must then read as code 0.
  auto *c = static_cast<Config *>(sn_zalloc(g_unit.list, sizeof(Config)));
  if (!c) return nullptr;
  c->desc = ks_sn_shader_desc_create(nullptr, nullptr, 0);
  if (!c->desc) {
    KiFreeListDeallocate(g_unit.list, c);
    return nullptr;
  }
  return c;
}

// The descriptor goes first because it borrows a shader from one of the views destroyed below it.
// `drop_owned` must run before the block itself is released, since it reads the config. Statuses
// are or-ed together, so one failing step does not stop the rest.
KtStatus free_config(Config *c, KtNat32 flags) {
  KtStatus s = ks_sn_shader_desc_free(c->desc, flags);
  if (c->unknown) s |= ks_sn_entity_destroy_unknown_data(nullptr, c->unknown);
  drop_owned(c);
  if (KtView v = as_view(c->view)) s |= KiViewDestroy(v);
  if (c->private_copy) s |= KiViewDestroy(c->private_copy);
  KiFreeListDeallocate(g_unit.list, c);
  return s;
}

Config *create_config(uintptr_t view) {
  Config *c = make_config();
  if (c && KI_FAILED(set_view(c, view))) {
    c->view = 0;  // the caller keeps a view it gave
    free_config(c, kQuiet);
    return nullptr;
  }
  return c;
}

/* ---- class slots ---------------------------------------------------------------------------------------- */

KtStatus config_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? free_config(static_cast<Config *>(data), flags) : kSnBad;
}

// A handle and the private copy are duplicated, while a code is carried over as it is and resolved
// anew. `in_use`, `last_source` and the count are not copied, because they would point at or
// describe the other config's views.
KtStatus config_copy(_KtEntity *, void *data, _KtEntity *, KtNat32, void **out) {
  auto *from = static_cast<Config *>(data);
  if (!from || !out) return kSnBad;
  uintptr_t view = from->view;
  if (KtView v = as_view(view)) {
    KtView copy = KiViewCopy(v);
    if (!copy) return kSnNoMemory;
    view = reinterpret_cast<uintptr_t>(copy);
  }
  KtView private_copy = from->private_copy ? KiViewCopy(from->private_copy) : nullptr;
  Config *c = (!from->private_copy || private_copy) ? make_config() : nullptr;
  if (!c) {
    // No config exists yet to own the new views, so they are released by hand. The second test
    // makes sure only a fresh copy is destroyed, not the original's view.
    if (KtView v = as_view(view); v && view != from->view) KiViewDestroy(v);
    if (private_copy) KiViewDestroy(private_copy);
    return kSnNoMemory;
  }
  c->view_flags = from->view_flags;
  c->near_clip = from->near_clip;
  // Must be in place before `init_use_view`: with code 24 that call would otherwise find no
  // private copy and take one of the default view.
  c->private_copy = private_copy;
  c->view = view;
  if (c->view_flags & kFitAuto) c->int_flags |= kFitPending;
  const KtStatus s = init_use_view(c);
  if (KI_FAILED(s)) {
    free_config(c, kQuiet);
    return s;
  }
  *out = c;
  return 0;
}

// Failed only when the view in use or the descriptor cannot be brought up to date: an
// update reported failed leaves the entity, and every entity above it, to be updated
// again by the next pass. The view in use is looked up again wherever it is asked for.
KtStatus config_update(_KtEntity *, void *data, KtInt32, KtInt32 *status) {
  auto *c = static_cast<Config *>(data);
  if (status) *status = kUpdateFailed;
  if (!c) return kSnBad;
  KtStatus s = init_use_view(c);
  if (KI_FAILED(s)) return s;
  KtInt32 result = 0;
  s = ks_sn_shader_desc_update(c->desc, nullptr, &result);
  if (KI_FAILED(s)) return s;
  // Evaluating may raise the view's count. Storing the result here lets a following fit action
  // that alters nothing answer `kSnNothingChanged`.
  if (c->in_use && !KI_FAILED(KiViewEvaluate(c->in_use))) c->change_count = change_count_of(c->in_use);
  if (status) *status = kUpdateDone;
  return s;
}

// Flag 0x10000 asks for a fit, 0x20000 for clipping and 0x100000 for the projection named by the
// ortho flag. With clipping, 0x40000 starts from the view's own distances instead of those for the
// bounds. The steps run in that order on `in_use`, and a failure returns at once, keeping what
// earlier steps did.
KtStatus fit_clip_project(_KtEntity *e, Config *c, KtNat32 flags, const KtFloat *bounds) {
  KtView v = c->in_use;
  if (!v) return kSnBad;
  KtStatus s = KiViewEvaluate(v);
  KtEnum projection = 0;
  if (!KI_FAILED(s)) s = projection_of(v, &projection);
  if (KI_FAILED(s)) return s;
  if ((flags & 0x10000u) || (c->int_flags & kFitPending)) {
    // Without bounds of its own the view fits the scene's.
    s = KiViewFit(v, (c->view_flags & kFitBounds) ? bounds : nullptr);
    if (KI_FAILED(s)) return s;
    // Cleared only after the fit has succeeded, so a failed one is tried again by the next action.
    c->int_flags &= ~kFitPending;
  }
  if (flags & 0x20000u) {
    KtDouble near_distance = 0, far_distance = 0;
    const bool bounds_clipping = !(flags & 0x40000u);
    s = bounds_clipping ? KiViewGetBoundsClipping(v, bounds, &near_distance, &far_distance)
                        : KiViewGetClipping(v, &near_distance, &far_distance);
    if (KI_FAILED(s)) return s;
    if (c->view_flags & kFixedNear) near_distance = c->near_clip;
    // Distances taken from bounds can be negative. For projection 2 they are always corrected, for
    // others unless 0x80000 is set: near -5 and far 20 become 0 and 20, and a negative far becomes
    // 1000. A fixed near distance has already replaced the computed one and is corrected too.
    if (bounds_clipping && (projection == 2 || !(flags & 0x80000u))) {
      if (near_distance < 0) near_distance = 0;
      if (far_distance < 0) far_distance = 1000.0;
    }
    KtDouble old_near = 0, old_far = 0;  // the same clipping again leaves the view as it is
    if (KI_FAILED(KiViewGetClipping(v, &old_near, &old_far)) || old_near != near_distance || old_far != far_distance) {
      s = KiViewSetClipping(v, near_distance, far_distance);
      if (KI_FAILED(s)) return s;
    }
  }
  if (flags & 0x100000u) {
    const KtEnum wanted = (c->view_flags & kOrtho) ? 1 : 2;
    if (wanted != projection) {
      s = KiViewSetProjection(v, wanted);
      if (KI_FAILED(s)) return s;
    }
  }
  // The count is read after this second evaluation so that it covers the changes above. An equal
  // count means nothing moved, and no notification is sent.
  s = KiViewEvaluate(v);
  if (KI_FAILED(s)) return s;
  const KtNat32 count = change_count_of(v);
  if (count == c->change_count) return kSnNothingChanged;
  c->change_count = count;
  KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, kViewChanged, nullptr, e);
  return 0;
}

KtStatus config_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *c = static_cast<Config *>(data);
  if (!c) return kSnBad;
  // The bits in 0xF0000 modify a request rather than name it, so they are masked before comparing.
  // Ids other than the fit action belong to the shader side and go to the descriptor.
  if ((id & ~0xF0000u) != kFitAction) return ks_sn_shader_entity_action(e, c->desc, id, args);
  // Without arguments the flags are 0 and the bounds null, so only a pending fit is carried out.
  const KtNat32 flags = args ? static_cast<KtNat32>(args[0]) : 0;
  const auto *bounds = args ? reinterpret_cast<const KtFloat *>(args[1]) : nullptr;
  if (id & KI_ENTITY_VAR_JOURNAL) {
    KiJournalBitfield(flags);
    KiJournalBounds(bounds);
    KiJournalEnd();
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  return fit_clip_project(e, c, flags, bounds);
}

// Turns an id into the low 16 bits the get and set slots switch on. An id whose top bits equal
// `kType` is cut down, so 0x1708001 (0x17 is 23) gives 0x8001. Four general ids map to the same
// local numbers, and anything else gives 0, which both slots refuse with status 2.
KtNat32 local_id(KtNat32 id) {
  const KtNat32 base = id & ~0xF0000u;
  if ((base >> 20) == kType) return base & 0xFFFFu;
  switch (base) {
    case 0x47: return 0x0004;
    case 0x4F: return 0x0006;
    case 0x8045: return 0x8003;
    case 0x8046: return 0x8005;
    default: return 0;
  }
}

KtStatus config_get_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *c = static_cast<Config *>(data);
  if (!c) return kSnBad;
  const KtNat32 local = local_id(id);
  // The id is checked before the query return below, so a query tells whether the variable can be
  // read without touching `value`.
  switch (local) {
    case 0x0004: case 0x0006: case 0x8003: case 0x8005: case 0x0008: case 0x8001: case 0x8007: case 0x8009: break;
    default: return 2;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (local) {
    case 0x0004: *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(c->desc))); return 0;
    case 0x0006: *value = ki::data_bits(kGroup); return 0;
    case 0x8003: *value = ki::data_nat32(ks_sn_shader_desc_get_index(c->desc)); return 0;
    case 0x8005: *value = ki::data_bits(ks_sn_shader_desc_get_state(c->desc)); return 0;
    case 0x0008: {
      // Reading the view resolves it again, so it can replace a tracking copy and destroy the one
      // handed out earlier. The pointer returned is not the caller's to destroy.
      const KtStatus s = init_use_view(c);
      if (KI_FAILED(s)) return s;
      *value = ki::data_ptr(c->in_use);
      return 0;
    }
    case 0x8001: *value = ki::data_bits(c->view_flags); return 0;
    case 0x8007: *value = ki::data_ptr(reinterpret_cast<void *>(c->view)); return 0;
    default: *value = ki::data_double(c->near_clip); return 0;
  }
}

KtStatus set_flags(Config *c, const _data &v) {
  const KtNat32 old_flags = c->view_flags, old_int = c->int_flags;
  const KtStatus s = ks_sn_flags_set(&c->view_flags, v.value.bits);
  if (KI_FAILED(s)) return s;
  // Adding the auto-fit flag again asks for another fit even when it is already set. With
  // `view_flags` at 0x1 and the fit done, adding 0x1 leaves the flags equal but sets
  // `kFitPending`, so the result is 0 and not `kSnNothingChanged`.
  const bool added = (v.value.bits & KI_ENTITY_ADD_FLAGS) && !(v.value.bits & KI_ENTITY_REMOVE_FLAGS) &&
                     (v.value.bits & kFitAuto);
  if (c->view_flags & kFitAuto) {
    if (!(old_flags & kFitAuto) || added) c->int_flags |= kFitPending;
  } else {
    c->int_flags &= ~kFitPending;
  }
  return c->view_flags == old_flags && c->int_flags == old_int ? kSnNothingChanged : 0;
}

KtStatus config_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *c = static_cast<Config *>(data);
  if (!c) return kSnBad;
  const KtNat32 local = local_id(id);
  // Fewer ids are accepted than for reading: the class, the group and the resolved view cannot be
  // set.
  switch (local) {
    case 0x8003: case 0x8005: case 0x8001: case 0x8007: case 0x8009: break;
    default: return 2;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  const _data &v = *value;
  switch (local) {
    case 0x8003:
      if (v.type != KI_TYPE_NAT32) return ks_sn_bad_var_type(v.type, KI_TYPE_NAT32, id);
      return ks_sn_shader_desc_set_index(e, c->desc, v.value.nat32 & 0xFFFFu);
    case 0x8005:
      if (v.type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(v.type, KI_TYPE_BITFIELD, id);
      return ks_sn_shader_desc_set_state(e, c->desc, v.value.bits);
    case 0x8001:
      if (v.type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(v.type, KI_TYPE_BITFIELD, id);
      return set_flags(c, v);
    case 0x8007:
      if (v.type != KI_TYPE_POINTER) return ks_sn_bad_var_type(v.type, KI_TYPE_POINTER, id);
      return set_view(c, reinterpret_cast<uintptr_t>(v.value.ptr));
    default:
      // A number sets the near distance and switches it on. A boolean only switches it, keeping
      // the stored distance for later.
      if (v.type == KI_TYPE_DOUBLE) {
        c->near_clip = static_cast<KtFloat>(v.value.dbl);
        c->view_flags |= kFixedNear;
      } else if (v.type == KI_TYPE_BOOLEAN) {
        if (v.value.boolean)
          c->view_flags |= kFixedNear;
        else
          c->view_flags &= ~kFixedNear;
      } else {
        return ks_sn_bad_var_type(v.type, KI_TYPE_DOUBLE, id);
      }
      return 0;
  }
}

KtStatus config_debug(void *data, KtNat32 flags) {
  auto *c = static_cast<Config *>(data);
  return c ? ks_sn_shader_desc_debug(c->desc, flags) : kSnBad;
}

/* ---- the object-stream form ------------------------------------------------------------------------------ */

constexpr KtNat32 kFirstSaved = 23;  // the first entity stream version that holds view configs
// This marker in the first word says that a handle's shader follows. Any other word is the code
// itself.
constexpr KtNat32 kViewFollows = 0xFFFFFFFFu;

// A view is written as its interface shader (none for no view).
KtStatus save_view(KtView view, void *stream) { return ks_sn_shader_encode(view ? KiViewGetInterface(view) : nullptr, stream); }

// A view made again from the interface shader read; none when none was written.
KtStatus restore_view(void *stream, KtView *view) {
  *view = nullptr;
  void *shader = nullptr;
  const KtStatus s = ks_sn_shader_decode(&shader, stream);
  if (KI_FAILED(s) || !shader) return s;
  KtView made = KiViewCreate();
  // Until a view has accepted the shader it still belongs to this function, so both are released
  // on failure.
  if (!made || KI_FAILED(KiViewSetInterface(made, shader))) {
    if (made) KiViewDestroy(made);
    KiShaderDestroy(static_cast<_KtShader *>(shader));
    return kSnNoMemory;
  }
  *view = made;
  return s;
}

// The order is the word, the handle's view if there is one, then the private copy, which is
// written even when absent. `config_restore` reads in the same order.
KtStatus config_save(_KtEntity *, void *data, void *stream) {
  auto *c = static_cast<Config *>(data);
  if (!c || ks_sn_entity_write_item_version() < kFirstSaved) return kSnBad;
  KtStatus s = ks_sn_word_save(is_code(c->view) ? static_cast<KtNat32>(c->view) : kViewFollows, stream);
  if (!is_code(c->view)) s |= save_view(as_view(c->view), stream);
  return s | save_view(c->private_copy, stream);
}

KtStatus config_restore(_KtEntity *, void *stream, void **out) {
  if (!out) return kSnBad;
  *out = nullptr;
  if (ks_sn_entity_read_item_version(stream) < kFirstSaved) return kSnBad;
  KtNat32 word = 0;
  KtStatus s = ks_sn_word_restore(&word, stream);
  if (KI_FAILED(s)) return s;
  // Any other word would pass for a view handle.
  if (word != kViewFollows && !is_code(word)) return kSnBad;
  KtView view = nullptr;
  if (word == kViewFollows && KI_FAILED(s = restore_view(stream, &view))) return s;
  Config *c = make_config();
  if (!c) {
    if (view) KiViewDestroy(view);
    return kSnNoMemory;
  }
  // If the marker was followed by no shader, `view` is null and the stored word becomes 0, the
  // code for the current session's view.
  const uintptr_t stored = word == kViewFollows ? reinterpret_cast<uintptr_t>(view) : word;
  s = set_view(c, stored);
  KtView copy = nullptr;
  if (!KI_FAILED(s)) s = restore_view(stream, &copy);
  if (KI_FAILED(s)) {
    // `free_config` destroys the handle when `c->view` holds it. It is destroyed here only in the
    // other case, so it goes exactly once.
    if (c->view != stored && view) KiViewDestroy(view);
    free_config(c, kQuiet);
    return s;
  }
  if (copy) {
    // Resolving code 24 in `set_view` has already made a private copy from the default view. The
    // restored one takes its place, and `in_use` is moved over before the old copy is destroyed.
    if (c->private_copy) {
      if (c->in_use == c->private_copy) c->in_use = copy;
      KiViewDestroy(c->private_copy);
    }
    c->private_copy = copy;
  }
  *out = c;
  return 0;
}

/* ---- archive element ---------------------------------------------------------------------------------------- */

constexpr KtNat32 kTagView = 0x60u;
enum : KtNat32 { kAttrFlags = 1, kAttrType = 3, kAttrNear = 4 };

KtStatus config_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *c = static_cast<Config *>(object);
  if (!c) return kSnBad;
  _data flags = ki::data_bits(c->view_flags), near_clip = ki::data_float(c->near_clip);
  KtStatus st = KsKSAAttributeAdd(a, kAttrFlags, &flags, 0);
  st |= KsKSAAttributeAdd(a, kAttrNear, &near_clip, 0);
  // The type attribute is written only for a code. Its absence tells the reader to take the view
  // from a sub-element, where group 0 is the view and group 1 the private copy.
  if (is_code(c->view)) {
    _data type = ki::data_nat32(static_cast<KtNat32>(c->view));
    st |= KsKSAAttributeAdd(a, kAttrType, &type, 0);
  }
  st |= KsKSAWriteStartElement(w, kTag, a);
  if (KI_FAILED(st)) return st;
  if (KtView v = as_view(c->view)) st |= KsKSAInterpreterWrite(kTagView, w, 0, 0, v);
  if (c->private_copy) st |= KsKSAInterpreterWrite(kTagView, w, 1, 0, c->private_copy);
  return st;
}

// The config is made when the element opens and waits on the read stack until `config_ksa_read`
// takes it back and fills it.
KtStatus config_ksa_start(KcTagStackElement *e) {
  Config *c = make_config();
  if (!c) return kSnNoMemory;
  KsKSAReadStackSetData(e, c);
  return 0;
}

KtStatus config_ksa_read(KcTagStackElement *e, KtNat32 status) {
  auto *c = static_cast<Config *>(KsKSAReadStackGetData(e));
  // Taking the config off the stack leaves this function its only holder, so every failing path
  // below frees it itself.
  KsKSAReadStackSetData(e, nullptr);
  if (KI_FAILED(status)) {
    if (c) free_config(c, kQuiet);
    return status;
  }
  if (!c) return kSnBad;
  if (const _data *f = KsKSAReadStackGetAttribute(e, kAttrFlags, 1)) c->view_flags = f->value.bits;
  if (const _data *n = KsKSAReadStackGetAttribute(e, kAttrNear, 1)) c->near_clip = n->value.flt;
  const _data *type = KsKSAReadStackGetAttribute(e, kAttrType, 1);
  uintptr_t view = type ? type->value.nat32 : 0;
  bool have_view = type != nullptr;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  // The list is a ring entered through its last node: the walk starts at `ring->next` and stops
  // after visiting `ring`.
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *child = static_cast<_KtKSAObject *>(n->datum);
    if (child && child->id != KI_KSA_END && (child->id & KI_KSA_ID_MASK) == kTagView && child->data) {
      auto *v = static_cast<KtView>(child->data);
      bool taken = false;
      // A type attribute or an earlier group 0 child wins. Later duplicates are not taken and stay
      // with their records.
      if (child->group == 0 && !have_view) {
        view = reinterpret_cast<uintptr_t>(v);
        have_view = taken = true;
      } else if (child->group == 1 && !c->private_copy) {
        c->private_copy = v;
        taken = true;
      }
      if (taken) {
        // A view taken over is removed from its record, so that the record no longer refers to a
        // view the config will destroy.
        child->data = nullptr;
        child->id = KI_KSA_END;
      }
    }
    if (n == ring) break;
  }
  // Neither a code nor a view was found. A private copy already taken is released together with
  // the config.
  if (!have_view) {
    free_config(c, kQuiet);
    return 2;
  }
  KtStatus st = set_view(c, view);
  if (KI_FAILED(st)) {
    if (!is_code(view) && c->view != view) KiViewDestroy(as_view(view));
    free_config(c, kQuiet);
    return st;
  }
  st = KsKSAReadStackReturn(e, c);
  if (st) free_config(c, kQuiet);
  return st;
}

// Sub-elements no reader took stay with the record and are written back with it.
KtStatus config_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *c = record ? static_cast<Config *>(record->data) : nullptr;
  return c ? ks_sn_ksa_unknown_elems_handle(&c->unknown, unknown, mode == 1) : 0;
}

// Clearing `data` makes a second call on the same record do nothing.
void config_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) free_config(static_cast<Config *>(record->data), kQuiet);
  if (record) record->data = nullptr;
}

}  // namespace

// Returns a handle to its owner: the config forgets it without destroying it and falls back to
// code 0. Configs holding a code, and entities of another type, are left as they are.
void ks_sn_view_give_back(_KtEntity *config) {
  auto *c = config && config->item && sn_type_of(config) == kType ? static_cast<Config *>(config->item->data) : nullptr;
  if (!c || is_code(c->view)) return;
  if (c->in_use == as_view(c->view)) c->in_use = nullptr;
  c->view = 0;
}

// A handle passes to the entity only on success. When null is returned the caller still owns it.
_KtEntity *ks_sn_view_create(const char *name, void *view_or_code) {
  if (!g_unit.up) return nullptr;
  Config *c = create_config(reinterpret_cast<uintptr_t>(view_or_code));
  if (!c) return nullptr;
  _KtEntity *e = ks_sn_entity_create(name, g_unit.cls, c);
  if (!e) {
    c->view = 0;  // the view stays the caller's
    free_config(c, kQuiet);
  }
  return e;
}

KtStatus ks_sn_vwcfg_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(config_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(config_copy)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(config_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(config_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(config_update)},   {KI_ENTITY_CB_ACTION, ki::as_func(config_action)},
      {KI_ENTITY_CB_SAVE, ki::as_func(config_save)},       {KI_ENTITY_CB_RESTORE, ki::as_func(config_restore)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(config_debug)},
  };
  g_unit.cls = ks_sn_class_register("view-config", kType, static_cast<KtInt32>(kTag), slots, kListId,
                                    sizeof(Config), &g_unit.list);
  if (!g_unit.cls) return kSnNoMemory;
  // Set last, so a failed registration leaves the unit down and the call can be repeated.
  g_unit.up = true;
  return 0;
}

KtStatus ks_sn_vwcfg_update(void) { return g_unit.up ? 0 : kSnBad; }
KtStatus ks_sn_vwcfg_purge(void) { return g_unit.up ? KiFreeListPurge(g_unit.list) : kSnBad; }

KtStatus ks_sn_vwcfg_terminate(void) {
  if (!g_unit.up) return kSnBad;
  // Only the unit's own fallback view is destroyed. One supplied by the application is not held
  // here.
  if (g_unit.default_view) KiViewDestroy(g_unit.default_view);
  g_unit.default_view = nullptr;
  g_unit.up = false;
  return 0;
}

KtStatus ks_sn_view_declare_ksa_interpreter(void) {
  KcTagIntBase *t = KsKSAInterpreterDeclare(kTag, "ViewEntity", 0x07040000u, config_ksa_start, config_ksa_read,
                                            config_ksa_write, config_ksa_destroy, nullptr, config_ksa_unknown, nullptr);
  if (!t) return kSnNoMemory;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(t, kAttrFlags, "view_flags", KI_TYPE_BITFIELD, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrType, "view_type", KI_TYPE_NAT32, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrNear, "view_near", KI_TYPE_FLOAT, 0, nullptr);
  // Allows the view sub-elements that `config_ksa_write` places inside this element.
  st |= KsKSAInterpreterAssignChild(kTag, kTagView);
  return st;
}
