// Progress reporting: nested levels per thread, each with its own value, a weight
// within its parent and a scale, sent to the application as kind-12 notifications
// with the overall completion worked out through the whole stack. The kernel's
// progress events reach the same stacks through the progress hook.
//
// Every thread has a stack of its own (render workers report progress too); the
// records come from the notification unit's free list, under its lock.

#include "services/sn_progress.h"
#include "services/sn_services.h"
#include "lights/sn_light.h"
#include "sn_module.h"

#include <cstring>

namespace {

// Both bits live in a level's flags next to the caller's own. Nested levels inherit kSilent, while
// kStream marks just the level that ks_sn_progress_begin_stream opened.
constexpr KtNat32 kSilent = 0x10000u, kStream = 0x1000000u;
constexpr KtNat32 kStreamId = 0x170300u;
constexpr KtStatus kInterrupted = 0x40u;
constexpr KtStatus kEmpty = 0x40000012u;
constexpr KtNat32 kShadowPassStream = 0x200200u, kNamedPass = 605;

// Stacks left by an earlier run of the notification unit are not looked at: a new
// generation starts each time the unit comes up or goes down.
std::atomic<std::uint64_t> g_generation{1};

// The generation counter starts at 1, so the 0 here never matches on a thread's first use and its
// stack is set up then.
struct Stack {
  std::uint64_t generation = 0;
  KtSnProgress *top = nullptr;
};
thread_local Stack t_stack;

// Returns a reference so that callers push and pop through it. A stack of an older generation is
// emptied without releasing its records, because they belonged to a free list that is gone. A
// thread last active in generation 2 thus finds an empty stack once the counter reads 3.
KtSnProgress *&top() {
  const std::uint64_t g = g_generation.load(std::memory_order_acquire);
  if (t_stack.generation != g) t_stack = Stack{g, nullptr};
  return t_stack.top;
}

KtSnNotify *unit() {
  KtSnModule *m = ks_sn_module();
  return m && m->notify.initialised ? &m->notify : nullptr;
}

// In this mode a finished level adds its share to its parent, and some radiosity events are
// silenced or dropped. Initialisation sets the mode to 0, so it starts switched off.
bool accumulating() {
  KtSnNotify *n = unit();
  return n && (n->progress_mode & 0x1u);
}

// The caller's text message with its arguments, typed by the message's signature.
KtInt32 notify_text(_KtEntity *session, KtNat32 message, va_list list) {
  return ks_sn_notify_by_message(session, KI_NOTIFY_PROGRESS, message, nullptr, list);
}

// Turns the application's answer into a status. Only KI_ANSWER_STOP has an effect: it sets the
// module's interrupted mark and gives a status bit that callers combine with OR, so a stop
// survives later successful steps.
KtStatus answered(KtInt32 answer) {
  if (answer != KI_ANSWER_STOP) return 0;
  if (KtSnNotify *n = unit()) n->interrupted.store(1, std::memory_order_release);
  return kInterrupted;
}

// The free list is shared by the threads although the stacks are not, hence the lock. When the
// unit is down the record is left alone, as its list no longer exists.
void release(KtSnProgress *record) {
  KtSnNotify *n = unit();
  if (!n) return;
  SnLockHold hold(n->lock);
  KiFreeListDeallocate(n->progress_records, record);
}

// Ends the top level (which the caller found).
KtStatus end_top(_KtEntity *session) {
  KtSnProgress *&t = top();
  KtSnProgress *level = t;
  KtInt32 answer = KI_ANSWER_HANDLED;
  if (!(level->flags & kSilent)) {
    // The parent gets the child's value times its weight: a child ending at 100 with weight 0.25
    // adds 25. Silent levels contribute nothing.
    if (level->parent && accumulating()) level->parent->value += level->value * level->weight;
    answer = sn::notify(session, KI_NOTIFY_PROGRESS, 601, nullptr, level->progress_id, level->depth);
  }
  // The parent is read and the level unlinked before the record goes back to the free list, where
  // another thread may take it at once.
  t = level->parent;
  release(level);
  // The mark lasts until an outermost level ends, so a stop given inside one operation does not
  // carry over into the next.
  if (!t)
    if (KtSnNotify *n = unit()) n->interrupted.store(0, std::memory_order_release);
  return answered(answer);
}

KtStatus vbegin(_KtEntity *session, KtNat32 id, KtNat32 flags, KtNat32 message, va_list list) {
  KtSnNotify *n = unit();
  if (!n) return kSnBad;
  KtSnProgress *record;
  {
    // The lock covers the allocation alone and is free again by the time the application's handler
    // runs.
    SnLockHold hold(n->lock);
    record = static_cast<KtSnProgress *>(KiFreeListAllocate(n->progress_records));
  }
  if (!record) return kSnNoMemory;
  KtSnProgress *&t = top();
  *record = KtSnProgress{};
  record->parent = t;
  record->depth = t ? t->depth + 1 : 0;
  record->progress_id = id;
  // Silence passes down from the parent, so nothing opened under a silent level is reported
  // either.
  record->flags = flags | (t ? t->flags & kSilent : 0);
  record->scale = 1.0;
  t = record;
  if (record->flags & kSilent) return 0;
  // The level is already on the stack at this point, so it must be ended even if the result says
  // interrupted. The caller's text follows as a second notification.
  KtStatus status = answered(sn::notify(session, KI_NOTIFY_PROGRESS, 600, nullptr, id, record->depth, record->flags));
  if (message) status |= answered(notify_text(session, message, list));
  return status;
}

KtStatus vpercent(_KtEntity *session, KtNat32 id, KtDouble value, KtNat32 message, va_list list) {
  KtSnProgress *t = top();
  if (!t) return kSnBad;
  // The scale turns a position into a percentage. A stream of 2000 bytes has scale 0.05, so
  // position 500 is stored as 25, while ordinary levels have scale 1.0. The value is stored for
  // silent levels too, before the test that ends the call.
  t->value = t->scale > 0.0 ? t->scale * value : value;
  if (t->flags & kSilent) return 0;
  // The id only labels the notification, and 0 means the level's own. The value belongs to the top
  // level whichever id is given.
  if (id == 0) id = t->progress_id;
  KtStatus status = answered(sn::notify(session, KI_NOTIFY_PROGRESS, 602, nullptr, id, sn_progress_get_percent(t)));
  if (message) status |= answered(notify_text(session, message, list));
  return status;
}

// Passes the count on unscaled and leaves the level's value alone, so counting does not move the
// overall percentage.
KtStatus vcounter(_KtEntity *session, KtNat32 id, KtNat32 count, KtNat32 message, va_list list) {
  KtSnProgress *t = top();
  if (!t) return kSnBad;
  if (t->flags & kSilent) return 0;
  if (id == 0) id = t->progress_id;
  KtStatus status = answered(sn::notify(session, KI_NOTIFY_PROGRESS, 603, nullptr, id, count));
  if (message) status |= answered(notify_text(session, message, list));
  return status;
}

KtStatus vtick(_KtEntity *session, KtNat32 id, KtNat32 message, va_list list) {
  KtSnProgress *t = top();
  if (!t) return kSnBad;
  if (t->flags & kSilent) return 0;
  if (id == 0) id = t->progress_id;
  KtStatus status = answered(sn::notify(session, KI_NOTIFY_PROGRESS, 604, nullptr, id));
  if (message) status |= answered(notify_text(session, message, list));
  return status;
}

}  // namespace

/* ---- levels ------------------------------------------------------------------------------------------------- */

KtDouble sn_progress_get_percent(const KtSnProgress *record) {
  // Climbs from the given level to the outermost, adding each value and then applying that level's
  // weight. A child at 50 with weight 0.5 under a parent at 20 with weight 1 gives (50 * 0.5 + 20)
  // * 1 = 45. A weight of 0 ends the climb, so the same child would report its own 50 and ignore
  // the parent.
  KtDouble accumulator = 0.0;
  for (const KtSnProgress *r = record; r; r = r->parent) {
    if (r->weight == 0.0) return accumulator + r->value;
    accumulator = (accumulator + r->value) * r->weight;
  }
  return accumulator;
}

KtStatus ks_sn_progress_begin(_KtEntity *session, KtNat32 id, KtNat32 flags, KtNat32 message, ...) {
  va_list list;
  va_start(list, message);
  const KtStatus s = vbegin(session, id, flags, message, list);
  va_end(list);
  return s;
}

// With an id, the nearest level carrying it is ended, and those still open above it are ended
// first, each with its own notification. The search is complete before anything is closed, so an
// unknown id leaves the stack as it was.
KtStatus ks_sn_progress_end(_KtEntity *session, KtNat32 id) {
  KtSnProgress *level = top();
  if (!level) return kSnBad;
  if (id != 0) {
    while (level && level->progress_id != id) level = level->parent;
    if (!level) return kSnBad;
  }
  KtStatus status = 0;
  while (top() != level) status |= end_top(session);
  return status | end_top(session);
}

KtStatus ks_sn_progress_percent(_KtEntity *session, KtNat32 id, KtDouble value, KtNat32 message, ...) {
  va_list list;
  va_start(list, message);
  const KtStatus s = vpercent(session, id, value, message, list);
  va_end(list);
  return s;
}

KtStatus ks_sn_progress_counter(_KtEntity *session, KtNat32 id, KtNat32 count, KtNat32 message, ...) {
  va_list list;
  va_start(list, message);
  const KtStatus s = vcounter(session, id, count, message, list);
  va_end(list);
  return s;
}

KtStatus ks_sn_progress_tick(_KtEntity *session, KtNat32 id, KtNat32 message, ...) {
  va_list list;
  va_start(list, message);
  const KtStatus s = vtick(session, id, message, list);
  va_end(list);
  return s;
}

KtStatus ks_sn_progress_set_weight(_KtEntity *, KtNat32, KtDouble weight, KtBoolean absolute) {
  KtSnProgress *t = top();
  if (!t) return kSnBad;
  // A relative weight is a share of what is still open. With 40 percent done overall, 0.5 becomes
  // 0.5 * 0.6 = 0.3. The level's own weight is set to 1 during the calculation, since a 0 would
  // stop the climb before the parents were counted.
  if (!absolute) {
    const KtDouble own = t->weight;
    t->weight = 1.0;
    const KtDouble p = sn_progress_get_percent(t);
    t->weight = own;
    weight *= 1.0 - p / 100.0;
  }
  if (weight < 0.0) weight = 0.0;
  if (weight > 1.0) weight = 1.0;
  t->weight = weight;
  return 0;
}

// Gives the top level's own scaled value, not the overall percentage. The pointer may be null when
// only the presence of a level matters.
KtStatus ks_sn_progress_get_offset(KtDouble *offset) {
  KtSnProgress *t = top();
  if (!t) return kEmpty;
  if (offset) *offset = t->value;
  return 0;
}

// Stored depths start at 0, so one is added to keep 0 free for an empty stack.
KtInt32 ks_sn_progress_depth(void) {
  const KtSnProgress *t = top();
  return t ? static_cast<KtInt32>(t->depth) + 1 : 0;
}

/* ---- streams ------------------------------------------------------------------------------------------------ */

KtStatus ks_sn_progress_begin_stream(const char *name, const char *file, KtNat32 selector, KtInt32 size) {
  const char *shown = name ? name : ks_sn_string_get_special(kSnSpecialNull);
  const KtNat32 flags = size > 0 ? 9u : 10u;
  const KtInt32 depth = ks_sn_progress_depth();
  const KtStatus status = ks_sn_progress_begin(nullptr, kStreamId, flags, selector ? 608 : 607, shown, file ? file : shown);
  KtSnProgress *t = top();
  // Begin can fail and leave the enclosing level on top. Comparing depths makes sure that the
  // stream mark goes onto the new level, and unlike a test for status 0 it still accepts a level
  // whose begin was answered with a stop.
  if (!t || ks_sn_progress_depth() != depth + 1) return status;
  // Marked once begun: the application is told the caller's flags alone.
  t->flags |= kStream;
  t->stream_name = name;
  t->stream_file = file;
  // The scale is settled after begin, which sets it to 1.0. A size of 2000 gives 0.05, a size of
  // -1 asks for the file's length, and an unknown or zero length gives 0, which makes
  // ks_sn_progress_stream_info report plain counts.
  KtNat32 bytes = 0;
  if (size > 0)
    t->scale = 100.0 / size;
  else if (size == -1 && file && KsPathnameGetFileSize(file, nullptr, &bytes) == 0 && bytes > 0)
    t->scale = 100.0 / bytes;
  else
    t->scale = 0.0;
  return status;
}

KtStatus ks_sn_progress_stream_info(const char *text, KtNat32 position) {
  KtSnProgress *t = top();
  if (!t || !(t->flags & kStream)) return kSnBad;
  const KtNat32 message = text ? 605 : 0;
  if (t->scale == 0.0) return ks_sn_progress_counter(nullptr, 0, position, message, text);
  return ks_sn_progress_percent(nullptr, 0, static_cast<KtDouble>(position), message, text);
}

// The stream has to be the top level, so levels opened inside it must be ended before this call.
KtStatus ks_sn_progress_end_stream(void) {
  KtSnProgress *t = top();
  if (!t || !(t->flags & kStream)) return kSnBad;
  return ks_sn_progress_end(nullptr, 0);
}

/* ---- the kernel's progress events ------------------------------------------------------------------------- */

namespace {

// How a kernel event opens its level. A weight of 0 lets the level report its percentage
// independently of its parents, and a text of 0 sends no message after the begin.
struct Choice {
  bool silent;
  KtDouble weight;
  KtNat32 text;
};

// Full ids are matched first, then the module in the upper bits: 0x60300 is module 6, event 3, and
// gets text 612. Anything not listed is shown with weight 0, on its own scale.
Choice choose(KtNat32 id) {
  const KtNat32 module = id >> 16, event = (id >> 8) & 0xFFu;
  const bool acc = accumulating();
  switch (id) {
    case 0xC0100u: case 0xC0200u: case 0xC0300u: case 0x200100u: case 0x200300u: case 0x200400u:
    case 0x880200u: case 0x890100u:
      return {false, 1.0, 0};
    default:
      break;
  }
  switch (module) {
    case 163: return {false, 1.0, 0};
    case 68: return {acc, 1.0, 0};
    case 130: return {acc && event == 3, 1.0, 0};
    case 6:
      if (event == 2 || event == 3) return {acc, 0.0, event == 2 ? 611u : 612u};
      return {false, 1.0, 0};
    default:
      return {false, 0.0, 0};
  }
}

// The caller must have checked that the type is float or double, since anything other than float
// is read as a double.
KtDouble value_of(const _data *v) { return v->type == KI_TYPE_FLOAT ? v->value.flt : v->value.dbl; }

}  // namespace

KtStatus sn_ravd_progress(KtNat32 event, _data *value) {
  // The low byte says what happened and the rest names the source: 0x60202 is a begin (0x2) for id
  // 0x60200. The bits are tested in the order begin, value, weight, end, and the first match
  // decides.
  const KtNat32 id = event & 0xFFFFFF00u;
  const KtNat32 module = id >> 16, number = (id >> 8) & 0xFFu;
  const KtNat32 type = value ? static_cast<KtNat32>(value->type) : 0u;
  if (event & 0x2u) {
    // A pass of the shadow maps the light list makes: named by its light, weighted by its share.
    _KtEntity *light = nullptr;
    KtDouble share = 0;
    if (id == kShadowPassStream && sn_light_shadow_pass(&light, &share)) {
      const KtStatus status = ks_sn_progress_begin(nullptr, id, 0, kNamedPass, ks_sn_entity_get_name_for_output(light));
      if (KI_FAILED(status)) return status;
      return status | ks_sn_progress_set_weight(nullptr, id, share, 1);
    }
    const Choice c = choose(id);
    const KtNat32 flags = c.silent ? kSilent : 0u;
    KtStatus status;
    if (type == KI_TYPE_STRING) {
      const char *text = value->value.string ? ks_sn_ascii_convert(value->value.string) : nullptr;
      status = ks_sn_progress_begin(nullptr, id, flags, kNamedPass, text ? text : "Unknown context");
    } else {
      // A value of any other kind opens a level without a text, so that begin and
      // end stay paired.
      status = ks_sn_progress_begin(nullptr, id, flags, c.text);
    }
    // After a failed begin no level was pushed, and setting the weight now would alter the
    // enclosing level.
    if (KI_FAILED(status)) return status;
    return status | ks_sn_progress_set_weight(nullptr, id, c.weight, 1);
  }
  if (!top()) return kSnBad;
  if (event & 0x4u) {
    switch (type) {
      case KI_TYPE_NULL: return ks_sn_progress_tick(nullptr, id, 0);
      case KI_TYPE_NAT32: return ks_sn_progress_counter(nullptr, id, value->value.nat32, 0);
      case KI_TYPE_FLOAT:
      case KI_TYPE_DOUBLE: {
        KtDouble v = value_of(value);
        // While values accumulate, percentages of events 2 and 3 are dropped, matching the silent
        // levels that choose() gives them. Others lose the amount returned by the hook: 45 with an
        // offset of 30 is reported as 15.
        if (module == 6 && accumulating()) {
          if (number == 2 || number == 3) return 0;
          if (KtSnNotify *n = unit(); n && n->radiosity_offset_hook)
            v -= reinterpret_cast<KtDouble (*)(void)>(n->radiosity_offset_hook)();
        }
        return ks_sn_progress_percent(nullptr, id, v, 0);
      }
      default: return kSnBad;
    }
  }
  if (event & 0x10u) {
    if (type == KI_TYPE_FLOAT || type == KI_TYPE_DOUBLE)
      return ks_sn_progress_set_weight(nullptr, id, value_of(value), 1);
    // An unsigned value is accepted without effect; other types are refused.
    return type == KI_TYPE_NAT32 ? 0 : kSnBad;
  }
  if (event & 0x8u) return ks_sn_progress_end(nullptr, id);
  return kSnBad;
}

// Costs one increment however many threads there are. Each thread notices the change by itself
// when it next calls top().
void ks_sn_progress_new_generation(void) { g_generation.fetch_add(1, std::memory_order_acq_rel); }
