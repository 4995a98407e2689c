// The pseudo driver through which workers draw, the farmer's side of row output,
// and images read and destroyed on the farmer's thread for the workers.
//
// The pseudo driver is a driver object of the driver module made from this module's
// entry; its call-backs forward every row and text line of a worker to the farmer,
// so that only the farmer's thread touches the real driver.

#include <cstring>

#include "kimultit_farm.hpp"
#include "mt_internal.h"

namespace {

constexpr KtStatus kNotAvailable = KI_COND_NOT_AVAILABLE;  // 0x102

bool on_worker(const KtMultiThreadContext *c) { return c && c->worker && ks_mt_active(c) && c->input; }

KtStatus push_row(KtInt32 y, const void *row, KtNat32 pixel_size) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!on_worker(c)) return 0;
  KtNat32 length = c->bytes_per_line ? c->bytes_per_line : c->pseudo_row_width * pixel_size;
  if (!row || !length) return KI_STATUS_BAD_ARG;
  return ks_mt_worker_push(c, y, row, length);
}

// Each call-back has the type of the driver call it stands for.
KtStatus scan_rgb_nat8(KtInt32 y, const KtNat8 *row) { return push_row(y, row, 3); }
KtStatus scan_rgb_float(KtInt32 y, const KtColour *row) { return push_row(y, row, 3 * sizeof(KtFloat)); }
KtStatus scan_rgba_float(KtInt32 y, const KtColour4 *row) { return push_row(y, row, 4 * sizeof(KtFloat)); }

// Off a worker the pseudo driver passes text and interrupt checks on to the real
// driver's call-backs; while the pseudo driver is itself the current driver those
// lead back here, and the inner call answers nothing instead of going round again.
thread_local bool t_passing_on = false;
struct PassingOn {
  PassingOn() { t_passing_on = true; }
  ~PassingOn() { t_passing_on = false; }
};

KtStatus text_output(const char *text) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!text) return KI_STATUS_BAD_ARG;
  if (on_worker(c)) {
    // A line too long for one message is cut, never dropped.
    char line[KI_MT_TEXT_MAX];
    size_t n = strnlen(text, KI_MT_TEXT_MAX - 1);
    std::memcpy(line, text, n);
    line[n] = '\0';
    return ks_mt_worker_push(c, KI_MT_MSG_TEXT, line, static_cast<KtNat32>(n + 1));
  }
  auto real = c ? ks_mt_fn<MtTextOutput>(c->real_text) : nullptr;
  if (!real || t_passing_on) return 0;
  PassingOn hold;
  return real(text);
}

KtStatus check_interrupt(void) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!on_worker(c)) {
    // A thread that is no farm's worker may have no real check to ask (the caller of a
    // class farm, whose polls come here once its threads have set this driver up): an
    // interrupt already in the system status word answers it, as a worker's poll does.
    auto real = c ? ks_mt_fn<MtCheckInterrupt>(c->real_check) : nullptr;
    if (!real || t_passing_on) return KsSystemStatusGet() & KI_STATUS_INTERRUPTED;
    PassingOn hold;
    return real();
  }
  KtStatus s = 0;
  if (--c->countdown <= 0) {
    s = ks_mt_worker_push(c, KI_MT_MSG_POLL, nullptr, 0);
    KtNat32 period = c->poll_period.load(std::memory_order_relaxed);
    c->countdown = static_cast<KtInt32>(period ? period : 1);
  }
  return c->interrupt_word | s;
}

KtStatus image_begin(KtInt32 first_x, KtInt32 last_x, KtInt32, KtInt32) {
  if (KtMultiThreadContext *c = ks_mt_context())
    c->pseudo_row_width = last_x >= first_x ? static_cast<KtNat32>(last_x - first_x + 1) : 0;
  return 0;
}

KtStatus answer_zero(void) { return 0; }
KtStatus answer_image_type(KtInt32) { return 0; }
_image *answer_bit_blt(_image *) { return nullptr; }
KtInt32 answer_text_input(char *, KtInt32) { return -1; }
KtStatus answer_line(const KtInt32 *, const KtInt32 *) { return 0x100; }
KtStatus answer_not_available(void) { return kNotAvailable; }

}  // namespace

KtFunc ks_mt_pseudo_callback(KtNat32 id) {
  using namespace mt_ids;
  switch (id) {
    case kScanRGBNat8: return ki::as_func(scan_rgb_nat8);
    case kScanRGBFloat: return ki::as_func(scan_rgb_float);
    case kScanRGBAFloat: return ki::as_func(scan_rgba_float);
    case kTextOutput: return ki::as_func(text_output);
    case kCheckInterrupt: return ki::as_func(check_interrupt);
    case kImageBegin: return ki::as_func(image_begin);
    case kDisplayBegin:
    case kDisplayEnd:
    case kImageEnd: return ki::as_func(answer_zero);
    case kImageType: return ki::as_func(answer_image_type);
    case kBitBlt: return ki::as_func(answer_bit_blt);
    case kTextInput: return ki::as_func(answer_text_input);
    case kLine2: return ki::as_func(answer_line);
    default: break;
  }
  // The rest of the driver call-backs up to 0x1A0034, except the unused 0x1A0014 and
  // the driver's own functions 0x1A0027-0x1A002A.
  if (id >= 0x1A0005u && id <= 0x1A0034u && id != 0x1A0014u && (id < 0x1A0027u || id > 0x1A002Au))
    return ki::as_func(answer_not_available);
  return nullptr;
}

KI_API KtStatus KsMultiThreadDriverCreate(void) {
  if (ks_mt_pseudo_driver()) return 0;
  auto create = ki::callback<MtDriverCreate>(mt_ids::kDriverCreate);
  _KtDriver *driver = create ? create(KiEntryMultiThread) : nullptr;
  if (!driver) return KI_COND_NO_MEMORY;
  ks_mt_pseudo_driver_set(driver);
  return 0;
}

KI_API KtStatus KiMultiThreadDriverSetup(const _data *scanline_output) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  _KtDriver *pseudo = ks_mt_pseudo_driver();
  auto set = ki::callback<MtDriverSet>(mt_ids::kDriverSet);
  if (!pseudo || !set) return 0;  // no driver module: nothing draws
  KtStatus s = set(pseudo);
  if (c->image_set) {
    if (ks_mt_module_up(mt_ids::kDriverModule)) {
      _data on = ki::data_bool(1);
      s |= KiControlSet(mt_ids::kDriverHasImageInfo, &on);
    }
    if (scanline_output && scanline_output->type != KI_TYPE_NULL && ks_mt_module_up(mt_ids::kScanlineModule)) {
      _data value = *scanline_output;
      s |= KiControlSet(mt_ids::kScanlineOutput, &value);
    }
  }
  c->countdown = static_cast<KtInt32>(c->poll_period.load(std::memory_order_relaxed));
  return s;
}

/* ---- rows on the farmer's side ----------------------------------------------------------------- */

KI_API KtStatus KiMultiThreadScanlineOutput(void *data, KtInt32 row, KtMultiThreadRowOutput output) {
  KtMultiThreadContext *c = ks_mt_context();
  if (c && ks_mt_active(c) && c->image_begun && !c->in_scanline_output &&
      c->worker_output.load(std::memory_order_relaxed)) {
    c->in_scanline_output = true;
    KtStatus s = 0;
    if (c->screen_buffer_answer && output) s |= output(row, data);
    auto rows = ki::callback<MtImageExt>(mt_ids::kDriverImageExt);
    // A worker's row is a whole row of the farm's picture: it starts at its left edge.
    s |= rows ? rows(nullptr, nullptr, c->description.first_x, row, static_cast<KtInt32>(c->row_width), 1, data)
              : KI_STATUS_FAIL;
    c->in_scanline_output = false;
    return s;
  }
  return output ? output(row, data) : 0;
}

/* ---- images through the farmer ------------------------------------------------------------------- */

KtStatus ks_mt_serve_image_request(KtMultiThreadContext *c, KtInt32 code, const void *data) {
  void *answer = nullptr;
  if (code == KI_MT_MSG_IMAGE_READ) {
    auto read = ki::callback<MtImageRead>(mt_ids::kImageRead);
    answer = read && data ? read(static_cast<const char *>(data)) : nullptr;
  } else {
    void *image = nullptr;
    if (data) std::memcpy(&image, data, sizeof image);
    auto destroy = ki::callback<MtImageDestroy>(mt_ids::kImageDestroy);
    KtStatus st = destroy ? destroy(static_cast<_image *>(image)) : KI_STATUS_FAIL;
    answer = reinterpret_cast<void *>(static_cast<uintptr_t>(st));
  }
  return ks_mt_farmer_push(c, c->reply, KI_MT_MSG_REPLY, &answer, sizeof answer);
}

namespace {

// A worker's request: one at a time, since all wait on the one reply channel.
KtStatus ask_farmer(KtMultiThreadContext *c, KtInt32 code, const void *data, KtNat32 length, void **answer) {
  KtStatus s = 0;
  KtThreadLock lock = ks_mt_image_lock();
  KiThreadDebugLock(lock, &s);
  s |= ks_mt_worker_push(c, code, data, length);
  if (!KI_FAILED(s)) {
    if (c->class_farmer) ks_mt_class_farmer_wake(c->class_farmer);
    void *buffer = nullptr;
    KtNat32 capacity = 0, got = 0;
    KtInt32 reply = 0;
    s |= ks_mt_channel_pop(c->reply, &reply, nullptr, &got, &buffer, &capacity);
    if (reply == KI_MT_MSG_REPLY && got >= sizeof(void *)) std::memcpy(answer, buffer, sizeof(void *));
    else s |= KI_STATUS_FAIL;
    KiDeallocate(buffer);
  }
  KiThreadDebugUnlock(lock, &s);
  return s;
}

}  // namespace

KI_API void *KiMultiThreadImageRead(const char *name) {
  if (!name) return nullptr;
  KtMultiThreadContext *c = ks_mt_context();
  if (!c || !c->worker || !ks_mt_active(c) || !c->input || !c->reply) {
    auto read = ki::callback<MtImageRead>(mt_ids::kImageRead);
    return read ? read(name) : nullptr;
  }
  void *image = nullptr;
  KtStatus s = ask_farmer(c, KI_MT_MSG_IMAGE_READ, name, static_cast<KtNat32>(std::strlen(name) + 1), &image);
  return KI_FAILED(s) ? nullptr : image;
}

KI_API KtStatus KiMultiThreadImageDestroy(void *image) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c || !c->worker || !ks_mt_active(c) || !c->input || !c->reply) {
    auto destroy = ki::callback<MtImageDestroy>(mt_ids::kImageDestroy);
    return destroy ? destroy(static_cast<_image *>(image)) : KI_STATUS_FAIL;
  }
  void *answer = nullptr;
  KtStatus s = ask_farmer(c, KI_MT_MSG_IMAGE_DESTROY, &image, sizeof image, &answer);
  if (KI_FAILED(s)) return s;
  return static_cast<KtStatus>(reinterpret_cast<uintptr_t>(answer));
}
