// Driver objects: creation from an entry function, the driver list, the current
// driver and its copy, drivers enabled beside it, destruction, the slots read and
// written by id, and the stack of drivers being called.

#include "dr_internal.h"

namespace {

using namespace dr;

// The order in which a new driver's call-back function is asked for its slots.
constexpr KtNat8 kAskOrder[] = {0x1A, 0x07, 0x08, 0x09, 0x0C, 0x0D, 0x0A, 0x0B, 0x01, 0x02, 0x1B,
                                0x03, 0x04, 0x18, 0x19, 0x1C, 0x1D, 0x1E, 0x11, 0x12, 0x13, 0x05,
                                0x06, 0x0E, 0x10, 0x0F, 0x16, 0x17, 0x20, 0x1F, 0x21, 0x22, 0x23,
                                0x24, 0x25, 0x26, 0x15, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31,
                                0x32, 0x33, 0x34, 0x36, 0x37, 0x38, 0x39, 0x3A};

template <typename F> F ask_func(KtModuleEntry entry, KtNat32 query) {
  _data a = ki::data_none();
  entry(query, &a);
  return a.type == KI_TYPE_FUNC ? reinterpret_cast<F>(a.value.func) : nullptr;
}

const char *ask_name(KtModuleEntry entry) {
  _data a = ki::data_none();
  entry(KI_QUERY_NAME, &a);
  return a.type == KI_TYPE_STRING ? a.value.string : nullptr;
}

bool builtin_name(const char *name) {
  if (!name) return false;
  return std::strcmp(name, kNullName) == 0 || std::strcmp(name, kImageName) == 0 ||
         std::strcmp(name, kMultName) == 0;
}

// A driver without display call-backs holds the null driver's, whose "not available" only
// says that there is no display to open or close: like the null driver's own, it is not
// counted as a failure.
bool null_display(const DrState *s, const _KtDriver *d, KtNat32 id) {
  return s->null_driver && d->slots[id & 0xFFu] == s->null_driver->slots[id & 0xFFu];
}

// Two drivers of one driver module: the same name text.
bool same_module(const _KtDriver *a, const _KtDriver *b) { return a->name && a->name == b->name; }

// Copies a driver into the current-driver copy and makes it current. The active
// flag of a shared driver object is only ever read atomically.
void adopt(DrState *s, _KtDriver *d) {
  constexpr size_t at = offsetof(_KtDriver, active);
  constexpr size_t after = at + sizeof(KtBoolean);
  auto *to = reinterpret_cast<unsigned char *>(&s->copy);
  const auto *from = reinterpret_cast<const unsigned char *>(d);
  std::memcpy(to, from, at);
  std::memcpy(to + after, from + after, sizeof(_KtDriver) - after);
  s->copy.active = __atomic_load_n(&d->active, __ATOMIC_ACQUIRE);
  s->current = d;
}

// Calls display begin or end of a driver with the driver pushed; with `pushed`
// cleared when the stack could not grow (nothing is called then).
KtStatus display_call(DrState *s, _KtDriver *d, KtNat32 id, bool *pushed) {
  *pushed = true;
  auto f = dr_fn<KtDriverFunc>(d->slots[id & 0xFFu]);
  if (!f) return 0;
  if (!ks_id_push_driver(d, s)) {
    *pushed = false;
    return 0;
  }
  KtStatus r = f();
  ks_id_pop_driver(s);
  return r;
}

DrEnabled *find_enabled(DrState *s, const _KtDriver *d, DrEnabled **before) {
  DrEnabled *prev = nullptr;
  for (DrEnabled *n = s->enabled; n; prev = n, n = n->next) {
    if (n->driver == d) {
      if (before) *before = prev;
      return n;
    }
  }
  return nullptr;
}

void unlink_enabled(DrState *s, DrEnabled *n, DrEnabled *prev) {
  if (prev)
    prev->next = n->next;
  else
    s->enabled = n->next;
  if (s->enabled_tail == n) s->enabled_tail = prev;
  KiDeallocate(n);
}

DrEnabled *node_new(_KtDriver *d) {
  auto *n = static_cast<DrEnabled *>(KiAllocate(sizeof(DrEnabled)));
  if (n) *n = DrEnabled{d, nullptr};
  return n;
}

void append(DrState *s, DrEnabled *n) {
  if (s->enabled_tail)
    s->enabled_tail->next = n;
  else
    s->enabled = n;
  s->enabled_tail = n;
}

}  // namespace

/* ---- the driver stack ------------------------------------------------------------------- */

_KtDriver *ks_id_push_driver(_KtDriver *driver, DrState *s) {
  if (s->depth == s->stack_capacity) {
    const KtNat32 capacity = s->stack_capacity + 5;
    auto *grown = static_cast<_KtDriver **>(KiReallocate(s->stack, capacity * static_cast<KtNat32>(sizeof(_KtDriver *))));
    if (!grown) return nullptr;
    s->stack = grown;
    s->stack_capacity = capacity;
  }
  s->stack[s->depth++] = driver;
  s->top = driver;
  return driver;
}

_KtDriver *ks_id_pop_driver(DrState *s) {
  if (s->depth == 0) return nullptr;
  _KtDriver *d = s->stack[--s->depth];
  s->top = s->depth ? s->stack[s->depth - 1] : &s->copy;
  return d;
}

bool ks_id_in_list(const DrState *s, const _KtDriver *driver) {
  for (const _KtDriver *d = s->drivers; d; d = d->next)
    if (d == driver) return true;
  return false;
}

bool ks_id_builtin(const DrState *s, const _KtDriver *d) {
  return d && (d == s->null_driver || d == s->image_driver || d == s->mult_driver);
}

/* ---- slots -------------------------------------------------------------------------------- */

bool ks_id_settable(KtNat32 id) {
  return id >= KI_CALLBACK_DRIVER_FIRST && id <= KI_CALLBACK_DRIVER_LAST && id != 0x1A0014u &&
         id != KI_CALLBACK_DRIVER_IMAGE_READ;
}

KtFunc ks_id_slot_get(const _KtDriver *d, KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_CONTROL_GET: return ki::as_func(d->control_get);
    case KI_CALLBACK_DRIVER_CONTROL_SET: return ki::as_func(d->control_set);
    case KI_CALLBACK_DRIVER_CALL_BACK: return ki::as_func(d->callback);
    case KI_CALLBACK_DRIVER_ENTRY: return ki::as_func(d->entry);
    default: return d->slots[id & 0xFFu];
  }
}

void ks_id_slot_put(_KtDriver *d, KtNat32 id, KtFunc f) {
  switch (id) {
    case KI_CALLBACK_DRIVER_CONTROL_GET: d->control_get = dr_fn<KtModuleControlFunc>(f); return;
    case KI_CALLBACK_DRIVER_CONTROL_SET: d->control_set = dr_fn<KtModuleControlFunc>(f); return;
    case KI_CALLBACK_DRIVER_CALL_BACK: d->callback = dr_fn<KtModuleCallBackFunc>(f); return;
    case KI_CALLBACK_DRIVER_ENTRY: d->entry = dr_fn<KtModuleEntry>(f); return;
    default: break;
  }
  d->slots[id & 0xFFu] = f;
  if (id == KI_CALLBACK_DRIVER_IMAGE_BEGIN && f != ki::as_func(ks_id_image_begin)) d->image_begun = 0;
}

KtStatus ks_id_refuse_control(KtNat32, _data *) { return kFail; }

KtStatus ks_id_empty_call_back(KtNat32, KtNat32, KtFunc *word) {
  if (word) *word = nullptr;
  return kNotAvailable;
}

// The image-begin wrapper in every driver's slot 0x1A0003: records the rectangle
// in the driver being called for the row conversions, then begins the image.
KtStatus ks_id_image_begin(KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  _KtDriver *d = s->top;
  d->image_xmin = xmin;
  d->image_xmax = xmax;
  d->image_ymin = ymin;
  d->image_ymax = ymax;
  d->image_begun = 1;
  auto f = dr_fn<KtDriverImageBeginFunc>(d->own_image_begin);
  return f ? f(xmin, xmax, ymin, ymax) : kNotAvailable;
}

/* ---- built-in drivers ------------------------------------------------------------------------ */

namespace {
KtStatus nothing(void) { return 0; }
}  // namespace

KtStatus ks_id_builtin_entry(const DrBuiltInEntry &e, KtNat32 query, _data *answer) {
  if (!answer) return kBad;
  switch (query) {
    case KI_QUERY_CONTROL_SET: return ki::answer(answer, ki::data_func(e.control_set));
    case KI_QUERY_CONTROL_GET: return ki::answer(answer, ki::data_func(e.control_get));
    case KI_QUERY_INITIALISE: return ki::answer(answer, ki::data_func(e.initialise ? e.initialise : nothing));
    case KI_QUERY_TERMINATE: return ki::answer(answer, ki::data_func(e.terminate ? e.terminate : nothing));
    case KI_QUERY_NAME: return ki::answer(answer, ki::data_string(e.name));
    case KI_QUERY_CALLBACK: return ki::answer(answer, ki::data_func(e.call_back));
    default: return KiEntryDriver(query, answer);
  }
}

KtStatus ks_id_no_call_backs(KtNat32 operation, KtNat32, KtFunc *word) {
  if (operation != KI_CALLBACK_GET) return kBad;
  if (word) *word = nullptr;
  return 0;
}

KtStatus ks_id_builtin_create(KtModuleEntry entry, _KtDriver *DrState::*record) {
  DrState *s = ks_id_state();
  _KtDriver *d = s ? KiDriverCreate(entry) : nullptr;
  if (!d) return kFail;
  s->*record = d;
  return 0;
}

/* ---- management ------------------------------------------------------------------------------ */

KI_API _KtDriver *KiDriverCreate(KtModuleEntry entry) {
  DrState *s = ks_id_state();
  if (!s || !entry) return nullptr;
  auto *d = static_cast<_KtDriver *>(KiAllocate(sizeof(_KtDriver)));
  if (!d) return nullptr;
  std::memset(d, 0, sizeof *d);
  d->entry = entry;
  d->control_get = ask_func<KtModuleControlFunc>(entry, KI_QUERY_CONTROL_GET);
  d->control_set = ask_func<KtModuleControlFunc>(entry, KI_QUERY_CONTROL_SET);
  d->callback = ask_func<KtModuleCallBackFunc>(entry, KI_QUERY_CALLBACK);
  if (!d->control_get) d->control_get = ks_id_refuse_control;
  if (!d->control_set) d->control_set = ks_id_refuse_control;
  if (!d->callback) d->callback = ks_id_empty_call_back;

  _data capability = ki::data_none();
  if (KiDriverGetControl(d, KI_CONTROL_DRIVER_CAPABILITY, &capability) == 0) d->capability = capability.value.bits;

  for (KtNat8 index : kAskOrder) {
    KtFunc *slot = index == 0x03 ? &d->own_image_begin : &d->slots[index];
    KtFunc f = nullptr;
    d->callback(KI_CALLBACK_GET, KI_ID(kModule, index), &f);
    *slot = f;
  }
  ks_id_fill_defaults(d, s->null_driver);

  d->name = ask_name(entry);
  d->next = s->drivers;
  s->drivers = d;
  s->count++;

  if (s->mode == 0 && !s->app_current && !builtin_name(d->name)) {
    if (KI_FAILED(KiDriverSet(d))) {
      ki::diagnostic(kFail, 460, kModule, d->name ? d->name : "?");
      KiDriverDestroy(d);
      return nullptr;
    }
    s->app_current = 1;
  }

  _data bits = ki::data_none();
  if (d->control_get(KI_CONTROL_DRIVER_CAPABILITY, &bits) == 0 && (bits.value.bits & KI_DRIVER_CAPABILITY_DISPLAY))
    s->display_driver = d;
  return d;
}

KI_API KtStatus KiDriverDestroy(_KtDriver *d) {
  DrState *s = ks_id_state();
  if (!s || !d) return kBad;
  if (!s->terminating && ks_id_builtin(s, d)) return kWrongState;
  if (!ks_id_in_list(s, d)) return kBad;

  KtStatus st = 0;
  DrEnabled *before = nullptr;
  if (DrEnabled *n = find_enabled(s, d, &before)) {
    if (!s->terminating) {
      bool pushed;
      display_call(s, d, KI_CALLBACK_DRIVER_DISPLAY_END, &pushed);
      if (!pushed) return kFail;
    }
    ks_id_set_active(d, false);
    unlink_enabled(s, n, before);
  } else if (!s->enabled && (s->current == d || same_module(d, &s->copy))) {
    if (!s->terminating && s->null_driver) {
      st = KiDriverSet(s->null_driver);
    } else {
      std::memset(&s->copy, 0, sizeof s->copy);
      s->current = nullptr;
    }
  }
  if (s->display_driver == d) s->display_driver = nullptr;
  if (s->null_driver == d) s->null_driver = nullptr;
  if (s->image_driver == d) s->image_driver = nullptr;
  if (s->mult_driver == d) s->mult_driver = nullptr;

  for (_KtDriver **link = &s->drivers; *link; link = &(*link)->next) {
    if (*link == d) {
      *link = d->next;
      break;
    }
  }
  s->count--;
  ks_id_utils_release(d);
  KiDeallocate(d);
  return st;
}

namespace {

// Once a driver other than the built-in ones has been made current, whoever set it, a
// driver created later waits to be set: it does not take the display by being created.
void note_application_driver(DrState *s, const _KtDriver *d) {
  if (!builtin_name(d->name)) s->app_current = 1;
}

}  // namespace

KI_API KtStatus KiDriverSet(_KtDriver *d) {
  DrState *s = ks_id_state();
  if (!s || !d || d == s->mult_driver) return kBad;
  KtStatus st = 0;
  bool pushed = true;

  if (s->enabled) {
    bool listed = false;
    for (DrEnabled *n = s->enabled; n;) {
      DrEnabled *next = n->next;
      if (n->driver == d) {
        listed = true;
      } else {
        if (!s->terminating) {
          display_call(s, n->driver, KI_CALLBACK_DRIVER_DISPLAY_END, &pushed);
          if (!pushed) st |= kFail;
        }
        ks_id_set_active(n->driver, false);
      }
      KiDeallocate(n);
      n = next;
    }
    s->enabled = s->enabled_tail = nullptr;
    if (_KtDriver *m = s->mult_driver) {
      if (auto end = dr_fn<KtDriverFunc>(m->slots[KI_CALLBACK_DRIVER_DISPLAY_END & 0xFFu])) end();
      ks_id_set_active(m, false);
    }
    if (listed || same_module(d, &s->copy)) {
      adopt(s, d);
      note_application_driver(s, d);
      ks_id_system_update(s);
      return st;
    }
  } else if (same_module(d, &s->copy)) {
    // Another driver of the current driver's module: only its record is taken.
    adopt(s, d);
    note_application_driver(s, d);
    ks_id_system_update(s);
    return 0;
  } else {
    if (!s->terminating && s->copy.slots[KI_CALLBACK_DRIVER_DISPLAY_END & 0xFFu]) {
      KtStatus e = display_call(s, &s->copy, KI_CALLBACK_DRIVER_DISPLAY_END, &pushed);
      if (!pushed) st |= kFail;
      if (s->current != s->null_driver && !null_display(s, &s->copy, KI_CALLBACK_DRIVER_DISPLAY_END)) st |= e;
    }
    if (s->current && s->current != &s->copy) ks_id_set_active(s->current, false);
  }

  ks_id_set_active(d, true);
  adopt(s, d);
  KtStatus b = display_call(s, d, KI_CALLBACK_DRIVER_DISPLAY_BEGIN, &pushed);
  if (!pushed) st |= kFail;
  if (d != s->null_driver && !null_display(s, d, KI_CALLBACK_DRIVER_DISPLAY_BEGIN)) st |= b;
  note_application_driver(s, d);
  ks_id_system_update(s);
  return st;
}

KI_API _KtDriver *KiDriverGet(void) {
  DrState *s = ks_id_state();
  return s ? s->current : nullptr;
}

KI_API KtStatus KiDriverEnable(_KtDriver *d) {
  DrState *s = ks_id_state();
  if (!s || !d || d == s->mult_driver) return kWrongState;
  if (d == s->current || d == &s->copy) return 0;
  if (!s->mult_driver) return kNotAvailable;
  KtStatus st = 0;
  if (!s->enabled) {
    // The driver current so far heads the list; its display stays open.
    if (s->current && s->current != &s->copy) {
      DrEnabled *head = node_new(s->current);
      if (!head) return kNoMemory;
      append(s, head);
    }
    ks_id_set_active(s->mult_driver, true);
    adopt(s, s->mult_driver);
  }
  if (find_enabled(s, d, nullptr)) {
    ks_id_system_update(s);
    return 0;
  }
  DrEnabled *n = node_new(d);
  if (!n) {
    ks_id_system_update(s);
    return st | kNoMemory;
  }
  append(s, n);
  bool pushed;
  st |= display_call(s, d, KI_CALLBACK_DRIVER_DISPLAY_BEGIN, &pushed);
  if (!pushed) st |= kFail;
  ks_id_set_active(d, true);
  ks_id_system_update(s);
  return st;
}

KI_API _KtDriver *KiDriverFindFromName(const char *name) {
  DrState *s = ks_id_state();
  if (!s || !name) return nullptr;
  for (_KtDriver *d = s->drivers; d; d = d->next)
    if (d->name && std::strcmp(d->name, name) == 0) return d;
  return nullptr;
}

KI_API KtStatus KiDriverGetList(KtNat32 *count, const char ***names) {
  DrState *s = ks_id_state();
  if (!s || !count || !names) return kBad;
  *count = s->count;
  if (s->count > s->names_capacity || !s->names) {
    KiDeallocate(s->names);
    s->names_capacity = 0;
    s->names = static_cast<const char **>(KiAllocate((s->count ? s->count : 1) * static_cast<KtNat32>(sizeof(char *))));
    if (!s->names) {
      *names = nullptr;
      return kNoMemory;
    }
    s->names_capacity = s->count ? s->count : 1;
  }
  KtNat32 i = 0;
  for (_KtDriver *d = s->drivers; d && i < s->count; d = d->next) s->names[i++] = d->name;
  *names = s->names;
  return 0;
}

KI_API KtStatus KiDriverSetCallBack(_KtDriver *driver, KtNat32 id, KtFunc function) {
  DrState *s = ks_id_state();
  if (!s) return kBad;
  _KtDriver *d = driver ? driver : s->current;
  if (!d || !function || !ks_id_settable(id)) return kBad;
  ks_id_slot_put(d, id, function);
  if (d == s->current && d != &s->copy) {
    KtFunc word = function;
    ks_id_entry_call_back(KI_CALLBACK_SET, id, &word);
  } else {
    ks_id_system_update(s);
  }
  return 0;
}

KI_API KtFunc KiDriverGetCallBack(_KtDriver *driver, KtNat32 id) {
  DrState *s = ks_id_state();
  if (!s) return nullptr;
  _KtDriver *d = driver ? driver : s->current;
  if (!d || !ks_id_settable(id)) return nullptr;
  KtFunc f = ks_id_slot_get(d, id);
  if (f && !ks_id_active(d)) ki::diagnostic(KI_STATUS_WARNING, 574, kModule, d->name ? d->name : "?");
  return f;
}
