// The stored forms of the analytic surfaces: the binary form on object streams
// (the frame, a word of flags and kind, the class's fields) and the archive form (an
// element per class carrying its fields, holding one "ImplicitSurf" element with the
// frame), and the debug output of records.
//
// A record is only handed on once its whole frame was read: W is rebuilt from U and
// V (negated for a record whose axis is reversed) and its count set to 1; anything
// short of that goes back to the free list.

#include <cstring>
#include <initializer_list>
#include <utility>

#include "im_internal.h"
#include "kiksaio.h"
#include "kiobject.h"

namespace im {
namespace {

// Must equal the number of attributes named below; frame_write loops up to it.
constexpr KtNat32 kFrameAttributes = 5;
// Ids start at 1 and follow the order of the values array in frame_write, which adds entry i under
// id i + 1. A new order here needs the same order there.
enum { kAttrOrigin = 1, kAttrU, kAttrV, kAttrKind, kAttrFlags };

/* ---- binary form ---------------------------------------------------------------------------------- */

KtStatus write_frame(KtImpSurf *r, void *stream) {
  // Flags fill the low byte and kind the next: flags 3 and kind 2 give 515, which read_frame
  // splits into 515 & 0xFF = 3 and 515 >> 8 = 2.
  KtNat32 word = KtNat32(r->flags) + 256u * KtNat32(r->kind);
  // W is not written because U, V and the flags determine it. The order of the four objects is the
  // stream format and has to match read_frame.
  KtStatus s = KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE_POINT, r->origin, stream);
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE_VECTOR, r->u_axis, stream);
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE_VECTOR, r->v_axis, stream);
  return s | KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &word, stream);
}

// The frame with the word unpacked; false when an object could not be read.
bool read_frame(KtImpSurf *r, void *stream) {
  KtNat32 word = 0;
  // The first failure stops the reading, so no later object is taken from a stream already out of
  // step.
  bool ok = !KI_FAILED(KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE_POINT, r->origin, stream));
  ok = ok && !KI_FAILED(KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE_VECTOR, r->u_axis, stream));
  ok = ok && !KI_FAILED(KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE_VECTOR, r->v_axis, stream));
  ok = ok && !KI_FAILED(KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &word, stream));
  if (!ok) return false;
  r->flags = KtNat8(word & 0xFFu);
  r->kind = KtNat8((word >> 8) & 0xFFu);
  // Comes after the flags are unpacked, since the reversed bit decides the sign of W.
  recompute_w(r);
  r->refs = 1;
  return true;
}

/* ---- archive helpers ----------------------------------------------------------------------------------- */

template <typename F> F ar(int which) {
  // Looks up an archive function by slot. F has to be the type of the function in that slot, as
  // the cast cannot check it. Null means the module's state or the entry is absent, so callers
  // test the result before the call.
  ImVars *v = vars();
  return v ? reinterpret_cast<F>(v->archive[which]) : nullptr;
}

// Points into the attribute itself, and the stored type is not compared with T: the types declared
// for the attributes must agree with those read here.
template <typename T> T *value_of(_data *d) { return d ? reinterpret_cast<T *>(&d->value) : nullptr; }

// The pre-read's record has no frame yet: a zero count marks it until
// "ImplicitSurf" has read one.
template <int C> KtStatus class_pre_read(KcTagStackElement *e) {
  ImVars *v = vars();
  auto set = ar<decltype(&KsKSAReadStackSetData)>(kArSetData);
  // A class whose free list is not set up gives null here and ends as kNoMemory.
  auto *r = v && v->cls[C].list ? static_cast<KtImpSurf *>(KiFreeListAllocate(v->cls[C].list)) : nullptr;
  if (!r || !set) {
    if (r) surface_release(Class(C), r);
    return kNoMemory;
  }
  std::memset(r, 0, surface_size(kInfo[C].fields));
  // Parks the record on the element, where frame_read finds it through the parent and class_read
  // takes it back.
  return set(e, r);
}

// Finishes the record that class_pre_read parked and frame_read filled in between: it adds the
// fields, then hands the record on.
template <int C> KtStatus class_read(KcTagStackElement *e, KtNat32 status) {
  auto get = ar<decltype(&KsKSAReadStackGetData)>(kArGetData);
  auto set = ar<decltype(&KsKSAReadStackSetData)>(kArSetData);
  auto attribute = ar<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  auto give = ar<decltype(&KsKSAReadStackReturn)>(kArReturn);
  auto *r = get ? static_cast<KtImpSurf *>(get(e)) : nullptr;
  if (!r) return kNoMemory;
  // From here the record is this function's: handed on or freed, never left behind.
  if (set) set(e, nullptr);
  // A failure reported by the reader is passed on unchanged; a missing archive function becomes
  // kFail.
  if (KI_FAILED(status) || !attribute || !give) {
    surface_release(Class(C), r);
    return KI_FAILED(status) ? status : kFail;
  }
  bool all = true;
  for (int i = 0; i < kInfo[C].fields; ++i) {
    // Field i has attribute id i + 1, as in class_write and declare_class.
    const KtDouble *x = value_of<KtDouble>(attribute(e, KtNat32(i + 1), 1));
    if (x)
      r->field[i] = *x;
    else
      all = false;
  }
  // A record whose frame was never read (no "ImplicitSurf", or one that failed) is refused.
  if (!all || r->refs != 1) {
    surface_release(Class(C), r);
    return kFail;
  }
  // On success the record is handed over; on failure it is still this function's to release.
  const KtStatus s = give(e, r);
  if (KI_FAILED(s)) surface_release(Class(C), r);
  return s;
}

template <int C> KtStatus class_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *r = static_cast<KtImpSurf *>(object);
  auto add = ar<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = ar<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = ar<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  auto nested = ar<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  if (!r) return kBad;
  if (!add || !start || !end || !nested) return kFail;
  KtStatus s = 0;
  for (int i = 0; i < kInfo[C].fields; ++i) {
    _data d = ki::data_double(r->field[i]);
    s |= add(attributes, KtNat32(i + 1), &d, 0);
  }
  // Stops before the element is started, so a failed attribute leaves no open element behind.
  if (KI_FAILED(s)) return s;
  s |= start(w, kInfo[C].tag, attributes);
  // The tag is the one frame_write is declared for, and the same record is passed on for it.
  s |= nested(KI_IMP_TAG_FRAME, w, 0, 0, r);
  // The end is written even if the nested write failed, so that the started element is closed.
  return s | end(w, kInfo[C].tag);
}

template <int C> void class_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  surface_release(Class(C), static_cast<KtImpSurf *>(record->data));
  // Cleared so that a second call for the same object does not release the record twice.
  record->data = nullptr;
}

KtStatus frame_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *r = static_cast<KtImpSurf *>(object);
  auto add = ar<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = ar<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = ar<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  if (!r) return kBad;
  if (!add || !start || !end) return kFail;
  // One entry per attribute in the order of the ids; the first three get their type and numbers
  // below.
  _data values[kFrameAttributes] = {ki::data_none(), ki::data_none(), ki::data_none(), ki::data_nat32(r->kind),
                                    ki::data_nat32(r->flags)};
  values[0].type = KI_TYPE_DOUBLE_POINT;
  // Relies on the point being three doubles in a row, like the record's array.
  std::memcpy(&values[0].value.dpoint, r->origin, sizeof r->origin);
  for (int i : {1, 2}) {
    values[i].type = KI_TYPE_DOUBLE_VECTOR;
    std::memcpy(&values[i].value.dvector, i == 1 ? r->u_axis : r->v_axis, 3 * sizeof(KtDouble));
  }
  KtStatus s = 0;
  for (KtNat32 i = 0; i < kFrameAttributes; ++i) s |= add(attributes, i + 1, &values[i], 0);
  if (KI_FAILED(s)) return s;
  return start(w, KI_IMP_TAG_FRAME, attributes) | end(w, KI_IMP_TAG_FRAME);
}

KtStatus frame_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  auto get = ar<decltype(&KsKSAReadStackGetData)>(kArGetData);
  auto prev = ar<decltype(&KsKSAReadStackGetPrev)>(kArGetPrev);
  auto attribute = ar<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  if (!get || !prev || !attribute) return kFail;
  // The frame element has no record of its own: it fills the one class_pre_read put on the
  // enclosing class element.
  KcTagStackElement *parent = prev(e);
  auto *r = parent ? static_cast<KtImpSurf *>(get(parent)) : nullptr;
  if (!r) return kNoMemory;
  KtStatus s = 0;
  const auto *o = value_of<KtDoublePoint>(attribute(e, kAttrOrigin, 1));
  const auto *u = value_of<KtDoubleVector>(attribute(e, kAttrU, 1));
  const auto *v = value_of<KtDoubleVector>(attribute(e, kAttrV, 1));
  const auto *kind = value_of<KtNat32>(attribute(e, kAttrKind, 1));
  const auto *flags = value_of<KtNat32>(attribute(e, kAttrFlags, 1));
  // Whatever arrived is copied, but a missing attribute returns before the count is set; the
  // record then stays at 0 and class_read refuses it.
  if (o) std::memcpy(r->origin, o, sizeof r->origin);
  if (u) std::memcpy(r->u_axis, u, sizeof r->u_axis);
  if (v) std::memcpy(r->v_axis, v, sizeof r->v_axis);
  if (kind) r->kind = KtNat8(*kind);
  if (!o || !u || !v || !kind) s = kFail;
  if (!flags) return kFail;
  r->flags = KtNat8(*flags);
  if (s) return s;
  recompute_w(r);
  // Set last, because 1 tells class_read that the frame is complete.
  r->refs = 1;
  return 0;
}

// Gives null when the archive's declare function is absent, which both callers report as kFail.
KcTagIntBase *declare(KtNat32 tag, const char *name, KtKSAPreReadFunc pre, KtKSAReadFunc read,
                      KtKSAWriteFunc write, KtKSADestroyFunc destroy) {
  auto d = ar<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  return d ? d(tag, name, KI_IMP_ARCHIVE_VERSION, pre, read, write, destroy, nullptr, nullptr, nullptr) : nullptr;
}

// Binds the callbacks to one class at compile time, because their arguments do not say which class
// they serve.
template <int C> KtStatus declare_class() {
  auto attribute = ar<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  KcTagIntBase *i = declare(kInfo[C].tag, kInfo[C].element, class_pre_read<C>, class_read<C>, class_write<C>,
                            class_destroy<C>);
  if (!i || !attribute) return kFail;
  KtStatus s = 0;
  for (int f = 0; f < kInfo[C].fields; ++f) s |= attribute(i, KtNat32(f + 1), kInfo[C].field_names[f], KI_TYPE_DOUBLE);
  return s;
}

/* ---- debug output ------------------------------------------------------------------------------------------- */

constexpr KtNat32 kInfoClass = 0x10000000u;
// Indexed by Class, like the message table below, so both have to keep the enum's order.
constexpr const char *kDebugName[kSurfaceClasses] = {"Cylinder", "Sphere", "Cone", "Torus", "Disk", "Paraboloid", "Helix"};
constexpr KtNat32 kDebugMessage[kSurfaceClasses] = {KI_DIAG_IMP_RADIUS, KI_DIAG_IMP_RADIUS, KI_DIAG_IMP_CONE,
                                                    KI_DIAG_IMP_RADII,  KI_DIAG_IMP_DISK,   KI_DIAG_IMP_PARABOLOID,
                                                    KI_DIAG_IMP_RADII};

void debug_axis(const char *label, const KtDouble *a) {
  ki::diagnostic(kInfoClass, KI_DIAG_IMP_AXIS, kModule, label, a[0], a[1], a[2]);
}

}  // namespace

KtStatus write_surface(Class c, KtImpSurf *r, void *stream) {
  if (!r) return kBad;
  // Frame first, then the fields in index order, as read_surface expects. Later writes still run
  // after a failure, and the combined status reports it.
  KtStatus s = write_frame(r, stream);
  for (int i = 0; i < kInfo[c].fields; ++i) s |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &r->field[i], stream);
  return s;
}

// Gives a record with a count of 1 that the caller must release, or null.
KtImpSurf *read_surface(Class c, void *stream) {
  ImVars *v = vars();
  auto *r = v && v->cls[c].list ? static_cast<KtImpSurf *>(KiFreeListAllocate(v->cls[c].list)) : nullptr;
  if (!r) return nullptr;
  std::memset(r, 0, surface_size(kInfo[c].fields));
  // Fields are read only after a complete frame. A short stream leaves ok false, and the partial
  // record is released instead of returned.
  bool ok = read_frame(r, stream);
  for (int i = 0; ok && i < kInfo[c].fields; ++i)
    ok = !KI_FAILED(KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, &r->field[i], stream));
  if (ok) return r;
  surface_release(c, r);
  return nullptr;
}

KtStatus declare_frame_element() {
  auto attribute = ar<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  // There is no pre-read and no destroy callback, since the element holds no record and frame_read
  // fills the parent's.
  KcTagIntBase *i = declare(KI_IMP_TAG_FRAME, "ImplicitSurf", nullptr, frame_read, frame_write, nullptr);
  if (!i || !attribute) return kFail;
  // The types must match what frame_write stores and frame_read casts to; kind and flags travel as
  // 32-bit numbers and are narrowed to a byte on reading.
  return attribute(i, kAttrOrigin, "origin", KI_TYPE_DOUBLE_POINT) |
         attribute(i, kAttrU, "u_axis", KI_TYPE_DOUBLE_VECTOR) | attribute(i, kAttrV, "v_axis", KI_TYPE_DOUBLE_VECTOR) |
         attribute(i, kAttrKind, "type", KI_TYPE_NAT32) | attribute(i, kAttrFlags, "flags", KI_TYPE_NAT32);
}

// Turns a class known at run time into the template argument that declare_class needs.
KtStatus declare_class_element(Class c) {
  switch (c) {
    case kCylinder: return declare_class<kCylinder>();
    case kSphere: return declare_class<kSphere>();
    case kCone: return declare_class<kCone>();
    case kTorus: return declare_class<kTorus>();
    case kDisk: return declare_class<kDisk>();
    case kParaboloid: return declare_class<kParaboloid>();
    case kHelix: return declare_class<kHelix>();
    default: return kBad;
  }
}

KtStatus debug_surface(Class c, const KtImpSurf *r) {
  if (!r) return kBad;
  ki::diagnostic(kInfoClass, KI_DIAG_IMP_SURFACE, kModule, kDebugName[c], static_cast<const void *>(r),
                 KtInt32(r->kind), KtInt32(r->flags), KtInt32(r->refs));
  debug_axis("Ref", r->origin);
  debug_axis("U-Axis", r->u_axis);
  debug_axis("V-Axis", r->v_axis);
  debug_axis("W-Axis", r->w_axis);
  // Classes with one field print it and the others print their first two, so the third field of a
  // helix does not appear.
  switch (kInfo[c].fields) {
    case 1: ki::diagnostic(kInfoClass, kDebugMessage[c], kModule, kDebugName[c], r->field[0]); break;
    default: ki::diagnostic(kInfoClass, kDebugMessage[c], kModule, kDebugName[c], r->field[0], r->field[1]); break;
  }
  return 0;
}

KtStatus debug_curve(const KtImpCurve *e) {
  if (!e) return kBad;
  ki::diagnostic(kInfoClass, KI_DIAG_IMP_CURVE, kModule, "Ellipse", static_cast<const void *>(e), KtInt32(e->kind),
                 KtInt32(e->refs));
  // The first pair fixes the types for the other two, a label and a pointer to the numbers; two
  // coordinates are printed for each.
  for (auto [label, p] : {std::pair{"Ref", e->centre}, {"U-Axis", e->axis1}, {"V-Axis", e->axis2}})
    ki::diagnostic(kInfoClass, KI_DIAG_IMP_CURVE_AXIS, kModule, label, p[0], p[1]);
  return 0;
}

}  // namespace im
