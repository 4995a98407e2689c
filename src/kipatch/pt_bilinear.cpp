// Bilinear patches over four control points, polynomial or rational: the surface class
// "ks:bilinear-patch" (points, two derivatives, bounds of any sub-range), the stored
// forms ("BiLinearPatch" holds its "Patch" child) and the records' life. The records
// are the bare patch header with 2 x 2 points; the sub-patches of bilinear meshes
// hold references into their mesh's grid.

#include <cstring>
#include <iterator>

#include "kimemman.h"
#include "pt_internal.h"

namespace {

using namespace pt;

// Null when the thread has no context, so callers test the result before touching the free list or
// the class.
BiLinearArea *area() {
  Context *c = context();
  return c ? &c->bilinear : nullptr;
}

// Only a rational patch that owns its mesh is read in place, since its points already carry a
// weight. Polynomial patches and shared meshes go through KsGetCMesh, and a null from it becomes
// kThreadNoMemory in lerps.
const KtDouble *grid_of(KtPatch *p) {
  if ((p->flags & KI_PATCH_FLAG_RATIONAL) && p->mesh && !(p->flags & KI_PATCH_FLAG_SHARED_MESH)) return p->mesh;
  return KsGetCMesh(p);
}

// The rows (E) and columns (F) at the parameters, and the point A, all homogeneous.
struct Lerps {
  // e0 and e1 are the edges v = 0 and v = 1 taken at u; f0 and f1 are the edges u = 0 and u = 1
  // taken at v.
  KtDouble e0[4], e1[4], f0[4], f1[4], a[4];
  const KtDouble *h;
};

// Work shared by point and derivative evaluation. With one component h00 = 0, h10 = 4, h01 = 8,
// h11 = 16 at u = 0.25, v = 0.5: e0 = 1, e1 = 10, f0 = 4, f1 = 10, a = 5.5. The differences f1 -
// f0 = 6 and e1 - e0 = 9 are then the u and v derivatives.
KtStatus lerps(void *data, const KtDouble *uv, Lerps &l) {
  auto *p = static_cast<KtPatch *>(data);
  if (!p || !uv || p->nu != 2 || p->nv != 2) return kBad;
  const KtDouble *h = grid_of(p);
  if (!h) return kThreadNoMemory;
  const KtDouble u = uv[0], v = uv[1], ub = 1 - u, vb = 1 - v;
  // Points are stored with u running fastest, four doubles each, so a step in v is eight doubles.
  const KtDouble *h00 = h, *h10 = h + 4, *h01 = h + 8, *h11 = h + 12;
  for (int c = 0; c < 4; ++c) {
    l.e0[c] = ub * h00[c] + u * h10[c];
    l.e1[c] = ub * h01[c] + u * h11[c];
    l.f0[c] = vb * h00[c] + v * h01[c];
    l.f1[c] = vb * h10[c] + v * h11[c];
    l.a[c] = vb * l.e0[c] + v * l.e1[c];
  }
  // Borrowed, not owned: bilinear_derivs2 reads the corners through it straight after this call.
  l.h = h;
  return 0;
}

KtStatus bilinear_point(void *data, const KtDouble *uv, KtDouble *point) {
  Lerps l;
  if (const KtStatus s = lerps(data, uv, l)) return s;
  if (!point) return kBad;
  for (int c = 0; c < 3; ++c) point[c] = l.a[c] / l.a[3];
  return 0;
}

// Quotient rule on A / w: since A is linear in each parameter, its derivative is a plain
// difference, and Pu = (Au - wu P) / w. Each p[c] must be set before the two derivatives that use
// it. With h00 = (0, w 1) and h10 = (4, w 2) at u = v = 0: Au = 4, wu = 1, p = 0, so pu = 4.
void first(const Lerps &l, KtDouble *p, KtDouble *pu, KtDouble *pv) {
  const KtDouble w = l.a[3], wu = l.f1[3] - l.f0[3], wv = l.e1[3] - l.e0[3];
  for (int c = 0; c < 3; ++c) {
    p[c] = l.a[c] / w;
    pu[c] = (l.f1[c] - l.f0[c] - wu * p[c]) / w;
    pv[c] = (l.e1[c] - l.e0[c] - wv * p[c]) / w;
  }
}

KtStatus bilinear_derivs(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv) {
  Lerps l;
  if (const KtStatus s = lerps(data, uv, l)) return s;
  if (!point || !du || !dv) return kBad;
  first(l, point, du, dv);
  return 0;
}

KtStatus bilinear_derivs2(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv,
                          KtDouble *duu, KtDouble *duv, KtDouble *dvv) {
  Lerps l;
  if (const KtStatus s = lerps(data, uv, l)) return s;
  if (!point || !du || !dv || !duu || !duv || !dvv) return kBad;
  first(l, point, du, dv);
  const KtDouble *h00 = l.h, *h10 = l.h + 4, *h01 = l.h + 8, *h11 = l.h + 12;
  KtDouble d[4];
  // The mixed derivative of the homogeneous point, constant over the patch; with the values 0, 4,
  // 8, 16 for h00, h10, h01, h11 it is 8 - 4 = 4.
  for (int c = 0; c < 4; ++c) d[c] = (h11[c] - h01[c]) - (h10[c] - h00[c]);
  const KtDouble w = l.a[3], wu = l.f1[3] - l.f0[3], wv = l.e1[3] - l.e0[3];
  for (int c = 0; c < 3; ++c) {
    duu[c] = dvv[c] = 0;
    // Differentiating A = w P once in u and once in v gives Auv = wuv P + wv Pu + wu Pv + w Puv,
    // solved here for Puv. It needs the point and first derivatives already written by first.
    duv[c] = (d[c] - d[3] * point[c] - wv * du[c] - wu * dv[c]) / w;
  }
  return 0;
}

// The box of the range's four corners; corners of the unit square take their
// control points, the others are evaluated.
KtStatus bilinear_bounds(void *data, const KtDouble *range, KtFloat *box) {
  auto *p = static_cast<KtPatch *>(data);
  if (!p || !range || !box || p->nu != 2 || p->nv != 2) return kBad;
  const bool rational = (p->flags & KI_PATCH_FLAG_RATIONAL) != 0;
  // The range is ordered u low, u high, v low, v high. On a polynomial patch each point of the
  // range is a weighted mean of these corners, so their box encloses that piece.
  const KtDouble corners[4][2] = {{range[0], range[2]}, {range[1], range[2]}, {range[1], range[3]}, {range[0], range[3]}};
  for (int n = 0; n < 4; ++n) {
    const KtDouble u = corners[n][0], v = corners[n][1];
    KtDouble q[3];
    // Exact comparison is intended to pick out the stored corners; a value merely close to 0 or 1
    // is evaluated instead.
    const bool at_u = u == 0 || u == 1, at_v = v == 0 || v == 1;
    if (at_u && at_v) {
      // The index matches the grid order: (u, v) = (1, 0) gives 1 and (0, 1) gives 2. The fourth
      // component is read only for rational patches.
      const KtDouble *g = stored_point(p, KtNat32(v) * 2 + KtNat32(u));
      if (!g) return kBad;
      const KtDouble w = rational ? g[3] : 1;
      for (int c = 0; c < 3; ++c) q[c] = g[c] / w;
    } else if (const KtStatus s = bilinear_point(p, corners[n], q)) {
      return s;
    }
    for (int c = 0; c < 3; ++c) {
      const KtFloat f = KtFloat(q[c]);
      // The first corner seeds low and high alike, so a later value can pass at most one of them.
      // The box holds a partial result if a later corner fails.
      if (n == 0)
        box[2 * c] = box[2 * c + 1] = f;
      else if (f < box[2 * c])
        box[2 * c] = f;
      else if (f > box[2 * c + 1])
        box[2 * c + 1] = f;
    }
  }
  return 0;
}

KtStatus bilinear_destroy(void *data) { return KsBiLinearPatchDestroy(static_cast<KtPatch *>(data)); }

KtStatus bilinear_prop(void *, KtDouble *, KtDouble *, KtInt32) { return kBad; }

// A copy is the same record with one more reference, so each copy needs its own destroy.
void *bilinear_copy(void *data) {
  auto *p = static_cast<KtPatch *>(data);
  if (p) ++p->references;
  return p;
}

KtPatch *record() {
  BiLinearArea *a = area();
  void *r = a && a->free_list ? KiFreeListAllocate(a->free_list) : nullptr;
  // Clears whatever a recycled record held, including its reference count, which stays 0 until
  // someone sets it.
  if (r) std::memset(r, 0, sizeof(KtPatch));
  return static_cast<KtPatch *>(r);
}

void destroy_record(KtPatch *p) {
  if (!p) return;
  // Forces the count to 1 so that the destroy below frees the record, whatever count a broken read
  // left behind.
  p->references = 1;
  KsBiLinearPatchDestroy(p);
}

KtStatus bilinear_write(void *data, void *stream) {
  return data ? KsWritePatch(static_cast<KtPatch *>(data), stream) : kBad;
}

void *bilinear_read(void *stream) {
  KtPatch *p = record();
  if (!p) return nullptr;
  const KtStatus s = KsReadPatch(p, stream);
  // The header is checked only after a successful read; a refusal by either frees the record.
  if (KI_FAILED(s) || !ks_pt_header_read(p, KI_PATCH_KIND_BILINEAR, 2, 2)) {
    destroy_record(p);
    return nullptr;
  }
  return p;
}

KtStatus bilinear_debug(void *data) {
  return data ? KsDebugPatch("bi_linear_patch", static_cast<KtPatch *>(data), nullptr) : kBad;
}

/* ---- archive element "BiLinearPatch" ------------------------------------------------------------------ */

KtStatus blp_ksa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPatch *>(object);
  if (!p) return kBad;
  auto start = archive<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  auto child = archive<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  if (!start || !end || !child) return kBad;
  // Statuses are combined rather than returned early, so the end element is written even when the
  // child fails.
  KtStatus s = start(writer, KI_BILINEAR_PATCH_TAG, attributes);
  s |= child(KI_PATCH_TAG, writer, 0, 0, p);
  return s | end(writer, KI_BILINEAR_PATCH_TAG);
}

KtStatus blp_ksa_pre_read(KcTagStackElement *element) {
  return pre_read<KtPatch>(element, [] {
    KtPatch *p = record();
    // The record arrives with a zero count; this gives the reader its one reference.
    if (p) p->references = 1;
    return p;
  }, destroy_record);
}

KtStatus blp_ksa_read(KcTagStackElement *element, KtNat32 status) {
  auto data = archive<decltype(&KsKSAReadStackGetData)>(kArGetData);
  auto set = archive<decltype(&KsKSAReadStackSetData)>(kArSetData);
  auto give = archive<decltype(&KsKSAReadStackReturn)>(kArReturn);
  if (!data || !set || !give) return kBad;
  // The slot is emptied next, so from here this function must either hand the record on or destroy
  // it.
  auto *p = static_cast<KtPatch *>(data(element));
  set(element, nullptr);
  if (!p) return KI_FAILED(status) ? status : KI_STATUS_NO_MEMORY;
  if (KI_FAILED(status)) {
    destroy_record(p);
    return status;
  }
  if (!ks_pt_header_read(p, KI_PATCH_KIND_BILINEAR, 2, 2)) {
    destroy_record(p);
    return kFail;
  }
  // Ownership passes on only with status 0; any other result destroys the record here.
  const KtStatus s = give(element, p);
  if (s) destroy_record(p);
  return s;
}

// Drops one reference and clears the pointer, so a repeated call does nothing.
void blp_ksa_destroy(_KtKSAObject *object) {
  if (!object || !object->data) return;
  KsBiLinearPatchDestroy(static_cast<KtPatch *>(object->data));
  object->data = nullptr;
}

}  // namespace

KI_API KtPatch *KsBiLinearPatchCreate(KtNat16 flags, void *mesh) {
  KtPatch *p = record();
  if (p) KsInitPatch(p, KI_PATCH_KIND_BILINEAR, flags, 2, 2, mesh);
  return p;
}

KI_API KtStatus KsBiLinearPatchDestroy(KtPatch *p) {
  if (!p) return kBad;
  // With two references the first call leaves 1 and returns 0; the second reaches 0 and frees. The
  // contents go before the record returns to the list, because KsDestroyPatch still reads it.
  if (--p->references > 0) return 0;
  KsDestroyPatch(p);
  BiLinearArea *a = area();
  if (a && a->free_list) KiFreeListDeallocate(a->free_list, p);
  return 0;
}

KI_API KtSurfaceClass *KsBiLinearPatchClass(void) {
  BiLinearArea *a = area();
  return a ? a->surface_class : nullptr;
}

KI_API const KtPatchFuncs *KsBiLinearPatchFuncs(void) {
  BiLinearArea *a = area();
  // The free list doubles as the sign that the module is initialised.
  return a && a->free_list ? &a->funcs : nullptr;
}

KtStatus KsInitialiseBiLinearPatches(void) {
  BiLinearArea *a = area();
  if (!a || a->free_list) return kBad;
  a->free_list = KiFreeListCreate(KI_PATCH_BILINEAR_FREE_LIST, sizeof(KtPatch));
  if (!a->free_list) return kNoMemory;
  const ClassSlot slots[] = {{KI_SURF_CLASS_DESTROY, ki::as_func(bilinear_destroy)},
                             {KI_SURF_CLASS_POINT, ki::as_func(bilinear_point)},
                             {KI_SURF_CLASS_DERIVS, ki::as_func(bilinear_derivs)},
                             {KI_SURF_CLASS_DERIVS2, ki::as_func(bilinear_derivs2)},
                             {KI_SURF_CLASS_BOUNDS, ki::as_func(bilinear_bounds)},
                             {KI_SURF_CLASS_PROP, ki::as_func(bilinear_prop)},
                             {KI_SURF_CLASS_COPY, ki::as_func(bilinear_copy)},
                             {KI_SURF_CLASS_WRITE, ki::as_func(bilinear_write)},
                             {KI_SURF_CLASS_READ, ki::as_func(bilinear_read)},
                             {KI_SURF_CLASS_DEBUG, ki::as_func(bilinear_debug)}};
  // A failure here is reported only at the end: the function table is filled regardless and the
  // free list stays, so a repeated call returns kBad.
  const KtStatus s = ks_pt_make_class(&a->surface_class, "ks:bilinear-patch", slots, std::size(slots),
                                      KtInt32(KI_BILINEAR_PATCH_TAG));
  // Filled by position, so the order must follow KtPatchFuncs; the third entry is left empty and
  // bilinear_prop appears only in the class.
  a->funcs = KtPatchFuncs{bilinear_destroy, bilinear_point,  nullptr,       bilinear_derivs,
                          bilinear_derivs2, bilinear_bounds, bilinear_copy, bilinear_write,
                          bilinear_read,    bilinear_debug,  KtInt32(KI_BILINEAR_PATCH_TAG)};
  return s;
}

KtStatus KsPurgeBiLinearPatches(void) {
  BiLinearArea *a = area();
  if (!a || !a->free_list) return kBad;
  return KiFreeListPurge(a->free_list);
}

KtStatus KsTerminateBiLinearPatches(void) {
  BiLinearArea *a = area();
  if (!a || !a->free_list) return kBad;
  return ks_pt_terminate_shared(&a->free_list, &a->surface_class);
}

KtStatus ks_pt_init_blp_ksa_interp(void) {
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  if (!declare) return kBad;
  KcTagIntBase *e = declare(KI_BILINEAR_PATCH_TAG, "BiLinearPatch", KI_PATCH_ARCHIVE_VERSION, blp_ksa_pre_read,
                            blp_ksa_read, blp_ksa_write, blp_ksa_destroy, nullptr, nullptr, nullptr);
  // A null declaration is not yet an error; ks_pt_kept_declaration decides the status for the tag.
  return e ? 0 : ks_pt_kept_declaration(KI_BILINEAR_PATCH_TAG);
}
