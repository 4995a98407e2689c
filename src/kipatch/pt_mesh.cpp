// Patch meshes: a grid of bilinear or bicubic sub-patches sharing one control grid,
// presented as one surface over one parameter rectangle ("ks:patch-mesh"). A
// parameter pair is located in its sub-patch through a per-thread cache (scale
// factors once per mesh, origin once per sub-patch) and the sub-patch's derivatives
// are rescaled.
//
// Stored forms: the mesh's header and range, then its sub-patches. Each sub-patch is
// written with its own points, so a mesh read back evaluates without the grid and
// the references the creator made (which its header cannot describe). Sub-patches
// read without points cannot be reconnected and fail the read.

#include <cmath>
#include <cstring>
#include <iterator>

#include "ki_ksa_client.hpp"
#include "kimemman.h"
#include "kiobject.h"
#include "pt_internal.h"

namespace {

using namespace pt;

MeshArea *area() {
  Context *c = context();
  return c ? &c->mesh : nullptr;
}

// Clearing the mesh is enough to make locate work everything out again: it refuses a null mesh, so
// the next one cannot match. The old scales may stay, as they are replaced before use.
void forget(MeshArea &a) {
  a.mesh = nullptr;
  a.generation = 0;
  a.patch = nullptr;
}

// The sub-kind's table on the calling thread, or null for a kind no mesh holds.
const KtPatchFuncs *table(KtNat32 sub_kind) {
  // The low four bits name the sub-patch type. A mesh header carries the mesh bit as well, so the
  // mask lets this work for the header of a mesh and for a plain sub-kind.
  switch (sub_kind & 0xFu) {
    case KI_PATCH_KIND_BILINEAR: return KsBiLinearPatchFuncs();
    case KI_PATCH_KIND_BICUBIC: return KsBiCubicPatchFuncs();
    case KI_PATCH_KIND_BEZIER: return KsBezierPatchFuncs();
    case KI_PATCH_KIND_BSPLINE: return KsBSplinePatchFuncs();
    default: return nullptr;
  }
}

// What locate finds for one parameter pair: the sub-patch, the parameters within it, the factors
// su and sv from mesh to sub-patch parameters, which the derivatives need for the chain rule, and
// the functions of the sub-kind.
struct Located {
  void *patch;
  KtDouble uv[2];
  KtDouble su, sv;
  const KtPatchFuncs *funcs;
};

// Parameters beyond the range use the nearest sub-patch.
KtInt32 cell(KtDouble t, KtDouble lo, KtDouble scale, KtNat32 count) {
  const KtDouble x = (t - lo) * scale;
  // Written as a negation so that a NaN also ends up in cell 0 instead of reaching the integer
  // conversion.
  if (!(x > 0)) return 0;
  // Comparing as doubles first keeps huge values out of the conversion and puts the upper end into
  // the last cell. With range 0 to 2 and 4 cells the scale is 2: t = 1.5 gives cell 3, and t = 2
  // gives x = 4 and also cell 3.
  const KtInt32 i = x >= KtDouble(count) ? KtInt32(count) - 1 : KtInt32(x);
  return i;
}

// Turns mesh parameters into a sub-patch and its own parameters, refreshing the cache in two
// stages: the scales when the mesh changes, the origin when the sub-patch does. Counts of 0 are
// refused because cell needs at least one.
KtStatus locate(KtPatchMesh *m, const KtDouble *uv, Located &l) {
  MeshArea *a = area();
  if (!m || !uv || !a || !m->patches || !m->header.nu || !m->header.nv) return kBad;
  if (!(l.funcs = table(m->header.kind))) return kBad;
  // The address alone is not enough, since a record from the free list can be used again for
  // another mesh; the generation tells the two apart.
  if (a->mesh != m || a->generation != m->header.generation) {
    a->mesh = m;
    a->generation = m->header.generation;
    a->nu = m->header.nu;
    a->su = m->header.nu / (m->range[1] - m->range[0]);
    a->sv = m->header.nv / (m->range[3] - m->range[2]);
    // The cached origin was computed with the old mesh's range and scales, so it must be redone
    // even if the sub-patch pointer happens to match.
    a->patch = nullptr;
  }
  const KtInt32 i = cell(uv[0], m->range[0], a->su, m->header.nu);
  const KtInt32 j = cell(uv[1], m->range[2], a->sv, m->header.nv);
  // Sub-patches are stored row by row with u running fastest. The index is computed as
  // std::size_t, so the product is not limited to 32 bits where that type is wider.
  void *p = m->patches[std::size_t(j) * a->nu + std::size_t(i)];
  if (p != a->patch) {
    a->patch = p;
    // Dividing by the scale gives the width of a cell. With range 0 to 2 and 4 cells, cell 3
    // starts at 0 + 3 / 2 = 1.5.
    a->u0 = m->range[0] + i / a->su;
    a->v0 = m->range[2] + j / a->sv;
  }
  l.patch = p;
  // Across its cell the sub-patch's parameter runs from 0 to 1: with u0 = 1.5 and su = 2, u = 1.6
  // gives 0.2. Outside the mesh's range it leaves that interval, as u = 2.5 gives 2.
  l.uv[0] = (uv[0] - a->u0) * a->su;
  l.uv[1] = (uv[1] - a->v0) * a->sv;
  l.su = a->su;
  l.sv = a->sv;
  return 0;
}

// The point needs no rescaling, because it does not depend on how the surface is parametrised.
KtStatus mesh_point(void *data, const KtDouble *uv, KtDouble *point) {
  Located l;
  if (const KtStatus s = locate(static_cast<KtPatchMesh *>(data), uv, l)) return s;
  return l.funcs->point(l.patch, l.uv, point);
}

void scale(KtDouble *d, KtDouble f) { d[0] *= f, d[1] *= f, d[2] *= f; }

KtStatus mesh_derivs(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv) {
  Located l;
  if (const KtStatus s = locate(static_cast<KtPatchMesh *>(data), uv, l)) return s;
  if (!du || !dv) return kBad;
  const KtStatus s = l.funcs->derivs(l.patch, l.uv, point, du, dv);
  if (s) return s;
  // Chain rule: the sub-patch differentiates by its own parameter, which changes su times as fast
  // as the mesh's. Without the factor, tangents would be too short or too long by it.
  scale(du, l.su);
  scale(dv, l.sv);
  return 0;
}

KtStatus mesh_derivs2(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv, KtDouble *duu,
                      KtDouble *duv, KtDouble *dvv) {
  Located l;
  if (const KtStatus s = locate(static_cast<KtPatchMesh *>(data), uv, l)) return s;
  if (!du || !dv || !duu || !duv || !dvv) return kBad;
  const KtStatus s = l.funcs->derivs2(l.patch, l.uv, point, du, dv, duu, duv, dvv);
  if (s) return s;
  scale(du, l.su);
  scale(dv, l.sv);
  // Second derivatives take one factor for each differentiation: with su = 2 and sv = 3, duu is
  // multiplied by 4, duv by 6 and dvv by 9.
  scale(duu, l.su * l.su);
  scale(duv, l.su * l.sv);
  scale(dvv, l.sv * l.sv);
  return 0;
}

KtStatus mesh_destroy(void *data) { return KsPatchMeshDestroy(static_cast<KtPatchMesh *>(data)); }

KtStatus mesh_prop(void *, KtDouble *, KtDouble *, KtInt32) { return kBad; }

// A copy is the same mesh with one more reference, so every copy needs its own KsPatchMeshDestroy.
void *mesh_copy(void *data) {
  auto *m = static_cast<KtPatchMesh *>(data);
  if (m) ++m->header.references;
  return m;
}

KtPatchMesh *record() {
  MeshArea *a = area();
  void *r = a && a->free_list ? KiFreeListAllocate(a->free_list) : nullptr;
  if (r) std::memset(r, 0, sizeof(KtPatchMesh));
  return static_cast<KtPatchMesh *>(r);
}

void destroy_record(KtPatchMesh *m) {
  if (!m) return;
  // The count may be 0 from a cleared record or whatever a stream supplied. Setting it to 1 makes
  // the decrement in KsPatchMeshDestroy reach 0, so the record is really released.
  m->header.references = 1;
  KsPatchMeshDestroy(m);
}

// The cast makes the multiplication unsigned 32-bit: 50000 by 50000 is 2.5e9, which fits there but
// not in a signed int.
KtNat32 count_of(const KtPatchMesh *m) { return KtNat32(m->header.nu) * m->header.nv; }

/* ---- sub-patches written whole ------------------------------------------------------------------ */

// The largest sub-patch a mesh holds by reference: a bicubic one.
struct Whole {
  // Also used for smaller sub-patches, whose KtPatch then fills just the header at its start.
  KtBiCubicPatch record;
  // Room for 16 points of up to four doubles each, packed without gaps at the dimension the flags
  // give.
  KtDouble points[16 * 4];
};

// A stand-in of a sub-patch that holds copies of its points instead of references.
KtPatch *whole_copy(const KtPatch *sub, Whole &w) {
  // A sub-patch that does not share the grid already holds its points and is returned as it is; w
  // then stays unused.
  if (!(sub->flags & KI_PATCH_FLAG_SHARED_MESH)) return const_cast<KtPatch *>(sub);
  const KtNat32 count = KtNat32(sub->nu) * sub->nv, d = dimension(sub->flags);
  // A sub-patch that is not bicubic may be no larger than a KtPatch, so copying the bicubic size
  // from it would read past its end.
  const std::size_t size = (sub->kind & 0xFu) == KI_PATCH_KIND_BICUBIC ? sizeof(KtBiCubicPatch) : sizeof(KtPatch);
  // More than 16 points would not fit into w.points.
  if (count > 16 || !sub->points) return nullptr;
  std::memcpy(&w.record, sub, size);
  for (KtNat32 n = 0; n < count; ++n) {
    const KtDouble *p = stored_point(sub, n);
    if (!p) return nullptr;
    std::memcpy(w.points + n * d, p, d * sizeof(KtDouble));
  }
  KtPatch &h = w.record.header;
  h.flags = KtNat16(h.flags & ~(KI_PATCH_FLAG_SHARED_MESH | KI_PATCH_FLAG_FIRST_REF_MESH));
  h.mesh = w.points;
  h.points = nullptr;
  return &h;
}

KtStatus mesh_write(void *data, void *stream) {
  auto *m = static_cast<KtPatchMesh *>(data);
  const KtPatchFuncs *f = m ? table(m->header.kind) : nullptr;
  if (!f || !m->patches) return kBad;
  // Header, four range values, then the sub-patches in index order: mesh_read takes them back in
  // the same sequence.
  KtStatus s = KsWritePatch(&m->header, stream);
  for (KtDouble x : m->range) s |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &x, stream);
  for (KtNat32 n = 0; n < count_of(m) && !KI_FAILED(s); ++n) {
    // Declared inside the loop because sub may point into it; the write is finished before the
    // next round begins.
    Whole w;
    KtPatch *sub = whole_copy(static_cast<KtPatch *>(m->patches[n]), w);
    s |= sub ? f->write(sub, stream) : kBad;
  }
  return s;
}

// Demands the mesh bit, a sub-kind with a function table and a grid that is not empty. Both
// readers test this before they use the table or the counts.
bool readable_header(const KtPatch &h) {
  return (h.kind & KI_PATCH_KIND_MESH) && table(h.kind) && h.nu && h.nv;
}

// A sub-patch of the mesh's kind that carries its own points.
bool whole_sub(const KtPatchMesh *m, void *sub) {
  const auto *h = static_cast<const KtPatch *>(sub);
  return h && (h->kind & 0xFu) == (m->header.kind & 0xFu) && h->mesh && !(h->flags & KI_PATCH_FLAG_SHARED_MESH);
}

KtPatch **patch_array(KtNat32 count) {
  auto *a = static_cast<KtPatch **>(KiAllocate(count * sizeof(void *)));
  // Null entries let a partly filled mesh be destroyed, as KsPatchMeshDestroy skips them.
  if (a) std::memset(a, 0, count * sizeof(void *));
  return a;
}

void *mesh_read(void *stream) {
  KtPatchMesh *m = record();
  if (!m) return nullptr;
  KtStatus s = KsReadPatch(&m->header, stream);
  for (int n = 0; n < 4 && !KI_FAILED(s); ++n) s |= KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, &m->range[n], stream);
  // This may be null for an unknown kind; readable_header refuses that case before f is used.
  const KtPatchFuncs *f = table(m->header.kind);
  const KtNat32 count = count_of(m);
  // The order of the tests matters: the array is allocated only once the header has proved usable,
  // because its size comes from that header.
  if (KI_FAILED(s) || !readable_header(m->header) || !(m->patches = reinterpret_cast<void **>(patch_array(count)))) {
    // Clearing the counts keeps the clean-up from acting on a grid size that came from a bad
    // header or has no array behind it.
    m->header.nu = m->header.nv = 0;
    destroy_record(m);
    return nullptr;
  }
  for (KtNat32 n = 0; n < count; ++n) {
    // Stored before it is tested, so that a refused sub-patch is destroyed along with the mesh.
    m->patches[n] = f->read(stream);
    if (!whole_sub(m, m->patches[n])) {
      destroy_record(m);
      return nullptr;
    }
  }
  return m;
}

/* ---- archive element "PatchMesh" -------------------------------------------------------------------- */

constexpr const char *kRangeNames[4] = {"u_min", "u_max", "v_min", "v_max"};

KtStatus pmesh_ksa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *m = static_cast<KtPatchMesh *>(object);
  const KtPatchFuncs *f = m ? table(m->header.kind) : nullptr;
  if (!f || !m->patches) return kBad;
  auto add = archive<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = archive<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  auto child = archive<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  if (!add || !start || !end || !child) return kBad;
  KtStatus s = 0;
  for (KtNat32 id = 1; id <= 4; ++id) {
    const _data v = ki::data_double(m->range[id - 1]);
    s |= add(attributes, id, &v, 0);
  }
  // Errors up to here leave the element unopened. After the start, statuses are collected and the
  // end is written regardless, so the element is closed.
  if (s) return s;
  s = start(writer, KI_PATCH_MESH_TAG, attributes);
  // The header goes out as a nested element of its own, ahead of the sub-patches.
  s |= child(KI_PATCH_TAG, writer, 0, 0, &m->header);
  for (KtNat32 n = 0; n < count_of(m); ++n) {
    Whole w;
    KtPatch *sub = whole_copy(static_cast<KtPatch *>(m->patches[n]), w);
    s |= sub ? child(KtNat32(f->tag), writer, 0, 0, sub) : kBad;
  }
  return s | end(writer, KI_PATCH_MESH_TAG);
}

// The mesh is created before its nested elements are dealt with and waits as the element's data.
// pmesh_ksa_read picks it up there and expects the header to be filled in by then.
KtStatus pmesh_ksa_pre_read(KcTagStackElement *element) {
  return pre_read<KtPatchMesh>(element, [] {
    KtPatchMesh *m = record();
    if (m) m->header.references = 1;
    return m;
  }, destroy_record);
}

KtStatus pmesh_ksa_read(KcTagStackElement *element, KtNat32 status) {
  auto data = archive<decltype(&KsKSAReadStackGetData)>(kArGetData);
  auto set = archive<decltype(&KsKSAReadStackSetData)>(kArSetData);
  auto get = archive<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  auto subs = archive<decltype(&KsKSAReadStackGetSubElements)>(kArSubElements);
  auto give = archive<decltype(&KsKSAReadStackReturn)>(kArReturn);
  if (!data || !set || !get || !subs || !give) return kBad;
  // The mesh is detached from the element at once, so from here on every way out must either hand
  // it over or destroy it.
  auto *m = static_cast<KtPatchMesh *>(data(element));
  set(element, nullptr);
  if (!m) return KI_FAILED(status) ? status : KI_STATUS_NO_MEMORY;
  if (KI_FAILED(status)) {
    m->header.nu = m->header.nv = 0;
    destroy_record(m);
    return status;
  }
  KtStatus result = 0;
  // A missing bound does not end the loop; the failure is noted and acted on below, where all the
  // early errors share one clean-up.
  for (KtNat32 id = 1; id <= 4; ++id) {
    const _data *v = get(element, id, 1);
    if (v)
      m->range[id - 1] = v->value.dbl;
    else
      result = kFail;
  }
  const KtPatchFuncs *f = table(m->header.kind);
  if (!readable_header(m->header)) result = kFail;
  // After an error the count is 0 and no array is allocated, so a bad header cannot ask for
  // memory.
  const KtNat32 count = result ? 0 : count_of(m);
  if (!result && !(m->patches = reinterpret_cast<void **>(patch_array(count)))) result = KI_STATUS_NO_MEMORY;
  if (result) {
    m->header.nu = m->header.nv = 0;
    destroy_record(m);
    return result;
  }
  // Every sub-element of the kind counts; only as many as the array holds are taken,
  // the rest stay the archive's to release.
  KtNat32 taken = 0;
  bool whole = true;
  ki::ksa::each_record(subs(element), [&](_KtKSAObject *r) {
    // Records with another tag, such as the nested header, are passed over, as are records without
    // data.
    if (!r->data || (r->id & KI_KSA_ID_MASK) != KtNat32(f->tag)) return;
    if (taken < count) {
      // The entry is filled before the test, so a sub-patch that fails it still belongs to the
      // mesh and is destroyed with it. The claim marks the record as taken over.
      m->patches[taken] = r->data;
      whole = whole && whole_sub(m, r->data);
      ki::ksa::claim(r);
    }
    // Counted beyond the array's size as well: 5 sub-patches for a grid of 4 give taken = 5, and
    // the mismatch fails the read.
    ++taken;
  });
  if (taken != count || !whole) {
    // The sub-patches taken so far go with the mesh; the empty entries are skipped.
    destroy_record(m);
    return kFail;
  }
  const KtStatus s = give(element, m);
  if (s) destroy_record(m);
  return s;
}

// Drops one reference instead of forcing the release as destroy_record does, so a mesh that is
// also held elsewhere survives.
void pmesh_ksa_destroy(_KtKSAObject *object) {
  if (!object || !object->data) return;
  KsPatchMeshDestroy(static_cast<KtPatchMesh *>(object->data));
  object->data = nullptr;
}

/* ---- debug print ---------------------------------------------------------------------------------------- */

KtStatus print_subs(KtPatch *patch) {
  // The callback receives the address of the mesh's header; the cast back works because the header
  // is the first member of KtPatchMesh.
  auto *m = reinterpret_cast<KtPatchMesh *>(patch);
  const KtPatchFuncs *f = table(m->header.kind);
  if (!f || !f->debug || !m->patches) return 0;
  for (KtNat32 j = 0; j < m->header.nv; ++j)
    for (KtNat32 i = 0; i < m->header.nu; ++i) {
      ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_SUB_PATCH, kModule, KtInt32(i), KtInt32(j));
      f->debug(m->patches[j * m->header.nu + i]);
    }
  return 0;
}

KtStatus mesh_debug(void *data) {
  auto *m = static_cast<KtPatchMesh *>(data);
  return m ? KsDebugPatch("patch_mesh", &m->header, print_subs) : kBad;
}

}  // namespace

/* ---- module functions ------------------------------------------------------------------------------------- */

KI_API KtPatchMesh *KsPatchMeshCreate(KtNat16 sub_kind, KtNat16 flags, KtNat16 nu, KtNat16 nv, const KtDouble *range,
                                      void **patches, KtDouble *grid) {
  // On a null result the caller still owns the patches array and the sub-patches in it.
  if (!range || !patches || !table(sub_kind)) return nullptr;
  KtPatchMesh *m = record();
  if (!m) return nullptr;
  KsInitPatch(&m->header, KtNat16(sub_kind | KI_PATCH_KIND_MESH), KtNat16(flags & ~KI_PATCH_FLAG_SHARED_MESH), nu,
              nv, grid);
  std::memcpy(m->range, range, sizeof m->range);
  // The mesh takes over the array itself and not a copy. It must come from KiAllocate and hold nu
  // * nv entries in row order, since KsPatchMeshDestroy destroys the sub-patches and then frees
  // the array.
  m->patches = patches;
  return m;
}

KI_API KtStatus KsPatchMeshDestroy(KtPatchMesh *m) {
  if (!m) return kBad;
  // While other references remain, nothing but the count changes.
  if (--m->header.references > 0) return 0;
  const KtPatchFuncs *f = table(m->header.kind);
  if (m->patches) {
    // The kind and counts are read from the header, so the sub-patches have to go before
    // KsDestroyPatch deals with it.
    for (KtNat32 n = 0; f && n < count_of(m); ++n)
      if (m->patches[n]) f->destroy(m->patches[n]);
    KiDeallocate(m->patches);
    m->patches = nullptr;
  }
  MeshArea *a = area();
  // Another mesh may later get this address, so the cache must not keep it.
  if (a && a->mesh == m) forget(*a);
  KsDestroyPatch(&m->header);
  if (a && a->free_list) KiFreeListDeallocate(a->free_list, m);
  return 0;
}

KI_API KtStatus KsPatchMeshSetBases(KtPatchMesh *m, const KtDouble *u_basis, const KtDouble *v_basis) {
  if (!m || (m->header.kind & 0xFu) != KI_PATCH_KIND_BICUBIC || !m->patches) return kBad;
  KtStatus s = 0;
  // A failure does not stop the loop: the remaining sub-patches still get the bases, and the
  // statuses are combined.
  for (KtNat32 n = 0; n < count_of(m); ++n)
    s |= KsBiCubicPatchSetBases(static_cast<KtBiCubicPatch *>(m->patches[n]), u_basis, v_basis);
  return s;
}

KI_API KtStatus KsPatchMeshGetBases(KtPatchMesh *m, const KtDouble **u_basis, const KtDouble **v_basis) {
  if (!m || (m->header.kind & 0xFu) != KI_PATCH_KIND_BICUBIC || !m->patches || !count_of(m)) return kBad;
  // The first sub-patch answers for the whole mesh, which holds as long as bases are set through
  // KsPatchMeshSetBases, since that gives them to every one.
  return KsBiCubicPatchGetBases(static_cast<KtBiCubicPatch *>(m->patches[0]), u_basis, v_basis);
}

KI_API KtSurfaceClass *KsPatchMeshClass(void) {
  MeshArea *a = area();
  return a ? a->surface_class : nullptr;
}

KI_API const KtPatchFuncs *KsPatchMeshFuncs(void) {
  MeshArea *a = area();
  return a && a->free_list ? &a->funcs : nullptr;
}

KtStatus KsInitialisePatchMeshes(void) {
  MeshArea *a = area();
  if (!a || a->free_list) return kBad;
  a->free_list = KiFreeListCreate(KI_PATCH_MESH_FREE_LIST, sizeof(KtPatchMesh));
  if (!a->free_list) return kNoMemory;
  const ClassSlot slots[] = {{KI_SURF_CLASS_DESTROY, ki::as_func(mesh_destroy)},
                             {KI_SURF_CLASS_POINT, ki::as_func(mesh_point)},
                             {KI_SURF_CLASS_DERIVS, ki::as_func(mesh_derivs)},
                             {KI_SURF_CLASS_PROP, ki::as_func(mesh_prop)},
                             {KI_SURF_CLASS_COPY, ki::as_func(mesh_copy)},
                             {KI_SURF_CLASS_WRITE, ki::as_func(mesh_write)},
                             {KI_SURF_CLASS_READ, ki::as_func(mesh_read)},
                             {KI_SURF_CLASS_DEBUG, ki::as_func(mesh_debug)}};
  const KtStatus s =
      ks_pt_make_class(&a->surface_class, "ks:patch-mesh", slots, std::size(slots), KtInt32(KI_PATCH_MESH_TAG));
  // mesh_derivs2 is reached through this table and has no slot in the surface class above. The
  // null entries are operations a mesh does not offer. The table is filled even when making the
  // class failed.
  a->funcs = KtPatchFuncs{mesh_destroy, mesh_point, nullptr,   mesh_derivs, mesh_derivs2, nullptr,
                          mesh_copy,    mesh_write, mesh_read, mesh_debug,  KtInt32(KI_PATCH_MESH_TAG)};
  forget(*a);
  return s;
}

KtStatus KsPurgePatchMeshes(void) {
  MeshArea *a = area();
  if (!a || !a->free_list) return kBad;
  return KiFreeListPurge(a->free_list);
}

KtStatus KsTerminatePatchMeshes(void) {
  MeshArea *a = area();
  if (!a || !a->free_list) return kBad;
  KtStatus s = ks_pt_terminate_shared(&a->free_list, &a->surface_class);
  // The cache is cleared last, so that no pointer to a mesh from the old free list is left in it.
  forget(*a);
  return s;
}

KtStatus KsThreadInitialisePatchMeshes(MeshArea *a) {
  if (!a) return kBad;
  forget(*a);
  return 0;
}

KtStatus ks_pt_init_pmesh_ksa_interp(void) {
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  auto attribute = archive<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  if (!declare || !attribute) return kBad;
  KcTagIntBase *e = declare(KI_PATCH_MESH_TAG, "PatchMesh", KI_PATCH_ARCHIVE_VERSION, pmesh_ksa_pre_read,
                            pmesh_ksa_read, pmesh_ksa_write, pmesh_ksa_destroy, nullptr, nullptr, nullptr);
  if (!e) return ks_pt_kept_declaration(KI_PATCH_MESH_TAG);
  KtStatus s = 0;
  // Ids 1 to 4 stand for range[0] to range[3], the same mapping that pmesh_ksa_write and
  // pmesh_ksa_read use.
  for (KtNat32 id = 1; id <= 4; ++id) s |= attribute(e, id, kRangeNames[id - 1], KI_TYPE_DOUBLE);
  return s;
}
