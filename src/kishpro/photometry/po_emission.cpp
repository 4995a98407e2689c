// Emission sets: the records (one free list for the module), their creation with the
// checks of counts and angles, copies, enquiry, pre-processing, the float-image form
// the goniometric light's real-time program uses, and the call-backs other modules
// reach them by.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ki_freelist.h"
#include "ki_image.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishpro.h"
#include "po_photometry.h"

namespace po {
namespace {

// Makes, copies, converts and releases emission sets, whose records come from one free list shared
// through g_sets. ks_po_emiss_init must run before a set can be created, and sets have to be
// destroyed before ks_po_emiss_term takes the list away. KiEmissionSetCreate is the single gate:
// copies and sets made from images pass through it too, so its checks of counts and angles hold
// for them as well. Angles are kept in degrees and the two steps, where an image supplies them, in
// radians.
constexpr KtNat32 kSetList = 0x4C0001u;
constexpr KtNat32 kDiagFewCones = 1176, kDiagTwoCones = 1013, kDiagAngles = 1014, kDiagPreProcess = 1017;
constexpr KtDouble kRadian = 0.017453292519943295;

// Null means the module is not initialised; creation then yields no set and destruction returns
// kNullArg.
std::atomic<KtFreeList> g_sets{nullptr};

// Zero stands for type C, which is the case with neither of the two bits set.
KtNat32 type_bits(KtNat32 flags) { return flags & (KI_EMISSION_TYPE_A | KI_EMISSION_TYPE_B); }

// Strictly increasing, every angle within [low, high] (NaN fails every test).
bool angles_fit(const KtFloat *a, KtNat32 n, KtFloat low, KtFloat high, bool bounded) {
  if (!a) return false;
  // Tested even when bounded is false. A type C table therefore starts at 0 or above and increases
  // strictly, but has no upper limit, which lets plane angles run to 360.
  if (!(a[0] >= low)) return false;
  for (KtNat32 i = 0; i < n; ++i) {
    if (bounded && !(a[i] >= low && a[i] <= high)) return false;
    if (i && !(a[i] > a[i - 1])) return false;
  }
  return true;
}

// Null can mean no source, no elements, a size beyond 32 bits or a failed allocation; callers
// treat them alike. The size is computed in 64 bits, as 0x40000000 floats would otherwise wrap to
// 0 bytes.
KtFloat *copy_floats(const KtFloat *from, KtNat32 n) {
  if (!from || !n || uint64_t(n) * sizeof(KtFloat) > 0xFFFFFFFFu) return nullptr;
  auto *to = static_cast<KtFloat *>(KiAllocate(KtNat32(n * sizeof(KtFloat))));
  if (to) std::memcpy(to, from, n * sizeof(KtFloat));
  return to;
}

// Also takes half-built sets, whose missing arrays are null because creation clears the record
// first. The arrays go before the record that points to them.
void release(KtEmissionSet *s) {
  KiDeallocate(s->plane_angles);
  KiDeallocate(s->cone_angles);
  KiDeallocate(s->values);
  KiFreeListDeallocate(g_sets.load(std::memory_order_acquire), s);
}

KtStatus set_attribute(KtImage *image, const char *name, const _data &value) {
  return KiImageSetAttribute(image, name, &value);
}

}  // namespace

// A second call without a term in between returns kNullArg and keeps the existing list, so the
// sets allocated from it stay valid.
KtStatus ks_po_emiss_init() {
  if (g_sets.load(std::memory_order_acquire)) return kNullArg;
  KtFreeList list = KiFreeListCreate(kSetList, sizeof(KtEmissionSet));
  if (!list) return kNoMem;
  g_sets.store(list, std::memory_order_release);
  return 0;
}

KtStatus ks_po_emiss_term() {
  // Exchanging the pointer for null in one step lets just one caller obtain the list, so it cannot
  // be destroyed twice.
  KtFreeList list = g_sets.exchange(nullptr, std::memory_order_acq_rel);
  if (!list) return kNullArg;
  return KiFreeListDestroy(list);
}

bool po_emission_pool_ready() { return g_sets.load(std::memory_order_acquire) != nullptr; }

KtFunc po_emission_call_back(KtNat32 id) {
  switch (id) {
    case KI_CB_EMISSION_SET_CREATE: return ki::as_func(KiEmissionSetCreate);
    case KI_CB_EMISSION_SET_DESTROY: return ki::as_func(KiEmissionSetDestroy);
    case KI_CB_EMISSION_SET_PRE_PROCESS: return ki::as_func(KiEmissionSetPreProcess);
    case KI_CB_EMISSION_SET_DEBUG: return ki::as_func(KiEmissionSetDebug);
    case KI_CB_EMISSION_SET_READ: return ki::as_func(KiEmissionSetRead);
    case KI_CB_EMISSION_SET_WRITE: return ki::as_func(KiEmissionSetWrite);
    case KI_CB_EMISSION_SET_COPY: return ki::as_func(KiEmissionSetCopy);
    case KI_CB_EMISSION_SET_ENQUIRE: return ki::as_func(KiEmissionSetEnquire);
    case KI_CB_EMISSION_SET_TO_IMAGE: return ki::as_func(KiEmissionSetToImage);
    case KI_CB_EMISSION_SET_FROM_IMAGE: return ki::as_func(KiEmissionSetFromImage);
    default: return nullptr;
  }
}

KtNat32 po_written_type(const KtEmissionSet *set) {
  // Tested first because it outranks the type bits: a set flagged both type A and pre-processed is
  // written as type C.
  if (set->flags & KI_EMISSION_PRE_PROCESSED) return KI_EMISSION_TYPE_C;
  if (set->flags & KI_EMISSION_TYPE_A) return KI_EMISSION_TYPE_A;
  if (set->flags & KI_EMISSION_TYPE_B) return KI_EMISSION_TYPE_B;
  return KI_EMISSION_TYPE_C;
}

}  // namespace po

using namespace po;

// The caller keeps its arrays, since the set gets copies. A null result may mean an uninitialised
// module, a refused table or lack of memory; diagnostics are raised for refused counts and angles,
// not for the other cases.
KI_API KtEmissionSet *KiEmissionSetCreate(KtNat32 planes, const KtFloat *plane_angles, KtNat32 cones,
                                          const KtFloat *cone_angles, const KtFloat *values, KtNat32 flags) {
  KtFreeList list = g_sets.load(std::memory_order_acquire);
  auto *s = list ? static_cast<KtEmissionSet *>(KiFreeListAllocate(list)) : nullptr;
  if (!s) return nullptr;
  // Needed before the first release below, which reads the three array pointers.
  std::memset(s, 0, sizeof *s);
  s->plane_count = planes;
  s->cone_count = cones;
  s->flags = flags;
  if (cones < 2) {
    ki::diagnostic(KI_STATUS_ERROR, kDiagFewCones, KI_MODULE_PRO_SHADERS);
    release(s);
    return nullptr;
  }
  // One plane needs at least three cones; with two or more planes, two cones are enough.
  if (planes <= 1 && cones == 2) {
    ki::diagnostic(KI_STATUS_ERROR, kDiagTwoCones, KI_MODULE_PRO_SHADERS);
    release(s);
    return nullptr;
  }
  const bool ab = type_bits(flags) != 0;
  // Types A and B must lie within -90 to 90 degrees in both directions. For type C the 90 is not
  // applied, just the lower limit of 0.
  const KtFloat low = ab ? -90.0f : 0.0f;
  if ((planes >= 2 && !angles_fit(plane_angles, planes, low, 90.0f, ab)) ||
      !angles_fit(cone_angles, cones, low, 90.0f, ab)) {
    ki::diagnostic(KI_STATUS_ERROR, kDiagAngles, KI_MODULE_PRO_SHADERS);
    release(s);
    return nullptr;
  }
  // A plane count of 0 is stored as 1. Plane angles passed with a single plane are ignored and the
  // set's pointer stays null, so readers of plane_angles must expect that.
  if (planes <= 1) s->plane_count = 1;
  const uint64_t count = uint64_t(s->plane_count) * cones;
  // Keeps the byte size within 32 bits: 65536 planes of 16384 cones make 1073741824 values, one
  // more than the limit, and are refused.
  if (count > 0xFFFFFFFFu / sizeof(KtFloat)) {
    release(s);
    return nullptr;
  }
  s->value_count = KtNat32(count);
  if (s->plane_count > 1 && !(s->plane_angles = copy_floats(plane_angles, planes))) {
    release(s);
    return nullptr;
  }
  // A table is needed for every value: without one the set would be read past its end.
  if (!(s->cone_angles = copy_floats(cone_angles, cones)) || !(s->values = copy_floats(values, s->value_count))) {
    release(s);
    return nullptr;
  }
  return s;
}

KI_API KtStatus KiEmissionSetDestroy(KtEmissionSet *set) {
  if (!set || !g_sets.load(std::memory_order_acquire)) return kNullArg;
  release(set);
  return 0;
}

// Converts the set in place and marks it, so a repeated call returns 0 without converting again.
// On failure the mark stays off and a later call tries once more.
KI_API KtStatus KiEmissionSetPreProcess(KtEmissionSet *set) {
  if (!set) return kNullArg;
  if (set->flags & KI_EMISSION_PRE_PROCESSED) return 0;
  const KtStatus st = ks_po_conv_convert_to_equal_intervals(set);
  if (st) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagPreProcess, KI_MODULE_PRO_SHADERS, static_cast<const void *>(set));
    return st;
  }
  set->flags |= KI_EMISSION_PRE_PROCESSED;
  return 0;
}

KI_API KtStatus KiEmissionSetDebug(void) { return 0; }

KI_API KtEmissionSet *KiEmissionSetCopy(const KtEmissionSet *set) {
  if (!set) return nullptr;
  // Passing the flags on keeps the pre-processed mark, so the copy is not converted a second time.
  KtEmissionSet *copy = KiEmissionSetCreate(set->plane_count, set->plane_angles, set->cone_count, set->cone_angles,
                                            set->values, set->flags);
  if (copy) {
    // Creation leaves these three at zero, so they have to be carried over by hand.
    copy->plane_step = set->plane_step;
    copy->cone_step = set->cone_step;
    copy->power = set->power;
  }
  return copy;
}

// Hands out the set's own arrays, not copies: they must not be freed by the caller and die with
// the set. Any output may be null if it is not wanted.
KI_API KtStatus KiEmissionSetEnquire(const KtEmissionSet *set, KtNat32 *planes, KtFloat **plane_angles, KtNat32 *cones,
                                     KtFloat **cone_angles, KtFloat **values, KtNat32 *flags) {
  if (!set) return kNullArg;
  if (planes) *planes = set->plane_count;
  if (plane_angles) *plane_angles = set->plane_angles;
  if (cones) *cones = set->cone_count;
  if (cone_angles) *cone_angles = set->cone_angles;
  if (values) *values = set->values;
  if (flags) *flags = set->flags;
  return 0;
}

KI_API KtStatus KiEmissionSetRead(const char *file_name, KtEmissionSet **set) {
  if (!set) return kNullArg;
  // Starts as null and is stored in *set whatever the status, so a caller never keeps an old
  // pointer after a failed read.
  KtEmissionSet *read = nullptr;
  KtNat32 kind = 5;
  const KtStatus st = ks_po_conv_parse_gonio_file(nullptr, file_name, &read, 1, &kind);
  *set = read;
  return st;
}

KI_API KtStatus KiEmissionSetWrite(const KtEmissionSet *set, const char *file_name, KtNat32 kind) {
  if (!set || !file_name) return kNullArg;
  switch (kind) {
    case KI_EMISSION_FILE_CIE: return ks_po_cie_file_write(file_name, set);
    case KI_EMISSION_FILE_CIBSE: return ks_po_cibse_file_write(file_name, set);
    case KI_EMISSION_FILE_EULUMDAT: return ks_po_eulum_file_write(file_name, set);
    // Every kind not listed above is written as an IES file.
    default: return ks_po_ies_file_write(file_name, set);
  }
}

// Gives one row per plane and one column per cone, with the value in the red channel. Flags and
// power travel as attributes, because the pixels have no place for them; KiEmissionSetFromImage
// reads both back.
KI_API KtStatus KiEmissionSetToImage(const KtEmissionSet *set, KtImage **image) {
  if (!set || !image) return kNullArg;
  KtImage *im = KiHDRIImageCreate();
  if (!im) return kNoMem;
  KtStatus st = set_attribute(im, "KSD:gonio_extras", ki::data_nat32(set->flags));
  st |= set_attribute(im, "KSD:gonio_power", ki::data_float(set->power));
  const KtNat32 nh = set->plane_count, nv = set->cone_count;
  // Four bounds, then the cone angles, then the plane angles: 3 cones and 2 planes make 9 floats,
  // with cones at 4 to 6 and planes at 7 and 8.
  const uint64_t extras = uint64_t(nh) + nv + 4;
  im->sampling = KI_IMAGE_SAMPLING_SAMPLED;
  im->width = KtInt32(nv);
  im->height = KtInt32(nh);
  auto *samples = static_cast<KtFloat *>(KiAllocate(KtNat32(extras * sizeof(KtFloat))));
  if (KI_FAILED(st) || !samples || KiImageAllocateData(im) != 0) {
    // The image has not been given the samples yet, so they are released separately.
    KiDeallocate(samples);
    KiImageDestroy(im);
    return kNoMem;
  }
  const bool c = (set->flags & KI_EMISSION_TYPE_C) != 0;
  const KtFloat bounds[4] = {c ? 0.0f : -90.0f, c ? 360.0f : 90.0f, c ? 0.0f : -90.0f, c ? 180.0f : 90.0f};
  std::memcpy(samples, bounds, sizeof bounds);
  for (KtNat32 i = 0; i < nv; ++i) samples[4 + i] = set->cone_angles ? set->cone_angles[i] : 0.0f;
  for (KtNat32 i = 0; i < nh; ++i) samples[4 + nv + i] = set->plane_angles ? set->plane_angles[i] : 0.0f;
  KiImageSetSamples(im, samples, KtInt32(extras));
  auto *row = static_cast<KtNat8 *>(im->data);
  // Rows advance by the image's own row offset, as they may be longer than their pixels.
  for (KtNat32 p = 0; p < nh; ++p, row += im->row_offset) {
    auto *px = reinterpret_cast<KtColour *>(row);
    for (KtNat32 i = 0; i < nv; ++i) px[i] = KtColour{set->values[p * nv + i], 0.0f, 0.0f};
  }
  *image = im;
  return 0;
}

KI_API KtStatus KiEmissionSetFromImage(KtImage *image, KtEmissionSet **set) {
  if (!image || !set) return kNullArg;
  _data a = ki::data_none();
  // Stands when the attribute is absent or has another type.
  KtNat32 flags = 0x10004u;
  if (KiImageGetAttribute(image, "KSD:gonio_extras", &a) == 0 && a.type == KI_TYPE_NAT32) flags = a.value.nat32;
  const KtInt32 layout = image->sampling;
  if (layout != KI_IMAGE_SAMPLING_UNIFORM && layout != KI_IMAGE_SAMPLING_SAMPLED) return kBadLayout;
  if (image->width < 0 || image->height < 0) return kBadLayout;
  const KtNat32 nv = KtNat32(image->width), nh = KtNat32(image->height);
  const uint64_t n = uint64_t(nv) * nh;
  // An empty image counts as success but leaves *set untouched, so the caller should have set it
  // to null beforehand.
  if (n == 0) return 0;
  // The sampled layout carries its angles: four bounds, the columns', the rows'.
  if (layout == KI_IMAGE_SAMPLING_SAMPLED &&
      (!image->samples || image->sample_count < 0 || uint64_t(image->sample_count) < uint64_t(nh) + nv + 4))
    return kBadLayout;
  const KtInt32 format = image->format;
  const KtInt32 depth = image->depth;
  const bool bytes = format >= KI_IMAGE_FORMAT_RGB && format <= KI_IMAGE_FORMAT_8BIT;
  // Whole bytes per pixel are required, and at least four for float images, because the loop below
  // copies a full float from the start of every pixel.
  if ((!bytes && format != KI_IMAGE_FORMAT_FLOAT) || depth < 8 || depth % 8 || (!bytes && depth < 32))
    return kBadLayout;
  // Covers the two smaller arrays as well: neither side is zero here, so neither count exceeds n.
  if (n > 0xFFFFFFFFu / sizeof(KtFloat)) return kNoMem;
  auto *values = static_cast<KtFloat *>(KiAllocate(KtNat32(n * sizeof(KtFloat))));
  auto *planes = static_cast<KtFloat *>(KiAllocate(nh * sizeof(KtFloat)));
  auto *cones = static_cast<KtFloat *>(KiAllocate(nv * sizeof(KtFloat)));
  // Frees the three working arrays on every way out, success included, since the set holds copies.
  struct Held {
    KtFloat *a[3];
    ~Held() {
      for (KtFloat *p : a) KiDeallocate(p);
    }
  } held{{values, planes, cones}};
  if (!values || !planes || !cones) return kNoMem;
  const KtStatus begun = KiImageDataBegin(image);
  // Presence of the data decides, not the status: a failed begin is reported when there are no
  // pixels to read. Both ways out call KiImageDataEnd to match the begin.
  if (!image->data) {
    KiImageDataEnd(image);
    return KI_FAILED(begun) ? begun : kBadLayout;
  }
  // Pixels are stepped by their own size, rows by the image's row offset.
  const size_t pixel = size_t(depth) / 8;
  // A row offset that is missing, negative or too short falls back to packed rows: 181 pixels of
  // 96 bits take 12 * 181 = 2172 bytes.
  const size_t row = std::max(size_t(image->row_offset > 0 ? image->row_offset : 0), pixel * nv);
  const auto *base = static_cast<const KtNat8 *>(image->data);
  for (KtNat32 p = 0; p < nh; ++p)
    for (KtNat32 i = 0; i < nv; ++i) {
      const KtNat8 *px = base + p * row + i * pixel;
      KtFloat v;
      if (bytes) {
        // The first byte of the pixel is taken as it is, from 0 to 255, without scaling.
        v = KtFloat(*px);
      } else {
        // Copied bytewise because a pixel need not be aligned for a float.
        std::memcpy(&v, px, sizeof v);
      }
      values[size_t(p) * nv + i] = v;
    }
  KiImageDataEnd(image);
  KtFloat cone_step, plane_step;
  if (layout == KI_IMAGE_SAMPLING_SAMPLED) {
    std::memcpy(cones, image->samples + 4, nv * sizeof(KtFloat));
    std::memcpy(planes, image->samples + 4 + nv, nh * sizeof(KtFloat));
    cone_step = ks_po_conv_get_step(cones, KtInt32(nv), 180.0f);
    plane_step = nh == 1 ? 1.0f : ks_po_conv_get_step(planes, KtInt32(nh), 360.0f);
  } else {
    // Uniform images carry no angles, so they are spread evenly from 0: 180 columns give cones 0
    // to 179 in steps of 1 degree, 72 rows give planes 0 to 355 in steps of 5.
    cone_step = 180.0f / KtFloat(nv);
    plane_step = 360.0f / KtFloat(nh);
    for (KtNat32 i = 0; i < nv; ++i) cones[i] = KtFloat(i) * cone_step;
    for (KtNat32 i = 0; i < nh; ++i) planes[i] = KtFloat(i) * plane_step;
  }
  KtEmissionSet *s = KiEmissionSetCreate(nh, planes, nv, cones, values, flags);
  *set = s;
  // Also the answer when the table itself is refused, for example for an image one column wide.
  if (!s) return kNoMem;
  // The steps were in degrees up to here; 5 degrees become about 0.0873.
  s->cone_step = KtFloat(cone_step * kRadian);
  s->plane_step = KtFloat(plane_step * kRadian);
  if (KiImageGetAttribute(image, "KSD:gonio_power", &a) == 0 && a.type == KI_TYPE_FLOAT) s->power = a.value.flt;
  return 0;
}
