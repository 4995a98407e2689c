// Extended image output: pictures sent as channels of rows. The dispatch functions
// check a channel's format against the driver first. The defaults that drivers get
// for the extended call-backs either pass whole picture rows straight to the
// driver's row call-backs or keep rows in a row store and deliver them in row order
// (as soon as they are complete when the channel asks for it, else at its end).

#include <algorithm>

#include "dr_internal.h"

namespace {

using namespace dr;

// Bytes of one pixel of a channel format, 0 for formats the defaults do not take.
size_t format_bytes(KtInt32 format) {
  switch (format) {
    case 0: return 3;
    case 3: return sizeof(KtColour);
    case 4: return sizeof(KtColour4);
    case 5: return 4;
    default: return 0;
  }
}

// The driver being called and, when that is the current-driver copy, the current
// driver too: both keep the extended state.
struct Target {
  DrState *s;
  _KtDriver *d;
  _KtDriver *mirror;
};

bool target(Target *t) {
  t->s = ks_id_state();
  if (!t->s) return false;
  t->d = t->s->top;
  t->mirror = (t->d == &t->s->copy && t->s->current && t->s->current != &t->s->copy) ? t->s->current : nullptr;
  return true;
}

void set_state(const Target &t, KtInt32 state) {
  t.d->ext_state = state;
  if (t.mirror) t.mirror->ext_state = state;
}

void set_buffering(const Target &t, bool on) {
  t.d->ext_buffering = on ? 1 : 0;
  if (t.mirror) t.mirror->ext_buffering = t.d->ext_buffering;
}

// The channel check of the dispatch functions: false when a channel is given and the
// driver does not take its format. The driver is asked as any caller asks it, so a
// driver that is not active is told of (diagnostic 574).
bool channel_taken(_KtDriver *driver, const void *channel, KtInt32 format) {
  if (!channel) return true;
  auto supported = dr_fn<KtDriverChannelSupportedFunc>(KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED));
  return supported && supported(format) != 0;
}

_KtDriver *called(DrState *s, _KtDriver *driver) { return driver ? driver : &s->copy; }

// One row of a channel through the row dispatch of its format, to the driver being called.
KtStatus send_row(const Target &t, KtInt32 format, KtInt32 y, const void *row) {
  _KtDriver *d = t.d == &t.s->copy ? nullptr : t.d;
  switch (format) {
    case 0: return KiDriverScanRGBNat8(d, y, static_cast<const KtNat8 *>(row));
    case 3: return KiDriverScanRGBFloat(d, y, static_cast<const KtColour *>(row));
    case 4: return KiDriverScanRGBAFloat(d, y, static_cast<const KtColour4 *>(row));
    case 5: return KiDriverScanRGBANat8(d, y, static_cast<const KtNat8 *>(row));
    default: return kBad;
  }
}

// Whether the driver's rows go through error diffusion, which needs them in order.
bool diffusing(const Target &t) {
  const KtImageUtils *u = ks_id_utils(t.mirror ? t.mirror : t.d);
  if (!u) return false;
  return u->conversion == KI_CONVERSION_FS_RGB || u->conversion == KI_CONVERSION_FS_NOISE_RGB;
}

bool has_utils(const Target &t) { return ks_id_utils(t.mirror ? t.mirror : t.d) != nullptr; }

void store_free(DrState *s) {
  if (s->ext_rows)
    for (KtInt32 r = 0; r < s->ext_height; ++r) KiDeallocate(s->ext_rows[r]);
  KiDeallocate(s->ext_rows);
  s->ext_rows = nullptr;
}

// Sends the received rows in order: while they follow each other (not final), or
// every one received (final). The last delivery of a round frees what it sent.
KtStatus deliver(const Target &t, bool final) {
  DrState *s = t.s;
  const KtInt32 format = s->ext_record.format;
  if (!format_bytes(format)) return kBad;
  KtInt32 next = s->ext_last + 1;
  if (++s->ext_pass >= s->ext_channels) s->ext_pass = 0;
  const bool last_of_round = s->ext_pass == 0;
  KtStatus st = 0;
  const KtInt32 end = final ? s->ext_highest : s->ext_height;
  for (; next < end; ++next) {
    unsigned char *row = s->ext_rows[next];
    if (!row) {
      if (final) continue;
      break;
    }
    st |= send_row(t, format, s->ext_record.ymin + next, row);
    if (last_of_round) {
      KiDeallocate(row);
      s->ext_rows[next] = nullptr;
    }
  }
  if (last_of_round) s->ext_last = next - 1;
  return st;
}

KtStatus buffered_rows(const Target &t, KtInt32 x, KtInt32 y, KtInt32 width, KtInt32 rows, const void *data) {
  DrState *s = t.s;
  const KtChannelImage &r = s->ext_record;
  if (!t.d->ext_buffering || !s->ext_rows) return 0;  // the row store could not be made
  if (x < r.xmin || y < r.ymin || width < 0 || rows < 0 || static_cast<int64_t>(x) + width - 1 > r.xmax ||
      static_cast<int64_t>(y) + rows - 1 > r.ymax)
    return kBad;
  if (rows > 0 && width > 0 && !data) return kBad;
  const size_t bytes = s->ext_bytes;
  const size_t line = static_cast<size_t>(s->ext_width) * bytes;
  const size_t stride = static_cast<size_t>(width) * bytes;
  const auto *p = static_cast<const unsigned char *>(data);
  for (KtInt32 i = 0; i < rows; ++i) {
    const KtInt32 index = y - r.ymin + i;
    unsigned char *&row = s->ext_rows[index];
    if (!row) {
      row = static_cast<unsigned char *>(KiAllocate(static_cast<KtNat32>(line ? line : 1)));
      if (!row) return kNoMemory;
      std::memset(row, 0, line);
    }
    if (stride) std::memcpy(row + static_cast<size_t>(x - r.xmin) * bytes, p + static_cast<size_t>(i) * stride, stride);
  }
  s->ext_highest = std::max(s->ext_highest, y - r.ymin + rows);
  return r.flush ? deliver(t, false) : 0;
}

}  // namespace

/* ---- defaults ------------------------------------------------------------------------------ */

KtInt32 ks_id_channel_supported_default(KtInt32 format) { return format_bytes(format) ? 1 : 0; }

KtStatus ks_id_ext_begin_default(const KtChannelImage *record, void *) {
  Target t;
  if (!target(&t)) return KI_COND_NOT_INIT;
  if (!record) return kBad;
  DrState *s = t.s;
  KtStatus st = t.d->ext_state != kExtIdle ? (KI_STATUS_WARNING | kWrongState) : 0;
  if (t.d->ext_state == kExtBuffered && s->ext_channels > 0) --s->ext_channels;  // begun again: counted once
  set_buffering(t, false);
  const KtChannelImage previous = s->ext_record;
  s->ext_record = *record;
  const size_t bytes = format_bytes(record->format);
  if (!bytes) {
    set_state(t, kExtSkipped);
    return st;
  }
  bool buffered = true;
  if (t.d->capability & KI_DRIVER_CAPABILITY_EXT_SIZED) {
    if (s->mode == 0 && t.d->control_set) {
      _data w = ki::data_nat32(static_cast<KtNat32>(record->xmax + 1));
      _data h = ki::data_nat32(static_cast<KtNat32>(record->ymax + 1));
      t.d->control_set(KI_CONTROL_DRIVER_WIDTH, &w);
      t.d->control_set(KI_CONTROL_DRIVER_HEIGHT, &h);
    }
    buffered = has_utils(t) && diffusing(t);
  }
  if (!buffered) {
    set_state(t, kExtDirect);
    return st;
  }
  const int64_t width = static_cast<int64_t>(record->xmax) - record->xmin + 1;
  const int64_t height = static_cast<int64_t>(record->ymax) - record->ymin + 1;
  if (width <= 0 || height <= 0 || width * static_cast<int64_t>(bytes) > 0xFFFFFFFF ||
      height * static_cast<int64_t>(sizeof(void *)) > 0xFFFFFFFF) {
    set_state(t, kExtSkipped);
    return st | kBad;
  }
  if (s->ext_channels > 0 && (s->ext_width != width || s->ext_height != height || s->ext_bytes != bytes ||
                              record->xmin != previous.xmin || record->ymin != previous.ymin)) {
    // Channels begun buffered share one row store: one of another size or pixel
    // cannot join it, and the channels in it keep their record.
    s->ext_record = previous;
    set_state(t, kExtSkipped);
    return st | kBad;
  }
  set_state(t, kExtBuffered);
  ++s->ext_channels;
  if (s->ext_channels == 1) {
    store_free(s);
    s->ext_width = static_cast<KtInt32>(width);
    s->ext_height = static_cast<KtInt32>(height);
    s->ext_bytes = bytes;
    s->ext_last = -1;
    s->ext_highest = 0;
    s->ext_pass = 0;
    const size_t size = static_cast<size_t>(height) * sizeof(unsigned char *);
    s->ext_rows = static_cast<unsigned char **>(KiAllocate(static_cast<KtNat32>(size)));
    if (!s->ext_rows) return st | kNoMemory;
    std::memset(s->ext_rows, 0, size);
  }
  if (s->ext_rows) set_buffering(t, true);
  return st;
}

KtStatus ks_id_ext_rows_default(void *, KtInt32 x, KtInt32 y, KtInt32 width, KtInt32 rows, const void *data) {
  Target t;
  if (!target(&t)) return KI_COND_NOT_INIT;
  switch (t.d->ext_state) {
    case kExtIdle: return kBadArg;
    case kExtSkipped: return 0;
    case kExtBuffered: return buffered_rows(t, x, y, width, rows, data);
    default: break;
  }
  const KtChannelImage &r = t.s->ext_record;
  const size_t bytes = format_bytes(r.format);
  if (!bytes) return kBad;
  // Rows go on as whole picture rows: one of another width, or not starting at
  // the picture's left edge, is refused.
  const int64_t picture = static_cast<int64_t>(r.xmax) - r.xmin + 1;
  if (rows < 0 || x != r.xmin || width != picture || (rows > 0 && !data)) return kBad;
  KtStatus st = 0;
  const auto *p = static_cast<const unsigned char *>(data);
  const size_t stride = static_cast<size_t>(width) * bytes;
  for (KtInt32 i = 0; i < rows; ++i) st |= send_row(t, r.format, y + i, p + static_cast<size_t>(i) * stride);
  return st;
}

KtStatus ks_id_ext_end_default(void *) {
  Target t;
  if (!target(&t)) return KI_COND_NOT_INIT;
  switch (t.d->ext_state) {
    case kExtIdle: return KI_STATUS_WARNING | kWrongState;
    case kExtBuffered: break;
    default: set_state(t, kExtIdle); return 0;
  }
  DrState *s = t.s;
  KtStatus st = s->ext_rows ? deliver(t, true) : 0;
  if (s->ext_channels > 0) --s->ext_channels;
  if (s->ext_channels == 0) store_free(s);
  set_state(t, kExtIdle);
  set_buffering(t, false);
  return st;
}

void ks_id_ext_release(DrState *s) {
  store_free(s);
  s->ext_channels = 0;
}

/* ---- dispatch -------------------------------------------------------------------------------- */

KI_API KtStatus KiDriverImageBeginExt(_KtDriver *driver, const KtChannelImage *record, void *channel) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (channel && (!record || !channel_taken(driver, channel, record->format))) return 0;
  return ks_id_call<KtDriverImageBeginExtFunc>(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT, record, channel);
}

KI_API KtStatus KiDriverImageEndExt(_KtDriver *driver, void *channel) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (channel && !channel_taken(driver, channel, *static_cast<const KtInt32 *>(channel))) return 0;
  return ks_id_call<KtDriverImageEndExtFunc>(driver, KI_CALLBACK_DRIVER_IMAGE_END_EXT, channel);
}

KI_API KtStatus KiDriverImageExt(_KtDriver *driver, void *channel, KtInt32 x, KtInt32 y, KtInt32 width,
                                 KtInt32 rows, const void *data) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (channel && !channel_taken(driver, channel, *static_cast<const KtInt32 *>(channel))) return 0;
  return ks_id_call<KtDriverImageExtFunc>(driver, KI_CALLBACK_DRIVER_IMAGE_EXT, channel, x, y, width, rows, data);
}

KI_API KtStatus KiDriverChannelSupported(_KtDriver *driver, KtInt32 format, KtInt32 *answer) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (!answer) return kBad;
  *answer = 0;
  _KtDriver *d = called(s, driver);
  if (!ks_id_push_driver(d, s)) return kNoPush;
  auto f = dr_fn<KtDriverChannelSupportedFunc>(d->slots[KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED & 0xFFu]);
  *answer = f ? f(format) : 0;
  ks_id_pop_driver(s);
  return 0;
}
