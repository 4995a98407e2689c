// The current session and what follows it: the controls and call-backs each session
// keeps, the length and display scales, the active model axes, the current entity of
// every class type with the current scene, and the entity events that change them.

#include <cstring>
#include <vector>

#include "kigeom.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view.h"

namespace {

// Compared with the upper 16 bits of a key in sesman_key, so that the session manager's own
// controls and call-backs can be told from the kernel's.
constexpr KtNat32 kSesmanModule = 23;
constexpr KtNat32 kSesmanGlobalKeys = 50;  // keys of the session manager below this index are global
constexpr KtNat32 kLengthScaleKey = KI_CONTROL_UNITS_SCALE, kUnitsKey = KI_CONTROL_UNITS,
                  kDisplayUnitsKey = KI_CONTROL_DISPLAY_UNITS;
// While the display units control holds this value, a new length scale also makes set_length_scale
// work out the display scale again.
constexpr KtNat32 kUnitsFollowLength = 9;
// A length scale must lie above this limit; set_length_scale puts 1 in place of one that doesn't.
constexpr KtFloat kSmallestScale = 1e-5f;
// The classes whose cached data depends on lengths.
constexpr KtNat32 kLengthClasses[] = {3, 4, 13, 15, 16, 20};
constexpr KtNat32 kRefFlagsVar = 0x100C00Au;
constexpr KtNat32 kReferenceTarget = 0x208003u;
constexpr KtNat32 kSceneOwnMode = 0x60000u;

// In the call-back tables a lookup that gives null means "no entry", so "no function installed"
// needs a value of its own. Address 1 serves as that mark; it must go through installable before
// use and must not be called.
void *none_marker() { return reinterpret_cast<void *>(uintptr_t(1)); }
// The tables take pointers as keys, so the number itself is carried in the pointer. It is never
// dereferenced, and key_value turns it back.
void *key_of(KtNat32 key) { return reinterpret_cast<void *>(uintptr_t(key)); }
KtNat32 key_value(void *key) { return static_cast<KtNat32>(reinterpret_cast<uintptr_t>(key)); }

// The upper half of a key names its module: 0x170005 >> 16 is 0x17, that is 23, so this key
// belongs to the session manager.
bool sesman_key(KtNat32 key) { return (key >> 16) == kSesmanModule; }

// Takes a snapshot of the keys, so that a caller may install values or store records for each key
// without disturbing a running table walk. A null table gives an empty vector.
std::vector<KtNat32> keys_of(KtHashTable t) {
  std::vector<KtNat32> out;
  void *k = nullptr;
  for (KtBoolean more = t ? KiHashTableGetFirst(t, &k, nullptr) : 0; more; more = KiHashTableGetNext(t, &k, nullptr))
    out.push_back(key_value(k));
  return out;
}

// The record stays in the table, which goes on owning it: store writes through this pointer in
// place, and a caller must not free it.
_data *stored(KtHashTable t, KtNat32 key) {
  return t ? static_cast<_data *>(KiHashTableExtractRecord(t, key_of(key))) : nullptr;
}

// Stores a copy of the value under the key. A string is copied with it, into the
// same block, so that the copy outlives the caller's text and goes with the block.
KtStatus store(KtHashTable t, KtNat32 key, const _data &value) {
  if (!t) return kSnNoMemory;
  const bool text = value.type == KI_TYPE_STRING && value.value.string;
  // The closing zero counts too: "abc" gives 4, so the block below is sizeof(_data) + 4 bytes and
  // the text begins right behind the _data.
  const size_t length = text ? std::strlen(value.value.string) + 1 : 0;
  _data *old = stored(t, key);
  // With no text on either side the existing block already has the right size and is overwritten
  // where it is. Otherwise a new block replaces it.
  if (old && !text && !(old->type == KI_TYPE_STRING && old->value.string)) {
    *old = value;
    return 0;
  }
  auto *d = static_cast<_data *>(KiAllocate(static_cast<KtNat32>(sizeof(_data) + length)));
  if (!d) return kSnNoMemory;
  *d = value;
  if (text) {
    char *copy = reinterpret_cast<char *>(d + 1);
    std::memcpy(copy, value.value.string, length);
    d->value.string = copy;
  }
  // Until the table has taken the block it belongs to this function, which therefore frees it on
  // failure.
  if (KiHashTableStoreRecord(t, key_of(key), d) != 0) {
    KiDeallocate(d);
    return kSnNoMemory;
  }
  // The old block goes last, because the value passed in may point to the very text inside it, as
  // when a caller sets again what sn_session_get_control gave out.
  KiDeallocate(old);
  return 0;
}

// This and storable are inverses: null becomes the marker on the way into a table and null again
// on the way out. Each read of a call-back table that ends in the kernel or with a caller has to
// pass here.
KtFunc installable(void *v) { return v == none_marker() ? nullptr : reinterpret_cast<KtFunc>(v); }
void *storable(KtFunc f) { return f ? reinterpret_cast<void *>(f) : none_marker(); }

// A scale may arrive as a float, a double or an integer, and reading the wrong member of the union
// would give a meaningless number. Types not named are read as unsigned 32-bit.
KtDouble number_of(const _data &v) {
  switch (v.type) {
    case KI_TYPE_FLOAT: return v.value.flt;
    case KI_TYPE_DOUBLE: return v.value.dbl;
    case KI_TYPE_INT32: return v.value.int32;
    default: return v.value.nat32;
  }
}

// Null both without a session manager and without a current session; the notifications below pass
// it on as it is.
_KtEntity *current_session_entity() {
  KtSnSessions *p = sn_sessions();
  return p && p->current ? p->current->entity : nullptr;
}

KtStatus set_display_scale(KtSnSessions *p, KtEnum units) {
  _data v = ki::data_none();
  const KtStatus st = KiUnitsGetArg(units, 0, nullptr, &v);
  // Any status but 0 ends here, warnings included, since the value may then not have been filled
  // in. The old display scale stays.
  if (KI_FAILED(st) || st) return st;
  const KtFloat scale = static_cast<KtFloat>(number_of(v));
  // Compared as floats, the form in which the scale is kept, so that a repeated setting sends no
  // notification.
  if (scale == p->display_scale) return 0;
  const KtFloat old = p->display_scale;
  p->display_scale = scale;
  sn::notify(current_session_entity(), KI_NOTIFY_INFORMATION, 215, nullptr, current_session_entity(),
             static_cast<KtDouble>(old), static_cast<KtDouble>(scale));
  return 0;
}

KtStatus set_length_scale(KtSnSessions *p, KtDouble value) {
  KtFloat scale = static_cast<KtFloat>(value);
  // Written as a negated "greater than" so that NaN is caught as well, every comparison with NaN
  // being false. Thus 0, -2, 1e-5 and NaN all become 1, while 0.001 is kept.
  if (!(scale > kSmallestScale)) scale = 1.0f;
  if (scale == p->length_scale) return 0;
  const KtFloat old = p->length_scale;
  // Stored before the notification, so that a receiver asking for the length scale gets the new
  // one.
  p->length_scale = scale;
  sn::notify(current_session_entity(), KI_NOTIFY_INFORMATION, 211, nullptr, current_session_entity(),
             static_cast<KtDouble>(old), static_cast<KtDouble>(scale));
  _data units = ki::data_none();
  // Display units tied to the length scale have to follow at once; for other display units the
  // display scale doesn't depend on this change.
  if (KiControlGet(kDisplayUnitsKey, &units) == 0 && units.value.enumeration == kUnitsFollowLength)
    set_display_scale(p, kUnitsFollowLength);
  // The counter goes up once for each change of scale, and all length classes get the same stamp
  // as their update threshold. A class type without a class object is passed over.
  const KtNat32 stamp = ++p->change_counter;
  for (KtNat32 type : kLengthClasses)
    if (KtEntityClass *c = ks_sn_entity_type_get_class(type)) {
      const _data v = ki::data_nat32(stamp);
      ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_UPDATE_THRESHOLD, &v);
    }
  return 0;
}

KtStatus read_length_scale(KtSnSessions *p) {
  _data v = ki::data_none();
  // The value is asked from the kernel and not taken from a caller, so a new control value must be
  // installed before this is called. If the kernel can't give it, the present scale stays.
  const KtStatus st = KiControlGet(kLengthScaleKey, &v);
  return KI_FAILED(st) ? st : set_length_scale(p, number_of(v));
}

KtStatus read_display_scale(KtSnSessions *p) {
  _data v = ki::data_none();
  const KtStatus st = KiControlGet(kDisplayUnitsKey, &v);
  return KI_FAILED(st) ? st : set_display_scale(p, v.value.enumeration);
}

// What a control's new global value changes in the session part.
void follow_scales(KtSnSessions *p, KtNat32 key) {
  // The units control affects the length scale too, so either key leads to a fresh read.
  if (key == kLengthScaleKey || key == kUnitsKey) read_length_scale(p);
  if (key == kDisplayUnitsKey) read_display_scale(p);
}

// Every class type for which either session has an entry in the tables, each once.
void types_of(std::vector<KtNat32> &out, KtEntityTable *t) {
  // Adds to what the vector already holds, so repeated calls for several tables merge their types
  // in the order in which they were first met.
  if (!t || !t->entries) return;
  void *k = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(t->entries, &k, nullptr); more;
       more = KiHashTableGetNext(t->entries, &k, nullptr)) {
    const KtNat32 type = key_value(k);
    bool seen = false;
    for (KtNat32 x : out) seen = seen || x == type;
    if (!seen) out.push_back(type);
  }
}

_KtEntity *entry(KtEntityTable *t, KtNat32 type) { return t ? ks_sn_entity_table_get_entity(t, type) : nullptr; }

// Equal entities, two nulls among them, send nothing, which keeps a switch between sessions quiet
// about whatever they share.
void note(KtNat32 id, _KtEntity *a, _KtEntity *b) {
  if (a != b) sn::notify(nullptr, KI_NOTIFY_INFORMATION, 205, nullptr, id, static_cast<_KtEntity *>(nullptr), a, b);
}

// Notifies each class type of the tables that differs between the sessions, once.
template <typename Old, typename New>
void report_tables(KtSnSession *old_s, KtSnSession *new_s, std::initializer_list<KtEntityTable KtSnSession::*> tables,
                   KtNat32 id, Old old_of, New new_of) {
  // The old session's tables first, then the new one's.
  std::vector<KtNat32> types;
  // Both sessions must be asked: a type found in the old one alone is reported as going to null or
  // to what the new one supplies, and a type found in the new one alone as coming from its
  // absence.
  for (KtSnSession *s : {old_s, new_s})
    if (s)
      for (KtEntityTable KtSnSession::*t : tables) types_of(types, &(s->*t));
  for (KtNat32 type : types) {
    // The old entity is looked up first because new_of receives it and may decide by it how to
    // look up the new one. A missing session counts as holding null.
    _KtEntity *a = old_s ? old_of(type) : nullptr;
    // The type is added to the base id, so each class type has a notification id of its own.
    note(id + type, a, new_s ? new_of(type, a) : nullptr);
  }
}

void report_differences(KtSnSession *old_s, KtSnSession *new_s) {
  // The new session is asked with true as last argument where the old one had a repository of the
  // type, and with false where it had none.
  report_tables(
      old_s, new_s, {&KtSnSession::assigned_repositories, &KtSnSession::created_repositories}, kSnSessNoteRepository,
      [&](KtNat32 type) { return sn_session_get_repository(old_s, type, false); },
      [&](KtNat32 type, _KtEntity *old_one) { return sn_session_get_repository(new_s, type, old_one != nullptr); });
  report_tables(
      old_s, new_s, {&KtSnSession::current_entities}, kSnSessNoteCurrent,
      [&](KtNat32 type) { return entry(&old_s->current_entities, type); },
      [&](KtNat32 type, _KtEntity *) { return entry(&new_s->current_entities, type); });
  report_tables(
      old_s, new_s, {&KtSnSession::pre_defined_repositories}, kSnSessNotePreDefined,
      [&](KtNat32 type) { return entry(&old_s->pre_defined_repositories, type); },
      [&](KtNat32 type, _KtEntity *) { return sn_session_get_pre_defined_repository(new_s, type); });
  // There is one archives directory for a session, so this id gets no type added.
  note(kSnSessVarArchives, old_s ? old_s->archives_directory : nullptr, new_s ? new_s->archives_directory : nullptr);
}

// The order of the arguments fixes the sign. Up (0,1,0) and front (0,0,1) give (1*1 - 0*0, 0*0 -
// 0*1, 0*0 - 1*0) = (1,0,0); swapped, they would give (-1,0,0).
KtVector cross(const KtVector &u, const KtVector &f) {
  return KtVector{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
}

}  // namespace

/* ---- the current session ------------------------------------------------------------------------------ */

KtStatus ks_sn_session_set(_KtEntity *session) {
  KtSnSessions *p = sn_sessions();
  if (!p) return 0;
  // A null argument selects the default session. Either session may still be null from here on,
  // and each step below has to allow for that.
  KtSnSession *new_s = session ? sn_session_of(session) : p->default_session;
  KtSnSession *old_s = p->current;
  // Changed before anything else, because the scales, the axes and their notifications below all
  // work from p->current.
  p->current = new_s;
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 210, nullptr, old_s ? old_s->entity : nullptr,
             new_s ? new_s->entity : nullptr);
  // Controls: what the old session changed goes back, then the new session's values.
  const std::vector<KtNat32> old_keys = old_s ? keys_of(old_s->controls) : std::vector<KtNat32>{};
  // A key the new session holds as well goes straight to the new value, without passing through
  // the default. Say the old session has A=5 and B=7, the new one B=2, and the default for A is 1:
  // A is set to 1 and B to 2.
  for (KtNat32 key : old_keys) {
    _data *v = new_s ? stored(new_s->controls, key) : nullptr;
    if (!v) v = stored(p->default_controls, key);
    if (v) KiControlSet(key, v);
  }
  if (new_s) {
    for (KtNat32 key : keys_of(new_s->controls)) {
      // The loop above has installed this one already.
      if (old_s && stored(old_s->controls, key)) continue;
      // Before a key is changed for the first time its running value is kept as the default;
      // without it, leaving this session later would find nothing to go back to. A default once
      // kept is not overwritten here.
      if (!stored(p->default_controls, key)) {
        _data running = ki::data_none();
        if (KiControlGet(key, &running) == 0) store(p->default_controls, key, running);
      }
      KiControlSet(key, stored(new_s->controls, key));
    }
  }
  // The controls above were set in the kernel directly, without follow_scales, so both scales are
  // read again whether or not their keys were among them.
  read_length_scale(p);
  read_display_scale(p);
  // Call-backs likewise.
  if (old_s)
    for (KtNat32 id : keys_of(old_s->callbacks))
      if (void *d = KiHashTableExtractRecord(p->default_callbacks, key_of(id))) KiCallBackSet(id, installable(d));
  if (new_s) {
    // Unlike the controls, every call-back of the new session is installed here, even one the old
    // session also had: that one went back to its default just before.
    for (KtNat32 id : keys_of(new_s->callbacks)) {
      // The order counts: the old session's call-backs have gone back first, so that the function
      // found running can be kept as the default.
      if (!KiHashTableExtractRecord(p->default_callbacks, key_of(id)))
        KiHashTableStoreRecord(p->default_callbacks, key_of(id), storable(KiCallBackGet(id)));
      KiCallBackSet(id, installable(KiHashTableExtractRecord(new_s->callbacks, key_of(id))));
    }
  }
  // The views attached to the application follow the current session.
  if (old_s != new_s) ks_sn_session_view_set_appl_views(new_s ? new_s->entity : nullptr);
  // Needs p->current to be the new session already.
  sn_session_recompute_axes();
  ks_sn_session_output_message(nullptr, "Current session is \"%s\"\n",
                               new_s && new_s->entity ? ks_sn_entity_get_name_for_output(new_s->entity)
                                                      : "<undefined>");
  // Comes last, so that a receiver finds controls, scales, views and axes already switched over.
  report_differences(old_s, new_s);
  return 0;
}

void sn_session_recompute_axes(void) {
  KtSnSessions *p = sn_sessions();
  if (!p) return;
  KtSnSession *s = p->current;
  // The active axes are copies: a change to a session's model axes or to the defaults shows in
  // them after this function has run again.
  p->active_up = s ? s->model_up : p->default_up;
  p->active_front = s ? s->model_front : p->default_front;
  // Derived from the other two, so it must be worked out after both.
  p->active_side = cross(p->active_up, p->active_front);
}

namespace {
// The functions below return references and so need an object that outlives the call when there is
// no session manager.
const KtVector kNoAxis{0, 0, 0};
}

// The reference leads into the shared state, so its contents change with the next recompute; copy
// the vector to keep it.
const KtVector &ks_sn_session_active_up(void) { return sn_sessions() ? sn_sessions()->active_up : kNoAxis; }
const KtVector &ks_sn_session_active_front(void) { return sn_sessions() ? sn_sessions()->active_front : kNoAxis; }
const KtVector &ks_sn_session_active_side(void) { return sn_sessions() ? sn_sessions()->active_side : kNoAxis; }
KtFloat ks_sn_session_length_scale(void) { return sn_sessions() ? sn_sessions()->length_scale : 1.0f; }
KtFloat ks_sn_session_display_scale(void) { return sn_sessions() ? sn_sessions()->display_scale : 1.0f; }

/* ---- controls and call-backs ---------------------------------------------------------------------------- */

void sn_session_free_controls(KtHashTable t) {
  if (!t) return;
  void *v = nullptr;
  // Each value is a single block made by store, with any text inside it, so one release for each
  // record is enough. It must come before the table is destroyed, while the records can still be
  // reached.
  for (KtBoolean more = KiHashTableGetFirst(t, nullptr, &v); more; more = KiHashTableGetNext(t, nullptr, &v))
    KiDeallocate(v);
  KiHashTableDestroy(t);
}

KtStatus sn_session_set_control(KtSnSession *s, KtNat32 key, const _data *value) {
  KtSnSessions *p = sn_sessions();
  if (!p || !value) return kSnBad;
  _data v = *value;
  // The low keys of the session manager's own module are set for all sessions and not kept by any.
  // Index 49 (0x170031) goes straight to the kernel, index 50 (0x170032) is kept by the session.
  if (sesman_key(key) && (key & 0xFFFFu) < kSesmanGlobalKeys) return KiControlSet(key, &v);
  _data running = ki::data_none();
  // Read before anything is stored: a key the kernel doesn't know fails here and leaves the tables
  // untouched, and the value serves below as default and for going back.
  KtStatus st = KiControlGet(key, &running);
  if (KI_FAILED(st)) return st;
  // For a session that isn't current the value is just kept; ks_sn_session_set installs it when
  // that session becomes current.
  const bool global = !s || s == p->current;
  if (s) {
    // Kept first, so that a value installed globally is always one the session can
    // take back; the default is the running value, harmless when kept alone.
    if (!stored(s->controls, key) && !stored(p->default_controls, key)) {
      // Had the current session set this key through here, a default would exist by now, so the
      // running value kept here isn't that session's own.
      st = store(p->default_controls, key, running);
      if (KI_FAILED(st)) return st;
    }
    st = store(s->controls, key, *value);
    if (KI_FAILED(st)) return st;
  }
  if (!global) return 0;
  st = KiControlSet(key, &v);
  if (KI_FAILED(st)) {
    if (s) store(s->controls, key, running);  // the kernel refused it: the session keeps what runs
    return st;
  }
  // Must follow the successful KiControlSet, since the scales are read back from the kernel.
  follow_scales(p, key);
  return 0;
}

KtStatus sn_session_get_control(KtSnSession *s, KtNat32 key, _data *value) {
  KtSnSessions *p = sn_sessions();
  if (!p || !value) return kSnBad;
  // The copy is shallow: a string in it still points into the table's block and holds until the
  // key is set again or the table is freed.
  if (_data *d = s ? stored(s->controls, key) : nullptr) {
    *value = *d;
    return 0;
  }
  // The default comes before the running value, which may be one that the current session has
  // changed and that doesn't apply to this session.
  if (_data *d = stored(p->default_controls, key)) {
    *value = *d;
    return 0;
  }
  return KiControlGet(key, value);
}

KtStatus sn_session_set_callback(KtSnSession *s, KtNat32 id, KtFunc function) {
  KtSnSessions *p = sn_sessions();
  if (!p || !s) return kSnBad;
  // Call-backs of the session manager's own module belong to no session, whatever their index;
  // there is no lower range as with the controls.
  if (sesman_key(id)) return KiCallBackSet(id, function);
  const KtFunc running = KiCallBackGet(id);
  if (function == running) return 0;
  // The kernel is asked before the tables are changed, so a refusal leaves them as they were. The
  // function to keep as default was read before this.
  if (s == p->current) {
    const KtStatus st = KiCallBackSet(id, function);
    if (KI_FAILED(st)) return st;
  }
  // The first session to change a call-back saves the default for all of them. A slot that was
  // empty is saved as the marker, so it can be emptied again.
  if (!KiHashTableExtractRecord(s->callbacks, key_of(id)) && !KiHashTableExtractRecord(p->default_callbacks, key_of(id)))
    if (KiHashTableStoreRecord(p->default_callbacks, key_of(id), storable(running)) != 0) return kSnNoMemory;
  return KiHashTableStoreRecord(s->callbacks, key_of(id), storable(function)) != 0 ? kSnNoMemory : 0;
}

KtStatus sn_session_get_callback(KtSnSession *s, KtNat32 id, KtFunc *function) {
  KtSnSessions *p = sn_sessions();
  if (!p || !function) return kSnBad;
  void *v = s ? KiHashTableExtractRecord(s->callbacks, key_of(id)) : nullptr;
  if (!v) v = KiHashTableExtractRecord(p->default_callbacks, key_of(id));
  // A found entry is a success even when it is the marker, in which case the function handed out
  // is null. An empty slot that no table knows of gives kSnBad below.
  if (v) {
    *function = installable(v);
    return 0;
  }
  *function = KiCallBackGet(id);
  return *function ? 0 : kSnBad;
}

/* ---- current entities ------------------------------------------------------------------------------------ */

KtStatus sn_session_make_current(KtSnSession *s, KtNat32 type, _KtEntity *e) {
  if (!s) return kSnBad;
  // The view is also held through a reference: a new view turns an existing reference to itself,
  // and null drops the reference. None is created here.
  if (type == KI_ENTITY_TYPE_VIEW) {
    if (e && s->view_reference) {
      _data v = ki::data_ptr(e);
      ks_sn_entity_set_variable(s->view_reference, kReferenceTarget, &v);
    } else if (!e) {
      sn_session_drop(&s->view_reference, KI_ENTITY_DESTROY_RELAXED);
    }
  }
  // The table hands back the entity it held before, which the notification needs as the old value.
  _KtEntity *old = ks_sn_entity_table_set_entity(&s->current_entities, type, e);
  sn_session_notify_change(s, kSnSessNoteCurrent + type, old, e);
  return 0;
}

KtStatus sn_session_set_current_scene(KtSnSession *s, _KtEntity *scene, bool own) {
  if (!s) return kSnBad;
  // Every class a scene holds follows the scene's children.
  _data mask = ki::data_none();
  ks_sn_entity_type_get_attrib(KI_ENTITY_TYPE_SCENE, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &mask);
  // Starts with every type a scene can own except the scene type itself, loses each type for which
  // a child is found, and ends as the list of types to clear.
  std::vector<KtNat32> rest;
  for (KtNat32 type = 1; type < KI_ENTITY_BUILTIN_SLOTS; ++type)
    if (type != KI_ENTITY_TYPE_SCENE && ks_sn_scene_can_own_entity_type(type)) rest.push_back(type);
  // The scene becomes current before its children, so notifications about them come when the new
  // scene is already in the table.
  sn_session_make_current(s, KI_ENTITY_TYPE_SCENE, scene);
  if (scene) {
    KtEntityRef *children = nullptr;
    ks_sn_entity_expand(scene, KI_MASK_ALL_ENTITIES, 0, &children);
    for (KtEntityRef *r = children; r; r = r->next) {
      const KtNat32 type = sn_type_of(r->entity);
      // The first child of a type wins. With types A, B and C in rest and children A1, A2 and B1,
      // A1 and B1 become current, A2 finds its type gone, and C is set to null below.
      for (size_t i = 0; i < rest.size(); ++i)
        if (rest[i] == type) {
          sn_session_make_current(s, type, r->entity);
          rest.erase(rest.begin() + static_cast<long>(i));
          break;
        }
    }
    ks_sn_entity_ref_destroy(children);
  }
  for (KtNat32 type : rest) sn_session_make_current(s, type, nullptr);
  // The slot already holds this scene itself, so there is nothing to take over or to refer to.
  if (s->scene_slot == scene && scene) return 0;
  if (own) {
    _KtEntity *old = s->scene_slot;
    // The slot gets the new scene before the old one is destroyed, so that it doesn't name a dying
    // entity in the meantime.
    s->scene_slot = scene;
    if (old && old != scene) {
      old->parent = nullptr;
      ks_sn_entity_destroy(old, KI_ENTITY_DESTROY_RELAXED);
    }
    return 0;
  }
  // Without ownership the slot may hold nothing but a reference, so a scene held directly goes
  // first. The slot is then tested again, since the drop may have emptied it.
  if (s->scene_slot && sn_type_of(s->scene_slot) != KI_ENTITY_TYPE_REFERENCE)
    sn_session_drop(&s->scene_slot, KI_ENTITY_DESTROY_RELAXED);
  if (s->scene_slot) {
    if (!scene) return sn_session_drop(&s->scene_slot, KI_ENTITY_DESTROY_RELAXED);
    // An existing reference is kept and pointed at the new scene, which saves creating and
    // attaching another.
    _data v = ki::data_ptr(scene);
    return ks_sn_entity_set_variable(s->scene_slot, kReferenceTarget, &v);
  }
  if (!scene) return 0;
  _KtEntity *ref = ks_sn_reference_create(ks_sn_messages_get_std_name(kSnNameScene), nullptr, scene);
  if (!ref) return kSnNoMemory;
  // Until it is attached the reference belongs to this function, so a failure destroys it and the
  // slot stays empty.
  if (KI_FAILED(sn_session_attach(s, ref))) {
    ks_sn_entity_destroy(ref, KI_ENTITY_DESTROY_RELAXED);
    return kSnNoMemory;
  }
  s->scene_slot = ref;
  return 0;
}

KtStatus sn_session_set_current_entity(KtSnSession *s, KtNat32 type, _KtEntity *e) {
  if (!s) return kSnBad;
  // Type 0 means "take it from the entity". With a null entity the type has to be given, or there
  // would be nothing to tell which entry to clear.
  if (e && !type) type = ks_sn_entity_get_type(e, nullptr);
  if (!type || (e && ks_sn_entity_get_type(e, nullptr) != type)) return kSnBad;
  // Stops early when nothing changes, before the scene is edited.
  if (e == ks_sn_entity_table_get_entity(&s->current_entities, type)) return 0;
  if (type == KI_ENTITY_TYPE_SCENE) return sn_session_set_current_scene(s, e, false);
  if (!ks_sn_scene_can_own_entity_type(type)) return sn_session_make_current(s, type, e);
  if (type == KI_ENTITY_TYPE_RADIOSITY_REF && e) {
    // An entity whose flags have bit 0 clear is made current without being placed in the scene. If
    // the flags can't be read, it takes the common path below.
    _data flags = ki::data_none();
    if (ks_sn_entity_get_variable(e, kRefFlagsVar, &flags) == 0 && !(flags.value.bits & 0x1u))
      return sn_session_make_current(s, type, e);
  }
  _KtEntity *scene = ks_sn_entity_table_get_entity(&s->current_entities, KI_ENTITY_TYPE_SCENE);
  if (e) {
    sn_session_make_current(s, type, e);
    // Being current also means being in the current scene, so the entity is placed there; without
    // a scene the table entry is enough.
    return scene ? ks_sn_entity_exchange(e, scene, nullptr, kSceneOwnMode) : 0;
  }
  if (scene) {
    // The first child standing for an entity of the type (the scene may hold it by reference).
    KtEntityRef *children = nullptr;
    ks_sn_entity_expand(scene, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &children);
    _KtEntity *child = nullptr;
    for (KtEntityRef *r = children; r && !child; r = r->next)
      if (ks_sn_entity_get_type(r->entity, nullptr) == type) child = r->entity;
    // The pointer to the child has been taken out of the list, so the list can go before the child
    // is destroyed.
    ks_sn_entity_ref_destroy(children);
    return child ? ks_sn_entity_destroy(child, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_RELAXED) : 0;
  }
  return sn_session_make_current(s, type, nullptr);
}

/* ---- entity events ------------------------------------------------------------------------------------------- */

namespace {

// An argument that is absent or of another type reads as null, so a short message is ignored by
// the callers instead of being read past its end.
const void *pointer_arg(const KtSnArgs &a, KtNat32 i) {
  return i < a.count && a.args[i].type == KI_TYPE_POINTER ? a.args[i].value.ptr : nullptr;
}
KtNat32 nat_arg(const KtSnArgs &a, KtNat32 i) {
  return i < a.count && (a.args[i].type == KI_TYPE_NAT32 || a.args[i].type == KI_TYPE_INT32) ? a.args[i].value.nat32
                                                                                               : 0;
}

bool destroyed_entity(KtSnSession *s, _KtEntity *e) {
  // Any missing link on the way to the class gives type 0, which leads to the search of the
  // repository tables below.
  const KtNat32 type = e && e->item && e->item->entity_class ? e->item->entity_class->class_type : 0;
  if (type && ks_sn_entity_table_get_entity(&s->current_entities, type) == e) {
    if (type == KI_ENTITY_TYPE_SCENE) {
      // Cleared first because the scene is already being destroyed: left in place, it would be
      // dropped, and so destroyed a second time, by the call below. A reference in the slot is
      // left for that call to drop.
      if (s->scene_slot == e) s->scene_slot = nullptr;
      sn_session_set_current_scene(s, nullptr, false);
    } else {
      ks_sn_entity_table_remove_entity(&s->current_entities, type, e);
    }
    // True tells the caller that the entity has been found and the other sessions needn't be
    // asked.
    return true;
  }
  if (type && type != KI_ENTITY_TYPE_DIRECTORY) return false;
  // Repositories are filed under the type they hold and not under their own, so the entity is
  // searched for with type 0 in place of a key.
  KtEntityTable *tables[] = {&s->assigned_repositories, &s->created_repositories, &s->pre_defined_repositories};
  for (KtEntityTable *t : tables)
    if (ks_sn_entity_table_remove_entity(t, 0, e)) return true;
  return false;
}

// The session at index i of the list, or null past its end. Every notification,
// diagnostics among them, passes here: walking the list in place takes no memory
// (a copy of it would fail, and throw, just when memory has run out), and the end
// is asked again at every step since the calls made for a session may change it.
KtSnSession *session_at(KtSnSessions *p, KtNat32 i) {
  // The array stores pointers to sessions and hands out the address of an element, hence the extra
  // dereference.
  return i < p->all.count ? *static_cast<KtSnSession **>(ks_sn_variable_array_at(&p->all, i)) : nullptr;
}

}  // namespace

void ks_sn_session_check_notify(KtNat32 message, const KtSnArgs &args) {
  KtSnSessions *p = sn_sessions();
  if (!p || p->all.count == 0) return;
  switch (message) {
    case 102: {
      auto *e = const_cast<_KtEntity *>(static_cast<const _KtEntity *>(pointer_arg(args, 1)));
      if (!e) return;
      // Ends at the first session that knew the entity.
      for (KtNat32 i = 0; KtSnSession *s = session_at(p, i); ++i)
        if (destroyed_entity(s, e)) return;
      return;
    }
    case 105:
    case 106:
    case 115:
    case 122: {
      KtNat32 code = message;
      // Messages 115 and 122 carry the actual event in argument 4: 115 with 106 there is treated
      // like a plain 106, and with any value but 105 or 106 it is ignored.
      if (message == 115 || message == 122) code = nat_arg(args, 4);
      if (code != 105 && code != 106) return;
      auto *child = const_cast<_KtEntity *>(static_cast<const _KtEntity *>(pointer_arg(args, 1)));
      auto *parent = const_cast<_KtEntity *>(static_cast<const _KtEntity *>(pointer_arg(args, 3)));
      if (!child || !parent) return;
      for (KtNat32 i = 0; KtSnSession *s = session_at(p, i); ++i) {
        // The event matters to a session whose current scene is the parent; the first such session
        // is brought up to date and the search ends.
        if (ks_sn_entity_table_get_entity(&s->current_entities, KI_ENTITY_TYPE_SCENE) != parent) continue;
        const KtNat32 type = sn_type_of(child);
        if (type && ks_sn_scene_can_own_entity_type(type)) {
          // Code 106 makes the child current for its type. Code 105 clears the entry, but just
          // when this child is the current one, so that another entity of the same type stays.
          if (code == 106)
            sn_session_make_current(s, type, child);
          else if (ks_sn_entity_table_get_entity(&s->current_entities, type) == child)
            sn_session_make_current(s, type, nullptr);
        }
        return;
      }
      return;
    }
    case 132:
      sn_session_archives_changed(const_cast<_KtEntity *>(static_cast<const _KtEntity *>(pointer_arg(args, 1))),
                                  const_cast<_KtEntity *>(static_cast<const _KtEntity *>(pointer_arg(args, 0))),
                                  const_cast<_KtEntity *>(static_cast<const _KtEntity *>(pointer_arg(args, 2))),
                                  nat_arg(args, 4));
      return;
    default: return;
  }
}
