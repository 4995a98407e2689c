// Bicubic patches: a 4 x 4 grid with a cubic basis in each direction, so one record
// serves Bezier, B-spline, Catmull-Rom, Hermite or a caller's cubic; the surface
// class "ks:bicubic-patch" (points, two derivatives, bounds), its stored forms and
// debug print. Bezier patches of any degree are B-spline patches with Bezier knot
// vectors, published as "ks:bezier-patch".
//
// The standard bases are process-wide constants; a caller's basis is referenced, so it
// must outlive the patch, and a basis read from a stored form lives in the record's
// storage. Bounds convert each direction to Bezier form first (B^-1 M G), since only
// Bezier control points hull the surface.

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "kimemman.h"
#include "kiobject.h"
#include "pt_internal.h"

namespace pt {

// Each matrix is row-major: row r holds the coefficients of t^(3-r) and column c belongs to
// control point c. The index is the basis id. Hermite geometry runs point, tangent, point,
// tangent, as its first column is 2t^3 - 3t^2 + 1 and its second t^3 - 2t^2 + t. The address
// counts as well as the values, since basis_code and bezier_points recognise a standard basis by
// pointer.
const KtDouble kStandardBases[4][16] = {
    {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0},
    {-1.0 / 6, 0.5, -0.5, 1.0 / 6, 0.5, -1, 0.5, 0, -0.5, 0, 0.5, 0, 1.0 / 6, 2.0 / 3, 1.0 / 6, 0},
    {-0.5, 1.5, -1.5, 0.5, 1, -2.5, 2, -0.5, -0.5, 0, 0.5, 0, 0, 1, 0, 0},
    {2, 1, -2, 1, -3, -2, 3, -1, 0, 1, 0, 0, 1, 0, 0, 0}};

}  // namespace pt

namespace {

using namespace pt;

// The inverse of the Bezier basis: Bezier control points Q = B^-1 M G.
constexpr KtDouble kBezierInverse[16] = {0, 0, 0, 1, 0, 0, 1.0 / 3, 1, 0, 1.0 / 3, 2.0 / 3, 1, 1, 1, 1, 1};

// Null when there is no context, so callers test it before touching the free list or the class.
BiCubicArea *area() {
  Context *c = context();
  return c ? &c->bicubic : nullptr;
}

const KtDouble *bezier() { return kStandardBases[KI_CUBIC_BASIS_BEZIER]; }

// The standard number of a basis, or 99 for a copy.
KtNat32 basis_code(const KtDouble *m) {
  // Pointers are compared, not values: a caller's own copy of the Bezier matrix gets 99 and is
  // stored with its 16 numbers.
  for (KtNat32 id = 0; id < 4; ++id)
    if (m == kStandardBases[id]) return id;
  return KI_CUBIC_BASIS_CUSTOM;
}

// Ids outside 1 to 3 fall back to Bezier, and that includes 99, so callers that accept a custom
// basis must test for 99 first.
const KtDouble *standard(KtNat32 id) { return id >= 1 && id <= 3 ? kStandardBases[id] : bezier(); }

// The basis given is referenced, none meaning Bezier.
void set_basis(KtBiCubicPatch *p, const KtDouble *m, bool u) { (u ? p->u_basis : p->v_basis) = m ? m : bezier(); }

/* ---- evaluation ------------------------------------------------------------------------------------- */

// [t^3 t^2 t 1] M and its first and second derivatives, by Horner's rule.
struct Weights {
  // Entry c of each array is the factor for control point c: a for the value, d1 and d2 for the
  // first and second derivative in t.
  KtDouble a[4], d1[4], d2[4];
};

Weights weights(const KtDouble *m, KtDouble t) {
  Weights w;
  for (int c = 0; c < 4; ++c) {
    // Column c, read downwards, is the cubic of control point c. For Bezier column 0 (-1, 3, -3,
    // 1) at t = 0.5, a is 0.125, d1 is -0.75 and d2 is 3.
    const KtDouble m0 = m[c], m1 = m[4 + c], m2 = m[8 + c], m3 = m[12 + c];
    w.a[c] = ((m0 * t + m1) * t + m2) * t + m3;
    w.d1[c] = (3 * m0 * t + 2 * m1) * t + m2;
    w.d2[c] = 6 * m0 * t + 2 * m1;
  }
  return w;
}


// D is the highest derivative order wanted, and fields of s above that order stay zero. The sum is
// a tensor product: each row j is first collapsed along u, then the four row results are combined
// along v, so the u weights are applied once per row for all the v derivatives.
template <int D> KtStatus sums(KtBiCubicPatch *p, const KtDouble *uv, Sums &s) {
  if (!p || !uv || !p->u_basis || !p->v_basis || p->header.nu != 4 || p->header.nv != 4) return kBad;
  // The grid is read with four doubles per point whatever the patch's own dimension, hence the
  // stride of 4 below; bounds and conversion use the packed form from stored_points instead.
  const KtDouble *g = sums_grid(&p->header);
  if (!g) return kThreadNoMemory;
  const Weights wu = weights(p->u_basis, uv[0]), wv = weights(p->v_basis, uv[1]);
  // The sums are accumulated into s, so it must start at zero; the callers pass it uninitialised.
  std::memset(&s, 0, sizeof s);
  for (int j = 0; j < 4; ++j) {
    // r0, r1 and r2 hold row j's value, first and second u derivative, and must restart at zero
    // for each row.
    KtDouble r0[4] = {}, r1[4] = {}, r2[4] = {};
    for (int i = 0; i < 4; ++i) {
      const KtDouble *q = g + 4 * (4 * j + i);
      add_weighted(r0, wu.a[i], q);
      if constexpr (D > 0) add_weighted(r1, wu.d1[i], q);
      if constexpr (D > 1) add_weighted(r2, wu.d2[i], q);
    }
    add_weighted(s.a, wv.a[j], r0);
    if constexpr (D > 0) {
      add_weighted(s.u, wv.a[j], r1);
      add_weighted(s.v, wv.d1[j], r0);
    }
    if constexpr (D > 1) {
      add_weighted(s.uu, wv.a[j], r2);
      // The mixed derivative pairs the first u derivative of the row with the first v weight; no
      // separate pass is needed.
      add_weighted(s.uv, wv.d1[j], r1);
      add_weighted(s.vv, wv.d2[j], r0);
    }
  }
  return 0;
}

KtStatus bicubic_point(void *data, const KtDouble *uv, KtDouble *point) {
  Sums s;
  auto *p = static_cast<KtBiCubicPatch *>(data);
  // The sums are checked first, so a bad patch or parameter is reported before a null output
  // pointer, and on failure nothing is written to the outputs.
  if (const KtStatus st = sums<0>(p, uv, s)) return st;
  if (!point) return kBad;
  sums_first(s, rational_patch(&p->header), point, nullptr, nullptr);
  return 0;
}

KtStatus bicubic_derivs(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv) {
  Sums s;
  auto *p = static_cast<KtBiCubicPatch *>(data);
  if (const KtStatus st = sums<1>(p, uv, s)) return st;
  if (!point || !du || !dv) return kBad;
  sums_first(s, rational_patch(&p->header), point, du, dv);
  return 0;
}

KtStatus bicubic_derivs2(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv, KtDouble *duu,
                         KtDouble *duv, KtDouble *dvv) {
  Sums s;
  auto *p = static_cast<KtBiCubicPatch *>(data);
  if (const KtStatus st = sums<2>(p, uv, s)) return st;
  if (!point || !du || !dv || !duu || !duv || !dvv) return kBad;
  const bool r = rational_patch(&p->header);
  sums_first(s, r, point, du, dv);
  // sums_second is handed the point, du and dv that sums_first has just filled, so the two calls
  // must keep this order.
  sums_second(s, r, point, du, dv, duu, duv, dvv);
  return 0;
}

/* ---- Bezier form and bounds ------------------------------------------------------------------------- */

// C = A B for 4 x 4 row-major matrices.
void multiply(const KtDouble *a, const KtDouble *b, KtDouble *c) {
  // c must not overlap a or b, because entries of c are written while the inputs are still being
  // read.
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      KtDouble sum = 0;
      for (int m = 0; m < 4; ++m) sum += a[4 * r + m] * b[4 * m + k];
      c[4 * r + k] = sum;
    }
}

// The 16 control points (dimension d) of the patch in Bezier form: along u the
// geometry of row j is G(., j), so Q(., j) = C_u G(., j); likewise along v.
void bezier_points(const KtBiCubicPatch *p, const KtDouble *grid, KtNat32 d, KtDouble *out) {
  // Dimension d may be at most 4, the room in mid. Each component, the weight of a rational patch
  // included, goes through the same linear map. For a B-spline row with G = 0, 6, 12, 18 the
  // Bezier points come out as 6, 8, 10, 12; the first is (0 + 4 * 6 + 12) / 6.
  KtDouble cu[16], cv[16];
  // A direction already on the shared Bezier table is copied unchanged, which saves the product
  // and its rounding. A caller's equal matrix takes the long way to the same points, up to
  // rounding.
  const bool u_plain = p->u_basis == bezier(), v_plain = p->v_basis == bezier();
  if (!u_plain) multiply(kBezierInverse, p->u_basis, cu);
  if (!v_plain) multiply(kBezierInverse, p->v_basis, cv);
  KtDouble mid[16 * 4];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      for (KtNat32 c = 0; c < d; ++c) {
        KtDouble sum = 0;
        if (u_plain)
          sum = grid[(4 * j + i) * d + c];
        else
          for (int m = 0; m < 4; ++m) sum += cu[4 * i + m] * grid[(4 * j + m) * d + c];
        mid[(4 * j + i) * d + c] = sum;
      }
  // The v pass mixes the four rows of mid, so it can start only when the whole u pass is done.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      for (KtNat32 c = 0; c < d; ++c) {
        KtDouble sum = 0;
        if (v_plain)
          sum = mid[(4 * j + i) * d + c];
        else
          for (int m = 0; m < 4; ++m) sum += cv[4 * j + m] * mid[(4 * m + i) * d + c];
        out[(4 * j + i) * d + c] = sum;
      }
}

// Four points of order 4 need 4 + 4 = 8 knots; with no interior knot the B-spline patch is a
// single Bezier segment over 0 to 1.
constexpr KtDouble kBezierKnots[8] = {0, 0, 0, 0, 1, 1, 1, 1};

// The stored points of a patch in its own dimension (references followed).
bool stored_points(const KtBiCubicPatch *p, KtDouble *out) {
  const KtNat32 d = dimension(p->header.flags);
  // The points are packed d doubles apart, row by row. One point that can't be resolved fails the
  // whole call, leaving out partly filled.
  for (KtNat32 n = 0; n < 16; ++n) {
    const KtDouble *q = stored_point(&p->header, n);
    if (!q) return false;
    std::memcpy(out + n * d, q, d * sizeof(KtDouble));
  }
  return true;
}

KtStatus bicubic_bounds(void *data, const KtDouble *range, KtFloat *box) {
  return KsBiCubicPatchBoundsViaBSpline(static_cast<KtBiCubicPatch *>(data), range, box);
}

/* ---- the other call-backs ---------------------------------------------------------------------------- */

KtStatus bicubic_destroy(void *data) { return KsBiCubicPatchDestroy(static_cast<KtBiCubicPatch *>(data)); }

// The class needs an entry for this slot, but bicubic patches answer no property request and every
// call returns kBad.
KtStatus bicubic_prop(void *, KtDouble *, KtDouble *, KtInt32) { return kBad; }

void *bicubic_copy(void *data) {
  auto *p = static_cast<KtBiCubicPatch *>(data);
  // A copy is the same record with one more reference, so a later change of bases shows in all
  // holders, and each holder must destroy it once.
  if (p) ++p->header.references;
  return p;
}

// The record comes back zeroed, with null bases and no references. sums refuses it until both
// bases are set, and the caller must set the reference count.
KtBiCubicPatch *record() {
  BiCubicArea *a = area();
  void *r = a && a->free_list ? KiFreeListAllocate(a->free_list) : nullptr;
  if (r) std::memset(r, 0, sizeof(KtBiCubicPatch));
  return static_cast<KtBiCubicPatch *>(r);
}

void destroy_record(KtBiCubicPatch *p) {
  if (!p) return;
  // A half-built or half-read record may hold any count, so it is forced to 1 to make the single
  // decrement in KsBiCubicPatchDestroy release it.
  p->header.references = 1;
  KsBiCubicPatchDestroy(p);
}

/* ---- stream form ---------------------------------------------------------------------------------------- */

KtStatus bicubic_write(void *data, void *stream) {
  // The stream holds the header, one word with both basis codes, then 16 doubles for each custom
  // basis, u before v. bicubic_read depends on exactly this order.
  auto *p = static_cast<KtBiCubicPatch *>(data);
  if (!p) return kBad;
  KtStatus s = KsWritePatch(&p->header, stream);
  if (KI_FAILED(s)) return s;
  const KtNat32 cu = basis_code(p->u_basis), cv = basis_code(p->v_basis);
  // The u code takes the low 16 bits and the v code the high 16. B-spline in u (1) with a custom v
  // (99) gives 99 * 65536 + 1 = 6488065.
  KtNat32 codes = cv << 16 | cu;
  const KtStatus w = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &codes, stream);
  if (KI_FAILED(w)) return s | w;
  s |= w;
  // A null entry stands for a standard basis, which is fully described by its code and writes no
  // values.
  for (const KtDouble *m : {cu == KI_CUBIC_BASIS_CUSTOM ? p->u_basis : nullptr,
                            cv == KI_CUBIC_BASIS_CUSTOM ? p->v_basis : nullptr})
    for (int n = 0; m && n < 16; ++n) {
      KtDouble x = m[n];
      s |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &x, stream);
    }
  return s;
}

// A basis of code `code`: 99 reads its 16 values into the storage given.
KtStatus read_basis(void *stream, KtNat32 code, KtDouble *storage, const KtDouble **out) {
  // A standard code consumes nothing further from the stream, which keeps the reader in step with
  // bicubic_write.
  if (code != KI_CUBIC_BASIS_CUSTOM) {
    *out = standard(code);
    return 0;
  }
  KtStatus s = 0;
  // Reading stops at the first failure. Statuses are or-ed, so a result that is not a failure
  // still reaches the caller.
  for (int n = 0; n < 16 && !KI_FAILED(s); ++n) s |= KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, storage + n, stream);
  *out = storage;
  return s;
}

void *bicubic_read(void *stream) {
  KtBiCubicPatch *p = record();
  if (!p) return nullptr;
  KtStatus s = KsReadPatch(&p->header, stream);
  KtNat32 codes = 0;
  if (!KI_FAILED(s)) s |= KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &codes, stream);
  // The first 16 doubles of storage serve u and the next 16 serve v. A custom basis pointer then
  // points into its own record, so a record must not be moved or copied byte by byte.
  if (!KI_FAILED(s)) s |= read_basis(stream, codes & 0xFFFFu, p->storage, &p->u_basis);
  if (!KI_FAILED(s)) s |= read_basis(stream, codes >> 16, p->storage + 16, &p->v_basis);
  // The header from the stream is accepted only as a bicubic kind with a 4 x 4 grid, the shape
  // that the evaluation and conversion loops assume.
  if (KI_FAILED(s) || !ks_pt_header_read(&p->header, KI_PATCH_KIND_BICUBIC, 4, 4)) {
    destroy_record(p);
    return nullptr;
  }
  return p;
}

/* ---- archive element "BiCubicPatch" ------------------------------------------------------------------------ */

enum Attribute : KtNat32 { kAtUType = 1, kAtVType, kAtUBasis, kAtVBasis };

KtStatus bcp_ksa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtBiCubicPatch *>(object);
  if (!p) return kBad;
  auto add = archive<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = archive<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  auto child = archive<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  // The archive functions are looked up at run time, and all four must be present before anything
  // is written.
  if (!add || !start || !end || !child) return kBad;
  const KtNat32 cu = basis_code(p->u_basis), cv = basis_code(p->v_basis);
  const _data codes[2] = {ki::data_nat32(cu), ki::data_nat32(cv)};
  const _data values[2] = {ki::data_array(KI_TYPE_DOUBLE_ARRAY, 16, const_cast<KtDouble *>(p->u_basis)),
                           ki::data_array(KI_TYPE_DOUBLE_ARRAY, 16, const_cast<KtDouble *>(p->v_basis))};
  // Attributes are collected before the start tag, because the start call takes the complete set.
  // The value arrays are added only for code 99, which is the one case where take_basis asks for
  // them.
  KtStatus s = add(attributes, kAtUType, &codes[0], 0) | add(attributes, kAtVType, &codes[1], 0);
  if (cu == KI_CUBIC_BASIS_CUSTOM) s |= add(attributes, kAtUBasis, &values[0], 0);
  if (cv == KI_CUBIC_BASIS_CUSTOM) s |= add(attributes, kAtVBasis, &values[1], 0);
  if (s) return s;
  s = start(writer, KI_BICUBIC_PATCH_TAG, attributes);
  // The header goes out as a nested patch element. The end tag is written even if this fails, and
  // the statuses are combined.
  s |= child(KI_PATCH_TAG, writer, 0, 0, &p->header);
  return s | end(writer, KI_BICUBIC_PATCH_TAG);
}

KtStatus bcp_ksa_pre_read(KcTagStackElement *element) {
  return pre_read<KtBiCubicPatch>(element, [] {
    KtBiCubicPatch *p = record();
    // This path does not go through KsInitPatch, so the zeroed record gets its one reference here.
    if (p) p->header.references = 1;
    return p;
  }, destroy_record);
}

// A basis from its code attribute and, for 99, exactly 16 values.
bool take_basis(KcTagStackElement *element, KtNat32 code_id, KtNat32 values_id, KtDouble *storage,
                const KtDouble **out) {
  auto get = archive<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  const _data *code = get(element, code_id, 1);
  // The type code is required; a missing one fails the element rather than defaulting to Bezier.
  if (!code) return false;
  if (code->value.nat32 != KI_CUBIC_BASIS_CUSTOM) {
    *out = standard(code->value.nat32);
    return true;
  }
  const _data *v = get(element, values_id, 1);
  if (!v || v->type != KI_TYPE_DOUBLE_ARRAY || v->value.array.count != 16 || !v->value.array.elements) return false;
  // The values are copied into the record so that the basis lives as long as the patch and not
  // just as long as the element's attribute.
  std::memcpy(storage, v->value.array.elements, 16 * sizeof(KtDouble));
  *out = storage;
  return true;
}

KtStatus bcp_ksa_read(KcTagStackElement *element, KtNat32 status) {
  auto data = archive<decltype(&KsKSAReadStackGetData)>(kArGetData);
  auto set = archive<decltype(&KsKSAReadStackSetData)>(kArSetData);
  auto get = archive<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  auto give = archive<decltype(&KsKSAReadStackReturn)>(kArReturn);
  // take_basis looks up the attribute getter again and calls it untested, so the test of get here
  // has to stay ahead of it.
  if (!data || !set || !get || !give) return kBad;
  // The record is taken off the element at once, which makes this function its sole owner: each
  // failure below destroys it, and only a successful give passes it on.
  auto *p = static_cast<KtBiCubicPatch *>(data(element));
  set(element, nullptr);
  // With no record the earlier failure is reported if there is one; otherwise the record was never
  // obtained, which is reported as lack of memory.
  if (!p) return KI_FAILED(status) ? status : KI_STATUS_NO_MEMORY;
  if (KI_FAILED(status)) {
    destroy_record(p);
    return status;
  }
  const bool ok = take_basis(element, kAtUType, kAtUBasis, p->storage, &p->u_basis) &&
                  take_basis(element, kAtVType, kAtVBasis, p->storage + 16, &p->v_basis) &&
                  ks_pt_header_read(&p->header, KI_PATCH_KIND_BICUBIC, 4, 4);
  if (!ok) {
    destroy_record(p);
    return kFail;
  }
  const KtStatus s = give(element, p);
  if (s) destroy_record(p);
  return s;
}

void bcp_ksa_destroy(_KtKSAObject *object) {
  // The pointer is cleared after the release, so a second call on the same object does nothing.
  if (!object || !object->data) return;
  KsBiCubicPatchDestroy(static_cast<KtBiCubicPatch *>(object->data));
  object->data = nullptr;
}

/* ---- debug print -------------------------------------------------------------------------------------------- */

void print_basis(KtNat32 message, const KtDouble *m) {
  ki::diagnostic(KI_STATUS_DEBUG, message, kModule, static_cast<const void *>(m));
  // A null basis prints its address line and no rows.
  for (int r = 0; m && r < 4; ++r)
    ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_BASIS_ROW, kModule, m[4 * r], m[4 * r + 1], m[4 * r + 2],
                   m[4 * r + 3]);
}

KtStatus print_bases(KtPatch *patch) {
  // The cast back from the header works only while header is the first member of KtBiCubicPatch;
  // KsDebugPatch is given &p->header together with this function.
  auto *p = reinterpret_cast<KtBiCubicPatch *>(patch);
  print_basis(KI_DIAG_PATCH_U_BASIS, p->u_basis);
  print_basis(KI_DIAG_PATCH_V_BASIS, p->v_basis);
  return 0;
}

KtStatus bicubic_debug(void *data) {
  auto *p = static_cast<KtBiCubicPatch *>(data);
  return p ? KsDebugPatch("bi_cubic_patch", &p->header, print_bases) : kBad;
}

/* ---- Bezier class --------------------------------------------------------------------------------------------- */

KtStatus bezier_debug(void *data) {
  // Bezier patches are plain KtBSplinePatch records, so only the printed name differs and there
  // are no extra bases to print.
  auto *p = static_cast<KtBSplinePatch *>(data);
  return p ? KsDebugPatch("bezier_patch", &p->header, nullptr) : kBad;
}

}  // namespace

/* ---- module functions -------------------------------------------------------------------------------------------- */

KI_API KtBiCubicPatch *KsBiCubicPatchCreate(KtNat16 flags, const KtDouble *u_basis, const KtDouble *v_basis,
                                            void *mesh) {
  KtBiCubicPatch *p = record();
  if (!p) return nullptr;
  // The grid size is fixed at 4 x 4, as sums rejects any other.
  KsInitPatch(&p->header, KI_PATCH_KIND_BICUBIC, flags, 4, 4, mesh);
  set_basis(p, u_basis, true);
  set_basis(p, v_basis, false);
  return p;
}

KI_API KtStatus KsBiCubicPatchDestroy(KtBiCubicPatch *p) {
  if (!p) return kBad;
  // Only the last holder gets past this line; the header's contents are released before the record
  // returns to the free list.
  if (--p->header.references > 0) return 0;
  KsDestroyPatch(&p->header);
  BiCubicArea *a = area();
  if (a && a->free_list) KiFreeListDeallocate(a->free_list, p);
  return 0;
}

KI_API KtStatus KsBiCubicPatchSetBases(KtBiCubicPatch *p, const KtDouble *u_basis, const KtDouble *v_basis) {
  if (!p) return kBad;
  // A null argument resets that direction to Bezier; it does not keep the present basis.
  set_basis(p, u_basis, true);
  set_basis(p, v_basis, false);
  return 0;
}

KI_API KtStatus KsBiCubicPatchGetBases(KtBiCubicPatch *p, const KtDouble **u_basis, const KtDouble **v_basis) {
  // The pointers handed out are the patch's own. For a patch read from a stored form they may
  // point into its record, so they are valid only while that patch lives, also when passed to
  // another patch.
  if (!p || !u_basis || !v_basis) return kBad;
  *u_basis = p->u_basis;
  *v_basis = p->v_basis;
  return 0;
}

// Pass the returned pointer itself to create or set calls: a copy of the values would be stored as
// custom and lose the shortcut in bezier_points.
KI_API KtStatus KsGetCubicBasis(KtNat32 id, const KtDouble **basis) {
  if (!basis) return kBad;
  *basis = standard(id);
  return 0;
}

KI_API KtSurfaceClass *KsBiCubicPatchClass(void) {
  BiCubicArea *a = area();
  return a ? a->surface_class : nullptr;
}

KI_API const KtPatchFuncs *KsBiCubicPatchFuncs(void) {
  BiCubicArea *a = area();
  // The free list marks the module as initialised, so the function table is withheld before that.
  return a && a->free_list ? &a->funcs : nullptr;
}

KI_API KtBSplinePatch *KsBSplineFromBicubic(KtBiCubicPatch *p) {
  if (!p) return nullptr;
  // The new patch has the same shape with Bezier control points, and owns a fresh mesh and knot
  // vectors. It shares nothing with p and keeps only the rational flag.
  const KtNat32 d = dimension(p->header.flags);
  KtDouble stored[16 * 4], converted[16 * 4];
  if (!stored_points(p, stored)) return nullptr;
  bezier_points(p, stored, d, converted);
  KtDouble *mesh = KsCMeshCreate(d == 4, 4, 4, converted);
  KtDouble *tu = KsCopyKnotVector(8, kBezierKnots), *tv = KsCopyKnotVector(8, kBezierKnots);
  KtBSplinePatch *b = mesh && tu && tv ? KsBSplinePatchCreate(KtNat16(p->header.flags & KI_PATCH_FLAG_RATIONAL), 4, 4,
                                                              tu, 4, 4, tv, mesh)
                                       : nullptr;
  if (!b) {
    // Until the patch exists the three blocks belong to this function. Any of them may be null
    // here, as one failed allocation is enough to skip the creation.
    for (KtDouble *x : {mesh, tu, tv})
      if (x) KiDeallocate(x);
  }
  return b;
}

// The box of the control points of the Bezier form over the sub-range. The
// conversion works on records of this call alone (nothing is allocated for it);
// the segments are the refinement's.
KI_API KtStatus KsBiCubicPatchBoundsViaBSpline(KtBiCubicPatch *p, const KtDouble *range, KtFloat *box) {
  // range is u from, u to, v from, v to. The converted patch is cut along v first, then its piece
  // s1 along u, and the box encloses the control points of s2. It contains the surface piece but
  // can be larger than the tightest box.
  if (!p || !range || !box) return kBad;
  const KtNat32 d = dimension(p->header.flags);
  KtDouble stored[16 * 4], converted[16 * 4], tu[8], tv[8];
  if (!stored_points(p, stored)) return kFail;
  bezier_points(p, stored, d, converted);
  // The knots are copied because the record takes pointers to writable knots and the shared table
  // is constant.
  std::memcpy(tu, kBezierKnots, sizeof tu);
  std::memcpy(tv, kBezierKnots, sizeof tv);
  KtBSplinePatch whole{};
  // The header points at the stack buffer converted, so whole must not outlive this call and is
  // left out of the release loop below.
  whole.header = KtPatch{converted, nullptr, 4, 4, 1, KI_PATCH_KIND_BSPLINE,
                         KtNat16(p->header.flags & KI_PATCH_FLAG_RATIONAL), next_generation()};
  whole.order_u = whole.order_v = 4;
  whole.knots_u = tu;
  whole.knots_v = tv;
  // All four records start zeroed, so the release loop can run over those that a failed step never
  // reached.
  KtBSplinePatch r1{}, s1{}, r2{}, s2{};
  KtStatus s = KsBSplineExtractPatchSeg(&whole, &r1, &s1, range[2], range[3], KI_PATCH_DIRECTION_V);
  if (!s) s = KsBSplineExtractPatchSeg(&s1, &r2, &s2, range[0], range[1], KI_PATCH_DIRECTION_U);
  if (!s) s = KsCMeshGetBound(d == 4, s2.header.nu, s2.header.nv, s2.header.mesh, box);
  for (KtBSplinePatch *x : {&r1, &s1, &r2, &s2}) ks_pt_release_scratch(x);
  return s;
}

KI_API KtBSplinePatch *KsBezierPatchCreate(KtNat16 flags, KtNat16 nu, KtNat16 nv, void *mesh) {
  // nu and nv count control points, so the degree is one less, and the order passed on equals the
  // count.
  if (nu < 1 || nv < 1) return nullptr;
  auto knots = [](KtNat16 n) {
    auto *t = static_cast<KtDouble *>(KiAllocate(2u * n * sizeof(KtDouble)));
    // n zeros are followed by n ones, so n = 3 gives 0, 0, 0, 1, 1, 1. A failed allocation skips
    // the loop and returns null.
    for (KtNat32 i = 0; t && i < 2u * n; ++i) t[i] = i < n ? 0 : 1;
    return t;
  };
  KtDouble *tu = knots(nu), *tv = knots(nv);
  KtBSplinePatch *p = tu && tv ? KsBSplinePatchCreate(flags, nu, nu, tu, nv, nv, tv, mesh) : nullptr;
  // Only the knots made here are freed on failure; the mesh came from the caller and is not
  // touched.
  if (!p)
    for (KtDouble *x : {tu, tv})
      if (x) KiDeallocate(x);
  return p;
}

KI_API KtStatus KsBezierPatchDestroy(KtBSplinePatch *p) { return KsBSplinePatchDestroy(p); }

KI_API KtSurfaceClass *KsBezierPatchClass(void) {
  Context *c = context();
  return c ? c->bezier.surface_class : nullptr;
}

KI_API const KtPatchFuncs *KsBezierPatchFuncs(void) {
  Context *c = context();
  // Bezier patches have no free list of their own, so the class pointer serves as the mark of
  // initialisation.
  return c && c->bezier.surface_class ? &c->bezier.funcs : nullptr;
}

/* ---- lifecycle ------------------------------------------------------------------------------------------------------ */

KtStatus KsInitialiseBiCubicPatches(void) {
  BiCubicArea *a = area();
  // An existing free list means a second initialisation, which is refused so that the list and
  // class in use are not replaced.
  if (!a || a->free_list) return kBad;
  a->free_list = KiFreeListCreate(KI_PATCH_BICUBIC_FREE_LIST, sizeof(KtBiCubicPatch));
  if (!a->free_list) return kNoMemory;
  const ClassSlot slots[] = {{KI_SURF_CLASS_DESTROY, ki::as_func(bicubic_destroy)},
                        {KI_SURF_CLASS_POINT, ki::as_func(bicubic_point)},
                        {KI_SURF_CLASS_DERIVS, ki::as_func(bicubic_derivs)},
                        {KI_SURF_CLASS_DERIVS2, ki::as_func(bicubic_derivs2)},
                        {KI_SURF_CLASS_BOUNDS, ki::as_func(bicubic_bounds)},
                        {KI_SURF_CLASS_PROP, ki::as_func(bicubic_prop)},
                        {KI_SURF_CLASS_COPY, ki::as_func(bicubic_copy)},
                        {KI_SURF_CLASS_WRITE, ki::as_func(bicubic_write)},
                        {KI_SURF_CLASS_READ, ki::as_func(bicubic_read)},
                        {KI_SURF_CLASS_DEBUG, ki::as_func(bicubic_debug)}};
  // The class slots and the function table below list the same call-backs and should be changed
  // together; prop appears only in the slots. If the class fails, the free list stays, so
  // KsTerminateBiCubicPatches still accepts the area.
  const KtStatus s = ks_pt_make_class(&a->surface_class, "ks:bicubic-patch", slots, std::size(slots), KtInt32(KI_BICUBIC_PATCH_TAG));
  a->funcs = KtPatchFuncs{bicubic_destroy, bicubic_point, nullptr,       bicubic_derivs,
                          bicubic_derivs2, bicubic_bounds, bicubic_copy, bicubic_write,
                          bicubic_read,    bicubic_debug,  KtInt32(KI_BICUBIC_PATCH_TAG)};
  return s;
}

KtStatus KsPurgeBiCubicPatches(void) {
  BiCubicArea *a = area();
  if (!a || !a->free_list) return kBad;
  return KiFreeListPurge(a->free_list);
}

KtStatus KsTerminateBiCubicPatches(void) {
  BiCubicArea *a = area();
  if (!a || !a->free_list) return kBad;
  return ks_pt_terminate_shared(&a->free_list, &a->surface_class);
}

KtStatus KsInitialiseBezierPatches(void) {
  Context *c = context();
  if (!c || c->bezier.surface_class) return kBad;
  // The call-backs are borrowed from the B-spline module, so its function table must be available
  // before this runs.
  const KtPatchFuncs *b = KsBSplinePatchFuncs();
  if (!b) return kBad;
  // The bounds entry is left null, and the class slots below have no bounds either. The tag is the
  // B-spline one, matching the borrowed read and write.
  c->bezier.funcs = KtPatchFuncs{b->destroy, b->point, nullptr,      b->derivs,   b->derivs2,
                                 nullptr,    b->copy,  b->write,     b->read,     bezier_debug,
                                 KtInt32(KI_BSPLINE_PATCH_TAG)};
  const ClassSlot slots[] = {{KI_SURF_CLASS_DESTROY, ki::as_func(b->destroy)},
                        {KI_SURF_CLASS_POINT, ki::as_func(b->point)},
                        {KI_SURF_CLASS_DERIVS, ki::as_func(b->derivs)},
                        {KI_SURF_CLASS_DERIVS2, ki::as_func(b->derivs2)},
                        {KI_SURF_CLASS_COPY, ki::as_func(b->copy)},
                        {KI_SURF_CLASS_WRITE, ki::as_func(b->write)},
                        {KI_SURF_CLASS_READ, ki::as_func(b->read)},
                        {KI_SURF_CLASS_DEBUG, ki::as_func(bezier_debug)}};
  return ks_pt_make_class(&c->bezier.surface_class, "ks:bezier-patch", slots, std::size(slots),
                          KtInt32(KI_BSPLINE_PATCH_TAG));
}

KtStatus KsPurgeBezierPatches(void) {
  Context *c = context();
  // There is no Bezier pool to purge, so this only reports whether the class is set up.
  return c && c->bezier.surface_class ? 0 : kBad;
}

KtStatus KsTerminateBezierPatches(void) {
  Context *c = context();
  if (!c || !c->bezier.surface_class) return kBad;
  const KtStatus s = KiSurfaceClassDestroy(c->bezier.surface_class);
  // The pointer is cleared whatever the destroy call returned, so the module counts as
  // uninitialised and may be set up again.
  c->bezier.surface_class = nullptr;
  return s;
}

KtStatus ks_pt_init_bcp_ksa_interp(void) {
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  auto attribute = archive<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  if (!declare || !attribute) return kBad;
  KcTagIntBase *e = declare(KI_BICUBIC_PATCH_TAG, "BiCubicPatch", KI_PATCH_ARCHIVE_VERSION, bcp_ksa_pre_read,
                            bcp_ksa_read, bcp_ksa_write, bcp_ksa_destroy, nullptr, nullptr, nullptr);
  // A null declaration is not taken as a failure at once: ks_pt_kept_declaration decides the
  // status for this tag.
  if (!e) return ks_pt_kept_declaration(KI_BICUBIC_PATCH_TAG);
  // The ids tie these names to bcp_ksa_write and take_basis, and the types must match the data
  // built there: a number for each code and a double array for each basis.
  KtStatus s = attribute(e, kAtUType, "u_basis_type", KI_TYPE_NAT32);
  s |= attribute(e, kAtVType, "v_basis_type", KI_TYPE_NAT32);
  s |= attribute(e, kAtUBasis, "u_basis", KI_TYPE_DOUBLE_ARRAY);
  return s | attribute(e, kAtVBasis, "v_basis", KI_TYPE_DOUBLE_ARRAY);
}

// Nothing needs declaring, since Bezier patches use the B-spline tag and have no element of their
// own here.
KtStatus ks_pt_init_bezp_ksa_interp(void) { return 0; }
