// Extended image output: pictures sent as channels of rows. The dispatch functions
// check a channel's format against the driver first; the defaults that drivers get
// for the extended call-backs pass complete rows straight to the driver's row
// call-backs (the row store that reorders rows belongs here too, beside them).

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

// The channel check of the dispatch functions: false when a channel is given and the
// driver does not take its format.
bool channel_taken(_KtDriver *d, const void *channel, KtInt32 format) {
  if (!channel) return true;
  auto supported = dr_fn<KtDriverChannelSupportedFunc>(d->slots[KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED & 0xFFu]);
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

}  // namespace

/* ---- defaults ------------------------------------------------------------------------------ */

KtInt32 ks_id_channel_supported_default(KtInt32 format) { return format_bytes(format) ? 1 : 0; }

KtStatus ks_id_ext_begin_default(const KtChannelImage *record, void *) {
  Target t;
  if (!target(&t)) return KI_COND_NOT_INIT;
  if (!record) return kBad;
  KtStatus st = t.d->ext_state != kExtIdle ? (KI_STATUS_WARNING | kWrongState) : 0;
  t.s->ext_record = *record;
  if (!format_bytes(record->format)) {
    set_state(t, kExtSkipped);
    return st;
  }
  if ((t.d->capability & KI_DRIVER_CAPABILITY_EXT_SIZED) && t.s->mode == 0 && t.d->control_set) {
    _data w = ki::data_nat32(static_cast<KtNat32>(record->xmax + 1));
    _data h = ki::data_nat32(static_cast<KtNat32>(record->ymax + 1));
    t.d->control_set(KI_CONTROL_DRIVER_WIDTH, &w);
    t.d->control_set(KI_CONTROL_DRIVER_HEIGHT, &h);
  }
  set_state(t, kExtDirect);
  return st;
}

KtStatus ks_id_ext_rows_default(void *, KtInt32, KtInt32 y, KtInt32 width, KtInt32 rows, const void *data) {
  Target t;
  if (!target(&t)) return KI_COND_NOT_INIT;
  switch (t.d->ext_state) {
    case kExtIdle: return kBadArg;
    case kExtSkipped: return 0;
    default: break;
  }
  const KtChannelImage &r = t.s->ext_record;
  const size_t bytes = format_bytes(r.format);
  if (!bytes) return kBad;
  // Rows go on as whole picture rows: a row of another width is refused.
  const int64_t picture = static_cast<int64_t>(r.xmax) - r.xmin + 1;
  if (rows < 0 || width != picture || (rows > 0 && !data)) return kBad;
  KtStatus st = 0;
  const auto *p = static_cast<const unsigned char *>(data);
  const size_t stride = static_cast<size_t>(width) * bytes;
  for (KtInt32 i = 0; i < rows; ++i) st |= send_row(t, r.format, y + i, p + static_cast<size_t>(i) * stride);
  return st;
}

KtStatus ks_id_ext_end_default(void *) {
  Target t;
  if (!target(&t)) return KI_COND_NOT_INIT;
  if (t.d->ext_state == kExtIdle) return KI_STATUS_WARNING | kWrongState;
  set_state(t, kExtIdle);
  return 0;
}

/* ---- dispatch -------------------------------------------------------------------------------- */

KI_API KtStatus KiDriverImageBeginExt(_KtDriver *driver, const KtChannelImage *record, void *channel) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (channel && (!record || !channel_taken(called(s, driver), channel, record->format))) return 0;
  return ks_id_call<KtDriverImageBeginExtFunc>(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT, record, channel);
}

KI_API KtStatus KiDriverImageEndExt(_KtDriver *driver, void *channel) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (channel && !channel_taken(called(s, driver), channel, *static_cast<const KtInt32 *>(channel))) return 0;
  return ks_id_call<KtDriverImageEndExtFunc>(driver, KI_CALLBACK_DRIVER_IMAGE_END_EXT, channel);
}

KI_API KtStatus KiDriverImageExt(_KtDriver *driver, void *channel, KtInt32 x, KtInt32 y, KtInt32 width,
                                 KtInt32 rows, const void *data) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (channel && !channel_taken(called(s, driver), channel, *static_cast<const KtInt32 *>(channel))) return 0;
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
