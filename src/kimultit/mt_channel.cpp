// Message channels: a queue of messages and spare data buffers.
//
// A message comes from the module's message free list and carries a copy of its
// data. The channel keeps the buffers of messages popped as spares for the next
// pushes, so that rows of equal size pass without allocation. Inside the module the
// receiver takes the message's buffer itself in exchange for its own (one copy per
// message); the public pop copies into the caller's buffer, which only grows.

#include <cstring>

#include "mt_internal.h"

// Spare buffers kept per channel: enough for the rows in flight from several
// workers, few enough to bound what an idle channel holds.
constexpr KtNat32 kSpares = 8;

struct _KtMultiThreadChannel {
  KtMultiThreadQueue queue;
  void *owner;
  KtThreadLock lock;  // guards the spare buffers
  KtNat32 spare_count;
  void *spare[kSpares];
  KtNat32 spare_size[kSpares];
};

namespace {

std::atomic<KtFreeList> g_messages{nullptr};

MtMessage *message_take() {
  KtFreeList list = g_messages.load(std::memory_order_acquire);
  return list ? static_cast<MtMessage *>(KiFreeListAllocate(list)) : nullptr;
}

void message_give(MtMessage *m) {
  if (KtFreeList list = g_messages.load(std::memory_order_acquire)) KiFreeListDeallocate(list, m);
}

// Keeps a buffer as one of the channel's spares while there is room.
void keep_or_free(KtMultiThreadChannel ch, void *buffer, KtNat32 size, KtStatus *s) {
  if (!buffer) return;
  KiThreadDebugLock(ch->lock, s);
  if (ch->spare_count < kSpares) {
    ch->spare[ch->spare_count] = buffer;
    ch->spare_size[ch->spare_count] = size;
    ++ch->spare_count;
    buffer = nullptr;
  }
  KiThreadDebugUnlock(ch->lock, s);
  KiDeallocate(buffer);
}

// A spare of at least `length` bytes, or null.
void *take_spare(KtMultiThreadChannel ch, KtNat32 length, KtNat32 *size, KtStatus *s) {
  void *buffer = nullptr;
  KiThreadDebugLock(ch->lock, s);
  for (KtNat32 i = ch->spare_count; i-- > 0;) {
    if (ch->spare_size[i] >= length) {
      buffer = ch->spare[i];
      *size = ch->spare_size[i];
      --ch->spare_count;
      ch->spare[i] = ch->spare[ch->spare_count];
      ch->spare_size[i] = ch->spare_size[ch->spare_count];
      break;
    }
  }
  KiThreadDebugUnlock(ch->lock, s);
  return buffer;
}

// Hands a popped message to the caller and recycles it. Adopting, the caller's
// holder takes the message's buffer and its old buffer becomes a spare.
KtStatus deliver(KtMultiThreadChannel ch, MtMessage *m, KtInt32 *code, KtInt32 *sender,
                 KtNat32 *length, void **buffer, KtNat32 *capacity, bool adopt) {
  KtStatus s = 0;
  if (code) *code = m->code;
  if (sender) *sender = m->sender;
  if (length) *length = m->length;
  void *left = m->data;
  KtNat32 left_size = m->capacity;
  if (m->data && m->length && buffer && capacity) {
    if (adopt) {
      left = *buffer;
      left_size = *capacity;
      *buffer = m->data;
      *capacity = m->capacity;
    } else {
      KtStatus r = ks_mt_buffer_reserve(buffer, capacity, m->length);
      if (r)
        s |= r;
      else
        std::memcpy(*buffer, m->data, m->length);
    }
  }
  keep_or_free(ch, left, left_size, &s);
  message_give(m);
  return s;
}

}  // namespace

KtStatus ks_mt_messages_create(void) {
  if (g_messages.load()) return 0;
  KtFreeList list = KiFreeListCreate(KI_FREELIST_MULTITHREAD_MESSAGE, sizeof(MtMessage));
  if (!list) return KI_STATUS_NO_MEMORY;
  g_messages.store(list, std::memory_order_release);
  return 0;
}

KtStatus ks_mt_messages_destroy(void) {
  KtFreeList list = g_messages.exchange(nullptr);
  return list ? KiFreeListDestroy(list) : 0;
}

KtStatus ks_mt_buffer_reserve(void **buffer, KtNat32 *capacity, KtNat32 size) {
  if (!buffer || !capacity) return KI_STATUS_BAD_ARG;
  if (*buffer && *capacity >= size) return 0;
  void *grown = *buffer ? KiReallocate(*buffer, size) : KiAllocate(size);
  if (!grown) return KI_STATUS_NO_MEMORY;
  *buffer = grown;
  *capacity = size;
  return 0;
}

/* ---- channels --------------------------------------------------------------------------------- */

KI_API KtMultiThreadChannel KiMultiThreadChannelCreate(void *owner) {
  auto *ch = static_cast<KtMultiThreadChannel>(KiAllocate(sizeof(_KtMultiThreadChannel)));
  if (!ch) return nullptr;
  *ch = _KtMultiThreadChannel{};
  ch->owner = owner;
  ch->queue = KiMultiThreadQueueCreate(0);
  ch->lock = KiThreadLockCreate();
  if (!ch->queue || !ch->lock) {
    if (ch->queue) KiMultiThreadQueueDestroy(ch->queue);
    KiThreadLockDestroy(ch->lock);
    KiDeallocate(ch);
    return nullptr;
  }
  return ch;
}

KI_API KtStatus KiMultiThreadChannelDestroy(KtMultiThreadChannel ch) {
  if (!ch) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  void *item = nullptr;
  while (ks_mt_queue_try_pop(ch->queue, &item, &s)) {  // messages never read
    auto *m = static_cast<MtMessage *>(item);
    KiDeallocate(m->data);
    message_give(m);
  }
  s |= KiMultiThreadQueueDestroy(ch->queue);
  for (KtNat32 i = 0; i < ch->spare_count; ++i) KiDeallocate(ch->spare[i]);
  s |= KiThreadLockDestroy(ch->lock);
  KiDeallocate(ch);
  return s;
}

KtStatus ks_mt_channel_push(KtMultiThreadChannel ch, KtInt32 code, const void *data,
                            KtNat32 length, KtInt32 sender) {
  if (!ch) return KI_STATUS_BAD_ARG;
  MtMessage *m = message_take();
  if (!m) return KI_COND_NO_MEMORY;
  KtStatus s = 0;
  m->code = code;
  m->sender = sender;
  m->data = nullptr;
  m->length = 0;
  m->capacity = 0;
  if (data && length) {
    KtNat32 size = 0;
    void *buffer = take_spare(ch, length, &size, &s);
    if (!buffer) {
      buffer = KiAllocate(length);
      size = length;
      if (!buffer) {
        message_give(m);
        return s | KI_STATUS_NO_MEMORY;
      }
    }
    std::memcpy(buffer, data, length);
    m->data = buffer;
    m->length = length;
    m->capacity = size;
  }
  if (!ks_mt_queue_push(ch->queue, m, &s)) {
    KiDeallocate(m->data);
    message_give(m);
  }
  return s;
}

KtStatus ks_mt_channel_pop(KtMultiThreadChannel ch, KtInt32 *code, KtInt32 *sender,
                           KtNat32 *length, void **buffer, KtNat32 *capacity, bool adopt) {
  if (!ch) return KI_STATUS_BAD_ARG;
  void *item = nullptr;
  KtStatus alarm = 0;
  KtStatus s = ks_mt_queue_pop_or_alarm(ch->queue, &item, &alarm);
  if (alarm) {
    if (code) *code = KI_MT_MSG_ALARM;
    if (sender) *sender = -1;
    if (length) *length = 0;
    return s | alarm;
  }
  if (!item) {
    if (code) *code = KI_MT_MSG_IGNORED;
    return s | KI_STATUS_FAIL;
  }
  return s | deliver(ch, static_cast<MtMessage *>(item), code, sender, length, buffer, capacity, adopt);
}

void ks_mt_channel_alarm(KtMultiThreadChannel ch, KtStatus status) {
  if (ch) ks_mt_queue_alarm(ch->queue, status);
}

KtStatus ks_mt_channel_take_alarm(KtMultiThreadChannel ch) { return ch ? ks_mt_queue_take_alarm(ch->queue) : 0; }

bool ks_mt_channel_pending(KtMultiThreadChannel ch) { return ch && ks_mt_queue_pending(ch->queue); }

bool ks_mt_channel_try_pop(KtMultiThreadChannel ch, KtInt32 *code, KtInt32 *sender,
                           KtNat32 *length, void **buffer, KtNat32 *capacity, KtStatus *status) {
  if (!ch) return false;
  void *item = nullptr;
  KtStatus s = 0;
  bool got = ks_mt_queue_try_pop(ch->queue, &item, &s);
  if (got) s |= deliver(ch, static_cast<MtMessage *>(item), code, sender, length, buffer, capacity, true);
  if (status) *status |= s;
  return got;
}

KtNat32 ks_mt_channel_length(KtMultiThreadChannel ch) {
  return ch ? KiMultiThreadQueueLength(ch->queue) : 0;
}

KI_API KtStatus KiMultiThreadChannelPush(KtInt32 code, const void *data, KtNat32 length,
                                         KtMultiThreadChannel ch) {
  KtMultiThreadContext *c = ks_mt_context();
  return ks_mt_channel_push(ch, code, data, length, c ? c->index : -1);
}

KI_API KtStatus KiMultiThreadChannelPop(KtInt32 *code, void **buffer, KtNat32 *capacity,
                                        KtMultiThreadChannel ch) {
  return ks_mt_channel_pop(ch, code, nullptr, nullptr, buffer, capacity, false);
}

KI_API KtStatus KiMultiThreadChannelFlush(KtMultiThreadHandler handler, void **buffer,
                                          KtNat32 *capacity, KtMultiThreadChannel ch, void *user) {
  if (!ch) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  void *local = nullptr;
  KtNat32 local_size = 0;
  if (!buffer || !capacity) {
    buffer = &local;
    capacity = &local_size;
  }
  // Only what is queued now: messages pushed meanwhile stay for the next reader.
  for (KtNat32 n = ks_mt_channel_length(ch); n > 0; --n) {
    KtInt32 code = 0;
    KtNat32 length = 0;
    if (!ks_mt_channel_try_pop(ch, &code, nullptr, &length, buffer, capacity, &s)) break;
    if (handler) s |= handler(code, length ? *buffer : nullptr, user);
  }
  KiDeallocate(local);
  return s;
}
