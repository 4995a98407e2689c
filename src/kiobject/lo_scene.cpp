// Views (data object 32), transforms (22), times and dates (0x5000A), sky types
// (0x5000B) and photometric emission sets (0x5000C) in object streams.

#include <initializer_list>
#include <type_traits>

#include "ki_time.h"
#include "kiview.h"
#include "kixform.h"
#include "lo_proto.h"
#include "lo_scene.h"

namespace {

// Bodies are values with type words, written with the object's descriptor as owner.
template <typename T> KtStatus put(KtNat32 owner, KtNat32 type, T *value, KtObjectStream *s) {
  // The type word decides how many bytes are taken from value, not T, so the two must agree. The
  // cast only removes const for the call.
  return KsDataObjectWrite(ks_lo_lookup(owner), type, const_cast<std::remove_const_t<T> *>(value), s);
}
// The counterpart of put: value must have room for everything that the type word describes.
template <typename T> KtStatus get(KtNat32 owner, KtNat32 type, T *value, KtObjectStream *s) {
  return KsDataObjectRead(ks_lo_lookup(owner), type, value, s);
}

/* ---- views ---------------------------------------------------------------------------------------------------- */

constexpr KtNat32 kView = KI_DATA_OBJECT_VIEW;

// Writes one of three camera layouts, chosen by the version this stream uses for views, and then
// the resolution, which all three share. ks_lo_read_view has to read the same fields in the same
// order.
KtStatus ks_lo_write_view(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto view = static_cast<KtView>(value);
  if (!view) return lo::kFail;
  // Comes before any getter, so that the values fetched below are those of the evaluated view.
  KtStatus st = KiViewEvaluate(view);
  switch (KiDataObjectGetVersion(s, kView)) {
    case 1: {
      KtPoint from{}, to{};
      KtVector up{};
      KtEnum projection = 0;
      KtDouble dimension = 0;
      st |= KiViewGetPinhole(view, &from, &to, &up, &projection, &dimension);
      // Copied into a KtNat32 so that the variable has the size its type word announces.
      KtNat32 kind = projection;
      st |= put(kView, KI_DATA_OBJECT_POINT, &from, s);
      st |= put(kView, KI_DATA_OBJECT_POINT, &to, s);
      st |= put(kView, KI_DATA_OBJECT_VECTOR, &up, s);
      st |= put(kView, KI_DATA_OBJECT_NAT32, &kind, s);
      st |= put(kView, KI_DATA_OBJECT_DOUBLE, &dimension, s);
      break;
    }
    case 2: {
      KtMatrix m{};
      st |= KiViewGetMatrices(view, m, nullptr);
      // The address of the first element stands for the whole matrix, since the type word covers
      // all its elements. Only one matrix is stored in this version; the second is neither asked
      // for here nor set by the reader.
      st |= put(kView, KI_DATA_OBJECT_MATRIX, &m[0][0], s);
      break;
    }
    case 3: {
      // This version carries double precision points and vectors and adds vpn and vpr, where
      // version 1 has single precision points and neither of the two.
      KtDoublePoint from{}, to{};
      KtDoubleVector up{}, vpn{}, vpr{};
      KtEnum projection = 0;
      KtDouble size = 0;
      st |= KiViewGetGeneral(view, &from, &to, &up, &projection, &size, &vpn, &vpr);
      KtNat32 kind = projection;
      st |= put(kView, KI_DATA_OBJECT_DOUBLE_POINT, &from, s);
      st |= put(kView, KI_DATA_OBJECT_DOUBLE_POINT, &to, s);
      st |= put(kView, KI_DATA_OBJECT_DOUBLE_VECTOR, &up, s);
      st |= put(kView, KI_DATA_OBJECT_NAT32, &kind, s);
      st |= put(kView, KI_DATA_OBJECT_DOUBLE, &size, s);
      st |= put(kView, KI_DATA_OBJECT_DOUBLE_VECTOR, &vpn, s);
      st |= put(kView, KI_DATA_OBJECT_DOUBLE_VECTOR, &vpr, s);
      break;
    }
    default: st |= lo::kFail; break;
  }
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 0;
  st |= KiViewGetResolution(view, &width, &height, &aspect);
  st |= put(kView, KI_DATA_OBJECT_NAT32, &width, s);
  st |= put(kView, KI_DATA_OBJECT_NAT32, &height, s);
  st |= put(kView, KI_DATA_OBJECT_DOUBLE, &aspect, s);
  return st;
}

// Takes the layout from the version passed in, not from the stream's current setting. Each case
// reads all its fields into locals before it changes the view.
KtStatus ks_lo_read_view(KtNat32, KtNat32, void *value, KtNat32 version, KtObjectStream *s) {
  auto view = static_cast<KtView>(value);
  if (!view) return lo::kFail;
  KtStatus st = 0;
  switch (version) {
    case 1: {
      KtPoint from{}, to{};
      KtVector up{};
      KtNat32 kind = 0;
      KtDouble dimension = 0;
      st |= get(kView, KI_DATA_OBJECT_POINT, &from, s);
      st |= get(kView, KI_DATA_OBJECT_POINT, &to, s);
      st |= get(kView, KI_DATA_OBJECT_VECTOR, &up, s);
      st |= get(kView, KI_DATA_OBJECT_NAT32, &kind, s);
      st |= get(kView, KI_DATA_OBJECT_DOUBLE, &dimension, s);
      // Stops before the setter, so that fields left at zero by a failed read never reach the
      // view.
      if (KI_FAILED(st)) return st;
      st |= KiViewSetPinhole(view, &from, &to, &up, kind, dimension);
      break;
    }
    case 2: {
      KtMatrix m{};
      st |= get(kView, KI_DATA_OBJECT_MATRIX, &m[0][0], s);
      if (KI_FAILED(st)) return st;
      st |= KiViewSetMatrices(view, m, nullptr);
      break;
    }
    case 3: {
      KtDoublePoint from{}, to{};
      KtDoubleVector up{}, vpn{}, vpr{};
      KtNat32 kind = 0;
      KtDouble size = 0;
      st |= get(kView, KI_DATA_OBJECT_DOUBLE_POINT, &from, s);
      st |= get(kView, KI_DATA_OBJECT_DOUBLE_POINT, &to, s);
      st |= get(kView, KI_DATA_OBJECT_DOUBLE_VECTOR, &up, s);
      st |= get(kView, KI_DATA_OBJECT_NAT32, &kind, s);
      st |= get(kView, KI_DATA_OBJECT_DOUBLE, &size, s);
      st |= get(kView, KI_DATA_OBJECT_DOUBLE_VECTOR, &vpn, s);
      st |= get(kView, KI_DATA_OBJECT_DOUBLE_VECTOR, &vpr, s);
      if (KI_FAILED(st)) return st;
      st |= KiViewSetGeneral(view, &from, &to, &up, kind, size, &vpn, &vpr);
      break;
    }
    default: return lo::kFail;  // a form this reader does not know: nothing is read
  }
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 0;
  st |= get(kView, KI_DATA_OBJECT_NAT32, &width, s);
  st |= get(kView, KI_DATA_OBJECT_NAT32, &height, s);
  st |= get(kView, KI_DATA_OBJECT_DOUBLE, &aspect, s);
  // By now the camera has been set. A failure here leaves the view with its new camera and its
  // previous resolution.
  if (KI_FAILED(st)) return st;
  return st | KiViewSetResolution(view, width, height, aspect);
}

// The size is ignored, because the view library makes the object itself. Such objects must go back
// through view_release and not through the default deallocator.
void *view_allocate(KtNat32) { return KiViewCreate(); }
KtStatus view_release(void *object) { return KiViewDestroy(static_cast<KtView>(object)); }

/* ---- transforms ------------------------------------------------------------------------------------------------- */

constexpr KtNat32 kTransform = KI_DATA_OBJECT_TRANSFORM;

KtStatus ks_lo_write_transform(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto t = static_cast<KtTransform>(value);
  if (!t) return lo::kFail;
  KtMatrix m{};
  KtStatus st = KiTransformGetMatrix(t, m);
  // A failed getter ends the write before anything is put, so the zero matrix is not written in
  // place of the real one.
  if (KI_FAILED(st)) return st;
  return st | put(kTransform, KI_DATA_OBJECT_MATRIX, &m[0][0], s);
}

// Reads a matrix, makes a temporary transform of it and concatenates that onto t. The result
// therefore depends on what t already holds, so t should come fresh from transform_allocate.
KtStatus ks_lo_read_transform(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  auto t = static_cast<KtTransform>(value);
  if (!t) return lo::kFail;
  KtMatrix m{};
  KtStatus st = get(kTransform, KI_DATA_OBJECT_MATRIX, &m[0][0], s);
  if (KI_FAILED(st)) return st;
  KtTransform defined = KiTransformDefine(m);
  if (!defined) return lo::kFail;  // a singular matrix: no transform is made of it
  st |= KiTransformConcatenate(t, defined);
  // The temporary is released whether or not the concatenation succeeded.
  KsDeallocateTransform(defined);
  return st;
}

void *transform_allocate(KtNat32) { return KiTransformCreate(); }
KtStatus transform_release(void *object) { return KsDeallocateTransform(static_cast<KtTransform>(object)); }
// Every holder of a transform read from a stream holds a reference of its own.
void *transform_reference(void *object) {
  // Starts as null, so the slot holds no earlier transform when KiTransformAssign fills it.
  KtTransform held = nullptr;
  KiTransformAssign(&held, static_cast<KtTransform>(object));
  return held;
}

/* ---- times and dates ------------------------------------------------------------------------------------------------ */

constexpr KtNat32 kTime = KI_DATA_OBJECT_TIME_DATE;

// Writes seven words: year, month, day, hour, minute, second and zone. Year and zone go out as
// signed numbers because they may be negative; the other five are written as unsigned.
KtStatus ks_lo_time_date_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto *t = static_cast<KtTimeDate *>(value);
  if (!t) return lo::kFail;
  KtInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
  // Both getters run before the first put, so a date that cannot be read leaves nothing on the
  // stream.
  if (KtStatus st = KiTimeDateGetDate(t, &year, &month, &day)) return st;
  if (KtStatus st = KiTimeDateGetTime(t, &hour, &minute, &second, &zone)) return st;
  KtStatus st = put(kTime, KI_DATA_OBJECT_INT32, &year, s);
  // The variables are signed while the type word is unsigned. Both are 32 bits wide, so the bits
  // go out unchanged.
  for (KtInt32 *w : {&month, &day, &hour, &minute, &second}) st |= put(kTime, KI_DATA_OBJECT_NAT32, w, s);
  return st | put(kTime, KI_DATA_OBJECT_INT32, &zone, s);
}

// Reads the seven words in the writer's order and changes the object only after all of them have
// arrived.
KtStatus ks_lo_time_date_read(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  auto *t = static_cast<KtTimeDate *>(value);
  if (!t) return lo::kFail;
  KtInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
  KtStatus st = get(kTime, KI_DATA_OBJECT_INT32, &year, s);
  st |= get(kTime, KI_DATA_OBJECT_NAT32, &month, s);
  st |= get(kTime, KI_DATA_OBJECT_NAT32, &day, s);
  if (KI_FAILED(st)) return st;
  for (KtInt32 *w : {&hour, &minute, &second}) st |= get(kTime, KI_DATA_OBJECT_NAT32, w, s);
  st |= get(kTime, KI_DATA_OBJECT_INT32, &zone, s);
  if (KI_FAILED(st)) return st;
  // The time is set even if the date is refused; the combined status reports either failure.
  st |= KiTimeDateSetDate(t, year, month, day);
  return st | KiTimeDateSetTime(t, hour, minute, second, zone);
}

void *time_allocate(KtNat32) { return KiTimeDateCreate(); }
KtStatus time_release(void *object) { return KiTimeDateDestroy(static_cast<KtTimeDate *>(object)); }

/* ---- sky types -------------------------------------------------------------------------------------------------------- */

constexpr KtNat32 kSky = KI_DATA_OBJECT_SKY_TYPE;
// Cloud cover, pressure, alpha and beta, in stream order.
constexpr KtNat32 kSkyArgs[] = {1, 4, 3, 2};

KtStatus ks_lo_sky_type_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  // KiSkyTypeGetArg is a weak symbol, and its address is null when the sun and sky library is not
  // linked in. Without this test the call would jump to address zero.
  if (!value || !KiSkyTypeGetArg) return lo::kFail;
  for (KtNat32 arg : kSkyArgs) {
    _data d = ki::data_none();
    if (KtStatus st = KiSkyTypeGetArg(value, arg, &d)) return st;
    KtFloat f = d.value.flt;
    if (KtStatus st = put(kSky, KI_DATA_OBJECT_FLOAT, &f, s)) return st;
  }
  return 0;
}

// Each argument is set as soon as it is read. If the third float fails, arguments 1 and 4 have
// already changed while 3 and 2 keep their previous values.
KtStatus ks_lo_sky_type_read(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  if (!value || !KiSkyTypeSetArg) return lo::kFail;
  for (KtNat32 arg : kSkyArgs) {
    KtFloat f = 0;
    if (KtStatus st = get(kSky, KI_DATA_OBJECT_FLOAT, &f, s)) return st;
    const _data d = ki::data_float(f);
    if (KtStatus st = KiSkyTypeSetArg(value, arg, &d)) return st;
  }
  return 0;
}

// Gives null without the library, just like a failed creation.
void *sky_allocate(KtNat32) { return KiSkyTypeCreate ? KiSkyTypeCreate() : nullptr; }
// Without the library sky_allocate makes no objects, so there is nothing to release and the result
// is success.
KtStatus sky_release(void *object) { return KiSkyTypeDestroy ? KiSkyTypeDestroy(object) : 0; }

/* ---- emission sets ----------------------------------------------------------------------------------------------------- */

constexpr KtNat32 kEmission = KI_DATA_OBJECT_EMISSION_SET;
// An emission set's tables hold at most this many values each.
constexpr uint64_t kMaxEmissionValues = 1u << 24;
// Clears bit 16 of the flags on reading and keeps the others: 0x10003 becomes 0x3. The writer
// stores the flags as they are.
constexpr KtNat32 kEmissionFlagsRead = ~0x10000u;

// The array header is a local that only borrows values; the caller keeps ownership of the floats.
KtStatus write_floats(KtNat32 count, KtFloat *values, KtObjectStream *s) {
  KtDataObjectArray a{count, KI_DATA_OBJECT_FLOAT, values};
  return put(kEmission, KI_DATA_OBJECT_ARRAY, &a, s);
}

// Writes n1, the first table if n1 is above 1, n2, the second table, the n1 * n2 values and the
// flags, leaving out empty tables. With n1 = 3 and n2 = 19 the tables hold 3, 19 and 57 floats;
// with n1 = 1 the first is left out and the others hold 19 each.
KtStatus ks_lo_emission_set_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  LoContext *c = ks_lo_context();
  if (!value || !c) return lo::kFail;
  KtNat32 n1 = 0, n2 = 0, flags = 0;
  KtFloat *first = nullptr, *second = nullptr, *values = nullptr;
  if (KtStatus st = c->emission_enquire(value, &n1, &first, &n2, &second, &values, &flags)) return st;
  // The product needs 64 bits: 65536 * 65536 would wrap to 0 in 32 bits and pass the limit below.
  const uint64_t n = uint64_t(n1) * n2;
  // Checked before the first put, so a set that is too large or lacks a table it needs leaves
  // nothing on the stream. A missing first table is accepted when n1 is 0 or 1, because it is not
  // written then.
  if (n > kMaxEmissionValues || (n1 > 1 && !first) || (n2 && !second) || (n && !values)) return lo::kFail;
  KtStatus st = put(kEmission, KI_DATA_OBJECT_NAT32, &n1, s);
  if (n1 > 1) st |= write_floats(n1, first, s);
  st |= put(kEmission, KI_DATA_OBJECT_NAT32, &n2, s);
  if (n2) st |= write_floats(n2, second, s);
  if (n) st |= write_floats(KtNat32(n), values, s);
  return st | put(kEmission, KI_DATA_OBJECT_NAT32, &flags, s);
}

// An array of floats of exactly `count` elements.
KtStatus read_floats(KtNat32 count, KtDataObjectArray *a, KtObjectStream *s) {
  KtStatus st = get(kEmission, KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_FLOAT, a, s);
  if (KI_FAILED(st)) return st;
  // The array carries its own count, which must match the one read separately; emission_create
  // gets only the separate counts and would otherwise be told a wrong length.
  if (a->count != count) {
    KiDataObjectDeallocateArray(a);
    return lo::kFail;
  }
  return st;
}

// Here value is the address of a pointer that receives the new set, not an object made beforehand.
// This is why ks_lo_scene_install registers no allocator for emission sets.
KtStatus ks_lo_emission_set_read(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  auto **slot = static_cast<void **>(value);
  LoContext *c = ks_lo_context();
  if (!slot || !c) return lo::kFail;
  *slot = nullptr;
  KtNat32 n1 = 0, n2 = 0, flags = 0;
  KtDataObjectArray first{}, second{}, values{};
  // Frees the three tables on every return path, including the successful one. They therefore live
  // only until just after emission_create has returned.
  struct Arrays {
    KtDataObjectArray *a[3];
    ~Arrays() {
      for (KtDataObjectArray *x : a) KiDataObjectDeallocateArray(x);
    }
  } held{{&first, &second, &values}};
  KtStatus st = get(kEmission, KI_DATA_OBJECT_NAT32, &n1, s);
  if (KI_FAILED(st)) return st;
  // Must match the writer's test n1 > 1; otherwise the next word would be taken for the wrong
  // field.
  if (n1 >= 2 && KI_FAILED(st |= read_floats(n1, &first, s))) return st;
  if (KI_FAILED(st |= get(kEmission, KI_DATA_OBJECT_NAT32, &n2, s))) return st;
  // The counts must agree with the arrays that follow, which the writer leaves out
  // when they would be empty.
  const uint64_t n = uint64_t(n1) * n2;
  // The size covers the arrays still to come, each with 4 bytes for its count. With n1 = 3 and n2
  // = 19 that is 4 + 76 for the second table and 4 + 228 for the values, 312 in all. It is checked
  // before either array is read. The limit on n also makes the narrowing to KtNat32 below
  // lossless.
  if (n > kMaxEmissionValues || !ks_lo_may_allocate(s, 0, (n2 ? 4 + uint64_t(n2) * 4 : 0) + (n ? 4 + n * 4 : 0)))
    return lo::kFail;
  if (n2 && KI_FAILED(st |= read_floats(n2, &second, s))) return st;
  if (n && KI_FAILED(st |= read_floats(KtNat32(n), &values, s))) return st;
  if (KI_FAILED(st |= get(kEmission, KI_DATA_OBJECT_NAT32, &flags, s))) return st;
  *slot = c->emission_create(n1, static_cast<const KtFloat *>(first.data), n2, static_cast<const KtFloat *>(second.data),
                             static_cast<const KtFloat *>(values.data), flags & kEmissionFlagsRead);
  // Reports the stream reads only. If emission_create returned null, the slot is null and the
  // status can still be success, so callers have to test the slot.
  return st;
}

// With no context or a null object there is nothing to call, and the result is success.
KtStatus emission_release(void *object) {
  LoContext *c = ks_lo_context();
  return c && object ? c->emission_destroy(object) : 0;
}

}  // namespace

// Attaches the coders to types that must already be registered, since each setter returns kFail
// for an unknown id. A failure does not stop the remaining calls; it only shows in the combined
// status.
KtStatus ks_lo_scene_install(void) {
  KtStatus st = 0;
  st |= KiDataObjectSetEncoder(kView, ks_lo_write_view);
  st |= KiDataObjectSetDecoder(kView, ks_lo_read_view);
  st |= KiDataObjectSetAllocator(kView, view_allocate);
  st |= KiDataObjectSetDeallocator(kView, view_release);
  st |= KiDataObjectSetEncoder(kTransform, ks_lo_write_transform);
  st |= KiDataObjectSetDecoder(kTransform, ks_lo_read_transform);
  st |= KiDataObjectSetAllocator(kTransform, transform_allocate);
  st |= KiDataObjectSetDeallocator(kTransform, transform_release);
  // Transforms are the only type here with a reference generator.
  st |= KiDataObjectSetRefGenerator(kTransform, transform_reference);
  st |= KiDataObjectSetEncoder(kTime, ks_lo_time_date_write);
  st |= KiDataObjectSetDecoder(kTime, ks_lo_time_date_read);
  st |= KiDataObjectSetAllocator(kTime, time_allocate);
  st |= KiDataObjectSetDeallocator(kTime, time_release);
  st |= KiDataObjectSetEncoder(kSky, ks_lo_sky_type_write);
  st |= KiDataObjectSetDecoder(kSky, ks_lo_sky_type_read);
  st |= KiDataObjectSetAllocator(kSky, sky_allocate);
  st |= KiDataObjectSetDeallocator(kSky, sky_release);
  st |= KiDataObjectSetEncoder(kEmission, ks_lo_emission_set_write);
  st |= KiDataObjectSetDecoder(kEmission, ks_lo_emission_set_read);
  // Replaces the default deallocator, because a set comes from emission_create and has to be
  // returned through emission_destroy.
  st |= KiDataObjectSetDeallocator(kEmission, emission_release);
  return st;
}
