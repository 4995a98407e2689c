// Colour index utilities: a driver that shows colour indices (a colour-map display,
// a true-colour display with its own gamma) gets 8-bit RGB colours and rows turned
// into indices of its display format. The settings come from the driver's own
// controls, with fixed defaults; once installed, every RGB row sent to the driver is
// converted and reaches its index-row call-back instead. The display-capable
// driver's settings are published so that the in-memory driver can follow them.

#include <cmath>
#include <cstdio>

#include "dr_internal.h"

namespace {

using namespace dr;

// Initialisation reads the driver's controls into a KtImageUtils record, builds a 256-entry table
// per channel, chooses a conversion method and hangs the record on the served driver. When
// installed, installed_rows takes the driver's RGB row slot, converts each row into the record's
// index buffer and calls the index-row slot. KiDriverSetImageSize must come between initialising
// and the first row, as it allocates that buffer. The driver owns the record, and the state's
// driver copy mirrors its pointers, so changes to them are followed by ks_id_utils_sync.
// Termination detaches the record before freeing it.
const char *name_of(const _KtDriver *d) { return d && d->name ? d->name : "?"; }

bool format_known(KtInt32 format) {
  return format == KI_DISPLAY_TRUE_COLOUR || format == KI_DISPLAY_COLOUR_CUBE || format == KI_DISPLAY_GREY_RAMP ||
         format == KI_DISPLAY_PACKED_RGB;
}

/* ---- reading the driver's controls --------------------------------------------------------- */

struct Control {
  // A control's key together with its printable name, which diagnostic 466 quotes when the default
  // is used.
  KtNat32 key;
  const char *name;
};
constexpr Control kRMult{KI_CONTROL_DRIVER_RGB_R_MULT, "KI_CONTROL_DRIVER_RGB_R_MULT"};
constexpr Control kGMult{KI_CONTROL_DRIVER_RGB_G_MULT, "KI_CONTROL_DRIVER_RGB_G_MULT"};
constexpr Control kBMult{KI_CONTROL_DRIVER_RGB_B_MULT, "KI_CONTROL_DRIVER_RGB_B_MULT"};
constexpr Control kRMask{KI_CONTROL_DRIVER_RGB_R_MASK, "KI_CONTROL_DRIVER_RGB_R_MASK"};
constexpr Control kGMask{KI_CONTROL_DRIVER_RGB_G_MASK, "KI_CONTROL_DRIVER_RGB_G_MASK"};
constexpr Control kBMask{KI_CONTROL_DRIVER_RGB_B_MASK, "KI_CONTROL_DRIVER_RGB_B_MASK"};
constexpr Control kGamma{KI_CONTROL_DRIVER_GAMMA, "KI_CONTROL_DRIVER_GAMMA"};
constexpr Control kSize{KI_CONTROL_DRIVER_RGB_SIZE, "KI_CONTROL_DRIVER_RGB_SIZE"};
constexpr Control kBase{KI_CONTROL_DRIVER_RGB_BASE, "KI_CONTROL_DRIVER_RGB_BASE"};
constexpr const char *kConversionName = "KI_CONTROL_DRIVER_CONVERSION";

struct Reader {
  const _KtDriver *d;

  // The value is cleared first, so one _data can be reused for several controls without keeping an
  // earlier result. A driver without control_get reads as having no controls.
  bool get(KtNat32 key, _data *v) const {
    *v = ki::data_none();
    return d->control_get && d->control_get(key, v) == 0;
  }
  // Widening to 64 bits keeps unsigned controls positive: a mask of 0xFF000000 stays above zero
  // instead of turning negative. Infinities and NaN become 0, because converting them to an
  // integer is undefined.
  static int64_t whole(const _data &v) {
    switch (v.type) {
      case KI_TYPE_NAT32:
      case KI_TYPE_BITFIELD:
      case KI_TYPE_BOOLEAN: return v.value.nat32;
      case KI_TYPE_FLOAT: return std::isfinite(v.value.flt) ? static_cast<int64_t>(v.value.flt) : 0;
      case KI_TYPE_DOUBLE: return std::isfinite(v.value.dbl) ? static_cast<int64_t>(v.value.dbl) : 0;
      default: return v.value.int32;
    }
  }
  static KtFloat real(const _data &v) {
    switch (v.type) {
      case KI_TYPE_FLOAT: return v.value.flt;
      case KI_TYPE_DOUBLE: return static_cast<KtFloat>(v.value.dbl);
      case KI_TYPE_NAT32: return static_cast<KtFloat>(v.value.nat32);
      default: return static_cast<KtFloat>(v.value.int32);
    }
  }
  void defaulted(const char *control, const char *text) const {
    ki::diagnostic(KI_STATUS_DEBUG, 466, kModule, control, name_of(d), text);
  }
  // An integer control; unreadable (or zero, or below `least`, where that counts
  // as missing) takes the default with diagnostic 466.
  int64_t integer(const Control &c, int64_t fallback, const char *text, bool zero_missing, int64_t least) const {
    _data v;
    if (get(c.key, &v)) {
      const int64_t n = whole(v);
      if (!(zero_missing && n == 0) && n >= least) return n;
    }
    defaulted(c.name, text);
    return fallback;
  }
  KtFloat gamma() const {
    _data v;
    if (get(kGamma.key, &v)) {
      const KtFloat g = real(v);
      // Zero is refused because corrected() divides by gamma.
      if (g != 0.0f) return g;
    }
    defaulted(kGamma.name, "1.5");
    return 1.5f;
  }
};

// As `least`, this lets every value through the lower limit.
constexpr int64_t kAny = INT64_MIN;

// The default multiplier of a packed channel: the lowest set bit of its mask.
KtNat32 lowest_bit(KtNat32 mask) { return mask & (~mask + 1u); }

// Reads the format's controls into the record.
void read_settings(const Reader &r, KtImageUtils *u) {
  switch (u->format) {
    case KI_DISPLAY_TRUE_COLOUR:
      // The default multipliers pack a pixel as 0xRRGGBB: pure red at full strength gives 255 *
      // 0x10000 = 0xFF0000.
      u->mult[0] = static_cast<KtNat32>(r.integer(kRMult, 0x10000, "256 * 256", true, kAny));
      u->mult[1] = static_cast<KtNat32>(r.integer(kGMult, 256, "256", true, kAny));
      u->mult[2] = static_cast<KtNat32>(r.integer(kBMult, 1, "1", true, kAny));
      u->gamma = r.gamma();
      for (int c = 0; c < 3; ++c) u->highest[c] = 255;
      break;
    case KI_DISPLAY_COLOUR_CUBE: {
      // A cube needs at least two levels per channel. With the defaults, size 6 and multipliers
      // 36, 6 and 1, white is 5 * 36 + 5 * 6 + 5 = 215, the last of 216 colours.
      const int64_t size = r.integer(kSize, 6, "6", true, 2);
      u->mult[0] = static_cast<KtNat32>(r.integer(kRMult, 36, "6 * 6", true, kAny));
      u->mult[1] = static_cast<KtNat32>(r.integer(kGMult, 6, "6", true, kAny));
      u->mult[2] = static_cast<KtNat32>(r.integer(kBMult, 1, "1", true, kAny));
      u->base = static_cast<KtInt32>(r.integer(kBase, 0, "0", false, kAny));
      for (int c = 0; c < 3; ++c) u->highest[c] = static_cast<KtInt32>(size - 1);
      break;
    }
    case KI_DISPLAY_GREY_RAMP: {
      u->base = static_cast<KtInt32>(r.integer(kBase, 0, "0", false, kAny));
      _data v;
      int64_t size = 256;
      // A size of 1 counts as missing, since a ramp with one level could not tell greys apart.
      if (r.get(kSize.key, &v) && Reader::whole(v) != 1)
        size = Reader::whole(v);
      else
        r.defaulted(kSize.name, "256");
      for (int c = 0; c < 3; ++c) u->highest[c] = static_cast<KtInt32>(size - 1);
      break;
    }
    case KI_DISPLAY_PACKED_RGB: {
      u->gamma = r.gamma();
      u->mask[0] = static_cast<KtNat32>(r.integer(kRMask, 0xE0, "0xe0", true, kAny));
      u->mask[1] = static_cast<KtNat32>(r.integer(kGMask, 0x1C, "0x1c", true, kAny));
      u->mask[2] = static_cast<KtNat32>(r.integer(kBMask, 0x03, "0x03", true, kAny));
      const Control *mults[3] = {&kRMult, &kGMult, &kBMult};
      for (int c = 0; c < 3; ++c) {
        const KtNat32 fallback = lowest_bit(u->mask[c]);
        char text[16];
        std::snprintf(text, sizeof text, "%x", fallback);
        // Unlike in the other formats, a multiplier of 0 is accepted here. Only an unreadable one
        // falls back to the mask's lowest bit, which the diagnostic shows in hexadecimal.
        u->mult[c] = static_cast<KtNat32>(r.integer(*mults[c], fallback, text, false, kAny));
        // Shifting the mask down to its lowest set bit gives the channel's top level: 0xE0 becomes
        // 7 and 0x03 becomes 3.
        KtNat32 h = u->mask[c];
        while (h && !(h & 1u)) h >>= 1;
        u->highest[c] = static_cast<KtInt32>(h);
      }
      break;
    }
    default: break;
  }
  for (int c = 0; c < 3; ++c) {
    // The test for a top level of 0 or less also protects the division below.
    if (u->format == KI_DISPLAY_TRUE_COLOUR || u->highest[c] <= 0) {
      u->step[c] = 1;
    } else {
      // The distance between neighbouring levels in 8-bit units: top level 5 gives 51, and 7 gives
      // 36.
      const KtInt32 step = 255 / u->highest[c];
      u->step[c] = step > 0 ? step : 1;  // more levels than values: a step of one
    }
  }
  _data v;
  u->conversion = r.get(KI_CONTROL_DRIVER_CONVERSION, &v) ? static_cast<KtInt32>(Reader::whole(v)) : -1;
  // An amplitude of 0 means not set; initialise() then puts in the chosen method's default, if it
  // has one.
  u->amplitude = r.get(KI_CONTROL_DRIVER_DITHER_AMP, &v) && u->format != KI_DISPLAY_GREY_RAMP ? Reader::real(v) : 0.0f;
}

/* ---- tables ------------------------------------------------------------------------------------- */

// The gamma-corrected value of i, kept inside 0 .. 255.
KtInt32 corrected(KtInt32 i, KtFloat gamma) {
  // With gamma 2 the input 64 becomes 255 * sqrt(64 / 255) = 127.7, rounded to 128.
  const double g = std::trunc(255.0 * std::pow(i / 255.0, 1.0 / static_cast<double>(gamma)) + 0.5);
  // Written as a negated test so that NaN also ends up as 0 before the conversion to an integer.
  if (!(g > 0.0)) return 0;
  return g >= 255.0 ? 255 : static_cast<KtInt32>(g);
}

KtInt32 as_byte(int64_t v) { return static_cast<KtInt32>(static_cast<KtNat8>(v & 0xFF)); }

// Fills the tables so that an index is just the sum of three entries and the base. The error
// tables are written for the cube and packed formats only, and initialise() allocates them for
// just those two; the two places must agree.
void fill_tables(KtImageUtils *u) {
  for (KtInt32 i = 0; i < 256; ++i) {
    switch (u->format) {
      case KI_DISPLAY_TRUE_COLOUR: {
        const KtNat32 g = static_cast<KtNat32>(corrected(i, u->gamma));
        for (int c = 0; c < 3; ++c) u->lookup[c][i] = static_cast<KtInt32>(g * u->mult[c]);
        break;
      }
      case KI_DISPLAY_COLOUR_CUBE:
        for (int c = 0; c < 3; ++c) {
          // Scales 0 .. 255 to 0 .. highest with rounding. In a cube of size 6, 128 gives (640 +
          // 128) >> 8 = level 3, which stands for 3 * 51 = 153, so the error is 128 - 153 = -25.
          const int64_t level = (static_cast<int64_t>(i) * u->highest[c] + 128) >> 8;
          u->lookup[c][i] = as_byte(level * u->mult[c]);
          u->error[c][i] = static_cast<KtInt32>(i - level * u->step[c]);
        }
        break;
      case KI_DISPLAY_GREY_RAMP: {
        static constexpr double kWeight[3] = {0.299, 0.587, 0.114};
        for (int c = 0; c < 3; ++c) {
          // Each channel holds only its weighted share of the grey, so adding the three entries
          // gives the brightness: green 100 contributes 58 when the ramp has 256 levels.
          const int64_t part = static_cast<int64_t>(std::trunc(kWeight[c] * i));
          u->lookup[c][i] = as_byte((u->highest[c] * part + 128) >> 8);
        }
        break;
      }
      case KI_DISPLAY_PACKED_RGB: {
        const KtInt32 g = corrected(i, u->gamma);
        for (int c = 0; c < 3; ++c) {
          // As for the cube, but from the gamma-corrected value: a corrected 128 in a 3-bit
          // channel gives (896 + 128) >> 8 = level 4, and with multiplier 0x20 the entry 0x80.
          const int64_t level = (static_cast<int64_t>(g) * u->highest[c] + 128) >> 8;
          u->lookup[c][i] = as_byte(level * u->mult[c]);
          u->error[c][i] = static_cast<KtInt32>(g - level * u->step[c]);
        }
        break;
      }
      default: break;
    }
  }
}

/* ---- choosing the method ------------------------------------------------------------------------- */

struct Choice {
  DrMethod method;
  KtInt32 value;          // written back into the record
  KtFloat amplitude;      // default for an amplitude of exactly 0; 0: none
  bool noise;             // the method takes the amplitude
  const char *fallback;   // the default method's name when the value is refused
};

// Every value ends in a usable method. KI_CONVERSION_DEFAULT is resolved silently, while a value
// that the format does not support sets `fallback`, which makes initialise() report the default it
// took.
Choice choose(KtInt32 format, KtInt32 value) {
  constexpr const char *kNearest = "\"KI_CONVERSION_NEAREST_RGB\"";
  constexpr const char *kFs = "\"KI_CONVERSION_FS_RGB\"";
  constexpr const char *kGrey = "\"KI_CONVERSION_GREYSCALE\"";
  switch (format) {
    case KI_DISPLAY_TRUE_COLOUR:
      if (value == KI_CONVERSION_DEFAULT || value == KI_CONVERSION_NEAREST_RGB)
        return {DrMethod::kNearest, KI_CONVERSION_NEAREST_RGB, 0.0f, false, nullptr};
      if (value == KI_CONVERSION_DITHER_RGB) return {DrMethod::kRandom, value, 2.0f, true, nullptr};
      return {DrMethod::kNearest, KI_CONVERSION_NEAREST_RGB, 0.0f, false, kNearest};
    case KI_DISPLAY_GREY_RAMP:
      if (value == KI_CONVERSION_DEFAULT || value == KI_CONVERSION_GREYSCALE)
        return {DrMethod::kGreyscale, KI_CONVERSION_GREYSCALE, 0.0f, false, nullptr};
      return {DrMethod::kGreyscale, KI_CONVERSION_GREYSCALE, 0.0f, false, kGrey};
    default:  // the colour cube and packed RGB
      switch (value) {
        case KI_CONVERSION_DEFAULT:
        case KI_CONVERSION_FS_RGB: return {DrMethod::kFloydSteinberg, KI_CONVERSION_FS_RGB, 0.0f, false, nullptr};
        case KI_CONVERSION_DITHER_RGB: return {DrMethod::kRandom, value, 0.375f, true, nullptr};
        case KI_CONVERSION_FS_NOISE_RGB: return {DrMethod::kFloydSteinberg, value, 0.15f, true, nullptr};
        case KI_CONVERSION_NEAREST_RGB: return {DrMethod::kNearest, value, 0.0f, false, nullptr};
        case KI_CONVERSION_ORDERED_RGB: return {DrMethod::kOrdered, value, 0.0f, false, nullptr};
        default: return {DrMethod::kFloydSteinberg, KI_CONVERSION_FS_RGB, 0.0f, false, kFs};
      }
  }
}

// Only the fields that belong to the format are written; others keep what an earlier call left, so
// a reader must go by `format`. `valid` is set last.
void publish(DrPublished *p, const KtImageUtils *u) {
  p->format = u->format;
  switch (u->format) {
    case KI_DISPLAY_TRUE_COLOUR:
    case KI_DISPLAY_PACKED_RGB:
      for (int c = 0; c < 3; ++c) {
        p->mult[c] = u->mult[c];
        p->mask[c] = u->format == KI_DISPLAY_PACKED_RGB ? u->mask[c] : 0;
      }
      p->gamma = u->gamma;
      p->conversion = u->conversion;
      p->amplitude = u->amplitude;
      break;
    case KI_DISPLAY_COLOUR_CUBE:
      p->size = u->highest[0] + 1;
      for (int c = 0; c < 3; ++c) p->mult[c] = u->mult[c];
      p->base = u->base;
      p->conversion = u->conversion;
      p->amplitude = u->amplitude;
      break;
    case KI_DISPLAY_GREY_RAMP:
      p->size = u->highest[0] + 1;
      p->base = u->base;
      p->conversion = u->conversion;
      break;
    default: break;
  }
  p->valid = 1;
}

void free_record(KtImageUtils *u) {
  if (!u) return;
  // The method's own clean-up runs first, while the tables and the index buffer still exist. It is
  // null when setup failed before a method was chosen.
  if (u->terminate) u->terminate(u);
  // lookup[0] and error[0] each own a block for all three channels; entries 1 and 2 point into it
  // and must not be freed.
  KiDeallocate(u->lookup[0]);
  KiDeallocate(u->error[0]);
  KiDeallocate(u->index);
  KiDeallocate(u);
}

KtStatus installed_rows(KtInt32 y, const KtNat8 *row);

// Initialisation, with or without putting the row conversion in place.
KtStatus initialise(KtInt32 format, bool install) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  _KtDriver *d = ks_id_served(s);
  if (!d) return KI_COND_NOT_INIT;
  if (d->ciu_initialised) {
    ki::diagnostic(KI_STATUS_WARNING, 464, kModule);
    return kWrongState;
  }
  // Refused before anything is allocated or the published settings are touched.
  if (!format_known(format)) return kNotHandled;

  _data capability = ki::data_none();
  const bool display = d->control_get && d->control_get(KI_CONTROL_DRIVER_CAPABILITY, &capability) == 0 &&
                       (capability.value.bits & KI_DRIVER_CAPABILITY_DISPLAY);
  if (display) {
    // Marked invalid until setup succeeds, so after a failure the new format stands with `valid`
    // at 0 and older settings are not taken for current ones.
    s->published.format = format;
    s->published.valid = 0;
  }

  auto *u = static_cast<KtImageUtils *>(KiAllocate(sizeof(KtImageUtils)));
  if (!u) return kNoMemory;
  // Zeroing matters: free_record() may run on a half-built record, and formats without a base
  // control rely on a base of 0.
  std::memset(u, 0, sizeof *u);
  u->format = format;
  const Reader reader{d};
  read_settings(reader, u);

  const bool errors = format == KI_DISPLAY_COLOUR_CUBE || format == KI_DISPLAY_PACKED_RGB;
  auto *lookup = static_cast<KtInt32 *>(KiAllocate(3 * 256 * sizeof(KtInt32)));
  auto *error = errors ? static_cast<KtInt32 *>(KiAllocate(3 * 256 * sizeof(KtInt32))) : nullptr;
  u->lookup[0] = lookup;
  u->error[0] = error;
  if (!lookup || (errors && !error)) {
    free_record(u);
    return kNoMemory;
  }
  for (int c = 1; c < 3; ++c) {
    u->lookup[c] = lookup + 256 * c;
    u->error[c] = error ? error + 256 * c : nullptr;
  }
  fill_tables(u);
  u->index_of = ks_id_index_sum;

  const Choice choice = choose(format, u->conversion);
  if (choice.fallback) reader.defaulted(kConversionName, choice.fallback);
  u->conversion = choice.value;
  if (choice.amplitude != 0.0f && u->amplitude == 0.0f) u->amplitude = choice.amplitude;
  // A method that takes no noise gets 0 here, even if the driver set an amplitude; the record
  // keeps the driver's value.
  const KtStatus m = ks_id_method_init(u, choice.method, choice.noise ? u->amplitude : 0.0f);
  if (KI_FAILED(m)) {
    free_record(u);
    return m;
  }
  if (display) publish(&s->published, u);

  d->ciu_state = u;
  d->ciu_initialised = 1;
  ks_id_utils_sync(s, d);
  if (install) {
    // The driver's own RGB row function is saved before the slot is overwritten, so that
    // terminate() can put it back.
    d->ciu_row = ks_id_slot_get(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
    ks_id_utils_sync(s, d);
    KiDriverSetCallBack(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, ki::as_func(installed_rows));
  }
  return m;
}

// Termination, with or without putting the driver's own row function back.
KtStatus terminate(bool restore) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  _KtDriver *d = ks_id_served(s);
  KtImageUtils *u = ks_id_utils(d);
  if (!u) {
    ki::diagnostic(KI_STATUS_WARNING, 465, kModule);
    return kWrongState;
  }
  if (restore && d->ciu_row) {
    KtFunc own = d->ciu_row;
    d->ciu_row = nullptr;
    ks_id_utils_sync(s, d);
    KiDriverSetCallBack(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, own);
  }
  // The driver and the state's copy let go of the record before it is freed, so neither is left
  // with a dangling pointer.
  d->ciu_state = nullptr;
  d->ciu_initialised = 0;
  ks_id_utils_sync(s, d);
  free_record(u);
  return 0;
}

// The installed conversion: the row becomes indices, which go to the driver's own
// index-row call-back.
KtStatus installed_rows(KtInt32 y, const KtNat8 *row) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  _KtDriver *d = ks_id_served(s);
  KtImageUtils *u = ks_id_utils(d);
  // The buffer is missing until KiDriverSetImageSize has been given a width above 0, and rows are
  // refused until then.
  if (!u || !u->index) {
    ki::diagnostic(KI_STATUS_WARNING, 473, kModule, name_of(d));
    return kWrongState;
  }
  if (!row) return kBad;
  u->row = y;
  u->convert(u, row, u->index);
  // The low byte of the call-back identifier is the slot number. The function is looked up for
  // each row, so a replaced index-row call-back takes effect at once.
  auto index_row = dr_fn<KtDriverScanIndexFunc>(s->top->slots[KI_CALLBACK_DRIVER_SCAN_INDEX & 0xFFu]);
  return index_row ? index_row(y, reinterpret_cast<const KtNat32 *>(u->index)) : kNotAvailable;
}

}  // namespace

// When the top entry is the state's own copy of the current driver, the current driver itself is
// returned, so the record is attached to the real driver and not to the copy.
_KtDriver *ks_id_served(DrState *s) {
  if (s->top == &s->copy && s->current && s->current != &s->copy) return s->current;
  return s->top;
}

// Does nothing for a driver other than the current one, as the copy mirrors only that driver.
void ks_id_utils_sync(DrState *s, const _KtDriver *d) {
  if (d != s->current || d == &s->copy) return;
  s->copy.ciu_row = d->ciu_row;
  s->copy.ciu_state = d->ciu_state;
  s->copy.ciu_initialised = d->ciu_initialised;
}

// Frees the record alone: the row call-back and the state's copy are left as they are.
void ks_id_utils_release(_KtDriver *d) {
  free_record(static_cast<KtImageUtils *>(d->ciu_state));
  d->ciu_state = nullptr;
  d->ciu_initialised = 0;
}

KtInt32 ks_id_index_sum(const KtImageUtils *u, const KtNat8 *rgb) {
  return u->base + u->lookup[0][rgb[0]] + u->lookup[1][rgb[1]] + u->lookup[2][rgb[2]];
}

KI_API KtStatus KiDriverInitialiseImageUtils(KtInt32 format) { return initialise(format, true); }

KI_API KtStatus KiDriverTerminateImageUtils(void) { return terminate(true); }

KI_API KtStatus KiDriverSetImageSize(KtInt32 width, KtInt32 height) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  _KtDriver *d = ks_id_served(s);
  KtImageUtils *u = ks_id_utils(d);
  if (!u) {
    ki::diagnostic(KI_STATUS_WARNING, 467, kModule, name_of(d));
    return kWrongState;
  }
  if (width < 0 || height < 0) return kBad;
  // The pointer and count are cleared before the new allocation, so if it fails rows are refused
  // rather than written to freed memory. Negative sizes were turned away earlier and leave the old
  // buffer in place.
  KiDeallocate(u->index);
  u->index = nullptr;
  u->pixels = 0;
  KtStatus st = 0;
  if (width > 0) {
    u->index = static_cast<KtInt32 *>(KiAllocate(static_cast<KtNat32>(width) * static_cast<KtNat32>(sizeof(KtInt32))));
    if (u->index)
      u->pixels = width;
    else
      st = kNoMemory;
  }
  // The method is told the size even after a failed allocation, then with a width of 0, and both
  // statuses are combined.
  return st | u->set_size(u, u->pixels, height);
}

KI_API KtNat32 KiDriverIndexFromRGBNat8(const KtNat8 *rgb) {
  DrState *s = ks_id_state();
  _KtDriver *d = s ? ks_id_served(s) : nullptr;
  const KtImageUtils *u = ks_id_utils(d);
  if (!u) {
    ki::diagnostic(KI_STATUS_WARNING, 467, kModule, name_of(d));
    // Failures come back through the same value as an index, so kWrongState has to be told apart
    // by the caller. A null colour gives it without a diagnostic.
    return kWrongState;
  }
  if (!rgb) return kWrongState;
  return static_cast<KtNat32>(u->index_of(u, rgb));
}

KI_API KtStatus KiDriverUpdateImageUtils(KtInt32 format, KtInt32 width, KtInt32 height) {
  // All three steps run whatever the earlier ones return, and their statuses are combined. If
  // nothing was initialised before, the first step warns and the rest still set up index lookup,
  // but RGB rows are not redirected, since nothing is installed here.
  KtStatus st = terminate(false);
  st |= initialise(format, false);
  return st | KiDriverSetImageSize(width, height);
}
