// Photometric conversions, colour handles, the contrast-based tone map and the
// notices of the goniometric functions that moved to the physical-light code.

#include <atomic>
#include <cmath>
#include <cstring>

#include "kicolour.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kiscrbuf.h"
#include "kishader.h"
#include "kiview.h"
#include "ph_internal.h"
#include "ki_support.hpp"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtDouble kTwoPi = 6.283185307179586;
constexpr KtNat32 kStatisticsProcess = 0xC0002u;  // the standard renderer's Gouraud render

// A weighted sum without range checks, so radiance above 1 is measured in full: (0, 1, 0) gives
// 117.2 and (0, 2, 0) gives 234.4.
KtDouble photometric(const KtColour &c) {
  return KI_PHOTO_EFFICACY_RED * c.r + KI_PHOTO_EFFICACY_GREEN * c.g + KI_PHOTO_EFFICACY_BLUE * c.b;
}

// The comparison is negated so that a NaN component is refused too; v < 0 || v > 1 would let it
// through.
bool in_unit_range(const KtColour &c) {
  for (KtFloat v : {c.r, c.g, c.b})
    if (!(v >= 0.0f && v <= 1.0f)) return false;
  return true;
}

KtFloat white_photometric() { return static_cast<KtFloat>(photometric(KtColour{1, 1, 1})); }

}  // namespace

/* ---- conversions ------------------------------------------------------------------------------ */

KI_API KtFloat KiPhotoConvertToPhoto(const KtColour *colour) {
  // Null counts as no light and gives 0, unlike KiPhotoConvertToRadio, where a null colour means
  // white.
  return colour ? static_cast<KtFloat>(photometric(*colour)) : 0.0f;
}

// Scales the colour so that its photometric value becomes the one asked for: 100 with pure green
// gives k = 100 / 117.2, about 0.853, and the result (0, 0.853, 0).
KI_API KtStatus KiPhotoConvertToRadio(KtDouble value, const KtColour *colour, KtColour *out) {
  if (!out) return KI_COND_BAD_ARG;
  // Copied before the output is cleared, so colour and out may be the same object.
  const KtColour c = colour ? *colour : KtColour{1, 1, 1};
  *out = KtColour{0, 0, 0};
  if (!in_unit_range(c)) return KI_COND_BAD_ARG;
  const KtDouble d = photometric(c);
  // No light or a black colour leaves the output black and counts as success; the test on d also
  // prevents a division by zero.
  if (value <= 0.0 || d <= 0.0) return 0;
  const KtDouble k = value / d;
  *out = KtColour{static_cast<KtFloat>(c.r * k), static_cast<KtFloat>(c.g * k), static_cast<KtFloat>(c.b * k)};
  return 0;
}

// The caller owns the handle and returns it with KiPhotoFreeColourHandle. Null means a colour
// outside [0, 1], a module that is down or a failed allocation.
KI_API KtColour *KiPhotoColourHandle(KtDouble temperature, const KtColour *colour) {
  if (colour && !in_unit_range(*colour)) return nullptr;
  KtFreeList list = ks_ph_colour_list();
  if (!list) return nullptr;
  KtColour result{1, 1, 1};
  // Exactly 150 is already treated as a temperature. Below it the result is the given colour, or
  // white when there is none.
  if (temperature < KI_PHOTO_TEMPERATURE_MIN) {
    if (colour) result = *colour;
  } else {
    // The limit itself passes without a diagnostic; 60000 raises one and then gives the colour of
    // 50000.
    if (temperature > KI_PHOTO_TEMPERATURE_MAX) {
      ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_PHOTO_TEMPERATURE_HIGH, KI_MODULE_PHOTOMETRY, temperature,
                     KI_PHOTO_TEMPERATURE_MAX);
      temperature = KI_PHOTO_TEMPERATURE_MAX;
    }
    KtColour xyz{};
    KiColourTemperatureToXYZ(temperature, &xyz);
    const KtDouble x = xyz.r, y = xyz.g, z = xyz.b;
    // A linear change from XYZ to RGB. Its rows do not keep results within [0, 1]: XYZ (1, 1, 1)
    // gives about (1.17, 0.943, 0.91), whose red must then be clipped.
    result = KtColour{static_cast<KtFloat>(2.739 * x - 1.145 * y - 0.424 * z),
                      static_cast<KtFloat>(-1.119 * x + 2.029 * y + 0.033 * z),
                      static_cast<KtFloat>(0.138 * x - 0.333 * y + 1.105 * z)};
    // Clipping comes before the tint, so the product of two colours within [0, 1] stays there.
    if (!in_unit_range(result)) KiColourClip(&result);
    if (colour) result = KtColour{result.r * colour->r, result.g * colour->g, result.b * colour->b};
  }
  auto *handle = static_cast<KtColour *>(KiFreeListAllocate(list));
  if (handle) *handle = result;
  return handle;
}

// The handle must come from KiPhotoColourHandle, because it goes back to the module's own list;
// once the module is down that list is gone and the call reports it.
KI_API KtStatus KiPhotoFreeColourHandle(KtColour *handle) {
  if (!handle) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  KtFreeList list = ks_ph_colour_list();
  return list ? KiFreeListDeallocate(list, handle) : KI_STATUS_KERNEL_DOWN;
}

/* ---- tone maps ------------------------------------------------------------------------------------ */

KI_API KtToneMap KiToneMapCreate(const char *name) {
  // The name is matched exactly, including case. A new map has scale 0, so applying it before
  // KiToneMapInitialise gives black.
  if (!name || std::strcmp(name, "contrast") != 0) return nullptr;
  auto *map = static_cast<KtToneMap>(KiAllocate(sizeof(_KtToneMap)));
  if (!map) return nullptr;
  *map = _KtToneMap{KI_TONE_MAP_CONTRAST, 0, 0, 0, 0, nullptr, KI_TONE_MAP_DEFAULT_LDMAX, 0.0f};
  return map;
}

// Frees the structure alone; the primitive list stays with whoever set it.
KI_API KtStatus KiToneMapDestroy(KtToneMap map) { return map ? KiDeallocate(map) : KI_COND_BAD_ARG; }

// A plain member copy: the new map shares the primitive list pointer and takes over the computed
// scale, so it can be applied without another initialise.
KI_API KtToneMap KiToneMapCopy(KtToneMap map) {
  if (!map) return nullptr;
  auto *copy = static_cast<KtToneMap>(KiAllocate(sizeof(_KtToneMap)));
  if (copy) *copy = *map;
  return copy;
}

// The name decides how many bytes are read from value. A new argument does not touch the scale; it
// takes effect at the next KiToneMapInitialise.
KI_API KtStatus KiToneMapSetArg(KtToneMap map, const char *name, const void *value) {
  if (!map || !name || !value) return KI_COND_BAD_ARG;
  if (std::strcmp(name, "subimage") == 0) {
    // Fills x0, x1, y0 and y1 in one copy, so these members must stay adjacent and in this order:
    // {1, 5, 2, 6} means x from 1 to 5 and y from 2 to 6.
    std::memcpy(&map->x0, value, 4 * sizeof(KtNat32));
  } else if (std::strcmp(name, "prim list") == 0) {
    // The value is the address of a pointer variable, not the list pointer itself.
    std::memcpy(&map->prims, value, sizeof map->prims);
  } else if (std::strcmp(name, "max display luminance") == 0) {
    std::memcpy(&map->ldmax, value, sizeof map->ldmax);
  } else {
    return KI_COND_BAD_ARG;
  }
  return 0;
}

KI_API KtStatus KiToneMapGetArg(KtToneMap map, const char *name, _data *value) {
  if (!map || !name || !value) return KI_COND_BAD_ARG;
  if (std::strcmp(name, "subimage") == 0) {
    value->type = KI_TYPE_NAT32_PTR;
    // Points into the map, so it shows later changes and is valid only as long as the map.
    value->value.ptr = &map->x0;
  } else if (std::strcmp(name, "prim list") == 0) {
    value->type = KI_TYPE_POINTER;
    value->value.ptr = map->prims;
  } else if (std::strcmp(name, "max display luminance") == 0) {
    value->type = KI_TYPE_FLOAT;
    value->value.flt = map->ldmax;
  } else {
    return KI_COND_BAD_ARG;
  }
  return 0;
}

namespace {

// Everything the statistics render replaces, put back when it ends.
struct StatisticsRender {
  struct _KtShader *background = nullptr, *foreground = nullptr;
  _data clamp = ki::data_none();
  bool clamp_read = false;
  _KtScreenBuffer *previous = nullptr;
  _pref *prims = nullptr;
  bool prims_replaced = false;
};

// Renders the scene into a new buffer of the view's resolution, which the caller must destroy.
// Both failure returns come before any global setting is changed, so they have nothing to put
// back.
_KtScreenBuffer *render_statistics(KtToneMap map, KtStatus *status) {
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1.0;
  KiViewGetResolution(nullptr, &width, &height, &aspect);
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  if (!sb) {
    *status = KI_COND_NO_MEMORY;
    return nullptr;
  }
  const KtNat32 size[2] = {width, height};
  _data v = ki::data_ptr(size);
  if (KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) != 0 ||
      KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR) != 0) {
    KiScreenBufferDestroy(sb);
    *status = KI_COND_NO_MEMORY;
    return nullptr;
  }
  StatisticsRender saved;
  saved.background = KiBackgroundGet();
  saved.foreground = KiForegroundGet();
  // Remembers whether the read worked, so that an unread value is never written back.
  saved.clamp_read = KiControlGet(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, &saved.clamp) == 0;
  saved.previous = KiScreenBufferGet();
  saved.prims = KiPrimitiveListGet();
  // The layers set aside stay their owners' (the shading module holds no reference
  // to them) and come back as they were.
  KiBackgroundSet(nullptr);
  KiForegroundSet(nullptr);
  _data off = ki::data_bool(0);
  KiControlSet(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, &off);
  // Makes the new buffer current, so the render fills it and the caller's image is left alone.
  KiScreenBufferSet(sb);
  if (map->prims) saved.prims_replaced = KiPrimitiveListSet(static_cast<_pref *>(map->prims)) == 0;
  // While the flag is up KiToneMapApply leaves colours alone, so the image holds unscaled radiance
  // instead of values shaped by an old scale. The flag is module-wide and affects each map applied
  // meanwhile.
  ks_ph_statistics_flag(true);
  KiExecute(kStatisticsProcess);
  ks_ph_statistics_flag(false);
  KiScreenBufferSet(saved.previous);
  KiBackgroundSet(saved.background);
  KiForegroundSet(saved.foreground);
  if (saved.clamp_read) KiControlSet(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, &saved.clamp);
  if (saved.prims_replaced) KiPrimitiveListSet(saved.prims);
  return sb;
}

// A failed query counts as size 0, which leaves the measuring loop with no pixels.
KtNat32 buffer_size(_KtScreenBuffer *sb, KtNat32 control) {
  _data v = ki::data_none();
  return KiScreenBufferGetControl(sb, control, &v) == 0 ? v.value.nat32 : 0;
}

}  // namespace

// Turns the log-average luminance of the measured pixels into the map's scale. It has to run again
// after a change of window, primitive list or display luminance.
KI_API KtStatus KiToneMapInitialise(KtToneMap map, _KtScreenBuffer *sb) {
  if (!map) return KI_COND_BAD_ARG;
  _KtScreenBuffer *own = nullptr;
  if (!sb) {
    KtStatus s = 0;
    own = render_statistics(map, &s);
    if (!own) return s;
    sb = own;
  }
  const KtNat32 width = buffer_size(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH);
  const KtNat32 height = buffer_size(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT);
  KtNat32 x0 = 0, x1 = width, y0 = 0, y1 = height;
  // A window that is empty or reversed on either axis, including the initial zeros, selects the
  // whole image.
  if (map->x0 < map->x1 && map->y0 < map->y1) {
    // A window reaching past the buffer measures only the pixels it has.
    x0 = map->x0;
    y0 = map->y0;
    // On a 4 by 4 buffer the window {2, 1000, 1, 1000} leaves x 2 to 3 and y 1 to 3, six pixels. A
    // window that starts past the edge leaves none.
    x1 = map->x1 < width ? map->x1 : width;
    y1 = map->y1 < height ? map->y1 : height;
  }
  KtDouble sum = 0.0;
  KtNat32 count = 0;
  for (KtNat32 y = y0; y < y1; ++y) {
    for (KtNat32 x = x0; x < x1; ++x) {
      _data v = ki::data_none();
      if (KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v) != 0) continue;
      const KtFloat l = static_cast<KtFloat>(photometric(v.value.colour) / kTwoPi);
      // Black pixels are left out of both sum and count: their logarithm would be minus infinity,
      // and an empty background would otherwise darken the average.
      if (l > 1e-5f) {
        sum += std::log10(static_cast<KtDouble>(l));
        ++count;
      }
    }
  }
  // Adding 0.84 to the mean logarithm multiplies the average by about 6.92. With no pixel counted
  // the mean is taken as 0, a luminance of 1.
  const KtFloat lwa = static_cast<KtFloat>(count ? std::pow(10.0, sum / count + 0.84) : std::pow(10.0, 0.84));
  const KtDouble ldmax = map->ldmax;
  // With ldmax 100 and lwa 1 the ratio is 6.001 / 2.219, about 2.704; its power 2.5 is about
  // 12.03, and the scale below becomes 12.03 / 100 * 179 / (2 pi), about 3.43.
  const KtDouble ratio = (1.219 + std::pow(0.5 * ldmax, 0.4)) / (1.219 + std::pow(static_cast<KtDouble>(lwa), 0.4));
  map->scale = static_cast<KtFloat>((1.0 / ldmax) * std::pow(ratio, 2.5) * white_photometric() / kTwoPi);
  // Only a buffer rendered here is destroyed; one passed in stays the caller's.
  if (own) KiScreenBufferDestroy(own);
  return 0;
}

KI_API KtStatus KiToneMapApply(KtToneMap map, const KtColour *in, KtColour *out) {
  if (!map) return KI_COND_BAD_ARG;
  // Tested before the colours, so during a statistics render the call succeeds and leaves out
  // untouched, even when a pointer is null.
  if (ks_ph_statistics_running()) return 0;
  if (!in || !out) return KI_COND_BAD_ARG;
  *out = KtColour{in->r * map->scale, in->g * map->scale, in->b * map->scale};
  return 0;
}

/* ---- goniometric notices ------------------------------------------------------------------------- */

namespace {
void moved(const char *function, const char *replacement) {
  ki::diagnostic(0x100u, KI_DIAG_PHOTO_GONIO_MOVED, KI_MODULE_PHOTOMETRY, function,
                 replacement);
}
// Lets a getter clear its output, if there is one, and return its status in one step.
KtStatus zero(KtVector *out) {
  if (out) *out = KtVector{0, 0, 0};
  return KI_COND_NOT_AVAILABLE;
}
}  // namespace

// There is no status to return, so the diagnostic is what tells this 0.0 from a real intensity of
// zero.
KI_API KtDouble KiPhotoGetGonioIntensity(void *, const KtVector *) {
  moved("KiPhotoGetGonioIntensity", "KiGonioRadiantIntensity");
  return 0.0;
}
KI_API KtStatus KiPhotoGetGonioRadIntensity(void *, const KtVector *, KtColour *out) {
  moved("KiPhotoGetGonioRadIntensity", "KiGonioRadiantIntensity");
  if (out) *out = KtColour{0, 0, 0};
  return KI_COND_NOT_AVAILABLE;
}
KI_API KtDouble KiPhotoGetGonioTemperature(void *) {
  moved("KiPhotoGetGonioTemperature", "KiGonioGetArg");
  return 0.0;
}
KI_API KtStatus KiPhotoGetGonioDirection(void *, KtVector *out) {
  moved("KiPhotoGetGonioDirection", "KiGonioGetArg");
  return zero(out);
}
KI_API KtStatus KiPhotoGetGonioEquator(void *, KtVector *out) {
  moved("KiPhotoGetGonioEquator", "KiGonioGetArg");
  return zero(out);
}
KI_API KtStatus KiPhotoSetGonioTemperature(void *, KtDouble) {
  moved("KiPhotoSetGonioTemperature", "KiGonioSetArg");
  return KI_COND_NOT_AVAILABLE;
}
KI_API KtStatus KiPhotoSetGonioDirection(void *, const KtVector *) {
  moved("KiPhotoSetGonioDirection", "KiGonioSetArg");
  return KI_COND_NOT_AVAILABLE;
}
KI_API KtStatus KiPhotoSetGonioEquator(void *, const KtVector *) {
  moved("KiPhotoSetGonioEquator", "KiGonioSetArg");
  return KI_COND_NOT_AVAILABLE;
}
