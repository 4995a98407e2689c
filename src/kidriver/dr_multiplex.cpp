// The multiplex driver "kidrvmul": current while drivers are enabled beside the
// current one. It keeps no state of its own: each call goes to every enabled driver
// in list order (the driver current before multiplexing first), each pushed while
// it runs, and their answers are combined by the call's rule: all drivers, the
// first that succeeds, the first positive text length, the first block transfer
// that answers, per channel for extended output, or not available at all.

#include "dr_internal.h"

namespace {

using namespace dr;

constexpr KtNat32 kNoOutput = 0x450064u;  // the screen buffer's no-output switch

constexpr KtNat32 at(KtNat32 id) { return id & 0xFFu; }

// Calls the slot of every enabled driver (an empty slot answers `missing`);
// `combine` takes each answer and says whether to go on. Answers false when a
// driver could not be pushed.
template <KtNat32 Id, typename F, typename R, typename Combine, typename... A>
bool each(DrState *s, R missing, Combine combine, A... args) {
  for (DrEnabled *n = s->enabled; n; n = n->next) {
    _KtDriver *d = n->driver;
    if (!ks_id_push_driver(d, s)) return false;
    auto f = dr_fn<F>(d->slots[at(Id)]);
    const R r = f ? f(args...) : missing;
    ks_id_pop_driver(s);
    if (!combine(r)) break;
  }
  return true;
}

// Every driver is called; the answers are ORed (so any driver's interrupt is reported).
template <KtNat32 Id, typename F, typename... A> KtStatus all(A... args) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  KtStatus st = 0;
  auto combine = [&](KtStatus r) {
    st |= r;
    return true;
  };
  if (!each<Id, F, KtStatus>(s, kNotAvailable, combine, args...)) return kNoPush;
  return st;
}

// Drivers are called until one answers 0.
template <KtNat32 Id, typename F, typename... A> KtStatus first_success(A... args) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  KtStatus st = 0;
  bool done = false;
  auto combine = [&](KtStatus r) {
    if (r == 0) {
      done = true;
      return false;
    }
    st |= r;
    return true;
  };
  if (!each<Id, F, KtStatus>(s, kNotAvailable, combine, args...)) return kNoPush;
  return done ? 0 : st;
}

// Colour indices go on as their low 8 bits.
template <KtNat32 Id> KtStatus index_colour(KtNat32 index) { return all<Id, KtDriverIndexFunc>(index & 0xFFu); }

// The input test keeps the file where it was, for each driver.
KtStatus input_test(KtImage *image) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  KtStatus st = 0;
  for (DrEnabled *n = s->enabled; n; n = n->next) {
    const KtStatus r = KiDriverInputTest(n->driver, image);
    if (r == kNoPush) return kNoPush;
    if (r == 0) return 0;
    st |= r;
  }
  return st;
}

// Text input: the first answer above 0, else the last driver's answer.
KtInt32 text_input(char *buffer, KtInt32 size) {
  DrState *s = ks_id_state();
  if (!s) return -1;
  KtInt32 answer = 0;
  auto combine = [&](KtInt32 r) {
    answer = r;
    return r <= 0;
  };
  if (!each<KI_CALLBACK_DRIVER_TEXT_INPUT, KtDriverTextInputFunc, KtInt32>(s, -1, combine, buffer, size))
    return static_cast<KtInt32>(kNoPush);
  return answer;
}

// Block transfer: the first driver that answers an image.
KtImage *bitblt(KtImage *image) {
  DrState *s = ks_id_state();
  if (!s) return nullptr;
  KtImage *answer = nullptr;
  auto combine = [&](KtImage *r) {
    answer = r;
    return r == nullptr;
  };
  if (!each<KI_CALLBACK_DRIVER_BITBLT, KtDriverBitBltFunc, KtImage *>(s, static_cast<KtImage *>(nullptr), combine, image)) return nullptr;
  return answer;
}

template <typename... A> KtStatus not_available(A...) { return kNotAvailable; }

// Extended output: a call carrying a channel reaches the drivers that take its
// format; one without a channel is taken as the driver before took it.
template <KtNat32 Id, typename F, typename... A> KtStatus per_channel(const void *channel, KtInt32 format, A... args) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  KtStatus st = 0;
  bool supported = true;
  for (DrEnabled *n = s->enabled; n; n = n->next) {
    _KtDriver *d = n->driver;
    if (!ks_id_push_driver(d, s)) return kNoPush;
    if (channel) {
      auto taken = dr_fn<KtDriverChannelSupportedFunc>(KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED));
      supported = taken && taken(format) != 0;
    }
    if (supported) {
      auto f = dr_fn<F>(d->slots[at(Id)]);
      st |= f ? f(args...) : 0;
    }
    ks_id_pop_driver(s);
  }
  return st;
}

KtInt32 channel_format(const void *channel) { return channel ? *static_cast<const KtInt32 *>(channel) : 0; }

KtStatus image_begin_ext(const KtChannelImage *record, void *channel) {
  const KtInt32 format = channel && record ? record->format : 0;
  return per_channel<KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT, KtDriverImageBeginExtFunc>(channel && record ? channel : nullptr,
                                                                                   format, record, channel);
}

KtStatus image_end_ext(void *channel) {
  return per_channel<KI_CALLBACK_DRIVER_IMAGE_END_EXT, KtDriverImageEndExtFunc>(channel, channel_format(channel),
                                                                               channel);
}

KtStatus image_ext(void *channel, KtInt32 x, KtInt32 y, KtInt32 width, KtInt32 rows, const void *data) {
  _data off = ki::data_bool(0);
  if (KiControlGet(kNoOutput, &off) == 0 && off.type == KI_TYPE_BOOLEAN && off.value.boolean) return 0;
  return per_channel<KI_CALLBACK_DRIVER_IMAGE_EXT, KtDriverImageExtFunc>(channel, channel_format(channel), channel, x,
                                                                        y, width, rows, data);
}

// A channel format counts as supported when any enabled driver supports it.
KtInt32 channel_supported(KtInt32 format) {
  DrState *s = ks_id_state();
  if (!s) return 0;
  KtInt32 answer = 0;
  for (DrEnabled *n = s->enabled; n; n = n->next) {
    _KtDriver *d = n->driver;
    if (!ks_id_push_driver(d, s)) return 0;
    auto f = dr_fn<KtDriverChannelSupportedFunc>(KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED));
    answer |= f ? f(format) : 0;
    ks_id_pop_driver(s);
  }
  return answer;
}

using P = void *;
using Point2 = const KtInt32 *;

KtFunc function(KtNat32 id) {
#define ALL(name, F) \
  case name: return ki::as_func(all<name, F>)
#define ALL_ARGS(name, F, ...) \
  case name: return ki::as_func(all<name, F, __VA_ARGS__>)
#define FIRST(name, F, ...) \
  case name: return ki::as_func(first_success<name, F, __VA_ARGS__>)
  switch (id) {
    ALL(KI_CALLBACK_DRIVER_DISPLAY_BEGIN, KtDriverFunc);
    ALL(KI_CALLBACK_DRIVER_DISPLAY_END, KtDriverFunc);
    ALL_ARGS(KI_CALLBACK_DRIVER_IMAGE_BEGIN, KtDriverImageBeginFunc, KtInt32, KtInt32, KtInt32, KtInt32);
    ALL(KI_CALLBACK_DRIVER_IMAGE_END, KtDriverFunc);
    ALL_ARGS(KI_CALLBACK_DRIVER_PRIM_BEGIN, KtDriverPointerFunc, P);
    ALL(KI_CALLBACK_DRIVER_PRIM_END, KtDriverFunc);
    ALL(KI_CALLBACK_DRIVER_CLEAR, KtDriverFunc);
    case KI_CALLBACK_DRIVER_COLOUR_INDEX: return ki::as_func(index_colour<KI_CALLBACK_DRIVER_COLOUR_INDEX>);
    case KI_CALLBACK_DRIVER_BG_COLOUR_INDEX: return ki::as_func(index_colour<KI_CALLBACK_DRIVER_BG_COLOUR_INDEX>);
    ALL_ARGS(KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8, KtDriverColourNat8Func, const KtNat8 *);
    ALL_ARGS(KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8, KtDriverColourNat8Func, const KtNat8 *);
    ALL_ARGS(KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT, KtDriverColourFloatFunc, const KtColour *);
    ALL_ARGS(KI_CALLBACK_DRIVER_BG_COLOUR_RGB_FLOAT, KtDriverColourFloatFunc, const KtColour *);
    ALL_ARGS(KI_CALLBACK_DRIVER_SCAN_INDEX, KtDriverScanIndexFunc, KtInt32, const KtNat32 *);
    ALL_ARGS(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, KtDriverScanNat8Func, KtInt32, const KtNat8 *);
    ALL_ARGS(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT, KtDriverScanFloatFunc, KtInt32, const KtColour *);
    ALL_ARGS(KI_CALLBACK_DRIVER_POINT2, KtDriverPoint2Func, Point2);
    ALL_ARGS(KI_CALLBACK_DRIVER_POINT3, KtDriverPoint3Func, const KtPoint *);
    ALL_ARGS(KI_CALLBACK_DRIVER_POINT4, KtDriverPoint4Func, const KtHPoint *);
    FIRST(KI_CALLBACK_DRIVER_GET_COLOUR_CELL, KtDriverPointerFunc, P);
    case KI_CALLBACK_DRIVER_TEXT_INPUT: return ki::as_func(text_input);
    FIRST(KI_CALLBACK_DRIVER_TEXT_OUTPUT, KtDriverTextOutputFunc, const char *);
    ALL_ARGS(KI_CALLBACK_DRIVER_INPUT_DATA, KtDriverImageFunc, KtImage *);
    case KI_CALLBACK_DRIVER_INPUT_TEST: return ki::as_func(input_test);
    ALL(KI_CALLBACK_DRIVER_CHECK_INTERRUPT, KtDriverFunc);
    ALL_ARGS(KI_CALLBACK_DRIVER_GEOMETRY, KtDriverPointerFunc, P);
    ALL_ARGS(KI_CALLBACK_DRIVER_LINE2, KtDriverLine2Func, Point2, Point2);
    ALL_ARGS(KI_CALLBACK_DRIVER_LINE3, KtDriverLine3Func, const KtPoint *, const KtPoint *);
    ALL_ARGS(KI_CALLBACK_DRIVER_LINE4, KtDriverLine4Func, const KtHPoint *, const KtHPoint *);
    ALL_ARGS(KI_CALLBACK_DRIVER_IMAGE_TYPE, KtDriverImageTypeFunc, KtInt32);
    ALL_ARGS(KI_CALLBACK_DRIVER_POLYGON3, KtDriverPolygon3Func, P, P, P);
    ALL_ARGS(KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, KtDriverImagePrimitiveFunc, KtBitfield, KtInt32,
             const KtImagePrimitivePoints *);
    ALL(KI_CALLBACK_DRIVER_REFRESH, KtDriverFunc);
    FIRST(KI_CALLBACK_DRIVER_GET_POINTING_DEVICE, KtDriverPointer3Func, P, P, P);
    FIRST(KI_CALLBACK_DRIVER_NEXT_POINTING_DEVICE, KtDriverPointer4Func, P, P, P, P);
    ALL(KI_CALLBACK_DRIVER_RESET, KtDriverFunc);
    case KI_CALLBACK_DRIVER_RT_INITIALISE:
    case KI_CALLBACK_DRIVER_RT_TERMINATE: return ki::as_func(not_available<>);
    case KI_CALLBACK_DRIVER_SET_COLOUR_CELLS: return ki::as_func(not_available<P, KtNat32 **, KtNat32>);
    case KI_CALLBACK_DRIVER_UPDATE: return ki::as_func(not_available<KtImage *>);
    case KI_CALLBACK_DRIVER_BITBLT: return ki::as_func(bitblt);
    ALL_ARGS(KI_CALLBACK_DRIVER_PRIM_GEOMETRY, KtDriverPointerFunc, P);
    ALL_ARGS(KI_CALLBACK_DRIVER_EDGE_GEOMETRY, KtDriverPointer2Func, P, P);
    ALL_ARGS(KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT, KtDriverScanFloat4Func, KtInt32, const KtColour4 *);
    ALL_ARGS(KI_CALLBACK_DRIVER_LINE_THICKNESS, KtDriverLineThicknessFunc, KtFloat);
    ALL_ARGS(KI_CALLBACK_DRIVER_LINE_PATTERN, KtDriverLinePatternFunc, const KtFloat *, KtInt32);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT: return ki::as_func(image_begin_ext);
    case KI_CALLBACK_DRIVER_IMAGE_END_EXT: return ki::as_func(image_end_ext);
    case KI_CALLBACK_DRIVER_IMAGE_EXT: return ki::as_func(image_ext);
    case KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED: return ki::as_func(channel_supported);
    ALL_ARGS(KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8, KtDriverScanNat8Func, KtInt32, const KtNat8 *);
    default: return nullptr;
  }
#undef ALL
#undef ALL_ARGS
#undef FIRST
}

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return kBad;
  *word = function(id);
  return 0;
}

/* ---- controls -------------------------------------------------------------------------------------- */

// The value of the first enabled driver whose control get answers it.
KtStatus first_value(DrState *s, KtNat32 key, _data *value) {
  KtStatus st = 0;
  for (DrEnabled *n = s->enabled; n; n = n->next) {
    const _KtDriver *d = n->driver;
    _data v = ki::data_none();
    const KtStatus r = d->control_get ? d->control_get(key, &v) : kFail;
    if (r == 0) {
      *value = v;
      return 0;
    }
    st |= r;
  }
  return st;
}

KtStatus ks_id_mult_control_variable(bool set, KtNat32 key, _data *value) {
  DrState *s = ks_id_state();
  if (!s || !value) return kBad;
  switch (key) {
    case KI_CONTROL_DRIVER_NAME: return set ? kBadArg : ki::answer(value, ki::data_string(kMultName));
    case KI_CONTROL_DRIVER_NBUFFERS: return set ? kBadArg : ki::answer(value, ki::data_nat32(0));
    case KI_CONTROL_DRIVER_BUFFER: return set ? kNotAvailable : ki::answer(value, ki::data_ptr(nullptr));
    case KI_CONTROL_DRIVER_FILE_SUFFIX:
      // Nothing sets the suffix through the multiplex: a set reads it as a get does.
      if (!s->enabled) return set ? kBadArg : kNotAvailable;
      if (set) {
        const KtStatus r = first_value(s, key, value);
        return r == 0 ? 0 : (kBadArg | r);
      }
      return first_value(s, key, value);
    default: break;
  }
  if (!s->enabled) return kNotAvailable;
  if (!set) return first_value(s, key, value);
  // A set goes to every enabled driver; one that takes it is enough.
  KtStatus st = 0;
  bool taken = false;
  for (DrEnabled *n = s->enabled; n; n = n->next) {
    _KtDriver *d = n->driver;
    if (!d->control_set) continue;
    if (!ks_id_push_driver(d, s)) return kNoPush;
    _data v = *value;
    const KtStatus r = d->control_set(key, &v);
    ks_id_pop_driver(s);
    if (r == 0)
      taken = true;
    else
      st |= r;
  }
  return taken ? 0 : st;
}

KtStatus control_set(KtNat32 key, _data *value) { return ks_id_mult_control_variable(true, key, value); }
KtStatus control_get(KtNat32 key, _data *value) { return ks_id_mult_control_variable(false, key, value); }

}  // namespace

KtStatus kidrvmul_entry(KtNat32 query, _data *answer) {
  static constexpr DrBuiltInEntry kEntry{kMultName, control_set, control_get, call_back, ks_id_init_kidrvmul,
                                         ks_id_term_kidrvmul};
  return ks_id_builtin_entry(kEntry, query, answer);
}

KtStatus ks_id_init_kidrvmul(void) { return ks_id_builtin_create(kidrvmul_entry, &DrState::mult_driver); }

// Ends the multiplexing: the null driver becomes current.
KtStatus ks_id_term_kidrvmul(void) {
  DrState *s = ks_id_state();
  if (!s || !s->null_driver) return 0;
  return KiDriverSet(s->null_driver);
}
