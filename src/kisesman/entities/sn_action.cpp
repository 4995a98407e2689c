// Entity actions: the typed shortcuts to variables, the inherited mark, the image
// read from a file, enabling and disabling through the shading and class layers,
// and every other action through the class's action call-back, with the rights
// each needs; and purging an entity's derived data.

#include <cstring>

#include "ki_journal.h"

#include "entities/sn_tree.h"

namespace {

constexpr KtNat32 kRender = 0xB00001u;
// A view's pointer event brings the view up to date itself, once it holds the render
// queue: the queue's worker may be updating the same entities meanwhile.
constexpr KtNat32 kPointerEvent = 0xB08002u;
constexpr KtNat32 kImageReadFromFile = 0x1A0447u;
constexpr KtNat32 kOpenImage = 0x51A01u;
constexpr KtNat32 kAccessBits = KI_ENTITY_VAR_QUERY | KI_ENTITY_VAR_OWNER_ACCESS;
constexpr KtStatus kSelfSet = 0x20;  // the callee has set the enable state itself

typedef void *(*KtImageReadFunc)(FILE *file, const char *name);

static_assert(sizeof(KtEntityWord) >= sizeof(KtDouble), "an argument word holds a double");

KtNat32 base(KtNat32 id) { return id & kSnVarIdBase; }
bool query(KtNat32 id) { return (id & KI_ENTITY_VAR_QUERY) != 0; }
bool generic(KtNat32 id, KtNat32 number) { return sn_var_class_type(id) == 0 && base(id) == number; }

KtEntityActionFunc action_of(const _KtEntity *e) {
  return sn_slot<KtEntityActionFunc>(sn_class_of(e), KI_ENTITY_CB_ACTION);
}

KtEntityWord arg(const KtEntityWord *args, int i) { return args ? args[i] : 0; }

KtDouble word_double(KtEntityWord w) {
  KtDouble d;
  std::memcpy(&d, &w, sizeof d);
  return d;
}

// Variable reads into the caller's destination: 4 bytes, 8 bytes, a pointer. A
// journalled read records the variable, and the destination once the value is read.
KtStatus get_action(_KtEntity *e, KtNat32 id, const KtEntityWord *args) {
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  const auto variable = static_cast<KtNat32>(arg(args, 0));
  void *destination = reinterpret_cast<void *>(arg(args, 1));
  const bool journal = id & KI_ENTITY_VAR_JOURNAL;
  if (journal) KiJournalBitfield(variable);
  if (!destination && !query(variable)) return kSnBad;
  _data v = ki::data_none();
  KtStatus s = ks_sn_entity_get_variable(e, variable, &v);
  if (KI_FAILED(s)) return s;
  const KtNat32 kind = base(id);
  if (journal) {
    if (kind == KI_ENTITY_ACTION_GET_INT32)
      KiJournalInt32Ptr(static_cast<const KtInt32 *>(destination));
    else if (kind == KI_ENTITY_ACTION_GET_DOUBLE)
      KiJournalDoublePtr(static_cast<const KtDouble *>(destination));
    else
      KiJournalGenericPtr(destination);
    KiJournalEnd();
  }
  if (!destination || query(variable)) return 0;
  switch (kind) {
    case KI_ENTITY_ACTION_GET_INT32: std::memcpy(destination, &v.value.int32, sizeof(KtInt32)); break;
    case KI_ENTITY_ACTION_GET_DOUBLE: std::memcpy(destination, &v.value.dbl, sizeof(KtDouble)); break;
    default: std::memcpy(destination, &v.value.ptr, sizeof(void *)); break;
  }
  return 0;
}

KtStatus set_action(_KtEntity *e, KtNat32 id, const KtEntityWord *args) {
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  const auto variable = static_cast<KtNat32>(arg(args, 0));
  const bool journal = id & KI_ENTITY_VAR_JOURNAL;
  if (journal) KiJournalBitfield(variable);
  _data v;
  switch (base(id)) {
    case KI_ENTITY_ACTION_SET_INT32:
      v = ki::data_int32(static_cast<KtInt32>(arg(args, 1)));
      if (journal) KiJournalInt32(v.value.int32);
      break;
    case KI_ENTITY_ACTION_SET_DOUBLE:
      v = ki::data_double(word_double(arg(args, 1)));
      if (journal) KiJournalDouble(v.value.dbl);
      break;
    default:
      v = ki::data_none();
      v.type = KI_TYPE_POINTER;
      v.value.ptr = reinterpret_cast<void *>(arg(args, 1));
      if (journal) KiJournalGenericPtr(v.value.ptr);
      break;
  }
  if (journal) KiJournalEnd();
  return ks_sn_entity_set_variable(e, variable, &v);
}

KtStatus image_action(_KtEntity *x, KtNat32 id, KtEntityWord *args) {
  KtEntityActionFunc action = action_of(x);
  const KtStatus asked = action(x, x->item->data, id | KI_ENTITY_VAR_QUERY, args);
  if (query(id)) return asked;
  if (asked == 0) return action(x, x->item->data, id, args);
  if (!KI_FAILED(asked)) return asked;
  const char *name = reinterpret_cast<const char *>(arg(args, 0));
  FILE *file = reinterpret_cast<FILE *>(arg(args, 1));
  const bool named = name && !ks_sn_string_functions()->is_null(name);
  if (!named && !file) return kSnBad;
  KtStatus s = ks_sn_entity_set_variable(x, KI_ENTITY_VAR_OWN_IMAGE | KI_ENTITY_VAR_QUERY, nullptr);
  if (KI_FAILED(s)) return s;
  const char *path = name;
  // Without a stream the file is only looked for (the mode does not open it): the image
  // reader opens what the search found by its path. A stream the caller gave stays
  // open.
  if (!file) {
    FILE *found = nullptr;
    if (ks_sn_file_open(name, kOpenImage, nullptr, &found, &path) != 0) return kSnBad;
    if (found) ks_sn_file_close(nullptr, found);
  }
  char platform[kSnPathSize];
  const bool converted = path && ks_sn_string_convert(platform, KI_GSTRING_MULTIBYTE, path, KI_GSTRING_CURRENT) == 0;
  auto read = reinterpret_cast<KtImageReadFunc>(KiCallBackGet(kImageReadFromFile));
  void *image = read ? read(file, converted ? platform : nullptr) : nullptr;
  if (!image) return kSnBad;
  _data v = ki::data_none();
  v.type = KI_TYPE_POINTER;
  v.value.ptr = image;
  return ks_sn_entity_set_variable(x, KI_ENTITY_VAR_OWN_IMAGE, &v) & ~kSnNothingChanged;
}

/* ---- enable -------------------------------------------------------------------------------------------- */

void notify_enabled(_KtEntity *e, KtNat32 flags) {
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 133, nullptr, ks_sn_entity_get_name_for_output(e),
             static_cast<const void *>(e), flags);
}

// The class layer: the class's action call-back, when it takes part.
KtStatus class_enable(_KtEntity *e, KtNat32 id, KtNat32 flags) {
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (sn_destroyed(e) || !e->item) return kSnBad;
  _KtEntity *x = sn_entity_follow_to_end(e);
  if (!x || !x->item) return kSnBad;
  KtEntityActionFunc action = action_of(x);
  KtEntityWord args[1] = {flags};
  const KtStatus asked = action ? action(x, x->item->data, id | KI_ENTITY_VAR_QUERY, args) : KI_STATUS_FAIL;
  if (query(id)) return asked;
  if (flags & KI_ENTITY_ENABLE_CHECK) {
    if (asked == 0) {
      const KtStatus r = action(x, x->item->data, id, args);
      return (r & kSelfSet) ? r : r | kSnNothingChanged;
    }
    if (asked == KI_STATUS_FAIL) return (flags & KI_ENTITY_ENABLE) ? kSnNothingChanged : kSnNothingChanged | 0x2u;
    return asked;
  }
  return asked == 0 ? action(x, x->item->data, id, args) : asked;
}

// The notification layer: the entity's disabled state, and notification 133 for a
// change.
KtStatus notify_enable(_KtEntity *e, KtNat32 flags, KtStatus r) {
  const bool check = flags & KI_ENTITY_ENABLE_CHECK;
  // A status of the system is a failure that keeps every bit, 0x20 among them.
  if ((r & kSelfSet) && !(r & 0x20000000u)) {
    r &= ~kSelfSet;
    if (check || (r & 0x2u) || r == kSnNothingChanged) return r;
    notify_enabled(e, flags);
    return r;
  }
  if (r & 0x2u) return r;
  const bool disabled = (e->item->flags & KI_ENTITY_DISABLED) != 0;
  const bool as_asked = (flags & KI_ENTITY_ENABLE) ? !disabled : disabled;
  if (check) return as_asked ? r : r | 0x2u;
  if (as_asked) {
    r |= kSnNothingChanged;
    if (r == kSnNothingChanged) return r;
  } else {
    if (flags & KI_ENTITY_ENABLE)
      e->item->flags &= ~KI_ENTITY_DISABLED;
    else
      e->item->flags |= KI_ENTITY_DISABLED;
    if (r == kSnNothingChanged) r = 0;
  }
  notify_enabled(e, flags);
  return r;
}

KtStatus action_enable(_KtEntity *e, KtNat32 id, KtNat32 flags) {
  const KtStatus shading = ks_sn_shader_entity_enable(e, id | KI_ENTITY_VAR_QUERY, flags);
  if (shading != 0 && shading != KI_STATUS_FAIL) return shading;
  const bool shader = shading == 0;
  if (query(id)) return shader ? 0 : class_enable(e, id, flags);
  if (flags & KI_ENTITY_ENABLE_CHECK) {
    if (shader) {
      const KtStatus r = ks_sn_shader_entity_enable(e, id, flags);
      const KtStatus a = r & ~kSnNothingChanged;
      const bool enabling = flags & KI_ENTITY_ENABLE;
      if (a == 0 ? !enabling : a == KI_STATUS_FAIL ? enabling : true) return r;
    }
    return notify_enable(e, flags, class_enable(e, id, flags));
  }
  if (shader) {
    KtStatus r = ks_sn_shader_entity_enable(e, id, flags) | kSnNothingChanged | kSelfSet;
    if (flags & KI_ENTITY_ENABLE) {
      const KtStatus c = class_enable(e, id, flags);
      if (c != KI_STATUS_FAIL) r |= c;
    }
    return notify_enable(e, flags, r);
  }
  const KtStatus c = class_enable(e, id, flags);
  return c == KI_STATUS_FAIL ? kSnBad : notify_enable(e, flags, c);
}

}  // namespace

/* ---- actions ------------------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_action(_KtEntity *e, KtNat32 id, KtEntityWord *args) {
  if (sn_destroyed(e)) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (sn_var_class_type(id) == 0) switch (base(id)) {
      case KI_ENTITY_ACTION_GET_INT32:
      case KI_ENTITY_ACTION_GET_DOUBLE:
      case KI_ENTITY_ACTION_GET_POINTER:
        return get_action(e, id, args);
      case KI_ENTITY_ACTION_SET_INT32:
      case KI_ENTITY_ACTION_SET_DOUBLE:
      case KI_ENTITY_ACTION_SET_POINTER:
        return set_action(e, id, args);
      default:
        break;
    }
  if (!e) {
    auto make = sn_slot<KtEntityDefaultFunc>(sn_var_class(id), KI_ENTITY_CB_DEFAULT);
    e = make ? make() : nullptr;
    if (!e || sn_destroyed(e)) return kSnBad;
  }
  if (!e->item) return kSnBad;
  if (generic(id, KI_ENTITY_ACTION_SET_INHERITED) && args && static_cast<KtNat32>(args[0]) == 0 &&
      static_cast<KtNat32>(args[1]) <= 1) {
    if (query(id)) return 0;
    if (static_cast<KtNat32>(args[1]))
      e->item->flags |= KI_ENTITY_INHERITED;
    else
      e->item->flags &= ~KI_ENTITY_INHERITED;
    return 0;
  }
  const bool modifying = id & KI_ENTITY_VAR_WRITEABLE;
  if (modifying && !query(id) && (e->item->flags & KI_ENTITY_INHERITED) && KI_FAILED(sn_entity_disinherit(e)))
    return kSnBad;
  const bool enable = generic(id, KI_ENTITY_ACTION_ENABLE);
  _KtEntity *x = enable ? e : sn_entity_select(e, id);
  if (!x || (!enable && !action_of(x))) return kSnBad;
  const KtNat32 access = id & kAccessBits;
  if (!ks_sn_entity_get_access(x, kSnExpand, access)) return sn_entity_refused(x, kSnExpand, id);
  if (modifying) {
    if (!ks_sn_entity_get_access(x, kSnWrite, access)) return sn_entity_refused(x, kSnWrite, id);
    id &= ~KI_ENTITY_VAR_OWNER_ACCESS;
  } else {
    if (!ks_sn_entity_get_access(x, kSnRead, access)) return sn_entity_refused(x, kSnRead, id);
    id &= ~KI_ENTITY_VAR_OWNER_ACCESS;
    // The call-back learns whether the caller may write the entity.
    if (!ks_sn_entity_get_access(x, kSnWrite, KI_ENTITY_VAR_QUERY)) id |= KI_ENTITY_VAR_OWNER_ACCESS;
  }
  id &= ~KI_ENTITY_VAR_JOURNAL;
  if (sn_header_only(x)) {
    sn::notify(nullptr, KI_NOTIFY_DEBUG, 111, nullptr, ks_sn_entity_get_name_for_output(x),
               static_cast<const void *>(x), ks_sn_string_get_constant("KiEntityAction"));
    return kSnBad;
  }
  if (!query(id) && base(id) != kRender && base(id) != kPointerEvent) ks_sn_entity_update_state(x, 0, nullptr);
  KtStatus s;
  if (generic(id, KI_ENTITY_ACTION_IMAGE_FROM_FILE))
    s = image_action(x, id, args);
  else if (enable)
    s = action_enable(x, id, static_cast<KtNat32>(arg(args, 0)));
  else
    s = action_of(x)(x, x->item->data, id, args);
  if (modifying && !query(id) && s == 0) ks_sn_entity_set_modified(x);
  return s & ~kSnNothingChanged;
}

KtStatus ks_sn_entity_enable(_KtEntity *e, KtNat32 flags) {
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (!e || sn_destroyed(e) || !e->item) return kSnBad;
  return action_enable(e, KI_ENTITY_ACTION_ENABLE, flags) & ~kSnNothingChanged;
}

/* ---- purge ---------------------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_purge(_KtEntity *e, KtNat32 flags) {
  if (!e || sn_destroyed(e) || !e->item) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (sn_header_only(e)) {
    sn::notify(nullptr, KI_NOTIFY_DEBUG, 111, nullptr, ks_sn_entity_get_name_for_output(e),
               static_cast<const void *>(e), ks_sn_string_get_constant("KiEntityPurge()"));
    return kSnBad;
  }
  _KtEntity *x = e;
  auto purge = sn_slot<KtEntityPurgeFunc>(sn_class_of(x), KI_ENTITY_CB_PURGE);
  if (!purge) {
    if (sn_entity_is_reference(e)) {
      x = sn_entity_follow(nullptr, e, 1, nullptr);
      if (!x || !x->item) return kSnBad;
      purge = sn_slot<KtEntityPurgeFunc>(sn_class_of(x), KI_ENTITY_CB_PURGE);
    }
    if (!purge) return 0;
  }
  const KtStatus r = purge(x, x->item->data, flags);
  if (flags & KI_ENTITY_PURGE_RAW_ANSWER) return r;
  if (r == kSnNothingChanged) return 0;
  if (!KI_FAILED(r)) ks_sn_entity_set_modified(x);
  return r & ~kSnNothingChanged;
}
