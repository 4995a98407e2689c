// Tasks: a unit of work cut into packets by the functions of its kind.
//
// Three kinds are built in: horizontal stripes of a sub-image, a split of a
// sub-image into one stripe per worker, and the elements of a ring of nodes.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mt_internal.h"

// A task pairs a table of functions with the data and state they work on. KiMultiThreadTaskCreate
// fills the table by asking the kind's entry for each function, create builds the state from the
// copied data, and the public calls below pass that state back to the functions. Any function may
// be null, and each caller has its own answer for that case.
struct _KtMultiThreadTask {
  KtMultiThreadTaskCreateFunc create;
  KtMultiThreadTaskDestroyFunc destroy;
  KtMultiThreadTaskFinishedFunc finished;
  KtMultiThreadTaskNextFunc next;
  KtMultiThreadTaskReturnFunc return_packet;
  KtMultiThreadTaskResetFunc reset;
  KtMultiThreadTaskViableFunc viable;
  void *data;  // the task's own copy of the caller's data
  // Zero exactly when data is null, so a test of data alone is enough before copying size bytes.
  KtNat32 size;
  void *state;  // what create answered
};

/* The view's sub-image, used when no task was ever made; present once the views
 * module is part of the build. */
extern "C" KtStatus KiViewGetSubImage(void *view, KtInt32 *out) __attribute__((weak));

namespace {

// The entry's status is ignored and only the type of its answer counts. An entry that leaves the
// answer alone or sets KI_TYPE_NULL for an id thereby declares that function absent.
KtFunc lookup(KtMultiThreadTaskEntry entry, KtNat32 id) {
  _data answer = ki::data_none();
  entry(id, &answer);
  return answer.type == KI_TYPE_FUNC ? answer.value.func : nullptr;
}

/* ---- image stripes and splits ------------------------------------------------------------ */

struct StripeState {
  // The first and last fields form a cursor that moves by height and may run past the area; only
  // the packet handed out is clipped to it.
  KtMultiThreadSubImage area;
  KtInt32 height;  // rows per packet, at least 1
  KtInt32 first;   // rows of the next packet, before clipping
  KtInt32 last;
  KtMultiThreadSubImage packet;
};

// Rows per packet for a sub-image of `rows` rows: with T workers and stripe height H,
// rows / T when the image has fewer than T x H rows, else H; all rows without
// workers. The split gives every worker one stripe (rows / T). Never below one row,
// so that packets always advance.
KtInt32 stripe_height(KtInt32 rows, bool split) {
  KtMultiThreadContext *c = ks_mt_context();
  // Worked in 64 bits so that workers * h cannot overflow a 32-bit integer.
  std::int64_t workers = KiMultiThreadThreads();
  std::int64_t h = c ? c->stripe_height.load(std::memory_order_relaxed) : 16;
  std::int64_t height = rows;
  if (split) {
    if (workers > 1) height = rows / workers;
  } else if (workers > 0) {
    // With 4 workers and a stripe height of 16, 100 rows give packets of 16 rows, while 40 rows
    // are fewer than 64 and give packets of 10.
    height = rows < workers * h ? rows / workers : h;
  }
  // With 3 rows and 4 workers the division gives 0, which is raised to 1. The upper bound is
  // itself at least 1, because std::clamp needs its bounds in order even when the area has no
  // rows.
  return static_cast<KtInt32>(std::clamp<std::int64_t>(height, 1, std::max<KtInt32>(rows, 1)));
}

// Shared by both image kinds, which differ here only in how the height is chosen. On failure
// nothing is left allocated and *state is not written.
KtStatus stripe_create_kind(const void *data, void **state, bool split) {
  if (!data || !state) return KI_STATUS_BAD_ARG;
  auto *st = static_cast<StripeState *>(KiAllocate(sizeof(StripeState)));
  if (!st) return KI_STATUS_NO_MEMORY;
  std::memcpy(&st->area, data, sizeof st->area);
  // Both row bounds are inclusive, so rows 0 to 9 count as 10. With last_y below first_y the
  // height still becomes 1, but stripe_finished answers 1 from the start.
  KtInt32 rows = st->area.last_y - st->area.first_y + 1;
  st->height = stripe_height(rows, split);
  st->first = st->area.first_y;
  st->last = st->first + st->height - 1;
  st->packet = st->area;
  *state = st;
  return 0;
}

KtStatus stripe_create(const void *data, void **state) { return stripe_create_kind(data, state, false); }
KtStatus split_create(const void *data, void **state) { return stripe_create_kind(data, state, true); }

KtStatus stripe_destroy(void *state) { return KiDeallocate(state); }

KtBoolean stripe_finished(void *state) {
  auto *st = static_cast<StripeState *>(state);
  return st->first > st->area.last_y ? 1 : 0;
}

// For rows 0 to 9 and a height of 4 the packets are 0 to 3, 4 to 7 and 8 to 9; the cursor then
// stands at 12, past the last row, and the task is finished.
KtStatus stripe_next(void *state, void **packet, KtNat32 *size) {
  auto *st = static_cast<StripeState *>(state);
  if (st->first > st->area.last_y) return KI_STATUS_FAIL;  // no row left
  st->packet.first_x = st->area.first_x;
  st->packet.last_x = st->area.last_x;
  st->packet.first_y = st->first;
  st->packet.last_y = std::min(st->last, st->area.last_y);
  st->first += st->height;
  st->last += st->height;
  // The packet lies inside the state: the next call overwrites it and stripe_destroy frees it, so
  // a caller that needs it longer must copy it.
  if (packet) *packet = &st->packet;
  if (size) *size = sizeof st->packet;
  return 0;
}

// Rewinds to the first row but keeps the height chosen at creation, even if the number of workers
// has changed since.
KtStatus stripe_reset(void *state) {
  auto *st = static_cast<StripeState *>(state);
  st->first = st->area.first_y;
  st->last = st->first + st->height - 1;
  return 0;
}

// Judges the rows per packet, not the size of the image. With 4 workers and a stripe height of 16,
// 12 rows give packets of 3, which is below the minimum of 4 used when there is no context.
KtBoolean stripe_viable(void *state) {
  auto *st = static_cast<StripeState *>(state);
  KtMultiThreadContext *c = ks_mt_context();
  KtNat32 minimum = c ? c->min_stripe.load(std::memory_order_relaxed) : 4;
  return static_cast<KtNat32>(st->height) >= minimum ? 1 : 0;
}

// A packet given back unprocessed: the next packet starts no later than it.
KtStatus stripe_return(void *state, const void *packet) {
  auto *st = static_cast<StripeState *>(state);
  KtMultiThreadSubImage p;
  std::memcpy(&p, packet, sizeof p);
  // The cursor is moved back rather than the packet stored, which fits the packet handed out last:
  // after 4 to 7 the cursor is at 8, and giving that packet back puts it at 4 again.
  st->first = std::min(st->first, p.first_y);
  st->last = std::min(st->last, p.last_y);
  return 0;
}

template <bool Split> KtStatus image_entry(KtNat32 id, _data *answer) {
  switch (id) {
    case KI_MT_TASK_FN_CREATE: return ki::answer(answer, ki::data_func(Split ? split_create : stripe_create));
    case KI_MT_TASK_FN_DESTROY: return ki::answer(answer, ki::data_func(stripe_destroy));
    case KI_MT_TASK_FN_FINISHED: return ki::answer(answer, ki::data_func(stripe_finished));
    case KI_MT_TASK_FN_NEXT: return ki::answer(answer, ki::data_func(stripe_next));
    case KI_MT_TASK_FN_RESET: return ki::answer(answer, ki::data_func(stripe_reset));
    case KI_MT_TASK_FN_VIABLE: return ki::answer(answer, ki::data_func(stripe_viable));
    case KI_MT_TASK_FN_RETURN_PACKET:
      // A split has no return function, so ks_mt_task_return_packet does nothing for it and
      // answers 0.
      if (!Split) return ki::answer(answer, ki::data_func(stripe_return));
      [[fallthrough]];
    default: answer->type = KI_TYPE_NULL; return 0;
  }
}

/* ---- rings of nodes --------------------------------------------------------------------------- */

struct RingState {
  const void *head;  // the address of the list word in the task's data
  KtGenericReference first;
  KtGenericReference current;
  bool finished;
  void *packet;
};

KtStatus ring_create(const void *data, void **state) {
  if (!data || !state) return KI_STATUS_BAD_ARG;
  auto *st = static_cast<RingState *>(KiAllocate(sizeof(RingState)));
  if (!st) return KI_STATUS_NO_MEMORY;
  // This is an address inside the task's own copy of the data, so the state must not outlive that
  // copy.
  st->head = data;
  std::memcpy(&st->first, data, sizeof st->first);
  st->current = st->first;
  st->finished = st->first == nullptr;
  st->packet = nullptr;
  *state = st;
  return 0;
}

KtStatus ring_destroy(void *state) { return KiDeallocate(state); }
KtBoolean ring_finished(void *state) { return static_cast<RingState *>(state)->finished ? 1 : 0; }

KtStatus ring_next(void *state, void **packet, KtNat32 *size) {
  auto *st = static_cast<RingState *>(state);
  if (st->finished) return KI_STATUS_FAIL;
  // The packet is the node's datum pointer, held in the state until the next call replaces it; the
  // caller receives the address of that pointer.
  st->packet = st->current->datum;
  st->current = st->current->next;
  // Tested after the advance, so a single node linked to itself still gives one packet. A chain
  // ending in null stops here as well.
  if (!st->current || st->current == st->first || st->current == st->head) st->finished = true;
  if (packet) *packet = &st->packet;
  if (size) *size = sizeof st->packet;
  return 0;
}

KtStatus ring_reset(void *state) {
  auto *st = static_cast<RingState *>(state);
  st->current = st->first;
  st->finished = st->first == nullptr;
  return 0;
}

// An empty list is not worth a farm.
KtBoolean ring_viable(void *state) {
  auto *st = static_cast<RingState *>(state);
  return st->current && static_cast<const void *>(st->current) != st->head ? 1 : 0;
}

KtStatus ring_entry(KtNat32 id, _data *answer) {
  switch (id) {
    case KI_MT_TASK_FN_CREATE: return ki::answer(answer, ki::data_func(ring_create));
    case KI_MT_TASK_FN_DESTROY: return ki::answer(answer, ki::data_func(ring_destroy));
    case KI_MT_TASK_FN_FINISHED: return ki::answer(answer, ki::data_func(ring_finished));
    case KI_MT_TASK_FN_NEXT: return ki::answer(answer, ki::data_func(ring_next));
    case KI_MT_TASK_FN_RESET: return ki::answer(answer, ki::data_func(ring_reset));
    case KI_MT_TASK_FN_VIABLE: return ki::answer(answer, ki::data_func(ring_viable));
    default: answer->type = KI_TYPE_NULL; return 0;
  }
}

}  // namespace

/* ---- tasks ------------------------------------------------------------------------------------ */

KI_API KtMultiThreadTask KiMultiThreadTaskCreate(KtMultiThreadTaskEntry entry, const void *data,
                                                 KtNat32 size) {
  // Gives null if the entry is missing, memory runs out or the kind's create fails. Without data
  // or with a size of 0 no copy is made, and create receives the caller's pointer as it is.
  if (!entry) return nullptr;
  auto *t = static_cast<KtMultiThreadTask>(KiAllocate(sizeof(_KtMultiThreadTask)));
  if (!t) return nullptr;
  *t = _KtMultiThreadTask{};
  if (data && size) {
    t->data = KiAllocate(size);
    if (!t->data) {
      KiDeallocate(t);
      return nullptr;
    }
    std::memcpy(t->data, data, size);
    t->size = size;
  }
  t->create = ks_mt_fn<KtMultiThreadTaskCreateFunc>(lookup(entry, KI_MT_TASK_FN_CREATE));
  t->destroy = ks_mt_fn<KtMultiThreadTaskDestroyFunc>(lookup(entry, KI_MT_TASK_FN_DESTROY));
  t->finished = ks_mt_fn<KtMultiThreadTaskFinishedFunc>(lookup(entry, KI_MT_TASK_FN_FINISHED));
  t->next = ks_mt_fn<KtMultiThreadTaskNextFunc>(lookup(entry, KI_MT_TASK_FN_NEXT));
  t->return_packet = ks_mt_fn<KtMultiThreadTaskReturnFunc>(lookup(entry, KI_MT_TASK_FN_RETURN_PACKET));
  t->reset = ks_mt_fn<KtMultiThreadTaskResetFunc>(lookup(entry, KI_MT_TASK_FN_RESET));
  t->viable = ks_mt_fn<KtMultiThreadTaskViableFunc>(lookup(entry, KI_MT_TASK_FN_VIABLE));
  // The state may keep pointers into the data, so it is made from the task's own copy.
  if (t->create && KI_FAILED(t->create(t->data ? t->data : data, &t->state))) {
    // The kind's destroy is not called here, so a create that fails must release whatever it
    // allocated itself.
    KiDeallocate(t->data);
    KiDeallocate(t);
    return nullptr;
  }
  // Remembered so that KiMultiThreadTaskGetSubimage can answer for a null task.
  if (KtMultiThreadContext *c = ks_mt_context()) c->last_task = t;
  return t;
}

KI_API KtMultiThreadTask KiMultiThreadTaskImageHStripe(const KtMultiThreadSubImage *subimage) {
  if (!subimage) return nullptr;
  return KiMultiThreadTaskCreate(image_entry<false>, subimage, sizeof *subimage);
}

KI_API KtMultiThreadTask KiMultiThreadTaskImageHSplit(const KtMultiThreadSubImage *subimage) {
  if (!subimage) return nullptr;
  return KiMultiThreadTaskCreate(image_entry<true>, subimage, sizeof *subimage);
}

KI_API KtMultiThreadTask KiMultiThreadTaskPrimitiveList(KtGenericReference list) {
  // The address of a parameter is enough, since the word is copied before this call returns. A
  // null list still makes a task, one that is finished from the start.
  return KiMultiThreadTaskCreate(ring_entry, &list, sizeof list);
}

KI_API KtStatus KiMultiThreadTaskDestroy(KtMultiThreadTask t) {
  if (!t) return KI_STATUS_BAD_ARG;
  // The state goes before the data, because it may point into it.
  KtStatus s = t->destroy ? t->destroy(t->state) : 0;
  if (KtMultiThreadContext *c = ks_mt_context()) {
    // The calling context must not keep pointers to a freed task; last_task would otherwise be
    // read by a later KiMultiThreadTaskGetSubimage.
    if (c->last_task == t) c->last_task = nullptr;
    if (c->task == t) c->task = nullptr;
  }
  KiDeallocate(t->data);
  KiDeallocate(t);
  return s;
}

KI_API KtStatus KiMultiThreadTaskReset(KtMultiThreadTask t) {
  if (!t) return KI_STATUS_BAD_ARG;
  return t->reset ? t->reset(t->state) : 0;
}

KI_API KtStatus KiMultiThreadTaskNext(void **packet, KtNat32 *size, KtMultiThreadTask t) {
  if (!t || !t->next) return KI_STATUS_FAIL;
  return t->next(t->state, packet, size);
}

KI_API KtBoolean KiMultiThreadTaskFinished(KtMultiThreadTask t) {
  // A task that cannot tell counts as finished, so a loop that runs until the end stops at once.
  if (!t || !t->finished) return 1;
  return t->finished(t->state);
}

KI_API KtBoolean KiMultiThreadTaskViable(KtMultiThreadTask t) {
  if (!t) return 0;
  // A kind without a viability test is taken to be worth a farm.
  return t->viable ? t->viable(t->state) : 1;
}

KtStatus ks_mt_task_return_packet(KtMultiThreadTask t, const void *packet) {
  if (!t || !t->return_packet || !packet) return 0;
  return t->return_packet(t->state, packet);
}

KI_API KtStatus KiMultiThreadTaskGetData(KtMultiThreadTask t, void *out) {
  if (!t || !out) return KI_STATUS_BAD_ARG;
  // The caller's buffer must hold the full size given at creation or by KsMultiThreadTaskSetData.
  // Without data it is left untouched and the answer is still 0.
  if (t->data) std::memcpy(out, t->data, t->size);
  return 0;
}

KI_API KtStatus KiMultiThreadTaskGetSubimage(KtMultiThreadTask t, KtMultiThreadSubImage *out) {
  if (!out) return KI_STATUS_BAD_ARG;
  if (!t) {
    KtMultiThreadContext *c = ks_mt_context();
    t = c ? c->last_task : nullptr;
  }
  // The kind of the task is not checked, only the size, which keeps shorter data such as a ring's
  // single pointer from being read as a sub-image.
  if (t && t->data && t->size >= sizeof *out) {
    std::memcpy(out, t->data, sizeof *out);
    return 0;
  }
  KtInt32 words[4] = {0, 0, 0, 0};
  // A weak function that was not linked has a null address, hence the test before the call; the
  // answer is then a failure with an all-zero sub-image.
  KtStatus s = KiViewGetSubImage ? KiViewGetSubImage(nullptr, words) : KI_STATUS_FAIL;
  *out = KtMultiThreadSubImage{words[0], words[1], words[2], words[3]};
  return s;
}

KI_API KtStatus KsMultiThreadTaskSetData(KtMultiThreadTask t, const void *data, KtNat32 size) {
  if (!t || (!data && size)) return KI_STATUS_BAD_ARG;
  if (size != t->size) {
    // The new block is obtained before the old one is freed, so running out of memory leaves the
    // task as it was. An equal size reuses the block, and a size of 0 drops the data.
    void *copy = size ? KiAllocate(size) : nullptr;
    if (size && !copy) return KI_STATUS_NO_MEMORY;
    KiDeallocate(t->data);
    t->data = copy;
    t->size = size;
  }
  if (size) std::memcpy(t->data, data, size);
  return 0;
}
