// The stored forms of B-spline patches (the object-stream record and the archive
// element "BSplinePatch" with its "Patch" child), their debug print, and the crease
// checks that decide at which C0 parameters a patch really has a normal break.
//
// Whatever is read is checked before it is taken: at least two points and an order
// between 1 and the count in each direction, knot vectors of count + order values
// that never decrease, and a mesh of the size the counts and flags name. Anything
// else gives nothing and leaves nothing behind.

#include <cstring>

#include "kimemman.h"
#include "kiobject.h"
#include "pt_internal.h"

KtStatus ks_pt_bspline_write(KtBSplinePatch *p, void *stream);
KtBSplinePatch *ks_pt_bspline_read(void *stream);
KtStatus ks_pt_bspline_debug(KtBSplinePatch *p);

namespace {

using namespace pt;

// Code under which read_knots looks up the callback that releases an array the stream reader
// handed out.
constexpr KtNat32 kDeallocateArray = 0x70000Au;

// Ends a record that has not reached a caller. The count is set to 1 first, so the destroy call
// meets a record with a single holder whatever value the header had by then.
void destroy_record(KtBSplinePatch *p) {
  if (!p) return;
  p->header.references = 1;
  KsBSplinePatchDestroy(p);
}

// A knot array read from a stream, copied when it holds `count` values.
KtStatus read_knots(void *stream, KtNat32 count, KtDouble **out) {
  KtDataObjectArray a{};
  KtStatus s = KiSurfaceReadObject(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_DOUBLE, &a, stream);
  // The expected count comes from the header and orders read earlier, so an array of another
  // length means the record contradicts itself.
  if (!KI_FAILED(s) && (a.count != count || !a.data)) s |= kFail;
  if (!KI_FAILED(s) && !(*out = KsCopyKnotVector(count, static_cast<const KtDouble *>(a.data)))) s |= kNoMemory;
  // The stream's array is given back whether or not the copy succeeded, since the patch keeps only
  // its own copy.
  if (a.data)
    if (auto release = ki::callback<KtStatus (*)(KtDataObjectArray *)>(kDeallocateArray)) release(&a);
  return s;
}

// Final test for both readers. The shared flag marks a mesh of pointers into another grid, as
// ks_pt_build_mesh makes for its sub-patches; a patch read on its own has no such grid, so the
// flag is refused.
bool whole(const KtBSplinePatch *p) {
  return ks_pt_bspline_valid(p) && p->header.mesh && !(p->header.flags & KI_PATCH_FLAG_SHARED_MESH);
}

}  // namespace

// Writes header, orders, u knots and v knots in the sequence ks_pt_bspline_read expects; a change
// here needs the same change there. Later parts are still written after a failure, and the
// statuses are merged.
KtStatus ks_pt_bspline_write(KtBSplinePatch *p, void *stream) {
  if (!p) return kBad;
  KtStatus s = KsWritePatch(&p->header, stream);
  // Both orders share one word, v in the high half: order_u 4 and order_v 3 give 0x00030004.
  KtNat32 orders = KtNat32(p->order_v) << 16 | p->order_u;
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &orders, stream);
  KtDataObjectArray u{KtNat32(p->header.nu) + p->order_u, KI_DATA_OBJECT_DOUBLE, p->knots_u};
  KtDataObjectArray v{KtNat32(p->header.nv) + p->order_v, KI_DATA_OBJECT_DOUBLE, p->knots_v};
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &u, stream);
  return s | KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &v, stream);
}

KtBSplinePatch *ks_pt_bspline_read(void *stream) {
  KtBSplinePatch *p = ks_pt_bspline_record();
  if (!p) return nullptr;
  KtStatus s = KsReadPatch(&p->header, stream);
  KtNat32 orders = 0;
  // Each read runs only while the ones before it succeeded, because the array lengths below depend
  // on the header and the orders.
  if (!KI_FAILED(s)) s |= KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &orders, stream);
  p->order_u = KtNat16(orders & 0xFFFFu);
  p->order_v = KtNat16(orders >> 16);
  // With nu 5 and order 4 the stream must hold 9 knots here.
  if (!KI_FAILED(s)) s |= read_knots(stream, KtNat32(p->header.nu) + p->order_u, &p->knots_u);
  if (!KI_FAILED(s)) s |= read_knots(stream, KtNat32(p->header.nv) + p->order_v, &p->knots_v);
  // The array lengths alone prove little; whole() also puts the finished record through
  // ks_pt_bspline_valid before a caller sees it.
  if (KI_FAILED(s) || !whole(p)) {
    destroy_record(p);
    return nullptr;
  }
  return p;
}

/* ---- archive element "BSplinePatch" ----------------------------------------------------------------- */

namespace {

// The ids start at 1 and run without gaps, because bsplp_ksa_write loops over them and takes
// values[id - 1]. A new attribute needs its place in that array and a declaration in
// ks_pt_init_bsplp_ksa_interp.
enum Attribute : KtNat32 { kAtUOrder = 1, kAtVOrder, kAtUBasis, kAtVBasis };

KtStatus bsplp_ksa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtBSplinePatch *>(object);
  if (!p) return kBad;
  auto add = archive<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = archive<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  auto child = archive<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  // All four functions are looked up before the first is used, so a missing one leaves the archive
  // unwritten.
  if (!add || !start || !end || !child) return kBad;
  const _data values[4] = {
      ki::data_nat32(p->order_u), ki::data_nat32(p->order_v),
      ki::data_array(KI_TYPE_DOUBLE_ARRAY, KtNat32(p->header.nu) + p->order_u, p->knots_u),
      ki::data_array(KI_TYPE_DOUBLE_ARRAY, KtNat32(p->header.nv) + p->order_v, p->knots_v)};
  KtStatus s = 0;
  for (KtNat32 id = kAtUOrder; id <= kAtVBasis; ++id) s |= add(attributes, id, &values[id - 1], 0);
  // Any nonzero status stops here, before the start tag, so no element is begun with incomplete
  // attributes.
  if (s) return s;
  s = start(writer, KI_BSPLINE_PATCH_TAG, attributes);
  // The common header goes out as a nested element; on reading, that child is what supplies nu and
  // nv to bsplp_ksa_read.
  s |= child(KI_PATCH_TAG, writer, 0, 0, &p->header);
  return s | end(writer, KI_BSPLINE_PATCH_TAG);
}

// The record the "Patch" child fills.
KtStatus bsplp_ksa_pre_read(KcTagStackElement *element) {
  auto set = archive<decltype(&KsKSAReadStackSetData)>(kArSetData);
  if (!set) return kBad;
  KtBSplinePatch *p = ks_pt_bspline_record();
  if (!p) return KI_STATUS_NO_MEMORY;
  p->header.references = 1;
  const KtStatus s = set(element, p);
  // The element did not take the record, so it is still owned here and has to go.
  if (s) destroy_record(p);
  return s;
}

// A knot attribute of exactly `count` values, taken over.
bool take_knots(_data *v, KtNat32 count, KtDouble **out) {
  if (!v) return false;
  if (v->type != KI_TYPE_DOUBLE_ARRAY || v->value.array.count != count || !v->value.array.elements) {
    // A rejected array is released at once, and the attribute's pointer is cleared so that it no
    // longer refers to freed memory.
    if (v->type == KI_TYPE_DOUBLE_ARRAY) KiDeallocate(v->value.array.elements);
    v->value.array.elements = nullptr;
    return false;
  }
  *out = static_cast<KtDouble *>(v->value.array.elements);
  // Ownership moves to the patch; clearing the attribute leaves one holder of the array.
  v->value.array.elements = nullptr;
  return true;
}

// Finishes the element: takes the record that bsplp_ksa_pre_read stored, adds orders and knots,
// checks it and passes it on.
KtStatus bsplp_ksa_read(KcTagStackElement *element, KtNat32 status) {
  auto data = archive<decltype(&KsKSAReadStackGetData)>(kArGetData);
  auto set = archive<decltype(&KsKSAReadStackSetData)>(kArSetData);
  auto get = archive<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  auto give = archive<decltype(&KsKSAReadStackReturn)>(kArReturn);
  if (!data || !set || !get || !give) return kBad;
  // The record leaves the stack element here, and the element's pointer is cleared next. From then
  // on each path below either destroys the record or gives it away.
  auto *p = static_cast<KtBSplinePatch *>(data(element));
  set(element, nullptr);
  // Without a record, an earlier failure is reported as it came; otherwise the absence itself is
  // the error.
  if (!p) return KI_FAILED(status) ? status : kBad;
  if (KI_FAILED(status)) {
    destroy_record(p);
    return status;
  }
  const _data *u = get(element, kAtUOrder, 1), *v = get(element, kAtVOrder, 1);
  bool ok = u && v;
  if (ok) {
    p->order_u = KtNat16(u->value.nat32 & 0xFFFFu);
    p->order_v = KtNat16(v->value.nat32 & 0xFFFFu);
  }
  // The header's nu and nv must already be filled by the child element, as they fix the expected
  // lengths. The chain of ok stops at the first failure, and a vector already taken stays in p for
  // destroy_record.
  ok = ok && take_knots(get(element, kAtUBasis, 0), KtNat32(p->header.nu) + p->order_u, &p->knots_u);
  ok = ok && take_knots(get(element, kAtVBasis, 0), KtNat32(p->header.nv) + p->order_v, &p->knots_v);
  if (!ok || !whole(p)) {
    destroy_record(p);
    return kFail;
  }
  // Only a zero status passes the record on; after any other it is still owned here.
  const KtStatus s = give(element, p);
  if (s) destroy_record(p);
  return s;
}

// Clearing data makes a second call on the same record return at the first test.
void bsplp_ksa_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  KsBSplinePatchDestroy(static_cast<KtBSplinePatch *>(record->data));
  record->data = nullptr;
}

}  // namespace

KtStatus ks_pt_init_bsplp_ksa_interp(void) {
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  auto attribute = archive<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  if (!declare || !attribute) return kBad;
  KcTagIntBase *e = declare(KI_BSPLINE_PATCH_TAG, "BSplinePatch", KI_PATCH_ARCHIVE_VERSION, bsplp_ksa_pre_read,
                            bsplp_ksa_read, bsplp_ksa_write, bsplp_ksa_destroy, nullptr, nullptr, nullptr);
  // A null result is not treated as an error outright; ks_pt_kept_declaration decides the status
  // for this tag.
  if (!e) return ks_pt_kept_declaration(KI_BSPLINE_PATCH_TAG);
  // The types declared here must agree with the readers: the orders are taken from nat32, and
  // take_knots refuses anything but a double array.
  KtStatus s = attribute(e, kAtUOrder, "u_order", KI_TYPE_NAT32);
  s |= attribute(e, kAtVOrder, "v_order", KI_TYPE_NAT32);
  s |= attribute(e, kAtUBasis, "u_basis", KI_TYPE_DOUBLE_ARRAY);
  return s | attribute(e, kAtVBasis, "v_basis", KI_TYPE_DOUBLE_ARRAY);
}

/* ---- debug print ------------------------------------------------------------------------------------------- */

KtStatus ks_pt_bspline_debug(KtBSplinePatch *p) {
  if (!p) return kBad;
  KtStatus s = KsDebugPatch("bspline_patch", &p->header, nullptr);
  const KtNat32 nu = KtNat32(p->header.nu) + p->order_u, nv = KtNat32(p->header.nv) + p->order_v;
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_U_KNOTS, kModule, KtInt32(p->order_u), KtInt32(nu));
  // A missing knot vector skips only its values; the line with its order and expected length is
  // still printed.
  if (p->knots_u) s |= KsDebugKnotVector(nu, p->knots_u);
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_V_KNOTS, kModule, KtInt32(p->order_v), KtInt32(nv));
  if (p->knots_v) s |= KsDebugKnotVector(nv, p->knots_v);
  return s;
}

/* ---- crease checks ------------------------------------------------------------------------------------------- */

namespace {

BSplineArea *area() {
  Context *c = context();
  return c ? &c->bspline : nullptr;
}

// A projected control point; false when a rational one has weight 0.
bool projected(const KtPatch &h, KtNat32 i, KtNat32 j, KtDouble out[3]) {
  // Points are stored row by row with u running fastest: in a grid with nu 4, the point i 1, j 2
  // has index 2 * 4 + 1 = 9.
  const KtDouble *p = stored_point(&h, j * h.nu + i);
  if (!p) return false;
  const KtDouble w = (h.flags & KI_PATCH_FLAG_RATIONAL) ? p[3] : 1;
  if (w == 0) return false;
  for (int c = 0; c < 3; ++c) out[c] = p[c] / w;
  return true;
}

KtDouble length(const KtDouble *d) { return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]); }

// The turn at B of the legs A-B and B-C: a kink bit, or which legs are degenerate.
KtNat32 leg_test(const KtDouble *a, const KtDouble *b, const KtDouble *c, KtDouble threshold) {
  const KtDouble d1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const KtDouble d2[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  const KtDouble l1 = length(d1), l2 = length(d2);
  KtNat32 r = 0;
  if (l1 < kTolerance) r |= KI_PATCH_LEG_FIRST_DEGENERATE;
  if (l2 < kTolerance) r |= KI_PATCH_LEG_SECOND_DEGENERATE;
  // A leg of almost no length has no direction, and dividing by l1 * l2 would be meaningless, so
  // the caller is told which side to widen.
  if (r) return r;
  const KtDouble cosine = (d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) / (l1 * l2);
  // Straight legs have cosine 1. With a threshold of 0.01, a turn of 10 degrees (cosine 0.985) is
  // a kink and one of 5 degrees (cosine 0.996) is not.
  return cosine + threshold < 1 ? KI_PATCH_LEG_KINK : 0;
}

// Whether the line of points through index `mid` kinks there; `point` reads the
// line's point at an index, `count` its length. Degenerate legs are widened.
template <typename Point> bool kinks(Point point, KtInt32 mid, KtInt32 count, KtDouble threshold) {
  KtInt32 lo = mid - 1, hi = mid + 1;
  KtDouble a[3], b[3], c[3];
  // A point with no neighbour on one side, or one that cannot be read, counts as a kink, so the
  // candidate is kept when in doubt.
  if (lo < 0 || hi >= count || !point(mid, b)) return true;
  // Every round that does not return moves lo or hi outward, so the loop ends within the line's
  // length.
  for (;;) {
    if (!point(lo, a) || !point(hi, c)) return true;
    const KtNat32 r = leg_test(a, b, c, threshold);
    if (r & KI_PATCH_LEG_KINK) return true;
    if (!r) return false;
    // Coincident points are stepped over. For positions 0, 1, 1, 2 with mid 2, the first leg is
    // empty, lo moves to 0, and the legs 0-1 and 1-2 turn out straight.
    if (r & KI_PATCH_LEG_FIRST_DEGENERATE) --lo;
    if (r & KI_PATCH_LEG_SECOND_DEGENERATE) ++hi;
    // One side has collapsed onto the middle point up to the end of the line, so this line shows
    // no turn.
    if (lo < 0 || hi >= count) return false;
  }
}

// Keeps the candidates at which some line across the direction kinks.
KtNat32 filter_knots(const KtBSplinePatch &p, bool in_u, KtNat32 count, KtDouble *values, KtDouble threshold) {
  const KtPatch &h = p.header;
  const KtDouble *t = in_u ? p.knots_u : p.knots_v;
  const KtNat32 knots = in_u ? KtNat32(h.nu) + p.order_u : KtNat32(h.nv) + p.order_v;
  const KtInt32 along = in_u ? h.nu : h.nv;
  const KtNat32 lines = in_u ? h.nv : h.nu;
  // index is not reset between candidates, so they must ascend. The search compares exactly, which
  // means a candidate has to be the very value of a knot.
  KtNat32 kept = 0, index = 0;
  for (KtNat32 c = 0; c < count; ++c) {
    while (index < knots && t[index] != values[c]) ++index;
    // A candidate that is no knot of this patch cannot be judged: it stays.
    bool stays = index >= knots;
    // The point before the first knot of that value is the one the surface passes through at a
    // full C0 knot. For order 4 and knots 0 0 0 0 1 1 1 2 2 2 2, the value 1 starts at index 4,
    // giving point 3, where the two cubic pieces meet.
    const KtInt32 mid = KtInt32(index) - 1;
    for (KtNat32 line = 0; !stays && line < lines; ++line) {
      auto point = [&](KtInt32 at, KtDouble *out) {
        return in_u ? projected(h, KtNat32(at), line, out) : projected(h, line, KtNat32(at), out);
      };
      stays = kinks(point, mid, along, threshold);
    }
    // Survivors are packed to the front in place; kept never exceeds c, so no unread candidate is
    // overwritten.
    if (stays) values[kept++] = values[c];
  }
  return kept;
}

}  // namespace

KI_API KtStatus KsCheckPatchDiscontinuities(KtBSplinePatch *patch, const KtDouble *, KtNat32 *u_count,
                                            KtDouble *u_values, KtNat32 *v_count, KtDouble *v_values) {
  BSplineArea *a = area();
  if (!a || !u_count || !v_count) return kBad;
  // A threshold of 0 switches the filter off, and both lists remain as the caller passed them.
  if (a->crease_threshold == 0) return 0;
  if (!patch || !ks_pt_bspline_valid(patch)) {
    *u_count = *v_count = 0;
    return 0;
  }
  if (*u_count && u_values) *u_count = filter_knots(*patch, true, *u_count, u_values, a->crease_threshold);
  if (*v_count && v_values) *v_count = filter_knots(*patch, false, *v_count, v_values, a->crease_threshold);
  return 0;
}

namespace {

bool unit_normal(KtPatch *patch, KtSurfDerivsFunc derivs, KtDouble u, KtDouble v, KtDouble *n) {
  KtDouble uv[2] = {u, v}, p[3], du[3], dv[3];
  if (KI_FAILED(derivs(patch, uv, p, du, dv))) return false;
  const KtDouble *a = du, *b = dv;
  // Swapping the derivatives turns the cross product round, so a reversed patch gets its normal on
  // the other side.
  if (patch->flags & KI_PATCH_FLAG_REVERSED) std::swap(a, b);
  n[0] = a[1] * b[2] - a[2] * b[1];
  n[1] = a[2] * b[0] - a[0] * b[2];
  n[2] = a[0] * b[1] - a[1] * b[0];
  const KtDouble l = length(n);
  // A near-zero normal is left unscaled and still reported as obtained. Its product with the other
  // normal is then close to 0, so filter_sampled sees a difference of about 1 and keeps the
  // candidate for any smaller threshold.
  if (l >= kTolerance)
    for (int c = 0; c < 3; ++c) n[c] /= l;
  return true;
}

// One direction's candidates against samples across the other: the midpoints of the
// spans the cross values cut the other direction's range into.
KtNat32 filter_sampled(KtPatch *patch, KtSurfDerivsFunc derivs, bool in_u, const KtDouble *range, KtNat32 count,
                       KtDouble *values, KtNat32 cross_count, const KtDouble *cross, KtDouble threshold) {
  // range holds u min, u max, v min, v max; the cross bounds are the pair of the other direction.
  const KtDouble lo = in_u ? range[0] : range[2], hi = in_u ? range[1] : range[3];
  const KtDouble cross_lo = in_u ? range[2] : range[0], cross_hi = in_u ? range[3] : range[1];
  KtNat32 kept = 0;
  KtDouble previous = lo;
  for (KtNat32 c = 0; c < count; ++c) {
    const KtDouble x = values[c], next = c + 1 < count ? values[c + 1] : hi;
    // The samples lie a thousandth of the way to each neighbour, so they cannot cross another
    // candidate. For 0.5 alone in 0 to 1 they are 0.4995 and 0.5005.
    const KtDouble before = x - (x - previous) * 0.001, after = x + (next - x) * 0.001;
    // A candidate that is dropped still bounds the next one's gap.
    previous = x;
    bool stays = false;
    // There is one more sample than cross values: with 0.25 in 0 to 1 the samples are 0.125 and
    // 0.625, and with no cross values it is just the middle of the range.
    for (KtNat32 s = 0; !stays && s <= cross_count; ++s) {
      const KtDouble s0 = s == 0 ? cross_lo : cross[s - 1], s1 = s == cross_count ? cross_hi : cross[s];
      const KtDouble across = (s0 + s1) / 2;
      KtDouble n1[3], n2[3];
      const bool got = in_u ? unit_normal(patch, derivs, before, across, n1) && unit_normal(patch, derivs, after, across, n2)
                            : unit_normal(patch, derivs, across, before, n1) && unit_normal(patch, derivs, across, after, n2);
      // Equal unit normals give 0 and perpendicular ones give 1. A failed evaluation keeps the
      // candidate, as nothing shows the surface to be smooth there.
      stays = !got || std::fabs(n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] - 1) >= threshold;
    }
    if (stays) values[kept++] = x;
  }
  return kept;
}

}  // namespace

KI_API KtStatus KsCheckPatchDiscontinuitiesOld(KtPatch *patch, const KtPatchFuncs *funcs, const KtDouble *range,
                                               KtNat32 *u_count, KtDouble *u_values, KtNat32 *v_count,
                                               KtDouble *v_values) {
  BSplineArea *a = area();
  if (!a || !u_count || !v_count) return kBad;
  if (a->crease_threshold == 0) return 0;
  if (!patch || !funcs || !funcs->derivs || !range) return kBad;
  if (*u_count == 0 && *v_count == 0) return 0;
  a->derivs = funcs->derivs;
  const KtDouble t = a->crease_threshold;
  // The longer list is filtered first, and the second pass samples across only what is left of it,
  // which saves evaluations. On a tie v goes first.
  if (*u_count > *v_count) {
    *u_count = filter_sampled(patch, a->derivs, true, range, *u_count, u_values, *v_count, v_values, t);
    *v_count = filter_sampled(patch, a->derivs, false, range, *v_count, v_values, *u_count, u_values, t);
  } else {
    *v_count = filter_sampled(patch, a->derivs, false, range, *v_count, v_values, *u_count, u_values, t);
    *u_count = filter_sampled(patch, a->derivs, true, range, *u_count, u_values, *v_count, v_values, t);
  }
  return 0;
}
