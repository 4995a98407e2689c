// Piecewise-linear trimming curves in the (u, v) plane ("ks:piecewise-line2d"): a
// polyline with a parameter at each point, evaluated through a per-thread segment
// cache that resumes at the last segment, so runs of increasing parameters cost one
// step per segment crossed. Also the test that keeps only the candidate parameters
// at which a uv curve's tangent really turns.

#include <cstring>
#include <iterator>

#include "kimemman.h"
#include "kiobject.h"
#include "pt_internal.h"
#include "sf_topo.h"

namespace {

using namespace pt;

// The result is null when the calling thread has no context, so callers test it before they touch
// the cache, the free list or the class.
LineArea *area() {
  Context *c = context();
  return c ? &c->line : nullptr;
}

// Each value forces a fresh start: a null curve matches no curve passed in, the huge last_t makes
// ordinary parameters look like a step back, and segment index -1 makes the slopes be worked out
// again. The free list, class and function table in the same area are left alone.
void forget(LineArea &a) {
  a.curve = nullptr;
  a.last_t = 1e20;
  a.segment = 0;
  a.deriv_segment = -1;
}

// The segment of t: the one ending at an inner breakpoint it equals (unless the
// lookup starts at the segment it begins); beyond either end, the end segment.
KtInt32 segment_of(const KtPieceWiseLine2d *c, KtDouble t, LineArea &a) {
  KtInt32 i = 0;
  // The walk below goes forward, so the cached segment is a valid start only for the same curve
  // and a parameter that has not decreased. Otherwise the search restarts at segment 0 and the
  // slopes, which may belong to another curve, are dropped.
  if (a.curve != c || t < a.last_t) {
    a.curve = c;
    a.deriv_segment = -1;
  } else {
    i = a.segment;
  }
  a.last_t = t;
  // The last segment starts at point n - 2, so the caller must have checked n >= 2; line_deriv
  // does.
  const KtInt32 last = KtInt32(c->n) - 2;
  KtInt32 j = i;
  // With parameters 0, 1, 2 and a fresh cache, t = 1 stops at segment 0, which ends there, and t =
  // 1.5 goes on to segment 1. t = 5 also stops at segment 1 because j may not pass last, and t =
  // -1 stays at 0.
  if (!same(t, c->params[i])) {
    while (j < last && !(same(t, c->params[j + 1]) || t < c->params[j + 1])) ++j;
  }
  a.segment = j;
  // The slopes are kept with the segment they belong to, so repeated lookups in one segment cost
  // no division. For parameters 1 to 3 and points (0, 0) to (4, 2) they are du = 2 and dv = 1.
  if (a.deriv_segment != j) {
    const KtDouble dt = c->params[j + 1] - c->params[j];
    const KtDouble *p = c->uv + 2 * j;
    // Two equal parameters make a segment of no length in t: no direction.
    a.du = dt != 0 ? (p[2] - p[0]) / dt : 0;
    a.dv = dt != 0 ? (p[3] - p[1]) / dt : 0;
    a.deriv_segment = j;
  }
  return j;
}

// Gives the point and, when duv is not null, the tangent, both from the slopes that segment_of
// leaves in the area. The validity tests come before the lookup because segment_of reads the
// arrays unchecked.
KtStatus line_deriv(void *data, KtDouble t, KtDouble *uv, KtDouble *duv) {
  auto *c = static_cast<KtPieceWiseLine2d *>(data);
  LineArea *a = area();
  if (!c || !a || !uv || c->n < 2 || !c->params || !c->uv) return kBad;
  const KtInt32 j = segment_of(c, t, *a);
  // Outside the parameter range dt is negative or longer than the segment, so the end segment is
  // extended as a straight line. On a segment of no length the slopes are 0 and the result is its
  // first point.
  const KtDouble dt = t - c->params[j];
  uv[0] = c->uv[2 * j] + dt * a->du;
  uv[1] = c->uv[2 * j + 1] + dt * a->dv;
  if (duv) {
    duv[0] = a->du;
    duv[1] = a->dv;
  }
  return 0;
}

KtStatus line_point(void *data, KtDouble t, KtDouble *uv) { return line_deriv(data, t, uv, nullptr); }

KtStatus line_destroy(void *data) { return KsPieceWiseLine2dDestroy(static_cast<KtPieceWiseLine2d *>(data)); }

// Face edges share the curve: nothing is copied.
void *line_copy(void *) { return nullptr; }

// Clearing the record lets KsPieceWiseLine2dDestroy take a half-filled one: it frees params and uv
// only where they are not null.
KtPieceWiseLine2d *record() {
  LineArea *a = area();
  void *r = a && a->free_list ? KiFreeListAllocate(a->free_list) : nullptr;
  if (r) std::memset(r, 0, sizeof(KtPieceWiseLine2d));
  return static_cast<KtPieceWiseLine2d *>(r);
}

KtStatus line_write(void *data, void *stream) {
  auto *c = static_cast<KtPieceWiseLine2d *>(data);
  if (!c) return kBad;
  KtNat32 n = c->n;
  // The descriptors point at the curve's own arrays, so nothing is copied for writing. The order
  // is count, parameters, then 2 n interleaved u and v values, and line_read depends on it.
  KtDataObjectArray t{n, KI_DATA_OBJECT_DOUBLE, c->params}, p{2 * n, KI_DATA_OBJECT_DOUBLE, c->uv};
  KtStatus s = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &n, stream);
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &t, stream);
  return s | KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &p, stream);
}

}  // namespace

// An array read from a stream, copied into the module's own allocation when it holds
// exactly `count` doubles; the stream's copy is given back.
KtStatus ks_pt_read_doubles(void *stream, KtNat32 count, KtDouble **out) {
  // Cleared first, so that a read that fails before filling it leaves a null data pointer and the
  // release below is skipped.
  KtDataObjectArray a{};
  KtStatus s = KiSurfaceReadObject(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_DOUBLE, &a, stream);
  if (!KI_FAILED(s) && (a.count != count || !a.data || !count)) s |= kFail;
  if (!KI_FAILED(s)) {
    *out = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
    if (*out)
      std::memcpy(*out, a.data, count * sizeof(KtDouble));
    else
      s |= kNoMemory;
  }
  // Reached on success and failure alike: a wrong count or a failed allocation must still give the
  // stream's array back.
  if (a.data)
    if (auto release = ki::callback<KtStatus (*)(KtDataObjectArray *)>(0x70000Au)) release(&a);
  return s;
}

// A double-array attribute of exactly `count` values, taken over; anything else is freed.
bool ks_pt_take_doubles(_data *v, KtNat32 count, KtDouble **out) {
  if (!v || v->type != KI_TYPE_DOUBLE_ARRAY) return false;
  // A refused array is freed and its pointer cleared here, so the attribute does not keep a
  // dangling pointer. *out is left untouched, and a record cleared by record() keeps its null
  // there.
  if (v->value.array.count != count || !v->value.array.elements || !count) {
    KiDeallocate(v->value.array.elements);
    v->value.array.elements = nullptr;
    return false;
  }
  *out = static_cast<KtDouble *>(v->value.array.elements);
  // Ownership moves to *out; clearing the attribute's pointer keeps the array from having two
  // owners.
  v->value.array.elements = nullptr;
  return true;
}

namespace {

void *line_read(void *stream) {
  KtPieceWiseLine2d *c = record();
  if (!c) return nullptr;
  KtNat32 n = 0;
  KtStatus s = KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &n, stream);
  c->n = n;
  // A count below 2 has no segment and is refused before any array is read.
  if (!KI_FAILED(s) && n < 2) s |= kFail;
  if (!KI_FAILED(s)) s |= ks_pt_read_doubles(stream, n, &c->params);
  if (!KI_FAILED(s)) s |= ks_pt_read_doubles(stream, 2 * n, &c->uv);
  // Whichever arrays were read before the failure are freed together with the record.
  if (KI_FAILED(s)) {
    KsPieceWiseLine2dDestroy(c);
    return nullptr;
  }
  return c;
}

KtStatus line_debug(void *data) {
  auto *c = static_cast<KtPieceWiseLine2d *>(data);
  if (!c) return kBad;
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_LINE2D, kModule, static_cast<const void *>(c), KtInt32(c->n));
  // The pointers are part of the loop condition, so a curve without arrays prints its header line
  // and no points.
  for (KtNat32 k = 0; c->params && c->uv && k < c->n; ++k)
    ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_LINE2D_POINT, kModule, c->params[k], c->uv[2 * k], c->uv[2 * k + 1]);
  return 0;
}

/* ---- archive element "PieceWiseLine2D" ------------------------------------------------------------------- */

enum Attribute : KtNat32 { kAtCount = 1, kAtParams, kAtPoints };

KtStatus pwln2_ksa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *c = static_cast<KtPieceWiseLine2d *>(object);
  if (!c) return kBad;
  // The archive functions are looked up at run time, and all three must be there before the first
  // attribute is added.
  auto add = archive<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = archive<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  if (!add || !start || !end) return kBad;
  const _data values[3] = {ki::data_nat32(c->n), ki::data_array(KI_TYPE_DOUBLE_ARRAY, c->n, c->params),
                           ki::data_array(KI_TYPE_DOUBLE_ARRAY, 2 * c->n, c->uv)};
  KtStatus s = 0;
  // The ids run from 1 without gaps in the order of values, so attribute id takes values[id - 1].
  // A new attribute has to be added to both lists at the same place.
  for (KtNat32 id = kAtCount; id <= kAtPoints; ++id) s |= add(attributes, id, &values[id - 1], 0);
  // Leaving here means that a failed attribute never results in an opened element. All data sits
  // in attributes, so the end follows the start directly.
  if (s) return s;
  return start(writer, KI_PIECEWISE_LINE2D_TAG, attributes) | end(writer, KI_PIECEWISE_LINE2D_TAG);
}

KtStatus pwln2_ksa_read(KcTagStackElement *element, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  auto get = archive<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  auto give = archive<decltype(&KsKSAReadStackReturn)>(kArReturn);
  if (!get || !give) return kBad;
  KtPieceWiseLine2d *c = record();
  if (!c) return KI_STATUS_NO_MEMORY;
  const _data *n = get(element, kAtCount, 1);
  // A missing count becomes 0, which makes ks_pt_take_doubles refuse and free both arrays below.
  c->n = n ? n->value.nat32 : 0;
  bool ok = n && c->n >= 2;
  // The call stands to the left of && on purpose: both arrays are then taken or freed even when an
  // earlier test failed. With ok first, the second array would be skipped.
  ok = ks_pt_take_doubles(get(element, kAtParams, 0), c->n, &c->params) && ok;
  ok = ks_pt_take_doubles(get(element, kAtPoints, 0), 2 * c->n, &c->uv) && ok;
  if (!ok) {
    KsPieceWiseLine2dDestroy(c);
    return kFail;
  }
  // The record passes to the archive when give returns 0; on any other status it is still owned
  // here and is destroyed.
  const KtStatus s = give(element, c);
  if (s) KsPieceWiseLine2dDestroy(c);
  return s;
}

void pwln2_ksa_destroy(_KtKSAObject *object) {
  if (!object || !object->data) return;
  KsPieceWiseLine2dDestroy(static_cast<KtPieceWiseLine2d *>(object->data));
  object->data = nullptr;
}

// Returns the length from before the scaling, so callers can reject a vector that is too short to
// have a direction; such a vector is left as it was. (3, 4) becomes (0.6, 0.8) and returns 5.
KtDouble unit(KtDouble *d) {
  const KtDouble l = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  if (l >= kTolerance) d[0] /= l, d[1] /= l;
  return l;
}

}  // namespace

// Both arrays are copied, so the caller keeps its own. The parameters should not decrease, because
// segment_of searches them in one direction.
KI_API KtPieceWiseLine2d *KsPieceWiseLine2dCreate(KtNat32 n, const KtDouble *params, const KtDouble *uv) {
  if (n < 2 || !params || !uv) return nullptr;
  KtPieceWiseLine2d *c = record();
  if (!c) return nullptr;
  c->n = n;
  c->params = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
  c->uv = static_cast<KtDouble *>(KiAllocate(2 * n * sizeof(KtDouble)));
  if (!c->params || !c->uv) {
    KsPieceWiseLine2dDestroy(c);
    return nullptr;
  }
  std::memcpy(c->params, params, n * sizeof(KtDouble));
  std::memcpy(c->uv, uv, 2 * n * sizeof(KtDouble));
  return c;
}

KI_API KtStatus KsPieceWiseLine2dDestroy(KtPieceWiseLine2d *c) {
  if (!c) return kBad;
  LineArea *a = area();
  // The free list may hand the same address to a later curve, which would then match the cache and
  // be evaluated with this curve's segment and slopes.
  if (a && a->curve == c) forget(*a);
  if (c->params) KiDeallocate(c->params);
  if (c->uv) KiDeallocate(c->uv);
  c->params = c->uv = nullptr;
  if (a && a->free_list) KiFreeListDeallocate(a->free_list, c);
  return 0;
}

KI_API KtSurfaceCurveClass *KsPieceWiseLine2dClass(void) {
  LineArea *a = area();
  return a ? a->curve_class : nullptr;
}

KI_API const KtCurve2dFuncs *KsPieceWiseLine2dFuncs(void) {
  LineArea *a = area();
  return a && a->free_list ? &a->funcs : nullptr;
}

// Samples the unit tangent a little before and after each candidate and drops the candidate when
// the two agree. Candidates must lie in ascending order within the range. Survivors are packed to
// the front of values and counted in *count; a count of 0 on entry is an error.
KI_API KtStatus KsCheckCurve2dDiscontinuities(void *curve, const KtCurve2dFuncs *funcs, KtDouble t_start,
                                              KtDouble t_end, KtNat32 *count, KtDouble *values) {
  if (!curve || !funcs || !funcs->deriv || !count || !values || *count < 1) return kBad;
  const KtDouble lo = std::min(t_start, t_end), hi = std::max(t_start, t_end);
  const KtNat32 m = *count;
  KtNat32 kept = 0;
  KtDouble previous = lo;  // the candidate before, as passed in
  for (KtNat32 k = 0; k < m; ++k) {
    const KtDouble c = values[k], next = k + 1 < m ? values[k + 1] : hi;
    // The samples lie one hundredth of the way towards the neighbours, or towards the range ends
    // for the first and last candidate. A single candidate 1 in [0, 2] is sampled at 0.99 and
    // 1.01.
    const KtDouble ta = c - (c - previous) * 0.01, tb = c + (next - c) * 0.01;
    // Remembered separately because packing may already have overwritten values[k - 1]. Entries
    // still to be read are not affected, since kept never exceeds k.
    previous = c;
    KtDouble uv[2], da[2], db[2];
    bool stays = true;
    // A candidate is dropped only on evidence: if a tangent cannot be evaluated or is too short on
    // either side, it stays. The dot product of unit vectors is the cosine of the turn, so a turn
    // of less than about 2.6 degrees counts as none.
    if (!KI_FAILED(funcs->deriv(curve, ta, uv, da)) && unit(da) >= kTolerance &&
        !KI_FAILED(funcs->deriv(curve, tb, uv, db)) && unit(db) >= kTolerance)
      stays = std::fabs(da[0] * db[0] + da[1] * db[1] - 1) >= 0.001;
    if (stays) values[kept++] = c;
  }
  *count = kept;
  return 0;
}

KtStatus KsInitialisePieceWiseLine2d(void) {
  LineArea *a = area();
  // The free list doubles as the mark that the module is initialised, so a second call is refused.
  if (!a || a->free_list) return kBad;
  a->free_list = KiFreeListCreate(KI_PATCH_LINE2D_FREE_LIST, sizeof(KtPieceWiseLine2d));
  if (!a->free_list) return kNoMemory;
  forget(*a);
  a->funcs = KtCurve2dFuncs{line_destroy, line_point, line_deriv, line_copy, line_write, line_read, line_debug};
  return ks_pt_make_curve_class(&a->curve_class, "ks:piecewise-line2d", a->funcs, KtInt32(KI_PIECEWISE_LINE2D_TAG));
}

KtStatus KsPurgePieceWiseLine2d(void) {
  LineArea *a = area();
  if (!a || !a->free_list) return kBad;
  return KiFreeListPurge(a->free_list);
}

KtStatus KsTerminatePieceWiseLine2d(void) {
  LineArea *a = area();
  if (!a || !a->free_list) return kBad;
  const KtStatus s = ks_pt_terminate_shared(&a->free_list, &a->curve_class);
  forget(*a);
  return s;
}

// Works on the area it is given instead of looking one up, and resets nothing but the lookup
// cache.
KtStatus KsThreadInitialisePieceWiseLine2d(LineArea *a) {
  if (!a) return kBad;
  forget(*a);
  return 0;
}

KtStatus ks_pt_init_pwln2_ksa_interp(void) {
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  auto attribute = archive<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  if (!declare || !attribute) return kBad;
  KcTagIntBase *e = declare(KI_PIECEWISE_LINE2D_TAG, "PieceWiseLine2D", KI_PATCH_ARCHIVE_VERSION, nullptr,
                            pwln2_ksa_read, pwln2_ksa_write, pwln2_ksa_destroy, nullptr, nullptr, nullptr);
  // When declare returns null, the status comes from ks_pt_kept_declaration and no attributes are
  // declared here.
  if (!e) return ks_pt_kept_declaration(KI_PIECEWISE_LINE2D_TAG);
  KtStatus s = attribute(e, kAtCount, "npoints", KI_TYPE_NAT32);
  s |= attribute(e, kAtParams, "params", KI_TYPE_DOUBLE_ARRAY);
  return s | attribute(e, kAtPoints, "uv_points", KI_TYPE_DOUBLE_ARRAY);
}

// A curve class of the seven call-backs of a table; a failing step destroys it.
KtStatus ks_pt_make_curve_class(KtSurfaceCurveClass **out, const char *name, const KtCurve2dFuncs &f, KtInt32 tag) {
  KtSurfaceCurveClass *c = KiSurfaceCurveClassCreate();
  if (!c) return kBad;
  // The position in this array is the call-back number passed to the class, so the order must not
  // change.
  const KtFunc slots[KI_SURF_CURVE_CLASS_CALL_BACKS] = {ki::as_func(f.destroy), ki::as_func(f.point),
                                                        ki::as_func(f.deriv),   ki::as_func(f.copy),
                                                        ki::as_func(f.write),   ki::as_func(f.read),
                                                        ki::as_func(f.debug)};
  KtStatus s = KiSurfaceCurveClassSetName(c, name);
  for (KtNat32 n = 0; n < KI_SURF_CURVE_CLASS_CALL_BACKS && !KI_FAILED(s); ++n)
    s |= KiSurfaceCurveClassSetCallBack(c, n, slots[n]);
  if (!KI_FAILED(s)) s |= KsSurfaceCurveClassSetKSATag(c, tag);
  // *out is written only after every step has succeeded, so a failure leaves the caller's class
  // pointer as it was.
  if (KI_FAILED(s)) {
    KiSurfaceCurveClassDestroy(c);
    return s;
  }
  *out = c;
  return 0;
}
