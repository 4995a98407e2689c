// The screen buffer on the image driver: the functions the module puts in front of
// the current driver's image begin, image end and row call-backs while a screen
// buffer is current, so that every row a renderer sends is stored and then passed
// on; sending a stored picture to the driver; the depth render; and the
// multithreading module's hooks.

#include "kidriver.h"
#include "kimemman.h"
#include "sb_internal.h"

namespace {

using namespace sb;

constexpr KtNat32 kHookIds[kHooks] = {
    KI_CALLBACK_DRIVER_IMAGE_BEGIN,     KI_CALLBACK_DRIVER_IMAGE_END,      KI_CALLBACK_DRIVER_SCAN_RGB_NAT8,
    KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT,  KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT, KI_CALLBACK_DRIVER_IMAGE_EXT,
    KI_CALLBACK_DRIVER_IMAGE_END_EXT,
};

// Neighbours reached by id.
constexpr KtNat32 kViewEvaluate = 0x90400u, kViewParamGet = 0x90401u, kViewSubImage = 9;
constexpr KtNat32 kScanlineRowHook = 0xC0001u;
constexpr KtNat32 kShadowMapMode = 0x50064u, kRayTracedShadows = 0x50064u, kShadowMapRender = 0x200003u;
using ViewEvaluate = KtStatus (*)(void *view);
using ViewParamGet = KtStatus (*)(KtNat32 id, _data *value);
using MtScanlineOutput = KtStatus (*)(void *data, KtInt32 row, KtStatus (*output)(KtInt32, void *));
using MtIsMultiThreading = KtBoolean (*)(void);

template <typename F> F saved(const SbContext *c, SbHook h) { return reinterpret_cast<F>(c->saved[h]); }

/* ---- the installed functions ------------------------------------------------------------------------- */

KtStatus local_image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  SbContext *c = ks_sb_context();
  if (!c) return kBad;
  auto next = saved<KtDriverImageBeginFunc>(c, kHookImageBegin);
  _KtScreenBuffer *sb = c->current;
  if (!sb) return !c->no_output && next ? next(x0, x1, y0, y1) : 0;  // still in a chain, nothing current
  if (!(sb->flags & (kSizeComplete | kSubImageSet))) return kBad;
  const KtNat32 rect[4] = {static_cast<KtNat32>(x0), static_cast<KtNat32>(x1), static_cast<KtNat32>(y0),
                           static_cast<KtNat32>(y1)};
  KtStatus st = KiScreenBufferSetSubImage(sb, rect);
  if (c->no_output) return st;
  if (next) st |= next(x0, x1, y0, y1);
  return st;
}

KtStatus local_image_end(void) {
  SbContext *c = ks_sb_context();
  if (!c) return kBad;
  if (c->no_output) return 0;
  auto next = saved<KtDriverFunc>(c, kHookImageEnd);
  return next ? next() : 0;
}

KtStatus store_nat8(_KtScreenBuffer *sb, KtNat32 row, const KtNat8 *p) { return KiScreenBufferSetScanRGBNat8(sb, row, p); }
KtStatus store_float(_KtScreenBuffer *sb, KtNat32 row, const KtColour *p) {
  return KiScreenBufferSetScanRGBFloat(sb, row, &p->r);
}
KtStatus store_float4(_KtScreenBuffer *sb, KtNat32 row, const KtColour4 *p) {
  return KiScreenBufferSetScanRGBAFloat(sb, row, &p->r);
}

// A row: stored at its absolute row y (unless storing is off), then passed on. While
// it is passed on nothing is stored, so that a driver converting the row and sending
// it again through its call-backs (float rows to 8 bits) does not store it twice.
template <SbHook H, typename P, KtStatus (*Store)(_KtScreenBuffer *, KtNat32, const P *)>
KtStatus local_row(KtInt32 y, const P *pixels) {
  SbContext *c = ks_sb_context();
  if (!c) return kBad;
  KtStatus st = 0;
  _KtScreenBuffer *sb = c->current;
  if (sb && !c->no_store && !c->pass_through) st = Store(sb, static_cast<KtNat32>(y) - sb->y0, pixels);
  const KtBoolean was = c->no_store;
  c->no_store = 1;
  // Rows reaching the function with nothing current (it lies in a chain under a later
  // function) were not stored: they always go on.
  const bool forward = !c->no_output && (!c->no_row_forwarding || c->pass_through || !sb);
  if (forward)
    if (auto next = saved<KtStatus (*)(KtInt32, const P *)>(c, H)) st |= next(y, pixels);
  c->no_store = was;
  return st;
}

KtStatus local_scan_rgb_nat8(KtInt32 y, const KtNat8 *p) { return local_row<kHookScanNat8, KtNat8, store_nat8>(y, p); }
KtStatus local_scan_rgb_float(KtInt32 y, const KtColour *p) {
  return local_row<kHookScanFloat, KtColour, store_float>(y, p);
}
KtStatus local_scan_rgba_float(KtInt32 y, const KtColour4 *p) {
  return local_row<kHookScanFloat4, KtColour4, store_float4>(y, p);
}

// The extended output while the farmer forwards worker rows (no-row-forwarding on):
// the farmer has stored each row already, so what this output sends on through the
// row call-backs reaches the driver without being stored again.
class PassThrough {
 public:
  explicit PassThrough(SbContext *c) : c_(c), was_(c->pass_through) {
    if (c->no_row_forwarding) c->pass_through = 1;
  }
  ~PassThrough() { c_->pass_through = was_; }

 private:
  SbContext *c_;
  KtBoolean was_;
};

KtStatus local_image_ext(void *channel, KtInt32 x, KtInt32 y, KtInt32 width, KtInt32 rows, const void *data) {
  SbContext *c = ks_sb_context();
  if (!c) return kBad;
  auto next = saved<KtDriverImageExtFunc>(c, kHookImageExt);
  if (!next) return KI_COND_NOT_AVAILABLE;
  PassThrough pass(c);
  return next(channel, x, y, width, rows, data);
}

KtStatus local_image_end_ext(void *channel) {
  SbContext *c = ks_sb_context();
  if (!c) return kBad;
  auto next = saved<KtDriverImageEndExtFunc>(c, kHookImageEndExt);
  if (!next) return KI_COND_NOT_AVAILABLE;
  PassThrough pass(c);
  return next(channel);
}

const KtFunc kOwn[kHooks] = {
    ki::as_func(local_image_begin),     ki::as_func(local_image_end), ki::as_func(local_scan_rgb_nat8),
    ki::as_func(local_scan_rgb_float),  ki::as_func(local_scan_rgba_float), ki::as_func(local_image_ext),
    ki::as_func(local_image_end_ext),
};

/* ---- interposition -------------------------------------------------------------------------------------- */

// Puts the module's functions in front of the current driver's (sb not null) or puts
// the driver's back (sb null). A slot whose chain still holds the module's function
// under a function installed after it is left alone either way: its saved function
// stays, so rows reaching the module's function there still go on, and no second
// layer (which would call itself through the later function) is made.
void interpose(SbContext *c, const _KtScreenBuffer *sb) {
  void *driver = KiDriverGet();
  if (driver != c->driver) {  // the slots were replaced wholesale with the driver's
    for (int h = 0; h < kHooks; ++h) {
      c->saved[h] = nullptr;
      c->in_chain[h] = 0;
    }
  }
  bool any = false;
  for (int h = 0; h < kHooks; ++h) {
    const KtFunc own = kOwn[h];
    const KtFunc slot = KiCallBackGet(kHookIds[h]);
    const bool under_another = c->in_chain[h] && slot != own && slot != c->saved[h];
    if (sb) {
      if (slot == own) {
        c->in_chain[h] = 1;
      } else if (!under_another) {
        c->saved[h] = slot;
        c->in_chain[h] = slot && KiCallBackSet(kHookIds[h], own) == 0;
        if (!c->in_chain[h]) c->saved[h] = nullptr;
      }
    } else if (slot == own) {
      if (c->saved[h] && KiCallBackSet(kHookIds[h], c->saved[h]) == 0) {
        c->in_chain[h] = 0;
        c->saved[h] = nullptr;
      }
    } else if (!under_another) {
      c->in_chain[h] = 0;
      c->saved[h] = nullptr;
    }
    any = any || c->in_chain[h];
  }
  c->driver = any ? driver : nullptr;
}

/* ---- the depth render ------------------------------------------------------------------------------------ */

KtStatus local_depth_scanline(KtInt32 y, const KtFloat *depths) {
  SbContext *c = ks_sb_context();
  _KtScreenBuffer *sb = c ? c->current : nullptr;
  if (!sb) return kBad;
  return ks_sb_store_depth_row(sb, static_cast<KtNat32>(y), depths);
}

}  // namespace

/* ---- module parts ------------------------------------------------------------------------------------------ */

KtStatus ks_sb_update_driver(void) {
  SbContext *c = ks_sb_context();
  if (!c || c->busy || KiThreadIsChild()) return 0;
  _KtScreenBuffer *sb = c->current;
  if (!ks_sb_valid(sb) || !ks_sb_has(sb, kColour)) return 0;
  return KiScreenBufferSet(sb);
}

KtStatus ks_sb_driver_terminate(void) {
  SbContext *c = ks_sb_context();
  if (!c) return 0;
  c->busy = 1;
  interpose(c, nullptr);
  c->busy = 0;
  c->current = nullptr;
  return 0;
}

bool ks_sb_multithreading(const SbContext *c) {
  auto f = c ? reinterpret_cast<MtIsMultiThreading>(c->mt_is_multithreading) : nullptr;
  return f && f() != 0;
}

KtStatus ks_sb_mt_scanline_output(void *data, KtInt32 row, KtStatus (*output)(KtInt32, void *)) {
  SbContext *c = ks_sb_context();
  if (auto f = c ? reinterpret_cast<MtScanlineOutput>(c->mt_scanline_output) : nullptr) return f(data, row, output);
  return output ? output(row, data) : 0;
}

KtStatus ks_sb_render_depth(void) {
  SbContext *c = ks_sb_context();
  if (!c) return ki::diagnostic(kBad, kNoContext, kModule);
  _KtScreenBuffer *sb = c->current;
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 757, kModule);
  auto evaluate = ki::callback<ViewEvaluate>(kViewEvaluate);
  auto param = ki::callback<ViewParamGet>(kViewParamGet);
  KtStatus st = evaluate ? evaluate(nullptr) : kBad;
  const KtNat32 *rect = nullptr;
  _data value = ki::data_none();
  if (!KI_FAILED(st) && param && param(kViewSubImage, &value) == 0) rect = static_cast<const KtNat32 *>(value.value.ptr);
  const bool sub = sb->flags & kSubImageSet;
  const KtNat32 last_x = sub ? sb->x1 : sb->width - 1, last_y = sub ? sb->y1 : sb->height - 1;
  if (!(sb->flags & kSizeComplete) || !rect || rect[1] != last_x || rect[3] != last_y)
    return ki::diagnostic(kBad, 758, kModule);
  // The pass leaves the caller's driver and row hook as it found them. A driver
  // created during it must not become current: the first farm of the multithreading
  // module creates its pseudo driver, and while the driver mode is 0 the first driver
  // created is made current, which ends the caller's display. The mode is held at 1
  // for the pass.
  const KtFunc hook = KiCallBackGet(kScanlineRowHook);
  _data driver_mode = ki::data_none();
  _data held = ki::data_bits(1);
  const bool hold = KiControlGet(KI_CONTROL_DRIVER_MODE, &driver_mode) == 0 && driver_mode.value.bits == 0 &&
                    KiControlSet(KI_CONTROL_DRIVER_MODE, &held) == 0;
  st |= KiCallBackSet(kScanlineRowHook, ki::as_func(local_depth_scanline));
  _data mode = ki::data_none();
  if (KiControlGet(kShadowMapMode, &mode) == 0 && mode.value.nat32 == 1)
    st |= KiExecute(kRayTracedShadows);
  else
    st |= KiExecute(kShadowMapRender);
  st |= KiCallBackSet(kScanlineRowHook, hook);
  if (hold) st |= KiControlSet(KI_CONTROL_DRIVER_MODE, &driver_mode);
  return st;
}

/* ---- the public functions ------------------------------------------------------------------------------------- */

KI_API KtStatus KiScreenBufferSet(_KtScreenBuffer *sb) {
  SbContext *c = ks_sb_context();
  if (!c) return ki::diagnostic(kBad, kNoContext, kModule);
  if (sb && !ks_sb_valid(sb)) return ki::diagnostic(kBad, 691, kModule);
  if (sb && !ks_sb_has(sb, kColour)) return ki::diagnostic(kBad, 710, kModule);
  c->busy = 1;
  interpose(c, sb);
  c->busy = 0;
  c->current = sb;
  return 0;
}

KI_API _KtScreenBuffer *KiScreenBufferGet(void) {
  SbContext *c = ks_sb_context();
  if (!c) {
    ki::diagnostic(kBad, kNoContext, kModule);
    return nullptr;
  }
  return c->current;
}

KI_API KtStatus KiScreenBufferDisplay(_KtScreenBuffer *sb) {
  SbContext *c = ks_sb_context();
  if (!c) return ki::diagnostic(kBad, kNoContext, kModule);
  if (c->no_output) return 0;
  if (!sb) sb = c->current;
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 692, kModule);
  if (sb->width == 0 || sb->height == 0 || !ks_sb_has(sb, kColour) || sb->x1 < sb->x0 || sb->y1 < sb->y0)
    return ki::diagnostic(kBad, 711, kModule);
  const KtNat32 n = sb->x1 - sb->x0 + 1;
  auto *row = static_cast<KtFloat *>(KiAllocate(n * 4 * static_cast<KtNat32>(sizeof(KtFloat))));
  if (!row) {
    ki::diagnostic(kNoMemory, 700, kModule);
    return ki::diagnostic(kNoMemory, 731, kModule, kNoMemory);
  }
  const KtBoolean was = c->no_store;
  c->no_store = 1;
  _KtDriver *driver = KiDriverGet();
  KtStatus st = KiDriverImageBegin(driver, static_cast<KtInt32>(sb->x0), static_cast<KtInt32>(sb->x1),
                                   static_cast<KtInt32>(sb->y0), static_cast<KtInt32>(sb->y1));
  if (!KI_FAILED(st)) {
    const bool alpha = ks_sb_has(sb, kAlpha);
    for (KtNat32 y = sb->y0;; ++y) {
      const KtInt32 at = static_cast<KtInt32>(y);
      if (alpha) {
        st |= KiScreenBufferGetScanRGBAFloat(sb, y - sb->y0, row);
        st |= KiDriverScanRGBAFloat(driver, at, reinterpret_cast<const KtColour4 *>(row));
      } else {
        st |= KiScreenBufferGetScanRGBFloat(sb, y - sb->y0, row);
        st |= KiDriverScanRGBFloat(driver, at, reinterpret_cast<const KtColour *>(row));
      }
      if (y == sb->y1) break;
    }
    st |= KiDriverImageEnd(driver);
  }
  KiDeallocate(row);
  c->no_store = was;
  if (!KI_FAILED(st)) return 0;
  return ki::diagnostic(st, 731, kModule, st);
}
